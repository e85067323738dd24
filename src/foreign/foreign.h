// The foreign conjunction's data conversions: binary representations (3!:1
// 3!:2 3!:3), byte forms (3!:4 3!:5), CRC-32 (128!:3) and the numbered
// conversions of x ⎕CR y (hexadecimal, base 64, UTF-8). May call array and fmt.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "array/array.h"
#include "array/error.h"

namespace rarare::foreign {

// The bytes an argument stands for (characters 0 to 255); `name` heads the messages.
Result<std::string> byte_string(const Array& a, std::string_view name, Span span);
// Bytes as a character list.
Array chars_of_bytes(std::string_view bytes);

Result<Array> binary_rep(const Array& y, Span span);
Result<Array> from_binary_rep(const Array& y, Span span);
Result<Array> hex_rep(const Array& y, Span span);

// The conversion code of x 3!:4 y and x 3!:5 y.
Result<int64_t> byte_conversion_kind(const Array& x, std::string_view name, Span span);
Result<Array> int_bytes(int64_t code, const Array& y, Span span);
Result<Array> float_bytes(int64_t code, const Array& y, Span span);
Result<Array> crc32(const Array& y, Span span);
// The CRC-32 of zlib and PNG.
uint32_t crc32_of(std::string_view bytes);

// RFC 4648 base 64 with padding.
std::string to_base64(std::string_view bytes);
// x ⎕CR y, the numbered conversions.
Result<Array> char_rep_dyad(const Array& x, const Array& y, const NearInt& near, Span span);

// 8!:0, 8!:1 and 8!:2 (member 0, 1, 2), with a width.decimals text or none.
Result<Array> format_foreign(const Array& y, int member, const std::optional<std::string>& spec, Span span);

// A character between single quotes, escaped, for messages.
std::string quoted_char(char32_t c);

}  // namespace rarare::foreign
