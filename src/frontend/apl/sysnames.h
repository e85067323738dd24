// APL system names: what ⎕ followed by letters stands for, settled while lexing.
#pragma once
#include <cstdint>
#include <string_view>

#include "array/error.h"
#include "frontend/apl/token.h"

namespace rarare::frontend::apl {

// The token of the system name `name` (the letters after ⎕, upper-cased):
// a constant, a primitive function, a run-time name, the ⎕FX mark; or the
// refusal of a name that reads outside the program or is not provided. Errors
// carry `span` (⎕ and the letters).
Result<Tok::Node> quad_name(std::string_view name, int64_t origin, double tolerance, Span span);

// The refusal of assigning a known system name other than ⎕PP and ⎕RL.
Error read_only(std::string_view name, Span span);

}  // namespace rarare::frontend::apl
