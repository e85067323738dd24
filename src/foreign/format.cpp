// The 8!: family: numbers as text, one box per number (8!:0), per column
// (8!:1) or one character array (8!:2), in a default form or width.decimals.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "array/limits.h"
#include "foreign/foreign.h"

namespace rarare::foreign {

namespace {

// The most decimals a field may ask for.
constexpr uint64_t kMaxDecimals = 65535;

// w is the width of a field, where 0 means as wide as the text needs, and d is the number of
// decimals. parse_spec bounds both, and placed relies on that for its buffer and for the cast of d
// to int.
struct Spec {
  uint64_t w = 0, d = 0;
};

Result<uint64_t> parse_field(std::string_view whole, std::string_view field, Span span) {
  const std::string quoted = "`" + std::string(whole) + "`";
  // from_chars would stop at the first other character and report success, so 1x would pass as 1.
  // Hence the whole field is tested first; an empty one fails here too.
  if (field.empty() || !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fail(ErrorKind::Domain, quoted + " is not an 8!: format: write it as width.decimals", span);
  uint64_t v = 0;
  auto r = std::from_chars(field.data(), field.data() + field.size(), v);
  if (r.ec != std::errc()) return fail(ErrorKind::Domain, quoted + " asks for a width no format could have", span);
  return v;
}

Result<Spec> parse_spec(std::string_view text, Span span) {
  // Letters in front are skipped, so m10.2 is read as 10.2.
  std::string_view s = text;
  while (!s.empty() && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) s.remove_prefix(1);
  Spec spec;
  const size_t dot = s.find('.');
  // Without a dot the number means decimals: 3 gives w = 0 and d = 3. Otherwise the first dot
  // splits the text, so 1.2.3 fails on the field 2.3 and .2 on its empty width.
  if (dot == std::string_view::npos) {
    RR_TRY(spec.d, parse_field(text, s, span));
  } else {
    RR_TRY(spec.w, parse_field(text, s.substr(0, dot), span));
    RR_TRY(spec.d, parse_field(text, s.substr(dot + 1), span));
  }
  const std::string quoted = "`" + std::string(text) + "`";
  if (spec.d > kMaxDecimals || spec.w > limits::kCeiling)
    return fail(ErrorKind::Domain, quoted + " asks for a width no format could have", span);
  return spec;
}

// Keeps k of the digits, rounding half up by the next digit alone.
void round_digits(std::string& digits, int& e, size_t k) {
  if (k >= digits.size()) return;
  const bool up = digits[k] >= '5';
  digits.resize(k);
  if (!up) return;
  size_t i = k;
  while (i > 0) {
    --i;
    if (digits[i] == '9') {
      digits[i] = '0';
    } else {
      ++digits[i];
      return;
    }
  }
  // The carry ran out at the front, so the number reached the next power of ten: 9.96 held as 996
  // and kept to 2 digits becomes 10 with e one higher.
  digits = "1" + std::string(k > 0 ? k - 1 : 0, '0');
  ++e;
}

// Works on the shortest digits that read back as x, with the point after the first one and a power
// of ten in e. Zero returns early, so negative zero gets no sign.
std::string format_number(double x) {
  if (std::isnan(x)) return "_.";
  if (std::isinf(x)) return x > 0 ? "_" : "__";
  if (x == 0) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  const std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
  const size_t at = t.find('e');
  std::string digits;
  for (char c : t.substr(0, at))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int e = 0;
  std::string_view es = t.substr(at + 1);
  // from_chars does not accept a plus sign, which the scientific form writes.
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), e);
  const int n = static_cast<int>(digits.size());
  const double a = std::fabs(x);
  std::string out;
  if (a >= 1e-9 && a <= 2e9) {
    // Takes the decimals the digits need, but at most 9 and at most as many as bring e + f + 1 to
    // 14. For 3.14159265358979, n = 15 and e = 0 give the least of 14, 13 and 9, so 10 digits are
    // kept and the text is 3.141592654.
    const int f = std::max(0, std::min({n - e - 1, 13 - e, 9}));
    round_digits(digits, e, static_cast<size_t>(std::max(1, e + f + 1)));
    // Tests e after the rounding, which may have raised it.
    if (e < 0) {
      out = "0." + std::string(static_cast<size_t>(-e - 1), '0') + digits;
    } else {
      const size_t p = static_cast<size_t>(e) + 1;
      // Digits that end before the point are filled up with zeros: 1200 is held as 12 with e = 3,
      // so p = 4 and two zeros follow.
      if (digits.size() > p) out = digits.substr(0, p) + "." + digits.substr(p);
      else out = digits + std::string(p - digits.size(), '0');
    }
  } else {
    round_digits(digits, e, 10);
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(e);
  }
  return x < 0 ? "-" + out : out;
}

std::string placed(const Spec& s, double x) {
  std::string t;
  if (!std::isfinite(x)) {
    t = format_number(x);
  } else {
    // The largest double has 309 digits before the point, so 340 beyond the decimals leaves room
    // for them and the point.
    std::string buf(s.d + 340, '\0');
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(x), std::chars_format::fixed,
                           static_cast<int>(s.d));
    buf.resize(static_cast<size_t>(r.ptr - buf.data()));
    // The sign is added only if a nonzero digit survived the rounding, so ¯0.004 with two decimals
    // is 0.00.
    if (x < 0 && buf.find_first_of("123456789") != std::string::npos) buf.insert(0, 1, '-');
    t = std::move(buf);
  }
  if (t.size() < s.w) return std::string(s.w - t.size(), ' ') + t;
  if (s.w == 0 || t.size() == s.w) return t;
  // Text that is too wide is replaced and not cut, since a cut would show another number: 12.5 in
  // a width of 3 gives ***.
  return std::string(s.w, '*');
}

Array chars_of(const std::string& t) {
  Vec<char32_t> v(t.begin(), t.end());
  return Array::from_chars(std::move(v));
}

}  // namespace

// Goes over the numbers to find one width per column, then lays out cells padded to those widths.
// Member 0 boxes each cell, 1 boxes each column as a character table, and any other member joins
// the cells of a row into one line.
Result<Array> format_foreign(const Array& y0, int member, const std::optional<std::string>& spec_text, Span span) {
  std::optional<Spec> spec;
  if (spec_text) {
    RR_TRY(Spec s, parse_spec(*spec_text, span));
    spec = s;
  }
  const Array y = y0.densified().to_row_major();
  const DType t = y.dtype();
  if (t == DType::Char || t == DType::Box || t == DType::Symbol)
    return fail(Error::not_yet("the 8!: format of characters, boxes or symbols; the family formats numbers", span));
  if (t == DType::Complex) return fail(ErrorKind::Domain, "8!: has no format for a complex number", span);
  auto vals = y.to_f64_vec();
  if (!vals) return fail(ErrorKind::Domain, "the 8!: family formats numbers", span);
  const size_t n = vals->size();
  // Columns are the last axis, and the axes before it run together as rows: shape 2 3 4 gives 4
  // columns and 6 rows. A scalar or an empty last axis counts as one column, which avoids dividing
  // by zero.
  const size_t c = (y.rank() == 0 || y.shape.back() == 0) ? 1 : y.shape.back();
  const size_t rows = n / c;

  // Measure before building anything: with a given width every cell has it.
  std::vector<size_t> widths(c, 0);
  if (spec && spec->w > 0) {
    std::fill(widths.begin(), widths.end(), spec->w);
  } else {
    for (size_t i = 0; i < n; ++i) {
      const std::string s = spec ? placed(*spec, (*vals)[i]) : format_number((*vals)[i]);
      widths[i % c] = std::max(widths[i % c], s.size());
    }
  }
  // 128 bits wide, so that the product with rows does not wrap before it is checked.
  limits::u128 line = 0;
  for (size_t w : widths) line += w;
  RR_TRY(size_t total, limits::count(line * rows, span));
  if (limits::u128(total) * sizeof(char32_t) > limits::kCeiling)
    return fail(ErrorKind::Limit,
                "a result of " + limits::to_decimal(limits::u128(total) * sizeof(char32_t)) + " bytes is past the " +
                    std::to_string(limits::kCeiling) + "-byte ceiling",
                span);

  // Makes the text again instead of keeping the one measured, so both places must choose the
  // formatter alike. Padding goes on the left with a format and on the right without one.
  auto cell = [&](size_t i) {
    std::string s = spec ? placed(*spec, (*vals)[i]) : format_number((*vals)[i]);
    const size_t w = widths[i % c];
    if (s.size() < w) {
      if (spec) s.insert(0, w - s.size(), ' ');
      else s.append(w - s.size(), ' ');
    }
    return s;
  };

  if (member == 0) {
    Vec<Array> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(chars_of(cell(i)));
    return Array::from_vec<Array>(std::move(out), y.shape);
  }
  if (member == 1) {
    Vec<Array> out;
    for (size_t j = 0; j < c; ++j) {
      Vec<char32_t> tab;
      tab.reserve(rows * widths[j]);
      for (size_t r = 0; r < rows; ++r) {
        // The data is in row-major order, so row r of column j is element r * c + j.
        const std::string s = cell(r * c + j);
        tab.insert(tab.end(), s.begin(), s.end());
      }
      out.push_back(Array::from_vec<char32_t>(std::move(tab), Shape{rows, widths[j]}));
    }
    // A scalar has one column and so one box, which is returned as a scalar and not as a list of
    // one.
    if (y.rank() == 0) return Array::make(Shape(), Data::from_vec<Array>(std::move(out)));
    return Array::from_vec<Array>(std::move(out));
  }
  Vec<char32_t> out;
  out.reserve(total);
  for (size_t i = 0; i < n; ++i) {
    const std::string s = cell(i);
    out.insert(out.end(), s.begin(), s.end());
  }
  // The last axis becomes the width of a line: a 2 by 3 matrix with column widths 4, 5 and 6 gives
  // 2 by 15.
  std::vector<Dim> dims = y.shape.to_vec();
  if (dims.empty()) dims.push_back(static_cast<Dim>(line));
  else dims.back() = static_cast<Dim>(line);
  return Array::from_vec<char32_t>(std::move(out), Shape::from(std::move(dims)));
}

}  // namespace rarare::foreign
