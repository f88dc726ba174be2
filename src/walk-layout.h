// The layout of the walks: everything about a collection that the scoring of
// every run reads and no run changes, built once per analysis. The genes in
// observed rank order, the walks in an order of their own, each member
// gene's list of walks, the members of the sets grouped for summing their
// totals, and the index streams held in 16 bits where they fit.
#ifndef KORVANTHELMIC_WALK_LAYOUT_H
#define KORVANTHELMIC_WALK_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace korvanthelmic {

// The walk of one set in the current run. The hit count is held as a
// double, which is exact, so that two walks advance in one vector register;
// the running sum and the best value sit side by side for the same reason.
// Aligned to its size, so that no walk straddles two cache lines: the wider
// builds load and store a walk whole.
struct alignas(32) SetWalk {
  double runningSum;
  double best;
  double hits;
  double missStep;  // 1 / (genes - member count)
};

// A membership entry holds its walk's index times the doubles per walk: the
// walk then lies one scaled address away (8 bytes per unit) and so does a
// value kept per walk (2 bytes per unit), the scales x86 addressing has.
// Indexing by the walk itself costs a shift per entry, which GCC keeps even
// when told the entry is a multiple of four.
constexpr int doublesPerWalk = sizeof(SetWalk) / sizeof(double);
static_assert(sizeof(SetWalk) == doublesPerWalk * sizeof(double) &&
              sizeof(double) % doublesPerWalk == 0);

inline SetWalk& walkAt(SetWalk* walks, std::size_t entry) {
  return *reinterpret_cast<SetWalk*>(reinterpret_cast<char*>(walks) + entry * sizeof(double));
}

inline double perWalkAt(const double* perWalk, std::size_t entry) {
  return *reinterpret_cast<const double*>(reinterpret_cast<const char*>(perWalk) +
                                          entry * (sizeof(double) / doublesPerWalk));
}

// Walks that take hits only to fill a pair or a four; their values are
// never read. They follow the walks of the sets.
constexpr int spareWalks = 16;

// Where the walks of one member gene are listed. Where genes are in a few
// sets each (WalkLayout::pairInLists), the gene's first two sets are the
// entries first and second (second a spare walk when it is in one set
// only), which the walk takes as one pair without a loop: all that most
// genes of such a collection need. The gene's other sets (all of them where
// genes are in many sets, for the four- and eight-lane builds to take four
// at a time) follow in setOfEntry[firstMore .. endMore), padded with a
// spare walk to a multiple of four, and then each further listing of a set
// that lists the gene more than once, in a four of its own: no pair or four
// holds one set twice, and a set's repeated hits come one after the other.
// The four values sit together, so a run copies them in one read per member.
struct MemberLists {
  int first;
  int second;
  int firstMore;
  int endMore;
};

// The two index streams that every run reads from end to end: the set of
// every membership entry, and the member of every term of the totals.
template <class Index>
struct IndexStreams {
  std::vector<Index> setOfEntry;
  std::vector<Index> groupMembers;
};

struct WalkLayout {
  int genes = 0;
  // The observed ranks in increasing order, and the hit weight at each
  // (hit-weights.h), which a weighted walk divides by its set's total.
  std::vector<int> rankInOrder;
  std::vector<double> stepInOrder;
  std::vector<int> slotOfGene;  // where gene g comes in observed rank order
  // Whether gene g takes slot g, as where the scores decrease and their ranks
  // with them: the slots are then the permutation itself.
  bool inOrder = false;

  // The walks go by decreasing member count, so that the walks hit most
  // often share cache lines: set s walks in walk walkOfSet[s], and walk w is
  // that of set setOfWalk[w]. Kept per walk, spare walks included: the
  // member count, 1 / member count (an unweighted hit's step; 1 for a spare)
  // and the walk's miss step (0 for a spare).
  std::vector<int> setOfWalk;
  std::vector<int> walkOfSet;
  std::vector<int> membersOfWalk;
  std::vector<double> unitStep;
  std::vector<double> missStep;

  // The genes of some set, those in the most sets first, then in gene order:
  // the totals read a member's weight once per listing in every batch, so
  // the weights read most lie together in the cache.
  std::vector<int> memberGenes;
  // The lists of the member at place p of memberGenes, their entries in
  // streams().setOfEntry.
  std::vector<MemberLists> listsOfMember;
  bool pairInLists = true;
  // Whether every walk meets its hits at rising ranks: no two genes share a
  // rank and no set lists a gene twice. Such walks need fewer comparisons
  // (see walk-kernel-scalar.h).
  bool risingHits = true;
  // Whether no set lists a gene twice, so that no two of a member's fours
  // hold one set: the eight-lane build then takes two fours at once.
  bool onceInEachSet = true;

  // The totals are summed four walks at a time, which have sets of similar
  // size: group g covers walks 4g .. 4g + 3, and the first groupCommon[g]
  // members of their sets are stored interleaved, a0 b0 c0 d0 a1 ..., in
  // groupMembers, so that the four sums read one stream; the rest of each
  // of the four sets follows, and at the end the sets of no group. A member
  // is stored as its place in memberGenes, whose weights lie closer
  // together than those of all genes.
  std::vector<int> groupCommon;

  // The streams are built wide and held in 16 bits where every entry and
  // every member place fits (up to 16,384 - spareWalks sets and 65,536
  // member genes), as they do but in the largest collections: half the bytes
  // leave more of the cache to the walks and the weights.
  IndexStreams<int> wide;
  IndexStreams<std::uint16_t> narrow;
  bool narrowIndices = false;

  std::size_t sets() const { return setOfWalk.size(); }
  std::size_t walks() const { return setOfWalk.size() + spareWalks; }

  template <class Index>
  const IndexStreams<Index>& streams() const {
    if constexpr (std::is_same_v<Index, std::uint16_t>) {
      return narrow;
    } else {
      return wide;
    }
  }
};

// The layout for genes of the hit weights hitWeight (hitWeights of the
// decreasing scores, hit-weights.h) with the observed ranks geneRank and
// sets of the given members (gene positions). Throws std::out_of_range when
// a rank lies outside the gene list.
WalkLayout buildWalkLayout(std::span<const double> hitWeight, std::span<const int> geneRank,
                           const std::vector<std::vector<int>>& genesetMembers);

// Checks every property of the layout that the walks rely on against what
// it was built from, and throws std::logic_error naming the first that
// fails. Run on every layout where assertions are on (the C++ tests, the
// fuzzers), never in the package's own build.
void checkWalkLayout(const WalkLayout& layout, std::span<const double> hitWeight,
                     std::span<const int> geneRank,
                     const std::vector<std::vector<int>>& genesetMembers);

}  // namespace korvanthelmic

#endif
