// Amendment in place: a y nothing else holds is written where it lies, a
// shared one is copied first, and a name's only copy is amended in place.
#include <gtest/gtest.h>

#include "ir/compile.h"
#include "ir/eval.h"
#include "ir/program.h"
#include "ir/rules.h"
#include "verb/core/ctx.h"
#include "verb/core/env.h"
#include "verb/select/amend.h"

using namespace rarare;

namespace {

const void* block_of(const Array& a) { return a.data.buf<int64_t>().block_id(); }

Array iota(int64_t n) {
  Vec<int64_t> v(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
  return Array::from_i64(std::move(v));
}

}  // namespace

TEST(Amend, WritesAnUnsharedArgumentInPlace) {
  Array y = iota(100);
  const void* before = block_of(y);
  auto r = verb::amend_into(Array::scalar_i64(3), Array::scalar_i64(-1), std::move(y), NearInt::relative(), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(block_of(*r), before);
  EXPECT_EQ(r->elems<int64_t>()[3], -1);
}

TEST(Amend, CopiesAnArgumentHeldElsewhere) {
  const Array y = iota(100);
  auto r = verb::amend(Array::scalar_i64(3), Array::scalar_i64(-1), y, NearInt::relative(), {});
  ASSERT_TRUE(r);
  EXPECT_NE(block_of(*r), block_of(y));
  EXPECT_EQ(y.elems<int64_t>()[3], 3);
  EXPECT_EQ(r->elems<int64_t>()[3], -1);
}

TEST(Amend, AFailedAmendLeavesItsArgument) {
  Array y = iota(10);
  const void* before = block_of(y);
  auto r = verb::amend_into(Array::scalar_i64(30), Array::scalar_i64(-1), std::move(y), NearInt::relative(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(block_of(y), before);
  EXPECT_EQ(y.count(), 10u);
}

// The block of `a` after each statement of the program.
std::vector<const void*> blocks_of_a(ir::Lang lang, std::string_view src) {
  auto p = frontend::compile(lang, src, ir::Dialect{});
  EXPECT_TRUE(p);
  const verb::EvalCfg cfg = verb::EvalCfg::for_run((*p)->rules, ir::DisplayOptions::for_lang(lang, (*p)->rules));
  // Statement by statement, letting go of each value as the statement loop does.
  verb::Env env2;
  verb::Ctx ctx2(cfg, env2, [](std::string_view) {});
  std::vector<const void*> out;
  std::optional<Array> held;
  for (const auto& s : (*p)->statements) {
    held.reset();
    auto o = ir::eval_stmt(*s, ctx2, nullptr);
    EXPECT_TRUE(o);
    if (o && o->value) held = std::move(o->value);
    auto a = env2.get("a");
    out.push_back(a ? block_of(*a) : nullptr);
  }
  return out;
}

TEST(Amend, ANamesOnlyCopyIsAmendedInPlace) {
  auto j = blocks_of_a(ir::Lang::J, "a =: i. 1000\na =: 5 (3)} a\na =: 7 (1 2)} a");
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0], j[1]);
  EXPECT_EQ(j[1], j[2]);
  auto apl = blocks_of_a(ir::Lang::Apl, "a←⍳1000\na[3]←5\na[1 2]←7");
  ASSERT_EQ(apl.size(), 3u);
  EXPECT_EQ(apl[0], apl[1]);
  EXPECT_EQ(apl[1], apl[2]);
}

TEST(Amend, ANameSharedWithAnotherIsCopied) {
  auto j = blocks_of_a(ir::Lang::J, "a =: b =: i. 1000\na =: 5 (3)} a");
  ASSERT_EQ(j.size(), 2u);
  EXPECT_NE(j[0], j[1]);
}
