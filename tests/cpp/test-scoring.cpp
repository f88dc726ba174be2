// Running-sum enrichment scores, observed and under a dealt permutation.
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "genesets.h"
#include "hit-weights.h"
#include "literal-score.h"
#include "processor.h"
#include "scoring.h"
#include "walk-layout.h"

using namespace korvanthelmic;

namespace {

using Members = std::vector<std::vector<int>>;

// Everything one scoring call needs, with the observed ranks computed the way
// the analysis computes them.
struct Scorer {
  std::vector<double> geneScore;
  std::vector<int> geneRank;
  Members sets;

  explicit Scorer(std::vector<double> scores, Members members = {})
      : geneScore(std::move(scores)), geneRank(geneScore.size()), sets(std::move(members)) {
    fillRanks(geneScore, geneScore, geneRank);
  }

  ScoringInput input(bool weighted, Tail tail) const {
    return ScoringInput{geneScore, geneRank, sets, weighted, tail};
  }

  // Scores one set as the analysis does.
  double score(const std::vector<int>& members, bool weighted, Tail tail,
               std::span<const int> dealt = {}) const {
    const Members one{members};
    RunScorer scorer(ScoringInput{geneScore, geneRank, one, weighted, tail});
    double value = -99.0;
    scorer.scoreRun(dealt, std::span<double>(&value, 1));
    return value;
  }
};

// The running sum walked gene by gene down the list, with the hit positions
// given directly; returns its largest value and its lowest value, both
// starting from 0.
struct Walk {
  double highest = 0.0;
  double lowest = 0.0;
};

Walk walkEveryGene(const std::vector<double>& geneScore, const std::vector<bool>& hit,
                   bool weighted) {
  const int n = static_cast<int>(geneScore.size());
  int hits = 0;
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    if (hit[i]) {
      ++hits;
      total += weighted ? std::fabs(geneScore[i]) : 1.0;
    }
  }
  Walk walk;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    sum += hit[i] ? (weighted ? std::fabs(geneScore[i]) : 1.0) / total
                  : -1.0 / static_cast<double>(n - hits);
    walk.highest = std::max(walk.highest, sum);
    walk.lowest = std::min(walk.lowest, sum);
  }
  return walk;
}

const Tail bothTails[] = {Tail::One, Tail::Two};

}  // namespace

TEST_CASE("scores of small worked sets") {
  struct Case {
    const char* what;
    std::vector<double> geneScore;
    std::vector<int> members;
    bool weighted;
    double oneTailed;
    double twoTailed;
  };
  const std::vector<double> four{4, 2, -1, -3};
  const std::vector<double> six{2.5, 1.5, 1.0, -0.5, -1.0, -3.0};
  const Case cases[] = {
      // -0.5 before the hit is offered before the equally large 0.5 after it
      {"one middle gene", {3, 2, 1}, {1}, false, 0.5, -0.5},
      {"one middle gene, weighted", {3, 2, 1}, {1}, true, 0.5, -0.5},
      // the later -0.5 does not displace the first 0.5
      {"top and bottom", four, {0, 3}, false, 0.5, 0.5},
      {"top and bottom, weighted", four, {0, 3}, true, 4.0 / 7.0, 4.0 / 7.0},
      {"members listed backwards", four, {3, 0}, false, 0.5, 0.5},
      {"members listed backwards, weighted", four, {3, 0}, true, 4.0 / 7.0, 4.0 / 7.0},
      {"two lowest genes", six, {4, 5}, false, 0.0, -1.0},
      {"two lowest genes, weighted", six, {4, 5}, true, 0.0, -1.0},
      {"two highest genes", six, {0, 1}, false, 1.0, 1.0},
      {"two highest genes, weighted", six, {0, 1}, true, 1.0, 1.0},
      // every 5 ranks 1: c = 1, 0, -1 and the penalty turns negative
      {"tied ranks", {5, 5, 5, 1}, {0, 1, 2}, false, 2.0, 2.0},
      // more entries than genes: the miss step and the penalties turn negative
      {"gene repeated beyond N", {3, 2, 1}, {0, 0, 0, 0}, false, 0.25, -2.25},
      // every step is 0/0: only the value before the first hit can be taken
      {"weighted, all member scores 0", {3, 0, -1, -2, -4}, {1}, true, 0.0, -0.25},
      {"weighted, all member scores 0, tied", {2, 0, 0, -1}, {1, 2}, true, 0.0, -0.5},
      {"weighted, zero score at the top", {0, -1, -2}, {0}, true, 0.0, 0.0},
      {"unweighted, zero member score", {3, 0, -1, -2, -4}, {1}, false, 0.75, 0.75},
      // no miss: every penalty is 0 * inf = NaN and nothing is ever taken
      {"every gene once", four, {2, 0, 3, 1}, false, 0.0, 0.0},
      {"every gene once, weighted", four, {0, 1, 2, 3}, true, 0.0, 0.0},
      {"empty set", four, {}, false, 0.0, 0.0},
      {"empty set, weighted", four, {}, true, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    Scorer scorer(c.geneScore);
    CHECK(scorer.score(c.members, c.weighted, Tail::One) == c.oneTailed);
    CHECK(scorer.score(c.members, c.weighted, Tail::Two) == c.twoTailed);
  }
}

TEST_CASE("scores agree with a gene-by-gene walk") {
  // Distinct scores of both signs, so every score is found at its own
  // position. Sets range from a few genes in a long list to most of it.
  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> value(-3.0, 3.0);
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 2 + static_cast<int>(random() % (trial % 2 ? 40 : 600));
    std::vector<double> geneScore(n);
    for (double& s : geneScore) s = value(random);
    std::sort(geneScore.begin(), geneScore.end(), std::greater<>());
    REQUIRE(std::adjacent_find(geneScore.begin(), geneScore.end()) == geneScore.end());

    std::vector<int> genes(n);
    std::iota(genes.begin(), genes.end(), 0);
    std::shuffle(genes.begin(), genes.end(), random);
    const int largest = trial % 3 == 0 ? std::min(n - 1, 6) : n - 1;
    const int size = 1 + static_cast<int>(random() % largest);
    const std::vector<int> members(genes.begin(), genes.begin() + size);

    std::vector<int> dealt(n);
    std::iota(dealt.begin(), dealt.end(), 0);
    std::shuffle(dealt.begin(), dealt.end(), random);

    const Scorer scorer(geneScore, {members});
    for (const bool weighted : {false, true}) {
      for (const bool permuted : {false, true}) {
        CAPTURE(trial);
        CAPTURE(n);
        CAPTURE(size);
        CAPTURE(weighted);
        CAPTURE(permuted);
        // Gene g carries the score at position dealt[g], so with distinct
        // scores its hit sits at dealt[g] in the list.
        std::vector<bool> hit(n, false);
        for (const int m : members) hit[permuted ? dealt[m] : m] = true;
        const Walk walk = walkEveryGene(geneScore, hit, weighted);
        const std::span<const int> run =
            permuted ? std::span<const int>(dealt) : std::span<const int>();

        CHECK(scorer.score(members, weighted, Tail::One, run) ==
              doctest::Approx(walk.highest).epsilon(1e-12));
        const double two = scorer.score(members, weighted, Tail::Two, run);
        CHECK(std::fabs(two) ==
              doctest::Approx(std::max(walk.highest, -walk.lowest)).epsilon(1e-12));
        if (std::fabs(walk.highest + walk.lowest) > 1e-9) {
          CHECK((two > 0) == (walk.highest > -walk.lowest));
        }
      }
    }
  }
}

TEST_CASE("a collection scores like each set on its own, run after run, in every build and batch") {
  // Ranks with ties, genes in many sets and listed twice in one, empty sets,
  // and collections of distinct ranks and no gene listed twice, whose walks
  // meet their hits at rising ranks; one scorer serves every run of a
  // collection, as in an analysis, scoring the permutations one at a time or
  // in batches of every size.
  std::mt19937 random(99);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  for (int trial = 0; trial < 120; ++trial) {
    const int n = 1 + static_cast<int>(random() % (trial % 2 ? 10 : 300));
    std::vector<double> geneScore(n);
    for (double& s : geneScore) s = trial % 3 ? std::round(value(random) * 4) / 4 : value(random);
    std::sort(geneScore.begin(), geneScore.end(), std::greater<>());
    if (trial % 5 == 0) std::swap(geneScore.front(), geneScore.back());  // out of order
    std::vector<int> geneRank(n);
    fillRanks(geneScore, geneScore, geneRank);
    Members sets(random() % 12);
    const bool distinctMembers = trial % 6 == 0;
    for (std::vector<int>& members : sets) {
      if (distinctMembers) {
        std::vector<int> genes(n);
        std::iota(genes.begin(), genes.end(), 0);
        std::shuffle(genes.begin(), genes.end(), random);
        members.assign(genes.begin(), genes.begin() + random() % (n + 1));
      } else {
        members.resize(random() % (2 * n));
        for (int& m : members) m = static_cast<int>(random() % n);
      }
    }
    // Scores drawn from a continuum are distinct, and so are their ranks
    // where the scores are in order.
    if (distinctMembers && trial % 5 != 0) {
      REQUIRE(buildWalkLayout(hitWeights(geneScore), geneRank, sets).risingHits);
    }
    for (const bool weighted : {false, true}) {
      for (const Tail tail : bothTails) {
        RunScorer scorer(ScoringInput{geneScore, geneRank, sets, weighted, tail});
        // Enough runs for every build to score a batch of four.
        constexpr int runs = 16;
        std::vector<std::vector<int>> dealt(runs);  // run 0 is the observed one
        for (int run = 1; run < runs; ++run) {
          dealt[run].resize(n);
          std::iota(dealt[run].begin(), dealt[run].end(), 0);
          std::shuffle(dealt[run].begin(), dealt[run].end(), random);
        }
        // Each build of the walk in turn, whatever the collection would choose.
        const int batch = 1 + trial % RunScorer::batchRuns;
        const std::vector<std::vector<double>> column = scoreInBatches(scorer, dealt, sets.size(), batch);
        for (int run = 0; run < runs; ++run) {
          const std::vector<double> expected =
              literalColumn(geneScore, geneRank, sets, dealt[run], weighted, tail);
          for (std::size_t set = 0; set < sets.size(); ++set) {
            CAPTURE(trial);
            CAPTURE(weighted);
            CAPTURE(run);
            CAPTURE(set);
            CHECK(std::memcmp(&column[run][set], &expected[set], sizeof(double)) == 0);
          }
        }
      }
    }
  }
}

// The processor asked here directly, not through the scorer's own checks, so
// that a build wrongly thought missing fails rather than goes untested: a
// build runs where processor.h makes the x86 builds and the processor
// reports every feature the registry names for it (the system's own list,
// /proc/cpuinfo, in which the kernel leaves out what it does not save).
// Where there is no such list, the scorer's answer is taken, with a note.
namespace {
#if defined(KORVANTHELMIC_X86)
std::optional<std::set<std::string>> processorFlags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string word; words >> word;) flags.insert(word);
    return flags;
  }
  return std::nullopt;
}
#endif

bool processorHas(WalkBuild build) {
  std::istringstream features(walkBuildEntry(build).features);
  std::string feature;
  if (!(features >> feature)) return true;  // needs nothing
#if defined(KORVANTHELMIC_X86)
  static const std::optional<std::set<std::string>> flags = processorFlags();
  if (!flags) {
    MESSAGE("no /proc/cpuinfo: the scorer's own check of the processor is taken");
    return processorRuns(build);
  }
  do {
    if (!flags->contains(feature)) return false;
  } while (features >> feature);
  return true;
#else
  return false;
#endif
}

// The last build in the registry that the processor has, of those taking
// four walks or more at a time only where genes are in many sets.
WalkBuild expectedFastest(bool genesInManySets) {
  WalkBuild fastest = WalkBuild::Scalar;
  for (const WalkBuildEntry& entry : walkBuildEntries) {
    if ((entry.lanes < 4 || genesInManySets) && processorHas(entry.build)) fastest = entry.build;
  }
  return fastest;
}
}  // namespace

TEST_CASE("every build the processor has runs and scores alike, and no other runs") {
  // Genes in one or two sets each, and in many, so both kinds of lists are
  // walked; distinct ranks, and a gene listed twice in one set or none, so
  // that walks meet their hits at rising ranks or not.
  std::mt19937 random(7);
  const int n = 400;
  std::vector<double> geneScore(n);
  for (double& s : geneScore) s = std::normal_distribution<double>()(random);
  std::sort(geneScore.begin(), geneScore.end(), std::greater<>());
  std::vector<int> geneRank(n);
  fillRanks(geneScore, geneScore, geneRank);
  std::vector<int> dealt(n);
  std::iota(dealt.begin(), dealt.end(), 0);
  std::shuffle(dealt.begin(), dealt.end(), random);
  std::vector<int> genes(n);
  std::iota(genes.begin(), genes.end(), 0);
  for (const auto& [setsPerGene, listedTwice] : {std::pair{1, false}, std::pair{1, true},
                                                 std::pair{9, false}, std::pair{9, true}}) {
    CAPTURE(setsPerGene);
    CAPTURE(listedTwice);
    Members sets(12 * setsPerGene);
    for (std::vector<int>& members : sets) {
      std::shuffle(genes.begin(), genes.end(), random);
      members.assign(genes.begin(), genes.begin() + n / 12);
    }
    if (listedTwice) sets[0].push_back(sets[0][0]);
    const WalkLayout layout = buildWalkLayout(hitWeights(geneScore), geneRank, sets);
    CHECK(layout.risingHits == !listedTwice);
    CHECK(layout.onceInEachSet == !listedTwice);
    for (const bool weighted : {false, true}) {
      for (const Tail tail : bothTails) {
        RunScorer scorer(ScoringInput{geneScore, geneRank, sets, weighted, tail});
        CHECK(scorer.build() == expectedFastest(setsPerGene > 1));
        const std::vector<double> expected =
            literalColumn(geneScore, geneRank, sets, dealt, weighted, tail);
        for (const WalkBuild build : everyWalkBuild) {
          CAPTURE(walkBuildEntry(build).name);
          CHECK(processorRuns(build) == processorHas(build));
          if (!processorHas(build)) {
            CHECK_THROWS_AS(scorer.useBuild(build), std::invalid_argument);
            continue;
          }
          scorer.useBuild(build);
          CHECK(scorer.build() == build);
          std::vector<double> column(sets.size(), -99.0);
          scorer.scoreRun(dealt, column);
          CHECK(std::memcmp(column.data(), expected.data(), sizeof(double) * column.size()) == 0);
        }
      }
    }
  }
}

TEST_CASE("the layout check finds a layout that breaks what the walks rely on") {
  std::vector<double> geneScore{3.0, 2.0, 2.0, 1.0, -1.0, -2.0, -4.0, -5.0};
  std::vector<int> geneRank(geneScore.size());
  fillRanks(geneScore, geneScore, geneRank);
  for (const Members& sets : {Members{{0, 1, 2}, {2, 3}, {3, 4, 5, 6}, {1, 7, 7}, {6}},
                              Members{{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 5},
                                      {0, 1, 2, 4, 5}, {0, 1, 3, 4, 5}}}) {
    const std::vector<double> hitWeight = hitWeights(geneScore);
    const WalkLayout layout = buildWalkLayout(hitWeight, geneRank, sets);
    CHECK_NOTHROW(checkWalkLayout(layout, hitWeight, geneRank, sets));
    const std::function<void(WalkLayout&)> breaks[] = {
        [](WalkLayout& l) { std::swap(l.setOfWalk[0], l.setOfWalk[1]); },
        [](WalkLayout& l) { l.slotOfGene[0] = l.slotOfGene[1]; },
        [](WalkLayout& l) { l.inOrder = !l.inOrder; },
        [](WalkLayout& l) { l.missStep[0] *= 2; },
        [](WalkLayout& l) { l.narrowIndices = !l.narrowIndices; },
        [](WalkLayout& l) { l.narrow.setOfEntry.back() = 0; },
        [](WalkLayout& l) { std::swap(l.listsOfMember.front(), l.listsOfMember.back()); },
        [](WalkLayout& l) { ++l.narrow.groupMembers.front(); },
        [](WalkLayout& l) { l.groupCommon.push_back(0); },
        [](WalkLayout& l) { l.listsOfMember.pop_back(); },
        [](WalkLayout& l) { l.risingHits = !l.risingHits; },
        [](WalkLayout& l) { l.onceInEachSet = !l.onceInEachSet; },
    };
    for (std::size_t b = 0; b < std::size(breaks); ++b) {
      CAPTURE(b);
      WalkLayout broken = layout;
      breaks[b](broken);
      CHECK_THROWS_AS(checkWalkLayout(broken, hitWeight, geneRank, sets), std::logic_error);
    }
  }
}

TEST_CASE("a batch of more runs than it has room for, a column short, or a run not dealt is refused") {
  Scorer scorer({2.0, 1.0, -1.0}, {{0, 2}});
  RunScorer runScorer(scorer.input(true, Tail::One));
  const std::vector<int> dealt{2, 0, 1};
  std::vector<std::vector<double>> column(RunScorer::batchRuns + 1, std::vector<double>(1));
  std::vector<std::span<const int>> batchDealt(RunScorer::batchRuns + 1, dealt);
  std::vector<std::span<double>> batchColumns(column.begin(), column.end());
  CHECK_THROWS_AS(runScorer.scoreRuns(batchDealt, batchColumns), std::invalid_argument);
  batchDealt.resize(2);
  batchColumns.resize(1);
  CHECK_THROWS_AS(runScorer.scoreRuns(batchDealt, batchColumns), std::invalid_argument);

  CHECK_THROWS_AS(runScorer.dealRun(-1, dealt), std::invalid_argument);
  CHECK_THROWS_AS(runScorer.dealRun(RunScorer::batchRuns, dealt), std::invalid_argument);
  // Run 1 dealt, run 0 not: the batch of two cannot be scored, and a
  // scoring clears what was dealt.
  runScorer.dealRun(1, dealt);
  batchColumns.assign(column.begin(), column.begin() + 2);
  CHECK_THROWS_AS(runScorer.scoreDealt(batchColumns), std::invalid_argument);
  runScorer.dealRun(0, dealt);
  runScorer.dealRun(1, dealt);
  runScorer.scoreDealt(batchColumns);
  CHECK(column[1][0] == scorer.score({0, 2}, true, Tail::One, dealt));
  CHECK_THROWS_AS(runScorer.scoreDealt(batchColumns), std::invalid_argument);
  batchColumns.assign(column.begin(), column.end());
  CHECK_THROWS_AS(runScorer.scoreDealt(batchColumns), std::invalid_argument);
}

TEST_CASE("collections on either side of 16-bit set and member indices score alike") {
  // Membership entries go up to four times the last spare walk after the
  // sets, member genes by their place among all members (in the streams and
  // in the slots a run deals them to): 16,384 walks less the spare ones and
  // 65,536 member genes are the largest that fit in 16 bits, one more of
  // either does not.
  struct Shape {
    int genes;
    int sets;
    int membersPerSet;
  };
  constexpr int mostSets = 16384 - spareWalks;
  const Shape shapes[] = {
      {300, mostSets, 2}, {300, mostSets + 1, 2}, {65536, 2, 32768}, {65537, 2, 32769}};
  std::mt19937 random(5);
  for (const Shape& shape : shapes) {
    std::vector<double> geneScore(shape.genes);
    for (double& s : geneScore) s = std::round(std::normal_distribution<double>()(random) * 64) / 64;
    std::sort(geneScore.begin(), geneScore.end(), std::greater<>());
    std::vector<int> geneRank(shape.genes);
    fillRanks(geneScore, geneScore, geneRank);
    // Every gene in some set; the first set lists one gene twice.
    Members sets(shape.sets);
    for (int set = 0; set < shape.sets; ++set) {
      for (int i = 0; i < shape.membersPerSet; ++i) {
        sets[set].push_back((set * shape.membersPerSet + i) % shape.genes);
      }
    }
    sets[0].push_back(sets[0][0]);
    for (const bool weighted : {false, true}) {
      for (const Tail tail : bothTails) {
        RunScorer scorer(ScoringInput{geneScore, geneRank, sets, weighted, tail});
        std::vector<double> column(sets.size());
        std::vector<int> dealt(shape.genes);
        std::iota(dealt.begin(), dealt.end(), 0);
        std::shuffle(dealt.begin(), dealt.end(), random);
        for (const std::vector<int>& run : {std::vector<int>{}, dealt}) {
          scorer.scoreRun(run, column);
          const std::vector<double> expected =
              literalColumn(geneScore, geneRank, sets, run, weighted, tail);
          CAPTURE(shape.genes);
          CAPTURE(shape.sets);
          CHECK(std::memcmp(column.data(), expected.data(), sizeof(double) * column.size()) == 0);
        }
      }
    }
  }
}

TEST_CASE("a permutation run ranks a gene by the score it was dealt") {
  // Tie-heavy scores: searching a dealt score stops at the rank of the gene
  // that score came from, so scoring through dealt must equal scoring the
  // permuted scores after ranking them afresh.
  std::mt19937 random(7);
  const double levels[] = {3.0, 1.5, 1.5, 0.5, 0.0, 0.0, -0.0, -1.0, -1.0, -2.5};
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 2 + static_cast<int>(random() % 30);
    std::vector<double> geneScore(n);
    for (double& s : geneScore) s = levels[random() % std::size(levels)];
    std::stable_sort(geneScore.begin(), geneScore.end(), std::greater<>());

    std::vector<int> members(1 + random() % n);
    for (int& m : members) m = static_cast<int>(random() % n);  // repeats allowed
    std::vector<int> dealt(n);
    std::iota(dealt.begin(), dealt.end(), 0);
    std::shuffle(dealt.begin(), dealt.end(), random);

    std::vector<double> permuted(n);
    for (int g = 0; g < n; ++g) permuted[g] = geneScore[dealt[g]];
    std::vector<int> permutedRank(n);
    fillRanks(permuted, geneScore, permutedRank);

    const Scorer scorer(geneScore);
    for (const bool weighted : {false, true}) {
      for (const Tail tail : bothTails) {
        CAPTURE(trial);
        CAPTURE(weighted);
        const double expected = literalScore(geneScore, permutedRank, members, {}, weighted, tail);
        CHECK(scorer.score(members, weighted, tail, dealt) == expected);
      }
    }
  }
}

TEST_CASE("a permutation run totals the dealt scores, and steps by the scores at the ranks") {
  // An increasing vector is searched wrongly: its own ranks are 2, 1, 0, so
  // the score at a gene's rank is not the score the gene carries.
  struct Case {
    const char* what;
    std::vector<int> dealt;
    double oneTailed;
    double twoTailed;
  };
  const Case cases[] = {
      // total 3 (the score at rank 2), step 3: the sum ends at 1 - 1
      {"observed", {}, 0.0, -1.0},
      // total |1| (gene 0's own dealt score), step 3 at rank 2
      {"identity", {0, 1, 2}, 2.0, 2.0},
      // total 3 (dealt from gene 2), step 1 at rank 0
      {"reversed", {2, 1, 0}, 1.0 / 3.0, 1.0 / 3.0},
  };
  Scorer scorer({1, 2, 3});
  REQUIRE(scorer.geneRank == std::vector<int>{2, 1, 0});
  for (const Case& c : cases) {
    CAPTURE(c.what);
    CHECK(scorer.score({0}, true, Tail::One, c.dealt) == c.oneTailed);
    CHECK(scorer.score({0}, true, Tail::Two, c.dealt) == c.twoTailed);
  }
}

TEST_CASE("a rank outside the gene list is refused before any run") {
  const std::vector<double> geneScore{3, 2, 1};
  const Members sets{{1}};
  const std::vector<int> beyond{0, 3, 1};
  for (const bool weighted : {false, true}) {
    for (const Tail tail : bothTails) {
      try {
        RunScorer scorer(ScoringInput{geneScore, beyond, sets, weighted, tail});
        FAIL("no exception for a rank past the end");
      } catch (const std::out_of_range& e) {
        CHECK(std::string(e.what()) == "Index out of bounds: [index=3; extent=3].");
      }
    }
  }
  const std::vector<int> negative{0, -1, 1};
  CHECK_THROWS_WITH_AS(RunScorer(ScoringInput{geneScore, negative, sets, true, Tail::Two}),
                       "Index out of bounds: [index=-1; extent=3].", std::out_of_range);
}

TEST_CASE("fillScoreColumn writes one column, every set in order") {
  Scorer scorer({4, 2, -1, -3}, {{0, 3}, {}, {1}, {2, 3}});
  RunScorer runScorer(scorer.input(true, Tail::Two));
  EsMatrix es(4, 3);
  std::fill(es.cells.begin(), es.cells.end(), 9.0);
  const std::vector<int> dealt{3, 2, 1, 0};
  fillScoreColumn(es, 1, runScorer, dealt);
  for (int set = 0; set < es.rows; ++set) {
    CAPTURE(set);
    CHECK(es.at(set, 0) == 9.0);
    CHECK(es.at(set, 1) == scorer.score(scorer.sets[set], true, Tail::Two, dealt));
    CHECK(es.at(set, 2) == 9.0);
  }
  CHECK(es.at(1, 1) == 0.0);  // the empty set is written too
}

TEST_CASE("fillNullColumns draws one permutation per column, in column order") {
  // A stand-in for the random source: it deals fixed permutations in turn and
  // keeps each alive until the next draw.
  struct Dealer {
    std::vector<std::vector<int>> permutations;
    std::vector<int> current;
    int draws = 0;
    std::span<const int> operator()() {
      current = permutations[draws % permutations.size()];
      ++draws;
      return current;
    }
  };
  const std::vector<std::vector<int>> permutations{
      {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {1, 0, 4, 2, 3}, {2, 4, 0, 3, 1}};

  for (const Tail tail : bothTails) {
    for (const bool weighted : {false, true}) {
      CAPTURE(weighted);
      Scorer scorer({2.0, 1.0, 0.5, -0.5, -2.0}, {{0, 1}, {3}, {}, {4, 2, 0}});
      RunScorer runScorer(scorer.input(weighted, tail));
      EsMatrix es(4, 5);
      for (int set = 0; set < es.rows; ++set) es.at(set, 0) = 100.0 + set;
      Dealer dealer{permutations, {}, 0};
      fillNullColumns(es, runScorer, std::ref(dealer));
      CHECK(dealer.draws == 4);
      for (int set = 0; set < es.rows; ++set) {
        CAPTURE(set);
        CHECK(es.at(set, 0) == 100.0 + set);
        for (int run = 1; run < es.columns; ++run) {
          CAPTURE(run);
          CHECK(es.at(set, run) ==
                scorer.score(scorer.sets[set], weighted, tail, permutations[run - 1]));
        }
      }
      // The identity deal reproduces the observed scores.
      for (int set = 0; set < es.rows; ++set) {
        CHECK(es.at(set, 1) == scorer.score(scorer.sets[set], weighted, tail));
      }
    }
  }

  SUBCASE("permutations are drawn even with no set to score") {
    Scorer scorer({2.0, 1.0, 0.5, -0.5, -2.0});
    EsMatrix es(0, 4);
    Dealer dealer{permutations, {}, 0};
    RunScorer runScorer(scorer.input(false, Tail::One));
    fillNullColumns(es, runScorer, std::ref(dealer));
    CHECK(dealer.draws == 3);
  }

  SUBCASE("no permutation column, no draw") {
    Scorer scorer({2.0, 1.0, 0.5, -0.5, -2.0}, {{0}});
    EsMatrix es(1, 1);
    Dealer dealer{permutations, {}, 0};
    RunScorer runScorer(scorer.input(false, Tail::One));
    fillNullColumns(es, runScorer, std::ref(dealer));
    CHECK(dealer.draws == 0);
    CHECK(es.at(0, 0) == 0.0);
  }
}
