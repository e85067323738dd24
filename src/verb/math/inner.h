// The math family: inner products and tables. Calls core, scalar and array.
//
// Inner products: J's x u . v y and APL's x f.g y.
#pragma once
#include "array/array.h"
#include "array/error.h"
#include "verb/core/ctx.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// x u . v y: u applied monadically to the results of v between the rows of x
// and y (apl: u is f/ and the APL pairing rules hold).
Result<Array> inner_product(const VerbPtr& u, const VerbPtr& v, bool apl, const Array& x, const Array& y, Ctx& ctx,
                            Span span);

}  // namespace rarare::verb

namespace rarare::verb {

// Whether u is op/ over the primitive op, and whether v is the primitive op.
bool reduce_over(const Verb& u, ScalarDyad op);
bool scalar_prim(const Verb& v, ScalarDyad op);

// u . v y: the determinant family (-/ . * the determinant, +/ . * the permanent).
Result<Array> determinant(const VerbPtr& u, const VerbPtr& v, bool apl, const Array& y, Ctx& ctx, Span span);
// The signed product of the pivots of a pivoted elimination of the n by n
// matrix a (row-major), worked on a copy of its own.
double determinant_lu(std::span<const double> a, size_t n);

// APL's matrix product primitive: x and y as matrices, padded to a common
// inner length, under +.×.
Result<Array> apl_matrix_product(const Array& x, const Array& y, Ctx& ctx, Span span);

}  // namespace rarare::verb
