// Boxes and nesting: enclose, open, first, depth, enlist, raze, link, strand and APL's mixed arrays.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "verb/core/prim_codes.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// A box array with at least one element, all of them simple scalars.
bool is_mixed(const Array& a);

Array enclose(const Array& value, EncloseMode mode);
// The first box's content of a box array with elements; anything else as it is.
Array open_cell(const Array& value);
// The same, taking over a value that is no box instead of copying it.
Array open_cell(Array&& value);
// The first atom opened; an empty array gives its prototype or its type's fill.
Array first(const Array& value);
uint64_t depth(const Array& value);
bool uniform(const Array& value);
// The simple arrays inside the value, in order.
void leaves(const Array& value, std::vector<Array>& out);
// Every atom of every leaf as one list (a mixed array when kinds clash).
Array enlist(const Array& value);
// The opened atoms joined along a new first axis.
Result<Array> raze(const Array& value, const std::optional<FillAtom>& fill, Span span);
// x ; y
Result<Array> link(const Array& x, const Array& y, Span span);
// APL strand of x and y.
Result<Array> strand(const Array& x, const Array& y, Span span);

// A simple value as a box array of its atoms; a box array as it is.
Array spread_scalars(const Array& value);
// spread_scalars when the other side is boxed and the value simple.
Array nest_like(const Array& value, DType other);
// One side mixed and the other simple: the simple side spread (when enabled).
std::pair<Array, Array> align_mixed(const Array& x, const Array& y, bool enabled);
// A mixed array whose elements share a kind as a simple array; else as it is.
Array tightened_mixed(const Array& value);

}  // namespace rarare::verb
