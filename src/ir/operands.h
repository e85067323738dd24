// User-defined operators at run time: the application of their derived
// functions (declared in verb/core/calls.h) and the definition ∇∇ stands for.
#pragma once
#include <memory>

#include "array/array.h"
#include "array/error.h"
#include "verb/core/verb.h"

namespace rarare::ir {

// The definition that ∇∇ stands for inside an operator's body: applied, it
// takes the definition of the operator running at the innermost level.
const std::shared_ptr<const verb::OpDef>& self_op_def();

}  // namespace rarare::ir
