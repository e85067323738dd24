// The element steps a op b of the typed folds, shared by the kernels of the
// reduce and window families. Included inside a kernel source's level
// namespace, so that every level builds its own copy.
#pragma once
#include <cstdint>
#include <type_traits>

#include "array/complex.h"

#ifndef RR_LEVEL_NS
#error "steps.h belongs inside a kernels/ source"
#endif

namespace rarare::verb::RR_LEVEL_NS::steps {
namespace {

// Integer steps keep the wrapped value and OR a failure mark into bad:
// negative after an overflow of + or -, nonzero after one of *.
struct Add {
  static double f(double a, double b, int64_t&) { return a + b; }
  static int64_t f(int64_t a, int64_t b, int64_t& bad) {
    const int64_t s = static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    bad |= (a ^ s) & (b ^ s);
    return s;
  }
  static Complex f(Complex a, Complex b, int64_t&) { return Complex{a.re + b.re, a.im + b.im}; }
};
struct Sub {
  static double f(double a, double b, int64_t&) { return a - b; }
  static int64_t f(int64_t a, int64_t b, int64_t& bad) {
    const int64_t s = static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
    bad |= (a ^ b) & (a ^ s);
    return s;
  }
  static Complex f(Complex a, Complex b, int64_t&) { return Complex{a.re - b.re, a.im - b.im}; }
};
struct Mul {
  static double f(double a, double b, int64_t&) { return a * b; }
  static int64_t f(int64_t a, int64_t b, int64_t& bad) {
    int64_t r;
    bad |= __builtin_mul_overflow(a, b, &r) ? -1 : 0;
    return r;
  }
  // The zero-absorbing real product of complex::mul.
  static double zm(double u, double v) {
    const bool absorb = (u == 0.0 && (v - v) != 0.0) || (v == 0.0 && (u - u) != 0.0);
    return absorb ? 0.0 : u * v;
  }
  // b times a, as complex::mul forms it.
  static Complex f(Complex a, Complex b, int64_t&) {
    return Complex{zm(b.re, a.re) - zm(b.im, a.im), zm(b.re, a.im) + zm(a.re, b.im)};
  }
};
// A NaN operand is passed over (the other one taken); on ties the left one.
struct Min {
  static double f(double a, double b, int64_t&) { return ((a != a) | (b < a)) ? b : a; }
  static int64_t f(int64_t a, int64_t b, int64_t&) { return b < a ? b : a; }
};
struct Max {
  static double f(double a, double b, int64_t&) { return ((a != a) | (b > a)) ? b : a; }
  static int64_t f(int64_t a, int64_t b, int64_t&) { return b > a ? b : a; }
};

// Whether the marks of an integer fold by Op leave it exact.
template <class Op>
bool exact(int64_t bad) {
  if constexpr (std::is_same_v<Op, Mul>) return bad == 0;
  else return bad >= 0;
}

}  // namespace
}  // namespace rarare::verb::RR_LEVEL_NS::steps
