// The APL lexer: source parts into lines of tokens, glyphs, numbers and system names resolved.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "array/error.h"
#include "frontend/apl/token.h"
#include "ir/compile.h"
#include "ir/rules.h"

namespace rarare::frontend::apl {

// What the lexer carries from one text part to the next, so that a hole
// interrupts neither a comment nor a dfn.
struct LexState {
  std::vector<Line> lines;  // finished lines, none of them empty
  Line current;
  bool comment = false;     // from ⍝ to the end of the source line
  size_t depth = 0;         // open braces
  uint32_t nesting = 0;     // open parentheses and brackets of the line
};

// The lines of the whole source: each line ends at a newline or ⋄ outside
// braces; holes become Hole tokens; empty lines are dropped.
Result<std::vector<Line>> lex(const ir::SourceParts& parts, const ir::Rules& rules);

// Lexes one text part whose first byte lies at `offset` in the joined source
// into the state.
Result<void> lex_text(std::string_view text, size_t offset, const ir::Rules& rules, LexState& state);

// The canonical spelling of a control word (letters without the colon,
// matched without regard to ASCII case), or none.
std::optional<std::string_view> control_word(std::string_view letters);

}  // namespace rarare::frontend::apl
