// The Mersenne-Twister and L'Ecuyer-CMRG continued from R's state and the
// pool draw of a permutation.
#include <doctest/doctest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "sampler.h"

using namespace korvanthelmic;

namespace {

// Words from a fixed stream, at the given position.
MersenneTwister::State stateAt(int position, std::uint32_t seed = 99) {
  std::mt19937 words(seed);
  MersenneTwister::State state;
  state[0] = position;
  for (int i = 1; i < MersenneTwister::stateSize; ++i) {
    state[i] = static_cast<std::int32_t>(words());
  }
  return state;
}

// Requests of `lengths` uniforms in bulk, from `state`, against as many
// drawn one at a time: the same uniforms, and the same state after each.
template <class Generator>
void expectBulkAsSingle(const typename Generator::State& state, const std::vector<int>& lengths) {
  Generator bulk(state);
  Generator single(state);
  for (const int length : lengths) {
    CAPTURE(length);
    std::vector<double> uniforms(length);
    bulk.fillUniforms(uniforms);
    std::vector<double> oneByOne(length);
    for (double& u : oneByOne) u = single.nextUniform();
    CHECK(uniforms == oneByOne);
    CHECK(bulk.state() == single.state());
  }
}

// Requests of `lengths` picks in bulk from a pool of `remaining` positions
// that loses one per draw, against pickOf of the uniforms drawn one at a
// time: the same picks, and the same state after each.
template <class Generator>
void expectPicksAsSingle(const typename Generator::State& state, const std::vector<int>& lengths,
                         int remaining) {
  Generator bulk(state);
  Generator single(state);
  for (const int length : lengths) {
    CAPTURE(length);
    CAPTURE(remaining);
    std::vector<int> picks(length);
    bulk.fillPicks(picks, remaining);
    std::vector<int> oneByOne(length);
    for (int i = 0; i < length; ++i) oneByOne[i] = pickOf(single.nextUniform(), remaining - i);
    CHECK(picks == oneByOne);
    CHECK(bulk.state() == single.state());
    remaining -= length;
  }
}

// L'Ecuyer-CMRG seeds from a fixed stream: R's kind of state (each below
// its modulus, as R keeps them), and a few it never keeps, which the
// arithmetic takes all the same.
std::vector<LecuyerCmrg::State> lecuyerStates() {
  std::mt19937 words(41);
  std::vector<LecuyerCmrg::State> states;
  for (int i = 0; i < 4; ++i) {
    LecuyerCmrg::State state;
    for (std::int32_t& word : state) {
      word = static_cast<std::int32_t>(words() % 4294944443U);
    }
    states.push_back(state);
  }
  states.push_back({-1, -1, -1, -1, -1, -1});                  // beyond both moduli
  states.push_back({0, 0, 1, 0, 0, 1});                        // zeros but for one
  states.push_back({-209, -210, 5, -22853, -22854, 7});         // at and below the moduli
  return states;
}

// a x b modulo m, for a and b below 2^32.
std::uint64_t multiplyModulo(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
  return (a % m * (b >> 16) % m * 65536 + a % m * (b & 0xffffU)) % m;
}

// The residue r with a x r = target modulo the prime m.
std::int32_t solveModulo(std::uint64_t a, std::uint64_t target, std::uint64_t m) {
  std::uint64_t inverse = 1;
  for (std::uint64_t base = a, exponent = m - 2; exponent > 0; exponent >>= 1) {
    if (exponent & 1) inverse = multiplyModulo(inverse, base, m);
    base = multiplyModulo(base, base, m);
  }
  return static_cast<std::int32_t>(multiplyModulo(inverse, target, m));
}

// A state of either generator.
template <typename Generator>
typename Generator::State someState();

template <>
MersenneTwister::State someState<MersenneTwister>() {
  return stateAt(600);
}

template <>
LecuyerCmrg::State someState<LecuyerCmrg>() {
  return lecuyerStates()[0];
}

}  // namespace

TEST_CASE("uniforms of the never-seeded state are R's") {
  // R's runif from .Random.seed with position 625: uniforms 1, 2, 624 to 626
  // and 1,300, which span three blocks, and the state left after 1,300.
  const struct {
    int draw;
    double uniform;
  } expected[] = {{1, 0x1.55cc9586p-1},   {2, 0x1.79f11f68p-2},   {624, 0x1.190cba1p-3},
                  {625, 0x1.f2238ce8p-3}, {626, 0x1.d48f06bp-2}, {1300, 0x1.35db6c48p-2}};
  MersenneTwister generator(stateAt(625));
  std::vector<double> uniforms(1300);
  generator.fillUniforms(uniforms);
  for (const auto& e : expected) CHECK(uniforms[e.draw - 1] == e.uniform);
  const MersenneTwister::State after = generator.state();
  CHECK(after[0] == 52);
  CHECK(after[1] == 1489785338);
  CHECK(after[2] == -714450262);
}

TEST_CASE("uniforms in bulk are those drawn one at a time, and so is the state") {
  const int positions[] = {0, 1, 311, 623, 624, 625, 700};
  // Block lengths that end within, at and past the end of the 624 words.
  const std::vector<std::vector<int>> blockRuns = {
      {0, 1}, {623, 1, 624}, {625, 3000}, {5, 1249, 2}, {12000, 12000}};
  for (const int position : positions) {
    for (const std::vector<int>& blocks : blockRuns) {
      CAPTURE(position);
      expectBulkAsSingle<MersenneTwister>(stateAt(position), blocks);
    }
  }
}

TEST_CASE("a zero word gives half the smallest step, never 0") {
  // Tempering keeps a zero word zero. From position 3, word 5 is the third.
  MersenneTwister::State state = stateAt(3);
  state[1 + 5] = 0;
  MersenneTwister single(state);
  MersenneTwister bulk(state);
  std::vector<double> uniforms(4);
  bulk.fillUniforms(uniforms);
  for (int i = 0; i < 2; ++i) single.nextUniform();
  const double smallest = 0.5 * 2.328306437080797e-10;
  CHECK(single.nextUniform() == smallest);
  CHECK(uniforms[2] == smallest);
  CHECK(uniforms[3] > smallest);
  // Even from the largest pool, it picks the pool's front.
  MersenneTwister picking(state);
  std::vector<int> picks(4);
  picking.fillPicks(picks, std::numeric_limits<int>::max());
  CHECK(picks[2] == 0);
  CHECK(picks[3] > 0);
}

TEST_CASE("a state saved and loaded again continues the stream") {
  MersenneTwister whole(stateAt(625, 7));
  MersenneTwister first(stateAt(625, 7));
  std::vector<double> part(1000);
  first.fillUniforms(part);
  MersenneTwister resumed(first.state());
  std::vector<double> all(1500), rest(500);
  whole.fillUniforms(all);
  resumed.fillUniforms(rest);
  CHECK(std::equal(rest.begin(), rest.end(), all.begin() + 1000));
}

TEST_CASE("a negative position is refused") {
  CHECK_THROWS_AS(MersenneTwister(stateAt(-1)), std::invalid_argument);
}

TEST_CASE("dealing a permutation takes from the pool and refills it from its end") {
  // 0.5 of 3 picks 1, the pool becomes (0, 2); 0.9 of 2 picks 2; 0 is left.
  const std::vector<double> uniforms = {0.5, 0.9, 0.1};
  std::vector<int> pool(3, -1), dealt(3, -1);
  dealPermutation(uniforms, pool, dealt);
  CHECK(dealt == std::vector<int>{1, 2, 0});
  // Uniforms just below 1 pick the pool's end every time; tiny ones pick its
  // front, which the last one left then fills.
  std::vector<int> top(4), bottom(4), pool4(4);
  dealPermutation(std::vector<double>(4, 1.0 - 0x1p-33), pool4, top);
  dealPermutation(std::vector<double>(4, 0x1p-33), pool4, bottom);
  CHECK(top == std::vector<int>{3, 2, 1, 0});
  CHECK(bottom == std::vector<int>{0, 3, 2, 1});
}

TEST_CASE("dealing a permutation matches the sampler's loop one draw at a time") {
  // Sizes around the groups of eight the picks are written in.
  std::mt19937 draws(5);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (const int n : {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 1000}) {
    CAPTURE(n);
    std::vector<double> uniforms(n);
    for (double& u : uniforms) u = uniform(draws);
    std::vector<int> pool(n), dealt(n, -1);
    dealPermutation(uniforms, pool, dealt);
    std::vector<int> sub(n), expected(n);
    std::iota(sub.begin(), sub.end(), 0);
    int left = n;
    for (int i = 0; i < n; ++i) {
      const int j = static_cast<int>(left * uniforms[i]);
      expected[i] = sub[j];
      sub[j] = sub[--left];
    }
    CHECK(dealt == expected);
  }
}

TEST_CASE("L'Ecuyer-CMRG uniforms from R's seeds are R's") {
  // R's runif after RNGkind("L'Ecuyer-CMRG"); set.seed(5): uniforms 1, 2,
  // 384 and 385 (where the first stretch of the stream ends), 6,144 to 6,146
  // (where the first buffer ends) and 20,000, and the state after 20,000.
  const LecuyerCmrg::State seeded = {1157214768, -1674567567, -1532971138,
                                     -1249749529, 1302496508,  -253670963};
  const struct {
    int draw;
    double uniform;
  } expected[] = {{1, 0x1.666cac37384bfp-2},     {2, 0x1.34debebaf4fbp-3},
                  {384, 0x1.ac79eecc23121p-1},   {385, 0x1.546c929c98373p-3},
                  {6144, 0x1.93a81347f88fbp-7},  {6145, 0x1.43b9d6e706feap-5},
                  {6146, 0x1.ceb50cbff31a7p-1},  {20000, 0x1.a194a47348c5bp-3}};
  const LecuyerCmrg::State after = {1953820629,  1033452232, -1824668838,
                                    -1706741465, 153721689,  1594568438};
  LecuyerCmrg bulk(seeded);
  std::vector<double> uniforms(20000);
  bulk.fillUniforms(uniforms);
  LecuyerCmrg single(seeded);
  std::vector<double> oneByOne(20000);
  for (double& u : oneByOne) u = single.nextUniform();
  for (const auto& e : expected) {
    CAPTURE(e.draw);
    CHECK(uniforms[e.draw - 1] == e.uniform);
    CHECK(oneByOne[e.draw - 1] == e.uniform);
  }
  CHECK(bulk.state() == after);
  CHECK(single.state() == after);
}

TEST_CASE("L'Ecuyer-CMRG uniforms in bulk are those drawn one at a time, and so is the state") {
  // Requests that end within a stretch, at the end of one (384 draws), of
  // the buffer (6,144) and past it, from the start and from partway in.
  const std::vector<std::vector<int>> requests = {
      {0, 1}, {383, 1, 1}, {384, 384, 5376, 1}, {6143, 1, 6144}, {5, 6144, 20000, 12000}};
  for (const LecuyerCmrg::State& state : lecuyerStates()) {
    for (const std::vector<int>& lengths : requests) {
      CAPTURE(state[0]);
      expectBulkAsSingle<LecuyerCmrg>(state, lengths);
    }
  }
}

TEST_CASE("L'Ecuyer-CMRG draws one at a time after draws in bulk continue the stream") {
  const LecuyerCmrg::State state = lecuyerStates()[1];
  for (const int first : {1, 383, 384, 6143, 6144, 7000}) {
    CAPTURE(first);
    LecuyerCmrg mixed(state);
    LecuyerCmrg single(state);
    std::vector<double> uniforms(first);
    mixed.fillUniforms(uniforms);
    for (int i = 0; i < first; ++i) single.nextUniform();
    for (int i = 0; i < 10; ++i) CHECK(mixed.nextUniform() == single.nextUniform());
    std::vector<double> more(7000), moreOneByOne(7000);
    mixed.fillUniforms(more);
    for (double& u : moreOneByOne) u = single.nextUniform();
    CHECK(more == moreOneByOne);
    CHECK(mixed.state() == single.state());
  }
}

TEST_CASE("L'Ecuyer-CMRG's equal residues give its largest uniform, below 1") {
  // All-zero seeds keep both recurrences at 0: every difference is 0, which
  // R raises by m1, so every uniform is m1 x normc, the largest there is.
  const double largest = 4294967087.0 * 2.328306549295727688e-10;
  CHECK(largest < 1.0);
  LecuyerCmrg bulk({0, 0, 0, 0, 0, 0});
  LecuyerCmrg single({0, 0, 0, 0, 0, 0});
  std::vector<double> uniforms(7000);
  bulk.fillUniforms(uniforms);
  CHECK(std::all_of(uniforms.begin(), uniforms.end(), [&](double u) { return u == largest; }));
  CHECK(single.nextUniform() == largest);
  CHECK(bulk.state() == LecuyerCmrg::State{});
}

TEST_CASE("L'Ecuyer-CMRG reduces values next to a multiple of a modulus as R does") {
  // The first draw of each state steps the recurrences from values 1 below,
  // at, or 1 above a multiple of the modulus, where a quotient estimated
  // from the reciprocal can land on the wrong side of an integer: a12 x
  // seed 2 - a13n x seed 1 for the first recurrence, a21 x seed 6 - a23n x
  // seed 4 for the second. The last state's is 500,000 x m2 exactly, whose
  // quotient from the reciprocal falls just short of 500,000.
  constexpr std::uint64_t m1 = 4294967087U, m2 = 4294944443U;
  constexpr std::uint64_t a12 = 1403580, a13n = 810728, a21 = 527612, a23n = 1370589;
  const std::int32_t atM1 = static_cast<std::int32_t>(m1);  // m1 itself, unreduced
  const std::int32_t atM2 = static_cast<std::int32_t>(m2);
  const std::vector<LecuyerCmrg::State> states = {
      {0, solveModulo(a12, m1 - 1, m1), 3, 0, 5, solveModulo(a21, m2 - 1, m2)},
      {0, solveModulo(a12, 1, m1), 3, 0, 5, solveModulo(a21, 1, m2)},
      {0, atM1, 3, 0, 5, atM2},
      {atM1, 0, 3, atM2, 5, 0},
      {solveModulo(a13n, 1, m1), 0, 3, solveModulo(a23n, 1, m2), 5, 0},
      {solveModulo(a13n, m1 - 1, m1), 0, 3, solveModulo(a23n, m2 - 1, m2), 5, 0},
      {0, solveModulo(a12, m1 - 1, m1), 3, atM2, 5, 0},
      {atM1, 0, 3, 0, 5, solveModulo(a21, m2 - 1, m2)},
      {0, 5, 3, 220532, 5, static_cast<std::int32_t>(4070746079U)},
  };
  for (const LecuyerCmrg::State& state : states) {
    CAPTURE(state[0]);
    CAPTURE(state[1]);
    CAPTURE(state[3]);
    CAPTURE(state[5]);
    LecuyerCmrg bulk(state);
    LecuyerCmrg single(state);
    std::vector<double> uniforms(8);
    bulk.fillUniforms(uniforms);
    for (const double u : uniforms) CHECK(u == single.nextUniform());
    CHECK(bulk.state() == single.state());
  }
}

TEST_CASE("a L'Ecuyer-CMRG state saved and loaded again continues the stream") {
  for (const int part : {1, 383, 384, 1000, 6144, 6145}) {
    CAPTURE(part);
    LecuyerCmrg whole(lecuyerStates()[2]);
    LecuyerCmrg first(lecuyerStates()[2]);
    std::vector<double> head(part);
    first.fillUniforms(head);
    LecuyerCmrg resumed(first.state());
    std::vector<double> all(part + 7000), rest(7000);
    whole.fillUniforms(all);
    resumed.fillUniforms(rest);
    CHECK(std::equal(rest.begin(), rest.end(), all.begin() + part));
  }
}

TEST_CASE_TEMPLATE("picks in bulk are those of the uniforms drawn one at a time", Generator,
                   MersenneTwister, LecuyerCmrg) {
  // Requests that end within, at and past the end of a block of words (624)
  // or of uniforms (6,144), from pools small and large: past 2^21
  // positions a pick's product no longer holds every bit of the uniform's.
  const std::vector<std::vector<int>> requests = {
      {1, 7, 8, 9}, {623, 1, 624, 625}, {6143, 1, 6144, 3000}, {20000}};
  for (const int extra : {0, 1, 60000, (1 << 21) - 30000, (1 << 21) + 1,
                          std::numeric_limits<int>::max() - 40000}) {
    for (const std::vector<int>& lengths : requests) {
      const int requested = std::accumulate(lengths.begin(), lengths.end(), 0);
      expectPicksAsSingle<Generator>(someState<Generator>(), lengths, requested + extra);
    }
  }
}

TEST_CASE_TEMPLATE("the sampler deals every permutation from the next genes uniforms", Generator,
                   MersenneTwister, LecuyerCmrg) {
  // Gene counts around the stretch of picks the sampler takes at a time
  // (2,048), past a block of either generator, and on either side of the
  // largest pool held in 16 bits (65,536).
  for (const int genes : {1, 2, 1000, 2047, 2048, 2049, 7000, 65536, 65537}) {
    CAPTURE(genes);
    PermutationSampler<Generator> sampler(someState<Generator>(), genes);
    Generator generator(someState<Generator>());
    std::vector<double> uniforms(genes);
    std::vector<int> pool(genes), expected(genes);
    std::vector<int> identity(genes);
    std::iota(identity.begin(), identity.end(), 0);
    for (int k = 0; k < 3; ++k) {
      const std::span<const int> dealt = sampler.next();
      generator.fillUniforms(uniforms);
      dealPermutation(uniforms, pool, expected);
      CHECK(std::equal(dealt.begin(), dealt.end(), expected.begin(), expected.end()));
      std::vector<int> sorted(dealt.begin(), dealt.end());
      std::sort(sorted.begin(), sorted.end());
      CHECK(sorted == identity);
    }
    CHECK(sampler.state() == generator.state());
  }
}
