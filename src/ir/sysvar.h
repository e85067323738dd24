// APL system variables: the known names, the starting values and the effects of assigning ⎕PP and ⎕RL.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "array/array.h"
#include "array/error.h"

namespace rarare::verb {
class Env;
struct Ctx;
}  // namespace rarare::verb

namespace rarare::sysvar {

// Whether `name` (without the quad, already upper-cased) is a system variable.
bool is_system_variable(std::string_view name);

// Stores ⎕PP 6 and ⎕RL 16807 as globals of an APL run.
void seed(verb::Env& env);

// The effect of assigning the quad name `name` (quad included), before the
// value is stored; only ⎕PP and ⎕RL have one. An error means no assignment.
Result<void> apply(std::string_view name, const Array& value, verb::Ctx& ctx, Span span);

// The single whole number a system variable takes.
Result<int64_t> one_whole(const Array& value, std::string_view name, Span span);

// The 256 characters of ⎕AV.
Array atomic_vector();

}  // namespace rarare::sysvar
