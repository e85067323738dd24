// Complex arithmetic: products, quotients, powers, floors and the functions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "array/complex.h"
#include "array/tol.h"

using namespace rarare;

namespace {

// These constants feed the expected values throughout. Because infinities, NaN and signed zeros
// are part of the contract being tested, the tables compare through bits, and near is kept for
// results that may carry rounding.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = 3.141592653589793;

// Plain equality treats 0.0 and -0.0 as equal and NaN as unequal to itself, so the sign bit is
// compared as well and NaN is matched separately. The sign of a NaN is ignored.
bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}
// Equal part by part, signs of zeros included, NaN matching NaN.
::testing::AssertionResult bits(Complex got, Complex want) {
  if (same(got.re, want.re) && same(got.im, want.im)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.re << ", " << got.im << ") want ("
                                       << want.re << ", " << want.im << ")";
}
::testing::AssertionResult near(Complex got, Complex want, double eps = 1e-12) {
  // The tolerance is absolute and applies to each part. A NaN or a pair of equal infinities fails,
  // since their difference is NaN, and the sign of a zero goes unnoticed. Tests that care about
  // those use bits or same.
  if (std::fabs(got.re - want.re) <= eps && std::fabs(got.im - want.im) <= eps)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.re << ", " << got.im << ") want ("
                                       << want.re << ", " << want.im << ")";
}

}  // namespace

// A zero factor beats infinity and NaN within each partial product, not just for the whole number.
// For (0 + 1i)(inf + 0i) the real part is 0·inf - 1·0 = 0 and the imaginary part is 0·0 + 1·inf =
// inf, where IEEE arithmetic would give NaN for 0·inf.
TEST(ComplexMul, ZeroAbsorbing) {
  struct Case { Complex z, w, want; };
  const std::vector<Case> cases = {
      {{0, 0}, {inf, 0}, {0, 0}},
      {{0, 0}, {qnan, 0}, {0, 0}},
      {{-0.0, 0}, {inf, 0}, {0, 0}},
      {{2, 0}, {inf, 0}, {inf, 0}},
      {{0, 1}, {inf, 0}, {0, inf}},
      {{1, 2}, {3, 4}, {-5, 10}},
      {{inf, inf}, {0, 0}, {0, 0}},
      {{-0.0, 0}, {0, 1}, {-0.0, 0}},
      {{2, qnan}, {1, 0}, {2, qnan}},
  };
  for (const Case& c : cases) EXPECT_TRUE(bits(complex::mul(c.z, c.w), c.want));
  // An absorbed product is +0 whatever the signs, while a zero times a finite number keeps the
  // ordinary IEEE sign, as the next check shows.
  EXPECT_TRUE(same(complex::zmul(-0.0, -inf), 0.0));
  EXPECT_TRUE(same(complex::zmul(-0.0, 3.0), -0.0));
}

// Over a zero divisor each nonzero finite part of the numerator becomes an infinity of its own
// sign, and the sign of the divisor's zeros is ignored: (-2 + 3i) / (-0.0 + 0i) gives (-inf, inf).
// Zero over zero is 0, and a finite numerator over a divisor with an infinite part is 0.
TEST(ComplexDiv, SpecialCasesAndSmith) {
  struct Case { Complex n, v, want; };
  const std::vector<Case> cases = {
      {{1, 0}, {0, 0}, {inf, 0}},
      {{-2, 3}, {-0.0, 0}, {-inf, inf}},
      {{0, -1}, {0, -0.0}, {0, -inf}},
      {{qnan, 0}, {0, 0}, {inf, 0}},
      {{0, 0}, {0, 0}, {0, 0}},
      {{inf, 1}, {0, 0}, {qnan, qnan}},
      {{1, 2}, {inf, 5}, {0, 0}},
      {{1, 2}, {3, -inf}, {0, 0}},
      {{inf, 0}, {2, 0}, {inf, 0}},   // zero ratio: no 0 × inf
      {{0, inf}, {0, 2}, {inf, 0}},
      {{-5, 10}, {3, 4}, {1, 2}},
      {{-5, 10}, {1, 2}, {3, 4}},
      {{1, 0}, {0, 1}, {0, -1}},
  };
  // The finite rows must come out exact. For example (-5 + 10i)(3 - 4i) = 25 + 50i, and dividing
  // by 3² + 4² = 25 gives 1 + 2i.
  for (const Case& c : cases) EXPECT_TRUE(bits(complex::div(c.n, c.v), c.want));
  // Squaring 1e300 overflows, so a quotient formed over the sum of squares would be lost. The
  // tolerance is cut to 1e-310 because the default 1e-12 would accept 0 in place of 1e-300.
  EXPECT_TRUE(near(complex::div({1, 1}, {1e300, 1e300}), {1e-300, 0}, 1e-310));
}

TEST(ComplexElementary, RecipExpLnSqrtAngleAbs) {
  EXPECT_TRUE(bits(complex::recip({0, 0}), {inf, 0}));
  EXPECT_TRUE(bits(complex::recip({inf, 5}), {0, 0}));
  EXPECT_TRUE(bits(complex::recip({0, 2}), {0, -0.5}));
  // The magnitude e^-800 lies below the smallest subnormal double, so both parts underflow to +0.
  EXPECT_TRUE(bits(complex::exp({-800, 1}), {0, 0}));
  EXPECT_TRUE(bits(complex::exp({inf, 0}), {inf, 0}));
  EXPECT_TRUE(bits(complex::exp({0, 0}), {1, 0}));
  EXPECT_TRUE(near(complex::exp({0, pi}), {-1, 0}));
  // A negative zero imaginary part counts as +0 here: std::atan2(-0.0, -1.0) would give -pi, but
  // the principal value wanted is +pi. The square root of -4 - 0i below follows the same rule.
  EXPECT_TRUE(bits(complex::ln({-1, -0.0}), {0, pi}));
  EXPECT_TRUE(bits(complex::ln({0, 0}), {-inf, 0}));
  EXPECT_TRUE(bits(complex::ln({-0.0, -0.0}), {-inf, 0}));
  EXPECT_TRUE(near(complex::ln({0, 1}), {0, pi / 2}));
  EXPECT_TRUE(bits(complex::sqrt({-4, 0}), {0, 2}));
  EXPECT_TRUE(bits(complex::sqrt({-4, -0.0}), {0, 2}));
  // A truly negative imaginary part, however small, selects the lower side of the cut, hence -2.
  // The real part is 1e-300 / (2·2) = 2.5e-301, which must not be lost to cancellation.
  EXPECT_TRUE(bits(complex::sqrt({-4, -1e-300}), {2.5e-301, -2}));
  EXPECT_TRUE(bits(complex::sqrt({inf, inf}), {qnan, qnan}));
  EXPECT_TRUE(bits(complex::sqrt({inf, 3}), {inf, 0}));
  EXPECT_TRUE(bits(complex::sqrt({-inf, -3}), {0, -inf}));
  EXPECT_TRUE(bits(complex::sqrt({qnan, 0}), {qnan, qnan}));
  EXPECT_TRUE(bits(complex::sqrt({-0.0, -0.0}), {0, 0}));
  EXPECT_TRUE(bits(complex::sqrt({3, 4}), {2, 1}));
  // The angle is optional: it is empty when a part is NaN or when both parts are infinite, and
  // otherwise holds a value that compares directly with a double.
  EXPECT_FALSE(complex::angle({qnan, 1}));
  EXPECT_FALSE(complex::angle({inf, -inf}));
  EXPECT_EQ(complex::angle({-0.0, -0.0}), 0.0);
  EXPECT_EQ(complex::angle({-1, 0}), pi);
  // The squares of these parts overflow, and those of the subnormal pair on the next line
  // underflow to 0, so the magnitude has to be scaled.
  EXPECT_EQ(complex::abs({3e300, 4e300}), 5e300);
  EXPECT_EQ(complex::abs({3e-320, 4e-320}), 5e-320);
  // An infinite part decides the magnitude even beside a NaN; with a finite partner the NaN
  // carries through.
  EXPECT_EQ(complex::abs({qnan, -inf}), inf);
  EXPECT_TRUE(std::isnan(complex::abs({qnan, 1})));
  // Negation flips the sign of each zero. Subtracting from zero would not do, as 0.0 - 0.0 is +0.
  EXPECT_TRUE(bits(complex::neg({0, -0.0}), {-0.0, 0}));
  EXPECT_TRUE(bits(complex::conj({1, 0}), {1, -0.0}));
}

// Integer and half-integer exponents must give exact parts, with no rounding residue on the axes.
// For instance (-4)^1.5 is (2i)³ = -8i, and (1 + i)^-2 is 1 / (2i) = -0.5i. Any base to the power
// zero in the table gives 1, including zero itself.
TEST(ComplexPow, Rules) {
  struct Case { Complex z, w, want; };
  const std::vector<Case> cases = {
      {{0, 0}, {0, 0}, {1, 0}},
      {{0, 0}, {-1, 0}, {inf, 0}},
      {{0, 0}, {0.5, 0}, {0, 0}},
      {{0, 0}, {-0.5, 0}, {0, 0}},
      {{0, 0}, {1, 1}, {0, 0}},
      {{0, 0}, {0, 0}, {1, 0}},
      {{-4, 0}, {0.5, 0}, {0, 2}},
      {{-4, 0}, {1.5, 0}, {0, -8}},
      {{-4, 0}, {-0.5, 0}, {0, -0.5}},
      {{1, 1}, {2, 0}, {0, 2}},
      {{1, 1}, {-2, 0}, {0, -0.5}},
      {{2, 0}, {10, 0}, {1024, 0}},
      {{inf, 0}, {-2, 0}, {0, 0}},
      {{inf, inf}, {0.5, 0}, {qnan, qnan}},
      {{5, 7}, {0, 0}, {1, 0}},
  };
  for (const Case& c : cases) EXPECT_TRUE(bits(complex::pow(c.z, c.w), c.want));
  double m = std::cbrt(8.0);
  // The principal cube root of -8 is wanted, not -2: magnitude 2 at 60 degrees, which is 1 +
  // 1.732i.
  EXPECT_TRUE(near(complex::pow({-8, 0}, {1.0 / 3.0, 0}), {m * 0.5, m * std::sqrt(3.0) / 2}));
  // A tiny negative turn reduces to a whole turn: the real axis.
  EXPECT_TRUE(near(complex::pow({-1, 0}, {-1e-20, 0}), {1, 0}));
  // The unreduced angle is about -3.1e-20, and near would accept its sine. This check insists on
  // exactly +0.
  EXPECT_TRUE(same(complex::pow({-1, 0}, {-1e-20, 0}).im, 0.0));
  // 1024 is the largest exponent taken by repeated multiplication: exact.
  Complex viaMul = complex::pow({1, 1}, {1024, 0});
  // (1 + i)² = 2i, so the 1024th power is (2i)^512 = 2^512, because i^512 = 1.
  EXPECT_TRUE(bits(viaMul, {std::ldexp(1.0, 512), 0}));
  Complex viaLog = complex::pow({1, 1}, {1025, 0});
  // The true value is 2^512 (1 + i). Both parts are scaled down first, since an absolute tolerance
  // means nothing at that size.
  EXPECT_NEAR(viaLog.re / std::ldexp(1.0, 512), 1.0, 1e-12);
  EXPECT_NEAR(viaLog.im / std::ldexp(1.0, 512), 1.0, 1e-12);
  // Repeated multiplication would give exactly 2^512 in both parts, so some rounding error is
  // required here as evidence that the other route ran.
  EXPECT_FALSE(viaLog.re == viaLog.im && viaLog.re == std::ldexp(1.0, 512));
  // ln i is i·pi/2, and multiplying by i gives -pi/2, so i to the power i is real.
  EXPECT_TRUE(near(complex::pow({0, 1}, {0, 1}), {std::exp(-pi / 2), 0}));
}

// Each part is floored, and if the two fractions sum to at least 1, the part with the larger
// fraction goes up by one. For 2.5 - 1.25i the floors are 2 and -2, the fractions 0.5 and 0.75 sum
// to 1.25, and the imaginary part rises to give 2 - 1i. Equal fractions favour the real part. A
// sum short of 1 by about 1e-16 still counts, but one short by 1e-13 does not.
TEST(ComplexFloor, Tolerance) {
  Tol t;
  struct Case { Complex z, want; };
  const std::vector<Case> cases = {
      {{0.6, 0.6}, {1, 0}},    {{0.3, 0.8}, {0, 1}},    {{0.3, 0.6}, {0, 0}},
      {{0.2, 0.3}, {0, 0}},    {{-0.5, -0.5}, {0, -1}}, {{2.5, -1.25}, {2, -1}},
      {{inf, 2.5}, {inf, 2}},  {{qnan, -inf}, {qnan, -inf}}, {{qnan, 2.5}, {qnan, 2.5}},
      {{0.5, 0.5 - 1e-16}, {1, 0}},   // tolerantly 1, real part by the fractions' order
      {{0.5 - 1e-16, 0.5}, {1, 0}},   // fractions tolerantly equal: real part
      {{0.4, 0.5999999999999}, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_TRUE(bits(complex::floor(c.z, t), c.want)) << c.z.re << " " << c.z.im;
  Tol small;
  small.by_smaller = true;
  // The same point gave (1, 0) under the default setting, so this flag changes which part wins
  // when the fractions are nearly equal.
  EXPECT_TRUE(bits(complex::floor({0.5 - 1e-16, 0.5}, small), {0, 1}));
}

TEST(ComplexGcd, GaussianEuclid) {
  struct Case { Complex a, b, want; };
  const std::vector<Case> cases = {
      {{0, 0}, {0, 0}, {0, 0}},
      {{-2, 0}, {0, 0}, {2, -0.0}},
      {{0, -3}, {0, 0}, {3, 0}},
      {{4, 2}, {2, 0}, {2, 0}},
      {{2, 0}, {4, 2}, {2, 0}},
      {{6, 0}, {4, 0}, {2, -0.0}},  // the last remainder is -2 + 0i
      {{qnan, 0}, {1, 0}, {0, 0}},
      {{5, 0}, {1, 3}, {2, 1}},    // 5 = (2 + i)(2 - i), 1 + 3i = (1 + i)(2 + i)
      {{inf, 0}, {1, 0}, {1, 0}},  // the NaN remainder ends the run
  };
  // A greatest common divisor is fixed only up to a factor of 1, -1, i or -i, so the expected
  // values pin the first-quadrant choice and the zero signs that the turn leaves behind.
  for (const Case& c : cases) EXPECT_TRUE(bits(complex::gcd(c.a, c.b), c.want)) << c.a.re << " " << c.b.re;
}

// The turn multiplies by a power of i until the real part is positive and the imaginary part is
// not negative. The positive imaginary axis is turned too: 2i times -i is 2, with -0.0 left in the
// imaginary part. Zero comes back as +0 in both parts.
TEST(ComplexFirstQuadrant, Turns) {
  struct Case { Complex z, want; };
  const std::vector<Case> cases = {
      {{-3, 0}, {3, -0.0}}, {{0, -2}, {2, 0}}, {{0, 2}, {2, -0.0}}, {{1, 1}, {1, 1}},
      {{-1, -1}, {1, 1}},   {{0, 0}, {0, 0}},  {{-0.0, -0.0}, {0, 0}}, {{-1, 2}, {2, 1}},
  };
  for (const Case& c : cases) EXPECT_TRUE(bits(complex::first_quadrant(c.z), c.want)) << c.z.re << " " << c.z.im;
  Complex n = complex::first_quadrant({qnan, 1});
  EXPECT_TRUE(std::isnan(n.re) || std::isnan(n.im));
}

// Quarter turns must be exact, which cosine in radians cannot give, since cos(pi/2) in doubles is
// about 6e-17. Whole turns drop out first: 450 degrees acts as 90.
TEST(ComplexDegrees, ExactQuadrants) {
  struct Case { double r, d; Complex want; };
  const std::vector<Case> cases = {
      {2, 90, {0, 2}},  {2, -90, {0, -2}}, {2, 450, {0, 2}}, {2, 180, {-2, 0}},
      {1, 0, {1, 0}},   {3, -360, {3, 0}}, {1, -1e-300, {1, 0}},
  };
  for (const Case& c : cases) EXPECT_TRUE(bits(complex::from_degrees(c.r, c.d), c.want)) << c.d;
  EXPECT_TRUE(near(complex::from_degrees(2, 30), {std::sqrt(3.0), 1}));
  EXPECT_TRUE(near(complex::from_degrees(1, -30), {std::sqrt(3.0) / 2, -0.5}));
}

// Codes run from -12 to 12, and a code outside that range gives an empty result, so the other
// checks dereference directly.
TEST(ComplexCircle, CodesAndIdentities) {
  EXPECT_FALSE(complex::circle(13, {1, 0}));
  EXPECT_FALSE(complex::circle(-13, {1, 0}));
  EXPECT_TRUE(bits(*complex::circle(7, {400, 0}), {1, 0}));
  EXPECT_TRUE(bits(*complex::circle(7, {-400, 0}), {-1, 0}));
  EXPECT_TRUE(bits(*complex::circle(2, {0, 0}), {1, -0.0}));
  // The real part is sin(0)·cosh(inf), which needs zero to absorb infinity.
  EXPECT_TRUE(bits(*complex::circle(1, {0, inf}), {0, inf}));
  EXPECT_TRUE(bits(*complex::circle(9, {3, 4}), {3, 0}));
  EXPECT_TRUE(bits(*complex::circle(10, {3, 4}), {5, 0}));
  EXPECT_TRUE(bits(*complex::circle(11, {3, 4}), {4, 0}));
  EXPECT_TRUE(bits(*complex::circle(12, {-0.0, -0.0}), {0, 0}));
  EXPECT_TRUE(bits(*complex::circle(-9, {3, 4}), {3, 4}));
  EXPECT_TRUE(bits(*complex::circle(-10, {3, 4}), {3, -4}));
  // Code -11 multiplies by i: i(3 + 4i) = -4 + 3i.
  EXPECT_TRUE(bits(*complex::circle(-11, {3, 4}), {-4, 3}));
  EXPECT_TRUE(bits(*complex::circle(0, {0.6, 0}), {0.8, 0}));
  // Code 4 is the root of 1 + z², so 0.6i gives the root of 1 - 0.36, the same 0.8 that code 0
  // gives for a real 0.6.
  EXPECT_TRUE(bits(*complex::circle(4, {0, 0.6}), {0.8, 0}));
  EXPECT_TRUE(near(*complex::circle(-12, {0, 0}), {1, 0}));
  EXPECT_TRUE(near(*complex::circle(-12, {pi, 0}), {-1, 0}));
  // Each inverse undoes its function on a point of the principal range.
  const Complex z{0.3, 0.4};
  const std::pair<int, int> pairs[] = {{1, -1}, {2, -2}, {3, -3}, {5, -5}, {6, -6}, {7, -7}};
  for (auto [f, g] : pairs) EXPECT_TRUE(near(*complex::circle(g, *complex::circle(f, z)), z)) << f;
  EXPECT_TRUE(near(*complex::circle(1, {1, 0}), {std::sin(1.0), 0}));
  EXPECT_TRUE(near(*complex::circle(3, {1, 0}), {std::tan(1.0), 0}));
  EXPECT_TRUE(near(*complex::circle(-2, {0, 0}), {pi / 2, 0}));
  EXPECT_TRUE(near(*complex::circle(-4, {2, 0}), {std::sqrt(3.0), 0}));
  EXPECT_TRUE(near(*complex::circle(8, {0, 0}), {0, 1}));
  EXPECT_TRUE(near(*complex::circle(-8, {0, 0}), {0, -1}));
}

TEST(ComplexGamma, ValuesAndSpecialCases) {
  EXPECT_TRUE(near(complex::gamma({1, 0}), {1, 0}));
  EXPECT_TRUE(near(complex::gamma({5, 0}), {24, 0}, 1e-10));
  EXPECT_TRUE(near(complex::gamma({0.5, 0}), {std::sqrt(pi), 0}));
  // This follows from gamma(z + 1) = z·gamma(z): the value at 0.5 is the root of pi, and dividing
  // it by -0.5 gives -2 times that root.
  EXPECT_TRUE(near(complex::gamma({-0.5, 0}), {-2 * std::sqrt(pi), 0}, 1e-11));
  EXPECT_TRUE(bits(complex::gamma({0, 0}), {inf, 0}));
  EXPECT_TRUE(near(complex::gamma({0, 1}), {-0.15494982830181069, -0.49801566811835604}));
  EXPECT_TRUE(bits(complex::factorial({-inf, 0}), {0, 0}));
  EXPECT_TRUE(bits(complex::factorial({inf, 1}), {qnan, qnan}));
  EXPECT_TRUE(near(complex::factorial({3, 0}), {6, 0}, 1e-12));
  EXPECT_TRUE(near(complex::factorial({0, 0}), {1, 0}));
  // The first argument is the number chosen: 2 out of 5 gives 10. For 0.5 out of 1 the value is 1
  // / (0.5!)², and 0.5! is half the root of pi, hence 4 / pi.
  EXPECT_TRUE(near(complex::binomial({2, 0}, {5, 0}), {10, 0}, 1e-10));
  EXPECT_TRUE(near(complex::binomial({0.5, 0}, {1, 0}), {4 / pi, 0}, 1e-12));
}
