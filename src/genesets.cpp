// Gene-set input: the gene index with its quote rule, rank lookup, split,
// and the streaming reader of a file (readGenesets), whose rules
// tests/reference/gene-set-rules.h reads plainly for the tests and the
// fuzzer.
#include "genesets.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// Flags that some platforms lack and need not have: binary mode exists only
// where text mode differs, and the others only where descriptors have them.
#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace korvanthelmic {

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

// A line's set size: the bounds compare as unsigned 32-bit values.
bool sizeWithin(std::uint64_t size, std::uint32_t lower, std::uint32_t upper) {
  return size >= lower && size <= upper;
}

// Reads gene-set text as it comes, in pieces of any length, without ever
// holding a whole line: only the current line's name, its current gene field
// (cut one byte past the longest gene name, as a longer field cannot match)
// and its matched positions while the line can still be kept. So a line as
// long as the file costs the file's size once, not once per copy.
class GenesetStream {
 public:
  // expectedBytes, the file's size when opened, bounds the room a long name
  // may need.
  GenesetStream(const GeneIndex& index, int minGenesetSize, int maxGenesetSize,
                std::uint64_t expectedBytes)
      : index_(index),
        lower_(static_cast<std::uint32_t>(minGenesetSize)),
        upper_(static_cast<std::uint32_t>(maxGenesetSize)),
        expectedBytes_(expectedBytes) {
    for (const auto& entry : index) longestName_ = std::max(longestName_, entry.first.size());
  }

  void add(const char* text, std::size_t length) {
    const char* p = text;
    const char* const end = text + length;
    while (p != end) {
      // A CR is data unless the line ends right after it.
      if (pendingCr_) {
        pendingCr_ = false;
        if (*p != '\n') addToField("\r", 1, offset_ + (p - text) - 1);
      }
      switch (*p) {
        case '\n':
          endLine();
          ++p;
          break;
        case '\t':
          endField();
          ++p;
          break;
        case '\r':
          pendingCr_ = true;
          ++p;
          break;
        default: {
          const char* const start = p;
          while (p != end && *p != '\n' && *p != '\t' && *p != '\r') ++p;
          const auto length = static_cast<std::size_t>(p - start);
          // A whole gene field in this piece (a CR may still belong to it)
          // is looked up where it lies.
          if (named_ && field_ == Field::none && p != end && *p != '\r') {
            if (length <= longestName_) addMatch({start, length});
          } else {
            addToField(start, length, offset_ + (start - text));
          }
        }
      }
    }
    offset_ += length;
  }

  // The end of the text ends its last line, which needs no LF.
  GenesetCollection finish() {
    pendingCr_ = false;
    endLine();
    sets_.genesetCount = static_cast<int>(sets_.genesetNames.size());
    return std::move(sets_);
  }

 private:
  enum class Field { none, name, gene };

  void addToField(const char* text, std::size_t length, std::uint64_t at) {
    if (field_ == Field::none) {
      field_ = named_ ? Field::gene : Field::name;
      if (!named_) nameStart_ = at;
      named_ = true;
    }
    if (field_ == Field::name) {
      reserveName(name_.size() + length);
      name_.append(text, length);
    } else if (gene_.size() <= longestName_) {
      gene_.append(text, std::min(length, longestName_ + 1 - gene_.size()));
    }
  }

  // A name cannot outgrow what is left of the file from its start (unless the
  // file grows meanwhile). Once longer than a chunk it grows in steps of at
  // least bigStep, doubling, and takes all of that room as soon as the next
  // step would pass half of it: a reallocation then never copies more than
  // half the room, the room is held once, and no step exceeds four times the
  // name or twice bigStep. Usual allocators map steps that large apart, give
  // them back when freed, and hold them resident only as far as written.
  void reserveName(std::size_t needed) {
    if (needed <= name_.capacity() || needed <= bigName) return;
    const std::uint64_t room = expectedBytes_ > nameStart_ ? expectedBytes_ - nameStart_ : 0;
    if (needed > room) return;  // the file grew: the string's own growth
    const std::uint64_t step = std::max<std::uint64_t>(2 * std::uint64_t{needed}, bigStep);
    name_.reserve(static_cast<std::size_t>(2 * step > room ? room : step));
  }

  void addMatch(std::string_view field) {
    const auto hit = index_.find(field);
    if (hit == index_.end()) return;
    ++matchCount_;
    // Beyond the upper bound the line is dropped: only the count goes on.
    if (matchCount_ <= upper_) matches_.push_back(hit->second);
  }

  void endField() {
    if (field_ == Field::gene && gene_.size() <= longestName_) addMatch(gene_);
    gene_.clear();
    field_ = Field::none;
  }

  void endLine() {
    endField();
    if (named_ && sizeWithin(matchCount_, lower_, upper_)) {
      // A long name that ends well short of its room is kept at its size.
      if (name_.capacity() > bigName && name_.capacity() / 2 > name_.size()) {
        sets_.genesetNames.push_back(name_);
      } else {
        sets_.genesetNames.push_back(std::move(name_));
      }
      sets_.genesetMembers.push_back(matches_);
    }
    // A long name's room goes with it; short names reuse theirs.
    if (name_.capacity() > bigName) name_ = std::string();
    name_.clear();
    named_ = false;
    matchCount_ = 0;
    matches_.clear();
  }

  static constexpr std::size_t bigName = 1 << 16;
  static constexpr std::uint64_t bigStep = 64 << 20;

  const GeneIndex& index_;
  const std::uint32_t lower_;
  const std::uint32_t upper_;
  const std::uint64_t expectedBytes_;
  std::size_t longestName_ = 0;
  GenesetCollection sets_;
  std::uint64_t offset_ = 0;     // bytes added before the current piece
  std::uint64_t nameStart_ = 0;  // where the current line's name began
  Field field_ = Field::none;
  bool named_ = false;  // the current line has its field 0
  bool pendingCr_ = false;
  std::string name_;
  std::string gene_;
  std::uint64_t matchCount_ = 0;
  std::vector<int> matches_;
};

std::runtime_error fileError(const char* what, const std::string& path, int error) {
  std::string message = std::string("cannot ") + what + " gene-set file '" + path + "'";
  if (error != 0) message += std::string(": ") + std::strerror(error);
  return std::runtime_error(message);
}

// What a file of this type is, for a path that names no regular file.
const char* specialKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
#ifdef S_ISBLK
  if (S_ISBLK(mode)) return "a block device";
#endif
#ifdef S_ISSOCK
  if (S_ISSOCK(mode)) return "a socket";
#endif
  return "a special file";
}

// Directories keep the message a failed read gives them; every other kind
// of non-regular file is named.
void requireRegularFile(const struct stat& status, const std::string& path) {
  if (S_ISREG(status.st_mode)) return;
  if (S_ISDIR(status.st_mode)) throw fileError("read", path, EISDIR);
  throw std::runtime_error("cannot read the gene-set file '" + path + "': it is " +
                           specialKind(status.st_mode) + ", not a regular file");
}

// Owns an open descriptor.
class OpenFile {
 public:
  explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { ::close(descriptor_); }

 private:
  const int descriptor_;
};

}  // namespace

// The path is looked at before it is opened, so that a device is never
// opened; a FIFO or device put in its place meanwhile is opened without
// blocking and refused on what the descriptor is, which is also what is
// read. The sets come from this one reading however the file changes.
GenesetCollection readGenesets(const std::string& path, const GeneIndex& index,
                               int minGenesetSize, int maxGenesetSize,
                               const BetweenChunks& betweenChunks) {
  struct stat status {};
  // A path that cannot be looked at gets the error of the open.
  if (::stat(path.c_str(), &status) == 0) requireRegularFile(status, path);
  const int descriptor =
      ::open(path.c_str(), O_RDONLY | O_BINARY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) throw fileError("open", path, errno);
  const OpenFile file(descriptor);
  if (::fstat(descriptor, &status) != 0) throw fileError("read", path, errno);
  requireRegularFile(status, path);
#ifdef F_SETFL
  // Reads of a regular file then wait for the disk as usual.
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
#endif

  GenesetStream stream(index, minGenesetSize, maxGenesetSize,
                       static_cast<std::uint64_t>(status.st_size));
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const auto got = ::read(descriptor, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      // A shorter text must not pass for the whole file.
      throw fileError("read", path, errno);
    }
    stream.add(buffer.data(), static_cast<std::size_t>(got));
    if (betweenChunks) betweenChunks();
  }
  return stream.finish();
}

}  // namespace korvanthelmic
