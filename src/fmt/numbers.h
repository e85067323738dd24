// The display text of one element, and the print options every display reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "array/complex.h"
#include "array/data.h"
#include "ir/rules.h"

namespace rarare::fmt {

// The print options. Field by field:
//   minus      the negative sign ("_" J, "¯" APL)
//   complex    the mark between the parts of a complex number ("j" J, "J" APL)
//   apl_boxes  nested arrays without rules, separated by blanks (APL)
//   bytes      characters below 256 are bytes of UTF-8 text (J byte strings)
//   apl_text   U+0000 stays in the final text (APL); removed otherwise
//   j_numbers  fixed notation for exponents -4 to precision-1 (J); otherwise
//              for exponents -5 to 11 (APL)
//   precision  significant digits of a float; 0 reads as 1, above 17 as 17
using PrintOptions = ir::DisplayOptions;

// The J setting (bytes unless Unicode strings are on), the APL setting, and
// the fixed J setting used by the explain report, b. and linear texts.
PrintOptions j_options(bool byte_text = true);
PrintOptions apl_options();
inline PrintOptions fixed_j_options() { return j_options(true); }

// The UTF-8 encoding of c appended to out; a value that is no Unicode scalar
// value (a surrogate, past U+10FFFF) is written as U+FFFD.
void push_utf8(std::string& out, char32_t c);

// The sign's UTF-8 encoding followed by the text.
std::string with_sign(std::string_view text, char32_t sign);
// The text without the zeros ending its fraction, and without the point when
// nothing is left after it; a text without "." is unchanged.
std::string trim_fraction(std::string_view text);

// Decimal digits; a negative value carries `minus` in front.
std::string format_i64(int64_t x, const PrintOptions& o);
// A float at the print precision, in fixed or exponent notation.
std::string format_f64(double x, const PrintOptions& o);
// Both parts, each with its own sign, with the complex mark between them.
std::string format_complex_parts(Complex z, const PrintOptions& o);
// The display text of element i (below the element count) of the storage.
// Boxes give the empty text: nested arrays are laid out elsewhere.
std::string format_atom(const Data& d, size_t i, const PrintOptions& o);
// The texts of the first n elements (n at most the element count), in order.
std::vector<std::string> format_atoms(const Data& d, size_t n, const PrintOptions& o);

}  // namespace rarare::fmt
