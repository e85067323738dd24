// Byte forms of integers and floats, CRC-32, and the numbered conversions of
// x ⎕CR y between bytes, hexadecimal, base 64 and UTF-8.
#include <array>
#include <cstring>

#include "fmt/numbers.h"
#include "foreign/foreign.h"
#include "verb/text/unicode.h"

namespace rarare::foreign {

namespace {

// Converts between arrays and raw bytes, mostly by way of a std::string holding one byte per char.
// In int_bytes and float_bytes the sign of the code picks the direction: positive goes through
// to_bytes_list and writes, negative goes through byte_string and reads. char_rep_dyad fetches its
// argument with conversion_bytes or conversion_text, depending on the conversion, and works on the
// result. Bytes are widened through unsigned char, since a plain char may be negative. Apart from
// constant tables nothing is kept between calls.
Array int_list(Vec<int64_t> v) { return Array::from_i64(std::move(v)); }

// The list whose elements a writing form turns into bytes.
Result<Array> to_bytes_list(const Array& y, std::string_view name, Span span) {
  if (y.rank() >= 2)
    return fail(ErrorKind::Rank,
                std::string(name) + " writes the bytes of a list, not of an array of rank " + std::to_string(y.rank()),
                span);
  return y.densified().to_row_major();
}

Error width_error(std::string_view name, uint64_t w, size_t len, Span span) {
  return Error(ErrorKind::Length,
               std::string(name) + " reads " + std::to_string(w) + " bytes at a time, and " + std::to_string(len) +
                   " of them do not divide by " + std::to_string(w),
               span);
}

// The place of a character is its six-bit value: to_base64 indexes by it and 17 ⎕CR finds it by
// search. '=' is not in the list, so padding takes a branch of its own there.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Takes one element whatever its rank. The range of the code is left to int_bytes and float_bytes,
// which allow different ones.
Result<int64_t> byte_conversion_kind(const Array& x, std::string_view name, Span span) {
  auto v = x.densified().to_row_major().to_i64_vec();
  if (!v || v->size() != 1)
    return fail(ErrorKind::Domain, std::string(name) + " takes one whole number on the left, saying which conversion",
                span);
  return (*v)[0];
}

Result<Array> int_bytes(int64_t c, const Array& y0, Span span) {
  // Negated as unsigned, because the lowest int64_t has no positive counterpart.
  const uint64_t m = c < 0 ? uint64_t(0) - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
  if (m < 1 || m > 4)
    return fail(ErrorKind::Domain,
                "3!:4 converts at widths 1 2 3 4 and their negatives; " + std::to_string(c) + " is none of them", span);
  // Codes 2 and 4 share a width and write alike; they part on reading, where ¯2 gives signed and
  // ¯4 unsigned numbers.
  const size_t w = m == 1 ? 2 : m == 3 ? 8 : 4;
  if (c > 0) {
    RR_TRY(Array y, to_bytes_list(y0, "3!:4", span));
    std::optional<Vec<int64_t>> v;
    // An empty list may have any type, so it skips the conversion and writes nothing.
    if (y.count() == 0) v.emplace();
    else v = y.to_i64_vec();
    if (!v) return fail(ErrorKind::Domain, "3!:4 writes the bytes of whole numbers", span);
    std::string out;
    // Takes the low w bytes in two's complement, lowest first: code 1 writes ¯2 as 254 255, and
    // 65537 as 1 0 with the higher bits dropped.
    for (int64_t x : *v)
      for (size_t k = 0; k < w; ++k) out.push_back(static_cast<char>((static_cast<uint64_t>(x) >> (8 * k)) & 0xFF));
    return chars_of_bytes(out);
  }
  RR_TRY(std::string b, byte_string(y0, "3!:4", span));
  if (b.size() % w) return fail(width_error("3!:4", w, b.size(), span));
  Vec<int64_t> out;
  for (size_t i = 0; i < b.size(); i += w) {
    uint64_t u = 0;
    // Testing k before the decrement lets the unsigned counter run from w - 1 down to 0 and stop.
    for (size_t k = w; k-- > 0;) u = (u << 8) | static_cast<unsigned char>(b[i + k]);
    int64_t v;
    // Eight bytes fill the word already, and code ¯4 wants the unsigned value, so neither has a
    // sign to extend.
    if (w == 8 || m == 4) {
      v = static_cast<int64_t>(u);
    } else {
      const unsigned bits = static_cast<unsigned>(8 * w);
      const uint64_t sign = uint64_t{1} << (bits - 1);
      // Extends the sign without a branch: 254 255 is u = 65534, the flip gives 32766, and taking
      // away 32768 leaves ¯2. For 5 the flip gives 32773 and the result is 5 again.
      v = static_cast<int64_t>((u ^ sign) - sign);
    }
    out.push_back(v);
  }
  return int_list(std::move(out));
}

Result<Array> float_bytes(int64_t c, const Array& y0, Span span) {
  if (c != 1 && c != 2 && c != -1 && c != -2)
    return fail(ErrorKind::Domain,
                "3!:5 converts at widths 1 and 2 and their negatives; " + std::to_string(c) + " is neither", span);
  const size_t w = (c == 1 || c == -1) ? 4 : 8;
  if (c > 0) {
    RR_TRY(Array y, to_bytes_list(y0, "3!:5", span));
    std::optional<Vec<double>> v;
    if (y.count() == 0) v.emplace();
    else v = y.to_f64_vec();
    if (!v) return fail(ErrorKind::Domain, "3!:5 writes the bytes of numbers", span);
    std::string out;
    for (double x : *v) {
      uint64_t u;
      if (w == 4) {
        // Narrowing loses digits, so 0.1 written with code 1 and read with ¯1 comes back as about
        // 0.1000000015. Code 2 copies the bits and loses nothing.
        const auto f = static_cast<float>(x);
        uint32_t u32;
        std::memcpy(&u32, &f, 4);
        // Widened so that the byte loop below serves both widths; it stops at w, before the zero
        // upper half.
        u = u32;
      } else {
        std::memcpy(&u, &x, 8);
      }
      for (size_t k = 0; k < w; ++k) out.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
    }
    return chars_of_bytes(out);
  }
  RR_TRY(std::string b, byte_string(y0, "3!:5", span));
  if (b.size() % w) return fail(width_error("3!:5", w, b.size(), span));
  Vec<double> out;
  for (size_t i = 0; i < b.size(); i += w) {
    uint64_t u = 0;
    for (size_t k = w; k-- > 0;) u = (u << 8) | static_cast<unsigned char>(b[i + k]);
    double v;
    if (w == 4) {
      const auto u32 = static_cast<uint32_t>(u);
      float f;
      std::memcpy(&f, &u32, 4);
      v = f;
    } else {
      std::memcpy(&v, &u, 8);
    }
    out.push_back(v);
  }
  return Array::from_f64(std::move(out));
}

uint32_t crc32_of(std::string_view bytes) {
  // Filled once, on the first call, even when threads arrive together. Entry i is the effect of
  // eight one-bit steps on the byte i, so the loop below needs one lookup per byte.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i;
      for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
      t[i] = r;
    }
    return t;
  }();
  // The register starts with all bits set, so leading zero bytes change the result. It is inverted
  // at the end, which makes the value for empty input 0.
  uint32_t r = 0xFFFFFFFFu;
  for (char ch : bytes) r = table[(r ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (r >> 8);
  return ~r;
}

Result<Array> crc32(const Array& y, Span span) {
  RR_TRY(std::string b, byte_string(y, "128!:3", span));
  // The result is a signed 32-bit number: values from 0x80000000 on come out negative, and
  // 0xFFFFFFFF would be ¯1.
  return Array::scalar_i64(static_cast<int32_t>(crc32_of(b)));
}

std::string to_base64(std::string_view b) {
  std::string out;
  out.reserve((b.size() + 2) / 3 * 4);
  for (size_t i = 0; i < b.size(); i += 3) {
    const size_t n = std::min<size_t>(3, b.size() - i);
    uint32_t acc = 0;
    // Missing bytes count as zero bits, and '=' replaces the digits that hold no input. The single
    // byte 77 makes acc 0x4D0000, whose first two six-bit groups are 19 and 16, so the text is
    // TQ==.
    for (size_t k = 0; k < 3; ++k) acc = (acc << 8) | (k < n ? static_cast<unsigned char>(b[i + k]) : 0u);
    out.push_back(kAlphabet[(acc >> 18) & 63]);
    out.push_back(kAlphabet[(acc >> 12) & 63]);
    out.push_back(n > 1 ? kAlphabet[(acc >> 6) & 63] : '=');
    out.push_back(n > 2 ? kAlphabet[acc & 63] : '=');
  }
  return out;
}

// ---- x ⎕CR y

namespace {

// Flattens the argument in row-major order and drops its shape; conversions 5 and 6 put the shape
// back themselves.
Result<std::string> conversion_bytes(const Array& y0, const NearInt& near, Span span) {
  const Array y = y0.densified().to_row_major();
  std::string out;
  if (y.dtype() == DType::Char) {
    for (char32_t c : y.elems<char32_t>()) {
      if (c > 255)
        return fail(ErrorKind::Domain,
                    "⎕CR converts characters that fit in a byte, and " + quoted_char(c) + " does not", span);
      out.push_back(static_cast<char>(c));
    }
    return out;
  }
  auto v = y.to_i64_vec_near(near);
  if (!v) return fail(ErrorKind::Domain, "⎕CR converts whole numbers and characters", span);
  for (int64_t n : *v) {
    // Signed and unsigned readings of a byte are both accepted, so ¯1 and 255 give the same byte.
    if (n < -128 || n > 255)
      return fail(ErrorKind::Domain, "⎕CR converts bytes, from ¯128 to 255, and " + std::to_string(n) + " is not one",
                  span);
    out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

// Sets no upper limit on the characters, since 18 ⎕CR has to take wide ones; 16 ⎕CR gets the limit
// by passing the text on to conversion_bytes. An empty list of any type counts as empty text.
Result<std::u32string> conversion_text(const Array& y0, std::string_view what, Span span) {
  if (y0.rank() >= 2) return fail(ErrorKind::Rank, std::string(what) + " takes a character vector", span);
  const Array y = y0.densified();
  if (y.dtype() == DType::Char) return std::u32string(y.elems<char32_t>().begin(), y.elems<char32_t>().end());
  if (y.count() == 0) return std::u32string();
  return fail(ErrorKind::Domain, std::string(what) + " takes characters", span);
}

Array chars_list(const std::u32string& s) { return Array::from_chars(Vec<char32_t>(s.begin(), s.end())); }

}  // namespace

Result<Array> char_rep_dyad(const Array& x, const Array& y, const NearInt& near, Span span) {
  auto xv = x.densified().to_row_major().to_i64_vec_near(near);
  if (!xv || xv->size() != 1) return fail(ErrorKind::Domain, "⎕CR is chosen by one whole number", span);
  const int64_t n = (*xv)[0];
  switch (n) {
    case 5:
    case 6: {
      RR_TRY(std::string b, conversion_bytes(y, near, span));
      const char* digits = n == 5 ? "0123456789ABCDEF" : "0123456789abcdef";
      Vec<char32_t> out;
      for (char ch : b) {
        const auto u = static_cast<unsigned char>(ch);
        out.push_back(static_cast<char32_t>(digits[u >> 4]));
        out.push_back(static_cast<char32_t>(digits[u & 15]));
      }
      // Two digits per byte double the last axis, so a 2 by 3 matrix gives 2 by 6. A scalar has no
      // axis to double and counts as a list of one.
      std::vector<Dim> dims = y.rank() == 0 ? std::vector<Dim>{1} : y.shape.to_vec();
      dims.back() *= 2;
      return Array::from_vec<char32_t>(std::move(out), Shape::from(std::move(dims)));
    }
    case 13: {
      RR_TRY(std::u32string t, conversion_text(y, "13 ⎕CR", span));
      if (t.size() % 2)
        return fail(ErrorKind::Length, "13 ⎕CR reads two hexadecimal digits per byte, and this text has an odd number",
                    span);
      auto hex = [](char32_t c) -> int {
        if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
        if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
        if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
        return -1;
      };
      Vec<char32_t> out;
      for (size_t i = 0; i < t.size(); i += 2) {
        // i + 1 exists because an odd length was refused above. The pair 4A gives 16 * 4 + 10 =
        // 74.
        const int hi = hex(t[i]), lo = hex(t[i + 1]);
        if (hi < 0 || lo < 0)
          return fail(ErrorKind::Domain, "13 ⎕CR reads hexadecimal digits, 0 to 9 and A to F", span);
        out.push_back(static_cast<char32_t>(16 * hi + lo));
      }
      return Array::from_chars(std::move(out));
    }
    case 16: {
      RR_TRY(std::u32string t, conversion_text(y, "16 ⎕CR", span));
      RR_TRY(std::string b, conversion_bytes(chars_list(t), near, span));
      const std::string e = to_base64(b);
      return chars_of_bytes(e);
    }
    case 17: {
      RR_TRY(std::u32string t, conversion_text(y, "17 ⎕CR", span));
      if (t.size() % 4) return fail(ErrorKind::Length, "17 ⎕CR reads base 64 four characters at a time", span);
      std::string out;
      for (size_t i = 0; i < t.size(); i += 4) {
        uint32_t acc = 0;
        int count = 3;
        for (int p = 0; p < 4; ++p) {
          const char32_t c = t[i + static_cast<size_t>(p)];
          acc <<= 6;
          // The test against 128 comes before the cast, because narrowing would turn U+0141 into
          // A.
          const size_t at = c < 128 ? kAlphabet.find(static_cast<char>(c)) : std::string_view::npos;
          if (at != std::string_view::npos) {
            acc += static_cast<uint32_t>(at);
          } else if (c == U'=') {
            // Padding leaves six zero bits in acc, and the first '=' sets how many bytes the group
            // yields: 1 at p = 2, 2 at p = 3 and none before that. For TQ== acc is 0x4D0000 and
            // the one byte 77 is written.
            count = std::min(count, std::max(p - 1, 0));
          } else {
            return fail(ErrorKind::Domain,
                        "17 ⎕CR reads the base-64 alphabet, and " + quoted_char(c) + " is not in it", span);
          }
        }
        for (int k = 0; k < count; ++k) out.push_back(static_cast<char>((acc >> (16 - 8 * k)) & 0xFF));
      }
      return chars_of_bytes(out);
    }
    case 18: {
      RR_TRY(std::u32string t, conversion_text(y, "18 ⎕CR", span));
      std::string b;
      for (char32_t c : t) fmt::push_utf8(b, c);
      Vec<int64_t> out;
      // The result is numbers from 0 to 255, not characters: é gives 195 169.
      for (char ch : b) out.push_back(static_cast<unsigned char>(ch));
      return Array::from_i64(std::move(out));
    }
    case 19: {
      // conversion_bytes takes any rank and flattens it, so the rank has to be checked here.
      if (y.rank() >= 2) return fail(ErrorKind::Rank, "19 ⎕CR takes a vector of bytes", span);
      RR_TRY(std::string b, conversion_bytes(y, near, span));
      auto t = unicode::strict_utf8(b);
      if (!t) return fail(ErrorKind::Domain, "19 ⎕CR reads bytes that spell UTF-8, and these do not", span);
      return Array::from_chars(std::move(*t));
    }
    default:
      // These numbers are recognised but not carried out, so they get a not-yet error; the
      // remaining ones get a domain error.
      if ((n >= 0 && n <= 4) || (n >= 7 && n <= 12) || n == 14 || n == 15 || n == 20 || n == 26)
        return fail(Error::not_yet(std::to_string(n) + " ⎕CR, which reports on an interpreter's own display or storage",
                                   span));
      return fail(ErrorKind::Domain, "⎕CR has no conversion numbered " + std::to_string(n), span);
  }
}

}  // namespace rarare::foreign
