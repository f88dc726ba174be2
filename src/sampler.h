// Permutations drawn as R draws them: uniforms from R's Mersenne-Twister or
// R's L'Ecuyer-CMRG continued from a saved state (mersenne-twister.h,
// lecuyer-cmrg.h), turned into a permutation by the pool method of R's
// sampler without replacement. Plain C++; the host reads and stores the
// state.
#ifndef KORVANTHELMIC_SAMPLER_H
#define KORVANTHELMIC_SAMPLER_H

#include <algorithm>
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

// The pool of positions 0 .. pool.size() - 1, in order.
void fillPool(std::span<int> pool);

// Deals genes first .. first + picks.size() - 1 of a permutation of
// pool.size() genes whose first genes are dealt, by their picks (pickOf).
void dealPicks(std::span<const int> picks, int first, std::span<int> pool, std::span<int> dealt);

// Successive permutations of genes positions, each from the next genes
// uniforms of the generator (MersenneTwister or LecuyerCmrg), over buffers
// made once. A stretch of picks at a time goes from the generator to the
// pool, so that no uniform is stored.
template <typename Generator>
class PermutationSampler {
 public:
  using State = typename Generator::State;

  PermutationSampler(const State& state, int genes)
      : generator_(state), picks_(std::min(genes, picksAtOnce)), pool_(genes), dealt_(genes) {}

  // Valid until the next call.
  std::span<const int> next() {
    const int genes = static_cast<int>(pool_.size());
    fillPool(pool_);
    for (int first = 0; first < genes; first += picksAtOnce) {
      const std::span<int> picks(picks_.data(), std::min(picksAtOnce, genes - first));
      generator_.fillPicks(picks, genes - first);
      dealPicks(picks, first, pool_, dealt_);
    }
    return dealt_;
  }
  State state() const { return generator_.state(); }

 private:
  // Picks a stretch, which stay in the first level of cache.
  static constexpr int picksAtOnce = 2048;

  Generator generator_;
  std::vector<int> picks_;
  std::vector<int> pool_;
  std::vector<int> dealt_;
};

PermutationSampler(const MersenneTwister::State&, int) -> PermutationSampler<MersenneTwister>;
PermutationSampler(const LecuyerCmrg::State&, int) -> PermutationSampler<LecuyerCmrg>;

}  // namespace korvanthelmic

#endif
