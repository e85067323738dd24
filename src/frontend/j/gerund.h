// Gerund operands: telling a gerund from another noun at parse time.
#pragma once
#include "array/array.h"
#include "frontend/j/frag.h"
#include "frontend/j/names.h"

namespace rarare::frontend::j {

// A boxed array of at least one element whose every box holds an atomic
// representation. Until representations can be read back, a box counts as
// one when it holds characters (a spelled word) or a boxed pair headed by
// characters (a derived verb).
bool is_gerund(const Array& a);

// The operand's value is known at parse time, has at least two elements
// and is a gerund.
bool gerund_operand(const Frag& f, const Names& names);

}  // namespace rarare::frontend::j
