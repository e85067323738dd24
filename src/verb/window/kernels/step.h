// The step of a window fold: op(earlier, later), or op(later, earlier) in the
// commuted form. Included inside a kernel source's level namespace.
#pragma once
#include <cstdint>

#include "verb/reduce/kernels/steps.h"

namespace rarare::verb::RR_LEVEL_NS::window_steps {
namespace {

template <class O, bool Swap>
struct Step {
  using Op = O;
  template <class A>
  static A f(A a, A b, int64_t& bad) {
    if constexpr (Swap) return O::f(b, a, bad);
    else return O::f(a, b, bad);
  }
};

}  // namespace
}  // namespace rarare::verb::RR_LEVEL_NS::window_steps
