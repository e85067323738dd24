// Moving windows: the typed folds of k consecutive items under + - * <. >.
// (J's k u/\ y, APL's k f/ y) and the typing of results without windows.
// Calls par and the reduce family's item folds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "array/array.h"
#include "array/complex.h"
#include "array/data.h"
#include "array/vec.h"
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

// f/ of each window of two items of y (rank 1 or more, dense, numeric or
// characters), f a primitive scalar function: f between y without its last
// item and y without its first, the operands swapped when swap. None for
// empty items, for floats holding a NaN, for the powers, roots, logarithms and circle
// functions of real numbers, and where f fails (the caller then folds window
// by window, with its errors).
std::optional<Array> window_pairs(ScalarDyad f, bool swap, const Array& y, Ctx& ctx, Span span);

// u applied to each window of k items (1 <= k <= n) of y, answered whole:
// for J's ] [ and , the table of windows (window_table); for the fork
// (f/ g #) of a typed window fold and a scalar function g (the moving mean
// +/ % #) over numeric y, the window folds, then g with k. None for any
// other verb, or where the fold or g declines or fails (the caller then
// applies u window by window, with its errors).
std::optional<Array> window_fork(const Verb& u, const Array& y, uint64_t k, Ctx& ctx, Span span);

// The windows of k items (1 <= k <= n) of the dense row-major y (rank 1 or
// more) as one array: row i holds items i .. i + k - 1, the shape is the
// window count followed by the window's shape, or with ravel by its atom
// count when y has rank 2 or more. None past the element ceiling or the
// machine's memory (the window loop reports those).
std::optional<Array> window_table(const Array& y, uint64_t k, bool ravel, Span span);

// f/ applied to each of the n + 1 empty windows of y (a window size of 0)
// for a primitive scalar f with an identity: n + 1 items of identities; none
// otherwise (the caller applies f/ window by window, with its errors).
std::optional<Array> empty_window_folds(const Verb& fold, const Array& y, bool apl);

// The empty result of v over windows of s items of y, typed by one trial on a
// window of fill; none for an impure v, a window past 2^20 atoms or a
// failing trial; a trial refused (past the ceiling, interrupted) is the error.
Result<std::optional<Array>> probe_windows(const Verb& v, const Array& y, uint64_t s, Ctx& ctx, Span span);

// A recognised windowed correlation: each window x gives the fold by reduce
// of combine(x[j], constant[j]) (the constant on the left when left is set),
// from the right, in floats.
struct CorrelationPlan {
  Vec<double> constant;
  bool commuted = false;
  bool left = false;
  RowOp reduce = RowOp::Add;
  RowOp combine = RowOp::Mul;
};

// The plan of u applied to windows of k items of a list of type t, for u one
// of u/@:(v&c), u/@:(c&v) and c u/ . v ] (u and v scalar + - * <. >., u
// possibly commuted, c a list of k finite numbers, floats somewhere); none
// for any other verb.
std::optional<CorrelationPlan> correlation(const Verb& u, uint64_t k, DType t);
// The n - k + 1 correlations of a Bool, I64 or F64 list as F64 data; none on a
// NaN (the infix then applies u window by window).
std::optional<Data> correlate_typed(const CorrelationPlan& plan, const Data& data, uint64_t n);

// The window fold of the fused kernels: windows b .. b + dst.size() - 1 of k
// items of src, whose item 0 lies on a multiple of k; false on an integer
// overflow, a float NaN from + or *, or an operator other than + * <. >.
bool window_fold_by_op(ScalarDyad op, uint64_t k, std::span<const int64_t> src, uint64_t b, std::span<int64_t> dst);
bool window_fold_by_op(ScalarDyad op, uint64_t k, std::span<const double> src, uint64_t b, std::span<double> dst);

// The window fold over a range: windows start .. start + m - 1 of n items
// (n >= 1 when m >= 1) over the first N items of a flat source of src_len,
// into out (m values), by the block scheme; the plain form folds with
// op(earlier, later), the commuted one with op(later, earlier). Blocks of n
// items from item 0 are folded whole, so the answer is false when any integer
// step of a visited block overflowed or a float + * step made a NaN, however
// the positions are cut into calls; windows reaching item N are not written.
// A breach of these limits is an internal fault; scratch that cannot be had
// is the memory limit.
template <class S, class A>
bool window_fold_range(const S* src, uint64_t src_len, uint64_t N, uint64_t n, uint64_t start, A* out, uint64_t m,
                       RowOp op, bool commuted);

// The scratch of a fold over m windows of n items: (2 G + 1) n accumulators
// when G blocks are folded at once.
uint64_t window_fold_scratch(uint64_t n, uint64_t m);

// f/ over each consecutive piece of m >= 2 items of n items of w atoms (the
// last piece shorter), as the typed reduction of each piece; none where it
// declines, for a commuted f other than an integer + * <. >., or w = 0.
std::optional<Data> pieces_typed(ScalarDyad f, bool commuted, const Data& data, uint64_t n, uint64_t w, uint64_t m);

}  // namespace rarare::verb

namespace rarare::verb {
// A plan as the kernels read it: the constant as a pointer and a length.
struct CorrelationSteps {
  const double* c;
  size_t k;
  RowOp reduce, combine;
  bool left, commuted;
};
}  // namespace rarare::verb

// The builds of each level (src/verb/window/kernels/correlate.cpp): the
// correlations of windows first .. first + count - 1 of y; false on a NaN.
RR_DECLARE_LEVELS(rarare::verb,
  bool correlate_f64(const double* y, const CorrelationSteps& p, size_t first, size_t count, double* out);
  bool correlate_i64(const int64_t* y, const CorrelationSteps& p, size_t first, size_t count, double* out);
  bool correlate_bool(const uint8_t* y, const CorrelationSteps& p, size_t first, size_t count, double* out);
)

// The builds of each level (src/verb/window/kernels/range.cpp): the window
// fold over a range (scratch: window_fold_scratch accumulators), and the
// direct fold of windows a .. a + c - 1 of k items of w atoms from each
// window's last item (subtraction), false when a step overflowed or made a
// NaN (a NaN part of a complex); and the windows start .. start + m - 1 of
// two items of a flat list folded whole (each the one step of its items, as
// the window fold forms it over the whole list), false where the window fold
// would be (an integer overflow, a float NaN from + or *) and for complex
// values.
// X(name, source, accumulator) for each pair of element types they take.
#define RR_WINDOW_TYPES(X)      \
  X(f64, double, double)        \
  X(i64, int64_t, int64_t)      \
  X(i64_f64, int64_t, double)   \
  X(bool, uint8_t, int64_t)     \
  X(bool_f64, uint8_t, double)  \
  X(cx, Complex, Complex)
#define RR_WINDOW_LEVEL_MEMBERS(name, S, A)                                                               \
  bool window_fold_range_##name(const S* x, uint64_t N, uint64_t n, uint64_t start, A* out, uint64_t m, \
                                A* scratch, uint64_t scratch_len, RowOp op, bool commuted);              \
  bool window_direct_##name(const S* x, size_t w, size_t k, size_t a, size_t c, A* out, bool commuted); \
  bool window_pairs_##name(const S* x, uint64_t start, A* out, uint64_t m, RowOp op, bool commuted);      \
  bool window_triples_##name(const S* x, uint64_t start, A* out, uint64_t m, RowOp op, bool commuted);
RR_DECLARE_LEVELS(rarare::verb, RR_WINDOW_TYPES(RR_WINDOW_LEVEL_MEMBERS))
#undef RR_WINDOW_LEVEL_MEMBERS

// The builds of each level (src/verb/window/kernels/block.cpp): windows
// [a, a + c) of k items over the n items of w > 1 atoms of x, into out (c
// rows of w), by the block scheme; scratch holds (min(k, c) + 2) * w
// accumulators. False when an integer step overflowed or a float + * made a
// NaN.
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
