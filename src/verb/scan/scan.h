// The scan family: prefixes, suffixes and scans, general and typed. Calls core, reduce, scalar, array
// and par.
//
// Prefixes, suffixes and scans: u applied to every prefix or suffix of the items of an array.
#pragma once
#include "array/array.h"
#include "array/error.h"
#include "verb/core/assemble.h"
#include "verb/core/ctx.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// u\ y (prefixes; also APL's scan f\ y, whose u is f/) or, with suffix set,
// u\. y: one result per item of y (a scalar counts as one item), item i being
// u applied to items 0..i or i..n-1, framed along a new leading axis.
Result<Array> runs(const VerbPtr& u, const Array& y, bool suffix, Ctx& ctx, Span span);
// runs on the fill cell of an empty frame (every item the same element), for
// the shape and element type of its result alone: the results are not framed
// into one array, and a fold over the prefixes or suffixes is one
// accumulation, not a fold of each.
Result<ArrayForm> runs_on_fill(const VerbPtr& u, const Array& fill, bool suffix, Ctx& ctx, Span span);

}  // namespace rarare::verb
