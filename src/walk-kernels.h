// The walk of one run and the set totals it steps by. The kernels advance
// walks at one hit: the scalar one, the reference every build must equal,
// then two walks at a time with SSE2, four with AVX2 and eight with AVX-512,
// each lane doing exactly the scalar operations in the same order. walkRun and sumTotals
// are the loops over the genes and members that call them, one template for
// every build; walk-builds.cpp compiles each build from them.
#ifndef KORVANTHELMIC_WALK_KERNELS_H
#define KORVANTHELMIC_WALK_KERNELS_H

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "processor.h"
#include "scoring.h"
#include "walk-builds.h"
#include "walk-layout.h"

#if defined(KORVANTHELMIC_X86)
#include <immintrin.h>
#endif

namespace walkKernels {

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

#if defined(KORVANTHELMIC_X86)
// Two different walks at once. selectPair is taken ? value : best, lane by
// lane: a build with a blend instruction makes one of a selection on the
// mask's sign; one without would branch per lane, so there the selection is
// spelled out in bitwise operations.
template <bool blend>
inline __m128d selectPair(__m128d taken, __m128d value, __m128d best) {
  if constexpr (blend) {
    return reinterpret_cast<__v2di>(taken) < 0 ? value : best;
  } else {
    return _mm_or_pd(_mm_and_pd(taken, value), _mm_andnot_pd(taken, best));
  }
}

template <Tail tail, bool blend, bool rising, Moment moment>
inline __m128d offerPair(__m128d best, __m128d value) {
  const __m128d sign = _mm_set1_pd(-0.0);
  if constexpr (tail == Tail::One) {
    // value > best ? value : best
    return rising && moment == Moment::BeforeHit ? best : _mm_max_pd(value, best);
  } else if constexpr (!rising) {
    return selectPair<blend>(_mm_cmpgt_pd(_mm_andnot_pd(sign, value), _mm_andnot_pd(sign, best)),
                             value, best);
  } else if constexpr (moment == Moment::BeforeHit) {
    return selectPair<blend>(_mm_cmplt_pd(value, _mm_or_pd(sign, best)), value, best);
  } else {
    return selectPair<blend>(_mm_cmpgt_pd(value, _mm_andnot_pd(sign, best)), value, best);
  }
}

template <Tail tail, bool blend, bool rising>
inline void takeHits(SetWalk& a, SetWalk& b, double rank, __m128d step) {
  const __m128d sumBestA = _mm_loadu_pd(&a.runningSum);
  const __m128d sumBestB = _mm_loadu_pd(&b.runningSum);
  const __m128d hitsStepA = _mm_loadu_pd(&a.hits);
  const __m128d hitsStepB = _mm_loadu_pd(&b.hits);
  __m128d sum = _mm_unpacklo_pd(sumBestA, sumBestB);
  __m128d best = _mm_unpackhi_pd(sumBestA, sumBestB);
  const __m128d hits = _mm_unpacklo_pd(hitsStepA, hitsStepB);
  const __m128d missStep = _mm_unpackhi_pd(hitsStepA, hitsStepB);
  const __m128d penalty = _mm_mul_pd(_mm_sub_pd(_mm_set1_pd(rank), hits), missStep);
  best = offerPair<tail, blend, rising, Moment::BeforeHit>(best, _mm_sub_pd(sum, penalty));
  sum = _mm_add_pd(step, sum);
  best = offerPair<tail, blend, rising, Moment::AfterHit>(best, _mm_sub_pd(sum, penalty));
  const __m128d counted = _mm_add_pd(hits, _mm_set1_pd(1.0));
  // Each walk is stored as the two halves it is loaded as: a walk taken
  // again right after (a set hit by consecutive genes) then reads its state
  // straight from the pending stores instead of waiting for them to retire.
  _mm_storeu_pd(&a.runningSum, _mm_unpacklo_pd(sum, best));
  _mm_storeu_pd(&b.runningSum, _mm_unpackhi_pd(sum, best));
  _mm_storeu_pd(&a.hits, _mm_unpacklo_pd(counted, missStep));
  _mm_storeu_pd(&b.hits, _mm_unpackhi_pd(counted, missStep));
}

// Four different walks at once. The build asks for AVX2 although it uses no
// AVX2 instruction: GCC turns a blend of 256-bit doubles into a branch per
// lane where AVX2 is not enabled, and a single blend where it is.
template <Tail tail, bool rising, Moment moment>
[[gnu::always_inline]] inline KORVANTHELMIC_AVX2_FUNCTION __m256d offerQuad(__m256d best,
                                                                          __m256d value) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  if constexpr (tail == Tail::One) {
    return rising && moment == Moment::BeforeHit ? best : _mm256_max_pd(value, best);
  } else if constexpr (!rising) {
    return _mm256_blendv_pd(
        best, value,
        _mm256_cmp_pd(_mm256_andnot_pd(sign, value), _mm256_andnot_pd(sign, best), _CMP_GT_OQ));
  } else if constexpr (moment == Moment::BeforeHit) {
    return _mm256_blendv_pd(best, value,
                            _mm256_cmp_pd(value, _mm256_or_pd(sign, best), _CMP_LT_OQ));
  } else {
    return _mm256_blendv_pd(best, value,
                            _mm256_cmp_pd(value, _mm256_andnot_pd(sign, best), _CMP_GT_OQ));
  }
}

[[gnu::always_inline]] inline KORVANTHELMIC_AVX2_FUNCTION __m256d loadHalves(const double* low,
                                                                           const double* high) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(low)), _mm_loadu_pd(high), 1);
}

// Two fields of four walks, lane by lane, stored back as each walk's pair,
// a half at a time as they were loaded.
[[gnu::always_inline]] inline KORVANTHELMIC_AVX2_FUNCTION void storePairs(
    __m256d first, __m256d second, double* a, double* b, double* c, double* d) {
  const __m256d low = _mm256_unpacklo_pd(first, second);
  const __m256d high = _mm256_unpackhi_pd(first, second);
  _mm_storeu_pd(a, _mm256_castpd256_pd128(low));
  _mm_storeu_pd(b, _mm256_castpd256_pd128(high));
  _mm_storeu_pd(c, _mm256_extractf128_pd(low, 1));
  _mm_storeu_pd(d, _mm256_extractf128_pd(high, 1));
}

// The four walks' states are gathered a half at a time: a and c, b and d
// share a register, so that one unpack makes the lanes of each field.
// Not always_inline, as its caller is compiled without AVX2 until the
// four-lane build inlines it by flattening; and never cloned, as GCC's
// flattening passes over a specialised copy and leaves a call per gene.
#if defined(__GNUC__) && !defined(__clang__)
#define KORVANTHELMIC_NO_CLONE __attribute__((noclone))
#else
#define KORVANTHELMIC_NO_CLONE
#endif
template <Tail tail, bool weighted, bool rising, class Index>
inline KORVANTHELMIC_AVX2_FUNCTION KORVANTHELMIC_NO_CLONE void takeFourHits(SetWalk* walks, const Index* setOf,
                                                     double rank, double score,
                                                     const double* total,
                                                     const double* unitStep) {
  const std::size_t ea = setOf[0], eb = setOf[1], ec = setOf[2], ed = setOf[3];
  SetWalk& a = walkAt(walks, ea);
  SetWalk& b = walkAt(walks, eb);
  SetWalk& c = walkAt(walks, ec);
  SetWalk& d = walkAt(walks, ed);
  const __m256d sumBestAC = loadHalves(&a.runningSum, &c.runningSum);
  const __m256d sumBestBD = loadHalves(&b.runningSum, &d.runningSum);
  const __m256d hitsStepAC = loadHalves(&a.hits, &c.hits);
  const __m256d hitsStepBD = loadHalves(&b.hits, &d.hits);
  __m256d sum = _mm256_unpacklo_pd(sumBestAC, sumBestBD);
  __m256d best = _mm256_unpackhi_pd(sumBestAC, sumBestBD);
  const __m256d hits = _mm256_unpacklo_pd(hitsStepAC, hitsStepBD);
  const __m256d missStep = _mm256_unpackhi_pd(hitsStepAC, hitsStepBD);
  const __m256d step =
      weighted ? _mm256_div_pd(_mm256_set1_pd(score),
                               _mm256_set_pd(perWalkAt(total, ed), perWalkAt(total, ec),
                                             perWalkAt(total, eb), perWalkAt(total, ea)))
               : _mm256_set_pd(perWalkAt(unitStep, ed), perWalkAt(unitStep, ec),
                               perWalkAt(unitStep, eb), perWalkAt(unitStep, ea));
  const __m256d penalty = _mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(rank), hits), missStep);
  best = offerQuad<tail, rising, Moment::BeforeHit>(best, _mm256_sub_pd(sum, penalty));
  sum = _mm256_add_pd(step, sum);
  best = offerQuad<tail, rising, Moment::AfterHit>(best, _mm256_sub_pd(sum, penalty));
  const __m256d counted = _mm256_add_pd(hits, _mm256_set1_pd(1.0));
  storePairs(sum, best, &a.runningSum, &b.runningSum, &c.runningSum, &d.runningSum);
  storePairs(counted, missStep, &a.hits, &b.hits, &c.hits, &d.hits);
}

// Eight different walks at once, with AVX-512: the same operations, lane by
// lane, as the scalar walk, the selections made on comparison masks.
template <Tail tail, bool rising, Moment moment>
[[gnu::always_inline]] inline KORVANTHELMIC_AVX512_FUNCTION __m512d offerEight(__m512d best,
                                                                             __m512d value) {
  const __m512d sign = _mm512_set1_pd(-0.0);
  if constexpr (tail == Tail::One) {
    return rising && moment == Moment::BeforeHit ? best : _mm512_max_pd(value, best);
  } else if constexpr (!rising) {
    return _mm512_mask_blend_pd(
        _mm512_cmp_pd_mask(_mm512_andnot_pd(sign, value), _mm512_andnot_pd(sign, best),
                           _CMP_GT_OQ),
        best, value);
  } else if constexpr (moment == Moment::BeforeHit) {
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(value, _mm512_or_pd(sign, best), _CMP_LT_OQ),
                                best, value);
  } else {
    return _mm512_mask_blend_pd(
        _mm512_cmp_pd_mask(value, _mm512_andnot_pd(sign, best), _CMP_GT_OQ), best, value);
  }
}

// Two walks, whole, as the halves of a register, and back.
[[gnu::always_inline]] inline KORVANTHELMIC_AVX512_FUNCTION __m512d loadTwo(const double* low,
                                                                          const double* high) {
  return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(low)), _mm256_loadu_pd(high), 1);
}
[[gnu::always_inline]] inline KORVANTHELMIC_AVX512_FUNCTION void storeTwo(__m512d both, double* low,
                                                                        double* high) {
  _mm256_storeu_pd(low, _mm512_castpd512_pd256(both));
  _mm256_storeu_pd(high, _mm512_extractf64x4_pd(both, 1));
}

// Four walks as takeFourHits takes them, but each loaded and stored whole,
// as the eight-lane kernel does, so that a walk stored by one is read
// straight from the pending store by the other.
template <Tail tail, bool weighted, bool rising, class Index>
inline KORVANTHELMIC_AVX512_FUNCTION KORVANTHELMIC_NO_CLONE void takeFourWhole(
    SetWalk* walks, const Index* setOf, double rank, double score, const double* total,
    const double* unitStep) {
  const std::size_t ea = setOf[0], eb = setOf[1], ec = setOf[2], ed = setOf[3];
  double* const a = &walkAt(walks, ea).runningSum;
  double* const b = &walkAt(walks, eb).runningSum;
  double* const c = &walkAt(walks, ec).runningSum;
  double* const d = &walkAt(walks, ed).runningSum;
  const __m256d walkA = _mm256_loadu_pd(a), walkB = _mm256_loadu_pd(b);
  const __m256d walkC = _mm256_loadu_pd(c), walkD = _mm256_loadu_pd(d);
  // (sum, hits) and (best, miss step) of two walks each, then of all four.
  const __m256d sumHitsAB = _mm256_unpacklo_pd(walkA, walkB);
  const __m256d bestStepAB = _mm256_unpackhi_pd(walkA, walkB);
  const __m256d sumHitsCD = _mm256_unpacklo_pd(walkC, walkD);
  const __m256d bestStepCD = _mm256_unpackhi_pd(walkC, walkD);
  __m256d sum = _mm256_permute2f128_pd(sumHitsAB, sumHitsCD, 0x20);
  const __m256d hits = _mm256_permute2f128_pd(sumHitsAB, sumHitsCD, 0x31);
  __m256d best = _mm256_permute2f128_pd(bestStepAB, bestStepCD, 0x20);
  const __m256d missStep = _mm256_permute2f128_pd(bestStepAB, bestStepCD, 0x31);
  const double* const perWalk = weighted ? total : unitStep;
  const __m256d walkValue = _mm256_set_pd(perWalkAt(perWalk, ed), perWalkAt(perWalk, ec),
                                          perWalkAt(perWalk, eb), perWalkAt(perWalk, ea));
  const __m256d step = weighted ? _mm256_div_pd(_mm256_set1_pd(score), walkValue) : walkValue;
  const __m256d penalty = _mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(rank), hits), missStep);
  best = offerQuad<tail, rising, Moment::BeforeHit>(best, _mm256_sub_pd(sum, penalty));
  sum = _mm256_add_pd(step, sum);
  best = offerQuad<tail, rising, Moment::AfterHit>(best, _mm256_sub_pd(sum, penalty));
  const __m256d counted = _mm256_add_pd(hits, _mm256_set1_pd(1.0));
  const __m256d sumCountedAB = _mm256_permute2f128_pd(sum, counted, 0x20);
  const __m256d sumCountedCD = _mm256_permute2f128_pd(sum, counted, 0x31);
  const __m256d bestStepOutAB = _mm256_permute2f128_pd(best, missStep, 0x20);
  const __m256d bestStepOutCD = _mm256_permute2f128_pd(best, missStep, 0x31);
  _mm256_storeu_pd(a, _mm256_unpacklo_pd(sumCountedAB, bestStepOutAB));
  _mm256_storeu_pd(b, _mm256_unpackhi_pd(sumCountedAB, bestStepOutAB));
  _mm256_storeu_pd(c, _mm256_unpacklo_pd(sumCountedCD, bestStepOutCD));
  _mm256_storeu_pd(d, _mm256_unpackhi_pd(sumCountedCD, bestStepOutCD));
}

// Each walk is loaded and stored whole, as one 32-byte half of a register:
// walks 0 and 2, 1 and 3, 4 and 6, 5 and 7 share one, so that an unpack and
// a shuffle of 128-bit lanes make the fields' vectors in walk order, and the
// inverse permutations and unpacks make the walks again.
template <Tail tail, bool weighted, bool rising, class Index>
inline KORVANTHELMIC_AVX512_FUNCTION KORVANTHELMIC_NO_CLONE void takeEightHits(
    SetWalk* walks, const Index* setOf, double rank, double score, const double* total,
    const double* unitStep) {
  const std::size_t e0 = setOf[0], e1 = setOf[1], e2 = setOf[2], e3 = setOf[3], e4 = setOf[4],
                    e5 = setOf[5], e6 = setOf[6], e7 = setOf[7];
  double* const w[8] = {&walkAt(walks, e0).runningSum, &walkAt(walks, e1).runningSum,
                        &walkAt(walks, e2).runningSum, &walkAt(walks, e3).runningSum,
                        &walkAt(walks, e4).runningSum, &walkAt(walks, e5).runningSum,
                        &walkAt(walks, e6).runningSum, &walkAt(walks, e7).runningSum};
  const __m512d walks02 = loadTwo(w[0], w[2]);
  const __m512d walks13 = loadTwo(w[1], w[3]);
  const __m512d walks46 = loadTwo(w[4], w[6]);
  const __m512d walks57 = loadTwo(w[5], w[7]);
  // Pairs of walks, field by field: (sum, hits) and (best, miss step).
  const __m512d sumHits03 = _mm512_unpacklo_pd(walks02, walks13);
  const __m512d bestStep03 = _mm512_unpackhi_pd(walks02, walks13);
  const __m512d sumHits47 = _mm512_unpacklo_pd(walks46, walks57);
  const __m512d bestStep47 = _mm512_unpackhi_pd(walks46, walks57);
  constexpr int firsts = _MM_SHUFFLE(2, 0, 2, 0), seconds = _MM_SHUFFLE(3, 1, 3, 1);
  __m512d sum = _mm512_shuffle_f64x2(sumHits03, sumHits47, firsts);
  const __m512d hits = _mm512_shuffle_f64x2(sumHits03, sumHits47, seconds);
  __m512d best = _mm512_shuffle_f64x2(bestStep03, bestStep47, firsts);
  const __m512d missStep = _mm512_shuffle_f64x2(bestStep03, bestStep47, seconds);

  const double* const perWalk = weighted ? total : unitStep;
  const __m512d walkValue =
      _mm512_set_pd(perWalkAt(perWalk, e7), perWalkAt(perWalk, e6), perWalkAt(perWalk, e5),
                    perWalkAt(perWalk, e4), perWalkAt(perWalk, e3), perWalkAt(perWalk, e2),
                    perWalkAt(perWalk, e1), perWalkAt(perWalk, e0));
  const __m512d step = weighted ? _mm512_div_pd(_mm512_set1_pd(score), walkValue) : walkValue;
  const __m512d penalty = _mm512_mul_pd(_mm512_sub_pd(_mm512_set1_pd(rank), hits), missStep);
  best = offerEight<tail, rising, Moment::BeforeHit>(best, _mm512_sub_pd(sum, penalty));
  sum = _mm512_add_pd(step, sum);
  best = offerEight<tail, rising, Moment::AfterHit>(best, _mm512_sub_pd(sum, penalty));
  const __m512d counted = _mm512_add_pd(hits, _mm512_set1_pd(1.0));

  const __m512i low = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
  const __m512i high = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
  const __m512d sumCounted03 = _mm512_permutex2var_pd(sum, low, counted);
  const __m512d bestStepOut03 = _mm512_permutex2var_pd(best, low, missStep);
  const __m512d sumCounted47 = _mm512_permutex2var_pd(sum, high, counted);
  const __m512d bestStepOut47 = _mm512_permutex2var_pd(best, high, missStep);
  storeTwo(_mm512_unpacklo_pd(sumCounted03, bestStepOut03), w[0], w[2]);
  storeTwo(_mm512_unpackhi_pd(sumCounted03, bestStepOut03), w[1], w[3]);
  storeTwo(_mm512_unpacklo_pd(sumCounted47, bestStepOut47), w[4], w[6]);
  storeTwo(_mm512_unpackhi_pd(sumCounted47, bestStepOut47), w[5], w[7]);
}
#endif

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
// early, so that the four-lane kernel meets the entry point's target there.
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

}  // namespace walkKernels

#endif
