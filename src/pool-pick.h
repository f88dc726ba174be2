// The position a uniform picks from the pool of a permutation being dealt.
#ifndef KORVANTHELMIC_POOL_PICK_H
#define KORVANTHELMIC_POOL_PICK_H

namespace korvanthelmic {

// Uniform u picks position trunc(u x remaining) of the pool, truncated as
// the sampler's conversion of the product to an index.
inline int pickOf(double uniform, int remaining) {
  return static_cast<int>(uniform * static_cast<double>(remaining));
}

}  // namespace korvanthelmic

#endif
