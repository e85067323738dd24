// The conjunctions that read a noun as a specification: power ^:, agenda @.,
// evoke `:, tie `, the levels L: S:, the folds F.. F.: F:. F:: and the fold
// stop Z:; and the obverse of the v of an under.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "frontend/j/build.h"
#include "frontend/j/definitions.h"
#include "frontend/j/gerund.h"
#include "frontend/j/operators.h"
#include "gerund/gerund.h"
#include "verb/structure/structure.h"
#include "verb/ops/ops.h"

namespace rarare::frontend::j {

namespace {

using verb::Power;
using verb::Ranks;
using verb::Verb;

// t brought to the nearest integer when it lies within 2^-44 of it.
double near_whole(double t) {
  // The tolerance is relative to the larger magnitude: near 1000000 it is about 6e-8, and near 0
  // it vanishes, so 1e-20 is not brought to 0. Infinities and NaN come back unchanged.
  double v = std::round(t);
  if (std::isfinite(t) && std::fabs(t - v) <= std::ldexp(std::max(std::fabs(t), std::fabs(v)), -44) &&
      std::fabs(v) < 9.223372036854775807e18)
    return v;
  return t;
}

// False for infinities and NaN, so a caller that accepts infinity must test for it first.
bool whole(double t) { return std::isfinite(t) && t == std::trunc(t); }

// The largest magnitude of a power count; checking it first also keeps the casts to integers in
// range.
constexpr double kBound = 1000000;

Result<Power> boxed_power(const Array& c, Span span) {
  // An empty box is taken before the numeric test, so its contents may be of any type.
  if (c.count() == 0) return Power{verb::power::ConvergeTrace{}};
  auto f = c.to_f64_vec();
  if (!f) return fail(ErrorKind::Parse, "power must be numeric", span);
  if (f->size() > 1) return fail(Error::not_yet("a boxed list of power counts (u^:(<n))", span));
  double t = near_whole((*f)[0]);
  if (!whole(t) || std::fabs(t) > kBound) return fail(ErrorKind::Parse, "a boxed power must be a whole count", span);
  // Only zero is refused; a negative count keeps its sign in Trace.
  if (t == 0) return fail(ErrorKind::Domain, "a boxed power traces at least one application", span);
  return Power{verb::power::Trace{int64_t(t)}};
}

}  // namespace

// Picks the mode from the shape of the count: a box traces, a single value gives Converge, Times
// or Inverse, and several values give Each. A list of one element counts as a single value, since
// the size is tested and not the rank.
Result<Power> power_spec(const Array& n, Span span) {
  if (n.dtype() == DType::Box) {
    if (n.count() != 1) return fail(ErrorKind::Parse, "a boxed power takes one box", span);
    return boxed_power(n.to_row_major().elems<Array>()[0], span);
  }
  auto f = n.to_f64_vec();
  if (!f) return fail(ErrorKind::Parse, "power must be numeric", span);
  if (f->empty()) return fail(Error::not_yet("power over a list of counts (u^:n)", span));
  if (f->size() == 1) {
    double t = near_whole((*f)[0]);
    // Tested before whole(), which refuses infinities. Negative infinity has no mode and ends in
    // that refusal.
    if (t == std::numeric_limits<double>::infinity()) return Power{verb::power::Converge{}};
    if (!whole(t)) return fail(ErrorKind::Parse, "power must be a whole number", span);
    // A count past the bound would keep the run busy without end in sight.
    if (std::fabs(t) > kBound) return fail(verb::count_bound_error(span));
    if (t >= 0) return Power{verb::power::Times{uint64_t(t)}};
    // The sign moves into the mode: _2 becomes Inverse with the count 2.
    return Power{verb::power::Inverse{uint64_t(-t)}};
  }
  std::vector<int64_t> counts;
  // An infinity is accepted only as a single count; within a list it fails whole() and gets the
  // count bound error.
  for (double x : *f) {
    double t = near_whole(x);
    if (!whole(t) || std::fabs(t) > kBound) return fail(verb::count_bound_error(span));
    counts.push_back(int64_t(t));
  }
  return Power{verb::power::Each{std::move(counts)}};
}

// Stored by power_conj as the `build` of a deferred power, so a computed count goes through the
// same power_spec checks as a literal one.
Result<VerbPtr> built_power(const VerbPtr& u, const Array& n, Span span, const ir::Rules&) {
  RR_TRY(Power p, power_spec(n, span));
  return Verb::make(Verb::PowerN{u, std::move(p)});
}

Result<VerbPtr> obverse_of(const VerbPtr& v, Span span) { return verb::obverse_or_error(v, v->name(), span); }

// Three ways for the right operand: a verb gives PowerV, a noun whose value is known gives its
// mode at once, and a noun that is only an expression is kept in a Deferred record with
// built_power to finish it.
Result<Frag> power_conj(Frag left, Frag right, Span span) {
  RR_TRY(Frag::Verb u, verb_operand(std::move(left), span));
  if (right.kind() == Frag::Kind::Verb) {
    RR_TRY(Frag::Verb v, verb_operand(std::move(right), span));
    return derived(Verb::make(Verb::PowerV{u.verb, v.verb}), span, u.depth, v.depth);
  }
  if (auto n = noun_value(right)) {
    RR_TRY(Power p, power_spec(*n, span));
    return derived(Verb::make(Verb::PowerN{u.verb, std::move(p)}), span, u.depth, 0);
  }
  ir::ExprPtr e = noun_expr(right);
  if (!e) return fail(Error::not_yet("computed power (u^:n)", span));
  auto rec = std::make_shared<verb::Deferred>();
  rec->operand = std::shared_ptr<const ir::Expr>(std::move(e));
  rec->template_ = u.verb;
  rec->build = built_power;
  rec->spelling = u.verb->name() + "^:n";
  // The deferred form counts one level deeper than u.
  return derived(Verb::make(Verb::Deferred{std::move(rec)}), span, u.depth + 1, 0);
}

namespace {

std::string shortest(double k) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", k);
  // Takes the first precision that reads back as the same double, so 0.1 prints as 0.1 and not
  // 0.10000000000000001. Seventeen digits suffice for finite values; a NaN never equals itself and
  // falls to `buf`.
  for (int p = 1; p <= 17; ++p) {
    char t[32];
    std::snprintf(t, sizeof t, "%.*g", p, k);
    if (std::strtod(t, nullptr) == k) return t;
  }
  return buf;
}

// One operand of a tie as an array: a verb becomes its boxed atomic representation, while a noun
// is returned as it is, so the gerund made by an earlier tie can be extended. A cap takes neither
// branch and ends in the error.
Result<Array> tie_side(Frag f, const Names& names, Span span) {
  if (auto* v = f.as_verb(); v && !v->is_cap()) {
    auto ar = gerund::verb_ar(*v->verb);
    if (!ar) return fail(Error::not_yet("the atomic representation of " + v->verb->name(), span));
    return Array::boxed(gerund::to_array(*ar));
  }
  if (!f.as_verb())
    if (auto n = noun_in_scope(f, names)) return *n;
  return fail(Error::not_yet("a tie over a computed noun", span));
}

// `list` keeps an atom apart from a list of one index, which agenda_conj treats differently.
struct AgendaIndex {
  std::vector<int64_t> indices;
  bool list = false;
};

Result<AgendaIndex> agenda_index(const Frag& f, Span span) {
  auto value = noun_value(f);
  if (!value) return fail(Error::not_yet("a computed agenda specification", span));
  Array a = *value;
  // A single box is opened once before the rank test, so the rank that counts is that of its
  // contents.
  if (a.dtype() == DType::Box && a.count() == 1) a = a.densified().to_row_major().elems<Array>()[0];
  if (a.rank() > 1) return fail(ErrorKind::Rank, "an agenda index is an atom or a list, not a table", span);
  auto v = a.to_f64_vec();
  if (!v) return fail(ErrorKind::Domain, "an agenda index must be numeric", span);
  AgendaIndex out;
  out.list = a.rank() == 1;
  for (double x : *v) {
    double t = near_whole(x);
    if (!whole(t)) return fail(ErrorKind::Domain, "an agenda index must be a whole number", span);
    // Clamped because converting a double outside the int64_t range is undefined.
    out.indices.push_back(t >= 9.2e18 ? INT64_MAX : t <= -9.2e18 ? INT64_MIN : int64_t(t));
  }
  return out;
}

// Unlike the power and agenda readers, this one does not use near_whole, so a level must be
// exactly whole. Infinities of either sign are allowed and map to the rank constants.
Result<Ranks> level_spec(const Frag& f, Span span) {
  const Array* lit = f.literal();
  if (!lit) return fail(Error::not_yet("a computed level specification", span));
  if (lit->rank() >= 2) return fail(ErrorKind::Rank, "a level takes a list of atoms, not a table", span);
  auto v = lit->to_f64_vec();
  if (!v) return fail(ErrorKind::Domain, "a level must be numeric", span);
  if (v->empty() || v->size() > 3) return fail(ErrorKind::Length, "a level takes 1 to 3 atoms", span);
  std::vector<int64_t> l;
  for (double x : *v) {
    if (x == std::numeric_limits<double>::infinity()) l.push_back(verb::kInfRank);
    else if (x == -std::numeric_limits<double>::infinity()) l.push_back(verb::kNegInfRank);
    else if (x != std::trunc(x)) return fail(ErrorKind::Domain, "a level must be an integer", span);
    else l.push_back(x >= 9.2e18 ? verb::kInfRank : x <= -9.2e18 ? verb::kNegInfRank : int64_t(x));
  }
  Ranks r;
  r.atoms = uint8_t(l.size());
  // The three slots are the monadic, left and right levels. One atom fills them all; two are left
  // and right, with the right one also serving the monad, so `1 2` becomes 2 1 2.
  if (l.size() == 1) r.r = {l[0], l[0], l[0]};
  else if (l.size() == 2) r.r = {l[1], l[0], l[1]};
  else r.r = {l[0], l[1], l[2]};
  return r;
}

}  // namespace

Result<Frag> tie_conj(Frag left, Frag right, const Names& names, Span span) {
  RR_TRY(Array a, tie_side(std::move(left), names, span));
  RR_TRY(Array b, tie_side(std::move(right), names, span));
  RR_TRY(Array joined, verb::catenate(a, b, true, true, span));
  return Frag::constant(std::move(joined), span);
}

// With a verb on the right the choice is left to the Agenda verb. With a noun it is made here: an
// atom yields the picked verb itself, a list yields a train.
Result<Frag> agenda_conj(Frag left, Frag right, const Names& names, Span span) {
  RR_TRY(auto verbs, gerund_verbs(left, names, span));
  if (right.kind() == Frag::Kind::Verb) {
    RR_TRY(Frag::Verb v, verb_operand(std::move(right), span));
    return derived(Verb::make(Verb::Agenda{std::move(verbs), v.verb}), span, 2, v.depth);
  }
  RR_TRY(AgendaIndex ix, agenda_index(right, span));
  // An atom holds exactly one value, so indices[0] exists.
  if (!ix.list) {
    RR_TRY(VerbPtr v, verb::pick_gerund(verbs, ix.indices[0], span));
    return Frag::of_verb(std::move(v), span, 2);
  }
  if (ix.indices.empty()) return fail(ErrorKind::Length, "an agenda index has no elements", span);
  if (ix.indices.size() > 3)
    return fail(ErrorKind::Domain, "an agenda train is 1, 2 or 3 verbs, not " + std::to_string(ix.indices.size()), span);
  std::vector<VerbPtr> picked;
  // The indices are taken in the order written and may repeat: `0 2 0` makes a train of the first,
  // third and first verbs.
  for (int64_t i : ix.indices) {
    RR_TRY(VerbPtr v, verb::pick_gerund(verbs, i, span));
    picked.push_back(std::move(v));
  }
  return train_of(std::move(picked), span);
}

Result<Frag> evoke_conj(Frag left, Frag right, const Names& names, Span span) {
  if (left.kind() == Frag::Kind::Verb)
    return fail(ErrorKind::Domain, "`: reads a gerund, which is boxed data, not a verb", span);
  RR_TRY(auto verbs, gerund_verbs(left, names, span));
  RR_TRY(double k, one_atom(right, "evoke gerund", span));
  if (verbs.empty()) return fail(ErrorKind::Domain, "an evoked gerund is empty", span);
  // Compared without rounding, so the cast is exact. Forms 0 and 3 stay in the verb, while 6 is
  // resolved here into a train.
  if (k == 0 || k == 3) return derived(Verb::make(Verb::Evoke{std::move(verbs), int64_t(k)}), span, 2, 0);
  if (k == 6) return train_of(std::move(verbs), span);
  return fail(ErrorKind::Domain, "`:" + shortest(k) + " is not one of the evoke forms 0, 3 and 6", span);
}

Result<Frag> level_conj(Frag left, Frag right, bool spread, Span span) {
  RR_TRY(Frag::Verb u, verb_operand(std::move(left), span));
  RR_TRY(Ranks r, level_spec(right, span));
  return derived(Verb::make(Verb::Level{u.verb, std::move(r), spread}), span, u.depth, 0);
}

Result<Frag> fold_conj(Frag left, Frag right, std::string_view s, Span span) {
  RR_TRY(Frag::Verb u, verb_operand(std::move(left), span));
  RR_TRY(Frag::Verb v, verb_operand(std::move(right), span));
  // Reads the second and third characters, so the spelling must have at least three. `F:.` gives
  // true and false, `F.:` false and true.
  return derived(Verb::make(Verb::Fold{u.verb, v.verb, s[1] == ':', s[2] == ':'}), span, u.depth, v.depth);
}

Result<Frag> fold_stop_conj(Frag left, Frag right, Span span) {
  auto n = noun_value(left);
  if (!n) return fail(Error::not_yet("a computed fold stop control (n Z: v)", span));
  auto f = n->to_f64_vec();
  // The rank test refuses a list of one element, which the size test alone would let through. An
  // infinity equals its own truncation, passes, and is clamped below.
  if (!f || n->rank() != 0 || f->size() != 1 || (*f)[0] != std::trunc((*f)[0]))
    return fail(ErrorKind::Parse, "a fold stop's control is one whole number", span);
  double c = (*f)[0];
  int64_t control = c >= 9.2e18 ? INT64_MAX : c <= -9.2e18 ? INT64_MIN : int64_t(c);
  RR_TRY(Frag::Verb v, verb_operand(std::move(right), span));
  return derived(Verb::make(Verb::FoldStop{control, v.verb}), span, v.depth, 0);
}


}  // namespace rarare::frontend::j
