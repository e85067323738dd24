// The float power by a small whole exponent over a chunk, built once per
// level: a Highway vector loop whose every result has the C library's bits.
//
// x^m (1 <= m <= 64) is formed by binary powering in double-double: p = x,
// then for each bit of m below its top p = p^2, and p = p x where the bit is
// set. A negative exponent -m takes 1 / x^m after it. Each lane rounds its
// value and keeps the rest: s + tail with s the rounded value. Where |tail|
// is within kBand ulp of half an ulp, a library within 0.54 ulp (the worst
// case documented for glibc's pow) could round either way: 0.04 + 2^-43 <
// kBand. Such lanes, those whose s is a power of 2 (an ulp below it is half
// the ulp above), and every lane whose x^m is not in [2^-900, 2^900]
// (zeros, infinities, NaN, subnormal and overflowing results), take the C
// library's pow after each block of vectors. Everywhere else the correctly
// rounded value is the only one the library can return, and it is s.
//
// The products: a b = p + e exactly (Dekker's split into 26 and 27 bits at
// the levels without fused multiply-add, e = a b - p rounded once, which is
// exact, at v3 and v4: the same p and e either way, since both are exact;
// the split needs |a| < 2^996 and the terms of e no underflow, which the
// range [2^-900, 2^900] of every intermediate value gives: they lie between
// |x| and |x^m|).
// A double-double times a double-double, (ah + al)(bh + bl) with |al| <=
//   2^-53 |ah| and |bl| <= 2^-53 |bh|: p + e = ah bh, then e + (ah bl + al
//   bh) and a fast two-sum. Left out: al bl, 2^-106 |ab|; roundings: ah bl
//   and al bh, 2^-106 each, their sum 2^-105, the sum into e 2^-104: below
//   9 * 2^-106 < 2^-102 = d relative to the product in all. A square and a
//   product by x (exact) are special cases with no more error.
// By induction along the powering, x^k carries a relative error of at most
//   (k - 1) d: a square doubles it and adds d, a product by x adds d. So
//   x^m is within 63 d < 2^-96 of its value.
// The reciprocal of P = ph + pl: q = 1/ph, q ph = t + te exactly, 1 - t
//   exact (t within 2^-52 of 1), r = ((1 - t) - te) - q pl and 1/P = q (1 +
//   r + r^2 ..) with |r| < 2^-51: dropping r^2 and the roundings of r and q
//   r cost below 2^-102 more.
// In ulps of s (|s| / ulp(s) < 2^53) all of it is below 2^-43.
//
// The arithmetic is the same at every level apart from the exact products,
// so every level keeps and hands back the same lanes, with the same bits.

#include <cstddef>
#include <cstdint>

#include "verb/scalar/drivers.h"
#include "verb/scalar/kernels/dd.h"
#include "verb/scalar/kernels/ziv_blocks.h"

namespace rarare::verb::RR_LEVEL_NS {
namespace {

// The band below half an ulp where a lane falls back, in ulps.
constexpr double kBand = 0.05;
constexpr double kLeast = 0x1p-900, kMost = 0x1p900;  // the range of x^m kept
constexpr uint64_t kFraction = (uint64_t{1} << 52) - 1;  // a double's fraction bits

[[gnu::always_inline]] inline void square(V& h, V& l) {
  V p, e;
  two_prod(h, h, p, e);
  const V cross = h * l;
  e = e + (cross + cross);
  fast_two_sum(p, e, h, l);
}

[[gnu::always_inline]] inline void times(V& h, V& l, V x) {
  V p, e;
  two_prod(h, x, p, e);
  e = e + l * x;
  fast_two_sum(p, e, h, l);
}

// x^e of every lane where the lane's bit in `back` is clear.
[[gnu::always_inline]] inline V pow_lanes(D d, V x, unsigned m, int top, bool negative, M& back) {
  V h = x, l = hn::Zero(d);
  for (int b = top - 1; b >= 0; --b) {
    square(h, l);
    if ((m >> b) & 1u) times(h, l, x);
  }
  const V mag = hn::Abs(h);
  // Outside the range, NaN included.
  M outside = hn::Not(hn::And(hn::Ge(mag, hn::Set(d, kLeast)), hn::Le(mag, hn::Set(d, kMost))));
  V s = h, tail = l;
  if (negative) {
    const V one = hn::Set(d, 1.0);
    const V q = one / h;
    V t, te;
    two_prod(q, h, t, te);
    const V r = ((one - t) - te) - q * l;
    fast_two_sum(q, q * r, s, tail);
  }
  // Ambiguous: s + tail / (1 - 2 kBand) rounds away from s, that is |tail| is
  // at or past (1/2 - kBand) of the spacing on its side of s (which halves
  // below a power of 2); and s a power of 2, where the spacing below is
  // half an ulp of s.
  const M near = hn::Ne(s + tail * hn::Set(d, 1 / (1 - 2 * kBand)), s);
  const DU du;
  const M binade = hn::RebindMask(d, hn::Eq(hn::And(hn::BitCast(du, s), hn::Set(du, kFraction)), hn::Zero(du)));
  back = hn::Or(outside, hn::Or(near, binade));
  return s;
}

}  // namespace

size_t pow_int_f64_chunk(const double* x, double* out, size_t n, int64_t e) {
  const D d;
  const bool negative = e < 0;
  const unsigned m = static_cast<unsigned>(negative ? -e : e);
  const int top = 31 - __builtin_clz(m);
  const double y = static_cast<double>(e);
  return ziv_blocks(
      x, out, n, [&](V v, M& back) { return pow_lanes(d, v, m, top, negative, back); },
      [y](double v) { return __builtin_pow(v, y); });
}

}  // namespace rarare::verb::RR_LEVEL_NS
