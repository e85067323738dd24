// Typed scans: the prefix or suffix scan of the insert of a scalar function
// as one pass over the items, for Boolean, integer, float and complex data.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "array/data.h"
#include "array/vec.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

// The scan of `data`, n items (n >= 1) of `count` elements each, row-major:
// item i of the answer folds items 0..i (prefix) or i..n-1 (suffix, the last
// item first), each step putting the earlier items on the left. Add, Sub
// (the prefix form as the alternating sum x0 - x1 + x2 ...), Mul, Min and
// Max over Bool, I64 (I64 results, redone as F64 after an integer
// overflow), F64 and Complex (Add, Sub, Mul). None means not
// handled: another operator or type, a float Add, Sub or Mul that met a NaN,
// a complex scan that met one.
std::optional<Data> scan_typed(ScalarDyad op, const Data& data, uint64_t n, uint64_t count, bool suffix);

// The float scan of n items of `count` elements converted from int64_t,
// double or uint8_t; none for another operator or a NaN from
// Add, Sub or Mul. Min and Max pass over NaN and keep the left operand on ties.
std::optional<Vec<double>> scan_f64(ScalarDyad op, std::span<const int64_t> src, uint64_t n, uint64_t count,
                                    bool suffix);
std::optional<Vec<double>> scan_f64(ScalarDyad op, std::span<const double> src, uint64_t n, uint64_t count,
                                    bool suffix);
std::optional<Vec<double>> scan_f64(ScalarDyad op, std::span<const uint8_t> src, uint64_t n, uint64_t count,
                                    bool suffix);

// The level whose loops scan items of `count` elements: 0 (the portable
// loops) below 16 elements, else the processor level.
uint8_t scan_level(uint64_t count);

}  // namespace rarare::verb
