// Counting and LSD radix sorts of unsigned keys, the fast paths of grade and sort.
//
// Paths, in the order tried:
//   one distinct key          the identity (or the keys as they are)
//   range below 2^16          one counting pass
//   otherwise                 LSD radix, 11-bit digits over the bits of
//                             (key - least key), in 32-bit words when the
//                             range fits; a digit that every key shares is
//                             skipped. (Tried: MSD radix with per-bucket
//                             digits; no faster on wide keys and twice as
//                             slow on narrow ones.)
#include "verb/order_sort.h"

#include <array>
#include <bit>
#include <vector>

namespace rarare::verb::sorting {

namespace {

constexpr uint64_t kCountingRange = 1 << 16;

template <class K>
std::pair<K, K> min_max(std::span<const K> keys) {
  K lo = keys[0], hi = keys[0];
  for (K k : keys) {
    lo = k < lo ? k : lo;
    hi = k > hi ? k : hi;
  }
  return {lo, hi};
}

Vec<uint32_t> iota(size_t n) {
  Vec<uint32_t> idx;
  idx.resize(n);
  for (size_t i = 0; i < n; ++i) idx[i] = static_cast<uint32_t>(i);
  return idx;
}

constexpr int kDigit = 11;
constexpr size_t kBuckets = size_t{1} << kDigit;

using Hist = std::vector<std::array<uint64_t, kBuckets>>;

template <class W, class K>
Hist histograms(std::span<const K> keys, K lo, int passes) {
  Hist h(passes);
  for (auto& row : h) row.fill(0);
  for (K k : keys) {
    W v = static_cast<W>(k - lo);
    for (int p = 0; p < passes; ++p) ++h[p][(v >> (p * kDigit)) & (kBuckets - 1)];
  }
  return h;
}

// Turns counts into starting offsets; false when one bucket holds every key.
bool offsets(std::array<uint64_t, kBuckets>& h, size_t n) {
  uint64_t sum = 0;
  for (auto& c : h) {
    if (c == n) return false;
    uint64_t t = c;
    c = sum;
    sum += t;
  }
  return true;
}

template <class W, class K>
Vec<uint32_t> lsd_grade(std::span<const K> keys, K lo, int bits) {
  const size_t n = keys.size();
  const int passes = (bits + kDigit - 1) / kDigit;
  Hist h = histograms<W>(keys, lo, passes);
  Vec<W> k0, k1;
  Vec<uint32_t> i0, i1;
  bool fresh = true;
  for (int p = 0; p < passes; ++p) {
    if (!offsets(h[p], n)) continue;
    auto& off = h[p];
    const int sh = p * kDigit;
    if (fresh) {
      // The first pass reads the keys in place, indices implied.
      k0.resize(n);
      i0.resize(n);
      for (size_t i = 0; i < n; ++i) {
        W v = static_cast<W>(keys[i] - lo);
        uint64_t at = off[(v >> sh) & (kBuckets - 1)]++;
        k0[at] = v;
        i0[at] = static_cast<uint32_t>(i);
      }
      k1.resize(n);
      i1.resize(n);
      fresh = false;
    } else {
      for (size_t i = 0; i < n; ++i) {
        W v = k0[i];
        uint64_t at = off[(v >> sh) & (kBuckets - 1)]++;
        k1[at] = v;
        i1[at] = i0[i];
      }
      k0.swap(k1);
      i0.swap(i1);
    }
  }
  if (fresh) return iota(n);
  return i0;
}

template <class K>
Vec<uint32_t> grade_impl(std::span<const K> keys) {
  const size_t n = keys.size();
  if (n == 0) return {};
  auto [lo, hi] = min_max(keys);
  if (lo == hi) return iota(n);
  const uint64_t range = static_cast<uint64_t>(hi - lo);
  if (range < kCountingRange) {
    std::vector<uint64_t> at(range + 2, 0);
    for (K k : keys) ++at[static_cast<uint64_t>(k - lo) + 1];
    for (size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
    Vec<uint32_t> idx;
    idx.resize(n);
    for (size_t i = 0; i < n; ++i) idx[at[static_cast<uint64_t>(keys[i] - lo)]++] = static_cast<uint32_t>(i);
    return idx;
  }
  const int bits = std::bit_width(range);
  if (bits <= 32) return lsd_grade<uint32_t>(keys, lo, bits);
  return lsd_grade<uint64_t>(keys, lo, bits);
}

template <class W, class K>
void lsd_sort(std::span<K> keys, K lo, int bits) {
  const size_t n = keys.size();
  const int passes = (bits + kDigit - 1) / kDigit;
  Hist h = histograms<W>(std::span<const K>(keys), lo, passes);
  Vec<W> k0, k1;
  k0.resize(n);
  k1.resize(n);
  for (size_t i = 0; i < n; ++i) k0[i] = static_cast<W>(keys[i] - lo);
  for (int p = 0; p < passes; ++p) {
    if (!offsets(h[p], n)) continue;
    auto& off = h[p];
    const int sh = p * kDigit;
    for (size_t i = 0; i < n; ++i) {
      W v = k0[i];
      k1[off[(v >> sh) & (kBuckets - 1)]++] = v;
    }
    k0.swap(k1);
  }
  for (size_t i = 0; i < n; ++i) keys[i] = static_cast<K>(k0[i] + lo);
}

template <class K>
void sort_impl(std::span<K> keys) {
  const size_t n = keys.size();
  if (n < 2) return;
  auto [lo, hi] = min_max(std::span<const K>(keys));
  if (lo == hi) return;
  const uint64_t range = static_cast<uint64_t>(hi - lo);
  if (range < kCountingRange) {
    std::vector<uint64_t> cnt(range + 1, 0);
    for (K k : keys) ++cnt[static_cast<uint64_t>(k - lo)];
    size_t o = 0;
    for (uint64_t b = 0; b <= range; ++b)
      for (uint64_t c = cnt[b]; c > 0; --c) keys[o++] = static_cast<K>(lo + b);
    return;
  }
  const int bits = std::bit_width(range);
  if (bits <= 32) lsd_sort<uint32_t>(keys, lo, bits);
  else lsd_sort<uint64_t>(keys, lo, bits);
}

}  // namespace

Vec<uint32_t> grade_keys(std::span<const uint64_t> keys) { return grade_impl(keys); }
Vec<uint32_t> grade_keys(std::span<const uint32_t> keys) { return grade_impl(keys); }
void sort_keys(std::span<uint64_t> keys) { sort_impl(keys); }
void sort_keys(std::span<uint32_t> keys) { sort_impl(keys); }

}  // namespace rarare::verb::sorting
