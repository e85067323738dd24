// Execute (J ". and APL ⍎) and numbers from text (J x ". y).
#pragma once
#include <optional>
#include <span>
#include <string_view>

#include "array/array.h"
#include "array/error.h"
#include "verb/core/ctx.h"

namespace rarare::verb {

// Runs a character list as a fragment of the running program's language.
Result<Array> execute(const Array& y, bool apl, Ctx& ctx, Span span);
// The value of a J text that is one whole number of at most 18 decimal
// digits, an optional `_` before them: an integer atom, Boolean for 0 and 1.
// Other texts decline.
std::optional<Array> try_decimal_text(std::span<const char32_t> text);
// Compiles and runs text as J or APL in the caller's context.
Result<Array> execute_source(std::string_view text, bool apl, Ctx& ctx, Span span);
// The error an application reports for an error inside executed text.
Error nested_error(Error inner, std::string_view text, Span span);
// The blank-separated words of y as J numbers, x for each word that does not read.
Result<Array> parse_numbers(const Array& x, const Array& y, Span span);

}  // namespace rarare::verb
