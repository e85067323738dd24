// APL value operands and the builders of user operators and ⊢[m].
#include "frontend/apl/operands.h"

#include "frontend/apl/axes.h"
#include "frontend/apl/expr.h"
#include "frontend/apl/operators.h"
#include "frontend/apl/statement.h"
#include "ir/eval.h"
#include "verb/core/ctx.h"
#include "verb/ops/ops.h"

namespace rarare::frontend::apl {

namespace {

using verb::Verb;

}  // namespace

ValueOperand settle(ir::ExprPtr expr, Span span, const ir::Rules& rules) {
  // Tries the cheap case first, then folding, and falls back to the expression. A closed
  // expression that yields no value when folded is kept too, and is evaluated where the function
  // runs.
  if (const auto* c = expr->get_if<ir::Expr::Const>()) return ValueOperand{c->value, span};
  if (ir::fold_const_closed(*expr))
    if (auto v = ir::fold_const(*expr, verb::EvalCfg::for_fold(rules))) return ValueOperand{std::move(*v), span};
  return ValueOperand{std::shared_ptr<const ir::Expr>(std::move(expr)), span};
}

Result<VerbPtr> ValueOperand::derive(VerbPtr templ, verb::DeferredBuild build, std::string spelling,
                                     const ir::Rules& rules) const {
  if (const Array* a = std::get_if<Array>(&v)) return build(templ, *a, span, rules);
  // The record keeps the template, the builder and the operand expression, so the same builder
  // serves both paths: called here for a constant, or later with the value the expression then
  // has.
  auto record = std::make_shared<verb::Deferred>();
  record->operand = std::get<1>(v);
  record->template_ = std::move(templ);
  record->build = std::move(build);
  record->spelling = std::move(spelling);
  return Verb::make(Verb::Deferred{std::shared_ptr<const verb::Deferred>(std::move(record))});
}

// When there is no operand here, () included, i stays where it was, so the caller can still report
// or read that token.
Result<std::optional<ValueOperand>> take_value_operand(const Line& in, size_t& i, const ir::Rules& rules) {
  using R = std::optional<ValueOperand>;
  if (i >= in.size()) return R{};
  const Token& t = in[i];
  if (const Array* a = t.literal()) {
    ++i;
    return R{ValueOperand{*a, t.span}};
  }
  if (const auto* n = t.get_if<Tok::Name>()) {
    // A name is not settled, since its value is known only where the function runs.
    ++i;
    return R{ValueOperand{std::shared_ptr<const ir::Expr>(ir::Expr::make(t.span, ir::Expr::Name{n->text})), t.span}};
  }
  if (!t.is(Tok::Kind::LParen)) return R{};
  auto close = matching_close(in, i, Tok::Kind::LParen, Tok::Kind::RParen);
  if (!close) return parse_error("unmatched (", t.span);
  const Span parens = span_join(t.span, in[*close].span);
  Line inner(in.begin() + i + 1, in.begin() + *close);
  if (inner.empty()) return R{};
  i = *close + 1;
  // Operators are folded first, so that a derived function such as +/ counts as one Func token in
  // the test below. The call may come back here for inner parentheses; each round works on a
  // shorter line.
  RR_TRY(inner, fold_operators(std::move(inner), rules));
  if (std::all_of(inner.begin(), inner.end(), [](const Token& x) { return x.is(Tok::Kind::Func); }))
    return fail(Error::not_yet("a function operand in parentheses, whose ) has not closed yet", parens));
  RR_TRY(inner, fold_axes(std::move(inner), rules));
  RR_TRY(ir::ExprPtr e, parse_range(inner, 0, inner.size(), parens, rules));
  return R{settle(std::move(e), parens, rules)};
}

Result<ValueOperand> bracket_operand(const Line& in, size_t& i, const ir::Rules& rules) {
  const Token& open = in[i];
  auto close = matching_close(in, i, Tok::Kind::LBracket, Tok::Kind::RBracket);
  if (!close) return parse_error("unterminated axis specification", open.span);
  const Span span = span_join(open.span, in[*close].span);
  const size_t lo = i + 1, hi = *close;
  i = *close + 1;
  // A single literal, as in +/[1], needs no parsing.
  if (hi - lo == 1)
    if (const Array* a = in[lo].literal()) return ValueOperand{*a, span};
  RR_TRY(ir::ExprPtr e, parse_prepared(std::span<const Token>(in.data() + lo, hi - lo), span, rules));
  return settle(std::move(e), span, rules);
}

// For places that cannot defer: an expression that did not settle to an array is refused, with the
// bracket's span.
Result<Array> bracket_value(const Line& in, size_t& i, const ir::Rules& rules, std::string_view feature) {
  RR_TRY(ValueOperand op, bracket_operand(in, i, rules));
  if (const Array* a = std::get_if<Array>(&op.v)) return *a;
  return fail(Error::not_yet(feature, op.span));
}

Result<VerbPtr> built_power(const VerbPtr& templ, const Array& value, Span span, const ir::Rules&) {
  auto n = value.to_i64_vec();
  if (!n) return parse_error("⍣ needs a whole number on its right", span);
  // A list is refused even when it is empty; just one count is accepted.
  if (n->size() != 1) return fail(Error::not_yet("power over a list of counts (f⍣n)", span));
  const int64_t k = (*n)[0];
  if (k > int64_t(verb::kPowerCountLimit) || k < -int64_t(verb::kPowerCountLimit))
    return fail(verb::count_bound_error(span));
  // The negative count is made positive without negating k itself: for k = -3, -(k + 1) is 2 and
  // adding 1 gives 3. A count of 0 becomes Times{0}.
  verb::Power mode = k >= 0 ? verb::Power(verb::power::Times{static_cast<uint64_t>(k)})
                            : verb::Power(verb::power::Inverse{static_cast<uint64_t>(-(k + 1)) + 1});
  return Verb::make(Verb::PowerN{templ, std::move(mode)});
}

Result<VerbPtr> built_alpha(const VerbPtr& templ, const Array& value, Span, const ir::Rules&) {
  const auto* u = templ ? templ->get_if<Verb::UserDerived>() : nullptr;
  if (!u) return fail(ErrorKind::Internal, "an ⍺⍺ operand outside a user operator");
  return Verb::make(Verb::UserDerived{u->def, verb::Operand::of_value(value), u->omega});
}

Result<VerbPtr> built_omega(const VerbPtr& templ, const Array& value, Span, const ir::Rules&) {
  // The mirror of built_alpha: here ⍵⍵ is replaced and ⍺⍺ carried over.
  const auto* u = templ ? templ->get_if<Verb::UserDerived>() : nullptr;
  if (!u) return fail(ErrorKind::Internal, "a ⍵⍵ operand outside a user operator");
  return Verb::make(Verb::UserDerived{u->def, u->alpha, verb::Operand::of_value(value)});
}

// The mask alone determines the verb, so the template is ignored; the parameter keeps the
// signature the same as that of the other builders.
Result<VerbPtr> built_choose(const VerbPtr&, const Array& value, Span, const ir::Rules&) {
  return Verb::make(Verb::Choose{value});
}

}  // namespace rarare::frontend::apl
