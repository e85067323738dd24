// The cut conjunction: dispatch by code, the fret cuts (codes 1, _1, 2, _2)
// and the typing of empty cut results. Paths of the fret cut:
//   no pieces: the empty result, typed by u on an empty piece;
//   # as operand: the piece lengths, u never applied;
//   otherwise u on each piece (a view of the items), results framed by the
//     number of pieces (their atoms held to the ceiling as they come in).
#include <string>

#include "array/limits.h"
#include "verb/core/assemble.h"
#include "verb/core/ctx.h"
#include "verb/core/keys.h"
#include "verb/core/rank.h"
#include "verb/cut/cut.h"
#include "verb/reduce/insert.h"

namespace rarare::verb {

namespace {

Array dense(const Array& a) { return a.densified().to_row_major(); }

std::string fret_error(int64_t v) { return std::to_string(v) + " is not a fret: a fret is 0 or 1"; }

// The frets x gives for n items, or none when x makes no pieces at all.
struct Frets {
  std::vector<uint8_t> flags;
  bool whole = false;  // an empty list x: Y is one piece
};

Result<Frets> dyad_frets(const Array& x0, uint64_t n, Span span) {
  const Array x = dense(x0);
  auto v = x.to_i64_vec();
  if (!v) return fail(ErrorKind::Domain, "cut frets must be integers", span);
  for (int64_t e : *v)
    if (e != 0 && e != 1) return fail(ErrorKind::Domain, fret_error(e), span);
  Frets f;
  if (x.rank() == 0) {
    f.flags.assign(n, uint8_t((*v)[0]));
    return f;
  }
  if (v->empty()) {
    f.whole = x.rank() == 1 && n > 0;
    return f;
  }
  if (v->size() != n)
    return fail(ErrorKind::Length, std::to_string(v->size()) + " fret(s) for " + std::to_string(n) + " item(s)",
                span);
  f.flags.assign(v->begin(), v->end());
  return f;
}

// The empty result of a fret cut with no pieces; a trial refused (past the
// ceiling, interrupted) is the error.
Result<Array> empty_fret_cut(const Verb& u, const Array& Y, Ctx& ctx, Span span) {
  std::vector<Dim> shape{0};
  DType t = Y.dtype();
  if (u.is_pure()) {
    const Array fill = section(Y, 0, 0);
    auto r = u.monad(fill, ctx, span);
    if (r) {
      shape.insert(shape.end(), r->shape.begin(), r->shape.end());
      t = r->dtype();
    } else if (trial_refused(r.error())) {
      return fail(std::move(r).error());
    } else if (ctx.cfg.is_apl()) {
      t = DType::Bool;
    } else {
      const ErrorKind k = r.error().kind;
      auto zero_zero = [&] {
        shape = {0, 0};
        t = DType::I64;
      };
      if (k == ErrorKind::Rank || k == ErrorKind::Length || k == ErrorKind::Shape) {
        zero_zero();
      } else if (auto r2 = u.monad(numeric_like(fill), ctx, span)) {
        shape.insert(shape.end(), r2->shape.begin(), r2->shape.end());
      } else if (trial_refused(r2.error())) {
        return fail(std::move(r2).error());
      } else {
        zero_zero();
      }
    }
  }
  if (auto d = cut_empty_dtype(u, Y.dtype(), ctx.cfg, span)) t = *d;
  return empty_of(shape, t);
}

Result<Array> fret_cut(const VerbPtr& u, const Array* x, const Array& y, int64_t code, Ctx& ctx, Span span) {
  const Array Y = as_items(dense(y));
  const uint64_t n = Y.shape[0];
  Ranges ranges;
  if (x) {
    RR_TRY(Frets f, dyad_frets(*x, n, span));
    if (f.whole) ranges.emplace_back(0, n);
    else ranges = cut_ranges(f.flags, code);
  } else if (n > 0) {
    const uint64_t marker = (code == 1 || code == -1) ? 0 : n - 1;
    RunMatcher same(Y.data, Y.data, Y.item_size(), ctx.cfg.tol, 0);
    std::vector<uint8_t> flags(n);
    for (uint64_t i = 0; i < n; ++i) flags[i] = same(i, marker) ? 1 : 0;
    ranges = cut_ranges(flags, code);
  }
  if (ranges.empty()) return empty_fret_cut(*u, Y, ctx, span);
  if (const Prim* p = u->as_prim(); p && p->monad.is(MonadTag::Tally)) {
    Vec<int64_t> lengths;
    lengths.reserve(ranges.size());
    for (auto [s, e] : ranges) lengths.push_back(int64_t(e - s));
    return Array::from_i64(std::move(lengths));
  }
  PieceResults results(ranges.size());
  for (size_t j = 0; j < ranges.size(); ++j) {
    RR_TRY(Array r, piece_verb(*u, j).monad(section(Y, ranges[j].first, ranges[j].second), ctx, span));
    RR_CHECK(results.add(std::move(r), span));
  }
  const Dim frame = ranges.size();
  return assemble(std::span<const Dim>(&frame, 1), results.take(), span);
}

}  // namespace

Ranges cut_ranges(std::span<const uint8_t> frets, int64_t code) {
  Ranges out;
  const uint64_t len = frets.size();
  if (code == 2 || code == -2) {
    uint64_t prev = 0;
    for (uint64_t i = 1; i <= len; ++i)
      if (frets[i - 1]) {
        out.emplace_back(prev, i);
        prev = i;
      }
    if (code == -2)
      for (auto& r : out) --r.second;
  } else {
    bool seen = false;
    uint64_t prev = 0;
    for (uint64_t i = 0; i < len; ++i)
      if (frets[i]) {
        if (seen) out.emplace_back(prev, i);
        prev = i;
        seen = true;
      }
    if (seen) out.emplace_back(prev, len);
    if (code == -1)
      for (auto& r : out) ++r.first;
  }
  return out;
}

std::optional<DType> cut_empty_dtype(const Verb& u, DType t, const EvalCfg& cfg, Span span) {
  if (cfg.is_apl()) return std::nullopt;
  const auto* r = u.get_if<Verb::Reduce>();
  if (!r || !r->u) return std::nullopt;
  const Prim* p = r->u->as_prim();
  if (!p || !p->dyad.is(DyadTag::Scalar)) return std::nullopt;
  const ScalarDyad op = p->dyad.scalar_fn();
  const bool arith = op == ScalarDyad::Add || op == ScalarDyad::Sub || op == ScalarDyad::Mul || op == ScalarDyad::DivJ;
  const bool ext = op == ScalarDyad::Min || op == ScalarDyad::Max;
  const bool ok_arith = t == DType::Bool || t == DType::I64 || t == DType::F64 || t == DType::Complex;
  const bool ok_ext = t == DType::Bool || t == DType::I64 || t == DType::Ext || t == DType::F64;
  if (!((arith && ok_arith) || (ext && ok_ext))) return std::nullopt;
  const Array e = Array::make(Shape::list(0), Data::empty(t));
  return empty_scalar_dtype(op, e, e, cfg.scalar_cfg(), span);
}

Array retype_empty_cut(Array result, const Verb& u, const Array& y, const EvalCfg& cfg, Span span) {
  if (result.count() > 0 || y.count() > 0) return result;
  auto t = cut_empty_dtype(u, y.dtype(), cfg, span);
  if (!t) return result;
  return empty_of(result.shape.span(), *t);
}

Result<Array> cut(const VerbPtr& u, const Array* x, const Array& y, int64_t code, Ctx& ctx, Span span) {
  if (code == 0) return cut_block(u, x, y, ctx, span);
  if (code == 3 || code == -3) return tessellate(u, x, y, code, ctx, span);
  if (code != 1 && code != -1 && code != 2 && code != -2)
    return fail(Error::not_yet("cut (u;." + std::to_string(code) + ")", span));
  if (x && x->dtype() == DType::Box) return per_axis_cut(u, *x, y, code, ctx, span);
  return fret_cut(u, x, y, code, ctx, span);
}

}  // namespace rarare::verb
