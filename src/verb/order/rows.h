// Sorting every row of a table at once: the rows of x sorted, as sorting each row by itself would.
#pragma once
#include <cstddef>
#include <optional>

#include "array/array.h"

namespace rarare::verb {

// The data of y (rows × n atoms, n at least 2) with each row in ascending
// (or descending) order by the exact order; none for element types without
// a typed sort.
std::optional<Data> sort_rows(const Data& y, size_t rows, size_t n, bool down);

}  // namespace rarare::verb
