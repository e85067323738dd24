// The level kernels of the determinant's pivoted elimination: a panel of
// columns factored in place, and a strip of the columns to its right taken
// through the panel's steps (see kernels/lu.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "par/simd.h"

namespace rarare::verb {

// Strips are cut at multiples of kStripUnit columns, a multiple of every
// level's tile width; rows of a strip's matrix hold kStripPad columns of
// padding past the last, which the last tiles may read and write. A strip's
// buffer holds w * (nc + kStripPad) doubles.
inline constexpr size_t kStripUnit = 16;
inline constexpr size_t kStripPad = 16;

}  // namespace rarare::verb

RR_DECLARE_LEVELS(rarare::verb,
                  // Copies the m by w block at a (row stride lda) into f column by column (stride
                  // ldf) and factors it; false at an exactly zero pivot (see the kernel).
                  bool lu_panel(const double* a, size_t lda, size_t m, size_t w, double* f, size_t ldf,
                                uint32_t* piv, int64_t* zero, double* det);
                  // Takes nc columns of a (from column j0, a multiple of kStripUnit past k0 + w, and
                  // nc one too unless the strip ends the rows) through the steps of the panel f.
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
