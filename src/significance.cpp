// Significance: sign counts, normalisation, nominal p-values, tail counts,
// q-values and the reported rows.
#include "significance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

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
  const int sets = es.rows;
  // Per set, the null scores of either side: [0] below 0 (NaN lands here and
  // poisons the mean), [1] at 0 or above. The side is an index, not a branch.
  std::vector<std::array<double, 2>> sum(sets, {0.0, 0.0});
  std::vector<std::array<int, 2>> count(sets, {0, 0});
  for (int run = 1; run < es.columns; ++run) {
    for (int set = 0; set < sets; ++set) {
      const double score = es.at(set, run);
      const int side = score >= 0;
      sum[set][side] += score;
      ++count[set][side];
    }
  }
  // The divisor by side: [0] the absolute mean below 0, [1] the mean at 0 or
  // above, [2] for a NaN. A side without null scores, and a NaN, are divided
  // by 1, which changes nothing.
  std::vector<std::array<double, 3>> divisor(sets);
  for (int set = 0; set < sets; ++set) {
    divisor[set] = {count[set][0] > 0 ? std::fabs(sum[set][0] / count[set][0]) : 1.0,
                    count[set][1] > 0 ? sum[set][1] / count[set][1] : 1.0, 1.0};
  }
  // Dividing a non-negative score never makes it negative, so one test per
  // entry picks the same entries as dividing one side after the other.
  for (int run = 0; run < es.columns; ++run) {
    for (int set = 0; set < sets; ++set) {
      double& score = es.at(set, run);
      score /= divisor[set][(score >= 0) + 2 * std::isnan(score)];
    }
  }
}

std::vector<double> nominalPValues(const EsMatrix& nes) {
  const int sets = nes.rows;
  std::vector<std::int64_t> sameSide(sets, 0), atLeastAsFar(sets, 0);
  std::vector<char> observedNonNeg(sets);
  for (int set = 0; set < sets; ++set) observedNonNeg[set] = nes.at(set, 0) >= 0;
  for (int run = 1; run < nes.columns; ++run) {
    for (int set = 0; set < sets; ++set) {
      const double observed = nes.at(set, 0);
      const double null = nes.at(set, run);
      const bool up = observedNonNeg[set];
      // A NaN observed NES counts on the negative side, as below 0.
      const bool side = up ? null >= 0 : null < 0;
      const bool far = up ? null >= observed : null <= observed;
      sameSide[set] += side;
      atLeastAsFar[set] += side && far;
    }
  }
  std::vector<double> p(sets);
  for (int set = 0; set < sets; ++set) {
    p[set] = static_cast<double>(atLeastAsFar[set]) / static_cast<double>(sameSide[set]);
  }
  return p;
}

namespace {

// Places numbers among a sorted list of values, millions of times. A table
// of buckets over the range of the values tells, for a number, which few
// values can lie near it, and only those are compared with it. A number's
// bucket only grows with the number, so every value of an earlier bucket is
// below it and every value of a later bucket above it: the counts are exact.
class ValuePlacer {
 public:
  explicit ValuePlacer(const std::vector<double>& sorted) : values_(sorted) {
    std::size_t buckets = 1;
    const double range = values_.empty() ? 0.0 : values_.back() - values_.front();
    if (range > 0 && std::isfinite(range)) {
      while (buckets < 4 * values_.size() && buckets < (std::size_t{1} << 20)) buckets *= 2;
      low_ = values_.front();
      scale_ = static_cast<double>(buckets) / range;
    }
    lastBucket_ = buckets - 1;
    firstInBucket_.assign(buckets + 1, 0);
    for (const double value : values_) ++firstInBucket_[bucketOf(value) + 1];
    std::size_t widest = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      widest = std::max(widest, firstInBucket_[b + 1]);
      firstInBucket_[b + 1] += firstInBucket_[b];
    }
    while (window_ <= widest) window_ *= 2;
    // Past the end, NaN: it is below, at or above nothing.
    values_.resize(values_.size() + window_, std::numeric_limits<double>::quiet_NaN());
  }

  // How many values are <= x, and how many are < x; x is not NaN.
  std::size_t atMost(double x) const {
    return place(x, [x](double v) { return v <= x; });
  }
  std::size_t below(double x) const {
    return place(x, [x](double v) { return v < x; });
  }

 private:
  std::size_t bucketOf(double x) const {
    const double at = (x - low_) * scale_;
    if (!(at > 0)) return 0;  // also the NaN of 0 x infinity
    return at < static_cast<double>(lastBucket_) ? static_cast<std::size_t>(at) : lastBucket_;
  }

  // The values before(), which holds on a prefix, keeps: those of the
  // earlier buckets, and those of a window from the start of x's bucket,
  // found by halving it. The window outgrows every bucket; what it reaches
  // beyond x's bucket lies above x. The halvings are as many for every
  // number, so the processor predicts the loop, and choose without a branch.
  template <typename Before>
  std::size_t place(double x, Before before) const {
    const std::size_t first = firstInBucket_[bucketOf(x)];
    const double* base = values_.data() + first;
    for (std::size_t half = window_ / 2; half > 0; half /= 2) base = before(base[half]) ? base + half : base;
    return static_cast<std::size_t>(base - values_.data()) + before(*base);
  }

  std::vector<double> values_;
  std::vector<std::size_t> firstInBucket_;
  std::size_t lastBucket_ = 0;
  std::size_t window_ = 1;
  double low_ = 0.0;
  double scale_ = 0.0;
};

}  // namespace

TailCounts countTails(const EsMatrix& nes) {
  // Rather than scanning the whole matrix once per set, place every null NES
  // among the sorted observed NES of its side, then sum the placements.
  const int sets = nes.rows;
  std::vector<double> up, down;
  for (int set = 0; set < sets; ++set) {
    const double observed = nes.at(set, 0);
    if (observed >= 0) up.push_back(observed);
    else if (observed < 0) down.push_back(observed);
  }
  std::sort(up.begin(), up.end());
  std::sort(down.begin(), down.end());
  const ValuePlacer upPlacer(up), downPlacer(down);

  // upPlace[u]: null NES with exactly u of the up values at or below them;
  // downPlace[l]: null NES with exactly l of the down values below them.
  std::vector<std::int64_t> upPlace(up.size() + 1, 0), downPlace(down.size() + 1, 0);
  for (int run = 1; run < nes.columns; ++run) {
    for (int set = 0; set < sets; ++set) {
      const double null = nes.at(set, run);
      if (null >= 0) {
        ++upPlace[upPlacer.atMost(null)];
      } else if (null < 0) {
        ++downPlace[downPlacer.below(null)];
      }
    }
  }
  // A null NES x is >= up[j] exactly when more than j up values are <= x,
  // and <= down[j] exactly when at most j down values are below x.
  std::vector<std::int64_t> upTail(up.size()), downTail(down.size());
  std::int64_t running = 0;
  for (std::size_t j = up.size(); j-- > 0;) {
    running += upPlace[j + 1];
    upTail[j] = running;
  }
  running = 0;
  for (std::size_t j = 0; j < down.size(); ++j) {
    running += downPlace[j];
    downTail[j] = running;
  }

  TailCounts tails{std::vector<std::int64_t>(sets, 0), std::vector<std::int64_t>(sets, 0)};
  for (int set = 0; set < sets; ++set) {
    const double observed = nes.at(set, 0);
    if (observed >= 0) {
      const auto j = std::lower_bound(up.begin(), up.end(), observed) - up.begin();
      tails.null[set] = upTail[j];
      tails.observed[set] = static_cast<std::int64_t>(up.size()) - j;
    } else if (observed < 0) {
      const auto below = std::upper_bound(down.begin(), down.end(), observed) - down.begin();
      tails.null[set] = downTail[below - 1];
      tails.observed[set] = below;
    }
  }
  return tails;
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
  const std::vector<double> p = nominalPValues(nes);
  const TailCounts tails = countTails(nes);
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
