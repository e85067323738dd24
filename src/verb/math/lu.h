// The level kernels of the determinant's pivoted elimination: a panel of
// columns factored in place, and a strip of the columns to its right taken
// through the panel's steps (see kernels/lu.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "par/simd.h"

namespace rarare::verb {

// The columns a strip's buffer holds beyond the strip's width (at least the
// widest tile of any level, less one).
inline constexpr size_t kStripPad = 32;

}  // namespace rarare::verb

RR_DECLARE_LEVELS(rarare::verb,
                  // Copies the m by w block at a (row stride lda) into f column by column (stride
                  // ldf) and factors it; false at an exactly zero pivot (see the kernel).
                  bool lu_panel(const double* a, size_t lda, size_t m, size_t w, double* f, size_t ldf,
                                uint32_t* piv, int64_t* zero, double* det);
                  // Takes nc columns of a (from column j0) through the steps of the panel f (see the
                  // kernel); buf holds w * (nc + kStripPad) doubles.
                  void lu_strip(double* a, size_t lda, size_t n, size_t k0, size_t w, size_t j0, size_t nc,
                                const double* f, size_t ldf, const uint32_t* piv, const int64_t* zero,
                                double* buf);)

namespace rarare::verb {

// The processor level's builds.
bool lu_panel(const double* a, size_t lda, size_t m, size_t w, double* f, size_t ldf, uint32_t* piv,
              int64_t* zero, double* det);
void lu_strip(double* a, size_t lda, size_t n, size_t k0, size_t w, size_t j0, size_t nc, const double* f,
              size_t ldf, const uint32_t* piv, const int64_t* zero, double* buf);

}  // namespace rarare::verb
