// The element steps a op b of the typed folds, shared by the kernels of the
// reduce and window families. Included inside a kernel source's level
// namespace, so that every level builds its own copy.
#pragma once
#include <cstddef>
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

// The sum of n bytes, in blocks summed in 32 bits, which they cannot overflow.
// Any grouping gives it, so the compiler vectorises it.
inline uint64_t byte_sum(const uint8_t* p, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; i += 4096) {
    const size_t end = n - i < 4096 ? n : i + 4096;
    uint32_t part = 0;
    for (size_t j = i; j < end; ++j) part += p[j];
    sum += part;
  }
  return sum;
}

// The least and greatest of n >= 1 bytes.
inline void byte_range(const uint8_t* p, size_t n, uint8_t& lo, uint8_t& hi) {
  uint8_t a = p[0], b = p[0];
  for (size_t i = 1; i < n; ++i) {
    a = p[i] < a ? p[i] : a;
    b = p[i] > b ? p[i] : b;
  }
  lo = a;
  hi = b;
}

// The wrapped sum of n >= 1 integers into out, and whether no partial sum of
// any grouping can overflow: every element lies in [-2^b, 2^b) for b = 63 -
// ceil(log2 n), so n of them sum within 2^63. Each element is biased by 2^b,
// which puts that range at [0, 2^(b+1)): one add and one OR a vector mark it,
// and the biased sum less n 2^b is the sum. Four vectors V of unsigned 64-bit
// lanes, then the rest one at a time.
// `whole` (at least n) sets the bound instead of n: the sum of a piece of a
// list of that many elements.
template <class V>
inline bool bounded_sum(const int64_t* x, size_t n, int64_t& out, size_t whole = 0) {
  constexpr size_t W = sizeof(V) / sizeof(uint64_t);
  const size_t bound = whole > n ? whole : n;
  const int grow = bound <= 1 ? 0 : 64 - __builtin_clzll(static_cast<uint64_t>(bound - 1));
  if (grow == 0) {
    out = n == 0 ? 0 : x[0];
    return true;
  }
  const uint64_t bias = uint64_t{1} << (63 - grow);
  const V b = V{} + bias;
  V sum[4] = {}, mark[4] = {};
  size_t i = 0;
  for (; i + 4 * W <= n; i += 4 * W) {
    for (size_t line = 0; line < 4 * W; line += 8) __builtin_prefetch(x + i + 1024 + line);
    for (size_t g = 0; g < 4; ++g) {
      V v;
      __builtin_memcpy(&v, x + i + g * W, sizeof v);
      const V t = v + b;
      sum[g] += t;
      mark[g] |= t;
    }
  }
  const V s = (sum[0] + sum[1]) + (sum[2] + sum[3]), g = (mark[0] | mark[1]) | (mark[2] | mark[3]);
  uint64_t m = 0, total = 0;
  for (size_t k = 0; k < W; ++k) {
    m |= g[k];
    total += s[k];
  }
  for (; i < n; ++i) {
    const uint64_t t = static_cast<uint64_t>(x[i]) + bias;
    total += t;
    m |= t;
  }
  out = static_cast<int64_t>(total - static_cast<uint64_t>(n) * bias);
  return (m >> (64 - grow)) == 0;
}

// The greatest (or least) of n >= 1 doubles, NaN passed over, by the lanes of
// vectors V in an order of their own (eight vectors a step, then one), into out. False when that order may
// decide the bits: the answer is a zero (which of +0 and -0) or the start
// (every element NaN, or all -inf for the greatest).
template <bool greatest, class V>
inline bool float_extreme(const double* p, size_t n, double& out) {
  constexpr size_t W = sizeof(V) / sizeof(double);
  constexpr double start = greatest ? -__builtin_inf() : __builtin_inf();
  auto pick = [](auto x, auto acc) {
    if constexpr (greatest) return x > acc ? x : acc;
    else return x < acc ? x : acc;
  };
  // Eight accumulators, and each 64-byte line asked for kAhead elements
  // before it is read: a long list streams from memory at the rate the
  // processor can fetch it rather than at the rate it asks for it.
  constexpr size_t kAhead = 1024;
  V a[8];
  for (auto& v : a) v = V{} + start;
  size_t i = 0;
  for (; i + 8 * W <= n; i += 8 * W) {
    for (size_t line = 0; line < 8 * W; line += 8) __builtin_prefetch(p + i + kAhead + line);
    for (size_t g = 0; g < 8; ++g) {
      V v;
      __builtin_memcpy(&v, p + i + g * W, sizeof v);
      a[g] = pick(v, a[g]);
    }
  }
  for (; i + W <= n; i += W) {
    V v;
    __builtin_memcpy(&v, p + i, sizeof v);
    a[0] = pick(v, a[0]);
  }
  const V v = pick(pick(pick(a[0], a[1]), pick(a[2], a[3])), pick(pick(a[4], a[5]), pick(a[6], a[7])));
  double r = start;
  for (size_t j = 0; j < W; ++j) r = pick(static_cast<double>(v[j]), r);
  for (; i < n; ++i) r = pick(p[i], r);
  out = r;
  return r != 0.0 && r != start;
}

// The greatest (or least) of n >= 1 integers, which any grouping gives: eight
// accumulators of vectors V, each line asked for well before it is read.
template <bool greatest, class V>
inline int64_t int_extreme(const int64_t* p, size_t n) {
  constexpr size_t W = sizeof(V) / sizeof(int64_t);
  auto pick = [](auto x, auto acc) {
    if constexpr (greatest) return x > acc ? x : acc;
    else return x < acc ? x : acc;
  };
  V a[8];
  for (auto& v : a) v = V{} + p[0];
  size_t i = 0;
  for (; i + 8 * W <= n; i += 8 * W) {
    for (size_t line = 0; line < 8 * W; line += 8) __builtin_prefetch(p + i + 1024 + line);
    for (size_t g = 0; g < 8; ++g) {
      V v;
      __builtin_memcpy(&v, p + i + g * W, sizeof v);
      a[g] = pick(v, a[g]);
    }
  }
  for (; i + W <= n; i += W) {
    V v;
    __builtin_memcpy(&v, p + i, sizeof v);
    a[0] = pick(v, a[0]);
  }
  const V v = pick(pick(pick(a[0], a[1]), pick(a[2], a[3])), pick(pick(a[4], a[5]), pick(a[6], a[7])));
  int64_t r = p[0];
  for (size_t j = 0; j < W; ++j) r = pick(static_cast<int64_t>(v[j]), r);
  for (; i < n; ++i) r = pick(p[i], r);
  return r;
}

// Whether the marks of an integer fold by Op leave it exact.
template <class Op>
bool exact(int64_t bad) {
  if constexpr (std::is_same_v<Op, Mul>) return bad == 0;
  else return bad >= 0;
}

}  // namespace
}  // namespace rarare::verb::RR_LEVEL_NS::steps
