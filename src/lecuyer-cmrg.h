// R's L'Ecuyer-CMRG continued from a saved state. Plain C++; the host reads
// and stores the state.
#ifndef KORVANTHELMIC_LECUYER_CMRG_H
#define KORVANTHELMIC_LECUYER_CMRG_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvanthelmic {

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
  // of the stream side by side (see lecuyer-cmrg.cpp).
  void fillUniforms(std::span<double> uniforms);
  // What the next picks.size() uniforms pick from a pool of `remaining`
  // positions that loses one per draw: picks[i] = pickOf(uniform i,
  // remaining - i). remaining >= picks.size().
  void fillPicks(std::span<int> picks, int remaining);

 private:
  using Seeds = std::array<std::uint32_t, stateSize>;
  // The seeds after that many of the buffer's draws.
  Seeds laneStartOf(int lane) const;
  Seeds seedsAfter(std::size_t draws) const;
  // Moves the seeds to the draws handed out and forgets the buffer.
  void settle();
  void fillBuffer();
  template <typename Take>
  void takeUniforms(std::size_t count, Take take);

  // The state at the start of the buffer; with nothing buffered, the state.
  Seeds seeds_;
  // The uniforms from seeds_ on, next_ of them handed out, and the state
  // after the last of them.
  std::vector<double> buffer_;
  std::size_t next_ = 0;
  Seeds bufferEnd_{};
};

}  // namespace korvanthelmic

#endif
