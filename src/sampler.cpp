// R's sampler without replacement, bit for bit.
#include "sampler.h"

#include <numeric>

namespace korvanthelmic {

void dealPermutation(std::span<const double> uniforms, std::span<int> pool,
                     std::span<int> dealt) {
  const int n = static_cast<int>(uniforms.size());
  std::iota(pool.begin(), pool.end(), 0);
  for (int i = 0; i < n; ++i) {
    const int picked = pickOf(uniforms[i], n - i);
    dealt[i] = pool[picked];
    pool[picked] = pool[n - 1 - i];
  }
}

template <typename Position>
void dealPicks(std::span<const int> picks, int first, std::span<Position> pool,
               std::span<int> dealt) {
  const int last = static_cast<int>(pool.size()) - 1;
  const int count = static_cast<int>(picks.size());
  // The picks are known ahead, so the pool positions they read are fetched
  // ahead where the pool is long (held in 32 bits: over 65,536 genes), most
  // of it then lying outside the nearest caches; a shorter one fits there.
  constexpr int ahead = 32;
  const auto deal = [&](int k) {
    const int i = first + k;
    const int picked = picks[k];
    dealt[i] = pool[picked];
    pool[picked] = pool[last - i];
    // From here on every pick lies below last - i.
    pool[last - i] = static_cast<Position>(last - i);
  };
  // Two picks at a time: a loop of one pick runs at a speed set by where it
  // falls in the instruction cache.
  const int fetched = sizeof(Position) > 2 ? count - ahead : 0;
  int k = 0;
  for (; k + 1 < fetched; k += 2) {
    __builtin_prefetch(&pool[picks[k + ahead]], 1);
    __builtin_prefetch(&pool[picks[k + ahead + 1]], 1);
    deal(k);
    deal(k + 1);
  }
  for (; k + 1 < count; k += 2) {
    deal(k);
    deal(k + 1);
  }
  if (k < count) deal(k);
}

template void dealPicks(std::span<const int>, int, std::span<int>, std::span<int>);
template void dealPicks(std::span<const int>, int, std::span<std::uint16_t>, std::span<int>);

}  // namespace korvanthelmic
