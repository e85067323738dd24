// The front ends as the compile entry calls them: source parts and rules in, statements out.
#pragma once
#include <vector>

#include "array/error.h"
#include "ir/compile.h"
#include "ir/expr.h"
#include "ir/rules.h"

namespace rarare::frontend::j {
// J statements of the source; each hole segment becomes a Param node with the
// segment's name index; spans count bytes of parts.text.
// `known` names verbs of the environment the statements will run in.
Result<std::vector<ir::ExprPtr>> parse(const ir::SourceParts& parts, const ir::Rules& rules,
                                       const ir::KnownNames* known = nullptr);
}  // namespace rarare::frontend::j

namespace rarare::frontend::apl {
// APL statements of the source, on the same terms as j::parse.
Result<std::vector<ir::ExprPtr>> parse(const ir::SourceParts& parts, const ir::Rules& rules,
                                       const ir::KnownNames* known = nullptr);
}  // namespace rarare::frontend::apl
