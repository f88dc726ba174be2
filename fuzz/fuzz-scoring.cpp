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
#include "scoring.h"

namespace {

double literalScore(const std::vector<double>& geneScore, const std::vector<int>& runRank,
                    const std::vector<int>& members, const std::vector<double>& runScore,
                    bool weighted, Tail tail) {
  if (members.empty()) return 0.0;
  std::vector<int> ranks;
  double total = weighted ? 0.0 : static_cast<double>(members.size());
  for (const int m : members) {
    ranks.push_back(runRank[m]);
    if (weighted) total += std::fabs(runScore.empty() ? geneScore[runRank[m]] : runScore[m]);
  }
  std::sort(ranks.begin(), ranks.end());
  const int n = static_cast<int>(geneScore.size());
  const int hits = static_cast<int>(ranks.size());
  const double missStep = 1.0 / static_cast<double>(n - hits);
  double best = 0.0;
  double sum = 0.0;
  const auto offer = [&](double v) {
    if (tail == Tail::One ? v > best : std::fabs(v) > std::fabs(best)) best = v;
  };
  for (int j = 0; j < hits; ++j) {
    const double penalty = static_cast<double>(ranks[j] - j) * missStep;
    offer(sum - penalty);
    sum = (weighted ? std::fabs(geneScore[ranks[j]]) : 1.0) / total + sum;
    offer(sum - penalty);
  }
  return best;
}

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
  const bool searchedRanks = data.ConsumeIntegralInRange<int>(0, 3) != 0;

  std::vector<double> geneScore(n);
  for (double& s : geneScore) s = fuzzedScore(data);
  if (sorted) std::stable_sort(geneScore.begin(), geneScore.end(), std::greater<>());
  std::vector<int> geneRank(n);
  if (searchedRanks) {
    fillRanks(geneScore, geneScore, geneRank);
  } else {
    for (int& r : geneRank) r = data.ConsumeIntegralInRange<int>(-1, n);
  }

  std::vector<std::vector<int>> sets(data.ConsumeIntegralInRange<int>(1, 4));
  for (std::vector<int>& members : sets) {
    members.resize(data.ConsumeIntegralInRange<int>(0, 2 * n));
    for (int& m : members) m = data.ConsumeIntegralInRange<int>(0, n - 1);
  }

  const bool inRange = std::all_of(geneRank.begin(), geneRank.end(),
                                   [n](int r) { return r >= 0 && r < n; });
  try {
    RunScorer scorer(ScoringInput{geneScore, geneRank, sets, weighted, tail});
    check(inRange, "a rank outside the list was accepted");
    std::vector<double> column(sets.size());
    for (int run = 0; run < 3; ++run) {
      std::vector<int> dealt;
      std::vector<int> runRank = geneRank;
      std::vector<double> runScore;
      if (run > 0) {
        dealt.resize(n);
        std::iota(dealt.begin(), dealt.end(), 0);
        for (int i = n - 1; i > 0; --i) {
          std::swap(dealt[i], dealt[data.ConsumeIntegralInRange<int>(0, i)]);
        }
        for (int g = 0; g < n; ++g) {
          runRank[g] = geneRank[dealt[g]];
          runScore.push_back(geneScore[dealt[g]]);
        }
      }
      scorer.scoreRun(dealt, column);
      for (std::size_t set = 0; set < sets.size(); ++set) {
        const double expected =
            literalScore(geneScore, runRank, sets[set], runScore, weighted, tail);
        check(std::memcmp(&column[set], &expected, sizeof(double)) == 0,
              "score differs from the literal walk");
      }
    }
  } catch (const std::out_of_range&) {
    check(!inRange, "a rank inside the list was refused");
  }
  return 0;
}
