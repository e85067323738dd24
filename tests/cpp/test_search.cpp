// Search primitives: the match rule, nub, nub sieve, self-classify, membership,
// index of, the set functions, pattern find and interval index, with the
// hashed paths checked against literal pairwise scans on random data.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "array/array.h"
#include "array/symbol.h"
#include "verb/core/keys.h"
#include "verb/cut/cut.h"
#include "verb/order/order.h"
#include "verb/search/search.h"
#include "verb/structure/structure.h"

namespace rarare::verb {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Tol j_tol() { return Tol::for_run(kJTolerance, false, FloorRule::Shift); }
Tol apl_tol() { return Tol::for_run(kAplTolerance, true, FloorRule::Shift); }
// Only ct is changed. The rest of the language's settings stay, by_smaller among them, so exact
// matching can still be run under J's rules or APL's.
Tol exact_tol(bool j = true) {
  Tol t = j ? j_tol() : apl_tol();
  t.ct = 0.0;
  return t;
}

Array ints(std::vector<int64_t> v, std::vector<Dim> shape = {}) {
  // An empty shape stands for a list of all the values, so this helper cannot make a scalar; i1
  // does that.
  if (shape.empty()) shape = {v.size()};
  return Array::from_vec<int64_t>(Vec<int64_t>(v.begin(), v.end()), Shape(std::span<const Dim>(shape)));
}
Array flts(std::vector<double> v) { return Array::from_f64(Vec<double>(v.begin(), v.end())); }
Array cxs(std::vector<Complex> v) { return Array::from_vec<Complex>(Vec<Complex>(v.begin(), v.end())); }
Array str(const char* s) { return Array::from_str(s); }
Array chars(const char* s, std::vector<Dim> shape) { return Array::make(Shape(std::span<const Dim>(shape)), str(s).data); }
Array i1(int64_t v) { return Array::scalar_i64(v); }
Array f1(double v) { return Array::scalar_f64(v); }
Array boxes(std::vector<Array> v) { return Array::from_vec<Array>(Vec<Array>(v.begin(), v.end())); }
Array ext(int64_t v) { return Array::scalar<BigInt>(BigInt(v)); }

// A failed result is recorded as a test failure and replaced by an empty Array, so the caller can
// go on without reading a value that is not there. err below does the same the other way round.
Array ok(Result<Array> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().msg);
  return r ? *r : Array();
}
Error err(Result<Array> r) {
  EXPECT_FALSE(r.has_value());
  return r ? Error() : r.error();
}
// Goes through a conversion to int64, so Boolean answers and integer answers can be compared with
// the same kind of list.
std::vector<int64_t> iv(const Array& a) {
  auto v = a.to_i64_vec().value();
  return std::vector<int64_t>(v.begin(), v.end());
}
std::vector<Dim> dims(const Array& a) { return a.shape.to_vec(); }

// ---- the match rule and keys

TEST(Match, RuleTable) {
  const Tol j = j_tol();
  Tol j0 = j;
  j0.ct = 0;
  struct Row {
    Array a, b;
    Tol tol;
    uint8_t rule;
    bool want;
  };
  // Numbers match across types and empties match whatever their type, but an atom does not match a
  // one-item list. 0.1 + 0.2 and 0.3 are neighbouring doubles, equal only under a tolerance. A NaN
  // atom meets 5 under rules 2 and 3 with J's tolerance, yet not with ct 0, and not inside a list.
  // Under rule 0 two bare NaNs differ while two boxed ones match.
  const std::vector<Row> rows = {
      {i1(1), f1(1.0), j, 0, true},
      {i1(1), Array::scalar<Complex>({1, 0}), j, 2, true},
      {ext(2), i1(2), j0, 0, true},
      {Array::empty(DType::Char), Array::empty(DType::I64), j, 0, true},
      {Array::empty(DType::I64), ints({0}), j, 0, false},
      {i1(5), ints({5}), j, 0, false},
      {Array::scalar_char(U'a'), Array::scalar<Symbol>(symbol::intern("a")), j, 0, false},
      {Array::boxed(i1(1)), i1(1), j, 0, false},
      {f1(0.1 + 0.2), f1(0.3), j0, 0, false},
      {f1(0.1 + 0.2), f1(0.3), j, 0, true},
      {f1(kNaN), f1(kNaN), j, 0, false},
      {f1(kNaN), f1(kNaN), apl_tol(), 2, false},
      {Array::boxed(f1(kNaN)), Array::boxed(f1(kNaN)), j, 0, true},
      {f1(kNaN), f1(5), j, 2, true},
      {f1(kNaN), f1(5), j0, 2, false},
      {f1(kNaN), f1(5), j, 3, true},
      {flts({kNaN, 1}), flts({5, 1}), j, 3, false},
      {f1(-0.0), f1(0.0), j0, 0, true},
  };
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(arrays_match_rule(rows[i].a, rows[i].b, rows[i].tol, rows[i].rule), rows[i].want) << "row " << i;
  // A rational is read as its nearest float beside a float, even with ct 0.
  Array third = Array::scalar<Rat>(*Rat::make(BigInt(1), BigInt(3)));
  EXPECT_TRUE(arrays_match_rule(third, f1(1.0 / 3), j0, 0));
}

TEST(Match, DeepBoxesNeedNoNativeStack) {
  Array a = i1(1), b = i1(1);
  // The two nests are built separately, so the match has to walk all 10,000 levels down to the
  // atoms.
  for (int k = 0; k < 10000; ++k) {
    a = Array::boxed(a);
    b = Array::boxed(b);
  }
  EXPECT_TRUE(arrays_match_rule(a, b, j_tol(), 0));
}

// An array against itself enclosed (as a power of enclose compares each step) answers and
// spends the budget as the walk of an equal enclosure with storage of its own does.
TEST(Match, EnclosedAgainstItselfChargesAsTheWalk) {
  // By scalar boxes, or by one-item lists of boxes.
  for (bool list : {false, true}) {
  // Both ways of enclosing are tried, since a scalar box and a one-item list of boxes differ in
  // shape.
  auto wrap = [list](const Array& a) { return list ? boxes({a}) : Array::boxed(a); };
  auto nest = [&](Array leaf, int depth) {
    for (int k = 0; k < depth; ++k) leaf = wrap(leaf);
    return leaf;
  };
  const std::vector<Array> leaves = {i1(7), ints({1, 2, 3}), boxes({i1(1), i1(2)}), Array::boxed(ints({4, 5})),
                                     boxes({ints({6})})};
  for (size_t l = 0; l < leaves.size(); ++l) {
    for (int depth : {1, 2, 5, 300}) {
      const Array c = nest(leaves[l], depth);
      // shared encloses c itself, while own encloses an equal nest built afresh. Both are one
      // level deeper than c, so neither matches it, and the two comparisons may differ only in how
      // they get to that answer.
      const Array shared = wrap(c), own = wrap(nest(leaves[l], depth));
      uint64_t all = UINT64_MAX;
      ASSERT_EQ(arrays_match_within(own, c, j_tol(), 0, all), std::optional<bool>(false));
      // The budget is passed by reference and lowered as the walk goes on. Starting from the
      // largest value makes the difference the exact cost.
      const uint64_t cost = UINT64_MAX - all;
      // The budgets that matter lie at the edge: exactly enough, one short, one pair's weight, and
      // nothing. At each of them the answer, or the giving up, must be the same for both, and so
      // must the budget left over.
      for (uint64_t budget : {UINT64_MAX, cost, cost - 1, uint64_t(kMatchPairWeight), uint64_t(0)}) {
        uint64_t b1 = budget, b2 = budget;
        EXPECT_EQ(arrays_match_within(shared, c, j_tol(), 0, b1), arrays_match_within(own, c, j_tol(), 0, b2))
            << "leaf " << l << " depth " << depth << " budget " << budget;
        EXPECT_EQ(b1, b2) << "leaf " << l << " depth " << depth << " budget " << budget;
      }
    }
  }
  }
}

TEST(Keys, ElementAndNumberKeys) {
  Array f = flts({0.0, -0.0, 3.0});
  // Both zeros have the key 0. Hashed lookups depend on that, since keys from the raw bits would
  // keep -0 and +0 apart.
  EXPECT_EQ(elem_key(f.data, 0), 0u);
  EXPECT_EQ(elem_key(f.data, 1), 0u);
  Array c = cxs({{0, 1}});
  // The real part is 0 and adds nothing. The bits of the imaginary 1.0, 0x3FF0000000000000, come
  // out rotated by 32 as 0x3FF00000, so this number does not share the key of a real 1.
  EXPECT_EQ(elem_key(c.data, 0), std::rotl(std::bit_cast<uint64_t>(1.0), 32));
  // An integer 3 and a float 3.0 must have the same number key, or a lookup across the two types
  // would miss.
  EXPECT_EQ(num_key(ints({3}).data, 0), num_key(f.data, 2));
  EXPECT_TRUE(holds_nan(boxes({Array::boxed(f1(kNaN))})));
  EXPECT_TRUE(holds_nan(cxs({{1, kNaN}})));
  EXPECT_FALSE(holds_nan(ints({1, 2})));
  EXPECT_EQ(dims(as_list(i1(4))), std::vector<Dim>{1});
}

// ---- nub, sieve, classify

TEST(Nub, Cases) {
  EXPECT_EQ(iv(nub(ints({3, 1, 3, 2, 1}), j_tol())), (std::vector<int64_t>{3, 1, 2}));
  EXPECT_TRUE(nub(str("mississippi"), j_tol()) == str("misp"));
  EXPECT_TRUE(nub(ints({1, 2, 3, 4, 1, 2}, {3, 2}), j_tol()) == ints({1, 2, 3, 4}, {2, 2}));
  // The same pair is one value under J's tolerance and two with ct 0.
  EXPECT_EQ(nub(flts({1, 1 + 1e-15}), j_tol()).count(), 1u);
  EXPECT_EQ(nub(flts({1, 1 + 1e-15}), exact_tol()).count(), 2u);
  EXPECT_EQ(nub(flts({0.0, -0.0}), exact_tol()).count(), 1u);
  // A bare NaN does not match even another NaN, so each one is kept. Two boxed NaNs do match, as
  // the last of these four lines shows.
  EXPECT_EQ(nub(flts({1, kNaN, kNaN}), j_tol()).count(), 3u);
  EXPECT_EQ(nub(flts({1, kNaN, kNaN}), exact_tol()).count(), 3u);
  EXPECT_EQ(nub(boxes({Array::boxed(f1(kNaN)), Array::boxed(f1(kNaN))}), j_tol()).count(), 1u);
  EXPECT_EQ(dims(nub(i1(7), j_tol())), std::vector<Dim>{1});
  EXPECT_EQ(nub(Array::empty(DType::F64), j_tol()).dtype(), DType::F64);
  // Three items without atoms have nothing to differ in, so they all match and one remains.
  EXPECT_EQ(dims(nub(Array::make(Shape{3, 0}, Data::empty(DType::I64)), j_tol())), (std::vector<Dim>{1, 0}));
  // Complex without a NaN is keyed exactly; with one, compared tolerantly.
  EXPECT_EQ(nub(cxs({{1, 1}, {1 + 1e-15, 1}}), j_tol()).count(), 2u);
  EXPECT_EQ(nub(cxs({{1, 1}, {1 + 1e-15, 1}, {kNaN, 0}}), j_tol()).count(), 2u);
}

TEST(NubSieve, Cases) {
  // by_el chooses what is sieved: whole items, or single elements with the shape of y kept. For
  // the rows 1 2, 1 2 and 3 4, items give 1 0 1, while elements give 1 1 0 0 1 1.
  auto sieve = [](const Array& y, bool by_el) { return iv(ok(nub_sieve(y, j_tol(), by_el))); };
  EXPECT_EQ(sieve(ints({1, 2, 1, 3, 2}), false), (std::vector<int64_t>{1, 1, 0, 1, 0}));
  EXPECT_EQ(sieve(ints({1, 2, 1, 2, 3, 4}, {3, 2}), false), (std::vector<int64_t>{1, 0, 1}));
  EXPECT_EQ(sieve(ints({1, 2, 1, 2, 3, 4}, {3, 2}), true), (std::vector<int64_t>{1, 1, 0, 0, 1, 1}));
  EXPECT_EQ(dims(ok(nub_sieve(ints({1, 2, 1, 2}, {2, 2}), j_tol(), true))), (std::vector<Dim>{2, 2}));
  EXPECT_EQ(dims(ok(nub_sieve(i1(3), j_tol(), false))), std::vector<Dim>{1});
  EXPECT_EQ(dims(ok(nub_sieve(i1(3), j_tol(), true))), std::vector<Dim>{});
  EXPECT_EQ(ok(nub_sieve(Array::empty(DType::I64), j_tol(), false)).count(), 0u);
}

TEST(SelfClassify, Cases) {
  Array t = ok(self_classify(str("abac"), j_tol()));
  // One row for each distinct item and one column for each item. For abac the rows are a: 1 0 1 0,
  // b: 0 1 0 0 and c: 0 0 0 1.
  EXPECT_EQ(dims(t), (std::vector<Dim>{3, 4}));
  EXPECT_EQ(iv(t), (std::vector<int64_t>{1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(dims(ok(self_classify(i1(5), j_tol()))), (std::vector<Dim>{1, 1}));
  EXPECT_EQ(dims(ok(self_classify(Array::empty(DType::I64), j_tol()))), (std::vector<Dim>{0, 0}));
  // The NaN path under J: rows still in order of first occurrence.
  Array n = ok(self_classify(flts({2, kNaN, 2, 3}), j_tol()));
  EXPECT_EQ(n.shape[1], 4u);
  EXPECT_EQ(iv(n).front(), 1);
}

TEST(SelfClassify, TableSizeIsCheckedBeforeAllocation) {
  // All 100,000 values are distinct, so the table would need 100,000 rows and as many columns,
  // 10^10 elements. The limit has to be found from the counts before any of that is asked for.
  Vec<int64_t> v;
  for (int64_t i = 0; i < 100000; ++i) v.push_back(i);
  Error e = err(self_classify(Array::from_i64(std::move(v)), j_tol(), Span{3, 4}));
  EXPECT_EQ(e.kind, ErrorKind::Limit);
  EXPECT_EQ(e.msg, "a result of 10000000000 elements is past the 4294967296-element ceiling");
}

TEST(Ceiling, ZeroAtomCellsInAHugeFrame) {
  // 2^33 items of no atoms take no storage, yet a sieve or a lookup needs one answer for each of
  // them and must be refused. nub succeeds on the same argument, because its result is a single
  // item.
  Array wide = Array::make(Shape{Dim{1} << 33, 0}, Data::empty(DType::I64));
  Array one = Array::make(Shape{1, 0}, Data::empty(DType::I64));
  EXPECT_EQ(err(nub_sieve(wide, j_tol(), false)).kind, ErrorKind::Limit);
  EXPECT_EQ(err(index_of(one, wide, 0, false, j_tol(), {})).kind, ErrorKind::Limit);
  EXPECT_EQ(err(member_j(wide, one, j_tol())).kind, ErrorKind::Limit);
  EXPECT_EQ(nub(wide, j_tol()).shape[0], 1u);
}

// ---- membership and index of

TEST(IndexOf, Cases) {
  const Tol j = j_tol();
  // A scalar on the left is searched as a list of one item. The 5 is found at 0, and the 6 gets
  // the count, 1. In the next line there is nothing to search, so every answer is the origin plus
  // a count of 0.
  EXPECT_EQ(iv(ok(index_of(i1(5), ints({5, 6}), 0, false, j, {}))), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(iv(ok(index_of(Array::empty(DType::I64), ints({5, 6}), 1, false, j, {}))), (std::vector<int64_t>{1, 1}));
  EXPECT_EQ(iv(ok(index_of(ints({1, 2, 3, 4}, {2, 2}), ints({3, 4, 9, 9, 1, 2}, {3, 2}), 0, false, j, {}))),
            (std::vector<int64_t>{1, 2, 0}));
  // Cells of another shape never match: every answer is the count.
  EXPECT_EQ(iv(ok(index_of(ints({1, 2, 3, 4}, {2, 2}), ints({1, 2, 3}), 0, false, j, {}))),
            (std::vector<int64_t>{2}));
  // Repeated values report their last position: 1 at 2 and 2 at 3. The 4 occurs nowhere and gets
  // the count, 5.
  EXPECT_EQ(iv(ok(index_of_last(ints({1, 2, 1, 2, 3}), ints({1, 2, 3, 4}), 0, j))),
            (std::vector<int64_t>{2, 3, 4, 5}));
  // No items: the count, never origin - 1.
  Array none = Array::make(Shape{0, 0}, Data::empty(DType::I64));
  Array cell = Array::make(Shape{0}, Data::empty(DType::I64));
  EXPECT_EQ(iv(ok(index_of_last(none, cell, 1, j))), (std::vector<int64_t>{1}));
}

TEST(IndexOf, MajorCellErrors) {
  const Tol t = apl_tol();
  // The fourth argument, true, asks for strict major cells. A difference in cell shape is then an
  // error, where the same kind of mismatch above was only a value not found.
  Error e = err(index_of(ints({1, 2, 3, 4, 5, 6}, {2, 3}), ints({1, 2}), 0, true, t, {}));
  EXPECT_EQ(e.kind, ErrorKind::Length);
  EXPECT_EQ(e.msg, "⍳ searches cells of shape [3] among cells of shape [2]");
  e = err(index_of(i1(1), ints({1, 2}), 0, true, t, {}));
  EXPECT_EQ(e.kind, ErrorKind::Rank);
  EXPECT_EQ(e.msg, "⍳ searches the major cells of its left argument, and a scalar has none");
  auto k = major_cell_rank("I.", ints({1, 2, 3, 4, 5, 6, 7, 8}, {2, 2, 2}), ints({1, 2}), {});
  ASSERT_FALSE(k.has_value());
  EXPECT_EQ(k.error().msg, "I. searches cells of rank 2, and the right argument has rank 1");
}

TEST(IndexOf, Coordinates) {
  SearchCfg c;
  c.tol = apl_tol();
  c.apl = true;
  Array x = ints({1, 2, 3, 4, 5, 6}, {2, 3});
  // The 5 stands in row 1, column 1 counted from 0, which is 2 2 with origin 1. The missing 9 is
  // shown by an empty box, since no coordinates could stand for it.
  Array r = ok(index_of_dyad(x, ints({5, 9}), 1, false, c, {}));
  ASSERT_EQ(r.dtype(), DType::Box);
  EXPECT_EQ(iv(r.data.as_span<Array>()[0]), (std::vector<int64_t>{2, 2}));
  EXPECT_EQ(r.data.as_span<Array>()[1].count(), 0u);
}

TEST(Member, J) {
  const Tol j = j_tol();
  EXPECT_EQ(iv(ok(member_j(ints({1, 5, 2}), ints({2, 1}), j))), (std::vector<int64_t>{1, 0, 1}));
  Array m = ints({1, 2, 3, 4}, {2, 2});
  // The items of m are rows, so the whole list 3 4 is one cell to look up and the answer is an
  // atom, not a list of two.
  EXPECT_EQ(ok(member_j(ints({3, 4}), m, j)).rank(), 0u);
  EXPECT_EQ(iv(ok(member_j(ints({3, 4}), m, j))), (std::vector<int64_t>{1}));
}

TEST(Member, AplPaths) {
  const Tol a = apl_tol();
  Tol a0 = a;
  a0.ct = 0;
  auto mem = [](const Array& x, const Array& y, const Tol& t) { return iv(member_apl(x, y, t)); };
  // A character does not match the number of its code point.
  EXPECT_EQ(mem(str("ab"), ints({97, 98}), a), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(mem(ints({1}), flts({1.0}), a), (std::vector<int64_t>{1}));
  EXPECT_EQ(mem(ints({0}), flts({-0.0}), a0), (std::vector<int64_t>{1}));
  EXPECT_EQ(mem(cxs({{3, 0}}), flts({3.0}), a0), (std::vector<int64_t>{1}));
  EXPECT_EQ(mem(flts({1 + 1e-14}), flts({1.0}), a), (std::vector<int64_t>{1}));
  // With a tolerance a NaN is not found even in itself; with ct 0 it is. The two lines hold that
  // difference in place.
  EXPECT_EQ(mem(flts({kNaN}), flts({kNaN}), a), (std::vector<int64_t>{0}));
  EXPECT_EQ(mem(flts({kNaN}), flts({kNaN}), a0), (std::vector<int64_t>{1}));
  // Complex elements take part under tolerance, on either side.
  EXPECT_EQ(mem(cxs({{2, 1}}), cxs({{2, 1}, {1.5, 0}}), a), (std::vector<int64_t>{1}));
  EXPECT_EQ(mem(cxs({{2, 1}, {7, 0}}), flts({1.5, 7 + 1e-14}), a), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(mem(flts({1.5, 3}), cxs({{2, 1}, {1.5, 0}}), a), (std::vector<int64_t>{1, 0}));
  // Boxes holding scalars stand for the scalars.
  EXPECT_EQ(mem(boxes({i1(1), str("ab")}), boxes({Array::scalar<BigInt>(BigInt(1)), str("ab")}), a),
            (std::vector<int64_t>{1, 1}));
  // 1 + 1e-14 and 1 match inside their boxes by tolerance. The "b" is a list of one character and
  // is compared whole, so "ab" does not contain it.
  EXPECT_EQ(mem(boxes({f1(1 + 1e-14), str("b")}), boxes({f1(1), str("ab")}), a), (std::vector<int64_t>{1, 0}));
  EXPECT_EQ(dims(member_apl(ints({1, 2, 3, 4}, {2, 2}), ints({2}), a)), (std::vector<Dim>{2, 2}));
}

// ---- sets

TEST(Sets, AplCases) {
  SearchCfg c;
  c.tol = apl_tol();
  c.apl = true;
  EXPECT_EQ(iv(ok(set_dyad(SetOp::Less, ints({1, 2, 2, 3}), i1(2), c, {}))), (std::vector<int64_t>{1, 3}));
  // Union keeps the left side as it is, repeats included, and adds only what is new from the
  // right, once: 1 1 2 with 2 3 3 gives 1 1 2 3.
  EXPECT_EQ(iv(ok(set_dyad(SetOp::Union, ints({1, 1, 2}), ints({2, 3, 3}), c, {}))),
            (std::vector<int64_t>{1, 1, 2, 3}));
  EXPECT_EQ(iv(ok(set_dyad(SetOp::Intersect, ints({1, 2, 2, 3}), ints({2, 3}), c, {}))),
            (std::vector<int64_t>{2, 2, 3}));
  Error e = err(set_dyad(SetOp::Less, ints({1, 2, 3, 4}, {2, 2}), ints({1}), c, {}));
  EXPECT_EQ(e.kind, ErrorKind::Rank);
  EXPECT_EQ(e.msg, "without takes vectors, not rank 2 and rank 1");
  EXPECT_EQ(err(set_dyad(SetOp::Union, ints({1}), ints({1, 2, 3, 4}, {2, 2}), c, {})).msg,
            "union takes vectors, not rank 1 and rank 2");
  EXPECT_EQ(iv(ok(set_dyad(SetOp::Union, i1(1), i1(2), c, {}))), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(ok(set_dyad(SetOp::Union, i1(1), i1(1), c, {})).count(), 1u);
  // Kinds that do not mix are nested by the join.
  Array mixed = ok(set_dyad(SetOp::Union, str("ab"), ints({1}), c, {}));
  EXPECT_EQ(mixed.dtype(), DType::Box);
  EXPECT_EQ(mixed.count(), 3u);
}

TEST(Sets, JWithoutAndWidening) {
  const Tol j = j_tol();
  Array m = ints({1, 2, 3, 4, 1, 2}, {3, 2});
  // A single row on the right takes out every row equal to it, and so does each row of a table.
  EXPECT_TRUE(set_less(m, ints({1, 2}), j) == ints({3, 4}, {1, 2}));
  EXPECT_TRUE(set_less(m, ints({3, 4, 5, 6}, {2, 2}), j) == ints({1, 2, 1, 2}, {2, 2}));
  EXPECT_EQ(set_less(ints({1, 2}), Array::empty(DType::I64), j).count(), 2u);
  EXPECT_EQ(intersect_items(ints({1, 2}), Array::empty(DType::I64), j).count(), 0u);
  Array r = Array::from_vec<Rat>(Vec<Rat>{*Rat::make(1, 2), *Rat::make(1, 3)});
  // A float list on the right turns the rational result into floats, while a float atom leaves it
  // rational, although 0.5 equals the rational 1/2 either way.
  EXPECT_EQ(set_less(r, flts({0.5, 9}), j).dtype(), DType::F64);
  EXPECT_EQ(set_less(r, f1(0.5), j).dtype(), DType::Rat);
}

// ---- pattern find

TEST(Find, Cases) {
  const Tol j = j_tol();
  auto f = [&](const Array& x, const Array& y, bool apl) { return iv(ok(find_seq(x, y, j, apl, {}))); };
  EXPECT_EQ(f(str("ab"), str("cabab"), false), (std::vector<int64_t>{0, 1, 0, 1, 0}));
  EXPECT_EQ(f(str("ab"), str("cabab"), true), (std::vector<int64_t>{0, 1, 0, 1, 0}));
  // Matches may overlap: in aaaa the pattern aa starts at 0, 1 and 2. A pattern longer than its
  // argument marks nothing, and an empty one marks every position.
  EXPECT_EQ(f(str("aa"), str("aaaa"), false), (std::vector<int64_t>{1, 1, 1, 0}));
  EXPECT_EQ(f(str("abcdef"), str("abc"), false), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(f(i1(2), ints({1, 2, 3, 2}), false), (std::vector<int64_t>{0, 1, 0, 1}));
  EXPECT_EQ(f(i1(2), i1(2), false), (std::vector<int64_t>{1}));
  EXPECT_EQ(f(Array::empty(DType::Char), str("abc"), false), (std::vector<int64_t>{1, 1, 1}));
  EXPECT_EQ(f(str("a"), ints({97}), false), (std::vector<int64_t>{0}));
  // Atoms are numbered as the pair compares them: 2^53 and 2^53+1 both
  // match the float 2^53.
  const int64_t big = int64_t{1} << 53;
  EXPECT_EQ(iv(ok(find_seq(ints({big, big + 1}), flts({0x1p53, 0x1p53, 1}), exact_tol(), false, {}))),
            (std::vector<int64_t>{1, 0, 0}));
  Error e = err(find_seq(str("ab"), chars("abcd", {2, 2}), j, false, {}));
  EXPECT_EQ(e.kind, ErrorKind::Rank);
  EXPECT_EQ(e.msg, "a rank-1 pattern in a rank-2 argument");
  // The last argument but one chooses the language. APL looks for a list in each row of the table,
  // where J reports a rank error, and a pattern of higher rank than the argument finds nothing.
  EXPECT_EQ(f(str("ab"), chars("abab", {2, 2}), true), (std::vector<int64_t>{1, 0, 1, 0}));
  EXPECT_EQ(f(chars("abab", {2, 2}), str("ab"), true), (std::vector<int64_t>{0, 0}));
  // A block pattern marks top-left corners; corners running past stay 0.
  Array y = ints({1, 2, 1, 3, 4, 3, 1, 2, 1}, {3, 3});
  EXPECT_EQ(f(ints({1, 2, 3, 4}, {2, 2}), y, false), (std::vector<int64_t>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(f(ints({2, 1}, {1, 2}), y, false), (std::vector<int64_t>{0, 1, 0, 0, 0, 0, 0, 1, 0}));
}

// ---- interval index

TEST(Interval, Cases) {
  SearchCfg j;
  j.tol = j_tol();
  SearchCfg a;
  a.tol = apl_tol();
  a.apl = true;
  // The J form counts the bounds strictly below a value. The APL form also counts the bounds equal
  // to it, and passes origin - 1 as the offset, so that with origin 1 the plain count comes out.
  auto jv = [&](const Array& x, const Array& y) { return iv(ok(interval_index_dyad(x, y, 0, false, j, {}))); };
  auto av = [&](const Array& x, const Array& y, int64_t origin) {
    return iv(ok(interval_index_dyad(x, y, origin - 1, true, a, {})));
  };
  // For bounds 10 20 30 the value 10 has no bound below it and gives 0, and 35 gives 3. The APL
  // line further down gives 1 for the same 10, because it counts the equal bound.
  EXPECT_EQ(jv(ints({10, 20, 30}), ints({5, 10, 15, 35})), (std::vector<int64_t>{0, 0, 1, 3}));
  // Descending bounds are read in their own direction. One bound, 30, comes before 25, and none
  // comes before 30 itself.
  EXPECT_EQ(jv(ints({30, 20, 10}), i1(25)), (std::vector<int64_t>{1}));
  EXPECT_EQ(jv(ints({30, 20, 10}), i1(30)), (std::vector<int64_t>{0}));
  EXPECT_EQ(av(ints({10, 20, 30}), ints({5, 10, 15, 35}), 1), (std::vector<int64_t>{0, 1, 1, 3}));
  EXPECT_EQ(av(ints({10, 20, 30}), ints({5, 10, 15, 35}), 0), (std::vector<int64_t>{-1, 0, 0, 2}));
  // These bounds are in no order, and the answer is still the count of those not above 25, which
  // are 10 and 20.
  EXPECT_EQ(av(ints({30, 10, 20}), i1(25), 1), (std::vector<int64_t>{2}));
  EXPECT_EQ(jv(ints({1, 2, 3}), f1(2.5)), (std::vector<int64_t>{2}));
  // A NaN value lands past the last bound in both forms.
  EXPECT_EQ(jv(ints({1, 2, 3}), f1(kNaN)), (std::vector<int64_t>{3}));
  EXPECT_EQ(av(ints({1, 2, 3}), f1(kNaN), 1), (std::vector<int64_t>{3}));
  EXPECT_EQ(jv(str("aeiou"), Array::scalar_char(U'd')), (std::vector<int64_t>{1}));
  EXPECT_EQ(av(str("aeiou"), Array::scalar_char(U'e'), 1), (std::vector<int64_t>{2}));
  // Complex values are ordered by the real part and then by the imaginary part, so 2j1 comes after
  // 2 and before 3.
  EXPECT_EQ(jv(cxs({{1, 5}, {2, 0}, {3, 0}}), Array::scalar<Complex>({2, 1})), (std::vector<int64_t>{2}));
  EXPECT_EQ(jv(Array::empty(DType::I64), str("ab")), (std::vector<int64_t>{0, 0}));
  Error e = err(interval_index_dyad(ints({1, 2, 3}), Array::scalar_char(U'a'), 0, false, j, {}));
  EXPECT_EQ(e.kind, ErrorKind::Domain);
  EXPECT_EQ(e.msg, "interval index compares integer bounds with character values");
  EXPECT_EQ(jv(boxes({str("a"), str("c")}), boxes({str("b")})), (std::vector<int64_t>{1}));
  EXPECT_EQ(err(interval_index_dyad(boxes({str("a"), str("c")}), boxes({str("b")}), 0, true, a, {})).msg,
            "interval index compares boxed bounds with boxed values");
  Array bounds = ints({1, 1, 2, 2, 3, 3}, {3, 2});
  // With rows as bounds, whole rows are compared from the left: 2 2 equals the second bound and
  // counts one below it, while 2 3 already counts two.
  EXPECT_EQ(jv(bounds, ints({0, 0, 2, 2, 2, 3, 9, 9}, {4, 2})), (std::vector<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(err(interval_index_dyad(bounds, ints({1, 2, 3}), 0, false, j, {})).msg,
            "I. searches cells of shape [2] among cells of shape [3]");
}

// ---- the hashed paths against literal pairwise scans

// Items of a (a scalar is one item), as arrays.
std::vector<Array> items(const Array& a) {
  // A scalar has no leading axis to index, so it is returned as its own single item.
  if (a.rank() == 0) return {a};
  std::vector<Array> out;
  for (size_t i = 0; i < a.shape[0]; ++i) out.push_back(a.cell_at(1, i));
  return out;
}
// The rank at which the looked-up side is cut into cells: the rank of the searched side's items,
// but no more than the looked-up side has. A 3 by 2 table looked up in a table gives three rows; a
// list looked up in a table gives one cell; a list looked up in a list gives its atoms.
size_t klook(const Array& looked, const Array& searched) {
  return std::min(looked.rank(), searched.rank() == 0 ? size_t{0} : searched.rank() - 1);
}
std::vector<Array> cells(const Array& a, size_t k) {
  std::vector<Array> out;
  // k must not exceed the rank of a, or this unsigned difference would wrap. klook keeps to that,
  // and ref_marks tests the rank before it calls. With no leading axes the product stays 1 and the
  // whole array is the one cell.
  const size_t lead = a.rank() - k;
  size_t n = 1;
  for (size_t i = 0; i < lead; ++i) n *= a.shape[i];
  for (size_t i = 0; i < n; ++i) out.push_back(a.cell_at(lead, i));
  return out;
}

std::vector<int64_t> ref_index_of(const Array& x, const Array& y, const Tol& t, bool last) {
  auto xs = items(x);
  std::vector<int64_t> out;
  for (const Array& c : cells(y, klook(y, x))) {
    // Starts as the number of items, which is the answer for a cell that is not found. The first
    // match in the chosen direction ends the scan. Rule 3 is asked for, with the looked-up cell as
    // the left operand, as the lookups under test take it.
    int64_t r = static_cast<int64_t>(xs.size());
    for (size_t k = 0; k < xs.size(); ++k) {
      size_t i = last ? xs.size() - 1 - k : k;
      if (arrays_match_rule(c, xs[i], t, 3)) {
        r = static_cast<int64_t>(i);
        break;
      }
    }
    out.push_back(r);
  }
  return out;
}
std::vector<int64_t> ref_member_j(const Array& x, const Array& y, const Tol& t) {
  auto ys = items(y);
  std::vector<int64_t> out;
  for (const Array& c : cells(x, klook(x, y))) {
    int64_t f = 0;
    // A match is sought among all items of y and needs no position, so the order of the items does
    // not matter.
    for (const Array& it : ys) f = f || arrays_match_rule(c, it, t, 3);
    out.push_back(f);
  }
  return out;
}
std::vector<int64_t> ref_sieve(const Array& y, const Tol& t) {
  std::vector<Array> kept;
  std::vector<int64_t> out;
  for (const Array& u : items(y)) {
    bool seen = false;
    // Each item is compared only with the items kept so far, not with all earlier ones. That
    // matters because tolerant matching is not transitive: with values 0, 0.7 and 1.4 tolerances
    // above a base, the second matches the first and is dropped, and the third matches only the
    // dropped one, so it is kept.
    for (const Array& k : kept) seen = seen || arrays_match_rule(k, u, t, 0);
    if (!seen) kept.push_back(u);
    out.push_back(!seen);
  }
  return out;
}
std::vector<int64_t> ref_classify(const Array& y, const Tol& t) {
  auto ys = items(y);
  // With a NaN under J's rule the classes come from a lookup under rule 3: the class of an item is
  // the first position that it matches. The other path builds the nub and compares every item with
  // it under rule 0. The two can differ when a NaN matches an ordinary number.
  if (t.by_smaller && holds_nan(y)) {
    std::vector<size_t> cls;
    for (size_t j = 0; j < ys.size(); ++j) {
      // An item that matches nothing, not even itself, keeps the class ys.size(). It then has no
      // row of its own, and its column is all zeros.
      size_t c = ys.size();
      for (size_t i = 0; i < ys.size() && c == ys.size(); ++i)
        if (arrays_match_rule(ys[j], ys[i], t, 3)) c = i;
      cls.push_back(c);
    }
    std::vector<int64_t> out;
    for (size_t r = 0; r < ys.size(); ++r)
      if (cls[r] == r)
        for (size_t k = 0; k < ys.size(); ++k) out.push_back(cls[k] == r);
    return out;
  }
  std::vector<Array> kept;
  for (size_t i = 0; i < ys.size(); ++i) {
    bool seen = false;
    for (const Array& k : kept) seen = seen || arrays_match_rule(ys[i], k, t, 0);
    if (!seen) kept.push_back(ys[i]);
  }
  std::vector<int64_t> out;
  // Each cell of the table is a comparison of its own. Under a tolerance an item can match two
  // kept values, so a column may hold more than one 1.
  for (const Array& k : kept)
    for (const Array& u : ys) out.push_back(arrays_match_rule(k, u, t, 0));
  return out;
}
std::vector<int64_t> ref_marks(const Array& x, const Array& y, const Tol& t) {
  // x needs at least one axis here. A y of no higher rank than the items of x is taken whole, as
  // one item to compare with; otherwise it is cut into cells of the rank of those items.
  const size_t e = x.rank() - 1;
  std::vector<Array> ys = y.rank() <= e ? std::vector<Array>{y} : cells(y, e);
  std::vector<int64_t> out;
  for (const Array& it : items(x)) {
    int64_t f = 0;
    for (const Array& c : ys) f = f || arrays_match_rule(it, c, t, 0);
    out.push_back(f);
  }
  return out;
}
// The i-th atom as a scalar, so that ref_find can compare atom with atom under the same match
// rule.
Array rank0(const Data& d, size_t i) { return Array::make(Shape(), d.slice(i, i + 1)); }
std::vector<int64_t> ref_find(const Array& x, const Array& y, const Tol& t) {
  // Lists and tables only: a pattern of y's rank.
  const size_t r = y.rank();
  // A list is treated as a table of one row, so one pair of loops serves both ranks.
  const Dim R = r == 2 ? y.shape[0] : 1, C = y.shape[r - 1];
  const Dim pr = r == 2 ? x.shape[0] : 1, pc = x.shape[r - 1];
  std::vector<int64_t> out(R * C, 0);
  // Only corners where the whole pattern fits are visited. The rest keep the 0 they were given,
  // and a pattern larger than y marks nothing.
  for (Dim i = 0; i + pr <= R; ++i)
    for (Dim j = 0; j + pc <= C; ++j) {
      bool all = true;
      for (Dim a = 0; a < pr && all; ++a)
        for (Dim b = 0; b < pc && all; ++b)
          all = arrays_match_rule(rank0(x.data, a * pc + b), rank0(y.data, (i + a) * C + j + b), t, 0);
      out[i * C + j] = all;
    }
  return out;
}

// Random arrays of one element type over few distinct values, so that
// repeats, NaNs and both zeros are common.
struct Gen {
  // The seed is fixed, so every run draws the same cases and a round number in a failure message
  // points to the same data again. Changing the order of any draws changes all the cases after it.
  std::mt19937_64 rng{20240601};
  // A number from 0 to n - 1. n must be positive, as it is the divisor of a remainder.
  int pick(int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); }

  Data data(DType t, size_t n) {
    switch (t) {
      case DType::Bool: {
        Vec<uint8_t> v;
        for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(pick(2)));
        return Data::from_vec(std::move(v));
      }
      case DType::I64: {
        Vec<int64_t> v;
        const int64_t big = int64_t{1} << 53;
        // One draw in eight lies at 2^53, 2^53 + 1 or 2^53 + 2. The middle one has no exact
        // double, so a comparison with the float 2^53 in the pool below shows how the two types
        // are brought together.
        for (size_t i = 0; i < n; ++i) v.push_back(pick(8) == 0 ? big + pick(3) : pick(6) - 2);
        return Data::from_vec(std::move(v));
      }
      case DType::F64: {
        static const double pool[] = {0.0, -0.0, 1.0, 2.5, -3.0, kNaN, kInf, 9007199254740992.0};
        Vec<double> v;
        for (size_t i = 0; i < n; ++i) v.push_back(pool[pick(8)]);
        return Data::from_vec(std::move(v));
      }
      case DType::Complex: {
        static const double parts[] = {0.0, -0.0, 1.0, 2.5, kNaN};
        Vec<Complex> v;
        // Half of the imaginary parts are plain zeros, so that complex values often equal the real
        // numbers on the other side.
        for (size_t i = 0; i < n; ++i) v.push_back({parts[pick(5)], pick(2) ? 0.0 : parts[pick(5)]});
        return Data::from_vec(std::move(v));
      }
      case DType::Ext: {
        Vec<BigInt> v;
        for (size_t i = 0; i < n; ++i) v.push_back(BigInt(pick(5) - 2));
        return Data::from_vec(std::move(v));
      }
      case DType::Char: {
        Vec<char32_t> v;
        for (size_t i = 0; i < n; ++i) v.push_back(U'a' + pick(4));
        return Data::from_vec(std::move(v));
      }
      case DType::Symbol: {
        const Symbol s[] = {symbol::intern("p"), symbol::intern("q"), symbol::intern("r")};
        Vec<Symbol> v;
        for (size_t i = 0; i < n; ++i) v.push_back(s[pick(3)]);
        return Data::from_vec(std::move(v));
      }
      default: return Data::empty(t);
    }
  }
  // A list, or a table of width 2, of n items.
  Array array(DType t, size_t n, bool table) {
    // Boxes are built here because data() has no case for them and would return an empty Data.
    // Strings of one or two letters beside small integers give items that differ in type, in shape
    // or only in value.
    if (t == DType::Box) {
      // Boxes of one-atom or two-atom character lists and integers.
      Vec<Array> v;
      for (size_t i = 0; i < n * (table ? 2 : 1); ++i) {
        if (pick(2)) {
          Vec<char32_t> c;
          size_t len = 1 + pick(2);
          for (size_t k = 0; k < len; ++k) c.push_back(U'a' + pick(2));
          v.push_back(Array::from_chars(std::move(c)));
        } else {
          v.push_back(Array::scalar_i64(pick(3)));
        }
      }
      return table ? Array::make(Shape{n, 2}, Data::from_vec(std::move(v))) : Array::from_vec(std::move(v));
    }
    return table ? Array::make(Shape{n, 2}, data(t, 2 * n)) : Array::make(Shape::list(n), data(t, n));
  }
};

TEST(Hashed, GiveExactlyWhatPairwiseScansGive) {
  Gen g;
  const DType types[] = {DType::Bool, DType::I64, DType::F64, DType::Complex, DType::Ext,
                         DType::Char, DType::Symbol, DType::Box};
  const Tol tols[] = {exact_tol(true), exact_tol(false), j_tol()};
  for (int round = 0; round < 300; ++round) {
    const DType tx = types[g.pick(8)];
    // Two rounds in three use one type on both sides; the others draw the second type freely,
    // which covers searches across types.
    const DType ty = g.pick(3) ? tx : types[g.pick(8)];
    const bool table = g.pick(3) == 0;
    const Tol& t = tols[g.pick(3)];
    const Array x = g.array(tx, g.pick(12), table);
    // y is a table only when x is one, and then three times in four. The remaining rounds look up
    // a list in a table. Lengths start at 0, so empty arguments turn up too.
    const Array y = g.array(ty, g.pick(12), table && g.pick(4) != 0);
    const std::string where = "round " + std::to_string(round) + " " + std::string(dtype_name(tx)) + "/" +
                              std::string(dtype_name(ty)) + (table ? " table" : " list");
    EXPECT_EQ(iv(ok(index_of(x, y, 0, false, t, {}))), ref_index_of(x, y, t, false)) << where;
    EXPECT_EQ(iv(ok(index_of_last(x, y, 0, t))), ref_index_of(x, y, t, true)) << where;
    EXPECT_EQ(iv(ok(member_j(x, y, t))), ref_member_j(x, y, t)) << where;
    EXPECT_EQ(iv(ok(nub_sieve(x, t, false))), ref_sieve(x, t)) << where;
    // Complex items are classified only at ct 0, where an exact key and a tolerant scan cannot
    // disagree.
    if (x.dtype() != DType::Complex || t.ct == 0)
      EXPECT_EQ(iv(ok(self_classify(x, t))), ref_classify(x, t)) << where;
    const Vec<uint8_t> marks = item_marks(x, y, t);
    EXPECT_EQ(std::vector<int64_t>(marks.begin(), marks.end()), ref_marks(x, y, t)) << where;
    // A pattern of one to three atoms is looked for in a list that is not empty. Exact matching is
    // used here, whatever tolerance the round drew.
    if (y.rank() == x.rank() && x.count() > 0 && !table) {
      const Array p = g.array(ty, 1 + g.pick(3), false);
      EXPECT_EQ(iv(ok(find_seq(p, x, exact_tol(), false, {}))), ref_find(p, x, exact_tol())) << where;
    }
  }
}

// Tolerant float lists go through sorted windows; near ties (relative steps
// of about the tolerance, chains of them, both signs, zeros, subnormals,
// NaNs, infinities, integers on one side) must find what the scans find,
// under either magnitude rule and a few tolerances.
TEST(Windowed, GiveExactlyWhatPairwiseScansGive) {
  Gen g;
  const double bases[] = {1.0, -1.0, 1e300, 3.0, 5e-324, 1e-310, 0.0, -0.0, 7.0, kNaN, kInf, -kInf, 2.0};
  // A value lies up to three steps either side of its base, and a step is 0.5, 1, 1.25 or 1.5
  // times the tolerance. Neighbours thus fall just inside, on or just outside it, and chains form
  // whose ends do not match.
  auto near = [&](double ct) {
    const double b = bases[g.pick(13)];
    const int k = g.pick(7) - 3;
    const double step = ct * (g.pick(2) ? 0.5 : 1.0 + 0.25 * g.pick(3));
    return g.pick(4) == 0 ? b : b * (1.0 + k * step);
  };
  for (int round = 0; round < 3000; ++round) {
    Tol t = g.pick(2) ? j_tol() : apl_tol();
    // Besides the language's own tolerance there are wider ones up to 2^-4, where a window takes
    // in values that are plainly different.
    const double cts[] = {t.ct, 1e-10, 0x1p-20, 1e-5, 0x1p-4};
    t.ct = cts[g.pick(5)];
    auto list = [&](size_t n, bool with_ints) {
      if (with_ints) {
        std::vector<int64_t> v;
        for (size_t i = 0; i < n; ++i) v.push_back(g.pick(5) - 2);
        return ints(v);
      }
      std::vector<double> v;
      for (size_t i = 0; i < n; ++i) v.push_back(near(t.ct));
      return flts(v);
    };
    const Array x = list(g.pick(30), g.pick(6) == 0);
    // At most one side holds integers, so at least one side brings floats to the search.
    const Array y = list(g.pick(30), x.dtype() == DType::I64 ? false : g.pick(6) == 0);
    const std::string where = "round " + std::to_string(round);
    EXPECT_EQ(iv(ok(index_of(x, y, 0, false, t, {}))), ref_index_of(x, y, t, false)) << where;
    EXPECT_EQ(iv(ok(index_of_last(x, y, 0, t))), ref_index_of(x, y, t, true)) << where;
    EXPECT_EQ(iv(ok(member_j(x, y, t))), ref_member_j(x, y, t)) << where;
    EXPECT_EQ(iv(ok(nub_sieve(x, t, false))), ref_sieve(x, t)) << where;
    EXPECT_EQ(iv(ok(self_classify(x, t))), ref_classify(x, t)) << where;
    if (y.count() != 1) {  // one value on the right takes J's NaN-tolerant rule, which ref_marks leaves out
      const Vec<uint8_t> marks = item_marks(x, y, t);
      EXPECT_EQ(std::vector<int64_t>(marks.begin(), marks.end()), ref_marks(x, y, t)) << where;
    }
  }
}

TEST(Hashed, PatternFindInTablesAndLongRepeats) {
  Gen g;
  for (int round = 0; round < 60; ++round) {
    // Small Boolean tables make hits common, overlapping ones included, and the pattern can be
    // taller or wider than the table it is looked for in.
    const size_t r = 1 + g.pick(6), c = 1 + g.pick(9);
    const Array y = Array::make(Shape{r, c}, g.data(DType::Bool, r * c));
    const size_t pr = 1 + g.pick(3), pc = 1 + g.pick(3);
    const Array p = Array::make(Shape{pr, pc}, g.data(DType::Bool, pr * pc));
    EXPECT_EQ(iv(ok(find_seq(p, y, j_tol(), false, {}))), ref_find(p, y, j_tol())) << round;
  }
  // 5000 equal atoms and a pattern of three leave 5000 - 3 + 1 = 4998 starting positions, all of
  // them hits that overlap their neighbours.
  Vec<int64_t> z(5000, 7);
  Array ys = Array::from_i64(std::move(z));
  auto hit = iv(ok(find_seq(ints({7, 7, 7}), ys, j_tol(), false, {})));
  EXPECT_EQ(std::count(hit.begin(), hit.end(), 1), 4998);
}

TEST(Hashed, LargeInputsTakeTheDirectAndGroupedTables) {
  // Narrow ranges take the direct table, wide ones the hash tables grouped
  // by hash (from 65,536 runs); both must agree with maps of first and last
  // positions. Floats bring NaNs (never found) and both zeros (found alike);
  // tables of two columns compare whole runs.
  std::mt19937_64 rng(7);
  // Large enough to pass the 65,536 runs from which the tables are grouped. Kind 0 has a narrow
  // range, kind 1 a wide one, kind 2 floats and kind 3 rows of two integers.
  const size_t n = 70000;
  for (int kind = 0; kind < 4; ++kind) {
    const int64_t spread = kind == 0 ? 50 : int64_t{1} << 40;
    const size_t w = kind == 3 ? 2 : 1;
    Vec<int64_t> xi, yi;
    Vec<double> xf, yf;
    // Brings any number into the range from -spread/2 up to spread/2 - 1, which is -25 to 24 for
    // kind 0. The cast to unsigned comes first, so that a negative argument does not leave a
    // negative remainder.
    auto value = [&](int64_t pick) { return static_cast<int64_t>(static_cast<uint64_t>(pick) % spread) - spread / 2; };
    // The 70,000 or more draws come from at most 40,000 values, so repeats are certain and first
    // and last positions differ for some of them.
    for (size_t i = 0; i < n * w; ++i) xi.push_back(value(static_cast<int64_t>(rng() % 40000)));
    // Two values in three are copied from x, so they can be found. The rest are drawn from the
    // whole range, and with the wide spread nearly all of those are missing from x.
    for (size_t i = 0; i < n * w; ++i) yi.push_back(i % 3 ? xi[rng() % xi.size()] : value(static_cast<int64_t>(rng())));
    for (size_t i = 0; i < n; ++i) {
      // x is given -0.0 and y is given 0.0, so a lookup that kept the zeros apart by their bits
      // would fail here.
      xf.push_back(i % 97 == 0 ? kNaN : i % 89 == 0 ? -0.0 : static_cast<double>(xi[i] % 1000));
      yf.push_back(i % 101 == 0 ? kNaN : i % 83 == 0 ? 0.0 : static_cast<double>(yi[i] % 1000));
    }
    const bool flt = kind == 2;
    Shape sh = w == 2 ? Shape{n, 2} : Shape::list(n);
    Array x = flt ? Array::from_f64(Vec<double>(xf)) : Array::make(sh, Data::from_vec(Vec<int64_t>(xi)));
    Array y = flt ? Array::from_f64(Vec<double>(yf)) : Array::make(sh, Data::from_vec(Vec<int64_t>(yi)));
    auto key = [&](bool left, size_t i) {
      if (flt) {
        double v = left ? xf[i] : yf[i];
        return std::pair<int64_t, int64_t>(v == 0 ? 0 : static_cast<int64_t>(v), 0);
      }
      const auto& src = left ? xi : yi;
      return std::pair<int64_t, int64_t>(src[i * w], w == 2 ? src[i * w + 1] : 0);
    };
    auto nan_at = [&](bool left, size_t i) { return flt && std::isnan(left ? xf[i] : yf[i]); };
    // Maps each key of x to its first and last position. try_emplace leaves an existing entry
    // alone, so first stays as it was and only the second number moves on. NaNs are skipped before
    // key is called, because turning a NaN into an integer is undefined.
    std::map<std::pair<int64_t, int64_t>, std::pair<size_t, size_t>> where;
    for (size_t i = 0; i < n; ++i) {
      if (nan_at(true, i)) continue;
      auto [it, fresh] = where.try_emplace(key(true, i), i, i);
      if (!fresh) it->second.second = i;
    }
    const Tol t = exact_tol();
    auto first = iv(ok(index_of(x, y, 0, false, t, {})));
    auto last = iv(ok(index_of_last(x, y, 0, t)));
    auto in = iv(ok(member_j(y, x, t)));
    auto sieve = iv(ok(nub_sieve(x, t, false)));
    for (size_t j = 0; j < n; ++j) {
      // The NaN test again comes before key. A NaN in y counts as not found, so the expected
      // answer for it is n in both directions and 0 for membership.
      auto it = nan_at(false, j) ? where.end() : where.find(key(false, j));
      const bool found = it != where.end();
      ASSERT_EQ(first[j], found ? static_cast<int64_t>(it->second.first) : static_cast<int64_t>(n)) << kind << " " << j;
      ASSERT_EQ(last[j], found ? static_cast<int64_t>(it->second.second) : static_cast<int64_t>(n)) << kind << " " << j;
      ASSERT_EQ(in[j], found ? 1 : 0) << kind << " " << j;
    }
    for (size_t i = 0; i < n; ++i) {
      // Each NaN in x is new, since it matches nothing before it. Any other value is new only at
      // the first position recorded for its key.
      const bool firstseen = nan_at(true, i) || where.at(key(true, i)).first == i;
      ASSERT_EQ(sieve[i], firstseen ? 1 : 0) << kind << " " << i;
    }
  }
}

TEST(Interval, SortedCountsAgreeWithPlainCounts) {
  std::mt19937_64 rng(11);
  const double pool[] = {1.0, 1.0 + 1e-14, 1.0 - 1e-14, 2.0, -0.0, 0.0, kNaN, -kInf, kInf, 1e300, -5.5};
  for (double ct : {0.0, 1e-13, 0.2, 0.6}) {
    Tol t = apl_tol();
    t.ct = ct;
    Vec<double> b, v;
    // One bound in three is scaled by 1 + 1e-15, so many bounds nearly tie with one another and
    // with the values. They are left unsorted, as the plain count below does not depend on their
    // order.
    for (int i = 0; i < 60; ++i) b.push_back(pool[rng() % 11] * (rng() % 3 ? 1 : 1 + 1e-15));
    for (int i = 0; i < 60; ++i) v.push_back(pool[rng() % 11]);
    for (bool closed : {true, false}) {
      OrderCfg o{t, 1};
      auto got = iv(ok(interval_index(Array::from_f64(Vec<double>(b)), Array::from_f64(Vec<double>(v)), 0, closed,
                                      false, t, o, {})));
      for (size_t j = 0; j < v.size(); ++j) {
        int64_t want = 0;
        for (double e : b) {
          // The tolerance is taken relative to the larger of the two magnitudes. Two equal
          // infinities give NaN here and so eq is false, but the closed count still includes them
          // through e <= v[j].
          const double m = std::max(std::fabs(e), std::fabs(v[j]));
          const bool eq = std::fabs(e - v[j]) < ct * m;
          // The closed count takes a bound that is not above the value, ties within the tolerance
          // included, and takes any pair with a NaN. The open count leaves out near ties, and NaN
          // pairs too, as e < v[j] is false for them.
          want += closed ? (e <= v[j] || std::isnan(e) || std::isnan(v[j]) || eq) : (e < v[j] && !eq);
        }
        ASSERT_EQ(got[j], want) << ct << " " << closed << " " << j;
      }
    }
  }
}

// ---- boxed items under a tolerance against literal pairwise scans

// Random boxed values: nested up to three levels, empty boxes and empty
// leaves of several types, character, Boolean, integer (also past 2^53),
// float, complex and extended leaves, numbers equal to, within and just
// past the tolerance of a few bases, NaNs, infinities and both zeros.
struct BoxGen {
  // Held by reference, so nested values go on drawing from the one generator, which must outlive
  // this object.
  Gen& g;
  double step;  // about the tolerance
  bool flat;    // floats near 1 and 3 only, in boxes of one or two, so that chains of near values are common

  double number() {
    static const double bases[] = {1.0, 3.0, -1.0, 0.0, -0.0, 1e300, 5e-324, kNaN, kInf, -kInf, 9007199254740992.0};
    // In flat mode only the first two bases, 1 and 3, can be drawn. Their order in the table
    // therefore matters.
    const double b = bases[g.pick(flat ? 2 : 11)];
    if (g.pick(3) == 0) return b;
    const double k = g.pick(2) ? 0.5 : 1.0 + 0.25 * g.pick(3);
    return b * (1.0 + (g.pick(5) - 2) * k * step);
  }
  Array leaf() {
    // Half the leaves are atoms. Of the lists, one in four is empty; these matter because empties
    // of different types still match.
    const bool scalar = g.pick(2) != 0;
    const size_t len = scalar ? 1 : g.pick(4) == 0 ? 0 : 1 + g.pick(2);
    const Shape sh = scalar ? Shape() : Shape::list(len);
    switch (g.pick(8)) {
      case 0: {
        Vec<int64_t> v;
        for (size_t i = 0; i < len; ++i) v.push_back(g.pick(4) == 0 ? (int64_t{1} << 53) + g.pick(2) : g.pick(3) - 1);
        return Array::from_vec(std::move(v), sh);
      }
      case 1: {
        Vec<uint8_t> v;
        for (size_t i = 0; i < len; ++i) v.push_back(uint8_t(g.pick(2)));
        return Array::from_vec(std::move(v), sh);
      }
      case 2: {
        Vec<Complex> v;
        for (size_t i = 0; i < len; ++i) v.push_back({number(), g.pick(2) ? 0.0 : number()});
        return Array::from_vec(std::move(v), sh);
      }
      case 3: {
        Vec<BigInt> v;
        for (size_t i = 0; i < len; ++i) v.push_back(BigInt(g.pick(3) - 1));
        return Array::from_vec(std::move(v), sh);
      }
      case 4: {
        Vec<char32_t> v;
        for (size_t i = 0; i < len; ++i) v.push_back(U'a' + g.pick(2));
        return Array::from_vec(std::move(v), sh);
      }
      default: {
        Vec<double> v;
        for (size_t i = 0; i < len; ++i) v.push_back(number());
        return Array::from_vec(std::move(v), sh);
      }
    }
  }
  Array value(int depth) {
    if (flat) {
      Vec<double> v;
      const size_t len = 1 + g.pick(2);
      for (size_t i = 0; i < len; ++i) v.push_back(number());
      return Array::from_vec(std::move(v), len == 1 ? Shape() : Shape::list(len));
    }
    // depth bounds the nesting, and one value in three stops early, so items of different depth
    // are compared with each other.
    if (depth == 0 || g.pick(3) == 0) return leaf();
    const size_t len = g.pick(5) == 0 ? 0 : 1 + g.pick(2);
    Vec<Array> v;
    for (size_t i = 0; i < len; ++i) v.push_back(value(depth - 1));
    // A single content is sometimes held in a scalar box and sometimes in a one-item list. The two
    // differ in shape and must be told apart although they hold the same thing.
    if (len == 1 && g.pick(2)) return Array::from_vec(std::move(v), Shape());
    return Array::from_vec(std::move(v), Shape::list(len));
  }
  // n items: a list of boxes, or n rows of two.
  Array items(size_t n, bool table) {
    Vec<Array> v;
    for (size_t i = 0; i < n * (table ? 2 : 1); ++i) v.push_back(value(3));
    return table ? Array::from_vec(std::move(v), Shape{n, 2}) : Array::from_vec(std::move(v));
  }
};

std::vector<int64_t> ref_groups(const Array& keys, const Tol& t) {
  const auto ks = items(keys);
  std::vector<size_t> first;
  std::vector<int64_t> out;
  for (size_t i = 0; i < ks.size(); ++i) {
    // An item joins the first group whose first member it matches; later members are not asked.
    // Groups are numbered in order of appearance. The group's first member is remembered by
    // position, so the keys are not copied.
    size_t k = 0;
    while (k < first.size() && !arrays_match_rule(ks[i], ks[first[k]], t, 0)) ++k;
    if (k == first.size()) first.push_back(i);
    out.push_back(int64_t(k));
  }
  return out;
}

// An element as APL membership (open: the coordinate form) takes it.
Array element(const Array& a, size_t i, bool open) {
  const Array& c = a.data.as_span<Array>()[i];
  // A box that holds a plain atom stands for that atom. Anything else stays a boxed scalar, unless
  // open asks for the contents.
  if (open || (c.dtype() != DType::Box && c.rank() == 0)) return c;
  return rank0(a.data, i);
}

// Whether two results are the same arrays: types, shapes and bits.
bool same_items(const Array& a, const Array& b) {
  // Stricter than the match rule on purpose. Under a tolerance several items match one another,
  // and only a comparison of bits shows that a result kept the first of them and not a near
  // neighbour, or -0 for 0. Shape and type are checked first, so that the spans below are read as
  // the right type.
  if (!(a.shape == b.shape) || a.dtype() != b.dtype()) return false;
  auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
  const size_t n = a.count();
  for (size_t i = 0; i < n; ++i) {
    switch (a.dtype()) {
      case DType::Box:
        if (!same_items(a.data.as_span<Array>()[i], b.data.as_span<Array>()[i])) return false;
        break;
      case DType::F64:
        if (bits(a.data.as_span<double>()[i]) != bits(b.data.as_span<double>()[i])) return false;
        break;
      case DType::Complex: {
        const Complex p = a.data.as_span<Complex>()[i], q = b.data.as_span<Complex>()[i];
        if (bits(p.re) != bits(q.re) || bits(p.im) != bits(q.im)) return false;
        break;
      }
      case DType::Ext:
        if (!(a.data.as_span<BigInt>()[i] == b.data.as_span<BigInt>()[i])) return false;
        break;
      default:
        // The remaining types have no signed zeros or NaNs, so their element keys can decide.
        // Floats could not go this way, because both zeros have the same key.
        if (elem_key(a.data, i) != elem_key(b.data, i)) return false;
    }
  }
  return true;
}

TEST(Boxed, GiveExactlyWhatPairwiseScansGive) {
  Gen g;
  Tol wide_j = j_tol(), wide_apl = apl_tol();
  wide_j.ct = wide_apl.ct = 1e-5;
  const Tol tols[] = {j_tol(), apl_tol(), exact_tol(true), exact_tol(false), wide_j, wide_apl};
  for (int round = 0; round < 1500; ++round) {
    const Tol& t = tols[g.pick(6)];
    // The step of the generated numbers follows the tolerance in use, 1e-5 or one of the two
    // defaults, so that near ties stay near whichever is drawn.
    BoxGen b{g, t.ct == 1e-5 ? 1e-5 : g.pick(2) ? kJTolerance : kAplTolerance, g.pick(3) == 0};
    const bool table = g.pick(4) == 0;
    // Flat rounds may hold up to 29 items, the others up to 13. Chains of near values need many
    // items close together.
    const Array x = b.items(g.pick(b.flat ? 30 : 14), table);
    const Array y = b.items(g.pick(b.flat ? 30 : 14), table);
    const std::string where = "round " + std::to_string(round) + (table ? " table" : " list") + " ct " +
                              std::to_string(t.ct) + (t.by_smaller ? " j" : " apl");
    EXPECT_EQ(iv(ok(index_of(x, y, 0, false, t, {}))), ref_index_of(x, y, t, false)) << where;
    EXPECT_EQ(iv(ok(index_of_last(x, y, 0, t))), ref_index_of(x, y, t, true)) << where;
    EXPECT_EQ(iv(ok(member_j(x, y, t))), ref_member_j(x, y, t)) << where;
    const std::vector<int64_t> sieve = ref_sieve(x, t);
    EXPECT_EQ(iv(ok(nub_sieve(x, t, false))), sieve) << where;
    std::vector<int64_t> kept;
    for (size_t i = 0; i < sieve.size(); ++i)
      if (sieve[i]) kept.push_back(int64_t(i));
    if (x.shape[0] > 0) {
      // The items that the sieve marks must be the very items that nub returns, bit for bit. The
      // positions in kept rise, so select_items yields them in their first order.
      EXPECT_TRUE(same_items(nub(x, t), *select_items(x, Vec<int64_t>(kept.begin(), kept.end())))) << where;
    }
    const GroupIds gi = group_ids(x, t);
    // Compared number by number, so group_ids must number its groups by first appearance, as the
    // scan does.
    EXPECT_EQ(std::vector<int64_t>(gi.id.begin(), gi.id.end()), ref_groups(x, t)) << where;
    const Vec<uint8_t> marks = item_marks(x, y, t);
    EXPECT_EQ(std::vector<int64_t>(marks.begin(), marks.end()), ref_marks(x, y, t)) << where;
    if (!table) {
      // Union: x, then y's items found in no item of x nor in a new item before them.
      const auto ys = items(y);
      // Which items of y match some item of x. The loop below then drops those, and any that match
      // a new item already taken. As in the sieve, the comparison is with items taken, not with
      // dropped ones.
      const std::vector<int64_t> in_x = ref_marks(y, x, t);
      std::vector<int64_t> fresh;
      for (size_t i = 0; i < ys.size(); ++i) {
        bool seen = in_x[i] != 0;
        for (int64_t k : fresh) seen = seen || arrays_match_rule(ys[size_t(k)], ys[i], t, 0);
        if (!seen) fresh.push_back(int64_t(i));
      }
      const Array want = ok(catenate(x, *select_items(y, Vec<int64_t>(fresh.begin(), fresh.end())), true, false, {}));
      EXPECT_TRUE(same_items(ok(union_items(x, y, t, {})), want)) << where;
      // APL membership and the coordinate form, element by element.
      std::vector<int64_t> member, coords;
      for (size_t i = 0; i < x.count(); ++i) {
        int64_t f = 0;
        // Membership takes the elements in their unopened form under rule 0. The coordinate form
        // below opens every box and uses rule 3, with the element looked up on the left.
        for (size_t j = 0; j < y.count() && !f; ++j) f = arrays_match_rule(element(x, i, false), element(y, j, false), t, 0);
        member.push_back(f);
      }
      EXPECT_EQ(iv(member_apl(x, y, t)), member) << where;
      for (size_t j = 0; j < y.count(); ++j) {
        int64_t at = -1;
        for (size_t i = 0; i < x.count() && at < 0; ++i)
          if (arrays_match_rule(element(y, j, true), element(x, i, true), t, 3)) at = int64_t(i);
        coords.push_back(at);
      }
      const Array c = index_of_coords(x, y, 0, t);
      std::vector<int64_t> got;
      // A missing element has an empty coordinate list, written as -1 to agree with coords. x is a
      // list and the origin is 0, so the one coordinate is the position itself.
      for (const Array& p : c.data.as_span<Array>()) got.push_back(p.count() == 0 ? -1 : iv(p)[0]);
      EXPECT_EQ(got, coords) << where;
    }
  }
}

// Many items whose first atoms all fall in one window (and many copies of
// one value) still find what the scan finds, in both orders.
TEST(Boxed, CrowdedWindowsAndRepeats) {
  const Tol t = j_tol();
  Vec<Array> xs, ys;
  for (int i = 0; i < 400; ++i) {
    // The first atoms differ by at most 6e-15, so they tell nothing apart and the second atom
    // decides. It runs from 0 to 12 here and from 0 to 16 in ys, so the items of ys with 13 to 16
    // are found nowhere.
    xs.push_back(flts({1.0 + (i % 7) * 1e-15, double(i % 13)}));
    ys.push_back(flts({1.0, double((i * 5) % 17)}));
  }
  const Array x = boxes(std::vector<Array>(xs.begin(), xs.end())), y = boxes(std::vector<Array>(ys.begin(), ys.end()));
  EXPECT_EQ(iv(ok(index_of(x, y, 0, false, t, {}))), ref_index_of(x, y, t, false));
  EXPECT_EQ(iv(ok(index_of_last(x, y, 0, t))), ref_index_of(x, y, t, true));
  EXPECT_EQ(iv(ok(nub_sieve(x, t, false))), ref_sieve(x, t));
  const GroupIds gi = group_ids(x, t);
  EXPECT_EQ(std::vector<int64_t>(gi.id.begin(), gi.id.end()), ref_groups(x, t));
}

// Items of several numbers (tables of floats, some columns the same in
// every row, integers on one side) and complex lists go through the ordered
// runs and the merged classes: near ties in every column must find and group
// what the scans find, at narrow and wide tolerances.
TEST(Windowed, RowsAndComplexGiveExactlyWhatScansGive) {
  Gen g;
  const double bases[] = {1.0, -1.0, 1e300, 3.0, 5e-324, 0.0, -0.0, 7.0, kNaN, kInf, -kInf, 2.0};
  for (int round = 0; round < 2000; ++round) {
    Tol t = g.pick(2) ? j_tol() : apl_tol();
    const double cts[] = {t.ct, 1e-10, 0x1p-20, 1e-5, 0x1p-4};
    t.ct = cts[g.pick(5)];
    auto near = [&] {
      // Three draws in four use the first eight bases, which are all finite. NaNs and infinities
      // stay rare enough for whole rows to match.
      const double b = bases[g.pick(g.pick(4) == 0 ? 12 : 8)];
      const double step = t.ct * (g.pick(2) ? 0.5 : 1.0 + 0.25 * g.pick(3));
      return g.pick(4) == 0 ? b : b * (1.0 + (g.pick(7) - 3) * step);
    };
    const bool cx = g.pick(3) == 0;
    const size_t w = cx ? 1 + g.pick(2) : 1 + g.pick(6);
    // Chosen once per round and used for both x and y, so a fixed column holds the same value in
    // every row and the search must go by another column. Bytes are used because the elements of a
    // vector of bool cannot be bound to auto&.
    std::vector<uint8_t> fixed(w);
    for (auto& f : fixed) f = g.pick(3) == 0;
    std::vector<double> column(w);
    for (auto& c : column) c = near();
    auto table = [&](size_t n, bool with_ints) {
      // At width 1 the array may be a list or a table of one column. x and y choose separately, so
      // lists and tables are also searched in one another.
      const Shape sh = w == 1 && g.pick(2) ? Shape::list(n) : Shape{n, w};
      if (with_ints) {
        Vec<int64_t> v;
        for (size_t i = 0; i < n * w; ++i) v.push_back(g.pick(4) - 1);
        return Array::make(sh, Data::from_vec(std::move(v)));
      }
      if (cx) {
        Vec<Complex> v;
        for (size_t i = 0; i < n * w; ++i)
          v.push_back({fixed[i % w] ? column[i % w] : near(), g.pick(3) == 0 ? 0.0 : near()});
        return Array::make(sh, Data::from_vec(std::move(v)));
      }
      Vec<double> v;
      for (size_t i = 0; i < n * w; ++i) v.push_back(fixed[i % w] ? column[i % w] : near());
      return Array::make(sh, Data::from_vec(std::move(v)));
    };
    const Array x = table(g.pick(40), g.pick(8) == 0);
    // Both sides are not made of integers at once, so a float or complex column takes part in
    // every round.
    const Array y = table(g.pick(40), x.dtype() == DType::I64 ? false : g.pick(8) == 0);
    const std::string where = "round " + std::to_string(round) + " ct " + std::to_string(t.ct) +
                              (t.by_smaller ? " j" : " apl") + (cx ? " complex" : "") + " width " + std::to_string(w);
    EXPECT_EQ(iv(ok(index_of(x, y, 0, false, t, {}))), ref_index_of(x, y, t, false)) << where;
    EXPECT_EQ(iv(ok(index_of_last(x, y, 0, t))), ref_index_of(x, y, t, true)) << where;
    EXPECT_EQ(iv(ok(member_j(x, y, t))), ref_member_j(x, y, t)) << where;
    const std::vector<int64_t> sieve = ref_sieve(x, t);
    EXPECT_EQ(iv(ok(nub_sieve(x, t, false))), sieve) << where;
    if (!cx && x.rank() > 0 && x.shape[0] > 0) {  // complex nub takes the exact key path
      std::vector<int64_t> kept;
      for (size_t i = 0; i < sieve.size(); ++i)
        if (sieve[i]) kept.push_back(int64_t(i));
      const Array got = nub(x, t), want = *select_items(x, Vec<int64_t>(kept.begin(), kept.end()));
      EXPECT_TRUE(same_items(got, want)) << where;
    }
    const GroupIds gi = group_ids(x, t);
    EXPECT_EQ(std::vector<int64_t>(gi.id.begin(), gi.id.end()), ref_groups(x, t)) << where;
  }
}

// Longer lists of chains of values a fraction of the tolerance apart, so
// that windows hold many values kept and dropped, among lone values, both
// zeros, subnormals, NaNs and infinities: nub keeps what the scan keeps.
TEST(Windowed, CrowdedNubKeepsWhatTheScanKeeps) {
  Gen g;
  const double lone[] = {0.0, -0.0, 5e-324, -1e-310, kNaN, kInf, -kInf, 1e300, -7.0};
  for (int round = 0; round < 120; ++round) {
    Tol t = g.pick(2) ? j_tol() : apl_tol();
    const double cts[] = {t.ct, 1e-10, 0x1p-20, 1e-5, 0x1p-4};
    t.ct = cts[g.pick(5)];
    // The last head is drawn anew each round, from 2 to 10. All four are finite and not zero, so
    // the relative steps below really spread the values.
    const double heads[] = {1.0, -3.0, 1e-300, 2.0 + g.pick(9)};
    std::vector<double> v;
    for (size_t i = 0, n = 50 + g.pick(350); i < n; ++i) {
      if (g.pick(6) == 0) {
        v.push_back(lone[g.pick(9)]);
        continue;
      }
      const double step = t.ct * (0.25 * (1 + g.pick(6)));  // up to 1.5 times the tolerance
      // Up to ten steps on either side of a head, so one chain can span many tolerances. Whether a
      // value is kept depends on which of its neighbours were kept before it, which is the order
      // that nub has to follow.
      v.push_back(heads[g.pick(4)] * (1.0 + step * (g.pick(21) - 10)));
    }
    const Array x = flts(v);
    const std::vector<int64_t> sieve = ref_sieve(x, t);
    const std::string where = "round " + std::to_string(round) + " ct " + std::to_string(t.ct);
    EXPECT_EQ(iv(ok(nub_sieve(x, t, false))), sieve) << where;
    std::vector<int64_t> kept;
    for (size_t i = 0; i < sieve.size(); ++i)
      if (sieve[i]) kept.push_back(int64_t(i));
    // Compared by bits, so nub must return the first value of a near group and not another one
    // within the tolerance.
    EXPECT_TRUE(same_items(nub(x, t), *select_items(x, Vec<int64_t>(kept.begin(), kept.end())))) << where;
  }
}

// Items alike in their first atoms (and in more than the atoms the keying
// looks at, and shorter than it) key on a later atom: near ties there and
// NaNs must still find and group what the scans find.
TEST(Boxed, AlikeFirstAtomsKeyOnALaterOne) {
  Gen g;
  const double later[] = {1.0, 1.0 + 1e-14, 2.0, -0.0, 0.0, kNaN, kInf, 1e300, 3.0 * (1 + 2e-14)};
  for (int round = 0; round < 300; ++round) {
    Tol t = g.pick(2) ? j_tol() : apl_tol();
    if (g.pick(3) == 0) t.ct = 1e-5;
    // One round in three has nine alike atoms, the others one to three, so the atom that tells the
    // items apart lies at different depths.
    const size_t alike = g.pick(3) == 0 ? 9 : 1 + g.pick(3);
    auto items = [&](size_t n) {
      Vec<Array> v;
      for (size_t i = 0; i < n; ++i) {
        // One item in four may be shorter and can end before the telling atom. The others reach
        // it, and some go one atom further.
        const size_t len = g.pick(4) == 0 ? 1 + g.pick(int(alike) + 1) : alike + 1 + g.pick(2);
        Vec<double> a;
        for (size_t k = 0; k < len; ++k) {
          const double b = k < alike ? 5.0 : later[g.pick(9)];
          // A third of the atoms move by 0.6 or 1.2 tolerances either way, or not at all. The
          // alike atoms move too, so now and then a pair of items already differs in its first
          // atoms.
          a.push_back(g.pick(3) == 0 ? b * (1 + t.ct * (g.pick(5) - 2) * 0.6) : b);
        }
        // One item in five is enclosed once more, which puts its first number a level deeper and
        // sets it apart from an unenclosed item with the same numbers.
        if (g.pick(5) == 0) {
          v.push_back(boxes({Array::from_vec(std::move(a))}));
        } else {
          v.push_back(Array::from_vec(std::move(a)));
        }
      }
      return Array::from_vec(std::move(v));
    };
    const Array x = items(g.pick(60)), y = items(g.pick(60));
    const std::string where = "round " + std::to_string(round) + " ct " + std::to_string(t.ct);
    EXPECT_EQ(iv(ok(index_of(x, y, 0, false, t, {}))), ref_index_of(x, y, t, false)) << where;
    EXPECT_EQ(iv(ok(index_of_last(x, y, 0, t))), ref_index_of(x, y, t, true)) << where;
    EXPECT_EQ(iv(ok(nub_sieve(x, t, false))), ref_sieve(x, t)) << where;
    const GroupIds gi = group_ids(x, t);
    EXPECT_EQ(std::vector<int64_t>(gi.id.begin(), gi.id.end()), ref_groups(x, t)) << where;
    const Vec<uint8_t> marks = item_marks(x, y, t);
    EXPECT_EQ(std::vector<int64_t>(marks.begin(), marks.end()), ref_marks(x, y, t)) << where;
  }
}


}  // namespace
}  // namespace rarare::verb
