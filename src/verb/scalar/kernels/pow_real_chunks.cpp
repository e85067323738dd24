// The float power x^y of positive bases by finite exponents over a chunk,
// built once per level: a Highway vector loop whose every result has the C
// library's bits.
//
// Each lane computes exp(y log x) to within 0.001 ulp and rounds it, keeping
// the rest: s + tail with s the rounded value. glibc documents its pow at
// 0.54 ulp as the sum of two parts: its exp's error, 0.511 ulp without fused
// multiply-add (0.509 with it), and the error of the argument it hands that
// exp, 2^53 |y log x| times the relative error of its log, 1.5 * 2^-68
// without fused multiply-add (1.3 * 2^-68 with it), so below kSlope |y log
// x| ulp (0.0325 at the most, |y log x| = 1024 ln2). Where |tail| is within
// b = kBand + kSlope |th| ulp of half an ulp (th within a relative 2^-52 of
// y log x, below), a library within 0.511 + kSlope |y log x| ulp could round
// either way: 0.011 + 0.001 < kBand, with 0.008 to spare. Such lanes, those
// whose s is a power of 2 (an ulp below it is half the ulp above), every
// lane whose x is not a positive normal number or whose |y log x| is past
// 708 (results near or past the ends of the normal range) or NaN, take the
// C library's pow after each block of vectors (x * x for y = 2 and the root
// for y = 0.5, as the checked path gives them). Everywhere else the
// correctly rounded value is the only one the library can return, and it is
// s; for 2 and 0.5 it is also the product and the root, both correctly
// rounded. pow(x, 0.5) itself, a root's index 2, takes the root and its
// exact residual instead (root_lanes, below).
//
// The log. x = 2^k z, z in [v, 2v), interval i and inv = 1/c to 24 bits from
// the table of the vector log (log_chunks.cpp): z inv = p + pe exactly, rh =
// p - 1 exact, |rh| < 2^-7.999, |pe| <= 2^-53 p.
//   log x = k ln2 + T + log1p(rh) + log1p(pe / p), T = -log(inv) = hi + lo
//   within 2^-94 and ln2 the same way;
//   log1p(rh) = rh - rh^2/2 + rh^3/3 + rh^4 Q(rh), Q the series' terms -1/4
//   .. -1/10 (the first left out, rh^11/11, below 2^-91);
//   log1p(pe / p) = pe (1 - rh + rh^2 - rh^3 + rh^4), within 2^-93.
// rh^2 = r2h + r2l within 2^-100 rh^2, rh^3 = r3h + r3l within 2^-99 |rh|^3
// and rh^3/3 = t3h + t3e within 2^-98 |rh|^3 (exact products, 1/3 as a
// double pair).
// A = k ln2_hi + hi is exact (multiples of 2^-43 below 2^10); the sums A +
// rh - r2h/2 + t3h are fast two-sums (A = 0, or |A| >= |rh|, as for the log;
// each partial sum is larger than the next term), and the rest q gathers
// their errors, k ln2_lo + lo, the term of pe, -r2l/2, t3e and rh^4 Q, |q| <
// 2^-32, so that its roundings cost below 2^-84 (rh^4 Q's own, 6 * 2^-53 of
// 2^-34, below 2^-84.4). L = Lh + Ll = s3 + q exactly.
// Size of log x: above 0.34 for k != 0 (errors below 2^-81, relative
// 2^-79.5), above 2^-9.2 for k = 0 and i != 75 (errors below 2^-83.2,
// relative 2^-74); for k = 0 and i = 75 A = 0, pe = 0 and log x is near rh,
// the errors below 2^-76 of it. So L is within 2^-73 of log x, relative.
//
// The product. t = y L: th + te = y Lh exactly, tl = te + y Ll, within
// 2^-103 |t|; with L's error, |t - y log x| < 2^-73 |t| (1 + 2^-29). Kept
// lanes have |th| <= 708, so the error is below 2^-63.5. The split of y needs
// |y| < 2^996 and no underflow: past that, or for |t| < 2^-900, th is past
// 708, NaN, or s is 1 (a power of 2), and the lane is handed back.
//
// The exp of th + tl. N = round(th 256/ln2), |N| < 2^18: rd = th - N step_hi
// is exact (as for the exp, exp_chunks.cpp) and rl = tl - N step_lo rounds by
// at most 2^-77 (|N step_lo| < 2^-25); rr + re = rd + rl exactly (two-sum),
// |rr| < 2^-9.5, |re| < 2^-63.5.
//   exp(rr + re) = 1 + rr + rr^2 P(rr) + re (1 + ...), P the series' terms
//   1/2 .. 1/720 (the first left out below 2^-79), rest = rr^2 P within
//   2^-71.5 (its roundings); Thi re rr and Tlo rest, below 2^-72 each, left
//   out.
//   2^(N/256) = 2^(N >> 8) (Thi + Tlo), Tlo within 2^-103.
//   Thi rr = ph + pe2 exactly; Thi + ph = s1 + e1 exactly (Thi >= 1 >
//   |ph|); v = pe2 + Thi (rest + re) + Tlo (1 + rr), |v| < 2^-18.9, and
//   s + tail = s1 + (e1 + v): five roundings of sums below 2^-18 (2^-72
//   each), rest's error times Thi below 2^-70.5, the terms left out below
//   2^-71 in all.
// So the exp is within 2^-68.5 relative (Thi exp(rr) > 0.998) and exp(t)
// within 2^-63.4: at most 2^53 of that in ulps of s when s is not a power
// of 2, below 0.001 ulp. Scaling by 2^(N >> 8) is exact since the result is
// normal for |th| <= 708.
//
// The levels without fused multiply-add round every product and sum; v3 and
// v4 fuse the products named by mul_add, which only drops roundings, and
// the exact products are exact either way. The bits of s may differ between
// the builds, but the lanes they keep are those where s is the library's
// value, so every level returns the same.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "verb/scalar/drivers.h"
#include "verb/scalar/kernels/dd.h"
#include "verb/scalar/kernels/ziv_blocks.h"

namespace rarare::verb::RR_LEVEL_NS {
namespace {

// The band below half an ulp where a lane falls back, in ulps: kBand and
// kSlope per unit of |y log x|, 1.5 * 2^-68 * 2^53.
constexpr double kBand = 0.02;
constexpr double kSlope = 1.5 * 0x1p-15;
constexpr double kRange = 708.0;  // |y log x| kept: the result is normal
constexpr double kShift = 0x1.8p52;
constexpr int64_t kShiftBits = 0x4338000000000000;  // the bits of 1.5 * 2^52
constexpr int64_t kMinNormalBits = 0x0010000000000000;
constexpr uint64_t kNormalSpan = 0x7fefffffffffffff - 0x0010000000000000;
constexpr int64_t kHigh26 = ~int64_t{0} << 27;  // keeps a double's top 26 significant bits
constexpr uint64_t kFraction = (uint64_t{1} << 52) - 1;
constexpr int64_t kExponentBits = 0x7ff0000000000000;
constexpr double kRootBand = 0.0125;
constexpr int64_t kRootLowBits = int64_t{1023 - 968} << 52;              // 2^-968
constexpr uint64_t kRootSpan = (uint64_t{1023 + 1020} << 52) - 1 - kRootLowBits;  // below 2^1020
constexpr double kThirdHi = 1.0 / 3;
constexpr double kThirdLo = 0x1.5555555555555p-56;  // 1/3 - kThirdHi, within 2^-110

// The tables' scalars as vectors, read once per chunk.
struct Consts {
  V ln2_hi, ln2_lo;
  const double* inv;
  const double* lhi;
  const double* llo;
  V inv_step, step_hi, step_lo;
  const double* thi;
  const double* tlo;
};

// log x = Lh + Ll for a positive normal x (any other gives garbage, marked
// by the caller).
[[gnu::always_inline]] inline void log_dd(D d, const Consts& t, V x, V& lh, V& ll) {
  const DI di;
  const VI ix = hn::BitCast(di, x);
  const VI tmp = ix - hn::Set(di, static_cast<int64_t>(LogTable::kOffset));
  const VI k = hn::ShiftRight<52>(tmp);
  const VI i = hn::And(hn::ShiftRight<45>(tmp), hn::Set(di, LogTable::kSize - 1));
  const V z = hn::BitCast(d, ix - hn::ShiftLeft<52>(k));
  V kd;
  if constexpr (RR_LEVEL_NUM == 3) {
    kd = hn::ConvertTo(d, k);
  } else {
    kd = hn::BitCast(d, k + hn::Set(di, kShiftBits)) - hn::Set(d, kShift);
  }
  const double* const tables[] = {t.inv, t.lhi, t.llo};
  V at[3];
  table_at(i, tables, at);
  const V inv = at[0], hi = at[1], lo = at[2];

  // z inv = p + pe exactly: zh (26 bits) and zl (27) times inv (24) are exact.
  const V high = hn::BitCast(d, hn::Set(di, kHigh26));
  const V p = z * inv;
  V pe;
  if constexpr (kFused) {
    pe = hn::MulSub(z, inv, p);
  } else {
    const V zh = hn::And(z, high);
    pe = (zh * inv - p) + (z - zh) * inv;
  }
  const V one = hn::Set(d, 1.0);
  const V rh = p - one;

  // rh^2 = r2h + r2l (only rhl * rhl rounds; fused, exact).
  const V r2h = rh * rh;
  V r2l;
  if constexpr (kFused) {
    r2l = hn::MulSub(rh, rh, r2h);
  } else {
    const V rhh = hn::And(rh, high);
    const V rhl = rh - rhh;
    r2l = ((rhh * rhh - r2h) + (rhh + rhh) * rhl) + rhl * rhl;
  }
  V r3h, r3l;
  two_prod(r2h, rh, r3h, r3l);
  r3l = mul_add(r2l, rh, r3l);
  V t3h, t3e;
  two_prod(r3h, hn::Set(d, kThirdHi), t3h, t3e);
  t3e = mul_add(r3h, hn::Set(d, kThirdLo), mul_add(r3l, hn::Set(d, kThirdHi), t3e));

  V q4 = mul_add(rh, hn::Set(d, -1.0 / 10), hn::Set(d, 1.0 / 9));
  q4 = mul_add(rh, q4, hn::Set(d, -1.0 / 8));
  q4 = mul_add(rh, q4, hn::Set(d, 1.0 / 7));
  q4 = mul_add(rh, q4, hn::Set(d, -1.0 / 6));
  q4 = mul_add(rh, q4, hn::Set(d, 1.0 / 5));
  q4 = mul_add(rh, q4, hn::Set(d, -1.0 / 4));
  const V r4 = r2h * r2h;
  // 1 / (1 + rh) to the term rh^4.
  const V nrh = hn::Neg(rh);
  const V recip = mul_add(nrh, mul_add(nrh, mul_add(nrh, one - rh, one), one), one);

  const V a = mul_add(kd, t.ln2_hi, hi);
  V s1, e1, s2, e2, s3, e3;
  fast_two_sum(a, rh, s1, e1);
  fast_two_sum(s1, r2h * hn::Set(d, -0.5), s2, e2);
  fast_two_sum(s2, t3h, s3, e3);
  const V q = ((e1 + e2) + e3) + mul_add(kd, t.ln2_lo, lo) +
              (mul_add(r4, q4, mul_add(pe, recip, r2l * hn::Set(d, -0.5))) + t3e);
  fast_two_sum(s3, q, lh, ll);
}

// x^y of every lane where the lane's bit in `back` is clear, from log x =
// lh + ll.
[[gnu::always_inline]] inline V pow_lanes(D d, const Consts& t, V x, V lh, V ll, V y, M& back) {
  const DI di;
  const DU du;
  V th, tl;
  two_prod(y, lh, th, tl);
  tl = mul_add(y, ll, tl);

  const V shift = hn::Set(d, kShift);
  const V zn = mul_add(th, t.inv_step, shift);
  const V nd = zn - shift;
  const VI zb = hn::BitCast(di, zn);
  const VI j = hn::And(zb, hn::Set(di, ExpTable::kSize - 1));
  const VI scale = hn::ShiftLeft<44>(zb - j);
  V rd, rl;
  if constexpr (kFused) {
    rd = hn::NegMulAdd(nd, t.step_hi, th);
    rl = hn::NegMulAdd(nd, t.step_lo, tl);
  } else {
    rd = th - nd * t.step_hi;
    rl = tl - nd * t.step_lo;
  }
  V rr, re;
  two_sum(rd, rl, rr, re);
  V poly = mul_add(rr, hn::Set(d, 1.0 / 720), hn::Set(d, 1.0 / 120));
  poly = mul_add(rr, poly, hn::Set(d, 1.0 / 24));
  poly = mul_add(rr, poly, hn::Set(d, 1.0 / 6));
  poly = mul_add(rr, poly, hn::Set(d, 0.5));
  const V rest = (rr * rr) * poly;

  const double* const tables[] = {t.thi, t.tlo};
  V at[2];
  table_at(j, tables, at);
  const V thi = at[0], tlo = at[1];
  V ph, pe2;
  two_prod(thi, rr, ph, pe2);
  const V v = pe2 + mul_add(thi, rest + re, mul_add(tlo, rr, tlo));
  V s1, e1;
  fast_two_sum(thi, ph, s1, e1);
  V s, tail;
  fast_two_sum(s1, e1 + v, s, tail);

  // Ambiguous: s + tail c rounds away from s, with c = 1 + 2b + 5b^2 >= 1 /
  // (1 - 2b) for b below 0.06 (at most 0.0525 here), that is |tail| is at or
  // past (1/2 - b) of the spacing on its side of s (or a little below);
  // and s a power of 2 (NaN included).
  const V b = mul_add(hn::Abs(th), hn::Set(d, kSlope), hn::Set(d, kBand));
  const V c = mul_add(b, mul_add(b, hn::Set(d, 5.0), hn::Set(d, 2.0)), hn::Set(d, 1.0));
  const M near = hn::Ne(mul_add(tail, c, s), s);
  const M binade = hn::RebindMask(d, hn::Eq(hn::And(hn::BitCast(du, s), hn::Set(du, kFraction)), hn::Zero(du)));
  // Past the range (NaN too); x not a positive normal number.
  const M far = hn::Not(hn::Le(hn::Abs(th), hn::Set(d, kRange)));
  const VI ix = hn::BitCast(di, x);
  const M odd = hn::RebindMask(d, hn::BitCast(du, ix - hn::Set(di, kMinNormalBits)) > hn::Set(du, kNormalSpan));
  back = hn::Or(hn::Or(near, binade), hn::Or(far, odd));
  return hn::BitCast(d, hn::BitCast(di, s) + scale);
}

// pow(x, 0.5) of every lane where the lane's bit in `back` is clear, by the
// correctly rounded root s. The residual r = x - s^2 is exact (the residual
// of a correctly rounded root is a double, and with s^2 = p + e exactly, x -
// p is exact too), and the root is s + r / (s + sqrt x). So |r| < (1 - 2b) s
// u, u the ulp of s, puts the root within (1/2 - b) u of s, up to a relative
// 2^-50 of the comparison's roundings. With b = kRootBand + kSlope |log s|
// (|log s| = |0.5 log x| is below ln2 (|E| + 1), E the exponent of s), every
// double but s lies further than 0.511 + kSlope |0.5 log x| ulp from the
// root, pow's bound, and pow returns s: 0.0125 - 0.011 to spare. Handed
// back: those lanes, s a power of 2, and every x not in [2^-968, 2^1020)
// (the exact residual's range; NaN, zeros, negatives, subnormals and
// infinities).
[[gnu::always_inline]] inline V root_lanes(D d, V x, M& back) {
  const DI di;
  const DU du;
  const V s = hn::Sqrt(x);
  V r;
  if constexpr (kFused) {
    r = hn::NegMulAdd(s, s, x);
  } else {
    V p, e;
    two_prod(s, s, p, e);
    r = (x - p) - e;
  }
  const VI sb = hn::BitCast(di, s);
  const VI top = hn::And(sb, hn::Set(di, kExponentBits));
  const V pe = hn::BitCast(d, top);  // 2^E
  // |E| + 1 as a double: the biased exponent under 2^52's bits, less 2^52 + 1023.
  const V big = hn::BitCast(d, hn::Or(hn::ShiftRight<52>(sb), hn::Set(di, kShiftBits)));
  const V ae = hn::Abs(big - hn::Set(d, kShift + 1023.0)) + hn::Set(d, 1.0);
  constexpr double kLn2 = 0x1.62e42fefa39efp-1;
  const V w = mul_add(ae, hn::Set(d, -2 * kSlope * kLn2 * 0x1p-52), hn::Set(d, (1 - 2 * kRootBand) * 0x1p-52));
  const M near = hn::Not(hn::Lt(hn::Abs(r), s * (pe * w)));
  const M binade = hn::RebindMask(d, hn::Eq(hn::And(hn::BitCast(du, s), hn::Set(du, kFraction)), hn::Zero(du)));
  const M odd = hn::RebindMask(
      d, hn::BitCast(du, hn::BitCast(di, x) - hn::Set(di, kRootLowBits)) > hn::Set(du, kRootSpan));
  back = hn::Or(hn::Or(near, binade), odd);
  return s;
}

// The power as the checked path and the plain loop give it, for x > 0 and y
// finite.
inline double pow_lib(double x, double y) {
  return y == 2 ? x * x : y == 0.5 ? __builtin_sqrt(x) : __builtin_pow(x, y);
}

}  // namespace

size_t pow_f64_chunk(const ExpTable& et, const LogTable& lt, const double* x, const double* y, double* out,
                     size_t n, PowHeld held, bool plain) {
  const D d;
  const Consts t{hn::Set(d, lt.ln2_hi), hn::Set(d, lt.ln2_lo), lt.inv, lt.hi, lt.lo,
                 hn::Set(d, et.inv_step), hn::Set(d, et.step_hi), hn::Set(d, et.step_lo), et.hi, et.lo};
  // lanes(x, y, back) from the loads of both sides and their elements. A
  // base not above 0 or an exponent not finite is never kept by the vector
  // loop, and is seen here.
  bool declined = false;
  auto run = [&](auto lanes, auto load_x, auto load_y, auto at_x, auto at_y) {
    const size_t fell = ziv_run(
        out, n, [&](size_t i, M& back) { return lanes(load_x(i), load_y(i), back); },
        [&](size_t i, size_t m, M& back) {
          double bx[hn::MaxLanes(D())], by[hn::MaxLanes(D())];
          for (size_t k = 0; k < hn::MaxLanes(D()); ++k) {
            bx[k] = k < m ? at_x(i + k) : 1.0;
            by[k] = k < m ? at_y(i + k) : 1.0;
          }
          return lanes(hn::LoadU(d, bx), hn::LoadU(d, by), back);
        },
        [&](size_t i) {
          const double a = at_x(i), b = at_y(i);
          declined |= !__builtin_isgreater(a, 0.0) || !__builtin_isless(__builtin_fabs(b), __builtin_inf());
          return plain ? __builtin_pow(a, b) : pow_lib(a, b);
        });
    return declined ? kPowDeclined : fell;
  };
  auto list = [d](const double* p) {
    return std::pair{[d, p](size_t i) { return hn::LoadU(d, p + i); }, [p](size_t i) { return p[i]; }};
  };
  auto one = [d](double v) {
    const V b = hn::Set(d, v);
    return std::pair{[b](size_t) { return b; }, [v](size_t) { return v; }};
  };
  auto each = [&](V xv, V yv, M& back) {
    V lh, ll;
    log_dd(d, t, xv, lh, ll);
    return pow_lanes(d, t, xv, lh, ll, yv, back);
  };
  // pow(x, 0.5), the root's index 2: the root where pow is sure to give it.
  if (plain && held == PowHeld::Exponent && y[0] == 0.5) {
    auto [lx, ax] = list(x);
    auto [ly, ay] = one(0.5);
    return run([&](V xv, V, M& back) { return root_lanes(d, xv, back); }, lx, ly, ax, ay);
  }
  switch (held) {
    case PowHeld::Base: {
      // One log for the chunk.
      auto [lx, ax] = one(x[0]);
      auto [ly, ay] = list(y);
      V lh, ll;
      log_dd(d, t, lx(0), lh, ll);
      return run([&](V xv, V yv, M& back) { return pow_lanes(d, t, xv, lh, ll, yv, back); }, lx, ly, ax, ay);
    }
    case PowHeld::Exponent: {
      auto [lx, ax] = list(x);
      auto [ly, ay] = one(y[0]);
      return run(each, lx, ly, ax, ay);
    }
    default: {
      auto [lx, ax] = list(x);
      auto [ly, ay] = list(y);
      return run(each, lx, ly, ax, ay);
    }
  }
}

}  // namespace rarare::verb::RR_LEVEL_NS
