// Typed reductions of Bool, I64, F64 and Complex data under + - * <. >.: the
// item fold (whole items folded column by column), the folds of runs along the
// last axis and the folds of column-major runs. Calls par and the lane folds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "array/complex.h"
#include "array/data.h"
#include "array/vec.h"
#include "par/simd.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

// The operators the typed folds take.
enum class RowOp : uint8_t { Add, Sub, Mul, Min, Max };

// The RowOp of a scalar function, none for the others.
std::optional<RowOp> row_op(ScalarDyad f);
// Whether op folds data of type t: Bool, I64, F64 with all five, Complex with
// Add, Sub and Mul.
bool folds_typed(ScalarDyad f, DType t);
// The operator the typed folds take for f over data of type t, none when
// they take no f there: on Booleans the greatest common divisor (or) is the
// greatest and the least common multiple (and) the least; the RowOp of f
// where folds_typed holds.
std::optional<RowOp> typed_fold_op(ScalarDyad f, DType t);

// The folded 64-bit accumulators of Boolean data: I64 for + and -, Bool for
// * <. >. (each accumulator 0 or 1).
Data bool_result(RowOp op, Vec<int64_t> v);

// u/ over n items (n >= 1) of w atoms each, row-major: the reduced item of w
// atoms, folded from the right. None for another operator or type, an integer
// overflow, a float NaN from + - *, or a complex NaN (the general fold then
// answers with the language's rules). Bool sums are I64, Bool * <. >. stay
// Bool; a float <. or >. whose elements are all NaN gives NaN on every path.
std::optional<Data> reduce_typed(ScalarDyad op, const Data& data, uint64_t n, uint64_t w);

// A fold kernel handed a range outside its source: a fault of its caller,
// thrown (it reaches Python as an internal error).
[[noreturn]] void fold_bounds_fault(const char* what);

// The item kernels of the processor level (the portable build below 16
// columns), as declared at the end of this header, over a source of count
// elements (a range outside it is a fault).
bool fold_item_range(const double* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len,
                     double* out, RowOp op);
bool fold_item_range(const int64_t* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len,
                     int64_t* out, RowOp op);
bool fold_item_range(const uint8_t* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len,
                     int64_t* out, RowOp op);
bool fold_item_range(const Complex* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len,
                     Complex* out, RowOp op);
// The same over a source that holds the range.
bool fold_item_range(const double* x, size_t w, size_t a, size_t b, size_t first, size_t len, double* out, RowOp op);
bool fold_item_range(const int64_t* x, size_t w, size_t a, size_t b, size_t first, size_t len, int64_t* out,
                     RowOp op);
bool fold_item_range(const uint8_t* x, size_t w, size_t a, size_t b, size_t first, size_t len, int64_t* out,
                     RowOp op);
bool fold_item_range(const Complex* x, size_t w, size_t a, size_t b, size_t first, size_t len, Complex* out,
                     RowOp op);

// Runs [f, f + n) of s elements of a source of count elements folded into
// out, by the level's kernel from 16 elements a run (the portable one below).
bool fold_run_range(const double* x, size_t count, size_t f, size_t s, double* out, size_t n, RowOp op);
bool fold_run_range(const int64_t* x, size_t count, size_t f, size_t s, int64_t* out, size_t n, RowOp op);
bool fold_run_range(const uint8_t* x, size_t count, size_t f, size_t s, int64_t* out, size_t n, RowOp op);
bool fold_run_range(const Complex* x, size_t count, size_t f, size_t s, Complex* out, size_t n, RowOp op);

// u/"1: each of r runs of L >= 1 contiguous atoms folded to one atom, strictly
// from its last atom towards its first; the same refusals.
std::optional<Data> fold_runs_data(ScalarDyad op, const Data& data, uint64_t r, uint64_t L);

// One piece of a list: len >= 1 atoms at `at`, of the type the fold is asked for.
struct Piece {
  const void* at;
  uint64_t len;
};
// u/ of each piece of atoms of type t, one atom a piece: what reduce_typed answers for that piece
// alone (its list fold, or its one atom widened as a fold widens it), the pieces shared out among
// the workers. None where reduce_typed would answer none for any piece.
std::optional<Data> fold_pieces_typed(ScalarDyad op, DType t, std::span<const Piece> pieces);

// Column-major data of r runs (columns) of L atoms: each run folded to one
// atom (u/ along the first axis), or the runs folded element-wise into L atoms
// (u/"1 of a table).
std::optional<Data> fold_columns_data(ScalarDyad op, const Data& data, uint64_t r, uint64_t L);
std::optional<Data> fold_across_data(ScalarDyad op, const Data& data, uint64_t L, uint64_t r);

}  // namespace rarare::verb

// The builds of each level (src/verb/reduce/kernels/fold_items.cpp): items
// [a, b) (a < b) of a row-major source of count elements and stride w, columns
// [first, first + len), folded from the right into out: the last item copied
// (Bool bytes widened), then out[j] = x(r, first + j) op out[j] for r from
// b - 2 down to a. False when a step overflowed (integers) or made a NaN
// (floats + - *, any complex step); a range outside the source is a fault.
RR_DECLARE_LEVELS(rarare::verb,
  bool fold_items_f64(const double* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len,
                      double* out, RowOp op);
  bool fold_items_i64(const int64_t* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len,
                      int64_t* out, RowOp op);
  bool fold_items_bool(const uint8_t* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len,
                       int64_t* out, RowOp op);
  bool fold_items_cx(const Complex* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len,
                     Complex* out, RowOp op);
)

// The run folds of each level (src/verb/reduce/kernels/fold_runs.cpp): runs
// f .. f + n - 1 of s elements of a source of count elements, run k folded
// into out[k - f] strictly from its last element towards its first (Bool bytes
// widened). False when a step overflowed (integer and Boolean + - *), a float
// + - * made a NaN, or a complex step made a NaN part while check_nan is set;
// s = 0 or runs outside the source are a fault. Complex runs take + - * only.
RR_DECLARE_LEVELS(rarare::verb,
  bool fold_runs_vectorised_f64(const double* x, size_t count, size_t f, size_t s, double* out, size_t n, RowOp op,
                                const bool& check_nan);
  bool fold_runs_vectorised_i64(const int64_t* x, size_t count, size_t f, size_t s, int64_t* out, size_t n,
                                RowOp op, const bool& check_nan);
  bool fold_runs_vectorised_bool(const uint8_t* x, size_t count, size_t f, size_t s, int64_t* out, size_t n,
                                 RowOp op, const bool& check_nan);
  bool fold_runs_vectorised_cx(const Complex* x, size_t count, size_t f, size_t s, Complex* out, size_t n,
                               RowOp op, const bool& check_nan);
)
