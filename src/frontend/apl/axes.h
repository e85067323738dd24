// APL axis brackets: a function and the bracket after it joined into one
// derived function; the axis specification an axis value names.
#pragma once
#include <string>

#include "array/array.h"
#include "array/error.h"
#include "frontend/apl/token.h"
#include "ir/rules.h"

namespace rarare::frontend::apl {

// Every function followed by a bracket joined with it into one token.
Result<Line> fold_axes(Line line, const ir::Rules& rules);

// The 0-based axes (or the gap) an axis value names under an index origin.
Result<verb::AxisSpec> axis_spec(const Array& value, int64_t origin, Span span);

// Builders of f[k] and of f/[k] (and the scans).
Result<VerbPtr> built_axis(const VerbPtr& templ, const Array& value, Span span, const ir::Rules& rules);
Result<VerbPtr> built_fold_axis(const VerbPtr& templ, const Array& value, Span span, const ir::Rules& rules);

// The text of a verb without its rank wrappers (⌽ rather than its rank-1 form).
std::string bare_name(const verb::Verb& v);

}  // namespace rarare::frontend::apl
