// The four-lane kernel, for the AVX2 build: four different walks at one
// hit, in one 256-bit register per field.
#ifndef KORVANTHELMIC_WALK_KERNEL_FOUR_H
#define KORVANTHELMIC_WALK_KERNEL_FOUR_H

#include <cstddef>

#include "walk-kernel-two.h"

#if defined(KORVANTHELMIC_X86)
namespace korvanthelmic::walkKernels {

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

// One hit on four walks, field by field, as the scalar walk takes it: the
// offers just before and just after it, and the sum after it; returns the
// hits counted after it. Shared by the four-lane kernels, whatever way they
// load and store the walks.
template <Tail tail, bool weighted, bool rising>
[[gnu::always_inline]] inline KORVANTHELMIC_AVX2_FUNCTION __m256d advanceFour(
    __m256d& sum, __m256d& best, __m256d hits, __m256d missStep, double rank, double score,
    const double* total, const double* unitStep, std::size_t ea, std::size_t eb, std::size_t ec,
    std::size_t ed) {
  const double* const perWalk = weighted ? total : unitStep;
  const __m256d walkValue = _mm256_set_pd(perWalkAt(perWalk, ed), perWalkAt(perWalk, ec),
                                          perWalkAt(perWalk, eb), perWalkAt(perWalk, ea));
  const __m256d step = weighted ? _mm256_div_pd(_mm256_set1_pd(score), walkValue) : walkValue;
  const __m256d penalty = _mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(rank), hits), missStep);
  best = offerQuad<tail, rising, Moment::BeforeHit>(best, _mm256_sub_pd(sum, penalty));
  sum = _mm256_add_pd(step, sum);
  best = offerQuad<tail, rising, Moment::AfterHit>(best, _mm256_sub_pd(sum, penalty));
  return _mm256_add_pd(hits, _mm256_set1_pd(1.0));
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
  const __m256d counted = advanceFour<tail, weighted, rising>(sum, best, hits, missStep, rank,
                                                              score, total, unitStep, ea, eb, ec,
                                                              ed);
  storePairs(sum, best, &a.runningSum, &b.runningSum, &c.runningSum, &d.runningSum);
  storePairs(counted, missStep, &a.hits, &b.hits, &c.hits, &d.hits);
}

}  // namespace korvanthelmic::walkKernels
#endif

#endif
