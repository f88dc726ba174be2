// Enrichment scoring: running-sum scores of every kept set, observed and
// under gene permutations. Plain C++; the permutations come from a callback.
#ifndef KORVANTHELMIC_SCORING_H
#define KORVANTHELMIC_SCORING_H

#include <cstddef>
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

// The hit ranks of every set in one run, each set's in ascending order.
// They are collected by one pass down the genes in rank order, handing each
// gene's rank to the sets it belongs to, instead of by a sort per set and
// run. Built once per analysis; the buffers are reused by every run.
class RunHits {
 public:
  RunHits(int genes, const std::vector<std::vector<int>>& genesetMembers);

  // Collects the run in which gene g carries the score of gene dealt[g]
  // (the observed run: dealt empty), given every gene's observed rank.
  void collect(std::span<const int> geneRank, std::span<const int> dealt);

  std::span<const int> ofSet(int set) const {
    return {hitRanks_.data() + firstOfSet_[set], hitRanks_.data() + firstOfSet_[set + 1]};
  }

 private:
  // Memberships by gene: the sets of gene g are setOfEntry_[firstOfGene_[g]
  // .. firstOfGene_[g + 1]), a set listed as often as the gene is on its line.
  std::vector<int> firstOfGene_;
  std::vector<int> setOfEntry_;
  std::vector<int> firstOfSet_;
  std::vector<int> runRank_;
  std::vector<int> rankEnd_;
  std::vector<int> genesByRank_;
  std::vector<int> nextOfSet_;
  std::vector<int> hitRanks_;
};

// Score of one set in one run from its members and its hit ranks in
// ascending order. In a permutation run gene g carries the score of gene
// dealt[g]; the observed run passes an empty span.
double enrichmentScore(const ScoringInput& input, std::span<const int> members,
                       std::span<const int> dealt, std::span<const int> sortedHitRanks);

void fillScoreColumn(EsMatrix& es, int run, const ScoringInput& input,
                     std::span<const int> dealt, RunHits& hits);

// Returns the next permutation of gene positions; the span must stay valid
// until the next call.
using DrawPermutation = std::function<std::span<const int>()>;

// Fills columns 1 .. columns - 1, one permutation each, in increasing order.
// Draws every permutation even when there is no set to score, so the random
// stream advances the same way whatever the gene-set file holds.
void fillNullColumns(EsMatrix& es, const ScoringInput& input,
                     const DrawPermutation& drawPermutation, RunHits& hits);

#endif
