// Chunk kernels of the scalar dyads (float, integer and complex results),
// one generic source built once per level into its own namespace.
//
// Every kernel is an instance of one zip loop over a (left, right, operator)
// triple. The loop picks one of four access paths per chunk: a plain zip, a
// left element held constant, a right element held constant, or the general
// path that divides per element. Float Add/Sub/Mul/Min/Max, integer
// Add/Sub/Mul/Min/Max and complex Add/Sub/Mul/DivJ have dedicated operators;
// everything else, and any float chunk that holds a NaN under J's rules,
// goes through the checked element functions of the core.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "verb/dyad_kernels.h"

#ifndef RR_LEVEL_NS
#error "kernel sources are built per level with RR_LEVEL_NS set"
#endif

namespace rarare::verb::RR_LEVEL_NS {
namespace {

// A real value becomes a complex one with imaginary part 0, so the operators see both operands in
// the one working type W, whatever the storage types are.
template <class W>
inline W widen(uint8_t v) {
  if constexpr (std::is_same_v<W, Complex>) return Complex{static_cast<double>(v), 0.0};
  else return static_cast<W>(v);
}
// Widening to double rounds integers beyond 2^53 that have no exact double, so results in float
// chunks can differ from 64-bit arithmetic there.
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
template <class W, class L, class R, class O, class Op>
inline bool zip_chunk(const L* x, size_t xo, size_t a, const R* y, size_t yo, size_t b, size_t c, O* out,
                      size_t n, Op& op) {
  // Whether the operator can stop is read from its return type at compile time. A void operator
  // gets a loop with no exit test, which a compiler can vectorise; a bool operator pays for a
  // branch per element.
  constexpr bool stops = !std::is_void_v<decltype(op(W{}, W{}, out))>;
  // This must come before last is computed: with n and c both 0, c + n - 1 would wrap around.
  if (n == 0) return true;
  size_t last = c + n - 1;
  // Result position k reads left element k / a, so the left side is constant when the chunk's
  // first and last positions divide to the same index. With a = 1000, c = 2000 and n = 500, both
  // 2000 / 1000 and 2499 / 1000 give 2. A chunk from 2800 to 3299 spans elements 2 and 3 and is
  // not constant.
  bool xconst = a >= 2 && c / a == last / a;
  bool yconst = b >= 2 && c / b == last / b;
  // Inputs are indexed from the chunk's position c in the whole result, while out already points
  // at the chunk's own first slot and is indexed from 0.
  if (a == 1 && b == 1) {
    const L* xp = x + xo + c;
    const R* yp = y + yo + c;
    for (size_t i = 0; i < n; ++i) {
      if constexpr (stops) {
        if (!op(widen<W>(xp[i]), widen<W>(yp[i]), out + i)) return false;
      } else {
        op(widen<W>(xp[i]), widen<W>(yp[i]), out + i);
      }
    }
  } else if (b == 1 && xconst) {
    const W xv = widen<W>(x[xo + c / a]);
    const R* yp = y + yo + c;
    for (size_t i = 0; i < n; ++i) {
      if constexpr (stops) {
        if (!op(xv, widen<W>(yp[i]), out + i)) return false;
      } else {
        op(xv, widen<W>(yp[i]), out + i);
      }
    }
  } else if (a == 1 && yconst) {
    const L* xp = x + xo + c;
    const W yv = widen<W>(y[yo + c / b]);
    for (size_t i = 0; i < n; ++i) {
      if constexpr (stops) {
        if (!op(widen<W>(xp[i]), yv, out + i)) return false;
      } else {
        op(widen<W>(xp[i]), yv, out + i);
      }
    }
  } else {
    // Reached when a repeated side changes element inside the chunk, and also when both sides
    // repeat, even if both happen to be constant. With a = 3 and b = 1, positions 4, 5 and 6 read
    // left elements 1, 1 and 2.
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
  }
  return true;
}

// Casts the untyped element pointers, so L and R must be the types the operands are really stored
// in; the switches in the entry points choose them from a.lt and a.rt.
template <class W, class L, class R, class O, class Op>
inline bool zip(const KArgs& a, size_t first, O* out, size_t n, Op& op) {
  return zip_chunk<W>(static_cast<const L*>(a.x.elems), a.x.off, a.x.rep, static_cast<const R*>(a.y.elems),
                      a.y.off, a.y.rep, first, out, n, op);
}

// ---- float results

template <class L, class R>
bool f64_general(const KArgs& a, size_t first, double* out, size_t n, KSlot* slot) {
  // The answer of f64_elem is passed straight to the zip loop, so a false ends the chunk early and
  // becomes the answer of the kernel.
  auto op = [&](double x, double y, double* o) { return f64_elem(a, x, y, o, slot); };
  return zip<double, L, R>(a, first, out, n, op);
}

template <class L, class R>
bool f64_pair(const KArgs& a, size_t first, double* out, size_t n, KSlot* slot) {
  constexpr bool float_side = std::is_same_v<L, double> || std::is_same_v<R, double>;
  // For Add, Sub and Mul a NaN operand gives a NaN result, so scanning the output is enough. It
  // also catches NaNs made from ordinary operands, such as infinity minus infinity. One hit redoes
  // the whole chunk through f64_elem, overwriting out; the rerun reads the operands again, so it
  // relies on out not having overwritten them.
  auto nan_scan = [&]() {
    if (!a.tol.by_smaller) return true;
    for (size_t i = 0; i < n; ++i)
      if (out[i] != out[i]) return f64_general<L, R>(a, first, out, n, slot);
    return true;
  };
  switch (a.op) {
    case ScalarDyad::Add: {
      auto op = [](double x, double y, double* o) { *o = x + y; };
      zip<double, L, R>(a, first, out, n, op);
      return nan_scan();
    }
    case ScalarDyad::Sub: {
      auto op = [](double x, double y, double* o) { *o = x - y; };
      zip<double, L, R>(a, first, out, n, op);
      return nan_scan();
    }
    case ScalarDyad::Mul: {
      auto op = [](double x, double y, double* o) { *o = x * y; };
      zip<double, L, R>(a, first, out, n, op);
      return nan_scan();
    }
    case ScalarDyad::Min:
    case ScalarDyad::Max: {
      bool is_min = a.op == ScalarDyad::Min;
      // Min and Max can hide a NaN: with x NaN and y = 3 the result is 3, and with x = 3 and y NaN
      // the comparison is false and 3 is kept. An output scan would miss both, so the operands are
      // tested as they are read.
      if constexpr (float_side) {
        bool nan_seen = false;
        if (is_min) {
          auto op = [&nan_seen](double x, double y, double* o) {
            // The non-short-circuit | keeps this free of branches inside the loop.
            nan_seen |= (x != x) | (y != y);
            *o = (x != x || y < x) ? y : x;
          };
          zip<double, L, R>(a, first, out, n, op);
        } else {
          auto op = [&nan_seen](double x, double y, double* o) {
            nan_seen |= (x != x) | (y != y);
            *o = (x != x || y > x) ? y : x;
          };
          zip<double, L, R>(a, first, out, n, op);
        }
        // Without by_smaller the result that prefers the non-NaN operand stands as it is.
        if (a.tol.by_smaller && nan_seen) return f64_general<L, R>(a, first, out, n, slot);
      } else if (is_min) {
        // Bytes and integers never widen to NaN, so this branch needs neither the flag nor the
        // rerun.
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
      // Only the exponents 0 and 1 are settled in integers, with 0 to the power 0 giving 1. Any
      // other exponent, even a small one such as 2, answers false.
      case ScalarDyad::Pow:
        if (y == 0) { *o = 1; return true; }
        if (y == 1) { *o = x; return true; }
        return false;
      case ScalarDyad::Residue: {
        if (x == 0) { *o = y; return true; }
        // Taking this case first matters: the smallest int64 % -1 overflows, which is undefined in
        // C++.
        if (x == -1) { *o = 0; return true; }
        int64_t r = y % x;
        // C++ gives the remainder the sign of y, but the residue takes the sign of the divisor x.
        // With x = 3 and y = -7, y % x is -1 and becomes 2; with x = -3 and y = 7, 1 becomes -2.
        if (r != 0 && ((r < 0) != (x < 0))) r += x;
        *o = r;
        return true;
      }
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

template <class L, class R>
bool i64_pair(const KArgs& a, size_t first, int64_t* out, size_t n) {
  // Two bytes cannot overflow an int64: sums reach at most 510, differences stay within -255 to
  // 255 and products reach at most 65025. That is why this pair skips the overflow flag and always
  // answers true.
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
        // Overflow is gathered over the whole chunk instead of ending the loop. The builtins store
        // the wrapped value and report it, so after a false answer out is full but some of its
        // values are wrong.
        bool over = false;
        if (a.op == ScalarDyad::Add) {
          auto op = [&over](int64_t x, int64_t y, int64_t* o) { over |= __builtin_add_overflow(x, y, o); };
          zip<int64_t, L, R>(a, first, out, n, op);
        } else if (a.op == ScalarDyad::Sub) {
          auto op = [&over](int64_t x, int64_t y, int64_t* o) { over |= __builtin_sub_overflow(x, y, o); };
          zip<int64_t, L, R>(a, first, out, n, op);
        } else {
          auto op = [&over](int64_t x, int64_t y, int64_t* o) { over |= __builtin_mul_overflow(x, y, o); };
          zip<int64_t, L, R>(a, first, out, n, op);
        }
        return !over;
      }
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

template <class L, class R>
bool cx_pair(const KArgs& a, size_t first, Complex* out, size_t n, KSlot* slot) {
  // This leans on the order of the enum. A code up to DivJ that is not Add, Sub or Mul lands in
  // the default case below and is computed by div_j, so a new code placed before DivJ would be
  // treated as a division.
  bool dedicated = !a.tol.by_smaller && a.op <= ScalarDyad::DivJ;
  if (!dedicated) {
    // Under by_smaller even Add, Sub and Mul go through cx_elem, element by element.
    auto op = [&](Complex x, Complex y, Complex* o) { return cx_elem(a, x, y, o, slot); };
    return zip<Complex, L, R>(a, first, out, n, op);
  }
  switch (a.op) {
    case ScalarDyad::Add: {
      auto op = [](Complex x, Complex y, Complex* o) { *o = Complex{x.re + y.re, x.im + y.im}; };
      zip<Complex, L, R>(a, first, out, n, op);
      break;
    }
    case ScalarDyad::Sub: {
      auto op = [](Complex x, Complex y, Complex* o) { *o = Complex{x.re - y.re, x.im - y.im}; };
      zip<Complex, L, R>(a, first, out, n, op);
      break;
    }
    case ScalarDyad::Mul: {
      auto op = [](Complex x, Complex y, Complex* o) { *o = cxrule::mul(x, y); };
      zip<Complex, L, R>(a, first, out, n, op);
      break;
    }
    default: {
      auto op = [](Complex x, Complex y, Complex* o) { *o = cxrule::div_j(x, y); };
      zip<Complex, L, R>(a, first, out, n, op);
      break;
    }
  }
  return true;
}

}  // namespace

bool dyad_f64_chunk(const KArgs& a, size_t first, double* out, size_t n, KSlot* slot) {
  using B = uint8_t;
  using I = int64_t;
  using F = double;
  // The pair of type codes becomes one number: 0 is a byte, 1 an integer and 2 a double, so an
  // integer on the left and a double on the right give 1 * 4 + 2 = 6. The default serves code 10,
  // two doubles; a complex operand would also end there and be read as doubles, so this entry
  // expects real operands.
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
  using B = uint8_t;
  using I = int64_t;
  // The default stands for code 5, two integers. A float operand would be reinterpreted as int64
  // here, so only byte and integer operands may be passed.
  switch (static_cast<int>(a.lt) * 4 + static_cast<int>(a.rt)) {
    case 0: return i64_pair<B, B>(a, first, out, n);
    case 1: return i64_pair<B, I>(a, first, out, n);
    case 4: return i64_pair<I, B>(a, first, out, n);
    default: return i64_pair<I, I>(a, first, out, n);
  }
}

bool dyad_cx_chunk(const KArgs& a, size_t first, Complex* out, size_t n, KSlot* slot) {
  using B = uint8_t;
  using I = int64_t;
  using F = double;
  using C = Complex;
  // Type code 3 is complex, and the listed cases are the ones with exactly one complex side. Two
  // real operands would fall into the default and be read as Complex, so at least one side has to
  // be complex.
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
