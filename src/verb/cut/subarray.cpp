// Cuts along several leading axes: the code-0 cut (reversal, or one block
// picked by origins and sizes), the boxed per-axis fret cut, and the block
// copy they share (one pass with a counter per axis, reversed axes included).
#include <string>

#include "array/limits.h"
#include "verb/core/assemble.h"
#include "verb/core/ctx.h"
#include "verb/core/rank.h"
#include "verb/cut/cut.h"

namespace rarare::verb {

namespace {

using i128 = __int128;

Array dense(const Array& a) { return a.densified().to_row_major(); }

Unexpected too_many_axes(const char* what, size_t k, size_t r, Span span) {
  return fail(ErrorKind::Rank, std::string("a ") + what + " of " + std::to_string(k) + " axis/axes into a rank-" +
                                   std::to_string(r) + " value",
              span);
}

}  // namespace

// A scalar or list x gives sizes alone and leaves origins unset, which cut_block reads as origin 0
// on every axis. A two-row table gives the origins in its first row and the sizes in its second.
Result<Rectangle> rectangle(const Array& x0, Span span) {
  const Array x = dense(x0);
  auto v = x.to_i64_vec();
  if (!v) return fail(ErrorKind::Domain, "a cut rectangle is whole numbers", span);
  Rectangle r;
  if (x.rank() <= 1) {
    r.sizes.assign(v->begin(), v->end());
    return r;
  }
  // The values are in row-major order, so the first c of them are the origins and the rest the
  // sizes: a 2 by 3 table splits after its third value.
  if (x.rank() == 2 && x.shape[0] == 2) {
    const size_t c = x.shape[1];
    r.origins = std::vector<int64_t>(v->begin(), v->begin() + c);
    r.sizes.assign(v->begin() + c, v->end());
    return r;
  }
  return fail(ErrorKind::Length, "a cut rectangle is a vector of sizes, or two rows of origins and sizes", span);
}

// Copies one block of y0. Axis i starts at starts[i], counted from the end when negative, and
// takes |lengths[i]| items, in reverse when the length is negative; axes past starts.size() are
// kept whole. lengths needs at least as many entries as starts. Nothing is clipped here: a block
// that leaves its axis is a Domain error.
Result<Array> subarray(const Array& y0, std::span<const int64_t> starts, std::span<const int64_t> lengths,
                       Span span) {
  const Array y = dense(y0);
  const size_t k = starts.size(), r = y.rank();
  if (k > r) return too_many_axes("cut", k, r, span);
  std::vector<Dim> shape(y.shape.begin(), y.shape.end());
  std::vector<int64_t> first(r, 0), step(r, 1);
  for (size_t i = 0; i < k; ++i) {
    const int64_t n = int64_t(y.shape[i]);
    // In 128 bits neither the negation of the least int64 nor the sum s + m can overflow ahead of
    // the bounds test.
    const i128 s = starts[i] < 0 ? i128(starts[i]) + n : i128(starts[i]);
    const i128 m = lengths[i] < 0 ? -i128(lengths[i]) : i128(lengths[i]);
    // s + m may equal n, so an empty block at the very end of an axis is accepted.
    if (s < 0 || s + m > n)
      return fail(ErrorKind::Domain, "a cut of " + limits::to_decimal(static_cast<limits::u128>(m)) + " from " +
                                         std::to_string(int64_t(s)) + " leaves axis " + std::to_string(i) + " of " +
                                         std::to_string(n),
                  span);
    shape[i] = Dim(m);
    if (lengths[i] < 0) {
      // A reversed axis is read down from its highest item: start 1 and length -3 give first 3 and
      // step -1, so items 3, 2, 1. A zero length never gets here.
      first[i] = int64_t(s + m - 1);
      step[i] = -1;
    } else {
      first[i] = int64_t(s);
    }
  }
  // A scalar has no last axis, and r - 1 below would wrap.
  if (r == 0) return y;
  RR_TRY(size_t total, limits::elements(shape, span));
  const std::vector<uint64_t> st = strides(y.shape.span());
  Data out = Data::empty(y.dtype());
  // An empty result must skip the loop: with a last axis of length 0, done would never advance.
  if (total > 0) {
    // The last axis runs fastest; a forward last axis is copied as one run.
    std::vector<Dim> at(r, 0);
    for (size_t done = 0; done < total;) {
      int64_t off = 0;
      for (size_t a = 0; a + 1 < r; ++a) off += (first[a] + step[a] * int64_t(at[a])) * int64_t(st[a]);
      const size_t last = r - 1;
      for (Dim j = 0; j < shape[last]; ++j)
        out.push_from(y.data, size_t(off + (first[last] + step[last] * int64_t(j)) * int64_t(st[last])));
      done += shape[last];
      // Counts up the axes before the last, carrying leftwards from the one next to it.
      for (size_t a = last; a-- > 0;) {
        if (++at[a] < shape[a]) break;
        at[a] = 0;
      }
    }
  }
  return Array::make(Shape(std::span<const Dim>(shape)), std::move(out));
}

// Without x, u gets y reversed along every axis. With x, the block is clipped to y before subarray
// sees it, so sizes larger than an axis are allowed, while an origin outside it is an error.
Result<Array> cut_block(const VerbPtr& u, const Array* x, const Array& y0, Ctx& ctx, Span span) {
  const Array y = dense(y0);
  if (!x) {
    if (y.rank() == 0) return u->monad(y, ctx, span);
    std::vector<int64_t> starts(y.rank(), 0), lengths(y.rank());
    // A negative length equal to the whole axis, from start 0, reverses it; an empty axis gets 0
    // and stays empty.
    for (size_t i = 0; i < y.rank(); ++i) lengths[i] = -int64_t(y.shape[i]);
    RR_TRY(Array rev, subarray(y, starts, lengths, span));
    return u->monad(rev, ctx, span);
  }
  RR_TRY(Rectangle rc, rectangle(*x, span));
  const size_t k = rc.sizes.size();
  if (k > y.rank()) return too_many_axes("cut", k, y.rank(), span);
  std::vector<int64_t> starts(k), lengths(k);
  for (size_t i = 0; i < k; ++i) {
    const int64_t n = int64_t(y.shape[i]);
    const int64_t o = rc.origins ? (*rc.origins)[i] : 0;
    const i128 a = o < 0 ? i128(o) + n : i128(o);
    // An origin equal to n passes and gives an empty block.
    if (a < 0 || a > n)
      return fail(ErrorKind::Domain, "index " + std::to_string(o) + " is out of range: axis " + std::to_string(i) +
                                         " has " + std::to_string(n) + " item(s)",
                  span);
    const int64_t s = rc.sizes[i];
    // The negation on the next line would overflow for this one value.
    if (s == INT64_MIN) return fail(ErrorKind::Domain, "a cut size of " + std::to_string(s) + " has no magnitude", span);
    const int64_t m = s < 0 ? -s : s;
    int64_t len, start;
    // A nonnegative origin is the block's first item, a negative one its last. On an axis of 10,
    // origin 8 with size 3 takes items 8 and 9; origin -2 with size 3 has a = 8 and takes items 6
    // to 8.
    if (o >= 0) {
      start = o;
      len = std::min<int64_t>(m, n - o);
    } else {
      len = std::min<int64_t>(m, int64_t(a) + 1);
      start = int64_t(a) + 1 - len;
    }
    starts[i] = start;
    // The size's sign only sets the reading order; start remains the block's lowest item, as
    // subarray expects.
    lengths[i] = s < 0 ? -len : len;
  }
  RR_TRY(Array piece, subarray(y, starts, lengths, span));
  return u->monad(piece, ctx, span);
}

// Each box's frets become ranges along its own axis, and u is applied to every combination of one
// range per axis, the last boxed axis varying fastest. Axes without a box are kept whole.
Result<Array> per_axis_cut(const VerbPtr& u, const Array& x0, const Array& y0, int64_t code, Ctx& ctx, Span span) {
  const Array x = dense(x0);
  const Array y = dense(y0);
  if (x.rank() >= 2) return fail(ErrorKind::Rank, "per-axis cut frets are a list of boxes, one per axis", span);
  std::span<const Array> boxes = x.elems<Array>();
  const size_t b = boxes.size();
  if (b > y.rank())
    return fail(ErrorKind::Length,
                std::to_string(b) + " box(es) of frets for a rank-" + std::to_string(y.rank()) + " value", span);
  std::vector<Ranges> per(b);
  for (size_t i = 0; i < b; ++i) {
    const Array f = dense(boxes[i]);
    const uint64_t n = y.shape[i];
    auto v = f.to_i64_vec();
    if (!v) return fail(ErrorKind::Domain, "cut frets must be integers", span);
    // Tested before the values are narrowed to bytes, where 256 would pass for 0.
    for (int64_t e : *v)
      if (e != 0 && e != 1)
        return fail(ErrorKind::Domain, std::to_string(e) + " is not a fret: a fret is 0 or 1", span);
    if (f.rank() >= 2) return fail(ErrorKind::Rank, "a box of cut frets holds a list", span);
    if (f.rank() == 0) {
      // A single fret stands for every item of the axis.
      std::vector<uint8_t> flags(n, uint8_t((*v)[0]));
      per[i] = cut_ranges(flags, code);
    } else if (v->empty()) {
      // An empty fret list leaves the axis uncut, as one range; an empty axis gets no range and so
      // no pieces.
      if (n > 0) per[i].emplace_back(0, n);
    } else if (v->size() != n) {
      return fail(ErrorKind::Length, std::to_string(v->size()) + " fret(s) for " + std::to_string(n) + " item(s)",
                  span);
    } else {
      std::vector<uint8_t> flags(v->begin(), v->end());
      per[i] = cut_ranges(flags, code);
    }
  }
  std::vector<Dim> frame;
  for (const Ranges& r : per) frame.push_back(r.size());
  // With no boxes the frame has no axes and y would be one piece; an empty leading axis gives a
  // frame of 0 instead.
  if (b == 0 && y.rank() >= 1 && y.shape[0] == 0) frame.push_back(0);
  RR_TRY(size_t pieces, limits::elements(frame, span));
  if (pieces == 0) {
    std::optional<Array> fill;
    if (u->is_pure()) {
      // The sample cell has length 0 along the framed axes and y's own lengths elsewhere; it is
      // built only for a pure u.
      std::vector<int64_t> zeros(frame.size(), 0);
      RR_TRY(fill, subarray(y, zeros, zeros, span));
    }
    RR_TRY(Array e, empty_frame(frame, y.dtype(), fill, !ctx.cfg.is_apl(), ctx, *u, span));
    return retype_empty_cut(std::move(e), *u, y, ctx.cfg, span);
  }
  PieceResults results(pieces);
  std::vector<size_t> at(b, 0);
  std::vector<int64_t> starts(b), lengths(b);
  for (size_t p = 0; p < pieces; ++p) {
    for (size_t i = 0; i < b; ++i) {
      starts[i] = int64_t(per[i][at[i]].first);
      lengths[i] = int64_t(per[i][at[i]].second - per[i][at[i]].first);
    }
    RR_TRY(Array piece, subarray(y, starts, lengths, span));
    // p counts pieces across the whole frame, so a cycle of verbs does not restart on each row:
    // with 2 by 3 ranges and two verbs, piece 3, the first of the second row, takes the second
    // verb.
    RR_TRY(Array r, piece_verb(*u, p).monad(piece, ctx, span));
    RR_CHECK(results.add(std::move(r), span));
    for (size_t i = b; i-- > 0;) {
      if (++at[i] < per[i].size()) break;
      at[i] = 0;
    }
  }
  RR_TRY(Array out, assemble(frame, results.take(), span));
  return retype_empty_cut(std::move(out), *u, y, ctx.cfg, span);
}

}  // namespace rarare::verb
