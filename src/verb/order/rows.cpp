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

// A short row in ascending order of key(v), equal keys in argument order:
// each value goes to its rank, the count of keys before it (branch-free, so
// that random data costs no mispredictions).
template <class T, class Key>
void by_keys(std::span<const T> x, std::span<T> o, Key&& key) {
  const size_t n = x.size();
  uint64_t k[kInsertion];
  for (size_t j = 0; j < n; ++j) k[j] = key(x[j]);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t v = k[i];
    size_t r = 0;
    for (size_t j = 0; j < n; ++j) r += static_cast<size_t>((k[j] < v) | ((k[j] == v) & (j < i)));
    o[r] = x[i];
  }
}

template <class T, class Sort>
Data sorted(std::span<const T> in, size_t rows, size_t n, Sort&& sort) {
  auto kernel = [&](size_t first, std::span<T> block) {
    for (size_t r = 0; r * n < block.size(); ++r)
      sort(in.subspan((first + r) * n, n), block.subspan(r * n, n));
  };
  if (n <= kShortRow)
    return Data::from_vec<T>(par::try_fill_rows<T, true>(rows, n, uint64_t(rows) * n, [&](size_t f, std::span<T> b) {
                               kernel(f, b);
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
  switch (y.dtype()) {
    case DType::Bool:
      return sorted<uint8_t>(y.as_span<uint8_t>(), rows, n, [&](std::span<const uint8_t> x, std::span<uint8_t> o) {
        const size_t ones = static_cast<size_t>(std::count_if(x.begin(), x.end(), [](uint8_t v) { return v != 0; }));
        std::fill(o.begin(), o.end(), uint8_t{0});
        if (down) std::fill(o.begin(), o.begin() + ones, uint8_t{1});
        else std::fill(o.end() - ones, o.end(), uint8_t{1});
      });
    case DType::I64: {
      const uint64_t flip = down ? ~uint64_t{0} : 0, sign = uint64_t{1} << 63;
      return sorted<int64_t>(y.as_span<int64_t>(), rows, n, [&](std::span<const int64_t> x, std::span<int64_t> o) {
        if (n > kInsertion) return sorting::sort_i64(x, down, o);
        by_keys<int64_t>(x, o, [&](int64_t v) { return (static_cast<uint64_t>(v) ^ sign) ^ flip; });
      });
    }
    case DType::F64: {
      const uint64_t flip = down ? ~uint64_t{0} : 0;
      return sorted<double>(y.as_span<double>(), rows, n, [&](std::span<const double> x, std::span<double> o) {
        if (n > kInsertion) return sorting::sort_f64(x, down, o);
        // By the keys of the typed sort: zeros of both signs are one key and
        // so are NaNs, and they keep their order.
        by_keys<double>(x, o, [&](double v) { return sorting::float_key(v) ^ flip; });
      });
    }
    case DType::Char: {
      const uint64_t flip = down ? ~uint64_t{0} : 0;
      return sorted<char32_t>(y.as_span<char32_t>(), rows, n, [&](std::span<const char32_t> x, std::span<char32_t> o) {
        if (n > kInsertion) return sorting::sort_char(x, down, o);
        by_keys<char32_t>(x, o, [&](char32_t v) { return static_cast<uint64_t>(v) ^ flip; });
      });
    }
    default: return std::nullopt;
  }
}

}  // namespace rarare::verb
