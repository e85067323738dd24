// The float exp over a chunk, built once per level: a Highway vector loop
// whose every result has the C library's bits.
//
// Each lane computes exp(x) to within 0.0031 ulp (0.00342 with fused
// multiply-add) and rounds it, keeping the rest: s + tail with s the rounded
// value. Where |tail| is within kBand ulp of half an ulp, the true value may
// sit near a midpoint between two doubles, where a library within 0.511 ulp
// (glibc's bound for its exp) could round either way: 0.011 + 0.0031 < kBand
// (0.011 + 0.00342 fused, with 0.0006 to spare for the library's bound,
// which is given to three places). Such lanes, and every lane with |x| > 708 or NaN
// (results near or past the ends of the normal range, infinities), take the
// C library's exp, after each block of vectors so that the vector loop makes
// no calls. Everywhere else the correctly rounded value is the only one the
// library can return, and it is s.
//
// x = k ln2/256 + r, k = round(x 256/ln2), |k| < 2^18, |r| < 0.00136:
//   k * step_hi is exact (18 + 35 bits) and so is x - k * step_hi (the two
//   are within a factor 2 of each other once k != 0); taking k * step_lo away
//   rounds by at most 2^-63 (the product by 2^-79; fused, only the
//   difference rounds).
// exp(r) - 1 = r + rest, rest = r^2 (1/2 + r (1/6 + r (1/24 + r/120))): the
//   first term left out is below 2^-66.5, rest's roundings below 2^-72.
// 2^(k/256) = 2^(k >> 8) * (Thi + Tlo), j = k & 255, from the table.
// y = Thi + u, u = Thi*r + (Tlo + Tlo*r + Thi*rest), u rounded twice (Thi*r
//   and the sum, |u| < 2^-8.5: 2^-62 each); then s + tail = Thi + u exactly
//   (Thi >= 1 > |u|). Fused, Thi + Tlo = Thi (1 + rel) within 2^-104 and
//   u = Thi*r + Thi*(rest + rel), rounded once (the roundings inside and the
//   term Thi*rel*rest left out below 2^-69); the term Thi*rel*r left out is
//   below 2^-52 * 0.00136 < 1.4 * 2^-62 (|Thi rel| < ulp(Thi) = 2^-52).
// For y in [1, 2) that is below 3.1 * 2^-62 = 0.0031 ulp (fused: 1.0014 *
// 2^-62 for r's rounding times Thi exp(r) < 2.003, 2^-62 for u's, 1.4 * 2^-62
// for Thi*rel*r, 2^-65.5 for the series: below 3.5 * 2^-62 = 0.00342 ulp).
// y < 1 only for j = 0 (Thi = 1, Tlo = rel = 0): Thi*r is exact and the error
// below 2^-62 = 0.002 of the spacing 2^-53 there. Scaling by
// 2^(k >> 8) is exact since the result is normal for |x| <= 708.
//
// The levels without fused multiply-add round every product and sum; v3 and
// v4 fuse the products named by mul_add, which only drops roundings. The
// bits of s may differ between the two builds, but the lanes they keep are
// those where s is the library's value, so every level returns the same.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "verb/scalar/drivers.h"
#include "verb/scalar/kernels/ziv_blocks.h"

namespace rarare::verb::RR_LEVEL_NS {
namespace {

// The band below half an ulp where a lane falls back, in ulps.
constexpr double kBand = kFused ? 0.015 : 0.02;
constexpr double kRange = 708.0;  // the result is normal and finite for |x| <= 708
constexpr uint64_t kRangeBits = std::bit_cast<uint64_t>(kRange);
constexpr double kShift = 0x1.8p52;  // adding it rounds to an integer kept in the low bits

// exp of every lane where the lane's bit in `back` is clear.
// The table's scalars as vectors, read once per chunk: the mark bytes the
// loop stores could alias them.
struct Consts {
  V inv_step, step_hi, step_lo;
  const double* hi;
  const double* lo;  // the low parts, or at the fused levels the relative ones
};

[[gnu::always_inline]] inline V exp_lanes(D d, const Consts& t, V x, M& back) {
  const DI di;
  V shift = hn::Set(d, kShift);
  V z = mul_add(x, t.inv_step, shift);
  V kd = z - shift;
  // z's low bits hold k (as k + 2^51): j = k & 255, and k >> 8 is moved to
  // the exponent field by a shift that also drops the bits of 2^52 + 2^51.
  VI zb = hn::BitCast(di, z);
  VI j = hn::And(zb, hn::Set(di, ExpTable::kSize - 1));
  VI scale = hn::ShiftLeft<44>(zb - j);

  V r;
  if constexpr (kFused) {
    r = hn::NegMulAdd(kd, t.step_lo, hn::NegMulAdd(kd, t.step_hi, x));
  } else {
    r = (x - kd * t.step_hi) - kd * t.step_lo;
  }
  V poly = mul_add(r, mul_add(r, hn::Set(d, 1.0 / 120), hn::Set(d, 1.0 / 24)), hn::Set(d, 1.0 / 6));
  V r2 = r * r;
  V half = mul_add(r, poly, hn::Set(d, 0.5));  // (exp(r) - 1 - r) / r^2

  const double* const tables[] = {t.hi, t.lo};
  V at[2];
  table_at(j, tables, at);
  const V thi = at[0];
  V u;
  if constexpr (kFused) {
    const V rel = at[1];
    u = mul_add(thi, r, thi * mul_add(r2, half, rel));
  } else {
    const V tlo = at[1];
    u = thi * r + (tlo + (tlo * r + thi * (r2 * half)));
  }
  V s = thi + u;
  V tail = u - (s - thi);

  // Ambiguous: s + tail / (1 - 2 kBand) rounds away from s, that is |tail| is
  // at or past (1/2 - kBand) of the spacing on its side of s (which halves
  // below a power of 2).
  M near = mul_add(tail, hn::Set(d, 1 / (1 - 2 * kBand)), s) != s;
  // Out of range: |x|'s bits, as an unsigned integer, past 708's (NaN too).
  const DU du;
  M outside = hn::RebindMask(d, hn::BitCast(du, hn::Abs(x)) > hn::Set(du, kRangeBits));
  back = hn::Or(outside, near);
  return hn::BitCast(d, hn::BitCast(di, s) + scale);  // s * 2^(k >> 8), a normal result
}

}  // namespace

size_t exp_f64_chunk(const ExpTable& table, const double* x, double* out, size_t n) {
  const D d;
  const Consts t{hn::Set(d, table.inv_step), hn::Set(d, table.step_hi), hn::Set(d, table.step_lo), table.hi,
                   kFused ? table.rel : table.lo};
  return ziv_blocks(
      x, out, n, [&](V v, M& back) { return exp_lanes(d, t, v, back); }, [](double v) { return __builtin_exp(v); });
}

}  // namespace rarare::verb::RR_LEVEL_NS
