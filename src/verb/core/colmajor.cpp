// The column-major path of monadic application: verbs computed on column-major data as stored.
//
// Cases, in order: shape and tally; scalar monads (element order does not
// matter); the monadic transpose (a layout flip); row reductions u/"1 of a
// numeric table (the fold from the right across the column runs, element by
// element); reductions along the first axis (each column run folded on its
// own, by the typed chunked folds for the associative functions). Everything
// else declines, and so does any fold that overflows or meets a NaN: the
// ordinary path then answers, with its errors.
#include <cmath>

#include "par/par.h"
#include "verb/core/ctx.h"
#include "verb/reduce/fold_lanes.h"
#include "verb/core/monad_table.h"
#include "verb/core/rank.h"
#include "verb/structure/structure.h"

namespace rarare::verb {

namespace {

using Declined = std::optional<Result<Array>>;

std::optional<FoldOp> fold_op(ScalarDyad f) {
  switch (f) {
    case ScalarDyad::Add: return FoldOp::Add;
    case ScalarDyad::Mul: return FoldOp::Mul;
    case ScalarDyad::Min: return FoldOp::Min;
    case ScalarDyad::Max: return FoldOp::Max;
    default: return std::nullopt;
  }
}

bool folds(ScalarDyad f, DType t) {
  const bool five = f == ScalarDyad::Add || f == ScalarDyad::Sub || f == ScalarDyad::Mul || f == ScalarDyad::Min ||
                    f == ScalarDyad::Max;
  if (!five) return false;
  if (t == DType::Bool || t == DType::I64 || t == DType::F64) return true;
  return t == DType::Complex && f != ScalarDyad::Min && f != ScalarDyad::Max;
}

// One step v f acc, none on overflow or a NaN.
std::optional<int64_t> step(ScalarDyad f, int64_t v, int64_t acc) {
  if (f == ScalarDyad::Sub) {
    int64_t r;
    if (__builtin_sub_overflow(v, acc, &r)) return std::nullopt;
    return r;
  }
  LaneI64 r = fold_step(*fold_op(f), v, acc);
  return r.ok ? std::optional(r.value) : std::nullopt;
}
std::optional<double> step(ScalarDyad f, double v, double acc) {
  if (f == ScalarDyad::Sub) {
    const double r = v - acc;
    return std::isnan(r) ? std::nullopt : std::optional(r);
  }
  LaneF64 r = fold_step(*fold_op(f), v, acc);
  return r.ok ? std::optional(r.value) : std::nullopt;
}
std::optional<Complex> step(ScalarDyad f, Complex v, Complex acc, bool nan_check) {
  if (f == ScalarDyad::Sub) {
    const Complex r{v.re - acc.re, v.im - acc.im};
    return std::isnan(r.re) || std::isnan(r.im) ? std::nullopt : std::optional(r);
  }
  LaneCx r = fold_step(*fold_op(f), v, acc, nan_check);
  return r.ok ? std::optional(r.value) : std::nullopt;
}

// Bool results of Mul, Min and Max go back to Bool; of Add and Sub they stay I64.
Data finish_bool(ScalarDyad f, Vec<int64_t> v) {
  if (f == ScalarDyad::Add || f == ScalarDyad::Sub) return Data::from_vec<int64_t>(std::move(v));
  Vec<uint8_t> b(v.size());
  for (size_t i = 0; i < v.size(); ++i) b[i] = static_cast<uint8_t>(v[i]);
  return Data::from_vec<uint8_t>(std::move(b));
}

// Element j of the result folds element j of every run from the right:
// runs of len elements, count runs.
template <class T, class A, class Step>
std::optional<Vec<A>> fold_across(std::span<const T> s, size_t len, size_t count, Step&& st) {
  Vec<A> acc(len);
  for (size_t j = 0; j < len; ++j) acc[j] = static_cast<A>(s[(count - 1) * len + j]);
  for (size_t c = count - 1; c-- > 0;)
    for (size_t j = 0; j < len; ++j) {
      auto r = st(static_cast<A>(s[c * len + j]), acc[j]);
      if (!r) return std::nullopt;
      acc[j] = *r;
    }
  return acc;
}

std::optional<Data> fold_across_data(ScalarDyad f, const Data& d, size_t len, size_t count) {
  switch (d.dtype()) {
    case DType::Bool: {
      auto v = fold_across<uint8_t, int64_t>(d.as_span<uint8_t>(), len, count,
                                             [f](int64_t a, int64_t b) { return step(f, a, b); });
      if (!v) return std::nullopt;
      return finish_bool(f, std::move(*v));
    }
    case DType::I64: {
      auto v = fold_across<int64_t, int64_t>(d.as_span<int64_t>(), len, count,
                                             [f](int64_t a, int64_t b) { return step(f, a, b); });
      if (!v) return std::nullopt;
      return Data::from_vec<int64_t>(std::move(*v));
    }
    case DType::F64: {
      auto v = fold_across<double, double>(d.as_span<double>(), len, count,
                                           [f](double a, double b) { return step(f, a, b); });
      if (!v) return std::nullopt;
      return Data::from_vec<double>(std::move(*v));
    }
    case DType::Complex: {
      const bool nan_check = f == ScalarDyad::Sub;
      auto v = fold_across<Complex, Complex>(d.as_span<Complex>(), len, count,
                                             [f, nan_check](Complex a, Complex b) { return step(f, a, b, nan_check); });
      if (!v) return std::nullopt;
      return Data::from_vec<Complex>(std::move(*v));
    }
    default: return std::nullopt;
  }
}

// One run folded from the right; the associative functions through the
// chunked typed folds.
template <class T, class A>
std::optional<A> fold_run(ScalarDyad f, std::span<const T> run, bool nan_check) {
  if (auto op = fold_op(f)) {
    if constexpr (std::is_same_v<T, uint8_t>) return verb::fold_bool(run, *op);
    else if constexpr (std::is_same_v<T, int64_t>) return verb::fold_i64(run, *op);
    else if constexpr (std::is_same_v<T, double>) return verb::fold_f64(run, *op);
    else return verb::fold_cx(run, *op, nan_check);
  }
  A acc = static_cast<A>(run.back());
  for (size_t i = run.size() - 1; i-- > 0;) {
    std::optional<A> r;
    if constexpr (std::is_same_v<A, Complex>) r = step(f, static_cast<A>(run[i]), acc, nan_check);
    else r = step(f, static_cast<A>(run[i]), acc);
    if (!r) return std::nullopt;
    acc = *r;
  }
  return acc;
}

template <class T, class A>
std::optional<Vec<A>> fold_columns(ScalarDyad f, std::span<const T> s, size_t len, size_t count, bool nan_check) {
  Vec<A> out(count);
  for (size_t c = 0; c < count; ++c) {
    auto v = fold_run<T, A>(f, s.subspan(c * len, len), nan_check);
    if (!v) return std::nullopt;
    out[c] = *v;
  }
  return out;
}

std::optional<Data> fold_columns_data(ScalarDyad f, const Data& d, size_t count, size_t len) {
  switch (d.dtype()) {
    case DType::Bool: {
      auto v = fold_columns<uint8_t, int64_t>(f, d.as_span<uint8_t>(), len, count, false);
      if (!v) return std::nullopt;
      return finish_bool(f, std::move(*v));
    }
    case DType::I64: {
      auto v = fold_columns<int64_t, int64_t>(f, d.as_span<int64_t>(), len, count, false);
      if (!v) return std::nullopt;
      return Data::from_vec<int64_t>(std::move(*v));
    }
    case DType::F64: {
      auto v = fold_columns<double, double>(f, d.as_span<double>(), len, count, false);
      if (!v) return std::nullopt;
      if (f == ScalarDyad::Min || f == ScalarDyad::Max)
        for (double& x : *v)
          if (std::isnan(x)) x = f == ScalarDyad::Min ? INFINITY : -INFINITY;
      return Data::from_vec<double>(std::move(*v));
    }
    case DType::Complex: {
      const bool nan_check = f == ScalarDyad::Sub || count >= 2;
      auto v = fold_columns<Complex, Complex>(f, d.as_span<Complex>(), len, count, nan_check);
      if (!v) return std::nullopt;
      return Data::from_vec<Complex>(std::move(*v));
    }
    default: return std::nullopt;
  }
}

// The scalar dyad of a primitive operand, if any.
std::optional<ScalarDyad> operand_fn(const VerbPtr& u) {
  const Prim* p = u ? u->as_prim() : nullptr;
  if (!p || !p->dyad.is(DyadTag::Scalar)) return std::nullopt;
  return p->dyad.scalar_fn();
}

}  // namespace

std::optional<Result<Array>> monad_columns(const Verb& v, const Array& y, Ctx& ctx, Span span) {
  if (y.layout != Layout::ColMajor || y.rank() < 2 || y.is_sparse()) return std::nullopt;
  if (const Prim* p = v.as_prim()) {
    switch (p->monad.tag()) {
      case MonadTag::ShapeOf:
      case MonadTag::Tally: return monad_op(*p, y, ctx, span);
      case MonadTag::Scalar: return scalar_monad(p->monad.scalar_fn(), y, ctx.cfg.scalar_cfg(), span);
      case MonadTag::TransposeAxes: return Result<Array>(transpose_axes(y));
      default: return std::nullopt;
    }
  }
  const bool numeric = is_numeric(y.dtype());
  const size_t n = y.shape[0];
  const size_t w = y.count() / (n == 0 ? 1 : n);
  if (const auto* rk = v.get_if<Verb::Rank>()) {
    const auto* red = rk->u ? rk->u->get_if<Verb::Reduce>() : nullptr;
    const auto f = red ? operand_fn(red->u) : std::nullopt;
    if (!f || y.rank() != 2 || !numeric || effective_rank(rk->ranks.r[0], 2) != 1) return std::nullopt;
    const size_t cols = y.shape[1];
    if (n == 0 || cols == 0) return std::nullopt;
    if (cols == 1) return Result<Array>(Array::make(Shape::list(n), y.data));
    if (!folds(*f, y.dtype())) return std::nullopt;
    auto d = fold_across_data(*f, y.data, n, cols);
    if (!d) return std::nullopt;
    return Result<Array>(Array::make(Shape::list(n), std::move(*d)));
  }
  std::optional<ScalarDyad> f;
  if (const auto* red = v.get_if<Verb::Reduce>()) f = operand_fn(red->u);
  if (const auto* nw = v.get_if<Verb::NWise>()) f = operand_fn(nw->u);
  if (!f || !numeric || n == 0 || w == 0) return std::nullopt;
  const Shape item(y.shape.span().subspan(1));
  if (n == 1) return Result<Array>(Array::col_major(item, y.data));
  if (!folds(*f, y.dtype())) return std::nullopt;
  auto d = fold_columns_data(*f, y.data, w, n);
  if (!d) return std::nullopt;
  return Result<Array>(Array::col_major(item, std::move(*d)));
}

}  // namespace rarare::verb
