// The cut family: key and oblique, APL key, the cut conjunction (frets, sub-arrays, tessellation) and stencil.
// May call the evaluation core, the reductions' item sections, search's hashed classification and order's item selection.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "array/array.h"
#include "verb/core/assemble.h"
#include "array/error.h"
#include "array/tol.h"
#include "verb/core/verb.h"
#include "verb/search/window.h"

namespace rarare::verb {

struct EvalCfg;

// ---- grouping (group.cpp)

// One group of equal key items: its first position and all its positions, ascending.
struct Group {
  uint64_t first = 0;
  std::vector<uint64_t> positions;
};

// The group number of every item of the key array (a scalar is one item) and
// the number of groups, numbered in order of first occurrence. Exact keys go
// through the hashed classification (equality confirmed on the values); the
// rest are matched against each group's first item under tol.
using GroupIds = windowed::Groups;
GroupIds group_ids(const Array& keys, const Tol& tol);
// The groups of the key array's items, in order of first occurrence.
std::vector<Group> group_positions(const Array& keys, const Tol& tol);

// The operator of x u/. y that the typed folds serve: u a fold (J's u/, APL's
// f/) of + <. >. over a list y; none otherwise.
std::optional<ScalarDyad> key_fold_op(const Verb& u, const Array& y);

// x u/. y for u a reduce of + <. >. over a list: one pass folding each item
// into its group's slot. None when the types or the operator have no typed
// fold, or an integer sum overflows.
std::optional<Array> try_key_fold(const Verb& u, const GroupIds& groups, const Array& y);

// ---- small-range integer keys (direct.cpp)

// The groups of Boolean or integer keys (a list) through a table indexed by
// value, when their range is small; false (g untouched) otherwise.
bool group_direct(const Array& keys, GroupIds& g);
// x #/. y and the typed folds of key over a Boolean or integer list x of a
// small range; none when the range, the types or u do not fit, or an integer
// sum overflows. The answers of group_ids with try_key_fold.
std::optional<Array> try_key_direct(const Verb& u, const Array& x, const Array& y);

// ---- key and oblique (key.cpp)

// x u/. y: u applied to the items of y grouped by equal items of x.
Result<Array> key(const VerbPtr& u, const Array& x, const Array& y, Ctx& ctx, Span span);
// u/. y: u applied to each oblique line of a table (each item of a list).
Result<Array> oblique(const VerbPtr& u, const Array& y, Ctx& ctx, Span span);
// The empty result of key or oblique: typed by u on an empty cell when u is
// pure and succeeds there, else an empty integer array of shape 0 0; a trial
// refused (past the ceiling, interrupted) is the error.
Result<Array> no_cells(const Verb& u, std::span<const Dim> item_shape, DType t, Ctx& ctx, Span span);
// x f⌸ y and f⌸ y (y null): f applied to each key and its values (its
// positions); a dfn {g ⍵} whose g key's typed folds or tally serve takes them.
Result<Array> key_pairs(const VerbPtr& f, const Array& keys, const Array* y, Ctx& ctx, Span span);

// ---- cuts (cut.cpp, subarray.cpp, tessellate.cpp)

// Piece ranges: (start, end exclusive) item indices.
using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// u;.n y and x u;.n y (x null for the monad).
Result<Array> cut(const VerbPtr& u, const Array* x, const Array& y, int64_t code, Ctx& ctx, Span span);
// The pieces that a fret list marks under code 1, _1, 2 or _2.
Ranges cut_ranges(std::span<const uint8_t> frets, int64_t code);
// The pieces of x u;.code y for a fret list or atom x under code 1, _1, 2 or
// _2, as item ranges of y; none when x is not one fret list, is not valid, or
// makes no piece.
std::optional<Ranges> fret_ranges(const Array& x, const Array& y, int64_t code);
// The element type of an empty cut result of u over data of type t, when
// the J rules fix one (a reduce of a scalar function), else none.
std::optional<DType> cut_empty_dtype(const Verb& u, DType t, const EvalCfg& cfg, Span span);
// A result without atoms of a cut of an argument without atoms, retyped by cut_empty_dtype.
Array retype_empty_cut(Array result, const Verb& u, const Array& y, const EvalCfg& cfg, Span span);

// A cut rectangle read from x: origins (absent for a list x) and sizes.
struct Rectangle {
  std::optional<std::vector<int64_t>> origins;
  std::vector<int64_t> sizes;
};
Result<Rectangle> rectangle(const Array& x, Span span);
// The block of y at the starts with the signed lengths (a negative length
// reverses its axis); axes past the lists are taken whole.
Result<Array> subarray(const Array& y, std::span<const int64_t> starts, std::span<const int64_t> lengths, Span span);
// x u;.n y with boxed frets, one box per leading axis.
Result<Array> per_axis_cut(const VerbPtr& u, const Array& x, const Array& y, int64_t code, Ctx& ctx, Span span);
// The code-0 cut: u on y reversed (x null) or on the block x names.
Result<Array> cut_block(const VerbPtr& u, const Array* x, const Array& y, Ctx& ctx, Span span);
// Codes 3 and _3: u on every window of a tiling of y.
// With form set (y a fill: every atom the same element), only the form of
// the framed result is made, into form, and the array returned is empty.
Result<Array> tessellate(const VerbPtr& u, const Array* x, const Array& y, int64_t code, Ctx& ctx, Span span,
                         std::optional<ArrayForm>* form = nullptr);

// The verb that piece j goes to: verb j mod m of a cyclic gerund, else u.
const Verb& piece_verb(const Verb& u, size_t j);

// Results of pieces gathered one by one: fails as soon as their atoms pass the element ceiling.
class PieceResults {
 public:
  explicit PieceResults(size_t expected) { results_.reserve(expected); }
  Result<void> add(Array r, Span span);
  std::vector<Array> take() { return std::move(results_); }

 private:
  std::vector<Array> results_;
  unsigned __int128 atoms_ = 0;
};

// ---- stencil (stencil.cpp)

// f⌺sizes y: f on the neighbourhood of every position of y's leading axes,
// padded with fills past the edges.
Result<Array> stencil(const VerbPtr& f, std::span<const int64_t> sizes, const Array& y, Ctx& ctx, Span span);

}  // namespace rarare::verb
