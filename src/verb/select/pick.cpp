// Paths into nested arrays: APL pick (origin-relative, one index per axis
// per step), J fetch (negative indices from the end, only boxed values
// stepped into further) and J's map of paths.
#include <string>

#include "verb/core/apply.h"
#include "verb/core/boxes.h"
#include "verb/order/order.h"
#include "verb/select/select.h"

namespace rarare::verb {

namespace {

// The cell of a below its first k axes at cell number c.
Array cell_of(const Array& a, size_t k, uint64_t c) {
  // The cell number counts in row-major order, so the array must already be dense and row-major.
  // For shape 2 3 4 with k = 1 and c = 1, w is 12 and the slice runs from 12 up to 24; with k
  // equal to the rank, w stays 1 and the result is a scalar.
  std::span<const Dim> rest(a.shape.begin() + k, a.shape.end());
  uint64_t w = 1;
  for (Dim d : rest) w *= d;
  return Array::make(Shape(rest), a.data.slice(c * w, (c + 1) * w));
}

// The contents of a boxed scalar, else the array itself.
Array opened(const Array& a) { return open_cell(a); }

}  // namespace

// Folds the indices into one row-major cell number, counting negatives from the end: shape 3 4
// with indices 1 and -1 gives 1, then 1 * 4 + 3 = 7. It may be given fewer indices than axes but
// not more, since shape[a] is read unchecked; callers compare the sizes first.
Result<uint64_t> cell_index(std::span<const Dim> shape, std::span<const int64_t> idx, Span span) {
  uint64_t off = 0;
  for (size_t a = 0; a < idx.size(); ++a) {
    const int64_t i = idx[a];
    const __int128 n = shape[a];
    const __int128 q = i < 0 ? __int128(i) + n : __int128(i);
    if (q < 0 || q >= n)
      return fail(ErrorKind::Domain, "index " + std::to_string(i) + " is out of range: axis " + std::to_string(a) +
                                         " has " + std::to_string(shape[a]) + " items",
                  span);
    off = off * uint64_t(n) + uint64_t(q);
  }
  return off;
}

// Each element of x is one step, and the result of a step is the value the next one indexes. An
// empty path returns y as it came.
Result<Array> pick(const Array& x0, const Array& y, int64_t origin, const NearInt& near, Span span) {
  const Array x = row_major_dense(x0);
  Array cur = y;
  for (size_t s = 0; s < x.count(); ++s) {
    const Array step = row_major_dense(atom_array(x.data, s));
    auto v = step.to_i64_vec_near(near);
    if (!v) return fail(ErrorKind::Domain, "a pick path holds integers", span);
    cur = row_major_dense(cur);
    if (v->size() != cur.rank())
      return fail(ErrorKind::Rank, "a path step of " + std::to_string(v->size()) + " index(es) into a value of rank " +
                                       std::to_string(cur.rank()),
                  span);
    std::vector<int64_t> idx(v->size());
    for (size_t a = 0; a < v->size(); ++a) {
      // The origin is taken off in 128 bits so the subtraction cannot overflow. A negative result
      // must stop here, because cell_index would count it from the end: under origin 1, index 0
      // would pick the last item.
      const __int128 q = __int128((*v)[a]) - origin;
      if (q < 0)
        return fail(ErrorKind::Domain, "index " + std::to_string((*v)[a]) + " is below the index origin " +
                                           std::to_string(origin),
                    span);
      // A negative origin can push the difference past 64 bits; clamping keeps it positive,
      // leaving the range check to cell_index.
      idx[a] = q > INT64_MAX ? INT64_MAX : int64_t(q);
    }
    RR_TRY(uint64_t off, cell_index(cur.shape.span(), idx, span));
    cur = atom_array(cur.data, off);
  }
  return cur;
}

// A boxed x gives one step per box, an unboxed x a single step. The flag held records whether the
// current value came out of a box, which is what permits indexing it further.
Result<Array> fetch(const Array& x0, const Array& y, const NearInt& near, Span span) {
  const Array x = row_major_dense(x0);
  std::vector<Array> steps;
  if (x.dtype() == DType::Box) {
    for (const Array& b : x.elems<Array>()) steps.push_back(row_major_dense(b));
  } else {
    steps.push_back(x);
  }
  Array cur = row_major_dense(y);
  bool held = true;
  for (const Array& step : steps) {
    if (!held && cur.rank() > 0)
      return fail(ErrorKind::Rank,
                  "a path step into a rank-" + std::to_string(cur.rank()) + " value that no box holds", span);
    // An empty step opens a boxed scalar; on anything else it leaves the value alone but clears
    // held, so a later step into a value with axes fails.
    if (step.count() == 0) {
      if (cur.rank() == 0 && cur.dtype() == DType::Box) {
        cur = row_major_dense(opened(cur));
        held = true;
      } else {
        held = false;
      }
      continue;
    }
    Array sel;
    if (step.dtype() == DType::Box && step.rank() == 0 && cur.rank() > 0) {
      const Array contents = row_major_dense(step.elems<Array>()[0]);
      auto v = contents.to_i64_vec_near(near);
      if (!v) return fail(ErrorKind::Domain, "a fetch path holds integers", span);
      const uint64_t n = cur.shape[0];
      std::vector<int64_t> idx;
      idx.reserve(v->size());
      for (int64_t i : *v) {
        const __int128 q = i < 0 ? __int128(i) + __int128(n) : __int128(i);
        if (q < 0 || q >= __int128(n))
          return fail(ErrorKind::Domain, "index " + std::to_string(i) + " is out of range: the value has " +
                                             std::to_string(n) + " items",
                      span);
        idx.push_back(int64_t(q));
      }
      // A scalar index drops the first axis, while other contents put their own shape in its
      // place: contents of shape 2 2 into a value of shape 5 3 give 2 2 3.
      if (contents.rank() == 0) {
        sel = cell_of(cur, 1, uint64_t(idx[0]));
      } else {
        RR_TRY(Array items, select_items(cur, idx, span));
        std::vector<Dim> shape(contents.shape.begin(), contents.shape.end());
        shape.insert(shape.end(), cur.shape.begin() + 1, cur.shape.end());
        sel = Array::make(Shape(std::span<const Dim>(shape)), items.data);
      }
    } else {
      auto v = step.to_i64_vec_near(near);
      if (!v) return fail(ErrorKind::Domain, "a fetch path holds integers", span);
      // Fewer indices than axes are allowed, and the remaining axes form the selected cell.
      if (v->size() > cur.rank())
        return fail(ErrorKind::Length, "a path step of " + std::to_string(v->size()) +
                                           " index(es) into a value of rank " + std::to_string(cur.rank()),
                    span);
      std::vector<int64_t> idx(v->begin(), v->end());
      RR_TRY(uint64_t off, cell_index(cur.shape.span(), idx, span));
      sel = cell_of(cur, idx.size(), off);
    }
    // This has to be read before the box is opened, since the opened value no longer shows that it
    // was boxed.
    held = sel.rank() == 0 && sel.dtype() == DType::Box;
    cur = row_major_dense(opened(sel));
  }
  return cur;
}

namespace map_paths {

// The reverse of cell_index: position 4 in shape 2 3 gives 1 1. A scalar has no coordinates and
// gets an empty list, the step that fetch takes as opening a box.
Array coord_of(std::span<const Dim> shape, uint64_t pos) {
  if (shape.empty()) return Array::make(Shape::list(0), Data::empty(DType::Box));
  Vec<int64_t> c(shape.size());
  for (size_t a = shape.size(); a-- > 0;) {
    c[a] = int64_t(pos % shape[a]);
    pos /= shape[a];
  }
  return Array::from_i64(std::move(c));
}

// Walks the boxes depth first, with prefix holding the coordinates from the root to the current
// value; each unboxed leaf is replaced by a copy of that path.
Result<Array> go(const Array& a0, std::vector<Array>& prefix, Span span) {
  NestingGuard guard;
  if (!guard.ok()) return fail(nesting_error(span));
  const Array a = row_major_dense(a0);
  if (a.dtype() != DType::Box) {
    if (prefix.empty()) return Array::make(Shape::list(0), Data::empty(DType::Bool));
    Vec<Array> boxes(prefix.begin(), prefix.end());
    return Array::from_vec<Array>(std::move(boxes));
  }
  std::span<const Array> elems = a.elems<Array>();
  Vec<Array> out;
  out.reserve(elems.size());
  for (size_t k = 0; k < elems.size(); ++k) {
    prefix.push_back(coord_of(a.shape.span(), k));
    auto r = go(elems[k], prefix, span);
    // Popped before the error check, so prefix is balanced on failure too.
    prefix.pop_back();
    if (!r) return r;
    out.push_back(std::move(*r));
  }
  return Array::from_vec<Array>(std::move(out), a.shape);
}

}  // namespace map_paths

}  // namespace rarare::verb
