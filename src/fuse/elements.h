// The element kernels of fused chains and their block fold, built once per
// processor level (src/fuse/kernels/elements.cpp). Slices hold n values each.
// The running folds continue from *carry when have_carry is set and leave the
// last running value there.
#pragma once
#include <cstddef>
#include <cstdint>

#include "array/tol.h"
#include "par/simd.h"
#include "verb/scalar/scalar.h"

RR_DECLARE_LEVELS(rarare::fuse,
  bool monad_f64(verb::ScalarMonad f, const double* x, double* r, size_t n, const Tol& tol);
  bool dyad_f64(verb::ScalarDyad f, const double* x, const double* y, double* r, size_t n, const Tol& tol);
  bool monad_i64(verb::ScalarMonad f, const int64_t* x, int64_t* r, size_t n);
  bool dyad_i64(verb::ScalarDyad f, const int64_t* x, const int64_t* y, int64_t* r, size_t n);
  // Block results as stored: Booleans (value /= 0, NaN included), integers
  // from floats (truncated, saturated, NaN as 0).
  void bools_of_f64(const double* x, uint8_t* r, size_t n);
  void bools_of_i64(const int64_t* x, uint8_t* r, size_t n);
  void ints_of_f64(const double* x, int64_t* r, size_t n);
  bool fold_block_f64(const double* x, size_t n, verb::ScalarDyad f, double* out);
  bool fold_block_i64(const int64_t* x, size_t n, verb::ScalarDyad f, int64_t* out);
  bool scan_block_f64(const double* x, double* r, size_t n, verb::ScalarDyad f, bool have_carry, double* carry);
  bool scan_block_i64(const int64_t* x, int64_t* r, size_t n, verb::ScalarDyad f, bool have_carry, int64_t* carry);
)
