// The dyadic primitive table: one row per dyadic code, and the per-cell dyad of ranked verbs.
#pragma once
#include <string_view>

#include "array/array.h"
#include "array/error.h"
#include "verb/core/assemble.h"
#include "verb/core/ctx.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// The family that implements a primitive code.
enum class Family : uint8_t {
  Core, Scalar, Structure, Select, Reduce, Scan, Window, Operator, Format, Math, Foreign, Sparse, Refusal,
};
std::string_view family_name(Family f);

// x u y on one pair of cells, for the verbs with cell ranks.
Result<Array> dyad_cell(const Verb& v, const Array& x, const Array& y, Ctx& ctx, Span span);
// dyad_cell for the shape and type of the result alone. With y_fill (every
// atom of y the same fill element) an infix of a pure verb makes no framed
// result: windows of one length hold the same atoms.
Result<ArrayForm> dyad_cell_form(const Verb& v, const Array& x, const Array& y, bool y_fill, Ctx& ctx, Span span);
// The table's case for a primitive's dyadic code (after the effects and settings).
Result<Array> dyad_prim(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);

// A dyadic table entry: the primitive, the cells, the context, the span.
using DyadEntry = Result<Array> (*)(const Prim&, const Array&, const Array&, Ctx&, Span);

struct DyadRow {
  DyadTag tag;
  Family family;
  DyadEntry entry;  // null: the family is not built yet (NotYet with the spelling)
};
// The row of a code.
const DyadRow& dyad_row(DyadTag t);

}  // namespace rarare::verb
