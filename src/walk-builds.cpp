// Each build of the walk and of the totals compiled from the one template in
// walk-kernels.h, for its target, and the choice among them. To add a vector
// build: a WalkBuild, its target in processor.h, an entry point here, and
// the processor check in processorRuns.
#include "walk-builds.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "processor.h"
#include "scoring.h"
#include "walk-kernels.h"

namespace {

template <class Index, Tail tail, bool weighted>
void walkScalar(const WalkLayout& layout, const WalkRun& run) {
  walkKernels::walkRun<Index, tail, weighted, WalkBuild::Scalar>(layout, run);
}

template <class Index>
void totalsDefault(const WalkLayout& layout, const double* memberWeight, double* total) {
  walkKernels::sumTotals<Index>(layout, memberWeight, total);
}

#if defined(KORVANTHELMIC_X86)
template <class Index, Tail tail, bool weighted>
void walkSse2(const WalkLayout& layout, const WalkRun& run) {
  walkKernels::walkRun<Index, tail, weighted, WalkBuild::Sse2>(layout, run);
}

template <class Index, Tail tail, bool weighted>
KORVANTHELMIC_AVX_BUILD void walkAvx(const WalkLayout& layout, const WalkRun& run) {
  walkKernels::walkRun<Index, tail, weighted, WalkBuild::Avx>(layout, run);
}

template <class Index, Tail tail, bool weighted>
KORVANTHELMIC_AVX2_BUILD void walkAvx2(const WalkLayout& layout, const WalkRun& run) {
  walkKernels::walkRun<Index, tail, weighted, WalkBuild::Avx2>(layout, run);
}

template <class Index>
KORVANTHELMIC_AVX_FUNCTION void totalsAvx(const WalkLayout& layout, const double* memberWeight,
                                          double* total) {
  walkKernels::sumTotals<Index>(layout, memberWeight, total);
}
#endif

template <class Index, Tail tail, bool weighted>
WalkFunction walkOf(WalkBuild build) {
#if defined(KORVANTHELMIC_X86)
  if (build == WalkBuild::Sse2) return &walkSse2<Index, tail, weighted>;
  if (build == WalkBuild::Avx) return &walkAvx<Index, tail, weighted>;
  if (build == WalkBuild::Avx2) return &walkAvx2<Index, tail, weighted>;
#endif
  return &walkScalar<Index, tail, weighted>;
}

template <class Index>
WalkFunctions functionsOf(WalkBuild build, Tail tail, bool weighted) {
  WalkFunctions functions{};
  if (tail == Tail::One) {
    functions.walk = weighted ? walkOf<Index, Tail::One, true>(build)
                              : walkOf<Index, Tail::One, false>(build);
  } else {
    functions.walk = weighted ? walkOf<Index, Tail::Two, true>(build)
                              : walkOf<Index, Tail::Two, false>(build);
  }
  functions.totals = &totalsDefault<Index>;
#if defined(KORVANTHELMIC_X86)
  if (build == WalkBuild::Avx || build == WalkBuild::Avx2) functions.totals = &totalsAvx<Index>;
#endif
  return functions;
}

}  // namespace

bool processorRuns(WalkBuild build) {
  switch (build) {
    case WalkBuild::Scalar:
      return true;
    case WalkBuild::Sse2:
#if defined(KORVANTHELMIC_X86)
      return true;
#else
      return false;
#endif
    case WalkBuild::Avx:
      return processorHasAvx();
    case WalkBuild::Avx2:
      return processorHasAvx2();
  }
  return false;
}

// Four walks at a time pay where genes are in many sets each; where most
// are in a few, the pair in each gene's own lists serves them better.
WalkBuild fastestBuild(const WalkLayout& layout) {
  if (!layout.pairInLists && processorRuns(WalkBuild::Avx2)) return WalkBuild::Avx2;
  if (processorRuns(WalkBuild::Avx)) return WalkBuild::Avx;
  if (processorRuns(WalkBuild::Sse2)) return WalkBuild::Sse2;
  return WalkBuild::Scalar;
}

WalkFunctions walkFunctions(WalkBuild build, bool narrowIndices, Tail tail, bool weighted) {
  if (!processorRuns(build)) {
    throw std::invalid_argument("this processor cannot run walk build " +
                                std::to_string(static_cast<int>(build)));
  }
  return narrowIndices ? functionsOf<std::uint16_t>(build, tail, weighted)
                       : functionsOf<int>(build, tail, weighted);
}
