// Making, reading and re-storing sparse arrays: $. y and the forms of x $. y.
// May call the array layer only.
#pragma once
#include <cstdint>
#include <vector>

#include "array/array.h"
#include "array/error.h"

namespace rarare::sparse {

// The default fill of an element type.
Data zero_of(DType t);
// Whether arrays of this element type may be held sparse.
Result<void> check_storable(DType t, Span span);
// The dense form, refused with the Limit error when its bytes would pass the ceiling.
Result<Array> densified(const Array& a, Span span);
// Whether element i of d equals the one element of fill.
bool same_as_fill(const Data& d, size_t i, const Data& fill);
// The distinct axes `a` names against `rank`, ascending.
Result<std::vector<uint64_t>> sparse_axes(const Array& a, size_t rank, Span span);

// $. y: every axis sparse, the type's zero as fill.
Result<Array> sparsify(const Array& y, Span span);
// 1 $. y: an empty sparse array of a shape, sparse axes and fill.
Result<Array> create(const Array& y, Span span);
// (2;a) $. y, or with count_only ((2 2);a) $. y.
Result<Array> store_under(const Array& y, const Array& a, bool count_only, Span span);
// (3;e) $. y.
Result<Array> store_element(const Array& y, const Array& e, Span span);
// 8 $. y: without the cells that hold the fill only.
Array compress(const Array& y, const Sparse& s);
Array fill_of(const Sparse& s);
Array indices_of(const Sparse& s);
Array values_of(const Array& y, const Sparse& s);
Array attributes(const Array& y, const Sparse& s);

// x $. y.
Result<Array> sparse_form(const Array& x, const Array& y, const NearInt& near, Span span);
Result<Array> boxed_sparse_form(const Array& x, const Array& y, const NearInt& near, Span span);

}  // namespace rarare::sparse
