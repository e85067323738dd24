// Sorting every row of a table at once, with the typed sorts of whole lists.
#include "verb/order/rows.h"

#include <algorithm>
#include <cstdint>

#include "par/interrupt.h"
#include "par/par.h"
#include "verb/order/sort.h"

namespace rarare::verb {

namespace {

// Rows up to this length sort in parallel blocks; longer rows sort one by
// one, each sort free to use the pool itself.
constexpr size_t kShortRow = 4096;

// Rows up to this length sort by rank, stable by the key the typed sorts
// order by, which gives exactly what they give.
constexpr size_t kInsertion = 16;

constinit simd::Resolved<decltype(&sorting::portable::rank_rows)> g_rank_rows{
    RR_LEVEL_ENTRIES(rarare::verb::sorting, rank_rows)};

// Rows of at most kInsertion values in ascending order of key(v), equal keys
// in argument order: each value goes to its rank, in batches of rows.
template <class T, class Key>
void by_keys(const T* x, T* o, size_t rows, size_t n, Key&& key) {
  constexpr size_t kBatch = 256;
  uint64_t k[kBatch * kInsertion];
  uint8_t rank[kBatch * kInsertion];
  for (size_t r0 = 0; r0 < rows; r0 += kBatch) {
    const size_t m = rows - r0 < kBatch ? rows - r0 : kBatch;
    const T* xs = x + r0 * n;
    for (size_t j = 0; j < m * n; ++j) k[j] = key(xs[j]);
    g_rank_rows.get()(k, m, n, rank);
    T* os = o + r0 * n;
    for (size_t r = 0; r < m; ++r)
      for (size_t j = 0; j < n; ++j) os[r * n + rank[r * n + j]] = xs[r * n + j];
  }
}

// Each row of y sorted: short rows by blocks of whole rows through block(x,
// o, rows), longer ones one by one through sort(row, out), each sort free to
// use the pool itself.
template <class T, class Block, class Sort>
Data sorted(std::span<const T> in, size_t rows, size_t n, Block&& block, Sort&& sort) {
  if (n <= kInsertion)
    return Data::from_vec<T>(par::try_fill_rows<T, true>(rows, n, uint64_t(rows) * n, [&](size_t f, std::span<T> b) {
                               block(in.data() + f * n, b.data(), b.size() / n);
                               return true;
                             }).first);
  if (n <= kShortRow)
    return Data::from_vec<T>(par::try_fill_rows<T, true>(rows, n, uint64_t(rows) * n, [&](size_t f, std::span<T> b) {
                               for (size_t r = 0; r * n < b.size(); ++r)
                                 sort(in.subspan((f + r) * n, n), b.subspan(r * n, n));
                               return true;
                             }).first);
  Vec<T> out = make_vec_for_overwrite<T>(rows * n);
  for (size_t r = 0; r < rows; ++r) {
    par::check_interrupt();
    sort(in.subspan(r * n, n), std::span<T>(out.data() + r * n, n));
  }
  return Data::from_vec<T>(std::move(out));
}

}  // namespace

std::optional<Data> sort_rows(const Data& y, size_t rows, size_t n, bool down) {
  const uint64_t flip = down ? ~uint64_t{0} : 0;
  switch (y.dtype()) {
    case DType::Bool:
      return sorted<uint8_t>(
          y.as_span<uint8_t>(), rows, n,
          [&](const uint8_t* x, uint8_t* o, size_t m) {
            by_keys<uint8_t>(x, o, m, n, [&](uint8_t v) { return uint64_t{v != 0} ^ flip; });
          },
          [&](std::span<const uint8_t> x, std::span<uint8_t> o) {
            const size_t ones = static_cast<size_t>(std::count_if(x.begin(), x.end(), [](uint8_t v) { return v != 0; }));
            std::fill(o.begin(), o.end(), uint8_t{0});
            if (down) std::fill(o.begin(), o.begin() + ones, uint8_t{1});
            else std::fill(o.end() - ones, o.end(), uint8_t{1});
          });
    case DType::I64: {
      const uint64_t sign = uint64_t{1} << 63;
      return sorted<int64_t>(
          y.as_span<int64_t>(), rows, n,
          [&](const int64_t* x, int64_t* o, size_t m) {
            by_keys<int64_t>(x, o, m, n, [&](int64_t v) { return (static_cast<uint64_t>(v) ^ sign) ^ flip; });
          },
          [&](std::span<const int64_t> x, std::span<int64_t> o) { sorting::sort_i64(x, down, o); });
    }
    case DType::F64:
      // By the keys of the typed sort: zeros of both signs are one key and so
      // are NaNs, and they keep their order.
      return sorted<double>(
          y.as_span<double>(), rows, n,
          [&](const double* x, double* o, size_t m) {
            by_keys<double>(x, o, m, n, [&](double v) { return sorting::float_key(v) ^ flip; });
          },
          [&](std::span<const double> x, std::span<double> o) { sorting::sort_f64(x, down, o); });
    case DType::Char:
      return sorted<char32_t>(
          y.as_span<char32_t>(), rows, n,
          [&](const char32_t* x, char32_t* o, size_t m) {
            by_keys<char32_t>(x, o, m, n, [&](char32_t v) { return static_cast<uint64_t>(v) ^ flip; });
          },
          [&](std::span<const char32_t> x, std::span<char32_t> o) { sorting::sort_char(x, down, o); });
    default: return std::nullopt;
  }
}

}  // namespace rarare::verb
