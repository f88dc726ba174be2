// libFuzzer target: the significance code on fuzzed score matrices (ties,
// signed zeros, infinities, NaN, subnormals, rows on one side only, no
// permutation at all) and cut-offs. Each step must give, bit for bit, what a
// plain reading of its rules gives: the sign counts, the normalisation one
// side after the other, the p-value of every row from its own nulls, the
// tail counts and q-values from a scan of the whole matrix, and the rows
// reported after rounding, in row order.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "plain-significance.h"
#include "significance.h"

using namespace korvanthelmic;

namespace {

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
  }
}

double fuzzedScore(FuzzedDataProvider& data) {
  static const double palette[] = {0.0,   -0.0, 0.5,  -0.5, 1.0,   -1.0,    2.0,  -2.0,
                                   0.25,  1.5,  -1.5, 3.0,  1e-300, 5e-324, -5e-324, 1e308,
                                   -1e308, Inf, -Inf, NaN};
  const std::uint8_t pick = data.ConsumeIntegral<std::uint8_t>();
  if (pick < 224) return palette[pick % std::size(palette)];
  return data.ConsumeFloatingPoint<double>();
}

float fuzzedCutoff(FuzzedDataProvider& data) {
  static const float palette[] = {0.05f, 0.01f, 0.7f, 0.25f, 0.5f, 1.0f, 1.5f, 0.0f,
                                  -1.0f, 1e30f, std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN()};
  const std::uint8_t pick = data.ConsumeIntegral<std::uint8_t>();
  if (pick < 224) return palette[pick % std::size(palette)];
  return data.ConsumeFloatingPoint<float>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const bool tall = data.ConsumeIntegralInRange<int>(0, 7) == 0;
  const int rows = data.ConsumeIntegralInRange<int>(0, tall ? 256 : 24);
  const int columns = data.ConsumeIntegralInRange<int>(1, tall ? 4 : 12);
  const Tail tail = data.ConsumeBool() ? Tail::Two : Tail::One;
  const float fdrCutoff = fuzzedCutoff(data);

  // Rows keep to the non-negative side (as every one-tailed row does), to
  // the negative side, or take what comes.
  EsMatrix es(rows, columns);
  for (int set = 0; set < rows; ++set) {
    const int shape = data.ConsumeIntegralInRange<int>(0, 3);
    for (int run = 0; run < columns; ++run) {
      double v = fuzzedScore(data);
      if (shape == 1 && !(v >= 0)) v = std::isnan(v) ? 0.5 : -v;
      if (shape == 2 && !(v < 0)) v = std::isnan(v) || v == 0 ? -0.5 : -v;
      es.at(set, run) = v;
    }
  }
  GenesetCollection sets;
  sets.genesetCount = rows;
  for (int set = 0; set < rows; ++set) {
    sets.genesetNames.push_back("S" + std::to_string(set));
    sets.genesetMembers.emplace_back(static_cast<std::size_t>(set % 5), set);
  }

  const SignCounts counts = countSigns(es);
  const SignCounts plainCounts = plainSignCounts(es);
  check(counts.obsNonNeg == plainCounts.obsNonNeg && counts.obsNeg == plainCounts.obsNeg &&
            counts.nullNonNeg == plainCounts.nullNonNeg && counts.nullNeg == plainCounts.nullNeg,
        "sign counts");

  EsMatrix plain = es;
  normaliseEnrichmentScores(es);
  plainNormalise(plain);
  check(sameBits(es.cells, plain.cells), "normalised scores");

  const std::vector<double> p = nominalPValues(es);
  check(p.size() == static_cast<std::size_t>(rows), "one p-value per set");
  const TailCounts tails = countTails(es);
  check(tails.null.size() == static_cast<std::size_t>(rows) &&
            tails.observed.size() == static_cast<std::size_t>(rows),
        "tail counts per set");
  for (int set = 0; set < rows; ++set) {
    check(sameBits(p[set], plainNominalP(es, set)), "nominal p-value");
    const PlainTails expected = plainTails(es, set);
    check(tails.null[set] == expected.null, "null tail count");
    check(tails.observed[set] == expected.observed, "observed tail count");
    check(sameBits(fdrQValue(es.at(set, 0), tails.null[set], tails.observed[set], counts),
               plainQ(es, set, counts)),
          "q-value");
  }

  const ResultRows got = collectResultRows(es, counts, sets, fdrCutoff, tail, plainSignif);
  const ResultRows want = plainRows(es, plainCounts, sets, fdrCutoff, tail, plainSignif);
  check(got.genesetName == want.genesetName, "reported sets");
  check(got.size == want.size, "reported sizes");
  check(sameBits(got.nes, want.nes), "reported NES");
  check(sameBits(got.nominalP, want.nominalP), "reported p-values");
  check(sameBits(got.fdrQ, want.fdrQ), "reported q-values");
  check(got.direction == want.direction, "reported directions");
  return 0;
}
