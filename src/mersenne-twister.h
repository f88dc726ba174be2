// R's Mersenne-Twister continued from a saved state, with R's conversion of
// its words to uniforms in (0, 1). Plain C++; the host reads and stores the
// state.
#ifndef KORVANTHELMIC_MERSENNE_TWISTER_H
#define KORVANTHELMIC_MERSENNE_TWISTER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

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
  // What the next picks.size() uniforms pick from a pool of `remaining`
  // positions that loses one per draw: picks[i] = pickOf(uniform i,
  // remaining - i), straight from the words. remaining >= picks.size().
  void fillPicks(std::span<int> picks, int remaining);

 private:
  void nextBlock();
  template <typename Take>
  void takeWords(std::size_t count, Take take);

  std::array<std::uint32_t, words> word_;
  int next_;
};

}  // namespace korvanthelmic

#endif
