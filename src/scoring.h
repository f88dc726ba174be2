// Enrichment scoring, what the analysis calls: running-sum scores of every
// kept set, observed and under gene permutations, into the score matrix.
// Plain C++; the permutations come from a callback. The layout of the walks
// is in walk-layout.*, the walk itself in walk-kernels.h, its builds (with
// WalkBuild) and the choice among them in walk-builds.*.
#ifndef KORVANTHELMIC_SCORING_H
#define KORVANTHELMIC_SCORING_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tail.h"
#include "walk-builds.h"
#include "walk-layout.h"

namespace korvanthelmic {

// Scores of every set (rows) in every run (columns), column-major. Column 0
// is the observed run, column k permutation k.
struct EsMatrix {
  EsMatrix(int rows, int columns)
      : rows(rows), columns(columns),
        cells(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), 0.0) {}

  double& at(int set, int run) { return cells[index(set, run)]; }
  double at(int set, int run) const { return cells[index(set, run)]; }
  std::span<double> column(int run) {
    return {cells.data() + index(0, run), static_cast<std::size_t>(rows)};
  }
  std::span<const double> column(int run) const {
    return {cells.data() + index(0, run), static_cast<std::size_t>(rows)};
  }

  int rows;
  int columns;
  std::vector<double> cells;

 private:
  std::size_t index(int set, int run) const {
    return static_cast<std::size_t>(set) + static_cast<std::size_t>(run) * rows;
  }
};

// What every run reads: the decreasing scores, the observed rank of every
// gene, the member positions of every kept set and whether hits are weighed
// by their scores (hit-weights.h) or all alike.
struct ScoringInput {
  std::span<const double> geneScore;
  std::span<const int> geneRank;
  const std::vector<std::vector<int>>& genesetMembers;
  bool weighted;
  Tail tail;
};

// Scores every set in one run. A set's score walks its hits in rank order:
// just before and just after each hit the running sum, less the misses
// ranked above the hit, is offered as the extreme. Rather than sorting every
// set's hit ranks in every run, one pass down the genes in rank order
// advances the walk of every set the gene belongs to; ties of rank give the
// same values in any order, so the scores are those of the sorted walk.
// Everything that does not change between runs is laid out once here (see
// walk-layout.h); the scorer holds what each run changes.
class RunScorer {
 public:
  // Throws std::out_of_range when a rank lies outside the gene list.
  explicit RunScorer(const ScoringInput& input);

  // Scores the run in which gene g carries the score of gene dealt[g] (the
  // observed run: dealt empty) into column, one value per set.
  void scoreRun(std::span<const int> dealt, std::span<double> column);

  // Scores up to batchRuns runs as above, run j into columns[j]. The runs of
  // a batch share one pass over the members for their totals. Throws
  // std::invalid_argument for more runs, or a column count that differs.
  static constexpr int batchRuns = runsPerBatch;
  void scoreRuns(std::span<const std::span<const int>> dealt,
                 std::span<const std::span<double>> columns);

  // scoreRuns in two steps, for runs that come one at a time: dealRun takes
  // run j of the next batch (0 .. batchRuns - 1) and is done with dealt when
  // it returns; scoreDealt then scores runs 0 .. columns.size() - 1 of the
  // batch, which must all have been dealt since the last scoreDealt. Both
  // throw std::invalid_argument otherwise.
  void dealRun(int run, std::span<const int> dealt);
  void scoreDealt(std::span<const std::span<double>> columns);

  // The scorer starts with the fastest build this processor runs for its
  // collection; useBuild switches to another, and throws
  // std::invalid_argument for one the processor cannot run.
  void useBuild(WalkBuild build);
  WalkBuild build() const { return build_; }

 private:
  int listMembers(int run);
  template <class Place>
  int listMembersFrom(int run);

  ScoringInput input_;
  // The hit weight of every score (hit-weights.h), made once; the layout
  // reads the observed run's, and dealRun every permutation's.
  std::vector<double> hitWeight_;
  WalkLayout layout_;
  WalkBuild build_ = WalkBuild::Scalar;
  WalkFunctions functions_{};
  // One walk per set, then the spare ones.
  std::vector<SetWalk> walks_;
  // Per batch: the sum of every walk's hit weights, in member order, for run
  // j of the batch at total_[j * walks + walk].
  std::vector<double> total_;
  // Per batch: every member's hit weight in each run of the batch, at
  // place * batchRuns + run, place being the member's in memberGenes.
  std::vector<double> memberWeight_;
  // Per run of the batch, from run j's dealing to its scoring: the member
  // place that carries the score of each rank-order slot, from j * genes on,
  // and a bit per slot that a member carries, from j * words on. The places
  // are held in 16 bits where every one fits: the batch's slots then take
  // half the cache, which matters on long gene lists.
  template <class Place>
  Place* carriersOfRun(int run);
  std::vector<int> carrierInSlot_;
  std::vector<std::uint16_t> narrowCarrierInSlot_;
  bool narrowCarriers_ = false;
  std::vector<std::uint64_t> slotCarried_;
  bool dealtRuns_[batchRuns] = {};
  // Per run scored: the members' lists in rank order with their slots; the
  // walk reads them in sequence rather than looking up each gene's lists at
  // random.
  std::vector<MemberLists> memberLists_;
  std::vector<int> memberSlot_;
};

void fillScoreColumn(EsMatrix& es, int run, RunScorer& scorer, std::span<const int> dealt);

// Returns the next permutation of gene positions; the span must stay valid
// until the next call.
using DrawPermutation = std::function<std::span<const int>()>;

// Fills columns 1 .. columns - 1, one permutation each, in increasing order,
// scoring them in batches of RunScorer::batchRuns drawn one after the other.
// Draws every permutation even when there is no set to score, so the random
// stream advances the same way whatever the gene-set file holds.
void fillNullColumns(EsMatrix& es, RunScorer& scorer, const DrawPermutation& drawPermutation);

}  // namespace korvanthelmic

#endif
