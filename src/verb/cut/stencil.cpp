// Stencil: f on the neighbourhood of every position of y's leading axes.
// The windows' sizes are held to the element ceiling and to the machine's
// memory before the first window is built, and the results' atoms as they come in; each window is one
// fresh array filled by runs of cell length, fill runs past the edges.
#include <string>

#include "array/limits.h"
#include "verb/core/assemble.h"
#include "verb/core/ctx.h"
#include "verb/core/rank.h"
#include "verb/cut/cut.h"

namespace rarare::verb {

Result<Array> stencil(const VerbPtr& f, std::span<const int64_t> sizes, const Array& y0, Ctx& ctx, Span span) {
  const size_t k = sizes.size();
  if (k > y0.rank())
    return fail(ErrorKind::Rank, "a stencil of " + std::to_string(k) + " axis/axes into a rank-" +
                                     std::to_string(y0.rank()) + " value",
                span);
  for (int64_t s : sizes)
    if (s <= 0) return fail(ErrorKind::Domain, "a stencil window is a positive size", span);
  const Array y = y0.densified().to_row_major();
  std::vector<Dim> frame(y.shape.begin(), y.shape.begin() + k);
  std::vector<Dim> wshape(sizes.begin(), sizes.end());
  wshape.insert(wshape.end(), y.shape.begin() + k, y.shape.end());
  RR_TRY(size_t windows, limits::elements(frame, span));
  if (windows == 0) return empty_of(frame, DType::I64);
  // Every window is as large as an identity f's share of the result: the
  // windows together are held to the ceiling before the first is built.
  RR_TRY(size_t welems, limits::elements(wshape, span));
  RR_CHECK(limits::count(static_cast<limits::u128>(welems) * windows, span));
  const size_t elem =
      visit_buf(y.data, [](const auto& b) { return sizeof(typename std::decay_t<decltype(b)>::value_type); });
  // The windows an identity f keeps, and the one being built.
  RR_CHECK(limits::check_memory(static_cast<limits::u128>(welems) * (windows + 1), elem, span));
  uint64_t cell = 1;
  for (size_t a = k; a < y.rank(); ++a) cell *= y.shape[a];
  const std::vector<uint64_t> st = strides(y.shape.span());
  PieceResults results(windows);
  std::vector<Dim> p(k, 0);
  std::vector<Dim> o(k, 0);
  size_t offsets = 1;
  for (int64_t s : sizes) offsets *= size_t(s);
  for (size_t w = 0; w < windows; ++w) {
    Data data = Data::empty(y.dtype());
    std::fill(o.begin(), o.end(), 0);
    for (size_t q = 0; q < offsets; ++q) {
      bool inside = true;
      uint64_t off = 0;
      for (size_t i = 0; i < k; ++i) {
        const __int128 c = __int128(p[i]) + o[i] - (sizes[i] - 1) / 2;
        if (c < 0 || c >= __int128(y.shape[i])) {
          inside = false;
          break;
        }
        off += uint64_t(c) * st[i];
      }
      for (uint64_t e = 0; e < cell; ++e) {
        if (inside) data.push_from(y.data, off + e);
        else data.push_fill();
      }
      for (size_t i = k; i-- > 0;) {
        if (++o[i] < Dim(sizes[i])) break;
        o[i] = 0;
      }
    }
    Array window = Array::make(Shape(std::span<const Dim>(wshape)), std::move(data));
    RR_TRY(Array r, f->monad(window, ctx, span));
    RR_CHECK(results.add(std::move(r), span));
    for (size_t i = k; i-- > 0;) {
      if (++p[i] < frame[i]) break;
      p[i] = 0;
    }
  }
  return assemble(frame, results.take(), span);
}

}  // namespace rarare::verb
