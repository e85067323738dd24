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

// Result cell i is the a atoms of x cell i / x_repeat followed by the b atoms
// of y cell i / y_repeat (x and y of one element type).
Data append_cells(const Data& x, const Data& y, size_t rows, size_t a, size_t b, size_t x_repeat, size_t y_repeat);

// Result cell i is source cell i / y_repeat (n items of s atoms) taken (or,
// with drop, dropped) by k[i / k_repeat] items, then filled to len items with
// the type's fill element: a take past the end fills after the items, before
// them for a negative count.
Data take_cells(const Data& src, size_t rows, size_t n, size_t s, size_t y_repeat, std::span<const int64_t> k,
                size_t k_repeat, bool drop, size_t len);

// Row i holds the list of count c[i] (0 1 ... |c|-1, descending for a
// negative count) followed by zeros, rows of width len.
Vec<int64_t> count_lists(std::span<const int64_t> c, size_t len);

}  // namespace rarare::verb
