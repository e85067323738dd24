// Control structures as the statement loop runs them.
#pragma once
#include "array/error.h"
#include "ir/eval.h"
#include "ir/expr.h"

namespace rarare::ir {

// Runs a control statement (its node is `stmt`, its structure `control`),
// finishing its outcome and recording its note.
Result<Outcome> run_control(const Expr& stmt, const Control& control, verb::Ctx& ctx, Recorder* rec);

}  // namespace rarare::ir
