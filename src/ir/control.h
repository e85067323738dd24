// Control structures as the statement loop runs them, and the truth rules of their conditions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

#include "array/error.h"
#include "ir/eval.h"
#include "ir/expr.h"

namespace rarare::ir {

// Runs a control statement (its node is `stmt`, its structure `control`),
// finishing its outcome and recording its note: its value is left in `value`
// (empty on entry, and when it yields none), its flow answered. `stale` is
// the value kept should it yield none, as run_list takes it.
Result<Flow> run_control(const Expr& stmt, const Control& control, std::optional<Array>& value, verb::Ctx& ctx,
                         Recorder* rec, std::optional<Array>* stale = nullptr);

// A dfn guard's or conditional's test: exactly one element, 0 or 1.
Result<bool> guard_holds(const Array& value, Span span);

// Where an APL branch to `line` goes in the running definition (null at
// program level).
enum class BranchTo : uint8_t { Jump, Leave, IntoStructure };
std::pair<BranchTo, size_t> branch_target(const ExplicitDef* def, int64_t line);

}  // namespace rarare::ir
