// The builders the parse table calls: applications, assignments and
// parentheses; trains; adverbs; conjunctions; and the operand readers and
// deferred-verb builders they share.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "frontend/j/frag.h"
#include "frontend/j/names.h"
#include "ir/expr.h"
#include "ir/rules.h"
#include "verb/core/ctx.h"
#include "verb/core/verb.h"

namespace rarare::frontend::j {

// ---- operands

// A noun or name fragment as an expression (a name is read at run time).
Result<ir::ExprPtr> as_noun(Frag f);
// The verb fragment of an application; Internal for anything else.
Result<Frag::Verb> as_applied_verb(Frag f);
// The value of a noun operand fixed at parse time: a constant, or a closed
// expression folded under the default J rules; none otherwise.
std::optional<Array> noun_value(const Frag& f);
// noun_value, and for a name the constant the parse has recorded.
std::optional<Array> noun_in_scope(const Frag& f, const Names& names);
// A copy of a noun's expression, a Name node for a name; none otherwise.
ir::ExprPtr noun_expr(const Frag& f);
// The settings of parse-time folding: the default J rules, bytes literals.
const verb::EvalCfg& fold_settings();
// The value of a closed expression under fold_settings, or none.
std::optional<Array> fold_expr(const ir::Expr& e);

// ---- applications, assignments, parentheses

Result<Frag> monad(Frag verb, Frag noun);
Result<Frag> dyad(Frag left, Frag verb, Frag right);
Result<Frag> assignment(Frag target, Frag copula, Frag value, const Names& names);
Result<Frag> parens(Frag open, Frag inner, Frag close);

// ---- trains

Result<Frag> as_train_part(Frag f, const Names& names);
Result<Frag> apply_bident(Frag first, Frag second, const Names& names);
Result<Frag> apply_fork(Frag left, Frag middle, Frag right, const Names& names);
// One train of the verbs (at least one), every part spanning `span`.
Result<Frag> train_of(std::vector<VerbPtr> verbs, Span span);

Result<VerbPtr> built_undefined_name(const VerbPtr& templ, const Array& value, Span span, const ir::Rules&);
Result<VerbPtr> built_noun_fork(const VerbPtr& templ, const Array& value, Span span, const ir::Rules&);
Result<VerbPtr> built_locative(const VerbPtr& templ, const Array& value, Span span, const ir::Rules&);

// The deferred verb of an indirect locative name__var over the verbs the
// parse has recorded per locale.
VerbPtr deferred_locative(std::string_view name, std::string_view variable, Span span,
                          std::unordered_map<std::string, VerbPtr> choices);

// ---- modifiers

Result<Frag> apply_adverb(Frag operand, Frag adv, const Names& names);
Result<VerbPtr> built_amend(const VerbPtr& templ, const Array& value, Span span, const ir::Rules&);

Result<Frag> apply_conj(Frag left, Frag conj, Frag right, const Names& names);
// u!.n: a fit (tolerance), a fill, or shift with fill (fit.cpp).
Result<Frag> fit_conj(Frag left, Frag right, Span span);
// The verb of a verb operand; Domain for a noun or name, Internal otherwise.
Result<Frag::Verb> verb_operand(Frag f, Span span);
// A copy of a literal's array, or NotYet "bonds over a non-literal noun".
Result<Array> bond_noun(const Frag& f, Span span);
Result<VerbPtr> built_bond_left(const VerbPtr& templ, const Array& value, Span span, const ir::Rules&);
Result<VerbPtr> built_bond_right(const VerbPtr& templ, const Array& value, Span span, const ir::Rules&);

// The depth of a verb built over parts of the given depths, or the Limit error.
Result<uint32_t> derived_depth(uint32_t a, uint32_t b, Span span);

// A verb derived from parts of depths a and b.
inline Result<Frag> derived(VerbPtr v, Span span, uint32_t a, uint32_t b) {
  RR_TRY(uint32_t depth, derived_depth(a, b, span));
  return Frag::of_verb(std::move(v), span, depth);
}

}  // namespace rarare::frontend::j
