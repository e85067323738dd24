// Primitives that take their cell rank into their own loop: frame × cell as one strided pass in
// place of one application per cell. Each try_ declines (an empty optional) wherever the cell loop
// must run, and otherwise answers what the cell loop would have assembled, bit for bit; an argument
// the primitive would refuse is always declined, so errors come from the cell loop.
#pragma once
#include <cstddef>
#include <optional>

#include "array/array.h"
#include "verb/core/ctx.h"
#include "verb/core/rank.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// u applied to the cells of y below a frame of f axes (f at least 1).
std::optional<Result<Array>> try_cells_monad(const Verb& u, size_t f, const Array& y, Ctx& ctx, Span span);
// The ranked dyad v over agreed frames (lfl and rfl axes, at least one cell).
// Declines, or gives a shortage the cell loop would meet too.
std::optional<Result<Array>> try_cells_dyad(const Verb& v, const Array& x, const Array& y, size_t lfl, size_t rfl,
                                            const Agreement& ag, Ctx& ctx, Span span);
// The fold by the scalar dyad of ip along the last axis of y, below a frame of f axes: a width
// of 1 gives the column itself (for the folds whose one-item answer is the item), dense
// row-major rows the run folds. Declines otherwise.
std::optional<Array> try_fold_rows(const Prim* ip, const Array& y, size_t f);
// Whether u may count or fold each box of what v makes (the pattern of
// try_each_of_pieces, before the arguments are known).
bool counts_or_folds_each_box(const Verb& u, const Verb& v);
// u of x v y, where v boxes pieces of y (J's <;.k with frets, APL's x⊂y and
// x⊆y of a list) and u folds each box's list by a scalar function (J's u/&>
// and u/@>, APL's f/¨) or counts it (#&>, ≢¨): the answer read from the
// pieces of y without boxes. Declines wherever x v y would refuse, make no
// piece, or the fold of the boxes would decline.
std::optional<Array> try_each_of_pieces(const Verb& u, const Verb& v, const Array& x, const Array& y, Ctx& ctx);
// J's "."0@": and "."0&": of a non-negative integer or Boolean atom: its
// digits, Boolean when every one is 0 or 1, as the cells of the execute
// assemble. Declines any other verb or argument, and where the two
// applications would pass the nesting limit.
std::optional<Array> try_digits_of_atom(const Verb& u, const Verb& v, const Array& y, const Ctx& ctx);
// J's hook (-: |.) of a dense list of characters, integers or Booleans:
// whether the list reads the same reversed, compared in place. Declines any
// other verb or argument, under an axis or a fill, and where the two
// applications would pass the nesting limit.
std::optional<Array> try_matches_own_reverse(const Verb& f, const Verb& g, const Array& y, const Ctx& ctx);
// u applied to each atom of y (opened), enclosed by mode.
std::optional<Array> try_each_prim(const Verb& u, EncloseMode mode, const Array& y, Ctx& ctx, Span span);

}  // namespace rarare::verb
