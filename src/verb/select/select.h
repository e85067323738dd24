// The select family: index specifications, from, squad and axis selection, partitions along the last
// axis. Calls core, structure and array.
//
// Selection by index: decoded index specifications, J's from and item select, and (through
// axis.h) APL squad and the axis selection of bracket indexing; paths into nested
// arrays (pick, fetch, map of paths); nest, split and mixed arrays; mask choose; expand.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "verb/select/axis.h"

namespace rarare::verb {

// The array held dense, in row-major order.
inline Array row_major_dense(const Array& a) { return a.densified().to_row_major(); }
// a itself when it is dense and row-major already, else that form of it kept in `held`.
inline const Array& row_major_dense(const Array& a, Array& held) {
  if (!a.is_sparse() && a.layout == Layout::RowMajor) return a;
  held = row_major_dense(a);
  return held;
}

// A decoded index specification: `count` points in selection order, each of
// `axes` coordinates (normalised into their axes, held flat in `points`),
// and the frame, the leading shape of a result with one cell per point.
struct Spec {
  std::vector<int64_t> points;
  std::vector<uint64_t> frame;
  uint64_t axes = 0;
  size_t count = 0;  // the product of frame

  std::span<const int64_t> point(size_t i) const {
    return std::span<const int64_t>(points).subspan(i * axes, axes);
  }
};

// x (one index box's contents, or one box of amend's list) decoded against
// the shape of the array it indexes. A boxed x holds one list (or boxed
// complement) per leading axis; an unboxed x holds points along its last
// axis. Negative positions count from the end of their axis.
Result<Spec> index_spec(const Array& x, std::span<const Dim> shape, const NearInt& near, Span span);

// x { y for one atom x of the left argument (y dense and row-major): an
// item of y (a view) for a number, the cells a specification selects for a box.
Result<Array> from_index(const Array& x, const Array& y, const NearInt& near, Span span);
// from_index for an integer or Boolean atom x in range and a dense list y of
// plain atoms (not an unjoined chunk list): the atom, held inline; none otherwise.
std::optional<Array> short_from(const Array& x, const Array& y);

// m} y: position p of the result is position p of item m[p] of y.
Result<Array> item_select(const Array& m, const Array& y, const NearInt& near, Span span);

// ---- paths into nested arrays (pick.cpp)

// The flat offset of the cell below the given leading indices (negative ones
// count from the end), or the Domain error naming the index out of range.
Result<uint64_t> cell_index(std::span<const Dim> shape, std::span<const int64_t> idx, Span span);
// x ⊃ y: one step per item of x, each one index per axis in `origin`, each
// landing element opened.
Result<Array> pick(const Array& x, const Array& y, int64_t origin, const NearInt& near, Span span);
// x {:: y: the boxed steps of x walked into y.
Result<Array> fetch(const Array& x, const Array& y, const NearInt& near, Span span);
namespace map_paths {
// {:: y: the path of every leaf, in y's nested structure (prefix empty at the
// top); fails only on data nested past the application limit.
Result<Array> go(const Array& a, std::vector<Array>& prefix, Span span);
// The coordinates of flat position pos in an array of this shape.
Array coord_of(std::span<const Dim> shape, uint64_t pos);
}  // namespace map_paths

// ---- nest, split and mixed arrays (nest.cpp)

// ⊆ y: a simple array of rank 1 or more enclosed; anything else as it is.
Array nest(const Array& y);
// ↓ y: the vectors along the last axis, each boxed.
Array split_items(const Array& y);
// Whether y is a boxed array of at least two simple scalars whose kinds do not unify.
bool is_mixed_simple(const Array& y);
// Mix of boxed y whose every element is a scalar, boxed and simple ones
// among them: the array of those scalars as items, held boxed. None otherwise.
std::optional<Array> mix_scalars(const Array& y);

// ---- mask choose (mask.cpp) and expand (expand.cpp)

// x ⊢[m] y: y's element where m is 1, x's where it is 0.
Result<Array> choose(const Array& m, const Array& x, const Array& y, Span span);
// x \ y: y's items spread out by x, fills in the gaps (a mask, or counts).
Result<Array> expand(const Array& x, const Array& y, bool apl, bool counts, const NearInt& near, Span span);

}  // namespace rarare::verb
