// Gene index, rank lookup, field splitting and the gene-set reader.
#include <doctest/doctest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "gene-set-rules.h"
#include "genesets.h"

using namespace korvanthelmic;

namespace {

// A NaN compares false with everything, itself included, so in the rank tables it stands for a
// value that is neither above, below nor equal to a score.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

using Names = std::vector<std::string>;
using Members = std::vector<std::vector<int>>;

// Searches each score in the very vector it came from, so an entry is where that search stops and
// need not be the score's own index. The ranks start at -1, which no table expects, so an entry
// left unwritten shows up as a mismatch.
std::vector<int> ranksOf(const std::vector<double>& scores) {
  std::vector<int> ranks(scores.size(), -1);
  fillRanks(scores, scores, ranks);
  return ranks;
}

// G1, G2, G3 at positions 0, 1, 2, and an empty name at 3 that no field of a
// gene-set text can ever match.
const Names testNames{"G1", "G2", "G3", ""};

// Built on the first call and then shared by the tests through a const reference, so no case can
// change it for another. The numbers in the Members tables are positions in testNames: 0 for G1, 1
// for G2, 2 for G3.
const GeneIndex& testIndex() {
  static const GeneIndex index = buildGeneIndex(testNames);
  return index;
}

// Names and members run in parallel, and the count is stored apart from both, so the sizes are
// compared first. In the expectations {} with {} means that no set was kept, while {"S"} with {{}}
// means one set kept without a single match.
void checkCollection(const GenesetCollection& sets, const Names& names, const Members& members) {
  CHECK(sets.genesetCount == static_cast<int>(sets.genesetNames.size()));
  CHECK(sets.genesetMembers.size() == sets.genesetNames.size());
  CHECK(sets.genesetNames == names);
  CHECK(sets.genesetMembers == members);
}

// A scratch directory that goes away with the test.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korv-gmt-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the string's own buffer,
    // and pattern holds the real directory name afterwards. On failure REQUIRE throws out of the
    // constructor, so the destructor does not run on an unset path.
    REQUIRE(mkdtemp(pattern.data()) != nullptr);
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    // Removing entries needs write and search permission on the directory itself, so the owner's
    // rights are restored before the removal. Errors go into ignored, because an exception leaving
    // a destructor would end the whole test run.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
  }
  // Writing to a name already used replaces the old content, which lets the table loops reuse one
  // file name. Binary mode keeps CR, LF and NUL bytes as given. The stream is closed on return, so
  // the content has been flushed before the caller opens the returned path.
  std::string write(const std::string& name, const std::string& content) const {
    const std::filesystem::path file = path / name;
    std::ofstream out(file, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    REQUIRE(out.good());
    return file.string();
  }
};

// Until the test ends, opens the FIFO every few seconds, which releases a
// reader blocked on it: a reader that wrongly waits for a writer
// fails the test instead of hanging it.
class FifoReleaser {
 public:
  explicit FifoReleaser(std::string path)
      : path_(std::move(path)), thread_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          // wait_for returns the value of ended_: false after five quiet seconds, which leads to
          // one more release, and true once the destructor has spoken, which ends the loop. The
          // condition is also tested before the first wait, so an end announced before the thread
          // gets here is not missed.
          while (!done_.wait_for(lock, std::chrono::seconds(5), [this] { return ended_; })) {
            // On Linux a FIFO opened with O_RDWR does not wait for a peer and counts as a writer,
            // so a reader stuck in open goes on. Closing the descriptor at once then lets that
            // reader see end of file instead of waiting for data.
            const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
          }
        }) {}
  ~FifoReleaser() {
    {
      // The flag changes under the mutex so that the change cannot fall between the thread's test
      // of ended_ and its going to sleep, where the notification would be lost. The join comes
      // last, as the thread uses the other members until it ends.
      const std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    done_.notify_one();
    thread_.join();
  }

 private:
  const std::string path_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool ended_ = false;
  // Declared last because members are initialised in declaration order: the thread starts running
  // at once and needs the path, the mutex, the condition variable and ended_ to exist already.
  std::thread thread_;
};

// The message of what readGenesets throws for path, or "" when it returns.
// An endless device read by mistake ends after a few chunks.
std::string readError(const std::string& path) {
  // Counts the calls readGenesets makes to its callback. The sixteenth throws a runtime_error,
  // which the catch below turns into the text "read as a file", so a device such as /dev/zero
  // gives a wrong message rather than an endless test.
  int chunks = 0;
  try {
    readGenesets(path, testIndex(), 0, 100, [&] {
      if (++chunks == 16) throw std::runtime_error("read as a file");
    });
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST_CASE("findRank stops where the binary search stops") {
  struct Case {
    std::vector<double> scores;
    double x;
    int expected;
  };
  const std::vector<double> five{5, 4, 3, 2, 1};
  // The expected values fit a search that halves the range from 0 to 4 and answers with the last
  // position probed. For 3.5 it probes 2 (3 is too small), 0 (5 is too large) and then 1, so the
  // answer is 1. For 2.5 it probes 2 and then 3, so the answer is 3. The result is therefore a
  // position in the vector even when the value is not among the scores.
  const Case cases[] = {
      // values between, above and below the scores: one of the two neighbours
      {five, 6, 0},   {five, 5.5, 0}, {five, 4.5, 1}, {five, 3.5, 1},
      {five, 2.5, 3}, {five, 1.5, 4}, {five, 0.5, 4}, {five, Inf, 0},
      {five, -Inf, 4},
      // a NaN stops the search at the first probe, wherever it sits
      {five, NaN, 2},
      {{5, 4, NaN, 2, 1}, 1, 2},
      {{5, NaN, 3}, 5, 1},
      // the two zeros compare equal
      {{1, 0, -1}, -0.0, 1},
      {{1, -0.0, -1}, 0.0, 1},
      // a single score is found for anything
      {{7}, 7, 0},    {{7}, 100, 0},  {{7}, -100, 0}, {{7}, NaN, 0},
      {{2, 1}, 3, 0}, {{2, 1}, 1.5, 1}, {{2, 1}, 0, 1}, {{2, 2}, 2, 0},
  };
  for (const Case& c : cases) {
    CAPTURE(c.x);
    CAPTURE(c.scores.size());
    CHECK(findRank(c.scores, c.x) == c.expected);
  }
}

TEST_CASE("fillRanks ranks every score where its own search stops") {
  struct Case {
    std::vector<double> scores;
    std::vector<int> expected;
  };
  // In the first case the middle position 2 already holds a 2, so all three ties get rank 2 and
  // ranks 1 and 3 stay unused. In the ascending case the search still assumes descending order:
  // looking for 1 it probes 2, 3 and 4, finds larger values each time and ends at 4.
  const Case cases[] = {
      // tied values share the first position the search probes in their run
      {{3, 2, 2, 2, 1}, {0, 2, 2, 2, 4}},
      {{5, 5, 5}, {1, 1, 1}},
      {{2, 2, 1, 1}, {1, 1, 2, 2}},
      {{9, 7, 4, 1, -2, -8}, {0, 1, 2, 3, 4, 5}},
      // the order is trusted, not checked
      {{1, 2, 3, 4, 5}, {4, 4, 2, 0, 0}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    CAPTURE(c.scores.size());
    CHECK(ranksOf(c.scores) == c.expected);
  }

  SUBCASE("values searched in another vector") {
    const std::vector<double> scores{5, 4, 3, 2, 1};
    const std::vector<double> values{1, 5, 3.5, 3, 0};
    // The ranks follow the values, one entry for each in their order, not the scores. Here 3.5
    // lies between two scores and gets 1, and 0 lies below them all and gets the last position, 4.
    std::vector<int> ranks(values.size(), -1);
    fillRanks(values, scores, ranks);
    CHECK(ranks == std::vector<int>{4, 0, 1, 2, 4});
  }
}

TEST_CASE("buildGeneIndex strips one layer of quotes and keeps the last position") {
  struct Case {
    const char* what;
    Names names;
    GeneIndex expected;
  };
  // A leading quote alone decides: such a name loses its first and its last character, whatever
  // the last one is, so "abc with no closing quote becomes ab. Without a leading quote nothing is
  // removed. Quoted and plain spellings of a name meet in one key, and the later position wins.
  const Case cases[] = {
      {"repeated name", {"A", "B", "A"}, {{"A", 2}, {"B", 1}}},
      {"leading quote only", {"\"abc"}, {{"ab", 0}}},
      {"lone quote", {"\""}, {{"", 0}}},
      {"empty pair", {"\"\""}, {{"", 0}}},
      {"trailing quote only", {"abc\""}, {{"abc\"", 0}}},
      {"two pairs", {"\"\"x\"\""}, {{"\"x\"", 0}}},
      {"quoted then plain", {"\"A\"", "B", "A"}, {{"A", 2}, {"B", 1}}},
      {"plain then quoted", {"A", "\"A\"", "B"}, {{"A", 1}, {"B", 2}}},
      {"empty name", {"", "G"}, {{"", 0}, {"G", 1}}},
      {"case and spaces kept", {"g1", "G1", " G1"}, {{"g1", 0}, {"G1", 1}, {" G1", 2}}},
      {"no names", {}, {}},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    CHECK(buildGeneIndex(c.names) == c.expected);
    // The fuzzer's reference reading must give the table's answers too.
    CHECK(referenceIndex(c.names) ==
          std::map<std::string, int>(c.expected.begin(), c.expected.end()));
  }
}

TEST_CASE("split appends the maximal runs of non-delimiters") {
  struct Case {
    std::string text;
    std::string delimiters;
    Names expected;
  };
  // Each character of the delimiter string separates on its own, and neighbouring delimiters act
  // as one, so no empty field comes out. With no delimiters the whole text is one field, unless it
  // is empty too.
  const Case cases[] = {
      {"", "\t", {}},
      {"\t\t\t", "\t", {}},
      {"a", "\t", {"a"}},
      {"\ta\t\tb\t", "\t", {"a", "b"}},
      {"a b\t c ", "\t", {"a b", " c "}},
      {"a, b;;c,", ", ;", {"a", "b", "c"}},
      {"abc", "", {"abc"}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    CAPTURE(c.text);
    Names fields;
    split(c.text, fields, c.delimiters);
    CHECK(fields == c.expected);
    CHECK(referenceSplit(c.text, c.delimiters) == c.expected);
  }

  // split does not clear the list it is given, so a caller that reuses one vector for several
  // lines has to empty it between them. A text of delimiters alone adds nothing.
  SUBCASE("fields already in the list stay in front") {
    Names fields{"x"};
    split("a\tb", fields, "\t");
    split("\t", fields, "\t");
    split("c", fields, "\t");
    CHECK(fields == Names{"x", "a", "b", "c"});
  }
}

TEST_CASE("readGenesets keeps the lines whose matched size lies within the bounds") {
  const ScratchDir dir;
  struct Case {
    const char* what;
    std::string text;
    int minSize;
    int maxSize;
    Names names;
    Members members;
  };
  // The first non-empty field is the name, and the fields after it are looked up one by one. The
  // size held against the bounds is the number of matches, repeats included: G2 twice counts as 2,
  // and an unknown description counts as 0. Negative bounds are not plain numbers here: a minimum
  // of -1 drops even a set with one match, while a maximum of -1 lifts the limit.
  const Case cases[] = {
      {"description looked up like a gene", "S\tdesc\tG1\tG2\n", 0, 100, {"S"}, {{0, 1}}},
      {"description that is a gene counts", "S\tG3\tG1\n", 0, 100, {"S"}, {{2, 0}}},
      {"empty description", "S\t\tG1\tG2\n", 0, 100, {"S"}, {{0, 1}}},
      {"TAB before the name", "\tS\tdesc\tG1\n", 0, 100, {"S"}, {{0}}},
      {"name only, minimum 0", "S\n", 0, 100, {"S"}, {{}}},
      {"name only, minimum 1", "S\n", 1, 100, {}, {}},
      {"gene twice", "S\tG2\tG2\n", 0, 100, {"S"}, {{1, 1}}},
      {"name equal to a gene", "G1\tG2\n", 0, 100, {"G1"}, {{1}}},
      {"quoted gene field", "S\t\"G1\"\tG2\n", 0, 100, {"S"}, {{1}}},
      {"no case folding, no trimming", "S\tg1\tG1 \t G2\tG3\n", 0, 100, {"S"}, {{2}}},
      {"space belongs to the name", "S G1\tG2\n", 0, 100, {"S G1"}, {{1}}},
      {"bounds equal to the size", "S\tG1\tG2\n", 2, 2, {"S"}, {{0, 1}}},
      {"size below the minimum", "S\tG1\tG2\n", 3, 100, {}, {}},
      {"size above the maximum", "S\tG1\tG2\n", 0, 1, {}, {}},
      {"minimum above maximum", "S\tG1\tG2\n", 2, 1, {}, {}},
      {"negative minimum keeps nothing", "S\n" "T\tG1\n", -1, 100, {}, {}},
      {"negative maximum sets no limit", "S\tG1\tG2\tG3\tG1\n", 0, -1, {"S"}, {{0, 1, 2, 0}}},
      {"negative maximum, minimum still holds", "S\tG1\n" "T\tG1\tG2\n", 2, -1, {"T"}, {{0, 1}}},
      {"last line without LF", "A\tG1\nB\tG2", 0, 100, {"A", "B"}, {{0}, {1}}},
      {"final LF adds no line", "A\tG1\n", 0, 100, {"A"}, {{0}}},
      {"empty and TAB-only lines are no sets", "\nA\tG1\n\n\t\t\n\t\n", 0, 100, {"A"}, {{0}}},
      {"byte-order mark stays in the name", "\xEF\xBB\xBFS\tG1\n", 0, 100,
       {"\xEF\xBB\xBFS"}, {{0}}},
      {"byte-order mark before a gene name", "\xEF\xBB\xBFG1\tG2\n", 0, 100,
       {"\xEF\xBB\xBFG1"}, {{1}}},
      {"CRLF line endings", "A\tG1\r\nB\tG2\r\n", 0, 100, {"A", "B"}, {{0}, {1}}},
      {"CR closing the text", "A\tG1\r", 0, 100, {"A"}, {{0}}},
      {"CRLF after a name only", "A\r\n", 0, 100, {"A"}, {{}}},
      {"lone CR alone on a line", "\r\nA\tG1\n\r", 0, 100, {"A"}, {{0}}},
      {"CR inside a line stays", "A\tG1\rG2\tG3\n", 0, 100, {"A"}, {{2}}},
      {"CR opening a line stays", "\rA\tG1\n", 0, 100, {"\rA"}, {{0}}},
      {"only one CR goes before the LF", "A\tG1\r\r\n", 0, 100, {"A"}, {{}}},
      {"CR before a TAB stays on its field", "A\tG1\r\tG2\r\n", 0, 100, {"A"}, {{1}}},
      {"empty text", "", 0, 100, {}, {}},
      {"single LF", "\n", 0, 100, {}, {}},
      {"duplicate names are two sets", "S\tG1\nS\tG2\n", 0, 100, {"S", "S"}, {{0}, {1}}},
      {"file order kept, dropped lines skipped", "C\tG3\nX\nA\tG1\tG2\n", 1, 100,
       {"C", "A"}, {{2}, {0, 1}}},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    checkCollection(readGenesets(dir.write("case.gmt", c.text), testIndex(), c.minSize, c.maxSize),
                    c.names, c.members);
    // The reference reader has to meet the same hand-written answers. The file tests further down
    // use it as their expectation for texts that have no table entry, so its agreement here is
    // what gives those comparisons their worth.
    checkCollection(referenceParse(c.text, referenceIndex(testNames), c.minSize, c.maxSize),
                    c.names, c.members);
  }

  // doctest runs the test case again from its start for each subcase, so the table above is
  // repeated before it and dir is a fresh directory each time.
  SUBCASE("an empty gene name is never matched") {
    // The index holds "" at position 3; no field is ever empty.
    const GenesetCollection sets =
        readGenesets(dir.write("empty-name.gmt", "S\t\t\tG1\t\t\n"), testIndex(), 0, 100);
    checkCollection(sets, {"S"}, {{0}});
  }

  SUBCASE("an empty index matches nothing") {
    // No field can match, yet the set is kept with an empty member list, because its size of 0
    // still meets the minimum of 0.
    const GenesetCollection sets =
        readGenesets(dir.write("no-index.gmt", "S\tG1\tG2\n"), GeneIndex{}, 0, 100);
    checkCollection(sets, {"S"}, {{}});
  }
}

TEST_CASE("readGenesets reads the file as it is") {
  const ScratchDir dir;

  SUBCASE("bytes reach the reader unchanged") {
    // The text with a NUL needs its explicit length, as a string built from the bare literal would
    // stop at that byte. The 10 takes in the nine characters written and the literal's closing
    // NUL, so a last line holding a single NUL follows the LF.
    const std::string texts[] = {
        "A\tG1\r\nB\tG2\r\n",
        "\xEF\xBB\xBFS\tdesc\tG1\tG3\n",
        "A\tG1\rG2\tG3\nB\tG2\r",
        std::string("A\tG1\0\tG2\n", 10),  // a NUL does not end the text
        "",
        // CRs: only one right before the end of a line goes.
        "A\tG1\r\r\nB\r\tG2\n\r\n\r\tG3\r",
        "\r\rC\tG1\r\tG2\r\r",
        // Fields longer than every gene name, or prefixes of one.
        "S\tG1x\tG12345\tG\tG1\tG2\tG33\n",
        // More matches than an upper bound of 3 before the line ends.
        "M\tG1\tG1\tG1\tG1\tG2\nN\tG3\tG2\tG1\n",
    };
    // Pairs of minimum and maximum. With {2, 3} the line M, which has five matches, is dropped and
    // N, which has three, is kept, so giving up on an oversized line must not disturb the one
    // after it. {0, -1} keeps the sets of any size, and {-1, -1} keeps none.
    const std::pair<int, int> bounds[] = {{0, 100}, {1, 1}, {2, 3}, {0, -1}, {-1, -1}};
    for (const std::string& text : texts) {
      const std::string path = dir.write("sets.gmt", text);
      for (const auto& [minSize, maxSize] : bounds) {
        CAPTURE(text);
        CAPTURE(minSize);
        CAPTURE(maxSize);
        const GenesetCollection fromFile = readGenesets(path, testIndex(), minSize, maxSize);
        const GenesetCollection fromText =
            referenceParse(text, referenceIndex(testNames), minSize, maxSize);
        CHECK(fromFile.genesetCount == fromText.genesetCount);
        CHECK(fromFile.genesetNames == fromText.genesetNames);
        CHECK(fromFile.genesetMembers == fromText.genesetMembers);
      }
    }
  }

  SUBCASE("a line ending, CR or field split across the boundary of two reads") {
    // Each text puts its tail across the first 64 KiB boundary.
    const std::string filler(65536 - 3, 'x');
    const std::string tails[] = {"\tG1\r\nB\tG2", "\tG1\rG2\tG3", "\tG\r\r\nT\tG1",
                                 "\t\tG2\t\tG3\n", "\tG1\tG2\r", "A\tG3\tG2\tG1"};
    for (const std::string& tail : tails) {
      // Dropping characters from the front of the filler moves the tail back, so the boundary
      // falls 3 to 8 bytes into it, where the tail is that long. In the first tail, before = 0
      // cuts ahead of the CR and before = 1 cuts between CR and LF.
      for (int before = 0; before < 6; ++before) {
        const std::string text = filler.substr(before) + tail;
        CAPTURE(tail);
        CAPTURE(before);
        const GenesetCollection fromFile = readGenesets(dir.write("cut.gmt", text), testIndex(),
                                                        0, 100);
        const GenesetCollection fromText = referenceParse(text, referenceIndex(testNames), 0, 100);
        CHECK(fromFile.genesetNames == fromText.genesetNames);
        CHECK(fromFile.genesetMembers == fromText.genesetMembers);
      }
    }
  }

  SUBCASE("a name as long as the file, kept or not") {
    // Five whole chunks and 17 bytes more with no TAB or LF, so the name has to be gathered over
    // several reads. NUL bytes are ordinary characters of a name.
    const std::string name(5 * 65536 + 17, '\0');
    const std::string path = dir.write("zeros.gmt", name);
    checkCollection(readGenesets(path, testIndex(), 0, 100), {name}, {{}});
    checkCollection(readGenesets(path, testIndex(), 1, 100), {}, {});
    const std::string withGenes = dir.write("long.gmt", name + "\tG2\tG3\nT\tG1\n");
    checkCollection(readGenesets(withGenes, testIndex(), 1, 100), {name, "T"}, {{1, 2}, {0}});
  }

  SUBCASE("a file larger than one read, with a line across the boundary") {
    std::string text;
    int lines = 0;
    while (text.size() < 3 * 65536) {
      text += "SET" + std::to_string(lines) + "\tsome description\tG1\tG2\tG3\tG2\n";
      ++lines;
    }
    text += "LAST\tG3";  // no final LF
    const std::string path = dir.write("big.gmt", text);
    // Each SET line matches four times, G2 being counted twice, and the last line once. Bounds of
    // 4 and 4 therefore keep all the SET lines and drop LAST, while the bounds of 1 and 1 further
    // down do the reverse.
    const GenesetCollection sets = readGenesets(path, testIndex(), 4, 4);
    // This is a REQUIRE because front() and back() below need at least one set.
    REQUIRE(sets.genesetCount == lines);
    CHECK(sets.genesetNames.front() == "SET0");
    CHECK(sets.genesetNames.back() == "SET" + std::to_string(lines - 1));
    // The comparisons are folded into one flag, so a fault common to all sets is reported once and
    // not thousands of times.
    bool allMembersRight = true;
    for (const auto& members : sets.genesetMembers) {
      allMembersRight = allMembersRight && members == std::vector<int>{0, 1, 2, 1};
    }
    CHECK(allMembersRight);
    CHECK(readGenesets(path, testIndex(), 1, 1).genesetNames == Names{"LAST"});
  }

  SUBCASE("the caller hears between chunks, and a throw stops the read") {
    const std::string path = dir.write("chunks.gmt", std::string(5 * 65536, 'x') + "\tG1\n");
    int calls = 0;
    const GenesetCollection sets = readGenesets(path, testIndex(), 1, 1, [&] { ++calls; });
    CHECK(sets.genesetCount == 1);
    // A lower bound only: the text holds a little over five chunks, and the test leaves open
    // whether a further call comes at the end of the file.
    CHECK(calls >= 5);
    calls = 0;
    // Stop has no base class, so it arrives here only if the reader lets a foreign exception
    // through unchanged instead of catching or wrapping it. The count of 2 afterwards shows that
    // the callback was not called again.
    struct Stop {};
    CHECK_THROWS_AS(readGenesets(path, testIndex(), 1, 1, [&] {
                      if (++calls == 2) throw Stop{};
                    }),
                    Stop);
    CHECK(calls == 2);
  }

  SUBCASE("anything but a regular file is refused at once, without being read") {
    const std::string fifo = (dir.path / "sets.fifo").string();
    REQUIRE(::mkfifo(fifo.c_str(), 0600) == 0);
    const std::string socketPath = (dir.path / "sets.sock").string();
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    REQUIRE(socketFd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // strcpy does not check the size of sun_path, a short fixed array, so the length is tested
    // first. The strict comparison leaves room for the closing NUL.
    REQUIRE(socketPath.size() < sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    // bind alone creates the socket's entry in the file system. Nothing has to listen on it, as
    // the test is about the kind of file.
    REQUIRE(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    const std::filesystem::path fifoLink = dir.path / "fifo.gmt";
    std::filesystem::create_symlink(fifo, fifoLink);

    std::vector<std::pair<std::string, std::string>> cases = {
        {fifo, "a FIFO"},
        {fifoLink.string(), "a FIFO"},
        {socketPath, "a socket"},
        {"/dev/null", "a character device"},
        {"/dev/zero", "a character device"},
    };
    // Block devices are looked at, never opened, so no permission is needed.
    std::error_code ignored;
    // If /dev cannot be opened, the error code form yields an empty range instead of throwing. A
    // machine without a block device simply runs without that case.
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ignored)) {
      if (entry.is_block_file(ignored)) {
        cases.emplace_back(entry.path().string(), "a block device");
        break;
      }
    }
    // Lives to the end of this subcase, so its thread is joined before dir, which belongs to the
    // enclosing scope, removes the FIFO.
    const FifoReleaser releaser(fifo);
    for (const auto& [path, kind] : cases) {
      CAPTURE(path);
      const auto start = std::chrono::steady_clock::now();
      // For the symbolic link the message names the path as given but the kind of the target, so
      // the check follows links.
      CHECK(readError(path) ==
            "cannot read the gene-set file '" + path + "': it is " + kind + ", not a regular file");
      // Two seconds is less than the five the releaser waits, so a reader that blocked and was
      // then let go fails here even if its message is right.
      CHECK(std::chrono::steady_clock::now() - start < std::chrono::seconds(2));
    }
    ::close(socketFd);
  }

  SUBCASE("a symbolic link to a regular file is read") {
    const std::string target = dir.write("target.gmt", "S\tG1\tG3\n");
    const std::filesystem::path link = dir.path / "link.gmt";
    std::filesystem::create_symlink(target, link);
    checkCollection(readGenesets(link.string(), testIndex(), 0, 100), {"S"}, {{0, 2}});
  }

  SUBCASE("a read-only file is read") {
    const std::string path = dir.write("ro.gmt", "S\tG1\n");
    // Replaces the mode with read permission for the owner alone. For an ordinary user, opening
    // the file for writing as well would then fail.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    checkCollection(readGenesets(path, testIndex(), 0, 100), {"S"}, {{0}});
  }

  SUBCASE("a missing file is an error naming the path") {
    const std::string path = (dir.path / "no such file.gmt").string();
    try {
      readGenesets(path, testIndex(), 0, 100);
      // FAIL throws a type of doctest's own, not a runtime_error, so the handler below does not
      // swallow it.
      FAIL("no exception for a missing file");
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      // rfind with position 0 can match only at the start, so this tests a prefix. What follows
      // the path in the message is left open.
      CHECK(message.rfind("cannot open gene-set file '" + path + "'", 0) == 0);
    }
  }

  SUBCASE("a directory is an error naming the path") {
    const std::string path = dir.path.string();
    try {
      readGenesets(path, testIndex(), 0, 100);
      FAIL("no exception for a directory");
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      // Opening a directory for reading can succeed and fail only at the first read, so either
      // wording is accepted. Both lack the "the" found in the refusal of FIFOs, sockets and
      // devices.
      const bool named = message.rfind("cannot read gene-set file '" + path + "'", 0) == 0 ||
                         message.rfind("cannot open gene-set file '" + path + "'", 0) == 0;
      CAPTURE(message);
      CHECK(named);
    }
  }
}
