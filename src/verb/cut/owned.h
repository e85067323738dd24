// The items of a key/value stream whose keys fall in one range: the scan of
// the float sums of small-range keys split by slot owner, in the level's
// vectors.
#pragma once
#include <cstddef>
#include <cstdint>

#include "par/simd.h"

namespace rarare::verb::keyed {

// The extra elements past the last item found that an owned scan may write.
inline constexpr size_t kOwnedSlack = 8;

}  // namespace rarare::verb::keyed

// The items i below n with key[i] - from (modulo 2^64) below width, in order:
// their offsets key[i] - from to slots and their values to out, both with
// room for the count found plus kOwnedSlack. Answers the count found.
RR_DECLARE_LEVELS(rarare::verb::keyed,
                  size_t owned_i64(const int64_t* key, const double* val, size_t n, uint64_t from, uint64_t width,
                                   uint32_t* slots, double* out);
                  size_t owned_u8(const uint8_t* key, const double* val, size_t n, uint64_t from, uint64_t width,
                                  uint32_t* slots, double* out);)
