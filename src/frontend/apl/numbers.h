// APL numeric literals: one number with ¯, fraction, exponent; number vectors and their tokens.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "array/array.h"
#include "array/error.h"
#include "frontend/apl/token.h"

namespace rarare::frontend::apl {

// One number as read.
struct LexedNumber {
  bool is_int = false;
  int64_t int_value = 0;    // meaningful when is_int
  double float_value = 0;
  size_t end = 0;           // the byte after the number
};

// Whether a number starts at byte `pos`: a digit, ¯ then a digit, ¯ then a
// point and a digit, or a point and a digit. False off a character boundary
// and at the end.
bool num_start(std::string_view text, size_t pos);

// Appends the ASCII digits from `pos` on to `buf`; the position after them.
size_t take_digits(std::string_view text, size_t pos, std::string& buf);

// Reads one number at `start`; `offset` shifts the spans of errors.
Result<LexedNumber> lex_number(std::string_view text, size_t start, size_t offset);

// Reads the number vector starting at `pos` (a number start) and appends its
// token to `line`, or two tokens when a bracket follows a vector of two or
// more numbers (the last number then stands alone). Gives the position after
// the last number.
Result<size_t> lex_numbers(std::string_view text, size_t pos, size_t offset, Line& line);

}  // namespace rarare::frontend::apl
