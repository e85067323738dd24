// The step of a window fold: op(earlier, later), or op(later, earlier) in the
// commuted form. Included inside a kernel source's level namespace.
#pragma once
#include <cstdint>
#include <type_traits>

#include "verb/reduce/kernels/steps.h"
#include "verb/reduce/typed.h"

namespace rarare::verb::RR_LEVEL_NS::window_steps {
namespace {

// Float extrema without a branch, as the select of a one-lane vector (a
// compare mask with AND, AND-NOT and OR, a blend, or a move under a mask
// register): a NaN operand passed over, a tie keeping the first operand.
template <bool Less>
struct Pick {
  static int64_t f(int64_t a, int64_t b, int64_t& bad) {
    if constexpr (Less) return steps::Min::f(a, b, bad);
    else return steps::Max::f(a, b, bad);
  }
  static double f(double a, double b, int64_t&) {
    typedef double V __attribute__((vector_size(16)));
    const V va = {a, a}, vb = {b, b};
    const V r = ((va != va) | (Less ? vb < va : vb > va)) ? vb : va;
    return r[0];
  }
};
using Min = Pick<true>;
using Max = Pick<false>;

// The extrema of two numbers, neither a NaN: b < a ? b : a is the
// processor's minimum instruction (a tie keeps a, as Pick does).
template <bool Less>
struct Plain {
  static double f(double a, double b, int64_t&) {
    if constexpr (Less) return b < a ? b : a;
    else return b > a ? b : a;
  }
};

// Integer sums wrapping, their overflow left to a separate test.
struct Wrap {
  static int64_t f(int64_t a, int64_t b, int64_t&) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
  }
};

template <class O, bool Swap>
struct Step {
  using Op = O;
  static constexpr bool kSwap = Swap;
  template <class A>
  static A f(A a, A b, int64_t& bad) {
    if constexpr (Swap) return O::f(b, a, bad);
    else return O::f(a, b, bad);
  }
};

template <class Op>
constexpr bool kArith = std::is_same_v<Op, steps::Add> || std::is_same_v<Op, steps::Mul>;

// go.template operator()<Op>() for the step type of op; false for - and for
// <. and >. of complex values, which the window folds do not take.
template <bool Cx, class Go>
bool on_op(RowOp op, Go&& go) {
  switch (op) {
    case RowOp::Add: return go.template operator()<steps::Add>();
    case RowOp::Mul: return go.template operator()<steps::Mul>();
    case RowOp::Min:
      if constexpr (Cx) return false;
      else return go.template operator()<Min>();
    case RowOp::Max:
      if constexpr (Cx) return false;
      else return go.template operator()<Max>();
    default: return false;
  }
}

}  // namespace
}  // namespace rarare::verb::RR_LEVEL_NS::window_steps
