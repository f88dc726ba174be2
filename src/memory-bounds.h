// The memory bounds of a call: what the system says this process may take
// (the machine's memory, what is available now, the control group's limit,
// the resource limits), and the check of the score matrix against the
// tightest of them before it is allocated, so that a matrix that cannot fit
// is refused with the bound named rather than swapping or failing late.
#ifndef KORVANTHELMIC_MEMORY_BOUNDS_H
#define KORVANTHELMIC_MEMORY_BOUNDS_H

#include <string>
#include <vector>

namespace korvanthelmic::host {

// An upper bound on the memory a call can take, and what imposes it.
struct MemoryBound {
  double bytes;
  const char* source;
};

// The bounds that the system tells, each with what imposes it; none where
// it tells none.
std::vector<MemoryBound> memoryBounds();

// Throws std::length_error, naming the tightest bound, when the score matrix
// of genesetCount sets x columns runs would not fit under it.
void checkScoreMatrixSize(int genesetCount, int columns);

// The matrix and its size in bytes, for the error when allocating it fails.
std::string describeScoreMatrix(int genesetCount, int columns);

}  // namespace korvanthelmic::host

#endif
