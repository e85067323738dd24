// Reverse, J rotate along the leading axes, APL rotate along the first or last axis.
//
// Every path copies whole runs: reverse is a strided gather with a negative
// step over items (a list of at most 64 atoms is copied back to front); a rotation turns each run along the innermost rotated
// axis left by its count (two block copies) while the outer rotated axes
// pick which source run to read. Plain element types go through the
// parallel fills.
#include "verb/core/rank.h"
#include "verb/structure/structure.h"
#include "verb/structure/gather.h"

namespace rarare::verb {

namespace {

// k mod n, floored (n > 0).
uint64_t floored_mod(int64_t k, uint64_t n) {
  const int64_t m = static_cast<int64_t>(static_cast<__int128>(k) % static_cast<__int128>(n));
  return static_cast<uint64_t>(m < 0 ? m + static_cast<int64_t>(n) : m);
}

// y (row-major, with atoms) with axis j turned left by kk[j]; the axes
// after the last non-zero turn are carried along whole.
Array turned(const Array& y, const std::vector<uint64_t>& kk) {
  const size_t r = y.rank();
  size_t a = r;
  for (size_t j = kk.size(); j-- > 0;)
    if (kk[j] != 0) {
      a = j;
      break;
    }
  if (a == r) return Array::make(y.shape, y.data);
  const std::vector<uint64_t> st = strides(y.shape);
  const uint64_t inner = st[a];
  const size_t len = y.shape[a] * inner;
  size_t rows = 1;
  for (size_t j = 0; j < a; ++j) rows *= y.shape[j];
  // The source run of output row r: each outer coordinate turned by its count.
  auto base = [&](size_t row) {
    uint64_t off = 0;
    for (size_t j = a; j-- > 0;) {
      const uint64_t n = y.shape[j];
      const uint64_t c = row % n;
      row /= n;
      off += ((c + kk[j]) % n) * st[j];
    }
    return off;
  };
  const size_t shift = kk[a] * inner;
  Data out = visit_buf(y.data, [&](const auto& b) -> Data {
    using T = typename std::decay_t<decltype(b)>::value_type;
    return copy::data_of(copy::turned_rows<T>(b.as_slice(), rows, len, base, [&](size_t) { return shift; }));
  });
  return Array::make(y.shape, std::move(out));
}

}  // namespace

Array reverse(const Array& y) {
  if (y.rank() == 0) return y;
  const Dim n = y.shape[0], s = y.item_size();
  if (n == 0 || s == 0) return Array::make(y.shape, Data::empty(y.dtype()));
  Array src = y.to_row_major();
  if (s == 1 && n <= 64) {
    // A short list: its elements in reverse, with no gather set up.
    Data out = visit_buf(src.data, [&](const auto& b) -> Data {
      using T = typename std::decay_t<decltype(b)>::value_type;
      const std::span<const T> in = b.as_slice().first(n);
      return copy::data_of(Vec<T>(in.rbegin(), in.rend()));
    });
    return Array::make(y.shape, std::move(out));
  }
  if (src.dtype() == DType::Box || src.dtype() == DType::Ext || src.dtype() == DType::Rat) {
    // Each element copied once into place, none made first to be overwritten.
    Data out = visit_buf(src.data, [&](const auto& b) -> Data {
      using T = typename std::decay_t<decltype(b)>::value_type;
      const std::span<const T> in = b.as_slice();
      Vec<T> v;
      v.reserve(n * s);
      for (size_t i = n; i-- > 0;) v.insert(v.end(), in.begin() + i * s, in.begin() + (i + 1) * s);
      return copy::data_of(std::move(v));
    });
    return Array::make(y.shape, std::move(out));
  }
  const int64_t is = static_cast<int64_t>(s);
  Data out = s == 1 ? copy::gather_data(src.data, {n}, {-1}, static_cast<int64_t>(n - 1))
                    : copy::gather_data(src.data, {n, s}, {-is, 1}, static_cast<int64_t>(n - 1) * is);
  return Array::make(y.shape, std::move(out));
}

Result<Array> rotate(const Array& x, const Array& y, const NearInt& near, Span span) {
  RR_TRY(Vec<int64_t> counts, axis_counts(x, "rotate", near, span));
  const size_t k = counts.size(), r = y.rank();
  if (r == 0) {
    if (k <= 1) return y;
    return Array::make(Shape(std::vector<Dim>(k, 1)), y.data);
  }
  if (k > r)
    return fail(ErrorKind::Length,
                "rotate has " + std::to_string(k) + " amounts for an argument of rank " + std::to_string(r), span);
  if (y.count() == 0) return Array::make(y.shape, Data::empty(y.dtype()));
  std::vector<uint64_t> kk(k);
  for (size_t j = 0; j < k; ++j) kk[j] = floored_mod(counts[j], y.shape[j]);
  return turned(y.to_row_major(), kk);
}

Result<Array> rotate_apl(const Array& x, const Array& y0, bool last, const NearInt& near, Span span) {
  const bool single = x.rank() == 0 || (x.rank() == 1 && x.shape[0] == 1);
  const size_t r = y0.rank();
  if (r == 0) {
    if (single) return y0;
    return fail(ErrorKind::Rank,
                "rotate has a rank-" + std::to_string(x.rank()) + " left argument for a scalar, which needs a scalar",
                span);
  }
  const size_t a = last ? r - 1 : 0;
  std::vector<Dim> expect = y0.shape.to_vec();
  expect.erase(expect.begin() + static_cast<ptrdiff_t>(a));
  if (!single) {
    if (x.rank() != r - 1)
      return fail(ErrorKind::Rank,
                  "rotate has a rank-" + std::to_string(x.rank()) + " left argument for axis " + std::to_string(a) +
                      " of " + show_shape(y0.shape) + ", which needs rank " + std::to_string(r - 1),
                  span);
    if (!x.shape.eq(expect))
      return fail(ErrorKind::Length,
                  "rotate has a " + show_shape(x.shape) + " left argument for axis " + std::to_string(a) + " of " +
                      show_shape(y0.shape) + ", which needs " + show_shape(expect),
                  span);
  }
  auto counts = x.to_row_major().to_i64_vec_near(near);
  if (!counts) return fail(ErrorKind::Domain, "rotate needs integer lengths", span);
  if (y0.count() == 0) return y0;
  const Array y = y0.to_row_major();
  const uint64_t n = y.shape[a];
  if (single) {
    std::vector<uint64_t> kk(a + 1, 0);
    kk[a] = floored_mod((*counts)[0], n);
    return turned(y, kk);
  }
  Vec<uint64_t> kk(counts->size());
  for (size_t i = 0; i < kk.size(); ++i) kk[i] = floored_mod((*counts)[i], n);
  Data out = visit_buf(y.data, [&](const auto& b) -> Data {
    using T = typename std::decay_t<decltype(b)>::value_type;
    std::span<const T> s = b.as_slice();
    if (last) {
      // One count per row along the last axis.
      return copy::data_of(copy::turned_rows<T>(
          s, kk.size(), n, [&](size_t row) { return row * n; }, [&](size_t row) { return kk[row]; }));
    }
    // One count per position of the item: output item i at position e reads
    // source item (i + kk[e]) mod n.
    const size_t inner = kk.size();
    return copy::data_of(copy::build_rows<T>(n, inner, [&](size_t first_row, std::span<T> block) {
      for (size_t q = 0; q < block.size() / inner; ++q) {
        const size_t i = first_row + q;
        T* o = block.data() + q * inner;
        for (size_t e = 0; e < inner; ++e) o[e] = s[((i + kk[e]) % n) * inner + e];
      }
    }));
  });
  return Array::make(y.shape, std::move(out));
}

}  // namespace rarare::verb
