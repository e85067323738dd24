// The J lexer: one source line into fragments, and the character data of
// quoted text.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "frontend/j/frag.h"

namespace rarare::frontend::j {

// Lexes one line (without its line feed) whose first byte lies at `offset`
// in the whole source, appending its fragments to `out`. With `bytes` set a
// quoted literal holds the UTF-8 bytes of its text. Fragments appended
// before an error stay in `out`.
Result<void> lex_line(std::string_view text, size_t offset, bool bytes, std::vector<Frag>& out);

// The characters of UTF-8 text (its bytes when `bytes` is set) as a
// character list of shape [n], also for one character or none.
Array literal_text(std::string_view text, bool bytes);

// Each character replaced by the bytes of its UTF-8 encoding, one character per byte.
Vec<char32_t> literal_bytes(std::span<const char32_t> chars);

// The text a list of characters spells. With `bytes` set, characters below
// 256 are single bytes and larger ones their UTF-8 encoding, and the bytes
// are then read as UTF-8 (invalid sequences become U+FFFD).
std::string text_of_chars(std::span<const char32_t> chars, bool bytes);

// The static spelling of a control word ("if.", "end.", ...), or none.
std::optional<std::string_view> control_word(std::string_view word);

}  // namespace rarare::frontend::j
