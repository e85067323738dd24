// APL definitions below the Python surface: dfn ids across threads, the
// line numbers and scopes of tradfn bodies, and chained conditions.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "frontend/apl/operands.h"
#include "frontend/mod.h"
#include "ir/compile.h"
#include "verb/core/calls.h"
#include "verb/core/ctx.h"
#include "verb/core/env.h"
#include "verb/core/verb.h"

namespace rarare::frontend::apl {
namespace {

using ir::Expr;
using verb::Verb;

// Checks how APL definitions are parsed by reading the expression tree itself, then calls
// ir::with_operands and built_power directly on verbs made by hand. Source goes through parsed()
// to a list of statements, and def_of() takes the explicit definition out of one of them, so a
// test can compare ids, body statements, line numbers and scopes.
ir::Rules apl_rules() { return *ir::Dialect{}.rules(true); }

// A source that does not parse records its message as a test failure and gives back an empty list,
// so callers check the size before they index.
std::vector<ir::ExprPtr> parsed(const std::string& src) {
  auto r = parse(ir::SourceParts::from_source(src), apl_rules());
  EXPECT_TRUE(r) << src << ": " << (r ? "" : r.error().msg);
  return r ? std::move(*r) : std::vector<ir::ExprPtr>{};
}

// The expression must be a definition whose verb is Explicit. The reference points into the tree,
// so the statements must outlive its use.
const ir::ExplicitDef& def_of(const ir::ExprPtr& e) {
  const auto* d = e->get_if<Expr::VerbDef>();
  EXPECT_NE(d, nullptr);
  const auto* x = d->verb->get_if<Verb::Explicit>();
  EXPECT_NE(x, nullptr);
  return *x->def;
}

// Each fresh thread compiling its first dfn must still draw a new id.
TEST(AplDefs, DfnIdsAreUniqueAcrossThreads) {
  uint64_t ids[2] = {0, 0};
  // Each thread is joined before the next one starts, so the two writes to ids cannot race. A
  // counter kept per thread would hand both threads the same first id, which the last check would
  // catch.
  for (uint64_t& id : ids) {
    std::thread t([&] {
      auto stmts = parsed("f←{⍵}");
      // An id left at 0 marks a parse that did not give one statement.
      if (stmts.size() == 1) id = def_of(stmts[0]).id;
    });
    t.join();
  }
  EXPECT_NE(ids[0], 0u);
  EXPECT_NE(ids[0], ids[1]);
}

TEST(AplDefs, NestedDfnListsItsEnclosingDfn) {
  auto stmts = parsed("f←{g←{⍵} ⋄ g ⍵}");
  ASSERT_EQ(stmts.size(), 1u);
  const ir::ExplicitDef& outer = def_of(stmts[0]);
  ASSERT_EQ(outer.body.size(), 2u);
  // The first body statement is g←{⍵}, itself a definition, so def_of works on it as on the outer
  // one.
  const ir::ExplicitDef& inner = def_of(outer.body[0]);
  ASSERT_EQ(inner.enclosing.size(), 1u);
  EXPECT_EQ(inner.enclosing[0], outer.id);
}

TEST(AplDefs, TradfnLinesAndScopes) {
  auto stmts = parsed("∇R←F X;T\n:If X\nT←X\n:EndIf\nR←T+G←1\n∇");
  ASSERT_EQ(stmts.size(), 1u);
  const ir::ExplicitDef& d = def_of(stmts[0]);
  ASSERT_EQ(d.lines, (std::vector<size_t>{1, 4}));
  const auto* r = d.body[1]->get_if<Expr::Assign>();
  ASSERT_NE(r, nullptr);
  // R is named in the header as the result, so its assignment is local; G appears nowhere in the
  // header, so its assignment is global.
  EXPECT_EQ(r->scope, ir::Scope::Local);
  const auto* sum = r->value->get_if<Expr::Dyad>();
  ASSERT_NE(sum, nullptr);
  // APL reads right to left, so G←1 is the right argument of the +.
  const auto* g = sum->y->get_if<Expr::Assign>();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->scope, ir::Scope::Global);
}

TEST(AplDefs, AndIfOrIfChainLeftToRight) {
  auto stmts = parsed(":If a\n:AndIf b\n:OrIf c\n1\n:EndIf");
  ASSERT_EQ(stmts.size(), 1u);
  const auto* c = stmts[0]->get_if<Expr::Control>();
  ASSERT_NE(c, nullptr);
  const auto* node = std::get_if<ir::Control::If>(&c->control->node);
  ASSERT_NE(node, nullptr);
  // ((a and b) or c): an If whose test is the If of a and b.
  const auto& test = (*node->arms[0].test)[0];
  const auto* outer = std::get_if<ir::Control::If>(&test->get_if<Expr::Control>()->control->node);
  ASSERT_NE(outer, nullptr);
  // The "or" is carried by the otherwise branch: c is reached only when the test of a and b does
  // not hold.
  ASSERT_TRUE(outer->otherwise);
  EXPECT_NE((*outer->otherwise)[0]->get_if<Expr::Name>(), nullptr);  // c
  const auto& inner = (*outer->arms[0].test)[0];
  EXPECT_NE(inner->get_if<Expr::Control>(), nullptr);  // a and b
}

// A failed call leaves ⍺⍺, ⍵⍵ and ∇∇ as they were before it.
TEST(AplDefs, OperandsComeBackAfterAFailedCall) {
  // nope is bound to nothing, so the body fails with a Value error after the operands are set.
  auto stmts = parsed("o←{⍺⍺ nope}");
  ASSERT_EQ(stmts.size(), 1u);
  const auto* named = stmts[0]->get_if<Expr::VerbDef>()->verb->get_if<Verb::UserDerived>();
  ASSERT_NE(named, nullptr);
  verb::VerbPtr neg = Verb::prim("-", verb::MonadOp::scalar(verb::ScalarMonad::Neg), verb::DyadTag::None, {0, 0, 0});
  verb::VerbPtr before = Verb::prim("⊢", verb::MonadTag::Same, verb::DyadTag::Right, verb::kWholeRanks);
  Verb derived(Verb::UserDerived{named->def, verb::Operand::of_verb(neg), std::nullopt});

  verb::Env env;
  // One name starts as a verb and the other as a value, so the restore is checked for both kinds
  // of binding, and ∇∇ for a name that had none.
  env.define_verb("⍺⍺", before);
  env.set_global("⍵⍵", Array::scalar_i64(7));
  verb::Ctx ctx(verb::EvalCfg::for_run(apl_rules(), ir::DisplayOptions{}), env, [](std::string_view) {});
  auto r = ir::with_operands(derived, nullptr, Array::scalar_i64(1), ctx, Span{0, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Value);
  EXPECT_EQ(env.verb("⍺⍺"), before);
  EXPECT_EQ(env.verb("⍵⍵"), nullptr);
  EXPECT_EQ(env.verb("∇∇"), nullptr);
  ASSERT_TRUE(env.get("⍵⍵"));
  EXPECT_EQ(env.get("⍵⍵")->to_i64_vec()->at(0), 7);
  EXPECT_FALSE(env.get("⍺⍺"));
}

// The sign of the count picks the form: 3 becomes Times with n = 3, while -2 becomes Inverse with
// the magnitude, n = 2. A fraction such as 1.5 and an empty list are refused with different
// errors.
TEST(AplDefs, PowerCounts) {
  verb::VerbPtr f = Verb::prim("-", verb::MonadOp::scalar(verb::ScalarMonad::Neg), verb::DyadTag::None, {0, 0, 0});
  auto three = built_power(f, Array::scalar_i64(3), Span{0, 1}, apl_rules());
  ASSERT_TRUE(three);
  const auto* p = (*three)->get_if<Verb::PowerN>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::get<verb::power::Times>(p->power).n, 3u);
  auto inverse = built_power(f, Array::scalar_i64(-2), Span{0, 1}, apl_rules());
  ASSERT_TRUE(inverse);
  EXPECT_EQ(std::get<verb::power::Inverse>((*inverse)->get_if<Verb::PowerN>()->power).n, 2u);
  auto half = built_power(f, Array::scalar_f64(1.5), Span{0, 1}, apl_rules());
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().msg, "⍣ needs a whole number on its right");
  auto list = built_power(f, Array::empty(DType::I64), Span{0, 1}, apl_rules());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().kind, ErrorKind::NotYet);
}

}  // namespace
}  // namespace rarare::frontend::apl
