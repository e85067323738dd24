// The conjunctions that read a noun as a specification: power ^:, agenda @.,
// evoke `:, tie `, the levels L: S:, the folds F.. F.: F:. F:: and the fold
// stop Z:; and the obverse of the v of an under.
#include <cmath>
#include <limits>

#include "frontend/j/build.h"
#include "frontend/j/gerund.h"
#include "frontend/j/operators.h"
#include "verb/ops/ops.h"

namespace rarare::frontend::j {

namespace {

using verb::Power;
using verb::Ranks;
using verb::Verb;

Result<Frag> derived(VerbPtr v, Span span, uint32_t a, uint32_t b) {
  RR_TRY(uint32_t depth, derived_depth(a, b, span));
  return Frag::of_verb(std::move(v), span, depth);
}

// t brought to the nearest integer when it lies within 2^-44 of it.
double near_whole(double t) {
  double v = std::round(t);
  if (std::isfinite(t) && std::fabs(t - v) <= std::ldexp(std::max(std::fabs(t), std::fabs(v)), -44) &&
      std::fabs(v) < 9.223372036854775807e18)
    return v;
  return t;
}

bool whole(double t) { return std::isfinite(t) && t == std::trunc(t); }

constexpr double kBound = 1000000;

Result<Power> boxed_power(const Array& c, Span span) {
  if (c.count() == 0) return Power{verb::power::ConvergeTrace{}};
  auto f = c.to_f64_vec();
  if (!f) return fail(ErrorKind::Parse, "power must be numeric", span);
  if (f->size() > 1) return fail(Error::not_yet("a boxed list of power counts (u^:(<n))", span));
  double t = near_whole((*f)[0]);
  if (!whole(t) || std::fabs(t) > kBound) return fail(ErrorKind::Parse, "a boxed power must be a whole count", span);
  if (t == 0) return fail(ErrorKind::Domain, "a boxed power traces at least one application", span);
  return Power{verb::power::Trace{int64_t(t)}};
}

}  // namespace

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
    if (t == std::numeric_limits<double>::infinity()) return Power{verb::power::Converge{}};
    if (!whole(t)) return fail(ErrorKind::Parse, "power must be a whole number", span);
    // A count past the bound would keep the run busy without end in sight.
    if (std::fabs(t) > kBound) return fail(verb::count_bound_error(span));
    if (t >= 0) return Power{verb::power::Times{uint64_t(t)}};
    return Power{verb::power::Inverse{uint64_t(-t)}};
  }
  std::vector<int64_t> counts;
  for (double x : *f) {
    double t = near_whole(x);
    if (!whole(t) || std::fabs(t) > kBound) return fail(verb::count_bound_error(span));
    counts.push_back(int64_t(t));
  }
  return Power{verb::power::Each{std::move(counts)}};
}

Result<VerbPtr> built_power(const VerbPtr& u, const Array& n, Span span, const ir::Rules&) {
  RR_TRY(Power p, power_spec(n, span));
  return Verb::make(Verb::PowerN{u, std::move(p)});
}

Result<VerbPtr> obverse_of(const VerbPtr& v, Span span) { return verb::obverse_or_error(v, v->name(), span); }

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
  return derived(Verb::make(Verb::Deferred{std::move(rec)}), span, u.depth + 1, 0);
}

}  // namespace rarare::frontend::j
