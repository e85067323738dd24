// Amendment: J amend and its gerund forms, APL indexed assignment and the at operator.
#pragma once
#include <optional>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// x m} y: a copy of y whose items (unboxed m) or cells (boxed m) named by m
// hold x's atoms, both brought to their common element type first.
Result<Array> amend(const Array& m, const Array& x, const Array& y, const NearInt& near, Span span);
// amend over a y the caller gives up: its storage is written in place when
// nothing else holds it, and copied first otherwise. y is taken only once
// every check has passed; after a failure it holds what it held.
Result<Array> amend_into(const Array& m, const Array& x, Array&& y, const NearInt& near, Span span);

// x g} y with the gerund's verbs: values, index and array from the three verbs.
Result<Array> amend_gerund(const std::vector<VerbPtr>& verbs, const Array& x, const Array& y, Ctx& ctx, Span span);
// g} y: item select with the index and array that two or three verbs give.
Result<Array> amend_gerund_monad(const std::vector<VerbPtr>& verbs, const Array& y, Ctx& ctx, Span span);

// name[i;j;...]←v: target with the elements the slots select (one slot per
// axis; an absent slot is the whole axis) replaced by v, a scalar, an array
// of one element or an array of the selection's shape. Positions are in `origin` and never wrap. The
// target's storage is written in place when nothing else holds it; it is
// taken only once every check has passed.
Result<Array> amend_at(Array&& target, const std::vector<std::optional<Array>>& slots, const Array& v, int64_t origin,
                       const NearInt& near, Span span);

// (a@p) y, (f@p) y, (a@g) y, (f@g) y: items of y replaced at positions in the
// run's index origin, or where g y is set.
Result<Array> at(const Operand& left, const Operand& right, const Array& y, Ctx& ctx, Span span);

}  // namespace rarare::verb
