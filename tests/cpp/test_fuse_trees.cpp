// Fused nodes that read their expression where another statement holds it,
// chain trees in one block beside the planner's Node trees, and the chains
// inlining keeps known.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuse/kernel.h"
#include "ir/compile.h"
#include "ir/expr.h"
#include "ir/rules.h"

using namespace rarare;
using namespace rarare::ir;
using fuse::FlatTree;
using fuse::Node;

namespace {

ExprPtr num(int64_t v) { return Expr::make({}, Expr::Const{Array::scalar_i64(v)}); }
ExprPtr dyad(ExprPtr x, ExprPtr y) { return Expr::make({}, Expr::Dyad{nullptr, std::move(x), std::move(y)}); }

FlatTree::Item leaf(size_t input) {
  FlatTree::Item it;
  it.input = input;
  return it;
}

FlatTree::Item op(Node::Kind kind, uint32_t a, uint32_t b = FlatTree::kNone) {
  FlatTree::Item it;
  it.kind = kind;
  it.dyad = verb::ScalarDyad::Add;
  it.a = a;
  it.b = b;
  return it;
}

}  // namespace

TEST(FusedShared, ACopyOwnsWhatItRead) {
  ExprPtr holder = dyad(dyad(num(1), num(2)), num(3));
  const Expr* inner = holder->get_if<Expr::Dyad>()->x.get();
  Expr::Fused f;
  f.shared = inner;
  ExprPtr node = Expr::make({}, std::move(f));
  EXPECT_EQ(node->get_if<Expr::Fused>()->source(), inner);
  EXPECT_EQ(node->depth(), 3u);  // the node over the two levels it reads
  ExprPtr copy = node->clone();
  const auto& c = *copy->get_if<Expr::Fused>();
  ASSERT_TRUE(c.orig);
  EXPECT_EQ(c.shared, nullptr);
  EXPECT_NE(c.source(), inner);
  EXPECT_EQ(copy->debug(), node->debug());
  const std::string before = copy->debug();
  node.reset();
  holder.reset();  // the copy outlives both
  EXPECT_EQ(copy->debug(), before);
  EXPECT_EQ(copy->depth(), 3u);
}

TEST(FlatTree, SameNodesHashesAndEqualityAsNodes) {
  // (l0 + l1) + (l0 + l1), with a window over a third leaf beside
  FlatTree t;
  const uint32_t a = t.add(leaf(0)), b = t.add(leaf(1));
  const uint32_t s1 = t.add(op(Node::Dyad, a, b));
  const uint32_t c = t.add(leaf(0)), d = t.add(leaf(1));
  const uint32_t s2 = t.add(op(Node::Dyad, c, d));
  FlatTree::Item w = op(Node::Window, t.add(leaf(2)));
  w.length = 3;
  const uint32_t win = t.add(w);
  const uint32_t top = t.add(op(Node::Dyad, s1, s2));
  t.add(op(Node::Dyad, top, win));
  EXPECT_EQ(t.ops, 5u);
  EXPECT_TRUE(t.equal(s1, s2));
  EXPECT_FALSE(t.equal(s1, top));
  EXPECT_FALSE(t.equal(a, b));
  const Node n = t.node(t.root());
  Node sealed = n;
  fuse::seal(sealed);
  EXPECT_EQ(sealed.hash, n.hash);
  EXPECT_EQ(n.hash, t.items[t.root()].hash);
  EXPECT_EQ(fuse::ops(n), 5u);
  EXPECT_TRUE(*n.a->a == *n.a->b);
  const FlatTree back = FlatTree::of(n);
  ASSERT_EQ(back.items.size(), t.items.size());
  EXPECT_EQ(back.items[back.root()].hash, t.items[t.root()].hash);
  EXPECT_EQ(back.ops, t.ops);
  EXPECT_TRUE(back.node(back.root()) == n);
}

namespace {

fuse::Instr load(size_t i) { return {fuse::Instr::Load{i}}; }
fuse::Instr add() { return {fuse::Instr::Dyad{verb::ScalarDyad::Add}}; }

// The input numbers and the dyads of a code, as text: "0 1 + 2 +".
std::string spelled(const std::vector<fuse::Instr>& code) {
  std::string out;
  for (const fuse::Instr& in : code) {
    if (!out.empty()) out += ' ';
    if (const auto* l = std::get_if<fuse::Instr::Load>(&in.v)) out += std::to_string(l->input);
    else out += '+';
  }
  return out;
}

}  // namespace

TEST(FusedShared, SharedCodeIsLaidOutInPlace) {
  // inner: 0 1 +; around it: before (2 inner +), after (inner 3 +), both
  auto inner = std::make_shared<fuse::FusedKernel>();
  inner->code = {load(0), load(1), add()};
  struct Case {
    std::vector<fuse::Instr> own;
    size_t at;
    const char* whole;
  };
  const Case cases[] = {
      {{load(2), add()}, 1, "2 0 1 + +"},
      {{load(3), add()}, 0, "0 1 + 3 +"},
      {{}, 0, "0 1 +"},
  };
  for (const Case& c : cases) {
    auto k = std::make_shared<fuse::FusedKernel>();
    k->code = c.own;
    k->share(inner, c.at);
    EXPECT_EQ(spelled(k->instructions()), c.whole);
    EXPECT_EQ(spelled(k->code), spelled(c.own));  // its own part stays as it was
    // A kernel around it shares its code in turn.
    auto outer = std::make_shared<fuse::FusedKernel>();
    outer->code = {load(4), add()};
    outer->share(k, 1);
    EXPECT_EQ(spelled(outer->instructions()), std::string("4 ") + c.whole + " +");
  }
  EXPECT_EQ(spelled(inner->instructions()), "0 1 +");
}

TEST(FusedShared, ALongSeriesIsLaidOutAndReleasedWithoutRecursion) {
  constexpr size_t kLong = 200000;
  auto k = std::make_shared<fuse::FusedKernel>();
  k->code = {load(0)};
  for (size_t i = 1; i < kLong; ++i) {
    auto next = std::make_shared<fuse::FusedKernel>();
    next->code = {load(1), add()};
    next->share(std::move(k), i % 2);  // the inner code first, then after the load
    k = std::move(next);
  }
  // Laid out once, whichever thread asks first; every reader sees the same code.
  std::vector<size_t> sizes(4);
  {
    std::vector<std::thread> readers;
    for (size_t t = 0; t < sizes.size(); ++t)
      readers.emplace_back([&, t] { sizes[t] = k->instructions().size(); });
    for (auto& r : readers) r.join();
  }
  for (size_t s : sizes) EXPECT_EQ(s, 2 * kLong - 1);
  const std::vector<fuse::Instr>& code = k->instructions();
  EXPECT_TRUE(std::holds_alternative<fuse::Instr::Load>(code.front().v));
  EXPECT_TRUE(std::holds_alternative<fuse::Instr::Dyad>(code.back().v));
  k.reset();  // must not overflow the stack
}

namespace {

// The J verb + as the front end makes it.
VerbRef plus_verb() {
  auto p = frontend::compile(Lang::J, "{x} + 1", Dialect{});
  EXPECT_TRUE(p);
  const Expr* e = (*p)->statements.back().get();
  if (const auto* f = e->get_if<Expr::Fused>()) e = f->source();
  return e->get_if<Expr::Dyad>()->verb;
}

ExprPtr name_of(const std::string& n) { return Expr::make({}, Expr::Name{n}); }

ExprPtr plus(VerbRef v, ExprPtr x, ExprPtr y) {
  return Expr::make({}, Expr::Dyad{std::move(v), std::move(x), std::move(y)});
}

// The known chains met first on the way down the trees each statement owns
// (not those a longer known chain holds), and how many keep their tree.
std::pair<size_t, size_t> topmost_known(const std::vector<ExprPtr>& st, const fuse::KnownChains& known) {
  size_t met = 0, with_tree = 0;
  std::vector<const Expr*> work;
  for (const ExprPtr& s : st)
    if (s) work.push_back(s.get());
  while (!work.empty()) {
    const Expr* e = work.back();
    work.pop_back();
    if (auto at = known.find(e); at != known.end()) {
      ++met;
      with_tree += !at->second.tree.items.empty();
      continue;
    }
    for_each_slot(e->node, [&](const ExprPtr& c) {
      if (c) work.push_back(c.get());
    });
  }
  return {met, with_tree};
}

}  // namespace

TEST(KnownChains, AFailedRewriteLeavesTheChainKnown) {
  // a0 =. {x}, a_i =. a_(i-1) + 1, then one statement that reads the last
  // name so often, or a chain so long, that inlining the last line is refused.
  const VerbRef v = plus_verb();
  ASSERT_TRUE(v);
  struct Case {
    size_t lines;
    size_t reads_log2;  // the last statement reads the last name 2^this times
  };
  for (const Case c : {Case{6, 9}, Case{420, 0}}) {
    std::vector<ExprPtr> st;
    st.push_back(Expr::make({}, Expr::Assign{"a0", Expr::make({}, Expr::Param{0}), Scope::Local}));
    for (size_t i = 1; i < c.lines; ++i)
      st.push_back(Expr::make({}, Expr::Assign{"a" + std::to_string(i),
                                               plus(v, name_of("a" + std::to_string(i - 1)), num(1)), Scope::Local}));
    const std::string last = "a" + std::to_string(c.lines - 1);
    ExprPtr reads = name_of(last);
    for (size_t d = 0; d < c.reads_log2; ++d) {
      ExprPtr copy = reads->clone();
      reads = plus(v, std::move(copy), std::move(reads));
    }
    st.push_back(plus(v, std::move(reads), num(0)));
    fuse::KnownChains known;
    const fuse::UseKnownChains use(known);
    ExprList written;
    ASSERT_TRUE(fuse::inline_definitions(st, Rules::defaults().tol(), written, known));
    const auto [met, with_tree] = topmost_known(st, known);
    EXPECT_GE(met, 1u) << c.lines;
    EXPECT_EQ(with_tree, met) << c.lines;
  }
}

TEST(Leaves, ManyInputsFoundAgainAndKeyedAlike) {
  // Past the few compared directly, inputs are found by hash, the table filled
  // when first searched and grown as it fills; equal inputs share a key.
  std::vector<ExprPtr> exprs, again;
  for (int i = 0; i < 300; ++i) {
    exprs.push_back(i % 2 ? name_of("n" + std::to_string(i)) : num(i));
    again.push_back(exprs.back()->clone());
  }
  fuse::Leaves leaves;
  leaves.keyed = true;
  for (size_t i = 0; i < exprs.size(); ++i) {
    // the first half added without a search among the others (known distinct)
    const size_t among = i < 150 ? 0 : SIZE_MAX;
    EXPECT_EQ(leaves.add(*exprs[i], fuse::Dom::Result, nullptr, among), i);
  }
  ASSERT_EQ(leaves.exprs.size(), exprs.size());
  ASSERT_EQ(leaves.key_count(), exprs.size());
  for (size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(leaves.find(*again[i]), std::optional<size_t>(i));
    EXPECT_EQ(leaves.add(*again[i], fuse::Dom::Wide), i);  // read inside and outside: no mark
    EXPECT_FALSE(leaves.doms[i].has_value());
  }
  EXPECT_EQ(leaves.exprs.size(), exprs.size());
  EXPECT_FALSE(leaves.find(*name_of("absent")));
  // A key given to a new input is kept.
  const uint64_t given = 12345;
  EXPECT_EQ(leaves.add(*name_of("given"), fuse::Dom::Result, &given), exprs.size());
  EXPECT_EQ(leaves.key(exprs.size()), given);
  // Equal inputs in two collections share their key.
  fuse::Leaves other;
  other.keyed = true;
  for (size_t i = 0; i < 20; ++i) other.add(*again[again.size() - 1 - i], fuse::Dom::Result);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(other.key(i), leaves.key(again.size() - 1 - i));
}
