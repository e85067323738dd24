// The J lexer. At each position the first rule that applies forms a word:
// white space, a comment, a quoted literal, a constant verb word (`2:`), a
// numeric constant, a name or inflected word, a parenthesis, a
// direct-definition bracket, and last a primitive of one to three characters.
#include "frontend/j/lexer.h"

#include <array>
#include <string>

#include "frontend/j/names.h"
#include "frontend/j/numbers.h"
#include "frontend/j/spellings.h"
#include "frontend/j/unicode_class.h"

namespace rarare::frontend::j {

namespace {

// Decodes one line of UTF-8 once into characters and their byte offsets, then walks it by
// character index and appends one fragment per word to the caller's vector. Each word-forming
// method takes the index where its word starts and returns the index just past it, which run uses
// as the next position. Spans are made from the byte offsets plus the line's own offset, so an
// error points into the whole source. The free functions at the end convert between character
// lists and UTF-8 text, and the quoted-literal code relies on one of them.
constexpr std::array<std::string_view, 18> kControlWords = {
    "if.",    "do.",   "else.", "elseif.", "while.",  "whilst.", "select.", "case.", "fcase.",
    "return.", "break.", "continue.", "catch.", "catcht.", "throw.", "end.", "for.", "try.",
};

bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool inflection(char32_t c) { return c == '.' || c == ':'; }

// A name: an ASCII letter, then ASCII letters, digits and `_`.
bool is_plain_name(std::string_view s) {
  if (s.empty() || !ascii_letter(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!ascii_letter(static_cast<unsigned char>(c)) && !ascii_digit(static_cast<unsigned char>(c)) && c != '_')
      return false;
  return true;
}

std::string to_utf8(std::span<const char32_t> chars) {
  std::string out;
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

class Lexer {
 public:
  Lexer(std::string_view text, size_t offset, bool bytes, std::vector<Frag>& out)
      : text_(text), offset_(offset), bytes_(bytes), out_(out) {
    // next_char moves p past one encoded character, so offs_ gets where each character starts. For
    // `é=1` the offsets are 0, 2, 3 and, from the push after the loop, 4.
    for (size_t p = 0; p < text.size();) {
      offs_.push_back(p);
      chars_.push_back(next_char(text, p));
    }
    // The extra entry makes offs_ one longer than chars_, so span and word accept an end index
    // equal to the character count.
    offs_.push_back(text.size());
  }

  // The order of the tests matters. `NB.` must be caught before names, since N is a letter; `2:`
  // before numbers, since 2 is a digit; and `{{` before primitives, which would take a single
  // brace. Each branch that goes on moves i forward, so the loop ends.
  Result<void> run() {
    size_t i = 0;
    const size_t n = chars_.size();
    while (i < n) {
      char32_t c = chars_[i];
      if (is_white_space(c)) {
        ++i;
      } else if (c == 'N' && at(i + 1) == 'B' && at(i + 2) == '.') {
        return {};
      } else if (c == '\'') {
        RR_TRY(i, quoted(i));
      } else if (auto w = constant_verb_word(chars_, i)) {
        out_.push_back(Frag::of_verb(constant_verb(std::move(w->value)), span(i, i + w->length), 2));
        i += w->length;
      } else if (starts_number(i)) {
        RR_TRY(i, numeric(i));
      } else if (ascii_letter(c)) {
        RR_TRY(i, name_word(i));
      } else if (c == '(') {
        out_.push_back(Frag{Frag::LParen{span(i, i + 1)}});
        ++i;
      } else if (c == ')') {
        out_.push_back(Frag{Frag::RParen{span(i, i + 1)}});
        ++i;
      } else if (c == '{' && at(i + 1) == '{') {
        RR_TRY(i, dd_open(i));
      } else if (c == '}' && at(i + 1) == '}') {
        out_.push_back(Frag{Frag::DdClose{span(i, i + 2)}});
        i += 2;
      } else {
        RR_TRY(i, primitive(i));
      }
    }
    return {};
  }

 private:
  // Past the end this gives 0, which equals none of the characters looked for, so lookahead needs
  // no bounds check. Where a position must really exist, has is asked instead.
  char32_t at(size_t i) const { return i < chars_.size() ? chars_[i] : 0; }
  bool has(size_t i) const { return i < chars_.size(); }
  Span span(size_t from, size_t to) const { return Span{offset_ + offs_[from], offset_ + offs_[to]}; }
  std::string word(size_t from, size_t to) const { return std::string(text_.substr(offs_[from], offs_[to] - offs_[from])); }

  // A digit, or `_` before the end, a digit, `.`, `j`, or a character that
  // is neither an ASCII letter nor a letter or digit of another script.
  bool starts_number(size_t i) const {
    char32_t c = at(i);
    if (!has(i)) return false;
    if (ascii_digit(c)) return true;
    if (c != '_') return false;
    if (!has(i + 1)) return true;
    char32_t d = chars_[i + 1];
    // `j` is let through although it is a letter: `_j1` starts a number while `_a` does not. In
    // `__` the second underscore is no letter either, so that is a number too.
    return ascii_digit(d) || d == '.' || d == 'j' || (!ascii_letter(d) && !is_alnum_non_ascii(d));
  }

  // A doubled quote stands for one quote character: `'it''s'` yields the four characters it's. A
  // single quote closes the literal, and a line that ends first is an error spanning from the
  // opening quote to the line's end.
  Result<size_t> quoted(size_t open) {
    Vec<char32_t> taken;
    size_t i = open + 1;
    for (;;) {
      if (!has(i)) return fail(ErrorKind::Parse, "unterminated string literal", span(open, chars_.size()));
      if (chars_[i] == '\'') {
        if (at(i + 1) == '\'') {
          taken.push_back('\'');
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      taken.push_back(chars_[i++]);
    }
    // The conversion has to come before the size test below. With bytes_ set, 'é' is two
    // characters and so a list; without it, one character and so a scalar. An empty literal is a
    // list of length 0.
    if (bytes_) taken = literal_bytes(taken);
    Array a = taken.size() == 1 ? Array::scalar_char(taken[0]) : Array::from_chars(std::move(taken));
    out_.push_back(Frag::constant(std::move(a), span(open, i)));
    return i;
  }

  // Joins numbers separated only by white space into one constant, so `1 2 3` is a single noun
  // fragment. last_end stays at the end of the last number, which keeps trailing blanks out of the
  // span.
  Result<size_t> numeric(size_t start) {
    std::vector<Num> nums;
    std::vector<std::string> words;
    size_t i = start, last_end = start;
    for (;;) {
      size_t w = i;
      // Takes the longest run of letters, digits, `_` and `.` without judging it; parse_number
      // decides whether the spelling is a number and gets the span of just that word.
      while (has(i) && (ascii_letter(chars_[i]) || ascii_digit(chars_[i]) || chars_[i] == '_' || chars_[i] == '.'))
        ++i;
      std::string text = word(w, i);
      RR_TRY(Num num, parse_number(text, span(w, i)));
      nums.push_back(std::move(num));
      words.push_back(std::move(text));
      last_end = i;
      size_t j = i;
      while (has(j) && is_white_space(chars_[j])) ++j;
      // The list ends when no blank follows, when the next word is not a number, or when it is a
      // constant verb: in `1 2: 3` the first list is just 1, and `2:` is left for run.
      if (j == i || !starts_number(j) || constant_verb_word(chars_, j)) break;
      i = j;
    }
    Span whole = span(start, last_end);
    if (x_suffix_with_float(words))
      return fail(ErrorKind::Parse, "ill-formed number: an `x` suffix and a float spelling in one numeric word",
                  whole);
    out_.push_back(Frag::constant(num_array(nums), whole));
    return last_end;
  }

  // The two marks may come from different words: `1x 2.5` is refused, because 1x sets suffix and
  // 2.5 sets floaty, while `1x 2` passes. A word containing `b` does not count as suffixed, since
  // an x after the b can be a digit of that base.
  static bool x_suffix_with_float(const std::vector<std::string>& words) {
    bool suffix = false, floaty = false;
    for (const std::string& w : words) {
      if (w.size() >= 2 && w.back() == 'x' && w.find('b') == std::string::npos) suffix = true;
      if (w != "_" && w != "__" &&
          (w.find_first_of(".ejpb") != std::string::npos || w.find("ad") != std::string::npos ||
           w.find("ar") != std::string::npos))
        floaty = true;
    }
    return suffix && floaty;
  }

  // The fragment an inflected word stands for, or none.
  std::optional<Frag> inflected(const std::string& w, Span s) const {
    if (auto v = verb_for(w)) return Frag::of_verb(std::move(v), s);
    if (w == "a.") {
      Vec<char32_t> all;
      // The character at index k has code k, for k from 0 to 255.
      for (char32_t c = 0; c < 256; ++c) all.push_back(c);
      return Frag::constant(Array::from_chars(std::move(all)), s);
    }
    if (w == "a:") return Frag::constant(Array::boxed(Array()), s);
    if (auto a = adverb(w)) return Frag{Frag::Adverb{Modifier::prim(*a), s}};
    if (auto c = conjunction(w)) return Frag{Frag::Conj{Modifier::prim(*c), s}};
    if (auto cw = control_word(w)) return Frag{Frag::Control{*cw, std::nullopt, s}};
    if (w.back() == '.') {
      static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kNamed = {
          {{"for_", "for."}, {"goto_", "goto."}, {"label_", "label."}}};
      for (auto [prefix, spelling] : kNamed) {
        // At least one character must stand between the prefix and the final dot. `for_.` has size
        // 5 against 4 + 1 and is skipped; `for_i.` has size 6 and gives the name i with the
        // spelling `for.`.
        if (w.size() <= prefix.size() + 1 || w.compare(0, prefix.size(), prefix) != 0) continue;
        std::string name = w.substr(prefix.size(), w.size() - prefix.size() - 1);
        if (is_plain_name(name)) return Frag{Frag::Control{spelling, std::move(name), s}};
      }
    }
    return std::nullopt;
  }

  // Reads the letters, digits and underscores, then tries the word with two inflections, with one,
  // and bare, so the longest known word wins. When no inflected form is known, the return value
  // stops before the dot or colon, which run then lexes as the start of a new word.
  Result<size_t> name_word(size_t start) {
    size_t i = start;
    while (has(i) && (ascii_letter(chars_[i]) || ascii_digit(chars_[i]) || chars_[i] == '_')) ++i;
    size_t inflections = 0;
    if (inflection(at(i))) inflections = inflection(at(i + 1)) ? 2 : 1;
    if (inflections > 0 && at(i) == '.' && word(start, i + 1) == "assert.")
      return fail(Error::not_yet("the control word `assert.`", span(start, i + 1)));
    for (size_t k = inflections; k > 0; --k) {
      if (auto f = inflected(word(start, i + k), span(start, i + k))) {
        out_.push_back(std::move(*f));
        return i + k;
      }
    }
    std::string name = word(start, i);
    Span s = span(start, i);
    // A bare word that verb_for knows becomes a verb and never reaches the name check.
    if (auto v = verb_for(name)) {
      out_.push_back(Frag::of_verb(std::move(v), s));
    } else if (!is_well_formed_name(name)) {
      return fail(ErrorKind::Parse,
                  "ill-formed name: " + name + " \u2014 a name ends in an underscore only as the locative `name_locale_`",
                  s);
    } else {
      out_.push_back(Frag{Frag::Name{std::move(name), s}});
    }
    return i;
  }

  // `{{)n` takes the whole line: only white space may follow the letter, and the index returned is
  // the line's end. Without a letter after the `)`, only the two braces are consumed and the `)`
  // is lexed as a parenthesis.
  Result<size_t> dd_open(size_t i) {
    if (at(i + 2) == ')' && has(i + 3) && ascii_letter(chars_[i + 3])) {
      char kind = static_cast<char>(chars_[i + 3]);
      Span s = span(i, i + 4);
      for (size_t j = i + 4; j < chars_.size(); ++j) {
        if (!is_white_space(chars_[j]))
          return fail(ErrorKind::Parse,
                      "`)`" + std::string(1, kind) +
                          " names the part of speech of a direct definition, and has to be the last thing on its line",
                      s);
      }
      out_.push_back(Frag{Frag::DdOpen{kind, s}});
      return chars_.size();
    }
    out_.push_back(Frag{Frag::DdOpen{std::nullopt, span(i, i + 2)}});
    return i + 2;
  }

  // One character, plus one inflection if present. A third character is taken only when it is a
  // colon and the three together are a known conjunction or verb; otherwise the colon starts the
  // next word.
  Result<size_t> primitive(size_t i) {
    size_t len = 1;
    if (inflection(at(i + 1))) {
      len = 2;
      if (at(i + 2) == ':') {
        std::string three = word(i, i + 3);
        if (conjunction(three) || verb_for(three)) len = 3;
      }
    }
    std::string w = word(i, i + len);
    Span s = span(i, i + len);
    // Words with a fragment kind or verb node of their own are settled first; the rest go through
    // the verb, adverb and conjunction tables in that order.
    if (w == "=.") {
      out_.push_back(Frag{Frag::AssignLocal{s}});
    } else if (w == "=:") {
      out_.push_back(Frag{Frag::AssignGlobal{s}});
    } else if (w == "[:") {
      out_.push_back(Frag::cap(s));
    } else if (w == "$:") {
      out_.push_back(Frag::of_verb(verb::Verb::make(verb::Verb::SelfRef{}), s));
    } else if (auto v = verb_for(w)) {
      out_.push_back(Frag::of_verb(std::move(v), s));
    } else if (auto a = adverb(w)) {
      out_.push_back(Frag{Frag::Adverb{Modifier::prim(*a), s}});
    } else if (auto c = conjunction(w)) {
      out_.push_back(Frag{Frag::Conj{Modifier::prim(*c), s}});
    } else {
      return fail(ErrorKind::Parse, "unknown word: " + w, s);
    }
    return i + len;
  }

  std::string_view text_;
  size_t offset_;
  bool bytes_;
  std::vector<Frag>& out_;
  std::vector<char32_t> chars_;
  std::vector<size_t> offs_;  // byte offset of each character, and the line's length
};

}  // namespace

// Returns the view from kControlWords, not the argument: the argument may point into a string that
// dies with the caller, while the table's literals last for the whole run.
std::optional<std::string_view> control_word(std::string_view word) {
  for (std::string_view w : kControlWords)
    if (w == word) return w;
  return std::nullopt;
}

Result<void> lex_line(std::string_view text, size_t offset, bool bytes, std::vector<Frag>& out) {
  return Lexer(text, offset, bytes, out).run();
}

Vec<char32_t> literal_bytes(std::span<const char32_t> chars) {
  std::string utf8 = to_utf8(chars);
  Vec<char32_t> out;
  out.reserve(utf8.size());
  // The cast matters where char is signed: a byte of 0x80 or more would otherwise widen to a huge
  // code. U+00E9 becomes the two characters 0xC3 and 0xA9.
  for (char b : utf8) out.push_back(static_cast<unsigned char>(b));
  return out;
}

// With bytes set this undoes literal_bytes: the characters 0xC3 and 0xA9 are joined into raw as
// two bytes, decoded as one U+00E9, and encoded again into out.
std::string text_of_chars(std::span<const char32_t> chars, bool bytes) {
  if (!bytes) return to_utf8(chars);
  std::string raw;
  for (char32_t c : chars) {
    if (c < 256) raw.push_back(static_cast<char>(c));
    else append_utf8(raw, c);
  }
  std::string out;
  for (char32_t c : decode_lossy(raw)) append_utf8(out, c);
  return out;
}

// Unlike quoted, keeps one character as a list instead of making it a scalar.
Array literal_text(std::string_view text, bool bytes) {
  Vec<char32_t> chars;
  if (bytes) {
    for (char b : text) chars.push_back(static_cast<unsigned char>(b));
  } else {
    for (size_t p = 0; p < text.size();) chars.push_back(next_char(text, p));
  }
  return Array::from_chars(std::move(chars));
}

}  // namespace rarare::frontend::j
