// Character classes of the J lexer over Unicode scalar values.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace rarare::frontend::j {

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// A character above U+007F that is a letter or a digit of some script.
bool is_alnum_non_ascii(char32_t c);

// The character that starts at byte `pos` of valid UTF-8 text; `pos` moves
// past it. A malformed byte reads as itself, one byte long.
char32_t next_char(std::string_view text, size_t& pos);
// The scalar values of UTF-8 text, each invalid byte read as U+FFFD.
std::u32string decode_lossy(std::string_view text);
// Appends the UTF-8 encoding of `c`.
void append_utf8(std::string& out, char32_t c);

}  // namespace rarare::frontend::j
