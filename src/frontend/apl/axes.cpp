// APL axis brackets. ⊢[m], ⊤[N] and ⌹[K] are brackets that name no axis;
// every other bracket is an axis, built at once when constant and at each
// application when computed. A ∇ function whose header names an axis gets
// the bracket's array as written.
#include "frontend/apl/axes.h"

#include <charconv>
#include <cmath>

#include "frontend/apl/operands.h"

namespace rarare::frontend::apl {

namespace {

using verb::AxisSpec;
using verb::DyadTag;
using verb::MonadTag;
using verb::Verb;

// Primitives rebuilt here with ranks {I, I, I} take their arguments whole, never cell by cell.
constexpr int64_t I = verb::kInfRank;

// A float in plain decimal, the fewest digits that read back the same.
std::string plain(double x) {
  // 400 bytes hold any finite double written this way: the largest has 309 digits before the
  // point, and the smallest, 5e-324, takes 326 characters, plus a sign.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(x);
  return std::string(buf, end);
}

// The result points into v's own tree, so it is good only as long as v lives. With only_last_axis
// set, the walk stops at the first wrapper whose ranks are not {1, I, I}, so a primitive under
// another rank stays hidden from the caller; without it every wrapper comes off.
const Verb* strip_ranks(const Verb& v, bool only_last_axis) {
  const Verb* u = &v;
  while (const auto* r = u->get_if<Verb::Rank>()) {
    if (only_last_axis && r->ranks.r != verb::RankTriple{1, I, I}) break;
    u = r->u.get();
  }
  return u;
}

// False for a gap between axes, for an empty list of axes and for two or more.
bool one_whole_axis(const AxisSpec& s) {
  const auto* a = std::get_if<AxisSpec::Axes>(&s.spec);
  return a && a->axes.size() == 1;
}

// One valence is enough: a primitive whose dyad is listed passes before its monad is looked at,
// and the other way round. MonadTag::First passes only under the name ↑, so the tag alone does not
// decide there.
bool takes_any_axis(const verb::Prim& p) {
  switch (p.dyad.tag()) {
    case DyadTag::Scalar:
    case DyadTag::Take:
    case DyadTag::Drop:
    case DyadTag::AppendLeading:
    case DyadTag::AppendLast:
    case DyadTag::PartitionEnclose:
    case DyadTag::PartitionCounts:
    case DyadTag::Squad: return true;
    default: break;
  }
  switch (p.monad.tag()) {
    case MonadTag::Scalar:
    case MonadTag::Ravel:
    case MonadTag::Enclose:
    case MonadTag::Open:
    case MonadTag::Split: return true;
    case MonadTag::First: return p.name == "↑";
    default: return false;
  }
}

// Reads exactly one integer, so a one-element vector serves as well as a scalar. Zero and
// 4294967295 are both accepted; 4294967296 is a domain error.
Result<VerbPtr> encode_width(const Array& value, Span span) {
  auto n = value.to_i64_vec();
  if (!n || n->size() != 1 || (*n)[0] < 0)
    return fail(ErrorKind::Parse, "⊤[N] takes one width at or above zero", span);
  // The width travels as 32 bits: a larger one is refused, never cut.
  if ((*n)[0] > int64_t{UINT32_MAX})
    return fail(ErrorKind::Domain, "⊤[N] takes a width below 4294967296, not " + std::to_string((*n)[0]), span);
  return Verb::prim("⊤", MonadTag::None, verb::DyadOp::encode_width(static_cast<uint32_t>((*n)[0])), {I, I, I});
}

// The number picks a whole primitive at fold time: 8 gives the product and 9 the quotient, each
// with no monadic case. 1 and 7 have their own cases so that the message says not yet, rather than
// that no such function exists.
Result<VerbPtr> poly_function(const Array& value, Span span) {
  auto k = value.to_i64_vec();
  if (!k || k->size() != 1) return fail(ErrorKind::Parse, "⌹[K] takes one whole number", span);
  switch ((*k)[0]) {
    case 8: return Verb::prim("⌹[8]", MonadTag::None, DyadTag::PolyMultiply, {I, I, I});
    case 9: return Verb::prim("⌹[9]", MonadTag::None, DyadTag::PolyDivide, {I, I, I});
    case 1: return fail(Error::not_yet("⌹[1], the QR factorization", span));
    case 7: return fail(Error::not_yet("⌹[7], a polynomial written out as text", span));
    default: return fail(ErrorKind::Domain, "⌹ has no function numbered " + std::to_string((*k)[0]), span);
  }
}

}  // namespace

std::string bare_name(const Verb& v) { return strip_ranks(v, false)->name(); }

// Integers become a list of 0-based axes; a single fraction becomes a gap. No upper bound is
// checked, because no argument array is known here.
Result<AxisSpec> axis_spec(const Array& value, int64_t origin, Span span) {
  if (value.rank() >= 2) return fail(ErrorKind::Parse, "an axis specification is one number or a vector", span);
  if (auto ints = value.to_i64_vec()) {
    AxisSpec::Axes axes;
    for (int64_t v : *ints) {
      // Tested before the subtraction, so the cast to unsigned cannot wrap. Under origin 1 the
      // value 3 becomes axis 2, and 0 is refused.
      if (v < origin)
        return fail(ErrorKind::Domain,
                    "axis " + std::to_string(v) + " does not exist: they start at " + std::to_string(origin), span);
      axes.axes.push_back(static_cast<uint64_t>(v - origin));
    }
    return AxisSpec{std::move(axes)};
  }
  auto floats = value.to_f64_vec();
  if (!floats) return fail(ErrorKind::Parse, "an axis must be a number", span);
  // Reached only when the values did not all read as integers, so a list such as 1 1.5 is refused
  // as a whole.
  if (floats->size() != 1) return fail(ErrorKind::Parse, "only one axis may name a gap between axes", span);
  const double x = (*floats)[0];
  // The gap is the number of the axis it stands before. Under origin 1, 1.5 gives ceil(0.5) = 1,
  // between axes 0 and 1; 0.5 gives ceil(-0.5) = 0, before the first axis; -0.5 gives -1 and
  // fails.
  const double k = std::ceil(x - static_cast<double>(origin));
  // Written as a negation so that NaN, which compares false with everything, is refused too.
  if (!(k >= 0))
    return fail(ErrorKind::Domain,
                "axis " + plain(x) + " lies before the first one, which is " + std::to_string(origin), span);
  // Casting a double of 2^64 or more to uint64_t is undefined, so such values, infinity included,
  // become the largest gap.
  const uint64_t gap = k >= 0x1p64 ? UINT64_MAX : static_cast<uint64_t>(k);
  return AxisSpec{AxisSpec::Between{gap}};
}

// The order of the cases matters: functions that name an axis first, then reversal and copy, then
// the primitives of takes_any_axis, then the errors.
Result<VerbPtr> built_axis(const VerbPtr& f, const Array& value, Span span, const ir::Rules& rules) {
  const auto* e = f->get_if<Verb::Explicit>();
  // Comes before axis_spec, which would refuse a matrix or text that the function may well want.
  // Dfns take this way too, since compile_body gives each of them an axis name.
  if (e && e->def && e->def->axis) return Verb::make(Verb::BoundAxis{f, value});
  RR_TRY(AxisSpec spec, axis_spec(value, rules.index_origin, span));
  // The last-axis wrapper comes off because the bracket now says which axis to use; any other rank
  // stays on and keeps the primitive out of the next branch.
  const Verb* v = strip_ranks(*f, true);
  if (const verb::Prim* p = v->as_prim()) {
    const bool reverse = p->monad.is(MonadTag::Reverse);
    const bool copy = p->dyad.is(DyadTag::Copy) || p->dyad.is(DyadTag::Expand);
    if (reverse || copy) {
      if (!one_whole_axis(spec))
        return fail(ErrorKind::Domain, bare_name(*f) + " takes one whole axis, not " + spec.text(), span);
      // p points into the const verb behind f, so the changes are made on a copy.
      verb::Prim q = *p;
      if (reverse && q.dyad.is(DyadTag::RotateApl)) q.dyad = verb::DyadOp::rotate_apl(false);
      if (copy) q.ranks = {I, 1, I};
      return Verb::make(Verb::AlongAxis{Verb::make(std::move(q)), std::move(spec)});
    }
  }
  // Looks at f itself, not at the stripped v, so one of these primitives inside a rank wrapper
  // goes on to the not-yet error.
  if (const verb::Prim* p = f->as_prim(); p && takes_any_axis(*p))
    return Verb::make(Verb::AlongAxis{f, std::move(spec)});
  if (e) return fail(ErrorKind::Domain, f->name() + " takes no axis: its header names none", span);
  return fail(Error::not_yet("axis specification for " + bare_name(*f), span));
}

// f is already the derived fold or scan and is wrapped unchanged. A gap such as 1.5 or a list of
// two axes is refused; a one-element vector is accepted.
Result<VerbPtr> built_fold_axis(const VerbPtr& f, const Array& value, Span span, const ir::Rules& rules) {
  RR_TRY(AxisSpec spec, axis_spec(value, rules.index_origin, span));
  if (!one_whole_axis(spec))
    return fail(ErrorKind::Domain, f->name() + " folds one whole axis, not " + spec.text(), span);
  return Verb::make(Verb::AlongAxis{f, std::move(spec)});
}

// One pass from left to right. A bracket joins only the function token right before it; after
// anything else it is copied through untouched.
Result<Line> fold_axes(Line line, const ir::Rules& rules) {
  Line out;
  out.reserve(line.size());
  size_t i = 0;
  while (i < line.size()) {
    const VerbPtr* fv = line[i].func_verb();
    if (!fv || i + 1 >= line.size() || !line[i + 1].is(Tok::Kind::LBracket)) {
      out.push_back(std::move(line[i++]));
      continue;
    }
    // The verb and its token are copied so that neither depends on line[i] while the bracket is
    // read.
    const VerbPtr f = *fv;
    const Token ft = line[i];
    // The bracket readers move this index past the closing bracket, so afterwards line[at - 1] is
    // that bracket and at is the next token to read.
    size_t at = i + 1;
    const verb::Prim* p = f->as_prim();
    // Empty for anything that is not a primitive, which sends user functions and dfns to the last
    // branch.
    const std::string_view name = p ? p->name : std::string_view{};
    VerbPtr made;
    if (name == "⊢") {
      RR_TRY(ValueOperand op, bracket_operand(line, at, rules));
      RR_TRY(made, op.derive(f, built_choose, "(⊢[m])", rules));
    } else if (name == "⊤" || name == "⌹") {
      const size_t open = at;
      // The value is needed here as an array, since it decides which verb is built; the other two
      // branches take an operand and derive from it.
      RR_TRY(Array value, bracket_value(line, at, rules,
                                        name == "⊤" ? "a computed digit count (⊤[N])"
                                                    : "a computed function number (⌹[K])"));
      const Span bracket = span_join(line[open].span, line[at - 1].span);
      if (name == "⊤") {
        RR_TRY(made, encode_width(value, bracket));
      } else {
        RR_TRY(made, poly_function(value, bracket));
      }
    } else {
      RR_TRY(ValueOperand op, bracket_operand(line, at, rules));
      RR_TRY(made, op.derive(f, built_axis, bare_name(*f) + "[k]", rules));
    }
    const Span s = span_join(ft.span, line[at - 1].span);
    RR_TRY(uint32_t d, derived_depth(ft.depth(), 0, s));
    out.push_back(Token::func(std::move(made), s, d));
    // The joined token went to out, not back into line, so in f[1][2] the second bracket finds no
    // function before it and is copied through.
    i = at;
  }
  return out;
}

}  // namespace rarare::frontend::apl
