// Element texts: integers, big integers, rationals, floats at the print
// precision, complex numbers, characters and symbols.
#include "fmt/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "array/exact.h"
#include "array/symbol.h"
#include "par/fill.h"
#include "par/interrupt.h"
#include "fmt/display.h"

namespace rarare::fmt {

namespace {

// A conventional decimal text with its leading "-" replaced by the sign.
std::string signed_decimal(std::string text, char32_t minus) {
  if (!text.empty() && text[0] == '-') return with_sign(std::string_view(text).substr(1), minus);
  return text;
}

// The lower bound keeps p - 1, the digit count scientific_digits hands to to_chars, from going
// negative; 17 significant digits are enough to tell two different doubles apart.
int clamp_precision(uint8_t p) { return p == 0 ? 1 : p > 17 ? 17 : p; }

// The magnitude rounded to p significant digits (ties to even): the digit
// string and the decimal exponent of its first digit. Zero gives p zeros and 0.
void scientific_digits(double mag, int p, std::string& digits, int& exp10) {
  // With p at most 17 the longest text is 23 characters (17 digits, a point and an exponent such
  // as e-308), so r.ec is not looked at.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific, p - 1);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = s.find('e');
  digits.clear();
  for (char ch : s.substr(0, e))
    if (ch != '.') digits += ch;
  std::string_view ex = s.substr(e + 1);
  bool neg = !ex.empty() && ex[0] == '-';
  // from_chars reads a leading "-" but not a "+", so the sign is taken off here and put back
  // below. For 1234.5 at p = 6 the text is 1.23450e+03, giving the digits 123450 and exponent 3.
  if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
  int v = 0;
  std::from_chars(ex.data(), ex.data() + ex.size(), v);
  exp10 = neg ? -v : v;
}

}  // namespace

PrintOptions j_options(bool byte_text) {
  PrintOptions o;
  // format_f64 also reads this sign: U'_' selects the J spelling of infinity, other signs the ∞
  // symbol.
  o.minus = U'_';
  o.complex = U'j';
  o.apl_boxes = false;
  o.bytes = byte_text;
  o.apl_text = false;
  o.j_numbers = true;
  o.precision = 6;
  return o;
}

PrintOptions apl_options() {
  PrintOptions o;
  o.minus = U'\u00AF';
  o.complex = U'J';
  o.apl_boxes = true;
  o.bytes = false;
  o.apl_text = true;
  o.j_numbers = false;
  o.precision = 6;
  return o;
}

void push_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string with_sign(std::string_view text, char32_t sign) {
  std::string out;
  out.reserve(text.size() + 4);
  push_utf8(out, sign);
  out += text;
  return out;
}

std::string trim_fraction(std::string_view text) {
  // Whole numbers leave here, since the loops below would otherwise cut "100" down to "1".
  if (text.find('.') == std::string_view::npos) return std::string(text);
  size_t n = text.size();
  while (n > 0 && text[n - 1] == '0') --n;
  while (n > 0 && text[n - 1] == '.') --n;
  return std::string(text.substr(0, n));
}

std::string format_i64(int64_t x, const PrintOptions& o) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return signed_decimal(std::string(buf, r.ptr), o.minus);
}

std::string format_f64(double x, const PrintOptions& o) {
  if (std::isnan(x)) return with_sign(".", o.minus);
  if (std::isinf(x)) {
    // In J the sign itself stands for infinity, so negative infinity is the sign twice.
    if (o.minus == U'_') return x > 0 ? "_" : "__";
    return x > 0 ? std::string("\u221E") : with_sign("\u221E", o.minus);
  }
  const int p = clamp_precision(o.precision);
  std::string d;
  int e = 0;
  // Rounding comes before the choice of notation, so a carry counts: 999999.5 at precision 6
  // rounds to the digits 100000 with exponent 6, and J writes 1e6 rather than a seven-digit whole
  // number.
  scientific_digits(std::fabs(x), p, d, e);

  const bool fixed = o.j_numbers ? (e > -5 && e < p) : (e > -6 && e < 12);
  std::string text;
  if (fixed && e >= 0) {
    const size_t whole = static_cast<size_t>(e) + 1;
    if (d.size() > whole) {
      text = trim_fraction(d.substr(0, whole) + "." + d.substr(whole));
    } else {
      // Too few digits reach the units place, so zeros stand in for the rest: APL shows 1234567 at
      // precision 6 as 1234570.
      text = d;
      text.append(whole - d.size(), '0');
    }
  } else if (fixed) {
    text = "0.";
    // 0.00123 has exponent -3, so two zeros come between the point and its first digit.
    text.append(static_cast<size_t>(-e - 1), '0');
    text += d;
    text = trim_fraction(text);
  } else {
    // At precision 1 nothing follows the point, and the trim takes the point away, as in 5e20.
    text = trim_fraction(d.substr(0, 1) + "." + d.substr(1));
    text += 'e';
    if (e < 0) {
      text += with_sign(std::to_string(-e), o.minus);
    } else {
      text += std::to_string(e);
    }
  }
  // Negative zero is not below zero, so it prints as plain 0.
  return x < 0 ? with_sign(text, o.minus) : text;
}

std::string format_complex_parts(Complex z, const PrintOptions& o) {
  std::string out = format_f64(z.re, o);
  push_utf8(out, o.complex);
  out += format_f64(z.im, o);
  return out;
}

namespace {

std::string atom_text(uint8_t b, const PrintOptions&) { return b ? "1" : "0"; }
std::string atom_text(int64_t x, const PrintOptions& o) { return format_i64(x, o); }
std::string atom_text(const BigInt& x, const PrintOptions& o) {
  return signed_decimal(x.to_decimal(), o.minus);
}
std::string atom_text(const Rat& r, const PrintOptions& o) {
  if (r.is_inf()) return format_f64(exact::ratio_to_f64(r.num, r.den), o);
  return signed_decimal(r.to_string(), o.minus);
}
std::string atom_text(double x, const PrintOptions& o) { return format_f64(x, o); }
std::string atom_text(Complex z, const PrintOptions& o) {
  // Negative zero compares equal too, so a number with either zero as its imaginary part prints as
  // a real.
  if (z.im == 0.0) return format_f64(z.re, o);
  return format_complex_parts(z, o);
}
std::string atom_text(char32_t c, const PrintOptions&) {
  std::string out;
  push_utf8(out, c);
  return out;
}
std::string atom_text(Symbol s, const PrintOptions&) {
  std::string out = "`";
  out += utf8_lossy(*symbol::name(s));
  return out;
}
std::string atom_text(const Array&, const PrintOptions&) { return {}; }

}  // namespace

std::string format_atom(const Data& d, size_t i, const PrintOptions& o) {
  return visit_buf(d, [&](const auto& buf) { return atom_text(buf.as_slice()[i], o); });
}

std::vector<std::string> format_atoms(const Data& d, size_t n, const PrintOptions& o) {
  std::vector<std::string> out;
  const auto aside = aside_on_unwind(out);
  visit_buf(d, [&](const auto& buf) {
    auto xs = buf.as_slice();
    using T = typename std::decay_t<decltype(buf)>::value_type;
    constexpr bool exact = std::is_same_v<T, BigInt> || std::is_same_v<T, Rat>;
    // Equal numbers have one text: a run of them is formatted once.
    constexpr bool runs = exact || std::is_same_v<T, int64_t> || std::is_same_v<T, double>;
    constexpr bool numeric = runs || std::is_same_v<T, uint8_t> || std::is_same_v<T, Complex>;
    // Exact numbers take time by their digits: Ctrl-C is looked for at each.
    constexpr size_t poll = exact ? 1 : 4096;
    auto chunk = [&](size_t first, std::span<std::string> texts) {
      for (size_t q = 0; q < texts.size(); ++q) {
        const size_t i = first + q;
        // With poll 1 the remainder is 0 for each index, so the test holds at each element; with
        // 4096 it holds once in 4096.
        if (i % poll == poll - 1) par::check_interrupt();
        if constexpr (runs) {
          // q rather than i is tested because texts[q - 1] must lie in this chunk; the element
          // before the chunk may belong to another worker. NaN differs from itself and is
          // formatted anew, while 0 and negative zero compare equal and share the text 0.
          if (q > 0 && xs[i] == xs[i - 1]) {
            texts[q] = texts[q - 1];
            continue;
          }
        }
        texts[q] = atom_text(xs[i], o);
      }
    };
    // Made in steps: a table of many texts takes a while to lay out.
    out.reserve(n);
    while (out.size() < n) {
      par::check_interrupt();
      // Chunks assign by index, so the vector needs its full size first; growing it by 2^20 texts
      // at a time, within the reserved room, leaves a place to look for an interrupt.
      out.resize(std::min(n, out.size() + (size_t{1} << 20)));
    }
    // Numbers are formatted in parallel chunks.
    const uint64_t workers = par::worker_count();
    // Characters, symbols and boxes stay on this thread. A chunk receives the index of its first
    // element, so xs is read at the right place while texts is written from 0.
    if (numeric && par::parallel(n, workers)) par::fill_chunks(std::span<std::string>(out), par::chunk_len(n, workers), chunk);
    else chunk(0, std::span<std::string>(out));
  });
  return out;
}

}  // namespace rarare::fmt
