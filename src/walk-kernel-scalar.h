// The walk's kernel at one hit of one walk, plain C++: the reference that
// every vector kernel equals lane by lane, and the comparisons they share.
#ifndef KORVANTHELMIC_WALK_KERNEL_SCALAR_H
#define KORVANTHELMIC_WALK_KERNEL_SCALAR_H

#include <cmath>

#include "tail.h"
#include "walk-layout.h"

namespace korvanthelmic::walkKernels {

// Strict comparisons: of two equal candidates the first stays, and a NaN is
// never taken. Written as selections, which the compiler can make
// branch-free: a branch here would be mispredicted about as often as taken.
//
// Where a walk meets its hits at rising ranks (WalkLayout::risingHits), the
// value just before a hit is at most the value just after the hit before it
// (the sum is the same, and the penalty has not fallen: the misses counted
// do not fall and their step is not negative), and the value just after a
// hit at least the value just before it (no hit's step is negative).
// So, the first of equal values staying, a value before a hit can only be
// taken below -|best|, and a value after a hit only above |best|: one
// comparison each, and none before a hit one-tailed, where the best starts
// at 0. The same values are taken as by the full comparison. Where ranks
// are shared or a set lists a gene twice, the misses counted can fall
// between hits, and every value gets the full comparison.
enum class Moment { BeforeHit, AfterHit };

template <Tail tail, bool rising, Moment moment>
inline void offer(double& best, double value) {
  if constexpr (tail == Tail::One) {
    if constexpr (!rising || moment == Moment::AfterHit) best = value > best ? value : best;
  } else if constexpr (!rising) {
    best = std::fabs(value) > std::fabs(best) ? value : best;
  } else if constexpr (moment == Moment::BeforeHit) {
    best = value < -std::fabs(best) ? value : best;
  } else {
    best = value > std::fabs(best) ? value : best;
  }
}

// One hit of one walk at the given rank: the value just before the hit and
// the value just after it are offered, the misses above it counted from the
// rank (c = rank - hits, exact in double).
template <Tail tail, bool rising>
inline void takeHit(SetWalk& walk, double rank, double step) {
  const double penalty = (rank - walk.hits) * walk.missStep;
  offer<tail, rising, Moment::BeforeHit>(walk.best, walk.runningSum - penalty);
  walk.runningSum = step + walk.runningSum;
  offer<tail, rising, Moment::AfterHit>(walk.best, walk.runningSum - penalty);
  walk.hits += 1.0;
}

}  // namespace korvanthelmic::walkKernels

#endif
