// The APL lexer. At each position the first rule that applies forms a token:
// comment, line end (or a separator inside braces), white space, quoted
// literals, ⍬, ⍞, system names, ⍺ ⍵, numbers, names, hexadecimal numbers,
// brackets, colons and control words, arrows, and last the glyph table.
#include "frontend/apl/lexer.h"

#include <array>

#include "frontend/apl/glyphs.h"
#include "frontend/apl/numbers.h"
#include "frontend/apl/sysnames.h"
#include "frontend/j/unicode_class.h"

namespace rarare::frontend::apl {

namespace {

using j::is_alnum_non_ascii;
using j::next_char;

// Matching is on whole words of equal length, so End never matches EndIf and the order of the
// entries carries no meaning.
constexpr std::array<std::string_view, 21> kControlWords = {
    "If",     "ElseIf", "Else",   "EndIf",     "AndIf",  "OrIf",   "While",    "EndWhile", "Repeat", "Until", "For",
    "In",     "EndFor", "Select", "Case",      "CaseList", "EndSelect", "Return", "Leave", "Continue", "End",
};

bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A digit or _ continues a name but cannot start one: 2x lexes as the number 2 and the name x, and
// a leading _ goes on to the glyph table.
bool name_start(char32_t c) { return ascii_letter(c) || c == U'∆' || c == U'⍙' || (c > 0x7F && is_alnum_non_ascii(c)); }
bool name_char(char32_t c) { return name_start(c) || ascii_digit(c) || c == U'_'; }
bool quad_letter(char32_t c) { return ascii_letter(c) || (c > 0x7F && is_alnum_non_ascii(c)); }

// The flag is set for single quotes alone, so 'a' is a character scalar while "a" is a vector of
// one. An empty or longer literal is a vector in both styles.
Array char_literal(const std::u32string& chars, bool scalar_if_one) {
  if (scalar_if_one && chars.size() == 1) return Array::scalar_char(chars[0]);
  return Array::from_chars(Vec<char32_t>(chars.begin(), chars.end()));
}

// Walks one text part with pos_ as the cursor. Each rule either moves pos_ past what it read or
// returns an error that ends the run, which is why the main loop terminates. Finished tokens go to
// st_.current and whole lines to st_.lines; whatever must outlive the part (open braces, nesting,
// an unfinished comment) is kept in st_, since a new TextLexer is made for each part.
class TextLexer {
 public:
  TextLexer(std::string_view text, size_t offset, const ir::Rules& rules, LexState& st)
      : text_(text), off_(offset), rules_(rules), st_(st) {}

  Result<void> run() {
    while (pos_ < text_.size()) {
      const size_t at = pos_;
      size_t next = pos_;
      const char32_t c = next_char(text_, next);
      // Tested before every other rule, so quotes, braces and ⋄ mean nothing within a comment. The
      // newline that ends the comment still counts as a line end, or the next source line would
      // join this one.
      if (st_.comment) {
        pos_ = next;
        if (c == U'\n') {
          st_.comment = false;
          line_end(at, next);
        }
        continue;
      }
      if (c == U'\n' || c == U'⋄') {
        pos_ = next;
        line_end(at, next);
        continue;
      }
      if (c == U' ' || c == U'\t' || c == U'\r') {
        pos_ = next;
        continue;
      }
      if (c == U'⍝') {
        st_.comment = true;
        pos_ = next;
        continue;
      }
      RR_CHECK(token(c, at, next));
    }
    return {};
  }

 private:
  Span span(size_t a, size_t b) const { return Span{off_ + a, off_ + b}; }
  void push(Tok::Node t, size_t a, size_t b) { st_.current.push_back(Token{std::move(t), span(a, b)}); }

  void line_end(size_t a, size_t b) {
    // Within braces the break is kept as a Sep token, so a dfn over several source lines stays
    // inside one Line. The nesting count is not reset here, because the enclosing line goes on.
    if (st_.depth > 0) {
      push(Tok::Sep{}, a, b);
      return;
    }
    if (!st_.current.empty()) st_.lines.push_back(std::move(st_.current));
    // A moved-from vector has no guaranteed content, so it is cleared before it collects the next
    // line.
    st_.current.clear();
    st_.nesting = 0;
  }

  // Opening and closing parentheses and brackets, the depth bounded as they are read.
  Result<void> opening(Tok::Node t, size_t at, size_t next) {
    // The count rises before the test, so exactly kMaxNesting open brackets pass and one more
    // fails. Later steps recurse into parentheses, as take_value_operand does through
    // fold_operators, and this limits how deep they go.
    if (++st_.nesting > kMaxNesting) return fail(too_deep_nesting(span(at, next)));
    return simple(std::move(t), at, next);
  }
  Result<void> closing(Tok::Node t, size_t at, size_t next) {
    // The count is unsigned; a closing bracket without an opening one must not wrap it round to a
    // huge value.
    if (st_.nesting > 0) --st_.nesting;
    return simple(std::move(t), at, next);
  }

  Result<void> token(char32_t c, size_t at, size_t next) {
    switch (c) {
      case U'\'': return single_quoted(at, next);
      case U'"': return double_quoted(at, next);
      case U'⍬': return simple(Tok::Value{Array::empty(DType::I64)}, at, next);
      case U'⍞': return simple(Tok::Quad{true}, at, next);
      case U'⎕': return quad(at, next);
      case U'⍺':
      case U'⍵': return omega(c, at, next);
      case U'$': return hexadecimal(at, next);
      case U'(': return opening(Tok::LParen{}, at, next);
      case U')': return closing(Tok::RParen{}, at, next);
      case U'[': return opening(Tok::LBracket{}, at, next);
      case U']': return closing(Tok::RBracket{}, at, next);
      case U';': return simple(Tok::Semi{}, at, next);
      case U'{':
        // Refused here, before any pass copies the nested bodies.
        if (st_.depth >= kMaxNesting) return fail(too_deep_blocks(span(at, next)));
        ++st_.depth;
        return simple(Tok::LBrace{}, at, next);
      case U'}':
        if (st_.depth > 0) --st_.depth;
        return simple(Tok::RBrace{}, at, next);
      case U'∇': return simple(Tok::Del{}, at, next);
      case U':': return colon(at, next);
      case U'→':
        // An arrow takes three bytes in UTF-8, hence next + 3. The pair is tried first, since the
        // single arrow would otherwise match and leave its second half as a token of its own.
        if (text_.substr(next).starts_with("→")) return simple(Tok::CondThen{}, at, next + 3);
        return simple(Tok::Branch{}, at, next);
      case U'←':
        if (text_.substr(next).starts_with("→")) return simple(Tok::CondElse{}, at, next + 3);
        if (text_.substr(next).starts_with("←")) return simple(Tok::CondEnd{}, at, next + 3);
        return simple(Tok::Assign{}, at, next);
      default: break;
    }
    if (num_start(text_, at)) {
      // lex_numbers appends to the current line itself, sometimes two tokens, so pos_ is set from
      // its result instead of through simple().
      RR_TRY(pos_, lex_numbers(text_, at, off_, st_.current));
      return {};
    }
    if (name_start(c)) return name(at, next);
    RR_TRY(auto hit, glyph_token(c, text_, next, rules_, span(at, next)));
    if (!hit) {
      std::string ch;
      j::append_utf8(ch, c);
      return fail(ErrorKind::Parse, "unknown symbol: " + ch, span(at, next));
    }
    // The token ends at hit->end rather than next, because a digraph takes more text than the one
    // character decoded here.
    return simple(std::move(hit->tok), at, hit->end);
  }

  // The common exit of the rules: b becomes the new cursor, so it must be the byte after the last
  // one the token used.
  Result<void> simple(Tok::Node t, size_t a, size_t b) {
    push(std::move(t), a, b);
    pos_ = b;
    return {};
  }

  // A doubled quote stands for one quote, so 'it''s' reads as it's and '''' as a single quote
  // scalar. A newline is taken like any other character, but the literal has to close within its
  // own text part.
  Result<void> single_quoted(size_t at, size_t p) {
    std::u32string chars;
    while (p < text_.size()) {
      const char32_t c = next_char(text_, p);
      if (c == U'\'') {
        if (p < text_.size() && text_[p] == '\'') {
          chars.push_back(U'\'');
          ++p;
          continue;
        }
        return simple(Tok::Value{char_literal(chars, true)}, at, p);
      }
      chars.push_back(c);
    }
    return fail(ErrorKind::Parse, "unterminated string", span(at, text_.size()));
  }

  Result<void> double_quoted(size_t at, size_t p) {
    std::u32string chars;
    while (p < text_.size()) {
      const char32_t c = next_char(text_, p);
      if (c == U'"') return simple(Tok::Value{char_literal(chars, false)}, at, p);
      if (c != U'\\') {
        chars.push_back(c);
        continue;
      }
      // A backslash as the last character leaves the loop and is reported as an unterminated
      // string.
      if (p >= text_.size()) break;
      const char32_t e = next_char(text_, p);
      switch (e) {
        case U'n': chars.push_back(U'\n'); break;
        case U'r': chars.push_back(U'\r'); break;
        case U't': chars.push_back(U'\t'); break;
        case U'a': chars.push_back(U'\a'); break;
        case U'b': chars.push_back(U'\b'); break;
        case U'v': chars.push_back(U'\v'); break;
        case U'f': chars.push_back(U'\f'); break;
        case U'\\':
        case U'"':
        case U'0': chars.push_back(e); break;
        default:
          chars.push_back(U'\\');
          chars.push_back(e);
      }
    }
    return fail(ErrorKind::Parse, "unterminated string", span(at, text_.size()));
  }

  // Collects the letters after ⎕, with ASCII ones in upper case so that ⎕io and ⎕IO look up the
  // same name. Digits and underscores end the name. With no letters at all it is the plain ⎕.
  Result<void> quad(size_t at, size_t p) {
    std::string letters;
    size_t end = p;
    while (end < text_.size()) {
      size_t q = end;
      const char32_t c = next_char(text_, q);
      if (!quad_letter(c)) break;
      if (c < 0x80) {
        letters.push_back(ascii_upper(static_cast<char>(c)));
      } else {
        j::append_utf8(letters, c);
      }
      end = q;
    }
    if (letters.empty()) return simple(Tok::Quad{false}, at, p);
    const Span s = span(at, end);
    size_t q = end;
    // Only looks ahead for an assignment arrow. The token still ends at `end`, so the white space
    // passed here is read again by the main loop.
    while (q < text_.size()) {
      size_t r = q;
      if (!j::is_white_space(next_char(text_, r))) break;
      q = r;
    }
    const bool assigned = text_.substr(q).starts_with("←");
    // An assigned ⎕PP or ⎕RL stays a Name, so that the assignment has a target. For other names
    // quad_name runs first, and an error from it comes ahead of the read-only error.
    if (assigned && (letters == "PP" || letters == "RL")) return simple(Tok::Name{"⎕" + letters}, at, end);
    RR_TRY(Tok::Node t, quad_name(letters, rules_.index_origin, rules_.comparison_tolerance, s));
    if (assigned) return fail(read_only(letters, s));
    return simple(std::move(t), at, end);
  }

  Result<void> omega(char32_t c, size_t at, size_t next) {
    std::string text;
    j::append_utf8(text, c);
    size_t q = next;
    // At most two are joined: ⍵⍵ becomes one name, and ⍵⍵⍵ becomes ⍵⍵ followed by ⍵.
    if (q < text_.size() && next_char(text_, q) == c) {
      j::append_utf8(text, c);
      next = q;
    }
    return simple(Tok::Name{std::move(text)}, at, next);
  }

  Result<void> name(size_t at, size_t p) {
    size_t end = p;
    while (end < text_.size()) {
      size_t q = end;
      if (!name_char(next_char(text_, q))) break;
      end = q;
    }
    return simple(Tok::Name{std::string(text_.substr(at, end - at))}, at, end);
  }

  Result<void> hexadecimal(size_t at, size_t p) {
    size_t end = p;
    while (end < text_.size() && hex_digit(text_[end])) ++end;
    if (end == p) return fail(ErrorKind::Parse, "$ opens a hexadecimal number and needs a digit", span(at, p));
    uint64_t v = 0;
    for (size_t i = p; i < end; ++i) {
      const char c = text_[i];
      const uint64_t d = c <= '9' ? uint64_t(c - '0') : uint64_t(ascii_upper(c) - 'A' + 10);
      // Tests v * 16 + d against INT64_MAX before computing it, so nothing overflows. $FF goes 15,
      // then 15 * 16 + 15 = 255; $7FFFFFFFFFFFFFFF still passes and $8000000000000000 fails.
      if (v > (uint64_t(INT64_MAX) - d) / 16)
        return fail(ErrorKind::Parse, "this hexadecimal number is too large for 64 bits", span(at, end));
      v = v * 16 + d;
    }
    return simple(Tok::Number{Array::scalar_i64(static_cast<int64_t>(v))}, at, end);
  }

  // A label's colon when the line so far is a name (or a numbered line's
  // [n] and a name).
  bool label_colon() const {
    // The shapes accepted are `L` and `[3] L`. In `:For x :In y` the line already holds a control
    // word and a name when the second colon comes, so that colon can still open :In.
    const Line& l = st_.current;
    if (l.size() == 1) return l[0].is(Tok::Kind::Name);
    if (l.size() != 4) return false;
    const Array* n = l[1].literal();
    return l[0].is(Tok::Kind::LBracket) && l[1].is(Tok::Kind::Number) && n && n->rank() == 0 &&
           l[2].is(Tok::Kind::RBracket) && l[3].is(Tok::Kind::Name);
  }

  Result<void> colon(size_t at, size_t next) {
    // Within braces a colon is never a control word, so a guard such as x:y keeps y as a name.
    // Elsewhere the letters must follow the colon directly; with none there it is a plain Colon.
    if (st_.depth > 0 || label_colon()) return simple(Tok::Colon{}, at, next);
    size_t end = next;
    while (end < text_.size() && ascii_letter(static_cast<unsigned char>(text_[end]))) ++end;
    if (end == next) return simple(Tok::Colon{}, at, next);
    const std::string_view letters = text_.substr(next, end - next);
    auto word = control_word(letters);
    if (!word) return fail(ErrorKind::Parse, "unknown control word: " + std::string(letters), span(at, end));
    return simple(Tok::ControlWord{*word}, at, end);
  }

  std::string_view text_;
  size_t off_;
  const ir::Rules& rules_;
  LexState& st_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<std::string_view> control_word(std::string_view letters) {
  for (std::string_view w : kControlWords) {
    if (w.size() != letters.size()) continue;
    bool same = true;
    for (size_t i = 0; i < w.size() && same; ++i) same = ascii_upper(w[i]) == ascii_upper(letters[i]);
    // The result views the table's own literal, not the source text, so a ControlWord token may
    // outlive the text it was read from.
    if (same) return w;
  }
  return std::nullopt;
}

Result<void> lex_text(std::string_view text, size_t offset, const ir::Rules& rules, LexState& state) {
  return TextLexer(text, offset, rules, state).run();
}

Result<std::vector<Line>> lex(const ir::SourceParts& parts, const ir::Rules& rules) {
  // One state serves all segments, which lets a brace or comment opened in one literal reach past
  // a hole into the next.
  LexState st;
  for (const auto& seg : parts.segments) {
    if (const auto* lit = std::get_if<ir::SourceParts::Literal>(&seg)) {
      RR_CHECK(lex_text(lit->text, lit->offset, rules, st));
    } else {
      const auto& hole = std::get<ir::SourceParts::Hole>(seg);
      // A hole inside a comment is dropped with the rest of the comment.
      if (!st.comment)
        st.current.push_back(
            Token::of(Tok::Hole{hole.name}, Span{hole.offset, hole.offset + hole.length}));
    }
  }
  // The last line needs no newline to end it, and it is kept even when braces are still open.
  if (!st.current.empty()) st.lines.push_back(std::move(st.current));
  return std::move(st.lines);
}

}  // namespace rarare::frontend::apl
