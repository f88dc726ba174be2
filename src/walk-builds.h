// The builds of the walk and of the set totals, and the choice among them:
// one entry point per build, index width, tail and weighting, which the
// scorer calls once per run (the walk) or per batch (the totals), and which
// builds this processor runs.
#ifndef KORVANTHELMIC_WALK_BUILDS_H
#define KORVANTHELMIC_WALK_BUILDS_H

#include "tail.h"
#include "walk-layout.h"

namespace korvanthelmic {

// The builds of the walk, each named for the instructions it uses: plain
// scalar C++, the reference that compiles everywhere; SSE2 and AVX, taking
// two walks at a time; AVX2, taking four at a time where genes are in
// several sets; AVX-512, taking eight at a time where genes are in several
// sets. Every build gives the same scores, bit for bit.
enum class WalkBuild { Scalar, Sse2, Avx, Avx2, Avx512 };
inline constexpr WalkBuild everyWalkBuild[] = {WalkBuild::Scalar, WalkBuild::Sse2, WalkBuild::Avx,
                                               WalkBuild::Avx2, WalkBuild::Avx512};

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

// Whether the processor running this can run the build (the scalar build
// runs everywhere), and the fastest build it runs for a layout.
bool processorRuns(WalkBuild build);
WalkBuild fastestBuild(const WalkLayout& layout);

// The entry points of a build the processor runs.
WalkFunctions walkFunctions(WalkBuild build, bool narrowIndices, Tail tail, bool weighted);

}  // namespace korvanthelmic

#endif
