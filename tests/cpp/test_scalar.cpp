// Scalar functions: dyads and monads on every element type, promotion,
// overflow, exact and complex results, both languages' rules, pervasion,
// empty results, x:, special functions and thread-count independence.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "array/array.h"
#include "array/exact.h"
#include "array/symbol.h"
#include "par/pool.h"
#include "par/simd.h"
#include "verb/scalar/compare.h"
#include "verb/scalar/drivers.h"
#include "verb/scalar/exact.h"
#include "verb/scalar/scalar.h"
#include "verb/core/stitch.h"

// Declared at global scope because inside the namespace the name would denote another variable,
// not the C library's. The thread test copies it into the child's environment.
extern char** environ;

namespace rarare::verb {
namespace {

using SD = ScalarDyad;
using SM = ScalarMonad;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The J rules used by default in the helpers below: J's tolerance, with apl and agree_apl left at
// their defaults.
ScalarCfg j_cfg() {
  ScalarCfg c;
  c.tol = Tol::for_run(kJTolerance, false, FloorRule::Shift);
  return c;
}
// The APL rules differ from j_cfg in four places: the tolerance, the second argument of for_run,
// and the flags apl and agree_apl. A test that sets the two side by side checks a rule on which
// the languages part.
ScalarCfg apl_cfg() {
  ScalarCfg c;
  c.tol = Tol::for_run(kAplTolerance, true, FloorRule::Shift);
  c.apl = true;
  c.agree_apl = true;
  return c;
}

Array ints(std::initializer_list<int64_t> v) { return Array::from_i64(Vec<int64_t>(v)); }
Array flts(std::initializer_list<double> v) { return Array::from_f64(Vec<double>(v)); }
Array bools(std::initializer_list<uint8_t> v) { return Array::from_vec<uint8_t>(Vec<uint8_t>(v)); }
Array cxs(std::initializer_list<Complex> v) { return Array::from_vec<Complex>(Vec<Complex>(v)); }
Array ext(int64_t v) { return Array::scalar<BigInt>(BigInt(v)); }
// The result of Rat::make is dereferenced without a check, so n and d must be a pair it accepts.
// The tests get an infinite rational by dividing 1 by 0 instead.
Array rat(int64_t n, int64_t d) { return Array::scalar<Rat>(*Rat::make(BigInt(n), BigInt(d))); }
Array i1(int64_t v) { return Array::scalar_i64(v); }
Array f1(double v) { return Array::scalar_f64(v); }
Array c1(double re, double im) { return Array::scalar<Complex>(Complex{re, im}); }

// Unwraps a result that must succeed. It uses EXPECT, since gtest's ASSERT macros only work in
// functions returning void; on an error it records the message and answers a default Array, so the
// calling test carries on.
Array ok(Result<Array> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().msg);
  return r ? *r : Array();
}
Array dy(SD op, const Array& x, const Array& y, const ScalarCfg& c = j_cfg()) { return ok(scalar_dyad(op, x, y, c, {})); }
Array mo(SM op, const Array& y, const ScalarCfg& c = j_cfg()) { return ok(scalar_monad(op, y, c, {})); }
// The mirror of ok: the call must fail. An unexpected success is recorded as a failure and a
// default Error goes back, so the caller's check of the kind or message will usually fail too.
Error dy_err(SD op, const Array& x, const Array& y, const ScalarCfg& c = j_cfg()) {
  auto r = scalar_dyad(op, x, y, c, {});
  EXPECT_FALSE(r.has_value());
  return r ? Error() : r.error();
}
Error mo_err(SM op, const Array& y, const ScalarCfg& c = j_cfg()) {
  auto r = scalar_monad(op, y, c, {});
  EXPECT_FALSE(r.has_value());
  return r ? Error() : r.error();
}
// Reads the first element as a double whatever the numeric type, so the array must hold at least
// one element. Tests that care about the type check dtype separately.
double f0(const Array& a) { return a.to_f64_vec().value()[0]; }
// Compares representations, not values: 0.0 and -0.0 differ, and a NaN equals a NaN with the same
// bits, the reverse of == in both cases.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The two divisions share one spelling, so only the variant name tells them apart in a failure
// message.
TEST(Codes, SpellingsAndNames) {
  EXPECT_EQ(dyad_spelling(SD::DivApl), "%");
  EXPECT_EQ(dyad_spelling(SD::DivJ), "%");
  EXPECT_EQ(dyad_spelling(SD::PolarBy), "r.");
  EXPECT_EQ(dyad_variant_name(SD::Residue), "Residue");
  EXPECT_EQ(monad_spelling(SM::Square), "*:");
  EXPECT_EQ(monad_variant_name(SM::Polar), "Polar");
  // Passing true as the second argument shows up as by_smaller false, so the flag of for_run must
  // not be read as by_smaller itself.
  EXPECT_EQ(Tol::for_run(0.5, true, FloorRule::Scaled).debug(),
            "Tol { ct: 0.5, by_smaller: false, floor_rule: Scaled, nan_wins: false, nan_equal: None }");
}

TEST(Dyad, PromotionAndResultTypes) {
  struct Row { SD op; Array x, y; ScalarCfg cfg; DType want; };
  // The result type follows the operation and the language as well as the operands. A product of
  // Booleans stays Bool under J but becomes I64 under APL; 4 % 2 is F64 although it is whole; a
  // rational beside a float drops to F64; 0 and 1 to the power 0.5 stay Bool, while 4 and 9 do
  // not.
  Row rows[] = {
      {SD::Add, bools({1, 0}), bools({1, 1}), j_cfg(), DType::I64},
      {SD::Mul, bools({1, 0}), bools({1, 1}), j_cfg(), DType::Bool},
      {SD::Mul, bools({1, 0}), bools({1, 1}), apl_cfg(), DType::I64},
      {SD::Max, bools({1, 0}), bools({0, 0}), j_cfg(), DType::Bool},
      {SD::Add, ints({1, 2}), flts({0.5, 1}), j_cfg(), DType::F64},
      {SD::Add, ext(2), i1(3), j_cfg(), DType::Ext},
      {SD::Add, rat(1, 2), i1(3), j_cfg(), DType::Rat},
      {SD::Add, rat(1, 2), f1(0.25), j_cfg(), DType::F64},
      {SD::Add, c1(1, 1), i1(2), j_cfg(), DType::Complex},
      {SD::DivJ, ints({4}), ints({2}), j_cfg(), DType::F64},
      {SD::Pow, bools({1, 0, 1}), f1(0.5), j_cfg(), DType::Bool},
      {SD::Pow, ints({4, 9}), f1(0.5), j_cfg(), DType::F64},
      {SD::Gcd, bools({1, 0}), bools({1, 1}), j_cfg(), DType::Bool},
      {SD::Eq, ints({1}), flts({1}), j_cfg(), DType::Bool},
  };
  for (auto& r : rows) {
    Array a = dy(r.op, r.x, r.y, r.cfg);
    EXPECT_EQ(a.dtype(), r.want) << dyad_variant_name(r.op) << " " << a.debug();
  }
  // The reason a sum of Booleans widens: 1 + 1 is 2, which Bool cannot hold.
  EXPECT_EQ(dy(SD::Add, bools({1, 1}), bools({1, 1})).elems<int64_t>()[0], 2);
}

// One overflowing element turns the whole result into floats, because an array has a single
// element type. Here 1 + 1 comes back as 2.0 beside the overflowing sum.
TEST(Dyad, IntegerOverflowIsRedoneInFloats) {
  Array a = dy(SD::Add, ints({INT64_MAX, 1}), ints({1, 1}));
  ASSERT_EQ(a.dtype(), DType::F64);
  // INT64_MAX is 2^63 - 1, which no double holds; the sum of the doubles rounds to 2^63 exactly.
  EXPECT_EQ(a.elems<double>()[0], 9223372036854775808.0);
  EXPECT_EQ(a.elems<double>()[1], 2.0);
  Array m = dy(SD::Mul, i1(int64_t{1} << 32), i1(int64_t{1} << 32));
  EXPECT_EQ(m.dtype(), DType::F64);
  EXPECT_EQ(dy(SD::Sub, i1(INT64_MIN), i1(1)).dtype(), DType::F64);
  // the integer chunk kernels answer none on overflow and for codes they do not serve
  Data xi = Data::from_vec<int64_t>(Vec<int64_t>{INT64_MAX});
  Data one = Data::from_vec<int64_t>(Vec<int64_t>{1});
  EXPECT_FALSE(int_dyad_data(SD::Add, xi, 0, 1, one, 1, 1));
  EXPECT_FALSE(int_dyad_data(SD::DivJ, one, 0, 1, one, 1, 1));
  // The same DivJ that was declined just above is accepted when the last argument is 0 instead of
  // 1.
  EXPECT_TRUE(int_dyad_data(SD::DivJ, one, 0, 1, one, 1, 0));
  Data bl = Data::from_vec<uint8_t>(Vec<uint8_t>{1});
  EXPECT_FALSE(int_dyad_data(SD::Add, bl, 0, 1, xi, 1, 1));
}

TEST(Dyad, IntegerGeneralLoop) {
  struct Row { SD op; int64_t x, y; std::optional<int64_t> want; };
  // A residue takes the sign of its left argument: 3 | -7 is 2, as -7 = 3 * -3 + 2, and -3 | 7 is
  // -2, as 7 = -3 * -3 - 2. INT64_MIN by -1 needs its own case, since the C++ remainder overflows
  // there. The rows wanting nullopt are those the integer loop declines: 2 ^ 3, and 30 of 100,
  // which is about 2.9e25 and past int64.
  Row rows[] = {
      {SD::Residue, 0, 7, 7}, {SD::Residue, 3, -7, 2}, {SD::Residue, -3, 7, -2},
      {SD::Residue, -1, INT64_MIN, 0}, {SD::Residue, 5, 10, 0},
      {SD::Pow, 0, 0, 1}, {SD::Pow, 7, 1, 7}, {SD::Pow, 2, 3, std::nullopt},
      {SD::Binomial, 2, 5, 10}, {SD::Binomial, 30, 100, std::nullopt},
  };
  for (auto& r : rows) {
    Data x = Data::from_vec<int64_t>(Vec<int64_t>{r.x}), y = Data::from_vec<int64_t>(Vec<int64_t>{r.y});
    auto d = int_dyad_data(r.op, x, 0, 1, y, 1, 1);
    // An ASSERT, because the line after reads the wanted value whenever the kernel answered; with
    // only one of the two present, that read would be of an empty optional.
    ASSERT_EQ(d.has_value(), r.want.has_value()) << dyad_variant_name(r.op) << r.x << " " << r.y;
    if (d) EXPECT_EQ(d->as_span<int64_t>()[0], *r.want);
  }
}

TEST(Dyad, FloatRulesOfBothLanguages) {
  // J: a NaN from two non-NaN operands is the NaN error
  Error e = dy_err(SD::Sub, f1(kInf), f1(kInf));
  EXPECT_EQ(e.kind, ErrorKind::Nan);
  EXPECT_EQ(e.msg, "`_ - _` has no value");
  EXPECT_TRUE(std::isnan(f0(dy(SD::Sub, f1(kInf), f1(kInf), apl_cfg()))));
  // J defines zero times infinity as 0, where the hardware product is NaN; under APL the NaN
  // stands.
  EXPECT_EQ(f0(dy(SD::Mul, f1(0), f1(kInf))), 0.0);
  EXPECT_TRUE(std::isnan(f0(dy(SD::Mul, f1(0), f1(kInf), apl_cfg()))));
  // An overflow to infinity is a value, not a NaN, so J raises no error for it.
  EXPECT_EQ(f0(dy(SD::Add, f1(1e308), f1(1e308))), kInf);
  // a 16-element chunk through the fast loop and the scan
  Array big = dy(SD::Mul, flts({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), f1(kInf));
  for (double v : big.elems<double>()) EXPECT_EQ(v, 0.0);
}

TEST(Dyad, F64OpTable) {
  Tol j = j_cfg().tol, apl = apl_cfg().tol;
  struct Row { SD op; Tol t; double x, y; double want; };
  // Rows where a plain IEEE formula gives another answer or the languages differ. 0 % 0 is 0 in J
  // and 1 in APL. Under J an infinite modulus keeps 5 but turns -5 into infinity. 0.3 / 0.1
  // computes to 2.9999999999999996, within tolerance of 3, so the APL residue is 0. Log of 1 to
  // base 1 is 0 in J and 1 in APL, and a zeroth root of -0.5 is 0, its magnitude being under 1.
  Row rows[] = {
      {SD::DivJ, j, 0, 0, 0}, {SD::DivJ, j, 5, 0, kInf}, {SD::DivJ, j, 5, -0.0, -kInf}, {SD::DivJ, j, -5, 0, -kInf},
      {SD::DivApl, apl, 0, 0, 1}, {SD::Pow, j, 0, 0, 1}, {SD::Pow, j, 0, -1, kInf}, {SD::Pow, j, -0.5, kInf, 0},
      {SD::Pow, j, -2, -kInf, 0}, {SD::Pow, j, -kInf, -3, 0},
      {SD::Residue, j, 3, 7, 1}, {SD::Residue, j, 3, -7, 2}, {SD::Residue, j, -3, 7, -2}, {SD::Residue, j, 0, 7, 7},
      {SD::Residue, j, 0, kInf, kInf}, {SD::Residue, j, kInf, 5, 5}, {SD::Residue, j, kInf, -5, kInf},
      {SD::Residue, j, -kInf, 5, -kInf}, {SD::Residue, apl, 0.1, 0.3, 0}, {SD::Residue, apl, 3, -7, 2},
      {SD::Log, j, 1, 1, 0}, {SD::Log, j, 1, 2, kInf}, {SD::Log, apl, 1, 1, 1},
      {SD::Root, j, 0, -0.5, 0}, {SD::Root, j, 2, 9, 3},
      {SD::Circle, j, 12, -3, 3.141592653589793}, {SD::Circle, j, 6, 1000, std::cosh(1000.0)},
      {SD::Min, j, -0.0, 0.0, -0.0}, {SD::Max, j, -0.0, 0.0, -0.0},
  };
  for (auto& r : rows) {
    auto v = f64_op(r.op, r.t, {}, r.x, r.y);
    ASSERT_TRUE(v.has_value()) << dyad_variant_name(r.op) << " " << r.x << " " << r.y << ": " << v.error().msg;
    EXPECT_TRUE(same_bits(*v, r.want) || *v == r.want) << dyad_variant_name(r.op) << " " << r.x << " " << r.y << " -> " << *v;
  }
  // A NaN that is already an operand passes through without an error, even over a zero divisor.
  EXPECT_TRUE(std::isnan(*f64_op(SD::DivJ, j, {}, kNaN, 0)));
  // APL answers NaN for 5 | infinity; the table below holds the same pair under J, where it is the
  // NaN error.
  EXPECT_TRUE(std::isnan(*f64_op(SD::Residue, apl, {}, 5, kInf)));
  struct Bad { SD op; Tol t; double x, y; ErrorKind kind; const char* msg; };
  // Each row pins both the kind and the exact text. Domain marks a value the language refuses, Nan
  // a result without a value, and Limit an angle too large to reduce or not a number. NotYet marks
  // results that would be complex. Internal marks calls the real path should not receive, such as
  // an arcsine of 2 or a comparison.
  Bad bad[] = {
      {SD::DivApl, apl, 5, 0, ErrorKind::Domain, "division by zero"},
      {SD::Pow, apl, 0, -1, ErrorKind::Domain, "zero has no negative power"},
      {SD::Pow, j, -2, kInf, ErrorKind::Domain, "a negative base has no infinite power: the sign alternates"},
      {SD::Pow, j, -1, kInf, ErrorKind::Domain, "a negative base has no infinite power: the sign alternates"},
      {SD::Pow, j, -1, 0.5, ErrorKind::Nan, "`-1 ^ 0.5` has no value"},
      {SD::Residue, j, 5, kInf, ErrorKind::Nan, "`5 | _` has no value"},
      {SD::Log, apl, 1, 2, ErrorKind::Domain, "this logarithm has no value"},
      {SD::Log, j, -2, 8, ErrorKind::NotYet, "complex numbers is not supported yet"},
      {SD::Root, j, 0, -1, ErrorKind::Domain, "a zeroth root of a negative value has no value"},
      {SD::Root, j, 3, -8, ErrorKind::NotYet, "complex numbers is not supported yet"},
      {SD::Circle, j, 1.5, 1, ErrorKind::Domain, "the circle function needs an integer left argument"},
      {SD::Circle, j, 13, 1, ErrorKind::Domain, "the circle functions run from _12 to 12"},
      {SD::Circle, j, -1, 2, ErrorKind::Internal, "a circle function left the reals on the real path"},
      {SD::Circle, apl, 6, 1000, ErrorKind::Domain, "this circle function has no value"},
      {SD::Circle, j, 1, 6e8, ErrorKind::Limit,
       "600000000 is too large an angle: a circle function needs one under 596313653.7295804"},
      {SD::Circle, j, 1, kNaN, ErrorKind::Limit, "a NaN is no angle: a circle function needs a number"},
      {SD::Circle, j, 10, kNaN, ErrorKind::Nan, "this value has no such part to report"},
      {SD::Eq, j, 1, 1, ErrorKind::Internal, "non-arithmetic op in the float path"},
  };
  for (auto& b : bad) {
    // A real span goes in so that the last check can see whether it comes out: errors caused by
    // the user's values carry it, while the Internal ones do not.
    auto v = f64_op(b.op, b.t, Span{1, 2}, b.x, b.y);
    ASSERT_FALSE(v.has_value()) << b.msg;
    EXPECT_EQ(v.error().kind, b.kind) << b.msg;
    EXPECT_EQ(v.error().msg, b.msg);
    EXPECT_EQ(v.error().span.has_value(), b.kind != ErrorKind::Internal) << b.msg;
  }
}

// The dedicated float loops (and their fallback to the checked path) give
// exactly what the element function gives, pair by pair: once over ordinary
// values only, once with zeros, infinities, NaNs and huge values mixed in.
TEST(Dyad, FastLoopsAgreeWithTheElementFunction) {
  const double ordinary[] = {1, -1, 0.5, -2.5, 3, 7, 0.1, 0.3, 1e-300, 1e300, 4503599627370497.0, 1e16, -1e17};
  // These are paired only with one another, not with the ordinary list. The 1, -3 and 0.3 among
  // them supply the ordinary partner for a zero, an infinity or a NaN.
  const double special[] = {0, -0.0, kInf, -kInf, kNaN, 1e308, 5e-324, 1, -3, 0.3};
  struct Lang { ScalarCfg cfg; SD div; };
  for (const Lang& lang : {Lang{j_cfg(), SD::DivJ}, Lang{apl_cfg(), SD::DivApl}}) {
    for (SD op : {SD::Add, SD::Sub, SD::Mul, lang.div, SD::Pow, SD::Residue, SD::Min, SD::Max}) {
      Tol t = lang.cfg.tol;
      // nan_wins is set for J products and powers of two or more elements, so the element function
      // must be asked with the same flag. Without it, 0 * NaN would be expected as 0 while the
      // array gives NaN.
      t.nan_wins = !lang.cfg.apl && (op == SD::Mul || op == SD::Pow);
      for (bool mixed : {false, true}) {
        Vec<double> xs, ys;
        auto add = [&](double x, double y) {
          // One negative base with a fractional power would make the entire result complex, and
          // the F64 check below would fail for all pairs.
          if (op == SD::Pow && x < 0 && y != std::trunc(y) && std::isfinite(y)) return;  // the complex route
          // A pair the element function refuses, such as J's infinity minus infinity, would fail
          // the whole array call, so it is left out of the arguments.
          if (!f64_op(op, t, {}, x, y)) return;
          xs.push_back(x);
          ys.push_back(y);
        };
        for (double x : ordinary)
          for (double y : ordinary) add(x, y);
        if (mixed)
          for (double x : special)
            for (double y : special) add(x, y);
        Array r = dy(op, Array::from_f64(xs), Array::from_f64(ys), lang.cfg);
        ASSERT_EQ(r.dtype(), DType::F64) << dyad_variant_name(op);
        auto got = r.elems<double>();
        for (size_t i = 0; i < xs.size(); ++i) {
          double want = *f64_op(op, t, {}, xs[i], ys[i]);
          // Zeros must match in sign, but one NaN is as good as another: which NaN bits an
          // operation yields is not part of the rule.
          EXPECT_TRUE(same_bits(got[i], want) || (std::isnan(got[i]) && std::isnan(want)))
              << dyad_variant_name(op) << " " << xs[i] << " " << ys[i] << " -> " << got[i] << " want " << want;
        }
      }
    }
  }
  // a NaN made in the last slot of a long chunk is still the NaN error
  Vec<double> x(999, 1.0), y(999, 2.0);
  x.push_back(kInf);
  y.push_back(kInf);
  // The first 999 pairs are 1 and 2 and give no NaN, so the error can only come from the last
  // slot, and its message must quote that pair.
  EXPECT_EQ(dy_err(SD::Sub, Array::from_f64(x), Array::from_f64(y)).msg, "`_ - _` has no value");
  EXPECT_EQ(dy_err(SD::DivJ, Array::from_f64(x), Array::from_f64(y)).msg, "`_ % _` has no value");
}

TEST(Dyad, IntegerOverflowInsideALongChunk) {
  struct Row { SD op; int64_t x, y; };
  // overflow in the last slot of a 1000-element chunk, and a wide but fitting product
  Row over[] = {{SD::Add, INT64_MAX, 1}, {SD::Sub, INT64_MIN, 1}, {SD::Mul, int64_t{1} << 32, int64_t{1} << 31},
                {SD::Mul, -(int64_t{1} << 62), 3}};
  for (auto& r : over) {
    Vec<int64_t> x(999, 3), y(999, 4);
    x.push_back(r.x);
    y.push_back(r.y);
    Array a = dy(r.op, Array::from_i64(x), Array::from_i64(y));
    ASSERT_EQ(a.dtype(), DType::F64) << dyad_variant_name(r.op);
    // The wanted value converts each operand to double first and then operates, which is how the
    // redone call must work. Operating in int64 and converting afterwards would overflow here.
    EXPECT_EQ(a.elems<double>()[999], r.op == SD::Add ? double(r.x) + 1 : r.op == SD::Sub ? double(r.x) - 1
                                                                                             : double(r.x) * double(r.y));
  }
  Vec<int64_t> x(1000, 3), y(1000, -5);
  // One wide operand among small ones: 2^40 does not fit 32 bits, yet -5 * 2^40 fits 64. A loop
  // that multiplies 32-bit halves must notice the wide value without calling it an overflow.
  x[500] = int64_t{1} << 40;
  Array m = dy(SD::Mul, Array::from_i64(x), Array::from_i64(y));
  ASSERT_EQ(m.dtype(), DType::I64);
  EXPECT_EQ(m.elems<int64_t>()[500], -5 * (int64_t{1} << 40));
  EXPECT_EQ(m.elems<int64_t>()[999], -15);
  // INT64_MIN * 1 is the product of largest magnitude that still fits, so a check on magnitudes
  // alone would wrongly send it to floats.
  Array mn = dy(SD::Mul, Array::from_i64(Vec<int64_t>(1000, INT64_MIN)), Array::from_i64(Vec<int64_t>(1000, 1)));
  EXPECT_EQ(mn.dtype(), DType::I64);
  EXPECT_EQ(mn.elems<int64_t>()[999], INT64_MIN);
}

TEST(Dyad, MinMaxWithNaN) {
  // APL: the fast loop, a NaN loses to the number
  EXPECT_EQ(f0(dy(SD::Min, f1(kNaN), f1(3), apl_cfg())), 3);
  // J, one pair: nan_wins clear, the right argument
  EXPECT_EQ(f0(dy(SD::Min, f1(kNaN), f1(3))), 3);
  // J, a shorter left side: nan_wins set, the left argument (NaN)
  Array r = dy(SD::Min, f1(kNaN), flts({3, 4}));
  EXPECT_TRUE(std::isnan(r.elems<double>()[0]));
  // one element times NaN gives 0 (nan_wins clear), two or more give NaN
  EXPECT_EQ(f0(dy(SD::Mul, f1(0), f1(kNaN))), 0.0);
  EXPECT_TRUE(std::isnan(dy(SD::Mul, flts({0, 0}), f1(kNaN)).elems<double>()[0]));
}

TEST(Dyad, ExactArithmetic) {
  // An exact quotient is an integer when it comes out even, as 4 % 2 does, and a rational
  // otherwise, as 1 % 2.
  Array q = dy(SD::DivJ, ext(4), ext(2));
  EXPECT_EQ(q.dtype(), DType::Ext);
  EXPECT_EQ(dy(SD::DivJ, ext(1), ext(2)).dtype(), DType::Rat);
  EXPECT_EQ(dy(SD::Pow, ext(2), ext(-1)).elems<Rat>()[0], *Rat::make(BigInt(1), BigInt(2)));
  // Exact division of 1 by 0 gives an infinite rational under APL as well, where the float path
  // reports an error for 5 by 0.
  Array inf = dy(SD::DivApl, ext(1), ext(0));
  EXPECT_TRUE(inf.elems<Rat>()[0].is_inf());
  EXPECT_EQ(dy(SD::DivJ, ext(0), ext(0)).elems<BigInt>()[0], BigInt(0));
  // an infinity minus itself has no exact value: floats
  EXPECT_TRUE(std::isnan(f0(dy(SD::Sub, inf, inf, apl_cfg()))));
  EXPECT_EQ(dy_err(SD::Sub, inf, inf).msg, "`_ - _` has no value");
  // The exponent is far past the size limit tested next, but a base of -1 needs only its parity:
  // 10^18 + 1 is odd, so the power is -1.
  EXPECT_EQ(dy(SD::Pow, ext(-1), ext(1000000000000000001LL)).elems<BigInt>()[0], BigInt(-1));
  // 2 ^ 2^26 takes 2^26 + 1 = 67108865 bits, one more than the limit in the message, so this is
  // the smallest power of 2 to be refused. The negative exponent below is refused too, as its
  // denominator is equally large.
  Error big = dy_err(SD::Pow, ext(2), ext(int64_t{1} << 26));
  EXPECT_EQ(big.kind, ErrorKind::Domain);
  EXPECT_EQ(big.msg, "the exact result needs more than 67108864 bits; use floats for a value this large");
  EXPECT_EQ(dy_err(SD::Pow, ext(2), ext(-(int64_t{1} << 26))).kind, ErrorKind::Domain);
  // A zero base has a cheap exact answer for a small negative exponent, the infinite rational
  // checked next; past 2^26 in magnitude the result falls to floats.
  EXPECT_EQ(dy(SD::Pow, ext(0), ext(-((int64_t{1} << 26) + 1))).dtype(), DType::F64);
  EXPECT_TRUE(dy(SD::Pow, ext(0), ext(-2)).elems<Rat>()[0].is_inf());
  // Roots stay exact only when they come out even: the cube root of 27 is 3, while the square root
  // of 2 becomes F64. A root of order 1/2 is a square, so 3 gives 9.
  EXPECT_EQ(dy(SD::Root, ext(3), ext(27)).elems<BigInt>()[0], BigInt(3));
  EXPECT_EQ(dy(SD::Root, ext(2), ext(2)).dtype(), DType::F64);
  EXPECT_EQ(dy(SD::Root, rat(1, 2), rat(3, 1)).elems<Rat>()[0], Rat::from_int(BigInt(9)));
  EXPECT_EQ(dy(SD::Residue, ext(-5), ext(3)).elems<BigInt>()[0], BigInt(-2));
  // The sign follows from x * y / gcd: -4 * 6 / 2 is -12.
  EXPECT_EQ(dy(SD::Lcm, ext(-4), ext(6)).elems<BigInt>()[0], BigInt(-12));
  // Over the common denominator 6 the operands are 3/6 and 2/6, whose largest common divisor is
  // 1/6.
  EXPECT_EQ(dy(SD::Gcd, rat(1, 2), rat(1, 3)).elems<Rat>()[0], *Rat::make(BigInt(1), BigInt(6)));
  EXPECT_EQ(dy(SD::Binomial, ext(5), ext(2)).elems<BigInt>()[0], BigInt(0));
  // The float 0.5 is honoured as an exact square root when the base is a perfect square, integer
  // or rational. Otherwise, as for 2 below, the float exponent makes the result F64.
  EXPECT_EQ(dy(SD::Pow, ext(16), f1(0.5)).elems<BigInt>()[0], BigInt(4));
  EXPECT_EQ(dy(SD::Pow, rat(9, 4), f1(0.5)).elems<Rat>()[0], *Rat::make(BigInt(3), BigInt(2)));
  EXPECT_EQ(dy(SD::Pow, ext(2), f1(0.5)).dtype(), DType::F64);
}

TEST(Dyad, ComplexResults) {
  // A negative base with a fractional power leaves the reals, so the result type depends on the
  // values: 4 under the same exponent stays F64.
  Array r = dy(SD::Pow, f1(-2), f1(0.5));
  EXPECT_EQ(r.dtype(), DType::Complex);
  EXPECT_EQ(dy(SD::Pow, f1(4), f1(0.5)).dtype(), DType::F64);
  // Circle function 9 takes the real part, so a complex argument gives a real array. Function 1,
  // the sine, keeps the complex type.
  Array p = dy(SD::Circle, i1(9), c1(3, 4));
  EXPECT_EQ(p.dtype(), DType::F64);
  EXPECT_EQ(f0(p), 3);
  EXPECT_EQ(dy(SD::Circle, i1(1), c1(3, 4)).dtype(), DType::Complex);
  // The textbook product has the real part 0 * infinity - 1 * 0, which is NaN in IEEE arithmetic.
  // J's rule that zero times infinity is 0 applies to each partial product, leaving 0 and
  // infinity.
  Complex m = dy(SD::Mul, c1(0, 1), c1(kInf, 0)).elems<Complex>()[0];
  EXPECT_EQ(m.re, 0);
  EXPECT_EQ(m.im, kInf);
  Complex d = dy(SD::DivJ, c1(1, 0), c1(0, 2), apl_cfg()).elems<Complex>()[0];
  EXPECT_EQ(d.re, 0);
  EXPECT_EQ(d.im, -0.5);
  Complex s = dy(SD::Sub, i1(5), c1(1, 2)).elems<Complex>()[0];
  EXPECT_EQ(s.re, 4);
  EXPECT_EQ(s.im, -2);
  // The message quotes only the real parts, where the NaN arose, not the whole complex operands;
  // the subtraction below quotes the imaginary parts the same way.
  Error e = dy_err(SD::Add, c1(kInf, 0), c1(-kInf, 0));
  EXPECT_EQ(e.msg, "`_ + __` has no value");
  EXPECT_TRUE(std::isnan(dy(SD::Add, c1(kInf, 0), c1(-kInf, 0), apl_cfg()).elems<Complex>()[0].re));
  EXPECT_EQ(dy_err(SD::Sub, c1(1, kInf), c1(0, kInf)).msg, "`_ - _` has no value");
  EXPECT_EQ(dy_err(SD::DivApl, c1(1, 1), c1(0, 0), apl_cfg()).msg, "division by zero");
  EXPECT_EQ(dy_err(SD::Lt, c1(3, 1), i1(4)).msg, "complex numbers have no order; only equality (=, ~:) applies to them");
  // Order is refused for values with an imaginary part, not for the complex type: 3j0 < 4 is
  // answered.
  EXPECT_EQ(dy(SD::Lt, c1(3, 0), i1(4)).elems<uint8_t>()[0], 1);
  // An imaginary part of 1e-20 is negligible beside 3, so Max treats the value as real and orders
  // it.
  EXPECT_EQ(f0(dy(SD::Max, c1(3, 1e-20), i1(1))), 3);
}

TEST(Dyad, ComplexElementOperations) {
  Tol j = j_cfg().tol;
  struct Bad { SD op; Complex x, y; const char* msg; };
  // These call the element operation directly, with the complex operands in braces. The zeroth
  // root of -2 fails, while the one of -0.5 below gives 0, since a magnitude under 1 vanishes
  // under an infinite power.
  Bad bad[] = {
      {SD::Gcd, {4, 0}, {kInf, 0}, "a greatest common divisor of an infinity has no value"},
      {SD::Root, {0, 0}, {-2, 0}, "a zeroth root of a negative value has no value"},
      {SD::Circle, {2.5, 0}, {1, 0}, "the circle function needs an integer left argument"},
      {SD::Circle, {13, 0}, {1, 0}, "the circle functions run from _12 to 12"},
      {SD::Circle, {12, 0}, {kInf, kInf}, "this value has no such part to report"},
      {SD::Circle, {1, 0}, {1e9, 0}, "1000000000 is too large an angle: a circle function needs one under 596313653.7295804"},
      {SD::Binomial, {1, 1}, {kNaN, 0}, "the complex binomial has no value beside a NaN"},
      {SD::PolarBy, {2, 0}, {1e9, 0}, "1000000000 is too large an angle: a circle function needs one under 596313653.7295804"},
  };
  for (auto& b : bad) {
    auto r = cx_op_value(b.op, b.x, b.y, j, {});
    ASSERT_FALSE(r.has_value()) << b.msg;
    EXPECT_EQ(r.error().msg, b.msg);
  }
  EXPECT_EQ(cx_op_value(SD::Root, {0, 0}, {-0.5, 0}, j, {})->re, 0);
  EXPECT_EQ(cx_op_value(SD::Lcm, {0, 0}, {0, 0}, j, {})->re, 0);
  // With an imaginary y the angle becomes a damping factor: the magnitude is 2 * e^-800, below the
  // smallest subnormal, so both parts are 0.
  Complex pb = *cx_op_value(SD::PolarBy, {2, 0}, {0, 800}, j, {});
  EXPECT_EQ(pb.re, 0);
  EXPECT_EQ(pb.im, 0);
  EXPECT_EQ(cx_op_value(SD::Binomial, {-kInf, 0}, {2, 1}, j, {})->re, 0);
  EXPECT_EQ(cx_op_value(SD::Log, {1, 0}, {2, 0}, j, {})->re, kInf);
  // Function 7 is the hyperbolic tangent. Its imaginary part 1e300 is far past the angle limit,
  // but at a real part of 400 the tangent has settled at 1, so no angle needs reducing.
  EXPECT_TRUE(cx_op_value(SD::Circle, {7, 0}, {400, 1e300}, j, {}).has_value());
  // An equality is not served here, and the error drops the span it was given, as the internal
  // errors of the real path do.
  auto in = cx_op_value(SD::Eq, {1, 0}, {1, 0}, j, {Span{3, 4}});
  EXPECT_FALSE(in.error().span.has_value());
  // complex residue
  struct Res { Complex y, x, want; };
  // The rows hold the value, the modulus, then the residue. For 5j4 by 3 the quotient is
  // 1.667j1.333; its fractional parts sum to 1, so the complex floor steps up on the real axis to
  // 2j1, and 5j4 - 3 * 2j1 is -1j1. A floor of each part alone would leave 2j1. A zero modulus
  // gives the value back.
  Res res[] = {{{1, 1}, {0, 0}, {1, 1}}, {{7, 1}, {3, 0}, {1, 1}}, {{5, 4}, {3, 0}, {-1, 1}}};
  for (auto& r : res) {
    Complex v = *cx_residue(r.y, true, {}, r.x, kJTolerance);
    EXPECT_EQ(v.re, r.want.re);
    EXPECT_EQ(v.im, r.want.im);
  }
  EXPECT_EQ(cx_residue({1, 0}, true, {}, {kInf, 1}, 0).error().msg, "a residue of an infinity has no value");
  // The limit itself is excluded: a value just under it passes, while the printed bound and
  // infinity are refused.
  EXPECT_TRUE(turns({}, 596313653.7).has_value());
  EXPECT_FALSE(turns({}, 596313653.7295804).has_value());
  EXPECT_FALSE(turns({}, kInf).has_value());
}

TEST(Dyad, GcdAndLcm) {
  // With a zero operand J answers the magnitude of the other, 6, whereas APL returns the other as
  // it is, -6. Two nonzero operands give a positive divisor in APL too.
  EXPECT_EQ(dy(SD::Gcd, i1(0), i1(-6)).elems<int64_t>()[0], 6);
  EXPECT_EQ(dy(SD::Gcd, i1(0), i1(-6), apl_cfg()).elems<int64_t>()[0], -6);
  EXPECT_EQ(dy(SD::Gcd, i1(-4), i1(6), apl_cfg()).elems<int64_t>()[0], 2);
  EXPECT_EQ(dy(SD::Lcm, i1(-4), i1(6)).elems<int64_t>()[0], -12);
  EXPECT_EQ(dy(SD::Lcm, i1(0), i1(6)).elems<int64_t>()[0], 0);
  // Consecutive integers share no factor, so the least common multiple is their product, about
  // 2^80, and the integer result gives way to floats.
  Array big = dy(SD::Lcm, i1(int64_t{1} << 40), i1((int64_t{1} << 40) + 1));
  EXPECT_EQ(big.dtype(), DType::F64);
  // Floats are taken as the decimals they print as: 0.1 and 0.25 are 10 and 25 hundredths, whose
  // divisor is 5 hundredths. Euclid's steps on the binary values would pick up the rounding in 0.1
  // and miss 0.05.
  EXPECT_EQ(f0(dy(SD::Gcd, f1(0.1), f1(0.25))), 0.05);
  EXPECT_EQ(f0(dy(SD::Gcd, f1(1.5), f1(2.25))), 0.75);
  EXPECT_EQ(dy_err(SD::Gcd, f1(kInf), f1(2)).msg, "LCM/GCD needs finite values");
  EXPECT_EQ(dy_err(SD::Lcm, f1(kNaN), f1(2)).msg, "LCM/GCD needs finite values");
  // Beside a NaN the divisor is NaN, but the multiple above reports an error; an infinity is
  // refused by the divisor as well.
  EXPECT_TRUE(std::isnan(f0(dy(SD::Gcd, f1(kNaN), f1(2)))));
  EXPECT_EQ(f0(dy(SD::Gcd, f1(3.0000000000001), i1(6), apl_cfg())), 3);
  // The decimal split used for such values: 0.05 is 5 * 10^-2, so m is 5 and k counts two decimal
  // places.
  auto dp = decimal_parts(0.05);
  EXPECT_TRUE(dp.ok);
  EXPECT_EQ(static_cast<int64_t>(dp.m), 5);
  EXPECT_EQ(dp.k, 2);
}

TEST(Dyad, SymbolsAndCharacters) {
  Symbol a = symbol::intern("apple"), b = symbol::intern("banana");
  Array xs = Array::from_vec<Symbol>(Vec<Symbol>{a, b});
  Array ys = Array::from_vec<Symbol>(Vec<Symbol>{b, a});
  // Symbols have an order, so Min serves them and picks apple from either side, although
  // arithmetic on them is refused below.
  Array mn = dy(SD::Min, xs, ys);
  EXPECT_EQ(mn.elems<Symbol>()[0], a);
  EXPECT_EQ(mn.elems<Symbol>()[1], a);
  EXPECT_EQ(dy_err(SD::Add, xs, i1(1)).msg, "cannot do arithmetic on symbols; `5 s:` gives their names back");
  Array ch = Array::from_chars(Vec<char32_t>{U'a'});
  EXPECT_EQ(dy_err(SD::Add, ch, ch).msg, "cannot do arithmetic on characters");
  EXPECT_EQ(dy_err(SD::Add, ch, i1(1)).msg, "cannot mix character and numeric data");
  // Under J a box is an error for arithmetic. The pervasion test gives the same kind of argument
  // to APL, which goes inside.
  EXPECT_EQ(dy_err(SD::Add, Array::boxed(i1(1)), i1(1)).msg,
            "cannot do arithmetic on boxed values; open them first (J `>`, APL `⊃`)");
}

TEST(Dyad, Agreement) {
  Array t = Array::from_vec<int64_t>(Vec<int64_t>{1, 2, 3, 4, 5, 6}, Shape{2, 3});
  // J matches the leading axis: 10 goes with the first row and 20 with the second, so element 3,
  // the first of row two, is 4 + 20.
  Array r = dy(SD::Add, ints({10, 20}), t);
  EXPECT_EQ(r.shape, (Shape{2, 3}));
  EXPECT_EQ(r.elems<int64_t>()[3], 24);
  // Three items against a table of two rows is a Shape error, while two vectors of unequal length
  // are a Length error.
  EXPECT_EQ(dy_err(SD::Add, ints({1, 2, 3}), t).kind, ErrorKind::Shape);
  EXPECT_EQ(dy_err(SD::Add, ints({1, 2}), ints({1, 2, 3})).kind, ErrorKind::Length);
  // APL: a one-element vector plus a scalar is a scalar; the reverse a vector
  EXPECT_EQ(dy(SD::Add, ints({1}), i1(2), apl_cfg()).rank(), 0u);
  EXPECT_EQ(dy(SD::Add, i1(2), ints({1}), apl_cfg()).rank(), 1u);
}

TEST(Dyad, AplPervasion) {
  Array nested = Array::from_vec<Array>(Vec<Array>{ints({1, 2}), ints({3, 4})});
  Array r = dy(SD::Add, nested, i1(10), apl_cfg());
  ASSERT_EQ(r.dtype(), DType::Box);
  EXPECT_EQ(r.elems<Array>()[0], ints({11, 12}));
  EXPECT_EQ(r.elems<Array>()[1], ints({13, 14}));
  // Boxes that hold only simple scalars do not survive: the result is the plain vector 3 6, not a
  // nest of two.
  Array scalars = Array::from_vec<Array>(Vec<Array>{i1(1), i1(2)});
  Array s = dy(SD::Mul, scalars, i1(3), apl_cfg());
  EXPECT_EQ(s, ints({3, 6}));
  // The outer lengths agree and the first pair of items fits; the mismatch lies in the second pair
  // and must still fail the whole call.
  Array bad = Array::from_vec<Array>(Vec<Array>{ints({1, 2}), ints({1, 2, 3})});
  Array pairs = Array::from_vec<Array>(Vec<Array>{ints({1, 2}), ints({1, 2})});
  EXPECT_EQ(dy_err(SD::Add, bad, pairs, apl_cfg()).kind, ErrorKind::Length);
  // a deep nest does not exhaust the call stack
  Array deep = i1(1);
  for (int i = 0; i < 20000; ++i) deep = Array::boxed(deep);
  Array d = dy(SD::Add, deep, i1(1), apl_cfg());
  EXPECT_EQ(d, i1(2));  // every level's result is a simple scalar, so the nest collapses
  Array deep_list = ints({1, 2});
  for (int i = 0; i < 20000; ++i) deep_list = Array::boxed(deep_list);
  Array dl = dy(SD::Add, deep_list, i1(1), apl_cfg());
  // Peels one level a turn. The copy into inner has to come first: the element lives in the buffer
  // dl holds, and assigning it straight to dl could release that buffer while it is being read.
  for (int i = 0; i < 20000; ++i) {
    Array inner = dl.elems<Array>()[0];
    dl = std::move(inner);
  }
  EXPECT_EQ(dl, ints({2, 3})) << dl.debug();
  Array m = mo(SM::Neg, nested, apl_cfg());
  EXPECT_EQ(m.elems<Array>()[1], ints({-3, -4}));
  // An empty nest has no items to show what the result holds, so it must stay an empty list of
  // boxes.
  Array e = mo(SM::Neg, Array::make(Shape::list(0), Data::empty(DType::Box)), apl_cfg());
  EXPECT_EQ(e.dtype(), DType::Box);
  EXPECT_EQ(e.shape, Shape::list(0));
}

Array empty_of(DType t) { return Array::empty(t); }

TEST(Dyad, EmptyResults) {
  struct Row { SD op; Array x, y; ScalarCfg cfg; DType want; };
  // With no elements to look at, the type comes from the operation, the operand types and the
  // language. APL's equality of empty integers is I64 where J's is Bool, APL reads an empty
  // character list as numbers, and J's powers, roots and binomials are F64 even from integers.
  Row rows[] = {
      {SD::Eq, empty_of(DType::I64), empty_of(DType::I64), apl_cfg(), DType::I64},
      {SD::Add, empty_of(DType::Bool), empty_of(DType::Bool), apl_cfg(), DType::Bool},
      {SD::Add, empty_of(DType::I64), empty_of(DType::Char), apl_cfg(), DType::I64},
      {SD::Pow, empty_of(DType::I64), i1(2), j_cfg(), DType::F64},
      {SD::Pow, empty_of(DType::I64), f1(0.5), j_cfg(), DType::F64},
      {SD::Eq, empty_of(DType::I64), empty_of(DType::I64), j_cfg(), DType::Bool},
      {SD::Add, empty_of(DType::I64), empty_of(DType::I64), j_cfg(), DType::I64},
      {SD::Root, empty_of(DType::I64), empty_of(DType::I64), j_cfg(), DType::F64},
      {SD::Binomial, empty_of(DType::Bool), empty_of(DType::I64), j_cfg(), DType::F64},
  };
  for (auto& r : rows) EXPECT_EQ(dy(r.op, r.x, r.y, r.cfg).dtype(), r.want) << dyad_variant_name(r.op);
  Array ch = Array::scalar_char(U'a');
  // An empty result does not excuse a wrong operand: the character scalar holds an element and is
  // still refused.
  EXPECT_EQ(dy_err(SD::Log, ch, empty_of(DType::I64)).msg, "cannot do arithmetic on characters");
  // An empty array of any shape is represented by an empty list, so 0 by 3 loses its second axis.
  // A list with elements is represented by its first one.
  EXPECT_EQ(fill_stand_in(Array::make(Shape{0, 3}, Data::empty(DType::Char))).shape, Shape::list(0));
  EXPECT_EQ(fill_stand_in(ints({3, 4, 5})), i1(3));
}

TEST(Monad, IntegerAndFloatRules) {
  // The negative of INT64_MIN is 2^63, one past int64, so both elements turn to floats. Doubling
  // 2^62 below reaches the same value.
  Array n = mo(SM::Neg, ints({INT64_MIN, 1}));
  EXPECT_EQ(n.dtype(), DType::F64);
  EXPECT_EQ(n.elems<double>()[0], 9223372036854775808.0);
  EXPECT_EQ(mo(SM::Double, ints({4611686018427387904LL, 1})).dtype(), DType::F64);
  // J's signum is tolerant and integer: 1e-20 counts as 0, and so does a NaN. APL's compares
  // exactly and stays F64, giving 1.0.
  Array s = mo(SM::Signum, f1(1e-20));
  EXPECT_EQ(s.dtype(), DType::I64);
  EXPECT_EQ(s.elems<int64_t>()[0], 0);
  EXPECT_EQ(mo(SM::Signum, f1(1e-20), apl_cfg()).elems<double>()[0], 1.0);
  EXPECT_EQ(mo(SM::Signum, f1(kNaN)).elems<int64_t>()[0], 0);
  // The argument is the double just below 3. Both languages' tolerances round it up to 3; with ct
  // set to 0 further down, the same value floors to 2.
  Array fl = mo(SM::Floor, f1(2.9999999999999996));
  EXPECT_EQ(fl.dtype(), DType::I64);
  EXPECT_EQ(fl.elems<int64_t>()[0], 3);
  EXPECT_EQ(mo(SM::Floor, f1(2.9999999999999996), apl_cfg()).elems<int64_t>()[0], 3);
  // The floor of 1e300 is a whole number but does not fit int64, so it stays a float.
  EXPECT_EQ(mo(SM::Floor, f1(1e300)).dtype(), DType::F64);
  ScalarCfg exact_j = j_cfg();
  exact_j.tol.ct = 0;
  EXPECT_EQ(mo(SM::Floor, f1(2.9999999999999996), exact_j).elems<int64_t>()[0], 2);
  EXPECT_EQ(mo(SM::Ceil, f1(3.0000000000000004)).elems<int64_t>()[0], 3);
  EXPECT_EQ(f0(mo(SM::Recip, f1(0))), kInf);
  EXPECT_EQ(f0(mo(SM::Recip, f1(-0.0))), -kInf);
  EXPECT_EQ(mo_err(SM::Recip, f1(0), apl_cfg()).msg, "zero has no reciprocal");
  EXPECT_EQ(mo_err(SM::Ln, f1(0), apl_cfg()).msg, "zero has no logarithm");
  // One negative element makes the whole result complex, the root of 4 included; the root of -4 is
  // 0j2.
  Array sq = mo(SM::Sqrt, ints({4, -4}));
  ASSERT_EQ(sq.dtype(), DType::Complex);
  EXPECT_EQ(sq.elems<Complex>()[1].im, 2);
  // A NaN beside an ordinary value keeps the real type, while a lone NaN comes back complex, so
  // the choice of type depends on more than the presence of a NaN.
  EXPECT_EQ(mo(SM::Sqrt, flts({4, kNaN})).dtype(), DType::F64);
  EXPECT_EQ(mo(SM::Sqrt, f1(kNaN)).dtype(), DType::Complex);
  EXPECT_EQ(mo_err(SM::Not, i1(2)).msg, "logical negation needs values of 0 or 1");
  EXPECT_EQ(mo_err(SM::Not, f1(0.5)).kind, ErrorKind::Domain);
  EXPECT_EQ(mo(SM::Not, ints({0, 1})), bools({1, 0}));
  EXPECT_EQ(mo(SM::Neg, bools({1, 0})), ints({-1, 0}));
}

// The fast tolerant floor and ceiling against the exact element rule: the
// same values once alone (the fast loop) and once beside 2^53, which sends
// the chunk to the exact rule; both results are integers.
TEST(Monad, FastFloorAgreesWithTheExactRule) {
  Vec<double> vs;
  // The offsets sit on both sides of the tolerance around integers of very different size. Near
  // 2^51 the doubles are half a unit apart, so the tiny offsets round away and only the half steps
  // matter.
  for (double k : {0.0, 1.0, -1.0, 3.0, -7.0, 1e6, -1e9, 2251799813685248.0, -4503599627370495.0})
    for (double d : {0.0, 1e-15, -1e-15, 2.8e-14, -2.8e-14, 6e-14, -6e-14, 1e-13, -1e-13, 2e-13, -2e-13, 0.5, -0.5,
                     0.25, -0.75})
      vs.push_back(k + d);
  vs.push_back(-0.0);
  // A zero tolerance joins the run, since the fast loop must then reduce to the plain floor.
  ScalarCfg exact_j = j_cfg();
  exact_j.tol.ct = 0;
  ScalarCfg scaled = apl_cfg();
  scaled.tol.floor_rule = FloorRule::Scaled;
  for (const ScalarCfg& c : {j_cfg(), exact_j, apl_cfg(), scaled}) {
    for (SM op : {SM::Floor, SM::Ceil}) {
      Vec<double> wide = vs;
      wide.push_back(9007199254740992.0);
      // Both calls see the same leading values; only the extra 2^53 in wide changes the path. The
      // comparison therefore covers the positions of vs and leaves the added last one out.
      Array fast = mo(op, Array::from_f64(vs), c), slow = mo(op, Array::from_f64(wide), c);
      ASSERT_EQ(fast.dtype(), DType::I64);
      ASSERT_EQ(slow.dtype(), DType::I64);
      for (size_t i = 0; i < vs.size(); ++i)
        EXPECT_EQ(fast.elems<int64_t>()[i], slow.elems<int64_t>()[i])
            << monad_variant_name(op) << " " << c.tol.debug() << " " << vs[i];
    }
  }
  // a NaN or an infinity gives floats, the same values as the element rule
  Array f = mo(SM::Floor, flts({2.5, kNaN, -kInf, 3.0000000000000004}));
  ASSERT_EQ(f.dtype(), DType::F64);
  EXPECT_EQ(f.elems<double>()[0], 2);
  EXPECT_TRUE(std::isnan(f.elems<double>()[1]));
  EXPECT_EQ(f.elems<double>()[2], -kInf);
  EXPECT_EQ(f.elems<double>()[3], 3);
  // an integer overflow in the last slot of a long chunk redoes the whole argument
  Vec<int64_t> v(999, 5);
  v.push_back(INT64_MIN);
  // INT64_MIN overflows under each of these: its negative and magnitude are 2^63, and the
  // decrement, double and square leave the range too.
  for (SM op : {SM::Neg, SM::Abs, SM::Dec, SM::Double, SM::Square}) {
    Array r = mo(op, Array::from_i64(v));
    ASSERT_EQ(r.dtype(), DType::F64) << monad_variant_name(op);
  }
  // The opposite check: INT64_MAX - 1 plus 1 just fits, so a long chunk at the edge must remain
  // integer.
  Array inc = mo(SM::Inc, Array::from_i64(Vec<int64_t>(1000, INT64_MAX - 1)));
  EXPECT_EQ(inc.dtype(), DType::I64);
}

TEST(Monad, Factorial) {
  // 170! is the largest factorial a double can hold. One further overflows, which J reports as
  // infinity and APL as an error.
  EXPECT_TRUE(std::isfinite(f0(mo(SM::Factorial, i1(170)))));
  EXPECT_EQ(f0(mo(SM::Factorial, i1(171))), kInf);
  EXPECT_EQ(mo_err(SM::Factorial, i1(171), apl_cfg()).msg, "this factorial has no value");
  // The gamma function has poles at the negative integers and changes sign between them, so J's
  // infinities alternate: positive at -1, negative at -2. At minus infinity there is no limit,
  // hence the error.
  EXPECT_EQ(f0(mo(SM::Factorial, i1(-1))), kInf);
  EXPECT_EQ(f0(mo(SM::Factorial, i1(-2))), -kInf);
  EXPECT_EQ(mo_err(SM::Factorial, f1(-kInf)).msg, "`! __` has no value");
  // A complex argument with no imaginary part goes by the real rule and yields a real array.
  Array c = mo(SM::Factorial, c1(3, 0));
  EXPECT_EQ(c.dtype(), DType::F64);
  EXPECT_EQ(f0(c), 6);
  EXPECT_EQ(mo_err(SM::Factorial, c1(1, kInf)).msg, "this factorial runs past every value there is");
  // 20! passes through the decimal text because the comparison is between exact integers. The row
  // below is refused by the size of its argument before any product that large is formed.
  EXPECT_EQ(mo(SM::Factorial, ext(20)).elems<BigInt>()[0], *BigInt::from_decimal("2432902008176640000"));
  EXPECT_EQ(mo_err(SM::Factorial, ext(200001)).msg, "the factorial of a whole number this large will not fit in memory");
}

TEST(Monad, ComplexPath) {
  // The imaginary part is an angle and 1e9 is past the limit. With a real part of -1000 the
  // magnitude e^-1000 underflows to 0, so the next line needs no angle and succeeds.
  EXPECT_EQ(mo_err(SM::Exp, c1(0, 1e9)).kind, ErrorKind::Limit);
  Complex z = mo(SM::Exp, c1(-1000, 1e9)).elems<Complex>()[0];
  EXPECT_EQ(z.re, 0);
  // The real part of the square is infinity minus infinity. J reports that as an error; APL keeps
  // the NaN there beside an infinite imaginary part.
  EXPECT_EQ(mo_err(SM::Square, c1(kInf, kInf)).msg, "`*: _j_` has no value");
  Complex sq = mo(SM::Square, c1(kInf, kInf), apl_cfg()).elems<Complex>()[0];
  EXPECT_TRUE(std::isnan(sq.re));
  EXPECT_EQ(sq.im, kInf);
  EXPECT_EQ(mo(SM::Abs, c1(3, 4)).elems<double>()[0], 5);
  // The flag chooses the form: true gives magnitude and angle, so 3j4 starts with 5, and false
  // gives the real and imaginary parts in the argument's own type, Bool included.
  Array parts = ok(complex_parts(c1(3, 4), true, {}));
  EXPECT_EQ(parts.elems<double>()[0], 5);
  EXPECT_EQ(ok(complex_parts(i1(5), false, {})), ints({5, 0}));
  EXPECT_EQ(ok(complex_parts(Array::scalar_bool(true), false, {})), bools({1, 0}));
  // C's atan2 gives pi for a zero imaginary part over -0.0. The angle must be 0 here, so a
  // negative zero is not taken as a negative number.
  EXPECT_EQ(ok(complex_parts(f1(-0.0), true, {})).elems<double>()[1], 0.0);
  EXPECT_EQ(complex_parts(c1(kInf, kInf), true, {}).error().msg, "this value has no angle to report");
}

TEST(Monad, EmptyArguments) {
  Array ch = Array::empty(DType::Char);
  // An empty character list is accepted as an empty numeric one, with a result type set by the
  // operation: reciprocals are F64, negation is I64 and a floor keeps Bool.
  EXPECT_EQ(mo(SM::Neg, ch).dtype(), DType::I64);
  EXPECT_EQ(mo(SM::Recip, ch).dtype(), DType::F64);
  EXPECT_EQ(mo(SM::Floor, ch).dtype(), DType::Bool);
  EXPECT_EQ(mo(SM::OneMinus, ch).dtype(), DType::I64);
  EXPECT_EQ(mo(SM::Signum, Array::empty(DType::F64)).dtype(), DType::I64);
  EXPECT_EQ(mo(SM::Abs, Array::empty(DType::Complex)).dtype(), DType::F64);
}

TEST(Monad, ExactMonads) {
  Array h = mo(SM::Halve, ext(3));
  EXPECT_EQ(h.dtype(), DType::Rat);
  EXPECT_EQ(mo(SM::Floor, rat(7, 2)).elems<BigInt>()[0], BigInt(3));
  // This supplies an infinite rational, which an exact integer cannot represent. Beside it the
  // floor of 7/2 has to stay Rat, while alone, in the line above, it becomes an integer.
  Array inf = dy(SD::DivJ, ext(1), ext(0));
  Array both = Array::from_vec<Rat>(Vec<Rat>{*Rat::make(BigInt(7), BigInt(2)), inf.elems<Rat>()[0]});
  Array fb = mo(SM::Floor, both);
  EXPECT_EQ(fb.dtype(), DType::Rat);
  EXPECT_EQ(fb.elems<Rat>()[0], Rat::from_int(BigInt(3)));
  // The logarithm of 1 is exactly 0, so a list of ones stays exact. A single 2 has an irrational
  // logarithm and gives F64.
  EXPECT_EQ(mo(SM::Ln, Array::from_vec<BigInt>(Vec<BigInt>{BigInt(1), BigInt(1)})).dtype(), DType::Ext);
  EXPECT_EQ(mo(SM::Ln, ext(2)).dtype(), DType::F64);
  EXPECT_EQ(mo(SM::Sqrt, ext(2)).dtype(), DType::F64);
}

TEST(ExactConversion, MonadAndForms) {
  // Stands in for the caller's test for a whole number: it answers the nearest integer within
  // 1e-10, else nothing. exact_form reads its form argument through it, which is why 1.5 is
  // refused below.
  auto near = [](double x) -> std::optional<int64_t> {
    double r = std::round(x);
    if (std::fabs(x - r) > 1e-10) return std::nullopt;
    return static_cast<int64_t>(r);
  };
  EXPECT_EQ(ok(to_exact(f1(0.5), {})).elems<Rat>()[0], *Rat::make(BigInt(1), BigInt(2)));
  // The simplest fraction is wanted, not the exact binary value: the double 0.1 is really a
  // fraction over a power of 2, yet it gives 1/10.
  EXPECT_EQ(ok(to_exact(f1(0.1), {})).elems<Rat>()[0], *Rat::make(BigInt(1), BigInt(10)));
  EXPECT_EQ(ok(to_exact(f1(3), {})).dtype(), DType::Rat);
  EXPECT_EQ(to_exact(f1(kNaN), {}).error().msg, "a NaN has no exact value");
  EXPECT_EQ(ok(to_exact(bools({1, 0}), {})).dtype(), DType::Ext);
  EXPECT_EQ(to_exact(c1(1, 1), {}).error().msg, "x: needs real numbers, not complex data");
  // An imaginary part of 1e-15 is within tolerance of none, so the value counts as the real 2; 1j1
  // above is refused.
  EXPECT_EQ(ok(to_exact(c1(2, 1e-15), {})).elems<Rat>()[0], Rat::from_int(BigInt(2)));
  EXPECT_EQ(ok(to_exact(Array::empty(DType::Char), {})).dtype(), DType::Rat);
  EXPECT_EQ(to_exact(Array::from_chars(Vec<char32_t>{U'a'}), {}).error().msg, "x: needs real numbers, not character data");
  ScalarCfg c = j_cfg();
  // Form 2 splits a value into numerator and denominator along a new axis, so a scalar 0.75 gives
  // the pair 3 4. Form -2 reads such a pair back as a quotient.
  Array pair = ok(exact_form(i1(2), f1(0.75), c, near, {}));
  EXPECT_EQ(pair.shape, Shape::list(2));
  EXPECT_EQ(pair.elems<BigInt>()[0], BigInt(3));
  EXPECT_EQ(pair.elems<BigInt>()[1], BigInt(4));
  Array back = ok(exact_form(i1(-2), pair, c, near, {}));
  EXPECT_EQ(back.elems<Rat>()[0], *Rat::make(BigInt(3), BigInt(4)));
  // The quotient is exact only if the pair was: the same 3 and 4 as machine integers give a float.
  EXPECT_EQ(ok(exact_form(i1(-2), ints({3, 4}), c, near, {})).dtype(), DType::F64);
  EXPECT_EQ(ok(exact_form(i1(-2), Array::empty(DType::I64), c, near, {})), Array::scalar_bool(true));
  EXPECT_EQ(ok(exact_form(i1(1), i1(3), c, near, {})).dtype(), DType::Rat);
  EXPECT_EQ(ok(exact_form(i1(-1), ext(5), c, near, {})).dtype(), DType::I64);
  EXPECT_EQ(exact_form(i1(0), i1(3), c, near, {}).error().msg, "x: converts to form 1, 2, _1 or _2, not 0");
  EXPECT_EQ(exact_form(i1(-3), i1(3), c, near, {}).error().msg, "x: converts to form 1, 2, _1 or _2, not -3");
  EXPECT_EQ(exact_form(f1(1.5), i1(3), c, near, {}).error().msg, "the form x: converts to must be a whole number");
  auto two = exact_form(ints({1, 2}), i1(3), c, near, {});
  EXPECT_EQ(two.error().kind, ErrorKind::Rank);
  EXPECT_EQ(two.error().msg, "the form x: converts to must be one number");
}

TEST(Special, GammaBinomialStope) {
  EXPECT_NEAR(gamma(5), 24, 1e-9);
  // Gamma is shifted by one from the factorial, so gamma(5) is 4!. The next value, at 0.5, is the
  // square root of pi.
  EXPECT_NEAR(gamma(0.5), 1.7724538509055159, 1e-12);
  EXPECT_NEAR(gamma(0.25), 3.6256099082219083, 1e-12);
  // The first argument is the number chosen and the second the total: 2 of 5 is 10. Negative
  // totals follow the product formula, so 3 of -2 is (-2 * -3 * -4) / 6 = -4.
  EXPECT_EQ(binomial_i64(2, 5), 10);
  EXPECT_EQ(binomial_i64(3, -2), -4);
  EXPECT_EQ(binomial_i64(-3, -2), -2);
  EXPECT_EQ(binomial_i64(-1, 5), 0);
  EXPECT_FALSE(binomial_i64(4097, 5000));
  EXPECT_FALSE(binomial_i64(30, 100));
  // A fractional total uses the same product: 5.5 * 4.5 / 2 is 12.375.
  EXPECT_EQ(binomial(2, 5.5), 12.375);
  EXPECT_EQ(binomial(3, kInf), kInf);
  // For a whole count the binomial is a polynomial of that degree, so at minus infinity an odd
  // count gives minus infinity and an even one, as below, plus infinity.
  EXPECT_EQ(binomial(3, -kInf), -kInf);
  EXPECT_EQ(binomial(4, -kInf), kInf);
  EXPECT_TRUE(std::isnan(binomial(0.5, kInf)));
  EXPECT_EQ(binomial(1e300, 1e300), 1);
  EXPECT_EQ(binomial(2000, 3000), kInf);
  // Checked as a ratio because an absolute bound would mean nothing at 6e139.
  EXPECT_NEAR(binomial(100, 1000) / 6.385051192630516e139, 1, 1e-9);
  EXPECT_NEAR(binomial(0.5, 1), 4 / 3.141592653589793, 1e-12);
  // A stope multiplies y terms that start at x and move by the last argument: 1 2 3 4 5 gives 120,
  // and 5 4 3, with a step of -1, gives 60. No terms at all give the empty product 1.
  EXPECT_EQ(f0(ok(stope(i1(1), i1(5), false, {}, 1))), 120);
  EXPECT_EQ(f0(ok(stope(i1(5), i1(3), false, {}, -1))), 60);
  EXPECT_EQ(f0(ok(stope(i1(7), i1(0), false, {}, 3))), 1);
  EXPECT_EQ(stope(i1(1), f1(2.5), false, {}, 1).error().msg, "the stope counts whole terms, and 2.5 is not one");
}

TEST(Stitch, InterleavedAndExactCarry) {
  Array r = *try_interleaved(ints({1, 2, 3}), ints({4, 5, 6}));
  EXPECT_EQ(r, Array::from_vec<int64_t>(Vec<int64_t>{1, 4, 2, 5, 3, 6}, Shape{3, 2}));
  Array t = Array::from_vec<double>(Vec<double>{1, 2, 3, 4}, Shape{2, 2});
  // A vector joins a table as one more column, so 1 2 and 3 4 with 9 8 become the rows 1 2 9 and 3
  // 4 8.
  EXPECT_EQ(try_interleaved(t, flts({9, 8}))->shape, (Shape{2, 3}));
  // The fast route answers nothing for unlike types, unequal lengths or empty arguments, so its
  // caller needs a general route for those.
  EXPECT_FALSE(try_interleaved(ints({1}), flts({1})));
  EXPECT_FALSE(try_interleaved(ints({1, 2}), ints({1, 2, 3})));
  EXPECT_FALSE(try_interleaved(Array::empty(DType::I64), Array::empty(DType::I64)));
  // Carries the exact type over to an integer result, but only when there is something to carry
  // it: an empty argument in the same place leaves the result I64.
  EXPECT_EQ(exact_from_both(ext(10), ints({1}), ints({5})).dtype(), DType::Ext);
  EXPECT_EQ(exact_from_both(ext(10), Array::empty(DType::I64), ints({5})).dtype(), DType::I64);
  EXPECT_EQ(exact_from_right(Array::empty(DType::I64), DType::Ext, ints({5})).dtype(), DType::I64);
}

// ---- every level and every thread count give the same bits

std::string digest() {
  const size_t n = 200000;
  Vec<double> a = make_vec<double>(n), b = make_vec<double>(n);
  Vec<int64_t> c = make_vec<int64_t>(n);
  for (size_t i = 0; i < n; ++i) {
    a[i] = std::sin(double(i)) * 1e3;
    // The zeros at multiples of 97 give the divisions and residues a special case to meet. They
    // also make the APL division at the end fail, first at i = 97, where the dividend is not zero.
    b[i] = (i % 97 == 0) ? 0.0 : std::cos(double(i)) * 7;
    // The values lie between -50000 and 50002, so neither the sums nor the products overflow and
    // both integer folds stay in the integer kernels.
    c[i] = int64_t(i * 2654435761u % 100003) - 50000;
  }
  Array fa = Array::from_f64(a), fb = Array::from_f64(b), ic = Array::from_i64(c);
  std::ostringstream out;
  auto fold = [&](const Array& r) {
    // The hash folds in raw bytes in order, so a change of a single bit, even the sign of a zero,
    // or a swap of two elements shows up in the text.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](const void* p, size_t len) {
      auto* bytes = static_cast<const unsigned char*>(p);
      for (size_t i = 0; i < len; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    };
    visit_buf(r.data, [&](const auto& buf) {
      using T = typename std::decay_t<decltype(buf)>::value_type;
      // Only types whose bytes are their value are hashed. The bytes of big integers or boxes
      // would include pointers, which differ from one process to the next.
      if constexpr (std::is_trivially_copyable_v<T>) mix(buf.as_slice().data(), buf.as_slice().size() * sizeof(T));
    });
    out << dtype_name(r.dtype()) << ":" << h << " ";
  };
  for (SD op : {SD::Add, SD::Sub, SD::Mul, SD::DivJ, SD::Min, SD::Max, SD::Residue, SD::Lt, SD::Eq})
    fold(dy(op, fa, fb));
  fold(dy(SD::Add, ic, ic));
  fold(dy(SD::Mul, ic, ic));
  fold(dy(SD::Gcd, ic, i1(12)));
  fold(dy(SD::Add, fa, c1(1, 2)));
  fold(dy(SD::Mul, fa, c1(1, 2), apl_cfg()));
  fold(mo(SM::Floor, fa));
  fold(mo(SM::Neg, ic));
  // This call is meant to fail. Many elements divide by zero, and the message must be the same
  // however the work is split among threads.
  auto e = scalar_dyad(SD::DivApl, fa, fb, apl_cfg(), {});
  out << (e ? "ok" : e.error().msg);
  return out.str();
}

// Computes the digest here, then runs this same program again with one thread and compares the two
// texts. The child is recognised by RARARE_SCALAR_DIGEST: it writes its digest to the named file
// and returns before the spawning code, so it starts no child of its own.
TEST(Threads, SameResultsWithOneThreadAndMany) {
  if (const char* path = std::getenv("RARARE_SCALAR_DIGEST")) {
    std::ofstream(path) << digest();
    return;
  }
  std::string mine = digest();
  // The process id in the name keeps test runs side by side from writing over each other's file.
  std::string path = "/tmp/rarare_scalar_digest_" + std::to_string(getpid());
  std::string env_digest = "RARARE_SCALAR_DIGEST=" + path;
  // Holds pointers into the strings above and into environ, not copies, so those strings must stay
  // alive and unmoved until the spawn.
  std::vector<char*> env;
  std::string threads = "RARARE_THREADS=1";
  env.push_back(threads.data());
  env.push_back(env_digest.data());
  // Copies the environment without the parent's own RARARE_THREADS, whose prefix is 15 characters
  // long. Otherwise the child would find the name twice and might take the parent's value.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "RARARE_THREADS=", 15) != 0) env.push_back(*e);
  env.push_back(nullptr);
  // The link names the running program, so the test needs no path to itself. The filter limits the
  // child to this one test.
  std::string self = "/proc/self/exe", filter = "--gtest_filter=Threads.SameResultsWithOneThreadAndMany";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  // The digest file is read only after the child has ended normally, so a crash shows as such and
  // not as a mismatch of texts.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(path);
  std::string theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  EXPECT_EQ(mine, theirs);
  // Guards the test itself: if the division had succeeded, the two digests could agree without the
  // error path having run.
  EXPECT_NE(mine.find("division by zero"), std::string::npos);
}

TEST(Levels, EveryLevelGivesTheSameBits) {
  const size_t n = 1000;
  Vec<double> a = make_vec<double>(n), b = make_vec<double>(n);
  Vec<int64_t> c = make_vec<int64_t>(n);
  Vec<Complex> z = make_vec<Complex>(n);
  // The data holds what vector code tends to get wrong: a NaN in b every 13 elements, INT64_MAX in
  // c every 7, and infinite imaginary parts in z.
  for (size_t i = 0; i < n; ++i) {
    a[i] = std::sin(double(i)) * 1e300;
    b[i] = i % 13 == 0 ? kNaN : std::cos(double(i)) * 1e10;
    c[i] = (i % 7 == 0) ? INT64_MAX : int64_t(i);
    z[i] = Complex{std::sin(double(i)), i % 11 == 0 ? kInf : double(i)};
  }
  using F = bool (*)(const KArgs&, size_t, double*, size_t, KSlot*);
  using I = bool (*)(const KArgs&, size_t, int64_t*, size_t);
  using C = bool (*)(const KArgs&, size_t, Complex*, size_t, KSlot*);
  F fs[] = {portable::dyad_f64_chunk, v2::dyad_f64_chunk, v3::dyad_f64_chunk, v4::dyad_f64_chunk};
  I is[] = {portable::dyad_i64_chunk, v2::dyad_i64_chunk, v3::dyad_i64_chunk, v4::dyad_i64_chunk};
  C cs[] = {portable::dyad_cx_chunk, v2::dyad_cx_chunk, v3::dyad_cx_chunk, v4::dyad_cx_chunk};
  for (SD op : {SD::Add, SD::Sub, SD::Mul, SD::Min, SD::Max}) {
    // Two layouts of the left side, with rep at 1 and at 3, since the kernels may take different
    // loops for them.
    for (size_t rep : {size_t{1}, size_t{3}}) {
      KArgs k;
      k.op = op;
      k.tol = apl_cfg().tol;
      k.x = KSide{a.data(), 0, rep, n};
      k.y = KSide{b.data(), 0, 1, n};
      k.lt = k.rt = Lane::F64;
      Vec<double> ref = make_vec<double>(n);
      ASSERT_TRUE(fs[0](k, 0, ref.data(), n, nullptr));
      // The integer and complex runs copy k and replace only the lane types and the data, so the
      // three kernels are tried on the same layout. elems has to change together with its lane, or
      // the kernel would read the wrong type.
      KArgs ki = k;
      ki.lt = ki.rt = Lane::I64;
      ki.x.elems = c.data();
      ki.y.elems = c.data();
      Vec<int64_t> iref = make_vec<int64_t>(n);
      // Whether the integer kernel finishes depends on the operation: INT64_MAX overflows a sum
      // but not a minimum. The portable answer is kept, and the other levels must agree with it
      // even when it is a refusal.
      bool iok = is[0](ki, 0, iref.data(), n);
      KArgs kc = k;
      // Complex numbers have no minimum or maximum, so the Min turn tries division and the Max
      // turn repeats the sum.
      kc.op = op == SD::Min ? SD::DivJ : op == SD::Max ? SD::Add : op;  // the dedicated complex loops
      kc.lt = Lane::Cx;
      kc.x.elems = z.data();
      Vec<Complex> cref = make_vec<Complex>(n);
      ASSERT_TRUE(cs[0](kc, 0, cref.data(), n, nullptr));
      for (uint8_t l = 1; l <= 3; ++l) {
        // Running a level the processor lacks would stop the test with an illegal instruction, so
        // it is skipped.
        if (!simd::level_supported(l)) continue;
        Vec<double> got = make_vec<double>(n);
        ASSERT_TRUE(fs[l](k, 0, got.data(), n, nullptr));
        // Bytes are compared rather than values so that signs of zeros count and equal NaNs pass.
        EXPECT_EQ(std::memcmp(got.data(), ref.data(), n * sizeof(double)), 0) << int(l) << dyad_variant_name(op);
        Vec<int64_t> igot = make_vec<int64_t>(n);
        EXPECT_EQ(is[l](ki, 0, igot.data(), n), iok);
        if (iok) EXPECT_EQ(std::memcmp(igot.data(), iref.data(), n * sizeof(int64_t)), 0);
        Vec<Complex> cgot = make_vec<Complex>(n);
        ASSERT_TRUE(cs[l](kc, 0, cgot.data(), n, nullptr));
        EXPECT_EQ(std::memcmp(cgot.data(), cref.data(), n * sizeof(Complex)), 0) << int(l);
      }
    }
  }
}

// The arguments of a floor or ceiling kernel under the rules of t.
MonArgs floor_args(SM op, const Tol& t) {
  MonArgs m;
  m.op = op;
  m.ct = t.ct;
  m.by_smaller = t.by_smaller;
  m.floor_rule = t.floor_rule;
  return m;
}

// The tolerant floor and ceiling four lanes at a time against the same
// kernel one element a call (its scalar rounding), at every level and under
// each rule: near integers within and past the tolerance, both zeros, and
// magnitudes about 2^51 and 2^52 (the large path); a NaN or a value past
// 2^52 declines the chunk.
TEST(Levels, FloorLanesAreTheElementRounding) {
  using MR = bool (*)(const MonArgs&, const double*, int64_t*, size_t);
  MR mrs[] = {portable::monad_floor_chunk, v2::monad_floor_chunk, v3::monad_floor_chunk, v4::monad_floor_chunk};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1e6, 1e6);
  const double p51 = 2251799813685248.0, p52 = 4503599627370496.0;
  for (bool large : {false, true}) {
    // 1003 is 4 * 250 + 3, so three elements are left over after the groups of four lanes and the
    // tail is tested along with them.
    std::vector<double> x(1003);
    for (size_t i = 0; i < x.size(); ++i) {
      const double k = std::round(u(rng));
      switch (i % 8) {
        // Offsets run to 20 steps of 5e-15, or 1e-13, scaled by the size of k, so they fall on
        // both sides of a relative tolerance.
        case 0: x[i] = k + (double(rng() % 41) - 20) * 5e-15 * std::max(1.0, std::fabs(k)); break;
        case 1: x[i] = k; break;
        case 2: x[i] = k + 0.5; break;
        case 3: x[i] = (i & 16) ? -0.0 : 0.0; break;
        case 4: x[i] = u(rng) * 1e-9; break;
        // Only the second round has values from 2^51 - 2 to 2^51 + 2. The first keeps to moderate
        // sizes, so that a chunk of them cannot be sent to the large path by one neighbour.
        case 5: x[i] = large ? (i & 32 ? -1 : 1) * (p51 + double(rng() % 5) - 2) : k * 3.5; break;
        case 6: x[i] = large ? (i & 32 ? -1 : 1) * (p52 - 1 - double(rng() % 3)) : -k; break;
        default: x[i] = u(rng); break;
      }
    }
    for (const Tol& t : {j_cfg().tol, apl_cfg().tol, Tol::for_run(kJTolerance, false, FloorRule::Shift)})
      for (SM op : {SM::Floor, SM::Ceil}) {
        const MonArgs m = floor_args(op, t);
        std::vector<int64_t> want(x.size());
        std::vector<bool> in(x.size());
        bool all_in = true;
        // Asks the portable kernel for one element at a time, which gives the wanted value and
        // whether that element is accepted. all_in then predicts the answer for the whole chunk,
        // which must decline if a single element does.
        for (size_t i = 0; i < x.size(); ++i) all_in &= (in[i] = mrs[0](m, &x[i], &want[i], 1));
        for (int l = 0; l < 4; ++l) {
          if (!simd::level_supported(uint8_t(l))) continue;
          std::vector<int64_t> got(x.size());
          ASSERT_EQ(mrs[l](m, x.data(), got.data(), x.size()), all_in) << l;
          // The output of a declined chunk has no set contents, so there is nothing to compare.
          if (!all_in) continue;
          for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << "level " << l << " x " << x[i] << " op " << int(op);
        }
      }
  }
  std::vector<double> x(64, 1.5);
  std::vector<int64_t> got(64);
  const MonArgs m = floor_args(SM::Floor, j_cfg().tol);
  for (double bad : {kNaN, 1e300}) {
    // Slot 37 lies in the middle, in the second lane of the tenth group of four, so the refusal
    // has to be noticed after whole groups have passed.
    x[37] = bad;
    for (int l = 0; l < 4; ++l) {
      if (simd::level_supported(uint8_t(l))) {
        EXPECT_FALSE(mrs[l](m, x.data(), got.data(), x.size())) << l;
      }
    }
  }
}

TEST(Levels, NewDyadMonadAndCompareKernelsGiveTheSameBits) {
  const size_t n = 1000;
  Vec<double> a = make_vec<double>(n), b = make_vec<double>(n);
  Vec<int64_t> c = make_vec<int64_t>(n);
  for (size_t i = 0; i < n; ++i) {
    // At least 0.25, so the roots, logarithms and powers below stay real and the reciprocals
    // finite.
    a[i] = std::fabs(std::sin(double(i))) * 1e3 + 0.25;
    // Every 17th value, unless a NaN takes its place, is a neighbour of a[i] at a relative
    // distance of about 1e-15: equal under the tolerance 1e-13 and unequal under 0, so the
    // comparisons must differ between the two.
    b[i] = i % 13 == 0 ? kNaN : i % 17 == 0 ? a[i] * (1 + 1e-15) : std::cos(double(i)) * 1e3;
    c[i] = (i % 7 == 0) ? INT64_MIN : int64_t(i) - 500;
  }
  using F = bool (*)(const KArgs&, size_t, double*, size_t, KSlot*);
  F fs[] = {portable::dyad_f64_chunk, v2::dyad_f64_chunk, v3::dyad_f64_chunk, v4::dyad_f64_chunk};
  using MF = bool (*)(const MonArgs&, const double*, double*, size_t);
  using MR = bool (*)(const MonArgs&, const double*, int64_t*, size_t);
  using MI = bool (*)(const MonArgs&, const int64_t*, int64_t*, size_t);
  MF mfs[] = {portable::monad_f64_chunk, v2::monad_f64_chunk, v3::monad_f64_chunk, v4::monad_f64_chunk};
  MR mrs[] = {portable::monad_floor_chunk, v2::monad_floor_chunk, v3::monad_floor_chunk, v4::monad_floor_chunk};
  MI mis[] = {portable::monad_i64_chunk, v2::monad_i64_chunk, v3::monad_i64_chunk, v4::monad_i64_chunk};
  using CF = bool (*)(const CmpArgs&, size_t, uint8_t*, size_t);
  CF cfs[] = {portable::compare_f64_chunk, v2::compare_f64_chunk, v3::compare_f64_chunk, v4::compare_f64_chunk};
  CF cis[] = {portable::compare_i64_chunk, v2::compare_i64_chunk, v3::compare_i64_chunk, v4::compare_i64_chunk};
  // Runs f(level, out) for every level and compares the bytes with the portable ones.
  auto same = [&](auto f, size_t bytes, const std::string& what) {
    std::vector<unsigned char> ref(bytes), got(bytes);
    // The portable run, level 0, sets the standard. The other levels must give the same verdict,
    // and the bytes are compared only when the kernel finished, as a refused run leaves its output
    // unspecified.
    bool ok = f(0, ref.data());
    for (uint8_t l = 1; l <= 3; ++l) {
      if (!simd::level_supported(l)) continue;
      EXPECT_EQ(f(l, got.data()), ok) << what << " " << int(l);
      if (ok) EXPECT_EQ(std::memcmp(got.data(), ref.data(), bytes), 0) << what << " " << int(l);
    }
  };
  for (SD op : {SD::DivApl, SD::Pow, SD::Residue}) {
    KArgs k;
    k.op = op;
    k.tol = apl_cfg().tol;
    k.x = KSide{a.data(), 0, 1, n};
    k.y = KSide{b.data(), 0, 1, n};
    same([&](uint8_t l, void* o) { return fs[l](k, 0, static_cast<double*>(o), n, nullptr); }, n * 8,
         std::string(dyad_variant_name(op)));
  }
  for (SM op : {SM::Neg, SM::Abs, SM::Sqrt, SM::Exp, SM::Ln, SM::Recip, SM::Square, SM::Halve, SM::Pi}) {
    MonArgs m;
    m.op = op;
    same([&](uint8_t l, void* o) { return mfs[l](m, a.data(), static_cast<double*>(o), n); }, n * 8,
         std::string(monad_variant_name(op)));
  }
  for (const Tol& t : {j_cfg().tol, apl_cfg().tol}) {
    for (SM op : {SM::Floor, SM::Ceil}) {
      const MonArgs m = floor_args(op, t);
      Vec<double> near = make_vec<double>(n);
      // Spreads the values from -4e-14 to 4e-14 around whole numbers, where the tolerance decides
      // the rounding.
      for (size_t i = 0; i < n; ++i) near[i] = std::round(a[i]) + (double(i % 9) - 4) * 1e-14;
      same([&](uint8_t l, void* o) { return mrs[l](m, near.data(), static_cast<int64_t*>(o), n); }, n * 8, "floor");
    }
  }
  for (SM op : {SM::Neg, SM::Abs, SM::Inc, SM::Double, SM::Square}) {
    MonArgs m;
    m.op = op;
    // Slots 1 to 6 lie between the INT64_MIN values at 0 and 7, which gives a short run that
    // finishes. The full array after it checks that the levels agree on which operations refuse.
    Vec<int64_t> small(c.begin() + 1, c.begin() + 7);  // no INT64_MIN: no overflow
    same([&](uint8_t l, void* o) { return mis[l](m, small.data(), static_cast<int64_t*>(o), small.size()); },
         small.size() * 8, "int monad");
    same([&](uint8_t l, void* o) { return mis[l](m, c.data(), static_cast<int64_t*>(o), n); }, n * 8, "int monad");
  }
  for (SD op : {SD::Eq, SD::Ne, SD::Lt, SD::Le, SD::Gt, SD::Ge}) {
    for (double ct : {0.0, 1e-13}) {
      for (size_t rep : {size_t{1}, size_t{3}}) {
        CmpArgs k;
        k.op = op;
        k.ct = ct;
        // Tied to rep so that both tolerance rules are run without another loop; each layout
        // therefore meets only one of them.
        k.by_smaller = rep == 1;
        k.nan_answer = 1;
        k.x = KSide{a.data(), 0, rep, n};
        k.y = KSide{b.data(), 0, 1, n};
        same([&](uint8_t l, void* o) { return cfs[l](k, 0, static_cast<uint8_t*>(o), n); }, n, "cmp");
        k.lt = k.rt = Lane::I64;
        k.x.elems = c.data();
        // Compares each integer with its successor in the same buffer. y starts one element in, so
        // the call asks for n - 1 results; n would read past the end.
        k.y.elems = c.data() + 1;
        same([&](uint8_t l, void* o) { return cis[l](k, 0, static_cast<uint8_t*>(o), n - 1); }, n - 1, "icmp");
      }
    }
  }
}

}  // namespace
}  // namespace rarare::verb
