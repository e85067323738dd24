// Number bases: J's base value and antibase (#. #:), binary digits, and APL's
// decode and encode (⊥ ⊤) over whole radix arrays, with their shared lists.
#pragma once
#include <cstdint>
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
// The routes of whole arrays, for a rank loop whose cells share one radix list
// (or the monad's 2s). None for anything they do not take, and for any cell
// the cell route must decide (an overflow, a NaN sum, counts that differ):
// - x #. y over the rows of y (rank 2 or more): Boolean or integer digits in
//   Boolean or integer radices in 64 bits; float digits or radices in floats;
// - x #: y for every atom of Boolean or integer y in a Boolean or integer list x.
std::optional<Array> decode_rows(const Array* x, const Array& y, bool by_smaller, bool nan_wins);
std::optional<Array> encode_atoms(const Array& x, const Array& y);
// x ⊥ y and x ⊤ y.
Result<Array> decode_apl(const Array& x, const Array& y, Span span);
Result<Array> encode_apl(const Array& x, const Array& y, bool by_smaller, Span span, double tol);

// One value's digits in the radices (read last to first); returns what is
// left after the first radix.
double encode_one(const std::vector<double>& radices, std::vector<double>& digits, bool by_smaller, double value,
                  double tol);
// The float weighted sum of n digits in n radices by Horner's rule, the
// products under the tolerance flags; nan_in is set when a digit or a radix
// is NaN. One compiled copy, so that every route gives the same bits.
[[gnu::noinline]] double float_weighted_sum(const double* radices, const double* digits, size_t n, bool by_smaller,
                                            bool nan_wins, bool& nan_in);
// The digits of v in n whole radices (read last to first) into out[i * stride],
// in 128 bits: each remainder takes its radix's sign and a zero radix keeps
// the rest. False when a digit leaves 64 bits.
template <class Radix>
bool whole_value_digits(Radix radix, size_t n, __int128 v, int64_t* out, size_t stride) {
  for (size_t i = n; i-- > 0;) {
    const __int128 r = radix(i);
    __int128 d;
    if (r == 0) {
      d = v;
      v = 0;
    } else if (r > 0 && v >= 0 && r <= INT64_MAX && v <= INT64_MAX) {
      // Both in 64 bits and not negative: the machine's division.
      const uint64_t a = static_cast<uint64_t>(v), b = static_cast<uint64_t>(r);
      d = static_cast<__int128>(a % b);
      v = static_cast<__int128>(a / b);
    } else {
      d = v % r;
      if (d != 0 && ((d < 0) != (r < 0))) d += r;
      v = (v - d) / r;
    }
    if (d < INT64_MIN || d > INT64_MAX) return false;
    out[i * stride] = static_cast<int64_t>(d);
  }
  return true;
}
// I64 data when allowed and every value is whole and within 64 bits, else F64.
Data narrow(Vec<double> values, bool allow);
// A complex array of this shape, real (then integer) when no imaginary part is left.
Array complex_shaped(Shape shape, Vec<Complex> values);
// The values as 128-bit whole numbers, or none.
std::optional<std::vector<__int128>> whole_i128_vec(const Array& a);

}  // namespace rarare::verb
