// Rank and frame machinery: frame agreement, the cell loop (serial or parallel) and empty frames.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "verb/core/ctx.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// The agreed frame of two arguments: result cell i pairs left cell
// i / left_repeat with right cell i / right_repeat.
struct Agreement {
  std::vector<Dim> frame;
  uint64_t cells = 1;
  uint64_t left_repeat = 1;
  uint64_t right_repeat = 1;
};

// Prefix agreement (J) or single-cell extension (strict, APL) of two frames;
// the shapes are the whole argument shapes, for the message.
Result<Agreement> agree(std::span<const Dim> left_frame, std::span<const Dim> right_frame,
                        std::span<const Dim> left_shape, std::span<const Dim> right_shape, bool strict, Span span);
// Agreement of two whole shapes (the frames are the shapes).
inline Result<Agreement> agree(std::span<const Dim> left_shape, std::span<const Dim> right_shape, bool strict,
                               Span span) {
  return agree(left_shape, right_shape, left_shape, right_shape, strict, span);
}
// "arguments do not agree: ..." with the note on the first differing axis k.
Error frame_mismatch(std::span<const Dim> left_shape, std::span<const Dim> right_shape,
                     std::span<const Dim> left_frame, std::span<const Dim> right_frame, size_t k, Span span);

// The rank of the cells a requested rank r takes from an argument of rank n.
size_t effective_rank(int64_t r, size_t n);
// Cell i of the cells of rank rank(y) - k of a row-major y: an atom of a
// plain type held inline, not as a share of y's buffer.
Array frame_cell(const Array& y, size_t k, size_t i);

// Whether a verb is pure, its tree walked only when a route asks: most cell
// loops run serially and never need to know.
class Purity {
 public:
  Purity(bool known) : value_(known) {}  // NOLINT: implicit on purpose
  explicit Purity(const Verb& v) : verb_(&v) {}
  bool operator()() const {
    if (verb_) value_ = std::exchange(verb_, nullptr)->is_pure();
    return value_;
  }

 private:
  mutable const Verb* verb_ = nullptr;
  mutable bool value_ = false;
};

// A borrowed job of one cell index, run with the context of the cell's thread.
class CellFn {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, CellFn>)
  CellFn(F& f) noexcept  // NOLINT: implicit on purpose
      : obj_(static_cast<void*>(&f)),
        call_([](void* o, size_t i, Ctx& c) -> Result<Array> { return (*static_cast<F*>(o))(i, c); }) {}
  Result<Array> operator()(size_t i, Ctx& c) const { return call_(obj_, i, c); }

 private:
  void* obj_;
  Result<Array> (*call_)(void*, size_t, Ctx&);
};

// Runs job(0) ... job(n-1): in order on this thread with ctx (the first error
// stops the loop), or, when there are at least two cells, the verb is pure,
// the work is large enough and the pool has two threads, as parallel jobs each
// with a context of its own (a failing cell stops the cells not yet started;
// the error is the one the serial loop meets first). Results come back in
// cell order.
Result<std::vector<Array>> each_cell(size_t n, uint64_t work, Purity pure, Ctx& ctx, CellFn job);
// The same, the results in a Vec (the elements of a box array, or assemble's input).
Result<Vec<Array>> each_cell_vec(size_t n, uint64_t work, Purity pure, Ctx& ctx, CellFn job);

// Each's results, bare, as the enclosures of the cells assembled over the
// frame: the boxes of the result directly when every one would be enclosed.
Result<Array> each_results(std::span<const Dim> frame, Vec<Array> results, EncloseMode mode, Span span);

// The atoms of a loop's cells counted as they are made, so that a result past
// the element ceiling is refused before the rest is built: `items` cells of
// the largest so far (padded into one array), or all cells together (kept
// apart in boxes). Safe to call from parallel jobs.
class CellCeiling {
 public:
  CellCeiling(uint64_t items, bool padded, Span span) : items_(items), padded_(padded), span_(span) {}
  Result<void> add(const Array& cell);

 private:
  uint64_t items_;
  bool padded_;
  Span span_;
  std::atomic<uint64_t> total_{0};
};

// x u y for the verbs that carry cell ranks (primitives, rank, each,
// shift-fill, cut, prefix and suffix windows, the series dyad).
Result<Array> dyad_ranked(const Verb& v, const Array& x, const Array& y, Ctx& ctx, Span span);
// A primitive's monad over the first k axes of y (k at least 1).
Result<Array> prim_monad_frame(const Prim& p, size_t k, bool pure, const Array& y, Ctx& ctx, Span span);
// u"r y.
Result<Array> rank_monad(const Verb& u, int64_t r, Purity pure, const Array& y, Ctx& ctx, Span span);

// Whether J's open leaves an empty boxed argument as it is.
bool opens_to_itself(const Prim& p, const Array& y, bool apl);

// ---- fills for empty frames

// The cell a verb is tried on over an empty frame: the first real cell when
// the frame has none of its axes 0, else a cell of fill elements (none past
// 2^20 atoms, or when the verb is impure).
std::optional<Array> fill_cell(const Array& a, size_t k, bool pure);
// An array of a's shape holding boolean zeros.
Array numeric_like(const Array& a);
// An empty result over `frame` typed by one trial of u on the cell; only a
// trial past the ceiling or interrupted is an error.
Result<Array> empty_frame(std::span<const Dim> frame, DType dflt, const std::optional<Array>& cell, bool retry,
                          Ctx& ctx, const Verb& u, Span span);
// Whether a trial on fill ran past the ceiling (or out of memory or stack) or
// was interrupted: it cannot type the result, and its error is the result.
bool trial_refused(const Error& e);
// Whether a failure on a fill cell is a real refusal of the shape.
bool shape_refusal(const Error& e, bool scalar, bool has_atoms);
// An empty array of this shape and element type.
Array empty_of(std::span<const Dim> shape, DType t);

// ---- texts

std::string one_rank(int64_t r);
std::string rank_str(const Ranks& ranks);
std::string show_shape(std::span<const Dim> dims);
std::vector<uint64_t> strides(std::span<const Dim> dims);

}  // namespace rarare::verb
