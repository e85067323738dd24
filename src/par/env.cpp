// Environment reading shared by the worker count and the processor level.
#include "par/env.h"

#include <cstdint>
#include <cstdlib>

namespace rarare::par {

namespace {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes one scalar value of UTF-8 at text[i]; sets len to its width. A
// sequence cut short by the end of the text decodes as U+FFFD.
char32_t decode_at(std::string_view text, size_t i, size_t& len) {
  auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) { len = 1; return b; }
  size_t want = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + want > text.size()) { len = text.size() - i; return 0xFFFD; }
  auto cont = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k]) & 0x3F); };
  if (b < 0xE0) { len = 2; return (static_cast<char32_t>(b & 0x1F) << 6) | cont(1); }
  if (b < 0xF0) { len = 3; return (static_cast<char32_t>(b & 0x0F) << 12) | (cont(1) << 6) | cont(2); }
  len = 4;
  return (static_cast<char32_t>(b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
}

}  // namespace

bool valid_utf8(std::string_view text) {
  size_t i = 0, n = text.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  auto is_cont = [&](size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char b = byte(i);
    if (b < 0x80) { ++i; continue; }
    if (b >= 0xC2 && b <= 0xDF) {
      if (!is_cont(i + 1)) return false;
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (!is_cont(i + 1) || !is_cont(i + 2)) return false;
      unsigned char b1 = byte(i + 1);
      if (b == 0xE0 && b1 < 0xA0) return false;   // overlong
      if (b == 0xED && b1 >= 0xA0) return false;  // surrogate
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (!is_cont(i + 1) || !is_cont(i + 2) || !is_cont(i + 3)) return false;
      unsigned char b1 = byte(i + 1);
      if (b == 0xF0 && b1 < 0x90) return false;   // overlong
      if (b == 0xF4 && b1 >= 0x90) return false;  // above U+10FFFF
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t len = 1;
    if (!is_white_space(decode_at(text, start, len))) break;
    start += len;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the first byte of the last scalar value.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    size_t len = 1;
    if (!is_white_space(decode_at(text, k, len))) break;
    end = k;
  }
  return text.substr(start, end - start);
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace rarare::par
