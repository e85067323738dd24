// Obverses of primitives, of the scans of + - * % and of bonded verbs; the factorial inverse.
#include <cmath>

#include "verb/ops/ops.h"

namespace rarare::verb {

namespace {

using Opt = std::optional<VerbPtr>;
constexpr int64_t I = kInfRank;
constexpr RankTriple kInf = kWholeRanks;

VerbPtr P(std::string_view s) { return j_prim(s); }
VerbPtr bl(Array n, VerbPtr v) { return Verb::make(Verb::BondLeft{std::move(n), std::move(v)}); }
VerbPtr br(VerbPtr u, Array n) { return Verb::make(Verb::BondRight{std::move(u), std::move(n)}); }
VerbPtr fork(VerbPtr f, VerbPtr g, VerbPtr h) { return Verb::make(Verb::Fork{std::move(f), std::move(g), std::move(h)}); }
VerbPtr hook(VerbPtr f, VerbPtr g) { return Verb::make(Verb::Hook{std::move(f), std::move(g)}); }
Array i64(int64_t x) { return Array::scalar_i64(x); }

// These monads undo themselves, so prim_obverse hands back the same node with its ranks. Some do
// so only on part of their domain: grade up needs a permutation, where 2 0 1 grades to 1 2 0 and
// that grades back to 2 0 1.
bool is_self_inverse(const MonadOp& m) {
  switch (m.tag()) {
    case MonadTag::TransposeAxes:
    case MonadTag::Reverse:
    case MonadTag::GradeUp:
    case MonadTag::Same:
    case MonadTag::MatrixInverse:
    case MonadTag::PolyRoots:
    case MonadTag::CycleForm: return true;
    case MonadTag::Scalar:
      switch (m.scalar_fn()) {
        case ScalarMonad::Conj:
        case ScalarMonad::Neg:
        case ScalarMonad::Recip:
        case ScalarMonad::OneMinus: return true;
        default: return false;
      }
    default: return false;
  }
}

Opt scalar_obverse(ScalarMonad f) {
  switch (f) {
    case ScalarMonad::Sqrt: return P("*:");
    case ScalarMonad::Exp: return P("^.");
    case ScalarMonad::Ln: return P("^");
    case ScalarMonad::Inc: return P("<:");
    case ScalarMonad::Dec: return P(">:");
    case ScalarMonad::Double: return P("-:");
    case ScalarMonad::Halve: return P("+:");
    case ScalarMonad::Square: return P("%:");
    case ScalarMonad::Pi: return bl(Array::scalar_f64(0.3183098861837907), P("*"));
    case ScalarMonad::Factorial:
      return Verb::prim("!^:_1", MonadTag::FactorialInverse, DyadTag::None, {0, 0, 0});
    // j. multiplies by i, so doing it twice negates: 0 - j. (j. y) is y. Polar below takes the
    // logarithm first, which leaves i times y, and then does the same.
    case ScalarMonad::Imaginary: return atop(bl(i64(0), P("-")), P("j."));
    case ScalarMonad::Polar: return atop(atop(P("-"), P("j.")), P("^."));
    default: return std::nullopt;
  }
}

}  // namespace

Opt prim_obverse(const VerbPtr& v, const Prim& p) {
  const MonadOp& m = p.monad;
  if (is_self_inverse(m)) return v;
  // This tests the dyad and must come before the switch on the monad's tag, which would otherwise
  // decide for a verb whose dyad is Copy. The result has no monad, so it serves only with a left
  // argument.
  if (p.dyad.is(DyadTag::Copy)) return Verb::prim("#^:_1", MonadTag::None, DyadTag::Expand, {I, 1, I});
  switch (m.tag()) {
    case MonadTag::Scalar: return scalar_obverse(m.scalar_fn());
    case MonadTag::Execute:
      if (m.apl()) return Verb::prim("⍕", MonadTag::Format, DyadTag::FormatSpec, {I, 1, I});
      return P("\":");
    case MonadTag::Format:
      // The spelling decides here, while Execute asks m.apl(). The Format verb built above must
      // therefore keep the name ⍕, or its own obverse would become the J verb.
      if (p.name == "⍕") return Verb::prim("⍎", MonadOp::execute(true), DyadTag::None, {1, I, I});
      return P("\".");
    case MonadTag::ComplexParts:
      // Inserting the verb at rank 1 joins the two parts in each row into one number: 3 4 becomes
      // 3j4. PrimeFactors works the same way with a product, 2 2 3 giving 12.
      return Verb::make(Verb::Rank{Verb::make(Verb::Reduce{P(m.polar() ? "r." : "j.")}), Ranks{{1, I, I}, 3, nullptr}});
    case MonadTag::PrimeFactors:
      return Verb::make(Verb::Rank{Verb::make(Verb::Reduce{P("*")}), Ranks{{1, I, I}, 3, nullptr}});
    case MonadTag::ToExact: return bl(i64(-1), P("x:"));
    case MonadTag::FactorialInverse: return P("!");
    case MonadTag::GradeDown:
      // Reversing turns a downward grade into an upward one, which a second grade then inverts: 2
      // 0 1 grades down to 0 2 1, reversed 1 2 0, graded 2 0 1. The origin is carried over so both
      // grades count positions alike.
      return atop(Verb::prim("/:", MonadOp::grade_up(m.origin()), DyadOp::grade_select(false), kInf), P("|."));
    case MonadTag::EncodeBits: return P("#.");
    case MonadTag::DecodeBits: return P("#:");
    case MonadTag::NthPrime: return Verb::prim("p:^:_1", MonadTag::PrimeCount, DyadTag::None, {0, 0, 0});
    case MonadTag::Head: return P(",:");
    case MonadTag::Itemize: return P("{.");
    case MonadTag::Enclose: return P(">");
    case MonadTag::Open: return P("<");
    case MonadTag::Unicode: return bl(i64(3), P("u:"));
    case MonadTag::Symbols: return bl(i64(5), P("s:"));
    case MonadTag::Indices:
      if (m.origin() != 0 || m.boxed_coords()) return std::nullopt;
      return Verb::prim("I.^:_1", MonadTag::IndicesInverse, DyadTag::None, {1, I, I});
    case MonadTag::Words: {
      Array blank = Array::from_vec<char32_t>(Vec<char32_t>{U' '});
      VerbPtr each = Verb::make(Verb::Each{br(P(","), blank), EncloseMode::Always});
      return atop(P("}:"), atop(P(";"), each));
    }
    case MonadTag::Sparse: return Verb::prim("$.^:_1", MonadTag::Dense, DyadTag::None, kInf);
    default: return std::nullopt;
  }
}

// Undoes a scan by combining each item with its neighbour in the scanned result: for sums, 1 3 6
// less 0 1 3 gives 1 2 3. It needs u to be a reduction by a bare scalar primitive; any other
// operand has no obverse here.
Opt scan_obverse(const VerbPtr& u, bool suffix) {
  const auto* r = u->get_if<Verb::Reduce>();
  if (!r) return std::nullopt;
  const Prim* p = r->u->as_prim();
  if (!p || !p->dyad.is(DyadTag::Scalar)) return std::nullopt;
  const ScalarDyad s = p->dyad.scalar_fn();
  const bool add = s == ScalarDyad::Add, sub = s == ScalarDyad::Sub, mul = s == ScalarDyad::Mul;
  const bool div = s == ScalarDyad::DivJ || s == ScalarDyad::DivApl;
  if (!add && !sub && !mul && !div) return std::nullopt;
  // The fill is the identity of the operation, so the item at the end that has no neighbour comes
  // through unchanged.
  VerbPtr shift = Verb::make(Verb::ShiftFill{i64(add || sub ? 0 : 1)});
  VerbPtr S = suffix ? bl(i64(1), shift) : shift;
  // A suffix scan of - holds y[i] - s[i+1] at i, so adding the next result restores y: 5 2 1 scans
  // to 4 1 1, and adding 1 1 0 gives 5 2 1. Division follows the same pattern with *.
  std::string_view o = add ? "-" : sub ? (suffix ? "+" : "-") : mul ? "%" : (suffix ? "*" : "%");
  VerbPtr core = hook(P(o), S);
  // J folds from the right, so prefix scans of - and % alternate: 5 2 1 scans to 5 3 4, whose
  // differences 5 _2 1 need the factors 1 _1 1. For division the same list serves as exponents,
  // inverting every second quotient.
  if (!suffix && (sub || div)) {
    VerbPtr alt = atop(br(P("$"), Array::from_vec<int64_t>(Vec<int64_t>{1, -1})), P("#"));
    core = fork(core, P(sub ? "*" : "^"), alt);
  }
  // Answers 1 when the argument has at least one axis and 0 for an atom, so power_v applies core
  // once or returns the atom as it is. The 0&+ runs first, so data that addition refuses fails
  // even as an atom.
  VerbPtr guard = atop(atop(bl(i64(0), P("<")), atop(P("#"), P("$"))), bl(i64(0), P("+")));
  return Verb::make(Verb::PowerV{core, guard});
}

// Here left means the noun is v's left argument. Structural rules come first and also accept a
// primitive under a Rank; the scalar tables at the end take only a bare primitive.
Opt bond_obverse(const Array& noun, const VerbPtr& v0, bool left) {
  VerbPtr v = v0;
  if (const auto* c = v->get_if<Verb::Commute>()) {
    // y v~ n is n v y, so a right bond of a commuted verb is handled as a left bond of the inner
    // one. A left bond of a commuted verb and a double commute are declined.
    if (left || c->u->get_if<Verb::Commute>()) return std::nullopt;
    v = c->u;
    left = true;
  }
  const Prim* p = v->as_prim();
  const bool bare = p != nullptr;
  if (!p) {
    const auto* rk = v->get_if<Verb::Rank>();
    if (!rk || !rk->u->as_prim()) return std::nullopt;
    p = rk->u->as_prim();
  }
  const DyadTag d = p->dyad.tag();
  // Structural rules.
  if (left && (d == DyadTag::Rotate || d == DyadTag::RotateApl)) {
    // Bonds v rather than p, so a Rank around the rotation is kept. A noun that cannot be negated
    // falls through the later rules and ends with no obverse.
    if (auto n = negated(noun)) return bl(*n, v);
  }
  if (d == DyadTag::AppendLeading || d == DyadTag::AppendLast) {
    // Counts the items the noun added, an atom being one, and drops them from the end where they
    // were joined: 7 8 , y is undone by 2 }. and y , 7 8 by _2 }.
    int64_t k = noun.rank() == 0 ? 1 : int64_t(noun.shape[0]);
    return bl(i64(left ? k : -k), P("}."));
  }
  if (left) {
    switch (d) {
      case DyadTag::Copy: return bl(noun, Verb::prim("#^:_1", MonadTag::None, DyadTag::Expand, {I, 1, I}));
      case DyadTag::Drop: {
        auto f = noun.to_f64_vec();
        // Only a single count can be undone. The dropped items are lost, so an overtake puts fills
        // in their place: 2 }. 5 6 7 leaves 7, and taking _3 gives 0 0 7. A negative count pads at
        // the back instead.
        if (!f || f->size() != 1 || noun.rank() > 1) break;
        Array a = Array::scalar_f64(std::fabs((*f)[0]));
        VerbPtr count = atop(bl(a, P("+")), P("#"));
        VerbPtr takef = Verb::make(Verb::Commute{P("{.")});
        if ((*f)[0] >= 0) return hook(takef, atop(P("-"), count));
        return hook(takef, count);
      }
      case DyadTag::Decode: {
        // One digit count serves the whole argument, from its largest magnitude: for base 10 and
        // 255 the logarithm is about 2.4, floored to 2, plus 1 makes 3 digits. Raising the
        // magnitude to at least 1 keeps the logarithm off 0, so zero gets one digit.
        VerbPtr mag = atop(Verb::make(Verb::Reduce{P(">.")}), atop(P("|"), P(",")));
        VerbPtr digits = atop(P(">:"), atop(P("<."), atop(bl(noun, P("^.")), atop(bl(i64(1), P(">.")), mag))));
        VerbPtr T = atop(br(P("$"), noun), digits);
        return fork(T, P("#:"), P("]"));
      }
      case DyadTag::Encode: return bl(noun, P("#."));
      case DyadTag::AnagramFrom:
      case DyadTag::Permute: {
        // Permutes i.#y to see where each item goes, then grades that to invert it: if a b c
        // became c a b, the positions are 2 0 1, their grade is 1 2 0, and selecting by it
        // restores a b c.
        VerbPtr q = bl(noun, P(d == DyadTag::AnagramFrom ? "A." : "C."));
        VerbPtr perm = atop(atop(P("/:"), q), atop(P("i."), P("#")));
        return fork(perm, P("{"), P("]"));
      }
      default: break;
    }
  }
  if (!bare) return std::nullopt;
  // The noun is the constant of integration, which differentiating removes, so the obverse does
  // not need it.
  if (left && d == DyadTag::PolyIntegral) return P("p..");
  if (d != DyadTag::Scalar) return std::nullopt;
  const ScalarDyad s = p->dyad.scalar_fn();
  // Each case solves r = noun f y for y. Subtraction and division return the same bond, since n -
  // (n - y) is y.
  if (left) {
    switch (s) {
      case ScalarDyad::Add: return br(P("-"), noun);
      case ScalarDyad::Sub:
      case ScalarDyad::DivJ:
      case ScalarDyad::DivApl: return bl(noun, v);
      case ScalarDyad::Mul: return br(P("%"), noun);
      case ScalarDyad::Pow: return bl(noun, P("^."));
      case ScalarDyad::Log: return bl(noun, P("^"));
      case ScalarDyad::Root: return br(P("^"), noun);
      case ScalarDyad::Circle: {
        auto n = negated(noun);
        if (!n) return std::nullopt;
        return bl(*n, P("o."));
      }
      case ScalarDyad::MakeComplex:
        return atop(br(P("%"), Array::scalar<Complex>(Complex{0, 1})), br(P("-"), noun));
      default: return std::nullopt;
    }
  }
  // Here r = y f noun is solved for y, so logarithm and root swap: 2 ^. 8 is 3 and 3 %: 8 is 2.
  switch (s) {
    case ScalarDyad::Add: return br(P("-"), noun);
    case ScalarDyad::Sub: return br(P("+"), noun);
    case ScalarDyad::Mul: return br(P("%"), noun);
    case ScalarDyad::DivJ:
    case ScalarDyad::DivApl: return br(P("*"), noun);
    case ScalarDyad::Pow: return bl(noun, P("%:"));
    case ScalarDyad::Log: return br(P("%:"), noun);
    case ScalarDyad::Root: return br(P("^."), noun);
    case ScalarDyad::MakeComplex: {
      auto t = turned(noun);
      if (!t) return std::nullopt;
      return br(P("-"), *t);
    }
    default: return std::nullopt;
  }
}

// Searches by bisection on one side of kArgLeast, left of it for y up to 1 and right of it above.
// NaN passes through, while infinity and anything below kLeast give NaN.
double factorial_inverse(bool by_smaller, double y) {
  if (std::isnan(y)) return y;
  constexpr double kLeast = 0.8856031944108889, kArgLeast = 0.4616321449683623;
  if (y == INFINITY || y < kLeast) return NAN;
  auto F = [&](double x) -> double {
    double r;
    if (std::fabs(x) < 1e17 && x == std::trunc(x)) {
      int64_t n = x > 9.223372036854775e18 ? INT64_MAX : int64_t(x);
      if (n < 0) return (n % 2 != 0) ? INFINITY : -INFINITY;
      // 170 is the largest whole number whose factorial fits in a double; returning early also
      // keeps the product loop short.
      if (n > 170) return INFINITY;
      r = 1;
      for (int64_t k = 2; k <= n; ++k) r *= double(k);
    } else {
      r = gamma(x + 1);
    }
    if (by_smaller && std::isnan(r)) return INFINITY;
    return r;
  };
  double lo, hi;
  const bool small = y <= 1;
  if (small) {
    lo = 0;
    hi = kArgLeast;
  } else {
    // Doubling keeps hi whole until F(hi) reaches y: for 100 it passes 24 at 4 and stops at 8. F
    // is infinite from 256 on, so a finite y ends the loop there at the latest.
    hi = 1;
    while (y > F(hi) && hi < 1024) hi *= 2;
    lo = kArgLeast;
  }
  for (int i = 0; i < 100; ++i) {
    double mid = (lo + hi) * 0.5;
    // Once the midpoint rounds onto an end, no double lies between them and further halving would
    // change nothing.
    if (mid <= lo || mid >= hi) return mid;
    double fm = F(mid);
    // Written as a negated comparison so that a NaN fm moves lo. The flip below is for the left
    // bracket, where the curve falls as x grows.
    bool up = !(y < fm);
    if (small) up = !up;
    (up ? lo : hi) = mid;
  }
  return (lo + hi) * 0.5;
}

Result<Array> factorial_inverse_monad(const Array& y, Ctx& ctx, Span span) {
  auto v = y.to_f64_vec();
  if (!v) return fail(ErrorKind::Domain, "!^:_1 needs numeric data", span);
  const bool j = ctx.cfg.tol.by_smaller;
  Vec<double> out(v->size());
  for (size_t i = 0; i < v->size(); ++i) {
    out[i] = factorial_inverse(j, (*v)[i]);
    // Under by_smaller a NaN that the input did not hold fails the whole call, so 0.5 is an error
    // there and a NaN atom otherwise. A NaN already in y is kept in both cases.
    if (j && std::isnan(out[i]) && !std::isnan((*v)[i]))
      return fail(ErrorKind::Nan, "this factorial has no argument", span);
  }
  return Array::from_vec<double>(std::move(out), y.shape);
}

}  // namespace rarare::verb
