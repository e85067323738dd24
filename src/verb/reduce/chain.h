// The serial chain fold: u/ of a scalar function over items of one atom,
// Boolean, integer or float, stepped atom by atom on typed values.
#pragma once
#include <cstdint>
#include <optional>

#include "array/array.h"
#include "array/error.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

// f/ over n >= 2 items of one atom each (data of n Bool, I64 or F64
// elements, row-major): the last atom is the accumulator and each earlier
// atom, from the back, is combined with it as scalar_dyad combines two atoms,
// with the same results, types and errors. Each step runs the scalar
// family's element functions on the two typed values; a step they do not
// settle (a NaN beside a comparison, an error, a result that leaves the
// reals, the greatest common divisor and least common multiple of a float) is
// scalar_dyad itself, and the chain goes on typed when its answer is a
// Boolean, integer or float atom. The result has the item shape. None for
// data of another type.
std::optional<Result<Array>> fold_chain(ScalarDyad f, const Array& y, const ScalarCfg& cfg, Span span);

// The folds of every suffix of a list of n >= 2 Bool, I64 or F64 atoms by
// f, made by one accumulation from the right with the steps of fold_chain:
// item i is the fold of items i .. n-1, the list joined at a common type as
// framed results are. None for data of another shape or type, or when an
// accumulator leaves the typed atoms.
std::optional<Result<Array>> suffix_chain(ScalarDyad f, const Array& y, const ScalarCfg& cfg, Span span);

// The folds of every prefix of a list of n >= 2 Bool, I64 or F64 atoms by a
// comparison f, with the answers of folding each prefix by fold_chain, in
// one pass: past its first step a prefix's accumulator is Boolean, and each
// item maps it to a constant, to itself or to its negation. None for another
// function, data of another shape or type, or a step that fails or leaves
// the Boolean atoms (the caller then folds each prefix).
std::optional<Result<Array>> prefix_chain(ScalarDyad f, const Array& y, const ScalarCfg& cfg, Span span);

}  // namespace rarare::verb
