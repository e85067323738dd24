// Text helpers of the display: widths, lines, byte text and lossy UTF-8.
#include <string>
#include <string_view>
#include <vector>

#include "fmt/display.h"

namespace rarare::fmt {

namespace {

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

bool is_ascii(std::string_view s) {
  unsigned char any = 0;
  // OR-ing keeps the top bit if one byte has it, so a single test at the end settles the whole
  // text; an empty text counts as ASCII.
  for (char ch : s) any |= static_cast<unsigned char>(ch);
  return any < 0x80;
}

}  // namespace

size_t width(std::string_view text, const PrintOptions& o) {
  size_t n = 0;
  for (char ch : text) n += !is_cont(static_cast<unsigned char>(ch));
  if (!o.bytes) return n;
  // U+0080..U+00BF are C2 80..C2 BF: continuation bytes of byte text.
  for (size_t i = text.find('\xC2'); i != std::string_view::npos; i = text.find('\xC2', i + 1))
    if (i + 1 < text.size() && is_cont(static_cast<unsigned char>(text[i + 1]))) --n;
  // The bytes C3 A9 held as two characters are stored as C3 83 C2 A9. The first count gives 2, the
  // C2 pair takes one off, and the width is 1, as é shows.
  return n;
}

std::string utf8_lossy(std::string_view s) {
  if (is_ascii(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  const size_t n = s.size();
  size_t i = 0;
  auto at = [&](size_t j) { return static_cast<unsigned char>(s[j]); };
  while (i < n) {
    const unsigned char b = at(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Expected length and the range of the second byte (Unicode table 3-7).
    size_t len = 0;
    // After E0 and F0 the higher lo shuts out overlong forms, after ED the lower hi shuts out
    // surrogates, and after F4 values past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) { len = 3; lo = 0xA0; }
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) len = 3;
    else if (b == 0xED) { len = 3; hi = 0x9F; }
    else if (b == 0xF0) { len = 4; lo = 0x90; }
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) { len = 4; hi = 0x8F; }
    // j counts the bytes used up, at least one so that the loop moves on. A byte that breaks the
    // sequence is not counted and is read again as a lead: E2 82 41 gives one U+FFFD and then A.
    size_t j = 1;
    if (len != 0) {
      for (; j < len && i + j < n; ++j) {
        const unsigned char c = at(i + j);
        const bool ok = j == 1 ? (c >= lo && c <= hi) : is_cont(c);
        if (!ok) break;
      }
    }
    if (len != 0 && j == len) {
      out.append(s.substr(i, len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += j;
  }
  return out;
}

std::string decode_byte_text(std::string&& text) {
  if (is_ascii(text)) return std::move(text);
  return decode_byte_text(std::string_view(text));
}

std::string decode_byte_text(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  std::string bytes;
  bytes.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // C2 and C3 lead the pairs for U+0080 to U+00FF, which fold into one byte: C3 A9 gives E9.
    // Other bytes are copied, and the result is decoded as a whole at the end.
    if ((b == 0xC2 || b == 0xC3) && i + 1 < n && is_cont(static_cast<unsigned char>(text[i + 1]))) {
      const auto c = static_cast<unsigned char>(text[i + 1]);
      bytes += static_cast<char>(((b & 0x1F) << 6) | (c & 0x3F));
      ++i;
    } else {
      bytes += static_cast<char>(b);
    }
  }
  return utf8_lossy(bytes);
}

std::string text_of(std::span<const char32_t> chars, bool bytes) {
  std::string out;
  out.reserve(chars.size());
  if (!bytes) {
    for (char32_t c : chars) push_utf8(out, c);
    return out;
  }
  for (char32_t c : chars) {
    if (c < 256) out += static_cast<char>(c);
    else push_utf8(out, c);
  }
  // Decoding waits until the bytes are in place, since one UTF-8 sequence may span several
  // characters.
  return utf8_lossy(out);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    size_t stop = end;
    // A "\r" is dropped only in front of a "\n"; a last line without "\n" keeps it.
    if (nl != std::string_view::npos && stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    if (nl == std::string_view::npos) break;
    // A closing "\n" opens no further line: "a\n" gives one line, and an empty text gives none.
    // The views point into text, which must outlive them.
    start = nl + 1;
  }
  return lines;
}

}  // namespace rarare::fmt
