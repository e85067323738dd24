// Cells of element-wise verbs as whole-array passes: chains of scalar functions under rank or each,
// and scalar dyads whose cells meet by frame agreement.
//
// Each route answers what the cell loop would, bit for bit, or declines (an
// empty optional) and the caller runs the cells: on any failure of the whole
// pass (the loop then meets the error itself), for element types other than
// boolean, integer and float, for empty arguments, and when an integer step
// might have overflowed into floats (one overflowing cell makes the whole pass
// float, while the loop widens the other cells' exact integers).
#pragma once
#include <cstddef>
#include <optional>

#include "array/array.h"
#include "verb/core/ctx.h"
#include "verb/core/rank.h"
#include "verb/core/verb.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

// u applied to y whole, when u is built only from scalar functions, identity,
// bonds to atoms, trains and compositions of them (names resolved), or is
// floor, ceiling, root or logarithm atop such a chain (u@v, u&v): what u
// gives on every cell of rank cell_rank of y, framed. one_type: the caller
// keeps each cell's result apart (boxed), so all must be of one type.
std::optional<Array> try_scalar_chain(const Verb& u, const Array& y, size_t cell_rank, Ctx& ctx, Span span,
                                      bool one_type = false);

// x u y over the agreed frame of cells (left frame length lfl, right rfl) as
// one pass, for u built as try_scalar_chain's (definitions of both arguments
// too) and cells of one shape or an atom beside a cell: what u gives on every
// pair of cells, framed.
std::optional<Array> try_scalar_chain_dyad(const Verb& u, const Array& x, const Array& y, size_t lfl, size_t rfl,
                                           const Agreement& ag, Ctx& ctx, Span span, bool one_type = false);

// x f y over the agreed frame of cells (left frame length lfl, right rfl) as
// one broadcast pass: the argument with the shorter frame repeated along the
// other's extra frame axes, the shorter cell along the longer cell's axes (a
// sum, difference or product whose short side's atoms each meet a run of the
// other's reads both in place).
std::optional<Array> try_scalar_frames(ScalarDyad f, const Array& x, const Array& y, size_t lfl, size_t rfl,
                                       const Agreement& ag, Ctx& ctx, Span span);

// (f g h)"r y for a scalar function g between tines that give one atom a
// cell (tally, and the folds by + * <. >.): both tines over the whole frame,
// then g once.
std::optional<Array> try_fork_of_folds(const Verb& u, int64_t r, bool pure, const Array& y, Ctx& ctx, Span span);

}  // namespace rarare::verb
