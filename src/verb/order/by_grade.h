// The selection of a list by its own grade, answered by sorting the list.
// Calls core and the order family.
#pragma once
#include <optional>

#include "array/array.h"
#include "verb/core/keys.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// y[⍋y] or y[⍒y] as the hook (select⍨ grade) applied to y: y sorted when f
// selects items along the first axis of a list, g grades up or down with
// the same origin, and y is a dense list on the sorting paths; none
// otherwise, and the caller applies the hook.
std::optional<Array> try_sort_by_own_grade(const Verb& f, const Verb& g, const Array& y, const SearchCfg& cfg);

}  // namespace rarare::verb
