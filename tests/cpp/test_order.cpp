// Orders of arrays, grade up and down, sort, the collating grade and item
// selection; the radix and merge paths checked against a reference sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "array/array.h"
#include "array/symbol.h"
#include "verb/order/order.h"

namespace rarare::verb {
namespace {

// Checks how arrays are ordered: comparing two arrays or items, grading (the indices that would
// sort the items), selecting by a grade, and grading by a collating sequence. Small cases compare
// with results written out by hand, and random ones with std::stable_sort. The helpers build
// arrays and the settings that choose between J and APL behaviour, then unwrap results into plain
// index vectors. Most grade checks go through grade, while expected errors call the library
// directly to inspect the error.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Array ints(std::vector<int64_t> v, std::vector<Dim> shape = {}) {
  // Leaving out the shape gives a list as long as v, not a scalar; scalars are built with
  // Array::scalar_i64.
  if (shape.empty()) shape = {v.size()};
  return Array::from_vec<int64_t>(Vec<int64_t>(v.begin(), v.end()), Shape(std::span<const Dim>(shape)));
}
Array flts(std::vector<double> v) { return Array::from_f64(Vec<double>(v.begin(), v.end())); }
Array str(const char* s) { return Array::from_str(s); }
// The characters of s are laid out row by row, so s needs as many as the shape holds: "ABab" in 2
// 2 has rows AB and ab.
Array chars(const char* s, std::vector<Dim> shape) { return Array::make(Shape(std::span<const Dim>(shape)), str(s).data); }
Array boxes(std::vector<Array> v) { return Array::from_vec<Array>(Vec<Array>(v.begin(), v.end())); }

SearchCfg j_cfg() {
  SearchCfg c;
  c.tol = Tol::for_run(kJTolerance, false, FloorRule::Shift);
  return c;
}
// total sets nested_grade, under which items are graded by exact value instead of within the
// tolerance.
SearchCfg apl_cfg(bool total = false) {
  SearchCfg c;
  c.tol = Tol::for_run(kAplTolerance, true, FloorRule::Shift);
  c.apl = true;
  c.nested_grade = total;
  return c;
}
// o picks the order: 0 for J, 1 for rank-first, 2 for total. The default ct of 0 compares numbers
// exactly.
OrderCfg order(uint8_t o, double ct = 0.0) {
  OrderCfg c;
  c.tol.ct = ct;
  c.order = o;
  return c;
}

// A failure is recorded and the test goes on with a default Array; ASSERT cannot be used in a
// function that returns a value.
Array ok(Result<Array> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().msg);
  return r ? *r : Array();
}
std::vector<int64_t> iv(const Array& a) {
  auto v = a.to_i64_vec().value();
  return std::vector<int64_t>(v.begin(), v.end());
}
// origin is the index given to the first item, so an origin of 1 turns 1 2 0 into 2 3 1.
std::vector<int64_t> grade(const Array& y, bool down, const SearchCfg& c, int64_t origin = 0) {
  return iv(ok(grade_monad(y, down, origin, c, {})));
}
int sgn(std::weak_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

TEST(Orders, Table) {
  // want is the sign of a compared with b: -1 when a comes first, 0 when they tie, 1 when b comes
  // first.
  struct Row {
    Array a, b;
    OrderCfg cfg;
    int want;
  };
  const Array two_rows = ints({1, 2, 3, 4, 5, 6}, {2, 3});
  const Array three_rows = ints({1, 2, 3, 4, 5, 6, 7, 8, 9}, {3, 3});
  // The rows show which property decides first. In J order scalar 2 precedes 1 1 by rank, despite
  // its larger value. In rank-first order 1 2 3 follows 9 9 by length, while in total order 1 2 3
  // precedes 1 3 because 2 < 3 is met before the lengths matter.
  const std::vector<Row> rows = {
      // J order
      {Array::empty(DType::Char), Array::empty(DType::I64), order(0), 0},
      {str("abc"), ints({1, 2, 3}), order(0), 1},
      {Array::boxed(Array::scalar_i64(0)), ints({9, 9, 9}), order(0), 1},
      {ints({1, 2}), ints({1, 2, 3}), order(0), -1},
      {Array::scalar_i64(2), ints({1, 1}), order(0), -1},
      {two_rows, three_rows, order(0), -1},
      {Array::scalar<Symbol>(symbol::intern("z")), Array::scalar_char(U'a'), order(0), -1},
      // rank-first order
      {ints({1, 2, 3}), ints({9, 9}), order(1), 1},
      {Array::scalar_char(U'b'), Array::scalar_i64(1), order(1), -1},
      {Array::empty(DType::Char), Array::empty(DType::I64), order(1), -1},
      {flts({1}), flts({1 + 1e-14}), order(1, 1e-13), 0},
      {Array::scalar<Symbol>(symbol::intern("z")), Array::scalar_char(U'a'), order(1), 0},
      // total order
      {str("ab"), str("abc"), order(2), -1},
      {ints({1, 2, 3}), ints({1, 3}), order(2), -1},
      {Array::scalar_i64(5), ints({5}), order(2), -1},
      {ints({7, 7}, {2, 1}), ints({7, 7}, {1, 2}), order(2), -1},
      {Array::scalar<Symbol>(symbol::intern("z")), Array::scalar_char(U'a'), order(2), 0},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(sgn(cmp_items_total(rows[i].a, rows[i].b, rows[i].cfg)), rows[i].want) << "row " << i;
    // Swapping the arguments must flip the sign and leave ties at 0; a sort cannot rely on a
    // comparison that breaks this.
    EXPECT_EQ(sgn(cmp_items_total(rows[i].b, rows[i].a, rows[i].cfg)), -rows[i].want) << "row " << i << " swapped";
  }
}

TEST(Orders, NaNInItemsAndAtoms) {
  Array f = flts({kNaN, 5, kNaN});
  // Between items a NaN sits above 5 and ties with another NaN, which gives NaNs a definite place
  // at the upper end of a sort.
  EXPECT_EQ(sgn(cmp_items(f.data, 0, 1, 1, order(0))), 1);
  EXPECT_EQ(sgn(cmp_items(f.data, 0, 2, 1, order(0))), 0);
  // At atom level a NaN is equal to every number.
  EXPECT_EQ(sgn(cmp_atoms_n(flts({kNaN}), flts({5}), 1, order(0))), 0);
}

TEST(Grade, JCases) {
  const SearchCfg j = j_cfg();
  // The result lists positions, not ranks: the smallest value, 1, is at index 1, then 2 at index
  // 2, then 3 at index 0.
  EXPECT_EQ(grade(ints({3, 1, 2}), false, j), (std::vector<int64_t>{1, 2, 0}));
  EXPECT_EQ(grade(ints({3, 1, 2}), true, j), (std::vector<int64_t>{0, 2, 1}));
  EXPECT_EQ(grade(ints({2, 1, 2, 1}), false, j), (std::vector<int64_t>{1, 3, 0, 2}));
  // Ties keep argument order in both directions, so the downward grade is not the upward one
  // reversed: that would be 2 0 3 1.
  EXPECT_EQ(grade(ints({2, 1, 2, 1}), true, j), (std::vector<int64_t>{0, 2, 1, 3}));
  EXPECT_EQ(grade(Array::scalar_i64(5), false, j), (std::vector<int64_t>{0}));
  // The rows are 3 1, 3 0 and 2 2. Row 2 wins on its first column, and the tie at 3 is settled by
  // 0 < 1 in the second.
  EXPECT_EQ(grade(ints({3, 1, 3, 0, 2, 2}, {3, 2}), false, j), (std::vector<int64_t>{2, 1, 0}));
  // The number precedes both strings, and "ab" precedes "b" on its first letter although it is
  // longer.
  EXPECT_EQ(grade(boxes({str("b"), str("ab"), Array::scalar_i64(3)}), false, j), (std::vector<int64_t>{2, 1, 0}));
  // Minus infinity comes first and the NaNs last; -0.0 and 0.0 tie, so indices 2 and 3 stay in
  // argument order.
  EXPECT_EQ(grade(flts({2, kNaN, -0.0, 0.0, -kInf, kNaN}), false, j), (std::vector<int64_t>{4, 2, 3, 0, 1, 5}));
  EXPECT_EQ(grade(flts({2, kNaN, -0.0, 0.0, -kInf, kNaN}), true, j), (std::vector<int64_t>{1, 5, 0, 2, 3, 4}));
  EXPECT_EQ(grade(str("cab"), false, j), (std::vector<int64_t>{1, 2, 0}));
  const Array syms = Array::from_vec<Symbol>(
      Vec<Symbol>{symbol::intern("pear"), symbol::intern("apple"), symbol::intern("pea"), symbol::intern("apple")});
  // Symbols sort by their text, not by when they were interned: pear is interned first yet ends
  // last, after pea.
  EXPECT_EQ(grade(syms, false, j), (std::vector<int64_t>{1, 3, 2, 0}));
}

TEST(Grade, AplCases) {
  EXPECT_EQ(grade(ints({3, 1, 2}), false, apl_cfg(), 1), (std::vector<int64_t>{2, 3, 1}));
  // The APL settings refuse a scalar, which the J settings grade as a single item.
  auto r = grade_monad(Array::scalar_i64(1), false, 0, apl_cfg(), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Domain);
  EXPECT_EQ(r.error().msg, "a grade needs an array, not a scalar");
  // Under apl2 items within the tolerance grade as equal; under total-order by value.
  const Array near = flts({1 + 1e-14, 1.0});
  // The values differ by 1e-14, within the tolerance, so they tie and keep their order; by exact
  // value 1.0 is smaller and index 1 leads.
  EXPECT_EQ(grade(near, false, apl_cfg()), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(grade(near, false, apl_cfg(true)), (std::vector<int64_t>{1, 0}));
  SearchCfg c = apl_cfg();
  c.complex_order = true;
  // One complex item needs no comparison, yet the request is still refused.
  auto z = grade_monad(Array::from_vec<Complex>(Vec<Complex>{{1, 1}}), false, 0, c, {});
  ASSERT_FALSE(z.has_value());
  EXPECT_EQ(z.error().kind, ErrorKind::NotYet);
  EXPECT_EQ(z.error().msg, "grading complex values by magnitude and angle is not supported yet");
}

TEST(Grade, CeilingBeforeAllocation) {
  // A shape of 2^33 by 0 holds no elements, so the argument costs nothing, but its grade would
  // need 2^33 indices, 64 GiB at eight bytes each. The limit has to be reported before that memory
  // is requested.
  auto r = grade_monad(Array::make(Shape{Dim{1} << 33, 0}, Data::empty(DType::I64)), false, 0, j_cfg(), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Limit);
}

TEST(Sort, Cases) {
  const SearchCfg j = j_cfg();
  // Selects items of the first argument by the grade of the second: 3 1 2 grades to 1 2 0, which
  // picks b, c, a. The first argument may be longer, and d is simply not picked.
  EXPECT_TRUE(ok(grade_select(str("abcd"), ints({3, 1, 2}), false, j, {})) == str("bca"));
  auto e = grade_select(str("ab"), ints({3, 1, 2}), false, j, {});
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().msg, "index 2 is out of range: the argument has 2 items");
  // A scalar first argument counts as one item. The grade of 1 0 starts with index 1, so that is
  // the index reported.
  e = grade_select(Array::scalar_char(U'a'), ints({1, 0}), false, j, {});
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().msg, "index 1 is out of range: the argument has 1 item");
  // Sorting by itself keeps the bits of -0 and of NaNs in argument order.
  const double negnan = -kNaN;
  // The sorted order is -1, 0.0, -0.0, 0.0, NaN, negated NaN. The three zeros tie, as do the NaNs,
  // so signbit is needed to see that each kept its place and sign.
  Array f = flts({0.0, kNaN, -0.0, -1, negnan, 0.0});
  Array s = ok(grade_select(f, f, false, j, {}));
  auto v = s.elems<double>();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0], -1);
  EXPECT_FALSE(std::signbit(v[1]));
  EXPECT_TRUE(std::signbit(v[2]));
  EXPECT_FALSE(std::signbit(v[3]));
  EXPECT_TRUE(std::isnan(v[4]) && !std::signbit(v[4]));
  EXPECT_TRUE(std::isnan(v[5]) && std::signbit(v[5]));
}

TEST(CollateGrade, Cases) {
  EXPECT_EQ(iv(ok(collate_grade(str("abc"), str("cab"), false, 0, {}))), (std::vector<int64_t>{1, 2, 0}));
  // b and c follow the collating string and give 4 and 2, counted from 1; z and y are absent from
  // it, so they go last in argument order as 1 and 3.
  EXPECT_EQ(iv(ok(collate_grade(str("abc"), str("zcyb"), false, 1, {}))), (std::vector<int64_t>{4, 2, 1, 3}));
  const Array cs = chars("ABab", {2, 2});
  // The column in the table outweighs the row: A and a share column 0 and precede B and b, with
  // the row separating A from a. The letters thus sort A a B b.
  EXPECT_EQ(iv(ok(collate_grade(cs, str("bAaB"), false, 0, {}))), (std::vector<int64_t>{1, 2, 3, 0}));
  // A table is graded by rows, here bA, aB and AB, which sort as AB, aB, bA.
  EXPECT_EQ(iv(ok(collate_grade(cs, chars("bAaBAB", {3, 2}), false, 0, {}))), (std::vector<int64_t>{2, 1, 0}));
  // An empty collating array is still refused when its type is not character.
  auto e = collate_grade(Array::empty(DType::I64), str("a"), false, 0, {});
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().msg, "a collating grade takes characters");
}

// The radix, counting, pair and run paths against std::stable_sort with a
// proper comparison.
TEST(Grade, PathsAgreeWithAReferenceSort) {
  std::mt19937_64 rng(5);
  const SearchCfg j = j_cfg();
  for (int round = 0; round < 40; ++round) {
    const size_t n = 1 + rng() % 3000;
    // The spread varies the data by round: 3 gives just -1, 0 and 1 with many ties, 70000 and 2^40
    // give wider ranges, and 0 stands for any 64-bit value.
    const int64_t spread = round % 4 == 0 ? 3 : round % 4 == 1 ? 70000 : round % 4 == 2 ? int64_t{1} << 40 : 0;
    Vec<int64_t> v;
    for (size_t i = 0; i < n; ++i)
      v.push_back(spread ? static_cast<int64_t>(rng() % static_cast<uint64_t>(spread)) - spread / 2
                         : static_cast<int64_t>(rng()));
    for (bool down : {false, true}) {
      std::vector<int64_t> want(n);
      std::iota(want.begin(), want.end(), 0);
      // Downward order swaps the operands instead of reversing the result, so equal values stay in
      // argument order as the grade requires.
      std::stable_sort(want.begin(), want.end(), [&](int64_t a, int64_t b) { return down ? v[b] < v[a] : v[a] < v[b]; });
      EXPECT_EQ(grade(Array::from_i64(Vec<int64_t>(v)), down, j), want) << round;
      // Items of two atoms take the run comparison.
      const size_t m = n / 2;
      // A single value cannot form a row of two.
      if (m == 0) continue;
      // Takes the first 2 * m values as m rows, dropping the last when n is odd: n = 5 gives two
      // rows from four values.
      Array table = Array::make(Shape{m, 2}, Data::from_vec(Vec<int64_t>(v.begin(), v.begin() + 2 * m)));
      std::vector<int64_t> want2(m);
      std::iota(want2.begin(), want2.end(), 0);
      // std::pair compares its first members and then its second, the same rule as for rows of
      // two.
      auto key = [&](int64_t i) { return std::pair(v[2 * i], v[2 * i + 1]); };
      std::stable_sort(want2.begin(), want2.end(),
                       [&](int64_t a, int64_t b) { return down ? key(b) < key(a) : key(a) < key(b); });
      EXPECT_EQ(grade(table, down, j), want2) << round;
      // Floats through their keys, and sorting by itself.
      Vec<double> f;
      // Remainders from -999 to 999 divided by 8 are exact, so the expected floats can be compared
      // with equality, and the narrow range makes ties common.
      for (int64_t x : v) f.push_back(static_cast<double>(x % 1000) / 8.0);
      Array fa = Array::from_f64(Vec<double>(f));
      std::vector<int64_t> wantf(n);
      std::iota(wantf.begin(), wantf.end(), 0);
      std::stable_sort(wantf.begin(), wantf.end(), [&](int64_t a, int64_t b) { return down ? f[b] < f[a] : f[a] < f[b]; });
      EXPECT_EQ(grade(fa, down, j), wantf) << round;
      Array sorted = ok(grade_select(fa, fa, down, j, {}));
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(sorted.elems<double>()[i], f[wantf[i]]) << round;
      // Here the two arguments are equal arrays built separately, while the float check above
      // passes one array twice.
      Array isorted = ok(grade_select(Array::from_i64(Vec<int64_t>(v)), Array::from_i64(Vec<int64_t>(v)), down, j, {}));
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(isorted.elems<int64_t>()[i], v[want[i]]) << round;
    }
  }
}

// An intransitive comparison (a large tolerance) still ends in a permutation.
TEST(Grade, TolerantSortFinishesWithAPermutation) {
  std::mt19937_64 rng(9);
  SearchCfg c = apl_cfg();
  // With so wide a tolerance a can tie with b and b with c while a is still below c, so no single
  // correct order exists to test against.
  c.tol.ct = 0.3;
  Vec<double> v;
  for (int i = 0; i < 5000; ++i) v.push_back(static_cast<double>(rng() % 100) / 7.0);
  auto g = grade(Array::from_f64(std::move(v)), false, c);
  // Sorting the grade and finding 0 to 4999 proves that each index appears exactly once; the order
  // of the items is not judged.
  std::sort(g.begin(), g.end());
  for (size_t i = 0; i < g.size(); ++i) ASSERT_EQ(g[i], static_cast<int64_t>(i));
}

TEST(SelectItems, ShapeTypeAndNoPrototype) {
  Array a = ints({1, 2, 3, 4, 5, 6}, {3, 2});
  // Indices may repeat and come in any order. The result has one row per index, 5 6, 1 2 and 5 6,
  // so its first axis is the number of indices and the rest of the shape is kept.
  Vec<int64_t> idx{2, 0, 2};
  Array r = ok(select_items(a, idx));
  EXPECT_EQ(r.shape.to_vec(), (std::vector<Dim>{3, 2}));
  EXPECT_EQ(iv(r), (std::vector<int64_t>{5, 6, 1, 2, 5, 6}));
  Array b = boxes({str("x"), str("yy")});
  // Selecting a single box keeps a boxed array around it; the content is not opened.
  Array rb = ok(select_items(b, Vec<int64_t>{1}));
  EXPECT_EQ(rb.dtype(), DType::Box);
  EXPECT_TRUE(rb.data.as_span<Array>()[0] == str("yy"));
}

}  // namespace
}  // namespace rarare::verb
