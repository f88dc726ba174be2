// R's Mersenne-Twister and R's sampler without replacement, bit for bit.
#include "sampler.h"

#include <algorithm>
#include <stdexcept>

#include "processor.h"

namespace {

constexpr int shift = 397;
constexpr std::uint32_t twist = 0x9908b0dfU;
constexpr std::uint32_t upperBit = 0x80000000U;
constexpr std::uint32_t lowerBits = 0x7fffffffU;
// The seed R's generator takes when its state was never seeded.
constexpr std::uint32_t unseededSeed = 4357U;
constexpr double twoToMinus32 = 2.3283064365386963e-10;
constexpr double inverse32BitMax = 2.328306437080797e-10;  // 1 / (2^32 - 1)

std::uint32_t temper(std::uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= y >> 18;
  return y;
}

// R never hands out 0 or 1: a zero word becomes half the smallest step. The
// word goes to double through a signed conversion, exact like the unsigned
// one, and the fix-ups are selects, so that a block converts in vector
// registers.
double toUniform(std::uint32_t tempered) {
  const double word =
      static_cast<double>(static_cast<std::int32_t>(tempered ^ upperBit)) + 2147483648.0;
  const double x = word * twoToMinus32;
  const double low = x <= 0.0 ? 0.5 * inverse32BitMax : x;
  return 1.0 - x <= 0.0 ? 1.0 - 0.5 * inverse32BitMax : low;
}

std::uint32_t mix(std::uint32_t upper, std::uint32_t lower, std::uint32_t far) {
  const std::uint32_t y = (upper & upperBit) | (lower & lowerBits);
  return far ^ (y >> 1) ^ ((y & 1U) ? twist : 0U);
}

// Uniform u picks position trunc(u x remaining) of the pool, truncated as
// the sampler's conversion of the product to an index.
int pickOf(double uniform, int remaining) {
  return static_cast<int>(uniform * static_cast<double>(remaining));
}

}  // namespace

MersenneTwister::MersenneTwister(const State& state) : next_(state[0]) {
  if (next_ < 0) throw std::invalid_argument("negative position in the generator state");
  for (int i = 0; i < words; ++i) word_[i] = static_cast<std::uint32_t>(state[i + 1]);
  if (next_ < words) convertBlock();
}

KORVANTHELMIC_AVX2_CLONES void MersenneTwister::convertBlock() {
  for (int i = 0; i < words; ++i) uniform_[i] = toUniform(temper(word_[i]));
}

MersenneTwister::State MersenneTwister::state() const {
  State state;
  state[0] = next_;
  for (int i = 0; i < words; ++i) state[i + 1] = static_cast<std::int32_t>(word_[i]);
  return state;
}

void MersenneTwister::nextBlock() {
  if (next_ == words + 1) {
    std::uint32_t seed = unseededSeed;
    for (std::uint32_t& word : word_) {
      word = seed & 0xffff0000U;
      seed = 69069U * seed + 1U;
      word |= (seed & 0xffff0000U) >> 16;
      seed = 69069U * seed + 1U;
    }
  }
  // The first stretch in whole groups of eight words and the rest apart:
  // loops of a count that vector registers divide are the ones compilers
  // vectorize without being asked.
  constexpr int grouped = (words - shift) / 8 * 8;
  int k = 0;
  for (; k < grouped; ++k) word_[k] = mix(word_[k], word_[k + 1], word_[k + shift]);
  for (; k < words - shift; ++k) word_[k] = mix(word_[k], word_[k + 1], word_[k + shift]);
  for (; k < words - 1; ++k) word_[k] = mix(word_[k], word_[k + 1], word_[k + shift - words]);
  word_[words - 1] = mix(word_[words - 1], word_[0], word_[shift - 1]);
  next_ = 0;
  convertBlock();
}

double MersenneTwister::nextUniform() {
  if (next_ >= words) nextBlock();
  // Converted on its own, as the reference for the blocks.
  return toUniform(temper(word_[next_++]));
}

void MersenneTwister::fillUniforms(std::span<double> uniforms) {
  std::size_t filled = 0;
  while (filled < uniforms.size()) {
    if (next_ >= words) nextBlock();
    const std::size_t count =
        std::min(static_cast<std::size_t>(words - next_), uniforms.size() - filled);
    std::copy_n(uniform_.begin() + next_, count, uniforms.begin() + filled);
    next_ += static_cast<int>(count);
    filled += count;
  }
}

void dealPermutation(std::span<const double> uniforms, std::span<int> pool,
                     std::span<int> dealt) {
  const int n = static_cast<int>(uniforms.size());
  // The picks go into dealt first, so that the swaps below only move
  // indices; the picks and the fresh pool are written in groups of eight,
  // which vector registers take.
  constexpr int group = 8;
  int i = 0;
  for (; i + group <= n; i += group) {
    for (int lane = 0; lane < group; ++lane) {
      dealt[i + lane] = pickOf(uniforms[i + lane], n - i - lane);
    }
  }
  for (; i < n; ++i) dealt[i] = pickOf(uniforms[i], n - i);
  for (i = 0; i + group <= n; i += group) {
    for (int lane = 0; lane < group; ++lane) pool[i + lane] = i + lane;
  }
  for (; i < n; ++i) pool[i] = i;
  for (i = 0; i < n; ++i) {
    const int picked = dealt[i];
    dealt[i] = pool[picked];
    pool[picked] = pool[n - 1 - i];
  }
}

PermutationSampler::PermutationSampler(const MersenneTwister::State& state, int genes)
    : generator_(state), uniforms_(genes), pool_(genes), dealt_(genes) {}

std::span<const int> PermutationSampler::next() {
  generator_.fillUniforms(uniforms_);
  dealPermutation(uniforms_, pool_, dealt_);
  return dealt_;
}
