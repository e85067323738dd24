// APL numeric literals: reading numbers and number vectors into Number tokens.
#include "frontend/apl/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace rarare::frontend::apl {

namespace {

constexpr std::string_view kHighMinus = "¯";  // C2 AF

bool digit_at(std::string_view text, size_t pos) { return pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; }
bool minus_at(std::string_view text, size_t pos) { return text.substr(pos).starts_with(kHighMinus); }
bool blank(char c) { return c == ' ' || c == '\t'; }

// The float a well-formed decimal literal reads as; out of range it is the
// infinity or zero of its sign.
std::optional<double> read_float(const std::string& buf) {
  double d = 0;
  auto [end, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), d);
  // from_chars leaves d unchanged when the value is out of range, so strtod supplies the infinity
  // or zero.
  if (ec == std::errc::result_out_of_range) return std::strtod(buf.c_str(), nullptr);
  if (ec != std::errc() || end != buf.data() + buf.size()) return std::nullopt;
  return d;
}

std::optional<int64_t> read_int(const std::string& buf) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), v);
  // The whole buffer has to be used: for 1e3 the parse stops at the e and gives none, which sends
  // lex_number to its float test.
  if (ec != std::errc() || end != buf.data() + buf.size()) return std::nullopt;
  return v;
}

// The numbers of one vector literal, typed once for the whole vector.
struct NumberRun {
  // pairs has an entry for each number, ints only for the whole ones. Their indexes agree just
  // when floats is false, and token() reads ints only when floats and complex are both false. In 1
  // 2.5 3 all three numbers are therefore taken from pairs as floats.
  std::vector<Complex> pairs;
  std::vector<int64_t> ints;
  std::vector<Span> spans;  // in the joined source
  bool complex = false;
  bool floats = false;

  // The token of numbers [lo, hi): a scalar for one, else a vector.
  Token token(size_t lo, size_t hi) const {
    const size_t n = hi - lo;
    Shape shape = n == 1 ? Shape() : Shape::list(n);
    Data data;
    if (complex) {
      data = Data::from_vec<Complex>(Vec<Complex>(pairs.begin() + lo, pairs.begin() + hi));
    } else if (floats) {
      Vec<double> v;
      v.reserve(n);
      for (size_t i = lo; i < hi; ++i) v.push_back(pairs[i].re);
      data = Data::from_vec<double>(std::move(v));
    } else {
      data = Data::from_vec<int64_t>(Vec<int64_t>(ints.begin() + lo, ints.begin() + hi));
    }
    return Token::of(Tok::Number{Array::make(std::move(shape), std::move(data))},
                     Span{spans[lo].start, spans[hi - 1].end});
  }
};

}  // namespace

bool num_start(std::string_view text, size_t pos) {
  if (pos >= text.size()) return false;
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  // Bytes 80 to BF continue a UTF-8 character, so no number can start there.
  if (c >= 0x80 && c < 0xC0) return false;
  if (digit_at(text, pos)) return true;
  if (minus_at(text, pos)) {
    const size_t q = pos + kHighMinus.size();
    return digit_at(text, q) || (q < text.size() && text[q] == '.' && digit_at(text, q + 1));
  }
  return text[pos] == '.' && digit_at(text, pos + 1);
}

size_t take_digits(std::string_view text, size_t pos, std::string& buf) {
  while (digit_at(text, pos)) buf.push_back(text[pos++]);
  return pos;
}

Result<LexedNumber> lex_number(std::string_view text, size_t start, size_t offset) {
  // The literal is rewritten in the form from_chars reads: ¯ becomes -, E becomes e, and a missing
  // whole part becomes 0. Thus ¯.5E¯3 is read from -0.5e-3.
  std::string buf;
  size_t pos = start;
  if (minus_at(text, pos)) {
    buf.push_back('-');
    pos += kHighMinus.size();
  }
  const size_t int_from = pos;
  pos = take_digits(text, pos, buf);
  bool fraction = false;
  // A point counts only with a digit after it; in `1.` the point is left for the next token.
  if (pos < text.size() && text[pos] == '.' && digit_at(text, pos + 1)) {
    if (pos == int_from) buf.push_back('0');
    buf.push_back('.');
    pos = take_digits(text, pos + 1, buf);
    fraction = true;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    size_t q = pos + 1;
    const bool negative = minus_at(text, q);
    if (negative) q += kHighMinus.size();
    // Without a digit the e is not taken, so 2e gives the number 2 and then the name e.
    if (digit_at(text, q)) {
      buf.push_back('e');
      if (negative) buf.push_back('-');
      pos = take_digits(text, q, buf);
    }
  }
  LexedNumber out;
  out.end = pos;
  auto f = read_float(buf);
  if (!f)
    return fail(ErrorKind::Parse, "cannot read the number " + std::string(text.substr(start, pos - start)),
                Span{offset + start, offset + pos});
  out.float_value = *f;
  // A written fraction makes the number a float even when its value is whole, as in 2.0.
  if (fraction) return out;
  // The direct integer read keeps all digits of large values, which a double would round. A whole
  // value written with an exponent, such as 1e3, comes from the float instead; the bound of 9e18
  // lies below 2^63, so the cast stays in range.
  if (auto i = read_int(buf)) {
    out.is_int = true;
    out.int_value = *i;
  } else if (std::isfinite(*f) && std::trunc(*f) == *f && std::fabs(*f) < 9e18) {
    out.is_int = true;
    out.int_value = static_cast<int64_t>(*f);
  }
  return out;
}

Result<size_t> lex_numbers(std::string_view text, size_t pos, size_t offset, Line& line) {
  NumberRun run;
  size_t end = pos;
  for (;;) {
    RR_TRY(LexedNumber first, lex_number(text, pos, offset));
    end = first.end;
    double im = 0;
    // The j belongs to the number only when another number starts right after it: 3j4 is complex,
    // while 3j is 3 followed by the name j.
    if (end < text.size() && (text[end] == 'j' || text[end] == 'J') && num_start(text, end + 1)) {
      RR_TRY(LexedNumber second, lex_number(text, end + 1, offset));
      im = second.float_value;
      end = second.end;
      run.complex = true;
    }
    run.pairs.push_back(Complex{first.float_value, im});
    if (first.is_int) {
      run.ints.push_back(first.int_value);
    } else {
      run.floats = true;
    }
    run.spans.push_back(Span{offset + pos, offset + end});
    size_t q = end;
    while (q < text.size() && blank(text[q])) ++q;
    // At least one blank must separate two elements, so 1.5.3 gives the tokens 1.5 and .3 rather
    // than one vector.
    if (q > end && num_start(text, q)) {
      pos = q;
      continue;
    }
    break;
  }
  const size_t n = run.pairs.size();
  size_t q = end;
  while (q < text.size() && blank(text[q])) ++q;
  // A bracket binds to the last number alone: 1 2 3[1] yields 1 2 and then 3. Both tokens keep the
  // type settled for the whole run.
  if (n >= 2 && q < text.size() && text[q] == '[') {
    line.push_back(run.token(0, n - 1));
    line.push_back(run.token(n - 1, n));
  } else {
    line.push_back(run.token(0, n));
  }
  return end;
}

}  // namespace rarare::frontend::apl
