// The select family: index specifications, from, squad and axis selection, partitions along the last
// axis. Calls core, structure and array.
//
// Selection by index: decoded index specifications, J's from and item select, and (through
// select_axis.h) APL squad and the axis selection of bracket indexing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "verb/select/axis.h"

namespace rarare::verb {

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

// m} y: position p of the result is position p of item m[p] of y.
Result<Array> item_select(const Array& m, const Array& y, const NearInt& near, Span span);

}  // namespace rarare::verb
