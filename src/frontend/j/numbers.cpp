// J numbers: the notations of one numeric word, the typing of a numeric
// constant, and the reading of a whole text of numbers.
//
// A word is tried in this order: `_.`, base (`b`), exponential or the `x`
// suffix (`p`, `x`), complex (`j`), polar (`ad`, `ar`), rational (`r`), plain.
// Plain pieces hold digits, `.`, `_` and `e` only; a piece that still holds a
// notation letter is read as a word of its own.
#include "frontend/j/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "array/exact.h"
#include "frontend/j/unicode_class.h"

namespace rarare::frontend::j {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kE = 2.718281828459045;

// A piece that still holds notation is read as a word of its own; this
// counts how deep such readings nest on the thread, so that a word like
// 1j1j1j... of any length cannot exhaust the stack.
constexpr uint32_t kMaxNumberNesting = 400;
// Kept per thread because parse_number and plain_number call each other. parse_number compares it
// after raising it, so 400 nested readings pass and the next one is refused.
thread_local uint32_t t_number_nesting = 0;

// Holds the count up for exactly one parse_number call; the destructor lowers it on every return
// path, the early ones of RR_TRY included. Copying is deleted because a copy would lower the count
// without having raised it.
struct NestingScope {
  NestingScope() { ++t_number_nesting; }
  ~NestingScope() { --t_number_nesting; }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;
};

Unexpected invalid(std::string_view text, Span span) {
  return fail(ErrorKind::Parse, "invalid number: " + std::string(text), span);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign ('+', and '-' when `allow_minus`) and one or more decimal
// digits, in the range of T.
template <class T>
std::optional<T> read_int(std::string_view s, bool allow_minus) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || (allow_minus && s[0] == '-'))) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // The magnitude is gathered unsigned and the sign applied at the end, so that the lowest value
  // of a signed T can be read too.
  uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    if (__builtin_mul_overflow(v, uint64_t{10}, &v) ||
        __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v))
      return std::nullopt;
  }
  constexpr uint64_t max = static_cast<uint64_t>(std::numeric_limits<T>::max());
  if (neg) {
    // The lowest value has a magnitude one above the highest, for int64_t 9223372036854775808. It
    // is returned by name because that magnitude does not fit T and so cannot be negated there.
    if (v > max + 1) return std::nullopt;
    return v == max + 1 ? std::numeric_limits<T>::min() : static_cast<T>(-static_cast<T>(v));
  }
  if (v > max) return std::nullopt;
  return static_cast<T>(v);
}

// Only `a` is lowered, so `b` must already be in lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The standard decimal float reader: an optional sign, then inf, infinity or
// nan in any case, or digits with at most one '.' and an optional exponent.
std::optional<double> read_float(std::string_view s) {
  bool neg = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (iequals(body, "nan")) return neg ? -std::numeric_limits<double>::quiet_NaN()
                                       : std::numeric_limits<double>::quiet_NaN();
  // `digits` counts both sides of the dot, so `5.` and `.5` pass while a lone `.` is refused. The
  // scan stops at a second dot, which then fails the exponent test below.
  size_t i = 0, digits = 0;
  bool dot = false;
  for (; i < body.size(); ++i) {
    char c = body[i];
    if (is_digit(c)) {
      ++digits;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size()) {
    if (body[i] != 'e' && body[i] != 'E') return std::nullopt;
    size_t j = i + 1;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    if (j == body.size()) return std::nullopt;
    for (; j < body.size(); ++j)
      if (!is_digit(body[j])) return std::nullopt;
  }
  // The text is now known to be well formed; from_chars takes no '+'.
  std::string text(body);
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // from_chars leaves v unchanged on a range error, so without this step 1e400 would come back as
  // 0 instead of infinity.
  if (ec == std::errc::result_out_of_range) {
    v = std::strtod(text.c_str(), nullptr);  // the nearest float: 0, a subnormal or infinity
  } else if (ec != std::errc() || ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

// Sends a piece from plain_number back to parse_number, so it must accept only what parse_number
// splits on; any other letter here would make the two call each other until the nesting limit. `e`
// is left out because plain pieces hold it, and `a` counts only in `ad` or `ar`.
bool has_notation(std::string_view s) {
  for (char c : s)
    if (c == 'r' || c == 'b' || c == 'j' || c == 'p' || c == 'x') return true;
  return s.find("ad") != std::string_view::npos || s.find("ar") != std::string_view::npos;
}

bool is_complex(const Num& n) { return std::holds_alternative<Complex>(n); }

Complex as_complex(const Num& n) {
  if (auto* z = std::get_if<Complex>(&n)) return *z;
  return Complex{as_f64(n), 0.0};
}

// `at` is the first `b` in the word, so any later `b` is a digit: 16bab has the digits 10 and 11
// and gives 10 * 16 + 11 = 171. The base goes through plain_number and may itself carry another
// notation, which is how it can be complex.
Result<Num> base_notation(std::string_view text, size_t at, Span span) {
  RR_TRY(Num base, plain_number(text.substr(0, at), text, span));
  std::string_view digits = text.substr(at + 1);
  bool neg = false;
  if (!digits.empty() && digits[0] == '_') {
    neg = true;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return invalid(text, span);
  std::vector<int> whole, frac;
  bool in_frac = false;
  for (char c : digits) {
    // Only the first dot switches to the fraction; a second one is neither digit nor letter and
    // makes the word invalid.
    if (c == '.' && !in_frac) {
      in_frac = true;
      continue;
    }
    int d;
    if (is_digit(c)) {
      d = c - '0';
    } else if (c >= 'a' && c <= 'z') {
      // Letters run from a = 10 to z = 35, lower case only. A digit is not checked against the
      // base, so 2b9 reads as 9.
      d = c - 'a' + 10;
    } else {
      return invalid(text, span);
    }
    (in_frac ? frac : whole).push_back(d);
  }
  if (is_complex(base)) {
    Complex b = std::get<Complex>(base);
    Complex value{0.0, 0.0};
    for (int d : whole) value = complex::add(complex::mul(value, b), Complex{double(d), 0.0});
    Complex place{1.0, 0.0};
    // Each fraction digit weighs one more division by the base, as in the real case below.
    for (int d : frac) {
      place = complex::div(place, b);
      value = complex::add(value, complex::mul(Complex{double(d), 0.0}, place));
    }
    if (neg) value = Complex{-value.re, -value.im};
    return Num(value);
  }
  double b = as_f64(base);
  double value = 0.0;
  // Horner's rule: 16bff goes 0 * 16 + 15 = 15, then 15 * 16 + 15 = 255.
  for (int d : whole) value = value * b + d;
  double place = 1.0;
  // `place` shrinks before it is used, so the first digit after the dot weighs 1/b: 2b1.1 gives 1
  // + 1 * 0.5 = 1.5.
  for (int d : frac) {
    place = place / b;
    value = value + d * place;
  }
  if (neg) value = -value;
  // Whole results below 2^53 become integers, so 16bff is the integer 255 and can share an integer
  // array. The magnitude test comes first and keeps infinities and values too large for int64_t
  // away from the cast; a NaN fails it as well.
  if (std::fabs(value) < 9007199254740992.0 && value == std::trunc(value))
    return Num(static_cast<int64_t>(value));
  return Num(value);
}

Result<Num> exponential(std::string_view text, size_t at, Span span) {
  char letter = text[at];
  // With nothing after the letter, `x` marks a big integer, as in 123x, while `p` lacks its
  // exponent. whole_digits takes no dot or `e`, so 1.5x is invalid.
  if (at + 1 == text.size()) {
    if (letter == 'p') return invalid(text, span);
    RR_TRY(BigInt n, whole_digits(text.substr(0, at), text, span));
    return Num(std::move(n));
  }
  RR_TRY(Num m, plain_number(text.substr(0, at), text, span));
  RR_TRY(Num e, plain_number(text.substr(at + 1), text, span));
  double base = letter == 'p' ? kPi : kE;
  // Real parts stay in real arithmetic and give a float: 2p1 is 2 * pi^1. One complex part is
  // enough to take the complex path below, as in 1j1p2.
  if (!is_complex(m) && !is_complex(e)) return Num(as_f64(m) * std::pow(base, as_f64(e)));
  Complex power = complex::pow(Complex{base, 0.0}, as_complex(e));
  return Num(complex::mul(as_complex(m), power));
}

Result<Num> rational(std::string_view text, size_t at, Span span) {
  RR_TRY(BigInt num, whole_digits(text.substr(0, at), text, span));
  RR_TRY(BigInt den, whole_digits(text.substr(at + 1), text, span));
  // A zero denominator is settled before Rat::make: 0r0 is the integer 0, 5r0 infinity and _5r0
  // negative infinity.
  if (den.is_zero()) {
    if (num.is_zero()) return Num(int64_t{0});
    return Num(num.sign() > 0 ? std::numeric_limits<double>::infinity()
                              : -std::numeric_limits<double>::infinity());
  }
  auto r = Rat::make(std::move(num), std::move(den));
  if (!r) return invalid(text, span);
  return Num(std::move(*r));
}

}  // namespace

// The case numbers are positions in Num, here and in num_array, so reordering its alternatives
// means changing both switches.
double as_f64(const Num& n) {
  switch (n.index()) {
    case 0: return static_cast<double>(std::get<int64_t>(n));
    case 1: return std::get<double>(n);
    case 2: return exact::ext_to_f64(std::get<BigInt>(n));
    case 3: {
      const Rat& r = std::get<Rat>(n);
      return exact::ratio_to_f64(r.num, r.den);
    }
    // The imaginary part is dropped silently, so a caller that must keep it tests is_complex
    // first, as base_notation, exponential and num_array do.
    default: return std::get<Complex>(n).re;
  }
}

// The sign comes off first, so a lone `_` leaves an empty piece and is refused, and from_decimal
// sees only digits. `word` serves the error message alone.
Result<BigInt> whole_digits(std::string_view piece, std::string_view word, Span span) {
  bool neg = false;
  if (!piece.empty() && piece[0] == '_') {
    neg = true;
    piece.remove_prefix(1);
  }
  if (piece.empty()) return invalid(word, span);
  for (char c : piece)
    if (!is_digit(c)) return invalid(word, span);
  auto n = BigInt::from_decimal(piece);
  if (!n) return invalid(word, span);
  return neg ? -*n : std::move(*n);
}

Result<Num> plain_number(std::string_view piece, std::string_view word, Span span) {
  if (piece.empty()) return invalid(word, span);
  if (has_notation(piece)) return parse_number(piece, span);
  // These three must be matched before the loop below, which would take their underscores for
  // minus signs and leave no digits to read.
  if (piece == "_") return Num(std::numeric_limits<double>::infinity());
  if (piece == "__") return Num(-std::numeric_limits<double>::infinity());
  if (piece == "_.") return Num(std::numeric_limits<double>::quiet_NaN());
  std::string s(piece);
  // An underscore is a minus sign only at the start or right after `e`: _1e_3 becomes -1e-3, while
  // 1_2 is invalid. The error names the piece, not the enclosing word.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '_') continue;
    if (i != 0 && piece[i - 1] != 'e') return invalid(piece, span);
    s[i] = '-';
  }
  bool has_dot = s.find('.') != std::string::npos;
  size_t e = s.find('e');
  // A dotless mantissa with an unsigned exponent stays an exact integer when it fits, so 1e3 is
  // the integer 1000. A negative exponent fails read_int, and 1e_3 goes on to the float reader.
  if (e != std::string::npos && !has_dot) {
    auto exp = read_int<uint32_t>(std::string_view(s).substr(e + 1), false);
    auto mant = read_int<int64_t>(std::string_view(s).substr(0, e), true);
    // 10^18 is the largest power of ten in int64_t, so `scale` cannot overflow. The product still
    // can: 10e18 fails the check and is read as a float.
    if (exp && mant && *exp <= 18) {
      int64_t scale = 1;
      for (uint32_t k = 0; k < *exp; ++k) scale *= 10;
      int64_t v;
      if (!__builtin_mul_overflow(*mant, scale, &v)) return Num(v);
    }
  } else if (e == std::string::npos && !has_dot) {
    // Digits beyond the int64_t range fall to a float: 9223372036854775808 reads as 2^63, not as a
    // big integer, which needs the `x` suffix.
    if (auto v = read_int<int64_t>(s, true)) return Num(*v);
    if (auto f = read_float(s)) return Num(*f);
    return invalid(piece, span);
  }
  if (auto f = read_float(s)) return Num(*f);
  return invalid(piece, span);
}

Result<Num> parse_number(std::string_view text, Span span) {
  // Must stand before the limit test, which counts this call as well.
  NestingScope scope;
  if (t_number_nesting > kMaxNumberNesting)
    return fail(ErrorKind::Limit, "this number nests its notations more than 400 deep", span);
  if (text == "_.") return Num(std::numeric_limits<double>::quiet_NaN());
  // Base comes first because its digits may be any letters: the `ad` in 16bad is two digits,
  // giving 173, not a polar mark.
  if (size_t b = text.find('b'); b != std::string_view::npos) return base_notation(text, b, span);
  // Split before `j`, so that either side may be complex: 1j2p3 is 1j2 times pi^3, not a complex
  // number with the imaginary part 2p3.
  if (size_t p = text.find_first_of("px"); p != std::string_view::npos) return exponential(text, p, span);
  // Split before the polar marks and `r`, so each part may use those: 1r2j3 has the parts 0.5 and
  // 3. Both are stored as floats, and the exact rational is lost.
  if (size_t j = text.find('j'); j != std::string_view::npos) {
    RR_TRY(Num re, plain_number(text.substr(0, j), text, span));
    RR_TRY(Num im, plain_number(text.substr(j + 1), text, span));
    return Num(Complex{as_f64(re), as_f64(im)});
  }
  size_t polar = text.find("ad");
  bool degrees = polar != std::string_view::npos;
  if (!degrees) polar = text.find("ar");
  if (polar != std::string_view::npos) {
    RR_TRY(Num mag, plain_number(text.substr(0, polar), text, span));
    RR_TRY(Num ang, plain_number(text.substr(polar + 2), text, span));
    double m = as_f64(mag), a = as_f64(ang);
    if (degrees) return Num(complex::from_degrees(m, a));
    return Num(Complex{m * std::cos(a), m * std::sin(a)});
  }
  if (size_t r = text.find('r'); r != std::string_view::npos) return rational(text, r, span);
  // No notation letter is left here, so has_notation is false and plain_number cannot call back.
  return plain_number(text, text, span);
}

namespace {

template <class T>
Array typed(Vec<T> v, bool scalar) {
  if (scalar) return Array::make(Shape(), Data::from_vec<T>(std::move(v)));
  // The length is taken before v is moved; inside the call below, the move could be evaluated
  // first.
  Dim n = v.size();
  return Array::make(Shape::list(n), Data::from_vec<T>(std::move(v)));
}

// The first element of a numeric array as a number, or none.
std::optional<Num> first_num(const Array& a) {
  // Guards the reads of element 0 below.
  if (a.count() == 0) return std::nullopt;
  Array d = a.to_row_major().densified();
  switch (d.dtype()) {
    case DType::Bool: return Num(int64_t{d.elems<uint8_t>()[0]});
    case DType::I64: return Num(d.elems<int64_t>()[0]);
    case DType::Ext: return Num(d.elems<BigInt>()[0]);
    case DType::Rat: return Num(d.elems<Rat>()[0]);
    case DType::F64: return Num(d.elems<double>()[0]);
    case DType::Complex: return Num(d.elems<Complex>()[0]);
    default: return std::nullopt;
  }
}

}  // namespace

// One pass notes the kinds present, then the widest decides the element type, tested in the order
// complex, float, rational, big integer, boolean, int64_t. `all_bits` is cleared by integers
// alone, so it means something only after the other kinds are ruled out. For an empty list it
// stays true and the result is an empty boolean list.
Array num_array(std::span<const Num> nums) {
  bool any_complex = false, any_float = false, any_rat = false, any_big = false, all_bits = true;
  for (const Num& n : nums) {
    switch (n.index()) {
      case 0: {
        int64_t v = std::get<int64_t>(n);
        if (v != 0 && v != 1) all_bits = false;
        break;
      }
      case 1: any_float = true; break;
      case 2: any_big = true; break;
      case 3: any_rat = true; break;
      default: any_complex = true;
    }
  }
  const bool scalar = nums.size() == 1;
  const size_t count = nums.size();
  if (any_complex) {
    Vec<Complex> v;
    v.reserve(count);
    for (const Num& n : nums) v.push_back(is_complex(n) ? std::get<Complex>(n) : Complex{as_f64(n), 0.0});
    return typed(std::move(v), scalar);
  }
  // One float makes the whole list floats: 1r2 1.5 becomes 0.5 1.5.
  if (any_float) {
    Vec<double> v;
    v.reserve(count);
    for (const Num& n : nums) v.push_back(as_f64(n));
    return typed(std::move(v), scalar);
  }
  if (any_rat) {
    Vec<Rat> v;
    v.reserve(count);
    for (const Num& n : nums) {
      if (auto* r = std::get_if<Rat>(&n)) v.push_back(*r);
      else if (auto* b = std::get_if<BigInt>(&n)) v.push_back(Rat::from_int(*b));
      else v.push_back(Rat::from_int(BigInt(std::get<int64_t>(n))));
    }
    return typed(std::move(v), scalar);
  }
  if (any_big) {
    Vec<BigInt> v;
    v.reserve(count);
    for (const Num& n : nums) {
      if (auto* b = std::get_if<BigInt>(&n)) v.push_back(*b);
      else v.push_back(BigInt(std::get<int64_t>(n)));
    }
    return typed(std::move(v), scalar);
  }
  // 0 1 1 is stored as booleans, 0 1 2 as 64-bit integers.
  if (all_bits) {
    Vec<uint8_t> v;
    v.reserve(count);
    for (const Num& n : nums) v.push_back(static_cast<uint8_t>(std::get<int64_t>(n)));
    return typed(std::move(v), scalar);
  }
  Vec<int64_t> v;
  v.reserve(count);
  for (const Num& n : nums) v.push_back(std::get<int64_t>(n));
  return typed(std::move(v), scalar);
}

std::optional<Array> numbers_from_text(std::string_view text, const Array& dflt) {
  // Checked before any word is read, so an unusable default gives none even when each word would
  // have read well.
  auto fallback = first_num(dflt);
  if (!fallback) return std::nullopt;
  std::vector<Num> nums;
  size_t p = 0;
  while (p < text.size()) {
    size_t at = p;
    if (is_white_space(next_char(text, p))) continue;
    // The character at `at` is already known not to be blank, so the word ends after it at the
    // earliest. `q` probes one character ahead, which leaves `end` in front of the blank that
    // stops the scan.
    size_t end = p;
    while (end < text.size()) {
      size_t q = end;
      if (is_white_space(next_char(text, q))) break;
      end = q;
    }
    auto n = parse_number(text.substr(at, end - at), Span{});
    // The error itself is dropped: with a default of 9, the text `1 z 3` gives 1 9 3.
    nums.push_back(n ? std::move(*n) : *fallback);
    p = end;
  }
  // A single word gives a scalar, and a blank text an empty list.
  return num_array(nums);
}

}  // namespace rarare::frontend::j
