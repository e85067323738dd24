// Typed scans: the prefix or suffix scan of the insert of a scalar function
// as one pass over the items, for Boolean, integer, float and complex data.
#pragma once
#include <cstdint>
#include <optional>

#include "array/array.h"
#include "array/data.h"
#include "array/error.h"
#include "verb/core/verb.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

// The scan of `data`, n items (n >= 1) of `count` elements each, row-major:
// item i of the answer folds items 0..i (prefix) or i..n-1 (suffix, the last
// item first), each step putting the earlier items on the left. Add, Sub
// (the prefix form as the alternating sum x0 - x1 + x2 ...), Mul, Min and
// Max over Bool, I64 (I64 results, redone as F64 after an integer
// overflow), F64 and Complex (Add, Sub, Mul). None means not handled:
// another operator or type, a float Add, Sub or Mul that made a NaN, a
// complex scan that made one. The Internal error when n is 0 or data holds
// fewer than n * count elements; std::bad_alloc when memory runs out.
Result<std::optional<Data>> scan_typed(ScalarDyad op, const Data& data, uint64_t n, uint64_t count, bool suffix);

// The typed scan of every cell of rank y.rank() - frame (at least 1) of y, the
// cells laid end to end as y's cells are: u\ or u\. under a rank, APL's f\.
// Cells run in parallel; when one overflows in integers all become floats. None
// when the typed scan of a cell would not handle it, or u is not the scan of
// the insert of a scalar primitive, or y is not dense row-major Bool, I64, F64
// or Complex with items in every cell.
Result<std::optional<Array>> try_scan_cells(const Verb& u, const Array& y, size_t frame);

// The typed scan of a column-major table (rank 2) held in chunks, read where
// they lie: u\ or u\. down its columns, or under rank 1 across its rows, as a
// column-major answer with the values and type of the scan of the same table
// in row-major order. None when the table is not an unjoined chunk list, or
// the row-major scan would not handle it or fail, or a scan across its rows
// overflows in integers; the Limit error when memory runs out.
std::optional<Result<Array>> try_scan_table(const Verb& v, const Array& y, Span span);

// The level whose loops scan items of `count` elements: 0 (the portable
// loops) below 16 elements, else the processor level.
uint8_t scan_level(uint64_t count);

}  // namespace rarare::verb
