// The cut conjunction: dispatch by code, the fret cuts (codes 1, _1, 2, _2)
// and the typing of empty cut results. Paths of the fret cut:
//   no pieces: the empty result, typed by u on an empty piece;
//   # as operand: the piece lengths, u never applied;
//   < of any list or a fold by a scalar function over a numeric list: every
//     piece at once, as boxes of views or the typed folds of the pieces;
//   otherwise u on each piece (a view of the items), results framed by the
//     number of pieces (their atoms held to the ceiling as they come in).
#include <bit>
#include <cstring>
#include <string>

#include "array/limits.h"
#include "verb/core/assemble.h"
#include "verb/core/ctx.h"
#include "verb/core/keys.h"
#include "verb/core/rank.h"
#include "verb/cut/cut.h"
#include "verb/reduce/insert.h"
#include "verb/reduce/typed.h"

namespace rarare::verb {

namespace {

Array dense(const Array& a) { return a.densified().to_row_major(); }

std::string fret_error(int64_t v) { return std::to_string(v) + " is not a fret: a fret is 0 or 1"; }

// The frets x gives for n items, or none when x makes no pieces at all.
struct Frets {
  std::vector<uint8_t> flags;
  Array x;                // a Boolean x read as it is, when not empty
  bool whole = false;     // an empty list x: Y is one piece
  std::span<const uint8_t> bits() const { return x.count() ? x.data.as_span<uint8_t>() : std::span(flags); }
};

Result<Frets> dyad_frets(const Array& x0, uint64_t n, Span span) {
  Frets f;
  const Array x = dense(x0);
  if (x.rank() == 1 && x.dtype() == DType::Bool && x.count() == n && n > 0) {
    f.x = x;  // any byte but 0 is a 1, as the integers of x read it
    return f;
  }
  auto v = x.to_i64_vec();
  if (!v) return fail(ErrorKind::Domain, "cut frets must be integers", span);
  for (int64_t e : *v)
    if (e != 0 && e != 1) return fail(ErrorKind::Domain, fret_error(e), span);
  if (x.rank() == 0) {
    f.flags.assign(n, uint8_t((*v)[0]));
  } else if (v->empty()) {
    f.whole = x.rank() == 1 && n > 0;
    return f;
  } else if (v->size() != n) {
    return fail(ErrorKind::Length, std::to_string(v->size()) + " fret(s) for " + std::to_string(n) + " item(s)",
                span);
  } else {
    f.flags.assign(v->begin(), v->end());
  }
  return f;
}

Result<Ranges> dyad_ranges(const Array& x, uint64_t n, int64_t code, Span span) {
  RR_TRY(Frets f, dyad_frets(x, n, span));
  if (f.whole) return Ranges{{0, n}};
  return cut_ranges(f.bits(), code);
}

// f(i) for each i where frets[i] is not 0, in order: eight bytes at a time.
template <class F>
void each_fret(std::span<const uint8_t> frets, F&& f) {
  const size_t n = frets.size();
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, frets.data() + i, 8);
      while (w) {
        const unsigned b = unsigned(std::countr_zero(w)) / 8;
        f(i + b);
        w &= ~(uint64_t{0xFF} << (8 * b));
      }
    }
  }
  for (; i < n; ++i)
    if (frets[i]) f(i);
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

// The pieces of a list at once, for u a fold by a scalar function (the
// typed folds of every piece) or < (a box of each piece's view); none for
// any other u or argument.
std::optional<Array> whole_pieces(const Verb& u, const Array& Y, const Ranges& ranges, bool apl) {
  const Dim n = ranges.size();
  if (const Prim* p = u.as_prim(); p && p->monad.is(MonadTag::Enclose)) {
    if (p->monad.enclose_mode() != EncloseMode::Always) return std::nullopt;
    Vec<Array> boxes = make_vec<Array>(n);
    for (size_t j = 0; j < n; ++j) boxes[j] = section(Y, ranges[j].first, ranges[j].second);
    return Array::from_vec<Array>(std::move(boxes));
  }
  const auto op = scalar_fold_op(u);
  if (!op || Y.rank() != 1 || !is_numeric(Y.dtype())) return std::nullopt;
  auto d = fold_pieces(*op, Y.dtype(), pieces_of(Y.data, ranges), apl);
  if (!d) return std::nullopt;
  return Array::make(Shape::list(n), std::move(*d));
}

Result<Array> fret_cut(const VerbPtr& u, const Array* x, const Array& y, int64_t code, Ctx& ctx, Span span) {
  const Array Y = as_items(dense(y));
  const uint64_t n = Y.shape[0];
  Ranges ranges;
  if (x) {
    RR_TRY(ranges, dyad_ranges(*x, n, code, span));
  } else if (n > 0) {
    const uint64_t marker = (code == 1 || code == -1) ? 0 : n - 1;
    Vec<uint8_t> flags = make_vec_for_overwrite<uint8_t>(n);
    if (Y.rank() == 1 && Y.dtype() == DType::Char) {  // characters match exactly
      const char32_t* __restrict c = Y.data.as_span<char32_t>().data();
      uint8_t* __restrict f = flags.data();
      const char32_t m = c[marker];
      for (uint64_t i = 0; i < n; ++i) f[i] = c[i] == m;
    } else {
      RunMatcher same(Y.data, Y.data, Y.item_size(), ctx.cfg.tol, 0);
      for (uint64_t i = 0; i < n; ++i) flags[i] = same(i, marker) ? 1 : 0;
    }
    ranges = cut_ranges(std::span<const uint8_t>(flags.data(), n), code);
  }
  if (ranges.empty()) return empty_fret_cut(*u, Y, ctx, span);
  if (const Prim* p = u->as_prim(); p && p->monad.is(MonadTag::Tally)) {
    Vec<int64_t> lengths;
    lengths.reserve(ranges.size());
    for (auto [s, e] : ranges) lengths.push_back(int64_t(e - s));
    return Array::from_i64(std::move(lengths));
  }
  if (auto r = whole_pieces(*u, Y, ranges, ctx.cfg.is_apl())) return std::move(*r);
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
  uint64_t count = 0;
  for (uint8_t f : frets) count += f != 0;
  out.reserve(count);
  if (code == 2 || code == -2) {
    uint64_t prev = 0;
    each_fret(frets, [&](uint64_t i) {
      out.emplace_back(prev, code == 2 ? i + 1 : i);
      prev = i + 1;
    });
  } else {
    bool seen = false;
    uint64_t prev = 0;
    const uint64_t skip = code == -1 ? 1 : 0;
    each_fret(frets, [&](uint64_t i) {
      if (seen) out.emplace_back(prev + skip, i);
      prev = i;
      seen = true;
    });
    if (seen) out.emplace_back(prev + skip, len);
  }
  return out;
}

std::optional<Ranges> fret_ranges(const Array& x, const Array& y, int64_t code) {
  if (x.dtype() == DType::Box || x.rank() > 1 || (code != 1 && code != -1 && code != 2 && code != -2))
    return std::nullopt;
  auto r = dyad_ranges(x, y.rank() == 0 ? 1 : y.shape[0], code, Span{});
  if (!r || r->empty()) return std::nullopt;
  return std::move(*r);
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
