// Tables: x u/ y in J and APL's outer product x ∘.f y.
#pragma once
#include "array/array.h"
#include "array/error.h"
#include "verb/core/ctx.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// u applied to every pairing of a left cell with a right cell; the result's
// leading axes are the left frame followed by the right frame. J cuts cells
// by u's left and right ranks; APL pairs every element with every element.
Result<Array> table(const VerbPtr& u, const Array& x, const Array& y, Ctx& ctx, Span span);

// One APL pair: u on the opened elements, the result boxed unless a simple scalar.
Result<Array> item_dyad(const Verb& u, const Array& a, const Array& b, Ctx& ctx, Span span);

// y as a table: a scalar 1 by 1, a list of n n by 1, else the first axis by the rest.
Array table_of(const Array& y);

}  // namespace rarare::verb
