// Chunk kernels of the scalar dyads (float, integer and complex results),
// one generic source built once per level into its own namespace.
//
// Every kernel is an instance of one zip loop over a (left, right, operator)
// triple. The loop picks one of four access paths per chunk: a plain zip, a
// left element held over each of its runs, a right element held likewise, or
// the general path that divides per element. Float Add/Sub/Mul/DivJ/DivApl/Min/Max/
// Pow/Root/Residue, integer Add/Sub/Mul/Min/Max/Residue and complex
// Add/Sub/Mul/DivJ/DivApl have dedicated operators (the complex ones over
// finite lanes, the others redone by the checked element function); the float ones take only the
// common case (no zero divisor, a positive base with a finite exponent or
// any base with a small whole one, integer bases by exact products while
// within 2^53, the ordinary residue domain) and send any
// other chunk, and any chunk that holds a NaN under J's rules, through the
// checked element functions of the core, which give the same values and
// report the errors.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "verb/scalar/drivers.h"
#include "verb/scalar/kernels/below_zero.h"

#ifndef RR_LEVEL_NS
#error "kernel sources are built per level with RR_LEVEL_NS set"
#endif

namespace rarare::verb::RR_LEVEL_NS {
namespace {

template <class W>
inline W widen(uint8_t v) {
  if constexpr (std::is_same_v<W, Complex>) return Complex{static_cast<double>(v), 0.0};
  else return static_cast<W>(v);
}
template <class W>
inline W widen(int64_t v) {
  if constexpr (std::is_same_v<W, Complex>) return Complex{static_cast<double>(v), 0.0};
  else return static_cast<W>(v);
}
template <class W>
inline W widen(double v) {
  if constexpr (std::is_same_v<W, Complex>) return Complex{v, 0.0};
  else return static_cast<W>(v);
}
template <class W>
inline W widen(const Complex& v) {
  return v;
}

// The zip loop. Op is called as op(left, right, slot) and answers void (never
// stops) or bool (false stops the loop, leaving the rest of the chunk as it
// was). Answers whether the loop ran to the end of the chunk.
//
// A side repeated over runs (each of its elements against a run of the other
// side's, as a list against the rows of a table) is taken run by run, each
// run a loop with that element held.
template <class W, class L, class R, class O, class Op>
inline bool zip_chunk(const L* x, size_t xo, size_t a, const R* y, size_t yo, size_t b, size_t c, O* out,
                      size_t n, Op& op) {
  constexpr bool stops = !std::is_void_v<decltype(op(W{}, W{}, out))>;
  if (n == 0) return true;
  auto both = [&op](const L* xp, const R* yp, O* o, size_t len) {
#pragma GCC unroll 2
    for (size_t i = 0; i < len; ++i) {
      if constexpr (stops) {
        if (!op(widen<W>(xp[i]), widen<W>(yp[i]), o + i)) return false;
      } else {
        op(widen<W>(xp[i]), widen<W>(yp[i]), o + i);
      }
    }
    return true;
  };
  auto x_held = [&op](const W xv, const R* yp, O* o, size_t len) {
    for (size_t i = 0; i < len; ++i) {
      if constexpr (stops) {
        if (!op(xv, widen<W>(yp[i]), o + i)) return false;
      } else {
        op(xv, widen<W>(yp[i]), o + i);
      }
    }
    return true;
  };
  auto y_held = [&op](const L* xp, const W yv, O* o, size_t len) {
    for (size_t i = 0; i < len; ++i) {
      if constexpr (stops) {
        if (!op(widen<W>(xp[i]), yv, o + i)) return false;
      } else {
        op(widen<W>(xp[i]), yv, o + i);
      }
    }
    return true;
  };
  if (a == 1 && b == 1) return both(x + xo + c, y + yo + c, out, n);
  if (b == 1 && a >= 2) {
    // Runs of a outputs each read one x element.
    for (size_t k = c, end = c + n; k < end;) {
      size_t q = k / a, stop = (q + 1) * a < end ? (q + 1) * a : end;
      if (!x_held(widen<W>(x[xo + q]), y + yo + k, out + (k - c), stop - k)) return false;
      k = stop;
    }
    return true;
  }
  if (a == 1 && b >= 2) {
    for (size_t k = c, end = c + n; k < end;) {
      size_t q = k / b, stop = (q + 1) * b < end ? (q + 1) * b : end;
      if (!y_held(x + xo + k, widen<W>(y[yo + q]), out + (k - c), stop - k)) return false;
      k = stop;
    }
    return true;
  }
  for (size_t i = 0; i < n; ++i) {
    size_t k = c + i;
    W xv = widen<W>(x[xo + k / a]);
    W yv = widen<W>(y[yo + k / b]);
    if constexpr (stops) {
      if (!op(xv, yv, out + i)) return false;
    } else {
      op(xv, yv, out + i);
    }
  }
  return true;
}

template <class W, class L, class R, class O, class Op>
inline bool zip(const KArgs& a, size_t first, O* out, size_t n, Op& op) {
  return zip_chunk<W>(static_cast<const L*>(a.x.elems), a.x.off, a.x.rep, static_cast<const R*>(a.y.elems),
                      a.y.off, a.y.rep, first, out, n, op);
}

// ---- float results

template <class L, class R>
bool f64_general(const KArgs& a, size_t first, double* out, size_t n, KSlot* slot) {
  auto op = [&](double x, double y, double* o) { return f64_elem(a, x, y, o, slot); };
  return zip<double, L, R>(a, first, out, n, op);
}

constexpr double kInf = __builtin_inf();
using floatrule::residue_fast;

// The residue loop, in a function of its own so that the element rule is
// inlined into it; false when the chunk needs the checked path.
template <class L, class R, bool J>
[[gnu::noinline]] bool residue_chunk(const KArgs& a, size_t first, double* out, size_t n) {
  uint64_t bad = 0;
  const double ct = a.tol.ct;
  auto op = [&bad, ct](double x, double y, double* o) { *o = residue_fast<J>(x, y, ct, bad); };
  zip<double, L, R>(a, first, out, n, op);
  return bad == 0;
}

// x^y by the vector power, for bases above 0 and finite exponents, which is
// pow's value in every lane: float lists in a row on both sides, or one of
// them beside a single element held over the chunk. Answers 1 when done, -1
// when an element needs the checked path and 0 for a layout it does not
// serve.
template <class L, class R>
int pow_real(const KArgs& a, size_t first, double* out, size_t n) {
  if (n == 0) return 0;
  const size_t last = first + n - 1;
  const bool x_row = std::is_same_v<L, double> && a.x.rep == 1;
  const bool y_row = std::is_same_v<R, double> && a.y.rep == 1;
  const bool x_held = first / a.x.rep == last / a.x.rep, y_held = first / a.y.rep == last / a.y.rep;
  PowHeld held;
  if (x_row && y_row) held = PowHeld::None;
  else if (x_row && y_held) held = PowHeld::Exponent;
  else if (y_row && x_held) held = PowHeld::Base;
  else return 0;
  const double xv = widen<double>(static_cast<const L*>(a.x.elems)[a.x.off + first / a.x.rep]);
  const double yv = widen<double>(static_cast<const R*>(a.y.elems)[a.y.off + first / a.y.rep]);
  const double* xp = held == PowHeld::Base ? &xv : static_cast<const double*>(a.x.elems) + a.x.off + first;
  const double* yp = held == PowHeld::Exponent ? &yv : static_cast<const double*>(a.y.elems) + a.y.off + first;
  if (pow_f64_chunk(exp_table(), log_table(), xp, yp, out, n, held, false) == kPowDeclined) return -1;
  return 1;
}

template <class L, class R>
bool f64_pair(const KArgs& a, size_t first, double* out, size_t n, KSlot* slot) {
  constexpr bool float_side = std::is_same_v<L, double> || std::is_same_v<R, double>;
  const bool j = a.tol.by_smaller;
  // Add, Sub, Mul: under J's rules a NaN in the output (operand or result)
  // sends the chunk to the checked path; the flag is gathered in the loop.
  auto arith = [&](auto f) {
    if (!j) {
      auto op = [f](double x, double y, double* o) { *o = f(x, y); };
      zip<double, L, R>(a, first, out, n, op);
      return true;
    }
    // An integer flag of all ones: a bool one keeps the loop scalar, and a
    // flag of 1 costs the vector loop a mask per step.
    uint64_t nan = 0;
    auto op = [f, &nan](double x, double y, double* o) {
      double v = f(x, y);
      *o = v;
      nan |= __builtin_isunordered(v, v) ? ~uint64_t{0} : 0;
    };
    zip<double, L, R>(a, first, out, n, op);
    if (nan) return f64_general<L, R>(a, first, out, n, slot);
    return true;
  };
  switch (a.op) {
    case ScalarDyad::Add: return arith([](double x, double y) { return x + y; });
    case ScalarDyad::Sub: return arith([](double x, double y) { return x - y; });
    case ScalarDyad::Mul: return arith([](double x, double y) { return x * y; });
    case ScalarDyad::DivJ:
    case ScalarDyad::DivApl: {
      // A zero divisor, or under J's rules a NaN, is the checked path's.
      uint64_t bad = 0;
      auto op = [&bad, j](double x, double y, double* o) {
        double v = x / y;
        *o = v;
        bad |= (y == 0) | (j & __builtin_isunordered(v, v));
      };
      zip<double, L, R>(a, first, out, n, op);
      if (bad) return f64_general<L, R>(a, first, out, n, slot);
      return true;
    }
    case ScalarDyad::Pow: {
      // An exponent held for the chunk: 2 is the square by multiplication,
      // with no case to check; 0.5 the square root (0 for either zero),
      // the checked path's when a base is below 0.
      const size_t b = a.y.rep, last = first + n - 1;
      const double e = n > 0 && first / b == last / b
                           ? widen<double>(static_cast<const R*>(a.y.elems)[a.y.off + first / b])
                           : 0.0;
      if (e == 2.0 || e == 0.5) {
        const L* xp = static_cast<const L*>(a.x.elems) + a.x.off;
        const size_t xr = a.x.rep;
        auto base = [&](size_t i) { return widen<double>(xr == 1 ? xp[first + i] : xp[(first + i) / xr]); };
        if (e == 2.0) {
          for (size_t i = 0; i < n; ++i) {
            const double v = base(i);
            out[i] = v * v;
          }
          return true;
        }
        // The root of a NaN or of a value at or above 0 needs no library
        // call, and adding +0 turns the root of -0 into 0 and keeps every
        // other root (a select there would keep the loop scalar).
        auto root = [](double v) { return __builtin_sqrt(v) + 0.0; };
        bool declined;
        if (xr == 1) {
          declined = !below_zero_declines(xp + first, out, n, root);
        } else {
          uint64_t neg = 0;
          for (size_t i = 0; i < n; ++i) {
            const double v = base(i);
            neg |= __builtin_isless(v, 0.0) ? ~uint64_t{0} : 0;
            out[i] = root(__builtin_isless(v, 0.0) ? __builtin_nan("") : v);
          }
          declined = neg != 0;
        }
        if (declined) return f64_general<L, R>(a, first, out, n, slot);
        return true;
      }
      // Float bases in a row under another whole exponent of magnitude 64 at
      // most: the vector power, which is pow's value in every lane. Under a
      // negative exponent a zero or infinite base has rules of its own, the
      // checked path's.
      if constexpr (std::is_same_v<L, double>) {
        if (a.x.rep == 1 && e != 0 && __builtin_fabs(e) <= 64 && e == __builtin_trunc(e)) {
          const double* xp = static_cast<const double*>(a.x.elems) + a.x.off + first;
          if (e < 0) {
            uint64_t odd = 0;
            for (size_t i = 0; i < n; ++i) odd |= (xp[i] == 0) | (__builtin_fabs(xp[i]) == kInf);
            if (odd) return f64_general<L, R>(a, first, out, n, slot);
          }
          pow_int_f64_chunk(xp, out, n, static_cast<int64_t>(e));
          return true;
        }
      }
      // Integer bases under a whole exponent from 0 to 64 held for the
      // chunk: the exact power, which is pow's value while within 2^53.
      if constexpr (!std::is_same_v<L, double>) {
        if (n > 0 && first / b == last / b && e >= 0 && e <= 64 && e == __builtin_trunc(e)) {
          const L* xp = static_cast<const L*>(a.x.elems) + a.x.off;
          const size_t xr = a.x.rep;
          auto base = [&](size_t i) { return static_cast<int64_t>(xr == 1 ? xp[first + i] : xp[(first + i) / xr]); };
          if (exact_int_powers(base, n, static_cast<int>(e), out)) return true;
          return f64_general<L, R>(a, first, out, n, slot);
        }
      }
      // Float lists in a row, or one side held: the vector power.
      if (const int r = pow_real<L, R>(a, first, out, n); r != 0) {
        if (r > 0) return true;
        return f64_general<L, R>(a, first, out, n, slot);
      }
      // A positive base with a finite exponent is the plain power.
      auto op = [](double x, double y, double* o) {
        if (!__builtin_isgreater(x, 0.0) || !__builtin_isless(__builtin_fabs(y), kInf)) return false;
        *o = y == 2 ? x * x : y == 0.5 ? __builtin_sqrt(x) : __builtin_pow(x, y);
        return true;
      };
      if (zip<double, L, R>(a, first, out, n, op)) return true;
      return f64_general<L, R>(a, first, out, n, slot);
    }
    case ScalarDyad::Root: {
      // Float radicands in a row under an index held for the chunk, finite
      // and not 0: the vector power by the index's reciprocal, which is the
      // C library's power in every lane, as the checked path computes it
      // (a radicand not above 0 is the checked path's).
      if constexpr (std::is_same_v<R, double>) {
        const size_t b = a.x.rep;
        if (n > 0 && a.y.rep == 1 && first / b == (first + n - 1) / b) {
          const double index = widen<double>(static_cast<const L*>(a.x.elems)[a.x.off + first / b]);
          if (index != 0 && __builtin_isless(__builtin_fabs(index), kInf)) {
            const double e = 1 / index;
            const double* yp = static_cast<const double*>(a.y.elems) + a.y.off + first;
            if (pow_f64_chunk(exp_table(), log_table(), yp, &e, out, n, PowHeld::Exponent, true) != kPowDeclined)
              return true;
            return f64_general<L, R>(a, first, out, n, slot);
          }
        }
      }
      // A radicand above 0 and finite under a finite index other than 0 is
      // the C library's power by the index's reciprocal, as the checked
      // path computes it, with no case to check.
      auto op = [](double x, double y, double* o) {
        if (!__builtin_isgreater(y, 0.0) || !__builtin_isless(y, kInf) || !__builtin_isless(__builtin_fabs(x), kInf) ||
            x == 0)
          return false;
        *o = __builtin_pow(y, 1 / x);
        return true;
      };
      if (zip<double, L, R>(a, first, out, n, op)) return true;
      return f64_general<L, R>(a, first, out, n, slot);
    }
    case ScalarDyad::Residue:
      if (j ? residue_chunk<L, R, true>(a, first, out, n) : residue_chunk<L, R, false>(a, first, out, n)) return true;
      return f64_general<L, R>(a, first, out, n, slot);
    case ScalarDyad::Min:
    case ScalarDyad::Max: {
      bool is_min = a.op == ScalarDyad::Min;
      if constexpr (float_side) {
        // Quiet comparisons and an integer flag, so that the loops vectorise.
        uint64_t nan_seen = 0;
        if (is_min) {
          auto op = [&nan_seen](double x, double y, double* o) {
            nan_seen |= __builtin_isunordered(x, y);
            *o = (__builtin_isunordered(x, x) | __builtin_isless(y, x)) ? y : x;
          };
          zip<double, L, R>(a, first, out, n, op);
        } else {
          auto op = [&nan_seen](double x, double y, double* o) {
            nan_seen |= __builtin_isunordered(x, y);
            *o = (__builtin_isunordered(x, x) | __builtin_isgreater(y, x)) ? y : x;
          };
          zip<double, L, R>(a, first, out, n, op);
        }
        if (j && nan_seen) return f64_general<L, R>(a, first, out, n, slot);
      } else if (is_min) {
        auto op = [](double x, double y, double* o) { *o = y < x ? y : x; };
        zip<double, L, R>(a, first, out, n, op);
      } else {
        auto op = [](double x, double y, double* o) { *o = y > x ? y : x; };
        zip<double, L, R>(a, first, out, n, op);
      }
      return true;
    }
    default:
      return f64_general<L, R>(a, first, out, n, slot);
  }
}

// ---- integer results

template <class L, class R>
bool i64_general(const KArgs& a, size_t first, int64_t* out, size_t n) {
  ScalarDyad code = a.op;
  auto op = [code](int64_t x, int64_t y, int64_t* o) -> bool {
    switch (code) {
      case ScalarDyad::Add: return !__builtin_add_overflow(x, y, o);
      case ScalarDyad::Sub: return !__builtin_sub_overflow(x, y, o);
      case ScalarDyad::Mul: return !__builtin_mul_overflow(x, y, o);
      case ScalarDyad::Min: *o = y < x ? y : x; return true;
      case ScalarDyad::Max: *o = y > x ? y : x; return true;
      case ScalarDyad::Pow:
        if (y == 0) { *o = 1; return true; }
        if (y == 1) { *o = x; return true; }
        return false;
      case ScalarDyad::Residue: *o = intrule::residue(x, y); return true;
      case ScalarDyad::Binomial: {
        auto b = binomial_i64(x, y);
        if (!b) return false;
        *o = *b;
        return true;
      }
      default: return false;
    }
  };
  return zip<int64_t, L, R>(a, first, out, n, op);
}

// The vector bodies of the (I64, I64) pair for Add, Sub, Mul and Residue at
// v3 and v4, four vectors a step, over the plain path and the two constant
// paths. They gather into `flag` what the scalar operators below gather (the
// overflow in the sign bit for Add and Sub, the wide factors for Mul, the
// sides of 2^51 or more for Residue) and answer how many elements they wrote;
// the other pairs and levels write none.
#if RR_LEVEL_NUM >= 2
using UV = uint64_t __attribute__((vector_size(RR_LEVEL_NUM == 3 ? 64 : 32)));
using SV = int64_t __attribute__((vector_size(sizeof(UV))));
using DV = double __attribute__((vector_size(sizeof(UV))));
constexpr size_t kLanes = sizeof(UV) / 8;
// Sides below 2^51 convert by their sum's bits with 1.5 * 2^52.
constexpr uint64_t kResHalf = uint64_t{1} << 51;
constexpr int64_t kResBits = 0x4338000000000000;
constexpr double kResMagic = 6755399441055744.0;

template <ScalarDyad OP, bool XC, bool YC>
size_t i64_vec(const int64_t* x, const int64_t* y, int64_t* out, size_t n, uint64_t& flag) {
  const UV xc = UV{} + static_cast<uint64_t>(x[0]), yc = UV{} + static_cast<uint64_t>(y[0]);
  UV acc{};
  size_t i = 0;
  for (; i + 4 * kLanes <= n; i += 4 * kLanes) {
    for (size_t j = i; j < i + 4 * kLanes; j += kLanes) {
      UV p = xc, q = yc, r;
      if constexpr (!XC) std::memcpy(&p, x + j, sizeof p);
      if constexpr (!YC) std::memcpy(&q, y + j, sizeof q);
      if constexpr (OP == ScalarDyad::Add) {
        r = p + q;
        acc |= (p ^ r) & (q ^ r);
      } else if constexpr (OP == ScalarDyad::Sub) {
        r = p - q;
        acc |= (p ^ q) & (p ^ r);
      } else if constexpr (OP == ScalarDyad::Residue) {
        // q residue p: the remainder by the float quotient's floor (off by at
        // most one, so one step mends it); every product and difference is
        // an integer below 2^53, so exact.
        acc |= (p + kResHalf) | (q + kResHalf);
        const SV zero = (SV)p == 0;
        const UV d = (UV)(zero ? SV{} + 1 : (SV)p);
        const DV fd = (DV)(d + kResBits) - kResMagic, fy = (DV)(q + kResBits) - kResMagic;
        const DV quot = fy / fd, near = (quot + kResMagic) - kResMagic;
        const DV fl = near - (DV)((SV)(near > quot) & (SV)(DV{} + 1.0));
        DV rem = fy - fl * fd;
        const DV rn = fd < 0 ? -rem : rem, ad = (DV)((SV)fd & INT64_MAX);
        rem += (rn < 0 ? fd : DV{}) - (rn >= ad ? fd : DV{});
        r = (UV)(zero ? (SV)q : (SV)(rem + kResMagic) - kResBits);
      } else {
        acc |= (p + 0x80000000u) | (q + 0x80000000u);
        r = p * q;
      }
      std::memcpy(out + j, &r, sizeof r);
    }
  }
  for (size_t k = 0; k < kLanes; ++k) flag |= acc[k];
  return i;
}
#endif

template <class L, class R, ScalarDyad OP>
size_t i64_vec_run(const KArgs& a, size_t first, int64_t* out, size_t n, uint64_t& flag) {
#if RR_LEVEL_NUM >= 2
  if constexpr (std::is_same_v<L, int64_t> && std::is_same_v<R, int64_t>) {
    const int64_t* x = static_cast<const int64_t*>(a.x.elems) + a.x.off;
    const int64_t* y = static_cast<const int64_t*>(a.y.elems) + a.y.off;
    size_t xa = a.x.rep, yb = a.y.rep;
    if (n == 0) return 0;
    size_t last = first + n - 1;
    if (xa == 1 && yb == 1) return i64_vec<OP, false, false>(x + first, y + first, out, n, flag);
    if (yb == 1 && xa >= 2 && first / xa == last / xa)
      return i64_vec<OP, true, false>(x + first / xa, y + first, out, n, flag);
    if (xa == 1 && yb >= 2 && first / yb == last / yb)
      return i64_vec<OP, false, true>(x + first, y + first / yb, out, n, flag);
  }
#endif
  (void)a, (void)first, (void)out, (void)n, (void)flag;
  return 0;
}

// The zip loop over the chunk's elements from `done` on.
template <class L, class R, class Op>
void zip_from(const KArgs& a, size_t first, size_t done, int64_t* out, size_t n, Op& op) {
  zip_chunk<int64_t>(static_cast<const L*>(a.x.elems), a.x.off, a.x.rep, static_cast<const R*>(a.y.elems), a.y.off,
                     a.y.rep, first + done, out + done, n - done, op);
}

template <class L, class R>
bool i64_pair(const KArgs& a, size_t first, int64_t* out, size_t n) {
  constexpr bool bools = std::is_same_v<L, uint8_t> && std::is_same_v<R, uint8_t>;
  switch (a.op) {
    case ScalarDyad::Add:
    case ScalarDyad::Sub:
    case ScalarDyad::Mul: {
      if constexpr (bools) {
        if (a.op == ScalarDyad::Add) {
          auto op = [](int64_t x, int64_t y, int64_t* o) { *o = x + y; };
          zip<int64_t, L, R>(a, first, out, n, op);
        } else if (a.op == ScalarDyad::Sub) {
          auto op = [](int64_t x, int64_t y, int64_t* o) { *o = x - y; };
          zip<int64_t, L, R>(a, first, out, n, op);
        } else {
          auto op = [](int64_t x, int64_t y, int64_t* o) { *o = x * y; };
          zip<int64_t, L, R>(a, first, out, n, op);
        }
        return true;
      } else {
        // Wrapped unsigned arithmetic with the overflow gathered branch-free
        // in the sign bit of `over`.
        uint64_t over = 0;
        if (a.op == ScalarDyad::Add) {
          auto op = [&over](int64_t x, int64_t y, int64_t* o) {
            uint64_t p = static_cast<uint64_t>(x), q = static_cast<uint64_t>(y), r = p + q;
            over |= (p ^ r) & (q ^ r);
            *o = static_cast<int64_t>(r);
          };
          zip_from<L, R>(a, first, i64_vec_run<L, R, ScalarDyad::Add>(a, first, out, n, over), out, n, op);
          return (over >> 63) == 0;
        }
        if (a.op == ScalarDyad::Sub) {
          auto op = [&over](int64_t x, int64_t y, int64_t* o) {
            uint64_t p = static_cast<uint64_t>(x), q = static_cast<uint64_t>(y), r = p - q;
            over |= (p ^ q) & (p ^ r);
            *o = static_cast<int64_t>(r);
          };
          zip_from<L, R>(a, first, i64_vec_run<L, R, ScalarDyad::Sub>(a, first, out, n, over), out, n, op);
          return (over >> 63) == 0;
        }
        // Mul: factors in [-2^31, 2^31) cannot overflow; a chunk with a
        // wider factor is redone with the checked product.
        uint64_t wide = 0;
        auto op = [&wide](int64_t x, int64_t y, int64_t* o) {
          uint64_t p = static_cast<uint64_t>(x), q = static_cast<uint64_t>(y);
          wide |= (p + 0x80000000u) | (q + 0x80000000u);
          *o = static_cast<int64_t>(p * q);
        };
        zip_from<L, R>(a, first, i64_vec_run<L, R, ScalarDyad::Mul>(a, first, out, n, wide), out, n, op);
        if ((wide >> 32) == 0) return true;
        bool mul_over = false;
        auto checked = [&mul_over](int64_t x, int64_t y, int64_t* o) { mul_over |= __builtin_mul_overflow(x, y, o); };
        zip<int64_t, L, R>(a, first, out, n, checked);
        return !mul_over;
      }
    }
    case ScalarDyad::Residue: {
      // The vector body (v3 and v4) takes sides below 2^51 in magnitude; a
      // chunk with a wider side, and the elements after the body, take the
      // integer division.
      uint64_t wide = 0;
      const size_t done = i64_vec_run<L, R, ScalarDyad::Residue>(a, first, out, n, wide);
      auto op = [](int64_t x, int64_t y, int64_t* o) { *o = intrule::residue(x, y); };
      zip_from<L, R>(a, first, (wide >> 52) == 0 ? done : 0, out, n, op);
      return true;
    }
    case ScalarDyad::Min: {
      auto op = [](int64_t x, int64_t y, int64_t* o) { *o = y < x ? y : x; };
      zip<int64_t, L, R>(a, first, out, n, op);
      return true;
    }
    case ScalarDyad::Max: {
      auto op = [](int64_t x, int64_t y, int64_t* o) { *o = y > x ? y : x; };
      zip<int64_t, L, R>(a, first, out, n, op);
      return true;
    }
    default:
      return i64_general<L, R>(a, first, out, n);
  }
}

// ---- complex results

// The arithmetic of + - * and the divisions over lanes whose parts are all
// finite (and, for the divisions, whose divisor is not zero), in the
// operations and order of cxrule's element functions, so that every bit is
// theirs. `special` gathers the lanes outside that domain, which the chunk
// then redoes with the checked element function; for + and - those whose
// result holds a NaN (where J's rule may answer an error), the others giving
// the checked function's value already.
inline bool nonfinite(double v) { return !__builtin_isless(__builtin_fabs(v), kInf); }

// Two complex numbers a vector (their parts interleaved, as stored), for the
// lists of complex numbers in a row or held: the same operations lane by lane.
// (Every function taking or giving one is inlined: no call passes one.)
#pragma GCC diagnostic ignored "-Wpsabi"
using V4 = double __attribute__((vector_size(32)));
using M4 = int64_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline V4 load2(const Complex* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline M4 nonfinite(V4 v) {
  const V4 inf = V4{} + kInf;
  const V4 mag = (V4)((M4)v & (M4{} + INT64_MAX));
  return ~(mag < inf);
}

struct CxAdd {
  static Complex run(Complex x, Complex y) { return Complex{x.re + y.re, x.im + y.im}; }
  static bool special(Complex, Complex, Complex v) { return __builtin_isunordered(v.re, v.im); }
  [[gnu::always_inline]] static V4 vrun(V4 x, V4 y, M4& special) {
    const V4 v = x + y;
    special |= v != v;
    return v;
  }
};
struct CxSub {
  static Complex run(Complex x, Complex y) { return Complex{x.re - y.re, x.im - y.im}; }
  static bool special(Complex, Complex, Complex v) { return __builtin_isunordered(v.re, v.im); }
  [[gnu::always_inline]] static V4 vrun(V4 x, V4 y, M4& special) {
    const V4 v = x - y;
    special |= v != v;
    return v;
  }
};
struct CxMul {
  // cxrule::mul, whose guarded products are plain ones on finite factors.
  // The products are kept apart from their sums: GCC's pattern for complex
  // products fuses them (multiply-add-subtract) whatever -ffp-contract says.
  static Complex run(Complex x, Complex y) {
    double ac = x.re * y.re, bd = x.im * y.im, bc = x.im * y.re, ad = x.re * y.im;
    asm("" : "+x"(ac), "+x"(bd), "+x"(bc), "+x"(ad));
    return Complex{ac - bd, bc + ad};
  }
  static bool special(Complex x, Complex y, Complex) {
    return nonfinite(x.re) | nonfinite(x.im) | nonfinite(y.re) | nonfinite(y.im);
  }
  // Lanes (re, im): p = (a c, b c), q = (b d, a d); re = p - q, im = p + q.
  [[gnu::always_inline]] static V4 vrun(V4 x, V4 y, M4& special) {
    const V4 yre = __builtin_shufflevector(y, y, 0, 0, 2, 2), yim = __builtin_shufflevector(y, y, 1, 1, 3, 3);
    const V4 xsw = __builtin_shufflevector(x, x, 1, 0, 3, 2);
    const V4 p = x * yre, q = xsw * yim;
    const V4 d = p - q, s = p + q;
    special |= nonfinite(x) | nonfinite(y);
    return __builtin_shufflevector(d, s, 0, 5, 2, 7);
  }
};
struct CxDiv {
  // cxrule::div_nonzero's Smith branches as one, by selects: the larger
  // part of the divisor p, the other q.
  static Complex run(Complex x, Complex y) {
    const double a = x.re, b = x.im, c = y.re, d = y.im;
    const bool big = __builtin_fabs(c) >= __builtin_fabs(d);
    const double p = big ? c : d, q = big ? d : c;
    const double r = q / p, den = q * r + p;
    const bool zero = r == 0;
    const double s = zero ? 0.0 : r * a, t = zero ? 0.0 : r * b;
    const double u1 = big ? a : s, u2 = big ? t : b;
    const double v1 = big ? b : t, v2 = big ? s : a;
    return Complex{(u1 + u2) / den, (v1 - v2) / den};
  }
  static bool special(Complex x, Complex y, Complex) {
    return nonfinite(x.re) | nonfinite(x.im) | nonfinite(y.re) | nonfinite(y.im) | ((y.re == 0) & (y.im == 0));
  }
};

template <class F>
concept CxVector = requires(V4 v, M4 m) { F::vrun(v, v, m); };

// The vector body over two complex lists in a row, or one of them held
// (XC: x[0] throughout, YC: y[0]); answers how many elements it wrote.
// With STREAM the stores bypass the cache: no line of the output is read
// before it is written, and the output does not evict the arguments.
template <class F, bool XC, bool YC, bool STREAM>
size_t cx_vec(const Complex* x, const Complex* y, Complex* out, size_t n, uint64_t& flag) {
  const V4 xc = XC ? V4{x->re, x->im, x->re, x->im} : V4{}, yc = YC ? V4{y->re, y->im, y->re, y->im} : V4{};
  M4 special{};
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const V4 v = F::vrun(XC ? xc : load2(x + i), YC ? yc : load2(y + i), special);
#if defined(__SSE2__)
    if constexpr (STREAM) {
      __m128d lo, hi;
      std::memcpy(&lo, &v, sizeof lo);
      std::memcpy(&hi, reinterpret_cast<const char*>(&v) + sizeof lo, sizeof hi);
      _mm_stream_pd(&out[i].re, lo);
      _mm_stream_pd(&out[i + 1].re, hi);
      continue;
    }
#endif
    std::memcpy(static_cast<void*>(out + i), &v, sizeof v);
  }
#if defined(__SSE2__)
  if constexpr (STREAM) _mm_sfence();
#endif
  for (int k = 0; k < 4; ++k) flag |= static_cast<uint64_t>(special[k]);
  return i;
}

template <class F, bool XC, bool YC>
size_t cx_vec(const Complex* x, const Complex* y, Complex* out, size_t n, uint64_t& flag, bool stream) {
  // Streaming stores need 16-byte alignment, which every complex list has.
  if (stream && reinterpret_cast<uintptr_t>(out) % 16 == 0) return cx_vec<F, XC, YC, true>(x, y, out, n, flag);
  return cx_vec<F, XC, YC, false>(x, y, out, n, flag);
}

template <class F, class L, class R>
size_t cx_vec_run(const KArgs& a, size_t first, Complex* out, size_t n, uint64_t& flag) {
  if constexpr (CxVector<F> && std::is_same_v<L, Complex> && std::is_same_v<R, Complex>) {
    const Complex* x = static_cast<const Complex*>(a.x.elems) + a.x.off;
    const Complex* y = static_cast<const Complex*>(a.y.elems) + a.y.off;
    const size_t xa = a.x.rep, yb = a.y.rep;
    if (n == 0) return 0;
    const size_t last = first + n - 1;
    if (xa == 1 && yb == 1) return cx_vec<F, false, false>(x + first, y + first, out, n, flag, a.stream);
    if (yb == 1 && first / xa == last / xa)
      return cx_vec<F, true, false>(x + first / xa, y + first, out, n, flag, a.stream);
    if (xa == 1 && first / yb == last / yb)
      return cx_vec<F, false, true>(x + first, y + first / yb, out, n, flag, a.stream);
  }
  (void)a, (void)first, (void)out, (void)n, (void)flag;
  return 0;
}

template <class F, class L, class R>
bool cx_fast(const KArgs& a, size_t first, Complex* out, size_t n, KSlot* slot) {
  // An integer flag of all ones, so that the loop stays on vector lanes.
  uint64_t special = 0;
  const size_t done = cx_vec_run<F, L, R>(a, first, out, n, special);
  auto op = [&special](Complex x, Complex y, Complex* o) {
    const Complex v = F::run(x, y);
    special |= F::special(x, y, v) ? ~uint64_t{0} : 0;
    *o = v;
  };
  zip_chunk<Complex>(static_cast<const L*>(a.x.elems), a.x.off, a.x.rep, static_cast<const R*>(a.y.elems), a.y.off,
                     a.y.rep, first + done, out + done, n - done, op);
  if (special == 0) return true;
  auto redo = [&](Complex x, Complex y, Complex* o) {
    if (!F::special(x, y, *o)) return true;
    return cx_elem(a, x, y, o, slot);
  };
  return zip<Complex, L, R>(a, first, out, n, redo);
}

template <class L, class R>
bool cx_pair(const KArgs& a, size_t first, Complex* out, size_t n, KSlot* slot) {
  switch (a.op) {
    case ScalarDyad::Add: return cx_fast<CxAdd, L, R>(a, first, out, n, slot);
    case ScalarDyad::Sub: return cx_fast<CxSub, L, R>(a, first, out, n, slot);
    case ScalarDyad::Mul: return cx_fast<CxMul, L, R>(a, first, out, n, slot);
    case ScalarDyad::DivJ:
    case ScalarDyad::DivApl: return cx_fast<CxDiv, L, R>(a, first, out, n, slot);
    default: {
      auto op = [&](Complex x, Complex y, Complex* o) { return cx_elem(a, x, y, o, slot); };
      return zip<Complex, L, R>(a, first, out, n, op);
    }
  }
}

}  // namespace

bool dyad_f64_chunk(const KArgs& a, size_t first, double* out, size_t n, KSlot* slot) {
  if (!side_fits(a.x, first, n) || !side_fits(a.y, first, n)) return bounds_fault(slot);
  using B = uint8_t;
  using I = int64_t;
  using F = double;
  switch (static_cast<int>(a.lt) * 4 + static_cast<int>(a.rt)) {
    case 0: return f64_pair<B, B>(a, first, out, n, slot);
    case 1: return f64_pair<B, I>(a, first, out, n, slot);
    case 2: return f64_pair<B, F>(a, first, out, n, slot);
    case 4: return f64_pair<I, B>(a, first, out, n, slot);
    case 5: return f64_pair<I, I>(a, first, out, n, slot);
    case 6: return f64_pair<I, F>(a, first, out, n, slot);
    case 8: return f64_pair<F, B>(a, first, out, n, slot);
    case 9: return f64_pair<F, I>(a, first, out, n, slot);
    default: return f64_pair<F, F>(a, first, out, n, slot);
  }
}

bool dyad_i64_chunk(const KArgs& a, size_t first, int64_t* out, size_t n) {
  // Past a side: no integer answer; the float redo reports the fault.
  if (!side_fits(a.x, first, n) || !side_fits(a.y, first, n)) return false;
  using B = uint8_t;
  using I = int64_t;
  switch (static_cast<int>(a.lt) * 4 + static_cast<int>(a.rt)) {
    case 0: return i64_pair<B, B>(a, first, out, n);
    case 1: return i64_pair<B, I>(a, first, out, n);
    case 4: return i64_pair<I, B>(a, first, out, n);
    default: return i64_pair<I, I>(a, first, out, n);
  }
}

bool dyad_cx_chunk(const KArgs& a, size_t first, Complex* out, size_t n, KSlot* slot) {
  if (!side_fits(a.x, first, n) || !side_fits(a.y, first, n)) return bounds_fault(slot);
  using B = uint8_t;
  using I = int64_t;
  using F = double;
  using C = Complex;
  switch (static_cast<int>(a.lt) * 4 + static_cast<int>(a.rt)) {
    case 3: return cx_pair<B, C>(a, first, out, n, slot);
    case 7: return cx_pair<I, C>(a, first, out, n, slot);
    case 11: return cx_pair<F, C>(a, first, out, n, slot);
    case 12: return cx_pair<C, B>(a, first, out, n, slot);
    case 13: return cx_pair<C, I>(a, first, out, n, slot);
    case 14: return cx_pair<C, F>(a, first, out, n, slot);
    default: return cx_pair<C, C>(a, first, out, n, slot);
  }
}

}  // namespace rarare::verb::RR_LEVEL_NS
