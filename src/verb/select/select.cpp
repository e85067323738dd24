// Selection by index. Paths, in the order tried:
//   from, numeric atom: one item of y as a view, no copy;
//   from, boxed atom: the specification decoded, then runs of cells gathered
//     from their row-major offsets (per-axis lists walked by an odometer,
//     written-out points one by one); every result and every product of
//     index lists is held to the element ceiling before it is built;
//   item select: one element per position of an item;
//   squad and axis selection: select_axis.h.
#include "verb/select/select.h"

#include <algorithm>
#include <string>

#include "array/limits.h"
#include "verb/core/rank.h"

namespace rarare::verb {

namespace {

using i128 = __int128;

Unexpected out_of_axis(int64_t v, uint64_t n, Span span) {
  return fail(ErrorKind::Domain,
              "index " + std::to_string(v) + " is out of range: the axis has " + std::to_string(n) + " element(s)",
              span);
}

Unexpected too_many_axes(size_t k, size_t r, Span span) {
  return fail(ErrorKind::Rank,
              "an index specification of " + std::to_string(k) + " axis/axes into a rank-" + std::to_string(r) +
                  " value",
              span);
}

// v counted from the end of an axis of n when negative; none outside the axis.
std::optional<uint64_t> normalised(int64_t v, uint64_t n) {
  const i128 q = v < 0 ? i128(v) + i128(n) : i128(v);
  if (q < 0 || q >= i128(n)) return std::nullopt;
  return static_cast<uint64_t>(q);
}

// One index list per leading axis, from a boxed specification, and the frame.
struct AxisLists {
  std::vector<std::vector<uint64_t>> lists;
  std::vector<uint64_t> frame;
  size_t count = 1;  // points: the product of the list lengths
};

Result<AxisLists> per_axis(const Array& x, std::span<const Dim> shape, const NearInt& near, Span span) {
  const Array bx = row_major_dense(x);
  std::span<const Array> boxes = bx.elems<Array>();
  if (boxes.size() > shape.size()) return too_many_axes(boxes.size(), shape.size(), span);
  AxisLists out;
  for (size_t j = 0; j < boxes.size(); ++j) {
    const Array s = row_major_dense(boxes[j]);
    const uint64_t n = shape[j];
    std::vector<uint64_t> list;
    if (s.dtype() == DType::Box) {
      const Array contents = s.count() > 0 ? row_major_dense(s.elems<Array>()[0]) : s;
      auto v = contents.to_i64_vec_near(near);
      if (!v) return fail(ErrorKind::Domain, "an index complement holds integers", span);
      std::vector<uint64_t> marked;
      marked.reserve(v->size());
      for (int64_t e : *v) {
        auto q = normalised(e, n);
        if (!q) return out_of_axis(e, n, span);
        marked.push_back(*q);
      }
      std::sort(marked.begin(), marked.end());
      marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
      const uint64_t kept = n - marked.size();
      out.frame.push_back(kept);
      RR_TRY(out.count, limits::elements(out.frame, span));
      list.reserve(kept);
      size_t m = 0;
      for (uint64_t p = 0; p < n; ++p) {
        if (m < marked.size() && marked[m] == p) {
          ++m;
          continue;
        }
        list.push_back(p);
      }
    } else {
      auto v = s.to_i64_vec_near(near);
      if (!v) return fail(ErrorKind::Domain, "an index holds integers", span);
      list.reserve(v->size());
      for (int64_t e : *v) {
        auto q = normalised(e, n);
        if (!q) return out_of_axis(e, n, span);
        list.push_back(*q);
      }
      out.frame.insert(out.frame.end(), s.shape.begin(), s.shape.end());
      RR_TRY(out.count, limits::elements(out.frame, span));
    }
    out.lists.push_back(std::move(list));
  }
  return out;
}

// The written-out points of an unboxed specification, normalised.
Result<Spec> points_spec(const Array& x0, std::span<const Dim> shape, const NearInt& near, Span span) {
  const Array x = row_major_dense(x0);
  auto v = x.to_i64_vec_near(near);
  if (!v) return fail(ErrorKind::Domain, "an index specification holds integers", span);
  Spec spec;
  const size_t c = x.rank() == 0 ? 1 : x.shape.back();
  if (x.rank() > 0) spec.frame.assign(x.shape.begin(), x.shape.end() - 1);
  if (c > shape.size()) return too_many_axes(c, shape.size(), span);
  RR_TRY(spec.count, limits::elements(spec.frame, span));
  spec.axes = c;
  spec.points.reserve(v->size());
  for (size_t i = 0; i < v->size(); ++i) {
    const int64_t e = (*v)[i];
    const uint64_t n = shape[i % c];
    auto q = normalised(e, n);
    if (!q) return out_of_axis(e, n, span);
    spec.points.push_back(static_cast<int64_t>(*q));
  }
  return spec;
}

// Every combination of one position per list, the last list fastest, as
// row-major offsets under the strides.
std::vector<uint64_t> product_offsets(const AxisLists& al, std::span<const uint64_t> st) {
  std::vector<uint64_t> out;
  const size_t k = al.lists.size();
  if (al.count == 0) return out;
  out.reserve(al.count);
  std::vector<size_t> at(k, 0);
  for (;;) {
    uint64_t off = 0;
    for (size_t a = 0; a < k; ++a) off += al.lists[a][at[a]] * st[a];
    out.push_back(off);
    size_t a = k;
    while (a > 0) {
      --a;
      if (++at[a] < al.lists[a].size()) break;
      at[a] = 0;
      if (a == 0) return out;
    }
    if (k == 0) return out;
  }
}

// The runs of z elements of src starting at each offset, end to end.
Data gather_runs(const Data& src, std::span<const uint64_t> offsets, uint64_t z) {
  return visit_buf(src, [&](const auto& b) -> Data {
    using T = typename std::decay_t<decltype(b)>::value_type;
    std::span<const T> s = b.as_slice();
    Vec<T> out;
    out.reserve(offsets.size() * z);
    for (uint64_t off : offsets) out.insert(out.end(), s.begin() + off, s.begin() + off + z);
    return Data::from_vec<T>(std::move(out));
  });
}

}  // namespace

Result<Spec> index_spec(const Array& x, std::span<const Dim> shape, const NearInt& near, Span span) {
  if (x.dtype() != DType::Box) return points_spec(x, shape, near, span);
  RR_TRY(AxisLists al, per_axis(x, shape, near, span));
  const size_t k = al.lists.size();
  RR_CHECK(limits::count(static_cast<limits::u128>(al.count) * std::max<size_t>(k, 1), span));
  Spec spec;
  spec.frame = std::move(al.frame);
  spec.axes = k;
  spec.count = al.count;
  spec.points.reserve(al.count * k);
  std::vector<size_t> at(k, 0);
  for (size_t p = 0; p < al.count; ++p) {
    for (size_t a = 0; a < k; ++a) spec.points.push_back(static_cast<int64_t>(al.lists[a][at[a]]));
    for (size_t a = k; a-- > 0;) {
      if (++at[a] < al.lists[a].size()) break;
      at[a] = 0;
    }
  }
  return spec;
}

std::optional<Array> short_from(const Array& x, const Array& y) {
  // An unjoined chunk list stays so: the general route reads the one item alone.
  if (x.rank() != 0 || y.rank() != 1 || x.is_sparse() || y.is_sparse() || y.data.form() == BufForm::Cols)
    return std::nullopt;
  int64_t i = 0;
  if (x.dtype() == DType::I64) i = x.data.as_span<int64_t>()[0];
  else if (x.dtype() == DType::Bool) i = x.data.as_span<uint8_t>()[0];
  else return std::nullopt;
  const auto q = normalised(i, y.shape[0]);
  if (!q) return std::nullopt;
  return visit_buf(y.data, [&](const auto& b) -> std::optional<Array> {
    using T = typename std::decay_t<decltype(b)>::value_type;
    if constexpr (has_one_form<T>) return Array::scalar<T>(b.as_slice()[*q]);
    else return std::nullopt;
  });
}

Result<Array> from_index(const Array& x0, const Array& y0, const NearInt& near, Span span) {
  Array yh, xh;
  const Array& y = row_major_dense(y0, yh);
  const Array& x = row_major_dense(x0, xh);
  if (x.dtype() == DType::Box && x.count() > 0) {
    const Array contents = row_major_dense(x.elems<Array>()[0]);
    const std::vector<uint64_t> st = strides(y.shape);
    // The result's shape is held to the ceiling before any offset is made:
    // a product of index lists may be far larger than the lists themselves,
    // and a result without elements needs no offsets at all.
    std::vector<Dim> shape;
    auto result_shape = [&](std::span<const uint64_t> frame, size_t k) -> Result<size_t> {
      shape.assign(frame.begin(), frame.end());
      shape.insert(shape.end(), y.shape.begin() + static_cast<ptrdiff_t>(k), y.shape.end());
      return limits::elements(shape, span);
    };
    auto empty = [&] { return Array::make(Shape(std::span<const Dim>(shape)), Data::empty(y.dtype())); };
    std::vector<uint64_t> offsets;
    size_t k = 0;
    if (contents.dtype() == DType::Box) {
      RR_TRY(AxisLists al, per_axis(contents, y.shape, near, span));
      k = al.lists.size();
      RR_TRY(size_t total, result_shape(al.frame, k));
      if (total == 0) return empty();
      offsets = product_offsets(al, st);
    } else {
      RR_TRY(Spec spec, points_spec(contents, y.shape, near, span));
      k = spec.axes;
      RR_TRY(size_t total, result_shape(spec.frame, k));
      if (total == 0) return empty();
      offsets.reserve(spec.count);
      for (size_t p = 0; p < spec.count; ++p) {
        uint64_t off = 0;
        std::span<const int64_t> pt = spec.point(p);
        for (size_t a = 0; a < k; ++a) off += static_cast<uint64_t>(pt[a]) * st[a];
        offsets.push_back(off);
      }
    }
    uint64_t z = 1;
    for (size_t a = k; a < y.rank(); ++a) z *= y.shape[a];
    Data out = gather_runs(y.data, offsets, z);
    return Array::make(Shape(std::span<const Dim>(shape)), std::move(out));
  }
  int64_t i = 0;
  if (const Buf<int64_t>* b = x.data.try_buf<int64_t>(); b && b->len() == 1) {
    i = b->as_slice()[0];  // one integer or Boolean index: no list of it
  } else if (const Buf<uint8_t>* bits = x.data.try_buf<uint8_t>(); bits && bits->len() == 1) {
    i = bits->as_slice()[0];
  } else {
    auto v = x.to_i64_vec_near(near);
    if (!v) return fail(ErrorKind::Domain, "index must be an integer", span);
    if (v->empty()) return fail(ErrorKind::Internal, "from_index with no index");
    i = (*v)[0];
  }
  const uint64_t n = y.rank() == 0 ? 1 : y.shape[0];
  auto q = normalised(i, n);
  if (!q)
    return fail(ErrorKind::Domain,
                "index " + std::to_string(i) + " is out of range: the argument has " + std::to_string(n) + " items",
                span);
  if (y.rank() == 0) return y;
  const uint64_t w = y.item_size();
  Shape item(std::span<const Dim>(y.shape.begin() + 1, y.shape.end()));
  return Array::make(std::move(item), y.data.slice(*q * w, (*q + 1) * w));
}

Result<Array> item_select(const Array& m0, const Array& y0, const NearInt& near, Span span) {
  const Array m = row_major_dense(m0);
  const Array y = row_major_dense(y0);
  std::span<const Dim> s = y.rank() == 0 ? std::span<const Dim>() : y.shape.span().subspan(1);
  const uint64_t q = y.item_size();
  if (m.rank() != s.size())
    return fail(ErrorKind::Rank,
                "selecting with m} takes an index of rank " + std::to_string(s.size()) + ", not " +
                    std::to_string(m.rank()),
                span);
  if (!std::equal(s.begin(), s.end(), m.shape.begin(), m.shape.end()))
    return fail(ErrorKind::Length,
                "selecting with m} takes " + std::to_string(q) + " index(es), not " + std::to_string(m.count()),
                span);
  auto v = m.to_i64_vec_near(near);
  if (!v) return fail(ErrorKind::Domain, "index must be an integer", span);
  const uint64_t n = y.rank() == 0 ? 1 : y.shape[0];
  std::vector<uint64_t> offsets;
  offsets.reserve(q);
  for (uint64_t p = 0; p < q; ++p) {
    const int64_t i = (*v)[p];
    auto r = normalised(i, n);
    if (!r)
      return fail(ErrorKind::Domain,
                  "index " + std::to_string(i) + " is out of range: the argument has " + std::to_string(n) + " items",
                  span);
    offsets.push_back(*r * q + p);
  }
  return Array::make(Shape(s), gather_runs(y.data, offsets, 1));
}

}  // namespace rarare::verb
