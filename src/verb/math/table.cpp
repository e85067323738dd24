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
// (A vectorised table of scalar functions over simple arguments will come in
// front of both.)
#include "verb/math/table.h"

#include <algorithm>
#include <vector>

#include "verb/core/assemble.h"
#include "verb/core/boxes.h"
#include "verb/core/rank.h"
#include "verb/scalar/scalar.h"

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
    if (!r) return empty_of(frame, DType::Bool);
    frame.insert(frame.end(), r->shape.begin(), r->shape.end());
    return empty_of(frame, r->dtype());
  }
  if (frame.empty()) return u->dyad(x, y, ctx, span);

  std::optional<CountHint> hint;
  if (sf) {
    std::span<const Dim> xc(x.shape.begin() + lf, x.shape.end()), yc(y.shape.begin() + rf, y.shape.end());
    hint = table_hint(x, y, pairs, product(xc), product(yc));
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

}  // namespace rarare::verb
