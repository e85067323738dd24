// Adverbs: the derived word of an operand and a primitive adverb, built at
// parse time.
//
// A verb operand goes through the verb table (reduce, prefix and suffix,
// commute, key, amend by a verb, f., M., b.); a noun, name or cap goes
// through the noun table (gerunds, amend by a noun, m b.); an explicit
// adverb is derived from its body. Still open: gerund operands, 5!:0 and M.
// (no memo table yet) are refused as not supported yet.
#include "frontend/j/build.h"
#include "frontend/j/definitions.h"
#include "frontend/j/gerund.h"

namespace rarare::frontend::j {

namespace {

using verb::Verb;

Unexpected takes_verb(Span s) {
  return fail(ErrorKind::Domain, "this modifier takes a verb here, and a noun is not one", s);
}

Result<Frag> verb_adverb(std::string_view s, const Frag::Verb& u, Span span) {
  RR_TRY(uint32_t depth, derived_depth(u.depth, 0, span));
  VerbPtr v;
  if (s == "/") {
    v = Verb::make(Verb::Reduce{u.verb});
  } else if (s == "\\") {
    v = Verb::make(Verb::Windowed{u.verb, verb::WindowKind::Prefix});
  } else if (s == "\\.") {
    v = Verb::make(Verb::Windowed{u.verb, verb::WindowKind::Suffix});
  } else if (s == "~") {
    v = Verb::make(Verb::Commute{u.verb});
  } else if (s == "/.") {
    v = Verb::make(Verb::Key{u.verb});
  } else if (s == "}") {
    v = Verb::make(Verb::AmendVerb{u.verb});
  } else if (s == "f.") {
    return Frag::of_verb(u.verb, span, u.depth);
  } else if (s == "b.") {
    v = Verb::make(Verb::Characteristics{u.verb});
  } else {
    return fail(Error::not_yet("adverb (" + std::string(s) + ")", span));
  }
  return Frag::of_verb(std::move(v), span, depth);
}

Result<Frag> amend_by_noun(const Frag& m, const Names& names, Span span) {
  if (auto known = noun_in_scope(m, names); known && is_gerund(*known))
    return fail(Error::not_yet("gerund operands", span));
  if (auto folded = noun_value(m)) return Frag::of_verb(Verb::make(Verb::Amend{std::move(*folded)}), span);
  ir::ExprPtr e = noun_expr(m);
  if (!e) return fail(Error::not_yet("amend over a computed index", span));
  auto rec = std::make_shared<verb::Deferred>();
  rec->operand = std::shared_ptr<const ir::Expr>(std::move(e));
  rec->template_ = Verb::make(Verb::Amend{Array::scalar_i64(0)});
  rec->build = built_amend;
  rec->spelling = "n}";
  return Frag::of_verb(Verb::make(Verb::Deferred{std::move(rec)}), span, 2);
}

Result<Frag> truth_table(const Frag& m, Span span) {
  const Array* lit = m.literal();
  std::optional<Vec<int64_t>> ints;
  if (lit && lit->count() == 1) ints = lit->to_i64_vec();
  if (!ints || ints->size() != 1) return fail(ErrorKind::Domain, "m b. takes one whole number", span);
  int64_t k = (*ints)[0];
  if (k < -16 || k > 34)
    return fail(ErrorKind::Domain, "m b. numbers the functions 0 to 34; that index is out of range", span);
  auto code = static_cast<int8_t>(k);
  return Frag::of_verb(Verb::prim("b.", verb::MonadOp::truth_table(code), verb::DyadOp::truth_table(code), {0, 0, 0}),
                       span);
}

}  // namespace

Result<Frag> apply_adverb(Frag operand, Frag adv, const Names& names) {
  auto* a = adv.get_if<Frag::Adverb>();
  if (!a) return fail(ErrorKind::Internal, "expected an adverb fragment");
  const Span span = span_of(operand.span(), a->span);
  const std::string_view* sp = a->mod.prim_spelling();
  if (!sp) return derive_explicit(std::get<Modifier::Explicit>(a->mod.v).source, std::move(operand), std::nullopt,
                                  names, span);
  const std::string_view s = *sp;
  if (s == "5!:0") return fail(Error::not_yet("5!:0", span));
  if (auto* u = operand.as_verb()) {
    if (s == "M.") return fail(Error::not_yet("adverb (M.)", span));
    return verb_adverb(s, *u, span);
  }
  if (s == "/" || s == "\\" || s == "\\." || s == "/.") {
    auto known = noun_in_scope(operand, names);
    if (!known || known->dtype() != DType::Box) return takes_verb(span);
    return fail(Error::not_yet("gerund operands", span));
  }
  if (s == "}") return amend_by_noun(operand, names, span);
  if (s == "b.") return truth_table(operand, span);
  return takes_verb(span);
}

Result<VerbPtr> built_amend(const VerbPtr&, const Array& value, Span span, const ir::Rules&) {
  if (is_gerund(value)) return fail(Error::not_yet("a computed gerund amend (u`v`w})", span));
  return Verb::make(Verb::Amend{value});
}

}  // namespace rarare::frontend::j
