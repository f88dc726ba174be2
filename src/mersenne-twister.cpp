// R's Mersenne-Twister and its uniforms, bit for bit, a block of words at a
// time in vector registers where the processor has AVX2.
#include "mersenne-twister.h"

#include <algorithm>
#include <stdexcept>

#include "processor.h"

namespace korvanthelmic {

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

// The word as a double through a signed conversion, exact like the unsigned
// one, which SSE2 and AVX2 have.
double wordValue(std::uint32_t word) {
  return static_cast<double>(static_cast<std::int32_t>(word ^ upperBit)) + 2147483648.0;
}

// R never hands out 0 or 1: a zero word becomes half the smallest step. The
// fix-ups are selects, so that a block converts in vector registers.
double toUniform(std::uint32_t tempered) {
  const double x = wordValue(tempered) * twoToMinus32;
  const double low = x <= 0.0 ? 0.5 * inverse32BitMax : x;
  return 1.0 - x <= 0.0 ? 1.0 - 0.5 * inverse32BitMax : low;
}

std::uint32_t mix(std::uint32_t upper, std::uint32_t lower, std::uint32_t far) {
  const std::uint32_t y = (upper & upperBit) | (lower & lowerBits);
  return far ^ (y >> 1) ^ ((y & 1U) ? twist : 0U);
}

// Loops in whole groups of eight and the rest apart: loops of a count that
// vector registers divide are the ones compilers vectorize at -O2.
constexpr std::size_t group = 8;

// The analysis takes picks (pickWords); uniforms in bulk serve
// fillUniforms alone, so this loop has no clone of its own.
void convertWords(const std::uint32_t* words, std::size_t count, double* uniforms) {
  std::size_t i = 0;
  for (; i + group <= count; i += group) {
    for (std::size_t lane = 0; lane < group; ++lane) {
      uniforms[i + lane] = toUniform(temper(words[i + lane]));
    }
  }
  for (; i < count; ++i) uniforms[i] = toUniform(temper(words[i]));
}

// A word w gives the uniform w x 2^-32 exactly, and no word gives 1; a zero
// word, which R lifts to half the smallest step, picks 0 either way. So
// pickOf(uniform, n) truncates w x 2^-32 x n rounded once, which is also
// w x (n x 2^-32): scaling by a power of two is exact. One product per
// draw, with no fix-up.
int pickWord(std::uint32_t word, double scaledRemaining) {
  return static_cast<int>(wordValue(temper(word)) * scaledRemaining);
}

// The remaining counts go scaled, as doubles: every one is an integer below
// 2^31 times 2^-32, so subtracting a lane's offset is exact.
KORVANTHELMIC_AVX2_CLONES void pickWords(const std::uint32_t* words, int count, int remaining,
                                         int* picks) {
  constexpr int lanes = static_cast<int>(group);
  int i = 0;
  for (; i + lanes <= count; i += lanes) {
    const std::uint32_t* const from = words + i;
    int* const to = picks + i;
    const double left = static_cast<double>(remaining - i) * twoToMinus32;
    double value[lanes];
    for (int lane = 0; lane < lanes; ++lane) value[lane] = wordValue(temper(from[lane]));
    for (int lane = 0; lane < lanes; ++lane) {
      to[lane] = static_cast<int>(value[lane] * (left - static_cast<double>(lane) * twoToMinus32));
    }
  }
  for (; i < count; ++i) {
    picks[i] = pickWord(words[i], static_cast<double>(remaining - i) * twoToMinus32);
  }
}

}  // namespace

MersenneTwister::MersenneTwister(const State& state) : next_(state[0]) {
  if (next_ < 0) throw std::invalid_argument("negative position in the generator state");
  for (int i = 0; i < words; ++i) word_[i] = static_cast<std::uint32_t>(state[i + 1]);
}

MersenneTwister::State MersenneTwister::state() const {
  State state;
  state[0] = next_;
  for (int i = 0; i < words; ++i) state[i + 1] = static_cast<std::int32_t>(word_[i]);
  return state;
}

KORVANTHELMIC_AVX2_CLONES void MersenneTwister::nextBlock() {
  if (next_ == words + 1) {
    std::uint32_t seed = unseededSeed;
    for (std::uint32_t& word : word_) {
      word = seed & 0xffff0000U;
      seed = 69069U * seed + 1U;
      word |= (seed & 0xffff0000U) >> 16;
      seed = 69069U * seed + 1U;
    }
  }
  // The first stretch in whole groups, as above.
  constexpr int grouped = (words - shift) / static_cast<int>(group) * static_cast<int>(group);
  int k = 0;
  for (; k < grouped; ++k) word_[k] = mix(word_[k], word_[k + 1], word_[k + shift]);
  for (; k < words - shift; ++k) word_[k] = mix(word_[k], word_[k + 1], word_[k + shift]);
  for (; k < words - 1; ++k) word_[k] = mix(word_[k], word_[k + 1], word_[k + shift - words]);
  word_[words - 1] = mix(word_[words - 1], word_[0], word_[shift - 1]);
  next_ = 0;
}

double MersenneTwister::nextUniform() {
  if (next_ >= words) nextBlock();
  // Converted on its own, as the reference for the blocks.
  return toUniform(temper(word_[next_++]));
}

// Hands the next `count` words to take(words, how many, how many before), a
// block's stretch at a time.
template <typename Take>
void MersenneTwister::takeWords(std::size_t count, Take take) {
  std::size_t taken = 0;
  while (taken < count) {
    if (next_ >= words) nextBlock();
    const std::size_t stretch = std::min(static_cast<std::size_t>(words - next_), count - taken);
    take(word_.data() + next_, stretch, taken);
    next_ += static_cast<int>(stretch);
    taken += stretch;
  }
}

void MersenneTwister::fillUniforms(std::span<double> uniforms) {
  takeWords(uniforms.size(), [&](const std::uint32_t* words, std::size_t count, std::size_t before) {
    convertWords(words, count, uniforms.data() + before);
  });
}

void MersenneTwister::fillPicks(std::span<int> picks, int remaining) {
  takeWords(picks.size(), [&](const std::uint32_t* words, std::size_t count, std::size_t before) {
    pickWords(words, static_cast<int>(count), remaining - static_cast<int>(before), picks.data() + before);
  });
}

}  // namespace korvanthelmic
