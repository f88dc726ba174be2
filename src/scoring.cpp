#include "scoring.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// A membership entry holds its walk's index times the doubles per walk: the
// walk then lies one scaled address away (8 bytes per unit) and so does a
// value kept per walk (2 bytes per unit), the scales x86 addressing has.
// Indexing by the walk itself costs a shift per entry, which GCC keeps even
// when told the entry is a multiple of four.
constexpr int doublesPerWalk = sizeof(RunScorer::SetWalk) / sizeof(double);
static_assert(sizeof(RunScorer::SetWalk) == doublesPerWalk * sizeof(double) &&
              sizeof(double) % doublesPerWalk == 0);

inline RunScorer::SetWalk& walkAt(RunScorer::SetWalk* walks, std::size_t entry) {
  return *reinterpret_cast<RunScorer::SetWalk*>(reinterpret_cast<char*>(walks) +
                                                entry * sizeof(double));
}

inline double perWalkAt(const double* perWalk, std::size_t entry) {
  return *reinterpret_cast<const double*>(reinterpret_cast<const char*>(perWalk) +
                                          entry * (sizeof(double) / doublesPerWalk));
}

// Strict comparisons: of two equal candidates the first stays, and a NaN is
// never taken. Written as selections, which the compiler can make
// branch-free: a branch here would be mispredicted about as often as taken.
template <Tail tail>
inline void offer(double& best, double value) {
  if constexpr (tail == Tail::One) {
    best = value > best ? value : best;
  } else {
    best = std::fabs(value) > std::fabs(best) ? value : best;
  }
}

// One hit of one walk at the given rank: the value just before the hit and
// the value just after it are offered, the misses above it counted from the
// rank (c = rank - hits, exact in double).
template <Tail tail>
inline void takeHit(RunScorer::SetWalk& walk, double rank, double step) {
  const double penalty = (rank - walk.hits) * walk.missStep;
  offer<tail>(walk.best, walk.runningSum - penalty);
  walk.runningSum = step + walk.runningSum;
  offer<tail>(walk.best, walk.runningSum - penalty);
  walk.hits += 1.0;
}

#if defined(__SSE2__)
// The same for two different walks at once, lane by lane: each lane does
// exactly the scalar operations above, in the same order.
template <Tail tail, bool blend>
inline __m128d offerPair(__m128d best, __m128d value) {
  if constexpr (tail == Tail::One) {
    return _mm_max_pd(value, best);  // value > best ? value : best
  } else {
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d larger = _mm_cmpgt_pd(_mm_andnot_pd(sign, value), _mm_andnot_pd(sign, best));
    // larger ? value : best, lane by lane. A build with a blend instruction
    // makes one of a selection on the mask's sign; one without would branch
    // per lane, so there the selection is spelled out in bitwise operations.
    if constexpr (blend) {
      return reinterpret_cast<__v2di>(larger) < 0 ? value : best;
    } else {
      return _mm_or_pd(_mm_and_pd(larger, value), _mm_andnot_pd(larger, best));
    }
  }
}

template <Tail tail, bool blend>
inline void takeHits(RunScorer::SetWalk& a, RunScorer::SetWalk& b, double rank, __m128d step) {
  const __m128d sumBestA = _mm_loadu_pd(&a.runningSum);
  const __m128d sumBestB = _mm_loadu_pd(&b.runningSum);
  const __m128d hitsStepA = _mm_loadu_pd(&a.hits);
  const __m128d hitsStepB = _mm_loadu_pd(&b.hits);
  __m128d sum = _mm_unpacklo_pd(sumBestA, sumBestB);
  __m128d best = _mm_unpackhi_pd(sumBestA, sumBestB);
  const __m128d hits = _mm_unpacklo_pd(hitsStepA, hitsStepB);
  const __m128d missStep = _mm_unpackhi_pd(hitsStepA, hitsStepB);
  const __m128d penalty = _mm_mul_pd(_mm_sub_pd(_mm_set1_pd(rank), hits), missStep);
  best = offerPair<tail, blend>(best, _mm_sub_pd(sum, penalty));
  sum = _mm_add_pd(step, sum);
  best = offerPair<tail, blend>(best, _mm_sub_pd(sum, penalty));
  const __m128d counted = _mm_add_pd(hits, _mm_set1_pd(1.0));
  // Each walk is stored as the two halves it is loaded as: a walk taken
  // again right after (a set hit by consecutive genes) then reads its state
  // straight from the pending stores instead of waiting for them to retire.
  _mm_storeu_pd(&a.runningSum, _mm_unpacklo_pd(sum, best));
  _mm_storeu_pd(&b.runningSum, _mm_unpackhi_pd(sum, best));
  _mm_storeu_pd(&a.hits, _mm_unpacklo_pd(counted, missStep));
  _mm_storeu_pd(&b.hits, _mm_unpackhi_pd(counted, missStep));
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// Four different walks at once, for the four-lane build only, lane by lane
// as above. That build asks for AVX2 although it uses no AVX2 instruction:
// GCC turns a blend of 256-bit doubles into a branch per lane where AVX2 is
// not enabled, and a single blend where it is.
template <Tail tail>
[[gnu::always_inline]] inline __attribute__((target("avx2"))) __m256d offerQuad(__m256d best,
                                                                              __m256d value) {
  if constexpr (tail == Tail::One) {
    return _mm256_max_pd(value, best);
  } else {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d larger =
        _mm256_cmp_pd(_mm256_andnot_pd(sign, value), _mm256_andnot_pd(sign, best), _CMP_GT_OQ);
    return _mm256_blendv_pd(best, value, larger);
  }
}

[[gnu::always_inline]] inline __attribute__((target("avx2"))) __m256d loadHalves(const double* low,
                                                                              const double* high) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(low)), _mm_loadu_pd(high), 1);
}

// The four walks' states are gathered a half at a time: a and c, b and d
// share a register, so that one unpack makes the lanes of each field.
// Not always_inline, as its caller is inlined into the four-lane build only
// and compiled without AVX2; that build inlines it by flattening.
template <Tail tail, bool weighted, class Index>
inline __attribute__((target("avx2"))) void takeFourHits(RunScorer::SetWalk* walks,
                                                         const Index* setOf, double rank,
                                                         double score, const double* total,
                                                         const double* unitStep) {
  const std::size_t ea = setOf[0], eb = setOf[1], ec = setOf[2], ed = setOf[3];
  RunScorer::SetWalk& a = walkAt(walks, ea);
  RunScorer::SetWalk& b = walkAt(walks, eb);
  RunScorer::SetWalk& c = walkAt(walks, ec);
  RunScorer::SetWalk& d = walkAt(walks, ed);
  const __m256d sumBestAC = loadHalves(&a.runningSum, &c.runningSum);
  const __m256d sumBestBD = loadHalves(&b.runningSum, &d.runningSum);
  const __m256d hitsStepAC = loadHalves(&a.hits, &c.hits);
  const __m256d hitsStepBD = loadHalves(&b.hits, &d.hits);
  __m256d sum = _mm256_unpacklo_pd(sumBestAC, sumBestBD);
  __m256d best = _mm256_unpackhi_pd(sumBestAC, sumBestBD);
  const __m256d hits = _mm256_unpacklo_pd(hitsStepAC, hitsStepBD);
  const __m256d missStep = _mm256_unpackhi_pd(hitsStepAC, hitsStepBD);
  const __m256d step =
      weighted ? _mm256_div_pd(_mm256_set1_pd(score),
                               _mm256_set_pd(perWalkAt(total, ed), perWalkAt(total, ec),
                                             perWalkAt(total, eb), perWalkAt(total, ea)))
               : _mm256_set_pd(perWalkAt(unitStep, ed), perWalkAt(unitStep, ec),
                               perWalkAt(unitStep, eb), perWalkAt(unitStep, ea));
  const __m256d penalty = _mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(rank), hits), missStep);
  best = offerQuad<tail>(best, _mm256_sub_pd(sum, penalty));
  sum = _mm256_add_pd(step, sum);
  best = offerQuad<tail>(best, _mm256_sub_pd(sum, penalty));
  const __m256d counted = _mm256_add_pd(hits, _mm256_set1_pd(1.0));
  const __m256d sumBestLow = _mm256_unpacklo_pd(sum, best);
  const __m256d sumBestHigh = _mm256_unpackhi_pd(sum, best);
  _mm_storeu_pd(&a.runningSum, _mm256_castpd256_pd128(sumBestLow));
  _mm_storeu_pd(&b.runningSum, _mm256_castpd256_pd128(sumBestHigh));
  _mm_storeu_pd(&c.runningSum, _mm256_extractf128_pd(sumBestLow, 1));
  _mm_storeu_pd(&d.runningSum, _mm256_extractf128_pd(sumBestHigh, 1));
  const __m256d hitsStepLow = _mm256_unpacklo_pd(counted, missStep);
  const __m256d hitsStepHigh = _mm256_unpackhi_pd(counted, missStep);
  _mm_storeu_pd(&a.hits, _mm256_castpd256_pd128(hitsStepLow));
  _mm_storeu_pd(&b.hits, _mm256_castpd256_pd128(hitsStepHigh));
  _mm_storeu_pd(&c.hits, _mm256_extractf128_pd(hitsStepLow, 1));
  _mm_storeu_pd(&d.hits, _mm256_extractf128_pd(hitsStepHigh, 1));
}
#endif

}  // namespace

RunScorer::RunScorer(const ScoringInput& input)
    : input_(input),
      genes_(static_cast<int>(input.geneScore.size())),
      rankInOrder_(genes_),
      stepInOrder_(genes_),
      walks_(input.genesetMembers.size() + spareWalks),
      total_(batchRuns * (input.genesetMembers.size() + spareWalks), 1.0),
      unitStep_(input.genesetMembers.size() + spareWalks, 1.0),
      slotOfGene_(genes_),
      carrierInSlot_(static_cast<std::size_t>(batchRuns) * genes_),
      slotCarried_(batchRuns * ((static_cast<std::size_t>(genes_) + 63) / 64)) {
  const std::span<const int> geneRank = input.geneRank;
  for (const int rank : geneRank) {
    if (rank < 0 || rank >= genes_) {
      throw std::out_of_range("Index out of bounds: [index=" + std::to_string(rank) +
                              "; extent=" + std::to_string(genes_) + "].");
    }
  }
  // Genes in rank order by counting; tied ranks come out together.
  std::vector<int> rankEnd(genes_, 0);
  for (const int rank : geneRank) ++rankEnd[rank];
  std::partial_sum(rankEnd.begin(), rankEnd.end(), rankEnd.begin());
  std::vector<int> geneInOrder(genes_);
  for (int gene = genes_; gene-- > 0;) geneInOrder[--rankEnd[geneRank[gene]]] = gene;
  for (int k = 0; k < genes_; ++k) {
    slotOfGene_[geneInOrder[k]] = k;
    rankInOrder_[k] = geneRank[geneInOrder[k]];
    stepInOrder_[k] = std::fabs(input.geneScore[rankInOrder_[k]]);
  }
  inOrder_ = true;
  for (int gene = 0; gene < genes_; ++gene) inOrder_ = inOrder_ && slotOfGene_[gene] == gene;

  orderWalks();
  listMemberships();
  groupMembers();
  memberLists_.resize(memberGenes_.size());
  memberSlot_.resize(memberGenes_.size());
  narrowIndices();
  // Four walks at a time pay where genes are in many sets each; where most
  // are in a few, the pair in each gene's own lists serves them better.
  chooseWalk(pairInLists_ ? WalkBuild::Avx : WalkBuild::Avx2Four);
}

void RunScorer::orderWalks() {
  const std::vector<std::vector<int>>& sets = input_.genesetMembers;
  setOfWalk_.resize(sets.size());
  std::iota(setOfWalk_.begin(), setOfWalk_.end(), 0);
  std::stable_sort(setOfWalk_.begin(), setOfWalk_.end(),
                   [&](int a, int b) { return sets[a].size() > sets[b].size(); });
  walkOfSet_.resize(sets.size());
  for (std::size_t walk = 0; walk < sets.size(); ++walk) {
    const int set = setOfWalk_[walk];
    walkOfSet_[set] = static_cast<int>(walk);
    const int members = static_cast<int>(sets[set].size());
    unitStep_[walk] = 1.0 / static_cast<double>(members);
    walks_[walk].missStep = 1.0 / static_cast<double>(genes_ - members);
  }
}

void RunScorer::listMemberships() {
  const std::vector<std::vector<int>>& sets = input_.genesetMembers;
  std::vector<int> listings(genes_ + 1, 0);  // per gene, then where its sets start
  for (const std::vector<int>& members : sets) {
    for (const int gene : members) ++listings[gene + 1];
  }
  for (int gene = 0; gene < genes_; ++gene) {
    if (listings[gene + 1] > 0) memberGenes_.push_back(gene);
  }
  std::partial_sum(listings.begin(), listings.end(), listings.begin());
  // Measured: genes in 1.4 sets on average walk faster in pairs, genes in
  // 7.8 (and more) in fours.
  pairInLists_ = static_cast<std::size_t>(listings.back()) < 4 * memberGenes_.size();
  // Each gene's sets in walk order, which keeps a gene's walks near each
  // other in memory and the listings of one set adjacent.
  std::vector<int> listed(listings.back());
  std::vector<int> next(listings.begin(), listings.end() - 1);
  for (std::size_t walk = 0; walk < sets.size(); ++walk) {
    for (const int gene : sets[setOfWalk_[walk]]) listed[next[gene]++] = static_cast<int>(walk);
  }
  std::vector<int>& setOfEntry = wide_.setOfEntry;
  listsOfMember_.reserve(memberGenes_.size());
  std::vector<int> distinct;
  std::vector<int> repeats;
  for (std::size_t place = 0; place < memberGenes_.size(); ++place) {
    const int gene = memberGenes_[place];
    // Genes take turns at the spare walks: a pair or four waits for the
    // walks it takes to be stored, and one spare for all would chain every
    // gene to the one before it.
    const int spare = doublesPerWalk * static_cast<int>(sets.size() + place % spareWalks);
    const auto padToFour = [&] {
      while (setOfEntry.size() % 4 != 0) setOfEntry.push_back(spare);
    };
    distinct.clear();
    repeats.clear();
    for (int entry = listings[gene]; entry < listings[gene + 1]; ++entry) {
      const bool repeat = entry > listings[gene] && listed[entry] == listed[entry - 1];
      (repeat ? repeats : distinct).push_back(doublesPerWalk * listed[entry]);
    }
    MemberLists lists{spare, spare, static_cast<int>(setOfEntry.size()), 0};
    std::size_t inLists = 0;
    if (pairInLists_) {
      lists.first = distinct[0];
      lists.second = distinct.size() > 1 ? distinct[1] : spare;
      inLists = std::min<std::size_t>(2, distinct.size());
    }
    setOfEntry.insert(setOfEntry.end(), distinct.begin() + inLists, distinct.end());
    padToFour();
    for (const int entry : repeats) {
      setOfEntry.push_back(entry);
      padToFour();
    }
    lists.endMore = static_cast<int>(setOfEntry.size());
    listsOfMember_.push_back(lists);
  }
}

void RunScorer::groupMembers() {
  const std::vector<std::vector<int>>& sets = input_.genesetMembers;
  std::vector<int> placeOfGene(genes_, -1);
  for (std::size_t place = 0; place < memberGenes_.size(); ++place) {
    placeOfGene[memberGenes_[place]] = static_cast<int>(place);
  }
  memberWeight_.resize(batchRuns * memberGenes_.size());
  std::vector<int>& groupMembers = wide_.groupMembers;
  const auto storeFrom = [&](std::size_t walk, std::size_t from) {
    const std::vector<int>& members = sets[setOfWalk_[walk]];
    for (std::size_t i = from; i < members.size(); ++i) groupMembers.push_back(placeOfGene[members[i]]);
  };
  std::size_t first = 0;
  for (; first + 4 <= sets.size(); first += 4) {
    // In walk order, so the last set of the group is the shortest.
    const std::size_t common = sets[setOfWalk_[first + 3]].size();
    groupCommon_.push_back(static_cast<int>(common));
    for (std::size_t i = 0; i < common; ++i) {
      for (std::size_t walk = first; walk < first + 4; ++walk) {
        groupMembers.push_back(placeOfGene[sets[setOfWalk_[walk]][i]]);
      }
    }
    for (std::size_t walk = first; walk < first + 4; ++walk) storeFrom(walk, common);
  }
  for (; first < sets.size(); ++first) storeFrom(first, 0);
}

void RunScorer::narrowIndices() {
  // Entries go up to the last spare walk's, member places up to their count.
  constexpr std::size_t narrowCount = std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1;
  narrowIndices_ = doublesPerWalk * walks_.size() <= narrowCount && memberGenes_.size() <= narrowCount;
  if (!narrowIndices_) return;
  narrow_.setOfEntry.assign(wide_.setOfEntry.begin(), wide_.setOfEntry.end());
  narrow_.groupMembers.assign(wide_.groupMembers.begin(), wide_.groupMembers.end());
  wide_ = {};
}

// Every set's total in member order, for every run of the batch at once:
// a member's weights in the batch's runs lie side by side, so one read of
// its place and one of its weights serve them all, lane by lane. The sums
// are serial chains of additions, so four sets are summed side by side to
// keep the processor busy; each set's own order of additions is unchanged.
template <class Index>
[[gnu::always_inline]] inline void RunScorer::sumTotals() {
  using Lanes = double[batchRuns];
  const std::vector<std::vector<int>>& sets = input_.genesetMembers;
  const double* const weight = memberWeight_.data();
  const Index* member = streams<Index>().groupMembers.data();
  const std::size_t walkCount = walks_.size();
  const auto add = [&](Lanes& total, std::size_t place) {
    const double* const lanes = weight + place * batchRuns;
    for (int run = 0; run < batchRuns; ++run) total[run] += lanes[run];
  };
  const auto sumRest = [&](std::size_t walk, std::size_t from, Lanes& total) {
    const std::size_t members = sets[setOfWalk_[walk]].size();
    for (std::size_t i = from; i < members; ++i) add(total, *member++);
    for (int run = 0; run < batchRuns; ++run) total_[run * walkCount + walk] = total[run];
  };
  std::size_t walk = 0;
  for (const int common : groupCommon_) {
    Lanes a = {}, b = {}, c = {}, d = {};
    for (int i = 0; i < common; ++i, member += 4) {
      add(a, member[0]);
      add(b, member[1]);
      add(c, member[2]);
      add(d, member[3]);
    }
    sumRest(walk++, common, a);
    sumRest(walk++, common, b);
    sumRest(walk++, common, c);
    sumRest(walk++, common, d);
  }
  for (; walk < setOfWalk_.size(); ++walk) {
    Lanes total = {};
    sumRest(walk, 0, total);
  }
}

template <class Index>
void RunScorer::sumTotalsPlain() {
  sumTotals<Index>();
}

template <class Index>
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx")))
#endif
void RunScorer::sumTotalsAvx() {
  sumTotals<Index>();
}

// The walk of one run, inlined into a default build and the AVX builds. The
// walk is bound by the number of instructions it issues, and AVX's
// three-operand forms need fewer: no register copies to keep an operand, and
// a single blend for a selection; taking four walks at a time shares the
// loop, the rank and one division among more of them. Every build does the
// same IEEE operations in the same order.
template <class Index, Tail tail, bool weighted, RunScorer::WalkBuild build>
[[gnu::always_inline]] inline void RunScorer::walkThrough(int listed, const double* total) {
  const Index* const setOfEntry = streams<Index>().setOfEntry.data();
  const MemberLists* const memberLists = memberLists_.data();
  const int* const memberSlot = memberSlot_.data();
  const int* const rankInOrder = rankInOrder_.data();
  const double* const stepInOrder = stepInOrder_.data();
  const double* const unitStep = unitStep_.data();
  SetWalk* const walks = walks_.data();
  // The genes come in random order, so the further memberships are fetched
  // ahead of use; the memory latency would otherwise dominate the walk.
  constexpr int ahead = 16;
  const auto walkGenes = [&](auto pairInLists) {
    for (int m = 0; m < listed; ++m) {
      if (m + ahead < listed) __builtin_prefetch(setOfEntry + memberLists[m + ahead].firstMore);
      const MemberLists lists = memberLists[m];
      const int k = memberSlot[m];
      const double rank = rankInOrder[k];
      const double score = stepInOrder[k];
#if defined(__SSE2__)
      const auto takePair = [&](std::size_t a, std::size_t b) {
        const __m128d step =
            weighted ? _mm_div_pd(_mm_set1_pd(score),
                                  _mm_set_pd(perWalkAt(total, b), perWalkAt(total, a)))
                     : _mm_set_pd(perWalkAt(unitStep, b), perWalkAt(unitStep, a));
        takeHits<tail, build != WalkBuild::Plain>(walkAt(walks, a), walkAt(walks, b), rank, step);
      };
#else
      const auto stepOf = [&](std::size_t entry) {
        return weighted ? score / perWalkAt(total, entry) : perWalkAt(unitStep, entry);
      };
      const auto takePair = [&](std::size_t a, std::size_t b) {
        takeHit<tail>(walkAt(walks, a), rank, stepOf(a));
        takeHit<tail>(walkAt(walks, b), rank, stepOf(b));
      };
#endif
      if (pairInLists) {
        takePair(static_cast<std::size_t>(lists.first), static_cast<std::size_t>(lists.second));
      }
      const Index* setOf = setOfEntry + lists.firstMore;
      const Index* const setsEnd = setOfEntry + lists.endMore;
#if defined(__x86_64__) || defined(__i386__)
      if constexpr (build == WalkBuild::Avx2Four) {
        for (; setOf != setsEnd; setOf += 4) {
          takeFourHits<tail, weighted>(walks, setOf, rank, score, total, unitStep);
        }
      }
#endif
      // Two walks at a time: the loop's length is all the processor has to guess.
      for (; setOf != setsEnd; setOf += 2) takePair(setOf[0], setOf[1]);
    }
  };
  pairInLists_ ? walkGenes(std::true_type{}) : walkGenes(std::false_type{});
}

template <class Index, Tail tail, bool weighted>
void RunScorer::walkPlain(int listed, const double* total) {
  walkThrough<Index, tail, weighted, WalkBuild::Plain>(listed, total);
}

template <class Index, Tail tail, bool weighted>
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"), flatten))
#endif
void RunScorer::walkAvx(int listed, const double* total) {
  walkThrough<Index, tail, weighted, WalkBuild::Avx>(listed, total);
}

template <class Index, Tail tail, bool weighted>
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"), flatten))
#endif
void RunScorer::walkAvx2Four(int listed, const double* total) {
  walkThrough<Index, tail, weighted, WalkBuild::Avx2Four>(listed, total);
}

template <class Index>
void RunScorer::useBuilds(WalkBuild build) {
  // [build][two-tailed][weighted]
  static constexpr Walk walks[3][2][2] = {
      {{&RunScorer::walkPlain<Index, Tail::One, false>, &RunScorer::walkPlain<Index, Tail::One, true>},
       {&RunScorer::walkPlain<Index, Tail::Two, false>, &RunScorer::walkPlain<Index, Tail::Two, true>}},
      {{&RunScorer::walkAvx<Index, Tail::One, false>, &RunScorer::walkAvx<Index, Tail::One, true>},
       {&RunScorer::walkAvx<Index, Tail::Two, false>, &RunScorer::walkAvx<Index, Tail::Two, true>}},
      {{&RunScorer::walkAvx2Four<Index, Tail::One, false>,
        &RunScorer::walkAvx2Four<Index, Tail::One, true>},
       {&RunScorer::walkAvx2Four<Index, Tail::Two, false>,
        &RunScorer::walkAvx2Four<Index, Tail::Two, true>}}};
  walk_ = walks[static_cast<int>(build)][input_.tail == Tail::Two][input_.weighted];
  sumTotals_ = build == WalkBuild::Plain ? &RunScorer::sumTotalsPlain<Index>
                                         : &RunScorer::sumTotalsAvx<Index>;
}

void RunScorer::chooseWalk(WalkBuild build) {
#if defined(__x86_64__) || defined(__i386__)
  if (build == WalkBuild::Avx2Four && !__builtin_cpu_supports("avx2")) build = WalkBuild::Avx;
  if (!__builtin_cpu_supports("avx")) build = WalkBuild::Plain;
#else
  build = WalkBuild::Plain;
#endif
  narrowIndices_ ? useBuilds<std::uint16_t>(build) : useBuilds<int>(build);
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

// The observed run weighs a member by the score found at its rank, a
// permutation run by the score the member was dealt. A permuted score is
// some gene's observed score, so its rank is that gene's observed rank, and
// a member dealt the score of gene h takes h's slot in rank order: no search
// is needed per permutation; where the scores are in decreasing order (see
// inOrder_), gene h's slot is h itself. One pass over the members weighs
// them and marks their slots while the permutation is fresh in the cache.
void RunScorer::dealRun(int run, std::span<const int> dealt) {
  if (run < 0 || run >= batchRuns) {
    throw std::invalid_argument("a batch's runs are numbered 0 to " +
                                std::to_string(batchRuns - 1));
  }
  const std::size_t words = slotCarried_.size() / batchRuns;
  std::uint64_t* const slotCarried = slotCarried_.data() + run * words;
  int* const carrierInSlot = carrierInSlot_.data() + static_cast<std::size_t>(run) * genes_;
  std::fill(slotCarried, slotCarried + words, 0);
  const auto deal = [&](auto weighted, auto observed, auto inOrder) {
    const std::span<const double> geneScore = input_.geneScore;
    const std::span<const int> geneRank = input_.geneRank;
    for (std::size_t place = 0; place < memberGenes_.size(); ++place) {
      const int gene = memberGenes_[place];
      const int carried = observed ? gene : dealt[gene];
      const int slot = inOrder ? carried : slotOfGene_[carried];
      if constexpr (weighted) {
        memberWeight_[place * batchRuns + run] =
            std::fabs(geneScore[observed ? geneRank[gene] : carried]);
      }
      carrierInSlot[slot] = static_cast<int>(place);
      slotCarried[slot / 64] |= std::uint64_t{1} << (slot % 64);
    }
  };
  const auto withOrder = [&](auto weighted, auto observed) {
    inOrder_ ? deal(weighted, observed, std::true_type{})
             : deal(weighted, observed, std::false_type{});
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
  const std::size_t words = slotCarried_.size() / batchRuns;
  const std::uint64_t* const slotCarried = slotCarried_.data() + run * words;
  const int* const carrierInSlot = carrierInSlot_.data() + static_cast<std::size_t>(run) * genes_;
  int listed = 0;
  for (std::size_t word = 0; word < words; ++word) {
    for (std::uint64_t carried = slotCarried[word]; carried != 0; carried &= carried - 1) {
      const int slot = static_cast<int>(word * 64) + std::countr_zero(carried);
      memberLists_[listed] = listsOfMember_[carrierInSlot[slot]];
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
  const std::size_t sets = walks_.size() - spareWalks;
  if (sets > 0) {
    if (input_.weighted) (this->*sumTotals_)();
    for (std::size_t run = 0; run < columns.size(); ++run) {
      const int listed = listMembers(static_cast<int>(run));
      for (SetWalk& set : walks_) {
        set.runningSum = 0.0;
        set.best = 0.0;
        set.hits = 0.0;
      }
      (this->*walk_)(listed, total_.data() + run * walks_.size());
      for (std::size_t set = 0; set < sets; ++set) columns[run][set] = walks_[walkOfSet_[set]].best;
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
