// The byte scan of the Boolean import, one build per processor level
// (kernels/bytes.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "par/simd.h"

namespace rarare::data {

// The OR and the AND of a run of bytes (0 and 0xff for none).
struct ByteBounds {
  uint8_t any;
  uint8_t all;
};

}  // namespace rarare::data

RR_DECLARE_LEVELS(rarare::data, ByteBounds byte_bounds(const uint8_t* p, size_t n);)
