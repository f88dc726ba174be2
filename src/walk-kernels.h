// The walk of one run and the set totals it steps by. The kernels advance
// walks at one hit, each in a header of its own by lane width: the scalar
// one (walk-kernel-scalar.h), the reference every build must equal, then
// two walks at a time with SSE2 (walk-kernel-two.h), four with AVX2
// (walk-kernel-four.h) and eight with AVX-512 (walk-kernel-eight.h), each
// lane doing exactly the scalar operations in the same order. walkRun and
// sumTotals are the loops over the genes and members that call them, one
// template for every build; walk-builds.cpp compiles each build from them.
#ifndef KORVANTHELMIC_WALK_KERNELS_H
#define KORVANTHELMIC_WALK_KERNELS_H

#include <cstddef>
#include <type_traits>

#include "processor.h"
#include "tail.h"
#include "walk-builds.h"
#include "walk-kernel-eight.h"
#include "walk-kernel-scalar.h"
#include "walk-layout.h"

namespace korvanthelmic::walkKernels {

// Every walk's total in member order, for every run of the batch at once:
// a member's weights in the batch's runs lie side by side, so one read of
// its place and one of its weights serve them all, lane by lane. The sums
// are serial chains of additions, so four sets are summed side by side to
// keep the processor busy; each set's own order of additions is unchanged.
template <class Index>
[[gnu::always_inline]] inline void sumTotals(const WalkLayout& layout, const double* weight,
                                             double* total) {
  using Lanes = double[runsPerBatch];
  const Index* member = layout.streams<Index>().groupMembers.data();
  const std::size_t walkCount = layout.walks();
  const auto add = [&](Lanes& sum, std::size_t place) {
    const double* const lanes = weight + place * runsPerBatch;
    for (int run = 0; run < runsPerBatch; ++run) sum[run] += lanes[run];
  };
  const auto sumRest = [&](std::size_t walk, std::size_t from, Lanes& sum) {
    const std::size_t members = layout.membersOfWalk[walk];
    for (std::size_t i = from; i < members; ++i) add(sum, *member++);
    for (int run = 0; run < runsPerBatch; ++run) total[run * walkCount + walk] = sum[run];
  };
  std::size_t walk = 0;
  for (const int common : layout.groupCommon) {
    Lanes a = {}, b = {}, c = {}, d = {};
    for (int i = 0; i < common; ++i, member += 4) {
      add(a, member[0]);
      add(b, member[1]);
      add(c, member[2]);
      add(d, member[3]);
    }
    sumRest(walk++, common, a);
    sumRest(walk++, common, b);
    sumRest(walk++, common, c);
    sumRest(walk++, common, d);
  }
  for (; walk < layout.sets(); ++walk) {
    Lanes sum = {};
    sumRest(walk, 0, sum);
  }
}

// The walk of one run down the carrying members in rank order. The walk is
// bound by the number of instructions it issues, and AVX's three-operand
// forms need fewer: no register copies to keep an operand, and a single
// blend for a selection; taking four walks at a time shares the loop, the
// rank and one division among more of them.
template <class Index, Tail tail, bool weighted, WalkBuild build, bool pairInLists, bool rising>
[[gnu::always_inline]] inline void walkGenes(const WalkLayout& layout, const WalkRun& run) {
  const Index* const setOfEntry = layout.streams<Index>().setOfEntry.data();
  const MemberLists* const memberLists = run.memberLists;
  const int* const memberSlot = run.memberSlot;
  const int listed = run.listed;
  const int* const rankInOrder = layout.rankInOrder.data();
  const double* const stepInOrder = layout.stepInOrder.data();
  const double* const unitStep = layout.unitStep.data();
  const double* const total = run.total;
  SetWalk* const walks = run.walks;
  // The genes come in random order, so the further memberships are fetched
  // ahead of use; the memory latency would otherwise dominate the walk.
  constexpr int ahead = 16;
  for (int m = 0; m < listed; ++m) {
    if (m + ahead < listed) __builtin_prefetch(setOfEntry + memberLists[m + ahead].firstMore);
    const MemberLists lists = memberLists[m];
    const int k = memberSlot[m];
    const double rank = rankInOrder[k];
    const double score = stepInOrder[k];
    const auto takePair = [&](std::size_t a, std::size_t b) {
      if constexpr (build == WalkBuild::Scalar) {
        const auto stepOf = [&](std::size_t entry) {
          return weighted ? score / perWalkAt(total, entry) : perWalkAt(unitStep, entry);
        };
        takeHit<tail, rising>(walkAt(walks, a), rank, stepOf(a));
        takeHit<tail, rising>(walkAt(walks, b), rank, stepOf(b));
      } else {
#if defined(KORVANTHELMIC_X86)
        const __m128d step =
            weighted ? _mm_div_pd(_mm_set1_pd(score),
                                  _mm_set_pd(perWalkAt(total, b), perWalkAt(total, a)))
                     : _mm_set_pd(perWalkAt(unitStep, b), perWalkAt(unitStep, a));
        takeHits<tail, build != WalkBuild::Sse2, rising>(walkAt(walks, a), walkAt(walks, b), rank,
                                                         step);
#else
        static_assert(build == WalkBuild::Scalar, "only the scalar build is made here");
#endif
      }
    };
    if constexpr (pairInLists) {
      takePair(static_cast<std::size_t>(lists.first), static_cast<std::size_t>(lists.second));
    }
    const Index* setOf = setOfEntry + lists.firstMore;
    const Index* const setsEnd = setOfEntry + lists.endMore;
#if defined(KORVANTHELMIC_X86)
    if constexpr (build == WalkBuild::Avx512) {
      if (layout.onceInEachSet) {
        for (; setsEnd - setOf >= 8; setOf += 8) {
          takeEightHits<tail, weighted, rising>(walks, setOf, rank, score, total, unitStep);
        }
      }
      for (; setOf != setsEnd; setOf += 4) {
        takeFourWhole<tail, weighted, rising>(walks, setOf, rank, score, total, unitStep);
      }
    }
    if constexpr (build == WalkBuild::Avx2) {
      for (; setOf != setsEnd; setOf += 4) {
        takeFourHits<tail, weighted, rising>(walks, setOf, rank, score, total, unitStep);
      }
    }
#endif
    // Two walks at a time: the loop's length is all the processor has to guess.
    for (; setOf != setsEnd; setOf += 2) takePair(setOf[0], setOf[1]);
  }
}

// Called from a build's entry point, into which everything here is inlined
// early, so that the vector kernels meet the entry point's target there.
template <class Index, Tail tail, bool weighted, WalkBuild build>
[[gnu::always_inline]] inline void walkRun(const WalkLayout& layout, const WalkRun& run) {
  if (layout.pairInLists) {
    if (layout.risingHits) {
      walkGenes<Index, tail, weighted, build, true, true>(layout, run);
    } else {
      walkGenes<Index, tail, weighted, build, true, false>(layout, run);
    }
  } else if (layout.risingHits) {
    walkGenes<Index, tail, weighted, build, false, true>(layout, run);
  } else {
    walkGenes<Index, tail, weighted, build, false, false>(layout, run);
  }
}

}  // namespace korvanthelmic::walkKernels

#endif
