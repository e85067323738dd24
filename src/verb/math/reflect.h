// The level kernel of a panel's factorisation in matrix divide (see
// kernels/reflect.cpp), on the blocks of kReflectLanes columns of lstsq.
#pragma once
#include <cstddef>

#include "par/simd.h"
#include "verb/math/matmul.h"

namespace rarare::verb {

// The most blocks a panel spans.
inline constexpr size_t kPanelBlocks = 2;
// The most rows over which reflect_pairs is the faster loop.
inline constexpr size_t kPairRows = 256;

}  // namespace rarare::verb

RR_DECLARE_LEVELS(rarare::verb,
                  // One reflection (v over rows u .. m - 1) on nb <= kPanelBlocks consecutive blocks:
                  // f = v.v and each column's s = v.c, both summed in row order from 0; when f > 0
                  // each column c becomes c - v * ((s + s) / f) over those rows, and column `next`
                  // (counted from the first block; none when past them) is copied from row u + 1 on
                  // into nv as it is made, with *ss the sum of its squares in row order from -0.
                  // Answers f.
                  double panel_step(double* blocks, size_t nb, const double* v, size_t u, size_t m, size_t next,
                                    double* nv, double* ss);
                  // reflect_panel on the first nb / 2 pairs of the nb blocks, its bits.
                  void reflect_pairs(double* blocks, size_t nb, const double* const* v, const double* f,
                                     const size_t* u, size_t nq, size_t m);)

namespace rarare::verb {

// The processor level's builds.
double panel_step(double* blocks, size_t nb, const double* v, size_t u, size_t m, size_t next, double* nv,
                  double* ss);
void reflect_pairs(double* blocks, size_t nb, const double* const* v, const double* f, const size_t* u, size_t nq,
                   size_t m);

}  // namespace rarare::verb
