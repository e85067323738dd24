// The operator family from C++: structural equality of verbs, the depth bounds of the obverse and
// representation walks, the memo table's bound, and the purity of the verbs that read run state.
#include <gtest/gtest.h>
#include <pthread.h>

#include "frontend/j/spellings.h"
#include "gerund/gerund.h"
#include "ir/rules.h"
#include "verb/core/ctx.h"
#include "verb/core/env.h"
#include "verb/ops/ops.h"

using namespace rarare;
using namespace rarare::verb;

namespace {

const Span kSpan{0, 1};

VerbPtr P(std::string_view s) { return frontend::j::verb_for(s); }
VerbPtr bond(int64_t n, VerbPtr v) { return Verb::make(Verb::BondLeft{Array::scalar_i64(n), std::move(v)}); }

// >: applied k times as nested atops: a tree k levels deep.
VerbPtr deep(size_t k) {
  VerbPtr v = P(">:");
  for (size_t i = 0; i < k; ++i) v = atop(P(">:"), v);
  return v;
}

// Runs f on a thread with a 256 MiB stack: freeing a tree 100,000 atops deep
// recurses once a level, and instrumented builds have large frames.
template <class F>
void on_big_stack(F f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{256} << 20);
  pthread_t t;
  void* (*body)(void*) = [](void* p) -> void* {
    (*static_cast<F*>(p))();
    return nullptr;
  };
  const int rc = pthread_create(&t, &attr, body, &f);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(rc, 0);
  pthread_join(t, nullptr);
}

TEST(Ops, SameVerbComparesNouns) {
  EXPECT_TRUE(same_verb(*bond(3, P("+")), *bond(3, P("+"))));
  EXPECT_FALSE(same_verb(*bond(3, P("+")), *bond(5, P("+"))));
  EXPECT_FALSE(same_verb(*bond(3, P("+")), *bond(3, P("-"))));
  on_big_stack([] { EXPECT_TRUE(same_verb(*deep(100000), *deep(100000))); });
}

TEST(Ops, UnderNeedsTheSameNoun) {
  // (-&3)@:(u&:(3&+)) is an under of 3&+; (-&5)@:(u&:(3&+)) is not.
  VerbPtr inner = Verb::make(Verb::Compose{P("%"), bond(3, P("+"))});
  VerbPtr minus3 = Verb::make(Verb::BondRight{P("-"), Array::scalar_i64(3)});
  VerbPtr minus5 = Verb::make(Verb::BondRight{P("-"), Array::scalar_i64(5)});
  EXPECT_NE(under_parts(minus3, inner), nullptr);
  EXPECT_EQ(under_parts(minus5, inner), nullptr);
  auto text = gerund::verb_text(*atop(minus5, inner));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "-&5@:(%&:(3&+))");
  EXPECT_EQ(*gerund::verb_text(*atop(minus3, inner)), "%&.:(3&+)");
}

TEST(Ops, DeepTreesEndWithTheLimitError) {
  on_big_stack([] {
    VerbPtr v = deep(100000);
    auto o = obverse_or_error(v, "v", kSpan);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().kind, ErrorKind::Limit);
    auto a = gerund::verb_ar_checked(*v, false, kSpan);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind, ErrorKind::Limit);
    // A shallow tree still inverts afterwards.
    auto ok = obverse_or_error(deep(3), "v", kSpan);
    ASSERT_TRUE(ok);
  });
}

TEST(Ops, MemoTableStaysBounded) {
  Env env;
  Ctx ctx(EvalCfg::for_run(ir::Rules::defaults(), ir::DisplayOptions{}), env, [](std::string_view) {});
  Verb::Memo m{P(">:"), new_memo_table()};
  for (int64_t i = 0; i < 70000; ++i) {
    auto r = memoised(m, nullptr, Array::scalar_i64(i), ctx, kSpan);
    ASSERT_TRUE(r);
  }
  EXPECT_LE(memo_entries(*m.table), size_t(1) << 16);
  EXPECT_GT(memo_entries(*m.table), 0u);
  // A verb that reads a name is remembered too.
  Verb::Memo named{Verb::make(Verb::Named{"f"}), new_memo_table()};
  env.define_verb("f", P(">:"));
  ASSERT_TRUE(memoised(named, nullptr, Array::scalar_i64(1), ctx, kSpan));
  EXPECT_EQ(memo_entries(*named.table), 1u);
}

TEST(Ops, VerbsThatReadTheRunAreImpure) {
  EXPECT_FALSE(P("\":")->is_pure());
  EXPECT_FALSE(Verb::make(Verb::FoldStop{1, P("]")})->is_pure());
  EXPECT_TRUE(P("+")->is_pure());
}

}  // namespace
