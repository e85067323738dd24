// The float natural log over a chunk, built once per level: a Highway vector
// loop whose every result has the C library's bits.
//
// Each lane computes log(x) to within 0.0005 ulp and rounds it, keeping the
// rest: s + tail with s the rounded value. Where |tail| is within b ulp of
// half an ulp, a library within 0.519 ulp (glibc's bound for its log) could
// round either way: 0.019 + 0.0005 < kBand. That bound is the sum of an
// error fixed in size, 2.06/N ulp of 2^-56 and the polynomial's (glibc's
// account for |log x| above 2^-4, x away from 1, by a table of N = 128), and
// its error in ulps is smaller by half in each binade above: b = min(kBand,
// kOwn + kBand 2^-4 / 2^E), E the exponent of s (x near 1, where the bound
// is relative, has |log x| below 2^-3, so its b is kBand). Such lanes, and
// every lane that is not a positive normal number (zeros, negatives,
// subnormals, infinities, NaN), take the C library's log after each block
// of vectors.
// Everywhere else the correctly rounded value is the only one the library
// can return, and it is s.
//
// x = 2^k z, z in [v, 2v) (v = 0.7055.., the double of bits kOffset), by
// integer arithmetic on the bits; |k| <= 1024. The bits of z - v pick the
// interval i and its centre c (c_75 = 1, 1 inside interval 75): |z/c - 1| <
// 2^-8, and inv = 1/c to 24 bits gives |z inv - 1| < 2^-7.999.
// z inv = p + pe exactly (Dekker's product, z split by its bits into a 26-
//   and a 27-bit part, inv has 24 bits; fused, pe = z inv - p rounded once,
//   which is exact); rh = p - 1 is exact (p within a factor 2 of 1) and
//   |pe| <= 2^-53: z inv = 1 + rh + pe.
// log x = k ln2 - log(inv) + log1p(rh + pe), with
//   log1p(rh + pe) = rh - rh^2/2 + rh^3 P(rh) + pe (1 - rh + rh^2) + err,
//   P the series' terms 1/3 .. -1/8, |err| < 2^-75 (the first term left
//   out, rh^9/9, and pe rh^3).
// A = k ln2_hi + hi[i] is exact (multiples of 2^-43 below 2^10); rh^2 =
//   r2h + r2l within 2^-100 rh^2 (Dekker's product with the same split;
//   fused, r2l = rh^2 - r2h rounded once, exact);
//   s1 + e1 = A + rh and s2 + e2 = s1 - r2h/2 exactly (two-sums: A = 0, or
//   |A| >= |rh| since |log c| is near twice interval i's half-width or more,
//   and |s1| >= r2h/2); the rest q gathers e1, e2,
//   k ln2_lo + lo[i], pe (1 - rh + rh^2), -r2l/2 and rh^3 P, |q| < 2^-24
//   beside e1 and e2, so its roundings cost under 2^-75; s + tail = s2 + q
//   exactly.
// Size of the result: for k != 0 it is above 0.34 (ulp 2^-54); for k = 0 and
//   i != 75 above 2^-9.2 (ulp 2^-62), and the errors above, with the tables'
//   2^-94, stay below 2^-73, 0.0005 ulp. For k = 0 and i = 75 (x in [1 -
//   2^-9, 1 + 2^-8)) A = 0, pe = 0, rh = x - 1 and the result is near rh:
//   the error is below 2^-66 of rh (rh^8/9 and the roundings of rh^3 P),
//   0.0001 ulp.
//
// The levels without fused multiply-add round every product and sum; v3 and
// v4 fuse the products named by mul_add and the two exact products, which
// only drops roundings, so the bounds above hold for both builds. Their bits
// of s may differ, but the lanes they keep are those where s is the
// library's value, so every level returns the same.

#include <cstddef>
#include <cstdint>

#include "verb/scalar/drivers.h"
#include "verb/scalar/kernels/ziv_blocks.h"

namespace rarare::verb::RR_LEVEL_NS {
namespace {

// The band below half an ulp where a lane falls back, in ulps.
constexpr double kBand = 0.02;
constexpr double kOwn = 0.0005;                         // the vector log's own error, in ulps
constexpr int64_t kExponentBits = 0x7ff0000000000000;
constexpr int64_t kTwiceOneBits = 0x7fe0000000000000;  // 2^E times 2^-E
constexpr int64_t kMinNormalBits = 0x0010000000000000;  // the bits of 2^-1022
constexpr uint64_t kNormalSpan = 0x7fefffffffffffff - 0x0010000000000000;  // to the largest finite
constexpr int64_t kHigh26 = ~int64_t{0} << 27;  // keeps a double's top 26 significant bits
constexpr int64_t kShiftBits = 0x4338000000000000;  // the bits of 1.5 * 2^52
constexpr double kShift = 0x1.8p52;

// The table's scalars as vectors, read once per chunk: the mark bytes the
// loop stores could alias them.
struct Consts {
  V ln2_hi, ln2_lo;
  const double* inv;
  const double* hi;
  const double* lo;
};

// log of every lane where the lane's bit in `back` is clear.
[[gnu::always_inline]] inline V log_lanes(D d, const Consts& t, V x, M& back) {
  const DI di;
  VI ix = hn::BitCast(di, x);
  VI tmp = ix - hn::Set(di, static_cast<int64_t>(LogTable::kOffset));
  VI k = hn::ShiftRight<52>(tmp);
  VI i = hn::And(hn::ShiftRight<45>(tmp), hn::Set(di, LogTable::kSize - 1));
  V z = hn::BitCast(d, ix - hn::ShiftLeft<52>(k));
  V kd;
  if constexpr (RR_LEVEL_NUM == 3) {
    kd = hn::ConvertTo(d, k);  // one instruction at AVX-512
  } else {
    kd = hn::BitCast(d, k + hn::Set(di, kShiftBits)) - hn::Set(d, kShift);
  }

  const double* const tables[] = {t.inv, t.hi, t.lo};
  V at[3];
  table_at(i, tables, at);
  const V inv = at[0], lhi = at[1], llo = at[2];

  // z * inv = p + pe exactly: zh (26 bits) and zl (27) times inv (24) are exact.
  const V high = hn::BitCast(d, hn::Set(di, kHigh26));
  V p = z * inv;
  V pe;
  if constexpr (kFused) {
    pe = hn::MulSub(z, inv, p);
  } else {
    V zh = hn::And(z, high);
    V zl = z - zh;
    pe = (zh * inv - p) + zl * inv;
  }
  V one = hn::Set(d, 1.0);
  V rh = p - one;

  // rh^2 = r2h + r2l, within rh^2 2^-100 (only rhl * rhl rounds; fused, exact).
  V r2h = rh * rh;
  V r2l;
  if constexpr (kFused) {
    r2l = hn::MulSub(rh, rh, r2h);
  } else {
    V rhh = hn::And(rh, high);
    V rhl = rh - rhh;
    r2l = ((rhh * rhh - r2h) + (rhh + rhh) * rhl) + rhl * rhl;
  }

  V poly = mul_add(rh, mul_add(rh, hn::Set(d, -1.0 / 8), hn::Set(d, 1.0 / 7)), hn::Set(d, -1.0 / 6));
  poly = mul_add(rh, mul_add(rh, mul_add(rh, poly, hn::Set(d, 1.0 / 5)), hn::Set(d, -1.0 / 4)), hn::Set(d, 1.0 / 3));

  V a = mul_add(kd, t.ln2_hi, lhi);
  V s1 = a + rh;
  V e1 = rh - (s1 - a);
  V h = r2h * hn::Set(d, -0.5);
  V s2 = s1 + h;
  V e2 = h - (s2 - s1);
  V q = ((e1 + e2) + mul_add(kd, t.ln2_lo, llo)) +
        mul_add(r2h * rh, poly, mul_add(pe, (one - rh) + r2h, r2l * hn::Set(d, -0.5)));
  V s = s2 + q;
  V tail = q - (s - s2);

  // Ambiguous: s + tail c rounds away from s, with c = 1 + 2b + 5b^2 >= 1 /
  // (1 - 2b) for b below 0.06, that is |tail| is at or past (1/2 - b) of the
  // spacing on its side of s (or a little below). 2^-E by the exponent's
  // bits; past the range of E a lane is handed back anyway.
  const VI top = hn::And(hn::BitCast(di, s), hn::Set(di, kExponentBits));
  const V down = hn::BitCast(d, hn::Set(di, kTwiceOneBits) - top);
  const V b = hn::Min(hn::Set(d, kBand), mul_add(down, hn::Set(d, kBand * 0x1p-4), hn::Set(d, kOwn)));
  const V c = mul_add(b, mul_add(b, hn::Set(d, 5.0), hn::Set(d, 2.0)), hn::Set(d, 1.0));
  M near = mul_add(tail, c, s) != s;
  // Not a positive normal number: x's bits less 2^-1022's, as an unsigned
  // integer, past the span of the positive normal numbers (NaN too).
  const DU du;
  M outside = hn::RebindMask(d, hn::BitCast(du, ix - hn::Set(di, kMinNormalBits)) > hn::Set(du, kNormalSpan));
  back = hn::Or(outside, near);
  return s;
}

}  // namespace

size_t log_f64_chunk(const LogTable& table, const double* x, double* out, size_t n, double& least) {
  const D d;
  const Consts t{hn::Set(d, table.ln2_hi), hn::Set(d, table.ln2_lo), table.inv, table.hi, table.lo};
  return ziv_blocks(x, out, n, [&](V v, M& back) { return log_lanes(d, t, v, back); }, [&least](double v) {
    if (v < least) least = v;
    return __builtin_log(v);
  });
}

}  // namespace rarare::verb::RR_LEVEL_NS
