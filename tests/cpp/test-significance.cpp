// Sign counts, normalisation, p- and q-values and the reported rows.
#include <doctest/doctest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "plain-significance.h"
#include "significance.h"

using namespace korvanthelmic;

namespace {

// Checks a significance calculation stage by stage, from sign counts and row normalisation through
// p-values, tail counts and q-values to the rows that get reported. Each matrix row is one set,
// with its observed score in column 0 and its null scores after it. Small hand-worked tables fix
// the expected numbers, and random matrices with a fixed seed compare the results with plain
// versions of the same steps. Where the whole stage is run, signs are counted on the raw scores
// first, because normalisation then overwrites the matrix in place and can change which side a
// value counts on.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

using Row = std::vector<double>;

// Rows given as (observed, null 1, null 2, ...).
EsMatrix matrixOf(const std::vector<Row>& rows) {
  // An empty list still gives one column, so the case without sets is a matrix of 0 rows by 1
  // column that keeps its place for observed scores.
  const int columns = rows.empty() ? 1 : static_cast<int>(rows.front().size());
  EsMatrix es(static_cast<int>(rows.size()), columns);
  for (int set = 0; set < es.rows; ++set) {
    // A ragged table must stop here, because the copy below reads exactly this many values from
    // each row and would run past the end of a shorter one.
    REQUIRE(static_cast<int>(rows[set].size()) == columns);
    for (int run = 0; run < columns; ++run) es.at(set, run) = rows[set][run];
  }
  return es;
}

// Copies a whole row with the observed score first, in the layout matrixOf takes, so that the
// result can be compared with a table row directly.
Row rowOf(const EsMatrix& es, int set) {
  Row row(es.columns);
  for (int run = 0; run < es.columns; ++run) row[run] = es.at(set, run);
  return row;
}

// Set k gets k + 1 members, so with three names the sizes are 1, 2 and 3. A reported size
// therefore tells which set it came from.
GenesetCollection setsNamed(const std::vector<std::string>& names) {
  GenesetCollection sets;
  sets.genesetCount = static_cast<int>(names.size());
  sets.genesetNames = names;
  for (std::size_t k = 0; k < names.size(); ++k) {
    sets.genesetMembers.push_back(std::vector<int>(k + 1, static_cast<int>(k)));
  }
  return sets;
}

// Same value, or both NaN.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void checkRow(const Row& got, const Row& expected) {
  REQUIRE(got.size() == expected.size());
  for (std::size_t run = 0; run < got.size(); ++run) {
    CAPTURE(run);
    if (std::isnan(expected[run]) || std::isinf(expected[run])) {
      CHECK(same(got[run], expected[run]));
    } else {
      CHECK(got[run] == doctest::Approx(expected[run]).epsilon(1e-6));
    }
  }
}

// Compares field by field, so a count added to SignCounts must be added here too or a difference
// in it would go unnoticed.
bool sameCounts(const SignCounts& a, const SignCounts& b) {
  return a.obsNonNeg == b.obsNonNeg && a.obsNeg == b.obsNeg && a.nullNonNeg == b.nullNonNeg &&
         a.nullNeg == b.nullNeg;
}

// The three sets carried through the whole significance stage.
const std::vector<Row> workedRows{
    {0.50, 0.20, 0.70, 0.40},
    {0.30, 0.40, 0.10, -0.20},
    {-0.45, 0.60, -0.10, -0.50},
};

}  // namespace

// The side is decided by v >= 0, which is why -0.0 is non-negative and NaN, failing the
// comparison, is negative. In the worked example the observed 0.50 and 0.30 against -0.45 give 2
// and 1, and the nulls give 3 + 2 + 1 = 6 non-negative and 0 + 1 + 2 = 3 negative.
TEST_CASE("countSigns splits observed and null scores at zero") {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    SignCounts expected;
  };
  const Case cases[] = {
      {"worked example", workedRows, {2, 1, 6, 3}},
      {"zeros of either sign are non-negative", {{-0.0, 0.0, -0.0}, {0.0, -1.0, -0.0}}, {2, 0, 3, 1}},
      {"NaN falls on the negative side", {{NaN, NaN, 1.0}, {1.0, NaN, -1.0}}, {1, 1, 1, 3}},
      {"infinities", {{Inf, -Inf, Inf}}, {1, 0, 1, 1}},
      {"no permutation", {{0.5}, {-0.5}, {0.0}}, {2, 1, 0, 0}},
      {"no set", {}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    CHECK(sameCounts(countSigns(matrixOf(c.rows)), c.expected));
    // The fuzzer's plain reading must give the table's answers too.
    CHECK(sameCounts(plainSignCounts(matrixOf(c.rows)), c.expected));
  }
  // The counts span sets times permutations, which may pass 2^31.
  static_assert(std::is_same_v<decltype(SignCounts::obsNonNeg), std::int64_t>);
  static_assert(std::is_same_v<decltype(SignCounts::obsNeg), std::int64_t>);
  static_assert(std::is_same_v<decltype(SignCounts::nullNonNeg), std::int64_t>);
  static_assert(std::is_same_v<decltype(SignCounts::nullNeg), std::int64_t>);
}

// The divisor is the size of the mean, so signs survive. For S2 the non-negative nulls 0.40 and
// 0.10 have mean 0.25, giving 0.30 / 0.25 = 1.2 for the observed score, while the lone negative
// null is divided by 0.20 and becomes -1.0. The observed score never enters a mean.
TEST_CASE("normaliseEnrichmentScores divides each side by its own null mean") {
  struct Case {
    const char* what;
    Row raw;
    Row expected;
  };
  const Case cases[] = {
      {"worked S1, no negative null", {0.50, 0.20, 0.70, 0.40},
       {1.153846, 0.461538, 1.615385, 0.923077}},
      {"worked S2", {0.30, 0.40, 0.10, -0.20}, {1.2, 1.6, 0.4, -1.0}},
      {"worked S3", {-0.45, 0.60, -0.10, -0.50}, {-1.5, 1.0, -0.333333, -1.666667}},
      // zeros count towards the mean: 0.6 / 3, not 0.6 / 1
      {"zeros lower the mean", {0.5, 0.0, 0.0, 0.6}, {2.5, 0.0, 0.0, 3.0}},
      // a mean of 0: zeros become NaN and a positive observed score +inf
      {"mean of zero", {0.3, 0.0, 0.0, -0.2}, {Inf, NaN, NaN, -1.0}},
      {"mean of zero, observed zero", {0.0, 0.0, -0.0, -0.4}, {NaN, NaN, NaN, -1.0}},
      // a side without null scores keeps its raw values, observed included
      {"no negative null, observed negative", {-0.4, 0.2, 0.6}, {-0.4, 0.5, 1.5}},
      {"no non-negative null, observed positive", {0.7, -0.1, -0.3}, {0.7, -0.5, -1.5}},
      // a NaN null joins the negative mean and spoils it; NaN entries stay
      {"NaN null", {-0.5, NaN, 0.5, -0.5}, {NaN, NaN, 1.0, NaN}},
      {"NaN observed", {NaN, 0.5, -0.5}, {NaN, 1.0, -1.0}},
      {"one-tailed row", {0.8, 0.4, 0.2, 0.6}, {2.0, 1.0, 0.5, 1.5}},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    EsMatrix es = matrixOf({c.raw});
    normaliseEnrichmentScores(es);
    checkRow(rowOf(es, 0), c.expected);
    // Normalisation works in place, so the plain version needs a fresh matrix; reusing es would
    // normalise the scores twice.
    EsMatrix plain = matrixOf({c.raw});
    plainNormalise(plain);
    checkRow(rowOf(plain, 0), c.expected);
  }

  SUBCASE("rows are normalised independently") {
    EsMatrix es = matrixOf(workedRows);
    normaliseEnrichmentScores(es);
    for (int set = 0; set < es.rows; ++set) {
      EsMatrix alone = matrixOf({workedRows[set]});
      normaliseEnrichmentScores(alone);
      // Exact equality is intended: the neighbouring rows must not change even the last bit. It
      // can be used here because no worked row normalises to NaN.
      CHECK(rowOf(es, set) == rowOf(alone, 0));
    }
  }

  SUBCASE("without permutations nothing changes") {
    const std::vector<Row> rows{{0.5}, {-0.25}, {0.0}, {NaN}};
    EsMatrix es = matrixOf(rows);
    normaliseEnrichmentScores(es);
    for (int set = 0; set < es.rows; ++set) {
      CHECK(same(es.at(set, 0), rows[set][0]));
      // The sign bit is checked separately because 0.0 == -0.0 holds, so same() alone would miss a
      // zero that changed sign.
      CHECK(std::signbit(es.at(set, 0)) == std::signbit(rows[set][0]));
    }
  }
}

// p is the number of the row's nulls at or beyond the observed value, divided by its nulls on that
// side. For S1 only 1.615385 of three nulls reaches 1.153846, giving 1/3. For S3 only -1.666667 of
// two negative nulls reaches -1.5, giving 0.5. With no null on the side the division is 0 / 0,
// hence NaN rather than 0 or 1.
TEST_CASE("nominalPValues compares a set with its own row's nulls of the same side") {
  struct Case {
    const char* what;
    Row nes;
    double expected;
  };
  const Case cases[] = {
      {"worked S1", {1.153846, 0.461538, 1.615385, 0.923077}, 1.0 / 3.0},
      {"worked S2", {1.2, 1.6, 0.4, -1.0}, 0.5},
      {"worked S3", {-1.5, 1.0, -0.333333, -1.666667}, 0.5},
      {"equal null counts as extreme", {0.5, 0.5, 0.1, -9.0}, 0.5},
      {"equal negative null counts", {-0.5, -0.5, -0.1, 9.0}, 0.5},
      {"observed zero", {0.0, 0.0, 2.0, -1.0}, 1.0},
      {"observed negative zero", {-0.0, 0.0, 2.0, -1.0}, 1.0},
      {"nothing as extreme", {3.0, 1.0, 2.0, -5.0}, 0.0},
      {"no null on the side", {0.5, -0.1, -0.2}, NaN},
      {"observed +inf", {Inf, NaN, NaN, -1.0}, NaN},
      {"observed +inf, null +inf", {Inf, Inf, 1.0}, 0.5},
      // a NaN observed takes the negative side and nothing is at or beyond it
      {"observed NaN", {NaN, -1.0, 1.0, -2.0}, 0.0},
      {"NaN nulls are on no side", {0.5, NaN, 1.0, 0.2}, 0.5},
      {"no permutation", {0.5}, NaN},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    const std::vector<double> p = nominalPValues(matrixOf({c.nes}));
    REQUIRE(p.size() == 1);
    // The match is exact, which works because an expected 1.0 / 3.0 is the same division of small
    // whole numbers that yields p.
    CHECK(same(p[0], c.expected));
    CHECK(same(plainNominalP(matrixOf({c.nes}), 0), c.expected));
  }
}

// Unlike the nominal p-value, a tail count takes in every row. For the NES of the worked example,
// S1 at 1.153846 has two nulls at or beyond it, 1.615385 in its own row and 1.6 in that of S2, and
// two observed values, its own and 1.2.
TEST_CASE("countTails matches a scan of the whole matrix") {
  // Few distinct values, so ties are everywhere.
  const double pool[] = {0.0, -0.0, NaN, Inf, -Inf, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0, 1e-300};
  // The fixed seed repeats the same matrices on each run with one standard library. Adding,
  // removing or reordering a draw changes all the matrices after it.
  std::mt19937 random(31337);
  std::uniform_real_distribution<double> spread(-3.0, 3.0);
  // Besides small matrices, tall ones whose observed NES crowd together, are
  // spread over the whole range of doubles, or are apart by less than the
  // smallest normal double; and whose observed NES lie on both sides, all at
  // 0 or above, or all below 0, the nulls still on both.
  const auto tallValue = [&](int kind) {
    switch (kind) {
      // Rounds to the nearest half, so 1.3 becomes 2.6, then 3, then 1.5. Hundreds of rows share
      // at most a handful of values, which forces ties.
      case 0: return std::round(spread(random) * 2) / 2;
      case 1: return spread(random) * 1e307;
      case 2: return spread(random) * 1e-310;
      default: return random() % 50 == 0 ? pool[random() % std::size(pool)] : spread(random);
    }
  };
  for (int trial = 0; trial < 480; ++trial) {
    // The last 80 trials are tall, with 50 to 449 rows. The small ones have 0 to 13 rows, so a
    // matrix without sets occurs too, and a single column means there are no nulls.
    const bool tall = trial >= 400;
    const int rows = tall ? 50 + static_cast<int>(random() % 400) : static_cast<int>(random() % 14);
    const int columns = 1 + static_cast<int>(random() % (tall ? 4 : 9));
    // Dividing by 4 before taking the remainder keeps this choice independent of trial % 4, which
    // picks the kind of value. Twelve trials in a row thus cover all four kinds with each of the
    // three settings: 0 leaves the observed side open, 1 makes it non-negative and 2 negative.
    const unsigned observedSide = tall ? (trial / 4) % 3 : 0;
    EsMatrix nes(rows, columns);
    for (int set = 0; set < rows; ++set) {
      // Some rows keep to one side throughout.
      const unsigned shape = random() % 4;
      for (int run = 0; run < columns; ++run) {
        double v = tall ? tallValue(trial % 4)
                        : random() % 3 == 0 ? spread(random) : pool[random() % std::size(pool)];
        // The forced side applies to column 0 alone, so the nulls still follow the shape of their
        // row. Shapes 0 and 3 leave both sides in place.
        const unsigned side = run == 0 && observedSide != 0 ? observedSide : shape;
        // Written as !(v >= 0) so that NaN is caught as well as negative values. Negating NaN
        // would leave it NaN, so it is replaced by 1.0.
        if (side == 1 && !(v >= 0)) v = std::isnan(v) ? 1.0 : -v;
        // A zero needs its own replacement, because negating it gives another zero, which still
        // counts as non-negative.
        if (side == 2 && !(v < 0)) v = std::isnan(v) ? -1.0 : (v == 0 ? -0.5 : -v);
        nes.at(set, run) = v;
      }
    }
    const TailCounts tails = countTails(nes);
    // Both lists must have one entry for each set, in row order, before the loop indexes them.
    REQUIRE(tails.null.size() == static_cast<std::size_t>(rows));
    REQUIRE(tails.observed.size() == static_cast<std::size_t>(rows));
    for (int set = 0; set < rows; ++set) {
      CAPTURE(trial);
      CAPTURE(set);
      CAPTURE(nes.at(set, 0));
      const PlainTails scan = plainTails(nes, set);
      CHECK(tails.null[set] == scan.null);
      CHECK(tails.observed[set] == scan.observed);
    }
  }
}

TEST_CASE("the p-values and the reported rows match their plain reading") {
  // collectResultRows takes the p-values and tail counts in one pass of its
  // own; random matrices of few distinct values, with ties, signed zeros,
  // infinities and NaN, and rows on one side, go through the whole stage.
  const double pool[] = {0.0, -0.0, NaN, Inf, -Inf, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0, 1e-300};
  std::mt19937 random(4242);
  std::uniform_real_distribution<double> spread(-3.0, 3.0);
  for (int trial = 0; trial < 300; ++trial) {
    CAPTURE(trial);
    const int rows = static_cast<int>(random() % 40);
    const int columns = 1 + static_cast<int>(random() % 8);
    EsMatrix es(rows, columns);
    for (int set = 0; set < rows; ++set) {
      const unsigned shape = random() % 4;
      for (int run = 0; run < columns; ++run) {
        double v = random() % 2 == 0 ? spread(random) : pool[random() % std::size(pool)];
        if (shape == 1 && !(v >= 0)) v = std::isnan(v) ? 1.0 : -v;
        if (shape == 2 && !(v < 0)) v = std::isnan(v) ? -1.0 : (v == 0 ? -0.5 : -v);
        es.at(set, run) = v;
      }
    }
    // Counts must come from the raw scores. Normalising {0.3, 0.0, 0.0, -0.2} turns its two zeros
    // into NaN, which would then be counted as negative, and the q-values would get the wrong
    // denominators.
    const SignCounts counts = countSigns(es);
    REQUIRE(sameCounts(counts, plainSignCounts(es)));
    // The copy has to be taken before the next line overwrites es.
    EsMatrix plain = es;
    normaliseEnrichmentScores(es);
    plainNormalise(plain);
    // A mismatch ends the test here, since the later comparisons all start from es and would only
    // repeat the same difference.
    REQUIRE(sameBits(es.cells, plain.cells));

    const std::vector<double> p = nominalPValues(es);
    REQUIRE(p.size() == static_cast<std::size_t>(rows));
    for (int set = 0; set < rows; ++set) CHECK(sameBits(p[set], plainNominalP(es, set)));

    std::vector<std::string> names;
    for (int set = 0; set < rows; ++set) names.push_back("S" + std::to_string(set));
    const GenesetCollection sets = setsNamed(names);
    const Tail tail = trial % 2 == 0 ? Tail::Two : Tail::One;
    // The infinite cut-off drops only sets whose q is NaN, so it exposes values, such as those
    // above 1, that 0.25 would filter out.
    for (const float cutoff : {0.25f, std::numeric_limits<float>::infinity()}) {
      const ResultRows got = collectResultRows(es, counts, sets, cutoff, tail, plainSignif);
      const ResultRows want = plainRows(es, counts, sets, cutoff, tail, plainSignif);
      CHECK(got.genesetName == want.genesetName);
      CHECK(sameBits(got.nes, want.nes));
      CHECK(sameBits(got.nominalP, want.nominalP));
      CHECK(sameBits(got.fdrQ, want.fdrQ));
      CHECK(got.direction == want.direction);
    }
  }
}

// q is the share of the side's nulls in the tail divided by the share of its observed scores in
// the tail. For S2 that is (2/6) / (1/2) = 2/3. The cases at zero tell the sides apart: the
// non-negative one gives (1/2) / (1/1) = 0.5, the negative one would give (1/5) / (1/3) = 0.6. For
// NaN both shares are 0, so the result is 0 / 0.
TEST_CASE("fdrQValue divides the tail fractions of the observed side") {
  struct Case {
    const char* what;
    double observed;
    std::int64_t nullTail;
    std::int64_t observedTail;
    SignCounts counts;
    double expected;
  };
  const SignCounts worked{2, 1, 6, 3};
  const Case cases[] = {
      {"worked S1", 1.153846, 2, 2, worked, 1.0 / 3.0},
      {"worked S2", 1.2, 2, 1, worked, (2.0 / 6.0) / (1.0 / 2.0)},
      {"worked S3", -1.5, 1, 1, worked, 1.0 / 3.0},
      {"above 1, no cap", 1.0, 3, 1, {2, 0, 4, 0}, 1.5},
      {"observed zero uses the non-negative side", 0.0, 1, 1, {1, 3, 2, 5}, 0.5},
      {"observed -0.0 uses the non-negative side", -0.0, 1, 1, {1, 3, 2, 5}, 0.5},
      {"NaN uses the negative side", NaN, 0, 0, {1, 3, 2, 5}, NaN},
      {"no null on the side", 0.5, 0, 1, {1, 0, 0, 3}, NaN},
      {"nothing beyond", 0.5, 0, 1, {1, 0, 3, 0}, 0.0},
      {"counts past 32 bits", 0.5, 3000000000LL, 1, {1, 0, 6000000000LL, 0}, 0.5},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    CHECK(same(fdrQValue(c.observed, c.nullTail, c.observedTail, c.counts), c.expected));
  }
}

TEST_CASE("collectResultRows on the worked example") {
  const SignCounts counts = countSigns(matrixOf(workedRows));
  EsMatrix nes = matrixOf(workedRows);
  normaliseEnrichmentScores(nes);
  const GenesetCollection sets = setsNamed({"S1", "S2", "S3"});

  SUBCASE("cut-off 0.5") {
    // The q-values are 0.3333, 0.6667 and 0.3333, so S2 drops out and the others keep their input
    // order.
    const ResultRows rows = collectResultRows(nes, counts, sets, 0.5f, Tail::Two, plainSignif);
    CHECK(rows.genesetName == std::vector<std::string>{"S1", "S3"});
    // Sizes 1 and 3 show that each size follows its set and not the position in the output, where
    // S3 comes second.
    CHECK(rows.size == std::vector<int>{1, 3});
    REQUIRE(rows.nes.size() == 2);
    CHECK(rows.nes[0] == nes.at(0, 0));  // not rounded
    CHECK(rows.nes[0] == doctest::Approx(1.1538461538));
    CHECK(rows.nes[1] == doctest::Approx(-1.5));
    CHECK(rows.nominalP == std::vector<double>{0.3333, 0.5});
    CHECK(rows.fdrQ == std::vector<double>{0.3333, 0.3333});
    CHECK(rows.direction == std::vector<std::string>{"UP", "DOWN"});
  }

  SUBCASE("the cut-off is compared in single precision") {
    struct Case {
      float cutoff;
      std::vector<std::string> names;
    };
    // The float is widened to double and q is not narrowed. Narrowing 0.3333 to float would make
    // it equal to 0.3333f and let S1 and S3 in, whereas the table expects no rows there. A NaN
    // cut-off selects nothing because every comparison with it is false.
    const Case cases[] = {
        {0.3f, {}},
        // 0.3333f lies just below 0.3333, 0.6667f just above 0.6667
        {0.3333f, {}},
        {0.34f, {"S1", "S3"}},
        {0.6667f, {"S1", "S2", "S3"}},
        {0.7f, {"S1", "S2", "S3"}},
        {-1.0f, {}},
        {std::numeric_limits<float>::quiet_NaN(), {}},
    };
    for (const Case& c : cases) {
      CAPTURE(c.cutoff);
      CHECK(collectResultRows(nes, counts, sets, c.cutoff, Tail::Two, plainSignif).genesetName ==
            c.names);
    }
  }

  SUBCASE("the one-tailed rows carry no direction") {
    // For Tail::One the direction list stays empty instead of holding blanks, so it must not be
    // indexed alongside the other columns. The q-values still use the side of each score, as S3
    // shows with 0.3333 from the negative side.
    const ResultRows rows = collectResultRows(nes, counts, sets, 1.0f, Tail::One, plainSignif);
    CHECK(rows.genesetName.size() == 3);
    CHECK(rows.fdrQ == std::vector<double>{0.3333, 0.6667, 0.3333});
    CHECK(rows.direction.empty());
  }
}

TEST_CASE("collectResultRows rounds and selects with the rounding it is given") {
  // Unrounded, the worked example has p 1/3, 1/2, 1/2 and q 1/3, 2/3, 1/3.
  const SignCounts counts = countSigns(matrixOf(workedRows));
  EsMatrix nes = matrixOf(workedRows);
  normaliseEnrichmentScores(nes);
  const GenesetCollection sets = setsNamed({"S1", "S2", "S3"});
  const RoundSignificant unrounded = [](double value, double) { return value; };
  // Returns the digit count in place of the value, so every p and q reads 4. With a cut-off of 3.9
  // nothing is kept, although the unrounded q-values are at most 2/3, which proves that selection
  // uses the rounded q.
  const RoundSignificant digitsAsked = [](double, double digits) { return digits; };
  // A q of NaN is rejected even by an infinite cut-off, since NaN <= Inf is false.
  const RoundSignificant toNaN = [](double, double) { return NaN; };
  struct Case {
    const char* what;
    RoundSignificant round;
    float cutoff;
    std::vector<std::string> names;
    std::vector<double> p;
    std::vector<double> q;
  };
  const Case cases[] = {
      {"left as computed", unrounded, 0.5f, {"S1", "S3"}, {1.0 / 3.0, 0.5}, {1.0 / 3.0, 1.0 / 3.0}},
      // 4 digits are asked for, and the cut-off applies to what comes back
      {"the digits, at the cut-off", digitsAsked, 4.0f, {"S1", "S2", "S3"}, {4, 4, 4}, {4, 4, 4}},
      {"the digits, above the cut-off", digitsAsked, 3.9f, {}, {}, {}},
      {"NaN", toNaN, std::numeric_limits<float>::infinity(), {}, {}, {}},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    const ResultRows rows = collectResultRows(nes, counts, sets, c.cutoff, Tail::Two, c.round);
    CHECK(rows.genesetName == c.names);
    CHECK(rows.nominalP == c.p);
    CHECK(rows.fdrQ == c.q);
  }
}

TEST_CASE("collectResultRows reports q-values as computed, above 1 and non-finite") {
  SUBCASE("a one-tailed q of 1.5") {
    // Both rows have a null mean of 0.5. At or beyond A's 1.0 lie three of four nulls (1.8, 1.0,
    // 1.0) and one of two observed values, so q is (3/4) / (1/2) = 1.5. For B's 0.6 it is (3/4) /
    // (2/2) = 0.75.
    const std::vector<Row> raw{{0.5, 0.9, 0.1}, {0.3, 0.5, 0.5}};
    const SignCounts counts = countSigns(matrixOf(raw));
    EsMatrix nes = matrixOf(raw);
    normaliseEnrichmentScores(nes);
    checkRow(rowOf(nes, 0), {1.0, 1.8, 0.2});
    checkRow(rowOf(nes, 1), {0.6, 1.0, 1.0});
    const ResultRows rows =
        collectResultRows(nes, counts, setsNamed({"A", "B"}), 2.0f, Tail::One, plainSignif);
    CHECK(rows.genesetName == std::vector<std::string>{"A", "B"});
    CHECK(rows.fdrQ == std::vector<double>{1.5, 0.75});
    CHECK(rows.nominalP == std::vector<double>{0.5, 1.0});
    // Were q capped at 1, A would pass this cut-off; it must drop out and leave B.
    CHECK(collectResultRows(nes, counts, setsNamed({"A", "B"}), 1.0f, Tail::One, plainSignif)
              .genesetName == std::vector<std::string>{"B"});
  }

  SUBCASE("without permutations every q is NaN and nothing is reported") {
    const std::vector<Row> raw{{0.5}, {-0.5}, {0.0}};
    const SignCounts counts = countSigns(matrixOf(raw));
    EsMatrix nes = matrixOf(raw);
    normaliseEnrichmentScores(nes);
    for (const double p : nominalPValues(nes)) CHECK(std::isnan(p));
    const TailCounts tails = countTails(nes);
    for (int set = 0; set < nes.rows; ++set) {
      // With no nulls at all, the null share is 0 / 0, so q is NaN for each set whatever its side.
      CHECK(std::isnan(fdrQValue(nes.at(set, 0), tails.null[set], tails.observed[set], counts)));
    }
    const ResultRows rows =
        collectResultRows(nes, counts, setsNamed({"A", "B", "C"}),
                          std::numeric_limits<float>::infinity(), Tail::Two, plainSignif);
    CHECK(rows.genesetName.empty());
    CHECK(rows.fdrQ.empty());
    CHECK(rows.direction.empty());
  }

  SUBCASE("no set, no row") {
    // Four columns but no rows: the columns alone must not produce a result.
    const EsMatrix nes(0, 4);
    const ResultRows rows =
        collectResultRows(nes, countSigns(nes), setsNamed({}), 1.0f, Tail::Two, plainSignif);
    CHECK(rows.genesetName.empty());
  }

  SUBCASE("a reported set may carry a NaN p-value") {
    // A has no non-negative null of its own, but B's nulls lie beyond it.
    const std::vector<Row> raw{{0.5, -0.1, -0.2}, {0.1, 0.2, 0.4}};
    const SignCounts counts = countSigns(matrixOf(raw));
    EsMatrix nes = matrixOf(raw);
    normaliseEnrichmentScores(nes);
    const ResultRows rows =
        collectResultRows(nes, counts, setsNamed({"A", "B"}), 2.0f, Tail::Two, plainSignif);
    REQUIRE(rows.genesetName.size() == 2);
    CHECK(std::isnan(rows.nominalP[0]));
    // B's nulls normalise to 0.6667 and 1.3333, both beyond A's unscaled 0.5, and A is the only
    // observed value that far out, so q is (2/2) / (1/2) = 2. The cut-off is inclusive, so 2.0
    // lets it through. Selection looks at q alone, which is why the NaN p-value does not remove
    // the row.
    CHECK(rows.fdrQ[0] == 2.0);
  }

  SUBCASE("an observed +inf from a zero mean is reported with q 0") {
    const std::vector<Row> raw{{0.3, 0.0, 0.0, -0.2}};
    // The raw row has two non-negative nulls, so q is (0/2) / (1/1) = 0. Counted after
    // normalising, both would be NaN on the negative side, q would be 0 / 0 and the row would be
    // lost. The p-value uses the normalised row, where no non-negative null is left, and so is
    // NaN.
    const SignCounts counts = countSigns(matrixOf(raw));
    EsMatrix nes = matrixOf(raw);
    normaliseEnrichmentScores(nes);
    const ResultRows rows =
        collectResultRows(nes, counts, setsNamed({"A"}), 0.05f, Tail::Two, plainSignif);
    REQUIRE(rows.genesetName.size() == 1);
    CHECK(rows.nes[0] == Inf);
    CHECK(std::isnan(rows.nominalP[0]));
    CHECK(rows.fdrQ[0] == 0.0);
    CHECK(rows.direction == std::vector<std::string>{"UP"});
  }

  SUBCASE("an observed zero is UP") {
    // Both zeros must give the same row, so the direction has to come from a comparison with 0 and
    // not from the sign bit. The one non-negative null lies beyond zero, hence q = 1.
    for (const double zero : {0.0, -0.0}) {
      const std::vector<Row> raw{{zero, 0.5, -0.5}};
      EsMatrix nes = matrixOf(raw);
      const SignCounts counts = countSigns(nes);
      normaliseEnrichmentScores(nes);
      const ResultRows rows =
          collectResultRows(nes, counts, setsNamed({"Z"}), 1.0f, Tail::Two, plainSignif);
      REQUIRE(rows.genesetName.size() == 1);
      CHECK(rows.fdrQ[0] == 1.0);
      CHECK(rows.direction == std::vector<std::string>{"UP"});
    }
  }
}

TEST_CASE("q-values are rounded to four digits before the cut-off") {
  // One set whose observed NES is 1 and whose nulls are 2 (beyond it) or 0.5:
  // p = q = beyond / permutations.
  struct Case {
    int beyond;
    int permutations;
    float cutoff;
    double roundedQ;
    bool reported;
  };
  const Case cases[] = {
      {1250, 24998, 0.05f, 0.05, true},     // 0.050004 rounds to 0.05
      {1250, 24980, 0.05f, 0.05004, false},  // 0.05004 stays above the cut-off
      {1, 20, 0.05f, 0.05, true},            // 0.05f is a little above 0.05
      {1, 100, 0.01f, 0.01, false},          // 0.01f is a little below 0.01
      {7, 10, 0.7f, 0.7, false},             // and so is 0.7f below 0.7
      {1, 3, 0.3333f, 0.3333, false},
      {0, 10, 0.0f, 0.0, true},
      {0, 10, -1e-30f, 0.0, false},
  };
  for (const Case& c : cases) {
    CAPTURE(c.beyond);
    CAPTURE(c.permutations);
    EsMatrix es(1, c.permutations + 1);
    es.at(0, 0) = 1.0;
    // Runs start at 1 because column 0 holds the observed score. The first nulls up to the wanted
    // number get 2.0, the others 0.5, which stays short of the observed 1.0.
    for (int run = 1; run <= c.permutations; ++run) es.at(0, run) = run <= c.beyond ? 2.0 : 0.5;
    const SignCounts counts = countSigns(es);
    // All scores are positive and share one divisor, so their order and the tail counts survive.
    // With 1 null beyond out of 20 the mean is 0.575, and 1.0, 2.0 and 0.5 become about 1.74, 3.48
    // and 0.87.
    normaliseEnrichmentScores(es);

    const TailCounts tails = countTails(es);
    const double q = fdrQValue(es.at(0, 0), tails.null[0], tails.observed[0], counts);
    // The observed share is 1/1, so q is the plain quotient and can be compared exactly.
    CHECK(q == static_cast<double>(c.beyond) / c.permutations);
    CHECK(plainSignif(q, 4) == c.roundedQ);

    const ResultRows rows =
        collectResultRows(es, counts, setsNamed({"S"}), c.cutoff, Tail::One, plainSignif);
    CHECK(rows.genesetName.size() == (c.reported ? 1u : 0u));
    if (c.reported) {
      CHECK(rows.fdrQ[0] == c.roundedQ);
      // With a single set, its own nulls are all the nulls there are, so p and q come from the
      // same fraction and round alike.
      CHECK(rows.nominalP[0] == c.roundedQ);
    }
  }
}
