// The passes whose full forms come with dfns and axis brackets: for now they
// leave lines without braces or axis brackets unchanged and refuse the rest.
#pragma once
#include "array/error.h"
#include "frontend/apl/token.h"
#include "ir/rules.h"

namespace rarare::frontend::apl {

// Every function followed by a bracket joined with it into one token. An
// axis bracket fails as not supported.
Result<Line> fold_axes(Line line, const ir::Rules& rules);

// The text of a verb without its rank wrappers (⌽ rather than its rank-1 form).
std::string bare_name(const verb::Verb& v);

}  // namespace rarare::frontend::apl
