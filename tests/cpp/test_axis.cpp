// Axis specifications, the axis operator, enclose and mix along axes, squad and the partitions, and
// the column-major path of monadic application.
#include <gtest/gtest.h>

#include <string>

#include "ir/rules.h"
#include "verb/structure/axis.h"
#include "verb/core/ctx.h"
#include "verb/core/env.h"
#include "verb/select/axis.h"
#include "verb/structure/structure.h"

using namespace rarare;
using namespace rarare::verb;

namespace {

constexpr int64_t kInf = kInfRank;
// One span serves all calls; err compares only the kind and the message, so its numbers do not
// affect a result.
const Span kSpan{1, 4};
const NearInt kApl = NearInt::absolute();

// Without a shape, or with an empty one, the result is a list, so this helper cannot make an atom;
// tests use scalar_i64 for that. With a shape, the number of values must be the product of its
// dimensions.
Array ints(std::initializer_list<int64_t> v, std::initializer_list<Dim> shape = {}) {
  Vec<int64_t> d(v.begin(), v.end());
  if (shape.size() == 0) return Array::from_i64(std::move(d));
  return Array::from_vec<int64_t>(std::move(d), Shape(shape));
}
// Element (i, j) of an r by c result is i * c + j, so expected values can be worked out from
// positions: in a 3 by 4 table, row 1 is 4 5 6 7.
Array iota(std::initializer_list<Dim> shape) {
  Shape s(shape);
  Vec<int64_t> d(s.count());
  for (size_t i = 0; i < d.size(); ++i) d[i] = int64_t(i);
  return Array::from_vec<int64_t>(std::move(d), s);
}
Array chars(std::u32string_view s) { return Array::from_chars(Vec<char32_t>(s.begin(), s.end())); }
// Converts to row-major first, so expected values do not depend on the layout of the result.
// Elements that are not whole numbers give the single value -999, which shows up as a mismatch
// instead of reading an empty optional.
std::vector<int64_t> vals(const Array& a) {
  auto v = a.to_row_major().to_i64_vec();
  return v ? std::vector<int64_t>(v->begin(), v->end()) : std::vector<int64_t>{-999};
}
std::vector<Dim> dims(const Array& a) { return a.shape.to_vec(); }

AxisSpec axes(std::vector<uint64_t> a) { return AxisSpec{AxisSpec::Axes{std::move(a)}}; }
// Puts a new axis at position k, and messages print it as k.5. Three items with between(0) become
// 1 by 3, with between(1) 3 by 1.
AxisSpec between(uint64_t k) { return AxisSpec{AxisSpec::Between{k}}; }

// The default ranks are unbounded, so the verb gets its whole arguments; scalar verbs pass 0 0 0
// instead.
VerbPtr prim(std::string_view name, MonadOp m, DyadOp d, RankTriple r = {kInf, kInf, kInf}) {
  return Verb::prim(name, m, d, r);
}
VerbPtr plus() { return prim("+", MonadOp::scalar(ScalarMonad::Conj), DyadOp::scalar(ScalarDyad::Add), {0, 0, 0}); }
VerbPtr sum() { return Verb::make(Verb::Reduce{plus()}); }

struct Session {
  // ctx is built from env, and members are initialised in the order they are declared, so env has
  // to stay first.
  Env env;
  Ctx ctx;
  // The second flag keeps the axes of a dyadic call in the order written; by default they are
  // sorted. Output from the context is thrown away.
  explicit Session(bool apl = true, bool as_written = false) : ctx(cfg(apl, as_written), env, [](std::string_view) {}) {}
  static EvalCfg cfg(bool apl, bool as_written) {
    ir::Rules r = ir::Rules::defaults();
    r.apl = apl;
    r.axis_order = as_written;
    return EvalCfg::for_run(r, ir::DisplayOptions{});
  }
  Result<Array> monad(const VerbPtr& v, const Array& y, const AxisSpec& s) {
    // A null left argument is what marks the call as monadic.
    return along_axis(*v, nullptr, y, s, ctx, kSpan);
  }
  Result<Array> dyad(const VerbPtr& v, const Array& x, const Array& y, const AxisSpec& s) {
    return along_axis(*v, &x, y, s, ctx, kSpan);
  }
};

// A failure is recorded with the error's own text and an empty default array is returned, so the
// calling test carries on.
Array ok(const Result<Array>& r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().debug());
  return r ? *r : Array();
}
template <class R>
void err(const R& r, ErrorKind k, const std::string& msg) {
  // Must stop here on an unexpected success, because the lines below read an error that would not
  // exist. It leaves only this helper, not the calling test.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, k) << r.error().msg;
  EXPECT_EQ(r.error().msg, msg);
}

}  // namespace

// ---- axis specifications

TEST(AxisSpecs, Checks) {
  // The wording depends on the rank: a range of axes for rank 2, none for an atom, a single axis
  // for rank 1.
  err(check_axis(5, 2, kSpan), ErrorKind::Rank, "axis 5 does not exist: the axes are 0 to 1");
  err(check_axis(0, 0, kSpan), ErrorKind::Rank, "axis 0 does not exist: the argument has none");
  err(check_axis(1, 1, kSpan), ErrorKind::Rank, "axis 1 does not exist: the only axis is 0");
  err(axis_list(axes({1, 1}), 3, kSpan), ErrorKind::Domain, "axis 1 is named twice");
  err(axis_list(axes({3, 0}), 2, kSpan), ErrorKind::Rank, "axis 3 does not exist: the axes are 0 to 1");
  err(axis_list(between(1), 2, kSpan), ErrorKind::Rank, "axis 1.5 must be a whole number here");
  // Without the flag the axes come back in ascending order; with it they stay as written. The
  // dyadic scalar tests below depend on this difference.
  EXPECT_EQ(*paired_axes(axes({1, 0}), 2, false, kSpan), (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(*paired_axes(axes({1, 0}), 2, true, kSpan), (std::vector<uint64_t>{1, 0}));
  EXPECT_EQ(shape_str({}), "an atom");
  EXPECT_EQ(shape_str(std::vector<Dim>{2, 3}), "2\u00d73");
  err(one_axis(axes({0, 1}), *plus(), 2, kSpan), ErrorKind::Length, "+ takes one whole axis, not 0 1");
}

// ---- the axis operator

TEST(AlongAxis, GeneralRule) {
  Session s;
  const Array m = iota({2, 3});
  // Reducing along axis 1 adds within the rows, 0+1+2 and 3+4+5; along axis 0 it adds down the
  // columns, 0+3, 1+4 and 2+5.
  EXPECT_EQ(vals(ok(s.monad(sum(), m, axes({1})))), (std::vector<int64_t>{3, 12}));
  EXPECT_EQ(vals(ok(s.monad(sum(), m, axes({0})))), (std::vector<int64_t>{3, 5, 7}));
  // A same-rank result goes back: 10 20 30 added along axis 1 (J agreement on the moved axis).
  Session j(false);
  // The three numbers pair with the three columns, so row 1, which is 3 4 5, becomes 13 24 35.
  // Were the moved axis not put back, the result would be 3 by 2.
  VerbPtr add_cols = Verb::make(Verb::BondLeft{ints({10, 20, 30}), plus()});
  const Array r = ok(j.monad(add_cols, m, axes({1})));
  EXPECT_EQ(dims(r), (std::vector<Dim>{2, 3}));
  EXPECT_EQ(vals(r), (std::vector<int64_t>{10, 21, 32, 13, 24, 35}));
  err(s.monad(sum(), m, axes({0, 1})), ErrorKind::Length, "+/ takes one whole axis, not 0 1");
  err(s.monad(sum(), m, axes({5})), ErrorKind::Rank, "axis 5 does not exist: the axes are 0 to 1");
  err(s.monad(sum(), Array::scalar_i64(1), axes({0})), ErrorKind::Rank, "axis 0 does not exist: the argument has none");
  // A half axis is refused as a wrong number of whole axes, so the kind is Length and not Rank.
  err(s.monad(sum(), m, between(0)), ErrorKind::Length, "+/ takes one whole axis, not 0.5");
}

TEST(AlongAxis, MonadicPrimitives) {
  Session s;
  VerbPtr ravel = prim(",", MonadTag::Ravel, DyadTag::AppendLast);
  VerbPtr table = prim("\u236a", MonadTag::TableOf, DyadTag::AppendLeading);
  const Array v = ints({1, 2, 3});
  EXPECT_EQ(dims(ok(s.monad(ravel, v, between(0)))), (std::vector<Dim>{1, 3}));
  EXPECT_EQ(dims(ok(s.monad(ravel, v, between(1)))), (std::vector<Dim>{3, 1}));
  err(s.monad(ravel, v, between(2)), ErrorKind::Rank, "axis 2.5 lies past the end of a rank-1 argument");
  // Named axes that follow one another are merged into one: 3 × 4 = 12. Naming them in reverse is
  // refused rather than sorted.
  EXPECT_EQ(dims(ok(s.monad(ravel, iota({2, 3, 4}), axes({1, 2})))), (std::vector<Dim>{2, 12}));
  err(s.monad(ravel, iota({2, 3, 4}), axes({2, 1})), ErrorKind::Domain, "`,[2 1]` needs axes that follow one another");
  // An empty axis list adds an axis of length one, and the verb decides where: at the end for
  // ravel, in front for table.
  EXPECT_EQ(dims(ok(s.monad(ravel, v, axes({})))), (std::vector<Dim>{3, 1}));
  EXPECT_EQ(dims(ok(s.monad(table, v, axes({})))), (std::vector<Dim>{1, 3}));
  err(s.monad(plus(), v, axes({0})), ErrorKind::Domain, "+ takes an axis only with two arguments");
  err(s.monad(prim("\u2261", MonadTag::Same, DyadTag::Match), v, axes({0})), ErrorKind::NotYet,
      "axis specification for monadic \u2261 is not supported yet");
  VerbPtr first = prim("\u2191", MonadTag::First, DyadTag::Take);
  // The named axis stays with length 1 instead of vanishing, so the result is row 0 as a 1 by 4
  // table.
  const Array f = ok(s.monad(first, iota({3, 4}), axes({0})));
  EXPECT_EQ(dims(f), (std::vector<Dim>{1, 4}));
  EXPECT_EQ(vals(f), (std::vector<int64_t>{0, 1, 2, 3}));
  // With an empty list the verb falls back to axis 0, which an atom does not have.
  err(s.monad(first, Array::scalar_i64(1), axes({})), ErrorKind::Rank, "axis 0 does not exist: the argument has none");
}

TEST(AlongAxis, ScalarExtension) {
  Session s;
  const Array m = iota({3, 4});
  // The left argument runs along the named axis and is repeated over the other. On axis 0 its 2 is
  // added to all of row 1, giving 6 7 8 9; on axis 1 the same row gets 1 2 3 4 and becomes 5 7 9
  // 11.
  const Array r0 = ok(s.dyad(plus(), ints({1, 2, 3}), m, axes({0})));
  EXPECT_EQ(vals(r0), (std::vector<int64_t>{1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14}));
  EXPECT_EQ(vals(ok(s.dyad(plus(), ints({1, 2, 3, 4}), m, axes({1})))),
            (std::vector<int64_t>{1, 3, 5, 7, 5, 7, 9, 11, 9, 11, 13, 15}));
  err(s.dyad(plus(), ints({1, 2}), m, axes({0})), ErrorKind::Length, "shape 2 against axes of shape 3");
  err(s.dyad(plus(), ints({1, 2}), m, between(0)), ErrorKind::Domain, "+ takes whole axes, not 0.5");
  // The rank of the smaller argument must equal the number of axes named.
  err(s.dyad(plus(), iota({3, 4}), iota({3, 4, 2}), axes({0})), ErrorKind::Rank, "an argument of rank 2 for 1 named axis(es)");
  // Axis order: as written pairs n's first axis with m's axis 1.
  const Array n = iota({4, 3});
  Session w(true, true);
  const Array t = ok(w.dyad(plus(), n, m, axes({1, 0})));
  EXPECT_EQ(dims(t), (std::vector<Dim>{4, 3}));
  EXPECT_EQ(vals(t)[1], 1 + 4);  // n[0;1] + m[1;0]
  // The same call under the default order: the axes are sorted to 0 1, so 4 by 3 meets 3 by 4
  // unturned and the lengths disagree.
  err(s.dyad(plus(), n, m, axes({1, 0})), ErrorKind::Length, "shape 3\u00d74 against axes of shape 4\u00d73");
}

TEST(AlongAxis, TakeDropCatenate) {
  Session s;
  VerbPtr up = prim("\u2191", MonadTag::First, DyadTag::Take);
  VerbPtr down = prim("\u2193", MonadTag::Split, DyadTag::Drop);
  VerbPtr cat = prim(",", MonadTag::Ravel, DyadTag::AppendLast);
  const Array m = iota({3, 4});
  // Takes along the named axis only, so all three rows stay and each keeps its first two elements.
  const Array t = ok(s.dyad(up, Array::scalar_i64(2), m, axes({1})));
  EXPECT_EQ(dims(t), (std::vector<Dim>{3, 2}));
  EXPECT_EQ(vals(t), (std::vector<int64_t>{0, 1, 4, 5, 8, 9}));
  // One count is needed for each axis named.
  err(s.dyad(up, ints({2, 2}), m, axes({1})), ErrorKind::Length, "2 take count(s) for 1 axis(es)");
  EXPECT_EQ(vals(ok(s.dyad(down, Array::scalar_i64(1), m, axes({0})))), (std::vector<int64_t>{4, 5, 6, 7, 8, 9, 10, 11}));
  const Array v = ints({1, 2, 3}), w = ints({4, 5, 6});
  // A half axis joins the two lists along a new axis. In front, the lists become the rows of a 2
  // by 3 table; after the first axis, they become its columns, so the values alternate 1 4 2 5 3
  // 6.
  EXPECT_EQ(dims(ok(s.dyad(cat, v, w, between(0)))), (std::vector<Dim>{2, 3}));
  const Array l1 = ok(s.dyad(cat, v, w, between(1)));
  EXPECT_EQ(dims(l1), (std::vector<Dim>{3, 2}));
  EXPECT_EQ(vals(l1), (std::vector<int64_t>{1, 4, 2, 5, 3, 6}));
  // An atom is repeated to the shape of the other argument before the two are joined, here as 9 9
  // 9.
  EXPECT_EQ(vals(ok(s.dyad(cat, Array::scalar_i64(9), w, between(0)))), (std::vector<int64_t>{9, 9, 9, 4, 5, 6}));
  // Two atoms offer no shape to repeat to, so a half axis fails; with the whole axis 0, below, the
  // same pair simply becomes a two-item list.
  err(s.dyad(cat, Array::scalar_i64(1), Array::scalar_i64(2), between(0)), ErrorKind::Rank,
      "laminate needs an argument with an axis");
  err(s.dyad(cat, v, iota({2, 3}), between(0)), ErrorKind::Rank, "cannot laminate rank 1 with rank 2");
  err(s.dyad(cat, v, w, between(2)), ErrorKind::Rank, "axis 2.5 lies past the end of a rank-1 argument");
  EXPECT_EQ(vals(ok(s.dyad(cat, Array::scalar_i64(1), Array::scalar_i64(2), axes({0})))), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(dims(ok(s.dyad(cat, iota({2, 3}), iota({2, 3}), axes({0})))), (std::vector<Dim>{4, 3}));
}

TEST(AlongAxis, PartitionsAndSquad) {
  Session s;
  VerbPtr pc = prim("\u2282", MonadOp::enclose(EncloseMode::Always), DyadTag::PartitionCounts);
  VerbPtr pe = prim("\u2286", MonadTag::Nest, DyadTag::PartitionEnclose);
  const Array m = iota({3, 2});
  // A count of 1 opens a partition before its row and 0 carries on with the current one: rows 0
  // and 1 form the first box, row 2 the second. The boxes hold whole 2-column tables.
  const Array r = ok(s.dyad(pc, ints({1, 0, 1}), m, axes({0})));
  ASSERT_EQ(dims(r), (std::vector<Dim>{2}));
  EXPECT_EQ(dims(r.elems<Array>()[0]), (std::vector<Dim>{2, 2}));
  EXPECT_EQ(vals(r.elems<Array>()[0]), (std::vector<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(vals(r.elems<Array>()[1]), (std::vector<int64_t>{4, 5}));
  // Here a rise in the flags, from 1 to 2, opens the next partition. The columns are partitioned
  // separately, so the result is two partitions by two columns of boxed lists.
  const Array f = ok(s.dyad(pe, ints({1, 1, 2}), m, axes({0})));
  EXPECT_EQ(dims(f), (std::vector<Dim>{2, 2}));
  VerbPtr sq = prim("\u2337", MonadTag::NotYet, DyadOp::squad(1, false));
  // Indices count from 1 here, so 2 on axis 1 picks the second column, 1 5 9.
  const Array q = ok(s.dyad(sq, ints({2}), iota({3, 4}), axes({1})));
  EXPECT_EQ(vals(q), (std::vector<int64_t>{1, 5, 9}));
}

TEST(EncloseMix, Enclose) {
  const Array m = iota({2, 3});
  // The named axes go inside the boxes and the rest shape the result: naming axis 1 gives two
  // boxed rows, naming axis 0 gives three boxed columns.
  const Array rows = ok(enclose_axes(m, std::vector<uint64_t>{1}, kSpan));
  EXPECT_EQ(dims(rows), (std::vector<Dim>{2}));
  EXPECT_EQ(vals(rows.elems<Array>()[1]), (std::vector<int64_t>{3, 4, 5}));
  const Array cols = ok(enclose_axes(m, std::vector<uint64_t>{0}, kSpan));
  EXPECT_EQ(vals(cols.elems<Array>()[2]), (std::vector<int64_t>{2, 5}));
  EXPECT_EQ(ok(enclose_axes(m, std::vector<uint64_t>{0, 1}, kSpan)).elems<Array>()[0], m);
  // The order of the names is the order of the axes inside the box, so 1 0 encloses the transpose,
  // 3 by 2.
  const Array tr = ok(enclose_axes(m, std::vector<uint64_t>{1, 0}, kSpan)).elems<Array>()[0];
  EXPECT_EQ(dims(tr), (std::vector<Dim>{3, 2}));
  // With no axes named, nothing goes inside and the shape stays 2 by 3.
  EXPECT_EQ(dims(ok(enclose_axes(m, std::vector<uint64_t>{}, kSpan))), (std::vector<Dim>{2, 3}));
  err(enclose_axes(Array::scalar_i64(1), std::vector<uint64_t>{}, kSpan), ErrorKind::Rank,
      "an axis specification needs an argument with an axis");
  // Three columns without rows still give three boxes, and the empty lists inside keep the integer
  // type.
  const Array e = ok(enclose_axes(Array::make(Shape{0, 3}, Data::empty(DType::I64)), std::vector<uint64_t>{0}, kSpan));
  EXPECT_EQ(dims(e), (std::vector<Dim>{3}));
  EXPECT_EQ(e.elems<Array>()[2].dtype(), DType::I64);
}

TEST(EncloseMix, MixPlacesTheItemAxes) {
  Session s;
  // A stand-in for the plain mix: its result is a 2×3 array for a 2-item y.
  VerbPtr mixed = Verb::make(Verb::Constant{iota({2, 3})});
  // The one axis of y is the outer one, so the 2 by 3 result leaves one axis for the items. Only
  // that item axis is placed by the specification.
  const Array y = ints({0, 0});
  auto mix = [&](const AxisSpec& spec, std::string_view name = "\u2191") {
    return mix_axes(*mixed, y, spec, name, s.ctx, kSpan);
  };
  EXPECT_EQ(dims(ok(mix(axes({0})))), (std::vector<Dim>{3, 2}));
  // The item axis moves to the front, so the 2 by 3 result is read as its transpose, 3 by 2.
  EXPECT_EQ(vals(ok(mix(axes({0})))), (std::vector<int64_t>{0, 3, 1, 4, 2, 5}));
  EXPECT_EQ(dims(ok(mix(axes({1})))), (std::vector<Dim>{2, 3}));
  EXPECT_EQ(dims(ok(mix(between(0)))), (std::vector<Dim>{3, 2}));
  EXPECT_EQ(dims(ok(mix(between(1)))), (std::vector<Dim>{2, 3}));
  err(mix(between(2)), ErrorKind::Rank, "axis 2.5 leaves no room for 1 item axis(es)");
  // As many axes must be named as the items have, and these items have one.
  err(mix(axes({0, 1})), ErrorKind::Length, "2 axis(es) for items of rank 1");
  // The name does more than fill the message: a half axis that passes for the other name is
  // refused for this one.
  err(mix(between(0), "\u2283"), ErrorKind::Domain, "\u2283 takes a whole axis");
  // The result has no more axes than y, so there is no item axis to place and it comes back
  // unchanged, although an axis was named.
  VerbPtr flat = Verb::make(Verb::Constant{ints({1, 2})});
  EXPECT_EQ(ok(mix_axes(*flat, y, axes({0}), "\u2191", s.ctx, kSpan)), ints({1, 2}));
}

// ---- squad, axis selection and partitions

TEST(Selection, SquadAndSelectAxis) {
  const Array m = iota({3, 4});
  err(squad(Array::scalar_i64(2), m, 1, false, nullptr, kApl, kSpan), ErrorKind::Rank, "1 index(es) for an argument of rank 2");
  // With this flag set, fewer indices than axes are allowed and the trailing axes are taken whole:
  // index 2, counted from 1, is the row 4 5 6 7.
  EXPECT_EQ(vals(ok(squad(Array::scalar_i64(2), m, 1, true, nullptr, kApl, kSpan))), (std::vector<int64_t>{4, 5, 6, 7}));
  // One boxed index per axis: rows 1 and 2, and column 4. The atom drops its axis, which leaves
  // the list 3 7.
  const Array b = Array::from_vec<Array>(Vec<Array>{ints({1, 2}), Array::scalar_i64(4)});
  EXPECT_EQ(vals(ok(squad(b, m, 1, false, nullptr, kApl, kSpan))), (std::vector<int64_t>{3, 7}));
  // Indices start at 1, so 0 falls before the first row.
  err(squad(ints({0, 1}), m, 1, false, nullptr, kApl, kSpan), ErrorKind::Domain, "index 0 is out of range on axis 0");
  // An atom has no axes and so needs an empty index, which returns it unchanged.
  EXPECT_EQ(ok(squad(ints({}), Array::scalar_i64(5), 1, false, nullptr, kApl, kSpan)), Array::scalar_i64(5));
  err(squad(ints({1, 2, 3, 4}, {2, 2}), m, 1, false, nullptr, kApl, kSpan), ErrorKind::Rank,
      "the index of \u2337 must be a scalar or a vector");
  // After the array come the axis, the number of index slots and the index origin. The slot count
  // is held against the rank, so 3 fails for a table, while the 0 used below passes.
  EXPECT_EQ(vals(ok(select_axis(ints({2}), m, 1, 2, 1, kApl, kSpan))), (std::vector<int64_t>{1, 5, 9}));
  // An atom as index removes the axis, leaving the three rows.
  EXPECT_EQ(dims(ok(select_axis(Array::scalar_i64(2), m, 1, 0, 1, kApl, kSpan))), (std::vector<Dim>{3}));
  err(select_axis(ints({5}), m, 1, 0, 1, kApl, kSpan), ErrorKind::Domain, "index 5 is out of range: axis 1 has 4 items");
  err(select_axis(ints({1}), m, 0, 3, 1, kApl, kSpan), ErrorKind::Rank, "3 index slot(s) for an argument of rank 2");
}

TEST(Selection, Partitions) {
  const Array abcde = chars(U"abcde");
  // Items flagged 0 are dropped and also end the partition, so c disappears and the rest gives ab
  // and de.
  const Array p = ok(partition_enclose(ints({1, 1, 0, 1, 1}), abcde, kApl, kSpan));
  ASSERT_EQ(dims(p), (std::vector<Dim>{2}));
  EXPECT_EQ(p.elems<Array>()[1], chars(U"de"));
  // Only a rise opens a partition. The flags 1 2 2 1 rise once, so the final fall back to 1 stays
  // in the second partition.
  EXPECT_EQ(ok(partition_enclose(ints({1, 2, 2, 1}), chars(U"abcd"), kApl, kSpan)).elems<Array>()[1], chars(U"bcd"));
  // An atom applies to all items; 0 drops them all, which gives no partitions rather than one
  // empty one.
  EXPECT_EQ(dims(ok(partition_enclose(Array::scalar_i64(0), abcde, kApl, kSpan))), (std::vector<Dim>{0}));
  // A table is partitioned along its last axis, row by row: two rows by two partitions.
  EXPECT_EQ(dims(ok(partition_enclose(ints({1, 1, 2}), iota({2, 3}), kApl, kSpan))), (std::vector<Dim>{2, 2}));
  EXPECT_EQ(dims(ok(partition_enclose(ints({1}), Array::make(Shape{2, 0}, Data::empty(DType::I64)), kApl, kSpan))),
            (std::vector<Dim>{2, 0}));
  err(partition_enclose(ints({1, 1}), abcde, kApl, kSpan), ErrorKind::Length, "2 flag(s) for 5 item(s)");
  err(partition_enclose(Array::scalar_f64(1.5), abcde, kApl, kSpan), ErrorKind::Domain, "partition flags must be integers");
  err(partition_enclose(Array::scalar_i64(-1), abcde, kApl, kSpan), ErrorKind::Domain, "partition flags must not be negative");
  err(partition_enclose(Array::scalar_i64(1), Array::scalar_i64(1), kApl, kSpan), ErrorKind::Rank,
      "partitioned enclose needs an array to partition");

  // Each number says how many partitions to open before its item. The 2 opens two before a, of
  // which the first stays empty; the 0 adds b to the second, and the 1 opens another for c.
  const Array c = ok(partition_counts(ints({2, 0, 1}), chars(U"abc"), kApl, kSpan));
  ASSERT_EQ(dims(c), (std::vector<Dim>{3}));
  EXPECT_EQ(dims(c.elems<Array>()[0]), (std::vector<Dim>{0}));
  EXPECT_EQ(c.elems<Array>()[1], chars(U"ab"));
  // Two partitions open before each of the three characters, which makes six, every other one
  // empty.
  EXPECT_EQ(dims(ok(partition_counts(Array::scalar_i64(2), chars(U"abc"), kApl, kSpan))), (std::vector<Dim>{6}));
  // Items before the first opened partition are left out, so a is lost and the first box holds bc.
  EXPECT_EQ(ok(partition_counts(ints({0, 1}), chars(U"abc"), kApl, kSpan)).elems<Array>()[0], chars(U"bc"));
  err(partition_counts(Array::scalar_i64(1), chars(U""), kApl, kSpan), ErrorKind::Length, "1 count(s) for 0 item(s)");
  err(partition_counts(Array::scalar_i64(-1), chars(U"a"), kApl, kSpan), ErrorKind::Domain,
      "partition counts must not be negative");
  // Works along the last axis and keeps the other one whole, so the first box holds columns 0 and
  // 1 of both rows.
  const Array mc = ok(partition_counts(ints({1, 0, 1}), iota({2, 3}), kApl, kSpan));
  EXPECT_EQ(dims(mc.elems<Array>()[0]), (std::vector<Dim>{2, 2}));
  EXPECT_EQ(vals(mc.elems<Array>()[0]), (std::vector<int64_t>{0, 1, 3, 4}));
}

// ---- the column-major path

TEST(ColumnMajor, FoldsAndDeclines) {
  Session s(false);
  // 3 rows, 2 columns, stored column by column: columns (1 2 3) and (4 5 6).
  const Array y = Array::col_major(Shape{3, 2}, Data::from_vec<int64_t>({1, 2, 3, 4, 5, 6}));
  auto cols = monad_columns(*sum(), y, s.ctx, kSpan);
  // The outer optional tells whether the path took the case, the inner result whether it
  // succeeded, hence the two checks and two dereferences.
  ASSERT_TRUE(cols && *cols);
  EXPECT_EQ(vals(**cols), (std::vector<int64_t>{6, 15}));
  // At rank 1 the sum applies to the rows, which do not lie together in storage: 1+4, 2+5 and 3+6.
  VerbPtr rows = Verb::make(Verb::Rank{sum(), Ranks{{1, 1, 1}, 1, nullptr}});
  auto rs = monad_columns(*rows, y, s.ctx, kSpan);
  ASSERT_TRUE(rs && *rs);
  EXPECT_EQ(vals(**rs), (std::vector<int64_t>{5, 7, 9}));
  // Division folds decline; so does a table with an empty axis.
  VerbPtr div = Verb::make(Verb::Reduce{prim("%", MonadOp::scalar(ScalarMonad::Recip),
                                             DyadOp::scalar(ScalarDyad::DivJ), {0, 0, 0})});
  // No value means that the path declined and the caller must use the ordinary one; it is not an
  // error result.
  EXPECT_FALSE(monad_columns(*div, y, s.ctx, kSpan).has_value());
  EXPECT_FALSE(monad_columns(*sum(), Array::col_major(Shape{0, 2}, Data::empty(DType::I64)), s.ctx, kSpan));
  // Transpose flips the layout without a copy.
  auto t = monad_columns(*prim("|:", MonadTag::TransposeAxes, DyadTag::TransposeJ), y, s.ctx, kSpan);
  ASSERT_TRUE(t && *t);
  // The six values stay where they are: 3 by 2 stored by columns is the same sequence as 2 by 3
  // stored by rows.
  EXPECT_EQ((*t)->layout, Layout::RowMajor);
  EXPECT_EQ(vals(**t), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
  // Boolean max stays boolean, boolean sums become integers.
  const Array b = Array::col_major(Shape{2, 2}, Data::from_vec<uint8_t>({0, 1, 0, 0}));
  VerbPtr mx = Verb::make(Verb::Reduce{prim(">.", MonadOp::scalar(ScalarMonad::Ceil), DyadOp::scalar(ScalarDyad::Max),
                                            {0, 0, 0})});
  EXPECT_EQ((**monad_columns(*mx, b, s.ctx, kSpan)).dtype(), DType::Bool);
  EXPECT_EQ((**monad_columns(*sum(), b, s.ctx, kSpan)).dtype(), DType::I64);
  // An overflowing integer fold declines (the ordinary path redoes it in floats).
  const Array big = Array::col_major(Shape{2, 1}, Data::from_vec<int64_t>({INT64_MAX, 1}));
  EXPECT_FALSE(monad_columns(*sum(), big, s.ctx, kSpan).has_value());
}
