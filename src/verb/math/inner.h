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
