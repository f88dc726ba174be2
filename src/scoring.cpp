#include "scoring.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Strict comparisons: of two equal candidates the first stays, and a NaN is
// never taken. Written as selections so that they compile without branches,
// which would be mispredicted about as often as taken.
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
template <Tail tail>
inline __m128d offerPair(__m128d best, __m128d value) {
  if constexpr (tail == Tail::One) {
    return _mm_max_pd(value, best);  // value > best ? value : best
  } else {
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d larger = _mm_cmpgt_pd(_mm_andnot_pd(sign, value), _mm_andnot_pd(sign, best));
    return _mm_or_pd(_mm_and_pd(larger, value), _mm_andnot_pd(larger, best));
  }
}

template <Tail tail>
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
  best = offerPair<tail>(best, _mm_sub_pd(sum, penalty));
  sum = _mm_add_pd(step, sum);
  best = offerPair<tail>(best, _mm_sub_pd(sum, penalty));
  const __m128d counted = _mm_add_pd(hits, _mm_set1_pd(1.0));
  _mm_storeu_pd(&a.runningSum, _mm_unpacklo_pd(sum, best));
  _mm_storeu_pd(&b.runningSum, _mm_unpackhi_pd(sum, best));
  _mm_storel_pd(&a.hits, counted);
  _mm_storeh_pd(&b.hits, counted);
}
#endif

}  // namespace

RunScorer::RunScorer(const ScoringInput& input)
    : input_(input),
      genes_(static_cast<int>(input.geneScore.size())),
      geneInOrder_(genes_),
      rankInOrder_(genes_),
      stepInOrder_(genes_),
      firstOfGene_(genes_ + 1, 0),
      walks_(input.genesetMembers.size()),
      total_(input.genesetMembers.size()),
      unitStep_(input.genesetMembers.size()),
      carrierOf_(genes_),
      geneWeight_(genes_) {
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
  for (int gene = genes_; gene-- > 0;) geneInOrder_[--rankEnd[geneRank[gene]]] = gene;
  for (int k = 0; k < genes_; ++k) {
    rankInOrder_[k] = geneRank[geneInOrder_[k]];
    stepInOrder_[k] = std::fabs(input.geneScore[rankInOrder_[k]]);
  }

  const std::vector<std::vector<int>>& sets = input.genesetMembers;
  for (std::size_t set = 0; set < sets.size(); ++set) {
    for (const int gene : sets[set]) ++firstOfGene_[gene + 1];
    const int members = static_cast<int>(sets[set].size());
    unitStep_[set] = 1.0 / static_cast<double>(members);
    walks_[set].missStep = 1.0 / static_cast<double>(genes_ - members);
  }
  std::partial_sum(firstOfGene_.begin(), firstOfGene_.end(), firstOfGene_.begin());
  setOfEntry_.resize(firstOfGene_.back());
  std::vector<int> next(firstOfGene_.begin(), firstOfGene_.end() - 1);
  for (std::size_t set = 0; set < sets.size(); ++set) {
    for (const int gene : sets[set]) setOfEntry_[next[gene]++] = static_cast<int>(set);
  }

  setsBySize_.resize(sets.size());
  std::iota(setsBySize_.begin(), setsBySize_.end(), 0);
  std::stable_sort(setsBySize_.begin(), setsBySize_.end(),
                   [&](int a, int b) { return sets[a].size() < sets[b].size(); });
}

// Every set's total in member order. The sums are serial chains of
// additions, so four sets of similar size are summed side by side to keep
// the processor busy; each set's own order of additions is unchanged.
void RunScorer::sumTotals(std::span<const double> memberWeight) {
  const std::vector<std::vector<int>>& sets = input_.genesetMembers;
  const auto sumFrom = [&](const std::vector<int>& members, std::size_t from, double total) {
    for (std::size_t i = from; i < members.size(); ++i) total += memberWeight[members[i]];
    return total;
  };
  std::size_t next = 0;
  for (; next + 4 <= setsBySize_.size(); next += 4) {
    const std::vector<int>& a = sets[setsBySize_[next]];
    const std::vector<int>& b = sets[setsBySize_[next + 1]];
    const std::vector<int>& c = sets[setsBySize_[next + 2]];
    const std::vector<int>& d = sets[setsBySize_[next + 3]];
    const std::size_t common = std::min(std::min(a.size(), b.size()), std::min(c.size(), d.size()));
    double ta = 0.0, tb = 0.0, tc = 0.0, td = 0.0;
    for (std::size_t i = 0; i < common; ++i) {
      ta += memberWeight[a[i]];
      tb += memberWeight[b[i]];
      tc += memberWeight[c[i]];
      td += memberWeight[d[i]];
    }
    total_[setsBySize_[next]] = sumFrom(a, common, ta);
    total_[setsBySize_[next + 1]] = sumFrom(b, common, tb);
    total_[setsBySize_[next + 2]] = sumFrom(c, common, tc);
    total_[setsBySize_[next + 3]] = sumFrom(d, common, td);
  }
  for (; next < setsBySize_.size(); ++next) {
    total_[setsBySize_[next]] = sumFrom(sets[setsBySize_[next]], 0, 0.0);
  }
}

template <Tail tail, bool weighted>
void RunScorer::walk(std::span<const int> carrierOf) {
  const int* const firstOfGene = firstOfGene_.data();
  const int* const setOfEntry = setOfEntry_.data();
  const int* const geneInOrder = geneInOrder_.data();
  const double* const total = total_.data();
  const double* const unitStep = unitStep_.data();
  SetWalk* const walks = walks_.data();
  // The genes come in random order, so their membership lists are fetched
  // ahead of use; the memory latency would otherwise dominate the walk.
  constexpr int ahead = 16;
  for (int k = 0; k < genes_; ++k) {
    if (k + ahead < genes_) {
      __builtin_prefetch(setOfEntry + firstOfGene[carrierOf[geneInOrder[k + ahead]]]);
    }
    const int gene = carrierOf[geneInOrder[k]];
    const int* const setOf = setOfEntry + firstOfGene[gene];
    const int count = firstOfGene[gene + 1] - firstOfGene[gene];
    if (count == 0) continue;
    const double rank = rankInOrder_[k];
    const double score = stepInOrder_[k];
    const auto stepOf = [&](int set) { return weighted ? score / total[set] : unitStep[set]; };
    int i = 0;
#if defined(__SSE2__)
    // Two walks at a time, unless the gene is listed twice in one set: then
    // the set takes its hits one after the other.
    while (i + 1 < count) {
      const int a = setOf[i];
      const int b = setOf[i + 1];
      if (a == b) {
        takeHit<tail>(walks[a], rank, stepOf(a));
        ++i;
        continue;
      }
      const __m128d step = weighted ? _mm_div_pd(_mm_set1_pd(score), _mm_set_pd(total[b], total[a]))
                                    : _mm_set_pd(unitStep[b], unitStep[a]);
      takeHits<tail>(walks[a], walks[b], rank, step);
      i += 2;
    }
#endif
    for (; i < count; ++i) takeHit<tail>(walks[setOf[i]], rank, stepOf(setOf[i]));
  }
}

void RunScorer::scoreRun(std::span<const int> dealt, std::span<double> column) {
  if (walks_.empty()) return;
  const std::span<const double> geneScore = input_.geneScore;
  // A permuted score is some gene's observed score, so its rank is that
  // gene's observed rank: the genes in rank order are the carriers of the
  // observed genes in rank order, and no search is needed per permutation.
  if (dealt.empty()) {
    std::iota(carrierOf_.begin(), carrierOf_.end(), 0);
  } else {
    for (int gene = 0; gene < genes_; ++gene) carrierOf_[dealt[gene]] = gene;
  }
  if (input_.weighted) {
    // The observed run weighs a member by the score found at its rank, a
    // permutation run by the score the member was dealt.
    for (int gene = 0; gene < genes_; ++gene) {
      geneWeight_[gene] = std::fabs(dealt.empty() ? geneScore[input_.geneRank[gene]]
                                                  : geneScore[dealt[gene]]);
    }
    sumTotals(geneWeight_);
  }
  for (SetWalk& set : walks_) {
    set.runningSum = 0.0;
    set.best = 0.0;
    set.hits = 0.0;
  }
  const bool two = input_.tail == Tail::Two;
  if (input_.weighted) {
    two ? walk<Tail::Two, true>(carrierOf_) : walk<Tail::One, true>(carrierOf_);
  } else {
    two ? walk<Tail::Two, false>(carrierOf_) : walk<Tail::One, false>(carrierOf_);
  }
  for (std::size_t set = 0; set < walks_.size(); ++set) column[set] = walks_[set].best;
}

void fillScoreColumn(EsMatrix& es, int run, RunScorer& scorer, std::span<const int> dealt) {
  scorer.scoreRun(dealt, es.column(run));
}

void fillNullColumns(EsMatrix& es, RunScorer& scorer, const DrawPermutation& drawPermutation) {
  for (int run = 1; run < es.columns; ++run) {
    fillScoreColumn(es, run, scorer, drawPermutation());
  }
}
