// The quoted form in which messages echo a caller's text.
#pragma once
#include <string>
#include <string_view>

namespace rarare::py {

// `text` (UTF-8) in double quotes: a quote and a backslash are escaped with a
// backslash; tab, carriage return, line feed and NUL become \t \r \n \0; a
// character that is not printable, or a combining mark that extends the
// previous character, becomes \u{hex}; everything else stands unchanged.
std::string quoted(std::string_view text);

}  // namespace rarare::py
