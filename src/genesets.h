// Gene-set input: gene-name index, rank lookup and the .gmt reader.
// Plain C++; nothing here touches R. The rules of a gene-set line are
// written out at the top of R/genesets.R, whose reader must agree with this
// one for leadingEdge() and the plots.
#ifndef KORVANTHELMIC_GENESETS_H
#define KORVANTHELMIC_GENESETS_H

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvanthelmic {

// Hashes a name held by a string or seen through a view alike, so that the
// reader can look up a field where it lies in its read buffer.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name);
  }
};

// Gene name (one layer of surrounding double quotes removed) -> position in
// geneScore. Where names repeat, the last position wins. Hashed: the reader
// looks up every field of every line.
using GeneIndex = std::unordered_map<std::string, int, NameHash, std::equal_to<>>;

// The kept gene sets in file order; entry k of both lists describes one line.
struct GenesetCollection {
  int genesetCount = 0;
  std::vector<std::string> genesetNames;
  std::vector<std::vector<int>> genesetMembers;
};

GeneIndex buildGeneIndex(std::vector<std::string> geneNames);

// Binary search for x in geneScore, which is trusted to be decreasing.
// Returns where the search stops: the first probed position holding a value
// equal to x, else the last position probed. n must be at least 1.
int findRank(std::span<const double> geneScore, double x);

// geneRank[i] = findRank(geneScore, values[i]) for every i.
void fillRanks(std::span<const double> values, std::span<const double> geneScore,
               std::span<int> geneRank);

// Appends to fields the maximal runs of text that hold no character of
// delimiters; never appends an empty field.
void split(const std::string& text, std::vector<std::string>& fields,
           const std::string& delimiters);

// Called between the chunks of a read, so that a caller can stop a long
// read by throwing.
using BetweenChunks = std::function<void()>;

// Reads the file once and keeps every line of the tab-delimited text whose
// number of fields found in the index (field 0, the name, excluded) lies
// within the bounds. Lines end at LF, less one CR before it; fields are the
// maximal runs without a TAB, so an empty field is none; a line without a
// field is no set. The bounds compare as unsigned 32-bit values, so a
// negative minimum keeps nothing and a negative maximum sets no limit.
// The path must name a regular file (or a link to one): anything else
// is refused before it is read, a FIFO or device without blocking. Memory
// holds the kept sets and, of the current line, its name and at most
// maxGenesetSize matched positions, never the whole text.
// Throws std::runtime_error naming the path when the file is no regular
// file or cannot be opened or read.
GenesetCollection readGenesets(const std::string& path, const GeneIndex& index,
                               int minGenesetSize, int maxGenesetSize,
                               const BetweenChunks& betweenChunks = {});

}  // namespace korvanthelmic

#endif
