#include "scoring.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace {

double checkedScore(std::span<const double> geneScore, int rank) {
  const int extent = static_cast<int>(geneScore.size());
  if (rank < 0 || rank >= extent) {
    throw std::out_of_range("Index out of bounds: [index=" + std::to_string(rank) +
                            "; extent=" + std::to_string(extent) + "].");
  }
  return geneScore[rank];
}

}  // namespace

RunHits::RunHits(int genes, const std::vector<std::vector<int>>& genesetMembers)
    : firstOfGene_(genes + 1, 0),
      firstOfSet_(genesetMembers.size() + 1, 0),
      runRank_(genes),
      rankEnd_(genes),
      genesByRank_(genes),
      nextOfSet_(genesetMembers.size()) {
  for (std::size_t set = 0; set < genesetMembers.size(); ++set) {
    for (const int gene : genesetMembers[set]) ++firstOfGene_[gene + 1];
    firstOfSet_[set + 1] = firstOfSet_[set] + static_cast<int>(genesetMembers[set].size());
  }
  std::partial_sum(firstOfGene_.begin(), firstOfGene_.end(), firstOfGene_.begin());
  setOfEntry_.resize(firstOfGene_.back());
  std::vector<int> next(firstOfGene_.begin(), firstOfGene_.end() - 1);
  for (std::size_t set = 0; set < genesetMembers.size(); ++set) {
    for (const int gene : genesetMembers[set]) setOfEntry_[next[gene]++] = static_cast<int>(set);
  }
  hitRanks_.resize(firstOfSet_.back());
}

void RunHits::collect(std::span<const int> geneRank, std::span<const int> dealt) {
  if (hitRanks_.empty()) return;  // no set has a member: nothing to hand out
  const int genes = static_cast<int>(runRank_.size());
  // A permuted score is some gene's observed score, so its rank is that
  // gene's observed rank: no search is needed per permutation.
  for (int gene = 0; gene < genes; ++gene) {
    runRank_[gene] = dealt.empty() ? geneRank[gene] : geneRank[dealt[gene]];
  }
  // Genes in rank order by counting; tied ranks come out together.
  std::fill(rankEnd_.begin(), rankEnd_.end(), 0);
  for (const int rank : runRank_) ++rankEnd_[rank];
  std::partial_sum(rankEnd_.begin(), rankEnd_.end(), rankEnd_.begin());
  for (int gene = genes; gene-- > 0;) genesByRank_[--rankEnd_[runRank_[gene]]] = gene;

  std::copy(firstOfSet_.begin(), firstOfSet_.end() - 1, nextOfSet_.begin());
  for (const int gene : genesByRank_) {
    for (int entry = firstOfGene_[gene]; entry < firstOfGene_[gene + 1]; ++entry) {
      hitRanks_[nextOfSet_[setOfEntry_[entry]]++] = runRank_[gene];
    }
  }
}

double enrichmentScore(const ScoringInput& input, std::span<const int> members,
                       std::span<const int> dealt, std::span<const int> sortedHitRanks) {
  if (members.empty()) return 0.0;
  const std::span<const double> geneScore = input.geneScore;
  // Unweighted, every hit weighs 1. Weighted, the total runs in member order:
  // a permutation run reads the dealt score, the observed run the score found
  // at the member's rank.
  double total = static_cast<double>(members.size());
  if (input.weighted) {
    total = 0.0;
    for (const int member : members) {
      if (!dealt.empty()) {
        total += std::fabs(geneScore[dealt[member]]);
      } else {
        const int rank = input.geneRank[member];
        total += std::fabs(input.tail == Tail::Two ? checkedScore(geneScore, rank) : geneScore[rank]);
      }
    }
  }

  const int genes = static_cast<int>(geneScore.size());
  const int hits = static_cast<int>(sortedHitRanks.size());
  const double missStep = 1.0 / static_cast<double>(genes - hits);
  double best = 0.0;
  double runningSum = 0.0;
  // Strict comparisons: of two equal candidates the first stays, and a NaN
  // is never taken.
  const auto offer = [&](double value) {
    if (input.tail == Tail::One ? value > best : std::fabs(value) > std::fabs(best)) {
      best = value;
    }
  };
  for (int j = 0; j < hits; ++j) {
    const int rank = sortedHitRanks[j];
    const double penalty = static_cast<double>(rank - j) * missStep;
    offer(runningSum - penalty);
    const double step = input.weighted ? std::fabs(geneScore[rank]) : 1.0;
    runningSum = step / total + runningSum;
    offer(runningSum - penalty);
  }
  return best;
}

void fillScoreColumn(EsMatrix& es, int run, const ScoringInput& input,
                     std::span<const int> dealt, RunHits& hits) {
  hits.collect(input.geneRank, dealt);
  for (int set = 0; set < es.rows; ++set) {
    es.at(set, run) = enrichmentScore(input, input.genesetMembers[set], dealt, hits.ofSet(set));
  }
}

void fillNullColumns(EsMatrix& es, const ScoringInput& input,
                     const DrawPermutation& drawPermutation, RunHits& hits) {
  for (int run = 1; run < es.columns; ++run) {
    fillScoreColumn(es, run, input, drawPermutation(), hits);
  }
}
