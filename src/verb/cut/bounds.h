// The least and greatest of a list of integers in one pass, in the level's
// vectors: the range of the keys that key indexes directly.
#pragma once
#include <cstddef>
#include <cstdint>

#include "par/simd.h"

// lo and hi of x[0] ... x[n - 1], n >= 1.
RR_DECLARE_LEVELS(rarare::verb::keyed, void bounds_i64(const int64_t* x, size_t n, int64_t* lo, int64_t* hi);)
