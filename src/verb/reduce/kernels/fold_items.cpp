// Item folds: whole rows folded into an accumulator row, one source built
// once per processor level. The column loop is the inner loop and each column
// sees its steps in the same order at every level, so every level gives the
// same bits.
#include <cstdint>

#include "verb/reduce/typed.h"
#include "verb/reduce/kernels/steps.h"

namespace rarare::verb::RR_LEVEL_NS {
namespace {

using steps::Add;
using steps::Max;
using steps::Min;
using steps::Mul;
using steps::Sub;

// Items [a, b) inside a source of count elements, or a fault: the last item
// ends furthest in, and no item begins before the source.
void check_range(size_t count, size_t w, size_t a, size_t b, size_t first, size_t len) {
  size_t start, end;
  if (a >= b || __builtin_mul_overflow(b - 1, w, &start) || __builtin_add_overflow(start, first, &start) ||
      __builtin_add_overflow(start, len, &end) || end > count)
    fold_bounds_fault("an item fold");
}

// Items r - 1 down to a folded into out, four items a pass while four remain:
// each element still takes its steps one item at a time from the last, and
// out is read and written once a pass.
template <class Op, class S, class A, class Step>
void fold_passes(const S* x, size_t w, size_t a, size_t r, size_t first, size_t len, A* __restrict out, Step step) {
  for (; r - a >= 4; r -= 4) {
    const S* r0 = x + (r - 1) * w + first;
    const S* r1 = r0 - w;
    const S* r2 = r1 - w;
    const S* r3 = r2 - w;
    for (size_t j = 0; j < len; ++j) {
      A t = out[j];
      t = step(static_cast<A>(r0[j]), t);
      t = step(static_cast<A>(r1[j]), t);
      t = step(static_cast<A>(r2[j]), t);
      t = step(static_cast<A>(r3[j]), t);
      out[j] = t;
    }
  }
  for (; r > a; --r) {
    const S* row = x + (r - 1) * w + first;
    for (size_t j = 0; j < len; ++j) out[j] = step(static_cast<A>(row[j]), out[j]);
  }
}

template <class Op, class S, class A>
bool fold_real(const S* x, size_t w, size_t a, size_t b, size_t first, size_t len, A* out) {
  const S* last = x + (b - 1) * w + first;
  for (size_t j = 0; j < len; ++j) out[j] = static_cast<A>(last[j]);
  int64_t bad = 0;
  fold_passes<Op, S, A>(x, w, a, b - 1, first, len, out, [&bad](A v, A acc) { return Op::f(v, acc, bad); });
  if constexpr (std::is_same_v<A, double>) {
    // A NaN made by + - * stays NaN through every later step.
    if constexpr (!std::is_same_v<Op, Min> && !std::is_same_v<Op, Max>) {
      if (b - a >= 2)
        for (size_t j = 0; j < len; ++j) bad |= out[j] != out[j];
    }
    return bad == 0;
  } else {
    return steps::exact<Op>(bad);
  }
}

// Boolean items by Min (least) or Max: folded in bytes, which keep their order
// widened, the row's first len bytes serving as the byte accumulators; then
// widened in place from the last element, whose bytes lie past every byte
// still to be read.
template <bool least>
bool fold_byte_extremes(const uint8_t* x, size_t w, size_t a, size_t b, size_t first, size_t len, int64_t* out) {
  uint8_t* acc = reinterpret_cast<uint8_t*>(out);
  const uint8_t* last = x + (b - 1) * w + first;
  for (size_t j = 0; j < len; ++j) acc[j] = last[j];
  for (size_t r = b - 1; r-- > a;) {
    const uint8_t* row = x + r * w + first;
    for (size_t j = 0; j < len; ++j) acc[j] = least ? (row[j] < acc[j] ? row[j] : acc[j]) : (row[j] > acc[j] ? row[j] : acc[j]);
  }
  for (size_t j = len; j-- > 0;) out[j] = acc[j];
  return true;
}

template <class S, class A>
bool fold_real_op(const S* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len, A* out,
                  RowOp op) {
  check_range(count, w, a, b, first, len);
  if constexpr (std::is_same_v<S, uint8_t>) {
    if (op == RowOp::Min) return fold_byte_extremes<true>(x, w, a, b, first, len, out);
    if (op == RowOp::Max) return fold_byte_extremes<false>(x, w, a, b, first, len, out);
  }
  switch (op) {
    case RowOp::Add: return fold_real<Add>(x, w, a, b, first, len, out);
    case RowOp::Sub: return fold_real<Sub>(x, w, a, b, first, len, out);
    case RowOp::Mul: return fold_real<Mul>(x, w, a, b, first, len, out);
    case RowOp::Min: return fold_real<Min>(x, w, a, b, first, len, out);
    case RowOp::Max: return fold_real<Max>(x, w, a, b, first, len, out);
  }
  return false;
}

template <class Op>
bool fold_complex(const Complex* x, size_t w, size_t a, size_t b, size_t first, size_t len, Complex* out) {
  const Complex* last = x + (b - 1) * w + first;
  for (size_t j = 0; j < len; ++j) out[j] = last[j];
  bool bad = false;
  int64_t unused = 0;
  fold_passes<Op, Complex, Complex>(x, w, a, b - 1, first, len, out, [&](Complex v, Complex acc) {
    const Complex z = Op::f(v, acc, unused);
    bad |= (z.re != z.re) | (z.im != z.im);
    return z;
  });
  return !bad;
}

}  // namespace

bool fold_items_f64(const double* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len,
                    double* out, RowOp op) {
  return fold_real_op(x, count, w, a, b, first, len, out, op);
}
bool fold_items_i64(const int64_t* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len,
                    int64_t* out, RowOp op) {
  return fold_real_op(x, count, w, a, b, first, len, out, op);
}
bool fold_items_bool(const uint8_t* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len,
                     int64_t* out, RowOp op) {
  return fold_real_op(x, count, w, a, b, first, len, out, op);
}
bool fold_items_cx(const Complex* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len,
                   Complex* out, RowOp op) {
  check_range(count, w, a, b, first, len);
  switch (op) {
    // A complex sum or difference is two float ones, part by part, whose NaN
    // parts stay NaN through every later step.
    case RowOp::Add: return fold_real<Add>(&x->re, 2 * w, a, b, 2 * first, 2 * len, &out->re);
    case RowOp::Sub: return fold_real<Sub>(&x->re, 2 * w, a, b, 2 * first, 2 * len, &out->re);
    case RowOp::Mul: return fold_complex<Mul>(x, w, a, b, first, len, out);
    default: return false;  // complex items take + - * only
  }
}

}  // namespace rarare::verb::RR_LEVEL_NS
