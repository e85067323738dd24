// The float exp over a chunk, built once per level: a Highway vector loop
// whose every result has the C library's bits.
//
// Each lane computes exp(x) to within 0.0031 ulp and rounds it, keeping the
// rest: s + tail with s the rounded value. Where |tail| is within kBand ulp
// of half an ulp, the true value may sit near a midpoint between two doubles,
// where a library within 0.511 ulp (glibc's bound for its exp) could round
// either way: 0.011 + 0.0031 < kBand. Such lanes, and every lane with
// |x| > 708 or NaN (results near or past the ends of the normal range,
// infinities), take the C library's exp, after each block of vectors so that
// the vector loop makes no calls. Everywhere else the correctly rounded
// value is the only one the library can return, and it is s.
//
// x = k ln2/256 + r, k = round(x 256/ln2), |k| < 2^18, |r| < 0.00136:
//   k * step_hi is exact (18 + 35 bits) and so is x - k * step_hi (the two
//   are within a factor 2 of each other once k != 0); taking k * step_lo away
//   rounds by at most 2^-63 (the product by 2^-79).
// exp(r) - 1 = r + rest, rest = r^2 (1/2 + r (1/6 + r (1/24 + r/120))): the
//   first term left out is below 2^-66.5, rest's roundings below 2^-72.
// 2^(k/256) = 2^(k >> 8) * (Thi + Tlo), j = k & 255, from the table.
// y = Thi + u, u = Thi*r + (Tlo + Tlo*r + Thi*rest), u rounded twice (Thi*r
//   and the sum, |u| < 2^-8.5: 2^-62 each); then s + tail = Thi + u exactly
//   (Thi >= 1 > |u|).
// For y in [1, 2) that is below 3.1 * 2^-62 = 0.0031 ulp. y < 1 only for
// j = 0 (Thi = 1, Tlo = 0): Thi*r is exact and the error below 2^-62 = 0.002
// of the spacing 2^-53 there. Scaling by 2^(k >> 8) is exact since the result
// is normal for |x| <= 708. No fused multiply-add anywhere: each level
// computes the same bits.

// The x86-64 levels leave out AES and carry-less multiplication, which this
// loop does not use; without this Highway would not take v2 as SSE4 and v3,
// v4 as AVX2 and AVX-512.
#define HWY_DISABLE_PCLMUL_AES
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
constexpr double kBand = 0.025;
constexpr double kRange = 708.0;  // the result is normal and finite for |x| <= 708
constexpr double kShift = 0x1.8p52;  // adding it rounds to an integer kept in the low bits
constexpr size_t kMaxLanes = hn::MaxLanes(D());

// exp of every lane where the lane's bit in `back` is clear.
[[gnu::always_inline]] inline V exp_lanes(D d, const ExpTable& t, V x, M& back) {
  const DI di;
  M in = hn::Abs(x) <= hn::Set(d, kRange);
  V shift = hn::Set(d, kShift);
  V z = x * hn::Set(d, t.inv_step) + shift;
  V kd = z - shift;
  VI ki = hn::BitCast(di, z) - hn::BitCast(di, shift);
  VI j = hn::And(ki, hn::Set(di, ExpTable::kSize - 1));

  V r = (x - kd * hn::Set(d, t.step_hi)) - kd * hn::Set(d, t.step_lo);
  V poly = hn::Set(d, 1.0 / 6) + r * (hn::Set(d, 1.0 / 24) + r * hn::Set(d, 1.0 / 120));
  V r2 = r * r;
  V rest = r2 * (hn::Set(d, 0.5) + r * poly);  // exp(r) - 1 - r

  V thi = hn::GatherIndex(d, t.hi, j);
  V tlo = hn::GatherIndex(d, t.lo, j);
  V u = thi * r + (tlo + (tlo * r + thi * rest));
  V s = thi + u;
  V tail = u - (s - thi);

  // Ambiguous: |tail| at or past (1/2 - kBand) ulp of s, of the spacing below
  // s when s is a power of 2.
  V pw = hn::BitCast(d, hn::And(hn::BitCast(di, s), hn::Set(di, int64_t{0x7ff} << 52)));
  V lim = pw * hn::Set(d, 0x1p-52 * (0.5 - kBand));
  lim = hn::IfThenElse(s == pw, lim * hn::Set(d, 0.5), lim);
  back = hn::Or(hn::Not(in), hn::Abs(tail) >= lim);

  VI scale = hn::ShiftLeft<44>(ki - j) + hn::Set(di, int64_t{1023} << 52);
  return s * hn::BitCast(d, scale);
}

// The C library's exp for the lanes marked in bits (one byte per vector of
// `lanes`, bit i for lane i); their count.
size_t fall_back(const uint8_t* bits, size_t vectors, size_t lanes, const double* x, double* out) {
  size_t n = 0;
  for (size_t v = 0; v < vectors; ++v) {
    for (unsigned b = bits[v]; b != 0; b &= b - 1) {
      size_t i = v * lanes + static_cast<size_t>(__builtin_ctz(b));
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
  static_assert(kMaxLanes <= 8, "one byte of mask bits per vector");
  // Blocks of vectors whose marked lanes are done after the block, so that the
  // vector loop holds its constants in registers.
  constexpr size_t kVectors = 64;
  uint8_t bits[kVectors + 1] = {};
  size_t fell = 0, i = 0;
  M back;
  while (i + lanes <= n) {
    size_t v = 0;
    unsigned any = 0;
    const size_t first = i;
    // Two vectors a step: their chains of dependent operations interleave.
    for (; v + 2 <= kVectors && i + 2 * lanes <= n; v += 2, i += 2 * lanes) {
      M back1;
      V y0 = exp_lanes(d, t, hn::LoadU(d, x + i), back);
      V y1 = exp_lanes(d, t, hn::LoadU(d, x + i + lanes), back1);
      hn::StoreU(y0, d, out + i);
      hn::StoreU(y1, d, out + i + lanes);
      hn::StoreMaskBits(d, back, bits + v);
      hn::StoreMaskBits(d, back1, bits + v + 1);
      any |= bits[v] | bits[v + 1];
    }
    if (v < kVectors && i + lanes <= n) {
      V y = exp_lanes(d, t, hn::LoadU(d, x + i), back);
      hn::StoreU(y, d, out + i);
      hn::StoreMaskBits(d, back, bits + v);
      any |= bits[v];
      ++v;
      i += lanes;
    }
    if (any) fell += fall_back(bits, v, lanes, x + first, out + first);
  }
  if (i < n) {
    double bx[kMaxLanes] = {}, by[kMaxLanes];
    size_t m = n - i;
    for (size_t k = 0; k < m; ++k) bx[k] = x[i + k];
    V y = exp_lanes(d, t, hn::LoadU(d, bx), back);
    hn::StoreU(y, d, by);
    hn::StoreMaskBits(d, back, bits);
    bits[0] &= static_cast<uint8_t>((1u << m) - 1);
    fell += fall_back(bits, 1, lanes, bx, by);
    for (size_t k = 0; k < m; ++k) out[i + k] = by[k];
  }
  return fell;
}

}  // namespace rarare::verb::RR_LEVEL_NS
