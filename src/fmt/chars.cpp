// The default format: the display's lines as a character table; an integer
// atom is written directly, without laying out a display.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fmt/display.h"
#include "par/interrupt.h"

namespace rarare::fmt {

namespace {

// The scalar values of a UTF-8 text (the layout only writes valid UTF-8;
// a stray byte reads as U+FFFD).
void push_chars(Vec<char32_t>& out, std::string_view s) {
  Array a = Array::from_str(s);
  auto cs = a.elems<char32_t>();
  out.insert(out.end(), cs.begin(), cs.end());
}

// The characters of a long text, decoded in steps cut where no character
// is split, Ctrl-C looked for between them; a Ctrl-C leaves what was made
// to be freed aside.
Vec<char32_t> chars_of(std::string_view s) {
  constexpr size_t kStep = size_t{1} << 24;
  Vec<char32_t> out;
  const par::AsideOnUnwind out_aside(out, [](const auto& v) { return v.capacity() * sizeof(char32_t); });
  if (s.size() > kStep) out.reserve(s.size());  // no more characters than bytes
  for (size_t at = 0; at < s.size();) {
    par::check_interrupt();
    size_t end = std::min(s.size(), at + kStep);
    while (end < s.size() && end > at && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    if (end == at) end = std::min(s.size(), at + kStep);
    push_chars(out, s.substr(at, end - at));
    at = end;
  }
  return out;
}

// A table of the given shape whose rows are `lines`, each padded with blanks
// to the last dimension; rows past the lines are blank, lines past the rows
// are left out.
Array table(Shape shape, std::span<const std::string_view> lines) {
  const size_t w = shape.rank() ? shape.back() : 1;
  const size_t rows = w ? shape.count() / w : 0;
  Vec<char32_t> out;
  out.reserve(shape.count());
  for (size_t i = 0; i < rows; ++i) {
    const size_t before = out.size();
    if (i < lines.size()) push_chars(out, lines[i]);
    out.resize(before + w, U' ');
  }
  return Array::from_vec<char32_t>(std::move(out), std::move(shape));
}

std::vector<std::string_view> non_empty(std::span<const std::string_view> lines) {
  std::vector<std::string_view> out;
  for (auto l : lines)
    if (!l.empty()) out.push_back(l);
  return out;
}

size_t widest(std::span<const std::string_view> lines) {
  size_t w = 0;
  for (auto l : lines) w = std::max(w, char_count(l));
  return w;
}

// The digits of an integer or Boolean atom, the minus sign of the options
// first: held in the array itself when they fit.
Array integer_atom_chars(const Array& a, const PrintOptions& o) {
  const int64_t x = a.dtype() == DType::Bool ? int64_t{a.data.as_span<uint8_t>()[0]} : a.data.as_span<int64_t>()[0];
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  char32_t out[24];
  size_t n = 0;
  const char* first = buf;
  if (*first == '-') {
    out[n++] = o.minus;
    ++first;
  }
  for (const char* c = first; c != r.ptr; ++c) out[n++] = static_cast<char32_t>(*c);
  const std::span<const char32_t> chars(out, n);
  if (n <= Buf<char32_t>::kInlineCap) return Array::make(Shape::list(n), Data(Buf<char32_t>::inline_of(chars)));
  Vec<char32_t> v = make_vec_for_overwrite<char32_t>(n);
  std::copy(chars.begin(), chars.end(), v.begin());
  return Array::from_chars(std::move(v));
}

}  // namespace

Array format_chars(const Array& a, const PrintOptions& o) {
  if (a.rank() == 0 && !a.is_sparse() && (a.dtype() == DType::I64 || a.dtype() == DType::Bool))
    return integer_atom_chars(a, o);
  if (a.is_sparse()) {
    const std::string text = format_raw(a, o);
    const auto lines = split_lines(text);
    return table(Shape{lines.size(), widest(lines)}, lines);
  }
  if (a.dtype() == DType::Char) return a;
  if (a.count() == 0) return Array::make(a.shape, Data::empty(DType::Char));

  std::string text = format_raw(a, o);
  const auto text_aside = aside_on_unwind(text);
  const auto lines = split_lines(text);
  const size_t rank = a.rank();

  if (a.dtype() == DType::Box) {
    const auto full = non_empty(lines);
    Dim frame = 1;
    for (size_t k = 0; k + 1 < rank; ++k) frame *= a.shape[k];
    if (full.size() != frame) {
      Dim planes = 1;
      for (size_t k = 0; k + 2 < rank; ++k) planes *= a.shape[k];
      std::vector<Dim> dims(a.shape.begin(), a.shape.begin() + (rank >= 2 ? rank - 2 : 0));
      dims.push_back(full.size() / planes);
      dims.push_back(widest(full));
      return table(Shape::from(std::move(dims)), full);
    }
  }

  if (rank <= 1) return Array::from_chars(chars_of(text));
  const auto full = non_empty(lines);
  std::vector<Dim> dims = a.shape.to_vec();
  dims.back() = widest(full);
  return table(Shape::from(std::move(dims)), full);
}

}  // namespace rarare::fmt
