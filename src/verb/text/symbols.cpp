// Symbols: s: y interns names written in characters or boxes; x s: y reads
// them back in five forms and refuses the forms that report a symbol table.
#include "verb/text/symbols.h"

#include <algorithm>
#include <string>
#include <vector>

#include "array/symbol.h"
#include "fmt/numbers.h"
#include "verb/core/assemble.h"

namespace rarare::verb {

namespace {

// Interns names as symbols and writes symbols back as text. to_symbols picks a negative form from
// the type and rank of its argument; symbol_form checks the form number, passes the forms from -5
// to -1 to read_symbols and builds forms 1 to 5 itself. Both directions make their data dense and
// row-major before reading its storage. Names are UTF-8 inside the symbol table and char32_t in
// arrays, so each crossing converts.
std::string f_text(int64_t f) { return std::to_string(f); }

std::string utf8(std::span<const char32_t> cs) {
  std::string s;
  for (char32_t c : cs) fmt::push_utf8(s, c);
  return s;
}

// Turns a refusal by the table into a Limit error, so callers need no test of their own.
Result<Symbol> make(std::string_view name, Span span) {
  auto s = symbol::try_intern(name);
  if (!s) return fail(ErrorKind::Limit, "the symbol table holds 4294967296 names and takes no more", span);
  return *s;
}

Array symbols_of(Vec<Symbol> v, Shape shape) { return Array::from_vec<Symbol>(std::move(v), std::move(shape)); }

// Decoding through an Array makes lengths count characters rather than UTF-8 bytes, which the
// padding of forms 3 and 4 relies on.
Vec<char32_t> chars_of_name(const std::string& name) {
  Array a = Array::from_str(name);
  auto cs = a.elems<char32_t>();
  return Vec<char32_t>(cs.begin(), cs.end());
}

}  // namespace

Result<Array> read_symbols(int64_t f, const Array& y0, Span span) {
  const Array y = y0.densified().to_row_major();
  // Empty input is settled before any type test, so an empty array of any type is accepted, and
  // the code below may rely on at least one element.
  if (y.count() == 0) {
    // Row forms make one symbol a row even when rows have no width: shape 3 0 gives 3 symbols,
    // shape 0 5 gives none.
    if (f == -3 || f == -4) {
      std::vector<Dim> dims = y.shape.to_vec();
      if (!dims.empty()) dims.pop_back();
      Shape s = Shape::from(std::move(dims));
      return symbols_of(make_vec<Symbol>(s.count()), s);
    }
    if (f == -5) return Array::make(y.shape, Data::empty(DType::Symbol));
    return Array::make(Shape::list(0), Data::empty(DType::Symbol));
  }
  if (f == -5) {
    if (y.dtype() != DType::Box)
      return fail(ErrorKind::Domain,
                  f_text(f) + " s: reads boxed names, not " + std::string(kind_word(y.dtype())) + " data", span);
    Vec<Symbol> out;
    for (const Array& b : y.elems<Array>()) {
      if (b.rank() >= 2) return fail(ErrorKind::Rank, "a boxed symbol name is a character list", span);
      const Array c = b.densified().to_row_major();
      if (c.dtype() == DType::Char) {
        RR_TRY(Symbol s, make(utf8(c.elems<char32_t>()), span));
        out.push_back(s);
      } else if (c.count() == 0) {
        // An empty box of another type, such as an empty numeric list, counts as symbol 0 without
        // going through the table.
        out.push_back(Symbol{0});
      } else {
        return fail(ErrorKind::Domain, f_text(f) + " s: makes a name out of characters", span);
      }
    }
    return symbols_of(std::move(out), y.shape);
  }
  if (y.dtype() != DType::Char)
    return fail(ErrorKind::Domain,
                f_text(f) + " s: reads names written in characters, not " + std::string(kind_word(y.dtype())) +
                    " data",
                span);
  const auto cs = y.elems<char32_t>();
  Vec<Symbol> out;
  if (f == -3 || f == -4) {
    // The same fill characters that forms 3 and 4 write, so their tables can be read back.
    const char32_t pad = f == -3 ? U'\0' : U' ';
    const size_t w = y.rank() == 0 ? 0 : y.shape.back();
    const size_t rows = y.rank() == 0 ? 1 : cs.size() / std::max<size_t>(w, 1);
    for (size_t r = 0; r < rows; ++r) {
      // Only trailing fill is cut: under form -4 a row ' ab ' becomes ' ab', and a row of blanks
      // becomes the empty name.
      size_t len = w;
      while (len > 0 && cs[r * w + len - 1] == pad) --len;
      RR_TRY(Symbol s, make(utf8(cs.subspan(r * w, len)), span));
      out.push_back(s);
    }
    std::vector<Dim> dims = y.shape.to_vec();
    if (!dims.empty()) dims.pop_back();
    return symbols_of(std::move(out), Shape::from(std::move(dims)));
  }
  if (y.rank() >= 2)
    return fail(ErrorKind::Rank,
                f_text(f) + " s: reads a character list, not an array of rank " + std::to_string(y.rank()), span);
  // The text names its own separator: its first character in form -1, its last in form -2. front
  // and back are valid because empty input has already returned.
  const char32_t sep = f == -1 ? cs.front() : cs.back();
  const auto body = f == -1 ? cs.subspan(1) : cs.subspan(0, cs.size() - 1);
  size_t start = 0;
  // The loop runs one step past the end to close the last name. For `ab`c the body is ab`c: i=2
  // closes ab, start becomes 3, and i=4 closes c. Two separators in a row give an empty name.
  for (size_t i = 0; i <= body.size(); ++i) {
    if (i == body.size() || body[i] == sep) {
      RR_TRY(Symbol s, make(utf8(body.subspan(start, i - start)), span));
      out.push_back(s);
      start = i + 1;
    }
  }
  return symbols_of(std::move(out), Shape::list(out.size()));
}

Result<Array> to_symbols(const Array& y, Span span) {
  if (y.dtype() == DType::Char) return read_symbols(y.rank() <= 1 ? -1 : -4, y, span);
  if (y.dtype() == DType::Box) return read_symbols(-5, y, span);
  return fail(ErrorKind::Domain, "s: makes symbols from characters, not " + std::string(kind_word(y.dtype())), span);
}

Result<Array> symbol_form(const Array& x, const Array& y0, Span span) {
  const Array xr = x.densified().to_row_major();
  // The count is tested rather than the rank, so a one-element list works as well as an atom.
  if (xr.count() != 1) return fail(ErrorKind::Rank, "a symbol form is one number", span);
  auto xv = xr.to_i64_vec();
  if (!xv) return fail(ErrorKind::Domain, "a symbol form is an integer", span);
  const int64_t f = (*xv)[0];
  if (f < -6 || f > 7) return fail(ErrorKind::Domain, f_text(f) + " s: names no symbol form", span);
  const Error own(ErrorKind::Language, f_text(f) + " s: reports an interpreter's own symbol table, not a value", span);
  if (f == 0) return fail(own);
  // These forms have an answer only for empty arrays of rank 1 or more, which keep their shape.
  if (f == 6 || f == 7 || f == -6) {
    if (y0.count() == 0 && y0.rank() >= 1) return Array::make(y0.shape, Data::empty(f == -6 ? DType::Symbol : DType::I64));
    return fail(own);
  }
  if (f < 0) return read_symbols(f, y0, span);

  const Array y = y0.densified().to_row_major();
  // An empty y of another type passes and simply yields no names.
  if (y.dtype() != DType::Symbol && y.count() > 0)
    return fail(ErrorKind::Domain,
                f_text(f) + " s: reads symbols, not " + std::string(kind_word(y.dtype())) + " data", span);
  std::vector<symbol::Name> names;
  if (y.dtype() == DType::Symbol) names = symbol::names(y.elems<Symbol>());
  std::vector<Vec<char32_t>> texts;
  for (const auto& n : names) texts.push_back(chars_of_name(*n));
  // For names ab and c, form 1 gives `ab`c and form 2 gives ab and c with a NUL after each. Forms
  // -1 and -2 split these again, provided no name contains the separator.
  if (f == 1 || f == 2) {
    Vec<char32_t> out;
    for (const auto& t : texts) {
      if (f == 1) out.push_back(U'`');
      out.insert(out.end(), t.begin(), t.end());
      if (f == 2) out.push_back(U'\0');
    }
    return Array::from_chars(std::move(out));
  }
  if (f == 3 || f == 4) {
    // The longest name sets the width of a new last axis: ab and c give width 2, so c gets one
    // fill character. Without names the width is 0.
    size_t l = 0;
    for (const auto& t : texts) l = std::max(l, t.size());
    Vec<char32_t> out;
    out.reserve(texts.size() * l);
    for (const auto& t : texts) {
      out.insert(out.end(), t.begin(), t.end());
      out.insert(out.end(), l - t.size(), f == 3 ? U'\0' : U' ');
    }
    std::vector<Dim> dims = y.shape.to_vec();
    dims.push_back(l);
    return Array::from_vec<char32_t>(std::move(out), Shape::from(std::move(dims)));
  }
  // Only form 5 gets this far: one box a name, in the shape of y. The texts are moved out, so
  // nothing may read them afterwards.
  Vec<Array> out;
  for (auto& t : texts) out.push_back(Array::from_chars(std::move(t)));
  return Array::from_vec<Array>(std::move(out), y.shape);
}

}  // namespace rarare::verb
