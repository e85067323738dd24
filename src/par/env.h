// Reading the process environment: UTF-8 checks and Unicode white-space trimming.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace rarare::par {

// The value of an environment variable, or none when it is unset or its
// bytes are not valid UTF-8.
std::optional<std::string> env_text(const char* name);

// The text without the characters of the Unicode White_Space property at
// either end, read as UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool valid_utf8(std::string_view text);

}  // namespace rarare::par
