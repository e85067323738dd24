// The calls the evaluation core makes back into the program layer: declared
// here so that the core includes no evaluator header; defined in src/ir.
#pragma once
#include "array/array.h"
#include "array/error.h"
#include "ir/expr.h"

namespace rarare::verb {
struct Ctx;
class Verb;
}  // namespace rarare::verb

namespace rarare::ir {

// One expression node: its value. Counts one nesting level on this thread.
Result<Array> eval(const Expr& node, verb::Ctx& ctx, Recorder* rec);

// A call of an explicit definition; a left argument makes it dyadic.
Result<Array> call_explicit(const ExplicitRef& def, const Array* x, const Array& y,
                            verb::Ctx& ctx, Span span);

// A user operator's derived function (a UserDerived verb) applied with its
// operands bound to ⍺⍺ and ⍵⍵ for the length of the call (y alone when x is null).
Result<Array> with_operands(const verb::Verb& derived, const Array* x, const Array& y, verb::Ctx& ctx, Span span);

// Whether u :: v answers an error of u by applying v: every kind but NotYet
// and Internal (interrupts among them), and none of the runaway limits.
bool adverse_catches(const Error& e);

// The empty integer table of shape 0 0.
Array empty_result();

}  // namespace rarare::ir
