// Tables: x u/ y in J and APL's outer product x ∘.f y.
//
// J: the frames are the axes of x and y outside u's left and right cells. An
// empty frame is typed without applying u to real cells (scalar functions by
// their empty rule, other verbs by one trial on fill cells); a single pair is
// x u y itself; otherwise u runs on every pair (in parallel for a pure u over
// large work), scalar functions seeing the whole table's work as their count
// hint, and the results are framed with fill.
// APL: every element of x against every element of y, each pair opened and
// its result boxed unless a simple scalar.
// In front of both: the table of a scalar function over atoms of simple,
// NaN-free arguments is one call of the function per row (per column when
// the left argument is the longer), joined into the result after its size
// has passed the element ceiling.
#include "verb/math/table.h"

#include <algorithm>
#include <vector>

#include "verb/core/assemble.h"
#include "verb/core/boxes.h"
#include "verb/core/rank.h"
#include "verb/scalar/scalar.h"
#include "array/limits.h"
#include "par/pool.h"
#include "verb/math/readers.h"

namespace rarare::verb {

namespace {

using u128 = unsigned __int128;

uint64_t sat(u128 v) { return v > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(v); }

uint64_t product(std::span<const Dim> dims) {
  u128 p = 1;
  for (Dim d : dims) p = std::min<u128>(p * d, UINT64_MAX);
  return static_cast<uint64_t>(p);
}

// The frame length an operand rank leaves on an argument of rank n.
size_t frame_len(int64_t r, size_t n) {
  if (r < 0) return 0;
  return static_cast<uint64_t>(r) >= n ? 0 : n - static_cast<size_t>(r);
}

bool intish(DType t) { return t == DType::Bool || t == DType::I64; }

// The count hint the scalar dyads see in each pair of a J table.
CountHint table_hint(const Array& x, const Array& y, uint64_t pairs, uint64_t xcell, uint64_t ycell) {
  const uint64_t xn = x.count(), yn = y.count();
  bool mode;
  if (u128(xn) * yn < 2) mode = false;
  else if (intish(x.dtype()) && y.dtype() == DType::F64) mode = true;
  else mode = yn >= 2 && !(x.dtype() == DType::F64 && intish(y.dtype()));
  return CountHint{sat(u128(xcell) * pairs * ycell), uint8_t(mode ? 1 : 0)};
}

bool simple_numbers(const Array& a) {
  const DType t = a.dtype();
  return t != DType::Box && !a.is_sparse() && !data_holds_nan(a.data);
}

// x op y for every atom of x against every atom of y (x and y row-major):
// shape is x's shape followed by y's. None when an argument is not simple or
// holds a NaN (whose per-call rules differ from one atom pair to a row), so
// that the cell path answers.
std::optional<Result<Array>> try_scalar_table(ScalarDyad op, const Array& x, const Array& y,
                                              std::vector<Dim> shape, const ScalarCfg& cfg, Ctx& ctx, Span span) {
  // These choose their arithmetic (real or complex, exact or by logarithms)
  // from the whole call's data.
  if (op == ScalarDyad::Pow || op == ScalarDyad::Root || op == ScalarDyad::Log || op == ScalarDyad::Circle ||
      op == ScalarDyad::Binomial || op == ScalarDyad::Gcd || op == ScalarDyad::Lcm)
    return std::nullopt;
  if (!simple_numbers(x) || !simple_numbers(y)) return std::nullopt;
  auto total = limits::elements(shape, span);
  if (!total) return Result<Array>(fail(total.error()));
  const size_t a = x.count(), b = y.count();
  if (a < 2 && b < 2) return std::nullopt;
  const Array xs = Array::make(Shape::list(a), x.data), ys = Array::make(Shape::list(b), y.data);
  // Rows pair one atom of x with all of y; columns all of x with one atom of y.
  auto run = [&](bool by_rows) -> Result<std::vector<Data>> {
    const size_t calls = by_rows ? a : b;
    std::vector<std::optional<Result<Array>>> parts(calls);
    auto one = [&](size_t i) {
      parts[i] = by_rows ? scalar_dyad(op, atom_of(x.data, i), ys, cfg, span)
                         : scalar_dyad(op, xs, atom_of(y.data, i), cfg, span);
    };
    // The first row tells the element type: the whole table must fit in memory.
    one(0);
    if (!*parts[0]) return fail(std::move(parts[0]->error()));
    {
      const size_t elem = visit_buf((*parts[0])->data, [](const auto& b) {
        return sizeof(typename std::decay_t<decltype(b)>::value_type);
      });
      RR_CHECK(check_memory(*total, elem, span));
    }
    const uint64_t work = static_cast<uint64_t>(*total);
    const uint64_t workers = par::worker_count();
    if (calls >= 2 && par::parallel(work, workers) && (by_rows ? b : a) < par::kParallelWork) {
      const size_t per = std::max<size_t>(1, calls / (8 * workers));
      par::for_pieces((calls + per - 1) / per, [&](size_t p) {
        for (size_t i = std::max<size_t>(1, p * per); i < std::min(calls, (p + 1) * per); ++i) one(i);
      });
    } else {
      for (size_t i = 1; i < calls; ++i) {
        if (i % 64 == 63 && ctx.interrupted()) return fail(ir::interrupt_error());
        one(i);
        if (!*parts[i]) break;
      }
    }
    std::vector<Data> out;
    out.reserve(calls);
    std::optional<DType> common;
    for (auto& r : parts) {
      if (!*r) return fail(std::move(r->error()));
      const DType t = (*r)->dtype();
      common = common ? promote(*common, t) : t;
      if (!common) return fail(ErrorKind::Internal, "a table of mixed element types", span);
      out.push_back(std::move((*r)->data));
    }
    for (Data& d : out)
      if (d.dtype() != *common) {
        auto c = d.cast(*common);
        if (!c) return fail(ErrorKind::Internal, "a table of mixed element types", span);
        d = std::move(*c);
      }
    return out;
  };
  const bool by_rows = a <= b;
  auto parts = run(by_rows);
  // A failing column is not the lowest failing pair: the rows say which is.
  if (!parts && !by_rows && !ir::is_interrupt(parts.error())) parts = run(true);
  if (!parts) return Result<Array>(fail(std::move(parts.error())));
  auto data = by_rows ? Data::join(*parts, b) : Data::interleave(*parts, a);
  if (!data) return Result<Array>(fail(ErrorKind::Internal, "a table of mixed element types", span));
  return Result<Array>(Array::make(Shape::from_vec(shape), std::move(*data)));
}

Result<Array> j_table(const VerbPtr& u, const Array& x, const Array& y, Ctx& ctx, Span span) {
  const RankTriple rk = u->ranks();
  const size_t lf = frame_len(rk[1], x.rank()), rf = frame_len(rk[2], y.rank());
  std::span<const Dim> xf(x.shape.begin(), lf), yf(y.shape.begin(), rf);
  std::vector<Dim> frame(xf.begin(), xf.end());
  frame.insert(frame.end(), yf.begin(), yf.end());
  const uint64_t ry = product(yf);
  const uint64_t pairs = sat(u128(product(xf)) * ry);
  const auto sf = u->scalar_dyad_through_ranks();

  if (pairs == 0) {
    if (sf) {
      const DType t = empty_scalar_dtype(*sf, fill_stand_in(x), fill_stand_in(y), ctx.cfg.scalar_cfg(), span);
      return empty_of(frame, t);
    }
    const bool pure = u->is_pure();
    auto right = fill_cell(y, rf, pure);
    auto left = fill_cell(x, lf, pure);
    if (!right || !left) return empty_of(frame, x.dtype());
    auto r = u->dyad(*left, *right, ctx, span);
    if (!r && trial_refused(r.error())) return fail(std::move(r).error());
    if (!r) return empty_of(frame, DType::Bool);
    frame.insert(frame.end(), r->shape.begin(), r->shape.end());
    return empty_of(frame, r->dtype());
  }
  if (frame.empty()) return u->dyad(x, y, ctx, span);

  std::optional<CountHint> hint;
  if (sf) {
    std::span<const Dim> xc(x.shape.begin() + lf, x.shape.end()), yc(y.shape.begin() + rf, y.shape.end());
    hint = table_hint(x, y, pairs, product(xc), product(yc));
    if (lf == x.rank() && rf == y.rank()) {
      ScalarCfg cfg = ctx.cfg.scalar_cfg();
      cfg.count_hint = hint;
      if (auto r = try_scalar_table(*sf, x.to_row_major(), y.to_row_major(), frame, cfg, ctx, span)) return *r;
    }
  }
  auto job = [&](size_t i, Ctx& c) -> Result<Array> {
    Array a = x.cell_at(lf, i / ry), b = y.cell_at(rf, i % ry);
    std::optional<CountHint> saved = std::exchange(c.cfg.work_hint, hint);
    auto r = u->dyad(a, b, c, span);
    c.cfg.work_hint = saved;
    return r;
  };
  const uint64_t work = std::max<uint64_t>({x.count(), y.count(), pairs});
  RR_TRY(auto results, each_cell(pairs, work, u->is_pure(), ctx, job));
  return assemble(frame, std::move(results), span);
}

Result<Array> apl_table(const VerbPtr& u, const Array& x0, const Array& y0, Ctx& ctx, Span span) {
  std::vector<Dim> shape(x0.shape.begin(), x0.shape.end());
  shape.insert(shape.end(), y0.shape.begin(), y0.shape.end());
  const uint64_t a = x0.count(), b = y0.count();
  const uint64_t pairs = sat(u128(a) * b);
  if (pairs == 0) return assemble(shape, {}, span);
  const Array x = x0.to_row_major(), y = y0.to_row_major();
  if (const Prim* p = u->as_prim(); p && p->dyad.is(DyadTag::Scalar)) {
    // Each pair of the cell path is a call over one atom each.
    ScalarCfg cfg = ctx.cfg.scalar_cfg();
    cfg.count_hint = CountHint{1, 0};
    if (auto r = try_scalar_table(p->dyad.scalar_fn(), x, y, shape, cfg, ctx, span)) return *r;
  }
  auto atom = [](const Array& v, size_t i) { return Array::make(Shape(), v.data.slice(i, i + 1)); };
  auto job = [&](size_t i, Ctx& c) { return item_dyad(*u, atom(x, i / b), atom(y, i % b), c, span); };
  const uint64_t work = std::max<uint64_t>({a, b, pairs});
  RR_TRY(auto results, each_cell(pairs, work, u->is_pure(), ctx, job));
  return assemble_items(shape, std::move(results), span);
}

}  // namespace

Result<Array> item_dyad(const Verb& u, const Array& a, const Array& b, Ctx& ctx, Span span) {
  RR_TRY(Array r, u.dyad(open_cell(a), open_cell(b), ctx, span));
  return enclose(r, EncloseMode::ExceptSimpleScalar);
}

Result<Array> table(const VerbPtr& u, const Array& x, const Array& y, Ctx& ctx, Span span) {
  if (ctx.cfg.is_apl()) return apl_table(u, x, y, ctx, span);
  return j_table(u, x, y, ctx, span);
}

Array table_of(const Array& y) {
  Dim rows = 1, cols = 1;
  if (y.rank() == 1) rows = y.shape[0];
  if (y.rank() >= 2) {
    rows = y.shape[0];
    for (size_t i = 1; i < y.rank(); ++i) cols *= y.shape[i];
  }
  return Array::make(Shape::from_vec({rows, cols}), y.to_row_major().data);
}

}  // namespace rarare::verb
