// Number bases: J's base value and antibase (#. #:), binary digits, and APL's
// decode and encode (⊥ ⊤) over whole radix arrays, with their shared lists.
#pragma once
#include <optional>
#include <vector>

#include "array/array.h"
#include "array/error.h"

namespace rarare::verb {

// x #. y (x absent: the binary monad); one radix list and one digit list.
Result<Array> decode(const Array* x, const Array& y, bool by_smaller, bool nan_wins, Span span);
// The answer of decode when the digits have no elements.
Result<Array> decode_nothing(const Array* x, DType digit_type, Span span);
// x #: y: the digits of every value along a new first axis.
Result<Array> encode(const Array& x, const Array& y, bool by_smaller, Span span, double tol);
// #: y: binary digits along a new last axis, two's complement for negatives.
Result<Array> encode_bits(const Array& y, bool by_smaller, Span span, double ct);
// x ⊥ y and x ⊤ y.
Result<Array> decode_apl(const Array& x, const Array& y, Span span);
Result<Array> encode_apl(const Array& x, const Array& y, bool by_smaller, Span span, double tol);

// One value's digits in the radices (read last to first); returns what is
// left after the first radix.
double encode_one(const std::vector<double>& radices, std::vector<double>& digits, bool by_smaller, double value,
                  double tol);
// I64 data when allowed and every value is whole and within 64 bits, else F64.
Data narrow(Vec<double> values, bool allow);
// A complex array of this shape, real (then integer) when no imaginary part is left.
Array complex_shaped(Shape shape, Vec<Complex> values);
// The values as 128-bit whole numbers, or none.
std::optional<std::vector<__int128>> whole_i128_vec(const Array& a);

}  // namespace rarare::verb
