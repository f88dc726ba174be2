// libFuzzer target: the gene-set file reader, the field splitter and the
// gene index.
//
// Input layout, so that seeds stay readable:
//   byte 0   minGenesetSize, as a signed byte
//   byte 1   maxGenesetSize, as a signed byte
//   then     gene names separated by TAB, up to the first LF
//   rest     the gene-set text
// Every input is checked against a character-by-character reading of the
// rules: the text read back from a file, alone and behind a line that makes
// its lines straddle a read boundary, must give the sets that reading gives.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "gene-set-rules.h"
#include "genesets.h"

using namespace korvanthelmic;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "mismatch: %s\n", what);
  std::abort();
}

void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

void requireSame(const GenesetCollection& got, const GenesetCollection& want, const char* what) {
  require(got.genesetCount == want.genesetCount, what);
  require(got.genesetNames == want.genesetNames, what);
  require(got.genesetMembers == want.genesetMembers, what);
}

const std::string& scratchPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/fuzz-genesets-" +
           std::to_string(getpid()) + ".gmt";
  }();
  return path;
}

GenesetCollection readBack(const std::string& text, const GeneIndex& index, int minSize,
                           int maxSize) {
  {
    std::ofstream out(scratchPath(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    require(out.good(), "scratch file written");
  }
  return readGenesets(scratchPath(), index, minSize, maxSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int minSize = static_cast<std::int8_t>(data[0]);
  const int maxSize = static_cast<std::int8_t>(data[1]);
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string::size_type headerEnd = rest.find('\n');
  const std::string header = rest.substr(0, headerEnd);
  const std::string text = headerEnd == std::string::npos ? "" : rest.substr(headerEnd + 1);

  std::vector<std::string> names;
  split(header, names, "\t");
  // split appends: what the list held before must stay in front.
  std::vector<std::string> appended{"kept"};
  split(header, appended, "\t");
  require(appended.size() == names.size() + 1 && appended[0] == "kept", "split appends");
  require(names == referenceSplit(header, "\t"), "split on TAB");
  // Any delimiter set, NUL and LF included.
  const std::string delimiters = header.size() >= 3 ? header.substr(0, 3) : std::string(1, '\0');
  std::vector<std::string> fields;
  split(text, fields, delimiters);
  require(fields == referenceSplit(text, delimiters), "split on a delimiter set");
  for (const std::string& f : fields) require(!f.empty(), "empty field");

  const GeneIndex index = buildGeneIndex(names);
  const std::map<std::string, int> expectedIndex = referenceIndex(names);
  require(std::map<std::string, int>(index.begin(), index.end()) == expectedIndex, "gene index");

  const GenesetCollection sets = readBack(text, index, minSize, maxSize);
  requireSame(sets, referenceParse(text, expectedIndex, minSize, maxSize), "file read back");
  for (std::size_t k = 0; k < sets.genesetNames.size(); ++k) {
    const std::string& name = sets.genesetNames[k];
    require(!name.empty() && name.find_first_of("\t\n") == std::string::npos, "set name");
    for (int member : sets.genesetMembers[k]) {
      require(member >= 0 && member < static_cast<int>(names.size()), "member position");
    }
  }

  // The file is read in chunks of 64 KiB: behind a first line that ends
  // just before the first boundary, the text's own lines straddle it.
  const std::size_t shift = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
  const std::string shifted = std::string(65536 - 256 + shift, 'x') + "\n" + text;
  requireSame(readBack(shifted, index, minSize, maxSize),
              referenceParse(shifted, expectedIndex, minSize, maxSize), "file read across chunks");
  return 0;
}
