// APL tokens: glyph characters, spans, operand ends, nesting bounds and debug forms.
#include "frontend/apl/token.h"

#include <algorithm>
#include <array>

namespace rarare::frontend::apl {

namespace {

// Indexed by the value of OpGlyph, so the order must follow the enum: entry 7 is Outer and entry
// 11 is Jot, both written ∘. A new operator needs its place here, in the enum and in kOpGlyphs.
constexpr std::array<std::string_view, kOpGlyphs> kGlyphs = {
    "/", "⌿", "\\", "⍀", "⍤", "⍨", "⍣", "∘", "⍥", "⍢", "⌺", "∘", "¨", "⍛", "⌸", "@", ".", "⍠",
};

// Indexed by the variant's tag, so the names must stand in the order of Tok::Node.
constexpr std::array<std::string_view, 26> kKindNames = {
    "Value",  "Number", "Hole",   "Name",     "Func",     "Op",       "Assign",  "Quad",    "LParen",
    "RParen", "LBracket", "RBracket", "Semi", "LBrace",   "RBrace",   "Sep",     "Colon",   "Branch",
    "CondThen", "CondElse", "CondEnd", "Niladic", "UserOp", "Del",   "ControlWord", "QuadFx",
};
// Catches a kind added to the variant without a name here. It compares counts only, so two swapped
// names would still compile.
static_assert(std::variant_size_v<Tok::Node> == kKindNames.size());

// The array is put in row-major order first, so the text does not depend on how its elements are
// stored.
std::string array_text(const Array& a) { return a.shape.debug() + " " + a.to_row_major().data.debug(); }

}  // namespace

// The 400 in this message and in the two others like it is plain text, so it has to be changed
// together with kMaxNesting.
Error too_deep_nesting(Span span) {
  return Error(ErrorKind::Limit, "this statement nests parentheses and brackets more than 400 deep", span);
}

Error too_deep_for_stack(Span span) {
  return Error(ErrorKind::Limit, "this statement nests parentheses and brackets too deeply for this thread's stack",
               span);
}

Error too_deep_function(Span span) {
  return Error(ErrorKind::Limit, "this function nests more than 400 levels deep", span);
}

Error too_deep_blocks(Span span) {
  return Error(ErrorKind::Limit, "this program nests definitions and control structures more than 400 deep", span);
}

std::string_view glyph(OpGlyph g) { return kGlyphs[static_cast<size_t>(g)]; }

// The pointer leads into this token's own payload, so it must not be used after the token is
// overwritten or erased.
const Array* Token::literal() const {
  if (auto* v = get_if<Tok::Value>()) return &v->value;
  if (auto* n = get_if<Tok::Number>()) return &n->value;
  return nullptr;
}

const VerbPtr* Token::func_verb() const {
  auto* f = get_if<Tok::Func>();
  return f ? &f->verb : nullptr;
}

// Tokens that are not functions count as 1, so callers can combine depths without checking the
// kind first.
uint32_t Token::depth() const {
  auto* f = get_if<Tok::Func>();
  return f ? f->depth : 1;
}

// Kinds with a payload worth showing have a case; the rest print just their name.
std::string Token::debug() const {
  std::string name(kKindNames[tok.index()]);
  switch (kind()) {
    case Tok::Kind::Value: return name + "(" + array_text(get_if<Tok::Value>()->value) + ")";
    case Tok::Kind::Number: return name + "(" + array_text(get_if<Tok::Number>()->value) + ")";
    case Tok::Kind::Hole: return name + "(" + std::to_string(get_if<Tok::Hole>()->index) + ")";
    case Tok::Kind::Name: return name + "(" + verb::quoted(get_if<Tok::Name>()->text) + ")";
    case Tok::Kind::Func: return name + "(" + get_if<Tok::Func>()->verb->name() + ")";
    case Tok::Kind::Op: return name + "(" + std::string(glyph(get_if<Tok::Op>()->glyph)) + ")";
    case Tok::Kind::Quad: return get_if<Tok::Quad>()->quote ? "Quad(⍞)" : "Quad(⎕)";
    case Tok::Kind::Niladic: return name + "(" + get_if<Tok::Niladic>()->verb->name() + ")";
    case Tok::Kind::UserOp: return get_if<Tok::UserOp>()->dyadic ? "UserOp(dyadic)" : "UserOp(monadic)";
    case Tok::Kind::ControlWord: return name + "(" + std::string(get_if<Tok::ControlWord>()->word) + ")";
    default: return name;
  }
}

// The spans may come in either order, and a gap between them is covered too: 2..5 and 8..9 give
// 2..9.
Span span_join(Span a, Span b) { return Span{std::min(a.start, b.start), std::max(a.end, b.end)}; }

Span span_of(const Line& line, size_t lo, size_t hi) {
  // The guard keeps hi - 1 from wrapping when hi is 0. Unlike span_join this compares nothing, so
  // it relies on the tokens standing in source order.
  if (lo >= hi) return Span{0, 0};
  return Span{line[lo].span.start, line[hi - 1].span.end};
}

// A closing brace and a function token are not operand ends.
bool ends_operand(const Token& t) {
  switch (t.kind()) {
    case Tok::Kind::Value:
    case Tok::Kind::Number:
    case Tok::Kind::Hole:
    case Tok::Kind::Name:
    case Tok::Kind::Quad:
    case Tok::Kind::RParen:
    case Tok::Kind::RBracket:
    case Tok::Kind::Niladic: return true;
    default: return false;
  }
}

Unexpected parse_error(std::string msg, Span span) { return fail(ErrorKind::Parse, std::move(msg), span); }

std::optional<size_t> matching_close(const Line& line, size_t open, Tok::Kind opener, Tok::Kind closer) {
  // The token at open must be of the opener kind, so that the count is at least 1 before a closer
  // lowers it. For F←{{}} with open at 2 the depth runs 1, 2, 1, 0 and the result is 5. Other
  // kinds of brackets are ignored.
  size_t depth = 0;
  for (size_t k = open; k < line.size(); ++k) {
    if (line[k].is(opener)) ++depth;
    if (line[k].is(closer) && --depth == 0) return k;
  }
  return std::nullopt;
}

bool holds_cond_then(const Line& line) {
  return std::any_of(line.begin(), line.end(), [](const Token& t) { return t.is(Tok::Kind::CondThen); });
}

Result<uint32_t> derived_depth(uint32_t a, uint32_t b, Span span) {
  // The new verb is one level above its deeper part: 3 and 5 give 6. A part of depth 399 still
  // gives an accepted 400, while one of depth 400 is refused.
  const uint32_t d = std::max(a, b) + 1;
  if (d > kMaxNesting) return fail(too_deep_function(span));
  return d;
}

}  // namespace rarare::frontend::apl
