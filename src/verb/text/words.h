// Word formation (;: y) and the sequential machine (x ;: y).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "array/array.h"
#include "array/error.h"

namespace rarare::verb {

// The J words of a character list, each boxed as it stands.
Result<Array> words(const Array& y, Span span);
// The words of a text as texts; none when words fails or a word is not bytes.
std::optional<std::vector<std::string>> words_of(std::string_view text);
// Runs the machine x = f ; s ; m ; ijrd over the atoms of y.
Result<Array> sequential_machine(const Array& x, const Array& y, Span span);
// The result of form f from the words (start, length, cell) and the trace.
Array sequential_result(int64_t f, Vec<int64_t> words, Vec<int64_t> trace, const Array& y);

}  // namespace rarare::verb
