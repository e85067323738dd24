// Indices (J I., APL ⍸) and its obverse: counts to repeated positions and back.
#include "array/limits.h"
#include "verb/structure/structure.h"

namespace rarare::verb {

// Position i appears as often as its count says: 0 2 1 with origin 0 gives 1 1 2.
Result<Array> where_indices(const Array& y0, int64_t origin, bool boxed_coords, bool by_rank, const NearInt& near,
                            Span span) {
  if (bool_mask_list(y0)) return mask_positions(y0, origin, span);
  const Array y = y0.densified().to_row_major();
  auto counts = y.to_i64_vec_near(near);
  bool ok = counts.has_value();
  unsigned __int128 total = 0;
  if (ok)
    for (int64_t c : *counts) {
      // A negative count adds a huge unsigned value to the total, but `ok` turns false and the
      // function returns before the total is used.
      ok &= c >= 0;
      total += static_cast<uint64_t>(c);
    }
  if (!ok) return fail(ErrorKind::Domain, "indices needs non-negative integers", span);
  // The result has one element (a number or a box) per unit of count.
  RR_TRY(size_t n, limits::count(total, span));
  const uint64_t o = static_cast<uint64_t>(origin);
  // Lists get plain numbers even when coordinates are asked for; a scalar gets an empty coordinate
  // vector only with by_rank.
  const bool coords = boxed_coords && (y.rank() >= 2 || (y.rank() == 0 && by_rank));
  if (!coords) {
    Vec<int64_t> out = make_vec<int64_t>(n);
    int64_t* p = out.data();
    for (size_t i = 0; i < counts->size(); ++i) {
      const int64_t v = static_cast<int64_t>(o + i);
      for (int64_t c = (*counts)[i]; c > 0; --c) *p++ = v;
    }
    return Array::from_i64(std::move(out));
  }
  const size_t r = y.rank();
  Vec<Array> out;
  out.reserve(n);
  std::vector<Dim> idx(r, 0);
  for (size_t i = 0; i < counts->size(); ++i) {
    if (const int64_t c = (*counts)[i]; c > 0) {
      Vec<int64_t> v(r);
      for (size_t k = 0; k < r; ++k) v[k] = static_cast<int64_t>(o + idx[k]);
      // One coordinate vector is built per position with a nonzero count and inserted c times.
      const Array coord = Array::from_i64(std::move(v));
      out.insert(out.end(), static_cast<size_t>(c), coord);
    }
    // The counters advance for zero counts too, or idx would fall out of step with i.
    for (size_t k = r; k-- > 0;) {
      if (++idx[k] < y.shape[k]) break;
      idx[k] = 0;
    }
  }
  return Array::from_vec<Array>(std::move(out));
}

// Counts how often each position occurs, up to the greatest one: 1 1 2 gives 0 2 1. Trailing zero
// counts cannot be recovered.
Result<Array> indices_inverse(const Array& y0, const NearInt& near, Span span) {
  if (y0.count() == 0) return Array::from_i64({});
  const Array y = y0.densified().to_row_major();
  auto v = y.to_i64_vec_near(near);
  if (!v) return fail(ErrorKind::Domain, "the obverse of indices needs integers", span);
  int64_t top = 0;
  for (int64_t i : *v) {
    if (i < 0) return fail(ErrorKind::Domain, "the obverse of indices needs non-negative integers", span);
    top = std::max(top, i);
  }
  // Widening before adding 1 keeps the largest int64 from overflowing.
  RR_TRY(size_t n, limits::count(static_cast<unsigned __int128>(top) + 1, span));
  Vec<int64_t> out = make_vec<int64_t>(n);
  // The increments need counts that start at zero, so the vector must not come from the overwrite
  // variant.
  for (int64_t i : *v) ++out[static_cast<size_t>(i)];
  return Array::from_i64(std::move(out));
}

}  // namespace rarare::verb
