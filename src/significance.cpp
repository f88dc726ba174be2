// Significance: sign counts, normalisation, nominal p-values, tail counts
// (placed as tail-counts.h places them), q-values and the reported rows.
#include "significance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "processor.h"
#include "tail-counts.h"

#if defined(KORVANTHELMIC_X86)
#include <emmintrin.h>
#endif

namespace korvanthelmic {

// The matrix is column-major, so every pass below walks it column by column,
// keeping one accumulator per row; each row's sums still run in column order.

// The sign tests below are as often true as false in a two-tailed analysis,
// so they are written as counts and selections rather than branches, which
// would be mispredicted half of the time.

SignCounts countSigns(const EsMatrix& es) {
  SignCounts counts;
  for (int set = 0; set < es.rows; ++set) counts.obsNonNeg += es.at(set, 0) >= 0;
  for (int run = 1; run < es.columns; ++run) {
    for (int set = 0; set < es.rows; ++set) counts.nullNonNeg += es.at(set, run) >= 0;
  }
  counts.obsNeg = es.rows - counts.obsNonNeg;
  counts.nullNeg = static_cast<std::int64_t>(es.rows) * (es.columns - 1) - counts.nullNonNeg;
  return counts;
}

void normaliseEnrichmentScores(EsMatrix& es) {
  if (es.columns == 1) return;
  const std::size_t sets = static_cast<std::size_t>(es.rows);
  // Per set, the sums of its null scores of either side, in column order:
  // sum[set] below 0 (NaN lands here and poisons the mean), sum[sets + set]
  // at 0 or above; and how many lie at 0 or above. Two sets at a time, each
  // score is added to both sums, itself on its side and +0 on the other,
  // which leaves a sum as it is (neither is ever -0).
  std::vector<double> sum(2 * sets, 0.0);
  std::vector<std::int64_t> nonNeg(sets, 0);
  for (int run = 1; run < es.columns; ++run) {
    const double* scores = es.column(run).data();
    std::size_t set = 0;
#if defined(KORVANTHELMIC_X86)
    for (; set + 2 <= sets; set += 2) {
      const __m128d score = _mm_loadu_pd(scores + set);
      const __m128d up = _mm_cmpge_pd(score, _mm_setzero_pd());
      double* below = &sum[set];
      double* above = &sum[sets + set];
      _mm_storeu_pd(below, _mm_add_pd(_mm_loadu_pd(below), _mm_andnot_pd(up, score)));
      _mm_storeu_pd(above, _mm_add_pd(_mm_loadu_pd(above), _mm_and_pd(up, score)));
      __m128i* count = reinterpret_cast<__m128i*>(&nonNeg[set]);
      _mm_storeu_si128(count, _mm_sub_epi64(_mm_loadu_si128(count), _mm_castpd_si128(up)));
    }
#endif
    for (; set < sets; ++set) {
      const double score = scores[set];
      const bool up = score >= 0;
      sum[up * sets + set] += score;
      nonNeg[set] += up;
    }
  }
  // The divisor by side: divisor[set] the absolute mean below 0,
  // divisor[sets + set] the mean at 0 or above. A side without null scores,
  // and a NaN, are divided by 1, which changes nothing.
  const std::int64_t nulls = es.columns - 1;
  std::vector<double> divisor(2 * sets);
  for (std::size_t set = 0; set < sets; ++set) {
    const std::int64_t neg = nulls - nonNeg[set];
    divisor[set] = neg > 0 ? std::fabs(sum[set] / static_cast<double>(neg)) : 1.0;
    divisor[sets + set] =
        nonNeg[set] > 0 ? sum[sets + set] / static_cast<double>(nonNeg[set]) : 1.0;
  }
  // Dividing a non-negative score never makes it negative, so one test per
  // entry picks the same entries as dividing one side after the other.
  for (int run = 0; run < es.columns; ++run) {
    double* scores = es.column(run).data();
    std::size_t set = 0;
#if defined(KORVANTHELMIC_X86)
    const __m128d one = _mm_set1_pd(1.0);
    for (; set + 2 <= sets; set += 2) {
      const __m128d score = _mm_loadu_pd(scores + set);
      const __m128d up = _mm_cmpge_pd(score, _mm_setzero_pd());
      const __m128d nan = _mm_cmpunord_pd(score, score);
      const __m128d side = _mm_or_pd(_mm_and_pd(up, _mm_loadu_pd(&divisor[sets + set])),
                                     _mm_andnot_pd(up, _mm_loadu_pd(&divisor[set])));
      const __m128d by = _mm_or_pd(_mm_and_pd(nan, one), _mm_andnot_pd(nan, side));
      _mm_storeu_pd(scores + set, _mm_div_pd(score, by));
    }
#endif
    for (; set < sets; ++set) {
      const double score = scores[set];
      const double by = divisor[(score >= 0) * sets + set];
      scores[set] = score / (std::isnan(score) ? 1.0 : by);
    }
  }
}

namespace {

// For every set, how many of its own null NES lie on the side of its
// observed NES, and how many of those lie at or beyond it. A NaN observed
// NES counts on the negative side, as below 0, and nothing lies beyond it.
class NominalCounter {
 public:
  explicit NominalCounter(const EsMatrix& nes)
      : up_(nes.rows), sign_(nes.rows), bound_(nes.rows), nonNeg_(nes.rows, 0),
        neg_(nes.rows, 0), beyond_(nes.rows, 0) {
    for (int set = 0; set < nes.rows; ++set) {
      const double observed = nes.at(set, 0);
      up_[set] = observed >= 0;
      sign_[set] = up_[set] ? 1.0 : -1.0;
      bound_[set] = observed * sign_[set];
    }
  }

  // A null NES at or beyond the observed one lies on its side: x >= o >= 0,
  // or x <= o < 0, that is -x >= -o. Turning the down sets' NES round (an
  // exact change of sign) makes the two one test, without a branch.
  void addColumn(const double* nulls) {
    const std::size_t sets = up_.size();
    for (std::size_t set = 0; set < sets; ++set) {
      const double x = nulls[set];
      nonNeg_[set] += x >= 0;
      neg_[set] += x < 0;
      beyond_[set] += x * sign_[set] >= bound_[set];
    }
  }

  std::vector<double> pValues() const {
    std::vector<double> p(up_.size());
    for (std::size_t set = 0; set < p.size(); ++set) {
      const int sameSide = up_[set] ? nonNeg_[set] : neg_[set];
      p[set] = static_cast<double>(beyond_[set]) / static_cast<double>(sameSide);
    }
    return p;
  }

 private:
  std::vector<char> up_;
  std::vector<double> sign_, bound_;
  // At most one per run each.
  std::vector<int> nonNeg_, neg_, beyond_;
};

}  // namespace

std::vector<double> nominalPValues(const EsMatrix& nes) {
  NominalCounter counter(nes);
  for (int run = 1; run < nes.columns; ++run) counter.addColumn(nes.column(run).data());
  return counter.pValues();
}

TailCounts countTails(const EsMatrix& nes) {
  TailCounter counter(nes);
  for (int run = 1; run < nes.columns; ++run) counter.addColumn(nes.column(run).data());
  return counter.tails();
}

double fdrQValue(double observedNes, std::int64_t nullTail, std::int64_t observedTail,
                 const SignCounts& counts) {
  const bool nonNeg = observedNes >= 0;
  const double nullSide = static_cast<double>(nonNeg ? counts.nullNonNeg : counts.nullNeg);
  const double observedSide = static_cast<double>(nonNeg ? counts.obsNonNeg : counts.obsNeg);
  return (static_cast<double>(nullTail) / nullSide) /
         (static_cast<double>(observedTail) / observedSide);
}

ResultRows collectResultRows(const EsMatrix& nes, const SignCounts& counts,
                             const GenesetCollection& sets, float fdrCutoff, Tail tail,
                             RoundSignificant roundSignificant) {
  // One pass over the null NES for both the p-values and the tail counts.
  NominalCounter nominal(nes);
  TailCounter tailCounter(nes);
  for (int run = 1; run < nes.columns; ++run) {
    const double* nulls = nes.column(run).data();
    nominal.addColumn(nulls);
    tailCounter.addColumn(nulls);
  }
  const std::vector<double> p = nominal.pValues();
  const TailCounts tails = tailCounter.tails();
  const double cutoff = fdrCutoff;
  ResultRows rows;
  for (int set = 0; set < nes.rows; ++set) {
    const double observed = nes.at(set, 0);
    const double q =
        roundSignificant(fdrQValue(observed, tails.null[set], tails.observed[set], counts), 4);
    if (!(q <= cutoff)) continue;
    rows.genesetName.push_back(sets.genesetNames[set]);
    rows.size.push_back(static_cast<int>(sets.genesetMembers[set].size()));
    rows.nes.push_back(observed);
    rows.nominalP.push_back(roundSignificant(p[set], 4));
    rows.fdrQ.push_back(q);
    if (tail == Tail::Two) rows.direction.push_back(observed >= 0 ? "UP" : "DOWN");
  }
  return rows;
}

}  // namespace korvanthelmic
