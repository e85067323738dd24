// Row kernels of the structural verbs applied to every cell of a frame in one pass: a fixed
// rearrangement of each cell's atoms, rotation and selection with an argument per cell, and the
// index lists of many counts. The callers have checked the arguments; nothing here fails.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "array/array.h"

namespace rarare::verb {

// rows cells of len atoms: atom j of result cell i is atom map[j] of source
// cell i / repeat (cells of n atoms).
Data gather_cells(const Data& src, size_t rows, size_t n, size_t repeat, std::span<const int64_t> map);

// rows cells of n items of s atoms: result cell i is source cell i / y_repeat
// rotated by k[i / k_repeat] items (any sign, taken modulo n; n at least 1).
Data rotate_cells(const Data& src, size_t rows, size_t n, size_t s, size_t y_repeat, std::span<const int64_t> k,
                  size_t k_repeat);

// Result cell i holds the m items idx[(i / x_repeat) * m + j] (each in [0, n))
// of source cell i / y_repeat, cells of n items of s atoms.
Data select_cells(const Data& src, size_t rows, size_t n, size_t s, size_t y_repeat, std::span<const int64_t> idx,
                  size_t m, size_t x_repeat);

// Row i holds the list of count c[i] (0 1 ... |c|-1, descending for a
// negative count) followed by zeros, rows of width len.
Vec<int64_t> count_lists(std::span<const int64_t> c, size_t len);

}  // namespace rarare::verb
