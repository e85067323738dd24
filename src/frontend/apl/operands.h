// APL value operands: arrays given to operators and axis brackets, settled
// at parse time when closed, else evaluated at every application through a
// Deferred verb; the builders that finish a derived function from its array.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "array/array.h"
#include "array/error.h"
#include "frontend/apl/token.h"
#include "ir/expr.h"
#include "ir/rules.h"

namespace rarare::frontend::apl {

// A constant array, or an expression to evaluate where the function runs.
struct ValueOperand {
  std::variant<Array, std::shared_ptr<const ir::Expr>> v;
  Span span;

  bool constant() const { return v.index() == 0; }
  // The function from the template: built now for a constant, else a
  // Deferred verb that builds it at each application.
  Result<VerbPtr> derive(VerbPtr templ, verb::DeferredBuild build, std::string spelling, const ir::Rules& rules) const;
};

// A constant when the expression is closed and evaluates at parse time,
// else the expression itself.
ValueOperand settle(ir::ExprPtr expr, Span span, const ir::Rules& rules);

// The value operand that starts at in[i] (a literal, a name, or a
// parenthesised expression); none when there is none there. i moves past it.
Result<std::optional<ValueOperand>> take_value_operand(const Line& in, size_t& i, const ir::Rules& rules);

// The bracket that starts at in[i] (a [) as a value operand; i moves past its ].
Result<ValueOperand> bracket_operand(const Line& in, size_t& i, const ir::Rules& rules);

// A bracket that must be constant: its array, or NotYet for `feature`.
Result<Array> bracket_value(const Line& in, size_t& i, const ir::Rules& rules, std::string_view feature);

// Builders: f⍣n from its count; the user operator's verb with its left or
// right operand the array; ⊢[m] as the mask choose.
Result<VerbPtr> built_power(const VerbPtr& templ, const Array& value, Span span, const ir::Rules& rules);
Result<VerbPtr> built_alpha(const VerbPtr& templ, const Array& value, Span span, const ir::Rules& rules);
Result<VerbPtr> built_omega(const VerbPtr& templ, const Array& value, Span span, const ir::Rules& rules);
Result<VerbPtr> built_choose(const VerbPtr& templ, const Array& value, Span span, const ir::Rules& rules);

}  // namespace rarare::frontend::apl
