// Direct routes of index of and find on lists: characters looked up by a table
// of the first 256 code points, and short patterns of characters or integers
// found by comparing their first two atoms along the whole list before the
// rest is checked.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "par/fill.h"
#include "verb/search/search.h"

namespace rarare::verb {

namespace {

// The most code points from 256 up a table lookup takes in its side list.
constexpr size_t kHighMax = 256;
// The longest pattern the direct find takes.
constexpr size_t kShortPattern = 32;

}  // namespace

std::optional<Array> try_char_index(const Array& x, const Array& y, int64_t origin, bool last) {
  if (x.dtype() != DType::Char || y.dtype() != DType::Char || x.rank() != 1 || x.is_sparse() || y.is_sparse())
    return std::nullopt;
  const std::span<const char32_t> xs = x.data.as_span<char32_t>();
  const size_t nb = xs.size();
  const int64_t missing = static_cast<int64_t>(nb) + origin;
  int64_t low[256];
  std::fill(low, low + 256, missing);
  std::vector<std::pair<char32_t, int64_t>> high;
  for (size_t i = 0; i < nb; ++i) {
    const size_t j = last ? nb - 1 - i : i;
    const char32_t c = xs[j];
    if (c < 256) {
      if (low[c] == missing) low[c] = static_cast<int64_t>(j) + origin;
    } else {
      high.emplace_back(c, static_cast<int64_t>(j) + origin);
      if (high.size() > 4 * kHighMax) return std::nullopt;
    }
  }
  // The first (or last) position of each code point from 256 up, by code.
  std::stable_sort(high.begin(), high.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  high.erase(std::unique(high.begin(), high.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
             high.end());
  if (high.size() > kHighMax) return std::nullopt;
  const Array yr = y.to_row_major();
  const std::span<const char32_t> ys = yr.data.as_span<char32_t>();
  const size_t n = ys.size();
  Vec<int64_t> out = par::fill_overwrite<int64_t>(n, [&](size_t first, std::span<int64_t> o) {
    const char32_t* c = ys.data() + first;
    for (size_t i = 0; i < o.size(); ++i) {
      if (c[i] < 256) {
        o[i] = low[c[i]];
      } else {
        auto it = std::lower_bound(high.begin(), high.end(), c[i], [](const auto& a, char32_t v) { return a.first < v; });
        o[i] = it != high.end() && it->first == c[i] ? it->second : missing;
      }
    }
    return true;
  }).first;
  return Array::from_vec<int64_t>(std::move(out), yr.shape);
}

namespace {

// out[i - first] = 1 where the m >= 1 atoms of p begin at t[i], for i in
// [first, first + len) up to n - m; out holds zeros.
template <class T>
void find_short(const T* p, size_t m, const T* t, size_t n, size_t first, size_t len, uint8_t* out) {
  const size_t fits = n - m + 1;
  if (first >= fits) return;
  const size_t e = std::min(fits, first + len) - first;
  t += first;
  const T p0 = p[0];
  if (m == 1) {
    for (size_t i = 0; i < e; ++i) out[i] = t[i] == p0;
    return;
  }
  const T p1 = p[1];
  for (size_t i = 0; i < e; ++i) out[i] = (t[i] == p0) & (t[i + 1] == p1);
  if (m == 2) return;
  for (size_t i = 0; i < e; ++i)
    if (out[i]) out[i] = std::memcmp(t + i + 2, p + 2, (m - 2) * sizeof(T)) == 0;
}

}  // namespace

std::optional<Array> try_find_short(const Array& x, const Array& y) {
  const DType t = x.dtype();
  if (t != y.dtype() || (t != DType::Char && t != DType::I64) || x.rank() > 1 ||
      y.rank() != 1 || x.is_sparse() || y.is_sparse())
    return std::nullopt;
  const size_t m = x.count(), n = y.count();
  if (m == 0 || m > kShortPattern || m > n) return std::nullopt;
  // The runs read before the workers start: a chunk list is joined once, here.
  const void* pp = t == DType::Char ? static_cast<const void*>(x.data.as_span<char32_t>().data())
                                    : static_cast<const void*>(x.data.as_span<int64_t>().data());
  const void* tp = t == DType::Char ? static_cast<const void*>(y.data.as_span<char32_t>().data())
                                    : static_cast<const void*>(y.data.as_span<int64_t>().data());
  Vec<uint8_t> out = par::fill<uint8_t>(n, [&](size_t first, std::span<uint8_t> o) {
    if (t == DType::Char)
      find_short(static_cast<const char32_t*>(pp), m, static_cast<const char32_t*>(tp), n, first, o.size(), o.data());
    else
      find_short(static_cast<const int64_t*>(pp), m, static_cast<const int64_t*>(tp), n, first, o.size(), o.data());
  }).first;
  return Array::from_vec<uint8_t>(std::move(out));
}

}  // namespace rarare::verb
