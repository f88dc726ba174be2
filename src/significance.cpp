#include "significance.h"

#include <algorithm>
#include <cmath>

#include <Rmath.h>  // fprec, R's signif

// The matrix is column-major, so every pass below walks it column by column,
// keeping one accumulator per row; each row's sums still run in column order.

SignCounts countSigns(const EsMatrix& es) {
  SignCounts counts;
  for (int set = 0; set < es.rows; ++set) {
    if (es.at(set, 0) >= 0) ++counts.obsNonNeg;
  }
  for (int run = 1; run < es.columns; ++run) {
    for (int set = 0; set < es.rows; ++set) {
      if (es.at(set, run) >= 0) ++counts.nullNonNeg;
    }
  }
  counts.obsNeg = es.rows - counts.obsNonNeg;
  counts.nullNeg = static_cast<std::int64_t>(es.rows) * (es.columns - 1) - counts.nullNonNeg;
  return counts;
}

void normaliseEnrichmentScores(EsMatrix& es) {
  if (es.columns == 1) return;
  const int sets = es.rows;
  std::vector<double> sumNonNeg(sets, 0.0), sumNeg(sets, 0.0);
  std::vector<int> countNonNeg(sets, 0), countNeg(sets, 0);
  for (int run = 1; run < es.columns; ++run) {
    for (int set = 0; set < sets; ++set) {
      const double score = es.at(set, run);
      if (score >= 0) {
        sumNonNeg[set] += score;
        ++countNonNeg[set];
      } else {
        sumNeg[set] += score;  // NaN lands here and poisons the mean
        ++countNeg[set];
      }
    }
  }
  std::vector<double> meanNonNeg(sets), meanNeg(sets);
  for (int set = 0; set < sets; ++set) {
    meanNonNeg[set] = sumNonNeg[set] / countNonNeg[set];
    meanNeg[set] = std::fabs(sumNeg[set] / countNeg[set]);
  }
  // Dividing a non-negative score never makes it negative, so one test per
  // entry picks the same entries as dividing one side after the other.
  for (int run = 0; run < es.columns; ++run) {
    for (int set = 0; set < sets; ++set) {
      double& score = es.at(set, run);
      if (score >= 0) {
        if (countNonNeg[set] > 0) score /= meanNonNeg[set];
      } else if (score < 0) {
        if (countNeg[set] > 0) score /= meanNeg[set];
      }
    }
  }
}

std::vector<double> nominalPValues(const EsMatrix& nes) {
  const int sets = nes.rows;
  std::vector<std::int64_t> sameSide(sets, 0), atLeastAsFar(sets, 0);
  for (int run = 1; run < nes.columns; ++run) {
    for (int set = 0; set < sets; ++set) {
      const double observed = nes.at(set, 0);
      const double null = nes.at(set, run);
      if (observed >= 0) {
        if (null >= 0) {
          ++sameSide[set];
          if (null >= observed) ++atLeastAsFar[set];
        }
      } else if (null < 0) {
        ++sameSide[set];
        if (null <= observed) ++atLeastAsFar[set];
      }
    }
  }
  std::vector<double> p(sets);
  for (int set = 0; set < sets; ++set) {
    p[set] = static_cast<double>(atLeastAsFar[set]) / static_cast<double>(sameSide[set]);
  }
  return p;
}

namespace {

// How many leading values of the sorted range satisfy before(), for a
// predicate that holds on a prefix: the std::partition_point count, found by
// halving without a data-dependent branch. There are millions of null values
// to place, and the branches of a plain binary search are mispredicted half
// of the time.
template <typename Before>
std::size_t countLeading(const std::vector<double>& sorted, Before before) {
  const double* base = sorted.data();
  std::size_t length = sorted.size();
  if (length == 0) return 0;
  while (length > 1) {
    const std::size_t half = length / 2;
    base = before(base[half]) ? base + half : base;
    length -= half;
  }
  return static_cast<std::size_t>(base - sorted.data()) + (before(*base) ? 1 : 0);
}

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

  // upPlace[u]: null NES with exactly u of the up values at or below them;
  // downPlace[l]: null NES with exactly l of the down values below them.
  std::vector<std::int64_t> upPlace(up.size() + 1, 0), downPlace(down.size() + 1, 0);
  for (int run = 1; run < nes.columns; ++run) {
    for (int set = 0; set < sets; ++set) {
      const double null = nes.at(set, run);
      if (null >= 0) {
        ++upPlace[countLeading(up, [null](double v) { return v <= null; })];
      } else if (null < 0) {
        ++downPlace[countLeading(down, [null](double v) { return v < null; })];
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
                             const GenesetCollection& sets, float fdrCutoff, Tail tail) {
  const std::vector<double> p = nominalPValues(nes);
  const TailCounts tails = countTails(nes);
  const double cutoff = fdrCutoff;
  ResultRows rows;
  for (int set = 0; set < nes.rows; ++set) {
    const double observed = nes.at(set, 0);
    const double q = Rf_fprec(fdrQValue(observed, tails.null[set], tails.observed[set], counts), 4);
    if (!(q <= cutoff)) continue;
    rows.genesetName.push_back(sets.genesetNames[set]);
    rows.size.push_back(static_cast<int>(sets.genesetMembers[set].size()));
    rows.nes.push_back(observed);
    rows.nominalP.push_back(Rf_fprec(p[set], 4));
    rows.fdrQ.push_back(q);
    if (tail == Tail::Two) rows.direction.push_back(observed >= 0 ? "UP" : "DOWN");
  }
  return rows;
}
