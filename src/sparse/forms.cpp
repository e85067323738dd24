// Making and reading sparse arrays: $. y, the forms of x $. y, storing under
// chosen axes, changing the fill and dropping all-fill cells.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "array/array.h"
#include "array/limits.h"
#include "array/rat.h"
#include "sparse/forms.h"
#include "verb/core/assemble.h"

namespace rarare::sparse {

namespace {

using u128 = limits::u128;

std::string type_word(DType t) { return std::string(verb::kind_word(t)); }

// Row-major strides: each is the product of the lengths of the later axes, so shape 2 3 4 gives 12
// 4 1. An axis of length 0 makes the strides before it 0.
std::vector<Dim> strides_of(const Shape& shape) {
  std::vector<Dim> st(shape.rank(), 1);
  for (size_t i = shape.rank(); i-- > 1;) st[i - 1] = st[i] * shape[i];
  return st;
}

// The axes below rank that are not in `axes`, ascending. The binary search needs `axes` sorted, as
// sparse_axes leaves it.
std::vector<uint64_t> other_axes(size_t rank, const std::vector<uint64_t>& axes) {
  std::vector<uint64_t> out;
  for (uint64_t k = 0; k < rank; ++k)
    if (!std::binary_search(axes.begin(), axes.end(), k)) out.push_back(k);
  return out;
}

// The offsets of a cell's elements over `axes`, row-major, relative to its first.
std::vector<Dim> cell_offsets(const Shape& shape, const std::vector<uint64_t>& axes, const std::vector<Dim>& st) {
  // With no axes the product stays 1 and the one offset is 0; an axis of length 0 gives no
  // offsets. For shape 2 3 4 and axes 0 2 the strides are 12 4 1 and the offsets 0 1 2 3 12 13 14
  // 15.
  Dim c = 1;
  for (uint64_t a : axes) c *= shape[a];
  std::vector<Dim> out;
  if (c == 0) return out;
  out.reserve(c);
  std::vector<Dim> ctr(axes.size(), 0);
  for (Dim i = 0; i < c; ++i) {
    Dim off = 0;
    for (size_t j = 0; j < axes.size(); ++j) off += ctr[j] * st[axes[j]];
    out.push_back(off);
    // Steps the counter like an odometer, last axis first: an axis that reaches its length goes
    // back to 0 and carries into the one before.
    for (size_t j = axes.size(); j-- > 0;) {
      if (++ctr[j] < shape[axes[j]]) break;
      ctr[j] = 0;
    }
  }
  return out;
}

// `entries` is passed apart from `indices` because an array with no sparse axes has rows of no
// columns: its index list is empty whether it stores one cell or none.
Array with_sparse(Shape shape, Data data, std::vector<uint64_t> axes, std::vector<uint64_t> indices, Data fill,
                  uint64_t entries) {
  Sparse s;
  s.axes = std::move(axes);
  s.indices = std::move(indices);
  s.fill = std::move(fill);
  s.entries = entries;
  return Array::sparse(std::move(shape), std::move(data), std::move(s));
}

Data gather(const Data& d, const std::vector<Dim>& positions) {
  Data out = Data::empty(d.dtype());
  for (Dim p : positions) out.push_from(d, p);
  return out;
}

}  // namespace

Data zero_of(DType t) { return Data::fill_of(t); }

// Types whose sparse form is still to come answer not-yet; those outside the listed cases answer a
// Domain error.
Result<void> check_storable(DType t, Span span) {
  switch (t) {
    case DType::Bool:
    case DType::I64:
    case DType::F64:
    case DType::Complex: return {};
    case DType::Char:
    case DType::Symbol:
    case DType::Box: return fail(Error::not_yet("a sparse array of " + type_word(t), span));
    default: return fail(ErrorKind::Domain, type_word(t) + " has no sparse form", span);
  }
}

// A dense argument comes back as it is, without the size test. For a sparse one the bytes are
// worked out from the full shape, not from the stored cells, before densify allocates anything.
Result<Array> densified(const Array& a, Span span) {
  const Sparse* s = a.sparse_part();
  if (!s) return a;
  size_t size = 8;
  switch (a.dtype()) {
    case DType::Bool: size = 1; break;
    case DType::Complex: size = sizeof(Complex); break;
    case DType::Ext: size = sizeof(BigInt); break;
    case DType::Rat: size = sizeof(Rat); break;
    default: break;
  }
  // Multiplied in 128 bits, so that a huge shape cannot wrap round to a small size and slip under
  // the ceiling. A result of exactly the ceiling is allowed.
  const u128 bytes = u128(a.count()) * size;
  if (bytes > limits::kCeiling)
    return fail(ErrorKind::Limit,
                "a result of " + limits::to_decimal(bytes) + " bytes is past the " + std::to_string(limits::kCeiling) +
                    "-byte ceiling",
                span);
  return densify(a, *s);
}

// The types must match before the buffers are read as one type; a mismatch counts as different, so
// callers keep the element. Floats compare by ==, with no tolerance: -0.0 matches a fill of 0.0,
// and NaN matches nothing, not even a NaN fill.
bool same_as_fill(const Data& d, size_t i, const Data& fill) {
  if (d.dtype() != fill.dtype()) return false;
  switch (d.dtype()) {
    case DType::Bool: return d.as_span<uint8_t>()[i] == fill.as_span<uint8_t>()[0];
    case DType::I64: return d.as_span<int64_t>()[i] == fill.as_span<int64_t>()[0];
    case DType::F64: return d.as_span<double>()[i] == fill.as_span<double>()[0];
    case DType::Complex: {
      const Complex a = d.as_span<Complex>()[i], b = fill.as_span<Complex>()[0];
      return a.re == b.re && a.im == b.im;
    }
    default: return false;
  }
}

Result<std::vector<uint64_t>> sparse_axes(const Array& a0, size_t rank, Span span) {
  const Array a = a0.densified().to_row_major();
  if (a.rank() > 1) return fail(ErrorKind::Rank, "the sparse axes are a list, not a table", span);
  std::vector<uint64_t> out;
  // An empty list is answered before the integer conversion, so its element type does not matter.
  // It means that no axis is sparse and the whole array is one cell.
  if (a.count() == 0) return out;
  auto v = a.to_i64_vec();
  if (!v) return fail(ErrorKind::Domain, "the sparse axes are integers", span);
  for (int64_t x : *v) {
    // A negative axis counts from the end: for rank 3, -1 becomes 2. Duplicates are looked for
    // after this step, so 2 and -1 together are refused as one axis named twice.
    const int64_t k = x < 0 ? x + static_cast<int64_t>(rank) : x;
    if (k < 0 || k >= static_cast<int64_t>(rank) ||
        std::find(out.begin(), out.end(), static_cast<uint64_t>(k)) != out.end())
      return fail(ErrorKind::Domain,
                  std::to_string(x) + " is not an axis of a rank-" + std::to_string(rank) + " array, or names one twice",
                  span);
    out.push_back(static_cast<uint64_t>(k));
  }
  // Ascending order is what other_axes and densify rely on; the order the caller gave is not kept,
  // so 2 0 becomes 0 2.
  std::sort(out.begin(), out.end());
  return out;
}

// A sparse argument and an atom come back unchanged, the atom before its type is checked.
// Otherwise every axis becomes sparse, so a stored cell is a single element and the entry count is
// the number of elements that differ from zero.
Result<Array> sparsify(const Array& y, Span span) {
  if (y.is_sparse()) return y;
  const Array a = y.to_row_major();
  if (a.rank() == 0) return a;
  RR_CHECK(check_storable(a.dtype(), span));
  const Data fill = zero_of(a.dtype());
  const auto st = strides_of(a.shape);
  std::vector<Dim> kept;
  for (size_t p = 0; p < a.count(); ++p)
    if (!same_as_fill(a.data, p, fill)) kept.push_back(p);
  std::vector<uint64_t> indices;
  indices.reserve(kept.size() * a.rank());
  for (Dim p : kept) {
    // Splits the flat position into one index per axis. In shape 2 3 the strides are 3 1, and
    // position 5 gives 5/3 = 1, then the rest 2/1 = 2: row 1 2. A stride of 0 is never divided by,
    // since such a shape has no elements and `kept` is empty.
    Dim rest = p;
    for (size_t i = 0; i < a.rank(); ++i) {
      indices.push_back(rest / st[i]);
      rest %= st[i];
    }
  }
  std::vector<uint64_t> axes(a.rank());
  for (size_t i = 0; i < axes.size(); ++i) axes[i] = i;
  const uint64_t entries = kept.size();
  return with_sparse(a.shape, gather(a.data, kept), std::move(axes), std::move(indices), fill, entries);
}

Result<Array> create(const Array& y, Span span) {
  std::vector<Array> items;
  // A boxed atom or list gives the shape, then optionally the sparse axes, then optionally the
  // fill; any other argument is itself the shape.
  if (y.dtype() == DType::Box && y.rank() <= 1) {
    for (const Array& b : y.densified().to_row_major().elems<Array>()) items.push_back(b.densified().to_row_major());
    if (items.empty() || items.size() > 3)
      return fail(ErrorKind::Length,
                  "a sparse array is made from a shape, or a shape and its sparse axes, or those and the element that "
                  "fills it",
                  span);
  } else {
    items.push_back(y.densified().to_row_major());
  }
  const Array& sh = items[0];
  if (sh.rank() > 1) return fail(ErrorKind::Rank, "a shape is a list, not a table", span);
  std::optional<Vec<int64_t>> lens;
  // An empty shape skips the conversion, so that it meets the error about needing an axis below
  // whatever its element type.
  if (sh.count() == 0) lens.emplace();
  else lens = sh.to_i64_vec();
  if (!lens) return fail(ErrorKind::Domain, "a shape is integers", span);
  if (lens->empty()) return fail(ErrorKind::Length, "a sparse array needs at least one axis", span);
  std::vector<size_t> dims;
  for (int64_t l : *lens) {
    // Tested before the cast to size_t, which would turn a negative length into a huge one.
    if (l < 0) return fail(ErrorKind::Domain, "an axis length cannot be negative", span);
    dims.push_back(static_cast<size_t>(l));
  }
  std::vector<uint64_t> axes;
  if (items.size() >= 2) {
    RR_TRY(axes, sparse_axes(items[1], dims.size(), span));
  } else {
    for (size_t i = 0; i < dims.size(); ++i) axes.push_back(i);
  }
  // The fill decides the element type of the array, so without a third box the result is a float
  // array.
  Data fill = Data::single<double>(0.0);
  if (items.size() == 3) {
    if (items[2].rank() != 0) return fail(ErrorKind::Rank, "the element that fills a sparse array is one atom", span);
    fill = items[2].data;
  }
  RR_CHECK(check_storable(fill.dtype(), span));
  RR_CHECK(limits::elements(dims, span));
  const DType t = fill.dtype();
  // No rows and no data: every position reads as the fill until cells are stored.
  return with_sparse(Shape::from(std::vector<Dim>(dims.begin(), dims.end())), Data::empty(t), std::move(axes), {},
                     std::move(fill), 0);
}

namespace {

// The cells worth storing, as cells_under finds them. `rows` holds their sparse coordinates end to
// end, `bases` the dense position of each cell's first element, and `offsets` the steps from there
// to its elements, the same for each cell. Count cells by `bases`: `rows` stays empty when no axis
// is sparse.
struct Cells {
  std::vector<uint64_t> rows;
  std::vector<Dim> bases;
  std::vector<Dim> offsets;
};

// Visits each combination of sparse coordinates and keeps the cell at its first element that
// differs from the fill. With shape 2 3, x = 0 and data 0 0 0 0 5 0, the bases are 0 and 3 and the
// offsets 0 1 2; position 4 differs, so rows is 1 and bases is 3. The strides assume row-major
// data.
Cells cells_under(const Array& dense, const std::vector<uint64_t>& x, const Data& fill) {
  const auto st = strides_of(dense.shape);
  Cells out;
  out.offsets = cell_offsets(dense.shape, other_axes(dense.rank(), x), st);
  Dim u = 1;
  for (uint64_t a : x) u *= dense.shape[a];
  std::vector<Dim> ctr(x.size(), 0);
  for (Dim pos = 0; pos < u; ++pos) {
    Dim base = 0;
    for (size_t j = 0; j < x.size(); ++j) base += ctr[j] * st[x[j]];
    for (Dim off : out.offsets) {
      if (!same_as_fill(dense.data, base + off, fill)) {
        out.rows.insert(out.rows.end(), ctr.begin(), ctr.end());
        out.bases.push_back(base);
        break;
      }
    }
    // The last sparse axis turns fastest, so the rows come out in ascending order.
    for (size_t j = x.size(); j-- > 0;) {
      if (++ctr[j] < dense.shape[x[j]]) break;
      ctr[j] = 0;
    }
  }
  return out;
}

}  // namespace

Result<Array> store_under(const Array& y, const Array& a, bool count_only, Span span) {
  // Read before y is made dense, because the dense form no longer carries the fill. A sparse y
  // thus keeps its own fill under the new axes.
  const Data fill = y.is_sparse() ? y.sparse_part()->fill : zero_of(y.dtype());
  RR_TRY(Array d, densified(y, span));
  const Array dense = d.to_row_major();
  RR_CHECK(check_storable(dense.dtype(), span));
  RR_TRY(std::vector<uint64_t> axes, sparse_axes(a, dense.rank(), span));
  Cells cells = cells_under(dense, axes, fill);
  if (count_only) return Array::scalar_i64(static_cast<int64_t>(cells.bases.size()));
  std::vector<Dim> positions;
  positions.reserve(cells.bases.size() * cells.offsets.size());
  // Cell by cell, each in offset order: the layout in which element i of cell e sits at e * c + i,
  // as densify and compress read it.
  for (Dim b : cells.bases)
    for (Dim o : cells.offsets) positions.push_back(b + o);
  const uint64_t entries = cells.bases.size();
  return with_sparse(dense.shape, gather(dense.data, positions), std::move(axes), std::move(cells.rows), fill,
                     entries);
}

// The stored cells and their indices stay, and only the fill changes, so the positions that are
// not stored change value. A list 0 7 0 storing just the 7 reads as 9 7 9 once the fill is 9.
// Stored cells that equal the new fill remain until compress drops them.
Result<Array> store_element(const Array& y, const Array& e, Span span) {
  const Sparse* s = y.sparse_part();
  if (!s) return fail(ErrorKind::Domain, "the sparse element belongs to a sparse array", span);
  if (e.rank() != 0) return fail(ErrorKind::Rank, "the element that fills a sparse array is one atom", span);
  const Error type_error(ErrorKind::Type,
                         "a sparse array of " + type_word(y.dtype()) + " has no sparse element of type " +
                             type_word(e.dtype()),
                         span);
  auto t = promote(y.dtype(), e.dtype());
  if (!t) return fail(type_error);
  // Data and fill are both brought to the common type. If they differed, same_as_fill would match
  // nothing and densify would put the type's zero in place of the fill.
  auto data = y.data.dtype() == *t ? std::optional<Data>(y.data) : y.data.cast(*t);
  auto fill = e.data.dtype() == *t ? std::optional<Data>(e.data) : e.data.cast(*t);
  if (!data || !fill) return fail(type_error);
  return with_sparse(y.shape, std::move(*data), s->axes, s->indices, std::move(*fill), s->entries);
}

// Tests each stored cell, c elements long, and keeps it whole when one element differs from the
// fill. With c = 3, fill 0 and data 0 0 0 0 5 0, the first cell goes and the second stays as 0 5
// 0, its zeros included.
Array compress(const Array& y, const Sparse& s) {
  Dim c = 1;
  for (uint64_t a : other_axes(y.rank(), s.axes)) c *= y.shape[a];
  const size_t k = s.axes.size();
  std::vector<Dim> positions;
  std::vector<uint64_t> rows;
  uint64_t kept = 0;
  for (uint64_t e = 0; e < s.entries; ++e) {
    bool keep = false;
    for (Dim i = 0; i < c && !keep; ++i) keep = !same_as_fill(y.data, e * c + i, s.fill);
    if (!keep) continue;
    ++kept;
    for (Dim i = 0; i < c; ++i) positions.push_back(e * c + i);
    // Copies row e, k indices wide. With no sparse axes this adds nothing, which is why the cells
    // are counted in `kept`.
    rows.insert(rows.end(), s.indices.begin() + static_cast<std::ptrdiff_t>(e * k),
                s.indices.begin() + static_cast<std::ptrdiff_t>(e * k + k));
  }
  return with_sparse(y.shape, gather(y.data, positions), s.axes, std::move(rows), s.fill, kept);
}

Array fill_of(const Sparse& s) { return Array::make(Shape(), s.fill); }

// A table with one row per stored cell and one column per sparse axis; dense axes have no column.
Array indices_of(const Sparse& s) {
  Vec<int64_t> v(s.indices.begin(), s.indices.end());
  return Array::from_vec<int64_t>(std::move(v), Shape{static_cast<Dim>(s.entries), s.axes.size()});
}

// The stored data needs no reordering: it already lies cell by cell, so the entry count is put
// before the dense axes' lengths. Shape 2 3 with axis 0 sparse and one entry gives shape 1 3.
Array values_of(const Array& y, const Sparse& s) {
  std::vector<Dim> dims{static_cast<Dim>(s.entries)};
  for (uint64_t a : other_axes(y.rank(), s.axes)) dims.push_back(y.shape[a]);
  return Array::make(Shape::from(std::move(dims)), y.data);
}

// Shape, sparse axes and fill, in the order in which create takes its boxes.
Array attributes(const Array& y, const Sparse& s) {
  Vec<int64_t> shape;
  for (Dim d : y.shape) shape.push_back(static_cast<int64_t>(d));
  Vec<int64_t> axes(s.axes.begin(), s.axes.end());
  Vec<Array> out{Array::from_i64(std::move(shape)), Array::from_i64(std::move(axes)), fill_of(s)};
  return Array::from_vec<Array>(std::move(out));
}

// x0 must be boxed, which sparse_form tests before it calls this; the count of two is checked
// before the boxes are read.
Result<Array> boxed_sparse_form(const Array& x0, const Array& y, const NearInt& near, Span span) {
  const Array x = x0.to_row_major();
  if (x.rank() != 1 || x.count() != 2)
    return fail(ErrorKind::Length, "a boxed sparse form is two boxes: the form and what it names", span);
  const Array form = x.elems<Array>()[0].densified().to_row_major();
  const Array a = x.elems<Array>()[1].densified().to_row_major();
  auto f = form.to_i64_vec_near(near);
  if (!f || form.rank() > 1 || f->empty() || f->size() > 2)
    return fail(ErrorKind::Domain, "a sparse form is one or two integers", span);
  if (f->size() == 1 && (*f)[0] == 2) return store_under(y, a, false, span);
  if (f->size() == 1 && (*f)[0] == 3) return store_element(y, a, span);
  if (f->size() == 2 && (*f)[0] == 2 && (*f)[1] == 2) return store_under(y, a, true, span);
  // A refusal for good, hence a Domain error and not the not-yet error that unlisted forms get
  // below.
  if (f->size() == 2 && (*f)[0] == 2 && (*f)[1] == 1)
    return fail(ErrorKind::Domain,
                "(2 1;a) $. y reports one interpreter's own storage size in bytes, which is not a fact about the "
                "language",
                span);
  std::string nums;
  for (int64_t v : *f) nums += std::to_string(v) + " ";
  return fail(Error::not_yet("the boxed sparse form ((" + nums + ";a) $. y)", span));
}

Result<Array> sparse_form(const Array& x, const Array& y, const NearInt& near, Span span) {
  if (x.dtype() == DType::Box) return boxed_sparse_form(x, y, near, span);
  if (x.rank() != 0) return fail(ErrorKind::Rank, "a sparse form is one atom", span);
  auto v = x.to_i64_vec_near(near);
  if (!v) return fail(ErrorKind::Domain, "a sparse form is an integer", span);
  const int64_t f = (*v)[0];
  const Sparse* s = y.sparse_part();
  // Form 0 switches between the two forms: sparse becomes dense, dense becomes sparse.
  if (f == 0) return s ? densified(y, span) : sparsify(y, span);
  if (f == 1) return create(y, span);
  // On a dense array this lists every axis, the ones sparsify would make sparse.
  if (f == 2) {
    Vec<int64_t> axes;
    if (s) axes.assign(s->axes.begin(), s->axes.end());
    else for (size_t i = 0; i < y.rank(); ++i) axes.push_back(static_cast<int64_t>(i));
    return Array::from_i64(std::move(axes));
  }
  // The forms below read through `s`, so a dense y must stop here; an unknown form number on a
  // dense y gets this message too.
  if (!s) return fail(ErrorKind::Domain, std::to_string(f) + " $. reads a sparse array, and this one is dense", span);
  switch (f) {
    case 3: return fill_of(*s);
    case 4: return indices_of(*s);
    case 5: return values_of(y, *s);
    case 7: return Array::scalar_i64(static_cast<int64_t>(s->entries));
    case 8: return compress(y, *s);
    case -1: return attributes(y, *s);
    default: return fail(ErrorKind::Domain, std::to_string(f) + " is not a sparse form", span);
  }
}

}  // namespace rarare::sparse
