// The Mersenne-Twister continued from R's state and the pool draw of a
// permutation.
#include <doctest/doctest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "sampler.h"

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
      MersenneTwister bulk(stateAt(position));
      MersenneTwister single(stateAt(position));
      for (const int length : blocks) {
        std::vector<double> uniforms(length);
        bulk.fillUniforms(uniforms);
        std::vector<double> oneByOne(length);
        for (double& u : oneByOne) u = single.nextUniform();
        CHECK(uniforms == oneByOne);
        CHECK(bulk.state() == single.state());
      }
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

TEST_CASE("the sampler deals every permutation from the next genes uniforms") {
  const int genes = 1000;
  PermutationSampler sampler(stateAt(600), genes);
  MersenneTwister generator(stateAt(600));
  std::vector<double> uniforms(genes);
  std::vector<int> pool(genes), expected(genes);
  for (int k = 0; k < 3; ++k) {
    const std::span<const int> dealt = sampler.next();
    generator.fillUniforms(uniforms);
    dealPermutation(uniforms, pool, expected);
    CHECK(std::equal(dealt.begin(), dealt.end(), expected.begin()));
    std::vector<int> sorted(dealt.begin(), dealt.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> identity(genes);
    std::iota(identity.begin(), identity.end(), 0);
    CHECK(sorted == identity);
  }
  CHECK(sampler.state() == generator.state());
}
