// J numbers: reading one numeric word, typing a list of them into an array,
// and reading the numbers of a whole text.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "array/array.h"
#include "array/bigint.h"
#include "array/complex.h"
#include "array/error.h"
#include "array/rat.h"

namespace rarare::frontend::j {

// One number as read; the alternatives stand in this order: integer, float,
// big integer, rational, complex.
using Num = std::variant<int64_t, double, BigInt, Rat, Complex>;

// Reads one numeric word (`_5`, `1e3`, `16bff`, `2r3`, `1j2`, `2ad90`, `1p1`,
// `123x`, ...). Errors are kind Parse, "invalid number: " + a text, at `span`.
Result<Num> parse_number(std::string_view text, Span span);
// Reads a piece written without base, exponential, complex, polar or
// rational notation (a piece that has such notation goes to parse_number).
// `word` is the enclosing word, named when the piece is empty.
Result<Num> plain_number(std::string_view piece, std::string_view word, Span span);
// An optional `_` and one or more decimal digits; failures name `word`.
Result<BigInt> whole_digits(std::string_view piece, std::string_view word, Span span);

// The float value: nearest float of an integer, big integer or rational;
// the real part of a complex number.
double as_f64(const Num& n);

// The array of the numbers in order: a scalar for one number, a list
// otherwise, typed by the widest kind present (all 0 or 1 gives booleans).
Array num_array(std::span<const Num> nums);

// Every blank-separated word of `text` read as a number, a word that does
// not read giving the first element of `dflt`; none when `dflt` has no
// element or its first element is not a number.
std::optional<Array> numbers_from_text(std::string_view text, const Array& dflt);

}  // namespace rarare::frontend::j
