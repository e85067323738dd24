// Sorting every row of a table at once, with the typed sorts of whole lists.
#include "verb/order/rows.h"

#include <algorithm>

#include "par/interrupt.h"
#include "par/par.h"
#include "verb/order/sort.h"

namespace rarare::verb {

namespace {

// Rows up to this length sort in parallel blocks; longer rows sort one by
// one, each sort free to use the pool itself.
constexpr size_t kShortRow = 4096;

template <class T, class Sort>
Data sorted(std::span<const T> in, size_t rows, size_t n, Sort&& sort) {
  auto kernel = [&](size_t first, std::span<T> block) {
    for (size_t r = 0; r * n < block.size(); ++r)
      sort(in.subspan((first + r) * n, n), block.subspan(r * n, n));
  };
  if (n <= kShortRow) return Data::from_vec<T>(par::fill_rows<T>(rows, n, uint64_t(rows) * n, kernel));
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
    case DType::I64:
      return sorted<int64_t>(y.as_span<int64_t>(), rows, n, [&](std::span<const int64_t> x, std::span<int64_t> o) {
        sorting::sort_i64(x, down, o);
      });
    case DType::F64:
      return sorted<double>(y.as_span<double>(), rows, n, [&](std::span<const double> x, std::span<double> o) {
        sorting::sort_f64(x, down, o);
      });
    case DType::Char:
      return sorted<char32_t>(y.as_span<char32_t>(), rows, n, [&](std::span<const char32_t> x, std::span<char32_t> o) {
        sorting::sort_char(x, down, o);
      });
    default: return std::nullopt;
  }
}

}  // namespace rarare::verb
