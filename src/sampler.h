// Permutations drawn as R draws them: R's Mersenne-Twister continued from a
// saved state, R's conversion of its output to a uniform in (0, 1), and the
// pool method by which R's sampler without replacement turns uniforms into a
// permutation. Plain C++; the host reads and stores the state.
#ifndef KORVANTHELMIC_SAMPLER_H
#define KORVANTHELMIC_SAMPLER_H

#include <array>
#include <cstdint>
#include <span>
#include <vector>

class MersenneTwister {
 public:
  static constexpr int words = 624;
  // The state as R saves it: the position of the next word (words + 1: not
  // seeded yet, anything from words on: the block is used up), then the
  // words, as 32-bit patterns.
  static constexpr int stateSize = words + 1;
  using State = std::array<std::int32_t, stateSize>;

  // Throws std::invalid_argument for a negative position, which R reads
  // outside its state.
  explicit MersenneTwister(const State& state);
  State state() const;

  // The next uniform, one at a time as R's unif_rand gives it.
  double nextUniform();
  // The next uniforms.size() uniforms: the same values, a block at a time.
  void fillUniforms(std::span<double> uniforms);

 private:
  void nextBlock();
  void convertBlock();

  std::array<std::uint32_t, words> word_;
  // The uniforms of the words, converted a block at a time.
  std::array<double, words> uniform_;
  int next_;
};

// Writes the permutation that uniforms.size() uniforms give: uniform i picks
// one of the n - i positions still in the pool, and the pool's last one takes
// its place. pool and dealt hold as many elements as uniforms.
void dealPermutation(std::span<const double> uniforms, std::span<int> pool,
                     std::span<int> dealt);

// Successive permutations of genes positions, each from the next genes
// uniforms, over buffers made once.
class PermutationSampler {
 public:
  PermutationSampler(const MersenneTwister::State& state, int genes);

  // Valid until the next call.
  std::span<const int> next();
  MersenneTwister::State state() const { return generator_.state(); }

 private:
  MersenneTwister generator_;
  std::vector<double> uniforms_;
  std::vector<int> pool_;
  std::vector<int> dealt_;
};

#endif
