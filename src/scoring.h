// Enrichment scoring: running-sum scores of every kept set, observed and
// under gene permutations. Plain C++; the permutations come from a callback.
#ifndef KORVANTHELMIC_SCORING_H
#define KORVANTHELMIC_SCORING_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>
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
  std::span<double> column(int run) {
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
// gene, the member positions of every kept set and how hits are weighed.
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
// Everything that does not change between runs is prepared once here.
class RunScorer {
 public:
  // The walk of one set in the current run. The hit count is held as a
  // double, which is exact, so that two walks advance in one vector register;
  // the running sum and the best value sit side by side for the same reason.
  struct SetWalk {
    double runningSum;
    double best;
    double hits;
    double missStep;  // 1 / (genes - member count)
  };

  // Throws std::out_of_range when a rank lies outside the gene list.
  explicit RunScorer(const ScoringInput& input);

  // Scores the run in which gene g carries the score of gene dealt[g] (the
  // observed run: dealt empty) into column, one value per set.
  void scoreRun(std::span<const int> dealt, std::span<double> column);

  // Scores up to batchRuns runs as above, run j into columns[j]. The runs of
  // a batch share one pass over the members for their totals. Throws
  // std::invalid_argument for more runs, or a column count that differs.
  static constexpr int batchRuns = 4;
  static constexpr int spareWalks = 16;
  void scoreRuns(std::span<const std::span<const int>> dealt,
                 std::span<const std::span<double>> columns);

  // scoreRuns in two steps, for runs that come one at a time: dealRun takes
  // run j of the next batch (0 .. batchRuns - 1) and is done with dealt when
  // it returns; scoreDealt then scores runs 0 .. columns.size() - 1 of the
  // batch, which must all have been dealt since the last scoreDealt. Both
  // throw std::invalid_argument otherwise.
  void dealRun(int run, std::span<const int> dealt);
  void scoreDealt(std::span<const std::span<double>> columns);

  // The builds of the walk: the default one, taking two walks at a time, an
  // AVX build taking two, and an AVX2 build taking four at a time where it
  // can. The scorer chooses one for its collection; every build gives the
  // same scores, and the tests run each. Where the processor lacks AVX2,
  // the AVX build runs in place of the four-lane one, and where it lacks
  // AVX, the default build runs whatever is chosen.
  enum class WalkBuild { Plain, Avx, Avx2Four };
  void chooseWalk(WalkBuild build);

 private:
  void orderWalks();
  void listMemberships();
  void groupMembers();
  void narrowIndices();
  int listMembers(int run);
  template <class Index>
  void sumTotals();
  template <class Index>
  void sumTotalsPlain();
  template <class Index>
  void sumTotalsAvx();
  using SumTotals = void (RunScorer::*)();
  template <class Index, Tail tail, bool weighted, WalkBuild build>
  void walkThrough(int listed, const double* total);
  template <class Index, Tail tail, bool weighted>
  void walkPlain(int listed, const double* total);
  template <class Index, Tail tail, bool weighted>
  void walkAvx(int listed, const double* total);
  template <class Index, Tail tail, bool weighted>
  void walkAvx2Four(int listed, const double* total);
  using Walk = void (RunScorer::*)(int listed, const double* total);
  template <class Index>
  void useBuilds(WalkBuild build);

  // The two index streams that every run reads from end to end: the set of
  // every membership entry, and the member of every term of the totals.
  template <class Index>
  struct IndexStreams {
    std::vector<Index> setOfEntry;
    std::vector<Index> groupMembers;
  };
  template <class Index>
  const IndexStreams<Index>& streams() const {
    if constexpr (std::is_same_v<Index, std::uint16_t>) {
      return narrow_;
    } else {
      return wide_;
    }
  }

  ScoringInput input_;
  int genes_;
  // The observed ranks in increasing order, and the hit step at each.
  std::vector<int> rankInOrder_;
  std::vector<double> stepInOrder_;
  // Memberships of the member at place p of memberGenes_, for the walk to
  // take two or four at a time; an entry holds its walk's index times the
  // doubles in a walk (see walkAt). Where genes are in a few sets each
  // (pairInLists_), the gene's first two sets are the entries first and
  // second (second a spare walk when it is in one set only), which the walk
  // takes as one pair without a loop: all that most genes of such a
  // collection need. The gene's other sets (all of them where genes are in
  // many sets, for the four-lane build to take four at a time) follow in
  // setOfEntry[firstMore .. endMore), padded with a spare walk to a
  // multiple of four, and then each further listing of a set that lists the
  // gene more than once, in a four of its own: no pair or four holds one
  // set twice, and a set's repeated hits come one after the other. The
  // four values sit together, so a run copies them in one read per member.
  struct MemberLists {
    int first;
    int second;
    int firstMore;
    int endMore;
  };
  std::vector<MemberLists> listsOfMember_;
  bool pairInLists_ = true;
  // One walk per set, and spareWalks spare ones at the end that take hits
  // only to fill a pair or a four; their values are never read. The walks,
  // and what is kept per walk below, go by decreasing member count, so that
  // the walks hit most often share cache lines: set s walks in
  // walks_[walkOfSet_[s]], and walk w is that of set setOfWalk_[w].
  std::vector<int> setOfWalk_;
  std::vector<int> walkOfSet_;
  std::vector<SetWalk> walks_;
  // The totals are summed four walks at a time, which have sets of similar
  // size: group g covers walks 4g .. 4g + 3, and the first groupCommon_[g]
  // members of their sets are stored interleaved, a0 b0 c0 d0 a1 ..., in
  // groupMembers, so that the four sums read one stream; the rest of each
  // of the four sets follows, and at the end the sets of no group. A member
  // is stored as its place in memberGenes_, whose weights lie closer
  // together than those of all genes.
  std::vector<int> groupCommon_;
  // The streams are built wide and held in 16 bits where every entry and
  // every member place fits (up to 16,384 - spareWalks sets and 65,536
  // member genes), as they do but in the largest collections: half the bytes
  // leave more of the cache to the walks and the weights.
  IndexStreams<int> wide_;
  IndexStreams<std::uint16_t> narrow_;
  bool narrowIndices_ = false;
  // Per batch: the sum of every walk's hit weights, in member order, for run
  // j of the batch at total_[j * walks_.size() + walk].
  std::vector<double> total_;
  std::vector<double> unitStep_;  // 1 / member count: an unweighted hit's step
  std::vector<int> slotOfGene_;    // where gene g comes in observed rank order
  // Whether gene g takes slot g, as where the scores decrease and their ranks
  // with them: the slots are then the permutation itself.
  bool inOrder_ = false;
  std::vector<int> memberGenes_;   // the genes of some set, in gene order
  // Per batch: every member's hit weight in each run of the batch, at
  // place * batchRuns + run, place being the member's in memberGenes_.
  std::vector<double> memberWeight_;
  // Per run of the batch, from run j's dealing to its scoring: the member
  // place that carries the score of each rank-order slot, from j * genes on,
  // and a bit per slot that a member carries, from j * words on.
  std::vector<int> carrierInSlot_;
  std::vector<std::uint64_t> slotCarried_;
  bool dealtRuns_[batchRuns] = {};
  // Per run scored: the members' lists in rank order with their slots; the
  // walk reads them in sequence rather than looking up each gene's lists at
  // random.
  std::vector<MemberLists> memberLists_;
  std::vector<int> memberSlot_;
  // The builds of the walk and of the totals for this analysis's tail,
  // weighting and index width, chosen by chooseWalk.
  Walk walk_ = nullptr;
  SumTotals sumTotals_ = nullptr;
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

#endif
