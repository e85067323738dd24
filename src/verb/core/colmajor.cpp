// The column-major path of monadic application: verbs computed on column-major data as stored.
//
// Cases, in order: shape and tally; scalar monads (element order does not
// matter); the monadic transpose (a layout flip); the identity; row reductions u/"1 of a
// numeric table (the fold from the right across the column runs, element by
// element); reductions along the first axis (each column run folded on its
// own by the typed folds of the reduce family); scans of a table in chunks
// down its columns or across its rows (the scan family's table scans). Everything
// else declines, and so does any fold that overflows or meets a NaN: the
// ordinary path then answers, with its errors.
#include "par/par.h"
#include "verb/core/ctx.h"
#include "verb/reduce/typed.h"
#include "verb/scan/typed.h"
#include "verb/core/monad_table.h"
#include "verb/core/rank.h"
#include "verb/structure/structure.h"

namespace rarare::verb {

namespace {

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
      case MonadTag::Same: return Result<Array>(y);
      default: return std::nullopt;
    }
  }
  if (auto r = try_scan_table(v, y, span)) return std::move(*r);
  const bool numeric = is_numeric(y.dtype());
  const size_t n = y.shape[0];
  const size_t w = y.count() / (n == 0 ? 1 : n);
  if (const auto* rk = v.get_if<Verb::Rank>()) {
    // J's u/"1 and APL's u/ (an n-wise fold under the rank).
    const auto* red = rk->u ? rk->u->get_if<Verb::Reduce>() : nullptr;
    const auto* nw = rk->u ? rk->u->get_if<Verb::NWise>() : nullptr;
    const auto f = red ? operand_fn(red->u) : nw ? operand_fn(nw->u) : std::nullopt;
    if (!f || y.rank() != 2 || !numeric || effective_rank(rk->ranks.r[0], 2) != 1) return std::nullopt;
    const size_t cols = y.shape[1];
    if (n == 0 || cols == 0) return std::nullopt;
    if (cols == 1) return Result<Array>(Array::make(Shape::list(n), y.data));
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
  auto d = fold_columns_data(*f, y.data, w, n);
  if (!d) return std::nullopt;
  return Result<Array>(Array::col_major(item, std::move(*d)));
}

}  // namespace rarare::verb
