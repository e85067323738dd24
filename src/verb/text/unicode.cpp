// Unicode properties by binary search over the generated tables, and the
// code-point conversions and character classes built on them.
#include "verb/text/unicode.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "fmt/numbers.h"
#include "ir/sysvar.h"

namespace rarare::unicode {

namespace {

// Looks up character properties and uppercase forms, decodes UTF-8, and builds the conversion,
// character class and name class verbs on top. The lookups are binary searches over tables from
// the included file, which must be sorted by code point with ranges that do not overlap. Numbers
// become characters only through codes_of and a scalar_value test, so surrogates and codes past
// 0x10FFFF are refused. name_class and char_rep both split their argument with names_asked_for
// before they consult the environment.
struct CodeRange {
  char32_t lo, hi;
};
// Runs need not cover every code point; category answers Cn for the gaps. cat must be a valid
// Category value, since it is cast without a check.
struct CategoryRun {
  char32_t lo, hi;
  uint8_t cat;
};
// Only the first n entries of to are used. One character can need several in uppercase: Unicode's
// full mapping of U+00DF is SS.
struct UpperMap {
  char32_t cp;
  uint8_t n;
  char32_t to[3];
};

#include "unicode_tables.inc"

// upper_bound finds the first range starting after c, so only the range before it can hold c. With
// ranges 10-20 and 30-40, 25 lands on the second and fails against the first one's end, 20; 5
// lands on the first and has no predecessor.
bool in(std::span<const CodeRange> ranges, char32_t c) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c, [](char32_t v, const CodeRange& r) { return v < r.lo; });
  return it != ranges.begin() && c <= std::prev(it)->hi;
}

// Indexed by the numeric value of Category, so the order here must match the enumerators.
constexpr std::array<std::string_view, 30> kCategoryNames{
    "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps", "Pe",
    "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"};

}  // namespace

std::string_view category_name(Category c) { return kCategoryNames[static_cast<size_t>(c)]; }
bool is_alphabetic(char32_t c) { return in(kAlphabetic, c); }
bool is_numeric(char32_t c) { return in(kNumeric, c); }
bool is_white_space(char32_t c) { return in(kWhiteSpace, c); }

// The same search as in, but a miss has a meaning of its own: Cn, the unassigned category.
Category category(char32_t c) {
  const std::span<const CategoryRun> runs(kCategories);
  auto it = std::upper_bound(runs.begin(), runs.end(), c, [](char32_t v, const CategoryRun& r) { return v < r.lo; });
  if (it == runs.begin() || c > std::prev(it)->hi) return Category::Cn;
  return static_cast<Category>(std::prev(it)->cat);
}

// Needs an exact match, unlike the range searches; a character without an entry is its own
// uppercase.
std::u32string to_upper(char32_t c) {
  const std::span<const UpperMap> maps(kUpper);
  auto it = std::lower_bound(maps.begin(), maps.end(), c, [](const UpperMap& m, char32_t v) { return m.cp < v; });
  if (it == maps.end() || it->cp != c) return std::u32string(1, c);
  return std::u32string(it->to, it->n);
}

// Any malformed sequence rejects the whole input; nothing is skipped or replaced. Empty input
// gives an empty vector, which differs from nullopt.
std::optional<Vec<char32_t>> strict_utf8(std::string_view bytes) {
  Vec<char32_t> out;
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    size_t len;
    // min is the smallest code that needs this length, kept to refuse overlong spellings.
    char32_t c, min;
    // The missing lead bytes are deliberate gaps: 0x80 to 0xBF only continue a sequence, 0xC0 and
    // 0xC1 could only start overlong ones, and those above 0xF4 would pass 0x10FFFF.
    if (b < 0x80) { len = 1; c = b; min = 0; }
    else if (b >= 0xC2 && b <= 0xDF) { len = 2; c = b & 0x1F; min = 0x80; }
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; c = b & 0x0F; min = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; c = b & 0x07; min = 0x10000; }
    else return std::nullopt;
    // A sequence cut short by the end is refused here, before the loop below would read past the
    // input.
    if (i + len > n) return std::nullopt;
    // Each continuation byte adds six bits. For E2 82 AC: c starts as 2, becomes 2*64+2=130, then
    // 130*64+44=8364, which is U+20AC.
    for (size_t k = 1; k < len; ++k) {
      const auto t = static_cast<unsigned char>(bytes[i + k]);
      if ((t & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (t & 0x3F);
    }
    // E0 80 80 decodes to 0, below its minimum of 0x800, and so is refused like surrogates and
    // codes past the Unicode range.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out.push_back(c);
    i += len;
  }
  return out;
}

// The result can be longer than s, so positions in the two need not match.
std::u32string to_upper(std::u32string_view s) {
  std::u32string out;
  for (char32_t c : s) out += to_upper(c);
  return out;
}

}  // namespace rarare::unicode

namespace rarare::verb {

namespace {

// Surrogates are excluded along with numbers out of range, because neither can stand alone as a
// character.
bool scalar_value(int64_t n) { return n >= 0 && n <= 0x10FFFF && !(n >= 0xD800 && n <= 0xDFFF); }

Error not_codepoint(std::string n, Span span) {
  return Error(ErrorKind::Domain, std::move(n) + " is not a Unicode codepoint", span);
}

// near decides how far from a whole number a value may lie and still count as one.
Result<Vec<int64_t>> codes_of(const Array& y, const NearInt& near, Span span) {
  auto v = y.densified().to_row_major().to_i64_vec_near(near);
  if (!v) return fail(ErrorKind::Domain, "a codepoint must be an integer", span);
  return std::move(*v);
}

// Takes each number as it stands; the width variant below also wraps negatives.
Result<Array> codes_to_chars(const Array& y, const NearInt& near, Span span) {
  RR_TRY(Vec<int64_t> v, codes_of(y, near, span));
  Vec<char32_t> out;
  out.reserve(v.size());
  for (int64_t n : v) {
    if (!scalar_value(n)) return fail(not_codepoint(std::to_string(n), span));
    out.push_back(static_cast<char32_t>(n));
  }
  return Array::from_vec<char32_t>(std::move(out), y.shape);
}

// Accepts n from -2^w up to 2^w - 1 and reads a negative one as its w-bit unsigned pattern.
// Anything outside is an error, not a silent truncation.
Result<Array> codes_to_chars_width(const Array& y, int w, const NearInt& near, Span span) {
  RR_TRY(Vec<int64_t> v, codes_of(y, near, span));
  // The shift is done in int64_t because w can be 32, too far for a 32-bit int.
  const int64_t m = int64_t{1} << w;
  Vec<char32_t> out;
  out.reserve(v.size());
  for (int64_t n : v) {
    if (n >= m || n < -m) return fail(not_codepoint(std::to_string(n), span));
    // C++'s % keeps the sign of n, hence the second step: with w=16, -1 % 65536 is -1, adding
    // 65536 gives 65535, and the last % leaves it there. A nonnegative n comes back unchanged.
    const int64_t h = ((n % m) + m) % m;
    // Wrapping does not ensure a character: with w=32, -1 becomes 4294967295 and is refused. The
    // message shows the wrapped number, not the one given.
    if (!scalar_value(h)) return fail(not_codepoint(std::to_string(static_cast<uint64_t>(h)), span));
    out.push_back(static_cast<char32_t>(h));
  }
  return Array::from_vec<char32_t>(std::move(out), y.shape);
}

// Reads elements as char32_t, so callers must have checked that y holds characters.
Array chars_to_codes(const Array& y) {
  const Array r = y.densified().to_row_major();
  Vec<int64_t> out;
  out.reserve(r.count());
  for (char32_t c : r.elems<char32_t>()) out.push_back(static_cast<int64_t>(c));
  return Array::from_vec<int64_t>(std::move(out), y.shape);
}

// Each byte becomes a character of its own: U+00E9 adds 0xC3 and 0xA9. Without the unsigned cast,
// a signed char above 0x7F would widen to a huge code.
void push_utf8_bytes(Vec<char32_t>& out, char32_t c) {
  std::string s;
  fmt::push_utf8(s, c);
  for (char b : s) out.push_back(static_cast<unsigned char>(b));
}

// An unchanged count keeps the shape, so an ASCII atom stays an atom; otherwise the result is a
// list.
Shape recoded_shape(const Array& y, size_t n) { return n == y.count() ? y.shape : Shape::list(n); }

}  // namespace

Result<Array> unicode(const Array& y, bool pass_chars, const NearInt& near, Span span) {
  if (y.dtype() == DType::Char) return pass_chars ? y : chars_to_codes(y);
  return pass_chars ? codes_to_chars_width(y, 16, near, span) : codes_to_chars(y, near, span);
}

Result<Array> unicode_form(const Array& x, const Array& y0, const NearInt& near, Span span) {
  // Rank is tested here, so a one-element list is refused as a form.
  if (x.rank() != 0) return fail(ErrorKind::Rank, "a conversion form is one number", span);
  auto xv = x.densified().to_i64_vec();
  if (!xv) return fail(ErrorKind::Domain, "a conversion form is an integer", span);
  const int64_t v = (*xv)[0];
  const std::string vs = std::to_string(v);
  if (v < 1 || v > 10) return fail(ErrorKind::Domain, vs + " is not a conversion form", span);
  const Array y = y0.densified().to_row_major();
  if ((v == 7 || v == 8 || v == 9) && y.rank() >= 2)
    return fail(ErrorKind::Rank, "form " + vs + " converts an atom or a list", span);
  // Empty input returns before the type tests, so an empty array of either kind suits every form;
  // only form 3 answers with integers.
  if (y.count() == 0) return Array::make(y.shape, Data::empty(v == 3 ? DType::I64 : DType::Char));
  const bool chars = y.dtype() == DType::Char;
  // For numbers cs is merely empty, so a form that loops over it must first have refused or
  // handled them.
  auto cs = chars ? y.elems<char32_t>() : std::span<const char32_t>();
  // This first switch only refuses wrong argument types; the second converts and can rely on that.
  switch (v) {
    case 1:
    case 2:
    case 5:
    case 6:
      if (!chars) return fail(ErrorKind::Domain, "form " + vs + " converts characters, not numbers", span);
      break;
    case 3:
      if (!chars) return fail(ErrorKind::Domain, "form 3 converts characters to codepoints", span);
      break;
    case 4:
      if (chars) return fail(ErrorKind::Domain, "form 4 converts numbers, not characters", span);
      break;
    default: break;
  }
  switch (v) {
    case 1: {
      Vec<char32_t> out;
      // Keeps the low byte: U+0141 becomes 0x41, the letter A.
      for (char32_t c : cs) out.push_back(c & 0xFF);
      return Array::from_vec<char32_t>(std::move(out), y.shape);
    }
    case 2:
    case 5: return y;
    case 3: return chars_to_codes(y);
    case 4: return codes_to_chars_width(y, 16, near, span);
    case 6: {
      // All characters are checked before any pair is joined, and the width complaint takes
      // precedence over an odd length.
      for (char32_t c : cs)
        if (c > 255) return fail(ErrorKind::Domain, "form 6 reads bytes, and these are wider", span);
      if (cs.size() % 2) return fail(ErrorKind::Length, "form 6 reads bytes two at a time", span);
      Vec<char32_t> out;
      for (size_t i = 0; i < cs.size(); i += 2) {
        // The low byte comes first: 0xAC then 0x20 gives 172 + 256*32 = 8364, U+20AC. A pair that
        // forms a surrogate is replaced by U+FFFD, since it is no character alone.
        const char32_t code = cs[i] + 256 * cs[i + 1];
        out.push_back(code >= 0xD800 && code <= 0xDFFF ? U'\uFFFD' : code);
      }
      return Array::from_chars(std::move(out));
    }
    case 7: {
      if (chars) return y;
      RR_TRY(Vec<int64_t> codes, codes_of(y, near, span));
      // Two separate passes, so a negative code anywhere is reported ahead of one that is too
      // large.
      for (int64_t n : codes)
        if (n < 0) return fail(ErrorKind::Domain, "form 7 reads a code, and a negative one names no character", span);
      for (int64_t n : codes)
        if (n > 65535) return fail(Error::not_yet("a code form 7 writes as a surrogate pair", span));
      return codes_to_chars(y, near, span);
    }
    case 8: {
      Array src = y;
      if (chars) {
        // Characters all below 256 are taken to be bytes already and stay as they are: U+00E9
        // alone is not encoded, but next to U+20AC it is.
        if (std::all_of(cs.begin(), cs.end(), [](char32_t c) { return c < 256; })) return y;
      } else {
        // Numbers pass through codepoint checks first and are then encoded even when all are below
        // 256.
        RR_TRY(src, codes_to_chars(y, near, span));
      }
      Vec<char32_t> out;
      for (char32_t c : src.elems<char32_t>()) push_utf8_bytes(out, c);
      return Array::from_chars(std::move(out));
    }
    case 9: {
      if (!chars) return codes_to_chars_width(y, 32, near, span);
      // A single character above a byte means the text is already decoded, so it is returned
      // untouched.
      if (std::any_of(cs.begin(), cs.end(), [](char32_t c) { return c >= 256; })) return y;
      std::string bytes(cs.size(), '\0');
      for (size_t i = 0; i < cs.size(); ++i) bytes[i] = static_cast<char>(cs[i]);
      auto text = unicode::strict_utf8(bytes);
      if (!text) return fail(ErrorKind::Domain, "form 9 reads UTF-8, and these bytes are not", span);
      // The size is taken before the move, because the order in which arguments are evaluated
      // would not guarantee it afterwards.
      const size_t n = text->size();
      return Array::from_vec<char32_t>(std::move(*text), recoded_shape(y, n));
    }
    // Only form 10 arrives here, since the range test admits 1 to 10 and the cases cover the rest.
    default:
      if (chars) return y;
      return codes_to_chars_width(y, 32, near, span);
  }
}

// ---- ⎕CC

namespace {

// Both ends are included. hi must stay below the largest char32_t value, or the loop could not
// end.
void push_range(Vec<char32_t>& out, char32_t lo, char32_t hi) {
  for (char32_t c = lo; c <= hi; ++c) out.push_back(c);
}

Result<Array> char_class_one(int64_t n, Span span) {
  Vec<char32_t> out;
  // Moves out away, so each case calls it once, as its last act.
  auto list = [&] { return Array::from_chars(std::move(out)); };
  // Every class is a plain list except 7 and 9, which are tables. The order of the characters is
  // part of the answer, so ranges must not be rearranged.
  switch (n) {
    case 1:
    case 10: push_range(out, U'0', U'9'); return list();
    case 2:
    case 26: push_range(out, U'A', U'Z'); return list();
    case 3:
    case -26: push_range(out, U'a', U'z'); return list();
    case 4:
    case 128: push_range(out, 0, 0x7F); return list();
    case 5:
      out = {0xB2, 0xB3, 0xB9, 0x2B2, 0x1D4F, 0x1D50, 0x1D57, 0x2070, 0x2071};
      push_range(out, 0x2074, 0x207F);
      return list();
    case 6:
      out = {0x1D62};
      push_range(out, 0x2080, 0x208E);
      for (char32_t c : {0x2096, 0x2098, 0x2099, 0x2C7C}) out.push_back(c);
      return list();
    case 7:
      out = {0x250C, 0x2500, 0x252C, 0x2500, 0x2510, 0x2552, 0x2550, 0x2564, 0x2550, 0x2555,
             0x251C, 0x2500, 0x253C, 0x2500, 0x2524, 0x255E, 0x2550, 0x256A, 0x2550, 0x2561,
             0x2514, 0x2500, 0x2534, 0x2500, 0x2518, 0x2558, 0x2550, 0x2567, 0x2550, 0x255B,
             0x2553, 0x2500, 0x2565, 0x2500, 0x2556, 0x2554, 0x2550, 0x2566, 0x2550, 0x2557,
             0x255F, 0x2500, 0x256B, 0x2500, 0x2562, 0x2560, 0x2550, 0x256C, 0x2550, 0x2563,
             0x2559, 0x2500, 0x2568, 0x2500, 0x255C, 0x255A, 0x2550, 0x2569, 0x2550, 0x255D};
      // The shape has to match the literal above it: 6 rows of 10 are its 60 code points.
      return Array::from_vec<char32_t>(std::move(out), Shape{6, 10});
    case 8: push_range(out, U'0', U'7'); return list();
    case 9:
      out = {0x23B2, 0x239B, 0x239E, 0x23A1, 0x23A4, 0x23A7, 0x23AB, 0x23B3, 0x239C, 0x239F,
             0x23A2, 0x23A5, 0x23A8, 0x23AC, 0x2194, 0x239D, 0x23A0, 0x23A3, 0x23A6, 0x23AE,
             0x23AE, 0x2115, 0x2124, 0x211A, 0x211D, 0x2102, 0x23A9, 0x23AD};
      // Likewise 4 rows of 7 for 28 code points, some of them repeated on purpose to fill the
      // picture.
      return Array::from_vec<char32_t>(std::move(out), Shape{4, 7});
    case 16: push_range(out, U'0', U'9'); push_range(out, U'A', U'F'); return list();
    case -16: push_range(out, U'0', U'9'); push_range(out, U'a', U'f'); return list();
    case 17:
      push_range(out, U'0', U'9');
      push_range(out, U'A', U'F');
      push_range(out, U'a', U'f');
      return list();
    // The Base32 alphabet with its padding sign: 26 letters, 6 digits and = make 33.
    case 33: push_range(out, U'A', U'Z'); push_range(out, U'2', U'7'); out.push_back(U'='); return list();
    case 48:
      // The ranges step over 0x3A2, which is unassigned, and the lowercase ones over 0x3C2, the
      // final sigma; that leaves 24 letters in each case.
      push_range(out, 0x391, 0x3A1);
      push_range(out, 0x3A3, 0x3A9);
      push_range(out, 0x3B1, 0x3C1);
      push_range(out, 0x3C3, 0x3C9);
      return list();
    case 52: push_range(out, U'A', U'Z'); push_range(out, U'a', U'z'); return list();
    // The Base64 alphabet with its padding sign: 26 + 26 + 10 + 3 = 65 characters.
    case 65:
      push_range(out, U'A', U'Z');
      push_range(out, U'a', U'z');
      push_range(out, U'0', U'9');
      for (char32_t c : {U'+', U'/', U'='}) out.push_back(c);
      return list();
    case 95: push_range(out, 0x20, 0x7E); return list();
    default: return fail(ErrorKind::Domain, std::to_string(n) + " names no ⎕CC character class", span);
  }
}

}  // namespace

Result<Array> char_class(const Array& y0, const NearInt& near, Span span) {
  const Array y = y0.densified().to_row_major();
  auto v = y.to_i64_vec_near(near);
  if (!v) return fail(ErrorKind::Domain, "⎕CC takes the whole number of a character class", span);
  // An atom answers with the class itself, while a list answers with one box a number, even if it
  // has just one. A single unknown number fails the whole call.
  if (y.rank() == 0) return char_class_one((*v)[0], span);
  Vec<Array> out;
  for (int64_t n : *v) {
    RR_TRY(Array c, char_class_one(n, span));
    out.push_back(std::move(c));
  }
  return Array::from_vec<Array>(std::move(out), y.shape);
}

// ---- ⎕NC

namespace {

bool ascii_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }

// Reads name[0], so the name must not be empty; name_class_of has returned by then. ASCII is
// judged by explicit ranges and the Unicode tables are asked only above 0x7F.
bool well_formed(std::u32string_view name) {
  const char32_t f = name[0];
  if (!(ascii_letter(f) || (f > 0x7F && unicode::is_alphabetic(f)) || f == U'∆' || f == U'⍙')) return false;
  for (char32_t c : name.substr(1)) {
    // Digits and the underscore are allowed from the second character on, but not as the first.
    const bool ok = ascii_letter(c) || (c >= U'0' && c <= U'9') ||
                    (c > 0x7F && (unicode::is_alphabetic(c) || unicode::is_numeric(c))) || c == U'_' || c == U'∆' ||
                    c == U'⍙';
    if (!ok) return false;
  }
  return true;
}

std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) fmt::push_utf8(out, c);
  return out;
}

}  // namespace

// Answers -1 for text that cannot be a name, 0 for a usable name without a meaning, 2 for a value,
// 3 for a verb, 5 for a system name and 6 for the two argument names. The order matters: special
// names would fail well_formed, and a verb wins over a value.
int64_t name_class_of(std::u32string_view name, const Env& env) {
  if (name.empty()) return -1;
  if (name == U"⍺" || name == U"⍵") return 6;
  if (name[0] == U'⎕') {
    if (name.size() == 1) return 5;
    // Uppercasing makes the lookup ignore case, so ⎕io and ⎕IO get the same answer. The quad
    // itself is left out of the name looked up.
    return sysvar::is_system_variable(utf8(unicode::to_upper(name.substr(1)))) ? 5 : -1;
  }
  if (!well_formed(name)) return -1;
  const std::string text = utf8(name);
  if (env.verb(text)) return 3;
  return env.has_value(text) ? 2 : 0;
}

// Gives one name for an atom or a list and one for each row of a matrix. what is the asking
// function's name and serves only the messages.
Result<std::vector<std::u32string>> names_asked_for(const Array& y0, std::string_view what, Span span) {
  const Array y = y0.densified().to_row_major();
  std::vector<std::u32string> out;
  // No names is a result, not an error: name_class turns it into -1 and char_rep into a 0 by 0
  // table.
  if (y.count() == 0) return out;
  if (y.dtype() != DType::Char)
    return fail(ErrorKind::Domain, std::string(what) + " takes the characters of a name", span);
  if (y.rank() >= 3)
    return fail(ErrorKind::Rank,
                std::string(what) + " takes a name or a matrix of them, not a rank-" + std::to_string(y.rank()) +
                    " array",
                span);
  const auto cs = y.elems<char32_t>();
  const size_t w = y.rank() == 2 ? y.shape[1] : cs.size();
  const size_t rows = y.rank() == 2 ? y.shape[0] : 1;
  for (size_t r = 0; r < rows; ++r) {
    // Rows of a matrix are padded to equal width, so trailing white space goes; leading white
    // space stays and makes the name ill formed. A blank row leaves an empty name, which classes
    // as -1.
    std::u32string name(cs.begin() + static_cast<std::ptrdiff_t>(r * w),
                        cs.begin() + static_cast<std::ptrdiff_t>(r * w + w));
    while (!name.empty() && unicode::is_white_space(name.back())) name.pop_back();
    out.push_back(std::move(name));
  }
  return out;
}

Result<Array> name_class(const Array& y, const Env& env, Span span) {
  RR_TRY(std::vector<std::u32string> names, names_asked_for(y, "⎕NC", span));
  if (names.empty()) return Array::scalar_i64(-1);
  Vec<int64_t> out;
  for (const auto& n : names) out.push_back(name_class_of(n, env));
  // The rank of y, not the number of names, picks the shape: a matrix with one row still gives a
  // one-element list.
  if (y.rank() < 2) return Array::scalar_i64(out[0]);
  return Array::from_i64(std::move(out));
}

Result<Array> char_rep(const Array& y, const Env& env, Span span) {
  if (y.rank() >= 2) return fail(ErrorKind::Rank, "⎕CR takes one name", span);
  RR_TRY(std::vector<std::u32string> names, names_asked_for(y, "⎕CR", span));
  if (names.empty()) return Array::make(Shape{0, 0}, Data::empty(DType::Char));
  const std::string name = utf8(names[0]);
  if (VerbPtr v = env.verb(name)) {
    // Needs a verb with an explicit definition that kept its source lines; any other falls through
    // to the error at the end.
    if (const auto* e = v->get_if<Verb::Explicit>(); e && e->def && !e->def->source.empty()) {
      std::vector<Array> lines;
      // The widest line must be known before any is padded, hence one pass to measure and another
      // to write. Widths count characters, not bytes.
      size_t w = 0;
      for (const std::string& l : e->def->source) {
        lines.push_back(Array::from_str(l));
        w = std::max<size_t>(w, lines.back().count());
      }
      Vec<char32_t> out;
      for (const Array& l : lines) {
        auto cs = l.elems<char32_t>();
        out.insert(out.end(), cs.begin(), cs.end());
        out.insert(out.end(), w - cs.size(), U' ');
      }
      return Array::from_vec<char32_t>(std::move(out), Shape{lines.size(), w});
    }
  }
  // Names without a verb end here as well, not just verbs without source text.
  return fail(Error::not_yet("⎕CR of " + name + ": only a ∇ or ⎕FX definition was written as lines of text", span));
}

}  // namespace rarare::verb
