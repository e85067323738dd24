// Chunk kernels of the scalar monads on floats and integers, one generic
// source built once per level into its own namespace.
//
// Float monads are one branch-free expression per element. The tolerant
// floor and ceiling round with the 2^52 shift (exact below 2^52)
// and apply the tolerance with selects; a chunk holding a larger magnitude or
// a NaN is declined, and the caller takes the exact element path. The floor
// and ceiling of integer quotients divide a block at a time into a buffer and
// round it as the floats are rounded. Checked integer
// monads accumulate the overflow flag with OR on wrapped unsigned results.
#include <cstddef>
#include <climits>
#include <cstdint>

#include "verb/scalar/drivers.h"
#include "verb/scalar/kernels/below_zero.h"

// The vectors never cross a call between builds.
#pragma GCC diagnostic ignored "-Wpsabi"

#ifndef RR_LEVEL_NS
#error "kernel sources are built per level with RR_LEVEL_NS set"
#endif

namespace rarare::verb::RR_LEVEL_NS {
namespace {

using SM = ScalarMonad;

constexpr double kPi = 3.141592653589793;
constexpr double kTwo52 = 4503599627370496.0;

template <class F>
inline void each(const double* x, double* out, size_t n, F f) {
  for (size_t i = 0; i < n; ++i) out[i] = f(x[i]);
}

// The vector log over the elements, declining (false) when one is below 0
// (with ZERO, at or below 0): such an element is among those it hands back.
template <bool ZERO = false>
inline bool log_declines(const double* x, double* out, size_t n) {
  double least = __builtin_inf();
  log_f64_chunk(log_table(), x, out, n, least);
  return ZERO ? !__builtin_islessequal(least, 0.0) : !__builtin_isless(least, 0.0);
}

// The tolerant floor (FLOOR) or ceiling of x, |x| < 2^52, by the rule set:
// 0 J's (scaled by the smaller magnitude), 1 Scaled, 2 Shift (x already moved).
// floor and ceil come from the nearest integer, found by adding and taking
// away 2^52 with x's sign. For an integer x they
// agree, so the rules' test of x against the near integer only matters when
// x is not one: then |x - c| is c - x (and |x - f| is x - f).
template <bool FLOOR, int RULE>
[[gnu::always_inline]] inline double tol_round(double x, double ct) {
  double s = __builtin_copysign(kTwo52, x);
  double t = (x + s) - s;  // the integer nearest x
  double f = __builtin_isgreater(t, x) ? t - 1 : t;
  double c = __builtin_isless(t, x) ? t + 1 : t;
  if constexpr (RULE == 2) {  // Shift
    return FLOOR ? f : c;
  } else {
    double fx = __builtin_fabs(x);
    double gap = FLOOR ? c - x : x - f;  // distance to the integer the rule may snap to
    bool snap;
    if constexpr (RULE == 0) {
      double fn = __builtin_fabs(FLOOR ? c : f);
      double scale = __builtin_isless(fn, fx) ? fn : fx;
      snap = __builtin_isless(gap, ct * scale);
    } else {
      double scale = __builtin_isgreater(fx, 1.0) ? fx : 1.0;
      snap = __builtin_islessequal(gap, ct * scale);
    }
    return snap ? (FLOOR ? c : f) : (FLOOR ? f : c);
  }
}

typedef double V4 __attribute__((vector_size(32)));
typedef int64_t M4 __attribute__((vector_size(32)));

// tol_round on four lanes, as generic vectors: the compiler keeps the
// selects on the data as masks (it would not turn the scalar ones into
// branch-free code, for the float operations they guard).
template <bool FLOOR, int RULE>
[[gnu::always_inline]] inline V4 tol_round4(V4 x, double ct) {
  const M4 sign_bit = M4{} + INT64_MIN;
  const V4 one = V4{} + 1.0;
  const V4 s = (V4)((M4)(V4{} + kTwo52) | ((M4)x & sign_bit));
  const V4 t = (x + s) - s;
  const V4 f = t > x ? t - one : t;
  const V4 c = t < x ? t + one : t;
  if constexpr (RULE == 2) {
    return FLOOR ? f : c;
  } else {
    const V4 fx = (V4)((M4)x & ~sign_bit);
    const V4 gap = FLOOR ? c - x : x - f;
    const V4 ctv = V4{} + ct;
    M4 snap;
    if constexpr (RULE == 0) {
      const V4 fn = (V4)((M4)(FLOOR ? c : f) & ~sign_bit);
      const V4 scale = fn < fx ? fn : fx;
      snap = gap < ctv * scale;
    } else {
      const V4 scale = fx > one ? fx : one;
      snap = gap <= ctv * scale;
    }
    return snap ? (FLOOR ? c : f) : (FLOOR ? f : c);
  }
}

// One element by the scalar rounding; false when it is out of range.
template <bool FLOOR, int RULE>
[[gnu::always_inline]] inline bool floor_one(double v, int64_t* out, double ct) {
  // The shift rule rounds x + ct (x - ct for the ceiling): that value must be small.
  const double w = RULE == 2 ? (FLOOR ? v + ct : v - ct) : v;
  const bool in = __builtin_isless(__builtin_fabs(w), kTwo52);
  *out = static_cast<int64_t>(tol_round<FLOOR, RULE>(in ? w : 0.0, ct));
  return in;
}

// Four lanes at a time, each integer below 2^51 in magnitude converted by
// the bits of its sum with 1.5 * 2^52 (the conversion instruction takes one
// lane); a chunk holding a larger one is made again element by element.
template <bool FLOOR, int RULE>
bool floor_run(const double* x, int64_t* out, size_t n, double ct) {
  const V4 limit = V4{} + kTwo52, zero = V4{}, magic = V4{} + 6755399441055744.0, small = V4{} + 2251799813685248.0;
  const M4 magnitude = M4{} + INT64_MAX;
  M4 outside = M4{}, large = M4{};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    V4 v;
    __builtin_memcpy(&v, x + i, sizeof v);
    const V4 w = RULE == 2 ? (FLOOR ? v + ct : v - ct) : v;
    const M4 in = (V4)((M4)w & magnitude) < limit;
    outside |= ~in;
    const V4 o = tol_round4<FLOOR, RULE>(in ? w : zero, ct);
    large |= ~((V4)((M4)o & magnitude) < small);
    const M4 k = (M4)(o + magic) - (M4)magic;
    __builtin_memcpy(out + i, &k, sizeof k);
  }
  bool ok = (outside[0] | outside[1] | outside[2] | outside[3]) == 0;
  if (large[0] | large[1] | large[2] | large[3]) i = 0;
  for (; i < n; ++i) ok &= floor_one<FLOOR, RULE>(x[i], out + i, ct);
  return ok;
}

template <bool FLOOR>
bool floor_rule(const MonArgs& a, const double* x, int64_t* out, size_t n) {
  if (a.by_smaller) return floor_run<FLOOR, 0>(x, out, n, a.ct);
  if (a.floor_rule == FloorRule::Shift) return floor_run<FLOOR, 2>(x, out, n, a.ct);
  return floor_run<FLOOR, 1>(x, out, n, a.ct);
}

// The float quotients of integers, block by block into a buffer on the
// stack, then the floor or ceiling of the block: one pass over memory, the
// same values as the quotients made whole first. Integers below 2^51 in
// magnitude are converted by the bits of their sum with 1.5 * 2^52, exact as
// the conversion instruction is; a block holding a larger one is converted
// again by that instruction. With both sides below a power of two S at most
// 2^40 and the tolerance at most 2^-4 / S (PLAIN: 2^40 at 2^-44, 2^39 at
// APL's 1e-13), a quotient that is not an integer lies further than the
// tolerance from the integers beside it (at least 1/|y| from each, which
// rounding moves by far less), so every rule gives its plain floor or
// ceiling, taken in the same loop. False when a divisor is 0 or a floor
// declines.
template <bool FLOOR, int RULE, bool XH, bool YH, bool PLAIN>
bool divide_run(const int64_t* x, const int64_t* y, int64_t* out, size_t n, double ct) {
  constexpr size_t kBlock = 256;
  constexpr uint64_t kSmall = uint64_t{1} << 40, kHalf = uint64_t{1} << 51;
  constexpr int64_t kBits = 0x4338000000000000;
  constexpr double kMagic = 6755399441055744.0;
  auto to_f = [](int64_t v) {
    const int64_t b = v + kBits;
    double d;
    __builtin_memcpy(&d, &b, sizeof d);
    return d - kMagic;
  };
  uint64_t small = kSmall;
  while (PLAIN && small > 1 && ct * static_cast<double>(small) > 0x1p-4) small >>= 1;
  double q[kBlock];
  for (size_t i = 0; i < n; i += kBlock) {
    const size_t m = n - i < kBlock ? n - i : kBlock;
    const int64_t* xp = XH ? x : x + i;
    const int64_t* yp = YH ? y : y + i;
    uint64_t mag = 0, zero = 0;
    for (size_t j = 0; j < m; ++j) {
      const int64_t a = xp[XH ? 0 : j], b = yp[YH ? 0 : j];
      mag |= static_cast<uint64_t>(a ^ (a >> 63)) | static_cast<uint64_t>(b ^ (b >> 63));
      zero |= b == 0;
      q[j] = to_f(a) / to_f(b);
    }
    if (zero) return false;
    if (PLAIN && mag < small) {
      // The shift rule without a tolerance is the plain floor or ceiling.
      const V4 magic = V4{} + kMagic;
      size_t j = 0;
      for (; j + 4 <= m; j += 4) {
        V4 v;
        __builtin_memcpy(&v, q + j, sizeof v);
        const M4 k = (M4)(tol_round4<FLOOR, 2>(v, 0.0) + magic) - (M4)magic;
        __builtin_memcpy(out + i + j, &k, sizeof k);
      }
      for (; j < m; ++j) out[i + j] = static_cast<int64_t>(tol_round<FLOOR, 2>(q[j], 0.0));
      continue;
    }
    if (mag >= kHalf)
      for (size_t j = 0; j < m; ++j)
        q[j] = static_cast<double>(xp[XH ? 0 : j]) / static_cast<double>(yp[YH ? 0 : j]);
    if (!floor_run<FLOOR, RULE>(q, out + i, m, ct)) return false;
  }
  return true;
}

template <bool FLOOR, bool XH, bool YH, bool PLAIN>
bool divide_rule(const MonArgs& a, const int64_t* x, const int64_t* y, int64_t* out, size_t n) {
  if (a.by_smaller) return divide_run<FLOOR, 0, XH, YH, PLAIN>(x, y, out, n, a.ct);
  if (a.floor_rule == FloorRule::Shift) return divide_run<FLOOR, 2, XH, YH, PLAIN>(x, y, out, n, a.ct);
  return divide_run<FLOOR, 1, XH, YH, PLAIN>(x, y, out, n, a.ct);
}

template <bool FLOOR, bool PLAIN>
bool divide_held(const MonArgs& a, const int64_t* x, bool x_held, const int64_t* y, bool y_held, int64_t* out,
                 size_t n) {
  if (x_held) return divide_rule<FLOOR, true, false, PLAIN>(a, x, y, out, n);
  if (y_held) return divide_rule<FLOOR, false, true, PLAIN>(a, x, y, out, n);
  return divide_rule<FLOOR, false, false, PLAIN>(a, x, y, out, n);
}

// Wrapped results with the overflow of each accumulated in `over` (sign bit).
inline uint64_t add_w(uint64_t p, uint64_t q, uint64_t& over) {
  uint64_t r = p + q;
  over |= (p ^ r) & (q ^ r);
  return r;
}
inline uint64_t sub_w(uint64_t p, uint64_t q, uint64_t& over) {
  uint64_t r = p - q;
  over |= (p ^ q) & (p ^ r);
  return r;
}

template <class F>
bool int_each(const int64_t* x, int64_t* out, size_t n, F f) {
  uint64_t over = 0;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<int64_t>(f(static_cast<uint64_t>(x[i]), over));
  return (over >> 63) == 0;
}

}  // namespace

bool monad_f64_chunk(const MonArgs& a, const double* x, double* out, size_t n) {
  switch (a.op) {
    case SM::Neg: each(x, out, n, [](double v) { return -v; }); return true;
    case SM::Abs: each(x, out, n, [](double v) { return __builtin_fabs(v); }); return true;
    case SM::Sqrt:
      // Adding +0 maps -0 to 0 and keeps every other root.
      if (a.plus_zero) return below_zero_declines(x, out, n, [](double v) { return __builtin_sqrt(v) + 0.0; });
      return below_zero_declines(x, out, n, [](double v) { return __builtin_sqrt(v); });
    case SM::Ln: return a.zero_declines ? log_declines<true>(x, out, n) : log_declines(x, out, n);
    case SM::Exp: exp_f64_chunk(exp_table(), x, out, n); return true;
    case SM::Recip: each(x, out, n, [](double v) { return 1 / v; }); return true;
    case SM::OneMinus: each(x, out, n, [](double v) { return 1 - v; }); return true;
    case SM::Inc: each(x, out, n, [](double v) { return v + 1; }); return true;
    case SM::Dec: each(x, out, n, [](double v) { return v - 1; }); return true;
    case SM::Double: each(x, out, n, [](double v) { return v + v; }); return true;
    case SM::Square: each(x, out, n, [](double v) { return v * v; }); return true;
    case SM::Halve: each(x, out, n, [](double v) { return v * 0.5; }); return true;
    case SM::Pi: each(x, out, n, [](double v) { return v * kPi; }); return true;
    default: return false;
  }
}

bool monad_floor_chunk(const MonArgs& a, const double* x, int64_t* out, size_t n) {
  if (a.op == SM::Floor) return floor_rule<true>(a, x, out, n);
  return floor_rule<false>(a, x, out, n);
}

bool divide_floor_chunk(const MonArgs& a, const int64_t* x, bool x_held, const int64_t* y, bool y_held,
                        int64_t* out, size_t n) {
  const bool plain = a.ct >= 0 && a.ct <= 0x1p-24;
  if (a.op == SM::Floor)
    return plain ? divide_held<true, true>(a, x, x_held, y, y_held, out, n)
                 : divide_held<true, false>(a, x, x_held, y, y_held, out, n);
  return plain ? divide_held<false, true>(a, x, x_held, y, y_held, out, n)
               : divide_held<false, false>(a, x, x_held, y, y_held, out, n);
}

bool monad_i64_chunk(const MonArgs& a, const int64_t* x, int64_t* out, size_t n) {
  switch (a.op) {
    case SM::Neg: return int_each(x, out, n, [](uint64_t v, uint64_t& o) { return sub_w(0, v, o); });
    case SM::Abs:
      return int_each(x, out, n, [](uint64_t v, uint64_t& o) {
        uint64_t neg = sub_w(0, v, o);
        return static_cast<int64_t>(v) < 0 ? neg : v;
      });
    case SM::OneMinus: return int_each(x, out, n, [](uint64_t v, uint64_t& o) { return sub_w(1, v, o); });
    case SM::Inc: return int_each(x, out, n, [](uint64_t v, uint64_t& o) { return add_w(v, 1, o); });
    case SM::Dec: return int_each(x, out, n, [](uint64_t v, uint64_t& o) { return sub_w(v, 1, o); });
    case SM::Double: return int_each(x, out, n, [](uint64_t v, uint64_t& o) { return add_w(v, v, o); });
    case SM::Square: {
      bool over = false;
      for (size_t i = 0; i < n; ++i) over |= __builtin_mul_overflow(x[i], x[i], out + i);
      return !over;
    }
    default: return false;
  }
}

}  // namespace rarare::verb::RR_LEVEL_NS
