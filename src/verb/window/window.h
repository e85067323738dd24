// Moving windows: the typed folds of k consecutive items under + - * <. >.
// (J's k u/\ y, APL's k f/ y) and the typing of results without windows.
// Calls par and the reduce family's item folds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "array/array.h"
#include "array/complex.h"
#include "array/data.h"
#include "par/simd.h"
#include "verb/core/ctx.h"
#include "verb/core/verb.h"
#include "verb/reduce/typed.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

// The folds of the n - k + 1 windows of k items (1 <= k <= n) of n items of w
// atoms, row-major, window i folding items i .. i + k - 1 from the right (the
// operands of every step swapped when commuted). + * <. >. take the block
// scheme (about three steps per element whatever k is), - folds each window.
// Integer windows that overflow are redone in floats; none for another
// operator or type, or a NaN from + - * (the caller folds window by window).
std::optional<Data> window_typed(ScalarDyad op, bool commuted, const Data& data, uint64_t n, uint64_t w,
                                 uint64_t k);

// The scalar function of v = f/ or f~/ with f a primitive scalar function, and
// whether it is commuted.
std::optional<std::pair<ScalarDyad, bool>> window_operand(const Verb& v);

// The empty result of v over windows of s items of y, typed by one trial on a
// window of fill; none for an impure v, a window past 2^20 atoms or a
// failing trial.
std::optional<Array> probe_windows(const Verb& v, const Array& y, uint64_t s, Ctx& ctx, Span span);

}  // namespace rarare::verb

// The builds of each level (src/verb/window/kernels/block.cpp): windows
// [a, a + c) of k items over the n items of w atoms of x, into out (c rows of
// w), by the block scheme; scratch holds k * w + w accumulators. False when an
// integer step overflowed or a float + * made a NaN.
RR_DECLARE_LEVELS(rarare::verb,
  bool window_block_f64(const double* x, size_t n, size_t w, size_t k, size_t a, size_t c, double* out,
                        double* scratch, RowOp op, bool commuted);
  bool window_block_i64(const int64_t* x, size_t n, size_t w, size_t k, size_t a, size_t c, int64_t* out,
                        int64_t* scratch, RowOp op, bool commuted);
  bool window_block_i64_f64(const int64_t* x, size_t n, size_t w, size_t k, size_t a, size_t c, double* out,
                            double* scratch, RowOp op, bool commuted);
  bool window_block_bool(const uint8_t* x, size_t n, size_t w, size_t k, size_t a, size_t c, int64_t* out,
                         int64_t* scratch, RowOp op, bool commuted);
  bool window_block_cx(const Complex* x, size_t n, size_t w, size_t k, size_t a, size_t c, Complex* out,
                       Complex* scratch, RowOp op, bool commuted);
)
