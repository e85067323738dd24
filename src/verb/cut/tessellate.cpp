// Tessellation (codes 3 and _3 of the cut): u on every window of a tiling
// of y's leading axes. The window counts, and with them the number of
// results, are known before the first window is cut; the results' atoms are
// held to the ceiling as they come in.
#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "array/limits.h"
#include "verb/core/assemble.h"
#include "verb/core/ctx.h"
#include "verb/core/rank.h"
#include "verb/cut/cut.h"

namespace rarare::verb {

Result<Array> tessellate(const VerbPtr& u, const Array* x0, const Array& y0, int64_t code, Ctx& ctx, Span span,
                         std::optional<ArrayForm>* form) {
  const Array y = y0.densified().to_row_major();
  Array x;
  if (x0) {
    x = *x0;
  } else {
    const size_t r = y.rank();
    Dim shortest = 0;
    for (size_t i = 0; i < r; ++i) shortest = i == 0 ? y.shape[i] : std::min(shortest, y.shape[i]);
    Vec<int64_t> v(2 * r);
    for (size_t i = 0; i < r; ++i) {
      v[i] = 1;
      v[r + i] = int64_t(shortest);
    }
    x = Array::from_vec<int64_t>(std::move(v), Shape{2, r});
  }
  RR_TRY(Rectangle rc, rectangle(x, span));
  const size_t k = rc.sizes.size();
  if (k > y.rank())
    return fail(ErrorKind::Rank, "a tessellation of " + std::to_string(k) + " axis/axes into a rank-" +
                                     std::to_string(y.rank()) + " value",
                span);
  std::vector<int64_t> moves(k, 1), sizes = rc.sizes;
  if (rc.origins) {
    moves = *rc.origins;
  } else {
    for (size_t i = 0; i < k; ++i)
      if (sizes[i] < 0) sizes[i] = -int64_t(y.shape[i]);
  }
  std::vector<Dim> counts(k);
  for (size_t i = 0; i < k; ++i) {
    const __int128 n = y.shape[i], mv = moves[i];
    if (mv <= 0) return fail(ErrorKind::Domain, "a tessellation moves by a positive step", span);
    if (code == 3) {
      counts[i] = Dim((n + mv - 1) / mv);
    } else {
      __int128 w = sizes[i] < 0 ? -__int128(sizes[i]) : __int128(sizes[i]);
      if (w == 0) w = 1;
      counts[i] = n - w < 0 ? 0 : Dim((n - w) / mv + 1);
    }
  }
  RR_TRY(size_t windows, limits::elements(counts, span));
  if (windows == 0) {
    std::optional<Array> cell;
    if (u->is_pure()) cell = y;
    return empty_frame(counts, y.dtype(), cell, !ctx.cfg.is_apl(), ctx, *u, span);
  }
  PieceResults results(windows);
  std::vector<Dim> at(k, 0);
  std::vector<int64_t> starts(k), lengths(k);
  // On a fill (every atom the same element) windows of one shape hold the
  // same atoms: u runs once per shape, and only its result's form is kept.
  struct Made {
    Shape shape;
    DType type;
    uint64_t count;
  };
  const bool by_shape = form && u->is_pure();
  std::map<std::vector<int64_t>, Made> made;
  FrameForm framed;
  unsigned __int128 atoms = 0;
  for (size_t p = 0; p < windows; ++p) {
    for (size_t i = 0; i < k; ++i) {
      const __int128 start = __int128(at[i]) * moves[i];
      const __int128 m = sizes[i] < 0 ? -__int128(sizes[i]) : __int128(sizes[i]);
      const __int128 len = std::min<__int128>(__int128(y.shape[i]) - start, m);
      starts[i] = int64_t(start);
      lengths[i] = int64_t(sizes[i] < 0 ? -len : len);
    }
    if (p % 1024 == 1023) RR_CHECK(poll_interrupt());
    if (by_shape) {
      auto it = made.find(lengths);
      if (it == made.end()) {
        RR_TRY(Array window, subarray(y, starts, lengths, span));
        RR_TRY(Array r, u->monad(window, ctx, span));
        it = made.emplace(lengths, Made{r.shape, r.dtype(), r.count()}).first;
      }
      atoms += it->second.count;  // held to the ceiling as the results would be
      RR_CHECK(limits::count(atoms, span));
      RR_CHECK(framed.add(it->second.shape, it->second.type, it->second.count != 0, span));
    } else {
      RR_TRY(Array window, subarray(y, starts, lengths, span));
      RR_TRY(Array r, u->monad(window, ctx, span));
      RR_CHECK(results.add(std::move(r), span));
    }
    for (size_t i = k; i-- > 0;) {
      if (++at[i] < counts[i]) break;
      at[i] = 0;
    }
  }
  if (by_shape) {
    RR_TRY(Shape shape, framed.shape(counts, span));
    *form = ArrayForm{std::move(shape), framed.type()};
    return Array();
  }
  return assemble(counts, results.take(), span);
}

}  // namespace rarare::verb
