// The folds of Boolean bytes that only ask where a 0 or a non-zero byte is,
// or how many bytes are not 0: the or, and and count of rows, and the search
// of a whole list. A byte other than 0 reads as 1, so bytes borrowed unread
// fold as the bytes 0 and 1 they stand for.
#pragma once
#include <cstddef>
#include <cstdint>

#include <optional>

#include "array/array.h"
#include "array/vec.h"
#include "par/simd.h"
#include "verb/reduce/typed.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

// A row's or (whether a byte is not 0), its and (whether no byte is 0), or
// its count of bytes that are not 0.
enum class BoolRow : uint8_t { Any, All, Count };

// The fold of bytes 0 and 1 by op (+ * <. >.): the greatest is the or, the
// least and the product the and, the sum the count.
BoolRow bool_row(RowOp op);

// Each of r rows of L >= 1 bytes at x folded to one value: 0 or 1 for Any and
// All, the count for Count. Rows that stop at their first sought byte are
// read on the caller's thread until the bytes read pass a bound, the rest
// shared out among the workers.
Vec<int64_t> fold_bool_rows(const uint8_t* x, uint64_t r, uint64_t L, BoolRow op);

// Each of w columns of n >= 1 items of w bytes at x folded to one value, as
// fold_bool_rows folds a row.
Vec<int64_t> fold_bool_items(const uint8_t* x, uint64_t n, uint64_t w, BoolRow op);

// The count of the n >= 1 bytes at p that are not 0.
int64_t count_set(const uint8_t* p, size_t n);

// Whether one of the n bytes at p is 0 (zero) or is not 0 (otherwise),
// stopping at the first.
bool has_byte(const uint8_t* p, size_t n, bool zero);

// The index of the first of the n bytes at p that is 0 (zero) or not 0,
// else n; read on the caller's thread, polling Ctrl-C between blocks.
size_t first_byte(const uint8_t* p, size_t n, bool zero);

// u/ by the Boolean not-or or not-and (k) of n >= 2 Boolean items of one
// byte each: x nor acc is 0 where x is 1 and not acc where x is 0 (not-and:
// 1 where x is 0), so the lowest item below the last that settles the
// accumulator, and the parity of the items below it, give the answer. A byte
// other than 0 reads as 1. The result has the item shape; none for data of
// another shape, type or layout.
std::optional<Array> fold_nor_nand(BooleanKind k, const Array& y);
// The folds of every prefix (or suffix) of a Boolean list of n >= 2 by the
// same functions, in one pass; none for another argument.
std::optional<Array> nor_nand_runs(BooleanKind k, const Array& y, bool suffix);

// Whether a is a long Boolean array borrowed unread in this run (its bytes on
// record as anywhere from 0 to 255): row-major, or a column-major table.
bool unread_bools(const Array& a);
// The bytes 0 and 1 that such an array stands for.
Array settled_bools(const Array& a);
// x op y of two row-major Boolean arrays of one shape, at least one of them
// such an array, in one pass that takes every non-zero byte as 1; none for
// other arguments.
std::optional<Array> logic_unread(BoolLogic op, const Array& x, const Array& y);
// u/"1 of such an array of rank >= 1 by + * <. >. or, for Booleans, +. *.:
// each row of the last axis folded, a row of one byte to itself; none for
// another function.
std::optional<Array> fold_unread_rows(ScalarDyad f, const Array& y);
// u/ of such an array of rank >= 2, the same functions: its items folded, one
// item to itself; none for another function or a list.
std::optional<Array> fold_unread_items(ScalarDyad f, const Array& y);

}  // namespace rarare::verb

// The builds of each level (src/verb/reduce/kernels/fold_runs.cpp): rows
// f .. f + n - 1 of s >= 1 bytes of a source of count bytes, each folded into
// out[k - f]; answers the bytes read. Rows outside the source are a fault.
// fold_bool_items_level: columns first .. first + len - 1 of n items of w
// bytes, each folded into out[j - first].
// first_byte_level: the index of the first of the n bytes at p that is 0
// (zero) or not 0, else n.
RR_DECLARE_LEVELS(rarare::verb,
  uint64_t fold_bool_rows_level(const uint8_t* x, size_t count, size_t f, size_t s, int64_t* out, size_t n,
                                BoolRow op);
  void fold_bool_items_level(const uint8_t* x, size_t count, size_t n, size_t w, size_t first, size_t len,
                             int64_t* out, BoolRow op);
  size_t first_byte_level(const uint8_t* p, size_t n, bool zero);
)
