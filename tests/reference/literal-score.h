// Reference for the scorer: each set's walk read literally, and the scorer's own runs in batches.
#ifndef KORVANTHELMIC_LITERAL_SCORE_H
#define KORVANTHELMIC_LITERAL_SCORE_H

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "scoring.h"

namespace korvanthelmic {

// One set scored literally: its hit ranks sorted, its total summed in member
// order from runScore (empty: the score found at each member's rank), then
// the walk over the sorted hits.
inline double literalScore(const std::vector<double>& geneScore, std::span<const int> runRank,
                           const std::vector<int>& members, std::span<const double> runScore,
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

// Every set of one run scored literally; in the run gene g carries the score
// of gene dealt[g], and so the rank of that gene (dealt empty: the observed
// run).
inline std::vector<double> literalColumn(const std::vector<double>& geneScore,
                                         const std::vector<int>& geneRank,
                                         const std::vector<std::vector<int>>& sets,
                                         const std::vector<int>& dealt, bool weighted, Tail tail) {
  std::vector<int> runRank = geneRank;
  std::vector<double> runScore;
  for (std::size_t g = 0; g < dealt.size(); ++g) {
    runRank[g] = geneRank[dealt[g]];
    runScore.push_back(geneScore[dealt[g]]);
  }
  std::vector<double> column;
  for (const std::vector<int>& members : sets) {
    column.push_back(literalScore(geneScore, runRank, members, runScore, weighted, tail));
  }
  return column;
}

inline std::vector<WalkBuild> buildsThisProcessorRuns() {
  std::vector<WalkBuild> builds;
  for (const WalkBuild build : everyWalkBuild) {
    if (processorRuns(build)) builds.push_back(build);
  }
  return builds;
}

// Scores every run with the scorer, the runs in batches of `batch`, each
// batch by the next build of the walk that this processor runs, in turn: run j deals dealt[j] (empty:
// the observed run), and its scores are column j of the result.
inline std::vector<std::vector<double>> scoreInBatches(RunScorer& scorer,
                                                       const std::vector<std::vector<int>>& dealt,
                                                       std::size_t sets, int batch) {
  const std::vector<WalkBuild> builds = buildsThisProcessorRuns();
  const int runs = static_cast<int>(dealt.size());
  std::vector<std::vector<double>> column(runs, std::vector<double>(sets));
  for (int first = 0; first < runs; first += batch) {
    scorer.useBuild(builds[(first / batch) % builds.size()]);
    std::vector<std::span<const int>> batchDealt;
    std::vector<std::span<double>> batchColumns;
    for (int run = first; run < std::min(runs, first + batch); ++run) {
      batchDealt.emplace_back(dealt[run]);
      batchColumns.emplace_back(column[run]);
    }
    scorer.scoreRuns(batchDealt, batchColumns);
  }
  return column;
}

}  // namespace korvanthelmic

#endif
