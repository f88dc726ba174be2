// The memory bounds from /proc, the control groups and the resource limits.
#include "memory-bounds.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/sysinfo.h>
#endif

namespace korvanthelmic::host {

namespace {

std::string gigabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g GB", bytes / 1e9);
  return text;
}

#if defined(__linux__)
// The kernel's estimate of the memory a new allocation can take without
// swapping (MemAvailable: free RAM plus the file cache it can drop) plus the
// free swap, from /proc/meminfo; nothing where that file or field is missing.
std::optional<double> availableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::optional<double> available;
  double swapFree = 0;
  std::string field;
  double kilobytes = 0;
  std::string unit;
  while (meminfo >> field >> kilobytes >> unit) {
    if (field == "MemAvailable:") available = kilobytes * 1024;
    if (field == "SwapFree:") swapFree = kilobytes * 1024;
  }
  if (available) *available += swapFree;
  return available;
}

// The memory limit of this process's control group, the tightest along its
// path (cgroup v2: memory.max; v1: memory.limit_in_bytes), or nothing when
// none is set. The limit counts the group's file cache too, so it is the
// limit itself rather than what is left under it.
std::optional<double> controlGroupLimit() {
  std::ifstream groups("/proc/self/cgroup");
  std::optional<double> tightest;
  std::string line;
  while (std::getline(groups, line)) {
    // "0::/path" (v2) or "4:memory:/path" (v1; several controllers may share it)
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    std::string root;
    std::string file;
    if (controllers == ",,") {
      root = "/sys/fs/cgroup";
      file = "memory.max";
    } else if (controllers.find(",memory,") != std::string::npos) {
      root = "/sys/fs/cgroup/memory";
      file = "memory.limit_in_bytes";
    } else {
      continue;
    }
    std::string path = line.substr(second + 1);
    while (true) {
      std::ifstream limitFile(root + path + "/" + file);
      double limit = 0;
      // "max", or v1's page-rounded 2^63, means no limit.
      if (limitFile >> limit && limit < 0x1p62 && (!tightest || limit < *tightest)) {
        tightest = limit;
      }
      if (path.empty() || path == "/") break;
      path.resize(path.find_last_of('/'));
    }
  }
  return tightest;
}
#endif

// The score matrix's size and its name in messages, for the check before it
// is allocated and for a failure to allocate it.
double scoreMatrixBytes(int genesetCount, int columns) {
  return static_cast<double>(genesetCount) * columns * sizeof(double);
}

std::string scoreMatrixName(int genesetCount, int columns) {
  return "the score matrix of " + std::to_string(genesetCount) + " gene sets x " +
         std::to_string(columns) + " runs (nPerm + 1)";
}

}  // namespace

// The bounds that the system tells: the physical memory, the memory
// available as the call starts, the limit of the process's control group
// (a container's limit), and the limits on the process's address space and
// data (ulimit -v, ulimit -d). Where the system tells none, the allocation
// alone decides.
std::vector<MemoryBound> memoryBounds() {
  std::vector<MemoryBound> bounds;
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) {
    bounds.push_back({static_cast<double>(pages) * pageSize, "of memory of this machine"});
  }
#endif
#if defined(__linux__)
  if (const std::optional<double> available = availableMemory()) {
    bounds.push_back({*available, "of memory available on this machine now (MemAvailable and "
                                  "free swap)"});
  } else if (struct sysinfo memory {}; sysinfo(&memory) == 0) {
    const double unused = (static_cast<double>(memory.freeram) + memory.bufferram +
                           memory.freeswap) * memory.mem_unit;
    bounds.push_back({unused, "of memory free on this machine now (RAM, buffers and swap)"});
  }
  if (const std::optional<double> limit = controlGroupLimit()) {
    bounds.push_back({*limit, "that this process's control group may hold (its memory limit)"});
  }
#endif
#if defined(__unix__) || defined(__APPLE__)
  const std::pair<int, const char*> limits[] = {
      {RLIMIT_AS, "that this process may address (ulimit -v)"},
      {RLIMIT_DATA, "of data that this process may hold (ulimit -d)"}};
  for (const auto& [resource, source] : limits) {
    struct rlimit limit {};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      bounds.push_back({static_cast<double>(limit.rlim_cur), source});
    }
  }
#endif
  return bounds;
}

void checkScoreMatrixSize(int genesetCount, int columns) {
  const double bytes = scoreMatrixBytes(genesetCount, columns);
  const MemoryBound* tightest = nullptr;
  const std::vector<MemoryBound> bounds = memoryBounds();
  for (const MemoryBound& bound : bounds) {
    if (tightest == nullptr || bound.bytes < tightest->bytes) tightest = &bound;
  }
  if (tightest == nullptr || bytes <= tightest->bytes) return;
  throw std::length_error(scoreMatrixName(genesetCount, columns) + " would need " +
                          gigabytes(bytes) + ", more than the " + gigabytes(tightest->bytes) +
                          " " + tightest->source + "; use fewer permutations or fewer gene sets");
}

std::string describeScoreMatrix(int genesetCount, int columns) {
  const double bytes = scoreMatrixBytes(genesetCount, columns);
  char size[64];
  std::snprintf(size, sizeof size, "%.0f bytes (%s)", bytes, gigabytes(bytes).c_str());
  return scoreMatrixName(genesetCount, columns) + ": " + size;
}

}  // namespace korvanthelmic::host
