// The application of a user-defined operator's derived function: its
// operands bound to ⍺⍺ and ⍵⍵ for exactly the length of the call.
#pragma once
#include "array/array.h"
#include "array/error.h"
#include "verb/core/verb.h"

namespace rarare::ir {

// Picks the operator's reading for the operands and applies it to y (and x
// when given) with ⍺⍺ and ⍵⍵ bound; both names come back as they were.
Result<Array> with_operands(const verb::Verb::UserDerived& u, const Array* x, const Array& y, verb::Ctx& ctx,
                            Span span);

}  // namespace rarare::ir
