// The monadic primitive table: one row per monadic code, and the door that applies it to one cell.
#pragma once
#include <cstdint>
#include <optional>

#include "array/array.h"
#include "array/error.h"
#include "verb/core/ctx.h"
#include "verb/core/dyad_table.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// The primitive's monad on y as one cell, with the language's settlements
// (APL tightens mixed results; J types results over empty data).
Result<Array> monad_op(const Prim& p, const Array& y, Ctx& ctx, Span span);
// The table itself.
Result<Array> monad_op_inner(const Prim& p, const Array& y, Ctx& ctx, Span span);

// The element type a monadic code gives over empty data, where the code fixes it.
std::optional<DType> empty_monad_type(MonadTag code, uint8_t payload, DType y);
// n zeros of type t (none for characters, symbols and boxes when n > 0).
std::optional<Data> empty_of_type(DType t, size_t n);

using MonadEntry = Result<Array> (*)(const Prim&, const Array&, Ctx&, Span);

struct MonadRow {
  MonadTag tag;
  Family family;
  MonadEntry entry;  // null: the family is not built yet (NotYet with the spelling)
};
const MonadRow& monad_row(MonadTag t);

}  // namespace rarare::verb
