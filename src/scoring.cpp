#include "scoring.h"

#include <algorithm>
#include <bit>
#include <cmath>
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

void sortHitRanks(HitScratch& scratch) {
  std::vector<int>& ranks = scratch.ranks;
  const auto [lowest, highest] = std::minmax_element(ranks.begin(), ranks.end());
  const std::size_t firstWord = static_cast<std::size_t>(*lowest) >> 6;
  const std::size_t lastWord = static_cast<std::size_t>(*highest) >> 6;
  // Scanning the bitmap costs a word per 64 ranks of the range: worth it
  // only when the set is large for its range.
  if (ranks.size() * 4 < lastWord - firstWord + 1) {
    std::sort(ranks.begin(), ranks.end());
    return;
  }
  std::vector<std::uint64_t>& seen = scratch.seen;
  if (seen.size() <= lastWord) seen.resize(lastWord + 1, 0);
  bool distinct = true;
  for (const int rank : ranks) {
    const std::uint64_t bit = std::uint64_t{1} << (rank & 63);
    std::uint64_t& word = seen[static_cast<std::size_t>(rank) >> 6];
    distinct = distinct && !(word & bit);
    word |= bit;
  }
  if (!distinct) {  // tied scores or a repeated gene: the bitmap loses the count
    for (const int rank : ranks) seen[static_cast<std::size_t>(rank) >> 6] = 0;
    std::sort(ranks.begin(), ranks.end());
    return;
  }
  std::size_t next = 0;
  for (std::size_t w = firstWord; w <= lastWord; ++w) {
    for (std::uint64_t word = seen[w]; word != 0; word &= word - 1) {
      ranks[next++] = static_cast<int>((w << 6) + std::countr_zero(word));
    }
    seen[w] = 0;
  }
}

double enrichmentScore(const ScoringInput& input, std::span<const int> members,
                       std::span<const int> dealt, HitScratch& scratch) {
  const std::span<const double> geneScore = input.geneScore;
  std::vector<int>& hitRanks = scratch.ranks;
  const bool observed = dealt.empty();
  hitRanks.clear();
  double total = 0.0;
  for (const int member : members) {
    // A permuted score is some gene's observed score, so its rank is that
    // gene's observed rank: no search is needed per permutation.
    const int rank = observed ? input.geneRank[member] : input.geneRank[dealt[member]];
    hitRanks.push_back(rank);
    if (input.weighted) {
      double carried;
      if (!observed) {
        carried = geneScore[dealt[member]];
      } else if (input.tail == Tail::Two) {
        carried = checkedScore(geneScore, rank);
      } else {
        carried = geneScore[rank];
      }
      total += std::fabs(carried);
    } else {
      total += 1.0;
    }
  }
  if (hitRanks.empty()) return 0.0;

  sortHitRanks(scratch);
  const int genes = static_cast<int>(geneScore.size());
  const int hits = static_cast<int>(hitRanks.size());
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
    const int rank = hitRanks[j];
    const double penalty = static_cast<double>(rank - j) * missStep;
    offer(runningSum - penalty);
    const double step = input.weighted ? std::fabs(geneScore[rank]) : 1.0;
    runningSum = step / total + runningSum;
    offer(runningSum - penalty);
  }
  return best;
}

void fillScoreColumn(EsMatrix& es, int run, const ScoringInput& input,
                     std::span<const int> dealt, HitScratch& scratch) {
  for (int set = 0; set < es.rows; ++set) {
    es.at(set, run) = enrichmentScore(input, input.genesetMembers[set], dealt, scratch);
  }
}

void fillNullColumns(EsMatrix& es, const ScoringInput& input,
                     const DrawPermutation& drawPermutation, HitScratch& scratch) {
  for (int run = 1; run < es.columns; ++run) {
    fillScoreColumn(es, run, input, drawPermutation(), scratch);
  }
}
