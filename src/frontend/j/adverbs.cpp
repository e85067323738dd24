// Adverbs: the derived word of an operand and a primitive adverb, built at
// parse time.
//
// A verb operand goes through the verb table (reduce, prefix and suffix,
// commute, key, amend by a verb, f., M., b.); a noun, name or cap goes
// through the noun table (gerunds, amend by a noun, m b.); an explicit
// adverb is derived from its body; gerund operands and 5!:0 read atomic
// representations back.
#include "frontend/j/build.h"
#include "frontend/j/definitions.h"
#include "frontend/j/gerund.h"
#include "gerund/gerund.h"
#include "verb/ops/ops.h"

namespace rarare::frontend::j {

namespace {

using verb::Verb;

// Shared by the adverbs that have no reading for a noun operand.
Unexpected takes_verb(Span s) {
  return fail(ErrorKind::Domain, "this modifier takes a verb here, and a noun is not one", s);
}

// Maps the spelling to a verb node over u. The result's depth is worked out first, so an operand
// already at the depth limit fails before a node is built.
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
    // No node is added here, so the operand keeps its own depth and not the derived one.
    return Frag::of_verb(u.verb, span, u.depth);
  } else if (s == "b.") {
    v = Verb::make(Verb::Characteristics{u.verb});
  } else if (s == "M.") {
    // Each use of M. gets a new table, so two memoised verbs built separately do not share
    // results.
    v = Verb::make(Verb::Memo{u.verb, verb::new_memo_table()});
  } else {
    return fail(Error::not_yet("adverb (" + std::string(s) + ")", span));
  }
  return Frag::of_verb(std::move(v), span, depth);
}

// Tries three readings in order: a gerund known at parse time, an index that folds to a constant,
// and last an index computed at run time through a Deferred verb. The gerund test must come first,
// since a gerund is itself a noun that could fold and would then be taken for an index.
Result<Frag> amend_by_noun(const Frag& m, const Names& names, Span span) {
  if (auto known = noun_in_scope(m, names); known && is_gerund(*known)) {
    RR_TRY(auto verbs, gerund_verbs(m, names, span));
    if (verbs.size() != 2 && verbs.size() != 3)
      return fail(Error::not_yet("a gerund amend of other than two or three verbs (u`v`w})", span));
    return Frag::of_verb(Verb::make(Verb::AmendGerund{std::move(verbs)}), span, 2);
  }
  // noun_value does not look names up, so a name recorded with an ordinary constant goes on to the
  // deferred path and is read when the sentence runs.
  if (auto folded = noun_value(m)) return Frag::of_verb(Verb::make(Verb::Amend{std::move(*folded)}), span);
  ir::ExprPtr e = noun_expr(m);
  if (!e) return fail(Error::not_yet("amend over a computed index", span));
  auto rec = std::make_shared<verb::Deferred>();
  rec->operand = std::shared_ptr<const ir::Expr>(std::move(e));
  // The 0 never reaches the final verb: built_amend ignores the template and builds the amend from
  // the computed value.
  rec->template_ = Verb::make(Verb::Amend{Array::scalar_i64(0)});
  rec->build = built_amend;
  rec->spelling = "n}";
  return Frag::of_verb(Verb::make(Verb::Deferred{std::move(rec)}), span, 2);
}

// Only a literal of exactly one atom is read; a name or an unfolded expression gives the Domain
// error.
Result<Frag> truth_table(const Frag& m, Span span) {
  const Array* lit = m.literal();
  std::optional<Vec<int64_t>> ints;
  if (lit && lit->count() == 1) ints = lit->to_i64_vec();
  if (!ints || ints->size() != 1) return fail(ErrorKind::Domain, "m b. takes one whole number", span);
  int64_t k = (*ints)[0];
  // Accepts _16 to 34, so _17 and 35 fail. The check has to precede the cast, as int8_t would
  // silently change a larger number.
  if (k < -16 || k > 34)
    return fail(ErrorKind::Domain, "m b. numbers the functions 0 to 34; that index is out of range", span);
  auto code = static_cast<int8_t>(k);
  return Frag::of_verb(Verb::prim("b.", verb::MonadOp::truth_table(code), verb::DyadOp::truth_table(code), {0, 0, 0}),
                       span);
}

// 5!:0: the word an atomic representation describes.
Result<Frag> from_representation(const Frag& m, const Names& names, Span span) {
  // (5!:1 <'name') reads the parse-time classes of the name.
  if (auto* n = m.get_if<Frag::Noun>(); n && n->expr) {
    if (auto* app = n->expr->get_if<ir::Expr::Monad>(); app && app->verb && app->y) {
      const verb::Prim* p = app->verb->as_prim();
      if (p && p->monad.is(verb::MonadTag::AtomicRep)) {
        std::optional<Array> arg;
        if (auto* c = app->y->get_if<ir::Expr::Const>()) arg = c->value;
        else arg = fold_expr(*app->y);
        std::optional<std::string> name;
        // Only a single boxed text names something; with any other argument, name stays empty and
        // the general route below is tried.
        if (arg && arg->dtype() == DType::Box && arg->rank() == 0)
          name = gerund::text_of(arg->densified().elems<Array>()[0]);
        if (name) {
          std::optional<Ar> ar;
          // A verb recorded under the name is looked for before a constant.
          if (const NamedVerb* nv = names.verb_named(*name)) {
            ar = gerund::verb_ar(*nv->verb);
            if (!ar) return fail(Error::not_yet("the atomic representation of " + *name, m.span()));
          } else if (auto c = names.const_named(*name)) {
            ar = Ar{Ar::Noun{*c}};
          } else {
            // Recorded nowhere: the name itself, read when the sentence runs.
            return Frag{Frag::Name{*name, span}};
          }
          return ar_frag(*ar, names, span);
        }
      }
    }
  }
  // A verb operand has no noun value, so it is reported like a representation that is not known
  // yet.
  auto known = m.as_verb() ? std::nullopt : noun_in_scope(m, names);
  if (!known) return fail(Error::not_yet("5!:0 over a representation computed at run time", span));
  Array a = *known;
  // Takes off one enclosing box, so a boxed scalar is decoded from its contents.
  if (a.dtype() == DType::Box && a.rank() == 0) a = a.densified().elems<Array>()[0];
  auto ar = gerund::from_array(a);
  if (!ar) return fail(ErrorKind::Domain, "5!:0 takes an atomic representation", m.span());
  return ar_frag(*ar, names, span);
}

}  // namespace

// The order of the tests matters. Explicit adverbs have no primitive spelling and leave first;
// 5!:0 comes before the verb test because it reads a representation; ordinary verbs then go to
// verb_adverb. What remains is a noun, a name or cap, for which only a few spellings have a
// meaning.
Result<Frag> apply_adverb(Frag operand, Frag adv, const Names& names) {
  auto* a = adv.get_if<Frag::Adverb>();
  if (!a) return fail(ErrorKind::Internal, "expected an adverb fragment");
  const Span span = span_of(operand.span(), a->span);
  const std::string_view* sp = a->mod.prim_spelling();
  if (!sp) return derive_explicit(std::get<Modifier::Explicit>(a->mod.v).source, std::move(operand), std::nullopt,
                                  names, span);
  const std::string_view s = *sp;
  if (s == "5!:0") return from_representation(operand, names, span);
  if (auto* u = operand.as_verb(); u && !u->is_cap()) return verb_adverb(s, *u, span);
  if (s == "/" || s == "\\" || s == "\\." || s == "/.") {
    auto known = operand.as_verb() ? std::nullopt : noun_in_scope(operand, names);
    // A gerund is a boxed array, so numbers, text and names with no recorded value are refused
    // before gerund_verbs tries to decode them. Cap ends here as well.
    if (!known || known->dtype() != DType::Box) return takes_verb(span);
    RR_TRY(auto verbs, gerund_verbs(operand, names, span));
    if (verbs.empty()) return fail(ErrorKind::Domain, "an adverb's gerund is empty", span);
    VerbPtr v;
    // For / the list of verbs goes into one Evoke. The other three apply a verb to many pieces, so
    // the gerund becomes a Cycle that supplies its verbs in turn to the usual Key or Windowed
    // verb.
    if (s == "/") v = Verb::make(Verb::Evoke{std::move(verbs), 3});
    else if (s == "/.") v = Verb::make(Verb::Key{Verb::make(Verb::Cycle{std::move(verbs)})});
    else
      v = Verb::make(Verb::Windowed{Verb::make(Verb::Cycle{std::move(verbs)}),
                                    s == "\\" ? verb::WindowKind::Prefix : verb::WindowKind::Suffix});
    return Frag::of_verb(std::move(v), span, 2);
  }
  if (s == "}") return amend_by_noun(operand, names, span);
  if (s == "b.") return truth_table(operand, span);
  return takes_verb(span);
}

// Called once the index of a deferred n} has been computed. A value that turns out to be a gerund
// is refused here, since it would otherwise be used as an index.
Result<VerbPtr> built_amend(const VerbPtr&, const Array& value, Span span, const ir::Rules&) {
  if (is_gerund(value)) return fail(Error::not_yet("a computed gerund amend (u`v`w})", span));
  return Verb::make(Verb::Amend{value});
}

}  // namespace rarare::frontend::j
