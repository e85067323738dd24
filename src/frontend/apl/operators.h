// APL operator binding: each operator glyph and its operands become one function token.
#pragma once
#include <memory>
#include <utility>

#include "array/error.h"
#include "frontend/apl/token.h"
#include "ir/rules.h"

namespace rarare::frontend::apl {

// The line with every operator and its operand tokens replaced by one Func
// token holding the derived verb; parenthesised runs of functions collapse
// as they close (one function, or a train when trains are on, whose first
// tine may be an array).
Result<Line> fold_operators(Line line, const ir::Rules& rules);

// Runs when a RParen has just been pushed on the stack and its LParen is at
// `open`: (f) becomes f, and (f g …) or (A g …) a train when `trains` is set.
Result<void> close_paren(Line& stack, size_t open, bool trains);

// The right operand of @ made from one token (a literal or a function),
// with the token's span.
Result<std::pair<verb::Operand, Span>> at_operand(const Token& t);

// The verb of a user operator named without operands: its operands are the
// names ⍺⍺ (and ⍵⍵ when dyadic), resolved where it runs.
VerbPtr unapplied_op(std::shared_ptr<const verb::OpDef> def, bool dyadic);

}  // namespace rarare::frontend::apl
