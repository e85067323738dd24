// The display text of whole arrays: simple, sparse and nested layouts, and
// the character table of the default format.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "array/array.h"
#include "fmt/numbers.h"
#include "par/aside.h"

namespace rarare::fmt {

// The characters of a UTF-8 text: its bytes that do not continue a character.
inline size_t char_count(std::string_view s) {
  size_t n = 0;
  for (char ch : s)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  return n;
}

// How the cells of a simple array are placed: run together (characters),
// left-aligned in columns (symbols), right-aligned in columns (the rest).
enum class LayoutMode : uint8_t { Chars, Symbols, Right };

// The finished display text: lines joined by "\n", no final newline, empty
// for an array without atoms. U+0000 is dropped unless apl_text is set; with
// `bytes` set the text is read back as UTF-8 bytes.
std::string format_array(const Array& a, const PrintOptions& o);
// The Limit error when a's display would pass the element ceiling in
// characters or bytes; found from shapes (and a character array's code
// points) before any text is built.
Result<void> check_display(const Array& a, const PrintOptions& o, std::optional<Span> span = std::nullopt);
// format_array after check_display.
Result<std::string> display_text(const Array& a, const PrintOptions& o,
                                 std::optional<Span> span = std::nullopt);
// The layout alone, before that finishing pass.
std::string format_raw(const Array& a, const PrintOptions& o);

// The text of a simple array of this shape from its cell texts (row-major,
// one per atom).
std::string laid_out(const Shape& shape, std::vector<std::string> texts, LayoutMode mode,
                     const PrintOptions& o);
// c widths (c at least 1): width j is the widest of texts j, j+c, j+2c, ...
std::vector<size_t> column_widths(std::span<const std::string> texts, size_t c,
                                  const PrintOptions& o);
// Appends one row: cells separated by a blank, each right-aligned to its width.
void push_row(std::string& out, std::span<const std::string> row, std::span<const size_t> widths,
              const PrintOptions& o);
// Display width: Unicode scalar values, less U+0080..U+00BF when `bytes` is set.
size_t width(std::string_view text, const PrintOptions& o);
// A text of characters; with `bytes` set, characters below 256 are bytes and
// the bytes are decoded as UTF-8 (each invalid sequence U+FFFD).
std::string text_of(std::span<const char32_t> chars, bool bytes);

// The newlines between plane l - 1 and plane l (l > 0) of an array whose
// leading dimensions (all but the last two) are `lead`: k + 2, where k is the
// number of trailing leading dimensions whose product divides l.
size_t plane_break(std::span<const Dim> lead, uint64_t l);

// ---- nested arrays

// One item's display as lines, and the widest line's display width.
struct Block {
  std::vector<std::string> lines;
  std::vector<size_t> widths;  // the display width of each line
  size_t width = 0;
};

// Lower bounds, found from shapes alone (0 for a simple array): the
// characters of a's display, and the characters laid out to build it (every
// nested array's block is built from its items' blocks).
struct DisplaySize {
  unsigned __int128 chars = 0, built = 0;
};
DisplaySize least_display_size(const Array& a, const PrintOptions& o);
// The display of a row-major array of boxes with at least one atom.
std::string nested_display(const Array& a, const PrintOptions& o);
// An APL vector of simple scalars as one line; `texts` are the items' texts.
std::string mixed_vector_line(const Array& v, std::span<const std::string> texts);
// An APL nested vector in its line layout.
std::string nested_vector_line(const Array& v, const PrintOptions& o);
// The block of an array; an array without atoms still occupies its space.
Block block(const Array& a, const PrintOptions& o);

// ---- the default format

// The character array that displays `a`: its rows are the display's lines.
// A character array comes back as it is. Never fails.
Array format_chars(const Array& a, const PrintOptions& o);

// ---- text helpers shared by the layouts

// The lines of a text: split at "\n" (a "\r" just before it goes too), no
// empty last line after a final newline; the empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);
// The bytes of a text whose characters below 256 stand for bytes, decoded
// as UTF-8.
std::string decode_byte_text(std::string_view text);
// The same, the text itself (no copy) when it is all ASCII.
std::string decode_byte_text(std::string&& text);

// The bytes a text, or the texts of atoms, hold; the texts are counted only
// until they reach the size that goes aside (a pass over millions of texts
// would keep an interrupted caller waiting).
inline size_t held_bytes(const std::string& s) { return s.capacity(); }
inline size_t held_bytes(const std::vector<std::string>& v) {
  size_t b = v.capacity() * sizeof(std::string);
  for (size_t i = 0; i < v.size() && b < par::kAsideBytes; ++i) b += v[i].capacity();
  return b;
}

// Watches a text (or the texts of atoms) being made: a Ctrl-C that unwinds
// past it leaves a large one to be freed on a thread of its own.
template <class T>
auto aside_on_unwind(T& v) {
  auto bytes = [](const T& x) { return held_bytes(x); };
  return par::AsideOnUnwind<T, decltype(bytes)>(v, bytes);
}
// Bytes read as UTF-8, each maximal invalid sequence becoming U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace rarare::fmt
