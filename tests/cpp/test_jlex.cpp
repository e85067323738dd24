// The J lexer, numbers, spellings, quoted literals and extension lists.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frontend/j/extensions.h"
#include "frontend/j/lexer.h"
#include "frontend/j/numbers.h"
#include "frontend/j/spellings.h"

namespace rarare::frontend::j {
namespace {

// Joins shape and typed data, so one string comparison checks rank, element type and values
// together. A scalar starts with "[]" and a one-element list with "[1]".
std::string show(const Array& a) { return a.shape.debug() + " " + a.data.debug(); }

// A compact form of a fragment list: one token per fragment.
std::string describe(const std::vector<Frag>& frags) {
  std::string out;
  for (const Frag& f : frags) {
    // The space goes before each token except the first, so a line that yields no fragments, such
    // as a bare comment, gives an empty string.
    if (!out.empty()) out += ' ';
    if (auto* v = f.get_if<Frag::Verb>()) {
      out += v->is_cap() ? "Cap" : "V:" + v->verb->name();
    } else if (auto* a = f.get_if<Frag::Adverb>()) {
      // The spelling is dereferenced without a check, so this helper suits only modifiers that
      // have a primitive spelling; the same goes for conjunctions below.
      out += "A:" + std::string(*a->mod.prim_spelling());
    } else if (auto* c = f.get_if<Frag::Conj>()) {
      out += "C:" + std::string(*c->mod.prim_spelling());
    } else if (auto* n = f.get_if<Frag::Noun>()) {
      // Only the shape is printed, so "1 2 3" and "_3 _ __" both give N[3]. Tests that care about
      // values go through const_of and show instead.
      out += "N" + n->expr->get_if<ir::Expr::Const>()->value.shape.debug();
    } else if (auto* nm = f.get_if<Frag::Name>()) {
      out += "Name:" + nm->name;
    } else if (auto* k = f.get_if<Frag::Control>()) {
      // The name is the part after the underscore: for_item. has word "for." and name "item",
      // which prints as Ctl:for.:item, while if. has no name and prints as Ctl:if.
      out += "Ctl:" + std::string(k->word) + (k->name ? ":" + *k->name : "");
    } else if (auto* d = f.get_if<Frag::DdOpen>()) {
      out += "{{" + (d->kind ? std::string(1, *d->kind) : "");
    } else {
      switch (f.kind()) {
        case Frag::Kind::LParen: out += "("; break;
        case Frag::Kind::RParen: out += ")"; break;
        case Frag::Kind::AssignLocal: out += "=."; break;
        case Frag::Kind::AssignGlobal: out += "=:"; break;
        case Frag::Kind::DdClose: out += "}}"; break;
        default: out += f.debug();
      }
    }
  }
  return out;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so need a void function.
// After a failure the caller still gets whatever fragments were pushed, which is why some tests
// check the size before indexing.
std::vector<Frag> lex(std::string_view text, bool bytes = true) {
  std::vector<Frag> out;
  auto r = lex_line(text, 0, bytes, out);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().debug());
  return out;
}

// Returns a reference into the fragment's own constant, so the fragment must outlive its use. A
// call on a temporary lex result is fine only within a single full expression.
const Array& const_of(const Frag& f) { return f.get_if<Frag::Noun>()->expr->get_if<ir::Expr::Const>()->value; }

TEST(JLex, Words) {
  struct Case {
    const char* src;
    const char* words;
  };
  // Several rows pin where a word ends. {:: is one verb, but +.: splits into +. and the
  // conjunction : because the longer spelling is not a word. In "1 2: 3" the constant verb 2:
  // breaks the run of numbers, leaving a scalar on each side instead of one list.
  const Case cases[] = {
      {"+/ % #", "V:+ A:/ V:% V:#"},
      {"&.: {:: +.:", "C:&.: V:{:: V:+. C::"},
      {"1 2 3", "N[3]"},
      {"1 2: 3", "N[] V:(n [ ]) N[]"},
      {"_3 _ __", "N[3]"},
      {"x NB. note", "Name:x"},
      {"NB.x", ""},
      {"for_item. goto_a. label_b.", "Ctl:for.:item Ctl:goto.:a Ctl:label.:b"},
      {"p.. F.. F:: b. if. x.", "V:p.. C:F.. C:F:: A:b. Ctl:if. Name:x C:."},
      {"{{)n", "{{n"},
      {"{{ y }}", "{{ Name:y }}"},
      {"{ } {.", "V:{ A:} V:{."},
      {"a =. b =: [: $: echo", "Name:a =. Name:b =: Cap V:$: V:echo"},
      {"a. a: ( )", "N[256] N[] ( )"},
      {"x_abc_ a__b", "Name:x_abc_ Name:a__b"},
      {"_.", "N[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(lex(c.src)), c.words) << c.src;
}

TEST(JLex, ConstantVerbsAndSpans) {
  // Two leading spaces put 3: at bytes 2 to 4 and __: at 5 to 8. Spans are half-open, and blanks
  // count towards the offsets though they yield no fragment.
  auto f = lex("  3: __: _0:");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].span(), (Span{2, 4}));
  EXPECT_EQ(f[1].span(), (Span{5, 8}));
  auto* nf = f[1].as_verb()->verb->get_if<verb::Verb::NounFork>();
  ASSERT_NE(nf, nullptr);
  EXPECT_EQ(show(nf->n), "[] F64([-inf])");
  // Negative zero reads as plain integer 0. It also stays I64 here, whereas a 0 or 1 in an
  // ordinary numeric constant narrows to Bool.
  EXPECT_EQ(show(f[2].as_verb()->verb->get_if<verb::Verb::NounFork>()->n), "[] I64([0])");

  // Spans count bytes of the whole source: the line starts at 100.
  std::vector<Frag> out;
  ASSERT_TRUE(lex_line("'é' x", 100, false, out));
  // The literal is two quotes plus a two-byte é, four bytes in all, so it covers 100 to 104 and x
  // follows the space at 105. Unicode mode changes the characters stored, not how spans are
  // counted.
  EXPECT_EQ(out[0].span(), (Span{100, 104}));
  EXPECT_EQ(out[1].span(), (Span{105, 106}));
}

TEST(JLex, QuotedLiterals) {
  // The doubled quote stands for one quote character, so five characters between the outer quotes
  // give a list of four. The fragments are kept in a variable because s refers into them.
  auto quoted = lex("'it''s'");
  const Array& s = const_of(quoted[0]);
  EXPECT_EQ(s.shape.debug(), "[4]");
  EXPECT_EQ(s.data.debug(), "Char(['i', 't', ''', 's'])");
  EXPECT_EQ(show(const_of(lex("'a'")[0])), "[] Char(['a'])");
  EXPECT_EQ(show(const_of(lex("''")[0])), "[0] Char([])");
  // Bytes by default; Unicode characters with the extension.
  EXPECT_EQ(show(const_of(lex("'\xC3\xA9'", true)[0])), "[2] Char([U+00C3, U+00A9])");
  // The same two bytes decode to one code point, and a single character is a scalar, so the shape
  // changes from [2] to [] along with the data.
  EXPECT_EQ(show(const_of(lex("'\xC3\xA9'", false)[0])), "[] Char([U+00E9])");
}

TEST(JLex, LiteralText) {
  // Unlike the quoted literal 'a', which is a scalar, literal_text keeps a single character as a
  // list of length 1.
  EXPECT_EQ(show(literal_text("a", true)), "[1] Char(['a'])");
  EXPECT_EQ(show(literal_text("", false)), "[0] Char([])");
  EXPECT_EQ(show(literal_text("\xE2\x82\xAC", true)), "[3] Char([U+00E2, U+0082, U+00AC])");
  EXPECT_EQ(show(literal_text("\xE2\x82\xAC", false)), "[1] Char([U+20AC])");
  // U+20AC takes three bytes in UTF-8 and 'a' takes one, hence 4.
  EXPECT_EQ(literal_bytes(std::vector<char32_t>{0x20AC, 'a'}).size(), 4u);
  // In byte mode each character is already a byte and is written out as it is; encoding them again
  // would give four bytes instead of two.
  EXPECT_EQ(text_of_chars(std::vector<char32_t>{0xC3, 0xA9}, true), "\xC3\xA9");
}

TEST(JLex, Errors) {
  struct Case {
    const char* src;
    const char* msg;
    Span span;
  };
  // Spans are as narrow as the error allows: an open quote runs to the end of the line, and 5_ is
  // marked alone within its line. An x suffix beside a float is a conflict between words, so the
  // span covers the whole run, 0 to 6 for "2x 1.5".
  const Case cases[] = {
      {"1 + 'abc", "unterminated string literal", {4, 8}},
      {"_abc", "unknown word: _", {0, 1}},
      {"1 ]. 2", "unknown word: ].", {2, 4}},
      {"for_. 1", "ill-formed name: for_ \u2014 a name ends in an underscore only as the locative `name_locale_`",
       {0, 4}},
      {"a_", "ill-formed name: a_ \u2014 a name ends in an underscore only as the locative `name_locale_`", {0, 2}},
      {"{{)n text", "`)`n names the part of speech of a direct definition, and has to be the last thing on its line",
       {0, 4}},
      {"{{)v NB. c", "`)`v names the part of speech of a direct definition, and has to be the last thing on its line",
       {0, 4}},
      {"2x 1.5", "ill-formed number: an `x` suffix and a float spelling in one numeric word", {0, 6}},
      {"1x _.", "ill-formed number: an `x` suffix and a float spelling in one numeric word", {0, 5}},
      {"+ 5_", "invalid number: 5_", {2, 4}},
      {"2.5x", "invalid number: 2.5x", {0, 4}},
  };
  for (const Case& c : cases) {
    std::vector<Frag> out;
    auto r = lex_line(c.src, 0, true, out);
    ASSERT_FALSE(r.has_value()) << c.src;
    EXPECT_EQ(r.error().kind, ErrorKind::Parse) << c.src;
    EXPECT_EQ(r.error().msg, c.msg) << c.src;
    EXPECT_EQ(r.error().span, c.span) << c.src;
  }
  // 16bx is no x suffix.
  EXPECT_EQ(describe(lex("16bx 1.5")), "N[2]");
}

// A number read by parse_number, as its kind and value.
std::string num(std::string_view word) {
  auto r = parse_number(word, Span{});
  if (!r) return "error: " + r.error().msg;
  // parse_number gives one value, passed on as a span of length one. num_array turns that into a
  // scalar and picks the element type, so 1e0 shows as Bool.
  return show(num_array(std::span<const Num>(&*r, 1)));
}

TEST(JNumbers, Notations) {
  struct Case {
    const char* word;
    const char* value;
  };
  // An integer with a whole exponent stays I64 while it fits: 1e3 does, but 1e19 is above the
  // 64-bit limit of about 9.22e18 and becomes F64. In base notation the sign may sit on either
  // side: 2b_11 negates binary 11 to give -3, while _2b11 uses base -2, so -2 + 1 = -1. Digits may
  // exceed the base, as 2b3 is 3. With p and x the right side is a power of pi or e, so 2x_1 is
  // 2/e.
  const Case cases[] = {
      {"_", "[] F64([inf])"},
      {"__", "[] F64([-inf])"},
      {"_5", "[] I64([-5])"},
      {"1e3", "[] I64([1000])"},
      {"_2e2", "[] I64([-200])"},
      {"1e19", "[] F64([1e+19])"},
      {"1.5e3", "[] F64([1500])"},
      {"1e_2", "[] F64([0.01])"},
      {"1E3", "[] F64([1000])"},
      {"1e0", "[] Bool([1])"},
      {"16bff", "[] I64([255])"},
      {"2b0.1", "[] F64([0.5])"},
      {"2b_11", "[] I64([-3])"},
      {"_2b11", "[] I64([-1])"},
      {"2b3", "[] I64([3])"},
      {"1j1b10", "[] Complex([1+1i])"},
      {"2r4", "[] Rat([1r2])"},
      {"_3r6", "[] Rat([-1r2])"},
      {"4r2", "[] Rat([2])"},
      {"1r0", "[] F64([inf])"},
      {"_1r0", "[] F64([-inf])"},
      {"0r0", "[] Bool([0])"},
      {"1p1", "[] F64([3.141592653589793])"},
      {"1x1", "[] F64([2.718281828459045])"},
      {"2x_1", "[] F64([0.7357588823428847])"},
      {"123x", "[] Ext([123])"},
      {"_5x", "[] Ext([-5])"},
      {"1j2", "[] Complex([1+2i])"},
      {"1r2j3", "[] Complex([0.5+3i])"},
      {"2ad90", "[] Complex([0+2i])"},
      {"1ar0", "[] Complex([1+0i])"},
      {"99999999999999999999", "[] F64([1e+20])"},
  };
  for (const Case& c : cases) EXPECT_EQ(num(c.word), c.value) << c.word;
  auto nan = parse_number("_.", Span{});
  ASSERT_TRUE(nan);
  // NaN never compares equal to itself, so it is tested with isnan on the raw variant value.
  EXPECT_TRUE(std::isnan(std::get<double>(*nan)));
  auto pj = parse_number("1p1j1", Span{});
  ASSERT_TRUE(pj);
  EXPECT_TRUE(std::holds_alternative<Complex>(*pj));
}

TEST(JNumbers, InvalidNamesTheRightText) {
  struct Case {
    const char* word;
    const char* named;
  };
  // The message normally quotes the whole word, but 1jz names only z, the piece that failed once
  // the word was split at j.
  const Case cases[] = {
      {"5_", "5_"},   {"__5", "__5"}, {"1e", "1e"},     {"8b", "8b"},     {"8b_", "8b_"},
      {"10b1A", "10b1A"}, {"1r2.5", "1r2.5"}, {"1p", "1p"}, {"p2", "p2"},   {"1j", "1j"},
      {"1jz", "z"},   {"1e3x", "1e3x"}, {"2b1.1.1", "2b1.1.1"},
  };
  for (const Case& c : cases) {
    // An arbitrary span, unrelated to the word's length, shows that the error carries the caller's
    // span back unchanged.
    Span s{3, 9};
    auto r = parse_number(c.word, s);
    ASSERT_FALSE(r.has_value()) << c.word;
    EXPECT_EQ(r.error().kind, ErrorKind::Parse);
    EXPECT_EQ(r.error().msg, std::string("invalid number: ") + c.named) << c.word;
    EXPECT_EQ(r.error().span, s);
  }
}

TEST(JNumbers, NestedNotationIsBounded) {
  // A piece that still holds notation is a word of its own: 1j1j1 reads.
  EXPECT_EQ(num("1j1j1"), "[] Complex([1+1i])");
  // Builds 200,000 nested parts. The parser has to stop with a Limit error, distinct from Parse,
  // instead of recursing until the stack runs out.
  std::string word = "1";
  for (int i = 0; i < 200000; ++i) word += "j1";
  auto r = parse_number(word, Span{0, word.size()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Limit);
}

TEST(JNumbers, ConstantsTakeTheWidestType) {
  struct Case {
    const char* src;
    const char* value;
  };
  // One wide element converts the whole list: in "1 1r2 0.5" the float turns the rational 1r2 into
  // 0.5 and the integer 1 into a float.
  const Case cases[] = {
      {"1 0 1", "[3] Bool([1, 0, 1])"},
      {"1 2", "[2] I64([1, 2])"},
      {"1 2x", "[2] Ext([1, 2])"},
      {"1 1r2", "[2] Rat([1, 1r2])"},
      {"1 1r2 0.5", "[3] F64([1, 0.5, 0.5])"},
      {"1 1j1", "[2] Complex([1+0i, 1+1i])"},
      {"7", "[] I64([7])"},
  };
  for (const Case& c : cases) {
    auto f = lex(c.src);
    ASSERT_EQ(f.size(), 1u) << c.src;
    EXPECT_EQ(show(const_of(f[0])), c.value) << c.src;
  }
  EXPECT_EQ(show(num_array({})), "[0] Bool([])");
}

TEST(JNumbers, FromText) {
  auto read = [](std::string_view text, Array dflt) {
    auto r = numbers_from_text(text, dflt);
    return r ? show(*r) : std::string("none");
  };
  // The unreadable word zz is replaced by the default, so the result keeps one element per word.
  // The default's type counts towards the widest type, which is why 9.5 makes the next list F64.
  EXPECT_EQ(read("1 2 zz 4", Array::scalar_i64(0)), "[4] I64([1, 2, 0, 4])");
  EXPECT_EQ(read("1 2 zz 4", Array::scalar_f64(9.5)), "[4] F64([1, 2, 9.5, 4])");
  // Text input accepts ordinary - and + signs, including in the exponent.
  EXPECT_EQ(read(" -5 +5 1e+5 ", Array::scalar_i64(0)), "[3] I64([-5, 5, 100000])");
  EXPECT_EQ(read("inf", Array::scalar_i64(0)), "[] F64([inf])");
  EXPECT_EQ(read("", Array::scalar_i64(0)), "[0] Bool([])");
  // A character default, or an empty one, gives no result at all, even when the text itself reads
  // well.
  EXPECT_EQ(read("1", Array::scalar_char('x')), "none");
  EXPECT_EQ(read("1", Array::empty(DType::I64)), "none");
}

TEST(JSpellings, Table) {
  auto plus = verb_for("+");
  ASSERT_TRUE(plus);
  const verb::Prim* p = plus->as_prim();
  EXPECT_EQ(p->monad, verb::MonadOp::scalar(verb::ScalarMonad::Conj));
  EXPECT_EQ(p->dyad, verb::DyadOp::scalar(verb::ScalarDyad::Add));
  EXPECT_EQ(p->ranks, (verb::RankTriple{0, 0, 0}));
  EXPECT_EQ(verb_for(",.")->as_prim()->ranks, (verb::RankTriple{verb::kInfRank, -1, -1}));
  // A verb lacking one valence is still found in the table; the absent side is marked None.
  EXPECT_TRUE(verb_for("echo")->as_prim()->dyad.is(verb::DyadTag::None));
  EXPECT_TRUE(verb_for("E.")->as_prim()->monad.is(verb::MonadTag::None));
  // [: and $: do lex, as the cap and as a verb, yet verb_for does not supply them. +/ is two
  // words, and echox shows that the whole spelling must match.
  for (const char* none : {"[:", "$:", "/", "+/", "", "echox"}) EXPECT_FALSE(verb_for(none)) << none;
  EXPECT_TRUE(adverb("b."));
  EXPECT_FALSE(adverb("@"));
  // Adding or removing a conjunction means updating this count.
  EXPECT_EQ(conjunction_spellings().size(), 29u);
  EXPECT_TRUE(conjunction("&.:"));

  auto word = [](std::u32string s) -> std::string {
    auto w = constant_verb_word(std::span<const char32_t>(s.data(), s.size()), 0);
    return w ? std::to_string(w->length) + " " + show(w->value) : "none";
  };
  // The length includes the colon, so the caller knows how many characters to skip.
  EXPECT_EQ(word(U"3:"), "2 [] I64([3])");
  EXPECT_EQ(word(U"__:"), "3 [] F64([-inf])");
  EXPECT_EQ(word(U"_:"), "2 [] F64([inf])");
  EXPECT_EQ(word(U"_7:"), "3 [] I64([-7])");
  // A second colon after the first stops 3:: from being read as the constant verb 3: with a colon
  // left over.
  EXPECT_EQ(word(U"3::"), "none");
  EXPECT_EQ(word(U"x:"), "none");
}

TEST(JExtensions, Lists) {
  // Folds the three outcomes into one string: on, off, or the error text itself.
  auto on = [](std::string_view t) {
    auto r = parse_extensions(t);
    return r ? (r->j_unicode_strings ? "on" : "off") : r.error();
  };
  EXPECT_EQ(on(" j_unicode_strings , "), "on");
  // Names match in any letter case, the environment variable's name is accepted as well, and |
  // separates items just as a comma does.
  EXPECT_EQ(on("J_UNICODE_STRINGS|RARARE_J_UNICODE_STRINGS"), "on");
  EXPECT_EQ(on(""), "off");
  EXPECT_EQ(on(" ,|"), "off");
  EXPECT_EQ(on("unicode"), "unknown extension: \"unicode\" (this build has: j_unicode_strings)");
  // A quote inside an unknown name is escaped with a backslash in the message.
  EXPECT_EQ(on("a\"b"), "unknown extension: \"a\\\"b\" (this build has: j_unicode_strings)");
  EXPECT_EQ(extensions_catalogue().size(), 1u);
  EXPECT_EQ(extensions_catalogue()[0].env_var, "RARARE_J_UNICODE_STRINGS");
  // The value is trimmed and compared without regard to case; "2" and an unset variable both count
  // as off.
  EXPECT_TRUE(env_value_on(" TRUE "));
  EXPECT_FALSE(env_value_on("2"));
  EXPECT_FALSE(env_value_on(std::nullopt));
}

}  // namespace
}  // namespace rarare::frontend::j
