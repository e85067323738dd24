// J sentences into statement trees: the parse table, trains, adverbs,
// conjunctions, assignments, name classes, noun definitions and the nesting bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/j/build.h"
#include "frontend/j/driver.h"
#include "frontend/j/lexer.h"
#include "frontend/j/names.h"
#include "frontend/j/reduce.h"
#include "frontend/mod.h"
#include "ir/compile.h"

namespace rarare::frontend::j {
namespace {

using verb::Verb;
using verb::VerbKind;

// Both the shape and the element type appear in the text: the scalar 3 gives `[] I64([3])` and a
// two-character list gives `[2] Char([...])`.
std::string show(const Array& a) { return a.shape.debug() + " " + a.data.debug(); }

// A compact form of a statement: applications as verb(y) and (x verb y).
std::string tree(const ir::Expr& e) {
  // Only the data of a constant is printed, not its shape, so a scalar and a one-element list look
  // alike here. Where the shape matters, the tests compare through show instead.
  if (auto* c = e.get_if<ir::Expr::Const>()) return c->value.data.debug();
  // A parameter prints as its index, so the braces name of `{a}` is gone and the first one reads
  // `{0}`.
  if (auto* p = e.get_if<ir::Expr::Param>()) return "{" + std::to_string(p->index) + "}";
  if (auto* n = e.get_if<ir::Expr::Name>()) return n->name;
  if (auto* m = e.get_if<ir::Expr::Monad>()) return m->verb->name() + "(" + tree(*m->y) + ")";
  if (auto* d = e.get_if<ir::Expr::Dyad>()) return "(" + tree(*d->x) + " " + d->verb->name() + " " + tree(*d->y) + ")";
  if (auto* a = e.get_if<ir::Expr::Assign>())
    return a->name + (a->scope == ir::Scope::Global ? " =: " : " =. ") + tree(*a->value);
  // The `=:` in this branch is fixed text, so the output says nothing about the scope of a
  // multiple assignment.
  if (auto* am = e.get_if<ir::Expr::AssignMany>()) {
    std::string names;
    for (auto& n : am->names) names += (names.empty() ? "" : ",") + n;
    return "[" + names + "] =: " + tree(*am->value);
  }
  if (auto* v = e.get_if<ir::Expr::VerbDef>()) return "verb " + v->name + " " + v->verb->name();
  if (auto* md = e.get_if<ir::Expr::ModDef>())
    return std::string(md->conjunction ? "conj " : "adverb ") + md->name + " " + md->spelling;
  if (auto* en = e.get_if<ir::Expr::Entity>()) return "entity " + en->value.data.debug();
  // Node kinds without a branch above fall back to their debug text, so a new kind still yields
  // something a test can compare.
  return e.debug();
}

// Each call builds its own default rules and changes one extension, so no setting carries over
// from one case to the next. The result holds either the statements or one error.
Result<std::vector<ir::ExprPtr>> parse_text(std::string_view src, bool unicode = false) {
  ir::Rules rules = ir::Rules::defaults();
  rules.extensions.j_unicode_strings = unicode;
  return parse(ir::SourceParts::from_source(src), rules);
}

// The statements of a source, one tree per statement joined by " ; ".
std::string trees(std::string_view src) {
  auto r = parse_text(src);
  // An error becomes part of the returned text, so a row that should parse fails with the parser's
  // message in the diff. A source with no statements gives the empty string instead.
  if (!r) return "error: " + r.error().msg;
  std::string out;
  for (auto& s : *r) out += (out.empty() ? "" : " ; ") + tree(*s);
  return out;
}

// EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. If the
// source parses after all, the caller gets a default Error and its own comparisons still run.
Error error_of(std::string_view src) {
  auto r = parse_text(src);
  EXPECT_FALSE(r.has_value()) << src;
  return r ? Error() : r.error();
}

// The verb a definition `f =: ...` at the end of the source holds.
verb::VerbPtr defined(std::string_view src) {
  // Only the last statement is inspected, so earlier lines of the source can set the class of a
  // name first, as `n =: 5` does in `n =: 5\nf =: n + -`. A failed parse, an empty source or a
  // last statement that is no verb definition gives nullptr, which a caller must test before using
  // it.
  auto r = parse_text(src);
  EXPECT_TRUE(r.has_value()) << src << ": " << (r ? "" : r.error().debug());
  if (!r || r->empty()) return nullptr;
  auto* d = r->back()->get_if<ir::Expr::VerbDef>();
  EXPECT_NE(d, nullptr) << src;
  return d ? d->verb : nullptr;
}

// A verb takes everything to its right as its right argument, with no precedence between verbs: `2
// * 3 - 4` is 2 * (3 - 4), and only parentheses give (2 * 3) - 4. A word with no argument becomes
// an entity.
TEST(JParse, Applications) {
  struct Case {
    const char* src;
    const char* tree;
  };
  // A lone 1 is a Bool constant, while 3 and the list `1 2` are I64. A quoted target with one name
  // gives a plain assignment, and with several an AssignMany. The noun from `0 : 0` keeps the feed
  // after its last line, and its closing `)` may have blanks on either side.
  const Case cases[] = {
      {"- 3", "-(I64([3]))"},
      {"2 * 3", "(I64([2]) * I64([3]))"},
      {"2 * 3 - 4", "(I64([2]) * (I64([3]) - I64([4])))"},
      {"(2 * 3) - 4", "((I64([2]) * I64([3])) - I64([4]))"},
      {"a + 1", "(a + Bool([1]))"},
      {"+/ 1 2", "+/(I64([1, 2]))"},
      {"x =. 5", "x =. I64([5])"},
      {"x =: y", "x =: y"},
      {"x =: 1 + x", "x =: (Bool([1]) + x)"},
      {"'a b c' =: 1 2 3", "[a,b,c] =: I64([1, 2, 3])"},
      {"'a' =: 1", "a =: Bool([1])"},
      {"f =: +", "verb f +"},
      {"f =. +/", "verb f +/"},
      {"a =: /", "adverb a /"},
      {"c =: &", "conj c &"},
      {"+", "entity Char(['+'])"},
      {"[:", "entity Char(['[', ':'])"},
      {"/", "entity Char(['/'])"},
      {"", ""},
      {"NB. only a comment\n\n   ", ""},
      {"x =: {a} + 1", "x =: ({0} + Bool([1]))"},
      {"0 : 'abc'", "Char(['a', 'b', 'c'])"},
      {"t =: 0 : 0\nab\n  )  \nt", "t =: Char(['a', 'b', U+000A]) ; t"},
      {"{{)n\nhi\n}}, 'x'", "(Char(['h', 'i', U+000A]) , Char(['x']))"},
  };
  for (const Case& c : cases) EXPECT_EQ(trees(c.src), c.tree) << c.src;
}

// The two bytes are the UTF-8 form of U+00E9. With the extension off each byte is a character,
// giving a list of two; with it on they are one code point, and a single character is a scalar, so
// the shape becomes empty.
TEST(JParse, LiteralsFollowTheExtension) {
  auto text = [](bool unicode) {
    auto r = parse_text("'\xC3\xA9'", unicode);
    return r ? show(r->front()->get_if<ir::Expr::Const>()->value) : r.error().msg;
  };
  EXPECT_EQ(text(false), "[2] Char([U+00C3, U+00A9])");
  EXPECT_EQ(text(true), "[] Char([U+00E9])");
}

TEST(JParse, DerivationStack) {
  auto deferred = std::make_shared<ModSource>();
  deferred->deferred = true;
  auto plain = std::make_shared<const ModSource>();
  EXPECT_EQ(deriving_enter(deferred), DeriveEntry::Entered);
  // A deferred source that is already on the stack is reported and not pushed again. Had this call
  // added an entry, the loop below would reach the bound one step early and fail.
  EXPECT_EQ(deriving_enter(deferred), DeriveEntry::InProgress);
  // Counting starts at 1 because the deferred source already holds one place. The same plain
  // source goes in repeatedly, so only deferred ones are checked for being in progress.
  for (size_t i = 1; i < kMaxDerivations; ++i) EXPECT_EQ(deriving_enter(plain), DeriveEntry::Entered);
  // The refused entry leaves the depth at kMaxDerivations, so a caller that is told TooDeep has
  // nothing to leave.
  EXPECT_EQ(deriving_enter(plain), DeriveEntry::TooDeep);
  EXPECT_EQ(deriving_depth(), kMaxDerivations);
  while (deriving_depth() > 0) deriving_leave();
  // One more leave on an empty stack must keep the depth at 0 and not wrap round.
  deriving_leave();
  EXPECT_EQ(deriving_depth(), 0u);
}

// Spans are half-open offsets into the whole source, not into a line. In the first source `-` is
// at 2 and the line feed at 5, so the first statement is 2..5 and the second starts at 6.
TEST(JParse, Spans) {
  auto r = parse_text("  - 3\nx =: 2 * 3");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0]->span, (Span{2, 5}));
  EXPECT_EQ((*r)[1]->span, (Span{6, 16}));
  auto* d = (*r)[1]->get_if<ir::Expr::Assign>()->value.get();
  // The value's span leaves out the target and the copula: `x =: ` takes offsets 6 to 10, so the
  // value begins at 11.
  EXPECT_EQ(d->span, (Span{11, 16}));
  // A parenthesised phrase spans its parentheses.
  auto p = parse_text("(+) 1");
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)[0]->span, (Span{0, 5}));
  // The noun of 0 : 0 spans the header through the `)` line and its feed.
  auto n = parse_text("t =: 0 : 0\nab\n)\n");
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)[0]->get_if<ir::Expr::Assign>()->value->span, (Span{5, 16}));
}

TEST(JParse, Errors) {
  struct Case {
    const char* src;
    ErrorKind kind;
    const char* msg;
    Span span;
  };
  // The kind separates malformed text (Parse), a wrong operand (Domain) and valid J that is not
  // handled (NotYet). The span is as narrow as the error allows: for `((1` it is the inner
  // parenthesis, 1..2, while `3 +` is blamed as a whole phrase.
  const Case cases[] = {
      {"( 1 + 2", ErrorKind::Parse, "this `(` has no closing `)`", {0, 1}},
      {"1 + 2 )", ErrorKind::Parse, "this `)` has no opening `(`", {6, 7}},
      {"((1", ErrorKind::Parse, "this `(` has no closing `)`", {1, 2}},
      {"()", ErrorKind::Parse, "syntax error", {0, 2}},
      {"x =:", ErrorKind::Parse, "syntax error", {0, 4}},
      {"3 +", ErrorKind::Parse, "syntax error", {0, 3}},
      {"1 2 3 +", ErrorKind::Parse, "syntax error", {0, 7}},
      {"/ 3", ErrorKind::Parse, "syntax error", {0, 3}},
      {"([: -)", ErrorKind::Parse, "`[:` caps a fork; it has no verb of its own", {1, 5}},
      {"(f =: +/) 1", ErrorKind::NotYet,
       "a verb or modifier assignment used as a value inside a sentence is not supported yet", {1, 8}},
      {"'' =: 1", ErrorKind::Parse, "this assignment names nothing", {0, 2}},
      {"'   ' =: 1", ErrorKind::Parse, "this assignment names nothing", {0, 5}},
      {"'a +' =: 1", ErrorKind::Parse, "ill-formed name: +", {0, 5}},
      {"'a b' =: +", ErrorKind::Domain, "a list of names is given a noun, not a verb or a modifier", {0, 10}},
      {"(2 2$'ab') =: 1", ErrorKind::NotYet,
       "assignment to a value that is not a literal list of names is not supported yet", {0, 15}},
      {"f =: [:", ErrorKind::NotYet, "assigning [: on its own is not supported yet", {0, 7}},
      {"if. 1 do. end.", ErrorKind::Parse, "control words are only meaningful inside an explicit definition", {0, 3}},
      {"5 : 'y'", ErrorKind::Parse, "5 is not an explicit definition", {0, 7}},
      {"_1 : 'y'", ErrorKind::Parse, "-1 is not an explicit definition", {0, 8}},
      {"0 : 5", ErrorKind::Parse, "a noun definition takes 0 or a string", {4, 5}},
      {"t =: 0 : 0\nab\n", ErrorKind::Parse, "this noun definition's body has no closing `)`", {11, 14}},
      {"{{)n\nhi", ErrorKind::Parse, "this noun definition has no closing `}}`", {5, 7}},
      {"'abc", ErrorKind::Parse, "unterminated string literal", {0, 4}},
  };
  for (const Case& c : cases) {
    // Kind, message and span come from a single parse, and a wrong one does not hide the other
    // two.
    Error e = error_of(c.src);
    EXPECT_EQ(e.kind, c.kind) << c.src;
    EXPECT_EQ(e.msg, c.msg) << c.src;
    EXPECT_EQ(e.span, c.span) << c.src;
  }
}

TEST(JParse, Trains) {
  struct Case {
    const char* src;
    VerbKind kind;
    const char* name;
  };
  // Trains group from the right in threes. Five verbs `+ - * % !` give (+ - (* % !)), and four
  // leave one over, which makes a hook over a fork. A leading `[:` turns the fork into an Atop and
  // a leading noun into a NounFork. An unknown name counts as a verb here, so `y =: 1 + x` defines
  // a verb, whereas `x =: 1 + x` in Applications, which reads its own target, stays a noun sum.
  const Case cases[] = {
      {"f =: (+ -)", VerbKind::Hook, "(+ -)"},
      {"f =: + - *", VerbKind::Fork, "(+ - *)"},
      {"f =: [: - *", VerbKind::Atop, "([: - *)"},
      {"f =: 3 - *", VerbKind::NounFork, "(n - *)"},
      {"f =: + -/ * %", VerbKind::Hook, "(+ (-/ * %))"},
      {"f =: + - * % !", VerbKind::Fork, "(+ - (* % !))"},
      {"f =: 3 + a", VerbKind::NounFork, "(n + a)"},
      {"y =: 1 + x", VerbKind::NounFork, "(n + x)"},
  };
  for (const Case& c : cases) {
    auto v = defined(c.src);
    ASSERT_TRUE(v) << c.src;
    EXPECT_EQ(v->kind(), c.kind) << c.src;
    EXPECT_EQ(v->name(), c.name) << c.src;
  }
  // The name shows the noun only as `n`, so its value has to be checked on the node itself.
  auto noun_fork = defined("f =: 3 - *");
  EXPECT_EQ(show(noun_fork->get_if<Verb::NounFork>()->n), "[] I64([3])");

  // An unknown name in a train is a deferred verb: ] as its template.
  auto hook_verb = defined("f =: (+ g)");
  auto hook = hook_verb->get_if<Verb::Hook>();
  ASSERT_NE(hook, nullptr);
  auto* d = hook->g->get_if<Verb::Deferred>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->record->spelling, "g");
  EXPECT_EQ(d->record->template_->name(), "]");
  EXPECT_EQ(d->record->operand->get_if<ir::Expr::Name>()->name, "g");
  // The record's build gets the template and a noun value for the operand. It refuses, since a
  // train that was parsed with `g` as a verb cannot be turned into one with a noun in that place.
  auto built = d->record->build(d->record->template_, Array::scalar_i64(1), Span{3, 4}, ir::Rules());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().msg,
            "a train over a name that held a noun where it was written is not supported yet");
}

TEST(JParse, NounForksFollowNameClasses) {
  // A recorded constant is folded into the fork; a noun without one defers it.
  auto constant = defined("n =: 5\nf =: n + -");
  EXPECT_EQ(show(constant->get_if<Verb::NounFork>()->n), "[] I64([5])");
  // The assignment records `n` as a noun but no constant for it, although its value is made of
  // literals. The class alone settles that this is a noun fork, and the noun is filled in later
  // through the record.
  auto computed = defined("n =: 2 + 3\nf =: n + -");
  auto* d = computed->get_if<Verb::Deferred>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->record->spelling, "n + -");
  EXPECT_EQ(d->record->template_->kind(), VerbKind::NounFork);
  // The value passed in is 7 and not the 5 of the source, which shows that build uses the array it
  // is handed.
  auto built = d->record->build(d->record->template_, Array::scalar_i64(7), Span{}, ir::Rules());
  ASSERT_TRUE(built);
  EXPECT_EQ(show((*built)->get_if<Verb::NounFork>()->n), "[] I64([7])");
  // Assigning a verb to the name later forgets that it was a noun.
  EXPECT_EQ(defined("n =: 5\nn =: +\nf =: n - *")->name(), "(+ - *)");

  Error e = error_of("(a__b c)");
  EXPECT_EQ(e.kind, ErrorKind::NotYet);
  EXPECT_EQ(e.msg, "a verb named by the indirect locative `a__b` is not supported yet");
}

TEST(JParse, Adverbs) {
  struct Case {
    const char* src;
    VerbKind kind;
    const char* name;
  };
  // `g f.` is replaced by the definition of `g`, so the result is the primitive itself. A
  // parenthesised `2 + 3` is folded before `}` takes it, but a named noun is deferred even when a
  // literal was assigned to it.
  const Case cases[] = {
      {"f =: +/", VerbKind::Reduce, "+/"},
      {"f =: +\\.", VerbKind::Windowed, "+\\."},
      {"f =: +\\", VerbKind::Windowed, "+\\"},
      {"f =: -~", VerbKind::Commute, "-~"},
      {"f =: +/.", VerbKind::Key, "+/."},
      {"f =: +}", VerbKind::AmendVerb, "(+})"},
      {"f =: +b.", VerbKind::Characteristics, "+ b."},
      {"g =: -\nf =: g f.", VerbKind::Prim, "-"},
      {"f =: 1 2}", VerbKind::Amend, "(m})"},
      {"f =: (2 + 3)}", VerbKind::Amend, "(m})"},
      {"n =: 1\nf =: n}", VerbKind::Deferred, "n}"},
      {"f =: 7 b.", VerbKind::Prim, "b."},
      {"f =: _16 b.", VerbKind::Prim, "b."},
  };
  for (const Case& c : cases) {
    auto v = defined(c.src);
    ASSERT_TRUE(v) << c.src;
    EXPECT_EQ(v->kind(), c.kind) << c.src;
    EXPECT_EQ(v->name(), c.name) << c.src;
  }
  EXPECT_EQ(show(defined("f =: (2 + 3)}")->get_if<Verb::Amend>()->m), "[] I64([5])");
  EXPECT_EQ(defined("f =: +\\.")->get_if<Verb::Windowed>()->kind, verb::WindowKind::Suffix);
  // The name `b.` does not carry the function number, so the operations are compared directly. The
  // same number goes into both the monad and the dyad, and all three ranks are 0.
  auto truth = defined("f =: 34 b.");
  const verb::Prim* tt = truth->as_prim();
  EXPECT_EQ(tt->monad, verb::MonadOp::truth_table(34));
  EXPECT_EQ(tt->dyad, verb::DyadOp::truth_table(34));
  EXPECT_EQ(tt->ranks, (verb::RankTriple{0, 0, 0}));

  struct Bad {
    const char* src;
    ErrorKind kind;
    const char* msg;
  };
  // With the accepted rows above, these fix both ends of the range: 34 and _16 pass, 35 and _17 do
  // not. A name is refused by `b.` even when it holds a literal whole number.
  const Bad bad[] = {
      {"f =: 35 b.", ErrorKind::Domain, "m b. numbers the functions 0 to 34; that index is out of range"},
      {"f =: _17 b.", ErrorKind::Domain, "m b. numbers the functions 0 to 34; that index is out of range"},
      {"f =: 1.5 b.", ErrorKind::Domain, "m b. takes one whole number"},
      {"f =: 1 2 b.", ErrorKind::Domain, "m b. takes one whole number"},
      {"n =: 3\nf =: n b.", ErrorKind::Domain, "m b. takes one whole number"},
      {"f =: 3 /", ErrorKind::Domain, "this modifier takes a verb here, and a noun is not one"},
      {"f =: 3 ~", ErrorKind::Domain, "this modifier takes a verb here, and a noun is not one"},
      {"f =: [: /", ErrorKind::Parse, "`[:` caps a fork; it has no verb of its own"},
  };
  for (const Bad& b : bad) {
    Error e = error_of(b.src);
    EXPECT_EQ(e.kind, b.kind) << b.src;
    EXPECT_EQ(e.msg, b.msg) << b.src;
  }
  // A cap reaches the adverbs only from outside the parse table.
  const Names names = Names::defaults();
  // From source, `[: /` stops earlier with the message about capping a fork. Called directly, the
  // cap is treated like any operand that is not a verb.
  auto slash = apply_adverb(Frag::cap(Span{0, 2}), Frag{Frag::Adverb{Modifier::prim("/"), Span{2, 3}}}, names);
  ASSERT_FALSE(slash);
  EXPECT_EQ(slash.error().msg, "this modifier takes a verb here, and a noun is not one");
  // Amend accepts operands that are not verbs, so a cap gets past the verb check and is refused as
  // an index whose value is not known.
  auto amend = apply_adverb(Frag::cap(Span{0, 2}), Frag{Frag::Adverb{Modifier::prim("}"), Span{2, 3}}}, names);
  ASSERT_FALSE(amend);
  EXPECT_EQ(amend.error().msg, "amend over a computed index is not supported yet");
  // The span joins both fragments: the cap at 0..2 and the adverb at 2..3 give 0..3.
  EXPECT_EQ(amend.error().span, (Span{0, 3}));
  // The error of a modifier phrase spans the phrase.
  EXPECT_EQ(error_of("x =: 35 b.").span, (Span{5, 10}));
}

TEST(JParse, Conjunctions) {
  struct Case {
    const char* src;
    VerbKind kind;
    const char* name;
  };
  // `@` and `&` wrap their result in the rank of the verb they apply first, so `+@*` is a Rank
  // over the same Atop that `+@:*` gives alone. Spacing decides the words: `+ :. -` uses the
  // conjunction `:.`, but `+:.-` reads as `+:`, `.` and `-`. An unknown name before `"` counts as
  // a verb.
  const Case cases[] = {
      {"f =: +@:*", VerbKind::Atop, "(+@:*)"},
      {"f =: +@*", VerbKind::Rank, "(+@:*)\"0"},
      {"f =: +@5", VerbKind::Rank, "(+@:a constant verb)"},
      {"f =: 2&^", VerbKind::BondLeft, "(n&^)"},
      {"f =: ^&2", VerbKind::BondRight, "(^&n)"},
      {"n =: 2 + 3\nf =: n&^", VerbKind::Deferred, "n&^"},
      {"n =: 2 + 3\nf =: ^&n", VerbKind::Deferred, "^&n"},
      {"f =: +&-", VerbKind::Rank, "(+&:-)\"0"},
      {"f =: +&:-", VerbKind::Compose, "(+&:-)"},
      {"f =: +&.>", VerbKind::Each, "(+&.>)"},
      {"f =: +&.,", VerbKind::UnderRavel, "(+&.,)"},
      {"f =: + :. -", VerbKind::WithObverse, "(+:.-)"},
      {"f =: +:.-", VerbKind::InnerProduct, "(+: . -)"},
      {"f =: + . *", VerbKind::InnerProduct, "(+ . *)"},
      {"f =: + :: 0", VerbKind::Adverse, "(+::(n [ ]))"},
      {"f =: + :: -", VerbKind::Adverse, "(+::-)"},
      {"f =: + : -", VerbKind::Ambivalent, "(+:-)"},
      {"f =: +\"0", VerbKind::Rank, "+"},
      {"f =: +\"1 2", VerbKind::Rank, "+\"1 2"},
      {"f =: 3\"_", VerbKind::Rank, "a constant verb"},
      {"f =: r\"0", VerbKind::Rank, "r\"0"},
  };
  for (const Case& c : cases) {
    auto v = defined(c.src);
    ASSERT_TRUE(v) << c.src;
    // Kind and name are both needed, because a name can hide the node: `+"0` is a Rank that prints
    // as plain `+`.
    EXPECT_EQ(v->kind(), c.kind) << c.src;
    EXPECT_EQ(v->name(), c.name) << c.src;
  }
  // The source must define a Rank verb, because the pointer is used unchecked. The four numbers
  // are the monadic, left and right ranks, then the count of atoms that stand for them.
  auto ranks = [](const char* src) {
    auto v = defined(src);
    auto* r = v->get_if<Verb::Rank>();
    return std::vector<int64_t>{r->ranks.r[0], r->ranks.r[1], r->ranks.r[2], r->ranks.atoms};
  };
  const int64_t I = verb::kInfRank;
  EXPECT_EQ(ranks("f =: +@*"), (std::vector<int64_t>{0, 0, 0, 1}));
  // The count is the fewest atoms that can express the triple. Ranks 1 0 1 can be written `0 1`,
  // so it is 2; equal ranks need 1, and _ 1 0 needs all 3.
  EXPECT_EQ(ranks("f =: +@p.."), (std::vector<int64_t>{1, 0, 1, 2}));
  EXPECT_EQ(ranks("f =: +@%."), (std::vector<int64_t>{2, I, 2, 2}));
  EXPECT_EQ(ranks("f =: +@#:"), (std::vector<int64_t>{I, 1, 0, 3}));
  // Two atoms are the left and right ranks, and the monad takes the right one: `1 2` becomes 2 1
  // 2. With three atoms the order is monad, left, right.
  EXPECT_EQ(ranks("f =: +\"1 2"), (std::vector<int64_t>{2, 1, 2, 2}));
  EXPECT_EQ(ranks("f =: +\"1 2 3"), (std::vector<int64_t>{1, 2, 3, 3}));
  EXPECT_EQ(ranks("f =: +\"_ __"), (std::vector<int64_t>{verb::kNegInfRank, I, verb::kNegInfRank, 2}));
  EXPECT_EQ(ranks("f =: +\",."), (std::vector<int64_t>{I, I, I, 3}));
  EXPECT_EQ(ranks("f =: +&-"), (std::vector<int64_t>{0, 0, 0, 1}));
  // When a verb stands to the right of `"`, its ranks are copied and `from` keeps a link to that
  // verb. The count is then 3 even though the three ranks are equal.
  EXPECT_NE(defined("f =: +\",.")->get_if<Verb::Rank>()->ranks.from, nullptr);

  struct Bad {
    const char* src;
    ErrorKind kind;
    const char* msg;
  };
  // The class of a name decides the outcome: `r"0` is accepted while `r` is unknown, but refused
  // once `r` is a noun without a recorded constant. The `@` conjunction has its own message for a
  // noun on the left, where `@:` gives the general one.
  const Bad bad[] = {
      {"f =: +\"1.5", ErrorKind::Parse, "rank must be an integer"},
      {"f =: +\"1 2 3 4", ErrorKind::Parse, "rank takes 1 to 3 atoms"},
      {"f =: +\"'a'", ErrorKind::Parse, "rank must be numeric"},
      {"f =: +\"r", ErrorKind::NotYet, "computed rank specifications is not supported yet"},
      {"r =: 2 + 3\nf =: r\"0", ErrorKind::NotYet, "a computed constant verb (m\"n) is not supported yet"},
      {"f =: 3@+", ErrorKind::Domain, "@ takes a verb on the left"},
      {"n =: 2 + 3\nf =: +@n", ErrorKind::NotYet, "a computed noun operand to @ is not supported yet"},
      {"f =: 2&3", ErrorKind::Domain, "this modifier takes a verb here, and a noun is not one"},
      {"n =: 2 + 3\nf =: + :: n", ErrorKind::NotYet, "bonds over a non-literal noun is not supported yet"},
      {"f =: 2@:+", ErrorKind::Domain, "this modifier takes a verb here, and a noun is not one"},
      {"f =: +^:1e7", ErrorKind::NotYet, "a power count outside _1e6 … 1e6 is not supported yet"},
  };
  for (const Bad& b : bad) {
    Error e = error_of(b.src);
    EXPECT_EQ(e.kind, b.kind) << b.src;
    EXPECT_EQ(e.msg, b.msg) << b.src;
  }
  // The span covers `+"1.5` alone, 5..10, and not the assignment around it.
  EXPECT_EQ(error_of("x =: +\"1.5").span, (Span{5, 10}));
}

TEST(JParse, BuilderExpectations) {
  Names names = Names::defaults();
  // The builder is called without the parse table, so it meets a cap it should never be given.
  // That is reported as an Internal error without a span, since no source text is to blame.
  auto r = apply_conj(Frag::cap(Span{0, 2}), Frag{Frag::Conj{Modifier::prim("@:"), Span{2, 4}}},
                      Frag::of_verb(verb::Verb::make(verb::Verb::SelfRef{}), Span{4, 6}), names);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Internal);
  // Only the start is compared, because the fragment's debug text goes on after this point.
  EXPECT_TRUE(r.error().msg.starts_with("expected a verb fragment, got Verb(Cap")) << r.error().msg;
  EXPECT_FALSE(r.error().span);
  auto n = as_noun(Frag{Frag::RParen{Span{1, 2}}});
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().msg, "expected a noun fragment, got RParen(1..2)");
  // train_of: one verb is itself; four make a hook over a fork.
  auto one = train_of({verb::Verb::make(verb::Verb::SelfRef{})}, Span{0, 1});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->as_verb()->verb->name(), "$:");
  auto four = train_of({verb::Verb::make(verb::Verb::SelfRef{}), verb::Verb::make(verb::Verb::SelfRef{}),
                        verb::Verb::make(verb::Verb::SelfRef{}), verb::Verb::make(verb::Verb::SelfRef{})},
                       Span{0, 1});
  ASSERT_TRUE(four);
  EXPECT_EQ(four->as_verb()->verb->name(), "($: ($: $: $:))");
}

TEST(JParse, NoValueFolds) {
  // The line is lexed and reduced to one fragment, which noun_value then turns into an array if
  // its value can be known at this stage. The two dereferences in `**f` go through the result and
  // then the optional fragment inside it.
  auto lit = [](std::string_view src) {
    std::vector<Frag> words;
    EXPECT_TRUE(lex_line(src, 0, true, words));
    Names names = Names::defaults();
    auto f = reduce_to_fragment(std::move(words), names);
    EXPECT_TRUE(f && *f);
    return noun_value(**f);
  };
  EXPECT_EQ(show(*lit("3")), "[] I64([3])");
  EXPECT_EQ(show(*lit("2 + 3")), "[] I64([5])");
  // `?` gives a random number, so its value must not be fixed while parsing. Adding to a character
  // is an error in J, and here it simply yields no value, which leaves the error to evaluation.
  EXPECT_FALSE(lit("? 6"));
  EXPECT_FALSE(lit("'a' + 1"));
  EXPECT_FALSE(noun_value(Frag{Frag::Name{"x", Span{}}}));
}

TEST(JNames, KeysAndLookups) {
  Names n = Names::defaults();
  EXPECT_EQ(n.key("x"), "x");
  // In the default locale a key has no suffix, and a lookup tries that key first and then the `z`
  // locale.
  EXPECT_EQ(n.lookup_keys("x"), (std::vector<std::string>{"x", "x_z_"}));
  ASSERT_TRUE(n.verb_named("cocurrent"));
  EXPECT_TRUE(n.verb_named("coclass_z_"));
  EXPECT_TRUE(n.verb_named("cocurrent")->verb->as_prim()->monad.is(verb::MonadTag::CoCurrent));
  EXPECT_FALSE(n.is_noun("x"));
  // Forgetting a name that was never recorded has to do nothing.
  n.forget("never");

  std::vector<Frag> words;
  ASSERT_TRUE(lex_line("cocurrent 'abc'", 0, true, words));
  // Parsing this sentence is enough to switch the locale, so the names in later sentences get the
  // new suffix without anything being run.
  ASSERT_TRUE(n.parse_sentence(std::move(words)));
  EXPECT_EQ(n.locale, "abc");
  EXPECT_EQ(n.key("x"), "x_abc_");
  EXPECT_EQ(n.lookup_keys("x"), (std::vector<std::string>{"x_abc_", "x_z_"}));
  // The base locale is stored without a suffix, so an explicit `x_base_` comes back to plain `x`
  // from whatever locale is current.
  EXPECT_EQ(n.key("x_base_"), "x");
  EXPECT_EQ(n.lookup_keys("x_z_"), (std::vector<std::string>{"x_z_"}));
  // The vector was moved from, which leaves its contents unspecified, so it is cleared before the
  // next line is lexed into it.
  words.clear();
  ASSERT_TRUE(lex_line("x =: 1", 0, true, words));
  ASSERT_TRUE(n.parse_sentence(std::move(words)));
  // The assignment is filed under the key of the current locale, and as a constant too because its
  // value is a literal.
  EXPECT_TRUE(n.nouns.contains("x_abc_"));
  EXPECT_TRUE(n.consts.contains("x_abc_"));

  Names z = Names::defaults();
  z.locale = "z";
  EXPECT_EQ(z.key("x"), "x_z_");
  // When the current locale is already `z`, both candidates would be the same key, so it is listed
  // once.
  EXPECT_EQ(z.lookup_keys("x"), (std::vector<std::string>{"x_z_"}));
  z.in_definition = true;
  words.clear();
  ASSERT_TRUE(lex_line("x =. 1", 0, true, words));
  ASSERT_TRUE(z.parse_sentence(std::move(words)));
  // Inside a definition `=.` makes a local, and a local keeps its bare name in place of the
  // locale's key `x_z_`.
  EXPECT_EQ(z.key("x"), "x");
  EXPECT_TRUE(z.locals.contains("x"));
}

TEST(JNames, WellFormed) {
  // A locale suffix may be all digits, as in `a_12_`, but digits followed by letters are refused,
  // as in `a_1b_`. A single trailing underscore is refused, while two are accepted.
  for (const char* ok : {"a", "a_b_", "a_12_", "a__", "abc_def"}) EXPECT_TRUE(is_well_formed_name(ok)) << ok;
  for (const char* bad : {"a_", "_b_", "a_b-c_", "a_1b_", "for_"}) EXPECT_FALSE(is_well_formed_name(bad)) << bad;
}

TEST(JNames, Substitution) {
  Names n = Names::defaults();
  n.verbs["f_a_"] = NamedVerb{verb::Verb::make(verb::Verb::SelfRef{}), 1};
  n.verbs["f_b_"] = NamedVerb{verb::Verb::make(verb::Verb::SelfRef{}), 1};
  n.verbs["g"] = NamedVerb{verb::Verb::make(verb::Verb::SelfRef{}), 1};
  std::vector<Frag> words;
  ASSERT_TRUE(lex_line("f__loc h__loc g =: g", 0, true, words));
  // For `f__loc` the locale is only known once `loc` is read, so the word becomes a deferred verb
  // with one choice for each locale that defines `f`, here `a` and `b`. No verb `h` is recorded in
  // any locale, so `h__loc` stays a name.
  substitute_names(words, n);
  auto* d = words[0].as_verb()->verb->get_if<verb::Verb::Deferred>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->record->choices.size(), 2u);
  EXPECT_TRUE(d->record->choices.contains("a"));
  EXPECT_EQ(d->record->operand->get_if<ir::Expr::Name>()->name, "loc");
  EXPECT_EQ(words[1].kind(), Frag::Kind::Name);
  EXPECT_EQ(words[2].kind(), Frag::Kind::Name);  // an assignment target stays a name
  // The words are numbered 0 to 4, so this is the `g` to the right of the copula. It becomes the
  // verb, unlike the target with the same spelling.
  EXPECT_TRUE(words[4].as_verb());

  // In another locale a plain name takes its locale's key.
  n.locale = "q";
  std::vector<Frag> more;
  ASSERT_TRUE(lex_line("w", 0, true, more));
  substitute_names(more, n);
  EXPECT_EQ(more[0].get_if<Frag::Name>()->name, "w_q_");
}

TEST(JNames, AssignedNames) {
  auto names_of = [](std::string_view src) {
    auto r = parse_text(src);
    EXPECT_TRUE(r);
    std::vector<std::string> out;
    assigned_names(*r->back(), out);
    return out;
  };
  // Names come out in the order they are written, not the order J would assign them: `b` is set
  // first here but listed second. Assignments inside either argument of a verb are found.
  EXPECT_EQ(names_of("a =. 1 + b =. 2"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names_of("(a =. 1) + b =. 2"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names_of("'c d' =. 1 2"), (std::vector<std::string>{"c", "d"}));
}

// Deep source nesting ends in a Limit error, never in a stack overflow.
TEST(JParse, NestingBound) {
  // An empty `close` makes a prefix chain instead of brackets: nest(3, "- ", "1", "") is `- - -
  // 1`.
  auto nest = [](size_t n, std::string_view open, std::string_view inner, std::string_view close) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += open;
    s += inner;
    for (size_t i = 0; i < n; ++i) s += close;
    return s;
  };
  EXPECT_TRUE(parse_text(nest(400, "(", "1", ")")));
  Error e = error_of(nest(401, "(", "1", ")"));
  EXPECT_EQ(e.kind, ErrorKind::Limit);
  // The error points at the first parenthesis past the bound, the 401st, which sits at offset 400.
  EXPECT_EQ(e.span, (Span{400, 401}));
  EXPECT_EQ(error_of(nest(200000, "(", "1", ")")).kind, ErrorKind::Limit);

  // 399 monads over a constant nest 400 deep; one more is refused.
  EXPECT_TRUE(parse_text(nest(399, "- ", "1", "")));
  e = error_of("x =: " + nest(400, "- ", "1", ""));
  EXPECT_EQ(e.kind, ErrorKind::Limit);
  EXPECT_EQ(e.msg, "this program nests more than 400 applications deep");
  // The span is the whole statement: 5 characters for `x =: `, 800 for the 400 monads and 1 for
  // the constant make 806.
  EXPECT_EQ(e.span, (Span{0, 806}));
  EXPECT_EQ(error_of(nest(100000, "1 + ", "1", "")).kind, ErrorKind::Limit);

  // Verb trees: adverb chains, conjunction chains and long trains.
  EXPECT_EQ(error_of("f =: +" + nest(500, "/", "", "")).kind, ErrorKind::Limit);
  EXPECT_EQ(error_of("f =: +" + nest(100000, "@+", "", "")).kind, ErrorKind::Limit);
  // This is a train of 100001 verbs. Each fork takes two of them and nests the rest, so the tree
  // would be 50000 levels deep although the source has no brackets.
  EXPECT_EQ(error_of("f =: " + nest(100000, "+ ", "+", "")).kind, ErrorKind::Limit);
  EXPECT_EQ(error_of("f =: " + nest(1000, "(", "+", "/)")).kind, ErrorKind::Limit);
}

}  // namespace
}  // namespace rarare::frontend::j
