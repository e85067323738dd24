// Comparison of scalar dyads: tolerant float comparison, realness, the
// driver's paths and refusals, the NaN modes, and the kernels' access paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "array/array.h"
#include "array/symbol.h"
#include "verb/scalar/compare.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {
namespace {

using SD = ScalarDyad;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The order of this table fixes the digit positions in the strings from six, so moving an entry
// changes the expected strings in the tests that use them.
constexpr SD kOps[] = {SD::Eq, SD::Ne, SD::Lt, SD::Le, SD::Gt, SD::Ge};

// Fields other than ct and by_smaller keep their defaults. Tests that depend on nan_equal set it
// on the returned value before the comparison.
Tol tol(double ct, bool by_smaller) {
  Tol t;
  t.ct = ct;
  t.by_smaller = by_smaller;
  return t;
}

ScalarCfg j_cfg() {
  ScalarCfg c;
  c.tol = Tol::for_run(kJTolerance, false, FloorRule::Shift);
  return c;
}
// The numeric flag sets order_numeric, which keeps the APL tolerance but refuses what plain APL
// settings order: a character against a number, and complex values with a real imaginary part.
ScalarCfg apl_cfg(bool numeric = false) {
  ScalarCfg c;
  c.tol = Tol::for_run(kAplTolerance, true, FloorRule::Shift);
  c.apl = true;
  c.agree_apl = true;
  c.order_numeric = numeric;
  return c;
}

// The six answers as a string of 0 and 1, in the order = ~: < <: > >:.
std::string six(const Tol& t, double a, double b) {
  std::string s;
  // Reading a result: 100101 means =, <: and >: hold, so the pair is equal; 011100 means less,
  // 010011 greater, and 010000 unordered, as with NaN.
  for (SD op : kOps) s += tol_cmp(op, t, a, b) ? '1' : '0';
  return s;
}

Array ints(std::initializer_list<int64_t> v) { return Array::from_i64(Vec<int64_t>(v)); }
Array flts(std::initializer_list<double> v) { return Array::from_f64(Vec<double>(v)); }

// Goes through scalar_dyad, so pervasion and the choice of NaN mode take part. Tests that must
// bypass those steps call compare_data directly.
Result<Array> cmp(SD op, const Array& x, const Array& y, const ScalarCfg& c = j_cfg()) {
  return scalar_dyad(op, x, y, c, {});
}
// A failed result is reported with its message and comes back as an empty vector, so the error is
// not dereferenced and the caller's own comparison still runs.
std::vector<int> bits(const Result<Array>& r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().msg);
  std::vector<int> v;
  if (!r) return v;
  EXPECT_EQ(r->dtype(), DType::Bool);
  for (uint8_t b : r->elems<uint8_t>()) v.push_back(b);
  return v;
}
// Reads the first answer alone. After a failed result the vector is empty and at(0) throws, which
// stops the test instead of reading out of bounds.
int bit(const Result<Array>& r) { return bits(r).at(0); }
std::string err(const Result<Array>& r) { return r ? std::string("no error") : r.error().msg; }

TEST(TolCmp, Table) {
  Tol j = tol(1e-13, true);
  // Equal infinities have to match without relying on their difference, because infinity minus
  // infinity is NaN.
  EXPECT_EQ(six(j, kInf, kInf), "100101");
  EXPECT_EQ(six(j, kInf, -kInf), "010011");
  EXPECT_EQ(six(j, kInf, 5), "010011");
  EXPECT_EQ(six(j, -0.0, 0.0), "100101");
  // The tolerance is relative, so zero has no margin of its own here: 0.5 times the smaller
  // magnitude is 0, and even 1e-300 counts as greater than 0.
  EXPECT_EQ(six(tol(0.5, true), 0, 1e-300), "011100");
  EXPECT_EQ(six(j, kNaN, kNaN), "010000");
  EXPECT_EQ(six(j, kNaN, 1), "010000");
  EXPECT_EQ(six(j, 1, 1 + 1e-14), "100101");
  EXPECT_EQ(six(j, 1 + 1e-14, 1), "100101");
  EXPECT_EQ(six(tol(0, true), 1, 1 + 1e-14), "011100");
  // These two rows separate the scaling rules. The difference is 0.8; half the larger magnitude is
  // 0.9, which makes the pair equal, while half the smaller is 0.5, which makes 1 less than 1.8.
  EXPECT_EQ(six(tol(0.5, false), 1, 1.8), "100101");
  EXPECT_EQ(six(tol(0.5, true), 1, 1.8), "011100");
  // An operation that is not a comparison yields false, even for a pair of equal values.
  EXPECT_FALSE(tol_cmp(SD::Add, j, 1, 1));
}

TEST(TolCmp, TolerantlyReal) {
  auto cx = [](std::initializer_list<Complex> v) { return Data::from_vec<Complex>(Vec<Complex>(v)); };
  EXPECT_TRUE(tolerantly_real(Data::from_vec<int64_t>(Vec<int64_t>{1}), true, 0));
  EXPECT_TRUE(tolerantly_real(Data::empty(DType::Complex), true, 0));
  // With ct 0 a zero imaginary part of either sign passes, and so does a finite one beside an
  // infinite real part. An infinite imaginary part fails further down.
  EXPECT_TRUE(tolerantly_real(cx({{3, 0}, {3, -0.0}, {kInf, 5}}), false, 0));
  EXPECT_FALSE(tolerantly_real(cx({{3, 1}}), true, 1e-13));
  // A NaN real part makes the value not real, although its imaginary part is exactly zero.
  EXPECT_FALSE(tolerantly_real(cx({{kNaN, 0}}), true, 1e-13));
  EXPECT_TRUE(tolerantly_real(cx({{1, 1e-20}}), true, 1e-13));
  EXPECT_TRUE(tolerantly_real(cx({{1, 1e-20}}), false, 1e-13));
  EXPECT_FALSE(tolerantly_real(cx({{kInf, kInf}}), false, 1e-13));
  // as_real is exact, real_of tolerant
  Array z = Array::from_vec<Complex>(Vec<Complex>{{3, 1e-20}});
  EXPECT_FALSE(as_real(z));
  auto r = real_of(z.data, tol(1e-13, false));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->as_span<double>()[0], 3);
  EXPECT_EQ(*as_real(Array::from_vec<Complex>(Vec<Complex>{{3, 0}, {4, 0}})), flts({3, 4}));
}

TEST(Compare, UnlikeClassesAndRefusals) {
  Array ch = Array::from_chars(Vec<char32_t>{U'a'});
  Array sym = Array::from_vec<Symbol>(Vec<Symbol>{symbol::intern("a")});
  Array box = Array::boxed(ints({1}));
  Array one = Array::scalar_i64(1);
  for (const ScalarCfg& c : {j_cfg(), apl_cfg()}) {
    // Equality between unlike classes is an answer, not an error, under both configurations: the
    // values are simply unequal. Ordering a symbol against another class is refused under both.
    EXPECT_EQ(bit(cmp(SD::Eq, ch, one, c)), 0);
    EXPECT_EQ(bit(cmp(SD::Ne, ch, one, c)), 1);
    EXPECT_EQ(bit(cmp(SD::Eq, sym, ch, c)), 0);
    EXPECT_EQ(err(cmp(SD::Lt, sym, one, c)), "cannot compare a symbol with data that is not a symbol");
  }
  EXPECT_EQ(err(cmp(SD::Lt, ch, one)), "cannot compare character and numeric data");
  EXPECT_EQ(err(cmp(SD::Lt, ch, one, apl_cfg(true))), "cannot compare character and numeric data");
  // Under plain APL settings a character sorts before a number whatever their values, so swapping
  // the arguments turns the answer from 1 to 0.
  EXPECT_EQ(bit(cmp(SD::Lt, ch, one, apl_cfg())), 1);
  EXPECT_EQ(bit(cmp(SD::Lt, one, ch, apl_cfg())), 0);
  EXPECT_EQ(err(cmp(SD::Lt, ch, ch)), "cannot order character data; only equality applies");
  // The second pair checks ordering by code point: U+1F600 is above U+FFFF, so < gives 0.
  // Comparing UTF-16 units would give 1, since the leading surrogate is below U+FFFF.
  Array ab = Array::from_chars(Vec<char32_t>{U'a', U'\U0001F600'});
  Array ba = Array::from_chars(Vec<char32_t>{U'b', U'\uFFFF'});
  EXPECT_EQ(bits(cmp(SD::Lt, ab, ba, apl_cfg())), (std::vector<int>{1, 0}));
  // boxes: J constant, APL not supported yet (the driver, below pervasion)
  EXPECT_EQ(bit(cmp(SD::Eq, box, one)), 0);
  auto apl_box = compare_data(SD::Eq, box.data, 0, 1, one.data, 1, 1, apl_cfg().tol, true, true, {});
  ASSERT_FALSE(apl_box);
  EXPECT_EQ(apl_box.error().kind, ErrorKind::NotYet);
  EXPECT_EQ(apl_box.error().msg, "a scalar function inside a nested array is not supported yet");
  EXPECT_EQ(err(cmp(SD::Lt, box, box)), "cannot do arithmetic on boxed values; open them first (J `>`, APL `⊃`)");
  // Boxes compare by their contents across numeric types, so a boxed integer 1 matches a boxed
  // float 1.0.
  EXPECT_EQ(bit(cmp(SD::Eq, box, Array::boxed(flts({1.0})))), 1);
  EXPECT_EQ(bit(cmp(SD::Ne, box, Array::boxed(ints({2})))), 1);
  // APL pervades into the box first
  EXPECT_EQ(cmp(SD::Eq, Array::boxed(ints({1, 2})), one, apl_cfg())->dtype(), DType::Box);
  EXPECT_EQ(*cmp(SD::Eq, box, one, apl_cfg()), Array::scalar_bool(true));
}

TEST(Compare, Symbols) {
  Symbol a = symbol::intern("a"), ab = symbol::intern("ab"), b = symbol::intern("b");
  Array x = Array::from_vec<Symbol>(Vec<Symbol>{a, ab, b});
  Array y = Array::from_vec<Symbol>(Vec<Symbol>{ab, b, b});
  for (const ScalarCfg& c : {j_cfg(), apl_cfg(true)}) {
    EXPECT_EQ(bits(cmp(SD::Lt, x, y, c)), (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(bits(cmp(SD::Ge, x, y, c)), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(bits(cmp(SD::Eq, x, y, c)), (std::vector<int>{0, 0, 1}));
  }
  Data mn = symbol_min_max(true, x.data, 0, 1, y.data, 1, 3);
  EXPECT_EQ(mn.as_span<Symbol>()[0], a);
  // Starting at element 2 of x gives b, the larger value. If the start were ignored, the pair
  // would be a and ab and the maximum would be ab.
  Data same = symbol_min_max(false, x.data, 2, 1, y.data, 1, 1);
  EXPECT_EQ(same.as_span<Symbol>()[0], b);
}

TEST(Compare, ComplexValues) {
  auto c = [](double re, double im) { return Array::scalar<Complex>(Complex{re, im}); };
  EXPECT_EQ(bit(cmp(SD::Eq, c(1, 2), c(1, 2))), 1);
  EXPECT_EQ(bit(cmp(SD::Eq, c(1, 0), c(1 + 1e-14, 0), apl_cfg())), 1);
  // Plain APL order compares real parts first and uses imaginary parts to break ties: 1j2 is below
  // 1j3, but 2j0 is not below 1j5.
  EXPECT_EQ(bit(cmp(SD::Lt, c(1, 2), c(1, 3), apl_cfg())), 1);
  EXPECT_EQ(bit(cmp(SD::Lt, c(2, 0), c(1, 5), apl_cfg())), 0);
  EXPECT_EQ(bit(cmp(SD::Le, c(1, 0), c(1, 0), apl_cfg())), 1);
  // A NaN real part sorts above infinity in this order, so > gives 1 where an IEEE comparison
  // would give 0.
  EXPECT_EQ(bit(cmp(SD::Gt, c(kNaN, 1), c(kInf, 1), apl_cfg())), 1);
  std::string no_order = "complex numbers have no order; only equality (=, ~:) applies to them";
  EXPECT_EQ(err(cmp(SD::Lt, c(3, 1), Array::scalar_i64(4))), no_order);
  EXPECT_EQ(err(cmp(SD::Lt, c(3, 1), Array::scalar_i64(4), apl_cfg(true))), no_order);
  EXPECT_EQ(bit(cmp(SD::Lt, c(3, 1), Array::scalar_i64(4), apl_cfg())), 1);
  // An imaginary part of 1e-20 is within tolerance, so the value is taken as the real number 3 and
  // can be ordered even by the configurations that refuse complex order.
  for (const ScalarCfg& cfg : {j_cfg(), apl_cfg(), apl_cfg(true)})
    EXPECT_EQ(bit(cmp(SD::Lt, c(3, 1e-20), Array::scalar_i64(4), cfg)), 1);
}

TEST(Compare, ExactIntegerAndFloatPaths) {
  auto rat = [](int64_t n, int64_t d) { return Array::scalar<Rat>(*Rat::make(BigInt(n), BigInt(d))); };
  auto ext = [](BigInt v) { return Array::scalar<BigInt>(std::move(v)); };
  EXPECT_EQ(bit(cmp(SD::Lt, rat(1, 3), rat(1, 2))), 1);
  BigInt big = *BigInt::from_decimal("100000000000000000000000");
  // A tolerance this wide would make the two big integers equal if it were applied. The expected 0
  // shows that extended integers compare exactly.
  ScalarCfg loose = j_cfg();
  loose.tol.ct = 0.5;
  EXPECT_EQ(bit(cmp(SD::Eq, ext(big), ext(big + BigInt(1)), loose)), 0);
  // Adding 1e-17 is less than half the spacing of doubles near 1/3, so the right side is the same
  // double as 1.0 / 3. The rational has to match it as a float.
  EXPECT_EQ(bit(cmp(SD::Eq, rat(1, 3), Array::scalar_f64(1.0 / 3 + 1e-17))), 1);
  // Both values round to 2^63 as doubles, so the expected 0 depends on comparing them as integers.
  Array p = Array::scalar_i64(INT64_MAX), q = Array::scalar_i64(INT64_MAX - 1);
  EXPECT_EQ(bit(cmp(SD::Eq, p, q)), 0);
  Array two53 = Array::scalar_i64(int64_t{1} << 53), next = Array::scalar_i64((int64_t{1} << 53) + 1);
  EXPECT_EQ(bit(cmp(SD::Eq, two53, next)), 0);
  // With a float on one side the integer is compared as a double, and 2^53 + 1 rounds to 2^53. The
  // same two values held as integers are unequal just above.
  EXPECT_EQ(bit(cmp(SD::Eq, Array::scalar_f64(9007199254740992.0), next)), 1);
  // ct 0: the float comparisons are IEEE's
  ScalarCfg exact = j_cfg();
  exact.tol.ct = 0;
  EXPECT_EQ(bit(cmp(SD::Eq, Array::scalar_f64(1), Array::scalar_f64(1 + 1e-15), exact)), 0);
  EXPECT_EQ(bit(cmp(SD::Eq, Array::scalar_f64(1), Array::scalar_f64(1 + 1e-15))), 1);
}

// NaN = NaN answers by the number of pairs in J: one pair compares by the
// IEEE rule, two or more treat NaN as equal to NaN.
TEST(Compare, NaNModesDependOnTheCount) {
  Array nan1 = Array::scalar_f64(kNaN);
  EXPECT_EQ(bit(cmp(SD::Eq, nan1, nan1)), 0);
  // In this mode a NaN also equals an ordinary number beside it, which is why the second pair, NaN
  // and 1, gives 1 too.
  EXPECT_EQ(bits(cmp(SD::Eq, flts({kNaN, kNaN}), flts({kNaN, 1}))), (std::vector<int>{1, 1}));
  ScalarCfg exact = j_cfg();
  exact.tol.ct = 0;
  // Two pairs are not enough by themselves: with ct 0, and likewise under APL settings, the IEEE
  // answers stay.
  EXPECT_EQ(bits(cmp(SD::Eq, flts({kNaN, kNaN}), flts({kNaN, 1}), exact)), (std::vector<int>{0, 0}));
  EXPECT_EQ(bits(cmp(SD::Eq, flts({kNaN, kNaN}), flts({kNaN, 1}), apl_cfg())), (std::vector<int>{0, 0}));
  // a zero float scalar on one side makes the mode Unequal
  EXPECT_EQ(bits(cmp(SD::Gt, flts({kNaN, 1}), Array::scalar_f64(0))), (std::vector<int>{1, 1}));
  // the kernel tables, with the mode given
  struct Row { NanEqual mode; SD op; double a, b; int want; };
  Row rows[] = {
      {NanEqual::Equal, SD::Eq, kNaN, 5, 1}, {NanEqual::Equal, SD::Lt, kNaN, 5, 0},
      {NanEqual::Equal, SD::Le, kNaN, 5, 1}, {NanEqual::Equal, SD::Ge, 5, kNaN, 1},
      {NanEqual::Unequal, SD::Eq, kNaN, kNaN, 0}, {NanEqual::Unequal, SD::Gt, 5, kNaN, 1},
      {NanEqual::Unequal, SD::Gt, kNaN, 5, 1}, {NanEqual::Unequal, SD::Le, 5, kNaN, 0},
      {NanEqual::Exact, SD::Ne, kNaN, kNaN, 1}, {NanEqual::Exact, SD::Ge, kNaN, kNaN, 0},
  };
  for (auto& r : rows) {
    Tol t = tol(1e-13, true);
    t.nan_equal = r.mode;
    Data x = Data::from_vec<double>(Vec<double>{r.a}), y = Data::from_vec<double>(Vec<double>{r.b});
    // One pair is passed even for the Equal rows, so this also checks that compare_data follows
    // the mode in the Tol and does not choose one from the count.
    auto d = compare_data(r.op, x, 0, 1, y, 1, 1, t, false, false, {});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->as_span<uint8_t>()[0], r.want) << dyad_variant_name(r.op) << " " << int(r.mode);
  }
}

TEST(Compare, AccessPathsAgreeWithAPlainPass) {
  // left repeated (xrep 3) against a right side, every chunk start and length
  const size_t n = 40;
  Vec<int64_t> xv = make_vec<int64_t>(n), yv = make_vec<int64_t>(n * 3);
  // The cycle lengths 5 and 7 have no common factor, so with xrep 1 the 40 pairs include each
  // combination of a left and a right value.
  for (size_t i = 0; i < n; ++i) xv[i] = int64_t(i % 5);
  // The remainder is converted to a signed type before 1 is subtracted; in size_t, 0 - 1 would
  // wrap around.
  for (size_t i = 0; i < n * 3; ++i) yv[i] = int64_t(i % 7) - 1;
  Data x = Data::from_vec<int64_t>(xv), y = Data::from_vec<int64_t>(yv);
  Data xf = *x.cast(DType::F64);
  for (size_t xrep : {size_t{1}, size_t{3}}) {
    size_t m = xrep == 1 ? n : n * 3;
    auto whole = compare_data(SD::Le, x, 0, xrep, y, 1, m, tol(1e-13, true), false, false, {});
    auto fl = compare_data(SD::Le, xf, 0, xrep, y, 1, m, tol(1e-13, true), false, false, {});
    ASSERT_TRUE(whole && fl);
    for (size_t k = 0; k < m; ++k) {
      // Each left element serves xrep consecutive right ones. With xrep 3, k = 7 reads xv[2] = 2
      // against yv[7] = -1, so the answer is 0.
      int want = xv[k / xrep] <= yv[k];
      EXPECT_EQ(whole->as_span<uint8_t>()[k], want) << k;
      EXPECT_EQ(fl->as_span<uint8_t>()[k], want) << k;
    }
  }
  // an empty comparison gives empty Bool data for any pair that does not fail
  auto e = compare_data(SD::Lt, Data::empty(DType::Char), 0, 1, Data::empty(DType::Char), 1, 0, tol(0, false), true,
                        true, {});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->dtype(), DType::Bool);
  EXPECT_EQ(e->len(), 0u);
}

// The float kernels answer tol_cmp for every pair without a NaN and the NaN
// mode's table for the others, on float and integer-float lanes.
TEST(Compare, FloatKernelsAgreeWithTolCmp) {
  // The values sit on both sides of the tolerances tested: 1 + 1e-14 is within 1e-13 of 1 and 1 +
  // 1e-12 is not. The smallest denormal, 5e-324, makes the margin underflow to zero.
  const double vs[] = {0, -0.0, 1, 1 + 1e-14, 1 + 1e-12, -1, 3, 2.9999999999999, kInf, -kInf, kNaN, 1e300, 5e-324};
  Vec<double> xs, ys;
  for (double x : vs)
    for (double y : vs) {
      xs.push_back(x);
      ys.push_back(y);
    }
  Vec<int64_t> is = make_vec<int64_t>(xs.size());
  // Integers run from -2 to 2 and cannot be NaN, so the NaN check for this lane looks at ys alone.
  // Cycles of 5 and 13 pair each integer with each value in vs.
  for (size_t i = 0; i < xs.size(); ++i) is[i] = int64_t(i % 5) - 2;
  Data x = Data::from_vec<double>(xs), y = Data::from_vec<double>(ys), xi = Data::from_vec<int64_t>(is);
  // the codes true for a pair holding a NaN, by mode
  const std::vector<SD> nan_true[] = {{SD::Ne}, {SD::Eq, SD::Le, SD::Ge}, {SD::Ne, SD::Gt, SD::Ge}};
  for (Tol t : {tol(5.684341886080802e-14, true), tol(1e-13, false), tol(0, true), tol(0.5, false)}) {
    for (NanEqual mode : {NanEqual::Exact, NanEqual::Equal, NanEqual::Unequal}) {
      t.nan_equal = mode;
      for (SD op : kOps) {
        const auto& yes = nan_true[int(mode)];
        bool nan_answer = std::find(yes.begin(), yes.end(), op) != yes.end();
        auto d = compare_data(op, x, 0, 1, y, 1, xs.size(), t, false, false, {});
        auto di = compare_data(op, xi, 0, 1, y, 1, xs.size(), t, false, false, {});
        ASSERT_TRUE(d && di);
        for (size_t k = 0; k < xs.size(); ++k) {
          bool nan = std::isnan(xs[k]) || std::isnan(ys[k]);
          // tol_cmp serves as the reference for pairs without a NaN, where the mode must make no
          // difference; the table decides the rest.
          int want = nan ? nan_answer : tol_cmp(op, t, xs[k], ys[k]);
          EXPECT_EQ(d->as_span<uint8_t>()[k], want) << dyad_variant_name(op) << " " << xs[k] << " " << ys[k];
          int want_i = std::isnan(ys[k]) ? nan_answer : tol_cmp(op, t, double(is[k]), ys[k]);
          EXPECT_EQ(di->as_span<uint8_t>()[k], want_i) << dyad_variant_name(op) << " " << is[k] << " " << ys[k];
        }
      }
    }
  }
}

TEST(Compare, LargeComparisonsMatchSerialPieces) {
  const size_t n = 300000;
  Vec<double> a = make_vec<double>(n);
  for (size_t i = 0; i < n; ++i) a[i] = double(i % 1000) + (i % 3 == 0 ? 1e-15 : 0.0);
  Data x = Data::from_vec<double>(a);
  // A single element with repeat count n stands for the whole right side, so no array of 300,000
  // copies is needed.
  Data y = Data::single<double>(500.0);
  auto whole = compare_data(SD::Ge, x, 0, 1, y, n, n, tol(1e-13, false), true, true, {});
  ASSERT_TRUE(whole);
  // The stride samples 31 positions. Their values modulo 1000 step down by 27 from 973 after the
  // first, so answers on both sides of 500 are checked.
  for (size_t k = 0; k < n; k += 9973) EXPECT_EQ(whole->as_span<uint8_t>()[k], tol_cmp(SD::Ge, tol(1e-13, false), a[k], 500.0));
}

}  // namespace
}  // namespace rarare::verb
