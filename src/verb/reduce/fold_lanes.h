// Slice folds of flat runs: a short loop from the right below 64 elements, the
// eight-lane loop from 64, in the build of the processor level.
//
// Every level runs the same steps in the same order, so the answer does not
// depend on the level, bit for bit. A step is step(v, acc): v the incoming
// value, acc everything to its right.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "array/complex.h"
#include "par/simd.h"

namespace rarare::verb {

// The operations the typed folds regroup.
enum class FoldOp : uint8_t { Add, Mul, Min, Max };

// Runs shorter than this fold from the right, one element at a time.
inline constexpr size_t kLaneMin = 64;

// A folded value and whether every step passed its test: no NaN for float Add
// and Mul, no signed 64-bit overflow for integer Add and Mul, no NaN part for
// complex steps while the NaN check is on; Min and Max never fail.
struct LaneF64 {
  bool ok;
  double value;
};
struct LaneI64 {
  bool ok;
  int64_t value;
};
struct LaneCx {
  bool ok;
  Complex value;
};

// The slice fold of x (at least one element) at the current level. Bool
// sources are bytes 0 or 1 folded as 64-bit integers; complex sources take Add
// and Mul only.
LaneF64 fold_lanes(std::span<const double> x, FoldOp op);
LaneI64 fold_lanes(std::span<const int64_t> x, FoldOp op);
LaneI64 fold_lanes(std::span<const uint8_t> x, FoldOp op);
LaneCx fold_lanes(std::span<const Complex> x, FoldOp op, const bool& nan_check);

// The sum of a short run (2 <= n < kLaneMin) as the slice fold adds it,
// x[n - 1] + ... + x[0] from the right, in line: what fold_lanes answers
// for such a sum. False when the sum is NaN or a step overflows.
inline bool short_sum(const double* x, size_t n, double& out) {
  double acc = x[n - 1];
  for (size_t i = n - 1; i > 0; --i) acc = x[i - 1] + acc;
  out = acc;
  return acc == acc;
}
inline bool short_sum(const int64_t* x, size_t n, int64_t& out) {
  int64_t acc = x[n - 1];
  bool over = false;
  for (size_t i = n - 1; i > 0; --i) over |= __builtin_add_overflow(x[i - 1], acc, &acc);
  out = acc;
  return !over;
}

// One step, as the folds make it, for combining partial results.
LaneF64 fold_step(FoldOp op, double v, double acc);
LaneI64 fold_step(FoldOp op, int64_t v, int64_t acc);
LaneCx fold_step(FoldOp op, Complex v, Complex acc, bool nan_check);

// The typed folds of the reductions: the slice fold of the processor level,
// in parallel chunks from 65,536 elements. No value on a signed 64-bit
// overflow (integer and Boolean Add and Mul), a NaN (float Add and Mul), or a
// NaN part while nan_check is set (complex Add and Mul).
std::optional<double> fold_f64(std::span<const double> src, FoldOp op);
std::optional<int64_t> fold_i64(std::span<const int64_t> src, FoldOp op);
std::optional<int64_t> fold_bool(std::span<const uint8_t> src, FoldOp op);
std::optional<Complex> fold_cx(std::span<const Complex> src, FoldOp op, const bool& nan_check);

// The same folds of a list held in pieces (the chunks of a borrowed column),
// each parallel chunk read where it lies, copied out only when it spans two
// pieces: the answer of the fold of the joined list. The outer none when the
// list is not folded in pieces (fewer than two; or too short to be folded in
// parallel chunks, unless a float, integer or complex fold, which then folds
// the pieces in one slice): the caller folds it joined.
std::optional<std::optional<double>> fold_f64_pieces(std::span<const std::span<const double>> parts, FoldOp op);
std::optional<std::optional<int64_t>> fold_i64_pieces(std::span<const std::span<const int64_t>> parts, FoldOp op);
std::optional<std::optional<int64_t>> fold_bool_pieces(std::span<const std::span<const uint8_t>> parts, FoldOp op);
std::optional<std::optional<Complex>> fold_cx_pieces(std::span<const std::span<const Complex>> parts, FoldOp op,
                                                     const bool& nan_check);

// The difference fold x0 - (x1 - (... - xn-1)) of a list held in pieces, one
// step at a time from the right: the answer of the item fold of the joined
// list, no value where it fails (a NaN made, an integer overflow). The outer
// none when the pieces hold no elements.
std::optional<std::optional<double>> fold_difference_pieces(std::span<const std::span<const double>> parts);
std::optional<std::optional<int64_t>> fold_difference_pieces(std::span<const std::span<const int64_t>> parts);
std::optional<std::optional<int64_t>> fold_difference_pieces(std::span<const std::span<const uint8_t>> parts);
std::optional<std::optional<Complex>> fold_difference_pieces(std::span<const std::span<const Complex>> parts);

}  // namespace rarare::verb

// The builds of each level (src/verb/reduce/kernels/fold_lanes.cpp); n >= 1.
RR_DECLARE_LEVELS(rarare::verb,
  LaneF64 fold_lanes_vectorised_f64(const double* x, size_t n, FoldOp op);
  // Add, Mul, Min or Max of a list of n = starts[count] >= 1 elements in
  // `count` pieces, piece c holding elements starts[c] to starts[c + 1] - 1:
  // the bits of the fold of the joined list.
  LaneF64 fold_pieces_vectorised_f64(const double* const* parts, const size_t* starts, size_t count, FoldOp op);
  // The same of such a list of integers.
  LaneI64 fold_pieces_vectorised_i64(const int64_t* const* parts, const size_t* starts, size_t count, FoldOp op);
  LaneI64 fold_lanes_vectorised_i64(const int64_t* x, size_t n, FoldOp op);
  LaneI64 fold_lanes_vectorised_bool(const uint8_t* x, size_t n, FoldOp op);
  LaneCx fold_lanes_vectorised_cx(const Complex* x, size_t n, FoldOp op, bool nan_check);
  // The same of such a list of complex numbers (Add and Mul).
  LaneCx fold_pieces_vectorised_cx(const Complex* const* parts, const size_t* starts, size_t count, FoldOp op,
                                   bool nan_check);
)

// The single steps, built at the portable level only.
namespace rarare::verb::portable {
LaneF64 fold_step_f64(FoldOp op, double v, double acc);
LaneI64 fold_step_i64(FoldOp op, int64_t v, int64_t acc);
LaneCx fold_step_cx(FoldOp op, Complex v, Complex acc, bool nan_check);
}  // namespace rarare::verb::portable
