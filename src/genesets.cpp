#include "genesets.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

GeneIndex buildGeneIndex(std::vector<std::string> geneNames) {
  GeneIndex index;
  const int n = static_cast<int>(geneNames.size());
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
  std::string::size_type start = text.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    const std::string::size_type end = text.find_first_of(delimiters, start);
    fields.push_back(text.substr(start, end - start));
    start = text.find_first_not_of(delimiters, end);
  }
}

GenesetCollection parseGenesets(const std::string& content, const GeneIndex& index,
                                int minGenesetSize, int maxGenesetSize) {
  const auto lower = static_cast<std::uint32_t>(minGenesetSize);
  const auto upper = static_cast<std::uint32_t>(maxGenesetSize);
  GenesetCollection sets;
  std::string line;
  std::vector<std::string> fields;
  std::vector<int> matches;

  std::string::size_type lineStart = 0;
  while (lineStart < content.size()) {
    std::string::size_type lineEnd = content.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = content.size();
    line.assign(content, lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    // A CR that closes the line is the Windows line ending, not data.
    if (!line.empty() && line.back() == '\r') line.pop_back();

    fields.clear();
    split(line, fields, "\t");
    if (fields.empty()) continue;  // no field, so no name: never a set

    matches.clear();
    for (std::size_t f = 1; f < fields.size(); ++f) {
      const auto hit = index.find(fields[f]);
      if (hit != index.end()) matches.push_back(hit->second);
    }
    const auto size = static_cast<std::uint32_t>(matches.size());
    if (size >= lower && size <= upper) {
      sets.genesetNames.push_back(fields[0]);
      sets.genesetMembers.push_back(matches);
    }
  }
  sets.genesetCount = static_cast<int>(sets.genesetNames.size());
  return sets;
}

namespace {

std::runtime_error fileError(const char* what, const std::string& path, int error) {
  std::string message = std::string("cannot ") + what + " gene-set file '" + path + "'";
  if (error != 0) message += std::string(": ") + std::strerror(error);
  return std::runtime_error(message);
}

std::string readWholeFile(const std::string& path, const BetweenChunks& betweenChunks) {
  errno = 0;
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) throw fileError("open", path, errno);
  std::string content;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (betweenChunks) betweenChunks();
  }
  // A directory opens but fails on the first read; a disk error may fail
  // later. Either way a shorter text must not pass for the whole file.
  if (in.bad()) throw fileError("read", path, errno);
  return content;
}

}  // namespace

GenesetCollection readGenesets(const std::string& path, const GeneIndex& index,
                               int minGenesetSize, int maxGenesetSize,
                               const BetweenChunks& betweenChunks) {
  return parseGenesets(readWholeFile(path, betweenChunks), index, minGenesetSize,
                       maxGenesetSize);
}
