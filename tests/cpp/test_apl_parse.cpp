// The APL parse: expressions, strands, brackets, assignments, operators, trains, statements,
// conditionals, line items, nesting bounds and the refusals of what is not built yet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/apl/lexer.h"
#include "frontend/apl/statement.h"
#include "frontend/mod.h"
#include "ir/compile.h"
#include "verb/core/verb.h"

namespace rarare::frontend::apl {
namespace {

using ir::Expr;
using verb::Verb;

// Parses APL source and compares the resulting tree with a compact text form. sketched() parses a
// source and joins the sketches of its statements, or gives the error message. sketch() walks the
// expressions and hands verbs to vsketch() and constants to array_text(), so a table row can state
// a whole tree in one string. The tests after the tables look at what the text leaves out, such as
// spans, scopes, error kinds, nesting limits, and the line items and prepared expressions that
// have entry points of their own. Trains are on unless a caller turns them off.
ir::Rules apl_rules(bool trains = true) {
  ir::Dialect d;
  d.trains = trains;
  return *d.rules(true);
}

// The infinite rank is a sentinel value, so it is printed as ∞ to keep the raw number out of the
// expected strings.
std::string rank_text(int64_t r) { return r == verb::kInfRank ? "∞" : std::to_string(r); }

std::string array_text(const Array& a0) {
  // Elements are printed in storage order, so the array is first put in row-major order.
  const Array a = a0.to_row_major();
  std::string out;
  if (a.dtype() == DType::Char) {
    out = "'";
    // The cast keeps one byte per character, so expected character constants must be ASCII. Rank
    // is not shown here: 'a' looks the same as a scalar and as a list of one.
    for (char32_t c : a.elems<char32_t>()) out += static_cast<char>(c);
    return out + "'";
  }
  auto v = a.to_f64_vec();
  // An array that cannot be read as floats falls back to its debug text.
  if (!v) return a.debug();
  for (size_t i = 0; i < v->size(); ++i) {
    double d = (*v)[i];
    // Whole values print without decimals, so the integer 3 and the float 3.0 look alike, while
    // 0.5 becomes 0.500000.
    out += (i ? " " : "") + (d == static_cast<int64_t>(d) ? std::to_string(static_cast<int64_t>(d)) : std::to_string(d));
  }
  // Brackets tell a list from a scalar, and an empty list prints as [], the form expected for ⍬. A
  // matrix prints as one flat list, without its shape.
  return a.rank() == 0 ? out : "[" + out + "]";
}

// Writes a verb from the outside in, calling itself on each operand. A primitive shows just its
// name, so two settings of the same glyph cannot be told apart in a sketch, and a kind without a
// line here falls through to debug().
std::string vsketch(const verb::VerbPtr& v) {
  if (const auto* p = v->as_prim()) return std::string(p->name);
  // Ranks are written in stored order, followed by how many numbers the source gave: +⍤1 2 becomes
  // rank<2 1 2:2>(+).
  if (const auto* r = v->get_if<Verb::Rank>())
    return "rank<" + rank_text(r->ranks.r[0]) + " " + rank_text(r->ranks.r[1]) + " " + rank_text(r->ranks.r[2]) +
           ":" + std::to_string(r->ranks.atoms) + ">(" + vsketch(r->u) + ")";
  if (const auto* k = v->get_if<Verb::NWise>()) return "nwise(" + vsketch(k->u) + ")";
  if (const auto* k = v->get_if<Verb::Reduce>()) return "reduce(" + vsketch(k->u) + ")";
  if (const auto* k = v->get_if<Verb::Windowed>()) return "scan(" + vsketch(k->u) + ")";
  if (const auto* k = v->get_if<Verb::Commute>()) return "commute(" + vsketch(k->u) + ")";
  if (const auto* k = v->get_if<Verb::Each>()) return "each(" + vsketch(k->u) + ")";
  if (const auto* k = v->get_if<Verb::Atop>()) return "atop(" + vsketch(k->u) + "," + vsketch(k->v) + ")";
  if (const auto* k = v->get_if<Verb::Fork>())
    return "fork(" + vsketch(k->f) + "," + vsketch(k->g) + "," + vsketch(k->h) + ")";
  if (const auto* k = v->get_if<Verb::NounFork>())
    return "nfork(" + array_text(k->n) + "," + vsketch(k->g) + "," + vsketch(k->h) + ")";
  // bondl has the fixed value on the left, as in 2∘+, and bondr on the right, as in +∘2.
  if (const auto* k = v->get_if<Verb::BondLeft>()) return "bondl(" + array_text(k->n) + "," + vsketch(k->v) + ")";
  if (const auto* k = v->get_if<Verb::BondRight>()) return "bondr(" + vsketch(k->u) + "," + array_text(k->n) + ")";
  if (const auto* k = v->get_if<Verb::Beside>()) return "beside(" + vsketch(k->f) + "," + vsketch(k->g) + ")";
  if (const auto* k = v->get_if<Verb::InnerProduct>()) return "inner(" + vsketch(k->u) + "," + vsketch(k->v) + ")";
  return v->debug();
}

// Recognises the verb that closes a strand: ravel after enclose, which makes a one-item list of
// the last item for the others to be joined to.
bool is_seed(const verb::VerbPtr& v) {
  const auto* a = v->get_if<Verb::Atop>();
  return a && a->u->as_prim() && a->u->as_prim()->name == "," && a->v->as_prim() && a->v->as_prim()->name == "⊂";
}
bool is_prim(const verb::VerbPtr& v, std::string_view name) { return v->as_prim() && v->as_prim()->name == name; }

// Declared early because strand() and sketch() call each other.
std::string sketch(const Expr& e);

// A strand chain, written <a b c>.
std::string strand(const Expr& e) {
  std::string out = "<";
  const Expr* at = &e;
  // Each Dyad holds one item on its left and the rest of the strand on its right. The last item
  // sits under the closing Monad, so a last item that is itself a Dyad is not taken for more of
  // the chain. For 1 2 x the walk writes 1, then 2, then leaves the loop and writes x.
  while (const auto* d = at->get_if<Expr::Dyad>()) {
    out += sketch(*d->x) + " ";
    at = d->y.get();
  }
  return out + sketch(*at->get_if<Expr::Monad>()->y) + ">";
}

std::string slots_text(const ir::ExprList& slots) {
  std::string out;
  // A null slot is an axis left out between semicolons and prints as nothing, so [;1] gives ";1".
  for (size_t i = 0; i < slots.size(); ++i) out += (i ? ";" : "") + (slots[i] ? sketch(*slots[i]) : "");
  return out;
}

// Writes an expression as text. Applications are always parenthesised, which makes the grouping
// chosen by the parser visible, and a node without a case here ends in debug().
std::string sketch(const Expr& e) {
  if (const auto* c = e.get_if<Expr::Const>()) return array_text(c->value);
  if (const auto* n = e.get_if<Expr::Name>()) return n->name;
  if (const auto* p = e.get_if<Expr::Param>()) return "{" + std::to_string(p->index) + "}";
  if (const auto* i = e.get_if<Expr::Input>()) return i->eval ? "⎕" : "⍞";
  if (const auto* m = e.get_if<Expr::Monad>()) {
    // Must come before the general form, or the end of a strand would print as an ordinary
    // application of a train.
    if (is_seed(m->verb)) return strand(e);
    return "(" + vsketch(m->verb) + " " + sketch(*m->y) + ")";
  }
  if (const auto* d = e.get_if<Expr::Dyad>()) {
    if (is_prim(d->verb, "(vector notation)")) return strand(e);
    // Bracket indexing is a dyad with the index on its left and the array on its right. It is
    // printed in source order as array[axis/rank:index], so x[2] reads x[0/1:2].
    if (const auto* p = d->verb->as_prim(); p && p->name == "[…]")
      return sketch(*d->y) + "[" + std::to_string(p->dyad.axis()) + "/" + std::to_string(p->dyad.rank()) + ":" +
             sketch(*d->x) + "]";
    return "(" + sketch(*d->x) + " " + vsketch(d->verb) + " " + sketch(*d->y) + ")";
  }
  if (const auto* a = e.get_if<Expr::Assign>()) return a->name + "←" + sketch(*a->value);
  if (const auto* a = e.get_if<Expr::AssignMany>()) {
    std::string names;
    for (const auto& n : a->names) names += (names.empty() ? "" : " ") + n;
    return "(" + names + ")←" + sketch(*a->value);
  }
  if (const auto* a = e.get_if<Expr::AmendIndex>()) return a->name + "[" + slots_text(a->slots) + "]←" + sketch(*a->value);
  if (const auto* p = e.get_if<Expr::PrintPass>()) return std::string(p->bare ? "⍞" : "⎕") + "←" + sketch(*p->value);
  if (const auto* d = e.get_if<Expr::VerbDef>()) return d->name + "≡" + vsketch(d->verb);
  if (const auto* c = e.get_if<Expr::Control>()) {
    // Joins statements with commas, leaving the semicolons to separate the parts of a conditional.
    auto list = [](const ir::ExprList& l) {
      std::string out;
      for (size_t i = 0; i < l.size(); ++i) out += (i ? "," : "") + sketch(*l[i]);
      return out;
    };
    const ir::Control& k = *c->control;
    if (const auto* cond = std::get_if<ir::Control::Cond>(&k.node))
      return "cond(" + list(cond->test) + ";" + list(cond->body) + ";" + list(cond->otherwise) + ")";
    if (const auto* b = std::get_if<ir::Control::Branch>(&k.node)) return "→" + sketch(*b->target);
    // The value before the arrow is printed first and the test after it, in the order they are
    // written.
    if (const auto* b = std::get_if<ir::Control::BranchBy>(&k.node)) return sketch(*b->by) + "→" + sketch(*b->test);
  }
  return e.debug();
}

Result<std::vector<ir::ExprPtr>> parsed(std::string_view src, const ir::Rules& rules = apl_rules()) {
  return parse(ir::SourceParts::from_source(src), rules);
}

// The statements of the source joined by " | ", or "error: " and the message.
std::string sketched(std::string_view src, const ir::Rules& rules = apl_rules()) {
  // Failures become text as well, so a table can hold accepted and refused sources side by side.
  auto r = parsed(src, rules);
  if (!r) return "error: " + r.error().msg;
  std::string out;
  for (const auto& s : *r) out += (out.empty() ? "" : " | ") + sketch(*s);
  return out;
}

struct Case {
  const char* src;
  const char* sketch;
};

TEST(AplParse, Expressions) {
  // Evaluation runs right to left, so 2×3+4 groups as 2×(3+4). Neighbouring number literals make
  // one constant, but a strand with a name or a parenthesised part keeps its items apart. Several
  // index slots become one lookup per axis, last axis first: m[1;2] looks up 2 on axis 1 and then
  // 1 on axis 0. A scalar index drops its axis, so this order keeps the remaining axis numbers
  // right. An empty slot adds no lookup, which is why x[;] is just x.
  const Case cases[] = {
      {"2×3+4", "(2 × (3 + 4))"},
      {"-3", "(- 3)"},
      {"1 2 3", "[1 2 3]"},
      {"1 2 x", "<1 2 x>"},
      {"(1 2) 3", "<[1 2] 3>"},
      {"(1 2)(3 4)", "<[1 2] [3 4]>"},
      {"1 (2 3) 4", "<1 [2 3] 4>"},
      {"1 'a' 'b' 2", "<1 'a' 'b' 2>"},
      {"1 2 x←3", "<1 2 x←3>"},
      {"x←y←3", "x←y←3"},
      {"x[2]", "x[0/1:2]"},
      {"m[;2]", "m[1/2:2]"},
      {"m[1;2]", "m[1/2:2][0/0:1]"},
      {"m[1;]", "m[0/2:1]"},
      {"x[1][2]", "x[0/1:1][0/1:2]"},
      {"x[;]", "x"},
      {"x[(1 2)[1]]", "x[0/1:[1 2][0/1:1]]"},
      {"1 2 3[2]", "<1 2 3[0/1:2]>"},
      {"(a b c)←1 2 3", "(a b c)←[1 2 3]"},
      {"x[1]←5", "x[1]←5"},
      {"x[;1]←5", "x[;1]←5"},
      {"⎕←1", "⎕←1"},
      {"⍞←'a'", "⍞←'a'"},
      {"⎕", "⎕"},
      {"⍞", "⍞"},
      {"{n}+1", "({0} + 1)"},
      {"⍳⍴x", "(⍳ (⍴ x))"},
      {"x⍴⍳3", "(x ⍴ (⍳ 3))"},
      {"⍬", "[]"},
      {"(x)", "x"},
      {"", ""},
      {"1 ⋄ 2", "1 | 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(sketched(c.src), c.sketch) << c.src;
}

TEST(AplParse, OperatorsAndTrains) {
  // +/ works along the last axis and so is wrapped in a rank, while +⌿ works along the first and
  // needs no wrapper. After a value the slash is a plain dyad instead, as in 1 0 1/x. Outer
  // product shows as reduce(×) used with two arguments. An odd train is made of forks, and an even
  // one puts its first function atop the rest: (+-×÷) is + atop the fork of -, × and ÷. A function
  // name is replaced by its function while parsing, so 2 G 3 becomes (2 + 3).
  const Case cases[] = {
      {"+/x", "(rank<1 ∞ 1:2>(nwise(+)) x)"},
      {"+⌿x", "(nwise(+) x)"},
      {"+\\x", "(rank<1 1 1:1>(scan(reduce(+))) x)"},
      {"+⍀x", "(scan(reduce(+)) x)"},
      {"+/¨x", "(each(rank<1 ∞ 1:2>(nwise(+))) x)"},
      {"1 0 1/x", "([1 0 1] / x)"},
      {"(a)/x", "(a / x)"},
      {"a[1]/x", "(a[0/1:1] / x)"},
      {"m⌿x", "(m ⌿ x)"},
      {"1 0 1\\x", "([1 0 1] \\ x)"},
      {"1 0⍀x", "([1 0] ⍀ x)"},
      {"-⍨x", "(commute(-) x)"},
      {"+⍤1⊢x", "(rank<1 1 1:1>(+) (⊢ x))"},
      {"+⍤1 2⊢x", "(rank<2 1 2:2>(+) (⊢ x))"},
      {"+⍤1 2 3⊢x", "(rank<1 2 3:3>(+) (⊢ x))"},
      {"+⍤¯1⊢x", "(rank<-1 -1 -1:1>(+) (⊢ x))"},
      {"-⍤×x", "(atop(-,×) x)"},
      {"x∘.×y", "(x reduce(×) y)"},
      {"x+.×y", "(x inner(reduce(+),×) y)"},
      {"2∘+x", "(bondl(2,+) x)"},
      {"+∘2⊢x", "(bondr(+,2) (⊢ x))"},
      {"+∘×x", "(beside(+,×) x)"},
      {"a∘b", "(a ∘ b)"},
      {"+∘×¨x", "(each(beside(+,×)) x)"},
      {"(+)x", "(+ x)"},
      {"(/)", "error: / needs a function to its left"},
      {"+(/)x", "(rank<1 ∞ 1:2>(nwise(+)) x)"},
      {"(+-×)x", "(fork(+,-,×) x)"},
      {"(-×)x", "(atop(-,×) x)"},
      {"(+-×÷)x", "(atop(+,fork(-,×,÷)) x)"},
      {"(1+×)x", "(nfork(1,+,×) x)"},
      {"F←+", "F≡+"},
      {"F←+/", "F≡rank<1 ∞ 1:2>(nwise(+))"},
      {"F←-×", "F≡atop(-,×)"},
      {"F←+/÷≢", "F≡fork(rank<1 ∞ 1:2>(nwise(+)),÷,≢)"},
      {"F←1+×", "F≡nfork(1,+,×)"},
      {"F←x+y", "F←(x + y)"},
      {"F←-× ⋄ F 3", "F≡atop(-,×) | (atop(-,×) 3)"},
      {"F←+ ⋄ G←F ⋄ 2 G 3", "F≡+ | G≡+ | (2 + 3)"},
      {"F←+ ⋄ F←3 ⋄ F 1", "F≡+ | F←3 | (+ 1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(sketched(c.src), c.sketch) << c.src;
}

TEST(AplParse, TrainsOff) {
  const ir::Rules off = apl_rules(false);
  EXPECT_EQ(sketched("F←-×", off), "error: missing right argument");
  // Without trains a derived function cannot be named, though a single primitive still can, as the
  // F←+ case below shows.
  EXPECT_EQ(sketched("F←+/", off), "error: function assignment (F←+/) is not supported yet");
  EXPECT_EQ(sketched("(+-×)x", off), "error: missing right argument");
  // Parentheses around one function are not a train, so they stay legal with trains off.
  EXPECT_EQ(sketched("(+)x", off), "(+ x)");
  EXPECT_EQ(sketched("F←+", off), "F≡+");
  // Refused with trains on as well, because here the naming sits inside a sentence rather than
  // being all of it.
  EXPECT_EQ(sketched("1+F←+", apl_rules(true)), "error: naming a function inside a larger sentence is not supported yet");
}

TEST(AplParse, Conditionals) {
  // The three parts print as test;body;otherwise, and a conditional without ←→ leaves the last one
  // empty. The marks split the sentence before assignment does, so in x←a →→ … the whole of x←a is
  // the test. A conditional may run over several lines: b and c both land in the body, and e after
  // the closing ←← is a statement of its own.
  const Case cases[] = {
      {"a →→ b ←→ c ←←", "cond(a;b;c)"},
      {"a →→ b ←←", "cond(a;b;)"},
      {"a →→\nb\nc\n←→ d ←←\ne", "cond(a;b,c;d) | e"},
      {"x←a →→ ⎕←b ←←", "cond(x←a;⎕←b;)"},
  };
  for (const Case& c : cases) EXPECT_EQ(sketched(c.src), c.sketch) << c.src;
}

// A refused source with its error; spans have their own test below.
struct ErrCase {
  const char* src;
  ErrorKind kind;
  const char* msg;
};

TEST(AplParse, Errors) {
  // The kind is part of each expectation: Parse is for text that cannot be read, NotYet for a form
  // that is recognised but not built, and Domain for a readable operand with an unusable value,
  // such as a window of 0.5. In F←1 +-× the train has four tines, 1 + - ×, so the value would fall
  // to the atop in front of the fork, where only a function can stand.
  const ErrCase cases[] = {
      {"+", ErrorKind::Parse, "missing right argument"},
      {"2+", ErrorKind::Parse, "missing right argument"},
      {"(", ErrorKind::Parse, "unmatched ("},
      {"(1", ErrorKind::Parse, "syntax error"},
      {")", ErrorKind::Parse, "unmatched )"},
      {"1)", ErrorKind::Parse, "unmatched )"},
      {"]", ErrorKind::Parse, "unmatched ]"},
      {"[", ErrorKind::Parse, "unmatched ["},
      {"()", ErrorKind::Parse, "empty parentheses"},
      {"x[]", ErrorKind::Parse, "empty index brackets"},
      {"[1]", ErrorKind::Parse, "[ needs a value on its left"},
      {"()←1", ErrorKind::Parse, "an assignment target names at least one name"},
      {"(a 1)←2", ErrorKind::Parse, "assignment target must be a name"},
      {"←1", ErrorKind::Parse, "assignment target must be a name"},
      {"1←2", ErrorKind::Parse, "assignment target must be a name"},
      {"x←", ErrorKind::Parse, "← needs a value on its right"},
      {"(f x)[1]←5", ErrorKind::NotYet, "indexed assignment through an expression is not supported yet"},
      {"3 ;", ErrorKind::Parse, "; is only meaningful inside index brackets"},
      {"{", ErrorKind::Parse, "unmatched {"},
      {"}", ErrorKind::Parse, "unmatched {"},
      {"x:", ErrorKind::Parse, ": is only meaningful in a dfn guard"},
      {"1 ∇", ErrorKind::Parse, "∇ opens a definition; it is not a value"},
      {"→", ErrorKind::Parse, "→ branches, and only a line of a ∇ definition may begin with it"},
      {"x←3 → 5", ErrorKind::Parse, "→ branches, and only a line of a ∇ definition may begin with it"},
      {":EndIf", ErrorKind::Parse, ":EndIf has no matching opening word"},
      {":endif", ErrorKind::Parse, ":EndIf has no matching opening word"},
      {"x ←←", ErrorKind::Parse, "→→, ←→ and ←← mark a conditional, and this one is not whole"},
      {"←/x", ErrorKind::Parse, "/ needs a function to its left"},
      {"¨x", ErrorKind::Parse, "¨ needs a function to its left"},
      {"+⍤1 2 3 4⊢x", ErrorKind::Parse, "⍤ rank specification takes 1 to 3 integers"},
      {"+⍤0.5⊢x", ErrorKind::Parse, "⍤ rank specification must be integers"},
      {"+⍤k⊢x", ErrorKind::Parse, "⍤ needs a rank specification on its right"},
      {"x∘.", ErrorKind::Parse, "∘. needs a function on its right"},
      {"+∘a", ErrorKind::NotYet, "∘ with a value operand is not supported yet"},
      {"a∘+", ErrorKind::NotYet, "∘ with a value operand is not supported yet"},
      {"P.x", ErrorKind::NotYet, "a structured variable (P.x) is not supported yet"},
      {"+.b", ErrorKind::NotYet, ". with a value operand is not supported yet"},
      {"F←x+×", ErrorKind::NotYet, "a train whose left tine is a computed value is not supported yet"},
      {"F←1 +-×", ErrorKind::Parse,
       "a value may only be a fork's left tine, and this train has an even number of tines"},
      {"→→ b ←←", ErrorKind::Parse, "→→ needs a test on its left"},
      {"a →→ b", ErrorKind::Parse, "this conditional has no closing ←←"},
      {"a →→ b ←← c", ErrorKind::Parse, "←← ends the conditional"},
      {"(a →→ b ←←)", ErrorKind::Parse, "this conditional has no closing ←←"},
      {":If 1", ErrorKind::Parse, "this block needs a :EndIf"},
      {"∇R←F X", ErrorKind::Parse, "this definition has no closing ∇"},
      {"⍳[1]x", ErrorKind::NotYet, "axis specification for ⍳ is not supported yet"},
      // Not built yet.
      {"⎕FX T", ErrorKind::NotYet, "⎕FX on a definition that is not literal text in the program is not supported yet"},
      {"+¨[1]x", ErrorKind::NotYet, "axis specification for ¨ is not supported yet"},
      {"+⍣2000000", ErrorKind::NotYet, "a power count outside _1e6 … 1e6 is not supported yet"},
      {"f@2", ErrorKind::Parse, "@ needs an operand on its left"},
      {"-@", ErrorKind::Parse, "@ needs an operand on its right"},
      {"-@(a b)", ErrorKind::NotYet, "@ over a computed operand is not supported yet"},
      {"+⌺", ErrorKind::Parse, "⌺ needs a window specification on its right"},
      {"+⌺0.5", ErrorKind::Domain, "a stencil window is whole numbers"},
  };
  for (const ErrCase& c : cases) {
    auto r = parsed(c.src);
    // Ends the test at the first source that parses, as error() is only meaningful on a failure.
    ASSERT_FALSE(r) << c.src;
    EXPECT_EQ(r.error().kind, c.kind) << c.src;
    EXPECT_EQ(r.error().msg, c.msg) << c.src;
  }
}

TEST(AplParse, SpansOfNodesAndErrors) {
  auto r = parsed("2×3+4");
  ASSERT_TRUE(r);
  // × takes two bytes, so the six bytes hold five symbols, and the right argument 3+4 starts at
  // byte 3.
  EXPECT_EQ((*r)[0]->span, (Span{0, 6}));
  EXPECT_EQ((*r)[0]->get_if<Expr::Dyad>()->y->span, (Span{3, 6}));
  auto e = parsed("x←1 ⋄ 1 2 +");
  ASSERT_FALSE(e);
  // The two arrows and ⋄ take three bytes each or stand in the count as such: + is at byte 14, and
  // the missing argument is reported at the function that lacks it.
  EXPECT_EQ(e.error().span, std::optional<Span>(Span{14, 15}));
  auto a = parsed("⎕PP←3 ⋄ p←3");
  ASSERT_TRUE(a);
  // A system setting is assigned globally even at the top level, where an ordinary name such as p
  // gets the local scope.
  EXPECT_EQ((*a)[0]->get_if<Expr::Assign>()->scope, ir::Scope::Global);
  EXPECT_EQ((*a)[1]->get_if<Expr::Assign>()->scope, ir::Scope::Local);
}

TEST(AplParse, NestingIsBounded) {
  // 500 levels are over the bound and 300, tried further down, are within it. Each block reaches
  // the bound by a different way of nesting, so each of those paths has to count its own depth.
  const std::string deep = std::string(500, '(') + "1" + std::string(500, ')');
  auto r = parsed(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Limit);
  std::string brackets = "x";
  // Every bracket wraps the lookup before it, so a flat-looking chain builds a tree as deep as it
  // is long.
  for (int i = 0; i < 500; ++i) brackets += "[1]";
  r = parsed(brackets);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Limit);
  std::string each = "+";
  for (int i = 0; i < 500; ++i) each += "¨";
  r = parsed(each + "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Limit);
  EXPECT_EQ(r.error().msg, "this function nests more than 400 levels deep");
  std::string named = "F←+";
  // No single line nests deeply here. Each one replaces F by its current function and adds one
  // level, so the depth grows from statement to statement and has to be measured on the function
  // itself.
  for (int i = 0; i < 500; ++i) named += "\nF←F¨";
  r = parsed(named);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Limit);
  // Moderate nesting and a long strand parse; the compile bounds the tree depth.
  EXPECT_TRUE(parsed(std::string(300, '(') + "1" + std::string(300, ')')));
  std::string strand;
  // Each further item is one more Dyad inside the right argument of the one before, so 1000 names
  // make a tree about 1000 levels deep.
  for (int i = 0; i < 1000; ++i) strand += "x ";
  EXPECT_TRUE(parsed(strand));
  auto prog = frontend::compile(ir::Lang::Apl, strand, ir::Dialect{});
  ASSERT_FALSE(prog);
  EXPECT_EQ(prog.error().kind, ErrorKind::Limit);
}

TEST(AplParse, LineItems) {
  KnownVerbs known;
  const ir::Rules rules = apl_rules();
  // Lexes one line and turns its first token line into an item. A label found on the way comes
  // back through the second argument rather than in the item.
  auto item = [&](std::string_view src, std::optional<std::string>& label) {
    auto lines = lex(ir::SourceParts::from_source(src), rules);
    EXPECT_TRUE(lines);
    return to_item((*lines)[0], rules, known, label);
  };
  // Works on Statement items only; std::get throws on a Word.
  auto stmt_of = [](const AplItem& it) { return sketch(*std::get<AplItem::Statement>(it.v).expr); };

  std::optional<std::string> label;
  auto a = item("L: x←1", label);
  ASSERT_TRUE(a);
  EXPECT_EQ(label, std::optional<std::string>("L"));
  EXPECT_EQ(stmt_of(*a), "x←1");

  // Cleared so that the L found by the previous call cannot be mistaken for a new one.
  label.reset();
  auto b = item("L:", label);
  ASSERT_TRUE(b);
  // A label with nothing after it still gives a statement, a branch to an empty list, which in APL
  // simply carries on with the next line.
  EXPECT_EQ(stmt_of(*b), "→[]");

  auto c = item("→ 3", label);
  ASSERT_TRUE(c);
  EXPECT_EQ(stmt_of(*c), "→3");

  auto d = item("x←3 → 5", label);
  ASSERT_TRUE(d);
  // The same text is an error in the table above, because there it is parsed as a top-level
  // sentence; as a line of a definition it becomes a branch with x←3 before the arrow and 5 as its
  // test.
  EXPECT_EQ(stmt_of(*d), "x←3→5");

  auto w = item(":While x<3", label);
  ASSERT_TRUE(w);
  const auto& word = std::get<AplItem::Word>(w->v);
  EXPECT_EQ(word.word, "While");
  // The tokens are those after the control word: x, < and 3.
  EXPECT_EQ(word.tokens.size(), 3u);

  const ErrCase errors[] = {
      {"→", ErrorKind::Parse, "→ needs a line to branch to"},
      {"→ 3 →", ErrorKind::Parse, "→ branches, and only a line of a ∇ definition may begin with it"},
      {"1 →", ErrorKind::Parse, "→ needs a condition on its right"},
  };
  for (const ErrCase& e : errors) {
    auto r = item(e.src, label);
    // A source that is wrongly accepted is reported with the tree it gave, and the loop moves on,
    // since there is no error to read.
    if (r) {
      ADD_FAILURE() << e.src << " gave " << stmt_of(*r);
      continue;
    }
    EXPECT_EQ(r.error().msg, e.msg) << e.src;
  }
}

TEST(AplParse, PreparedExpressionsKeepNames) {
  KnownVerbs known;
  const ir::Rules rules = apl_rules();
  auto lines = lex(ir::SourceParts::from_source("F←+ ⋄ F 1"), rules);
  ASSERT_TRUE(lines);
  // The naming of F goes into the table that later statements are parsed with; ⋄ has already split
  // the source into two lines.
  ASSERT_TRUE(parse_statement((*lines)[0], rules, known, false));
  EXPECT_EQ(known.count("F"), 1u);
  auto p = parse_prepared((*lines)[1], Span{0, 0}, rules);
  ASSERT_TRUE(p);
  // parse_prepared is given no table of known functions, so F stays a name and F 1 reads as a
  // strand of two items, although the table above holds F by now.
  EXPECT_EQ(sketch(**p), "<F 1>");
  auto none = parse_prepared(std::span<const Token>(), Span{3, 4}, rules);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().msg, "this needs an expression");
  // With no tokens there is nothing to take a position from, so the error carries the span the
  // caller passed.
  EXPECT_EQ(none.error().span, std::optional<Span>(Span{3, 4}));
  // A naming inside a definition does not reach the table.
  KnownVerbs inner;
  // The last argument is the one difference from the earlier call: the same line, parsed with
  // true, leaves the table empty.
  ASSERT_TRUE(parse_statement((*lines)[0], rules, inner, true));
  EXPECT_TRUE(inner.empty());
}

}  // namespace
}  // namespace rarare::frontend::apl
