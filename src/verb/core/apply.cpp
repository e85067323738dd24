// Verb application: the nesting limit, the two entry points and the dispatch over the kinds of verb;
// a scalar function of one or two plain atoms is computed at the entry point by its element rule,
// the result built in the place it is returned to. Sparse and column-major arguments are converted
// apart from the entry points; each dispatch takes the kinds a cell loop meets most by a switch
// and the rest by the whole table, apart.
//
// The few forms still to come answer NotYet with what they are; the kinds the
// core gives meaning itself (trains, bonds, compositions, rank,
// each, fit, fill, explicit calls, names, deferred verbs) run here.
#include "verb/core/apply.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "sparse/forms.h"
#include "verb/core/calls.h"
#include "verb/core/assemble.h"
#include "verb/structure/axis.h"
#include "verb/core/boxes.h"
#include "verb/core/cell_prims.h"
#include "verb/math/inner.h"
#include "verb/math/series.h"
#include "verb/reduce/insert.h"
#include "verb/scalar/drivers.h"
#include "verb/core/monad_table.h"
#include "verb/core/rank.h"
#include "verb/core/scalar_cells.h"
#include "verb/cut/cut.h"
#include "verb/scan/scan.h"
#include "verb/select/amend.h"
#include "verb/search/search.h"
#include "verb/select/select.h"
#include "verb/structure/structure.h"
#include "verb/math/table.h"
#include "verb/ops/ops.h"
#include "verb/order/by_grade.h"

namespace rarare::verb {

namespace {

thread_local uint32_t NESTING = 0;

Error no_dyad(const Verb& v, Span span) {
  return Error(ErrorKind::Domain, v.name() + " has no dyadic meaning", span);
}

// The six monadic codes that read a sparse argument themselves.
bool reads_sparse(const Verb& v) {
  const Prim* p = v.as_prim();
  if (!p) return false;
  switch (p->monad.tag()) {
    case MonadTag::ShapeOf:
    case MonadTag::Tally:
    case MonadTag::Echo:
    case MonadTag::TypeCode:
    case MonadTag::Format:
    case MonadTag::Sparse: return true;
    default: return false;
  }
}

// y's atoms taken cyclically into an array of the given shape.
Array reshaped(std::span<const Dim> shape, const Array& r) {
  Array src = r.densified().to_row_major();
  Shape s(shape);
  const size_t n = s.count(), m = src.count();
  if (n == m) return Array::make(std::move(s), src.data);
  Data out = Data::empty(src.dtype());
  if (m > 0)
    for (size_t i = 0; i < n; ++i) out.push_from(src.data, i % m);
  return Array::make(std::move(s), std::move(out));
}

// ---- monadic pieces

// The result of an atom route: a plain atom of one of three types, or none
// (the route declined). Becomes the Array in the place it is returned to.
struct AtomOut {
  DType t = DType::Box;  // Box: declined
  uint8_t b = 0;
  int64_t i = 0;
  double d = 0;

  static AtomOut of_bool(bool v) { AtomOut o; o.t = DType::Bool; o.b = v; return o; }
  static AtomOut of_i64(int64_t v) { AtomOut o; o.t = DType::I64; o.i = v; return o; }
  static AtomOut of_f64(double v) { AtomOut o; o.t = DType::F64; o.d = v; return o; }
  explicit operator bool() const { return t != DType::Box; }
  operator Array() const {  // NOLINT: converts where the result is built
    if (t == DType::I64) return Array::scalar_i64(i);
    if (t == DType::F64) return Array::scalar_f64(d);
    return Array::scalar_bool(b);
  }
};

// The element of a plain rank-0 array of type T: inline without a visit,
// any other form through its buffer.
template <class T>
[[gnu::noinline, gnu::cold]] T atom_elem_held(const Array& a) {
  return a.data.as_span<T>()[0];
}
template <class T>
[[gnu::always_inline]] inline T atom_elem(const Array& a) {
  return a.data.form() == BufForm::Inline ? a.data.inline_first<T>() : atom_elem_held<T>(a);
}

// An integer or float atom under the monads a loop's counters meet most (and
// floor and ceiling, under the tolerance), by the element rule itself; an
// overflow, and every other case, declines.
AtomOut try_atom_monad(ScalarMonad op, const Array& y, const Tol& tol) {
  if (y.rank() != 0 || y.is_sparse()) return {};
  if (y.dtype() == DType::F64) {
    const double v = atom_elem<double>(y);
    switch (op) {
      case ScalarMonad::Floor:
      case ScalarMonad::Ceil: {
        if (!fast_routes()) return {};
        const FloorAtom r = floor_atom(op == ScalarMonad::Floor, v, tol);
        return r.is_int ? AtomOut::of_i64(r.i) : AtomOut::of_f64(r.d);
      }
      case ScalarMonad::Inc: return AtomOut::of_f64(v + 1);
      case ScalarMonad::Dec: return AtomOut::of_f64(v - 1);
      case ScalarMonad::Neg: return AtomOut::of_f64(-v);
      case ScalarMonad::OneMinus: return AtomOut::of_f64(1 - v);
      case ScalarMonad::Double: return AtomOut::of_f64(v + v);
      case ScalarMonad::Square: return AtomOut::of_f64(v * v);
      case ScalarMonad::Halve: return AtomOut::of_f64(v * 0.5);
      default: return {};
    }
  }
  if (y.dtype() != DType::I64) return {};
  const int64_t a = atom_elem<int64_t>(y);
  if (op == ScalarMonad::Halve) return AtomOut::of_f64(static_cast<double>(a) * 0.5);
  int64_t r = 0;
  bool over = false;
  switch (op) {
    case ScalarMonad::Inc: over = __builtin_add_overflow(a, 1, &r); break;
    case ScalarMonad::Dec: over = __builtin_sub_overflow(a, 1, &r); break;
    case ScalarMonad::Neg: over = __builtin_sub_overflow(0, a, &r); break;
    case ScalarMonad::OneMinus: over = __builtin_sub_overflow(1, a, &r); break;
    case ScalarMonad::Double: over = __builtin_add_overflow(a, a, &r); break;
    case ScalarMonad::Square: over = __builtin_mul_overflow(a, a, &r); break;
    case ScalarMonad::Signum: r = (a > 0) - (a < 0); break;
    case ScalarMonad::Floor:
    case ScalarMonad::Ceil: r = a; break;
    default: return {};
  }
  if (over) return {};
  return AtomOut::of_i64(r);
}

// Whether # of y is y's item count read off its shape, without the table: a
// dense argument that is not exact (whose count would be).
[[gnu::always_inline]] inline bool direct_tally(const Prim* p, const Array& y) {
  return p && p->monad.is(MonadTag::Tally) && !y.is_sparse() && y.dtype() != DType::Ext && y.dtype() != DType::Rat &&
         fast_routes();
}
[[gnu::always_inline]] inline Array item_count(const Array& y) {
  return Array::scalar_i64(y.rank() == 0 ? 1 : static_cast<int64_t>(y.shape[0]));
}

Result<Array> prim_monad(const Verb& v, const Prim& p, const Array& y, Ctx& ctx, Span span) {
  if (p.monad.is(MonadTag::Scalar)) {
    if (AtomOut r = try_atom_monad(p.monad.scalar_fn(), y, ctx.cfg.tol)) return r;
    return scalar_monad(p.monad.scalar_fn(), y, ctx.cfg.scalar_cfg(), span);
  }
  if (p.monad.is(MonadTag::Open) && y.dtype() != DType::Box) return y;
  if (p.monad.is(MonadTag::Open) && ctx.cfg.is_apl()) {
    if (is_mixed_simple(y)) return y;
    if (p.ranks[0] == 0)
      if (auto mixed = mix_scalars(y)) return std::move(*mixed);
  }
  if (opens_to_itself(p, y, ctx.cfg.is_apl())) return y;
  const size_t cell = effective_rank(p.ranks[0], y.rank());
  const size_t frame = y.rank() - cell;
  if (frame == 0) return monad_op(p, y, ctx, span);
  return prim_monad_frame(p, frame, v.is_pure(), y, ctx, span);
}

Result<Array> each_monad(const Verb& v, const Verb::Each& e, const Array& y0, Ctx& ctx, Span span) {
  const Array y = y0.to_row_major();
  const size_t n = y.count();
  if (n == 0 && e.mode == EncloseMode::Always) return Array::make(y.shape, Data::empty(DType::Box));
  if (auto r = try_each_prim(*e.u, e.mode, y, ctx, span)) return std::move(*r);
  // A chain of scalar functions over simple numbers: one pass, then each
  // result atom enclosed as the cells would be.
  if (auto whole = try_scalar_chain(*e.u, y, 0, ctx, span, e.mode == EncloseMode::Always))
    return e.mode == EncloseMode::Always ? boxed_elements(*whole) : std::move(*whole);
  // Results kept bare: those each encloses become the boxes of the result
  // directly, which is what assembling their enclosures gives.
  const bool boxes = y.dtype() == DType::Box && !y.is_sparse();
  auto job = [&](size_t i, Ctx& c) -> Result<Array> {
    if (boxes) {
      const Array& b = y.data.as_span<Array>()[i];  // read in place when no conversion is needed
      if (!b.is_sparse() && b.layout == Layout::RowMajor) return e.u->monad(b, c, span);
      return e.u->monad(b.densified().to_row_major(), c, span);
    }
    if (y.dtype() != DType::Box) return e.u->monad(frame_cell(y, y.rank(), i), c, span);  // opens to itself
    return e.u->monad(open_cell(frame_cell(y, y.rank(), i)), c, span);
  };
  RR_TRY(auto results, each_cell_vec(n, n, v.is_pure(), ctx, job));
  return each_results(y.shape, std::move(results), e.mode, span);
}

Result<Array> under_ravel(const VerbPtr& u, const Array& y, Ctx& ctx, Span span) {
  Dim n = y.count();
  Array r = Array::make(Shape::list(n), y.to_row_major().data);
  RR_TRY(Array out, u->monad(r, ctx, span));
  if (out.count() == 0 && n > 0)
    return fail(ErrorKind::Length, "u&., has no atom to put back under the shape", span);
  return reshaped(y.shape, out);
}

Result<Array> monad_filled(const VerbPtr& u, const FillAtom& f, const Array& y, Ctx& ctx, Span span) {
  const Prim* p = u->as_prim();
  if (y.dtype() == DType::Box && p && p->monad.is(MonadTag::Open)) {
    Array yd = y.densified().to_row_major();
    auto elems = yd.elems<Array>();
    std::vector<Array> contents(elems.begin(), elems.end());
    RR_TRY(auto padded, padded_with(std::move(contents), f, span));
    Vec<Array> boxes(padded.begin(), padded.end());
    Array again = Array::from_vec<Array>(std::move(boxes), yd.shape);
    return ctx.with_fill(f, *u, nullptr, again, span);
  }
  return ctx.with_fill(f, *u, nullptr, y, span);
}

Result<Array> dyad_filled(const VerbPtr& u, const FillAtom& f, const Array& x, const Array& y, Ctx& ctx, Span span) {
  const Prim* p = u->as_prim();
  if (y.count() > 0 && p && (p->dyad.is(DyadTag::Take) || p->dyad.is(DyadTag::Drop)))
    RR_CHECK(fitted_fill(y, f, span));
  return ctx.with_fill(f, *u, &x, y, span);
}

Tol fitted(const Ctx& ctx, double ct) {
  Tol t = ctx.cfg.tol;
  t.ct = ct;
  return t;
}

// The Boolean atom of a comparison of two plain values.
template <class T>
AtomOut atom_compared(ScalarDyad op, T a, T b) {
  switch (op) {
    case ScalarDyad::Eq: return AtomOut::of_bool(a == b);
    case ScalarDyad::Ne: return AtomOut::of_bool(a != b);
    case ScalarDyad::Lt: return AtomOut::of_bool(a < b);
    case ScalarDyad::Le: return AtomOut::of_bool(a <= b);
    case ScalarDyad::Gt: return AtomOut::of_bool(a > b);
    default: return AtomOut::of_bool(a >= b);
  }
}

// A Boolean, integer or float atom's element as an integer or a float.
[[gnu::always_inline]] inline int64_t atom_int(const Array& a, DType t) {
  return t == DType::I64 ? atom_elem<int64_t>(a) : int64_t{atom_elem<uint8_t>(a)};
}
[[gnu::always_inline]] inline double atom_double(const Array& a, DType t) {
  switch (t) {
    case DType::F64: return atom_elem<double>(a);
    case DType::I64: return static_cast<double>(atom_elem<int64_t>(a));
    default: return atom_elem<uint8_t>(a) ? 1.0 : 0.0;
  }
}

// Two float or two integer atoms under the arithmetic a cell body meets
// most, by the element rule itself: what the whole-array path gives, without
// its set-up. An integer overflow, and every other case, declines.
AtomOut try_atom_pair(ScalarDyad op, const Array& x, const Array& y, const Ctx& ctx, Span span) {
  const DType xt = x.dtype(), yt = y.dtype();
  auto real = [](DType d) { return d == DType::F64 || d == DType::I64 || d == DType::Bool; };
  DType t;
  if ((xt == DType::F64 && real(yt)) || (yt == DType::F64 && real(xt))) t = DType::F64;
  else if ((xt == DType::I64 && (yt == DType::I64 || yt == DType::Bool)) || (xt == DType::Bool && yt == DType::I64))
    t = DType::I64;
  else return {};
  if (t == DType::F64 && is_comparison(op)) {
    // Exactly equal, or apart by more than twice any tolerance allows: the
    // order is then the plain one. NaNs, infinities, integers past 2^53 and
    // near pairs decline.
    auto exact_double = [](const Array& a, DType at, double& d) {
      if (at == DType::F64) {
        d = atom_elem<double>(a);
        return std::isfinite(d);
      }
      const int64_t i = atom_int(a, at);
      d = static_cast<double>(i);
      return i >= -(int64_t{1} << 53) && i <= (int64_t{1} << 53);
    };
    double a = 0, b = 0;
    if (!exact_double(x, xt, a) || !exact_double(y, yt, b)) return {};
    if (a != b && !(std::fabs(a - b) > 2 * ctx.cfg.tol.ct * std::max(std::fabs(a), std::fabs(b)))) return {};
    return atom_compared(op, a, b);
  }
  if (t == DType::I64 && (is_comparison(op) || op == ScalarDyad::Residue)) {
    const int64_t a = atom_int(x, xt), b = atom_int(y, yt);
    if (op == ScalarDyad::Residue) return AtomOut::of_i64(intrule::residue(a, b));
    return atom_compared(op, a, b);
  }
  switch (op) {
    case ScalarDyad::Add:
    case ScalarDyad::Sub:
    case ScalarDyad::Mul:
    case ScalarDyad::Min:
    case ScalarDyad::Max: break;
    case ScalarDyad::Residue:
      if (t == DType::F64) break;
      return {};
    case ScalarDyad::DivJ:
    case ScalarDyad::DivApl: {
      if (t == DType::F64) break;
      const int64_t a = atom_int(x, xt), b = atom_int(y, yt);
      if (a == std::numeric_limits<int64_t>::min() || b == std::numeric_limits<int64_t>::min() ||
          std::max(std::abs(a), std::abs(b)) > (int64_t{1} << 53))
        return {};
      t = DType::F64;  // a quotient of integers is a float
      break;
    }
    default: return {};
  }
  if (t == DType::F64) {
    const double a = atom_double(x, xt), b = atom_double(y, yt);
    if (std::isnan(a) || std::isnan(b)) return {};
    auto r = f64_op(op, ctx.cfg.tol, span, a, b);
    if (!r) return {};  // the whole-array route gives the error
    return AtomOut::of_f64(*r);
  }
  const int64_t a = atom_int(x, xt), b = atom_int(y, yt);
  int64_t r = 0;
  switch (op) {
    case ScalarDyad::Add:
      if (__builtin_add_overflow(a, b, &r)) return {};
      break;
    case ScalarDyad::Sub:
      if (__builtin_sub_overflow(a, b, &r)) return {};
      break;
    case ScalarDyad::Mul:
      if (__builtin_mul_overflow(a, b, &r)) return {};
      break;
    case ScalarDyad::Min: r = std::min(a, b); break;
    default: r = std::max(a, b); break;
  }
  return AtomOut::of_i64(r);
}

template <class... Ts>
struct Overload : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overload(Ts...) -> Overload<Ts...>;

template <class K, class... Ks>
inline constexpr bool kind_in = (std::is_same_v<K, Ks> || ...);

// The kinds the switches of monad_rows and dyad_rows serve before their
// tables, which then never meet them.
template <class K>
inline constexpr bool kMonadSwitch =
    kind_in<K, Prim, Verb::Explicit, Verb::BondLeft, Verb::BondRight, Verb::Rank, Verb::Hook, Verb::Agenda,
            Verb::PowerV, Verb::Reduce, Verb::Fork, Verb::NounFork, Verb::Atop, Verb::Compose, Verb::Each,
            Verb::Named, Verb::SelfRef, Verb::Constant, Verb::Commute, Verb::PowerN>;
template <class K>
inline constexpr bool kDyadSwitch = kind_in<K, Prim, Verb::Rank, Verb::Each, Verb::Explicit, Verb::Fork, Verb::NounFork,
                                            Verb::Hook, Verb::Atop, Verb::Named, Verb::Commute, Verb::SelfRef>;

Error served_by_switch() { return Error(ErrorKind::Internal, "a verb kind of the common dispatch reached its table"); }

// A monad on a sparse argument (for the codes that do not read one) or a
// column-major one: by columns where it can be, else densified and in
// row-major order first. Apart from the entry point, as dyad_converted.
[[gnu::noinline]] Result<Array> monad_converted(const Verb& v, const Array& y0, Ctx& ctx, Span span) {
  if (y0.layout == Layout::ColMajor && !y0.is_sparse())
    if (auto r = monad_columns(v, y0, ctx, span)) return std::move(*r);
  Array y = y0;
  if (y0.is_sparse() && !reads_sparse(v)) {
    RR_TRY(y, ::rarare::sparse::densified(y0, span));
  }
  if (y.layout == Layout::ColMajor) y = y.to_row_major();
  return monad_rows(v, y, ctx, span);
}

// A dyad with a sparse or column-major argument: densified or put in
// row-major order first, except where the primitive reads the form itself.
// Apart from the entry point, so that its frame is not set up on every call.
[[gnu::noinline]] Result<Array> dyad_converted(const Verb& v, const Prim* p, const Array& x0, const Array& y0,
                                               Ctx& ctx, Span span) {
  const bool scalar = p && p->dyad.is(DyadTag::Scalar);
  const bool keep_sparse_y = p && p->dyad.is(DyadTag::SparseForm);
  Array x = x0, y = y0;
  if (x0.is_sparse()) {
    RR_TRY(x, ::rarare::sparse::densified(x0, span));
  }
  if (y0.is_sparse() && !keep_sparse_y) {
    RR_TRY(y, ::rarare::sparse::densified(y0, span));
  }
  const bool xc = x.layout == Layout::ColMajor, yc = y.layout == Layout::ColMajor;
  if (!xc && !yc) return dyad_rows(v, x, y, ctx, span);
  // Element-wise on the elements as stored: the result keeps the storage order
  // of the non-atom argument. Other ranks take cells, which need row-major data.
  const bool whole = scalar && effective_rank(p->ranks[1], x.rank()) == 0 && effective_rank(p->ranks[2], y.rank()) == 0;
  if (whole && (x.rank() == 0 || y.rank() == 0 || (x.shape == y.shape && x.layout == y.layout))) {
    // The scalar functions read row-major data: hand them the stored order
    // under a row-major mark, so that no conversion happens before the mark
    // is put back on the result.
    Array xs = x, ys = y;
    xs.layout = Layout::RowMajor;
    ys.layout = Layout::RowMajor;
    RR_TRY(Array r, scalar_dyad(p->dyad.scalar_fn(), xs, ys, ctx.cfg.scalar_cfg(), span));
    const Array& src = x.rank() == 0 ? y : x;
    if (r.rank() >= 2 && src.layout == Layout::ColMajor) return Array::col_major(r.shape, r.data);
    r.layout = Layout::RowMajor;
    return r;
  }
  return dyad_rows(v, x.to_row_major(), y.to_row_major(), ctx, span);
}

// A primitive on dense row-major arguments: what the ranked application
// comes to when the cells are atoms of a scalar function or the whole
// arguments, without the dispatch over kinds; else that dispatch.
[[gnu::noinline]] Result<Array> prim_dyad_plain(const Verb& v, const Prim& p, const Array& x, const Array& y, Ctx& ctx,
                                                Span span) {
  const size_t xr = x.rank(), yr = y.rank();
  if (p.dyad.is(DyadTag::Scalar)) {
    if (p.ranks[1] == 0 && p.ranks[2] == 0) return scalar_dyad(p.dyad.scalar_fn(), x, y, ctx.cfg.scalar_cfg(), span);
  } else if (effective_rank(p.ranks[1], xr) == xr && effective_rank(p.ranks[2], yr) == yr) {
    // Short lists of plain atoms under the structural verbs a recursion
    // body meets most, without the table and its configuration.
    switch (p.dyad.tag()) {
      case DyadTag::Copy:
        if (bool_mask_list(x) && yr == 1 && x.shape[0] == y.shape[0] && short_compress_fits(x, y))
          return short_compress(x, y);
        break;
      case DyadTag::AppendLeading:
      case DyadTag::AppendLast:
        if (short_join_fits(x, y)) return short_join(x, y);
        break;
      case DyadTag::From:
        if (auto r = short_from(x, y)) return std::move(*r);
        break;
      case DyadTag::Less:
        if (auto r = short_less(x, y)) return std::move(*r);
        break;
      default: break;
    }
    return dyad_prim(p, x, y, ctx, span);
  }
  return dyad_rows(v, x, y, ctx, span);
}

}  // namespace

// ---- nesting

uint32_t nesting() { return NESTING; }

uint32_t* nesting_count() { return &NESTING; }

NestingGuard::NestingGuard() : NestingGuard(&NESTING) {}

Error nesting_error(Span span) {
  return Error(ErrorKind::Limit, "this program nests more than " + std::to_string(kMaxNesting) + " applications deep",
               span);
}


// ---- entry points

Result<Array> Verb::monad(const Array& y0, Ctx& ctx, Span span) const {
  NestingGuard guard(ctx);
  if (!guard.ok()) return fail(nesting_error(span));
  if (const auto* d = get_if<Deferred>()) return apply_deferred(*d->record, nullptr, y0, ctx, span);
  ctx.shy = false;
  if (const Prim* p = as_prim(); p && p->monad.is(MonadTag::Scalar)) {
    if (AtomOut r = try_atom_monad(p->monad.scalar_fn(), y0, ctx.cfg.tol)) return r;
  } else if (direct_tally(p, y0)) {
    return item_count(y0);
  }
  if ((y0.is_sparse() && !reads_sparse(*this)) || y0.layout == Layout::ColMajor)
    return monad_converted(*this, y0, ctx, span);
  return monad_rows(*this, y0, ctx, span);
}

Result<Array> Verb::dyad(const Array& x0, const Array& y0, Ctx& ctx, Span span) const {
  NestingGuard guard(ctx);
  if (!guard.ok()) return fail(nesting_error(span));
  if (const auto* d = get_if<Deferred>()) return apply_deferred(*d->record, &x0, y0, ctx, span);
  ctx.shy = false;
  const Prim* p = as_prim();
  const bool scalar = p && p->dyad.is(DyadTag::Scalar);
  if (scalar && p->ranks[1] == 0 && p->ranks[2] == 0 && x0.rank() == 0 && y0.rank() == 0 && !x0.is_sparse() &&
      !y0.is_sparse()) {
    if (AtomOut r = try_atom_pair(p->dyad.scalar_fn(), x0, y0, ctx, span)) return r;
    return scalar_dyad(p->dyad.scalar_fn(), x0, y0, ctx.cfg.scalar_cfg(), span);
  }
  const bool keep_sparse_y = p && p->dyad.is(DyadTag::SparseForm);
  if (!x0.is_sparse() && (!y0.is_sparse() || keep_sparse_y) && x0.layout != Layout::ColMajor &&
      y0.layout != Layout::ColMajor) {
    if (p && !y0.is_sparse() && fast_routes()) return prim_dyad_plain(*this, *p, x0, y0, ctx, span);
    return dyad_rows(*this, x0, y0, ctx, span);  // nothing to convert: no copies
  }
  return dyad_converted(*this, p, x0, y0, ctx, span);
}

// ---- dispatch

namespace {

// Purity decides only how cells run: the walk over v's tree waits until a
// route asks.
Result<Array> ranked_monad(const Verb& v, const Verb::Rank& k, const Array& y, Ctx& ctx, Span span) {
  // A rank that takes the whole argument leaves u to it, as the cell loop's
  // first test does for any u but a primitive.
  if (!k.u->as_prim() && fast_routes() && effective_rank(k.ranks.r[0], y.rank()) == y.rank())
    return k.u->monad(y, ctx, span);
  return rank_monad(*k.u, k.ranks.r[0], Purity(v), y, ctx, span);
}

// A hook that sorts a list by its own grade does so in one step.
Result<Array> hook_monad(const Verb::Hook& k, const Array& y, Ctx& ctx, Span span) {
  if (y.rank() == 1) {
    if (auto sorted = try_sort_by_own_grade(*k.f, *k.g, y, SearchCfg::from_rules(ctx.cfg.rules, ctx.cfg.tol)))
      return std::move(*sorted);
    if (auto same = try_matches_own_reverse(*k.f, *k.g, y, ctx)) return std::move(*same);
  }
  RR_TRY(Array b, k.g->monad(y, ctx, span));
  return k.f->dyad(y, b, ctx, span);
}

// A fork's tine that is ] or [ hands on a plain argument as it is; # of a
// dense argument that is not exact is its item count.
Result<Array> tine_monad(const VerbPtr& u, const Array& y, Ctx& ctx, Span span) {
  if (const Prim* p = u->as_prim(); p && !y.is_sparse()) {
    if (p->monad.is(MonadTag::Same) && y.layout == Layout::RowMajor) return y;
    if (direct_tally(p, y)) {
      ctx.shy = false;
      return item_count(y);
    }
  }
  return u->monad(y, ctx, span);
}

Result<Array> noun_fork_monad(const Verb::NounFork& k, const Array& y, Ctx& ctx, Span span) {
  RR_TRY(Array b, tine_monad(k.h, y, ctx, span));
  return k.g->dyad(k.n, b, ctx, span);
}

// The gerund's verb the selector picks, applied.
Result<Array> agenda_monad(const Verb::Agenda& k, const Array& y, Ctx& ctx, Span span) {
  RR_TRY(VerbPtr u, agenda_pick(k.gerund, *k.selector, nullptr, y, ctx, span));
  return u->monad(y, ctx, span);
}

// The kinds the cell loops meet less often, by the table of the rest: apart
// from the common ones, so that their frame is not set up on every call.
[[gnu::noinline]] Result<Array> monad_other(const Verb& v, const Array& y, Ctx& ctx, Span span) {
  auto mo = [&](const VerbPtr& u, const Array& a) { return u->monad(a, ctx, span); };
  auto dy = [&](const VerbPtr& u, const Array& a, const Array& b) { return u->dyad(a, b, ctx, span); };
  // outer applied to what inner gives.
  auto then = [&](const VerbPtr& outer, const VerbPtr& inner) -> Result<Array> {
    RR_TRY(Array a, mo(inner, y));
    return mo(outer, a);
  };
  // APL's reductions: a boxed list joined in one step where it can be.
  auto nwise_monad = [&](const Verb::NWise& k) -> Result<Array> {
    if (ctx.cfg.is_apl())
      if (auto r = try_join_boxed_list(*k.u, y, span)) return std::move(*r);
    return insert_monad(k.u, y, ctx, span);
  };
  return std::visit(
      Overload{
          [&]<class K>(const K&) -> Result<Array> requires kMonadSwitch<K> { return fail(served_by_switch()); },
          [&](const Verb::NWise& k) { return nwise_monad(k); },
          [&](const Verb::Windowed& k) { return runs(k.u, y, k.kind == WindowKind::Suffix, ctx, span); },
          [&](const Verb::UnderRavel& k) { return under_ravel(k.u, y, ctx, span); },
          [&](const Verb::Fit& k) { return ctx.with_tol(fitted(ctx, k.tol), *k.u, y, span); },
          [&](const Verb::Fill& k) { return monad_filled(k.u, k.fill, y, ctx, span); },
          [&](const Verb::Amend& k) { return item_select(k.m, y, ctx.cfg.count_rule(), span); },
          [&](const Verb::Choose&) -> Result<Array> {
            return fail(ErrorKind::Domain, "⊢[m] selects between two arguments and needs both", span);
          },
          [&](const Verb::AmendVerb& k) -> Result<Array> {
            RR_TRY(Array m, mo(k.u, y));
            return item_select(m, y, ctx.cfg.count_rule(), span);
          },
          [&](const Verb::AmendGerund& k) { return amend_gerund_monad(k.verbs, y, ctx, span); },
          [&](const Verb::ShiftFill& k) {
            return shift_fill(Array::scalar_i64(-1), y, k.fill, ctx.cfg.count_rule(), span);
          },
          [&](const Verb::Memo& k) { return memoised(k, nullptr, y, ctx, span); },
          [&](const Verb::Level& k) { return at_level(k, y, ctx, span); },
          [&](const Verb::Characteristics& k) { return characteristics(k.u, y, ctx, span); },
          [&](const Verb::Before& k) -> Result<Array> {
            RR_TRY(Array a, mo(k.f, y));
            return dy(k.g, a, y);
          },
          [&](const Verb::UserDerived&) { return ir::with_operands(v, nullptr, y, ctx, span); },
          [&](const Verb::KeyPairs& k) { return key_pairs(k.u, y, nullptr, ctx, span); },
          [&](const Verb::Key& k) { return oblique(k.u, y, ctx, span); },
          [&](const Verb::Cut& k) { return cut(k.u, nullptr, y, k.kind, ctx, span); },
          [&](const Verb::PowerUntil& k) { return power_until(*k.f, *k.g, y, ctx, span); },
          [&](const Verb::AlongAxis& k) { return along_axis(*k.u, nullptr, y, k.axis, ctx, span); },
          [&](const Verb::Ambivalent& k) { return mo(k.u, y); },
          [&](const Verb::WithObverse& k) { return mo(k.u, y); },
          [&](const Verb::Adverse& k) -> Result<Array> {
            auto r = mo(k.u, y);
            if (!r && ir::adverse_catches(r.error())) return mo(k.v, y);
            return r;
          },
          [&](const Verb::Hypergeometric& k) { return hypergeometric(k.num, k.den, y, span); },
          [&](const Verb::Fold& k) { return fold_family(k, nullptr, y, ctx, span); },
          [&](const Verb::FoldStop& k) { return fold_stop(k, nullptr, y, ctx, span); },
          [&](const Verb::Beside& k) { return then(k.f, k.g); },
          [&](const Verb::At& k) { return at(k.left, k.right, y, ctx, span); },
          [&](const Verb::Stencil& k) { return stencil(k.u, k.sizes, y, ctx, span); },
          [&](const Verb::Evoke& k) { return evoke(k.verbs, k.number, nullptr, y, ctx, span); },
          [&](const Verb::Cycle& k) -> Result<Array> {
            if (k.verbs.empty()) return fail(ErrorKind::Domain, "an adverb's gerund is empty", span);
            return mo(k.verbs[0], y);
          },
          [&](const Verb::Deferred&) -> Result<Array> {
            return fail(ErrorKind::Internal, "a deferred operand reached the verb table");
          },
          [&](const Verb::BoundAxis& k) { return apply_bound_axis(*k.u, k.axis, nullptr, y, ctx, span); },
          [&](const Verb::InnerProduct& k) { return determinant(k.u, k.v, k.apl, y, ctx, span); },
      },
      v.node);
}

}  // namespace

Result<Array> monad_rows(const Verb& v, const Array& y, Ctx& ctx, Span span) {
  auto mo = [&](const VerbPtr& u, const Array& a) { return u->monad(a, ctx, span); };
  auto dy = [&](const VerbPtr& u, const Array& a, const Array& b) { return u->dyad(a, b, ctx, span); };
  // outer applied to what inner gives.
  auto then = [&](const VerbPtr& outer, const VerbPtr& inner) -> Result<Array> {
    RR_TRY(Array a, mo(inner, y));
    return mo(outer, a);
  };
  auto tine = [&](const VerbPtr& u) { return tine_monad(u, y, ctx, span); };
  // The kinds a cell loop meets most, before the whole table is built.
  switch (v.kind()) {
    case VerbKind::Prim: return prim_monad(v, std::get<Prim>(v.node), y, ctx, span);
    case VerbKind::Explicit: return ir::call_explicit(std::get<Verb::Explicit>(v.node).def, nullptr, y, ctx, span);
    case VerbKind::BondLeft: {
      const auto& k = std::get<Verb::BondLeft>(v.node);
      return dy(k.v, k.n, y);
    }
    case VerbKind::BondRight: {
      const auto& k = std::get<Verb::BondRight>(v.node);
      return dy(k.u, y, k.n);
    }
    case VerbKind::Rank: return ranked_monad(v, std::get<Verb::Rank>(v.node), y, ctx, span);
    case VerbKind::Hook: return hook_monad(std::get<Verb::Hook>(v.node), y, ctx, span);
    case VerbKind::Agenda: return agenda_monad(std::get<Verb::Agenda>(v.node), y, ctx, span);
    case VerbKind::PowerV: {
      const auto& k = std::get<Verb::PowerV>(v.node);
      return power_v(k.u, *k.v, nullptr, y, ctx, span);
    }
    case VerbKind::Reduce: return insert_monad(std::get<Verb::Reduce>(v.node).u, y, ctx, span);
    case VerbKind::Fork: {
      const auto& k = std::get<Verb::Fork>(v.node);
      RR_TRY(Array a, tine(k.f));
      RR_TRY(Array b, tine(k.h));
      return dy(k.g, a, b);
    }
    case VerbKind::NounFork: return noun_fork_monad(std::get<Verb::NounFork>(v.node), y, ctx, span);
    case VerbKind::Atop: {
      const auto& k = std::get<Verb::Atop>(v.node);
      if (auto d = try_digits_of_atom(*k.u, *k.v, y, ctx)) return std::move(*d);
      return then(k.u, k.v);
    }
    case VerbKind::Compose: {
      const auto& k = std::get<Verb::Compose>(v.node);
      if (auto d = try_digits_of_atom(*k.u, *k.v, y, ctx)) return std::move(*d);
      return then(k.u, k.v);
    }
    case VerbKind::Each: return each_monad(v, std::get<Verb::Each>(v.node), y, ctx, span);
    case VerbKind::Named: {
      RR_TRY(VerbPtr u, named_verb(*ctx.env, std::get<Verb::Named>(v.node), span));
      return mo(u, y);
    }
    case VerbKind::SelfRef: {
      RR_TRY(ir::ExplicitRef d, self_ref(*ctx.env, span));
      return ir::call_explicit(d, nullptr, y, ctx, span);
    }
    case VerbKind::Constant: return std::get<Verb::Constant>(v.node).noun;
    case VerbKind::Commute: {
      const auto& k = std::get<Verb::Commute>(v.node);
      return dy(k.u, y, y);
    }
    case VerbKind::PowerN: {
      const auto& k = std::get<Verb::PowerN>(v.node);
      return power_n(k.u, k.power, nullptr, y, ctx, span);
    }
    default: break;
  }
  return monad_other(v, y, ctx, span);
}

Result<Array> dyad_rows(const Verb& v, const Array& x, const Array& y, Ctx& ctx, Span span) {
  auto mo = [&](const VerbPtr& u, const Array& a) { return u->monad(a, ctx, span); };
  auto dy = [&](const VerbPtr& u, const Array& a, const Array& b) { return u->dyad(a, b, ctx, span); };
  auto ranked = [&]() { return dyad_ranked(v, x, y, ctx, span); };
  // The kinds a cell loop meets most, before the whole table is built.
  switch (v.kind()) {
    case VerbKind::Prim:
    case VerbKind::Rank:
    case VerbKind::Each: return ranked();
    case VerbKind::Explicit: return ir::call_explicit(std::get<Verb::Explicit>(v.node).def, &x, y, ctx, span);
    case VerbKind::Fork: {
      const auto& k = std::get<Verb::Fork>(v.node);
      RR_TRY(Array a, dy(k.f, x, y));
      RR_TRY(Array b, dy(k.h, x, y));
      return dy(k.g, a, b);
    }
    case VerbKind::NounFork: {
      const auto& k = std::get<Verb::NounFork>(v.node);
      RR_TRY(Array b, dy(k.h, x, y));
      return dy(k.g, k.n, b);
    }
    case VerbKind::Hook: {
      const auto& k = std::get<Verb::Hook>(v.node);
      RR_TRY(Array b, mo(k.g, y));
      return dy(k.f, x, b);
    }
    case VerbKind::Atop: {
      const auto& k = std::get<Verb::Atop>(v.node);
      RR_TRY(Array a, dy(k.v, x, y));
      return mo(k.u, a);
    }
    case VerbKind::Named: {
      RR_TRY(VerbPtr u, named_verb(*ctx.env, std::get<Verb::Named>(v.node), span));
      return dy(u, x, y);
    }
    case VerbKind::Commute: return dy(std::get<Verb::Commute>(v.node).u, y, x);
    case VerbKind::SelfRef: {
      RR_TRY(ir::ExplicitRef d, self_ref(*ctx.env, span));
      return ir::call_explicit(d, &x, y, ctx, span);
    }
    default: break;
  }
  return std::visit(
      Overload{
          [&]<class K>(const K&) -> Result<Array> requires kDyadSwitch<K> { return fail(served_by_switch()); },
          [&](const Verb::Constant& k) -> Result<Array> { return k.noun; },
          [&](const Verb::Reduce& k) { return table(k.u, x, y, ctx, span); },
          [&](const Verb::NWise& k) { return nwise(k.u, x, y, ctx, span); },
          [&](const Verb::Windowed& k) -> Result<Array> {
            if (k.kind == WindowKind::Scan) return fail(Error::not_yet("dyadic scan (x f\\ y)", span));
            return ranked();
          },
          [&](const Verb::PowerN& k) { return power_n(k.u, k.power, &x, y, ctx, span); },
          [&](const Verb::Compose& k) -> Result<Array> {
            RR_TRY(Array a, mo(k.v, x));
            RR_TRY(Array b, mo(k.v, y));
            return dy(k.u, a, b);
          },
          [&](const Verb::BondLeft&) -> Result<Array> { return fail(no_dyad(v, span)); },
          [&](const Verb::BondRight&) -> Result<Array> { return fail(no_dyad(v, span)); },
          [&](const Verb::UnderRavel&) -> Result<Array> { return fail(no_dyad(v, span)); },
          [&](const Verb::Fit& k) -> Result<Array> {
            const Prim* p = k.u->as_prim();
            if (p && p->name == "^") return stope(x, y, ctx.cfg.strict_frames, span, k.tol);
            return ctx.with_tol(fitted(ctx, k.tol), *k.u, x, y, span);
          },
          [&](const Verb::Fill& k) { return dyad_filled(k.u, k.fill, x, y, ctx, span); },
          [&](const Verb::Amend& k) { return amend(k.m, x, y, ctx.cfg.count_rule(), span); },
          [&](const Verb::Choose& k) { return choose(k.m, x, y, span); },
          [&](const Verb::AmendVerb& k) -> Result<Array> {
            RR_TRY(Array m, dy(k.u, x, y));
            return amend(m, x, y, ctx.cfg.count_rule(), span);
          },
          [&](const Verb::AmendGerund& k) { return amend_gerund(k.verbs, x, y, ctx, span); },
          [&](const Verb::ShiftFill&) { return ranked(); },
          [&](const Verb::Memo& k) { return memoised(k, &x, y, ctx, span); },
          [&](const Verb::Level& k) { return at_level_dyad(k, x, y, ctx, span); },
          [&](const Verb::Characteristics&) -> Result<Array> {
            return fail(ErrorKind::Domain, "u b. has no dyadic meaning", span);
          },
          [&](const Verb::Before& k) -> Result<Array> {
            RR_TRY(Array a, mo(k.f, x));
            return dy(k.g, a, y);
          },
          [&](const Verb::UserDerived&) { return ir::with_operands(v, &x, y, ctx, span); },
          [&](const Verb::KeyPairs& k) { return key_pairs(k.u, x, &y, ctx, span); },
          [&](const Verb::Key& k) { return key(k.u, x, y, ctx, span); },
          [&](const Verb::Cut&) { return ranked(); },
          [&](const Verb::PowerV& k) { return power_v(k.u, *k.v, &x, y, ctx, span); },
          [&](const Verb::PowerUntil&) -> Result<Array> {
            return fail(Error::not_yet("dyadic power with a function operand (x f⍣g y)", span));
          },
          [&](const Verb::AlongAxis& k) { return along_axis(*k.u, &x, y, k.axis, ctx, span); },
          [&](const Verb::Ambivalent& k) { return dy(k.v, x, y); },
          [&](const Verb::WithObverse& k) { return dy(k.u, x, y); },
          [&](const Verb::Agenda& k) -> Result<Array> {
            RR_TRY(VerbPtr u, agenda_pick(k.gerund, *k.selector, &x, y, ctx, span));
            return dy(u, x, y);
          },
          [&](const Verb::Adverse& k) -> Result<Array> {
            auto r = dy(k.u, x, y);
            if (!r && ir::adverse_catches(r.error())) return dy(k.v, x, y);
            return r;
          },
          [&](const Verb::Hypergeometric&) -> Result<Array> {
            if (auto e = series_early(x, y)) return std::move(*e);
            return ranked();
          },
          [&](const Verb::Fold& k) { return fold_family(k, &x, y, ctx, span); },
          [&](const Verb::FoldStop& k) { return fold_stop(k, &x, y, ctx, span); },
          [&](const Verb::Beside& k) -> Result<Array> {
            RR_TRY(Array b, mo(k.g, y));
            return dy(k.f, x, b);
          },
          [&](const Verb::At&) -> Result<Array> {
            return fail(Error::not_yet("the dyadic at (x f@g y)", span));
          },
          [&](const Verb::Stencil&) -> Result<Array> {
            return fail(ErrorKind::Domain, "f⌺w has no dyadic meaning", span);
          },
          [&](const Verb::Evoke& k) { return evoke(k.verbs, k.number, &x, y, ctx, span); },
          [&](const Verb::Cycle& k) -> Result<Array> {
            if (k.verbs.empty()) return fail(ErrorKind::Domain, "an adverb's gerund is empty", span);
            return dy(k.verbs[0], x, y);
          },
          [&](const Verb::Deferred&) -> Result<Array> {
            return fail(ErrorKind::Internal, "a deferred operand reached the verb table");
          },
          [&](const Verb::BoundAxis& k) { return apply_bound_axis(*k.u, k.axis, &x, y, ctx, span); },
          [&](const Verb::InnerProduct& k) { return inner_product(k.u, k.v, k.apl, x, y, ctx, span); },
      },
      v.node);
}

// ---- deferred verbs, bound axes, names

Result<Array> apply_deferred(const Deferred& d, const Array* x, const Array& y, Ctx& ctx, Span span) {
  if (!d.operand) return fail(ErrorKind::Internal, "a deferred verb without an operand");
  RR_TRY(Array value, ir::eval(*d.operand, ctx, nullptr));
  VerbPtr verb;
  if (!d.choices.empty()) {
    auto parts = split_indirect(d.spelling);
    if (!parts) return fail(ErrorKind::Internal, "a locative verb without a locative name");
    RR_TRY(std::string locale, locale_of_value(value, parts->second, span));
    auto it = d.choices.find(locale);
    if (it == d.choices.end()) it = d.choices.find("z");
    if (it == d.choices.end())
      return fail(ErrorKind::Value, "undefined name: " + parts->first + "_" + locale + "_", span);
    verb = it->second;
  } else {
    if (!d.build) return fail(ErrorKind::Internal, "a deferred verb without a builder");
    const ir::Rules rules = ctx.cfg.rules;
    RR_TRY(verb, d.build(d.template_, value, span, rules));
  }
  if (!verb) return fail(ErrorKind::Internal, "a deferred verb was built empty");
  return x ? verb->dyad(*x, y, ctx, span) : verb->monad(y, ctx, span);
}

Result<Array> apply_bound_axis(const Verb& u, const Array& axis, const Array* x, const Array& y, Ctx& ctx,
                               Span span) {
  std::optional<Array> saved = std::exchange(ctx.axis, axis);
  auto r = x ? u.dyad(*x, y, ctx, span) : u.monad(y, ctx, span);
  ctx.axis = std::move(saved);
  return r;
}

Result<ir::ExplicitRef> self_ref(const Env& env, Span span) {
  ir::ExplicitRef d = env.current_def();
  if (!d) return fail(Error::not_yet("a self-reference in a tacit verb ($: outside a definition)", span));
  return d;
}

Result<VerbPtr> named_verb(const Env& env, const Verb::Named& named, Span span) {
  VerbPtr v = env.verb(named.name, named.entry);
  if (!v) return fail(ErrorKind::Value, "undefined verb: " + named.name, span);
  return v;
}

}  // namespace rarare::verb
