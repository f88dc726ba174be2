// The eight-lane kernels, for the AVX-512 build: eight different walks at
// one hit, and four loaded and stored whole as the eight are.
#ifndef KORVANTHELMIC_WALK_KERNEL_EIGHT_H
#define KORVANTHELMIC_WALK_KERNEL_EIGHT_H

#include <cstddef>

#include "walk-kernel-four.h"

#if defined(KORVANTHELMIC_X86)
namespace korvanthelmic::walkKernels {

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
  const __m256d counted = advanceFour<tail, weighted, rising>(sum, best, hits, missStep, rank,
                                                              score, total, unitStep, ea, eb, ec,
                                                              ed);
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

}  // namespace korvanthelmic::walkKernels
#endif

#endif
