// Permutations drawn as R draws them: R's Mersenne-Twister or R's
// L'Ecuyer-CMRG continued from a saved state, R's conversion of their output
// to a uniform in (0, 1), and the pool method by which R's sampler without
// replacement turns uniforms into a permutation. Plain C++; the host reads
// and stores the state.
#ifndef KORVANTHELMIC_SAMPLER_H
#define KORVANTHELMIC_SAMPLER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvanthelmic {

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

// L'Ecuyer's combined multiple-recursive generator MRG32k3a as R runs it:
// two recurrences of order three, modulo 2^32 - 209 and 2^32 - 22853, whose
// difference gives the uniform.
class LecuyerCmrg {
 public:
  // The state as R saves it: the three seeds of the first recurrence, then
  // the three of the second, oldest first, as 32-bit patterns. R keeps them
  // below their moduli and neither three all zero, but the arithmetic here,
  // like R's, is that of any 32-bit patterns.
  static constexpr int stateSize = 6;
  using State = std::array<std::int32_t, stateSize>;

  explicit LecuyerCmrg(const State& state);
  State state() const;

  // The next uniform, one at a time with R's own integer arithmetic.
  double nextUniform();
  // The next uniforms.size() uniforms: the same values, computed in stretches
  // of the stream side by side (see sampler.cpp).
  void fillUniforms(std::span<double> uniforms);

 private:
  using Seeds = std::array<std::uint32_t, stateSize>;
  // The seeds after that many of the buffer's draws.
  Seeds seedsAfter(std::size_t draws) const;
  // Moves the seeds to the draws handed out and forgets the buffer.
  void settle();
  void fillBuffer();

  // The state at the start of the buffer; with nothing buffered, the state.
  Seeds seeds_;
  // The uniforms from seeds_ on, next_ of them handed out, and the state
  // after the last of them.
  std::vector<double> buffer_;
  std::size_t next_ = 0;
  Seeds bufferEnd_{};
};

// Writes the permutation that uniforms.size() uniforms give: uniform i picks
// one of the n - i positions still in the pool, and the pool's last one takes
// its place. pool and dealt hold as many elements as uniforms.
void dealPermutation(std::span<const double> uniforms, std::span<int> pool,
                     std::span<int> dealt);

// Successive permutations of genes positions, each from the next genes
// uniforms of the generator (MersenneTwister or LecuyerCmrg), over buffers
// made once.
template <typename Generator>
class PermutationSampler {
 public:
  using State = typename Generator::State;

  PermutationSampler(const State& state, int genes)
      : generator_(state), uniforms_(genes), pool_(genes), dealt_(genes) {}

  // Valid until the next call.
  std::span<const int> next() {
    generator_.fillUniforms(uniforms_);
    dealPermutation(uniforms_, pool_, dealt_);
    return dealt_;
  }
  State state() const { return generator_.state(); }

 private:
  Generator generator_;
  std::vector<double> uniforms_;
  std::vector<int> pool_;
  std::vector<int> dealt_;
};

PermutationSampler(const MersenneTwister::State&, int) -> PermutationSampler<MersenneTwister>;
PermutationSampler(const LecuyerCmrg::State&, int) -> PermutationSampler<LecuyerCmrg>;

}  // namespace korvanthelmic

#endif
