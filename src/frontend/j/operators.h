// The J conjunctions with noun specifications and gerund operands, and their operand readers.
#pragma once
#include "array/array.h"
#include "array/error.h"
#include "frontend/j/frag.h"
#include "frontend/j/names.h"
#include "ir/rules.h"
#include "verb/core/verb.h"

namespace rarare::frontend::j {

// The mode of u^:n from its count.
Result<verb::Power> power_spec(const Array& n, Span span);
// The builder of a deferred u^:n.
Result<VerbPtr> built_power(const VerbPtr& u, const Array& n, Span span, const ir::Rules&);
// The obverse of v, or the Language error naming v.
Result<VerbPtr> obverse_of(const VerbPtr& v, Span span);

Result<Frag> power_conj(Frag left, Frag right, Span span);
Result<Frag> tie_conj(Frag left, Frag right, const Names& names, Span span);
Result<Frag> agenda_conj(Frag left, Frag right, const Names& names, Span span);
Result<Frag> evoke_conj(Frag left, Frag right, const Names& names, Span span);
// u L: n, or u S: n when spread.
Result<Frag> level_conj(Frag left, Frag right, bool spread, Span span);
// F.. F.: F:. F:: by spelling.
Result<Frag> fold_conj(Frag left, Frag right, std::string_view spelling, Span span);
Result<Frag> fold_stop_conj(Frag left, Frag right, Span span);

}  // namespace rarare::frontend::j
