// The reduce family: insert over items, identities, the flat and lane folds and their per-level
// kernels. Calls core, scalar, array and par.
//
// Insert over items: the monadic fold, its identities, APL's per-position fold, n-wise windows and item sections.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "verb/core/ctx.h"
#include "verb/scalar/scalar.h"
#include "verb/core/verb.h"
#include "verb/reduce/typed.h"

namespace rarare::verb {

// u/ y: the fold from the right over the items of y, the identity of u when
// y has no items (the Domain error "empty reduction has no identity for u"
// when u has none).
Result<Array> insert_monad(const VerbPtr& u, const Array& y, Ctx& ctx, Span span);

// n copies of the identity element of u as the operand of insert (APL values
// when apl is set), or none when u has no identity.
std::optional<Data> reduce_identity(const Verb& u, size_t n, bool apl);

// APL's fold of u over the first axis of y (rank 1 or more, at least two
// items): each atom position is folded on its own, atoms opened before u sees
// them, each result enclosed unless a simple scalar; framed by the item shape.
Result<Array> item_fold(Ctx& ctx, const VerbPtr& u, const Array& y, Span span);

// The element type of the fold by op of items that hold no atoms.
DType empty_cell_fold_dtype(ScalarDyad op, DType t, const EvalCfg& cfg, Span span);

// The window size read from x for an axis of n items: an infinity is n + 1
// (positive) or the smallest 64-bit value (negative); the Domain or Length
// error when x is not one integer.
Result<int64_t> window_size(const Array& x, size_t n, const NearInt& near, Span span);

// APL's x f/ y: f/ applied to each window of |x| consecutive items of y
// (each window reversed when x is negative).
Result<Array> nwise(const VerbPtr& u, const Array& x, const Array& y, Ctx& ctx, Span span);

// op/ applied to each of the pieces, lists of atoms of type t (a piece of no
// atoms stands for an empty list, one of one atom for that atom): the atoms
// that insert_monad answers for the pieces one by one, in the type their
// assembly gives. None when op or t has no typed fold, a fold declines (an
// overflow, a NaN made), or the answers' types do not join as Booleans into
// one other type.
std::optional<Data> fold_pieces(ScalarDyad op, DType t, std::span<const Piece> pieces, bool apl);
// The piece of len atoms of numeric data d from atom start.
Piece piece_at(const Data& d, size_t start, size_t len);
// The pieces [start, end) of numeric data d.
std::vector<Piece> pieces_of(const Data& d, std::span<const std::pair<uint64_t, uint64_t>> ranges);
// The operator of u when u is a fold by a primitive scalar function (J's u/,
// APL's f/ with its n-wise dyad), else none.
std::optional<ScalarDyad> scalar_fold_op(const Verb& u);
// u seen through ranks that take a whole list (APL's f/ is f/ at rank 1).
const Verb& through_list_ranks(const Verb& u);

// ---- item sections

// Items [a, b) of a row-major array of rank 1 or more, as a view of its storage.
Array section(const Array& y, size_t a, size_t b);

// Whether p appends (J , and ,: aside from ,. and APL's catenates).
bool appends(const Prim* p);
// A scalar as a one-item list; anything else row-major as it is.
Array as_items(const Array& y);

}  // namespace rarare::verb
