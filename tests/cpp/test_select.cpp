// Selection by index: specifications, from, item select, squad and axis selection, and the ceiling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "verb/select/select.h"

namespace rarare::verb {
namespace {

// The tests pass the same tolerance and source span to each selection call, so an error carrying a
// span can be compared with kSpan, as the IndexSpec error test does.
const NearInt kNear = NearInt::absolute();
const Span kSpan{3, 9};

Array ints(std::vector<int64_t> v, Shape s) { return Array::from_vec<int64_t>(Vec<int64_t>(v.begin(), v.end()), std::move(s)); }
Array list(std::vector<int64_t> v) { return ints(v, Shape::list(v.size())); }
// Holds 0 .. n-1, so as an index list it stays in range on an axis of length n.
Array iota(size_t n) {
  Vec<int64_t> v;
  for (size_t i = 0; i < n; ++i) v.push_back(static_cast<int64_t>(i));
  return Array::from_vec<int64_t>(std::move(v));
}
// One box per axis. An item that is itself boxed, as in boxes({Array::boxed(list({0}))}), asks for
// the complement of its indices on that axis.
Array boxes(std::vector<Array> items) { return Array::from_vec<Array>(Vec<Array>(items.begin(), items.end())); }
// A 3 by 4 table 0 .. 11.
Array table() { return ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, Shape{3, 4}); }

// Converting to row-major order first makes a view and a copied result print alike. An error
// becomes text too, so a failed comparison shows its message.
std::string show(const Result<Array>& r) {
  if (!r) return "error: " + r.error().msg;
  return r->shape.debug() + " " + r->to_row_major().data.debug();
}

// ASSERT_FALSE leaves this helper, not the calling test: an unexpected success is recorded without
// reading r.error(), and the caller's later checks still run.
void expect_error(const Result<Array>& r, ErrorKind kind, std::string_view msg) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, kind);
  EXPECT_EQ(r.error().msg, msg);
}

TEST(IndexSpec, PerAxisListsAndComplements) {
  // Axis 1 has 4 places and -1 means 3, so the complement of {1, -1} is {0, 2}. Crossed with rows
  // {2, 0}, the last axis moving fastest, the points are (2,0), (2,2), (0,0), (0,2), stored flat.
  auto s = index_spec(boxes({list({2, 0}), Array::boxed(list({1, -1}))}), table().shape, kNear, kSpan);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->axes, 2u);
  EXPECT_EQ(s->frame, (std::vector<uint64_t>{2, 2}));
  EXPECT_EQ(s->points, (std::vector<int64_t>{2, 0, 2, 2, 0, 0, 0, 2}));
  // Written-out points: a table of two points of two coordinates.
  auto p = index_spec(ints({1, 2, -1, 0}, Shape{2, 2}), table().shape, kNear, kSpan);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->count, 2u);
  // The second point (-1, 0) is stored as (2, 0): negative coordinates are resolved against their
  // own axis, here of length 3.
  EXPECT_EQ(p->points, (std::vector<int64_t>{1, 2, 2, 0}));
  // No boxes: the whole array, one point without coordinates.
  auto w = index_spec(Array::make(Shape::list(0), Data::empty(DType::Box)), table().shape, kNear, kSpan);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->count, 1u);
  EXPECT_EQ(w->axes, 0u);
}

TEST(IndexSpec, Errors) {
  // The third box holds characters, yet the expected error is about the number of axes, so that
  // check has to come before the contents are read.
  auto three = index_spec(boxes({list({0}), list({0}), Array::from_str("x")}), table().shape, kNear, kSpan);
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().msg, "an index specification of 3 axis/axes into a rank-2 value");
  EXPECT_EQ(three.error().span, std::optional<Span>(kSpan));
  // An axis of 3 accepts -3 .. 2. The message quotes the index as the caller gave it, not after
  // adding the length.
  auto out = index_spec(boxes({list({-4})}), table().shape, kNear, kSpan);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().msg, "index -4 is out of range: the axis has 3 element(s)");
  auto chars = index_spec(boxes({Array::from_str("a")}), table().shape, kNear, kSpan);
  ASSERT_FALSE(chars);
  EXPECT_EQ(chars.error().msg, "an index holds integers");
  auto comp = index_spec(boxes({Array::boxed(Array::scalar_f64(0.5))}), table().shape, kNear, kSpan);
  ASSERT_FALSE(comp);
  EXPECT_EQ(comp.error().msg, "an index complement holds integers");
  // In an unboxed specification the last axis holds the coordinates of one point, so this list is
  // one point with three coordinates, not three points.
  auto pts = index_spec(ints({0, 0, 0}, Shape::list(3)), table().shape, kNear, kSpan);
  ASSERT_FALSE(pts);
  EXPECT_EQ(pts.error().msg, "an index specification of 3 axis/axes into a rank-2 value");
  auto flt = index_spec(Array::scalar_f64(1.5), table().shape, kNear, kSpan);
  ASSERT_FALSE(flt);
  EXPECT_EQ(flt.error().msg, "an index specification holds integers");
}

// The product of the index lists is held to the element ceiling before it is built.
TEST(IndexSpec, CeilingBeforeTheProduct) {
  const Array big = iota(100000);
  const std::vector<Dim> shape{100000, 100000};
  // Each index is valid, so size is the one thing to refuse: 100000 times 100000 is 10^10 points
  // of two coordinates each.
  auto s = index_spec(boxes({big, big}), shape, kNear, kSpan);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::Limit);
  // A frame of empty points with a huge count, and a complement of a huge axis.
  auto e = index_spec(Array::make(Shape{1u << 20, 1u << 20, 0}, Data::empty(DType::I64)), shape, kNear, kSpan);
  // The array holds no elements because its last axis is 0, but its frame still counts 2^40
  // points. A check on the element count alone would let it through.
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, ErrorKind::Limit);
  const std::vector<Dim> huge{Dim{1} << 40};
  // Excluding one index from an axis of 2^40 would leave 2^40 - 1 indices to write out, however
  // short the given list is.
  auto c = index_spec(boxes({Array::boxed(list({0}))}), huge, kNear, kSpan);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, ErrorKind::Limit);
}

TEST(From, NumericAtomSelectsAnItem) {
  EXPECT_EQ(show(from_index(Array::scalar_i64(1), table(), kNear, kSpan)), "[4] I64([4, 5, 6, 7])");
  EXPECT_EQ(show(from_index(Array::scalar_i64(-1), table(), kNear, kSpan)), "[4] I64([8, 9, 10, 11])");
  EXPECT_EQ(show(from_index(Array::scalar_i64(-3), table(), kNear, kSpan)), "[4] I64([0, 1, 2, 3])");
  expect_error(from_index(Array::scalar_i64(-4), table(), kNear, kSpan), ErrorKind::Domain,
               "index -4 is out of range: the argument has 3 items");
  expect_error(from_index(Array::scalar_f64(0.5), table(), kNear, kSpan), ErrorKind::Domain,
               "index must be an integer");
  // A scalar argument counts as one item, so -1 resolves to index 0 and returns the scalar itself.
  EXPECT_EQ(show(from_index(Array::scalar_i64(-1), Array::scalar_i64(7), kNear, kSpan)), "[] I64([7])");
  // The item shares the argument's storage.
  auto r = from_index(Array::scalar_i64(2), table(), kNear, kSpan);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data.buf<int64_t>().form(), BufForm::View);
}

TEST(From, BoxedSpecifications) {
  struct Case {
    Array x;
    const char* want;
  };
  // With rows {2, 0} and column 1 the results are 2*4+1 = 9 and 1; the scalar index adds no axis,
  // hence shape [2]. Repeats in a complement count once: {0, 0, 3} leaves columns 1 and 2. An
  // empty specification takes the whole table, while a box holding an empty list takes no rows.
  const Case cases[] = {
      {Array::boxed(list({})), "[3, 4] I64([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11])"},
      {Array::boxed(boxes({list({2, 0}), Array::scalar_i64(1)})), "[2] I64([9, 1])"},
      {Array::boxed(boxes({Array::scalar_i64(1), Array::boxed(list({0, 0, 3}))})), "[2] I64([5, 6])"},
      {Array::boxed(boxes({Array::boxed(list({0, 1, 2}))})), "[0, 4] I64([])"},
      {Array::boxed(boxes({Array::boxed(list({}))})), "[3, 4] I64([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11])"},
      {Array::boxed(boxes({list({1, 1})})), "[2, 4] I64([4, 5, 6, 7, 4, 5, 6, 7])"},
      {Array::boxed(boxes({ints({0, 2, 1, 0}, Shape{2, 2})})), "[2, 2, 4] I64([0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3])"},
      {Array::boxed(boxes({list({})})), "[0, 4] I64([])"},
      {Array::boxed(ints({2, 3, 0, 1}, Shape{2, 2})), "[2] I64([11, 1])"},
      {Array::boxed(list({1})), "[4] I64([4, 5, 6, 7])"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(from_index(c.x, table(), kNear, kSpan)), c.want) << c.want;
}

TEST(From, ResultHeldToTheCeiling) {
  const Array zeros = Array::from_vec<int64_t>(make_vec<int64_t>(70000));
  const Array y = ints({5}, Shape{1, 1});
  // The size comes from the indices and not from the argument: two lists of 70000 into a single
  // element ask for 4.9 billion results.
  auto r = from_index(Array::boxed(boxes({zeros, zeros})), y, kNear, kSpan);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Limit);
}

TEST(ItemSelect, OnePositionPerItemPosition) {
  EXPECT_EQ(show(item_select(Array::scalar_i64(-1), list({4, 5, 6}), kNear, kSpan)), "[] I64([6])");
  // Position j of the index chooses the row for column j: row 2 gives 8, row 0 gives 1, row 1
  // gives 6, and -1 is row 2, giving 11.
  EXPECT_EQ(show(item_select(list({2, 0, 1, -1}), table(), kNear, kSpan)), "[4] I64([8, 1, 6, 11])");
  expect_error(item_select(Array::scalar_i64(0), table(), kNear, kSpan), ErrorKind::Rank,
               "selecting with m} takes an index of rank 1, not 0");
  expect_error(item_select(list({0, 0}), table(), kNear, kSpan), ErrorKind::Length,
               "selecting with m} takes 4 index(es), not 2");
  expect_error(item_select(list({0, 0, 3, 0}), table(), kNear, kSpan), ErrorKind::Domain,
               "index 3 is out of range: the argument has 3 items");
}

// Bracket indexing M[i;j] is two axis selections, the last slot first.
TEST(SelectAxis, BracketIndexingInOriginOne) {
  // Index 2 in origin 1 is column 1. Taking the last axis first keeps axis 0 in place for the next
  // call; a scalar on axis 0 would remove it and renumber the columns.
  auto col = select_axis(Array::scalar_i64(2), table(), 1, 2, 1, kNear, kSpan);
  ASSERT_TRUE(col);
  EXPECT_EQ(show(col), "[3] I64([1, 5, 9])");
  EXPECT_EQ(show(select_axis(Array::scalar_i64(1), *col, 0, 0, 1, kNear, kSpan)), "[] I64([1])");
  // The index's own shape replaces the selected axis, so a 2 by 2 index on axis 0 turns [3, 4]
  // into [2, 2, 4].
  EXPECT_EQ(show(select_axis(ints({3, 1, 1, 3}, Shape{2, 2}), table(), 0, 0, 1, kNear, kSpan)),
            "[2, 2, 4] I64([8, 9, 10, 11, 0, 1, 2, 3, 0, 1, 2, 3, 8, 9, 10, 11])");
  EXPECT_EQ(show(select_axis(list({}), table(), 1, 0, 1, kNear, kSpan)), "[3, 0] I64([])");
  expect_error(select_axis(Array::scalar_i64(1), table(), 0, 1, 1, kNear, kSpan), ErrorKind::Rank,
               "1 index slot(s) for an argument of rank 2");
  // In origin 1 index 0 lies before the first item. The message gives the index as written but
  // numbers the axis from 0.
  expect_error(select_axis(Array::scalar_i64(0), table(), 0, 2, 1, kNear, kSpan), ErrorKind::Domain,
               "index 0 is out of range: axis 0 has 3 items");
  expect_error(select_axis(Array::scalar_i64(1), list({1}), 1, 0, 1, kNear, kSpan), ErrorKind::Rank,
               "axis 1 does not exist on an argument of rank 1");
}

TEST(Squad, CartesianProductInTheOrigin) {
  // An unboxed list gives one scalar index per axis: row 2 and column 3 in origin 1 are (1, 2),
  // and 1*4+2 = 6.
  EXPECT_EQ(show(squad(list({2, 3}), table(), 1, false, nullptr, kNear, kSpan)), "[] I64([6])");
  EXPECT_EQ(show(squad(boxes({list({1, 3}), Array::scalar_i64(4)}), table(), 1, false, nullptr, kNear,
                       kSpan)),
            "[2] I64([3, 11])");
  // The true flag lets one index stand for the leading axis and keeps the rest whole; the same
  // call with false is a rank error.
  EXPECT_EQ(show(squad(Array::scalar_i64(2), table(), 1, true, nullptr, kNear, kSpan)), "[4] I64([4, 5, 6, 7])");
  expect_error(squad(Array::scalar_i64(2), table(), 1, false, nullptr, kNear, kSpan), ErrorKind::Rank,
               "1 index(es) for an argument of rank 2");
  expect_error(squad(list({0, 1}), table(), 1, false, nullptr, kNear, kSpan), ErrorKind::Domain,
               "index 0 is out of range on axis 0");
}

}  // namespace
}  // namespace rarare::verb
