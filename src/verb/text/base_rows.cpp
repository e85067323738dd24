// Base value of every row and antibase of every atom at once, for a rank loop
// whose cells share one radix list: what the cell route answers cell by cell,
// in one typed pass over blocks of rows on the pool.
#include <cmath>
#include <vector>

#include "array/limits.h"
#include "par/par.h"
#include "verb/text/base.h"

namespace rarare::verb {

namespace {

// Decodes many rows of digits, or encodes many atoms, in one typed pass instead of one cell at a
// time. decode_rows and encode_atoms first test type, layout and shape, copy the radices into a
// typed vector, then fill the result in blocks of rows through par::try_fill_rows. An empty
// optional means declined, not an error for the user: the caller still has to get its answer or
// its report from the cell route. A block that returns false makes the whole result decline.
bool int_typed(DType t) { return t == DType::Bool || t == DType::I64; }
bool real_typed(DType t) { return int_typed(t) || t == DType::F64; }
// The block loops find row r at flat offset r * cols, which holds only for dense row-major
// storage.
bool plain(const Array& a) { return !a.is_sparse() && a.layout == Layout::RowMajor; }

// The default branch reads doubles, so callers must already have limited the type to Bool, I64 or
// F64.
template <class T>
std::vector<T> values_as(const Array& a) {
  std::vector<T> out(a.count());
  switch (a.dtype()) {
    case DType::Bool:
      for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<T>(a.elems<uint8_t>()[i]);
      break;
    case DType::I64:
      for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<T>(a.elems<int64_t>()[i]);
      break;
    default:
      for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<T>(a.elems<double>()[i]);
      break;
  }
  return out;
}

// The radix of every column: the monad's 2s, a scalar spread, or a list of
// exactly as many radices as columns (else none: the cell route reports).
template <class T>
std::optional<std::vector<T>> column_radices(const Array* x, size_t cols) {
  if (!x) return std::vector<T>(cols, T(2));
  if (x->rank() > 1 || !plain(*x)) return std::nullopt;
  std::vector<T> r = values_as<T>(*x);
  if (x->rank() == 0) return std::vector<T>(cols, r[0]);
  if (r.size() != cols) return std::nullopt;
  return r;
}

// Drops the last axis, so y needs rank 1 or more; decode_rows has by then required rank 2.
Shape frame_of(const Array& y) { return Shape(std::span<const Dim>(y.shape.begin(), y.shape.end() - 1)); }

template <class D>
std::optional<Array> int_rows(const std::vector<int64_t>& radix, const Array& y, size_t rows, size_t cols) {
  const D* digits = y.data.as_span<D>().data();
  auto [out, ok] = par::try_fill_rows<int64_t, true>(rows, 1, rows * cols, [&](size_t first, std::span<int64_t> block) {
    for (size_t j = 0; j < block.size(); ++j) {
      const D* d = digits + (first + j) * cols;
      int64_t sum = 0;
      // Horner's rule from the left: radices 2 2 2 with digits 1 0 1 give 1, then 1*2+0=2, then
      // 2*2+1=5. The first radix only multiplies zero, so it never changes the sum. An overflow in
      // either step abandons the integer pass.
      for (size_t i = 0; i < cols; ++i)
        if (__builtin_mul_overflow(sum, radix[i], &sum) || __builtin_add_overflow(sum, int64_t(d[i]), &sum))
          return false;
      block[j] = sum;
    }
    return true;
  });
  if (!ok) return std::nullopt;
  return Array::make(frame_of(y), Data::from_vec<int64_t>(std::move(out)));
}

std::optional<Array> float_rows(const std::vector<double>& radix, const Array& y, size_t rows, size_t cols,
                                bool by_smaller, bool nan_wins) {
  const bool f64 = y.dtype() == DType::F64;
  auto [out, ok] = par::try_fill_rows<double, true>(rows, 1, rows * cols, [&](size_t first, std::span<double> block) {
    // Scratch for one widened row, local to the block so that blocks never share it. F64 data is
    // read in place and leaves it empty.
    std::vector<double> row(f64 ? 0 : cols);
    for (size_t j = 0; j < block.size(); ++j) {
      const size_t at = (first + j) * cols;
      const double* d = row.data();
      if (f64) {
        d = y.elems<double>().data() + at;
      } else if (y.dtype() == DType::Bool) {
        for (size_t i = 0; i < cols; ++i) row[i] = y.elems<uint8_t>()[at + i];
      } else {
        for (size_t i = 0; i < cols; ++i) row[i] = static_cast<double>(y.elems<int64_t>()[at + i]);
      }
      bool nan_in = false;
      block[j] = float_weighted_sum(radix.data(), d, cols, by_smaller, nan_wins, nan_in);
      // A NaN that no input explains, as nan_in tells, is left to the other route.
      if (std::isnan(block[j]) && !nan_in) return false;  // the cell route reports it
    }
    return true;
  });
  if (!ok) return std::nullopt;
  return Array::make(frame_of(y), Data::from_vec<double>(std::move(out)));
}

}  // namespace

std::optional<Array> decode_rows(const Array* x, const Array& y, bool by_smaller, bool nan_wins) {
  if (y.rank() < 2 || !plain(y) || !real_typed(y.dtype()) || (x && !real_typed(x->dtype()))) return std::nullopt;
  const size_t cols = y.shape.back();
  // No columns would mean a division by zero on the next line.
  if (cols == 0) return std::nullopt;
  const size_t rows = y.count() / cols;
  // Integers stay exact only if both sides are integer typed; a single F64 side sends both through
  // doubles.
  if (int_typed(y.dtype()) && (!x || int_typed(x->dtype()))) {
    auto radix = column_radices<int64_t>(x, cols);
    if (!radix) return std::nullopt;
    return y.dtype() == DType::Bool ? int_rows<uint8_t>(*radix, y, rows, cols)
                                    : int_rows<int64_t>(*radix, y, rows, cols);
  }
  auto radix = column_radices<double>(x, cols);
  if (!radix) return std::nullopt;
  return float_rows(*radix, y, rows, cols, by_smaller, nan_wins);
}

std::optional<Array> encode_atoms(const Array& x, const Array& y) {
  if (x.rank() > 1 || x.count() == 0 || y.rank() == 0 || !plain(x) || !plain(y) || !int_typed(x.dtype()) ||
      !int_typed(y.dtype()))
    return std::nullopt;
  const size_t n = x.count(), values = y.count();
  // The product is taken in 128 bits because n * values could wrap in size_t and slip under the
  // ceiling.
  if (static_cast<unsigned __int128>(n) * values > limits::kCeiling) return std::nullopt;  // the cell loop refuses it
  const std::vector<int64_t> radix = values_as<int64_t>(x);
  const bool bits = y.dtype() == DType::Bool;
  auto [out, ok] = par::try_fill_rows<int64_t, true>(values, n, values * n, [&](size_t first, std::span<int64_t> block) {
    // Each atom owns n consecutive results, so atom k of the block writes from k * n onward.
    for (size_t k = 0; k * n < block.size(); ++k) {
      const int64_t v = bits ? y.elems<uint8_t>()[first + k] : y.elems<int64_t>()[first + k];
      if (!whole_value_digits([&](size_t i) { return __int128(radix[i]); }, n, v, block.data() + k * n, 1))
        return false;
    }
    return true;
  });
  if (!ok) return std::nullopt;
  std::vector<Dim> dims = y.shape.to_vec();
  // A radix list adds an axis, an atom does not: y of shape 2 3 gives 2 3 4 under four radices and
  // stays 2 3 under an atom.
  if (x.rank() == 1) dims.push_back(n);
  return Array::make(Shape::from(std::move(dims)), Data::from_vec<int64_t>(std::move(out)));
}

}  // namespace rarare::verb
