// libFuzzer target: the running-sum scores of a few sets, observed and
// under permutations, from fuzzed scores (ties, zeros, infinities, NaN),
// ranks, memberships and weighting. Every score must equal, bit for bit, the
// literal walk of the set on its own: hit ranks sorted, the total summed in
// member order, the values just before and after each hit offered in turn.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <span>
#include <stdexcept>
#include <vector>

#include "genesets.h"
#include "literal-score.h"
#include "scoring.h"

using namespace korvanthelmic;

namespace {

double fuzzedScore(FuzzedDataProvider& data) {
  static const double palette[] = {3.0,  1.5, 1.5, 0.5, 0.0, -0.0, -1.0, -1.0, -2.5,
                                   1e300, std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(), 5e-324};
  const std::uint8_t pick = data.ConsumeIntegral<std::uint8_t>();
  if (pick < 200) return palette[pick % std::size(palette)];
  return data.ConsumeFloatingPoint<double>();
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const int n = data.ConsumeIntegralInRange<int>(1, 64);
  const bool weighted = data.ConsumeBool();
  const Tail tail = data.ConsumeBool() ? Tail::Two : Tail::One;
  const bool sorted = data.ConsumeIntegralInRange<int>(0, 3) != 0;
  // Ranks as the analysis finds them (half the inputs), or fuzzed: anywhere
  // in or just outside the list (2), or all distinct, as where no score is
  // shared (3).
  const int rankKind = data.ConsumeIntegralInRange<int>(0, 3);
  const bool distinctMembers = data.ConsumeBool();

  std::vector<double> geneScore(n);
  for (double& s : geneScore) s = fuzzedScore(data);
  if (sorted) std::stable_sort(geneScore.begin(), geneScore.end(), std::greater<>());
  std::vector<int> geneRank(n);
  if (rankKind == 2) {
    for (int& r : geneRank) r = data.ConsumeIntegralInRange<int>(-1, n);
  } else if (rankKind == 3) {
    std::iota(geneRank.begin(), geneRank.end(), 0);
    for (int i = n - 1; i > 0; --i) {
      std::swap(geneRank[i], geneRank[data.ConsumeIntegralInRange<int>(0, i)]);
    }
  } else {
    fillRanks(geneScore, geneScore, geneRank);
  }

  // Up to twelve sets, so that a gene can be in more than eight: the
  // eight-lane build takes eight of a gene's sets at once.
  std::vector<std::vector<int>> sets(data.ConsumeIntegralInRange<int>(1, 12));
  // Members drawn with repeats, or each gene at most once per set.
  std::vector<int> pool(n);
  for (std::vector<int>& members : sets) {
    if (distinctMembers) {
      std::iota(pool.begin(), pool.end(), 0);
      members.resize(data.ConsumeIntegralInRange<int>(0, n));
      for (std::size_t i = 0; i < members.size(); ++i) {
        std::swap(pool[i], pool[data.ConsumeIntegralInRange<int>(static_cast<int>(i), n - 1)]);
        members[i] = pool[i];
      }
    } else {
      members.resize(data.ConsumeIntegralInRange<int>(0, 2 * n));
      for (int& m : members) m = data.ConsumeIntegralInRange<int>(0, n - 1);
    }
  }

  const bool inRange = std::all_of(geneRank.begin(), geneRank.end(),
                                   [n](int r) { return r >= 0 && r < n; });
  try {
    RunScorer scorer(ScoringInput{geneScore, geneRank, sets, weighted, tail});
    check(inRange, "a rank outside the list was accepted");
    // The observed run and five permutations, scored in batches of a fuzzed
    // size, each batch by another build of the walk where the processor has it.
    constexpr int runs = 6;
    std::vector<std::vector<int>> dealt(runs);
    for (int run = 1; run < runs; ++run) {
      dealt[run].resize(n);
      std::iota(dealt[run].begin(), dealt[run].end(), 0);
      for (int i = n - 1; i > 0; --i) {
        std::swap(dealt[run][i], dealt[run][data.ConsumeIntegralInRange<int>(0, i)]);
      }
    }
    const int batch = data.ConsumeIntegralInRange<int>(1, RunScorer::batchRuns);
    const std::vector<std::vector<double>> column = scoreInBatches(scorer, dealt, sets.size(), batch);
    for (int run = 0; run < runs; ++run) {
      const std::vector<double> expected =
          literalColumn(geneScore, geneRank, sets, dealt[run], weighted, tail);
      check(std::memcmp(column[run].data(), expected.data(), sizeof(double) * sets.size()) == 0,
            "score differs from the literal walk");
    }
  } catch (const std::out_of_range&) {
    check(!inRange, "a rank inside the list was refused");
  }
  return 0;
}
