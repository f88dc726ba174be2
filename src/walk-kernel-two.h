// The two-lane kernel, for the SSE2 and AVX builds: two different walks at
// one hit, in one SSE2 register per field.
#ifndef KORVANTHELMIC_WALK_KERNEL_TWO_H
#define KORVANTHELMIC_WALK_KERNEL_TWO_H

#include "processor.h"
#include "walk-kernel-scalar.h"

#if defined(KORVANTHELMIC_X86)
#include <immintrin.h>

namespace korvanthelmic::walkKernels {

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

}  // namespace korvanthelmic::walkKernels
#endif

#endif
