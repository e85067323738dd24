// Inner products: J's x u . v y and APL's x f.g y.
//
// Paths, in the order tried:
//   0. +/ . * over machine numbers as a dense matrix product (integers under
//      a safety bound, else floats), and +./ . *. over Booleans by rows;
//   1. J, and APL with a scalar function v: the cells of x of rank max(left
//      rank of v, 1) each meet the whole of y through v, and u folds each
//      result; APL lets v agree its arguments by prefix while it runs;
//   2. APL with any other v: each row of x is paired with each column of y as
//      two lists, v runs on the pair (whole, or element by element under the
//      "on-pair" dialect) and f/ folds the result.
// Empty frames are typed by one trial on a fill cell; cells and pairs run in
// parallel for pure operands over large arguments.
#include "verb/math/inner.h"

#include <algorithm>
#include <string>
#include <vector>

#include "verb/core/assemble.h"
#include "verb/core/fills.h"
#include "verb/core/rank.h"
#include "verb/math/matmul.h"
#include "verb/structure/structure.h"

namespace rarare::verb {

namespace {

using u128 = unsigned __int128;

uint64_t product(std::span<const Dim> dims) {
  u128 p = 1;
  for (Dim d : dims) p = std::min<u128>(p * d, UINT64_MAX);
  return static_cast<uint64_t>(p);
}

bool on_pair(const Ctx& ctx) { return ctx.cfg.rules.inner_each; }

// u on one result of v; APL's on-fold rule boxes each element of a boxed fold once more.
Result<Array> inner_fold(const Verb& u, bool apl, const Array& r, Ctx& ctx, Span span) {
  RR_TRY(Array t, u.monad(r, ctx, span));
  if (apl && !on_pair(ctx) && t.dtype() == DType::Box) return boxed_elements(t);
  return t;
}

Result<Array> framed(std::span<const Dim> frame, std::vector<Array> results, bool items, Span span) {
  if (items) return assemble_items(frame, std::move(results), span);
  return assemble(frame, std::move(results), span);
}

Result<Array> inner_cells(const Verb& u, const Verb& v, bool apl, const Array& x, const Array& y, Ctx& ctx,
                          Span span) {
  const int64_t lr = v.ranks()[1];
  const size_t c = lr < 1 ? 1 : static_cast<size_t>(std::min<int64_t>(lr, INT64_MAX));
  const size_t k = x.rank() > c ? x.rank() - c : 0;
  if (k == 0) {
    RR_TRY(Array r, v.dyad(x, y, ctx, span));
    return inner_fold(u, apl, r, ctx, span);
  }
  std::span<const Dim> frame(x.shape.begin(), k);
  const uint64_t cells = product(frame);
  const bool pure = u.is_pure() && v.is_pure();
  if (cells == 0) {
    auto fill = fill_cell(x, k, pure);
    if (!fill) return empty_of(frame, x.dtype());
    // Any other failure of the trial gives the Boolean frame; a refusal is the error.
    Result<Array> t = v.dyad(*fill, y, ctx, span);
    if (t) t = inner_fold(u, apl, *t, ctx, span);
    if (!t && trial_refused(t.error())) return fail(std::move(t).error());
    if (!t) return empty_of(frame, DType::Bool);
    std::vector<Dim> s(frame.begin(), frame.end());
    s.insert(s.end(), t->shape.begin(), t->shape.end());
    return empty_of(s, t->dtype());
  }
  auto job = [&](size_t i, Ctx& cx) -> Result<Array> {
    RR_TRY(Array r, v.dyad(x.cell_at(k, i), y, cx, span));
    return inner_fold(u, apl, r, cx, span);
  };
  const uint64_t work = std::max<uint64_t>(x.count(), y.count());
  RR_TRY(auto results, each_cell(cells, work, pure, ctx, job));
  return framed(frame, std::move(results), apl && on_pair(ctx), span);
}

// APL with a v that is not a scalar function: rows of x against columns of y.
Result<Array> rows_by_columns(const VerbPtr& u, const VerbPtr& v, const Array& x0, const Array& y0, Ctx& ctx,
                              Span span) {
  const Array x = x0.to_row_major(), y = y0.to_row_major();
  const bool xs = x.rank() == 0, ys = y.rank() == 0;
  const Dim n = !xs ? x.shape[x.rank() - 1] : !ys ? y.shape[0] : 1;
  if (!xs && !ys && x.shape[x.rank() - 1] != y.shape[0])
    return fail(ErrorKind::Length,
                "inner product over " + std::to_string(x.shape[x.rank() - 1]) + " and " +
                    std::to_string(y.shape[0]) + " elements",
                span);
  std::span<const Dim> xl(x.shape.begin(), xs ? 0 : x.rank() - 1);
  std::span<const Dim> yt(y.shape.begin() + (ys ? 0 : 1), y.shape.end());
  std::vector<Dim> frame(xl.begin(), xl.end());
  frame.insert(frame.end(), yt.begin(), yt.end());
  const uint64_t rows = product(xl), cols = product(yt);
  const uint64_t pairs = static_cast<uint64_t>(std::min<u128>(u128(rows) * cols, UINT64_MAX));
  if (pairs == 0) return assemble(frame, {}, span);
  const bool each = on_pair(ctx);
  const VerbPtr pairwise = each ? Verb::make(Verb::Each{v, EncloseMode::ExceptSimpleScalar}) : v;
  const bool pure = u->is_pure() && v->is_pure();
  auto list = [n](const Array& a, bool scalar, auto index) {
    Data d = Data::empty(a.dtype());
    for (Dim j = 0; j < n; ++j) d.push_from(a.data, scalar ? 0 : index(j));
    return Array::make(Shape::list(n), std::move(d));
  };
  auto job = [&](size_t q, Ctx& c) -> Result<Array> {
    const uint64_t row = q / cols, col = q % cols;
    Array left = list(x, xs, [&](Dim j) { return row * n + j; });
    Array right = list(y, ys, [&](Dim j) { return j * cols + col; });
    RR_TRY(Array r, pairwise->dyad(left, right, c, span));
    return inner_fold(*u, true, r, c, span);
  };
  const uint64_t work = std::max<uint64_t>(x.count(), y.count());
  RR_TRY(auto results, each_cell(pairs, work, pure, ctx, job));
  return framed(frame, std::move(results), each, span);
}

std::optional<Array> try_dense_product(const Verb& u, const Verb& v, const Array& x, const Array& y) {
  if (x.is_sparse() || y.is_sparse()) return std::nullopt;
  if (reduce_over(u, ScalarDyad::Add) && scalar_prim(v, ScalarDyad::Mul)) return matrix_product(x, y);
  if (reduce_over(u, ScalarDyad::Gcd) && scalar_prim(v, ScalarDyad::Lcm)) return boolean_product(x, y);
  return std::nullopt;
}

}  // namespace

bool scalar_prim(const Verb& v, ScalarDyad op) {
  const Prim* p = v.as_prim();
  return p && p->dyad.is(DyadTag::Scalar) && p->dyad.scalar_fn() == op;
}

bool reduce_over(const Verb& u, ScalarDyad op) {
  const auto* r = u.get_if<Verb::Reduce>();
  return r && scalar_prim(*r->u, op);
}

Result<Array> inner_product(const VerbPtr& u, const VerbPtr& v, bool apl, const Array& x, const Array& y, Ctx& ctx,
                            Span span) {
  if (auto r = try_dense_product(*u, *v, x, y)) return std::move(*r);
  if (!apl) return inner_cells(*u, *v, false, x, y, ctx, span);
  const Prim* p = v->as_prim();
  if (p && p->dyad.is(DyadTag::Scalar)) {
    const bool saved = std::exchange(ctx.cfg.strict_frames, false);
    auto r = inner_cells(*u, *v, true, x, y, ctx, span);
    ctx.cfg.strict_frames = saved;
    return r;
  }
  return rows_by_columns(u, v, x, y, ctx, span);
}

Result<Array> apl_matrix_product(const Array& x, const Array& y, Ctx& ctx, Span span) {
  if (x.rank() == 0 || y.rank() == 0) return scalar_dyad(ScalarDyad::Mul, x, y, ctx.cfg.scalar_cfg(), span);
  if (x.rank() > 2 || y.rank() > 2)
    return fail(ErrorKind::Rank, "a matrix product reads arguments of rank 2 and below", span);
  if (!is_numeric(x.dtype()) || !is_numeric(y.dtype()))
    return fail(ErrorKind::Domain, "a matrix product reads numbers", span);
  const Dim xr = x.rank() == 2 ? x.shape[0] : 1, xc = x.shape[x.rank() - 1];
  const Dim yr = y.shape[0], yc = y.rank() == 2 ? y.shape[1] : 1;
  const Dim k = std::max(xc, yr);
  // x's list is one row, y's one column; each padded with zeros to k.
  auto to = [&](const Array& a, bool left, Dim r, Dim c) -> Result<Array> {
    const Dim len = a.shape[0];
    const Array m = a.rank() == 2 ? a : reshaped(a, std::vector<Dim>{left ? 1 : len, left ? len : 1});
    if (m.shape[0] == r && m.shape[1] == c) return m;
    const Array lens = Array::from_i64(Vec<int64_t>{static_cast<int64_t>(r), static_cast<int64_t>(c)});
    return take(lens, m, TakeFill::by_default(), true, false, ctx.cfg.count_rule(), span);
  };
  RR_TRY(Array xm, to(x, true, xr, k));
  RR_TRY(Array ym, to(y, false, k, yc));
  static const VerbPtr plus = Verb::make(Prim{"+", MonadOp(), DyadOp::scalar(ScalarDyad::Add), {0, 0, 0}});
  static const VerbPtr times = Verb::make(Prim{"×", MonadOp(), DyadOp::scalar(ScalarDyad::Mul), {0, 0, 0}});
  static const VerbPtr sum = Verb::make(Verb::Reduce{plus});
  if (auto r = try_dense_product(*sum, *times, xm, ym)) return std::move(*r);
  return EvalCfg::pure(ctx.cfg, [&](Ctx& c) { return inner_product(sum, times, true, xm, ym, c, span); });
}

}  // namespace rarare::verb
