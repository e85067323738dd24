// Conjunctions: the dispatch by spelling, and the conjunctions that compose
// verbs or set ranks: @ @: & &: &. &.: :. :: . : and the rank conjunction.
//
// The conjunctions that read a noun as a specification (^: @. ` `: L: S:
// F.. F.: F:. F:: Z: H.) are in operators.cpp; the fit !. is in fit.cpp. The foreign conjunction !:, explicit conjunctions and m : n over boxed lines are
// built by the definitions' own files; the thread conjunctions T. t. t:
// are refused.
#include <cmath>
#include <limits>

#include "frontend/j/build.h"
#include "frontend/j/definitions.h"
#include "frontend/j/gerund.h"
#include "frontend/j/operators.h"
#include "frontend/j/spellings.h"
#include "verb/core/env.h"

namespace rarare::frontend::j {

namespace {

using verb::kInfRank;
using verb::RankTriple;
using verb::Ranks;
using verb::Verb;

bool noun_like(const Frag& f) { return f.is_noun_like(); }

const Array* literal(const Frag& f) { return f.literal(); }

// Two verb operands, the left read first.
struct Pair {
  Frag::Verb u, v;
};
Result<Pair> two_verbs(Frag left, Frag right, Span span) {
  // The operands are checked in turn, so if neither is a verb the error is the one for the left.
  RR_TRY(Frag::Verb u, verb_operand(std::move(left), span));
  RR_TRY(Frag::Verb v, verb_operand(std::move(right), span));
  return Pair{std::move(u), std::move(v)};
}

// The triple holds the monadic, left and right ranks, and the count is the fewest atoms that can
// spell it: 1 1 1 needs one, 1 0 1 needs two because the monadic rank equals the right one, and 0
// 1 2 needs three. rank_spec expands atoms by the same rule.
uint8_t atoms_of(const RankTriple& r) {
  if (r[0] == r[1] && r[1] == r[2]) return 1;
  if (r[0] == r[2]) return 2;
  return 3;
}

// Gives the verb one rank for its monadic, left and right arguments alike.
VerbPtr ranked(VerbPtr v, int64_t rank) {
  return Verb::make(Verb::Rank{std::move(v), Ranks{{rank, rank, rank}, 1, nullptr}});
}

// Used when the noun of a bond is not a literal. The record keeps the noun's expression and v;
// once the noun has a value, the chosen builder joins the two into an ordinary BondLeft or
// BondRight.
Result<VerbPtr> deferred_bond(ir::ExprPtr e, const VerbPtr& v, bool left, Span span) {
  if (!e) return fail(Error::not_yet("bonds over a non-literal noun", span));
  auto rec = std::make_shared<verb::Deferred>();
  rec->operand = std::shared_ptr<const ir::Expr>(std::move(e));
  rec->template_ = v;
  rec->build = left ? verb::DeferredBuild(built_bond_left) : verb::DeferredBuild(built_bond_right);
  rec->spelling = left ? "n&" + v->name() : v->name() + "&n";
  return Verb::make(Verb::Deferred{std::move(rec)});
}

// u@v is built as u@:v wrapped in a Rank that carries v's ranks, so it works on the cells v would
// take. That wrapper is the extra level added to v's depth.
Result<Frag> atop_at(Frag left, Frag right, Span span) {
  if (noun_like(left)) return fail(ErrorKind::Domain, "@ takes a verb on the left", span);
  RR_TRY(Frag::Verb u, verb_operand(std::move(left), span));
  Frag::Verb v;
  if (noun_like(right)) {
    // A noun on the right must fold now and becomes a constant verb. noun_value reads no names, so
    // a name is refused here.
    auto n = noun_value(right);
    if (!n) return fail(Error::not_yet("a computed noun operand to @", span));
    v = Frag::Verb{Verb::make(Verb::Constant{std::move(*n)}), right.span(), 1};
  } else {
    RR_TRY(v, verb_operand(std::move(right), span));
  }
  RankTriple r = v.verb->ranks();
  VerbPtr atop = Verb::make(Verb::Atop{u.verb, v.verb, verb::AtopKind::At});
  return derived(Verb::make(Verb::Rank{std::move(atop), Ranks{r, atoms_of(r), nullptr}}), span, u.depth,
                 v.depth + 1);
}

Result<Frag> compose(Frag left, Frag right, bool colon, Span span) {
  // &: adds no rank, so the composition applies to whole arguments; & below wraps the same Compose
  // in a Rank.
  if (colon) {
    RR_TRY(Pair p, two_verbs(std::move(left), std::move(right), span));
    return derived(Verb::make(Verb::Compose{p.u.verb, p.v.verb}), span, p.u.depth, p.v.depth);
  }
  const bool ln = noun_like(left), rn = noun_like(right);
  if (ln && rn) return fail(ErrorKind::Domain, "this modifier takes a verb here, and a noun is not one", span);
  if (ln || rn) {
    // A reference, not a copy: the next line moves the other operand away, and this one must stay
    // intact for the bond.
    Frag& noun = ln ? left : right;
    RR_TRY(Frag::Verb v, verb_operand(std::move(ln ? right : left), span));
    // Only a literal is bonded directly. A name, or an expression, even one that could fold, goes
    // through the deferred bond and costs one more level of depth.
    if (const Array* lit = literal(noun)) {
      VerbPtr b = ln ? Verb::make(Verb::BondLeft{*lit, v.verb}) : Verb::make(Verb::BondRight{v.verb, *lit});
      return derived(std::move(b), span, v.depth, 0);
    }
    RR_TRY(VerbPtr d, deferred_bond(noun_expr(noun), v.verb, ln, span));
    return derived(std::move(d), span, v.depth + 1, 0);
  }
  RR_TRY(Pair p, two_verbs(std::move(left), std::move(right), span));
  // The first entry of the triple is v's monadic rank, which & applies to both sides because v is
  // used as a monad on each argument.
  int64_t mv = p.v.verb->ranks()[0];
  return derived(ranked(Verb::make(Verb::Compose{p.u.verb, p.v.verb}), mv), span, p.u.depth, p.v.depth + 1);
}

// The general form is the obverse of v atop u&:v: apply v to the arguments, then u, then undo v.
// &. adds a Rank of v's monadic rank around that, while &.: leaves it out.
Result<Frag> under(Frag left, Frag right, bool colon, Span span) {
  if (!colon) {
    if (auto* rv = right.as_verb()) {
      // Under open and under ravel have verbs of their own, which skip the obverse. The shortcut
      // holds only for &., not for &.:, and only when the right operand is the primitive itself,
      // not a verb derived from it.
      if (const verb::Prim* pr = rv->verb->as_prim()) {
        const bool open = pr->monad.is(verb::MonadTag::Open), ravel = pr->monad.is(verb::MonadTag::Ravel);
        if (open || ravel) {
          RR_TRY(Frag::Verb u, verb_operand(std::move(left), span));
          VerbPtr v = open ? Verb::make(Verb::Each{u.verb, verb::EncloseMode::Always})
                           : Verb::make(Verb::UnderRavel{u.verb});
          return derived(std::move(v), span, u.depth, 0);
        }
      }
    }
  }
  RR_TRY(Pair p, two_verbs(std::move(left), std::move(right), span));
  // A v without an obverse ends the conjunction here with that error.
  RR_TRY(VerbPtr vi, obverse_of(p.v.verb, span));
  VerbPtr atop = Verb::make(Verb::Atop{vi, Verb::make(Verb::Compose{p.u.verb, p.v.verb}), verb::AtopKind::At});
  if (colon) return derived(std::move(atop), span, p.u.depth + 1, p.v.depth + 1);
  // One level deeper on each side than the &.: result, because of the Rank wrapper.
  return derived(ranked(std::move(atop), p.v.verb->ranks()[0]), span, p.u.depth + 2, p.v.depth + 2);
}

Result<Frag> adverse(Frag left, Frag right, Span span) {
  RR_TRY(Frag::Verb u, verb_operand(std::move(left), span));
  if (noun_like(right)) {
    // A noun on the right is the value to give when u fails, turned into a constant verb. It must
    // be a literal.
    RR_TRY(Array n, bond_noun(right, span));
    return derived(Verb::make(Verb::Adverse{u.verb, constant_verb(std::move(n))}), span, u.depth, 2);
  }
  RR_TRY(Frag::Verb v, verb_operand(std::move(right), span));
  return derived(Verb::make(Verb::Adverse{u.verb, v.verb}), span, u.depth, v.depth);
}

Result<Frag> explicit_or_ambivalent(Frag left, Frag right, const Names& names, Span span) {
  // Two nouns are a definition such as m : n, two verbs are a monad and dyad pair. One of each
  // reaches two_verbs and fails on the noun.
  if (noun_like(left) && noun_like(right)) return boxed_body_definition(std::move(left), std::move(right), names, span);
  RR_TRY(Pair p, two_verbs(std::move(left), std::move(right), span));
  return derived(Verb::make(Verb::Ambivalent{p.u.verb, p.v.verb}), span, p.u.depth, p.v.depth);
}

// A whole rank value: the infinities at the ends of the range, others exact.
std::optional<int64_t> rank_value(double x) {
  if (x == std::numeric_limits<double>::infinity()) return kInfRank;
  if (x == -std::numeric_limits<double>::infinity()) return verb::kNegInfRank;
  // Written as a negated equality so that NaN, which equals nothing, is refused along with
  // fractions such as 2.5.
  if (!(x == std::trunc(x))) return std::nullopt;
  // As a double this constant is 2 to the 63rd. Casting a value of that size or more to int64_t is
  // undefined, so 1e300 is clamped to kInfRank; the next line guards the lower end.
  if (x >= 9223372036854775807.0) return kInfRank;
  if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

// The ranks of the right operand, and the depth of the verb they were
// taken from (0 for numbers).
struct RankSpec {
  Ranks ranks;
  uint32_t from_depth = 0;
};

Result<RankSpec> rank_spec(Frag right, Span span) {
  if (right.kind() == Frag::Kind::Verb) {
    RR_TRY(Frag::Verb v, verb_operand(std::move(right), span));
    RankTriple r = v.verb->ranks();
    // A negative rank counts back from the argument's own rank and has no fixed size, so a rank
    // taken from a verb treats it as infinite. Negative numbers written out as a literal are kept
    // as they are.
    for (int64_t& x : r)
      if (x < 0) x = kInfRank;
    return RankSpec{Ranks::from_verb(r, v.verb), v.depth};
  }
  const Array* lit = literal(right);
  if (!lit) return fail(Error::not_yet("computed rank specifications", span));
  auto values = lit->to_f64_vec();
  if (!values) return fail(ErrorKind::Parse, "rank must be numeric", span);
  if (values->empty() || values->size() > 3) return fail(ErrorKind::Parse, "rank takes 1 to 3 atoms", span);
  std::vector<int64_t> r;
  for (double x : *values) {
    auto v = rank_value(x);
    if (!v) return fail(ErrorKind::Parse, "rank must be an integer", span);
    r.push_back(*v);
  }
  Ranks out;
  out.atoms = static_cast<uint8_t>(r.size());
  // One atom serves all three ranks: 1 gives 1 1 1. Two are left and right, and the right one is
  // also the monadic rank: 0 1 gives 1 0 1. Three are monadic, left and right in that order.
  if (r.size() == 1) out.r = {r[0], r[0], r[0]};
  else if (r.size() == 2) out.r = {r[1], r[0], r[1]};
  else out.r = {r[0], r[1], r[2]};
  return RankSpec{std::move(out), 0};
}

Result<Frag> rank(Frag left, Frag right, const Names& names, Span span) {
  RR_TRY(RankSpec spec, rank_spec(std::move(right), span));
  const RankTriple& r = spec.ranks.r;
  Frag::Verb u;
  if (noun_like(left)) {
    // With three infinite ranks a gerund is taken as a plain noun, so m"_ is a constant verb that
    // returns the gerund itself. With a finite rank there are cells to go through, and the
    // gerund's verbs are used in turn. The test has to run before spec.ranks is moved.
    const bool all_inf = r[0] == kInfRank && r[1] == kInfRank && r[2] == kInfRank;
    if (!all_inf && gerund_operand(left, names)) {
      RR_TRY(auto verbs, gerund_verbs(left, names, span));
      return derived(Verb::make(Verb::Rank{Verb::make(Verb::Cycle{std::move(verbs)}), std::move(spec.ranks)}), span,
                     2, spec.from_depth);
    }
    // Any other noun makes a constant verb, provided its value folds now; a name is refused.
    auto n = noun_value(left);
    if (!n) return fail(Error::not_yet("a computed constant verb (m\"n)", span));
    u = Frag::Verb{Verb::make(Verb::Constant{std::move(*n)}), left.span(), 1};
  } else {
    RR_TRY(u, verb_operand(std::move(left), span));
  }
  return derived(Verb::make(Verb::Rank{u.verb, std::move(spec.ranks)}), span, u.depth, spec.from_depth);
}

// One side of m H. n: a literal or a noun that folds now, a list of numbers.
Result<std::vector<Complex>> series_parameters(const Frag& f, Span span) {
  auto v = noun_value(f);
  if (!v) return fail(Error::not_yet("computed hypergeometric parameters (m H. n)", span));
  // Tested before the shape and the type, so any empty noun, even empty text, is an empty
  // parameter list. A scalar passes too, as a list of one.
  if (v->count() == 0) return std::vector<Complex>{};
  if (v->rank() >= 2) return fail(ErrorKind::Parse, "a hypergeometric parameter list is a vector", span);
  auto c = v->to_complex_vec();
  if (!c) return fail(ErrorKind::Parse, "hypergeometric parameters are numbers", span);
  return std::vector<Complex>(c->begin(), c->end());
}

Result<Frag> hypergeometric_conj(const Frag& left, const Frag& right, Span span) {
  RR_TRY(auto a, series_parameters(left, span));
  RR_TRY(auto b, series_parameters(right, span));
  return derived(Verb::make(Verb::Hypergeometric{std::move(a), std::move(b)}), span, 1, 1);
}

// u;.k with k one whole number from _3 to 3; a gerund u cycles over the pieces.
Result<Frag> cut_conj(Frag left, const Frag& right, const Names& names, Span span) {
  // Decided before left is moved, and used again below, where two of the cuts turn a gerund down.
  const bool gerund = gerund_operand(left, names);
  Frag::Verb u;
  if (gerund) {
    RR_TRY(auto verbs, gerund_verbs(left, names, span));
    u = Frag::Verb{Verb::make(Verb::Cycle{std::move(verbs)}), left.span(), 2};
  } else {
    RR_TRY(u, verb_operand(std::move(left), span));
  }
  RR_TRY(double k, one_atom(right, "cut", span));
  // Whole numbers from _3 to 3 are built, so 2 passes while 2.5 and 4 are reported as not yet
  // supported. An infinity fails the first test, because its difference from itself is NaN.
  if (k - std::trunc(k) == 0 && k >= -3 && k <= 3) {
    if (gerund && (k == 3 || k == -3)) return fail(ErrorKind::Domain, "the tesselating cut takes no gerund", span);
    return derived(Verb::make(Verb::Cut{u.verb, int64_t(k)}), span, u.depth, 0);
  }
  return fail(Error::not_yet("cut (u;." + verb::j_number(k) + ")", span));
}

}  // namespace

Result<Frag::Verb> verb_operand(Frag f, Span span) {
  if (f.is_noun_like())
    return fail(ErrorKind::Domain, "this modifier takes a verb here, and a noun is not one", span);
  if (auto* v = f.as_verb()) return *v;
  return fail(ErrorKind::Internal, "expected a verb fragment, got " + f.debug());
}

Result<Array> bond_noun(const Frag& f, Span span) {
  if (const Array* lit = literal(f)) return *lit;
  return fail(Error::not_yet("bonds over a non-literal noun", span));
}

// Unlike built_amend, this one needs its template: it is the verb v of the bond, joined here with
// the noun's computed value.
Result<VerbPtr> built_bond_left(const VerbPtr& templ, const Array& value, Span, const ir::Rules&) {
  return Verb::make(Verb::BondLeft{value, templ});
}

Result<VerbPtr> built_bond_right(const VerbPtr& templ, const Array& value, Span, const ir::Rules&) {
  return Verb::make(Verb::BondRight{templ, value});
}

// Dispatches on the spelling. An explicit conjunction has none and is derived from its source
// first. Each branch that moves the operands also returns, so no later test sees a moved-from
// fragment; a new branch has to keep to that.
Result<Frag> apply_conj(Frag left, Frag conj, Frag right, const Names& names) {
  auto* c = conj.get_if<Frag::Conj>();
  if (!c) return fail(ErrorKind::Internal, "expected a conjunction fragment");
  // Covers both operands and the conjunction, and is taken before any of them is moved.
  const Span span = span_of(span_of(left.span(), c->span), right.span());
  const std::string_view* sp = c->mod.prim_spelling();
  if (!sp)
    return derive_explicit(std::get<Modifier::Explicit>(c->mod.v).source, std::move(left), std::move(right), names,
                           span);
  const std::string_view s = *sp;
  if (s == "!:") return foreign(left, right, span);
  if (s == "!.") return fit_conj(std::move(left), std::move(right), span);
  // J's threads stay closed whatever the operands.
  if (s == "T.") return fail(ErrorKind::Sandbox, "T. starts J's own threads, which rarare does not open", span);
  if (s == "t.")
    return fail(ErrorKind::Sandbox, "t. runs a verb in one of J's thread pools, which rarare does not open", span);
  if (s == "t:") return fail(ErrorKind::Language, "t: is not a J inflection; the reference rejects the spelling", span);
  // The same Atop node as @, but without the Rank wrapper that atop_at adds, so v sees its
  // arguments whole.
  if (s == "@:") {
    RR_TRY(Pair p, two_verbs(std::move(left), std::move(right), span));
    return derived(Verb::make(Verb::Atop{p.u.verb, p.v.verb, verb::AtopKind::At}), span, p.u.depth, p.v.depth);
  }
  if (s == "@") return atop_at(std::move(left), std::move(right), span);
  if (s == "&" || s == "&:") return compose(std::move(left), std::move(right), s == "&:", span);
  if (s == "&." || s == "&.:") return under(std::move(left), std::move(right), s == "&.:", span);
  // Pairs u with v as its declared obverse.
  if (s == ":.") {
    RR_TRY(Pair p, two_verbs(std::move(left), std::move(right), span));
    return derived(Verb::make(Verb::WithObverse{p.u.verb, p.v.verb}), span, p.u.depth, p.v.depth);
  }
  if (s == ".") {
    RR_TRY(Pair p, two_verbs(std::move(left), std::move(right), span));
    return derived(Verb::make(Verb::InnerProduct{p.u.verb, p.v.verb, false}), span, p.u.depth, p.v.depth);
  }
  if (s == "::") return adverse(std::move(left), std::move(right), span);
  if (s == "H.") return hypergeometric_conj(left, right, span);
  if (s == ";.") return cut_conj(std::move(left), right, names, span);
  if (s == ":") return explicit_or_ambivalent(std::move(left), std::move(right), names, span);
  if (s == kRankSpelling) return rank(std::move(left), std::move(right), names, span);
  if (s == "^:") return power_conj(std::move(left), std::move(right), span);
  if (s == "`") return tie_conj(std::move(left), std::move(right), names, span);
  if (s == "@.") return agenda_conj(std::move(left), std::move(right), names, span);
  if (s == "`:") return evoke_conj(std::move(left), std::move(right), names, span);
  if (s == "L:" || s == "S:") return level_conj(std::move(left), std::move(right), s == "S:", span);
  if (s == "F.." || s == "F.:" || s == "F:." || s == "F::") return fold_conj(std::move(left), std::move(right), s, span);
  if (s == "Z:") return fold_stop_conj(std::move(left), std::move(right), span);
  // Any spelling not matched above is reported as not yet supported, so a conjunction new to the
  // lexer fails with its name in the message.
  return fail(Error::not_yet("the conjunction " + std::string(s), span));
}

}  // namespace rarare::frontend::j
