// Format by specification in both languages: read the specification, measure
// every column, check the result size, then place the fields in one buffer.
#include "fmt/spec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "array/limits.h"
#include "fmt/display.h"

namespace rarare::fmt {

namespace {

constexpr double kCeilingF = static_cast<double>(limits::kCeiling);

// Appends the scalar values of UTF-8 text the formatters wrote (valid UTF-8).
void push_u32(Vec<char32_t>& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
}

std::string utf8_of(char32_t c) {
  std::string s;
  push_utf8(s, c);
  return s;
}

// The ceiling error for a magnitude given as a whole float (possibly past 2^128).
Error too_big(double mag, Span span) {
  // A cast to u128 is defined below 2^128, about 3.4028e38, so larger magnitudes are written out
  // by to_chars instead; the largest double has 309 digits, within the 400 given.
  if (mag < 3.4e38) return limits::too_many(static_cast<limits::u128>(mag), std::nullopt, span);
  std::string digits(400, '\0');
  auto r = std::to_chars(digits.data(), digits.data() + digits.size(), mag, std::chars_format::fixed, 0);
  digits.resize(static_cast<size_t>(r.ptr - digits.data()));
  return Error(ErrorKind::Limit,
               "a result of " + digits + " elements is past the " + std::to_string(limits::kCeiling) +
                   "-element ceiling",
               span);
}

Error too_many_decimals(uint64_t d, Span span) {
  return Error(ErrorKind::Limit,
               "a format precision of " + std::to_string(d) + " digits is past the " +
                   std::to_string(kMaxDecimals) + "-digit limit",
               span);
}

// The character count of the result and its line width: the line width,
// rows x width, and the bytes the characters take, each against the ceiling.
struct Size {
  size_t total = 0, line = 0;
};
Result<Size> result_size(const std::vector<uint64_t>& widths, size_t rows, Span span) {
  limits::u128 line = 0;
  for (uint64_t w : widths) line += w;
  // Checking the line first keeps line * rows within 128 bits. The line is checked even when there
  // are no rows.
  if (line > limits::kCeiling) return fail(limits::too_many(line, std::nullopt, span));
  RR_TRY(size_t n, limits::count(line * rows, span));
  const limits::u128 bytes = limits::u128(n) * sizeof(char32_t);
  if (bytes > limits::kCeiling)
    return fail(ErrorKind::Limit,
                "a result of " + limits::to_decimal(bytes) + " bytes is past the " +
                    std::to_string(limits::kCeiling) + "-byte ceiling",
                span);
  return Size{n, static_cast<size_t>(line)};
}

Shape result_shape(const Array& y, size_t line) {
  std::vector<Dim> dims = y.shape.to_vec();
  // A scalar becomes a vector of one line; otherwise the last axis is replaced, so shape 2 3 with
  // 12-character lines gives 2 12.
  if (dims.empty()) dims.push_back(line);
  else dims.back() = line;
  return Shape::from(std::move(dims));
}

// The text of finite v with `decimals` digits after the point, fixed or
// scientific ("1.23e+04"), rounded from the binary value, ties to even.
std::string chars_of(double v, uint64_t decimals, std::chars_format form) {
  // A double has at most 309 digits before the point, so 340 spare characters also hold sign,
  // point and exponent. Both format functions hold decimals to kMaxDecimals before calling down
  // here, so the int cast keeps the value.
  std::string buf(decimals + 340, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, form, static_cast<int>(decimals));
  buf.resize(static_cast<size_t>(r.ptr - buf.data()));
  return buf;
}

// A leading "-" becomes the sign unless only zeros follow, when it goes.
std::string sign_rule(std::string t, char32_t sign) {
  if (t.empty() || t[0] != '-') return t;
  const bool nonzero = t.find_first_of("123456789", 1) != std::string::npos;
  t.erase(0, 1);
  return nonzero ? with_sign(t, sign) : t;
}

// For an infinity or NaN the difference is NaN, which is not equal to 0, so such specification
// values are refused along with fractions.
bool whole(double v) { return v - std::trunc(v) == 0.0; }

}  // namespace

std::string format_field(uint64_t e, bool exponential, char32_t sign, double v) {
  if (!std::isfinite(v)) {
    PrintOptions o = j_options();
    o.minus = sign;
    return format_f64(v, o);
  }
  if (!exponential) return sign_rule(chars_of(v, e, std::chars_format::fixed), sign);
  const std::string t = chars_of(v, e, std::chars_format::scientific);
  const size_t at = t.find('e');
  // The mantissa is signed apart from the exponent, whose own "-" is handled below. With "_" as
  // the sign, -0.0000123 at two decimals goes from -1.23e-05 to _1.23e_5, and an exponent of 00
  // keeps its last zero.
  std::string mant = sign_rule(t.substr(0, at), sign);
  std::string_view ex = std::string_view(t).substr(at + 1);
  const bool neg = !ex.empty() && ex[0] == '-';
  if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
  while (ex.size() > 1 && ex[0] == '0') ex.remove_prefix(1);
  std::string out = mant + "e";
  out += neg ? with_sign(ex, sign) : std::string(ex);
  return out;
}

// ---- J

Result<Array> format_spec_j(const Array& x0, const Array& y0, const PrintOptions& o, Span span) {
  // Fields are made twice, once to measure the columns of width 0 and again to write, so that the
  // result size is checked before its buffer is reserved and no field texts are stored. Row-major
  // order makes element r * k + c the one at row r, column c.
  const Array x = x0.densified().to_row_major();
  auto spec = x.to_complex_vec();
  if (!spec) return fail(ErrorKind::Domain, "a format specification is numbers", span);
  for (const Complex& z : *spec)
    if (!whole(z.re) || !whole(z.im)) return fail(ErrorKind::Domain, "a format specification is whole numbers", span);
  const size_t b = spec->size();

  const Array y = y0.densified().to_row_major();
  if (y.dtype() == DType::Box) {
    if (b == 0) return fail(ErrorKind::Length, "no specification value for boxed data", span);
    if (b >= 3)
      return fail(ErrorKind::Length, std::to_string(b) + " specification value(s) for boxed data", span);
    for (const Complex& z : *spec)
      if (z.im != 0 || z.re < 0 || z.re > 2)
        return fail(ErrorKind::Domain,
                    "boxed data is written as it stands, and takes 0, 1 or 2 as its specification", span);
    return format_chars(y, o);
  }
  if (y.dtype() == DType::Char || (y.dtype() == DType::Symbol && y.count() > 0))
    return fail(ErrorKind::Domain, "format by specification takes numbers", span);
  Vec<double> values;
  if (y.count() > 0) {
    auto zs = y.to_complex_vec();
    if (!zs) return fail(ErrorKind::Domain, "format by specification takes numbers", span);
    values.reserve(zs->size());
    for (const Complex& z : *zs) values.push_back(z.re);
  }
  const DType t = y.dtype();
  const bool exact = t == DType::Bool || t == DType::I64 || t == DType::Ext || t == DType::Rat;
  const bool big = t == DType::Ext || t == DType::Rat;

  const size_t k = y.rank() == 0 ? 1 : y.shape.back();
  // A scalar x serves each column. A one-element vector does not spread and needs exactly one
  // column.
  if (!(b == 1 && x.rank() == 0) && b != k)
    return fail(ErrorKind::Length,
                std::to_string(b) + " specification value(s) for " + std::to_string(k) + " column(s)", span);

  struct Col {
    double w = 0, d = 0;
    uint64_t e = 0;
    bool expo = false;
  };
  std::vector<Col> cols(k);
  for (size_t c = 0; c < k; ++c) {
    const Complex z = (*spec)[b == 1 ? 0 : c];
    if (std::fabs(z.re) > kCeilingF) return fail(too_big(std::fabs(z.re), span));
    if (std::fabs(z.im) > kCeilingF) return fail(too_big(std::fabs(z.im), span));
    Col& col = cols[c];
    col.w = z.re;
    col.d = z.im;
    col.expo = z.re < 0 || z.im < 0;
    const auto aw = static_cast<uint64_t>(std::fabs(z.re)), ad = static_cast<uint64_t>(std::fabs(z.im));
    // Decimals are cut to the width because more could not fit: with 5j200, e is 5, and even
    // 0.00000 takes seven characters, so the field fills with stars as it would with 200. A width
    // of 0 is measured later and keeps the full count.
    col.e = aw == 0 ? ad : std::min(aw, ad);
    if (col.e > kMaxDecimals) return fail(too_many_decimals(col.e, span));
  }
  const size_t rows = k == 0 ? 0 : values.size() / k;

  // The sign part and body of one element.
  const std::string sign = utf8_of(o.minus);
  // Fixed fields keep their sign inside body and leave sgn empty; exponent fields split it off so
  // that the mantissas line up.
  auto field = [&](size_t r, size_t c, std::string& sgn, std::string& body) {
    const Col& col = cols[c];
    const size_t i = r * k + c;
    double v = values[i];
    // A 0 specification shows exact numbers in full through format_atom, which reads the storage
    // rather than the double in values, so a long integer keeps its digits.
    if (col.w == 0 && col.d == 0 && exact) {
      sgn.clear();
      body = format_atom(y.data, i, o);
      return;
    }
    // Ext and Rat ties round up, not to even. One half at no decimals has tv 0.5, so v becomes 1;
    // 0.125 at two decimals has tv 12.5 and becomes 0.13; minus one half becomes 0.
    if (big && col.w >= 0 && col.e < 18) {
      const double p = std::pow(10.0, static_cast<double>(col.e));
      const double tv = p * v;
      if (std::fabs(tv - std::trunc(tv)) == 0.5) v = (std::floor(tv) + 1) / p;
    }
    body = format_field(col.e, col.expo, o.minus, v);
    sgn.clear();
    if (!col.expo) return;
    if (std::isnan(v) || v == INFINITY) {
      sgn = "  ";
    } else if (v == -INFINITY) {
      sgn = " " + sign;
      if (body.starts_with(sign)) body.erase(0, sign.size());
    } else if (body.starts_with(sign)) {
      sgn = sign;
      body.erase(0, sign.size());
    } else if (!(c == 0 && col.w == 0)) {
      // A number without a sign gets a blank in its place to line up with negative ones. A first
      // column of measured width goes without it, so such a number starts at the left edge.
      sgn = " ";
    }
  };

  std::vector<uint64_t> widths(k);
  std::string sgn, body;
  for (size_t c = 0; c < k; ++c) {
    if (cols[c].w != 0) {
      widths[c] = static_cast<uint64_t>(std::fabs(cols[c].w));
      continue;
    }
    size_t widest = 0;
    for (size_t r = 0; r < rows; ++r) {
      if (r % 1024 == 1023) par::check_interrupt();
      field(r, c, sgn, body);
      widest = std::max(widest, char_count(sgn) + char_count(body));
    }
    // The extra character parts the column from the one before. With a negative d, field has
    // already put a sign or blank in front, and the first column has no neighbour to its left.
    widths[c] = widest + (c > 0 && cols[c].d >= 0 ? 1 : 0);
  }
  RR_TRY(const Size size, result_size(widths, rows, span));
  const size_t total = size.total, line = size.line;

  Vec<char32_t> out;
  out.reserve(total);
  for (size_t r = 0; r < rows; ++r) {
    if (r % 1024 == 1023) par::check_interrupt();
    for (size_t c = 0; c < k; ++c) {
      const size_t R = widths[c];
      field(r, c, sgn, body);
      const size_t P = char_count(sgn) + char_count(body);
      // The three branches each emit exactly R characters, so a row adds up to line and the buffer
      // to total. Stars arise only for widths set by the specification, as measured ones are at
      // least P. Exponent fields are left-aligned, fixed ones right-aligned.
      if (P > R) {
        out.insert(out.end(), R, U'*');
      } else if (cols[c].expo) {
        push_u32(out, sgn);
        push_u32(out, body);
        out.insert(out.end(), R - P, U' ');
      } else {
        out.insert(out.end(), R - P, U' ');
        push_u32(out, body);
      }
    }
  }
  return Array::from_vec<char32_t>(std::move(out), result_shape(y, line));
}

// ---- APL

std::string round_decimal_text(std::string_view t, uint64_t d) {
  const size_t dot = t.find('.');
  std::string ip(t.substr(0, dot));
  std::string fr = dot == std::string_view::npos ? std::string() : std::string(t.substr(dot + 1));
  if (fr.size() > d) {
    const bool up = fr[d] >= '5';
    std::string kept = ip + fr.substr(0, d);
    if (up) {
      size_t i = kept.size();
      while (i > 0) {
        --i;
        if (kept[i] == '9') {
          kept[i] = '0';
          // When the carry runs off the front a new digit is put there: 9.99 at one decimal keeps
          // "99", which turns into "100".
          if (i == 0) kept.insert(0, 1, '1');
        } else {
          ++kept[i];
          break;
        }
      }
      if (kept.empty()) kept = "1";
    }
    // The point is put back counting from the right, so a carried digit lands in the whole part:
    // "100" at one decimal splits into 10 and 0.
    const size_t ni = kept.size() - d;
    ip = kept.substr(0, ni);
    fr = kept.substr(ni);
  } else {
    fr.append(d - fr.size(), '0');
  }
  const size_t nz = ip.find_first_not_of('0');
  ip = nz == std::string::npos ? "0" : ip.substr(nz);
  return d > 0 ? ip + "." + fr : ip;
}

// There are two ways of rounding half up here. Padded rounds the shortest decimal text that reads
// back as m; the other scales m by powers of ten in binary and rounds the product, so the two can
// differ in the last digit.
std::string fixed_digits(uint64_t d, bool padded, double m) {
  if (padded) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::fixed);
    return round_decimal_text(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), d);
  }
  double s = m;
  for (uint64_t i = 0; i < d && std::isfinite(s); ++i) s *= 10.0;
  // Past 9e15 doubles soon stop telling neighbouring whole numbers apart, so larger products go to
  // chars_of, which writes the binary value itself. The bound also keeps the int64_t cast in
  // range.
  if (std::isfinite(s) && s < 9e15) {
    std::string n = std::to_string(static_cast<int64_t>(std::floor(s + 0.5)));
    // Zeros are put in front so that one digit is left of the point: 0.05 at two decimals has n =
    // "5", then "005", then 0.05.
    if (n.size() <= d) n.insert(0, d + 1 - n.size(), '0');
    if (d > 0) n.insert(n.size() - d, 1, '.');
    return n;
  }
  return chars_of(m, d, std::chars_format::fixed);
}

std::pair<std::string, int64_t> scaled_digits(uint64_t n, double m) {
  if (m == 0 || !std::isfinite(m)) return {std::string(n, '0'), 0};
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::scientific);
  const std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
  const size_t at = t.find('e');
  std::string digits = round_decimal_text(t.substr(0, at), n == 0 ? 0 : n - 1);
  std::erase(digits, '.');
  int64_t ex = 0;
  if (at != std::string_view::npos) {
    std::string_view es = t.substr(at + 1);
    if (!es.empty() && es[0] == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), ex);
  }
  // A carry adds a digit: 99.96 with n = 3 is 9.996e+01, rounds to 10.00 and leaves 1000, so the
  // last digit goes and the exponent rises to 2, for 1.00E2.
  if (digits.size() > n) {
    digits.resize(n);
    ++ex;
  } else {
    digits.append(n - digits.size(), '0');
  }
  return {digits, ex};
}

Result<Array> format_spec(const Array& x0, const Array& y0, const PrintOptions& o, bool padded, Span span) {
  const Array x = x0.densified().to_row_major();
  std::vector<int64_t> spec;
  const auto not_whole = [&] { return fail(ErrorKind::Domain, "a format specification is whole numbers", span); };
  // A complex number counts as a pair, so 8J2 reads as width 8 and precision 2.
  if (x.dtype() == DType::Complex) {
    for (const Complex& z : x.elems<Complex>()) {
      for (double part : {z.re, z.im}) {
        if (!whole(part)) return not_whole();
        // Values outside int64_t are pinned to its ends, because casting them would be undefined.
        spec.push_back(part >= 9.2233720368547758e18    ? INT64_MAX
                       : part <= -9.2233720368547758e18 ? INT64_MIN
                                                        : static_cast<int64_t>(part));
      }
    }
  } else {
    auto v = x.to_i64_vec();
    if (!v) return not_whole();
    spec.assign(v->begin(), v->end());
  }
  const Array y = y0.densified().to_row_major();
  if (y.dtype() == DType::Box) return fail(Error::not_yet("format by specification of a nested array", span));

  const size_t k = y.rank() == 0 ? 1 : y.shape.back();
  const size_t e = spec.size();
  struct Pair {
    int64_t w = 0, p = 0;
  };
  std::vector<Pair> pairs(k);
  // One value is a precision with a measured width, two are one pair for the whole array, and
  // otherwise a pair is needed for each column.
  if (e == 1) {
    for (auto& pr : pairs) pr = {0, spec[0]};
  } else if (e == 2) {
    for (auto& pr : pairs) pr = {spec[0], spec[1]};
  } else if (e == 2 * k) {
    for (size_t c = 0; c < k; ++c) pairs[c] = {spec[2 * c], spec[2 * c + 1]};
  } else {
    return fail(ErrorKind::Length,
                std::to_string(e) + " specification value(s) for " + std::to_string(k) + " column(s)", span);
  }
  for (const Pair& pr : pairs)
    if (pr.w < 0) return fail(ErrorKind::Domain, "a format width is nonnegative", span);
  for (const Pair& pr : pairs) {
    const uint64_t aw = static_cast<uint64_t>(pr.w);
    // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude int64_t cannot
    // hold.
    const uint64_t ap = pr.p < 0 ? uint64_t(0) - static_cast<uint64_t>(pr.p) : static_cast<uint64_t>(pr.p);
    if (aw > limits::kCeiling) return fail(limits::too_many(aw, std::nullopt, span));
    if (ap > limits::kCeiling) return fail(limits::too_many(ap, std::nullopt, span));
    if (ap > kMaxDecimals) return fail(too_many_decimals(ap, span));
  }

  const bool chars = y.dtype() == DType::Char;
  Vec<double> values;
  if (!chars) {
    auto v = y.to_f64_vec();
    if (!v) return fail(ErrorKind::Domain, "format by specification takes numbers or characters", span);
    values = std::move(*v);
  }
  const size_t n = chars ? y.count() : values.size();
  const size_t rows = n / std::max<size_t>(k, 1);
  const std::string minus = utf8_of(o.minus);

  // The text of one element and the character count of its exponent.
  auto text = [&](size_t r, size_t c, size_t& exp_chars) {
    exp_chars = 0;
    const size_t i = r * k + c;
    if (chars) return utf8_of(y.elems<char32_t>()[i]);
    const double v = values[i];
    if (!std::isfinite(v)) return format_f64(v, o);
    std::string out = v < 0 ? minus : std::string();
    const Pair& pr = pairs[c];
    // A nonnegative p counts decimals; a negative one counts significant digits in exponent form,
    // so 1234 with p = -3 gives 1.23E3.
    if (pr.p >= 0) return out + fixed_digits(static_cast<uint64_t>(pr.p), padded, std::fabs(v));
    auto [digits, ex] = scaled_digits(uint64_t(0) - static_cast<uint64_t>(pr.p), std::fabs(v));
    const std::string et = ex < 0 ? minus + std::to_string(-ex) : std::to_string(ex);
    exp_chars = char_count(et);
    out += digits.substr(0, 1);
    // With one significant digit the point has nothing after it: padded still writes it, as in
    // 5.E3, and otherwise it is left out, as in 5E3.
    if (pr.p < -1 || padded) out += '.';
    out += digits.substr(1);
    out += 'E';
    return out + et;
  };

  std::vector<uint64_t> widths(k);
  size_t ec = 0;
  for (size_t c = 0; c < k; ++c) {
    if (pairs[c].w > 0) {
      widths[c] = static_cast<uint64_t>(pairs[c].w);
      continue;
    }
    size_t widest = 0;
    for (size_t r = 0; r < rows; ++r) {
      if (r % 1024 == 1023) par::check_interrupt();
      widest = std::max(widest, char_count(text(r, c, ec)));
    }
    widths[c] = widest + 1;
  }
  RR_TRY(const Size size, result_size(widths, rows, span));
  const size_t total = size.total, line = size.line;

  Vec<char32_t> out;
  out.reserve(total);
  for (size_t r = 0; r < rows; ++r) {
    if (r % 1024 == 1023) par::check_interrupt();
    for (size_t c = 0; c < k; ++c) {
      const size_t W = widths[c];
      const std::string t = text(r, c, ec);
      const size_t T = char_count(t);
      if (T > W) {
        if (!padded)
          return fail(ErrorKind::Domain, t + " does not fit a field " + std::to_string(W) + " wide", span);
        out.insert(out.end(), W, U'*');
        continue;
      }
      size_t a = 0;
      // ec comes from the text call just above. Four places are set aside for the exponent, so a
      // shorter one gets blanks after it as far as the spare room goes: T = 6, W = 12 and ec = 1
      // give three blanks before and three after.
      if (padded && pairs[c].p < 0 && pairs[c].w > 0) a = std::min(W - T, ec >= 5 ? size_t{0} : 4 - ec);
      out.insert(out.end(), W - T - a, U' ');
      push_u32(out, t);
      out.insert(out.end(), a, U' ');
    }
  }
  return Array::from_vec<char32_t>(std::move(out), result_shape(y, line));
}

}  // namespace rarare::fmt
