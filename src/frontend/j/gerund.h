// Gerund operands: telling a gerund from another noun at parse time, and reading its verbs back.
#pragma once
#include <vector>

#include "array/array.h"
#include "frontend/j/frag.h"
#include "frontend/j/names.h"
#include "ir/ar.h"

namespace rarare::frontend::j {

// A boxed array of at least one element whose every box holds an atomic
// representation.
bool is_gerund(const Array& a);

// The operand's value is known at parse time, has at least two elements
// and is a gerund.
bool gerund_operand(const Frag& f, const Names& names);

// The fragment a representation stands for, built as a sentence would build it.
Result<Frag> ar_frag(const Ar& ar, const Names& names, Span span);
// The verb of one boxed representation.
Result<VerbPtr> ar_verb(const Array& box, const Names& names, Span span);
// The verbs of a gerund operand (a verb operand gives itself).
Result<std::vector<VerbPtr>> gerund_verbs(const Frag& f, const Names& names, Span span);

}  // namespace rarare::frontend::j
