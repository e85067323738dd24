// Sorting and grading every row of a table at once, with the typed sorts and
// grades of whole lists.
#include "verb/order/rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "par/interrupt.h"
#include "par/par.h"
#include "verb/order/order.h"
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

// The ranks of the keys key(v) of rows of at most kInsertion values (equal
// keys in argument order), in batches of rows: place(first row, rows, their
// values, their ranks) for each batch.
template <class T, class Key, class Place>
void ranked_batches(const T* x, size_t rows, size_t n, Key&& key, Place&& place) {
  constexpr size_t kBatch = 256;
  uint64_t k[kBatch * kInsertion];
  uint8_t rank[kBatch * kInsertion];
  for (size_t r0 = 0; r0 < rows; r0 += kBatch) {
    const size_t m = rows - r0 < kBatch ? rows - r0 : kBatch;
    const T* xs = x + r0 * n;
    for (size_t j = 0; j < m * n; ++j) k[j] = key(xs[j]);
    g_rank_rows.get()(k, m, n, rank);
    place(r0, m, xs, static_cast<const uint8_t*>(rank));
  }
}

// Rows of at most kInsertion values in ascending order of key(v), equal keys
// in argument order: each value goes to its rank.
template <class T, class Key>
void by_keys(const T* x, T* o, size_t rows, size_t n, Key&& key) {
  ranked_batches(x, rows, n, key, [&](size_t r0, size_t m, const T* xs, const uint8_t* rank) {
    T* os = o + r0 * n;
    for (size_t r = 0; r < m; ++r)
      for (size_t j = 0; j < n; ++j) os[r * n + rank[r * n + j]] = xs[r * n + j];
  });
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

// Wraps rather than overflows, as the grade's own origin does.
int64_t plus(uint64_t i, int64_t origin) { return static_cast<int64_t>(i + static_cast<uint64_t>(origin)); }

// The grades of rows of at most kInsertion keys, plus origin, in batches of
// rows: key j of a row goes to its rank, so index j is written there. With
// check, a row for which check(x row, grade row) is false is graded again
// by redo(x row, grade row).
template <class T, class Key, class Check, class Redo>
void grades_by_keys(const T* x, int64_t* o, size_t rows, size_t n, int64_t origin, Key&& key, Check&& check,
                    Redo&& redo) {
  ranked_batches(x, rows, n, key, [&](size_t r0, size_t m, const T* xs, const uint8_t* rank) {
    int64_t* os = o + r0 * n;
    for (size_t r = 0; r < m; ++r) {
      for (size_t j = 0; j < n; ++j) os[r * n + rank[r * n + j]] = plus(j, origin);
      if (!check(xs + r * n, os + r * n)) redo(xs + r * n, os + r * n);
    }
  });
}

// Each row's grade through grade(row) (a list of indices), plus origin.
template <class T, class Grade>
void grades_each(const T* x, int64_t* o, size_t rows, size_t n, int64_t origin, Grade&& grade) {
  for (size_t r = 0; r < rows; ++r) {
    const Vec<uint32_t> g = grade(std::span<const T>(x + r * n, n));
    for (size_t j = 0; j < n; ++j) o[r * n + j] = plus(g[j], origin);
  }
}

// The grades of every row: short rows by blocks of whole rows through
// block(x, o, rows), longer ones through each(x, o, rows) in blocks of rows,
// the longest one by one, each grade free to use the pool itself.
template <class T, class Block, class Each>
Vec<int64_t> graded(std::span<const T> in, size_t rows, size_t n, Block&& block, Each&& each) {
  const uint64_t work = uint64_t(rows) * n * 4;
  auto fill = [&](auto&& f) {
    return par::try_fill_rows<int64_t, true>(rows, n, work, [&](size_t first, std::span<int64_t> b) {
             f(in.data() + first * n, b.data(), b.size() / n);
             return true;
           }).first;
  };
  if (n <= kInsertion) return fill(block);
  if (n <= kShortRow) return fill(each);
  Vec<int64_t> out = make_vec_for_overwrite<int64_t>(rows * n);
  for (size_t r = 0; r < rows; ++r) {
    par::check_interrupt();
    each(in.data() + r * n, out.data() + r * n, 1);
  }
  return out;
}

template <class T, class Key, class Grade>
Vec<int64_t> graded_by_key(std::span<const T> in, size_t rows, size_t n, int64_t origin, Key&& key, Grade&& grade) {
  auto yes = [](const T*, const int64_t*) { return true; };
  auto none = [](const T*, int64_t*) {};
  return graded<T>(
      in, rows, n, [&](const T* x, int64_t* o, size_t m) { grades_by_keys<T>(x, o, m, n, origin, key, yes, none); },
      [&](const T* x, int64_t* o, size_t m) { grades_each<T>(x, o, m, n, origin, grade); });
}

}  // namespace

std::optional<Array> grade_rows(const Array& y, size_t f, bool down, int64_t origin, const SearchCfg& cfg) {
  if (y.is_sparse() || y.layout != Layout::RowMajor || y.rank() != f + 1 || f == 0) return std::nullopt;
  const size_t n = y.shape.back();
  if (n == 0 || y.count() == 0) return std::nullopt;
  const size_t rows = y.count() / n;
  const uint64_t flip = down ? ~uint64_t{0} : 0;
  const Tol tol = grade_order_cfg(cfg).tol;
  Vec<int64_t> out;
  switch (y.dtype()) {
    case DType::Bool:
      out = graded_by_key<uint8_t>(
          y.data.as_span<uint8_t>(), rows, n, origin, [&](uint8_t v) { return uint64_t{v != 0} ^ flip; },
          [&](std::span<const uint8_t> r) { return grade_atoms(r, down); });
      break;
    case DType::I64: {
      const uint64_t sign = uint64_t{1} << 63;
      out = graded_by_key<int64_t>(
          y.data.as_span<int64_t>(), rows, n, origin,
          [&](int64_t v) { return (static_cast<uint64_t>(v) ^ sign) ^ flip; },
          [&](std::span<const int64_t> r) { return grade_atoms(r, down); });
      break;
    }
    case DType::Char:
      out = graded_by_key<char32_t>(
          y.data.as_span<char32_t>(), rows, n, origin, [&](char32_t v) { return static_cast<uint64_t>(v) ^ flip; },
          [&](std::span<const char32_t> r) { return grade_atoms(r, down); });
      break;
    case DType::F64: {
      auto grade = [&](std::span<const double> r) { return grade_atoms(r, down, tol); };
      auto key = [&](double v) { return sorting::float_key(v) ^ flip; };
      // Under a tolerance the exact order serves a row in which no two
      // neighbours of that order are close; any other row is graded again.
      const bool exact = tol.ct == 0.0;
      const bool keyed = exact || (!std::isnan(tol.ct) && !(tol.by_smaller && !(tol.ct <= 2.0)));
      auto check = [&](const double* x, const int64_t* g) {
        for (size_t j = 1; j < n; ++j)
          if (close_neighbours(x[static_cast<uint64_t>(g[j - 1]) - static_cast<uint64_t>(origin)],
                               x[static_cast<uint64_t>(g[j]) - static_cast<uint64_t>(origin)], tol))
            return false;
        return true;
      };
      auto redo = [&](const double* x, int64_t* o) { grades_each<double>(x, o, 1, n, origin, grade); };
      auto rows_by_rank = [&](const double* x, int64_t* o, size_t m) {
        if (exact) grades_by_keys<double>(x, o, m, n, origin, key, [](const double*, const int64_t*) { return true; }, redo);
        else if (keyed) grades_by_keys<double>(x, o, m, n, origin, key, check, redo);
        else grades_each<double>(x, o, m, n, origin, grade);
      };
      out = graded<double>(y.data.as_span<double>(), rows, n, rows_by_rank,
                           [&](const double* x, int64_t* o, size_t m) { grades_each<double>(x, o, m, n, origin, grade); });
      break;
    }
    default: return std::nullopt;
  }
  return Array::make(y.shape, Data::from_vec<int64_t>(std::move(out)));
}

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
