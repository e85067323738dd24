// Layout conversion, densifying, equality, widening, cells, element vectors and NearInt.
#include <cmath>

#include "array/array.h"
#include "array/exact.h"
#include "par/fill.h"

namespace rarare {

namespace array {
namespace {
// Bumped once by each to_row_major call that gets past its row-major early return. Relaxed order
// is enough because the counter guards no other data.
std::atomic<uint64_t> LAYOUTS{0};
}  // namespace

uint64_t layouts_made() { return LAYOUTS.load(std::memory_order_relaxed); }
}  // namespace array

namespace {

// 2^63 is the first double above the int64_t range. Testing |x| < kTwo63 before a cast keeps the
// cast defined; the strict test on the magnitude also refuses -2^63, although int64_t could hold
// it.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwoM44 = 5.684341886080802e-14;  // 2^-44

// A column-major r x c table to row-major, in bands of kBand output rows: a
// band reads kBand consecutive elements of each column and writes kBand
// rows, whose lines stay in cache across the columns. Parallel over bands.
template <class T>
Vec<T> transpose_col_major(std::span<const T> src, size_t r, size_t c) {
  constexpr size_t kBand = 16;
  Vec<T> out;
  // Skipping initialization is sound only because rows() below writes every one of the r * c
  // elements. Other types need live objects, since rows() assigns to them.
  if constexpr (std::is_trivially_default_constructible_v<T>) out = make_vec_for_overwrite<T>(r * c);
  else out = make_vec<T>(r * c);
  T* o = out.data();
  const T* in = src.data();
  // `first` and the piece's size count output elements and must be multiples of c, so that the
  // divisions give whole rows. With c = 3, first = 48 and a piece of 96 elements, the rows are 16
  // to 47. Writes go through `o` by absolute position, the piece only tells which rows.
  auto rows = [&](size_t first, std::span<T> piece) {
    const size_t lo = first / c, hi = lo + piece.size() / c;
    for (size_t i0 = lo; i0 < hi; i0 += kBand) {
      const size_t i1 = std::min(hi, i0 + kBand);
      for (size_t j = 0; j < c; ++j) {
        const T* col = in + j * r;
        for (size_t i = i0; i < i1; ++i) o[i * c + j] = col[i];
      }
    }
  };
  const uint64_t workers = par::worker_count();
  std::span<T> all(o, r * c);
  // Below two full bands (32 rows) there is nothing worth splitting, so one call does it all.
  if (r >= 2 * kBand && par::parallel(r * c, workers)) {
    const size_t bands = (r + kBand - 1) / kBand;
    // Bands per chunk, rounded up. With r = 100 and 4 workers there are 7 bands and 2 per chunk,
    // so chunks cover 32, 32, 32 and 4 rows. A chunk is a whole number of rows, which the
    // divisions in rows() rely on.
    const size_t per = (bands + workers - 1) / workers;
    par::fill_chunks(all, per * kBand * c, rows);
  } else {
    rows(0, all);
  }
  return out;
}

// Column-major element order to row-major, element by element: the row-major
// position walks a counter per axis, the source offset follows the
// column-major strides.
template <class T>
Vec<T> reorder_col_major(std::span<const T> src, const Shape& shape) {
  const size_t r = shape.rank();
  const Dim n = shape.count();
  Vec<T> out;
  // A zero in the shape must leave here, before the loop reads src.
  if (n == 0) return out;
  out.reserve(n);
  std::vector<Dim> stride(r), idx(r, 0);
  Dim s = 1;
  // The first axis varies fastest in the source: shape 2 3 4 gives strides 1, 2, 6.
  for (size_t i = 0; i < r; ++i) {
    stride[i] = s;
    s *= shape[i];
  }
  Dim off = 0;
  for (Dim p = 0; p < n; ++p) {
    out.push_back(src[off]);
    // Steps the last axis first and carries to the left when it wraps. For shape 2 3 (strides 1,
    // 2) the source offsets run 0, 2, 4, 1, 3, 5.
    for (size_t ax = r; ax-- > 0;) {
      if (++idx[ax] < shape[ax]) {
        off += stride[ax];
        break;
      }
      // idx[ax] has just reached shape[ax], but the offset holds only the steps before that, hence
      // the minus one. In the 2 3 example, after offset 4 the last axis takes back 2 * 2, and axis
      // 0 then adds 1.
      off -= stride[ax] * (idx[ax] - 1);
      idx[ax] = 0;
    }
  }
  return out;
}

// Compares two flat data; pairs of boxed arrays still to compare go to `nested`.
bool flat_eq(const Data& a, const Data& b, std::vector<std::pair<Array, Array>>& nested) {
  // Different element types are unequal here, with no widening of one to the other. The test also
  // makes the std::get<B> on b valid and keeps the index into y in range.
  if (a.index() != b.index() || a.len() != b.len()) return false;
  return visit_buf(a, [&](const auto& ba) {
    using B = std::decay_t<decltype(ba)>;
    using T = typename B::value_type;
    std::span<const T> x = ba.as_slice();
    std::span<const T> y = std::get<B>(b).as_slice();
    if constexpr (std::is_same_v<T, Array>) {
      // True here means only "equal so far": the pairs are queued, and the caller must drain them
      // for the final answer.
      for (size_t i = 0; i < x.size(); ++i) nested.emplace_back(x[i], y[i]);
      return true;
    } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, Complex>) {
      // By ==, so a NaN differs from itself and, for doubles, 0.0 equals -0.0.
      for (size_t i = 0; i < x.size(); ++i)
        if (!(x[i] == y[i])) return false;
      return true;
    } else {
      return std::equal(x.begin(), x.end(), y.begin());
    }
  });
}

// Brings two arrays of equal shape to comparable data and compares them.
bool array_step(const Array& a, const Array& b, std::vector<std::pair<Array, Array>>& nested) {
  if (!(a.shape == b.shape)) return false;
  if (a.is_sparse() || b.is_sparse()) {
    // The two sides may differ in sparseness and in layout, so both are made dense and then
    // row-major before elements are matched by position.
    Array da = a.densified().to_row_major();
    Array db = b.densified().to_row_major();
    return flat_eq(da.data, db.data, nested);
  }
  // With equal shapes and the same layout, equal positions hold the same element, so nothing needs
  // converting.
  if (a.layout == b.layout) return flat_eq(a.data, b.data, nested);
  return flat_eq(a.to_row_major().data, b.to_row_major().data, nested);
}

// Drains the pairs of boxed arrays iteratively, so deep nesting costs no stack.
bool drain(std::vector<std::pair<Array, Array>>& nested) {
  while (!nested.empty()) {
    // The pair is moved out before the pop, because array_step may push onto the same vector and
    // move its storage.
    auto [a, b] = std::move(nested.back());
    nested.pop_back();
    if (!array_step(a, b, nested)) return false;
  }
  return true;
}

// The exact int64_t value of x, or none when x has a fraction or its magnitude reaches 2^63. An
// infinity fails the first test because inf - inf is NaN, which compares unequal to zero.
std::optional<int64_t> whole_f64(double x) {
  if (x - std::trunc(x) != 0.0) return std::nullopt;  // also NaN and the infinities
  if (!(std::fabs(x) < kTwo63)) return std::nullopt;
  return static_cast<int64_t>(x);
}

}  // namespace

// Tries three routes in turn: the banded transpose for non-empty matrices, interleaving of column
// slices for matrices the first route declined, and the axis counter for other ranks. `out` stays
// empty until one of them succeeds.
Array Array::to_row_major() const {
  if (layout == Layout::RowMajor) return *this;
  array::LAYOUTS.fetch_add(1, std::memory_order_relaxed);
  std::optional<Data> out;
  if (shape.rank() == 2 && shape[0] > 0 && shape[1] > 0) {
    const Dim r = shape[0], c = shape[1];
    out = visit_buf(data, [&](const auto& b) -> std::optional<Data> {
      using T = typename std::decay_t<decltype(b)>::value_type;
      if constexpr (has_one_form<T>) {
        if (b.form() == BufForm::Cols && !b.is_joined()) return std::nullopt;  // read per column, unjoined
        auto all = b.as_slice();
        // The transpose reads r * c elements unchecked, so a shorter buffer is left to the next
        // route.
        if (all.size() < static_cast<size_t>(r * c)) return std::nullopt;
        return Data(Buf<T>::from_vec(transpose_col_major<T>(all, r, c)));
      } else {
        return std::nullopt;
      }
    });
  }
  if (!out && shape.rank() == 2) {
    const Dim r = shape[0], c = shape[1];
    std::vector<Data> cols;
    cols.reserve(c);
    // Column j of a column-major matrix is the contiguous range from j * r to (j + 1) * r.
    for (Dim j = 0; j < c; ++j) cols.push_back(data.slice(j * r, (j + 1) * r));
    out = Data::interleave(cols, r);
  }
  if (!out) {
    out = visit_buf(data, [&](const auto& b) {
      using T = typename std::decay_t<decltype(b)>::value_type;
      return Data(Buf<T>::from_vec(reorder_col_major<T>(b.as_slice(), shape)));
    });
  }
  return make(shape, std::move(*out));
}

Array Array::densified() const {
  if (const Sparse* s = sparse_part()) return sparse::densify(*this, *s);
  return *this;
}

// array_step must run first, since it fills `nested`; drain then settles the boxed elements, and
// is skipped once a difference is known.
bool Array::eq(const Array& o) const {
  std::vector<std::pair<Array, Array>> nested;
  return array_step(*this, o, nested) && drain(nested);
}

bool Data::eq(const Data& o) const {
  std::vector<std::pair<Array, Array>> nested;
  return flat_eq(*this, o, nested) && drain(nested);
}

std::optional<Array> Array::cast(DType target) const {
  if (is_sparse()) return densified().cast(target);
  std::optional<Data> d = data.cast(target);
  if (!d) return std::nullopt;
  // Copying the array first keeps its shape and layout; elements are converted in place order, so
  // the layout still describes the new data.
  Array a = *this;
  a.data = std::move(*d);
  return a;
}

// Splits the array after its first k axes, in storage order, so the elements must be row-major for
// a slice to be a cell. Shape 2 3 4 with k = 1 gives 2 cells of 12 elements, at 0 to 11 and 12 to
// 23. k must not exceed the rank.
std::vector<Array> Array::cells(size_t k) const {
  std::span<const Dim> dims = shape.span();
  Dim frame = 1;
  for (size_t i = 0; i < k; ++i) frame *= dims[i];
  Shape cell_shape(dims.subspan(k));
  const Dim l = cell_shape.count();
  std::vector<Array> out;
  out.reserve(frame);
  for (Dim i = 0; i < frame; ++i) out.push_back(make(cell_shape, data.slice(i * l, (i + 1) * l)));
  return out;
}

// Builds one cell as cells() would, without the others. The index i is not checked against the
// number of cells.
Array Array::cell_at(size_t k, size_t i) const {
  Shape cell_shape(shape.span().subspan(k));
  const Dim l = cell_shape.count();
  return make(std::move(cell_shape), data.slice(i * l, (i + 1) * l));
}

// Values come in storage order. Large integers may be rounded, as a double holds them exactly only
// up to 2^53.
std::optional<Vec<double>> Array::to_f64_vec() const {
  return visit_buf(data, [&](const auto& b) -> std::optional<Vec<double>> {
    using T = typename std::decay_t<decltype(b)>::value_type;
    Vec<double> out;
    if constexpr (std::is_same_v<T, char32_t> || std::is_same_v<T, Symbol> || std::is_same_v<T, Array>) {
      // An empty array converts whatever its element type; characters, symbols and boxes fail only
      // when there are some.
      if (count() == 0) return out;
      return std::nullopt;
    } else {
      std::span<const T> s = b.as_slice();
      out.reserve(s.size());
      for (const T& x : s) {
        if constexpr (std::is_same_v<T, uint8_t>) out.push_back(x ? 1.0 : 0.0);
        else if constexpr (std::is_same_v<T, int64_t>) out.push_back(static_cast<double>(x));
        else if constexpr (std::is_same_v<T, BigInt>) out.push_back(exact::ext_to_f64(x));
        else if constexpr (std::is_same_v<T, Rat>) out.push_back(exact::ratio_to_f64(x.num, x.den));
        else if constexpr (std::is_same_v<T, double>) out.push_back(x);
        else {
          // A NaN imaginary part also compares unequal to zero and fails the conversion.
          if (x.im != 0.0) return std::nullopt;
          out.push_back(x.re);
        }
      }
      return out;
    }
  });
}

std::optional<Vec<Complex>> Array::to_complex_vec() const {
  if (data.is<Complex>()) {
    std::span<const Complex> s = data.as_span<Complex>();
    Vec<Complex> out;
    out.insert(out.end(), s.begin(), s.end());
    return out;
  }
  std::optional<Vec<double>> re = to_f64_vec();
  if (!re) return std::nullopt;
  Vec<Complex> out;
  out.reserve(re->size());
  for (double x : *re) out.push_back(Complex{x, 0.0});
  return out;
}

std::optional<Vec<int64_t>> Array::to_i64_vec() const {
  return visit_buf(data, [&](const auto& b) -> std::optional<Vec<int64_t>> {
    using T = typename std::decay_t<decltype(b)>::value_type;
    Vec<int64_t> out;
    if constexpr (std::is_same_v<T, char32_t> || std::is_same_v<T, Symbol> || std::is_same_v<T, Array>) {
      if (count() == 0) return out;
      return std::nullopt;
    } else {
      std::span<const T> s = b.as_slice();
      out.reserve(s.size());
      for (const T& x : s) {
        // Stays empty unless the element is exactly an int64_t; one such failure rejects the whole
        // array.
        std::optional<int64_t> v;
        if constexpr (std::is_same_v<T, uint8_t>) v = x ? 1 : 0;
        else if constexpr (std::is_same_v<T, int64_t>) v = x;
        else if constexpr (std::is_same_v<T, BigInt>) v = exact::ext_to_i64(x);
        else if constexpr (std::is_same_v<T, Rat>) {
          if (x.den == BigInt(1)) v = exact::ext_to_i64(x.num);
        } else if constexpr (std::is_same_v<T, double>) v = whole_f64(x);
        else {
          if (x.im == 0.0) v = whole_f64(x.re);
        }
        if (!v) return std::nullopt;
        out.push_back(*v);
      }
      return out;
    }
  });
}

// The tolerance applies to double and complex elements only. Other types go through the exact
// conversion, so a rational 1/2 is refused under every rule.
std::optional<Vec<int64_t>> Array::to_i64_vec_near(const NearInt& rule) const {
  if (data.is<double>()) {
    std::span<const double> s = data.as_span<double>();
    Vec<int64_t> out;
    out.reserve(s.size());
    for (double x : s) {
      std::optional<int64_t> v = rule.round(x);
      if (!v) return std::nullopt;
      out.push_back(*v);
    }
    return out;
  }
  if (data.is<Complex>()) {
    std::span<const Complex> s = data.as_span<Complex>();
    Vec<int64_t> out;
    out.reserve(s.size());
    for (Complex z : s) {
      // The rule is applied twice: first to drop the imaginary part, then to round what remains.
      std::optional<double> re = rule.real_part(z);
      if (!re) return std::nullopt;
      std::optional<int64_t> v = rule.round(*re);
      if (!v) return std::nullopt;
      out.push_back(*v);
    }
    return out;
  }
  return to_i64_vec();
}

std::optional<int64_t> NearInt::round(double x) const {
  if (x - std::trunc(x) == 0.0) {
    if (std::fabs(x) < kTwo63) return static_cast<int64_t>(x);
    return std::nullopt;
  }
  if (!std::isfinite(x)) return std::nullopt;
  // Rounds to nearest by adding the largest double below one half and truncating. Adding 0.5
  // itself would turn 0.49999999999999994 into 1.
  const double f = std::trunc(x + std::copysign(0.49999999999999994, x));
  const double d = std::fabs(x - f);
  const double af = std::fabs(f), ax = std::fabs(x);
  bool near = false;
  switch (kind) {
    // Relative to the larger magnitude, so 2.9999999999999996 becomes 3 (distance 4.4e-16, allowed
    // 1.7e-13), while 1e-20 is not near 0. The absolute rule accepts 1e-20.
    case Kind::Relative: near = std::max(af, ax) * kTwoM44 >= d; break;
    case Kind::Absolute: near = d < 1e-10; break;
    case Kind::Tolerant: near = d < tol.ct * (tol.by_smaller ? std::min(af, ax) : std::max(af, ax)); break;
  }
  if (near && af < kTwo63) return static_cast<int64_t>(f);
  return std::nullopt;
}

std::optional<double> NearInt::real_part(Complex z) const {
  if (z.im == 0.0) return z.re;
  if (!std::isfinite(z.re) || !std::isfinite(z.im)) return std::nullopt;
  const double are = std::fabs(z.re), aim = std::fabs(z.im);
  bool near = false;
  switch (kind) {
    // For 3 + 1e-14i the bound is about 1.7e-13, so the result is 3. When the imaginary part is
    // the larger one, the test cannot hold.
    case Kind::Relative: near = aim <= kTwoM44 * std::max(are, aim); break;
    case Kind::Absolute: near = aim < 1e-10; break;
    case Kind::Tolerant: {
      const double m = std::max(are, aim);
      double mag = 0.0;
      if (m > 0.0) {
        // Dividing by the larger part first keeps the squares from overflowing: for parts near
        // 1e200, a plain square would be infinite.
        const double a = z.re / m, b = z.im / m;
        mag = m * std::sqrt(a * a + b * b);
      }
      near = aim < tol.ct * (tol.by_smaller ? std::min(are, mag) : std::max(are, mag));
      break;
    }
  }
  if (near) return z.re;
  return std::nullopt;
}

}  // namespace rarare
