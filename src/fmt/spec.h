// Format by specification: J's x ": y (width j decimals per column) and APL's
// x ⍕ y (width, precision pairs), with the field texts both build on.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "array/array.h"
#include "array/error.h"
#include "fmt/numbers.h"

namespace rarare::fmt {

// The largest decimal count a field may ask for; more is refused.
inline constexpr uint64_t kMaxDecimals = 65535;

// J: every element of the numeric y in a field set by its column's value of x.
Result<Array> format_spec_j(const Array& x, const Array& y, const PrintOptions& o, Span span);
// APL: every element of the simple y in a field set by its column's pair of x;
// `padded` is the padded setting of the format dialect option.
Result<Array> format_spec(const Array& x, const Array& y, const PrintOptions& o, bool padded, Span span);

// One J field: v with `decimals` digits after the point, fixed or in
// exponent form, the negative sign written as `sign`.
std::string format_field(uint64_t decimals, bool exponential, char32_t sign, double v);
// The unsigned text of m >= 0 with exactly d decimals.
std::string fixed_digits(uint64_t d, bool padded, double m);
// Exactly n significant digits of m >= 0 and the power of ten of the first.
std::pair<std::string, int64_t> scaled_digits(uint64_t n, double m);
// An unsigned decimal text rounded half up to d decimals.
std::string round_decimal_text(std::string_view t, uint64_t d);

}  // namespace rarare::fmt
