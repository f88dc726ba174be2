// Times the scoring alone: every permutation run of an analysis, as
// fillNullColumns scores them, less the time of drawing the same
// permutations with no set to score. Each permutation is drawn when it is
// needed, into one buffer, as the analysis draws them, with a cheap
// generator in place of R's, so the scoring meets its data where it would.
// The shapes are those of bench.R, generated here with a fixed seed (not
// the same genes).
//   g++ -std=c++20 -O2 -ffp-contract=off -DNDEBUG -Isrc bench/scoring-harness.cpp \
//     $(cat tools/core-sources.txt) -o /tmp/scoring-harness
//   /tmp/scoring-harness transcript two weighted 1000 5 [BUILD]
// (shapes: synthetic, transcript, msigdb, or GENES:SETS for sets of
// log-uniform size 15..500 over that many genes)
// (BUILD: scalar, sse2, avx, avx2 or avx512; the scorer's choice by default)
// prints the median seconds of the scoring over the repetitions and a
// checksum of the scores. Build it twice, from two versions of the scoring sources, and run the
// two alternately to compare them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "genesets.h"
#include "scoring.h"

using namespace korvanthelmic;

namespace {

struct Shape {
  std::vector<double> geneScore;
  std::vector<std::vector<int>> sets;
};

std::vector<double> normalScores(int genes, std::mt19937_64& random) {
  std::normal_distribution<double> normal;
  std::vector<double> score(genes);
  for (double& s : score) s = normal(random);
  std::sort(score.begin(), score.end(), std::greater<>());
  return score;
}

// Sets of distinct genes, sizes log-uniform in 15..500, genes equally likely.
Shape logUniformShape(int genes, int sets, unsigned seed) {
  std::mt19937_64 random(seed);
  Shape shape{normalScores(genes, random), {}};
  std::uniform_real_distribution<double> logSize(std::log(15.0), std::log(500.0));
  std::vector<int> pool(genes);
  std::iota(pool.begin(), pool.end(), 0);
  for (int s = 0; s < sets; ++s) {
    const int size = static_cast<int>(std::lround(std::exp(logSize(random))));
    for (int i = 0; i < size; ++i) {
      std::swap(pool[i], pool[i + random() % (genes - i)]);
    }
    shape.sets.emplace_back(pool.begin(), pool.begin() + size);
  }
  return shape;
}

// Sizes log-normal with median 35 within 5..2,000; genes drawn by a
// log-normal popularity, distinct within a set.
Shape msigdbShape(int genes, int sets, unsigned seed) {
  std::mt19937_64 random(seed);
  Shape shape{normalScores(genes, random), {}};
  std::lognormal_distribution<double> size(std::log(35.0), 1.0), popularity(0.0, 1.0);
  std::vector<double> weight(genes);
  for (double& w : weight) w = popularity(random);
  std::discrete_distribution<int> gene(weight.begin(), weight.end());
  std::vector<char> taken(genes, 0);
  for (int s = 0; s < sets; ++s) {
    const int count = std::clamp(static_cast<int>(std::lround(size(random))), 5, 2000);
    std::vector<int> members;
    while (static_cast<int>(members.size()) < count) {
      const int g = gene(random);
      if (!taken[g]) {
        taken[g] = 1;
        members.push_back(g);
      }
    }
    for (const int g : members) taken[g] = 0;
    shape.sets.push_back(std::move(members));
  }
  return shape;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "transcript";
  const Tail tail = argc > 2 && std::strcmp(argv[2], "one") == 0 ? Tail::One : Tail::Two;
  const bool weighted = !(argc > 3 && std::strcmp(argv[3], "unweighted") == 0);
  const int nPerm = argc > 4 ? std::atoi(argv[4]) : 1000;
  const int reps = argc > 5 ? std::atoi(argv[5]) : 5;
  // A build of the walk by name; the scorer's own choice when none is given.
  const std::string buildName = argc > 6 ? argv[6] : "";
  // GENES:SETS: sets of log-uniform size 15..500 over that many genes.
  const std::size_t colon = name.find(':');
  const Shape shape = name == "msigdb"      ? msigdbShape(25000, 15000, 3)
                      : name == "synthetic" ? logUniformShape(20000, 5000, 2)
                      : colon != std::string::npos
                          ? logUniformShape(std::stoi(name.substr(0, colon)),
                                            std::stoi(name.substr(colon + 1)), 4)
                          : logUniformShape(60000, 300, 1);
  const int genes = static_cast<int>(shape.geneScore.size());
  std::vector<int> geneRank(genes);
  fillRanks(shape.geneScore, shape.geneScore, geneRank);

  // Fisher-Yates from the identity each time, on xorshift draws: the same
  // permutations in every repetition and with or without sets.
  std::vector<int> permutation(genes);
  const auto timeRuns = [&](const std::vector<std::vector<int>>& sets, double& checksum) {
    std::uint64_t state = 88172645463325252ULL;
    const auto draw = [&]() -> std::span<const int> {
      std::iota(permutation.begin(), permutation.end(), 0);
      for (int i = genes - 1; i > 0; --i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::swap(permutation[i], permutation[state % static_cast<std::uint64_t>(i + 1)]);
      }
      return permutation;
    };
    const auto start = std::chrono::steady_clock::now();
    const ScoringInput input{shape.geneScore, geneRank, sets, weighted, tail};
    RunScorer scorer(input);
    for (const WalkBuildEntry& entry : walkBuildEntries) {
      if (buildName == entry.name) scorer.useBuild(entry.build);
    }
    EsMatrix es(static_cast<int>(sets.size()), nPerm + 1);
    fillScoreColumn(es, 0, scorer, {});
    fillNullColumns(es, scorer, draw);
    checksum = std::accumulate(es.cells.begin(), es.cells.end(), 0.0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  std::vector<double> seconds;
  double checksum = 0;
  double none = 0;
  for (int rep = 0; rep < reps; ++rep) {
    const double drawing = timeRuns({}, none);
    seconds.push_back(timeRuns(shape.sets, checksum) - drawing);
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%s %s %s nPerm=%d %s: median %.4f s over %d, checksum %.17g\n", name.c_str(),
              tail == Tail::One ? "one" : "two", weighted ? "weighted" : "unweighted", nPerm,
              buildName.empty() ? "default" : buildName.c_str(), seconds[seconds.size() / 2], reps,
              checksum);
}
