// The chain analysis of dyadic cells: which verbs it takes whole and which it leaves to the cell loop.
#include <gtest/gtest.h>

#include <cmath>

#include "ir/rules.h"
#include "verb/core/ctx.h"
#include "verb/core/env.h"
#include "verb/core/rank.h"
#include "verb/core/scalar_cells.h"
#include "verb/core/verb.h"

using namespace rarare;
using namespace rarare::verb;

namespace {

const Span kSpan{0, 1};

VerbPtr right() { return Verb::prim("]", MonadTag::Same, DyadTag::Right, {kInfRank, kInfRank, kInfRank}); }
VerbPtr left() { return Verb::prim("[", MonadTag::Same, DyadTag::Left, {kInfRank, kInfRank, kInfRank}); }
VerbPtr plus() {
  return Verb::prim("+", MonadOp::scalar(ScalarMonad::Conj), DyadOp::scalar(ScalarDyad::Add), {0, 0, 0});
}
VerbPtr times() {
  return Verb::prim("*", MonadOp::scalar(ScalarMonad::Signum), DyadOp::scalar(ScalarDyad::Mul), {0, 0, 0});
}
VerbPtr identity_power() { return Verb::make(Verb::PowerN{right(), power::Times{1}}); }

struct Session {
  Env env;
  Ctx ctx;
  Session() : ctx(EvalCfg::for_run(ir::Rules::defaults(), ir::DisplayOptions{}), env, [](std::string_view) {}) {}

  std::optional<Array> chain(const Verb& u, const Array& x, const Array& y) {
    auto ag = agree(x.shape, y.shape, false, kSpan);
    EXPECT_TRUE(ag.has_value());
    return try_scalar_chain_dyad(u, x, y, x.rank(), y.rank(), *ag, ctx, kSpan);
  }
};

Array floats(Vec<double> v) { return Array::from_vec<double>(std::move(v), Shape::list(3)); }

}  // namespace

TEST(ScalarCells, DyadicChainsRunWholeAndWrappedOnesDecline) {
  Session run;
  const Array x = floats({1.5, -0.0, 3}), y = floats({2, 4, -8});
  // (] x) + (] y): a chain; with an identity power on each side, not one.
  auto whole = run.chain(*Verb::make(Verb::Compose{plus(), right()}), x, y);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->to_f64_vec()->at(2), -5.0);
  EXPECT_FALSE(run.chain(*Verb::make(Verb::Compose{plus(), identity_power()}), x, y).has_value());
  EXPECT_FALSE(run.chain(*Verb::make(Verb::Beside{plus(), identity_power()}), x, y).has_value());
  EXPECT_TRUE(run.chain(*Verb::make(Verb::Fork{left(), plus(), right()}), x, y).has_value());
}

TEST(ScalarCells, NaNsAndOneSidedAtomsDecline) {
  Session run;
  const Array x = floats({1, std::nan(""), 3}), y = floats({2, 4, 8});
  // A J product beside a NaN answers by the count of atoms in its call; a sum does not.
  EXPECT_FALSE(run.chain(*times(), x, y).has_value());
  EXPECT_TRUE(run.chain(*plus(), x, y).has_value());
  // An atom beside a list of cells: [ keeps the atom, so each cell's result is an atom.
  const Array a = Array::from_vec<double>(Vec<double>{1, 2, 3}, Shape::list(3));
  const Array t = Array::from_vec<double>(Vec<double>{1, 2, 3, 4, 5, 6}, Shape({3, 2}));
  auto ag = agree(std::span<const Dim>(a.shape.begin(), 1), std::span<const Dim>(t.shape.begin(), 1), a.shape,
                  t.shape, false, kSpan);
  ASSERT_TRUE(ag.has_value());
  EXPECT_FALSE(try_scalar_chain_dyad(*left(), a, t, 1, 1, *ag, run.ctx, kSpan).has_value());
  EXPECT_TRUE(try_scalar_chain_dyad(*plus(), a, t, 1, 1, *ag, run.ctx, kSpan).has_value());
}
