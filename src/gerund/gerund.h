// Atomic representations of verbs and nouns (J gerunds), their boxed form, and the linear, parenthesised and boxed texts.
// Calls the evaluation core, the obverses of verb/ops (under forms) and the display of arrays.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "ir/ar.h"
#include "ir/expr.h"
#include "verb/core/ctx.h"
#include "verb/core/verb.h"

namespace rarare::gerund {

using verb::VerbPtr;

// ---- the boxed form (ar.cpp)

// The boxed array form of a representation.
Array to_array(const Ar& ar);
// The representation a boxed form spells, or none.
std::optional<Ar> from_array(const Array& a);
// One box per representation, each holding its boxed form.
Array gerund_array(const std::vector<Ar>& ars);
// The rank-1 boxed list of the arrays, in order.
Array boxes(std::vector<Array> items);

// ---- representations of verbs (ar.cpp)

// The representation of a verb, or none. `spelled` keeps a direct
// definition's {{ }} text for the linear form.
std::optional<Ar> verb_ar(const verb::Verb& v, bool spelled = false);
// verb_ar, with the Limit error for a tree past the nesting limit.
Result<std::optional<Ar>> verb_ar_checked(const verb::Verb& v, bool spelled, Span span);
Ar explicit_ar(const ir::ExplicitRep& rep);
// The noun of the ranks of u"n.
Array rank_noun(const verb::Ranks& r);
// The noun of a power mode.
Array power_noun(const verb::Power& p);

// ---- texts (spell.cpp)

// The linear representation (5!:5) and its class: 0 atomic, 1 derived, 2 train.
struct Spelled {
  std::string text;
  int cls = 0;
};
std::optional<Spelled> spell(const Ar& ar);
// The parenthesised representation (5!:6).
std::optional<std::string> paren_text(const Ar& ar);
// The boxed representation (5!:2).
Array boxed_rep(const Ar& ar);
// The text of a character array of rank 0 or 1, else none.
std::optional<std::string> text_of(const Array& a);
// The linear text of a verb, or none.
std::optional<std::string> verb_text(const verb::Verb& v);

// Whether the last none of these walks came from a tree deeper than the
// nesting limit (the callers then report the Limit error).
bool too_deep();

// ---- the representation foreigns (foreign.cpp)

// 5!:1 over boxed names.
Result<Array> atomic_rep(const Array& y, verb::Ctx& ctx, Span span);
// 5!:2, 5!:5 and 5!:6 by their monadic code.
Result<Array> representation(verb::MonadTag code, const Array& y, verb::Ctx& ctx, Span span);

}  // namespace rarare::gerund
