// The APL lexer: token lines, literals, numbers, system names, glyphs, colons and their errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/apl/lexer.h"
#include "frontend/apl/program.h"
#include "ir/compile.h"

namespace rarare::frontend::apl {
namespace {

// Runs short APL sources through the lexer and compares the tokens with what is expected. Most
// tests are tables: lexed() turns either outcome into one string, the tokens written out by
// describe() or "error: " and the message, so a source that fails to lex shows up as a plain
// mismatch. The remaining tests read the tokens or the error directly, for what that text leaves
// out: byte spans, error kinds and the verb codes chosen by the dialect settings. The index origin
// is 1 unless a caller passes another.
ir::Rules apl_rules(int64_t origin = 1) {
  ir::Dialect d;
  d.index_origin = origin;
  return *d.rules(true);
}

// Lines joined by " | ", tokens by blanks.
std::string describe(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& l : lines) {
    // The bar is written only after some text, so a source without tokens gives an empty string.
    if (!out.empty()) out += " | ";
    for (size_t i = 0; i < l.size(); ++i) out += (i ? " " : "") + l[i].debug();
  }
  return out;
}

Result<std::vector<Line>> lex_src(std::string_view src, const ir::Rules& rules = apl_rules()) {
  return lex(ir::SourceParts::from_source(src), rules);
}

std::string lexed(std::string_view src, const ir::Rules& rules = apl_rules()) {
  auto r = lex_src(src, rules);
  if (!r) return "error: " + r.error().msg;
  return describe(*r);
}

struct Case {
  const char* src;
  const char* tokens;
};

TEST(AplLex, Tokens) {
  // Inside braces a newline gives the same Sep as ⋄, while outside them both start a new line of
  // tokens. A single-quoted 'a' is a scalar, but "a" in double quotes is a list of one. ⎕IO is
  // replaced by its value in either case of letters, whereas ⎕PP stays a name because it can be
  // assigned. Paired arrows such as ←→ are read as one token only when nothing separates them.
  const Case cases[] = {
      {"1 2 3 ⋄ 4", "Number([3] I64([1, 2, 3])) | Number([] I64([4]))"},
      {"{1 ⋄ 2}", "LBrace Number([] I64([1])) Sep Number([] I64([2])) RBrace"},
      {"{⍵ ⍝ note\n⍵+1\n}", "LBrace Name(\"⍵\") Sep Name(\"⍵\") Func(+) Number([] I64([1])) Sep RBrace"},
      {"\n\n  ⍝ only a comment\n", ""},
      {"''", "Value([0] Char([]))"},
      {"'a'", "Value([] Char(['a']))"},
      {"'it''s'", "Value([4] Char(['i', 't', ''', 's']))"},
      {"\"a\"", "Value([1] Char(['a']))"},
      {"\"\\q\\0\\n\"", "Value([4] Char(['\\', 'q', '0', U+000A]))"},
      {"⍬", "Value([0] I64([]))"},
      {"⎕io ⎕IO", "Value([] I64([1])) Value([] I64([1]))"},
      {"⎕PP←10", "Name(\"⎕PP\") Assign Number([] I64([10]))"},
      {"⎕ ⍞", "Quad(⎕) Quad(⍞)"},
      {"⍺⍺ ⍺ ⍺", "Name(\"⍺⍺\") Name(\"⍺\") Name(\"⍺\")"},
      {"L: x", "Name(\"L\") Colon Name(\"x\")"},
      {"[3] L:", "LBracket Number([] I64([3])) RBracket Name(\"L\") Colon"},
      {":if x", "ControlWord(If) Name(\"x\")"},
      {"x : y", "Name(\"x\") Colon Name(\"y\")"},
      {"←→ ← →", "CondElse Assign Branch"},
      {"→→ ←←", "CondThen CondEnd"},
      {"$FF $7FFFFFFFFFFFFFFF", "Number([] I64([255])) Number([] I64([9223372036854775807]))"},
      {"}", "RBrace"},
      {"∇ ⎕FX", "Del QuadFx"},
      {"x∆1 ⍙y_2 Ab", "Name(\"x∆1\") Name(\"⍙y_2\") Name(\"Ab\")"},
      {"⊤∧ ⊤ ^ ⊤~", "Func(⊤∧) Func(⊤∧) Func(⊤) Func(~)"},
      {"∘.× ∘ . ×", "Op(∘) Func(×) Op(∘) Op(.) Func(×)"},
      {"⋆ ^ ∈ − ∣ ∼", "Func(*) Func(∧) Func(∊) Func(-) Func(|) Func(~)"},
      {"+/⌿\\⍀¨⍨⍤", "Func(+) Op(/) Op(⌿) Op(\\) Op(⍀) Op(¨) Op(⍨) Op(⍤)"},
  };
  for (const Case& c : cases) EXPECT_EQ(lexed(c.src), c.tokens) << c.src;
}

TEST(AplLex, OuterProductIsOneToken) {
  auto r = lex_src("∘.×");
  ASSERT_TRUE(r);
  ASSERT_EQ((*r)[0].size(), 2u);
  // The token table prints outer product as Op(∘), just like a plain ∘, so the glyph itself is
  // checked here.
  EXPECT_EQ((*r)[0][0].get_if<Tok::Op>()->glyph, OpGlyph::Outer);
  // ∘ takes three bytes in UTF-8 and the dot one, which gives the span 0 to 4.
  EXPECT_EQ((*r)[0][0].span, (Span{0, 4}));
}

TEST(AplLex, Numbers) {
  // A whole value stays an integer when written with an exponent (1e3) but not with a decimal part
  // (2.0). The largest 64-bit integer, 9223372036854775807, is kept exactly, and one more turns
  // into a float, as does 1e30. One float or complex item converts its whole list. An index
  // bracket belongs to the last number alone, so 1 2 3[2] splits into the list 1 2 and a separate
  // 3, with or without a blank before the bracket.
  const Case cases[] = {
      {"¯.5", "Number([] F64([-0.5]))"},
      {".5", "Number([] F64([0.5]))"},
      {"5.", "Number([] I64([5])) Op(.)"},
      {"1E3 1e3", "Number([2] I64([1000, 1000]))"},
      {"1e¯3", "Number([] F64([0.001]))"},
      {"2ex", "Number([] I64([2])) Name(\"ex\")"},
      {"1e30", "Number([] F64([1e+30]))"},
      {"2.0", "Number([] F64([2]))"},
      {"9223372036854775807", "Number([] I64([9223372036854775807]))"},
      {"9223372036854775808", "Number([] F64([9223372036854775808]))"},
      {"1J2", "Number([] Complex([1+2i]))"},
      {"1j¯2.5", "Number([] Complex([1-2.5i]))"},
      {"1 2J3", "Number([2] Complex([1+0i, 2+3i]))"},
      {"3J ", "Number([] I64([3])) Name(\"J\")"},
      {"1 2.5", "Number([2] F64([1, 2.5]))"},
      {"1¯2", "Number([] I64([1])) Number([] I64([-2]))"},
      {"1.2.3", "Number([] F64([1.2])) Number([] F64([0.3]))"},
      {"1 2 3[2]", "Number([2] I64([1, 2])) Number([] I64([3])) LBracket Number([] I64([2])) RBracket"},
      {"1 2 3 [2]", "Number([2] I64([1, 2])) Number([] I64([3])) LBracket Number([] I64([2])) RBracket"},
      {"3[2]", "Number([] I64([3])) LBracket Number([] I64([2])) RBracket"},
      {"1 2\t", "Number([2] I64([1, 2]))"},
  };
  for (const Case& c : cases) EXPECT_EQ(lexed(c.src), c.tokens) << c.src;
}

TEST(AplLex, SpansCountBytesOfTheJoinedSource) {
  auto r = lex_src("x←¯1 2");
  ASSERT_TRUE(r);
  const Line& l = (*r)[0];
  ASSERT_EQ(l.size(), 3u);
  // x is one byte and ← three, so the arrow covers 1 to 4.
  EXPECT_EQ(l[1].span, (Span{1, 4}));
  // ¯ is two bytes, so "¯1 2" is five bytes long and ends at 9. The two numbers share one token
  // and one span.
  EXPECT_EQ(l[2].span, (Span{4, 9}));
}

TEST(AplLex, HolesAreTokensUnlessCommentedOut) {
  // A name alone in braces is a hole, numbered from 0, while braces around ⍵ open a dfn, even when
  // a hole sits inside it.
  EXPECT_EQ(lexed("1+{n}"), "Number([] I64([1])) Func(+) Hole(0)");
  EXPECT_EQ(lexed("1 ⍝ {n}\n2"), "Number([] I64([1])) | Number([] I64([2]))");
  EXPECT_EQ(lexed("{⍵+{n}}"), "LBrace Name(\"⍵\") Func(+) Hole(0) RBrace");
}

TEST(AplLex, DialectSettingsChooseCodes) {
  ir::Dialect d;
  d.index_origin = 0;
  d.lookup_left = true;
  d.index_form = true;
  d.depth_sign = true;
  d.first_disclose = true;
  const ir::Rules r = *d.rules(true);
  auto lines = lex_src("⍳ ⍸ ⌷ ≡ ↑ ⊃", r);
  ASSERT_TRUE(lines);
  const Line& l = (*lines)[0];
  // Returns a copy of the primitive behind token i, so the checks hold nothing that belongs to a
  // temporary.
  auto prim = [&](size_t i) { return *(*l[i].func_verb())->as_prim(); };
  EXPECT_EQ(prim(0).monad, verb::MonadOp::iota_apl(0));
  EXPECT_EQ(prim(0).dyad, verb::DyadOp::index_of(0, true));
  // With origin 0 the interval index carries -1, where ⍳ and ⌷ carry the origin itself.
  EXPECT_EQ(prim(1).dyad, verb::DyadOp::interval_index(-1, true));
  EXPECT_EQ(prim(1).ranks, (verb::RankTriple{verb::kInfRank, verb::kInfRank, verb::kInfRank}));
  EXPECT_EQ(prim(2).dyad, verb::DyadOp::squad(0, true));
  EXPECT_EQ(prim(3).monad, verb::MonadOp::depth(true));
  // first_disclose gives ↑ the Open code, applied to each item at rank 0, and ⊃ the First code.
  EXPECT_EQ(prim(4).monad.tag(), verb::MonadTag::Open);
  EXPECT_EQ(prim(4).ranks[0], 0);
  EXPECT_EQ(prim(5).monad.tag(), verb::MonadTag::First);
}

TEST(AplLex, ReverseIsRankOne) {
  auto lines = lex_src("⌽");
  ASSERT_TRUE(lines);
  const auto* rk = (*(*lines)[0][0].func_verb())->get_if<verb::Verb::Rank>();
  ASSERT_NE(rk, nullptr);
  // Only the monadic rank is 1, so reverse works on rows while rotate still receives its arguments
  // whole.
  EXPECT_EQ(rk->ranks.r, (verb::RankTriple{1, verb::kInfRank, verb::kInfRank}));
  EXPECT_EQ(rk->u->as_prim()->dyad, verb::DyadOp::rotate_apl(true));
}

// A refused source with its error; the span counts bytes and its end is exclusive.
struct ErrCase {
  const char* src;
  ErrorKind kind;
  const char* msg;
  Span span;
};

TEST(AplLex, Errors) {
  // Spans cover the whole offending symbol: £ is two bytes, hence 2 to 4. An unterminated string
  // runs from its opening quote to the end of the source. $8000000000000000 is one above the
  // largest signed 64-bit value. A system name is reported in capitals however it was typed, and
  // an unsupported one is refused before its assignment is considered.
  const ErrCase cases[] = {
      {"1 £", ErrorKind::Parse, "unknown symbol: £", {2, 4}},
      {"x\u00a0y", ErrorKind::Parse, "unknown symbol: \u00a0", {1, 3}},
      {"\f", ErrorKind::Parse, "unknown symbol: \f", {0, 1}},
      {":Foo", ErrorKind::Parse, "unknown control word: Foo", {0, 4}},
      {"x 'ab", ErrorKind::Parse, "unterminated string", {2, 5}},
      {"\"a\\", ErrorKind::Parse, "unterminated string", {0, 3}},
      {"$G", ErrorKind::Parse, "$ opens a hexadecimal number and needs a digit", {0, 1}},
      {"$8000000000000000", ErrorKind::Parse, "this hexadecimal number is too large for 64 bits", {0, 17}},
      {"⌶", ErrorKind::NotYet, "I-beam (⌶) is not supported yet", {0, 3}},
      {"&", ErrorKind::NotYet, "the spawn operator (f&y) is not supported yet", {0, 1}},
      {"⎕TS", ErrorKind::Sandbox, "⎕TS reads outside the program", {0, 5}},
      {"⎕sh", ErrorKind::Sandbox, "⎕SH reads outside the program", {0, 5}},
      {"⎕SYL", ErrorKind::Language,
       "⎕SYL reports one interpreter's build limits, which is not something another implementation can answer",
       {0, 6}},
      {"⎕XYZ", ErrorKind::NotYet, "the system name ⎕XYZ is not supported yet", {0, 6}},
      {"⎕XYZ←1", ErrorKind::NotYet, "the system name ⎕XYZ is not supported yet", {0, 6}},
      {"⎕IO ← 0", ErrorKind::Parse, "⎕IO is read-only: only ⎕PP and ⎕RL may be assigned", {0, 5}},
  };
  for (const ErrCase& c : cases) {
    auto r = lex_src(c.src);
    // Stops the whole table at the first source that lexes, since error() below needs a failed
    // result.
    ASSERT_FALSE(r) << c.src;
    EXPECT_EQ(r.error().kind, c.kind) << c.src;
    EXPECT_EQ(r.error().msg, c.msg) << c.src;
    EXPECT_EQ(r.error().span, std::optional<Span>(c.span)) << c.src;
  }
}

TEST(AplLex, SystemConstants) {
  ir::Dialect d;
  d.comparison_tolerance = 1e-10;
  auto r = lex_src("⎕A ⎕D ⎕AV ⎕CT ⎕EM ⎕ET ⎕LX", *d.rules(true));
  ASSERT_TRUE(r);
  const Line& l = (*r)[0];
  EXPECT_EQ(l[0].literal()->count(), 26u);
  EXPECT_EQ(l[1].literal()->count(), 10u);
  EXPECT_EQ(l[2].literal()->count(), 256u);
  EXPECT_EQ(l[2].literal()->elems<char32_t>()[128], U'¥');
  // ⎕CT takes its value from the dialect set above, not from a fixed constant.
  EXPECT_EQ(l[3].literal()->elems<double>()[0], 1e-10);
  // ⎕EM has three rows and no columns, so its shape is checked rather than its elements.
  EXPECT_EQ(l[4].literal()->shape, (Shape{3, 0}));
  EXPECT_EQ(l[5].debug(), "Value([2] I64([0, 0]))");
  EXPECT_EQ(l[6].debug(), "Value([0] Char([]))");
}

TEST(AplProgram, WrittenText) {
  const std::string src = "∇R←F X\n   R←X+1   ⍝ c\n∇";
  auto r = lex_src(src);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  const Line& body = (*r)[1];
  // With true the text keeps the indentation before the first token; with false it starts at that
  // token. Either way the blanks and the comment after the last token are dropped.
  EXPECT_EQ(written_text(src, body, true), "   R←X+1");
  EXPECT_EQ(written_text(src, body, false), "R←X+1");
  // A line without tokens has no span to cut from the source and gives empty text.
  EXPECT_EQ(written_text(src, Line{}, true), "");
}

}  // namespace
}  // namespace rarare::frontend::apl
