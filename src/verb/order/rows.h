// Sorting and grading every row of a table at once: each row as sorting or grading it by itself would.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "array/array.h"
#include "array/tol.h"
#include "par/simd.h"
#include "verb/core/keys.h"

namespace rarare::verb {

// The grade of each row of y below a frame of f axes (y of rank f + 1, dense
// and row-major, at least one row of at least one atom; Bool, I64, Char or
// F64), plus origin: an I64 array of y's shape whose rows are what the
// monadic grade gives for each row under cfg. None for any other argument.
std::optional<Array> grade_rows(const Array& y, size_t f, bool down, int64_t origin, const SearchCfg& cfg);

// The stable grade of a list of single atoms, ascending or descending with
// equal atoms in argument order, as grade_order gives it: floats under the
// tolerance of tol (exact when ct is 0).
Vec<uint32_t> grade_atoms(std::span<const uint8_t> x, bool down);
Vec<uint32_t> grade_atoms(std::span<const int64_t> x, bool down);
Vec<uint32_t> grade_atoms(std::span<const char32_t> x, bool down);
Vec<uint32_t> grade_atoms(std::span<const double> x, bool down, const Tol& tol);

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
