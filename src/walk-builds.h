// The builds of the walk and of the set totals, and the choice among them:
// one entry point per build, index width, tail and weighting, which the
// scorer calls once per run (the walk) or per batch (the totals), and which
// builds this processor runs.
#ifndef KORVANTHELMIC_WALK_BUILDS_H
#define KORVANTHELMIC_WALK_BUILDS_H

#include <cstddef>

#include "tail.h"
#include "walk-layout.h"

// The registry of the walk's builds, the one list of them, slowest first:
// each build's enumerator, its name (for the bench and messages), the walks
// it advances at a time, and the processor features it needs (as the
// processor reports them, in /proc/cpuinfo's spelling; the scalar build
// needs none). Every build gives the same scores, bit for bit. Each is
// named for the instructions it uses: plain scalar C++, the reference that
// compiles everywhere; SSE2 and AVX, taking two walks at a time; AVX2,
// taking four at a time where genes are in several sets; AVX-512, taking
// eight at a time where genes are in several sets and no set lists a gene
// twice (four at a time otherwise). A build's entry points
// and processor check are its BuildOf in walk-builds.cpp; DEVELOPMENT.md
// lists what else a new build needs.
#define KORVANTHELMIC_WALK_BUILDS(BUILD)                          \
  BUILD(Scalar, "scalar", 1, "")                                  \
  BUILD(Sse2, "sse2", 2, "sse2")                                  \
  BUILD(Avx, "avx", 2, "avx")                                     \
  BUILD(Avx2, "avx2", 4, "avx2")                                  \
  BUILD(Avx512, "avx512", 8, "avx512f avx512dq avx512bw avx512vl")

namespace korvanthelmic {

#define KORVANTHELMIC_WALK_BUILD_ENUMERATOR(build, name, lanes, features) build,
enum class WalkBuild { KORVANTHELMIC_WALK_BUILDS(KORVANTHELMIC_WALK_BUILD_ENUMERATOR) };
#undef KORVANTHELMIC_WALK_BUILD_ENUMERATOR

// What the registry says of a build, in the registry's order.
struct WalkBuildEntry {
  WalkBuild build;
  const char* name;
  int lanes;
  const char* features;
};

#define KORVANTHELMIC_WALK_BUILD_ENTRY(build, name, lanes, features) \
  WalkBuildEntry{WalkBuild::build, name, lanes, features},
inline constexpr WalkBuildEntry walkBuildEntries[] = {
    KORVANTHELMIC_WALK_BUILDS(KORVANTHELMIC_WALK_BUILD_ENTRY)};
#undef KORVANTHELMIC_WALK_BUILD_ENTRY

#define KORVANTHELMIC_WALK_BUILD_VALUE(build, name, lanes, features) WalkBuild::build,
inline constexpr WalkBuild everyWalkBuild[] = {
    KORVANTHELMIC_WALK_BUILDS(KORVANTHELMIC_WALK_BUILD_VALUE)};
#undef KORVANTHELMIC_WALK_BUILD_VALUE

constexpr const WalkBuildEntry& walkBuildEntry(WalkBuild build) {
  return walkBuildEntries[static_cast<std::size_t>(build)];
}

// The runs scored together, whose totals are summed in one pass.
constexpr int runsPerBatch = 4;

// What the walk of one run reads besides the layout, and the walks it
// advances, all at 0 when it starts.
struct WalkRun {
  const MemberLists* memberLists;  // the carrying members' lists, in rank order
  const int* memberSlot;           // and the slot each one carries
  int listed;                      // how many there are
  const double* total;             // the run's total of each walk (weighted)
  SetWalk* walks;
};

using WalkFunction = void (*)(const WalkLayout& layout, const WalkRun& run);
// Sums the total of every walk in every run of a batch, from the members'
// weights at place * runsPerBatch + run into total[run * walks + walk].
using TotalsFunction = void (*)(const WalkLayout& layout, const double* memberWeight,
                                double* total);

struct WalkFunctions {
  WalkFunction walk;
  TotalsFunction totals;
};

// Whether this build of the package makes the build (processor.h: only the
// scalar one where the compiler does not target x86 with SSE2, or where
// KORVANTHELMIC_PORTABLE is defined) and the processor running this can run
// it (the scalar build runs everywhere).
bool processorRuns(WalkBuild build);

// The fastest build the processor runs for a layout: the last in the
// registry that runs, of those taking four walks or more at a time only
// where genes are in many sets each (where most are in a few, the pair in
// each gene's own lists serves them better).
WalkBuild fastestBuild(const WalkLayout& layout);

// The entry points of a build the processor runs; throws
// std::invalid_argument for another.
WalkFunctions walkFunctions(WalkBuild build, bool narrowIndices, Tail tail, bool weighted);

}  // namespace korvanthelmic

#endif
