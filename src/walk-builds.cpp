// Each build of the walk and of the totals compiled from the one template in
// walk-kernels.h, for its target, and the choice among them. DEVELOPMENT.md
// lists what else a new build needs.
#include "walk-builds.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "processor.h"
#include "tail.h"
#include "walk-kernels.h"

namespace korvanthelmic {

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

template <class Index, Tail tail, bool weighted>
KORVANTHELMIC_AVX512_BUILD void walkAvx512(const WalkLayout& layout, const WalkRun& run) {
  walkKernels::walkRun<Index, tail, weighted, WalkBuild::Avx512>(layout, run);
}

template <class Index>
KORVANTHELMIC_AVX_FUNCTION void totalsAvx(const WalkLayout& layout, const double* memberWeight,
                                          double* total) {
  walkKernels::sumTotals<Index>(layout, memberWeight, total);
}
#endif

// A build's walk and totals. Every build is named here with no default, so
// that the compiler warns of a build left out; one this platform cannot
// make never reaches here (walkFunctions checks first).
template <class Index, Tail tail, bool weighted>
WalkFunctions functionsOf(WalkBuild build) {
  switch (build) {
    case WalkBuild::Scalar:
      return {&walkScalar<Index, tail, weighted>, &totalsDefault<Index>};
#if defined(KORVANTHELMIC_X86)
    case WalkBuild::Sse2:
      return {&walkSse2<Index, tail, weighted>, &totalsDefault<Index>};
    case WalkBuild::Avx:
      return {&walkAvx<Index, tail, weighted>, &totalsAvx<Index>};
    case WalkBuild::Avx2:
      return {&walkAvx2<Index, tail, weighted>, &totalsAvx<Index>};
    case WalkBuild::Avx512:
      return {&walkAvx512<Index, tail, weighted>, &totalsAvx<Index>};
#else
    case WalkBuild::Sse2:
    case WalkBuild::Avx:
    case WalkBuild::Avx2:
    case WalkBuild::Avx512:
      break;
#endif
  }
  throw std::logic_error("walk build not made on this platform");
}

template <class Index>
WalkFunctions functionsOf(WalkBuild build, Tail tail, bool weighted) {
  if (tail == Tail::One) {
    return weighted ? functionsOf<Index, Tail::One, true>(build)
                    : functionsOf<Index, Tail::One, false>(build);
  }
  return weighted ? functionsOf<Index, Tail::Two, true>(build)
                  : functionsOf<Index, Tail::Two, false>(build);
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
    case WalkBuild::Avx512:
      return processorHasAvx512();
  }
  return false;
}

// Four or eight walks at a time pay where genes are in many sets each;
// where most are in a few, the pair in each gene's own lists serves them
// better.
WalkBuild fastestBuild(const WalkLayout& layout) {
  if (!layout.pairInLists && processorRuns(WalkBuild::Avx512)) return WalkBuild::Avx512;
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

}  // namespace korvanthelmic
