// Statement trees, hole splitting, dialect settling, the depth check, system variables, the statement loop and runs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "fmt/display.h"
#include "ir/compile.h"
#include "ir/eval.h"
#include "ir/expr.h"
#include "ir/program.h"
#include "ir/rules.h"
#include "ir/sysvar.h"
#include "rng/rng.h"
#include "verb/core/apply.h"
#include "verb/core/ctx.h"
#include "verb/core/env.h"
#include "verb/core/verb.h"

using namespace rarare;
using namespace rarare::ir;

namespace {

// ---- tree builders

Span sp(size_t a, size_t b) { return Span{a, b}; }
// The span defaults to an empty one, so a test passes it just where it checks the place an error
// points to.
ExprPtr num(int64_t v, Span s = {}) { return Expr::make(s, Expr::Const{Array::scalar_i64(v)}); }
ExprPtr name(std::string n, Span s = {}) { return Expr::make(s, Expr::Name{std::move(n)}); }
ExprPtr assign(std::string n, ExprPtr v, Scope scope = Scope::Local, Span s = {}) {
  return Expr::make(s, Expr::Assign{std::move(n), std::move(v), scope});
}
// The verb is null, so these trees are for measuring structure. A test that evaluates a dyad
// builds its node with const_verb instead.
ExprPtr dyad(ExprPtr x, ExprPtr y) { return Expr::make({}, Expr::Dyad{nullptr, std::move(x), std::move(y)}); }
// Wraps a constant in n monads, built from the inside out with a loop, so a call with 100000 needs
// no deep stack. The tree is n + 1 levels deep: monad_chain(3) has depth 4. The verbs are null, so
// the chain must not be evaluated.
ExprPtr monad_chain(size_t n) {
  ExprPtr e = num(1);
  for (size_t i = 0; i < n; ++i) e = Expr::make({}, Expr::Monad{nullptr, std::move(e)});
  return e;
}
// Unlike monad_chain, this tree can be evaluated: assignments need no verb, and each passes on the
// value of the one inside it, so the whole chain yields 7 however long it is.
ExprPtr assign_chain(size_t n) {
  ExprPtr e = num(7);
  for (size_t i = 0; i < n; ++i) e = assign("a", std::move(e));
  return e;
}
// Moves each argument into the list through a fold over the comma operator, which keeps the order
// of the arguments. A braced initialiser list would copy its elements instead of moving them.
template <class... E>
ExprList list_of(E... e) {
  ExprList out;
  (out.push_back(std::move(e)), ...);
  return out;
}
// Fills a verb slot with a fixed scalar, so a test can evaluate or define a verb without a front
// end.
verb::VerbPtr const_verb(int64_t v) { return verb::Verb::make(verb::Verb::Constant{Array::scalar_i64(v)}); }

// Reads the first element and ignores the rest. The array must hold int64 elements and must not be
// empty.
int64_t int_of(const Array& a) { return a.elems<int64_t>()[0]; }

// Walks the segments in order, skips the literals and turns each hole's index into its name. A
// repeated hole repeats its name: "{x} + {y} * {x}" gives x, y, x here, while p.names holds just
// x, y.
std::vector<std::string> hole_names(const SourceParts& p) {
  std::vector<std::string> out;
  for (const auto& s : p.segments) {
    if (auto h = std::get_if<SourceParts::Hole>(&s)) out.push_back(p.names[h->name]);
  }
  return out;
}

// A program built by hand (no front end), for the run tests.
ProgramRef program(Lang lang, std::vector<ExprPtr> stmts, std::vector<std::string> params = {}) {
  // The result is dereferenced without a check, which holds because a default dialect sets none of
  // the refused alternatives.
  Rules rules = *Dialect{}.rules(lang == Lang::Apl);
  SourceParts parts;
  parts.names = std::move(params);
  // Also dereferenced unchecked, so the statements given here must stay within the depth limit.
  // The test of that limit calls build_program itself to see the refusal.
  return *build_program(lang, std::move(parts), rules, std::move(stmts));
}

// A context over a fresh environment, J rules, output gathered.
struct Fixture {
  // Members are initialised in the order they are declared, and ctx is built from env and a
  // callback that appends to out, so both must stand before it.
  verb::Env env;
  std::string out;
  verb::Ctx ctx;
  // The output callback captures this, so a Fixture must stay where it was built: a copy or a move
  // would leave the callback writing to the old object. The apl flag picks the rules and the
  // display options together, so the two agree.
  explicit Fixture(bool apl = false)
      : ctx(verb::EvalCfg::for_run(*Dialect{}.rules(apl), DisplayOptions::for_lang(apl ? Lang::Apl : Lang::J,
                                                                                     *Dialect{}.rules(apl))),
            env, [this](std::string_view t) { out += t; }) {}
};

}  // namespace

// ---- hole splitting

TEST(Holes, SplitsAndKeepsText) {
  // params lists each distinct name once, in order of first appearance; holes lists one name per
  // hole, repeats included.
  struct Case {
    std::string src;
    std::vector<std::string> params;
    std::vector<std::string> holes;  // names of the hole segments in order
  };
  const std::vector<Case> cases = {
      {"{x} + {y} * {x}", {"x", "y"}, {"x", "y", "x"}},
      {"'{x}' + {y}", {"y"}, {"y"}},
      {"'open\n{x}", {"x"}, {"x"}},          // a line feed ends the quote
      {"{{x}}", {"x"}, {"x"}},                // first brace text, second starts the hole
      {"{{ x }}", {}, {}},
      {"{}", {}, {}},
      {"{1a}", {}, {}},
      {"{a b}", {}, {}},
      {"{\xc3\xa9}", {}, {}},                 // a non-ASCII letter
      {"{abc", {}, {}},
      {"", {}, {}},
      {"{_a1} {A_}", {"_a1", "A_"}, {"_a1", "A_"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    SourceParts p = SourceParts::from_source(c.src);
    // The text is kept exactly as given, also where a brace is unmatched or its content is no
    // name, so offsets into it stay valid for error spans.
    EXPECT_EQ(p.text, c.src);
    EXPECT_EQ(p.names, c.params);
    EXPECT_EQ(hole_names(p), c.holes);
  }
}

TEST(Holes, SegmentsCarryOffsets) {
  SourceParts p = SourceParts::from_source("{{x}}");
  ASSERT_EQ(p.segments.size(), 3u);
  auto* a = std::get_if<SourceParts::Literal>(&p.segments[0]);
  auto* h = std::get_if<SourceParts::Hole>(&p.segments[1]);
  auto* b = std::get_if<SourceParts::Literal>(&p.segments[2]);
  // get_if answers null when a segment holds the other alternative, so this check must come before
  // the pointers are read.
  ASSERT_TRUE(a && h && b);
  EXPECT_EQ(a->text, "{");
  EXPECT_EQ(a->offset, 0u);
  EXPECT_EQ(h->name, 0u);
  EXPECT_EQ(h->offset, 1u);
  // The length counts the braces: in "{{x}}" the hole {x} starts at 1 and takes 3 characters, so
  // the closing literal begins at 1 + 3 = 4.
  EXPECT_EQ(h->length, 3u);
  EXPECT_EQ(b->text, "}");
  EXPECT_EQ(b->offset, 4u);
}

TEST(Holes, PartsJoinAndRepeatNames) {
  auto p = SourceParts::from_parts({"a", "", "b"}, {"n", "n"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "a{n}{n}b");
  EXPECT_EQ(p->names, std::vector<std::string>{"n"});
  ASSERT_EQ(p->segments.size(), 4u);  // no literal for the empty part
  EXPECT_TRUE(std::holds_alternative<SourceParts::Hole>(p->segments[1]));
  EXPECT_TRUE(std::holds_alternative<SourceParts::Hole>(p->segments[2]));
  // The offset counts in the joined text "a{n}{n}b": one character for a, three for the first {n},
  // so the second hole starts at 4.
  EXPECT_EQ(std::get<SourceParts::Hole>(p->segments[2]).offset, 4u);

  // Names handed over as parts are not checked for their form. In source text "{a b}" is no hole,
  // but here a name with spaces is accepted and becomes one.
  auto any = SourceParts::from_parts({"", ""}, {"not a name"});
  ASSERT_TRUE(any);
  EXPECT_EQ(any->text, "{not a name}");

  // One part leaves room for no hole, so a single name is already one too many.
  auto bad = SourceParts::from_parts({"a"}, {"n"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().msg, "N parts need N-1 holes");
}

// ---- languages and dialects

TEST(Rules, LangFromName) {
  for (auto n : {"j", "J"}) EXPECT_EQ(lang_from_name(n), Lang::J);
  for (auto n : {"apl", "Apl", "APL"}) EXPECT_EQ(lang_from_name(n), Lang::Apl);
  // The whole string must match: spaces are not trimmed, and a longer string that starts with a
  // known name is refused.
  for (auto n : {"", " j", "apl ", "k", "jj"}) EXPECT_EQ(lang_from_name(n), std::nullopt) << n;
}

TEST(Rules, DefaultsPerLanguage) {
  Rules j = *Dialect{}.rules(false);
  EXPECT_EQ(j.index_origin, 0);
  // 2 to the power -44 is exact in a double, so ldexp allows a comparison with plain equality.
  EXPECT_EQ(j.comparison_tolerance, std::ldexp(1.0, -44));
  EXPECT_FALSE(j.apl);
  EXPECT_TRUE(j.trains);
  EXPECT_EQ(j, Rules::defaults());

  Rules a = *Dialect{}.rules(true);
  EXPECT_EQ(a.index_origin, 1);
  EXPECT_EQ(a.comparison_tolerance, 1e-13);
  EXPECT_TRUE(a.apl);

  Dialect d;
  // The same dialect is settled for both languages below: the origin of 5 reaches the APL rules
  // and leaves J at 0.
  d.index_origin = 5;
  d.trains = false;
  d.floor_rule = true;
  d.control_strictness = true;
  EXPECT_EQ(d.rules(false)->index_origin, 0);  // ignored for J
  Rules a5 = *d.rules(true);
  EXPECT_EQ(a5.index_origin, 5);
  EXPECT_FALSE(a5.trains);
  EXPECT_TRUE(a5.control_strictness);
  EXPECT_EQ(a5.floor(), FloorRule::Scaled);
  Tol t = a5.tol();
  // The tolerance carries a per-language choice beside its size: by_smaller is off for APL and on
  // for the J defaults.
  EXPECT_FALSE(t.by_smaller);
  EXPECT_EQ(t.floor_rule, FloorRule::Scaled);
  EXPECT_TRUE(Rules::defaults().tol().by_smaller);

  Dialect e;
  e.extensions = Extensions{true};
  EXPECT_TRUE(e.rules(false)->extensions.j_unicode_strings);
  e.extensions = Extensions{};
  EXPECT_FALSE(e.rules(false)->extensions.j_unicode_strings);
}

TEST(Rules, Tolerance) {
  const double inf = std::numeric_limits<double>::infinity();
  // Zero is allowed in both signs, and so is the smallest denormal: the bound is "not below zero",
  // with no smallest useful size. The later equality check holds for -0.0 as well, since the two
  // zeros compare equal.
  for (double ok : {0.0, -0.0, 1e-300, std::numeric_limits<double>::denorm_min(), 0.5}) {
    Dialect d;
    d.comparison_tolerance = ok;
    auto r = d.rules(true);
    ASSERT_TRUE(r) << ok;
    EXPECT_EQ(r->comparison_tolerance, ok);
  }
  // NaN needs its own attention in such a check, because every ordered comparison with it is
  // false: a test for "below zero" alone would let it through.
  for (double bad : {inf, -inf, std::nan(""), -1e-300, -1.0}) {
    Dialect d;
    d.comparison_tolerance = bad;
    d.nested_model = true;  // the tolerance is checked first
    auto r = d.rules(false);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, ErrorKind::Domain);
    EXPECT_EQ(r.error().msg, "the comparison tolerance must be a finite value at or above zero");
    // A dialect setting has no place in the source text, so the error carries no span.
    EXPECT_FALSE(r.error().span);
    EXPECT_TRUE(r.error().notes.empty());
  }
}

TEST(Rules, RefusedAlternativesInOrder) {
  const std::string tail = " (the reading of another APL dialect) is not supported yet";
  struct Case {
    bool nested, lazy, complex;
    std::string msg;
  };
  // Each row clears the flag that the row before it reported, so the rows together fix the order
  // of the checks: nested model first, then the default argument, then the complex order.
  const std::vector<Case> cases = {
      {true, true, true, "a grounded nested array model" + tail},
      {false, true, true, "a lazy ⍺← default" + tail},
      {false, false, true, "grading complex values by magnitude and angle" + tail},
  };
  // The refusals do not depend on the language, unlike the index origin, which J ignores.
  for (bool apl : {false, true}) {
    for (const auto& c : cases) {
      Dialect d;
      d.nested_model = c.nested;
      d.default_arg = c.lazy;
      d.complex_order = c.complex;
      auto r = d.rules(apl);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ErrorKind::NotYet);
      EXPECT_EQ(r.error().msg, c.msg);
      EXPECT_FALSE(r.error().span);
      EXPECT_EQ(r.error().notes,
                std::vector<std::string>{"rarare implements the APL2/ISO line, which is the one its oracle verifies"});
    }
  }
}

TEST(Rules, SettingsTable) {
  // Bound by reference on purpose: the lookup below is compared by address, which would fail
  // against a copy of the table.
  const auto& rows = dialect_settings();
  // The count is fixed here, so adding or removing a setting means changing this number too; the
  // checks on the first and last names pin the ends of the order.
  ASSERT_EQ(rows.size(), 23u);
  EXPECT_EQ(rows.front().name, "nested_model");
  EXPECT_EQ(rows.back().name, "control_strictness");
  // Every row names its own flag: setting one via the table sets only it.
  for (const auto& row : rows) {
    Dialect d;
    d.*row.flag = true;
    // Adds up the flags as 0 or 1 across the table. Two rows that pointed at the same member would
    // give 2, and a flag outside the row's own would show up the same way.
    int set = 0;
    for (const auto& other : rows) set += d.*other.flag;
    EXPECT_EQ(set, 1) << row.name;
    EXPECT_EQ(find_dialect_setting(row.name), &row);
  }
  const DialectSetting* fr = find_dialect_setting("floor_rule");
  ASSERT_TRUE(fr);
  // The result is an optional bool. Comparing it with false asks for a value that is false; an
  // unknown spelling gives nullopt, which equals neither false nor true.
  EXPECT_EQ(dialect_spelling(*fr, "shift"), false);
  EXPECT_EQ(dialect_spelling(*fr, "scaled"), true);
  EXPECT_EQ(dialect_spelling(*fr, "Scaled"), std::nullopt);
  // trains is a field of Dialect but has no row in this table, so a lookup by name must not find
  // it.
  EXPECT_EQ(find_dialect_setting("trains"), nullptr);
}

TEST(Rules, DisplayOptionsPerLanguage) {
  DisplayOptions a = DisplayOptions::for_lang(Lang::Apl, *Dialect{}.rules(true));
  EXPECT_EQ(a.minus, U'\u00AF');
  EXPECT_EQ(a.complex, U'J');
  EXPECT_TRUE(a.apl_boxes && a.apl_text);
  EXPECT_FALSE(a.bytes || a.j_numbers);
  EXPECT_EQ(a.precision, 6);

  // With the J Unicode extension off, the display works in bytes; the dialect further down differs
  // in that one flag and must turn the bytes option off.
  Dialect bytes;
  bytes.extensions = Extensions{};
  DisplayOptions j = DisplayOptions::for_lang(Lang::J, *bytes.rules(false));
  EXPECT_EQ(j.minus, U'_');
  EXPECT_EQ(j.complex, U'j');
  EXPECT_TRUE(j.bytes && j.j_numbers);
  EXPECT_FALSE(j.apl_boxes || j.apl_text || j.flag5 || j.flag6 || j.flag7);
  Dialect uni;
  uni.extensions = Extensions{true};
  EXPECT_FALSE(DisplayOptions::for_lang(Lang::J, *uni.rules(false)).bytes);
}

// ---- trees and the depth check

TEST(Trees, Depth) {
  EXPECT_EQ(num(1)->depth(), 1u);
  EXPECT_EQ(dyad(num(1), num(2))->depth(), 2u);
  // The deeper side decides: the chain is 3 monads over a constant, 4 levels, and the dyad adds
  // one, which makes 5.
  EXPECT_EQ(dyad(num(1), monad_chain(3))->depth(), 5u);

  // A null slot is an index left out. The depth walk has to skip such slots, so the result is the
  // constant's 1 plus 1 for the amend node.
  ExprList slots;
  slots.push_back(nullptr);
  slots.push_back(nullptr);
  auto amend = Expr::make({}, Expr::AmendIndex{"a", std::move(slots), num(1), 0, Scope::Local});
  EXPECT_EQ(amend->depth(), 2u);

  // A control structure counts 1 however deep its insides are.
  Control::While w;
  w.test.push_back(monad_chain(1000));
  auto ctl = Expr::make_control(sp(3, 9), std::move(w));
  EXPECT_EQ(ctl->depth(), 1u);
  EXPECT_EQ(ctl->span, sp(3, 9));

  // Deep chains are measured and copied without recursion.
  auto deep = monad_chain(100000);
  EXPECT_EQ(deep->depth(), 100001u);
  // Both trees are destroyed when the test ends, so releasing a tree has to cope with this depth
  // as well as measuring and copying it.
  auto copy = deep->clone();
  EXPECT_EQ(copy->depth(), 100001u);
  EXPECT_NE(copy.get(), deep.get());
}

TEST(Trees, CloneIsDeep) {
  Control::If c;
  Branch arm;
  // The test of an arm is an optional list, so it has to be created before anything can be pushed
  // into it.
  arm.test.emplace();
  arm.test->push_back(num(1));
  arm.body.push_back(assign("x", num(3), Scope::Global, sp(1, 2)));
  c.arms.push_back(std::move(arm));
  auto stmt = Expr::make_control(sp(0, 10), std::move(c));
  auto copy = stmt->clone();
  EXPECT_EQ(copy->debug(), stmt->debug());
  // Equal text alone would also hold if the copy shared its inner statements. Comparing the
  // addresses of the assignment inside each body shows that the clone went through the control
  // structure and made new nodes there.
  const auto& a = std::get<Control::If>(stmt->get_if<Expr::Control>()->control->node).arms[0].body[0];
  const auto& b = std::get<Control::If>(copy->get_if<Expr::Control>()->control->node).arms[0].body[0];
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(b->span, sp(1, 2));
  // Shows that debug() reaches into the control body. If it stopped at the outer node, the
  // equality of the two texts above would say nothing about the nested assignment.
  EXPECT_NE(stmt->debug().find("Assign { name: \"x\""), std::string::npos);
}

TEST(Compile, DepthLimit) {
  Rules rules = Rules::defaults();
  // 400 levels pass; the first statement past them is refused with its span.
  ASSERT_TRUE(check_depth(list_of(monad_chain(399))));
  std::vector<ExprPtr> stmts;
  stmts.push_back(num(1));
  // 400 monads and the constant make 401 levels, one past the limit; monad_chain(399) above is
  // exactly at it.
  auto deep = monad_chain(400);
  deep->span = sp(4, 8);
  stmts.push_back(std::move(deep));
  // This statement breaks the limit by more but comes later. The error must carry the span of the
  // first offender in statement order, not of the deepest one.
  auto deeper = monad_chain(500);
  deeper->span = sp(9, 12);
  stmts.push_back(std::move(deeper));
  auto r = build_program(Lang::J, SourceParts{}, rules, std::move(stmts));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Limit);
  EXPECT_EQ(r.error().msg, "this program nests more than 400 applications deep");
  EXPECT_EQ(r.error().span, sp(4, 8));
}

TEST(Compile, BuildsProgram) {
  SourceParts parts = SourceParts::from_source("{b} {a} {b}");
  Rules rules = *Dialect{}.rules(true);
  auto p = build_program(Lang::Apl, parts, rules, list_of(num(1)));
  ASSERT_TRUE(p);
  const Program& prog = **p;
  // Three holes give two parameters, b before a: the order is that of first appearance, not of the
  // alphabet, and it decides which argument goes to which name in a run.
  ASSERT_EQ(prog.params.size(), 2u);
  EXPECT_EQ(prog.params[0].name, "b");
  EXPECT_EQ(prog.params[1].name, "a");
  EXPECT_EQ(prog.source, "{b} {a} {b}");
  EXPECT_EQ(prog.lang, Lang::Apl);
  EXPECT_EQ(prog.rules, rules);
  EXPECT_EQ(prog.display, DisplayOptions::for_lang(Lang::Apl, rules));
  EXPECT_EQ(prog.statements.size(), 1u);
}

TEST(Compile, AplRulesAreSettledBeforeItsFrontEnd) {
  ASSERT_TRUE(frontend::compile(Lang::Apl, "1+2", Dialect{}));
  Dialect d;
  d.default_arg = true;  // rules are settled before any front end runs
  auto r = frontend::compile(Lang::Apl, "1+2", d);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().msg.starts_with("a lazy ⍺← default"));
}

TEST(ExplicitRep, TextForms) {
  struct Case {
    std::vector<std::string> lines;
    std::string header;
  };
  // Quotes inside the text are doubled. In J a quoted single letter is a scalar, hence the ravel
  // in (,'y'), while a lone quote is just doubled. No lines and one empty line give the same form,
  // and two or more lines use the 3 : 0 form closed by a parenthesis.
  const std::vector<Case> cases = {
      {{"y+1"}, "3 : 'y+1'"},
      {{"it's"}, "3 : 'it''s'"},
      {{"y"}, "3 : (,'y')"},
      {{"'"}, "3 : ''''"},
      {{""}, "3 : ''"},
      {{}, "3 : ''"},
      {{"a", "bb"}, "3 : 0\na\nbb\n)"},
  };
  for (const auto& c : cases) {
    ExplicitRep r{3, c.lines, false};
    EXPECT_EQ(r.header_form(), c.header);
    EXPECT_EQ(r.display(), c.header);
  }
  // The third field selects the form in double braces. The line already ends in a space, and the
  // display must not show a second one before the closing braces.
  ExplicitRep d{3, {"y+1 "}, true};
  EXPECT_EQ(d.display(), "{{ y+1 }}");

  // Several lines become a character table with a row each, padded to the longest. Here the
  // elements in row order are a, space, b, b, so element 1 is the padding.
  Array t = ExplicitRep{3, {"a", "bb"}, false}.body();
  EXPECT_EQ(t.shape, (Shape{2, 2}));
  EXPECT_EQ(t.elems<char32_t>()[1], U' ');
  // Each accented letter takes two bytes in UTF-8, so a width counted in bytes would be 4 instead
  // of 2.
  Array wide = ExplicitRep{3, {"\u00e9\u00e9", "a"}, false}.body();
  EXPECT_EQ(wide.shape, (Shape{2, 2}));  // characters, not bytes
  // One line gives a plain vector, not a table with one row; no lines at all give a table of 0
  // rows and 1 column.
  EXPECT_EQ((ExplicitRep{3, {"ab"}, false}.body().shape), Shape::list(2));
  EXPECT_EQ((ExplicitRep{3, {}, false}.body().shape), (Shape{0, 1}));
}

// ---- system variables

TEST(Sysvar, Names) {
  // This lookup takes the name without its quad and matches case and length exactly, whereas
  // one_whole and apply in the tests below are given the name with the quad.
  for (auto n : {"SYL", "TZ", "PP", "RL", "AV", "A"}) EXPECT_TRUE(sysvar::is_system_variable(n)) << n;
  for (auto n : {"pp", "PPX", "", "B", "SYLL"}) EXPECT_FALSE(sysvar::is_system_variable(n)) << n;
}

TEST(Sysvar, AtomicVector) {
  Array av = sysvar::atomic_vector();
  ASSERT_EQ(av.shape, Shape::list(256));
  auto cs = av.elems<char32_t>();
  // Position 65 agrees with ASCII, but the upper half has an order of its own: position 144 holds
  // U+2395, the quad, not the character with code 144.
  EXPECT_EQ(cs[65], U'A');
  EXPECT_EQ(cs[128], U'\u00A5');
  EXPECT_EQ(cs[144], U'\u2395');
  EXPECT_EQ(cs[255], U'\u00A0');
}

TEST(Sysvar, OneWhole) {
  Span s = sp(2, 5);
  // What counts is the number of elements, not the rank or the type: a scalar, a one-item vector
  // and a 1 by 1 table all pass, and so does the float 4.0 because it is whole.
  EXPECT_EQ(*sysvar::one_whole(Array::scalar_f64(4.0), "⎕PP", s), 4);
  EXPECT_EQ(*sysvar::one_whole(Array::from_i64(Vec<int64_t>{9}), "⎕PP", s), 9);
  EXPECT_EQ(*sysvar::one_whole(Array::from_vec<int64_t>(Vec<int64_t>{3}, Shape{1, 1}), "⎕PP", s), 3);
  auto two = sysvar::one_whole(Array::from_i64(Vec<int64_t>{1, 2}), "⎕PP", s);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().kind, ErrorKind::Length);
  EXPECT_EQ(two.error().msg, "⎕PP takes one number, and was given 2");
  EXPECT_EQ(two.error().span, s);
  auto frac = sysvar::one_whole(Array::scalar_f64(2.5), "⎕RL", s);
  ASSERT_FALSE(frac);
  EXPECT_EQ(frac.error().kind, ErrorKind::Domain);
  EXPECT_EQ(frac.error().msg, "⎕RL takes a whole number");
}

TEST(Sysvar, PrintPrecision) {
  struct Case {
    double v;
    int precision;  // 0: refused
  };
  // Values above 17 are lowered to 17, the number of digits that tells any two doubles apart,
  // while values below 1 are refused rather than raised.
  for (auto c : std::vector<Case>{{1, 1}, {17, 17}, {18, 17}, {20, 17}, {0, 0}, {-3, 0}}) {
    Fixture f(true);
    // Starts from 9, which no case asks for, so that a refused value can be seen to leave the
    // setting untouched.
    f.ctx.cfg.display.precision = 9;
    auto r = sysvar::apply("⎕PP", Array::scalar_f64(c.v), f.ctx, sp(0, 1));
    if (c.precision) {
      ASSERT_TRUE(r) << c.v;
      EXPECT_EQ(f.ctx.cfg.display.precision, c.precision);
    } else {
      ASSERT_FALSE(r) << c.v;
      EXPECT_EQ(r.error().kind, ErrorKind::Domain);
      // The value is cast to int because to_string on a double would print decimals, as in
      // -3.000000.
      EXPECT_EQ(r.error().msg, "⎕PP is a print precision: at least 1 significant digit, and " +
                                   std::to_string(static_cast<int>(c.v)) + " is fewer");
      EXPECT_EQ(f.ctx.cfg.display.precision, 9);
    }
  }
  Fixture f(true);
  EXPECT_TRUE(sysvar::apply("⎕IO", Array::scalar_f64(2.5), f.ctx, {}));  // no effect, accepted
}

TEST(Sysvar, RandomLink) {
  Fixture f(true);
  rng::LinkGuard guard;  // the thread's link, set here, ends with the test
  ASSERT_TRUE(sysvar::apply("⎕RL", Array::scalar_i64(42), f.ctx, {}));
  ASSERT_TRUE(rng::link());
  auto a = rng::link()->next();
  ASSERT_TRUE(sysvar::apply("⎕RL", Array::scalar_i64(42), f.ctx, {}));
  EXPECT_EQ(rng::link()->next(), a);  // the same sequence again
  // The first draw must equal that of a standard mt19937 with the same seed. The standard fixes
  // that generator's output, so seeded programs give the same numbers on each platform.
  EXPECT_EQ(a, std::mt19937(42)());
  // Zero is a valid seed here, unlike for the print precision, where it is refused.
  ASSERT_TRUE(sysvar::apply("⎕RL", Array::scalar_i64(0), f.ctx, {}));
  // Only the low 32 bits seed.
  ASSERT_TRUE(sysvar::apply("⎕RL", Array::scalar_i64((int64_t{1} << 32) + 5), f.ctx, {}));
  // 2^32 + 5 keeps just its low half, 5, and so gives the sequence of seed 5.
  EXPECT_EQ(rng::link()->next(), std::mt19937(5)());
}

// ---- evaluation and the statement loop

TEST(Eval, NestingLimit) {
  Fixture f;
  // A chain of n assignments evaluates n + 1 nested nodes.
  auto ok = eval(*assign_chain(399), f.ctx, nullptr);
  ASSERT_TRUE(ok) << ok.error().debug();
  // The constant at the bottom passes through 399 assignments unchanged. With it the chain has 400
  // nested nodes, which is exactly the limit.
  EXPECT_EQ(int_of(*ok), 7);
  auto over = assign_chain(400);
  auto r = eval(*over, f.ctx, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Limit);
  EXPECT_EQ(r.error().msg, "this program nests more than 400 applications deep");
  // The refusal came from deep inside the chain, so each level must have given its count back on
  // the error path. A count left above zero would shrink the room for later evaluations on this
  // thread.
  EXPECT_EQ(verb::nesting(), 0u);
}

TEST(Eval, NamesAndLocatives) {
  Fixture f;
  f.env.assign("x", Array::scalar_i64(5), Scope::Global);
  EXPECT_EQ(int_of(*eval(*name("x"), f.ctx, nullptr)), 5);

  auto missing = eval(*name("nope", sp(1, 5)), f.ctx, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::Value);
  EXPECT_EQ(missing.error().msg, "undefined name: nope");
  EXPECT_EQ(missing.error().span, sp(1, 5));

  // A direct locative makes its named locale, then is undefined there.
  auto loc = eval(*name("y_abc_"), f.ctx, nullptr);
  ASSERT_FALSE(loc);
  EXPECT_EQ(loc.error().msg, "undefined name: y_abc_");
  // The read failed, yet the locale abc now exists, with z as its search path.
  EXPECT_EQ(f.env.locale_path("abc"), std::vector<std::string>{"z"});

  // A numbered locale that does not exist names nothing, and is not made.
  auto num5 = eval(*name("y_5_"), f.ctx, nullptr);
  ASSERT_FALSE(num5);
  EXPECT_EQ(num5.error().msg, "there is no locale 5, so y_5_ names nothing");
  EXPECT_EQ(num5.error().notes, std::vector<std::string>{"a numbered locale comes from `18!:3 ''` and from nowhere else"});
  EXPECT_TRUE(f.env.locale_path("5").empty());

  // An indirect locative (J): abc__v with v holding one box of "q".
  f.env.set_in_locale("q", "abc", Array::scalar_i64(9));
  // The box holds the name of a locale, so abc__v means the name abc in locale q, where 9 was
  // stored above.
  f.env.assign("v", Array::boxed(Array::from_str("q")), Scope::Global);
  EXPECT_EQ(int_of(*eval(*name("abc__v"), f.ctx, nullptr)), 9);
  auto ind = eval(*name("zz__v"), f.ctx, nullptr);
  ASSERT_FALSE(ind);
  // The message spells the locative after v has been resolved: zz in locale q, not the zz__v that
  // was written.
  EXPECT_EQ(ind.error().msg, "undefined name: zz_q_");
}

TEST(Eval, ParamAndControlInExpression) {
  Fixture f;
  auto p = eval(*Expr::make({}, Expr::Param{0}), f.ctx, nullptr);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind, ErrorKind::Internal);
  EXPECT_EQ(p.error().msg, "a parameter was read where none is bound");
  auto c = eval(*Expr::make_control(sp(1, 2), Control::Break{}), f.ctx, nullptr);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().msg, "a control sentence appeared in expression position");
  // The node was built with a span, but this internal error does not carry it.
  EXPECT_FALSE(c.error().span);
}

TEST(Eval, Assignments) {
  Fixture f;
  EXPECT_EQ(int_of(*eval(*assign("a", num(3)), f.ctx, nullptr)), 3);
  EXPECT_EQ(int_of(*f.env.get("a")), 3);
  // LocalDefault leaves a bound name alone and still yields the value.
  EXPECT_EQ(int_of(*eval(*assign("a", num(4), Scope::LocalDefault), f.ctx, nullptr)), 4);
  // The evaluation above returned 4 although a stays 3, so the result of a LocalDefault assignment
  // cannot be used to tell what the name holds.
  EXPECT_EQ(int_of(*f.env.get("a")), 3);
  // A quad name that is no system variable is stored like any name.
  ASSERT_TRUE(eval(*assign("⎕FOO", num(8)), f.ctx, nullptr));
  EXPECT_EQ(int_of(*f.env.get("⎕FOO")), 8);
  auto bad = eval(*assign("b_7_", num(1), Scope::Local, sp(0, 4)), f.ctx, nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().msg, "there is no locale 7, so b_7_ names nothing");
  EXPECT_FALSE(f.env.get("b_7_"));
}

TEST(Eval, RefusedPrintPrecisionChangesNothing) {
  Fixture f(true);
  // Gives the variable a known value first, so the check after the refusal can tell an untouched
  // variable from one overwritten with 0. It requires that the value is judged before it is
  // stored.
  f.env.set_global("⎕PP", Array::scalar_i64(6));
  auto r = eval(*assign("⎕PP", num(0)), f.ctx, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(int_of(*f.env.get("⎕PP")), 6);
  EXPECT_EQ(f.ctx.cfg.display.precision, 6);
  ASSERT_TRUE(eval(*assign("⎕PP", num(20)), f.ctx, nullptr));
  EXPECT_EQ(int_of(*f.env.get("⎕PP")), 20);  // the variable keeps what was assigned
  EXPECT_EQ(f.ctx.cfg.display.precision, 17);
}

TEST(Eval, DistributedAssignment) {
  // by_items decides how a value of rank 2 is treated: off, it is refused; on, it is split into
  // its items.
  auto many = [](std::vector<std::string> names, Array v, bool by_items) {
    return Expr::make(sp(0, 3), Expr::AssignMany{std::move(names), Expr::make({}, Expr::Const{std::move(v)}),
                                                 Scope::Local, by_items});
  };
  {
    Fixture f;
    // A scalar has no length to match, so it goes to each of the names.
    ASSERT_TRUE(eval(*many({"a", "b", "c"}, Array::scalar_i64(4), false), f.ctx, nullptr));
    for (auto n : {"a", "b", "c"}) EXPECT_EQ(int_of(*f.env.get(n)), 4);
  }
  {
    Fixture f;
    Vec<Array> boxes;
    for (int64_t i = 1; i <= 3; ++i) boxes.push_back(Array::scalar_i64(10 * i));  // box contents
    Array v = Array::from_vec<Array>(std::move(boxes));
    auto r = eval(*many({"a", "b", "c"}, v, false), f.ctx, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->shape, Shape::list(3));  // the whole right-hand value
    EXPECT_EQ(int_of(*f.env.get("b")), 20);  // opened
  }
  {
    Fixture f;
    Array m = Array::from_vec<int64_t>(Vec<int64_t>{1, 2, 3, 4, 5, 6}, Shape{2, 3});
    auto r = eval(*many({"a", "b"}, m, false), f.ctx, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Rank);
    EXPECT_EQ(r.error().msg, "distributed assignment to 2 names takes a scalar or a vector, not a rank-2 value");
    // Split by items, the 2 by 3 table gives two rows for two names: a gets 1 2 3 and b gets 4 5
    // 6, so the first element of b is 4.
    ASSERT_TRUE(eval(*many({"a", "b"}, m, true), f.ctx, nullptr));
    EXPECT_EQ(f.env.get("b")->elems<int64_t>()[0], 4);
  }
  {
    Fixture f;
    auto r = eval(*many({"a", "b", "c"}, Array::from_i64(Vec<int64_t>{1, 2}), false), f.ctx, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Length);
    EXPECT_EQ(r.error().msg, "distributed assignment to 3 names from 2 value(s)");
    EXPECT_EQ(r.error().span, sp(0, 3));
    // The lengths must be compared before the first name is bound; otherwise a would already hold
    // 1 when the error is raised.
    EXPECT_FALSE(f.env.get("a"));  // nothing bound
  }
}

TEST(Eval, IndexedAssignmentReadsItsValueBeforeItsName) {
  Fixture f;
  auto amend = [](ExprPtr value) {
    // The single null slot stands for an index left out, so no index expression can fail and the
    // order of value and name is the one thing under test.
    ExprList slots;
    slots.push_back(nullptr);
    return Expr::make(sp(2, 6), Expr::AmendIndex{"m", std::move(slots), std::move(value), 0, Scope::Local});
  };
  // The right-hand side fails before the missing name is looked for.
  auto r = eval(*amend(name("nope")), f.ctx, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "undefined name: nope");
  r = eval(*amend(num(1)), f.ctx, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "undefined name: m");
  EXPECT_EQ(r.error().span, sp(2, 6));
}

TEST(Eval, Definitions) {
  Fixture f;
  f.env.assign("f", Array::scalar_i64(1), Scope::Global);
  auto r = eval(*Expr::make({}, Expr::VerbDef{"f", const_verb(1)}), f.ctx, nullptr);
  ASSERT_TRUE(r);
  // A definition has no value of its own; eval answers a 0 in its place, which eval_stmt leaves
  // out of its result.
  EXPECT_EQ(int_of(*r), 0);
  EXPECT_FALSE(f.env.get("f"));  // the noun was erased
  EXPECT_TRUE(f.env.verb("f"));
  ASSERT_TRUE(eval(*Expr::make({}, Expr::ModDef{"adv", "1 : 'u'", false, nullptr}), f.ctx, nullptr));
  // Class 1 is an adverb in J's numbering of name classes, matching the false given for the third
  // field.
  EXPECT_EQ(f.env.name_class("adv"), 1);
  EXPECT_EQ(int_of(*eval(*Expr::make({}, Expr::Elided{}), f.ctx, nullptr)), 0);
}

TEST(Eval, Print) {
  // Writes the value and the precision it was given, so the expected text shows both which array
  // was printed and that the context's display options reached the formatter.
  set_formatter([](const Array& a, const DisplayOptions& d) {
    return "<" + std::to_string(a.elems<int64_t>()[0]) + "@" + std::to_string(d.precision) + ">";
  });
  Fixture f;
  // In a dyad the right argument is evaluated (and prints) first.
  auto pr = [](int64_t v, bool bare) { return Expr::make({}, Expr::PrintPass{num(v), bare}); };
  auto r = eval(*pr(3, false), f.ctx, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(int_of(*r), 3);
  // With bare off, the text ends in a line feed; the next print has it on and adds none.
  EXPECT_EQ(f.out, "<3@6>\n");
  ASSERT_TRUE(eval(*pr(4, true), f.ctx, nullptr));
  EXPECT_EQ(f.out, "<3@6>\n<4@6>");
  f.out.clear();
  ASSERT_TRUE(eval(*Expr::make({}, Expr::Dyad{const_verb(0), pr(1, true), pr(2, true)}), f.ctx, nullptr));
  EXPECT_EQ(f.out, "<2@6><1@6>");
  // The formatter is set outside the fixture, so it has to be cleared by hand or it would stay in
  // place for later tests.
  set_formatter(nullptr);
}

TEST(Eval, Input) {
  Fixture f;
  auto in = Expr::make(sp(0, 1), Expr::Input{false});
  auto none = eval(*in, f.ctx, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().msg, "this expression reads input, and this run has no input source attached");
  int calls = 0;
  // The callback answers one line and then nullopt, which means the end of input. That is a
  // different state from having no callback, and each has its own message.
  f.ctx.input = [&calls]() -> std::optional<std::string> {
    if (calls++ == 0) return std::string("h\xc3\xa9");
    return std::nullopt;
  };
  auto line = eval(*in, f.ctx, nullptr);
  ASSERT_TRUE(line);
  // The line has three bytes, but the last two form one UTF-8 character, so the result has two
  // elements.
  EXPECT_EQ(line->shape, Shape::list(2));
  EXPECT_EQ(line->elems<char32_t>()[1], U'\u00e9');
  auto end = eval(*in, f.ctx, nullptr);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().msg, "the input has ended: there is no line to read");
}

TEST(Eval, FoldConst) {
  auto cfg = verb::EvalCfg::for_fold(Rules::defaults());
  EXPECT_EQ(int_of(*fold_const(*num(5), cfg)), 5);
  // A name has no value until the program runs, so it cannot be folded.
  EXPECT_FALSE(fold_const(*name("x"), cfg));
  // One operand that cannot be folded stops the whole dyad, even though its verb holds a constant.
  EXPECT_FALSE(fold_const_closed(*Expr::make({}, Expr::Dyad{const_verb(1), name("x"), num(2)})));
  // Its value is known, but folding an assignment away would lose the binding, so it has to stay a
  // node.
  EXPECT_FALSE(fold_const_closed(*assign("a", num(1))));
}

TEST(Loop, StatementShyness) {
  Fixture f;
  auto out = eval_stmt(*assign("a", num(2)), f.ctx, nullptr);
  ASSERT_TRUE(out);
  EXPECT_EQ(int_of(*out->value), 2);
  EXPECT_TRUE(f.ctx.shy);
  out = eval_stmt(*name("a"), f.ctx, nullptr);
  EXPECT_FALSE(f.ctx.shy);
  // Set by hand: the statement before has left the flag off, and only a flag that is on can show
  // that a definition clears it.
  f.ctx.shy = true;
  out = eval_stmt(*Expr::make({}, Expr::VerbDef{"g", const_verb(1)}), f.ctx, nullptr);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->value);
  EXPECT_FALSE(f.ctx.shy);
  EXPECT_EQ(out->flow, Flow{});
}

TEST(Loop, Blocks) {
  Fixture f;
  // An empty block answers its initial value.
  auto e = run_block({}, Array::scalar_i64(9), f.ctx, nullptr);
  ASSERT_TRUE(e);
  EXPECT_EQ(int_of(*e->value), 9);
  EXPECT_EQ(e->flow.kind, Flow::Next);
  EXPECT_FALSE(run_block({}, std::nullopt, f.ctx, nullptr)->value);

  // The flag follows the last statement that yields a value. Here a plain name comes last and
  // turns it off, and in the next block an assignment comes last and turns it on.
  auto b1 = run_block(list_of(assign("a", num(1)), name("a")), std::nullopt, f.ctx, nullptr);
  EXPECT_EQ(int_of(*b1->value), 1);
  EXPECT_FALSE(f.ctx.shy);
  auto b2 = run_block(list_of(name("a"), assign("b", num(2))), std::nullopt, f.ctx, nullptr);
  EXPECT_EQ(int_of(*b2->value), 2);
  EXPECT_TRUE(f.ctx.shy);

  // A definition yields nothing: the value and the shy flag before it stay.
  auto b3 = run_block(list_of(assign("c", num(3)), Expr::make({}, Expr::VerbDef{"g", const_verb(1)})),
                      std::nullopt, f.ctx, nullptr);
  EXPECT_EQ(int_of(*b3->value), 3);
  EXPECT_TRUE(f.ctx.shy);

  // An error ends the block at once.
  auto b4 = run_block(list_of(name("nope"), assign("d", num(4))), std::nullopt, f.ctx, nullptr);
  ASSERT_FALSE(b4);
  // The failing statement stands first, so d exists only if the block went on after the error.
  EXPECT_FALSE(f.env.get("d"));
}

TEST(Loop, EmptyResult) {
  Array e = empty_result();
  EXPECT_EQ(e.shape, (Shape{0, 0}));
  EXPECT_EQ(e.dtype(), DType::I64);
}

// ---- runs

TEST(Run, ArgumentCount) {
  auto none = program(Lang::J, {});
  auto r0 = none->run_detail_on_io(nullptr, {}, {}, {});
  ASSERT_TRUE(r0);
  EXPECT_FALSE(r0->value);  // no statements, no value
  auto r1 = none->run_detail_on_io(nullptr, {Array::scalar_i64(1)}, {}, {});
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().kind, ErrorKind::Value);
  EXPECT_EQ(r1.error().msg, "this program takes no arguments, and was given 1");
  // The mistake lies in the call and not in the source, so there is no span to point at.
  EXPECT_FALSE(r1.error().span);

  std::vector<ExprPtr> body;
  // Parameters are counted from 0, so this reads y, and the run with 1 and 2 answers 2.
  body.push_back(Expr::make({}, Expr::Param{1}));
  auto two = program(Lang::J, std::move(body), {"x", "y"});
  auto r2 = two->run_detail_on_io(nullptr, {Array::scalar_i64(1)}, {}, {});
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().msg, "this program takes one value for each of x, y, and was given 1");
  auto r3 = two->run_detail_on_io(nullptr, {Array::scalar_i64(1), Array::scalar_i64(2)}, {}, {});
  ASSERT_TRUE(r3);
  EXPECT_EQ(int_of(*r3->value), 2);
}

TEST(Run, ResultRules) {
  std::vector<ExprPtr> s1;
  s1.push_back(num(1));
  s1.push_back(assign("a", num(2)));
  auto p1 = program(Lang::J, std::move(s1));
  auto r1 = p1->run_detail_on_io(nullptr, {}, {}, {});
  ASSERT_TRUE(r1);
  // The last statement is an assignment, so the run has no value; the 1 from the statement before
  // must not come back as the result.
  EXPECT_FALSE(r1->value);
  EXPECT_FALSE(r1->shy);

  std::vector<ExprPtr> s2;
  s2.push_back(assign("a", num(2)));
  s2.push_back(name("a"));
  auto r2 = program(Lang::J, std::move(s2))->run_detail_on_io(nullptr, {}, {}, {});
  EXPECT_EQ(int_of(*r2->value), 2);

  // A print clears the current result although it passes its value on.
  set_formatter([](const Array&, const DisplayOptions&) { return std::string("p"); });
  std::vector<ExprPtr> s3;
  s3.push_back(num(5));
  s3.push_back(Expr::make({}, Expr::PrintPass{num(6), false}));
  std::string out;
  auto r3 = program(Lang::J, std::move(s3))->run_detail_on_io(nullptr, {}, [&out](std::string_view t) { out += t; }, {});
  ASSERT_TRUE(r3);
  EXPECT_FALSE(r3->value);
  EXPECT_EQ(out, "p\n");

  // An error ends the run; output already written stays written.
  out.clear();
  std::vector<ExprPtr> s4;
  s4.push_back(Expr::make({}, Expr::PrintPass{num(6), true}));
  s4.push_back(name("nope"));
  s4.push_back(Expr::make({}, Expr::PrintPass{num(7), true}));
  auto r4 = program(Lang::J, std::move(s4))->run_detail_on_io(nullptr, {}, [&out](std::string_view t) { out += t; }, {});
  ASSERT_FALSE(r4);
  // The first print is bare, so there is no line feed, and the print after the failing name must
  // not have run: that would give "pp".
  EXPECT_EQ(out, "p");
  set_formatter(nullptr);
}

TEST(Run, AplSystemVariables) {
  std::vector<ExprPtr> s;
  s.push_back(name("⎕RL"));
  auto rl = program(Lang::Apl, std::move(s))->run_detail_on_io(nullptr, {}, {}, {});
  ASSERT_TRUE(rl) << rl.error().debug();
  // The variable can be read without an assignment before it, so an APL run must fill in its
  // system variables before the first statement.
  EXPECT_EQ(int_of(*rl->value), 16807);

  std::vector<ExprPtr> pp;
  pp.push_back(assign("⎕PP", num(3)));
  pp.push_back(name("⎕PP"));
  auto r = program(Lang::Apl, std::move(pp))->run_detail_on_io(nullptr, {}, {}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(int_of(*r->value), 3);
  // The result carries the display settings as the program left them, so the host shows the value
  // with the precision the program chose and not with the default of 6.
  EXPECT_EQ(r->display.precision, 3);

  // J has no system variables.
  std::vector<ExprPtr> j;
  j.push_back(name("⎕PP"));
  EXPECT_FALSE(program(Lang::J, std::move(j))->run_detail_on_io(nullptr, {}, {}, {}));
}

TEST(Run, RandomLinkEndsWithTheRun) {
  // Keeps this thread's link as it was before the test, since the test sets one itself further
  // down.
  rng::LinkGuard guard;
  std::vector<ExprPtr> s;
  s.push_back(assign("⎕RL", num(7)));
  auto p = program(Lang::Apl, std::move(s));
  ASSERT_TRUE(p->run_detail_on_io(nullptr, {}, {}, {}));
  // No link was set before the run, so none may remain after it; a leftover seed would make later
  // random numbers on this thread repeat.
  EXPECT_FALSE(rng::link());

  std::vector<ExprPtr> f;
  f.push_back(assign("⎕RL", num(7)));
  f.push_back(name("nope"));
  ASSERT_FALSE(program(Lang::Apl, std::move(f))->run_detail_on_io(nullptr, {}, {}, {}));
  // The same holds when the run ends in an error after the link was set, so the restoring must not
  // depend on reaching the last statement.
  EXPECT_FALSE(rng::link());

  // A run inside another (from a callback) leaves the outer run's link as it was.
  ASSERT_TRUE(rng::set_link(99));
  ASSERT_TRUE(p->run_detail_on_io(nullptr, {}, {}, {}));
  ASSERT_TRUE(rng::link());
  // The draw must be the first one for seed 99. It shows that the inner run, which seeded its own
  // link with 7, neither replaced the outer generator nor took a number from it.
  EXPECT_EQ(rng::link()->next(), std::mt19937(99)());
}

// The host's interrupt function is asked at the first statement, then at every 64th.
TEST(Run, Interrupt) {
  std::vector<ExprPtr> s;
  // 100 statements are enough for a second asking and too few for a third. The function answers
  // true the second time, so the run must stop there.
  for (int i = 0; i < 100; ++i) s.push_back(assign("a", num(i)));
  int asked = 0;
  auto r = program(Lang::J, std::move(s))->run_detail_on_io(nullptr, {}, {}, {}, [&asked] { return ++asked == 2; });
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_interrupt(r.error()));
  EXPECT_EQ(asked, 2);
}

TEST(Run, TraceRecordsNodes) {
  std::vector<ExprPtr> s;
  s.push_back(assign("a", Expr::make({}, Expr::Const{Array::from_i64(Vec<int64_t>{1, 2, 3})})));
  s.push_back(name("missing"));
  auto p = program(Lang::J, std::move(s));
  TraceResult t = p->trace({}, {}, nullptr);
  // The second statement fails, so there is no outcome, yet the recorder is still returned with
  // the notes gathered up to that point.
  ASSERT_FALSE(t.outcome);
  // Notes are keyed by the address of the node, so they have to be looked up with the nodes of
  // this very program; a clone of the tree would find nothing.
  const Expr* stmt = p->statements[0].get();
  const Expr* rhs = stmt->get_if<Expr::Assign>()->value.get();
  ASSERT_TRUE(t.recorder.count(stmt));
  ASSERT_TRUE(t.recorder.count(rhs));
  const Note& n = t.recorder.at(rhs);
  EXPECT_EQ(n.dims, std::vector<uint64_t>{3});
  EXPECT_EQ(n.dtype, static_cast<uint8_t>(DType::I64));
  EXPECT_EQ(n.kernel, 2);
  EXPECT_EQ(n.reason, 6);
  EXPECT_FALSE(n.placement);
  EXPECT_FALSE(t.recorder.count(p->statements[1].get()));  // failed: no note
}

TEST(Loop, ConditionTruth) {
  struct Case {
    Array value;
    bool truth;
  };
  const double nan = std::nan("");
  // False means that the first element equals zero. An empty value has no such element and counts
  // as true, NaN is true because it is not equal to zero, a complex number is true if either part
  // is not zero, and a character goes by its code.
  std::vector<Case> cases = {
      {Array::empty(DType::I64), true},
      {Array::scalar_i64(0), false},
      {Array::scalar_i64(-2), true},
      {Array::scalar_bool(false), false},
      {Array::scalar_f64(0.0), false},
      {Array::scalar_f64(nan), true},
      {Array::scalar(Complex{0.0, 0.0}), false},
      {Array::scalar(Complex{0.0, nan}), true},
      {Array::scalar_char(U'\0'), false},
      {Array::scalar_char(U'a'), true},
      {Array::from_i64(Vec<int64_t>{0, 1}), false},  // the first element decides
  };
  for (const auto& c : cases) {
    auto r = is_true(c.value, {});
    ASSERT_TRUE(r) << c.value.debug();
    EXPECT_EQ(*r, c.truth) << c.value.debug();
  }
  // A box or a symbol has no zero to compare with, so it is an error with the condition's span
  // rather than true or false.
  auto boxed = is_true(Array::boxed(Array::scalar_i64(1)), sp(1, 2));
  ASSERT_FALSE(boxed);
  EXPECT_EQ(boxed.error().msg, "a condition must be numeric, not boxed");
  EXPECT_EQ(boxed.error().span, sp(1, 2));
  auto sym = is_true(Array::scalar(Symbol{3}), {});
  ASSERT_FALSE(sym);
  EXPECT_EQ(sym.error().msg, "a condition must be numeric, not a symbol");
}

// ---- J end to end

TEST(J, CompileAndRun) {
  struct Case {
    std::string src;
    std::vector<int64_t> args;
    std::string shown;  // the value's display, "<none>", or the rendered error
  };
  // J evaluates from right to left without precedence: with x = 1 and y = 5, {x} + 2 * {y} is 1 +
  // 10 = 11. A program that ends in an assignment shows no value. The error for a wrong argument
  // count has no span, so unlike the undefined name it is rendered without an excerpt and carets.
  const std::vector<Case> cases = {
      {"1+2", {}, "3"},
      {"a=. 5\na*2", {}, "10"},
      {"x=: 3 4", {}, "<none>"},
      {"x=: 3 4\nx", {}, "3 4"},
      {"{x} + 2 * {y}", {1, 5}, "11"},
      {"{x} + {x}", {4}, "8"},
      {"nope + 1", {}, "value error: undefined name: nope\n  nope + 1\n  ^^^^"},
      {"1\n2", {3}, "value error: this program takes no arguments, and was given 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    auto p = frontend::compile(Lang::J, c.src, Dialect{});
    ASSERT_TRUE(p) << p.error().render(c.src);
    std::vector<Array> args;
    for (auto a : c.args) args.push_back(Array::scalar_i64(a));
    auto r = (*p)->run_detail_on_io(nullptr, args, {}, {});
    // An error is rendered against the source kept in the program, since its spans are offsets
    // into that text.
    std::string shown = !r ? r.error().render((*p)->source)
                           : r->value ? fmt::format_array(*r->value, r->display) : "<none>";
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(J, DepthLimitAtCompile) {
  // Builds n negations in front of a 1, which parse to n + 1 nested levels, the source form of
  // monad_chain.
  auto chain = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "- ";
    return s + "1";
  };
  auto ok = frontend::compile(Lang::J, chain(399), Dialect{});
  ASSERT_TRUE(ok);
  auto r = (*ok)->run_detail_on_io(nullptr, {}, {}, {});
  ASSERT_TRUE(r) << r.error().debug();
  // 399 is odd, so the negations leave -1. An even count would give back 1, which could not be
  // told from a chain that was never applied.
  EXPECT_EQ(r->value->elems<int64_t>()[0], -1);
  // The line "2" and its line feed take two characters, so the refused statement starts at offset
  // 2; a span counted from the start of its own line would say 0.
  std::string deep = "2\n" + chain(400);
  auto bad = frontend::compile(Lang::J, deep, Dialect{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::Limit);
  EXPECT_EQ(bad.error().msg, "this program nests more than 400 applications deep");
  ASSERT_TRUE(bad.error().span);
  EXPECT_EQ(bad.error().span->start, 2u);  // the second statement
}

// ---- the nesting count reached through an environment

// An environment answers the count of the thread that uses it, also when
// another thread made it.
TEST(EnvNesting, CountIsTheUsingThreads) {
  verb::Env env;
  EXPECT_EQ(env.nesting_count(), verb::nesting_count());
  uint32_t* seen = nullptr;
  uint32_t* own = nullptr;
  // The environment was made on the main thread and is asked here on another. Joining before the
  // comparison makes the two pointers written by the lambda visible and final.
  std::thread([&] {
    seen = env.nesting_count();
    own = verb::nesting_count();
  }).join();
  EXPECT_EQ(seen, own);
  // Only the addresses are compared. The thread behind seen has ended, so the pointer must not be
  // read.
  EXPECT_NE(seen, env.nesting_count());
}

// A guard made through a context counts the same count as one made without.
TEST(EnvNesting, GuardsShareTheThreadsCount) {
  verb::Env env;
  verb::Ctx ctx = verb::Ctx::detached(verb::EvalCfg::for_run(Rules{}, DisplayOptions{}), env);
  // The count is taken at the start rather than assumed to be 0, so the test checks just the
  // change made by its own guards.
  const uint32_t before = verb::nesting();
  {
    const verb::NestingGuard a(ctx);
    const verb::NestingGuard b;
    // One guard goes through the context and one does not. If they kept separate counts, this
    // would be before + 1.
    EXPECT_EQ(verb::nesting(), before + 2);
  }
  // The guards give their counts back when the inner block closes, which is why they are declared
  // in a scope of their own.
  EXPECT_EQ(verb::nesting(), before);
}
