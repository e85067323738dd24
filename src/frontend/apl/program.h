// The APL program parse: token lines dispatched to statements, conditionals and definitions.
#pragma once
#include <string>
#include <string_view>

#include "frontend/apl/token.h"

namespace rarare::frontend::apl {

// The source text of one line of a ∇ definition: from its first token (or,
// with `keep_indent`, from the start of its source line when only blanks
// and tabs come before the token) to its last token's end, trailing white
// space cut. Text after the last token is not included.
std::string written_text(std::string_view source, const Line& tokens, bool keep_indent);

}  // namespace rarare::frontend::apl
