// Permutations drawn as R draws them: uniforms from R's Mersenne-Twister or
// R's L'Ecuyer-CMRG continued from a saved state (mersenne-twister.h,
// lecuyer-cmrg.h), turned into a permutation by the pool method of R's
// sampler without replacement. Plain C++; the host reads and stores the
// state.
#ifndef KORVANTHELMIC_SAMPLER_H
#define KORVANTHELMIC_SAMPLER_H

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include "lecuyer-cmrg.h"
#include "mersenne-twister.h"
#include "pool-pick.h"

namespace korvanthelmic {

// Writes the permutation that uniforms.size() uniforms give: uniform i picks
// one of the n - i positions still in the pool, and the pool's last one takes
// its place. pool and dealt hold as many elements as uniforms. One draw at a
// time, as R's sampler: the reference for PermutationSampler.
void dealPermutation(std::span<const double> uniforms, std::span<int> pool,
                     std::span<int> dealt);

// Deals genes first .. first + picks.size() - 1 of a permutation of
// pool.size() genes whose first genes are dealt, by their picks (pickOf).
// The pool starts in order, and each position is put back in order once no
// later gene can read it, so that a permutation dealt to its end leaves the
// pool in order for the next.
template <typename Position>
void dealPicks(std::span<const int> picks, int first, std::span<Position> pool,
               std::span<int> dealt);

// Successive permutations of genes positions, each from the next genes
// uniforms of the generator (MersenneTwister or LecuyerCmrg), over buffers
// made once. A stretch of picks at a time goes from the generator to the
// pool, so that no uniform is stored. The pool holds 16-bit positions where
// they fit, which halves what its random reads spread over.
template <typename Generator>
class PermutationSampler {
 public:
  using State = typename Generator::State;

  PermutationSampler(const State& state, int genes)
      : generator_(state), genes_(genes), picks_(std::min(genes, picksAtOnce)), dealt_(genes) {
    const auto inOrder = [](auto& pool, int size) {
      pool.resize(size);
      std::iota(pool.begin(), pool.end(), 0);
    };
    genes <= narrowGenes ? inOrder(narrowPool_, genes) : inOrder(pool_, genes);
  }

  // Valid until the next call.
  std::span<const int> next() {
    genes_ <= narrowGenes ? deal(std::span(narrowPool_)) : deal(std::span(pool_));
    return dealt_;
  }
  State state() const { return generator_.state(); }

 private:
  // The picks of a stretch, which stay in the first level of cache.
  static constexpr int picksAtOnce = 2048;
  static constexpr int narrowGenes = 1 << 16;

  template <typename Position>
  void deal(std::span<Position> pool) {
    for (int first = 0; first < genes_; first += picksAtOnce) {
      const std::span<int> picks(picks_.data(), std::min(picksAtOnce, genes_ - first));
      generator_.fillPicks(picks, genes_ - first);
      dealPicks(std::span<const int>(picks), first, pool, std::span(dealt_));
    }
  }

  Generator generator_;
  int genes_;
  std::vector<int> picks_;
  std::vector<int> pool_;
  std::vector<std::uint16_t> narrowPool_;
  std::vector<int> dealt_;
};

PermutationSampler(const MersenneTwister::State&, int) -> PermutationSampler<MersenneTwister>;
PermutationSampler(const LecuyerCmrg::State&, int) -> PermutationSampler<LecuyerCmrg>;

}  // namespace korvanthelmic

#endif
