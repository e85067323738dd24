// The APL glyph table: every primitive function glyph as a finished verb, every operator glyph as its code.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

#include "array/error.h"
#include "frontend/apl/token.h"
#include "ir/rules.h"

namespace rarare::frontend::apl {

// A glyph's token and the byte after the last character it took.
struct GlyphHit {
  Tok::Node tok;
  size_t end = 0;
};

// The token of the glyph `c`, which ends at byte `next` of `text` (a digraph
// ⊤∧ or ∘. takes more of the text). None for a character the table does not
// hold; the refused glyphs ⌶ and & fail as not supported, at `span`.
Result<std::optional<GlyphHit>> glyph_token(char32_t c, std::string_view text, size_t next, const ir::Rules& rules,
                                            Span span);

}  // namespace rarare::frontend::apl
