// Building the layout of the walks once per analysis, and checking it.
#include "walk-layout.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace korvanthelmic {

namespace {

using Sets = std::vector<std::vector<int>>;

// A counting sort of the genes by rank fills the slot arrays; geneRank must hold one rank per
// gene. With ranks {2, 0, 2} the genes come out as {1, 0, 2}, so rankInOrder is {0, 2, 2},
// slotOfGene is {1, 0, 2} and risingHits starts out false.
void orderGenes(WalkLayout& layout, std::span<const double> hitWeight,
                std::span<const int> geneRank) {
  const int genes = layout.genes;
  // The ranks are checked before any is used, since they index both rankEnd and hitWeight below.
  for (const int rank : geneRank) {
    if (rank < 0 || rank >= genes) {
      throw std::out_of_range("Index out of bounds: [index=" + std::to_string(rank) +
                              "; extent=" + std::to_string(genes) + "].");
    }
  }
  // Genes in rank order by counting; tied ranks come out together.
  std::vector<int> rankEnd(genes, 0);
  for (const int rank : geneRank) ++rankEnd[rank];
  // After the sums, rankEnd[r] is the number of genes ranked r or less, which is one past the last
  // slot of rank r.
  std::partial_sum(rankEnd.begin(), rankEnd.end(), rankEnd.begin());
  std::vector<int> geneInOrder(genes);
  // Going down through the genes while each rank's end moves down leaves tied genes in gene order.
  for (int gene = genes; gene-- > 0;) geneInOrder[--rankEnd[geneRank[gene]]] = gene;
  layout.rankInOrder.resize(genes);
  layout.stepInOrder.resize(genes);
  layout.slotOfGene.resize(genes);
  for (int k = 0; k < genes; ++k) {
    layout.slotOfGene[geneInOrder[k]] = k;
    layout.rankInOrder[k] = geneRank[geneInOrder[k]];
    // The weight is looked up by rank, not by slot: the two differ after a tie, and tied genes all
    // take the weight at their shared rank.
    layout.stepInOrder[k] = hitWeight[layout.rankInOrder[k]];
  }
  layout.inOrder = true;
  for (int gene = 0; gene < genes; ++gene) {
    layout.inOrder = layout.inOrder && layout.slotOfGene[gene] == gene;
  }
  // The ranks are sorted here, so a neighbour that is greater or equal can only be equal. This
  // settles the ranks' half of risingHits; listMemberships clears the flag if a set lists a gene
  // twice.
  layout.risingHits = std::adjacent_find(layout.rankInOrder.begin(), layout.rankInOrder.end(),
                                         std::greater_equal<>()) == layout.rankInOrder.end();
}

// Sets of 3, 9, 3 and 5 members give setOfWalk {1, 3, 0, 2} and its inverse walkOfSet {2, 0, 3,
// 1}; the stable sort keeps sets of equal size in set order.
void orderWalks(WalkLayout& layout, const Sets& sets) {
  layout.setOfWalk.resize(sets.size());
  std::iota(layout.setOfWalk.begin(), layout.setOfWalk.end(), 0);
  std::stable_sort(layout.setOfWalk.begin(), layout.setOfWalk.end(),
                   [&](int a, int b) { return sets[a].size() > sets[b].size(); });
  layout.walkOfSet.resize(sets.size());
  // walks() counts setOfWalk plus the spares, so these sizes are right only once setOfWalk has
  // been filled. The loop below overwrites the sets' values and leaves the spares with theirs; a
  // miss step of 0 keeps a spare's penalty at 0.
  layout.membersOfWalk.assign(layout.walks(), 0);
  layout.unitStep.assign(layout.walks(), 1.0);
  layout.missStep.assign(layout.walks(), 0.0);
  for (std::size_t walk = 0; walk < sets.size(); ++walk) {
    const int set = layout.setOfWalk[walk];
    layout.walkOfSet[set] = static_cast<int>(walk);
    const int members = static_cast<int>(sets[set].size());
    layout.membersOfWalk[walk] = members;
    layout.unitStep[walk] = 1.0 / static_cast<double>(members);
    layout.missStep[walk] = 1.0 / static_cast<double>(layout.genes - members);
  }
}

// Turns the sets' member lists into lists of walks per gene. It needs setOfWalk from orderWalks,
// and the risingHits that orderGenes has already set.
void listMemberships(WalkLayout& layout, const Sets& sets) {
  const int genes = layout.genes;
  std::vector<int> listings(genes + 1, 0);  // per gene, then where its sets start
  for (const std::vector<int>& members : sets) {
    for (const int gene : members) ++listings[gene + 1];
  }
  for (int gene = 0; gene < genes; ++gene) {
    if (listings[gene + 1] > 0) layout.memberGenes.push_back(gene);
  }
  // The comparison reads listings as counts, so the sort has to come before the partial sum turns
  // them into offsets.
  std::stable_sort(layout.memberGenes.begin(), layout.memberGenes.end(),
                   [&](int a, int b) { return listings[a + 1] > listings[b + 1]; });
  // Gene g's listings now lie in listed[listings[g] .. listings[g + 1]): counts of 2, 0 and 3
  // become the offsets 0, 2, 2, 5.
  std::partial_sum(listings.begin(), listings.end(), listings.begin());
  // Measured: genes in 1.4 sets on average walk faster in pairs, genes in
  // 7.8 (and more) in fours.
  layout.pairInLists = static_cast<std::size_t>(listings.back()) < 4 * layout.memberGenes.size();
  // Each gene's sets in walk order, which keeps a gene's walks near each
  // other in memory and the listings of one set adjacent.
  std::vector<int> listed(listings.back());
  // A write cursor per gene, kept apart from listings because the ranges are read again below.
  std::vector<int> next(listings.begin(), listings.end() - 1);
  for (std::size_t walk = 0; walk < sets.size(); ++walk) {
    for (const int gene : sets[layout.setOfWalk[walk]]) {
      listed[next[gene]++] = static_cast<int>(walk);
    }
  }
  std::vector<int>& setOfEntry = layout.wide.setOfEntry;
  layout.listsOfMember.reserve(layout.memberGenes.size());
  std::vector<int> distinct;
  std::vector<int> repeats;
  for (std::size_t place = 0; place < layout.memberGenes.size(); ++place) {
    const int gene = layout.memberGenes[place];
    // Genes take turns at the spare walks: a pair or four waits for the
    // walks it takes to be stored, and one spare for all would chain every
    // gene to the one before it.
    const int spare = doublesPerWalk * static_cast<int>(sets.size() + place % spareWalks);
    const auto padToFour = [&] {
      while (setOfEntry.size() % 4 != 0) setOfEntry.push_back(spare);
    };
    // Both vectors are cleared rather than made anew, so their storage serves from gene to gene.
    distinct.clear();
    repeats.clear();
    for (int entry = listings[gene]; entry < listings[gene + 1]; ++entry) {
      // Equal listings are adjacent because the walks were visited in order, so comparing with the
      // entry before finds the repeats. The first test keeps a gene from being compared with the
      // last listing of another gene. Listings 3, 3, 5 give distinct {12, 20} and repeats {12}.
      const bool repeat = entry > listings[gene] && listed[entry] == listed[entry - 1];
      (repeat ? repeats : distinct).push_back(doublesPerWalk * listed[entry]);
    }
    // One repeat in any gene clears the flag for the whole layout, and with it the eight-lane path
    // in walkGenes.
    layout.onceInEachSet = layout.onceInEachSet && repeats.empty();
    // A member gene has a listing, so distinct is never empty.
    MemberLists lists{spare, spare, static_cast<int>(setOfEntry.size()), 0};
    // Counts the distinct sets already placed in the pair, so that the insertion below does not
    // list them again. Five distinct sets leave three for the stream and one spare as padding;
    // without a pair all five go there, padded to eight.
    std::size_t inLists = 0;
    if (layout.pairInLists) {
      lists.first = distinct[0];
      lists.second = distinct.size() > 1 ? distinct[1] : spare;
      inLists = std::min<std::size_t>(2, distinct.size());
    }
    setOfEntry.insert(setOfEntry.end(), distinct.begin() + inLists, distinct.end());
    padToFour();
    // Padding after each repeat gives it a four of its own. Two lanes holding one walk would both
    // start from the same stored state, and the later store would drop the other's hit.
    for (const int entry : repeats) {
      setOfEntry.push_back(entry);
      padToFour();
    }
    // Taken after the padding, so both bounds are multiples of four; they are equal when the pair
    // holds everything.
    lists.endMore = static_cast<int>(setOfEntry.size());
    layout.listsOfMember.push_back(lists);
  }
  // A gene listed twice meets the same walk twice at one rank, so its hits do not rise even where
  // no two genes share a rank.
  layout.risingHits = layout.risingHits && layout.onceInEachSet;
}

// The inverse of memberGenes; a gene in no set keeps -1, which no set's member list can lead to.
std::vector<int> placeOfGenes(const WalkLayout& layout) {
  std::vector<int> placeOfGene(layout.genes, -1);
  for (std::size_t place = 0; place < layout.memberGenes.size(); ++place) {
    placeOfGene[layout.memberGenes[place]] = static_cast<int>(place);
  }
  return placeOfGene;
}

// Writes the stream in exactly the order sumTotals consumes it, which has no offsets and only
// moves a pointer on: a change to one needs the same change to the other. Sets of 5, 4, 3 and 3
// members have 3 in common, so 12 places are interleaved, then come 2 from the first set and 1
// from the second.
void groupMembers(WalkLayout& layout, const Sets& sets) {
  const std::vector<int> placeOfGene = placeOfGenes(layout);
  std::vector<int>& groupMembers = layout.wide.groupMembers;
  const auto membersOf = [&](std::size_t walk) -> const std::vector<int>& {
    return sets[layout.setOfWalk[walk]];
  };
  const auto storeFrom = [&](std::size_t walk, std::size_t from) {
    const std::vector<int>& members = membersOf(walk);
    for (std::size_t i = from; i < members.size(); ++i) {
      groupMembers.push_back(placeOfGene[members[i]]);
    }
  };
  std::size_t first = 0;
  for (; first + 4 <= sets.size(); first += 4) {
    // In walk order, so the last set of the group is the shortest.
    const std::size_t common = membersOf(first + 3).size();
    layout.groupCommon.push_back(static_cast<int>(common));
    for (std::size_t i = 0; i < common; ++i) {
      for (std::size_t walk = first; walk < first + 4; ++walk) {
        groupMembers.push_back(placeOfGene[membersOf(walk)[i]]);
      }
    }
    for (std::size_t walk = first; walk < first + 4; ++walk) storeFrom(walk, common);
  }
  // The one to three sets left over have no entry in groupCommon and are stored whole, one after
  // the other.
  for (; first < sets.size(); ++first) storeFrom(first, 0);
}

// Entries go up to the last spare walk's, member places up to their count.
constexpr std::size_t narrowCount = std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1;

// The largest entry is four times the last spare walk's index. With 16,384 walks it is 65,532, and
// one walk more would make it 65,536, which 16 bits cannot hold.
bool fitsNarrow(const WalkLayout& layout) {
  return doublesPerWalk * layout.walks() <= narrowCount &&
         layout.memberGenes.size() <= narrowCount;
}

// Comes last in the build, as the earlier steps write only the wide streams. Once those are
// dropped, streams<int>() is empty, so a reader must choose its Index by narrowIndices.
void narrowIndices(WalkLayout& layout) {
  layout.narrowIndices = fitsNarrow(layout);
  if (!layout.narrowIndices) return;
  layout.narrow.setOfEntry.assign(layout.wide.setOfEntry.begin(), layout.wide.setOfEntry.end());
  layout.narrow.groupMembers.assign(layout.wide.groupMembers.begin(),
                                    layout.wide.groupMembers.end());
  layout.wide = {};
}

void require(bool holds, const char* property) {
  if (!holds) throw std::logic_error(std::string("walk layout: ") + property);
}

// Index must be the type narrowIndices selects, or the streams read here are empty. The expected
// contents are derived again from the sets and compared with what the lists and the stream hold.
template <class Index>
void checkStreams(const WalkLayout& layout, const Sets& sets) {
  const std::vector<Index>& setOfEntry = layout.streams<Index>().setOfEntry;
  const std::vector<Index>& groupMembers = layout.streams<Index>().groupMembers;
  const std::size_t walks = layout.walks();
  // Spare walks count as walks here; isSpare tells them apart.
  const auto isWalk = [&](std::size_t entry) {
    return entry % doublesPerWalk == 0 && entry / doublesPerWalk < walks;
  };
  const auto isSpare = [&](std::size_t entry) { return entry / doublesPerWalk >= layout.sets(); };

  // Each member's lists hold exactly its listings in the sets, a spare walk
  // where they hold none, and never one set twice in a pair or a four.
  std::vector<std::vector<int>> listingsOfGene(layout.genes);
  for (std::size_t walk = 0; walk < layout.sets(); ++walk) {
    for (const int gene : sets[layout.setOfWalk[walk]]) {
      listingsOfGene[gene].push_back(static_cast<int>(walk));
    }
  }
  // Each member must start where the one before it ended, which rules out gaps and overlaps; the
  // last end is compared with the stream's size after the loop.
  int expectedFirst = 0;
  for (std::size_t place = 0; place < layout.memberGenes.size(); ++place) {
    const MemberLists lists = layout.listsOfMember[place];
    require(lists.firstMore == expectedFirst, "the members' further entries follow each other");
    require(lists.firstMore % 4 == 0 && lists.endMore % 4 == 0 && lists.firstMore <= lists.endMore,
            "the further entries come in fours");
    // Has to hold before the loop below reads the stream up to endMore.
    require(lists.endMore <= static_cast<int>(setOfEntry.size()),
            "the further entries lie in the stream");
    expectedFirst = lists.endMore;
    std::vector<int> got;
    const auto take = [&](std::size_t entry) {
      require(isWalk(entry), "an entry is a walk's index times the doubles per walk");
      if (!isSpare(entry)) got.push_back(static_cast<int>(entry / doublesPerWalk));
    };
    require(layout.pairInLists || (isSpare(lists.first) && isSpare(lists.second)),
            "only a pair layout lists a pair");
    // Only a spare may appear twice in a pair or a four, since its values are not read.
    require(lists.first != lists.second || isSpare(lists.first), "a pair holds two sets");
    take(lists.first);
    take(lists.second);
    for (int four = lists.firstMore; four < lists.endMore; four += 4) {
      for (int i = four; i < four + 4; ++i) {
        take(setOfEntry[i]);
        for (int j = four; j < i; ++j) {
          require(setOfEntry[i] != setOfEntry[j] || isSpare(setOfEntry[i]),
                  "a four holds four sets");
        }
      }
    }
    std::vector<int> want = listingsOfGene[layout.memberGenes[place]];
    require(!want.empty(), "a member gene is in some set");
    // Both sides are sorted because repeats are stored after the distinct sets: listings 3, 3, 5
    // come back as 3, 5, 3. Duplicates stay in, so a lost or doubled repeat still shows.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    require(got == want, "a member's lists hold its listings");
  }
  require(expectedFirst == static_cast<int>(setOfEntry.size()),
          "the further entries end with the last member's");

  // The totals' stream reads every member of every set once, in member
  // order per set, interleaved by fours as groupCommon says.
  const std::vector<int> placeOfGene = placeOfGenes(layout);
  std::size_t at = 0;
  // Reads one place and moves on, checking the bound first, so a stream that is too short is
  // reported instead of being read past its end.
  const auto next = [&] {
    require(at < groupMembers.size(), "the totals' stream holds every member");
    return static_cast<int>(groupMembers[at++]);
  };
  std::size_t walk = 0;
  for (const int common : layout.groupCommon) {
    require(walk + 4 <= layout.sets(), "a group covers four sets");
    require(common == layout.membersOfWalk[walk + 3], "a group's common part is its last set's");
    for (int i = 0; i < common; ++i) {
      for (std::size_t lane = 0; lane < 4; ++lane) {
        require(next() == placeOfGene[sets[layout.setOfWalk[walk + lane]][i]],
                "a group's members are interleaved in member order");
      }
    }
    for (std::size_t lane = 0; lane < 4; ++lane, ++walk) {
      const std::vector<int>& members = sets[layout.setOfWalk[walk]];
      for (std::size_t i = common; i < members.size(); ++i) {
        require(next() == placeOfGene[members[i]], "a group's sets end in member order");
      }
    }
  }
  // The loop above has shown that walk does not exceed sets(), so the unsigned difference cannot
  // wrap.
  require(layout.sets() - walk < 4, "every four sets form a group");
  for (; walk < layout.sets(); ++walk) {
    for (const int gene : sets[layout.setOfWalk[walk]]) {
      require(next() == placeOfGene[gene], "the sets of no group follow in member order");
    }
  }
  require(at == groupMembers.size(), "the totals' stream holds nothing more");
}

}  // namespace

// The order of the steps matters: listMemberships reads the walk order and refines risingHits,
// groupMembers needs memberGenes, and narrowIndices converts the finished streams.
WalkLayout buildWalkLayout(std::span<const double> hitWeight, std::span<const int> geneRank,
                           const Sets& genesetMembers) {
  WalkLayout layout;
  layout.genes = static_cast<int>(hitWeight.size());
  orderGenes(layout, hitWeight, geneRank);
  orderWalks(layout, genesetMembers);
  listMemberships(layout, genesetMembers);
  groupMembers(layout, genesetMembers);
  narrowIndices(layout);
  return layout;
}

// Works the properties out again from the inputs instead of calling the build's steps, apart from
// the helpers fitsNarrow and placeOfGenes. The sizes and ranges come first, as later checks index
// by them.
void checkWalkLayout(const WalkLayout& layout, std::span<const double> hitWeight,
                     std::span<const int> geneRank, const Sets& genesetMembers) {
  const int genes = layout.genes;
  require(genes == static_cast<int>(hitWeight.size()) &&
              genes == static_cast<int>(geneRank.size()),
          "one slot per gene");
  bool inOrder = true;
  std::vector<bool> slotTaken(genes, false);
  for (int gene = 0; gene < genes; ++gene) {
    const int slot = layout.slotOfGene[gene];
    // As many slots as genes, all in range and none taken twice, can only be a permutation.
    require(slot >= 0 && slot < genes && !slotTaken[slot], "the slots are a permutation");
    slotTaken[slot] = true;
    require(layout.rankInOrder[slot] == geneRank[gene], "a gene's slot holds its rank");
    inOrder = inOrder && slot == gene;
  }
  require(inOrder == layout.inOrder, "inOrder says whether every gene takes its own slot");
  bool risingHits = true;
  for (int k = 0; k < genes; ++k) {
    require(k == 0 || layout.rankInOrder[k - 1] <= layout.rankInOrder[k],
            "the slots go in rank order");
    risingHits = risingHits && (k == 0 || layout.rankInOrder[k - 1] < layout.rankInOrder[k]);
    const double step = hitWeight[layout.rankInOrder[k]];
    // A NaN is unequal even to itself, so a NaN weight is matched by a test of its own.
    require(layout.stepInOrder[k] == step || (std::isnan(step) && std::isnan(layout.stepInOrder[k])),
            "a slot's step is the hit weight at its rank");
  }

  const std::size_t sets = genesetMembers.size();
  require(layout.sets() == sets && layout.walkOfSet.size() == sets, "one walk per set");
  require(layout.membersOfWalk.size() == layout.walks() && layout.unitStep.size() == layout.walks() &&
              layout.missStep.size() == layout.walks(),
          "one value per walk, spare walks included");
  for (std::size_t walk = 0; walk < sets; ++walk) {
    const int set = layout.setOfWalk[walk];
    require(set >= 0 && static_cast<std::size_t>(set) < sets &&
                layout.walkOfSet[set] == static_cast<int>(walk),
            "walkOfSet undoes setOfWalk");
    const int members = static_cast<int>(genesetMembers[set].size());
    require(layout.membersOfWalk[walk] == members, "a walk's member count is its set's");
    require(walk == 0 || layout.membersOfWalk[walk - 1] >= members,
            "the walks go by decreasing member count");
    // Exact equality is meant: the build does the same divisions on the same integers, so the
    // results are identical.
    require(layout.unitStep[walk] == 1.0 / members &&
                layout.missStep[walk] == 1.0 / (genes - members),
            "a walk's steps are its set's");
  }

  std::vector<int> listings(genes, 0);
  bool onceInEachSet = true;
  for (const std::vector<int>& members : genesetMembers) {
    // Sorted as a copy, because the order of a set's members fixes the order in which its total is
    // added up.
    std::vector<int> distinct = members;
    std::sort(distinct.begin(), distinct.end());
    onceInEachSet =
        onceInEachSet && std::adjacent_find(distinct.begin(), distinct.end()) == distinct.end();
    risingHits = risingHits && onceInEachSet;
    for (const int gene : members) ++listings[gene];
  }
  require(layout.risingHits == risingHits,
          "risingHits says whether no rank is shared and no set lists a gene twice");
  require(layout.onceInEachSet == onceInEachSet,
          "onceInEachSet says whether no set lists a gene twice");
  std::vector<int> memberGenes;
  for (int gene = 0; gene < genes; ++gene) {
    if (listings[gene] > 0) memberGenes.push_back(gene);
  }
  std::vector<int> sortedMembers = layout.memberGenes;
  std::sort(sortedMembers.begin(), sortedMembers.end());
  require(sortedMembers == memberGenes, "the member genes are those of some set");
  for (std::size_t place = 1; place < layout.memberGenes.size(); ++place) {
    const int before = layout.memberGenes[place - 1], gene = layout.memberGenes[place];
    // A strict order, so a gene appearing twice in memberGenes would fail here too.
    require(listings[before] > listings[gene] || (listings[before] == listings[gene] && before < gene),
            "the member genes go by decreasing listings, then in gene order");
  }
  require(layout.listsOfMember.size() == memberGenes.size(), "one list per member gene");

  require(layout.narrowIndices == fitsNarrow(layout), "the streams are narrow where they fit");
  if (layout.narrowIndices) {
    require(layout.wide.setOfEntry.empty() && layout.wide.groupMembers.empty(),
            "a narrow layout keeps no wide streams");
    checkStreams<std::uint16_t>(layout, genesetMembers);
  } else {
    checkStreams<int>(layout, genesetMembers);
  }
}

}  // namespace korvanthelmic
