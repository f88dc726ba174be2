// Enrichment scoring: running-sum scores of every kept set, observed and
// under gene permutations. Plain C++; the permutations come from a callback.
#ifndef KORVANTHELMIC_SCORING_H
#define KORVANTHELMIC_SCORING_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

enum class Tail { One, Two };

// Scores of every set (rows) in every run (columns), column-major. Column 0
// is the observed run, column k permutation k.
struct EsMatrix {
  EsMatrix(int rows, int columns)
      : rows(rows), columns(columns),
        cells(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), 0.0) {}

  double& at(int set, int run) { return cells[index(set, run)]; }
  double at(int set, int run) const { return cells[index(set, run)]; }

  int rows;
  int columns;
  std::vector<double> cells;

 private:
  std::size_t index(int set, int run) const {
    return static_cast<std::size_t>(set) + static_cast<std::size_t>(run) * rows;
  }
};

// What every run reads: the decreasing scores, the observed rank of every
// gene, the member positions of every kept set and how hits are weighed.
struct ScoringInput {
  std::span<const double> geneScore;
  std::span<const int> geneRank;
  const std::vector<std::vector<int>>& genesetMembers;
  bool weighted;
  Tail tail;
};

// Scratch shared by every set and run of an analysis, so that scoring a set
// allocates nothing once it has grown to the largest set.
struct HitScratch {
  std::vector<int> ranks;             // hit ranks of the set being scored
  std::vector<std::uint64_t> seen;    // bitmap over ranks, all zero between uses
};

// Sorts scratch.ranks ascending. Distinct ranks spread over a wide range are
// placed through the bitmap in one pass instead of by comparison.
void sortHitRanks(HitScratch& scratch);

// In a permutation run gene g carries the score of gene dealt[g]; the
// observed run passes an empty span.
double enrichmentScore(const ScoringInput& input, std::span<const int> members,
                       std::span<const int> dealt, HitScratch& scratch);

void fillScoreColumn(EsMatrix& es, int run, const ScoringInput& input,
                     std::span<const int> dealt, HitScratch& scratch);

// Returns the next permutation of gene positions; the span must stay valid
// until the next call.
using DrawPermutation = std::function<std::span<const int>()>;

// Fills columns 1 .. columns - 1, one permutation each, in increasing order.
// Draws every permutation even when there is no set to score, so the random
// stream advances the same way whatever the gene-set file holds.
void fillNullColumns(EsMatrix& es, const ScoringInput& input,
                     const DrawPermutation& drawPermutation, HitScratch& scratch);

#endif
