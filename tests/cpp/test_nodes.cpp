// Node keys and the walks by node identity over shared boxes.
#include <gtest/gtest.h>

#include <vector>

#include "array/array.h"
#include "array/nodes.h"

using namespace rarare;

namespace {

Data boxes(int n) {
  Vec<Array> v;
  for (int i = 0; i < n; ++i) v.push_back(Array::scalar_i64(i));
  return Data::from_vec(std::move(v));
}

// Views of one buffer of six boxes.
std::vector<Array> views_of_six(const Data& d) {
  return {Array::make(Shape{6}, d),          Array::make(Shape{2, 3}, d),   Array::make(Shape{3, 2}, d),
          Array::make(Shape{1, 6}, d),       Array::make(Shape{6, 1}, d),   Array::make(Shape{1, 2, 3}, d),
          Array::make(Shape{3, 1, 2}, d),    Array::col_major(Shape{2, 3}, d), Array::col_major(Shape{3, 2}, d),
          Array::col_major(Shape{1, 2, 3}, d)};
}

TEST(NodeKey, ViewsOfOneBufferDifferEvenWithEqualHashes) {
  const Data d = boxes(6);
  const std::vector<Array> vs = views_of_six(d);
  for (size_t i = 0; i < vs.size(); ++i) {
    EXPECT_EQ(nodes::key_of(vs[i]), nodes::key_of(Array(vs[i]))) << i;
    EXPECT_TRUE(nodes::same_boxes(vs[i], Array(vs[i]))) << i;
    for (size_t j = 0; j < vs.size(); ++j) {
      if (i == j) continue;
      nodes::Key a = nodes::key_of(vs[i]), b = nodes::key_of(vs[j]);
      ASSERT_EQ(a.at, b.at);
      ASSERT_EQ(a.count, b.count);
      b.hash = a.hash;
      EXPECT_NE(a, b) << i << " " << j;
      EXPECT_FALSE(nodes::same_boxes(vs[i], vs[j])) << i << " " << j;
    }
  }
  // Equal shapes over another buffer differ too.
  EXPECT_NE(nodes::key_of(Array::make(Shape{2, 3}, d)), nodes::key_of(Array::make(Shape{2, 3}, boxes(6))));
}

TEST(NodeKey, ShapesWhoseHashesCollide) {
  // The last dimension enters the hash by an xor and an odd multiply, so it
  // can be solved for: [0 2 y] hashes as [0 1 0] does.
  constexpr uint64_t P = 0x100000001B3ull;
  uint64_t inv = P;
  for (int i = 0; i < 6; ++i) inv *= 2 - P * inv;
  const Data d = Data::empty(DType::Box);
  const Array a = Array::make(Shape{0, 1, 0}, d);
  const uint64_t y = (nodes::key_of(a).hash * inv) ^ (nodes::key_of(Array::make(Shape{0, 2, 0}, d)).hash * inv);
  const Array b = Array::make(Shape{0, 2, y}, d);
  const nodes::Key ka = nodes::key_of(a), kb = nodes::key_of(b);
  ASSERT_EQ(ka.hash, kb.hash);
  ASSERT_EQ(nodes::KeyHash{}(ka), nodes::KeyHash{}(kb));
  EXPECT_NE(ka, kb);
}

TEST(NodeFold, EachDistinctViewFoldedOnce) {
  // Six boxes of one shared box, seen as two tables.
  const Array inner = Array::make(Shape{1}, boxes(1));
  Vec<Array> six;
  for (int i = 0; i < 6; ++i) six.push_back(inner);
  const Data d = Data::from_vec(std::move(six));
  const Array wide = Array::make(Shape{2, 3}, d), tall = Array::make(Shape{3, 2}, d);
  auto nodes_met = [](const Array& v) {
    int calls = 0;
    const uint64_t rows = nodes::fold<uint64_t>(
        v, [](const Array&) -> uint64_t { return 0; },
        [&](const Array& a, std::span<const uint64_t> parts) {
          ++calls;
          uint64_t s = a.rank() == 2 ? a.shape[0] : 0;
          for (uint64_t p : parts) s += p;
          return s;
        });
    return std::pair{calls, rows};
  };
  auto pair_of = [](const Array& p, const Array& q) {
    Vec<Array> v;
    v.push_back(p);
    v.push_back(q);
    return Array::from_vec<Array>(std::move(v));
  };
  // The shared inner box is folded once; the two views are two nodes.
  EXPECT_EQ(nodes_met(pair_of(wide, Array(wide))), (std::pair{3, uint64_t{4}}));
  EXPECT_EQ(nodes_met(pair_of(wide, tall)), (std::pair{4, uint64_t{5}}));
}

}  // namespace
