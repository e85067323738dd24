// Item folds: whole rows folded into an accumulator row, one source built
// once per processor level. The column loop is the inner loop and each column
// sees its steps in the same order at every level, so every level gives the
// same bits.
#include <cstdint>

#include "verb/reduce/typed.h"

namespace rarare::verb::RR_LEVEL_NS {
namespace {

// Steps v op acc; bad collects failures as a nonzero value.
struct Add {
  static double f(double v, double acc, int64_t&) { return v + acc; }
  static int64_t f(int64_t v, int64_t acc, int64_t& bad) {
    const int64_t s = static_cast<int64_t>(static_cast<uint64_t>(v) + static_cast<uint64_t>(acc));
    bad |= (v ^ s) & (acc ^ s);
    return s;
  }
};
struct Sub {
  static double f(double v, double acc, int64_t&) { return v - acc; }
  static int64_t f(int64_t v, int64_t acc, int64_t& bad) {
    const int64_t s = static_cast<int64_t>(static_cast<uint64_t>(v) - static_cast<uint64_t>(acc));
    bad |= (v ^ acc) & (v ^ s);
    return s;
  }
};
struct Mul {
  static double f(double v, double acc, int64_t&) { return v * acc; }
  static int64_t f(int64_t v, int64_t acc, int64_t& bad) {
    int64_t r;
    bad |= __builtin_mul_overflow(v, acc, &r) ? -1 : 0;
    return r;
  }
};
// A NaN element leaves the accumulator; a NaN accumulator takes the element;
// on ties the element (the earlier one) wins.
struct Min {
  static double f(double v, double acc, int64_t&) { return ((v != v) | (acc < v)) ? acc : v; }
  static int64_t f(int64_t v, int64_t acc, int64_t&) { return v < acc ? v : acc; }
};
struct Max {
  static double f(double v, double acc, int64_t&) { return ((v != v) | (acc > v)) ? acc : v; }
  static int64_t f(int64_t v, int64_t acc, int64_t&) { return v > acc ? v : acc; }
};

// The zero-absorbing real product of complex::mul.
inline double zm(double u, double v) {
  const bool absorb = (u == 0.0 && (v - v) != 0.0) || (v == 0.0 && (u - u) != 0.0);
  return absorb ? 0.0 : u * v;
}

template <class Op, class S, class A>
bool fold_real(const S* x, size_t w, size_t a, size_t b, size_t first, size_t len, A* out) {
  const S* last = x + (b - 1) * w + first;
  for (size_t j = 0; j < len; ++j) out[j] = static_cast<A>(last[j]);
  int64_t bad = 0;
  for (size_t r = b - 1; r-- > a;) {
    const S* row = x + r * w + first;
    for (size_t j = 0; j < len; ++j) out[j] = Op::f(static_cast<A>(row[j]), out[j], bad);
  }
  if constexpr (std::is_same_v<A, double>) {
    // A NaN made by + - * stays NaN through every later step.
    if constexpr (!std::is_same_v<Op, Min> && !std::is_same_v<Op, Max>) {
      if (b - a >= 2)
        for (size_t j = 0; j < len; ++j) bad |= out[j] != out[j];
    }
    return bad == 0;
  } else {
    if constexpr (std::is_same_v<Op, Mul>) return bad == 0;
    else return bad >= 0;
  }
}

template <class S, class A>
bool fold_real_op(const S* x, size_t w, size_t a, size_t b, size_t first, size_t len, A* out, RowOp op) {
  switch (op) {
    case RowOp::Add: return fold_real<Add>(x, w, a, b, first, len, out);
    case RowOp::Sub: return fold_real<Sub>(x, w, a, b, first, len, out);
    case RowOp::Mul: return fold_real<Mul>(x, w, a, b, first, len, out);
    case RowOp::Min: return fold_real<Min>(x, w, a, b, first, len, out);
    case RowOp::Max: return fold_real<Max>(x, w, a, b, first, len, out);
  }
  return false;
}

template <int K>
bool fold_complex(const Complex* x, size_t w, size_t a, size_t b, size_t first, size_t len, Complex* out) {
  const Complex* last = x + (b - 1) * w + first;
  for (size_t j = 0; j < len; ++j) out[j] = last[j];
  bool bad = false;
  for (size_t r = b - 1; r-- > a;) {
    const Complex* row = x + r * w + first;
    for (size_t j = 0; j < len; ++j) {
      const Complex v = row[j], c = out[j];
      Complex z;
      if constexpr (K == 0) z = Complex{v.re + c.re, v.im + c.im};
      else if constexpr (K == 1) z = Complex{v.re - c.re, v.im - c.im};
      else z = Complex{zm(c.re, v.re) - zm(c.im, v.im), zm(c.re, v.im) + zm(v.re, c.im)};
      bad |= (z.re != z.re) | (z.im != z.im);
      out[j] = z;
    }
  }
  return !bad;
}

}  // namespace

bool fold_items_f64(const double* x, size_t w, size_t a, size_t b, size_t first, size_t len, double* out, RowOp op) {
  return fold_real_op(x, w, a, b, first, len, out, op);
}
bool fold_items_i64(const int64_t* x, size_t w, size_t a, size_t b, size_t first, size_t len, int64_t* out,
                    RowOp op) {
  return fold_real_op(x, w, a, b, first, len, out, op);
}
bool fold_items_bool(const uint8_t* x, size_t w, size_t a, size_t b, size_t first, size_t len, int64_t* out,
                     RowOp op) {
  return fold_real_op(x, w, a, b, first, len, out, op);
}
bool fold_items_cx(const Complex* x, size_t w, size_t a, size_t b, size_t first, size_t len, Complex* out,
                   RowOp op) {
  switch (op) {
    case RowOp::Add: return fold_complex<0>(x, w, a, b, first, len, out);
    case RowOp::Sub: return fold_complex<1>(x, w, a, b, first, len, out);
    case RowOp::Mul: return fold_complex<2>(x, w, a, b, first, len, out);
    default: return false;
  }
}

}  // namespace rarare::verb::RR_LEVEL_NS
