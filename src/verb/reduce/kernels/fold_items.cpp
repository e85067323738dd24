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
    return steps::exact<Op>(bad);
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

template <class Op>
bool fold_complex(const Complex* x, size_t w, size_t a, size_t b, size_t first, size_t len, Complex* out) {
  const Complex* last = x + (b - 1) * w + first;
  for (size_t j = 0; j < len; ++j) out[j] = last[j];
  bool bad = false;
  int64_t unused = 0;
  for (size_t r = b - 1; r-- > a;) {
    const Complex* row = x + r * w + first;
    for (size_t j = 0; j < len; ++j) {
      const Complex z = Op::f(row[j], out[j], unused);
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
    case RowOp::Add: return fold_complex<Add>(x, w, a, b, first, len, out);
    case RowOp::Sub: return fold_complex<Sub>(x, w, a, b, first, len, out);
    case RowOp::Mul: return fold_complex<Mul>(x, w, a, b, first, len, out);
    default: return false;
  }
}

}  // namespace rarare::verb::RR_LEVEL_NS
