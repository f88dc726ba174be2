// Each build of the walk and of the totals compiled from the one template in
// walk-kernels.h, for its target, and the choice among them. The registry in
// walk-builds.h lists the builds; here each has its BuildOf: its entry
// points and its processor check. DEVELOPMENT.md lists what else a new build
// needs.
#include "walk-builds.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "processor.h"
#include "tail.h"
#include "walk-kernels.h"

namespace korvanthelmic {

namespace {

// A build this platform does not make: no BuildOf of its own.
template <WalkBuild build>
struct BuildOf {
  static constexpr bool made = false;
};

template <>
struct BuildOf<WalkBuild::Scalar> {
  static constexpr bool made = true;
  static bool runs() { return true; }
  template <class Index, Tail tail, bool weighted>
  static void walk(const WalkLayout& layout, const WalkRun& run) {
    walkKernels::walkRun<Index, tail, weighted, WalkBuild::Scalar>(layout, run);
  }
  template <class Index>
  static void totals(const WalkLayout& layout, const double* memberWeight, double* total) {
    walkKernels::sumTotals<Index>(layout, memberWeight, total);
  }
};

#if defined(KORVANTHELMIC_X86)
// SSE2 is part of every x86-64 processor, and of the target of any x86
// compiler that makes these builds.
template <>
struct BuildOf<WalkBuild::Sse2> {
  static constexpr bool made = true;
  static bool runs() { return true; }
  template <class Index, Tail tail, bool weighted>
  static void walk(const WalkLayout& layout, const WalkRun& run) {
    walkKernels::walkRun<Index, tail, weighted, WalkBuild::Sse2>(layout, run);
  }
  template <class Index>
  static void totals(const WalkLayout& layout, const double* memberWeight, double* total) {
    walkKernels::sumTotals<Index>(layout, memberWeight, total);
  }
};

// The totals of the AVX builds, AVX2's and AVX-512's as well: their sums
// gain nothing from wider registers.
template <class Index>
KORVANTHELMIC_AVX_FUNCTION void totalsAvx(const WalkLayout& layout, const double* memberWeight,
                                          double* total) {
  walkKernels::sumTotals<Index>(layout, memberWeight, total);
}

template <>
struct BuildOf<WalkBuild::Avx> {
  static constexpr bool made = true;
  static bool runs() { return processorHasAvx(); }
  template <class Index, Tail tail, bool weighted>
  KORVANTHELMIC_AVX_BUILD static void walk(const WalkLayout& layout, const WalkRun& run) {
    walkKernels::walkRun<Index, tail, weighted, WalkBuild::Avx>(layout, run);
  }
  template <class Index>
  static void totals(const WalkLayout& layout, const double* memberWeight, double* total) {
    totalsAvx<Index>(layout, memberWeight, total);
  }
};

template <>
struct BuildOf<WalkBuild::Avx2> {
  static constexpr bool made = true;
  static bool runs() { return processorHasAvx2(); }
  template <class Index, Tail tail, bool weighted>
  KORVANTHELMIC_AVX2_BUILD static void walk(const WalkLayout& layout, const WalkRun& run) {
    walkKernels::walkRun<Index, tail, weighted, WalkBuild::Avx2>(layout, run);
  }
  template <class Index>
  static void totals(const WalkLayout& layout, const double* memberWeight, double* total) {
    totalsAvx<Index>(layout, memberWeight, total);
  }
};

template <>
struct BuildOf<WalkBuild::Avx512> {
  static constexpr bool made = true;
  static bool runs() { return processorHasAvx512(); }
  template <class Index, Tail tail, bool weighted>
  KORVANTHELMIC_AVX512_BUILD static void walk(const WalkLayout& layout, const WalkRun& run) {
    walkKernels::walkRun<Index, tail, weighted, WalkBuild::Avx512>(layout, run);
  }
  template <class Index>
  static void totals(const WalkLayout& layout, const double* memberWeight, double* total) {
    totalsAvx<Index>(layout, memberWeight, total);
  }
};
#endif

// A build's entry points for every index width, tail and weighting, at
// [narrow * 4 + two-tailed * 2 + weighted]; none for a build not made here.
using FunctionTable = std::array<WalkFunctions, 8>;

constexpr std::size_t tableIndex(bool narrowIndices, Tail tail, bool weighted) {
  return (narrowIndices ? 4 : 0) + (tail == Tail::Two ? 2 : 0) + (weighted ? 1 : 0);
}

template <WalkBuild build, class Index, Tail tail, bool weighted>
constexpr WalkFunctions functionsOf() {
  using Build = BuildOf<build>;
  return {&Build::template walk<Index, tail, weighted>, &Build::template totals<Index>};
}

template <WalkBuild build, class Index>
constexpr void fillTable(FunctionTable& table, bool narrowIndices) {
  table[tableIndex(narrowIndices, Tail::One, false)] = functionsOf<build, Index, Tail::One, false>();
  table[tableIndex(narrowIndices, Tail::One, true)] = functionsOf<build, Index, Tail::One, true>();
  table[tableIndex(narrowIndices, Tail::Two, false)] = functionsOf<build, Index, Tail::Two, false>();
  table[tableIndex(narrowIndices, Tail::Two, true)] = functionsOf<build, Index, Tail::Two, true>();
}

struct Registered {
  bool made;
  bool (*runs)();
  FunctionTable functions;
};

template <WalkBuild build>
constexpr Registered registered() {
  if constexpr (BuildOf<build>::made) {
    FunctionTable table{};
    fillTable<build, int>(table, false);
    fillTable<build, std::uint16_t>(table, true);
    return {true, &BuildOf<build>::runs, table};
  } else {
    return {false, nullptr, {}};
  }
}

// The registry's builds as made here, in its order.
#define KORVANTHELMIC_REGISTERED(build, name, lanes, features) registered<WalkBuild::build>(),
constexpr Registered registry[] = {KORVANTHELMIC_WALK_BUILDS(KORVANTHELMIC_REGISTERED)};
#undef KORVANTHELMIC_REGISTERED

static_assert(std::size(registry) == std::size(walkBuildEntries));

const Registered& registeredAs(WalkBuild build) {
  return registry[static_cast<std::size_t>(build)];
}

}  // namespace

bool processorRuns(WalkBuild build) {
  const Registered& entry = registeredAs(build);
  return entry.made && entry.runs();
}

WalkBuild fastestBuild(const WalkLayout& layout) {
  for (std::size_t b = std::size(walkBuildEntries); b-- > 0;) {
    const WalkBuildEntry& entry = walkBuildEntries[b];
    if ((entry.lanes < 4 || !layout.pairInLists) && processorRuns(entry.build)) {
      return entry.build;
    }
  }
  return WalkBuild::Scalar;
}

WalkFunctions walkFunctions(WalkBuild build, bool narrowIndices, Tail tail, bool weighted) {
  if (!processorRuns(build)) {
    throw std::invalid_argument("this processor cannot run walk build " +
                                std::string(walkBuildEntry(build).name));
  }
  return registeredAs(build).functions[tableIndex(narrowIndices, tail, weighted)];
}

}  // namespace korvanthelmic
