// R's L'Ecuyer-CMRG, bit for bit, in stretches of the stream side by side.
#include "lecuyer-cmrg.h"

#include <algorithm>

#include "pool-pick.h"
#include "processor.h"

namespace korvanthelmic {

namespace {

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

LecuyerCmrg::LecuyerCmrg(const State& state) {
  for (int i = 0; i < stateSize; ++i) seeds_[i] = static_cast<std::uint32_t>(state[i]);
}

LecuyerCmrg::Seeds LecuyerCmrg::seedsAfter(std::size_t draws) const {
  using namespace lecuyer;
  if (draws == bufferSize) return bufferEnd_;
  // From the start of the lane that holds the draw, R's steps the rest.
  const auto lane = static_cast<int>(draws / laneSteps);
  Seeds seeds = laneStartOf(lane);
  for (std::size_t i = static_cast<std::size_t>(lane) * laneSteps; i < draws; ++i) step(seeds);
  return seeds;
}

// Lane 0 starts from the seeds themselves, unreduced if they came so, as
// R's steps would; every other lane from its jump ahead of them.
LecuyerCmrg::Seeds LecuyerCmrg::laneStartOf(int lane) const {
  using namespace lecuyer;
  Seeds start = seeds_;
  if (lane > 0) {
    laneStart(jumps.first[lane], seeds_.data(), m1, start.data());
    laneStart(jumps.second[lane], seeds_.data() + 3, m2, start.data() + 3);
  }
  return start;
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
  LaneSeeds laneSeeds;
  for (int lane = 0; lane < lanes; ++lane) {
    const Seeds start = laneStartOf(lane);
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

// Hands the next `count` uniforms to take(uniforms, how many, how many
// before), a buffer's stretch at a time.
template <typename Take>
void LecuyerCmrg::takeUniforms(std::size_t count, Take take) {
  std::size_t taken = 0;
  while (taken < count) {
    if (next_ == buffer_.size()) {
      if (!buffer_.empty()) seeds_ = bufferEnd_;
      fillBuffer();
    }
    const std::size_t stretch = std::min(buffer_.size() - next_, count - taken);
    take(buffer_.data() + next_, stretch, taken);
    next_ += stretch;
    taken += stretch;
  }
}

void LecuyerCmrg::fillUniforms(std::span<double> uniforms) {
  takeUniforms(uniforms.size(), [&](const double* from, std::size_t count, std::size_t before) {
    std::copy_n(from, count, uniforms.begin() + before);
  });
}

void LecuyerCmrg::fillPicks(std::span<int> picks, int remaining) {
  takeUniforms(picks.size(), [&](const double* from, std::size_t count, std::size_t before) {
    const int left = remaining - static_cast<int>(before);
    for (std::size_t i = 0; i < count; ++i) {
      picks[before + i] = pickOf(from[i], left - static_cast<int>(i));
    }
  });
}

}  // namespace korvanthelmic
