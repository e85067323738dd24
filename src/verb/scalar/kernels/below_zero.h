// The loop of the scalar kernels whose function declines below 0 (the square
// root, and the power by one half).
//
// Internal linkage on purpose: the level kernels include this from sources
// built once per processor level, and each build must keep its own instances
// rather than have the linker merge them across levels.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rarare::verb {
namespace {

// f over the n elements at x as doubles, into out, declining (false) when
// one is below 0; an element below 0 is not handed to f (NaN is, in its
// place). The test and f run as two loops over blocks that stay in the
// first-level cache, so that each vectorises.
template <class S, class F>
inline bool below_zero_declines(const S* x, double* out, size_t n, F f) {
  constexpr size_t kBlock = 1024;
  uint64_t neg = 0;
  for (size_t b = 0; b < n; b += kBlock) {
    const size_t e = n - b < kBlock ? n : b + kBlock;
    for (size_t i = b; i < e; ++i) neg |= __builtin_isless(static_cast<double>(x[i]), 0.0);
    for (size_t i = b; i < e; ++i) {
      const double v = static_cast<double>(x[i]);
      out[i] = f(__builtin_isless(v, 0.0) ? __builtin_nan("") : v);
    }
  }
  return neg == 0;
}

}  // namespace
}  // namespace rarare::verb
