// The scorer: what each run changes, from dealing a permutation to the
// scores of its column, and the loop over the permutations.
#include "scoring.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "hit-weights.h"

namespace korvanthelmic {

static_assert(RunScorer::batchRuns == runsPerBatch);

RunScorer::RunScorer(const ScoringInput& input)
    : input_(input),
      hitWeight_(hitWeights(input.geneScore)),
      layout_(buildWalkLayout(hitWeight_, input.geneRank, input.genesetMembers)),
      walks_(layout_.walks()),
      total_(static_cast<std::size_t>(batchRuns) * layout_.walks(), 1.0),
      memberWeight_(static_cast<std::size_t>(batchRuns) * layout_.memberGenes.size()),
      narrowCarriers_(layout_.memberGenes.size() <= std::size_t{1} << 16),
      slotCarried_(batchRuns * ((static_cast<std::size_t>(layout_.genes) + 63) / 64)),
      memberLists_(layout_.memberGenes.size()),
      memberSlot_(layout_.memberGenes.size()) {
#ifndef NDEBUG
  checkWalkLayout(layout_, hitWeight_, input.geneRank, input.genesetMembers);
#endif
  for (std::size_t walk = 0; walk < walks_.size(); ++walk) {
    walks_[walk].missStep = layout_.missStep[walk];
  }
  const std::size_t slots = static_cast<std::size_t>(batchRuns) * layout_.genes;
  narrowCarriers_ ? narrowCarrierInSlot_.resize(slots) : carrierInSlot_.resize(slots);
  useBuild(fastestBuild(layout_));
}

template <class Place>
Place* RunScorer::carriersOfRun(int run) {
  Place* const slots = [&] {
    if constexpr (std::is_same_v<Place, std::uint16_t>) {
      return narrowCarrierInSlot_.data();
    } else {
      return carrierInSlot_.data();
    }
  }();
  return slots + static_cast<std::size_t>(run) * layout_.genes;
}

void RunScorer::useBuild(WalkBuild build) {
  functions_ = walkFunctions(build, layout_.narrowIndices, input_.tail, input_.weighted);
  build_ = build;
}

void RunScorer::scoreRun(std::span<const int> dealt, std::span<double> column) {
  scoreRuns({&dealt, 1}, {&column, 1});
}

void RunScorer::scoreRuns(std::span<const std::span<const int>> dealt,
                          std::span<const std::span<double>> columns) {
  if (dealt.size() > batchRuns || columns.size() != dealt.size()) {
    throw std::invalid_argument("a batch is at most " + std::to_string(batchRuns) +
                                " runs, with one column per run");
  }
  for (std::size_t run = 0; run < dealt.size(); ++run) dealRun(static_cast<int>(run), dealt[run]);
  scoreDealt(columns);
}

// The observed run weighs a member by the weight of the score found at its
// rank, a permutation run by that of the score the member was dealt. A permuted score is
// some gene's observed score, so its rank is that gene's observed rank, and
// a member dealt the score of gene h takes h's slot in rank order: no search
// is needed per permutation; where the scores are in decreasing order (see
// WalkLayout::inOrder), gene h's slot is h itself. One pass over the members
// weighs them and marks their slots while the permutation is fresh in the
// cache.
void RunScorer::dealRun(int run, std::span<const int> dealt) {
  if (run < 0 || run >= batchRuns) {
    throw std::invalid_argument("a batch's runs are numbered 0 to " +
                                std::to_string(batchRuns - 1));
  }
  const std::size_t words = slotCarried_.size() / batchRuns;
  std::uint64_t* const slotCarried = slotCarried_.data() + run * words;
  std::fill(slotCarried, slotCarried + words, 0);
  const auto deal = [&](auto weighted, auto observed, auto inOrder, auto place16) {
    using Place = std::conditional_t<place16, std::uint16_t, int>;
    Place* const carrierInSlot = carriersOfRun<Place>(run);
    const double* const hitWeight = hitWeight_.data();
    const std::span<const int> geneRank = input_.geneRank;
    for (std::size_t place = 0; place < layout_.memberGenes.size(); ++place) {
      const int gene = layout_.memberGenes[place];
      const int carried = observed ? gene : dealt[gene];
      const int slot = inOrder ? carried : layout_.slotOfGene[carried];
      if constexpr (weighted) {
        memberWeight_[place * batchRuns + run] = hitWeight[observed ? geneRank[gene] : carried];
      }
      carrierInSlot[slot] = static_cast<Place>(place);
      slotCarried[slot / 64] |= std::uint64_t{1} << (slot % 64);
    }
  };
  const auto withPlaces = [&](auto weighted, auto observed, auto inOrder) {
    narrowCarriers_ ? deal(weighted, observed, inOrder, std::true_type{})
                    : deal(weighted, observed, inOrder, std::false_type{});
  };
  const auto withOrder = [&](auto weighted, auto observed) {
    layout_.inOrder ? withPlaces(weighted, observed, std::true_type{})
                    : withPlaces(weighted, observed, std::false_type{});
  };
  const auto withObserved = [&](auto weighted) {
    dealt.empty() ? withOrder(weighted, std::true_type{}) : withOrder(weighted, std::false_type{});
  };
  input_.weighted ? withObserved(std::true_type{}) : withObserved(std::false_type{});
  dealtRuns_[run] = true;
}

// The members of a dealt run in rank order, read off its marked slots a word
// at a time, which skips the slots of genes in no set in bulk. One listing
// serves every run of the batch in turn, so that it stays in the cache.
int RunScorer::listMembers(int run) {
  return narrowCarriers_ ? listMembersFrom<std::uint16_t>(run) : listMembersFrom<int>(run);
}

template <class Place>
int RunScorer::listMembersFrom(int run) {
  const std::size_t words = slotCarried_.size() / batchRuns;
  const std::uint64_t* const slotCarried = slotCarried_.data() + run * words;
  const Place* const carrierInSlot = carriersOfRun<Place>(run);
  int listed = 0;
  for (std::size_t word = 0; word < words; ++word) {
    for (std::uint64_t carried = slotCarried[word]; carried != 0; carried &= carried - 1) {
      const int slot = static_cast<int>(word * 64) + std::countr_zero(carried);
      memberLists_[listed] = layout_.listsOfMember[carrierInSlot[slot]];
      memberSlot_[listed] = slot;
      ++listed;
    }
  }
  return listed;
}

void RunScorer::scoreDealt(std::span<const std::span<double>> columns) {
  if (columns.size() > batchRuns) {
    throw std::invalid_argument("a batch is at most " + std::to_string(batchRuns) + " runs");
  }
  for (std::size_t run = 0; run < columns.size(); ++run) {
    if (!dealtRuns_[run]) {
      throw std::invalid_argument("run " + std::to_string(run) + " of the batch was not dealt");
    }
  }
  const std::size_t sets = layout_.sets();
  if (sets > 0) {
    if (input_.weighted) functions_.totals(layout_, memberWeight_.data(), total_.data());
    for (std::size_t run = 0; run < columns.size(); ++run) {
      const int listed = listMembers(static_cast<int>(run));
      for (SetWalk& set : walks_) {
        set.runningSum = 0.0;
        set.best = 0.0;
        set.hits = 0.0;
      }
      functions_.walk(layout_, WalkRun{memberLists_.data(), memberSlot_.data(), listed,
                                       total_.data() + run * walks_.size(), walks_.data()});
      for (std::size_t set = 0; set < sets; ++set) {
        columns[run][set] = walks_[layout_.walkOfSet[set]].best;
      }
    }
  }
  std::fill(std::begin(dealtRuns_), std::end(dealtRuns_), false);
}

void fillScoreColumn(EsMatrix& es, int run, RunScorer& scorer, std::span<const int> dealt) {
  scorer.scoreRun(dealt, es.column(run));
}

void fillNullColumns(EsMatrix& es, RunScorer& scorer, const DrawPermutation& drawPermutation) {
  // Each permutation is dealt as soon as it is drawn, so it need not be kept;
  // the runs of a batch are then scored together. A batch steps by the runs
  // it took, so the count never passes the column count, which may be the
  // largest int.
  std::vector<std::span<double>> columns;
  for (int first = 1, runs = 0; first < es.columns; first += runs) {
    runs = std::min(RunScorer::batchRuns, es.columns - first);
    columns.clear();
    for (int run = 0; run < runs; ++run) {
      scorer.dealRun(run, drawPermutation());
      columns.push_back(es.column(first + run));
    }
    scorer.scoreDealt(columns);
  }
}

}  // namespace korvanthelmic
