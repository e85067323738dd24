// Sorting kernels of grade and sort: a stable merge sort for any comparison, and
// counting and LSD radix sorts of unsigned keys (parallel from 65,536 keys,
// with the same answer at any worker count).
#pragma once
#include <bit>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "array/vec.h"
#include "par/interrupt.h"
#include "par/simd.h"

namespace rarare::verb::sorting {

// body(a, b) over [lo, hi) in blocks of `step`, a pending Ctrl-C looked at
// between two blocks (a short range is one block, never polled).
template <class F>
void in_blocks(size_t lo, size_t hi, F&& body, size_t step = par::kPollEvery) {
  while (hi - lo > step) {
    body(lo, lo + step);
    lo += step;
    par::check_interrupt();
  }
  if (lo < hi) body(lo, hi);
}

// Insertion sort of a short run; moves an element left only past strictly
// greater ones, so equal elements keep their order.
template <class T, class Less>
void insertion_run(T* a, size_t n, Less& less) {
  for (size_t i = 1; i < n; ++i) {
    T v = std::move(a[i]);
    size_t j = i;
    while (j > 0 && less(v, a[j - 1])) {
      a[j] = std::move(a[j - 1]);
      --j;
    }
    a[j] = std::move(v);
  }
}

// Part of the stable merge of src[i, mid) and src[j, hi): the next outputs
// dst[k, end), i and j moved past the elements taken.
template <class T, class Less>
void merge_part(const T* src, size_t& i, size_t mid, size_t& j, size_t hi, T* dst, size_t k, size_t end,
                Less& less) {
  while (k < end && i < mid && j < hi) {
    const bool right = less(src[j], src[i]);
    dst[k++] = right ? src[j] : src[i];
    j += right;
    i += !right;
  }
  for (; k < end && i < mid; ++k) dst[k] = src[i++];
  for (; k < end && j < hi; ++k) dst[k] = src[j++];
}

// Stable merge sort of n trivially copyable elements. Every step is bounded
// by positions, never by what the comparison answers, so a comparison that
// is intransitive (tolerance, NaN inside boxes) still ends in a permutation.
template <class T, class Less>
void merge_sort(T* a, size_t n, Less less) {
  constexpr size_t kRun = 24;
  in_blocks(0, (n + kRun - 1) / kRun, [&](size_t r, size_t end) {
    for (; r < end; ++r) insertion_run(a + r * kRun, std::min(kRun, n - r * kRun), less);
  }, par::kPollEvery / kRun);
  if (n <= kRun) return;
  Vec<T> buf;
  buf.resize(n);
  T* src = a;
  T* dst = buf.data();
  for (size_t w = kRun; w < n; w *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * w) {
      const size_t mid = std::min(lo + w, n), hi = std::min(lo + 2 * w, n);
      if (mid >= hi || !less(src[mid], src[mid - 1])) {
        std::copy(src + lo, src + hi, dst + lo);
        continue;
      }
      // A long merge looks at Ctrl-C between blocks of its output.
      size_t i = lo, j = mid;
      in_blocks(lo, hi, [&](size_t k, size_t end) { merge_part(src, i, mid, j, hi, dst, k, end, less); });
    }
    par::check_interrupt();
    std::swap(src, dst);
  }
  if (src != a) std::copy(src, src + n, a);
}

// The stable ascending order of n unsigned keys, as indices (n below 2^32).
// Counting sort for a narrow range, else LSD radix over the bits the range
// needs, skipping digits that every key shares.
Vec<uint32_t> grade_keys(std::span<const uint64_t> keys);
Vec<uint32_t> grade_keys(std::span<const uint32_t> keys);
// The keys themselves in ascending order (no indices).
void sort_keys(std::span<uint64_t> keys);
void sort_keys(std::span<uint32_t> keys);

// The order-preserving key of a float: -0 keyed as 0, every NaN as the top
// key (after every number); from_float_key is its inverse on other keys.
inline uint64_t float_key(double x) {
  constexpr uint64_t sign = uint64_t{1} << 63;
  const uint64_t b = std::bit_cast<uint64_t>(x);
  const uint64_t neg = static_cast<uint64_t>(static_cast<int64_t>(b) >> 63);
  const uint64_t k = x == 0.0 ? sign : b ^ (neg | sign);
  return x != x ? ~uint64_t{0} : k;
}
inline double from_float_key(uint64_t k) {
  constexpr uint64_t sign = uint64_t{1} << 63;
  const uint64_t pos = static_cast<uint64_t>(static_cast<int64_t>(k) >> 63);  // all ones for k >= sign
  return std::bit_cast<double>(k ^ (~pos | sign));
}

// Stable grades of single values, ascending or descending (equal values in
// argument order either way): integers, floats by float_key, unsigned
// 32-bit codes (ranks), characters by code point.
Vec<uint32_t> grade_i64(std::span<const int64_t> x, bool down);
Vec<uint32_t> grade_f64(std::span<const double> x, bool down);
Vec<uint32_t> grade_u32(std::span<const uint32_t> x, bool down);
Vec<uint32_t> grade_char(std::span<const char32_t> x, bool down);

// The values of x in that order, written to out (x.size() elements, not x).
// Floats: zeros and NaNs keep their own bits, in argument order.
void sort_i64(std::span<const int64_t> x, bool down, std::span<int64_t> out);
void sort_f64(std::span<const double> x, bool down, std::span<double> out);
void sort_char(std::span<const char32_t> x, bool down, std::span<char32_t> out);

// The most ranges in_ranges looks for at once.
inline constexpr size_t kFewRanges = 8;

}  // namespace rarare::verb::sorting

// Ascending sorts of 64-bit values in the level's vectors, false when the
// level has none (nothing written). In place: floats without NaN. Copying
// src's values into dst: false also when a float is NaN (dst then holds no
// answer). Zeros of either sign may come back with each other's signs.
RR_DECLARE_LEVELS(rarare::verb::sorting,
                  bool vsort_f64(double* a, size_t n); bool vsort_i64(int64_t* a, size_t n);
                  bool vsort_copy_f64(const double* src, double* dst, size_t n);
                  bool vsort_copy_i64(const int64_t* src, int64_t* dst, size_t n);)

// The scans of the tolerant value sort, in the level's vectors.
RR_DECLARE_LEVELS(rarare::verb::sorting,
                  // The first k at or after from with v[k] and v[k + 1] different but
                  // tolerantly equal (k + 1 < n), else n.
                  size_t near_pair(const double* v, size_t from, size_t n, double ct, bool by_smaller);
                  // The first i at or after from (below n) with lo[r] <= x[i] <= hi[r]
                  // for some r below ranges (at most kFewRanges), else n.
                  size_t in_ranges(const double* x, size_t from, size_t n, const double* lo, const double* hi,
                                   size_t ranges);)
