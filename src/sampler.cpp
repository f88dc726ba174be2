// R's Mersenne-Twister, R's L'Ecuyer-CMRG and R's sampler without
// replacement, bit for bit.
#include "sampler.h"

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

// L'Ecuyer-CMRG. R steps the two recurrences in 64-bit integers, one draw at
// a time; each step waits for the one before, which leaves the processor
// idle most of the time. The stream is instead cut into stretches of
// laneSteps draws, lanes of them side by side: every lane starts from the
// state that lane x laneSteps steps give, found by a jump (the steps' matrix
// to that power, computed at compile time), and the lanes advance together,
// in doubles, where every product and difference is an integer below 2^53,
// so exact, and every reduction lands on the residue R's arithmetic gives.
namespace lecuyer {

constexpr std::int64_t m1 = 4294967087;
constexpr std::int64_t m2 = 4294944443;
constexpr std::int64_t a12 = 1403580;
constexpr std::int64_t a13n = 810728;
constexpr std::int64_t a21 = 527612;
constexpr std::int64_t a23n = 1370589;
// R's scale of the difference, just below 1 / (m1 + 1). The difference lies
// from 1 to m1, so the uniform lies from normc to m1 x normc, inside (0, 1):
// R's fix-up of 0 and 1 never has anything to do.
constexpr double normc = 2.328306549295727688e-10;

// The lanes, and the draws of each between two jumps. Sixteen lanes, four
// vectors of four with AVX2, keep the processor busy while each waits for
// its previous step (fewer are slower, more no faster); the steps come in
// threes, so that the three seeds of each recurrence take their turns in
// place rather than shifting every step. A buffer of 6,144 draws leaves the
// jumps, 15 lanes' worth of 3 x 3 products per recurrence, a small share.
constexpr int lanes = 16;
constexpr int laneSteps = 3 * 128;
constexpr std::size_t bufferSize = static_cast<std::size_t>(lanes) * laneSteps;

using Matrix = std::array<std::array<std::uint64_t, 3>, 3>;

// Entries and moduli lie below 2^32, so each product fits in 64 bits.
constexpr Matrix multiply(const Matrix& a, const Matrix& b, std::uint64_t m) {
  Matrix c{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      std::uint64_t sum = 0;
      for (int k = 0; k < 3; ++k) sum = (sum + a[i][k] * b[k][j] % m) % m;
      c[i][j] = sum;
    }
  }
  return c;
}

constexpr Matrix identity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

constexpr Matrix power(Matrix base, int exponent, std::uint64_t m) {
  Matrix result = identity;
  for (; exponent > 0; exponent >>= 1) {
    if (exponent & 1) result = multiply(result, base, m);
    base = multiply(base, base, m);
  }
  return result;
}

// One step of each recurrence on its seeds, oldest first: the two newer
// seeds move down and the new value comes last.
constexpr Matrix step1 = {{{0, 1, 0}, {0, 0, 1}, {m1 - a13n, a12, 0}}};
constexpr Matrix step2 = {{{0, 1, 0}, {0, 0, 1}, {m2 - a23n, 0, a21}}};

struct Jumps {
  // From the start of the buffer to the start of each lane.
  std::array<Matrix, lanes> first;
  std::array<Matrix, lanes> second;
};

constexpr Jumps laneJumps() {
  Jumps jumps{};
  const Matrix stride1 = power(step1, laneSteps, m1);
  const Matrix stride2 = power(step2, laneSteps, m2);
  jumps.first[0] = identity;
  jumps.second[0] = identity;
  for (int lane = 1; lane < lanes; ++lane) {
    jumps.first[lane] = multiply(stride1, jumps.first[lane - 1], m1);
    jumps.second[lane] = multiply(stride2, jumps.second[lane - 1], m2);
  }
  return jumps;
}

constexpr Jumps jumps = laneJumps();

// One recurrence's three seeds jumped ahead by the matrix, as residues: a
// lane starts at least laneSteps steps on, where R's seeds are residues too,
// each new value depending on the seeds only through theirs.
void laneStart(const Matrix& matrix, const std::uint32_t* seeds, std::uint64_t m,
               std::uint32_t* jumped) {
  for (int i = 0; i < 3; ++i) {
    std::uint64_t sum = 0;
    for (int k = 0; k < 3; ++k) sum = (sum + matrix[i][k] * seeds[k] % m) % m;
    jumped[i] = static_cast<std::uint32_t>(sum);
  }
}

// x rounded to the nearest integer, ties to even, for |x| < 2^51: adding
// and taking away 1.5 x 2^52 leaves no fraction, with no instruction beyond
// SSE2's.
inline double roundToInteger(double x) {
  constexpr double rounder = 0x1.8p52;
  return (x + rounder) - rounder;
}

// p modulo m for an integer |p| < 2^53 and m from 2^31 to 2^32. The quotient
// from the reciprocal is within 2^-31 of the true one (|p / m| < 2^21):
// raised by 2^-28, less a half and rounded, it is the floor of the true
// quotient or, within 2^-27 m of the next multiple, one more, which leaves
// r from -32 to m - 1. The second rounding takes one more m off where r is
// negative: r / m - 1/2 lies below -1/2 then and from -1/2 (a tie, which
// rounds to 0) to 1/2 otherwise. Every product is an integer below 2^53,
// so exact. Arithmetic alone, with no comparison: the compiler keeps the
// lanes in vector registers only where no branch is left.
inline double reduce(double p, double m, double inverse) {
  const double r = p - roundToInteger(p * inverse + (0x1p-28 - 0.5)) * m;
  return r - roundToInteger(r * inverse - 0.5) * m;
}

// R's uniform of the two residues: their difference, raised by m1 where it
// is not positive, times normc. Over (-m2, m1) the difference over m1, less
// a half and a little less than half of 1 / m1, rounds to -1 exactly where
// it is not positive.
inline double combine(double p1, double p2) {
  constexpr double inverse1 = 1.0 / static_cast<double>(m1);
  const double difference = p1 - p2;
  const double wrap = roundToInteger(difference * inverse1 - (0.5 + 0x1p-33));
  return (difference - wrap * static_cast<double>(m1)) * normc;
}

// Every lane's three seeds of each recurrence, oldest first in turn 0.
struct LaneSeeds {
  double first[3][lanes];
  double second[3][lanes];
};

// One step of every lane, writing lane l's draw to out[l x laneSteps].
// Step `turn` of three replaces the seeds in place `turn`, the oldest.
template <int turn>
inline void stepLanes(LaneSeeds& seeds, double* out) {
  constexpr double inverse1 = 1.0 / static_cast<double>(m1);
  constexpr double inverse2 = 1.0 / static_cast<double>(m2);
  double* oldest1 = seeds.first[turn];
  const double* middle1 = seeds.first[(turn + 1) % 3];
  double* oldest2 = seeds.second[turn];
  const double* newest2 = seeds.second[(turn + 2) % 3];
  for (int lane = 0; lane < lanes; ++lane) {
    const double p1 = reduce(static_cast<double>(a12) * middle1[lane] -
                                 static_cast<double>(a13n) * oldest1[lane],
                             static_cast<double>(m1), inverse1);
    const double p2 = reduce(static_cast<double>(a21) * newest2[lane] -
                                 static_cast<double>(a23n) * oldest2[lane],
                             static_cast<double>(m2), inverse2);
    oldest1[lane] = p1;
    oldest2[lane] = p2;
    out[lane * laneSteps] = combine(p1, p2);
  }
}

// Advances every lane by laneSteps, writing lane l's draws to
// out[l x laneSteps ...]; a whole number of turns leaves the seeds oldest
// first again. The lanes step on a copy that out cannot overlap, which the
// compiler must know to keep them in vector registers without checks.
KORVANTHELMIC_AVX2_CLONES void advanceLanes(LaneSeeds& seeds, double* out) {
  LaneSeeds lanes = seeds;
  for (int s = 0; s < laneSteps; s += 3) {
    stepLanes<0>(lanes, out + s);
    stepLanes<1>(lanes, out + s + 1);
    stepLanes<2>(lanes, out + s + 2);
  }
  seeds = lanes;
}

// One step of R's own arithmetic.
double step(std::array<std::uint32_t, 6>& seeds) {
  std::int64_t p1 = a12 * static_cast<std::int64_t>(seeds[1]) -
                    a13n * static_cast<std::int64_t>(seeds[0]);
  int k = static_cast<int>(p1 / m1);
  p1 -= k * m1;
  if (p1 < 0) p1 += m1;
  seeds[0] = seeds[1];
  seeds[1] = seeds[2];
  seeds[2] = static_cast<std::uint32_t>(p1);
  std::int64_t p2 = a21 * static_cast<std::int64_t>(seeds[5]) -
                    a23n * static_cast<std::int64_t>(seeds[3]);
  k = static_cast<int>(p2 / m2);
  p2 -= k * m2;
  if (p2 < 0) p2 += m2;
  seeds[3] = seeds[4];
  seeds[4] = seeds[5];
  seeds[5] = static_cast<std::uint32_t>(p2);
  return static_cast<double>(p1 > p2 ? p1 - p2 : p1 - p2 + m1) * normc;
}

}  // namespace lecuyer

}  // namespace

// Defined before its first use: clang makes a function multiversioned only
// at a declaration that precedes every call.
KORVANTHELMIC_AVX2_CLONES void MersenneTwister::convertBlock() {
  for (int i = 0; i < words; ++i) uniform_[i] = toUniform(temper(word_[i]));
}

MersenneTwister::MersenneTwister(const State& state) : next_(state[0]) {
  if (next_ < 0) throw std::invalid_argument("negative position in the generator state");
  for (int i = 0; i < words; ++i) word_[i] = static_cast<std::uint32_t>(state[i + 1]);
  if (next_ < words) convertBlock();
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

LecuyerCmrg::LecuyerCmrg(const State& state) {
  for (int i = 0; i < stateSize; ++i) seeds_[i] = static_cast<std::uint32_t>(state[i]);
}

LecuyerCmrg::Seeds LecuyerCmrg::seedsAfter(std::size_t draws) const {
  using namespace lecuyer;
  if (draws == bufferSize) return bufferEnd_;
  // From the start of the lane that holds the draw, R's steps the rest.
  const auto lane = static_cast<int>(draws / laneSteps);
  Seeds seeds = seeds_;
  if (lane > 0) {
    const Seeds given = seeds_;
    laneStart(jumps.first[lane], given.data(), m1, seeds.data());
    laneStart(jumps.second[lane], given.data() + 3, m2, seeds.data() + 3);
  }
  for (std::size_t i = static_cast<std::size_t>(lane) * laneSteps; i < draws; ++i) step(seeds);
  return seeds;
}

LecuyerCmrg::State LecuyerCmrg::state() const {
  const Seeds seeds = buffer_.empty() ? seeds_ : seedsAfter(next_);
  State state;
  for (int i = 0; i < stateSize; ++i) state[i] = static_cast<std::int32_t>(seeds[i]);
  return state;
}

void LecuyerCmrg::settle() {
  if (buffer_.empty()) return;
  seeds_ = seedsAfter(next_);
  buffer_.clear();
  next_ = 0;
}

double LecuyerCmrg::nextUniform() {
  settle();
  return lecuyer::step(seeds_);
}

void LecuyerCmrg::fillBuffer() {
  using namespace lecuyer;
  // Lane 0 starts from the seeds themselves, unreduced if they came so, as
  // R's steps would.
  LaneSeeds laneSeeds;
  for (int lane = 0; lane < lanes; ++lane) {
    Seeds start = seeds_;
    if (lane > 0) {
      laneStart(jumps.first[lane], seeds_.data(), m1, start.data());
      laneStart(jumps.second[lane], seeds_.data() + 3, m2, start.data() + 3);
    }
    for (int i = 0; i < 3; ++i) {
      laneSeeds.first[i][lane] = static_cast<double>(start[i]);
      laneSeeds.second[i][lane] = static_cast<double>(start[3 + i]);
    }
  }
  buffer_.resize(bufferSize);
  advanceLanes(laneSeeds, buffer_.data());
  // The last lane's seeds are the state after the buffer.
  for (int i = 0; i < 3; ++i) {
    bufferEnd_[i] = static_cast<std::uint32_t>(laneSeeds.first[i][lanes - 1]);
    bufferEnd_[3 + i] = static_cast<std::uint32_t>(laneSeeds.second[i][lanes - 1]);
  }
  next_ = 0;
}

void LecuyerCmrg::fillUniforms(std::span<double> uniforms) {
  std::size_t filled = 0;
  while (filled < uniforms.size()) {
    if (next_ == buffer_.size()) {
      if (!buffer_.empty()) seeds_ = bufferEnd_;
      fillBuffer();
    }
    const std::size_t count = std::min(buffer_.size() - next_, uniforms.size() - filled);
    std::copy_n(buffer_.begin() + next_, count, uniforms.begin() + filled);
    next_ += count;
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


}  // namespace korvanthelmic
