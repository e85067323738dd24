// Display of arrays: the finishing pass, simple layouts with column widths
// and plane breaks, and the sparse display.
//
// format_raw tries, in order: the sparse display; the empty text for an
// array without atoms; conversion of a column-major array; the nested
// display (boxed.cpp); the simple layout of the atoms' texts.
#include "fmt/display.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "array/limits.h"
#include "array/rat.h"
#include "par/interrupt.h"
#include "ir/eval.h"
#include "sparse/sparse.h"

namespace rarare::fmt {

namespace {

// Print statements format through this module.
[[maybe_unused]] const bool kFormatterInstalled = (ir::set_formatter(&format_array), true);

std::string sparse_display(const Array& a, const Sparse& s, const PrintOptions& o) {
  if (s.entries == 0) return {};
  const size_t na = s.axes.size();
  const size_t entries = s.entries;

  // Dense dimensions: the axes not in the sparse list, in axis order.
  std::vector<Dim> dense;
  Dim dense_count = 1;
  for (size_t k = 0; k < a.rank(); ++k) {
    if (std::find(s.axes.begin(), s.axes.end(), k) == s.axes.end()) {
      dense.push_back(a.shape[k]);
      dense_count *= a.shape[k];
    }
  }
  // Only as many cells as both the index table and the data hold.
  size_t cells = entries;
  if (na) cells = std::min<size_t>(cells, s.indices.size() / na);
  if (dense_count) cells = std::min<size_t>(cells, a.data.len() / dense_count);
  if (cells == 0) return {};

  std::vector<std::string> idx;
  idx.reserve(cells * na);
  for (size_t i = 0; i < cells * na; ++i) idx.push_back(format_i64(static_cast<int64_t>(s.indices[i]), o));
  const std::vector<size_t> iw = column_widths(idx, std::max<size_t>(na, 1), o);
  std::vector<std::string> heads(cells);
  for (size_t e = 0; e < cells; ++e) {
    push_row(heads[e], std::span<const std::string>(idx).subspan(e * na, na), iw, o);
    heads[e] += " | ";
  }

  std::string out;
  // A dense axis of length 0: the cells hold no elements and there is no
  // period of lines to divide by; each cell shows its index row alone.
  if (dense_count == 0) {
    for (size_t e = 0; e < cells; ++e) {
      if (e) out += '\n';
      out += heads[e];
    }
    return out;
  }
  if (dense.empty()) {
    const std::vector<std::string> vals = format_atoms(a.data, cells, o);
    size_t vw = 0;
    for (const auto& v : vals) vw = std::max(vw, width(v, o));
    for (size_t e = 0; e < cells; ++e) {
      if (e) out += '\n';
      out += heads[e];
      out.append(vw - width(vals[e], o), ' ');
      out += vals[e];
    }
    return out;
  }

  std::vector<Dim> vdims{static_cast<Dim>(cells)};
  vdims.insert(vdims.end(), dense.begin(), dense.end());
  const std::string text = format_raw(Array::make(Shape::from(std::move(vdims)), a.data), o);
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t nl = text.find('\n', start);
    lines.push_back(std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  const auto n_lines = static_cast<int64_t>(lines.size());
  const auto n_cells = static_cast<int64_t>(cells);
  const auto d = static_cast<int64_t>(dense.size());
  const int64_t spread = n_lines - (n_cells - 1) * (d - 1);
  const int64_t per_cell = spread >= 0 ? spread / n_cells : -((-spread + n_cells - 1) / n_cells);
  const int64_t period = per_cell + d - 1;
  const size_t head_chars = char_count(heads[0]);
  const std::string cont = std::string(head_chars >= 3 ? head_chars - 3 : 0, ' ') + " | ";
  size_t longest = 0;
  for (auto l : lines) longest = std::max(longest, char_count(l));
  for (size_t j = 0; j < lines.size(); ++j) {
    if (j) out += '\n';
    const auto jj = static_cast<int64_t>(j);
    if (per_cell >= 1 && period > 0 && jj % period == 0 && static_cast<size_t>(jj / period) < cells) {
      out += heads[static_cast<size_t>(jj / period)];
    } else {
      out += cont;
    }
    out += lines[j];
    out.append(longest - char_count(lines[j]), ' ');
  }
  return out;
}

// The fewest characters x is shown in: its digits, one less than GMP's
// count when that is one too many, and a sign.
limits::u128 least_digits(const BigInt& x) {
  if (x.sign() == 0) return 1;
  const size_t d = mpz_sizeinbase(x.raw(), 10);
  return (d > 1 ? d - 1 : 1) + (x.sign() < 0);
}

}  // namespace

std::string format_array(const Array& a, const PrintOptions& o) {
  std::string text = format_raw(a, o);
  const auto aside = aside_on_unwind(text);
  // A long text is cleaned in steps, Ctrl-C looked for between them.
  if (!o.apl_text) {
    constexpr size_t kStep = size_t{1} << 24;
    size_t to = 0;
    for (size_t from = 0; from < text.size(); from += kStep) {
      par::check_interrupt();
      const size_t end = std::min(text.size(), from + kStep);
      for (size_t i = from; i < end; ++i)
        if (text[i] != '\0') text[to++] = text[i];
    }
    text.resize(to);
  }
  if (o.bytes) return decode_byte_text(std::move(text));
  return text;
}

Result<void> check_display(const Array& a, const PrintOptions& o, std::optional<Span> span) {
  using limits::u128;
  u128 chars = 0, bytes = 0;
  if (a.dtype() == DType::Box) {
    const DisplaySize size = least_display_size(a, o);
    chars = bytes = size.chars;
    // Deep nesting lays its text out again at every level.
    if (size.chars <= limits::kCeiling && size.built > limits::kCeiling)
      return fail(Error(ErrorKind::Limit,
                        "a display nested this deeply lays out at least " + limits::to_decimal(size.built) +
                            " characters, past the " + std::to_string(limits::kCeiling) + "-element ceiling",
                        span));
  } else if (a.dtype() == DType::Char && !a.is_sparse()) {
    chars = a.count();
    for (char32_t c : a.elems<char32_t>()) bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  } else if ((a.dtype() == DType::Ext || a.dtype() == DType::Rat) && !a.is_sparse() && a.count() != 0) {
    // Every number takes at least its digits, and every row of c numbers
    // c - 1 spaces between them.
    for (size_t i = 0, n = a.count(); i < n; ++i) {
      if (i % 4096 == 4095) par::check_interrupt();
      if (a.dtype() == DType::Ext) {
        chars += least_digits(a.data.buf<BigInt>().as_slice()[i]);
      } else {
        const Rat& r = a.data.buf<Rat>().as_slice()[i];
        chars += least_digits(r.num);
        if (mpz_cmp_ui(r.den.raw(), 1) != 0) chars += least_digits(r.den) + 1;
      }
    }
    const size_t last = a.rank() == 0 ? 1 : a.shape[a.rank() - 1];
    chars += a.count() - a.count() / last;
    bytes = chars;
  }
  const u128 n = std::max(chars, bytes);
  // The cell texts and the laid-out text are held together.
  if (n <= limits::kCeiling) return limits::check_memory(n, 2, span);
  Error e(ErrorKind::Limit,
          "a display of at least " + limits::to_decimal(n) + (bytes > chars ? " bytes" : " characters") +
              " is past the " + std::to_string(limits::kCeiling) + "-element ceiling",
          span);
  return fail(std::move(e));
}

Result<std::string> display_text(const Array& a, const PrintOptions& o, std::optional<Span> span) {
  RR_CHECK(check_display(a, o, span));
  return format_array(a, o);
}

std::string format_raw(const Array& a, const PrintOptions& o) {
  if (const Sparse* s = a.sparse_part()) return sparse_display(a, *s, o);
  for (Dim d : a.shape)
    if (d == 0) return {};
  if (a.layout == Layout::ColMajor) return format_raw(a.to_row_major(), o);
  if (a.dtype() == DType::Box) return nested_display(a, o);
  const LayoutMode mode = a.dtype() == DType::Char     ? LayoutMode::Chars
                          : a.dtype() == DType::Symbol ? LayoutMode::Symbols
                                                       : LayoutMode::Right;
  return laid_out(a.shape, format_atoms(a.data, a.count(), o), mode, o);
}

size_t plane_break(std::span<const Dim> lead, uint64_t l) {
  size_t k = 0;
  unsigned __int128 prod = 1;
  for (size_t i = lead.size(); i-- > 0;) {
    prod *= lead[i];
    if (prod == 0 || prod > l || l % static_cast<uint64_t>(prod) != 0) break;
    ++k;
  }
  return k + 2;
}

std::string laid_out(const Shape& shape, std::vector<std::string> texts, LayoutMode mode,
                     const PrintOptions& o) {
  const size_t rank = shape.rank();
  if (rank == 0) return texts.empty() ? std::string() : std::move(texts[0]);
  std::string out;
  const auto texts_aside = aside_on_unwind(texts);
  const auto out_aside = aside_on_unwind(out);
  if (rank == 1) {
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i % 1024 == 1023) par::check_interrupt();
      if (i && mode != LayoutMode::Chars) out += ' ';
      out += texts[i];
    }
    return out;
  }
  const Dim c = shape[rank - 1];
  const Dim r = shape[rank - 2];
  if (c == 0 || r == 0) return out;
  const size_t planes = texts.size() / (r * c);
  // Each text's width, found once for the column widths and the padding.
  std::vector<uint32_t> own;
  std::vector<size_t> widths;
  if (mode != LayoutMode::Chars) {
    own.resize(texts.size());
    widths.assign(c, 0);
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i % 4096 == 4095) par::check_interrupt();
      own[i] = static_cast<uint32_t>(width(texts[i], o));
      widths[i % c] = std::max<size_t>(widths[i % c], own[i]);
    }
  }
  const std::span<const Dim> lead(shape.data(), rank - 2);
  const std::span<const std::string> all(texts);
  for (size_t p = 0; p < planes; ++p) {
    if (p) out.append(plane_break(lead, p), '\n');
    for (size_t i = 0; i < r; ++i) {
      par::check_interrupt();
      if (i) out += '\n';
      const size_t first = (p * r + i) * c;
      const auto row = all.subspan(first, c);
      if (mode == LayoutMode::Chars) {
        for (const auto& t : row) out += t;
        continue;
      }
      const bool right = mode == LayoutMode::Right;
      for (size_t j = 0; j < c; ++j) {
        if (j) out += ' ';
        const size_t pad = widths[j] - own[first + j];
        if (right) out.append(pad, ' ');
        out += row[j];
        if (!right) out.append(pad, ' ');
      }
    }
  }
  return out;
}

std::vector<size_t> column_widths(std::span<const std::string> texts, size_t c,
                                  const PrintOptions& o) {
  if (c == 0) c = 1;
  std::vector<size_t> w(c, 0);
  for (size_t i = 0; i < texts.size(); ++i) w[i % c] = std::max(w[i % c], width(texts[i], o));
  return w;
}

void push_row(std::string& out, std::span<const std::string> row, std::span<const size_t> widths,
              const PrintOptions& o) {
  for (size_t j = 0; j < row.size(); ++j) {
    if (j) out += ' ';
    const size_t w = width(row[j], o);
    if (widths[j] > w) out.append(widths[j] - w, ' ');
    out += row[j];
  }
}

}  // namespace rarare::fmt
