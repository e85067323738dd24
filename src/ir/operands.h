// The application of a user-defined operator's derived function: its
// operands bound to ⍺⍺ and ⍵⍵ for exactly the length of the call.
#pragma once
#include <memory>

#include "array/array.h"
#include "array/error.h"
#include "verb/core/verb.h"

namespace rarare::ir {

// Picks the operator's reading for the operands and applies it to y (and x
// when given) with ⍺⍺ and ⍵⍵ bound; both names come back as they were.
Result<Array> with_operands(const verb::Verb::UserDerived& u, const Array* x, const Array& y, verb::Ctx& ctx,
                            Span span);

// The definition that ∇∇ stands for inside an operator's body: applied, it
// takes the definition of the operator running at the innermost level.
const std::shared_ptr<const verb::OpDef>& self_op_def();

}  // namespace rarare::ir
