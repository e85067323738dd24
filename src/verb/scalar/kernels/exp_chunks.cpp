// The float exp over a chunk, built once per level: a Highway vector loop
// whose every result has the C library's bits.
//
// Each lane computes exp(x) to about 2^-65 relative and rounds it, and keeps
// the rest: s + t with s the rounded value. Where t lies within kBand ulp of
// half an ulp, the true value may sit near a midpoint between two doubles,
// where a library within 0.511 ulp (glibc's own bound for exp) could round
// either way; such lanes, and every lane outside -708 <= x <= 709 (results
// near or past the ends of the normal range, infinities, NaN), take the C
// library's exp. Everywhere else the correctly rounded value is the only one
// the library can return, and it is s.
//
// x = k ln2/256 + r with k = round(x 256/ln2), |k| < 2^18:
//   k * step_hi is exact (18 + 35 bits) and x - k * step_hi exact (the two
//   are within a factor 2 of each other once k != 0); r = rh + rl by an exact
//   two-sum with k * step_lo, good to 2^-77 (|r| <= 0.00136).
// exp(r) - 1 = rh + (rl + rh^2/2 + rh^3/6 + rh^4/24 + rh^5/120): the first
//   term dropped is below 2^-66.5, every rounding in the bracket below 2^-72.
// 2^(k/256) = 2^(k >> 8) * (Thi + Tlo), j = k & 255, from the table.
// y = Thi + Thi*rh + [Thi*(bracket) + Tlo + Tlo*rh]: Thi*rh as an exact
//   product (Veltkamp's split, no fused multiply-add), the sum with the small
//   terms by an exact two-sum, then s + e = Thi + u exactly (|u| < 0.01 < Thi).
// The total error is below 2^-65 absolute with y in [0.998, 2): under 2^-12
// ulp of y's smaller spacing, far inside the band. Scaling by 2^(k >> 8) is
// exact since the result is normal for x >= -708.
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "verb/scalar/drivers.h"

#ifndef RR_LEVEL_NS
#error "kernel sources are built per level with RR_LEVEL_NS set"
#endif

namespace rarare::verb::RR_LEVEL_NS {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
using D = hn::ScalableTag<double>;
using DI = hn::RebindToSigned<D>;
using V = hn::Vec<D>;
using VI = hn::Vec<DI>;
using M = hn::Mask<D>;

// The band below half an ulp where a lane falls back, in ulps.
constexpr double kBand = 0.02;
constexpr double kLow = -708.0, kHigh = 709.0;
constexpr double kShift = 0x1.8p52;  // adding it rounds to an integer kept in the low bits
constexpr double kSplit = 134217729.0;  // 2^27 + 1
constexpr size_t kMaxLanes = HWY_MAX_BYTES / sizeof(double);

[[gnu::always_inline]] inline void two_sum(V a, V b, V& s, V& e) {
  s = a + b;
  V bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

[[gnu::always_inline]] inline void split(D d, V a, V& h, V& l) {
  V c = a * hn::Set(d, kSplit);
  h = c - (c - a);
  l = a - h;
}

// p + e = a * b exactly.
[[gnu::always_inline]] inline void two_prod(D d, V a, V b, V& p, V& e) {
  V ah, al, bh, bl;
  split(d, a, ah, al);
  split(d, b, bh, bl);
  p = a * b;
  e = (((ah * bh - p) + ah * bl) + al * bh) + al * bl;
}

// exp of every lane where the lane's bit in `back` is clear.
[[gnu::always_inline]] inline V exp_lanes(D d, const ExpTable& t, V x0, M& back) {
  const DI di;
  M in = hn::And(x0 >= hn::Set(d, kLow), x0 <= hn::Set(d, kHigh));
  V x = hn::IfThenElseZero(in, x0);
  V shift = hn::Set(d, kShift);
  V z = x * hn::Set(d, t.inv_step) + shift;
  V kd = z - shift;
  VI ki = hn::BitCast(di, z) - hn::BitCast(di, shift);
  VI j = hn::And(ki, hn::Set(di, ExpTable::kSize - 1));

  V r0 = x - kd * hn::Set(d, t.step_hi);
  V rh, rl;
  two_sum(r0, hn::Neg(kd * hn::Set(d, t.step_lo)), rh, rl);
  V r2 = rh * rh;
  V poly = hn::Set(d, 1.0 / 6) + rh * (hn::Set(d, 1.0 / 24) + rh * hn::Set(d, 1.0 / 120));
  V rest = rl + (r2 * hn::Set(d, 0.5) + (r2 * rh) * poly);

  V thi = hn::GatherIndex(d, t.hi, j);
  V tlo = hn::GatherIndex(d, t.lo, j);
  V p1, e1;
  two_prod(d, thi, rh, p1, e1);
  V small = thi * rest + ((tlo + tlo * rh) + e1);
  V u, ulo;
  two_sum(p1, small, u, ulo);
  V s = thi + u;
  V tail = (u - (s - thi)) + ulo;

  // Half an ulp of s's binade, and half the spacing below s when s is a power of 2.
  V pw = hn::BitCast(d, hn::And(hn::BitCast(di, s), hn::Set(di, int64_t{0x7ff} << 52)));
  V lim = pw * hn::Set(d, 0x1p-53 * (1 - 2 * kBand));
  M down = hn::And(s == pw, tail < hn::Zero(d));
  lim = hn::IfThenElse(down, lim * hn::Set(d, 0.5), lim);
  back = hn::Or(hn::Not(in), hn::Abs(tail) >= lim);

  VI scale = hn::ShiftLeft<44>(ki - j) + hn::Set(di, int64_t{1023} << 52);
  return s * hn::BitCast(d, scale);
}

// The C library's exp for the lanes marked in `back`; their count.
[[gnu::always_inline]] inline size_t fall_back(D d, M back, const double* x, double* out, size_t lanes) {
  uint8_t bits[kMaxLanes / 8 + 1] = {};
  hn::StoreMaskBits(d, back, bits);
  size_t n = 0;
  for (size_t i = 0; i < lanes; ++i) {
    if ((bits[i / 8] >> (i % 8)) & 1) {
      out[i] = __builtin_exp(x[i]);
      ++n;
    }
  }
  return n;
}

}  // namespace

size_t exp_f64_chunk(const ExpTable& t, const double* x, double* out, size_t n) {
  const D d;
  const size_t lanes = hn::Lanes(d);
  size_t fell = 0, i = 0;
  M back;
  for (; i + lanes <= n; i += lanes) {
    V y = exp_lanes(d, t, hn::LoadU(d, x + i), back);
    hn::StoreU(y, d, out + i);
    if (!hn::AllFalse(d, back)) fell += fall_back(d, back, x + i, out + i, lanes);
  }
  if (i < n) {
    double bx[kMaxLanes] = {}, by[kMaxLanes];
    size_t m = n - i;
    for (size_t k = 0; k < m; ++k) bx[k] = x[i + k];
    V y = exp_lanes(d, t, hn::LoadU(d, bx), back);
    hn::StoreU(y, d, by);
    fell += fall_back(d, back, bx, by, m);
    for (size_t k = 0; k < m; ++k) out[i + k] = by[k];
  }
  return fell;
}

}  // namespace rarare::verb::RR_LEVEL_NS
