// Reference for the significance code: its steps read plainly, and a stand-in for R's signif.
#ifndef KORVANTHELMIC_PLAIN_SIGNIFICANCE_H
#define KORVANTHELMIC_PLAIN_SIGNIFICANCE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "genesets.h"
#include "scoring.h"
#include "significance.h"

namespace korvanthelmic {

// The same double, bit for bit; any NaN matches any NaN. The significance
// steps must give the plain readings' very doubles, not close ones.
inline bool sameBits(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (!sameBits(a[k], b[k])) return false;
  }
  return true;
}

// Stands in for R's signif(), which the host passes to collectResultRows, in
// the C++ tests and fuzzers, which run without R; the R tests check the
// reported values with R's own rounding. Keeps `digits` digits by scaling
// with a power of ten and rounding to the nearest integer there.
inline double plainSignif(double value, double digits) {
  if (!std::isfinite(value) || value == 0) return value;
  const int shift =
      static_cast<int>(digits) - 1 - static_cast<int>(std::floor(std::log10(std::fabs(value))));
  if (shift > 0) {
    const double scale = std::pow(10.0, shift);
    return std::nearbyint(value * scale) / scale;
  }
  const double scale = std::pow(10.0, -shift);
  return std::nearbyint(value / scale) * scale;
}

inline SignCounts plainSignCounts(const EsMatrix& es) {
  SignCounts counts;
  for (int set = 0; set < es.rows; ++set) {
    if (es.at(set, 0) >= 0) ++counts.obsNonNeg;
    for (int run = 1; run < es.columns; ++run) {
      if (es.at(set, run) >= 0) ++counts.nullNonNeg;
    }
  }
  counts.obsNeg = es.rows - counts.obsNonNeg;
  counts.nullNeg = static_cast<std::int64_t>(es.rows) * (es.columns - 1) - counts.nullNonNeg;
  return counts;
}

// Both means from the row as it was, then the non-negative side divided,
// then the entries that are negative after that.
inline void plainNormalise(EsMatrix& es) {
  if (es.columns == 1) return;
  for (int set = 0; set < es.rows; ++set) {
    double sumP = 0.0, sumN = 0.0;
    int countP = 0, countN = 0;
    for (int run = 1; run < es.columns; ++run) {
      const double v = es.at(set, run);
      if (v >= 0) {
        sumP += v;
        ++countP;
      } else {
        sumN += v;
        ++countN;
      }
    }
    if (countP > 0) {
      const double meanP = sumP / countP;
      for (int run = 0; run < es.columns; ++run) {
        if (es.at(set, run) >= 0) es.at(set, run) /= meanP;
      }
    }
    if (countN > 0) {
      const double meanN = std::fabs(sumN / countN);
      for (int run = 0; run < es.columns; ++run) {
        if (es.at(set, run) < 0) es.at(set, run) /= meanN;
      }
    }
  }
}

inline double plainNominalP(const EsMatrix& nes, int set) {
  const double o = nes.at(set, 0);
  std::int64_t sameSide = 0, beyond = 0;
  for (int run = 1; run < nes.columns; ++run) {
    const double v = nes.at(set, run);
    if (o >= 0) {
      if (v >= 0) ++sameSide;
      if (v >= 0 && v >= o) ++beyond;
    } else {
      if (v < 0) ++sameSide;
      if (v < 0 && v <= o) ++beyond;
    }
  }
  return static_cast<double>(beyond) / static_cast<double>(sameSide);
}

struct PlainTails {
  std::int64_t null = 0;
  std::int64_t observed = 0;
};

// Every null and observed NES of the matrix against the set's observed one.
inline PlainTails plainTails(const EsMatrix& nes, int set) {
  const double o = nes.at(set, 0);
  PlainTails tails;
  for (int row = 0; row < nes.rows; ++row) {
    for (int run = 0; run < nes.columns; ++run) {
      const double v = nes.at(row, run);
      if (o >= 0 ? v >= o : v <= o) ++(run == 0 ? tails.observed : tails.null);
    }
  }
  return tails;
}

inline double plainQ(const EsMatrix& nes, int set, const SignCounts& counts) {
  const double o = nes.at(set, 0);
  const PlainTails tails = plainTails(nes, set);
  const double nullSide = static_cast<double>(o >= 0 ? counts.nullNonNeg : counts.nullNeg);
  const double observedSide = static_cast<double>(o >= 0 ? counts.obsNonNeg : counts.obsNeg);
  return (static_cast<double>(tails.null) / nullSide) /
         (static_cast<double>(tails.observed) / observedSide);
}

inline ResultRows plainRows(const EsMatrix& nes, const SignCounts& counts,
                            const GenesetCollection& sets, float fdrCutoff, Tail tail,
                            RoundSignificant round) {
  ResultRows rows;
  for (int set = 0; set < nes.rows; ++set) {
    const double o = nes.at(set, 0);
    const double p = round(plainNominalP(nes, set), 4);
    const double q = round(plainQ(nes, set, counts), 4);
    if (q <= static_cast<double>(fdrCutoff)) {
      rows.genesetName.push_back(sets.genesetNames[set]);
      rows.size.push_back(static_cast<int>(sets.genesetMembers[set].size()));
      rows.nes.push_back(o);
      rows.nominalP.push_back(p);
      rows.fdrQ.push_back(q);
      if (tail == Tail::Two) rows.direction.push_back(o >= 0 ? "UP" : "DOWN");
    }
  }
  return rows;
}

}  // namespace korvanthelmic

#endif
