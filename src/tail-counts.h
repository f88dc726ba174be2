// The tail counts of every set behind its q-value: every null NES placed
// among the sorted observed NES, a run at a time, so that one pass over the
// permutations' scores serves them with the nominal p-values. Included by
// significance.cpp alone, which drives the pass.
#ifndef KORVANTHELMIC_TAIL_COUNTS_H
#define KORVANTHELMIC_TAIL_COUNTS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "significance.h"

namespace korvanthelmic {

// x itself when x >= 0 (or NaN); for x < 0 the largest double below x
// (NaN for -infinity, below which there is nothing), the next bit pattern
// up. Without a branch: the sign of a null NES is as often one as the other.
inline double placed(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits += x < 0;
  std::memcpy(&x, &bits, sizeof bits);
  return x;
}

// Places every null NES among the sorted observed NES, millions of times.
// The observed NES of both sides are one sorted list, the negative ones
// first. A null NES x >= 0 is at or beyond the up values <= x, which are all
// the values <= x less the down ones; a null NES x < 0 is at or beyond the
// down values below x, which are the values <= the double before x. So
// every null NES is placed alike, by how many values are <= placed(x).
//
// A table of buckets over the range of the values tells, for a number, which
// few values can lie near it. A number's bucket only grows with the number,
// so every value of an earlier bucket is below it and every value of a later
// bucket above it. Most buckets hold no value, and a number in one of those
// is placed by its bucket alone, so those buckets only count their numbers.
// The others are flagged, and the bucket of 0 too, where numbers of either
// side meet; their numbers are set aside and placed among the few values of
// their bucket. (NaN goes to the first bucket, which holds the least value.)
// Most numbers then cost one load and one store, in a table of a word per
// bucket.
class NullPlacer {
 public:
  NullPlacer(std::vector<double> sorted, std::size_t nullsPerColumn)
      : values_(std::move(sorted)), pending_(nullsPerColumn) {
    std::size_t buckets = 1;
    const double range = values_.empty() ? 0.0 : values_.back() - values_.front();
    if (range > 0 && std::isfinite(range)) {
      while (buckets < 8 * values_.size() && buckets < (std::size_t{1} << 20)) buckets *= 2;
      low_ = values_.front();
      scale_ = static_cast<double>(buckets) / range;
    }
    lastBucket_ = static_cast<double>(buckets - 1);
    firstInBucket_.assign(buckets + 1, 0);
    for (const double value : values_) ++firstInBucket_[bucketOf(value) + 1];
    std::uint32_t widest = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      widest = std::max(widest, firstInBucket_[b + 1]);
      firstInBucket_[b + 1] += firstInBucket_[b];
    }
    while (window_ < widest) window_ *= 2;
    place_.assign(values_.size() + 3, 0);
    // Past the end, NaN: it is below, at or above nothing.
    values_.resize(values_.size() + window_, std::numeric_limits<double>::quiet_NaN());

    zeroBucket_ = bucketOf(0.0);
    bucket_.assign(buckets, 0);
    for (std::size_t b = 0; b < buckets; ++b) {
      if (b == zeroBucket_ || firstInBucket_[b + 1] > firstInBucket_[b]) {
        bucket_[b] = flagged | firstInBucket_[b];
      }
    }
  }

  void addColumn(const double* nulls, std::size_t count) {
    if (count > countable - sinceFlush_) flush();
    sinceFlush_ += count;
    // Every number is written down, and the next one written over it
    // unless its bucket is flagged; a flagged bucket's word stays as it is.
    // No branch: as many numbers may fall in flagged buckets as not.
    std::size_t pending = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const double x = nulls[k];
      std::uint32_t& word = bucket_[bucketOf(placed(x))];
      const std::uint32_t was = word;
      const std::uint32_t isFlagged = was >> 31;
      word = was + 1 - isFlagged;
      pending_[pending] = {x, was & ~flagged};
      pending += isFlagged;
    }
    for (std::size_t k = 0; k < pending; ++k) {
      const double x = pending_[k].value;
      const std::size_t at = atMost(placed(x), pending_[k].first) + (x >= 0);
      ++place_[x == x ? at : place_.size() - 1];
    }
  }

  // place[l], l <= downCount: null NES < 0 with exactly l down values below
  // them; place[downCount + 1 + u]: null NES >= 0 with exactly u up values
  // at or below them.
  std::vector<std::int64_t> places() {
    flush();
    std::vector<std::int64_t> place = place_;
    place.pop_back();  // the NaNs
    return place;
  }

 private:
  static constexpr std::uint32_t flagged = std::uint32_t{1} << 31;
  // Numbers an unflagged bucket's word may count before it overflows into the flag.
  static constexpr std::size_t countable = flagged - 1;

  struct Pending {
    double value;
    std::uint32_t first;
  };

  std::size_t bucketOf(double x) const {
    double at = (x - low_) * scale_;
    at = at > 0 ? at : 0.0;  // also NaN, and the NaN of 0 x infinity
    at = at < lastBucket_ ? at : lastBucket_;
    return static_cast<std::size_t>(static_cast<std::int64_t>(at));
  }

  // The numbers of a bucket without values lie above the values of the
  // earlier buckets and below the others, and on the side of the zero bucket
  // they lie on.
  void flush() {
    for (std::size_t b = 0; b < bucket_.size(); ++b) {
      if (bucket_[b] & flagged) continue;
      place_[firstInBucket_[b] + (b > zeroBucket_)] += bucket_[b];
      bucket_[b] = 0;
    }
    sinceFlush_ = 0;
  }

  // How many values are <= x, x in the bucket whose values start at first;
  // none when x is NaN. The values counted are those of the earlier
  // buckets, and those of a window from first, found by halving it. The
  // window is as wide as the widest bucket; what it reaches beyond x's
  // bucket lies above x. The halvings are as many for every number, so the
  // processor predicts the loop, and choose without a branch.
  std::size_t atMost(double x, std::uint32_t first) const {
    const double* base = values_.data() + first;
    for (std::size_t half = window_ / 2; half > 0; half /= 2) base = base[half] <= x ? base + half : base;
    return static_cast<std::size_t>(base - values_.data()) + (*base <= x);
  }

  std::vector<double> values_;
  std::vector<std::uint32_t> firstInBucket_;
  // Per bucket: flagged, the flag and where its values start; otherwise how
  // many numbers it took since the last flush.
  std::vector<std::uint32_t> bucket_;
  std::vector<std::int64_t> place_;
  std::vector<Pending> pending_;
  std::size_t sinceFlush_ = 0;
  std::size_t zeroBucket_ = 0;
  double lastBucket_ = 0;
  std::size_t window_ = 1;
  double low_ = 0.0;
  double scale_ = 0.0;
};

// The tail counts of every set, from the null NES given a run at a time:
// rather than scanning the whole matrix once per set, every null NES is
// placed among the sorted observed NES, and the placements summed.
class TailCounter {
 public:
  explicit TailCounter(const EsMatrix& nes)
      : observed_(nes.column(0).begin(), nes.column(0).end()), sorted_(sortedObserved(observed_)),
        downCount_(static_cast<std::size_t>(std::count_if(
            sorted_.begin(), sorted_.end(), [](double o) { return o < 0; }))),
        placer_(sorted_, observed_.size()) {}

  void addColumn(const double* nulls) { placer_.addColumn(nulls, observed_.size()); }

  TailCounts tails() {
    const std::vector<std::int64_t> place = placer_.places();
    const std::size_t upCount = sorted_.size() - downCount_;
    const std::int64_t* downPlace = place.data();
    const std::int64_t* upPlace = place.data() + downCount_ + 1;
    // A null NES x is >= up[j] exactly when more than j up values are <= x,
    // and <= down[j] exactly when at most j down values are below x.
    std::vector<std::int64_t> upTail(upCount), downTail(downCount_);
    std::int64_t running = 0;
    for (std::size_t j = upCount; j-- > 0;) {
      running += upPlace[j + 1];
      upTail[j] = running;
    }
    running = 0;
    for (std::size_t j = 0; j < downCount_; ++j) {
      running += downPlace[j];
      downTail[j] = running;
    }

    const auto down = sorted_.begin(), up = down + downCount_, end = sorted_.end();
    const std::size_t sets = observed_.size();
    TailCounts tails{std::vector<std::int64_t>(sets, 0), std::vector<std::int64_t>(sets, 0)};
    for (std::size_t set = 0; set < sets; ++set) {
      const double o = observed_[set];
      if (o >= 0) {
        const auto j = std::lower_bound(up, end, o) - up;
        tails.null[set] = upTail[j];
        tails.observed[set] = static_cast<std::int64_t>(upCount) - j;
      } else if (o < 0) {
        const auto below = std::upper_bound(down, up, o) - down;
        tails.null[set] = downTail[below - 1];
        tails.observed[set] = below;
      }
    }
    return tails;
  }

 private:
  // The observed NES but NaN, sorted: those below 0 first.
  static std::vector<double> sortedObserved(const std::vector<double>& observed) {
    std::vector<double> sorted;
    for (const double o : observed) {
      if (o == o) sorted.push_back(o);
    }
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  std::vector<double> observed_;
  std::vector<double> sorted_;
  std::size_t downCount_;
  NullPlacer placer_;
};

}  // namespace korvanthelmic

#endif
