// Sorting every row of a table at once: the rows of x sorted, as sorting each row by itself would.
#pragma once
#include <cstddef>
#include <optional>

#include "array/array.h"
#include "par/simd.h"

namespace rarare::verb {

// The data of y (rows × n atoms, n at least 2) with each row in ascending
// (or descending) order by the exact order; none for element types without
// a typed sort.
std::optional<Data> sort_rows(const Data& y, size_t rows, size_t n, bool down);

}  // namespace rarare::verb

// The rank of each key in its row (rows of n keys, n at most 16): the count
// of keys below it and of equal keys before it, so a stable sort puts key j
// of a row at ranks[j]. Built per processor level.
RR_DECLARE_LEVELS(rarare::verb::sorting,
                  void rank_rows(const uint64_t* keys, size_t rows, size_t n, uint8_t* ranks);)
