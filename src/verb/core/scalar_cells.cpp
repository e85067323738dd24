// Whole-array routes for cells of element-wise verbs: the lane analysis of a scalar chain, the chain
// run whole, floor, ceiling, root and logarithm atop a chain typed call by call, and the broadcast of
// a scalar dyad over agreed frames.
//
// The analysis follows the verb as application would, tracking only the lane
// of each value (integer, which covers boolean, or float). It refuses what
// could make the whole pass differ from the cells: a function whose result
// type may depend on values (floor, signum, power, roots, logarithms), a
// comparison over a value that may have overflowed, and constants that are
// not boolean, integer or float atoms. An integer step that can overflow
// marks the chain: its whole result is then kept only when integral, since an
// overflow would have carried floats through to the result.
//
// Floor, ceiling, root and logarithm at the top of a chain (u@v, u&v, u@:v
// under rank) run whole over the chain's result, and the type each call would
// give is decided afterwards: a floor past the integers in some calls makes
// the assembly floats, the integral calls' zeros unsigned; a root or
// logarithm that would leave the reals, or a NaN, declines. The floor or
// ceiling of a quotient of integers is one pass that divides and rounds.
//
// A scalar dyad whose short side's atoms each meet a run of the long side's
// (a column against the rows of a table) is one pass for the sum, difference
// and product; otherwise the sides are spread over the whole frame.
#include "verb/core/scalar_cells.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "array/limits.h"
#include "ir/expr.h"
#include "par/fill.h"
#include "verb/core/apply.h"
#include "verb/core/assemble.h"
#include "verb/math/readers.h"

namespace rarare::verb {

namespace {

// The lane of a value, whether an integer step that may overflow made it,
// which arguments it follows in shape (1 the left, 2 the right), and whether
// a step that answers beside a NaN by the count of atoms in its call (J's
// products, minimum and maximum, comparisons) made it.
struct Lane {
  bool fl = false;
  bool sw = false;
  uint8_t from = 0;
  bool nan = false;
  bool nonzero = false;  // a constant neither 0 nor NaN: a product by it answers NaN beside a NaN at any count
};
using Info = std::optional<Lane>;

constexpr int kMaxDepth = 24;
constexpr double kIntLimit = 9223372036854775808.0;  // 2^63

bool plain_number(DType t) { return t == DType::Bool || t == DType::I64 || t == DType::F64; }

Info of_atom(const Array& n) {
  if (n.rank() != 0 || n.is_sparse() || !plain_number(n.dtype())) return std::nullopt;
  if (n.dtype() == DType::F64 && std::isnan(n.data.as_span<double>()[0])) return std::nullopt;
  bool zero = false;
  switch (n.dtype()) {
    case DType::F64: zero = n.data.as_span<double>()[0] == 0; break;
    case DType::I64: zero = n.data.as_span<int64_t>()[0] == 0; break;
    default: zero = n.data.as_span<uint8_t>()[0] == 0; break;
  }
  return Lane{n.dtype() == DType::F64, false, 0, false, !zero};
}

// Whether a NaN among the arguments refuses the whole pass. J's arithmetic
// never makes one (it answers the NaN error), but beside one its results
// follow the count of atoms in a call, which differs between one cell and
// the whole.
bool nan_refuses(const Ctx& ctx, const Array& a) {
  return (!ctx.cfg.is_apl() || ctx.cfg.tol.by_smaller) && a.dtype() == DType::F64 && data_holds_nan(a.data);
}

Info monad_lane(ScalarMonad op, Lane y) {
  switch (op) {
    case ScalarMonad::Conj: return y;
    case ScalarMonad::Double:
    case ScalarMonad::Square: return Lane{y.fl, y.sw || !y.fl, y.from, true};
    case ScalarMonad::Neg:
    case ScalarMonad::Abs:
    case ScalarMonad::Inc:
    case ScalarMonad::Dec:
    case ScalarMonad::OneMinus: return Lane{y.fl, y.sw || !y.fl, y.from, y.nan};
    case ScalarMonad::Recip:
    case ScalarMonad::Exp:
    case ScalarMonad::Halve:
    case ScalarMonad::Pi:
      // Integers become floats atom by atom, unless an overflow may have made them floats first.
      if (!y.fl && y.sw) return std::nullopt;
      return Lane{true, y.sw, y.from, true};
    default: return std::nullopt;
  }
}

Info dyad_lane(ScalarDyad op, Lane x, Lane y) {
  const bool fl = x.fl || y.fl, sw = x.sw || y.sw;
  const uint8_t from = x.from | y.from;
  const bool nan = x.nan || y.nan;
  switch (op) {
    case ScalarDyad::Add:
    case ScalarDyad::Sub: return Lane{fl, sw || !fl, from, nan};
    case ScalarDyad::Mul: return Lane{fl, sw || !fl, from, nan || !(x.nonzero || y.nonzero)};
    case ScalarDyad::Min:
    case ScalarDyad::Max: return Lane{fl, sw, from, true};
    case ScalarDyad::DivJ:
    case ScalarDyad::DivApl:
      if (!fl && sw) return std::nullopt;
      return Lane{true, sw, from, nan};
    case ScalarDyad::Eq:
    case ScalarDyad::Ne:
    case ScalarDyad::Lt:
    case ScalarDyad::Le:
    case ScalarDyad::Gt:
    case ScalarDyad::Ge:
      if (sw) return std::nullopt;
      return Lane{false, false, from, true};
    default: return std::nullopt;
  }
}

class Chain {
 public:
  explicit Chain(const Env& env) : env_(env) {}

  // A definition whose body is one expression over its arguments: literal
  // atoms, and scalar verbs applied to them and to the arguments. x is
  // absent for a monadic call.
  Info body(const ir::ExplicitDef& d, Info x, Info y, int depth) {
    if (d.body.size() != 1 || d.result || !d.labels.empty() || !d.body[0]) return std::nullopt;
    if (x ? !d.left : d.dyad_only) return std::nullopt;
    const bool saved = names_;
    names_ = false;  // a name in the body resolves in the definition's own locale
    Info r = expr(*d.body[0], d, x, y, depth);
    names_ = saved;
    return r;
  }

  Info expr(const ir::Expr& e, const ir::ExplicitDef& d, Info x, Info y, int depth) {
    if (!y || depth > kMaxDepth) return std::nullopt;
    ++depth;
    if (const auto* n = e.get_if<ir::Expr::Name>()) {
      if (n->name == d.right) return y;
      if (d.left && n->name == *d.left) return x;
      return std::nullopt;
    }
    if (const auto* c = e.get_if<ir::Expr::Const>()) return of_atom(c->value);
    if (const auto* m = e.get_if<ir::Expr::Monad>()) {
      if (!m->verb || !m->y) return std::nullopt;
      return mono(*m->verb, expr(*m->y, d, x, y, depth), depth);
    }
    if (const auto* m = e.get_if<ir::Expr::Dyad>()) {
      if (!m->verb || !m->x || !m->y) return std::nullopt;
      return dy(*m->verb, expr(*m->x, d, x, y, depth), expr(*m->y, d, x, y, depth), depth);
    }
    return std::nullopt;
  }

  Info mono(const Verb& v, Info y, int depth) {
    if (!y || depth > kMaxDepth) return std::nullopt;
    ++depth;
    switch (v.kind()) {
      case VerbKind::Prim: {
        const Prim& p = std::get<Prim>(v.node);
        if (p.monad.is(MonadTag::Same)) return y;
        if (p.monad.is(MonadTag::Scalar)) return monad_lane(p.monad.scalar_fn(), *y);
        return std::nullopt;
      }
      case VerbKind::Rank: return sub(std::get<Verb::Rank>(v.node).u, [&](const Verb& u) { return mono(u, y, depth); });
      case VerbKind::BondLeft: {
        const auto& k = std::get<Verb::BondLeft>(v.node);
        return k.v ? dy(*k.v, of_atom(k.n), y, depth) : std::nullopt;
      }
      case VerbKind::BondRight: {
        const auto& k = std::get<Verb::BondRight>(v.node);
        return k.u ? dy(*k.u, y, of_atom(k.n), depth) : std::nullopt;
      }
      case VerbKind::Atop: {
        const auto& k = std::get<Verb::Atop>(v.node);
        return both(k.u, k.v) ? mono(*k.u, mono(*k.v, y, depth), depth) : std::nullopt;
      }
      case VerbKind::Compose: {
        const auto& k = std::get<Verb::Compose>(v.node);
        return both(k.u, k.v) ? mono(*k.u, mono(*k.v, y, depth), depth) : std::nullopt;
      }
      case VerbKind::Beside: {
        const auto& k = std::get<Verb::Beside>(v.node);
        return both(k.f, k.g) ? mono(*k.f, mono(*k.g, y, depth), depth) : std::nullopt;
      }
      case VerbKind::Fork: {
        const auto& k = std::get<Verb::Fork>(v.node);
        if (!both(k.f, k.g) || !k.h) return std::nullopt;
        return dy(*k.g, mono(*k.f, y, depth), mono(*k.h, y, depth), depth);
      }
      case VerbKind::NounFork: {
        const auto& k = std::get<Verb::NounFork>(v.node);
        return both(k.g, k.h) ? dy(*k.g, of_atom(k.n), mono(*k.h, y, depth), depth) : std::nullopt;
      }
      case VerbKind::Hook: {
        const auto& k = std::get<Verb::Hook>(v.node);
        return both(k.f, k.g) ? dy(*k.f, y, mono(*k.g, y, depth), depth) : std::nullopt;
      }
      case VerbKind::Commute: {
        const auto& k = std::get<Verb::Commute>(v.node);
        return k.u ? dy(*k.u, y, y, depth) : std::nullopt;
      }
      case VerbKind::Named: {
        VerbPtr u = names_ ? env_.verb(std::get<Verb::Named>(v.node).name) : nullptr;
        return u ? mono(*u, y, depth) : std::nullopt;
      }
      case VerbKind::Explicit: {
        const auto& def = std::get<Verb::Explicit>(v.node).def;
        return def ? body(*def, std::nullopt, y, depth) : std::nullopt;
      }
      case VerbKind::Ambivalent: return sub(std::get<Verb::Ambivalent>(v.node).u, [&](const Verb& u) { return mono(u, y, depth); });
      case VerbKind::WithObverse: return sub(std::get<Verb::WithObverse>(v.node).u, [&](const Verb& u) { return mono(u, y, depth); });
      default: return std::nullopt;
    }
  }

  Info dy(const Verb& v, Info x, Info y, int depth) {
    if (!x || !y || depth > kMaxDepth) return std::nullopt;
    ++depth;
    switch (v.kind()) {
      case VerbKind::Prim: {
        const Prim& p = std::get<Prim>(v.node);
        if (p.dyad.is(DyadTag::Scalar)) return dyad_lane(p.dyad.scalar_fn(), *x, *y);
        if (p.dyad.is(DyadTag::Right)) return y;
        if (p.dyad.is(DyadTag::Left)) return x;
        return std::nullopt;
      }
      case VerbKind::Rank: return sub(std::get<Verb::Rank>(v.node).u, [&](const Verb& u) { return dy(u, x, y, depth); });
      case VerbKind::Atop: {
        const auto& k = std::get<Verb::Atop>(v.node);
        return both(k.u, k.v) ? mono(*k.u, dy(*k.v, x, y, depth), depth) : std::nullopt;
      }
      case VerbKind::Compose: {
        const auto& k = std::get<Verb::Compose>(v.node);
        return both(k.u, k.v) ? dy(*k.u, mono(*k.v, x, depth), mono(*k.v, y, depth), depth) : std::nullopt;
      }
      case VerbKind::Fork: {
        const auto& k = std::get<Verb::Fork>(v.node);
        if (!both(k.f, k.g) || !k.h) return std::nullopt;
        return dy(*k.g, dy(*k.f, x, y, depth), dy(*k.h, x, y, depth), depth);
      }
      case VerbKind::NounFork: {
        const auto& k = std::get<Verb::NounFork>(v.node);
        return both(k.g, k.h) ? dy(*k.g, of_atom(k.n), dy(*k.h, x, y, depth), depth) : std::nullopt;
      }
      case VerbKind::Hook: {
        const auto& k = std::get<Verb::Hook>(v.node);
        return both(k.f, k.g) ? dy(*k.f, x, mono(*k.g, y, depth), depth) : std::nullopt;
      }
      case VerbKind::Beside: {
        const auto& k = std::get<Verb::Beside>(v.node);
        return both(k.f, k.g) ? dy(*k.f, x, mono(*k.g, y, depth), depth) : std::nullopt;
      }
      case VerbKind::Before: {
        const auto& k = std::get<Verb::Before>(v.node);
        return both(k.f, k.g) ? dy(*k.g, mono(*k.f, x, depth), y, depth) : std::nullopt;
      }
      case VerbKind::Commute: {
        const auto& k = std::get<Verb::Commute>(v.node);
        return k.u ? dy(*k.u, y, x, depth) : std::nullopt;
      }
      case VerbKind::Named: {
        VerbPtr u = names_ ? env_.verb(std::get<Verb::Named>(v.node).name) : nullptr;
        return u ? dy(*u, x, y, depth) : std::nullopt;
      }
      case VerbKind::Explicit: {
        const auto& def = std::get<Verb::Explicit>(v.node).def;
        return def ? body(*def, x, y, depth) : std::nullopt;
      }
      case VerbKind::Ambivalent: return sub(std::get<Verb::Ambivalent>(v.node).v, [&](const Verb& u) { return dy(u, x, y, depth); });
      case VerbKind::WithObverse: return sub(std::get<Verb::WithObverse>(v.node).u, [&](const Verb& u) { return dy(u, x, y, depth); });
      default: return std::nullopt;
    }
  }

 private:
  static bool both(const VerbPtr& a, const VerbPtr& b) { return a && b; }
  template <class F>
  static Info sub(const VerbPtr& u, F&& f) {
    return u ? f(*u) : std::nullopt;
  }

  const Env& env_;
  bool names_ = true;
};

size_t product_of(std::span<const Dim> dims) {
  size_t n = 1;
  for (Dim d : dims) n *= d;
  return n;
}

bool integral(DType t) { return t == DType::Bool || t == DType::I64; }

// Each cell of `a` (cells of `cell` atoms) repeated `rep` times in place.
Data repeated_cells(const Data& a, size_t cell, size_t rep) {
  Data out = Data::empty(a.dtype());
  visit_buf(out, [&](auto& buf) {
    using T = typename std::decay_t<decltype(buf)>::value_type;
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::span<const T> src = a.template as_span<T>();
      const size_t cells = cell == 0 ? 0 : src.size() / cell;
      Vec<T> v(cells * cell * rep);
      T* o = v.data();
      for (size_t c = 0; c < cells; ++c) {
        const T* s = src.data() + c * cell;
        if (cell == 1) {
          std::fill(o, o + rep, *s);
          o += rep;
          continue;
        }
        for (size_t r = 0; r < rep; ++r, o += cell) std::memcpy(o, s, cell * sizeof(T));
      }
      buf = Buf<T>::from_vec(std::move(v));
    }
  });
  return out;
}

// An argument with frame length fl over the whole agreed frame, each of its
// cells (of shape `cell`) repeated rep times in place.
Array over_frame(const Array& a, size_t fl, std::span<const Dim> cell, uint64_t rep, const Agreement& ag) {
  if (rep <= 1 && fl == ag.frame.size()) return a;
  std::vector<Dim> s(ag.frame.begin(), ag.frame.end());
  s.insert(s.end(), cell.begin(), cell.end());
  Shape shape(std::span<const Dim>(s.data(), s.size()));
  if (rep <= 1) return Array::make(std::move(shape), a.data);
  return Array::make(std::move(shape), repeated_cells(a.data, product_of(cell), rep));
}

}  // namespace

namespace {

// ---- monads whose result type follows the values

// The floor and ceiling (integers where every atom of a call fits, else
// floats), the root and the logarithm (complex numbers below 0).
std::optional<ScalarMonad> valued_monad(const Verb& v) {
  const Prim* p = v.as_prim();
  if (!p || !p->monad.is(MonadTag::Scalar)) return std::nullopt;
  switch (const ScalarMonad op = p->monad.scalar_fn()) {
    case ScalarMonad::Floor:
    case ScalarMonad::Ceil:
    case ScalarMonad::Sqrt:
    case ScalarMonad::Ln: return op;
    default: return std::nullopt;
  }
}

// k of k@v, and of k&v and k∘v applied to one argument, when k is a valued
// monad; v is set to what it applies to.
std::optional<ScalarMonad> valued_atop(const Verb& u, bool dyad, const Verb*& v) {
  const VerbPtr *k = nullptr, *in = nullptr;
  if (const auto* a = u.get_if<Verb::Atop>()) k = &a->u, in = &a->v;
  else if (const auto* c = u.get_if<Verb::Compose>(); c && !dyad) k = &c->u, in = &c->v;
  else if (const auto* b = u.get_if<Verb::Beside>(); b && !dyad) k = &b->f, in = &b->g;
  if (!k || !*k || !*in) return std::nullopt;
  auto op = valued_monad(**k);
  if (op) v = in->get();
  return op;
}

// A valued monad applied once to every `group` atoms in a row: the calls
// whose results the cells' assembly joins.
struct Valued {
  ScalarMonad op;
  size_t group;
};

size_t trailing_count(std::span<const Dim> shape, size_t r) {
  return product_of(shape.subspan(shape.size() - std::min(r, shape.size())));
}

// op of every group of a's atoms, as the separate calls' results assembled
// give it, when every atom of a is what its own cell gave, of a's type; one
// says whether all the calls give the one type. Declines where a call would
// leave the reals (that call's complex results would make the others complex
// by another route) or fail.
std::optional<Array> valued_whole(ScalarMonad op, size_t group, const Array& a, bool& one, Ctx& ctx, Span span) {
  one = true;
  if (!plain_number(a.dtype()) || a.is_sparse()) return std::nullopt;
  const bool root_or_log = op == ScalarMonad::Sqrt || op == ScalarMonad::Ln;
  // A NaN alone in its call takes the complex path.
  if (root_or_log && a.dtype() == DType::F64 && data_holds_nan(a.data)) return std::nullopt;
  auto r = scalar_monad(op, a, ctx.cfg.scalar_cfg(), span);
  if (!r || r->shape != a.shape || !plain_number(r->dtype())) return std::nullopt;
  if (a.dtype() != DType::F64 || root_or_log || r->dtype() != DType::F64) return std::move(*r);
  // Floats where some atom's floor or ceiling is past the integers: a call
  // whose atoms all fit gave integers, which the assembly makes floats again
  // (a zero without its sign). The calls are all floats only if none fits.
  auto& v = r->data.to_mut<double>();
  size_t fitting = 0;
  for (size_t g = 0; g < v.size(); g += group) {
    const size_t e = std::min(v.size(), g + group);
    bool fits = true;
    for (size_t i = g; i < e && fits; ++i) fits = v[i] >= -kIntLimit && v[i] < kIntLimit;
    if (!fits) continue;
    ++fitting;
    for (size_t i = g; i < e; ++i) v[i] += 0.0;
  }
  one = fitting == 0;
  return std::move(*r);
}

// The valued monads of u from the outside in, each with its group, and the
// verb below them (null when the last is a valued monad applied to the
// argument itself). r is the rank of u's cells; ranks above a valued monad
// cut its calls into cells of their own.
const Verb* valued_layers(const Verb& u, std::span<const Dim> shape, size_t r, std::vector<Valued>& out) {
  const Verb* w = &u;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    if (const auto* rk = w->get_if<Verb::Rank>()) {
      if (!rk->u) return w;
      r = effective_rank(rk->ranks.r[0], r);
      w = rk->u.get();
      continue;
    }
    if (auto op = valued_monad(*w)) {
      out.push_back({*op, trailing_count(shape, r)});
      return nullptr;
    }
    const Verb* in = nullptr;
    auto op = valued_atop(*w, false, in);
    if (!op) return w;
    out.push_back({*op, trailing_count(shape, r)});
    w = in;
  }
  return w;
}

// The layers applied from the inside out; each takes atoms of one type.
std::optional<Array> valued_apply(std::span<const Valued> layers, Array a, bool one_type, Ctx& ctx, Span span) {
  for (size_t i = layers.size(); i-- > 0;) {
    bool one = true;
    auto r = valued_whole(layers[i].op, layers[i].group, a, one, ctx, span);
    if (!r || ((i > 0 || one_type) && !one)) return std::nullopt;
    a = std::move(*r);
  }
  return a;
}

// ---- one side's atoms against runs of the other's

// x f y where each atom of the short side meets `run` consecutive atoms of
// the long side (a column of atoms against the rows of a table), for the sum,
// difference and product, in one pass without spreading the short side.
// Floats give what the element functions give wherever no NaN results (a NaN
// result declines: an infinity by zero, a NaN argument, J's error); integers
// decline on overflow.
template <class T, class L, class S, class Op>
std::optional<Data> run_pass(const L* lp, const S* sp, size_t n, size_t run, Op op) {
  auto [out, ok] = par::fill_overwrite<T>(n, [&](size_t first, std::span<T> chunk) {
    const size_t end = first + chunk.size();
    T* o = chunk.data() - first;
    bool bad = false;
    size_t q = first / run, p = first;
    for (size_t stop = std::min(end, (q + 1) * run); p < end; ++q, stop = std::min(end, stop + run)) {
      const S sv = sp[q];
      for (; p < stop; ++p) bad |= op(lp[p], sv, o[p]);
    }
    return !bad;
  });
  if (!ok) return std::nullopt;
  return Data::from_vec<T>(std::move(out));
}

template <class L, class S>
std::optional<Data> run_pass_typed(ScalarDyad f, const L* lp, const S* sp, bool long_left, size_t n, size_t run) {
  if constexpr (std::is_same_v<L, double> || std::is_same_v<S, double>) {
    auto go = [&](auto g) {
      return run_pass<double>(lp, sp, n, run, [g](L a, S b, double& o) {
        o = g(static_cast<double>(a), static_cast<double>(b));
        return o != o;
      });
    };
    switch (f) {
      case ScalarDyad::Add: return go([](double a, double b) { return a + b; });
      case ScalarDyad::Sub:
        if (long_left) return go([](double a, double b) { return a - b; });
        return go([](double a, double b) { return b - a; });
      default: return go([](double a, double b) { return a * b; });
    }
  } else {
    auto go = [&](auto g) {
      return run_pass<int64_t>(lp, sp, n, run, [g](L a, S b, int64_t& o) {
        return g(static_cast<int64_t>(a), static_cast<int64_t>(b), &o);
      });
    };
    switch (f) {
      case ScalarDyad::Add: return go([](int64_t a, int64_t b, int64_t* o) { return __builtin_add_overflow(a, b, o); });
      case ScalarDyad::Sub:
        if (long_left) return go([](int64_t a, int64_t b, int64_t* o) { return __builtin_sub_overflow(a, b, o); });
        return go([](int64_t a, int64_t b, int64_t* o) { return __builtin_sub_overflow(b, a, o); });
      default: return go([](int64_t a, int64_t b, int64_t* o) { return __builtin_mul_overflow(a, b, o); });
    }
  }
}

std::optional<Array> try_runs(ScalarDyad f, const Array& lg, const Array& sh, bool long_left, size_t run,
                              const Shape& shape) {
  if (f != ScalarDyad::Add && f != ScalarDyad::Sub && f != ScalarDyad::Mul) return std::nullopt;
  const DType lt = lg.dtype(), st = sh.dtype();
  if (lt == DType::Bool && st == DType::Bool) return std::nullopt;
  const size_t n = lg.count();
  std::optional<Data> d;
  auto with_short = [&](const auto* lp) {
    switch (st) {
      case DType::F64: d = run_pass_typed(f, lp, sh.data.as_span<double>().data(), long_left, n, run); break;
      case DType::I64: d = run_pass_typed(f, lp, sh.data.as_span<int64_t>().data(), long_left, n, run); break;
      default: d = run_pass_typed(f, lp, sh.data.as_span<uint8_t>().data(), long_left, n, run); break;
    }
  };
  switch (lt) {
    case DType::F64: with_short(lg.data.as_span<double>().data()); break;
    case DType::I64: with_short(lg.data.as_span<int64_t>().data()); break;
    default: with_short(lg.data.as_span<uint8_t>().data()); break;
  }
  if (!d) return std::nullopt;
  return Array::make(shape, std::move(*d));
}

}  // namespace

std::optional<Array> try_scalar_chain(const Verb& u0, const Array& y, size_t cell_rank, Ctx& ctx, Span span,
                                      bool one_type) {
  if (y.count() == 0 || y.is_sparse() || !plain_number(y.dtype())) return std::nullopt;
  // APL's extension gives a one-atom cell the shape of the other side.
  if (ctx.cfg.is_apl() && cell_rank > 0 && cell_rank <= y.rank() &&
      product_of(std::span<const Dim>(y.shape.end() - cell_rank, y.shape.end())) == 1)
    return std::nullopt;
  std::vector<Valued> layers;
  const Verb* u = valued_layers(u0, y.shape, cell_rank, layers);
  if (!u) return valued_apply(layers, y, one_type, ctx, span);
  // The floor or ceiling of halved integers in one pass: the quotients by 2, bit for bit.
  if (layers.size() == 1)
    if (const Prim* p = u->as_prim(); p && p->monad.is(MonadTag::Scalar) && p->monad.scalar_fn() == ScalarMonad::Halve)
      if (auto q = try_divide_rounded(layers[0].op, ScalarDyad::DivJ, y, Array::scalar_i64(2), ctx.cfg.scalar_cfg()))
        return q;
  Chain chain(*ctx.env);
  Info lane = chain.mono(*u, Lane{y.dtype() == DType::F64, false}, 0);
  if (!lane || (lane->nan && nan_refuses(ctx, y))) return std::nullopt;
  auto r = u->monad(y, ctx, span);
  if (!r || r->shape != y.shape) return std::nullopt;
  if (lane->sw && !integral(r->dtype())) return std::nullopt;
  if (!layers.empty()) return valued_apply(layers, std::move(*r), one_type, ctx, span);
  return std::move(*r);
}

std::optional<Array> try_scalar_chain_dyad(const Verb& u0, const Array& x, const Array& y, size_t lfl, size_t rfl,
                                           const Agreement& ag, Ctx& ctx, Span span, bool one_type) {
  if (x.count() == 0 || y.count() == 0 || x.is_sparse() || y.is_sparse()) return std::nullopt;
  if (!plain_number(x.dtype()) || !plain_number(y.dtype())) return std::nullopt;
  std::span<const Dim> lc(x.shape.begin() + lfl, x.shape.end()), rc(y.shape.begin() + rfl, y.shape.end());
  // Cells of one shape, or an atom beside a cell: every pair meets atom by
  // atom, whatever ranks the verb takes inside.
  const bool same = std::equal(lc.begin(), lc.end(), rc.begin(), rc.end());
  if (!same && !lc.empty() && !rc.empty()) return std::nullopt;
  // APL's extension gives a one-atom cell the shape of the other side.
  if (ctx.cfg.is_apl() && ((!lc.empty() && product_of(lc) == 1) || (!rc.empty() && product_of(rc) == 1)))
    return std::nullopt;
  std::span<const Dim> cell = lc.empty() ? rc : lc;
  std::vector<Dim> whole(ag.frame.begin(), ag.frame.end());
  whole.insert(whole.end(), cell.begin(), cell.end());

  // Valued monads over what the dyad below them gives (u@v): ranks between
  // them keep the cells of one shape, or an atom beside a cell.
  std::vector<Valued> layers;
  const Verb* u = &u0;
  for (size_t lr = lc.size(), rr = rc.size(), depth = 0; depth < size_t(kMaxDepth); ++depth) {
    if (const auto* rk = u->get_if<Verb::Rank>(); rk && rk->u) {
      const size_t l = effective_rank(rk->ranks.r[1], lr), r = effective_rank(rk->ranks.r[2], rr);
      if (lr == rr && l != r) return std::nullopt;
      lr = lr == 0 ? 0 : l;
      rr = rr == 0 ? 0 : r;
      u = rk->u.get();
      continue;
    }
    const Verb* in = nullptr;
    auto op = valued_atop(*u, true, in);
    if (!op) break;
    layers.push_back({*op, trailing_count(whole, std::max(lr, rr))});
    u = in;
  }

  Chain chain(*ctx.env);
  Info lane = chain.dy(*u, Lane{x.dtype() == DType::F64, false, 1}, Lane{y.dtype() == DType::F64, false, 2}, 0);
  if (!lane || (lane->nan && (nan_refuses(ctx, x) || nan_refuses(ctx, y)))) return std::nullopt;
  // An atom beside a cell takes the cell's shape only through a function of both.
  if ((lc.size() < rc.size() && !(lane->from & 2)) || (rc.size() < lc.size() && !(lane->from & 1)))
    return std::nullopt;

  auto total = limits::elements(whole, span);
  if (!total || !check_memory(*total, 3 * sizeof(double), span)) return std::nullopt;
  // Each side over the whole frame and cell; a whole atom extends by itself.
  auto side = [&](const Array& a, size_t fl, std::span<const Dim> own, uint64_t rep) {
    if (a.rank() == 0) return a;
    Array s = over_frame(a, fl, own, rep, ag);
    if (own.size() == cell.size()) return s;
    return Array::make(Shape(std::span<const Dim>(whole.data(), whole.size())),
                       repeated_cells(s.data, 1, product_of(cell)));
  };
  Array xs = side(x, lfl, lc, ag.left_repeat), ys = side(y, rfl, rc, ag.right_repeat);
  // The floor or ceiling of integer quotients in one pass: integers alike in
  // every call.
  if (layers.size() == 1 && !lane->sw)
    if (const Prim* p = u->as_prim(); p && p->dyad.is(DyadTag::Scalar))
      if (auto q = try_divide_rounded(layers[0].op, p->dyad.scalar_fn(), xs, ys, ctx.cfg.scalar_cfg());
          q && q->shape == Shape(std::span<const Dim>(whole.data(), whole.size())))
        return q;
  auto r = u->dyad(xs, ys, ctx, span);
  if (!r || r->shape != Shape(std::span<const Dim>(whole.data(), whole.size()))) return std::nullopt;
  if (lane->sw && !integral(r->dtype())) return std::nullopt;
  if (!layers.empty()) return valued_apply(layers, std::move(*r), one_type, ctx, span);
  return std::move(*r);
}

std::optional<Array> try_scalar_frames(ScalarDyad f, const Array& x, const Array& y, size_t lfl, size_t rfl,
                                       const Agreement& ag, Ctx& ctx, Span span) {
  if (x.count() == 0 || y.count() == 0 || x.is_sparse() || y.is_sparse()) return std::nullopt;
  if (!plain_number(x.dtype()) || !plain_number(y.dtype())) return std::nullopt;
  Info lane = dyad_lane(f, Lane{x.dtype() == DType::F64, false}, Lane{y.dtype() == DType::F64, false});
  std::span<const Dim> lc(x.shape.begin() + lfl, x.shape.end()), rc(y.shape.begin() + rfl, y.shape.end());
  // A product's rule beside a NaN is one for every call of two or more atoms.
  const bool many = f == ScalarDyad::Mul && std::max(product_of(lc), product_of(rc)) >= 2;
  if (!lane || (lane->nan && !many && (nan_refuses(ctx, x) || nan_refuses(ctx, y)))) return std::nullopt;
  const size_t m = std::min(lc.size(), rc.size());
  if (!std::equal(lc.begin(), lc.begin() + m, rc.begin())) return std::nullopt;
  // APL cells meet by equal shapes, or a scalar cell beside one of other than one atom.
  if (ctx.cfg.is_apl() && lc.size() != rc.size() && (m != 0 || product_of(lc.empty() ? rc : lc) == 1))
    return std::nullopt;

  // A result the loop would refuse is left to it, before anything is spread.
  std::vector<Dim> whole(ag.frame.begin(), ag.frame.end());
  whole.insert(whole.end(), lc.size() >= rc.size() ? lc.begin() : rc.begin(), lc.size() >= rc.size() ? lc.end() : rc.end());
  auto total = limits::elements(whole, span);
  if (!total || !check_memory(*total, 3 * sizeof(double), span)) return std::nullopt;

  // One side whose atoms each meet a run of the other's, which covers the
  // whole frame: read in place.
  {
    const bool left_long = lc.size() > rc.size() || (lc.size() == rc.size() && ag.right_repeat > 1);
    const Array& lg = left_long ? x : y;
    const Array& sh = left_long ? y : x;
    const uint64_t rep = left_long ? ag.right_repeat : ag.left_repeat;
    std::span<const Dim> sc = left_long ? rc : lc;
    const size_t run = *total / std::max<size_t>(1, sh.count());
    if (lg.count() == *total && run >= 2 && (rep <= 1 || product_of(sc) == 1) && sh.count() * run == *total)
      if (auto r = try_runs(f, lg, sh, left_long, run, Shape(std::span<const Dim>(whole.data(), whole.size()))))
        return std::move(*r);
  }
  // Both sides over the whole frame, each keeping its own cell shape.
  Array xs = over_frame(x, lfl, lc, ag.left_repeat, ag), ys = over_frame(y, rfl, rc, ag.right_repeat, ag);
  // Short runs of one atom read faster spread out than by the repeating loop.
  if (lc.size() != rc.size()) {
    const bool left_short = lc.size() < rc.size();
    std::span<const Dim> longer = left_short ? rc : lc;
    const size_t run = product_of(longer.subspan(m));
    if (run >= 2 && run < 256) {
      Array& a = left_short ? xs : ys;
      std::vector<Dim> s(ag.frame.begin(), ag.frame.end());
      s.insert(s.end(), longer.begin(), longer.end());
      a = Array::make(Shape(std::span<const Dim>(s.data(), s.size())), repeated_cells(a.data, 1, run));
    }
  }
  ScalarCfg cfg = ctx.cfg.scalar_cfg();
  cfg.agree_apl = false;
  // A J minimum or maximum takes the side beside a NaN that one pair of
  // cells would take, not the side the spread arguments would.
  if (!cfg.apl && (f == ScalarDyad::Min || f == ScalarDyad::Max) && !(cfg.count_hint && cfg.count_hint->kind <= 1)) {
    const bool left = min_max_left_wins(x.dtype(), product_of(lc), y.dtype(), product_of(rc));
    cfg.count_hint = CountHint{cfg.count_hint ? cfg.count_hint->count : uint64_t(*total), uint8_t(left ? 1 : 0)};
  }
  auto r = scalar_dyad(f, xs, ys, cfg, span);
  if (!r) return std::nullopt;
  if (lane->sw && !integral(r->dtype())) return std::nullopt;
  return std::move(*r);
}

namespace {

bool is_tally(const Verb& v) {
  const Prim* p = v.as_prim();
  return p && p->monad.is(MonadTag::Tally);
}

// A fold by + * <. or >. (the folds whose result type follows the argument's).
bool is_plain_fold(const Verb& v) {
  const auto* red = v.get_if<Verb::Reduce>();
  const Prim* ip = red && red->u ? red->u->as_prim() : nullptr;
  if (!ip || !ip->dyad.is(DyadTag::Scalar)) return false;
  switch (ip->dyad.scalar_fn()) {
    case ScalarDyad::Add:
    case ScalarDyad::Mul:
    case ScalarDyad::Min:
    case ScalarDyad::Max: return true;
    default: return false;
  }
}

}  // namespace

std::optional<Array> try_fork_of_folds(const Verb& u, int64_t r, bool pure, const Array& y, Ctx& ctx, Span span) {
  const auto* k = u.get_if<Verb::Fork>();
  if (!k || !k->f || !k->g || !k->h) return std::nullopt;
  const Prim* gp = k->g->as_prim();
  if (!gp || !gp->dyad.is(DyadTag::Scalar)) return std::nullopt;
  if (y.count() == 0 || y.is_sparse() || !plain_number(y.dtype())) return std::nullopt;
  const size_t e = effective_rank(r, y.rank()), f = y.rank() - e;
  std::span<const Dim> frame(y.shape.begin(), f);
  // Each tine's results over the frame, one atom a cell, all of one type; the
  // tally as one atom, which g extends over the other tine's frame (no
  // count-dependent rule applies: a NaN beside such a function is refused below).
  auto side = [&](const Verb& t) -> std::optional<Array> {
    if (is_tally(t)) {
      auto n = t.monad(y.to_row_major().cell_at(f, 0), ctx, span);
      if (!n || n->rank() != 0) return std::nullopt;
      return std::move(*n);
    }
    if (!is_plain_fold(t)) return std::nullopt;
    auto a = rank_monad(t, r, pure, y, ctx, span);
    if (!a || a->shape != Shape(frame) || !plain_number(a->dtype())) return std::nullopt;
    // A float total of integers may be one overflowing cell among exact ones.
    if (a->dtype() == DType::F64 && y.dtype() != DType::F64) return std::nullopt;
    return std::move(*a);
  };
  std::optional<Array> a = side(*k->f);
  if (!a) return std::nullopt;
  std::optional<Array> b = side(*k->h);
  if (!b) return std::nullopt;
  if (a->rank() == 0 && b->rank() == 0) a = replicate_atom(*a, frame);
  Info lane = dyad_lane(gp->dyad.scalar_fn(), Lane{a->dtype() == DType::F64, false}, Lane{b->dtype() == DType::F64, false});
  if (!lane || (lane->nan && (nan_refuses(ctx, *a) || nan_refuses(ctx, *b)))) return std::nullopt;
  auto z = scalar_dyad(gp->dyad.scalar_fn(), *a, *b, ctx.cfg.scalar_cfg(), span);
  if (!z || (lane->sw && !integral(z->dtype()))) return std::nullopt;
  return std::move(*z);
}

}  // namespace rarare::verb
