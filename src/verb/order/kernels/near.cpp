// The scans of the tolerant value sort: one source, built once per processor
// level. Neighbours of a sorted list that are tolerantly equal without being
// equal, and values that fall in a few closed ranges. At v4 eight values at
// a time in 512-bit vectors, the first hit found by its mask; below, one at
// a time. Every test is a comparison of exact operations (a subtraction, a
// product, magnitudes), so every level finds the same places.
#include "verb/order/sort.h"

#if RR_LEVEL_NUM == 3
#include <immintrin.h>

// The intrinsics' headers start some results from undefined registers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace rarare::verb::sorting::RR_LEVEL_NS {

namespace {

#define RR_INLINE inline __attribute__((always_inline))

template <bool BySmaller>
RR_INLINE bool close_pair(double p, double q, double ct) {
  const double ap = __builtin_fabs(p), aq = __builtin_fabs(q);
  const double m = BySmaller ? (ap < aq ? ap : aq) : (ap > aq ? ap : aq);
  return p != q && __builtin_fabs(p - q) < ct * m;
}

template <bool BySmaller>
size_t near_pair_by(const double* v, size_t from, size_t n, double ct) {
  size_t k = from;
#if RR_LEVEL_NUM == 3
  const __m512d c = _mm512_set1_pd(ct);
  const __m512i mag = _mm512_set1_epi64(0x7fffffffffffffff);
  auto magnitude = [&](__m512d x) __attribute__((always_inline)) {
    return _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(x), mag));
  };
  auto hits = [&](size_t at) __attribute__((always_inline)) {
    const __m512d p = _mm512_loadu_pd(v + at), q = _mm512_loadu_pd(v + at + 1);
    const __m512d ap = magnitude(p), aq = magnitude(q);
    const __m512d m = BySmaller ? _mm512_min_pd(ap, aq) : _mm512_max_pd(ap, aq);
    return _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(p, q, _CMP_NEQ_UQ), magnitude(_mm512_sub_pd(p, q)),
                                   _mm512_mul_pd(c, m), _CMP_LT_OQ);
  };
  // Four vectors a round, one test of their joined masks.
  for (; k + 33 <= n; k += 32) {
    const __mmask8 h0 = hits(k), h1 = hits(k + 8), h2 = hits(k + 16), h3 = hits(k + 24);
    if (h0 | h1 | h2 | h3) break;
  }
  for (; k + 9 <= n; k += 8)
    if (const __mmask8 hit = hits(k)) return k + static_cast<size_t>(__builtin_ctz(hit));
#endif
  for (; k + 1 < n; ++k)
    if (close_pair<BySmaller>(v[k], v[k + 1], ct)) return k;
  return n;
}

}  // namespace

size_t near_pair(const double* v, size_t from, size_t n, double ct, bool by_smaller) {
  return by_smaller ? near_pair_by<true>(v, from, n, ct) : near_pair_by<false>(v, from, n, ct);
}

size_t in_ranges(const double* x, size_t from, size_t n, const double* lo, const double* hi, size_t ranges) {
  size_t i = from;
#if RR_LEVEL_NUM == 3
  __m512d vlo[kFewRanges], vhi[kFewRanges];
  for (size_t r = 0; r < ranges; ++r) {
    vlo[r] = _mm512_set1_pd(lo[r]);
    vhi[r] = _mm512_set1_pd(hi[r]);
  }
  for (; i + 8 <= n; i += 8) {
    const __m512d v = _mm512_loadu_pd(x + i);
    __mmask8 hit = 0;
    for (size_t r = 0; r < ranges; ++r)
      hit |= _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(v, vlo[r], _CMP_GE_OQ), v, vhi[r], _CMP_LE_OQ);
    if (hit) return i + static_cast<size_t>(__builtin_ctz(hit));
  }
#endif
  for (; i < n; ++i)
    for (size_t r = 0; r < ranges; ++r)
      if (x[i] >= lo[r] && x[i] <= hi[r]) return i;
  return n;
}

}  // namespace rarare::verb::sorting::RR_LEVEL_NS
