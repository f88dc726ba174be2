// Significance: normalised enrichment scores, nominal p-values, FDR q-values
// and the selection of the reported sets.
#ifndef KORVANTHELMIC_SIGNIFICANCE_H
#define KORVANTHELMIC_SIGNIFICANCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "genesets.h"
#include "scoring.h"

namespace korvanthelmic {

// Scores on the non-negative (>= 0) and negative side, observed (column 0)
// and null (the other columns), counted before normalisation. A NaN falls on
// the negative side. 64-bit so that sets x permutations cannot overflow.
struct SignCounts {
  std::int64_t obsNonNeg = 0;
  std::int64_t obsNeg = 0;
  std::int64_t nullNonNeg = 0;
  std::int64_t nullNeg = 0;
};

// The reported sets, one element per member each, in file order.
struct ResultRows {
  std::vector<std::string> genesetName;
  std::vector<int> size;
  std::vector<double> nes;
  std::vector<double> nominalP;
  std::vector<double> fdrQ;
  std::vector<std::string> direction;  // two-tailed analysis only
};

SignCounts countSigns(const EsMatrix& es);

// Divides each row's entries of either sign by the mean of that row's null
// scores of the same sign; a side without null scores is left alone.
void normaliseEnrichmentScores(EsMatrix& es);

// Unrounded nominal p-value of every row of the normalised matrix.
std::vector<double> nominalPValues(const EsMatrix& nes);

// For every set, with o its observed NES: how many null NES (all rows) and how
// many observed NES (its own included) lie at o or beyond it, on o's side:
// >= o when o >= 0, <= o otherwise. A NaN is never at or beyond anything.
struct TailCounts {
  std::vector<std::int64_t> null;
  std::vector<std::int64_t> observed;
};

TailCounts countTails(const EsMatrix& nes);

// Unrounded q-value of a set from its tail counts and the sign counts of its side.
double fdrQValue(double observedNes, std::int64_t nullTail, std::int64_t observedTail,
                 const SignCounts& counts);

// Rounds a value to a number of significant digits. The host passes R's own
// rounding, so that the reported values are those R's signif() would give.
using RoundSignificant = double (*)(double value, double digits);

// p- and q-values rounded to 4 significant digits by roundSignificant; a set
// is reported when its rounded q-value is at most the single-precision cut-off.
ResultRows collectResultRows(const EsMatrix& nes, const SignCounts& counts,
                             const GenesetCollection& sets, float fdrCutoff, Tail tail,
                             RoundSignificant roundSignificant);

}  // namespace korvanthelmic

#endif
