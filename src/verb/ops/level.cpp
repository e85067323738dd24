// Boxing level L. and the level conjunctions L: and S:, walking nested boxes.
#include <algorithm>

#include "array/nodes.h"
#include "verb/core/apply.h"
#include "verb/core/assemble.h"
#include "verb/core/rank.h"
#include "verb/ops/ops.h"

namespace rarare::verb {

namespace {

// An empty box array does not count as boxed, so the walks treat it as a leaf and apply the verb
// to it. Code that asks for contents()[0] relies on this.
bool boxed(const Array& a) { return a.dtype() == DType::Box && a.count() > 0; }

std::vector<Array> contents(const Array& a) {
  Array r = a.densified().to_row_major();
  auto e = r.elems<Array>();
  return std::vector<Array>(e.begin(), e.end());
}

// A level past the nesting limit: the walks below recurse once per level.
Result<void> within(uint64_t level, Span span) {
  if (level > kMaxNesting) return fail(nesting_error(span));
  return {};
}

// The applications of the verb in a walk to level n, counted through every
// path of shared boxes; refused past the ceiling before any is made.
Result<void> within_ceiling(const Array& y, int64_t n, Span span) {
  // For a subtree, level is its boxing depth and count is the number of times the verb would be
  // applied within it.
  struct Walk {
    uint64_t level;
    nodes::u128 count;
  };
  const Walk w = nodes::fold<Walk>(
      y, [](const Array&) { return Walk{0, 1}; },
      [n](const Array&, std::span<const Walk> parts) {
        Walk out{0, 0};
        for (const Walk& p : parts) {
          out.level = std::max(out.level, p.level);
          out.count = nodes::add_capped(out.count, p.count);
        }
        ++out.level;
        // A subtree no deeper than n is handed to the verb whole, so its count falls back to one.
        // A list of three boxed numbers has level 1: it counts 3 at level 0 and 1 at level 1.
        if (int64_t(out.level) <= n) out.count = 1;
        return out;
      });
  if (w.count > limits::kCeiling) return fail(limits::too_many(w.count, std::nullopt, span));
  return {};
}

// A negative level counts down from the argument's own depth l and stops at 0. With l of 3, _1
// gives 2 and _5 gives 0.
int64_t resolved(int64_t level, uint64_t l) {
  if (level >= 0) return level;
  int64_t r = int64_t(l) + level;
  return std::max<int64_t>(r, 0);
}

// Opens boxes until what is left is no deeper than n, applies u there, and boxes the results again
// in y's shape. The nesting above level n therefore survives.
Result<void> map_level(const Verb& u, int64_t n, const Array& y, Ctx& ctx, Span span, Array& out) {
  if (boxed(y) && int64_t(boxing_level(y)) > n) {
    auto parts = contents(y);
    Vec<Array> res;
    res.reserve(parts.size());
    for (const Array& p : parts) {
      Array r;
      RR_CHECK(map_level(u, n, p, ctx, span, r));
      res.push_back(std::move(r));
    }
    out = Array::from_vec<Array>(std::move(res), y.shape);
    return {};
  }
  RR_TRY(out, u.monad(y, ctx, span));
  return {};
}

// Takes the same walk as map_level but appends the results to one flat list, in row-major order at
// each level, so the nesting is lost.
Result<void> collect_level(const Verb& u, int64_t n, const Array& y, Ctx& ctx, Span span, std::vector<Array>& out) {
  if (boxed(y) && int64_t(boxing_level(y)) > n) {
    for (const Array& p : contents(y)) RR_CHECK(collect_level(u, n, p, ctx, span, out));
    return {};
  }
  RR_TRY(Array r, u.monad(y, ctx, span));
  out.push_back(std::move(r));
  return {};
}

// xs and ys have equal length and are matched by position. frame is the shape in which the results
// are boxed again.
struct Paired {
  std::vector<Array> xs, ys;
  Shape frame;
};

// Opens one layer of whichever sides are still deeper than their level and matches up the parts.
// An empty optional means neither side opens, so the caller applies the verb. Frames that disagree
// are an error.
Result<std::optional<Paired>> level_pairs(int64_t lx, int64_t ly, const Array& x, const Array& y, Span span) {
  const bool dx = boxed(x) && int64_t(boxing_level(x)) > lx;
  const bool dy = boxed(y) && int64_t(boxing_level(y)) > ly;
  if (!dx && !dy) return std::optional<Paired>();
  Paired p;
  // Only x opens, so y is repeated whole and still boxed against each part of x.
  if (dx && !dy) {
    p.xs = contents(x);
    p.ys.assign(p.xs.size(), y);
    p.frame = x.shape;
  } else if (dy && !dx) {
    p.ys = contents(y);
    p.xs.assign(p.ys.size(), x);
    // Both sides open from here on. A boxed atom is opened too, and its one content is repeated
    // against the other side's parts.
    p.frame = y.shape;
  } else if (x.rank() == 0) {
    p.ys = contents(y);
    p.xs.assign(p.ys.size(), contents(x)[0]);
    p.frame = y.shape;
  } else if (y.rank() == 0) {
    p.xs = contents(x);
    p.ys.assign(p.xs.size(), contents(y)[0]);
    p.frame = x.shape;
  } else {
    // The shorter shape must match the leading axes of the longer one.
    const size_t common = std::min(x.rank(), y.rank());
    for (size_t k = 0; k < common; ++k)
      if (x.shape[k] != y.shape[k]) return fail(frame_mismatch(x.shape.span(), y.shape.span(), x.shape.span(), y.shape.span(), k, span));
    const bool xlong = x.rank() >= y.rank();
    const Array& big = xlong ? x : y;
    const Array& small = xlong ? y : x;
    auto bc = contents(big), sc = contents(small);
    // f is how many parts of the longer side share one part of the shorter. Shapes 2 and 2 3 give
    // f as 3, so the six parts use indexes 0 0 0 1 1 1. f cannot be zero, since an array that
    // opens has at least one element.
    size_t f = 1;
    for (size_t k = small.rank(); k < big.rank(); ++k) f *= big.shape[k];
    std::vector<Array> other(bc.size());
    for (size_t i = 0; i < bc.size(); ++i) other[i] = sc[i / f];
    p.xs = xlong ? std::move(bc) : std::move(other);
    p.ys = xlong ? std::move(other) : std::move(bc);
    p.frame = big.shape;
  }
  return std::optional<Paired>(std::move(p));
}

// Recursion ends because each round opens at least one side, and that side's parts are shallower
// than it was.
Result<void> map_level_dyad(const Verb& u, int64_t lx, int64_t ly, const Array& x, const Array& y, Ctx& ctx,
                            Span span, Array& out) {
  RR_TRY(auto pairs, level_pairs(lx, ly, x, y, span));
  if (!pairs) {
    RR_TRY(out, u.dyad(x, y, ctx, span));
    return {};
  }
  Vec<Array> res;
  for (size_t i = 0; i < pairs->xs.size(); ++i) {
    Array r;
    RR_CHECK(map_level_dyad(u, lx, ly, pairs->xs[i], pairs->ys[i], ctx, span, r));
    res.push_back(std::move(r));
  }
  out = Array::from_vec<Array>(std::move(res), pairs->frame);
  return {};
}

Result<void> collect_level_dyad(const Verb& u, int64_t lx, int64_t ly, const Array& x, const Array& y, Ctx& ctx,
                                Span span, std::vector<Array>& out) {
  RR_TRY(auto pairs, level_pairs(lx, ly, x, y, span));
  if (!pairs) {
    RR_TRY(Array r, u.dyad(x, y, ctx, span));
    out.push_back(std::move(r));
    return {};
  }
  for (size_t i = 0; i < pairs->xs.size(); ++i)
    RR_CHECK(collect_level_dyad(u, lx, ly, pairs->xs[i], pairs->ys[i], ctx, span, out));
  return {};
}

// Gives the results one leading axis, their number, and leaves fitting them together to assemble.
Result<Array> framed(std::vector<Array> results, Span span) {
  Dim n = results.size();
  return assemble(std::span<const Dim>(&n, 1), std::move(results), span);
}

}  // namespace

uint64_t boxing_level(const Array& a) { return nodes::boxing_level(a); }

Result<Array> boxing_level_monad(const Array& y) { return Array::scalar_i64(int64_t(boxing_level(y))); }

Result<Array> at_level(const Verb::Level& l, const Array& y, Ctx& ctx, Span span) {
  int64_t n = l.levels.r[0];
  // An infinite level never opens a box: u is applied once to the whole of y, and the spread form
  // wraps that result as a list of one.
  if (n == kInfRank) {
    RR_TRY(Array r, l.u->monad(y, ctx, span));
    if (!l.spread) return r;
    return framed({std::move(r)}, span);
  }
  uint64_t ly = boxing_level(y);
  n = resolved(n, ly);
  // Depth and number of applications are checked before u is first applied, so a refused walk has
  // run none of u's effects.
  RR_CHECK(within(ly, span));
  RR_CHECK(within_ceiling(y, n, span));
  if (!l.spread) {
    Array out;
    RR_CHECK(map_level(*l.u, n, y, ctx, span, out));
    return out;
  }
  std::vector<Array> out;
  RR_CHECK(collect_level(*l.u, n, y, ctx, span, out));
  return framed(std::move(out), span);
}

Result<Array> at_level_dyad(const Verb::Level& l, const Array& x, const Array& y, Ctx& ctx, Span span) {
  int64_t lx = l.levels.r[1], ly = l.levels.r[2];
  if (lx == kInfRank && ly == kInfRank) {
    RR_TRY(Array r, l.u->dyad(x, y, ctx, span));
    if (!l.spread) return r;
    return framed({std::move(r)}, span);
  }
  const uint64_t bx = boxing_level(x), by = boxing_level(y);
  RR_CHECK(within(std::max(bx, by), span));
  // An infinite level on one side becomes that argument's own depth, so that side never opens and
  // is repeated whole while the other is walked.
  lx = lx == kInfRank ? int64_t(bx) : resolved(lx, bx);
  ly = ly == kInfRank ? int64_t(by) : resolved(ly, by);
  RR_CHECK(within_ceiling(x, lx, span));
  RR_CHECK(within_ceiling(y, ly, span));
  if (!l.spread) {
    Array out;
    RR_CHECK(map_level_dyad(*l.u, lx, ly, x, y, ctx, span, out));
    return out;
  }
  std::vector<Array> out;
  RR_CHECK(collect_level_dyad(*l.u, lx, ly, x, y, ctx, span, out));
  return framed(std::move(out), span);
}

}  // namespace rarare::verb
