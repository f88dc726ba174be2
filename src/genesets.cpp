#include "genesets.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

GeneIndex buildGeneIndex(std::vector<std::string> geneNames) {
  GeneIndex index;
  const int n = static_cast<int>(geneNames.size());
  index.reserve(geneNames.size());
  for (int i = 0; i < n; ++i) {
    std::string& name = geneNames[i];
    // One layer only, and only when the name opens with a quote: the last
    // character goes whatever it is.
    if (!name.empty() && name.front() == '"') {
      name = name.size() == 1 ? std::string() : name.substr(1, name.size() - 2);
    }
    index[name] = i;
  }
  return index;
}

int findRank(std::span<const double> geneScore, double x) {
  int lo = 0;
  int hi = static_cast<int>(geneScore.size()) - 1;
  for (;;) {
    const int mid = (lo + hi) / 2;
    const double s = geneScore[mid];
    if (s > x) {
      lo = mid + 1;
    } else if (x > s) {
      hi = mid - 1;
    } else {
      return mid;  // equal, or a NaN on either side
    }
    if (hi < lo) return mid;
  }
}

void fillRanks(std::span<const double> values, std::span<const double> geneScore,
               std::span<int> geneRank) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    geneRank[i] = findRank(geneScore, values[i]);
  }
}

void split(const std::string& text, std::vector<std::string>& fields,
           const std::string& delimiters) {
  // One table lookup per character; find_first_of would search the
  // delimiters anew for every character of the line.
  std::array<bool, 256> isDelimiter{};
  for (const char c : delimiters) isDelimiter[static_cast<unsigned char>(c)] = true;
  const auto delimits = [&](const char* p) { return isDelimiter[static_cast<unsigned char>(*p)]; };
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    while (p != end && delimits(p)) ++p;
    const char* const start = p;
    while (p != end && !delimits(p)) ++p;
    if (p != start) fields.emplace_back(start, p);
  }
}

namespace {

// Turns lines, one at a time, into the kept sets. Lines are handed over
// without their LF; the working buffers are reused from line to line.
class GenesetParser {
 public:
  GenesetParser(const GeneIndex& index, int minGenesetSize, int maxGenesetSize)
      : index_(index),
        lower_(static_cast<std::uint32_t>(minGenesetSize)),
        upper_(static_cast<std::uint32_t>(maxGenesetSize)) {}

  void addLine(std::string& line) {
    // A CR that closes the line is the Windows line ending, not data.
    if (!line.empty() && line.back() == '\r') line.pop_back();

    fields_.clear();
    split(line, fields_, "\t");
    if (fields_.empty()) return;  // no field, so no name: never a set

    matches_.clear();
    for (std::size_t f = 1; f < fields_.size(); ++f) {
      const auto hit = index_.find(fields_[f]);
      if (hit != index_.end()) matches_.push_back(hit->second);
    }
    const auto size = static_cast<std::uint32_t>(matches_.size());
    if (size >= lower_ && size <= upper_) {
      sets_.genesetNames.push_back(fields_[0]);
      sets_.genesetMembers.push_back(matches_);
    }
  }

  GenesetCollection finish() {
    sets_.genesetCount = static_cast<int>(sets_.genesetNames.size());
    return std::move(sets_);
  }

 private:
  const GeneIndex& index_;
  const std::uint32_t lower_;
  const std::uint32_t upper_;
  GenesetCollection sets_;
  std::vector<std::string> fields_;
  std::vector<int> matches_;
};

std::runtime_error fileError(const char* what, const std::string& path, int error) {
  std::string message = std::string("cannot ") + what + " gene-set file '" + path + "'";
  if (error != 0) message += std::string(": ") + std::strerror(error);
  return std::runtime_error(message);
}

}  // namespace

GenesetCollection parseGenesets(const std::string& content, const GeneIndex& index,
                                int minGenesetSize, int maxGenesetSize) {
  GenesetParser parser(index, minGenesetSize, maxGenesetSize);
  std::string line;
  std::string::size_type lineStart = 0;
  while (lineStart < content.size()) {
    std::string::size_type lineEnd = content.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = content.size();
    line.assign(content, lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    parser.addLine(line);
  }
  return parser.finish();
}

// The file is read once, in chunks, and each line is parsed as soon as it is
// complete: the sets come from one reading however the file changes
// meanwhile, and memory holds the kept sets and one line, not the file, so
// that a large file given by mistake (a sequence file, say) cannot exhaust it.
GenesetCollection readGenesets(const std::string& path, const GeneIndex& index,
                               int minGenesetSize, int maxGenesetSize,
                               const BetweenChunks& betweenChunks) {
  errno = 0;
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) throw fileError("open", path, errno);
  GenesetParser parser(index, minGenesetSize, maxGenesetSize);
  std::string line;
  std::vector<char> buffer(1 << 16);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
         in.gcount() > 0) {
    const char* next = buffer.data();
    const char* const end = next + in.gcount();
    while (const char* lf = static_cast<const char*>(
               std::memchr(next, '\n', static_cast<std::size_t>(end - next)))) {
      line.append(next, lf);
      parser.addLine(line);
      line.clear();
      next = lf + 1;
    }
    line.append(next, end);
    if (betweenChunks) betweenChunks();
  }
  // A directory opens but fails on the first read; a disk error may fail
  // later. Either way a shorter text must not pass for the whole file.
  if (in.bad()) throw fileError("read", path, errno);
  if (!line.empty()) parser.addLine(line);  // the last line needs no LF
  return parser.finish();
}
