// The pinned analyses of the R tests (tests/testthat/test-pinned.R) scored
// under every build of the walk this machine has. The R tests meet only the
// build the analysis picks; here every build scores the very inputs, from
// R's very generator state, through the same steps as the host, and must
// give the score matrix of the scalar build bit for bit, and leave the
// generator in the state the pinned results keep. tests/cpp/fixtures/
// make-pinned-inputs.R writes the inputs from the R tests' own helpers.
#include <doctest/doctest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "genesets.h"
#include "hit-weights.h"
#include "sampler.h"
#include "scoring.h"
#include "walk-builds.h"

using namespace korvanthelmic;

namespace {

const std::filesystem::path pinnedInputs =
    std::filesystem::path(__FILE__).parent_path() / "fixtures" / "pinned";

MersenneTwister::State readState(const std::string& line) {
  // .Random.seed: the generator kinds, then the Mersenne-Twister's state.
  std::istringstream words(line);
  int kinds = 0;
  words >> kinds;
  REQUIRE(kinds % 100 == 3);
  MersenneTwister::State state{};
  for (std::int32_t& word : state) REQUIRE(static_cast<bool>(words >> word));
  return state;
}

struct PinnedCase {
  std::string name;
  int input;
  int nPerm;
  double weight;
  MersenneTwister::State end;
};

struct PinnedInputs {
  MersenneTwister::State start;
  std::vector<PinnedCase> cases;
};

PinnedInputs readCases() {
  std::ifstream file(pinnedInputs / "cases.txt");
  REQUIRE(file.good());
  PinnedInputs inputs;
  std::string line;
  std::getline(file, line);
  inputs.start = readState(line);
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    PinnedCase c;
    std::string input, nPerm, weight;
    std::getline(fields, c.name, '\t');
    std::getline(fields, input, '\t');
    std::getline(fields, nPerm, '\t');
    std::getline(fields, weight, '\t');
    c.input = std::stoi(input);
    c.nPerm = std::stoi(nPerm);
    c.weight = std::strtod(weight.c_str(), nullptr);
    REQUIRE(static_cast<bool>(std::getline(file, line)));
    c.end = readState(line);
    inputs.cases.push_back(c);
  }
  return inputs;
}

// The scores in the order R passed them, hex floats read exactly.
std::vector<double> readScores(int input) {
  std::ifstream file(pinnedInputs / ("input" + std::to_string(input) + ".scores"));
  REQUIRE(file.good());
  std::vector<double> scores;
  for (std::string value; std::getline(file, value);) {
    scores.push_back(std::strtod(value.c_str(), nullptr));
  }
  return scores;
}

std::vector<std::string> geneNames(std::size_t genes) {
  std::vector<std::string> names;
  for (std::size_t g = 1; g <= genes; ++g) {
    char name[16];
    std::snprintf(name, sizeof name, "g%05zu", g);
    names.push_back(name);
  }
  return names;
}

}  // namespace

TEST_CASE("the pinned analyses score alike under every build this processor has") {
  const PinnedInputs inputs = readCases();
  REQUIRE(inputs.cases.size() == 5);
  for (const PinnedCase& c : inputs.cases) {
    CAPTURE(c.name);
    const std::vector<double> geneScore = readScores(c.input);
    const int genes = static_cast<int>(geneScore.size());
    // The host's steps: the index, the sets read from the file with the
    // bounds the pinned calls pass, the ranks, the scorer.
    const GeneIndex index = buildGeneIndex(geneNames(geneScore.size()));
    const std::string gmt = (pinnedInputs / ("input" + std::to_string(c.input) + ".gmt")).string();
    const GenesetCollection sets = readGenesets(gmt, index, 1, 100000);
    REQUIRE(sets.genesetCount > 0);
    std::vector<int> geneRank(genes);
    fillRanks(geneScore, geneScore, geneRank);
    for (const Tail tail : {Tail::One, Tail::Two}) {
      CAPTURE(tail == Tail::One ? "one-tailed" : "two-tailed");
      const ScoringInput input{geneScore, geneRank, sets.genesetMembers, weighsByScore(c.weight),
                               tail};
      std::vector<double> scalarCells;
      int buildsRun = 0;
      for (const WalkBuildEntry& entry : walkBuildEntries) {
        if (!processorRuns(entry.build)) continue;
        CAPTURE(entry.name);
        RunScorer scorer(input);
        scorer.useBuild(entry.build);
        EsMatrix es(sets.genesetCount, c.nPerm + 1);
        fillScoreColumn(es, 0, scorer, {});
        PermutationSampler sampler(inputs.start, genes);
        fillNullColumns(es, scorer, [&] { return sampler.next(); });
        CHECK(sampler.state() == c.end);
        if (entry.build == WalkBuild::Scalar) {
          scalarCells = es.cells;
        } else {
          REQUIRE(es.cells.size() == scalarCells.size());
          CHECK(std::memcmp(es.cells.data(), scalarCells.data(),
                            sizeof(double) * scalarCells.size()) == 0);
        }
        ++buildsRun;
      }
      CHECK(buildsRun >= 1);
    }
  }
}
