// Complex arithmetic with zero-absorbing products, signed-infinity quotients
// and exact values where the float formulas would leave rounding noise.
#include "array/complex.h"

#include <cmath>
#include <limits>

#include "array/tol.h"

namespace rarare::complex {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;
constexpr double kTiny = 4.9406564584124654e-324;  // 2^-1074
constexpr Complex kOne{1.0, 0.0};
constexpr Complex kI{0.0, 1.0};
constexpr Complex kNaNz{kNaN, kNaN};

// x^2 - y^2 + 2xy i, the square used by the circle functions and powers.
Complex square(Complex z) { return {z.re * z.re - z.im * z.im, 2.0 * zmul(z.re, z.im)}; }

// A zero imaginary part of either sign taken as +0.
double plus_zero(double y) { return y == 0.0 ? 0.0 : y; }

// For z = 0 + 1000i the hyperbolic factor overflows to infinity while sin(0) is 0; zmul keeps that
// real part 0 where a plain product would give NaN. The three functions below rely on the same
// thing.
Complex sin_of(Complex z) {
  return {zmul(std::sin(z.re), std::cosh(z.im)), zmul(std::cos(z.re), std::sinh(z.im))};
}
Complex cos_of(Complex z) {
  return {zmul(std::cos(z.re), std::cosh(z.im)), -zmul(std::sin(z.re), std::sinh(z.im))};
}
Complex sinh_of(Complex z) {
  return {zmul(std::sinh(z.re), std::cos(z.im)), zmul(std::cosh(z.re), std::sin(z.im))};
}
Complex cosh_of(Complex z) {
  return {zmul(std::cosh(z.re), std::cos(z.im)), zmul(std::sinh(z.re), std::sin(z.im))};
}

// Nearest integer, halves away from zero.
double round_half_away(double q) { return q >= 0.0 ? std::floor(q + 0.5) : -std::floor(0.5 - q); }

// The exact (cos, sin) of quarter turn k (0..3).
Complex quarter(int k) {
  static constexpr Complex kQ[4] = {{1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}, {0.0, -1.0}};
  // The mask wraps the index, so a turn count that rounded up to 4 lands on entry 0 instead of
  // past the table.
  return kQ[k & 3];
}

// arccos z = pi/2 - arcsin z.
Complex acos_of(Complex z) {
  Complex a = asin(z);
  return {1.5707963267948966 - a.re, -a.im};
}

}  // namespace

Complex add(Complex z, Complex w) { return {z.re + w.re, z.im + w.im}; }
Complex sub(Complex z, Complex w) { return {z.re - w.re, z.im - w.im}; }
Complex neg(Complex z) { return {-z.re, -z.im}; }
Complex conj(Complex z) { return {z.re, -z.im}; }

// Going through zmul keeps axis values on their axis: {inf, 0} times i is {0, inf}, with no NaN
// from 0 × inf. The rotations in first_quadrant() and circle() depend on this.
Complex mul(Complex z, Complex w) {
  return {zmul(z.re, w.re) - zmul(z.im, w.im), zmul(z.re, w.im) + zmul(w.re, z.im)};
}

Complex div(Complex n, Complex v) {
  // Division by zero works part by part: a zero part stays 0 and a nonzero one becomes infinity of
  // its own sign, so {3, -2} / 0 is {inf, -inf} and 0 / 0 is 0.
  if (v.re == 0.0 && v.im == 0.0) {
    if (std::isinf(n.re) || std::isinf(n.im)) return kNaNz;
    auto part = [](double a) { return a == 0.0 ? 0.0 : std::copysign(kInf, a); };
    return {part(n.re), part(n.im)};
  }
  bool v_inf = std::isinf(v.re) || std::isinf(v.im);
  bool v_nan = std::isnan(v.re) || std::isnan(v.im);
  // Answered before the ratio is formed, since a divisor with two infinite parts would make that
  // ratio NaN.
  if (v_inf && !v_nan && std::isfinite(n.re) && std::isfinite(n.im)) return {0.0, 0.0};
  // Smith's method; a zero ratio contributes no products, so an infinite
  // numerator part does not meet 0 × inf.
  auto by = [](double r, double a) { return r == 0.0 ? 0.0 : r * a; };
  // Dividing by the larger part keeps |r| <= 1 and avoids squaring the divisor. For {1, 2} / {3,
  // 4} the second form runs: r = 0.75, den = 6.25, result {0.44, 0.08}.
  if (std::fabs(v.im) <= std::fabs(v.re)) {
    double r = v.im / v.re;
    double den = by(r, v.im) + v.re;
    return {(n.re + by(r, n.im)) / den, (n.im - by(r, n.re)) / den};
  }
  double r = v.re / v.im;
  double den = by(r, v.re) + v.im;
  return {(by(r, n.re) + n.im) / den, (by(r, n.im) - n.re) / den};
}

std::optional<double> angle(Complex z) {
  if (std::isnan(z.re) || std::isnan(z.im)) return std::nullopt;
  if (std::isinf(z.re) && std::isinf(z.im)) return std::nullopt;
  if (z.re == 0.0 && z.im == 0.0) return 0.0;
  return std::atan2(z.im, z.re);
}

double abs(Complex z) {
  double ax = std::fabs(z.re), ay = std::fabs(z.im);
  // Infinity is tested before NaN, so {inf, NaN} has magnitude infinity.
  if (std::isinf(ax) || std::isinf(ay)) return kInf;
  if (std::isnan(ax) || std::isnan(ay)) return kNaN;
  double m = ax > ay ? ax : ay;
  if (m == 0.0) return m;
  // Scaling by the larger part keeps the squares in range: {3e200, 4e200} gives a = 0.75, b = 1
  // and 5e200, though 4e200 squared would overflow.
  double a = ax / m, b = ay / m;
  return m * std::sqrt(a * a + b * b);
}

Complex recip(Complex z) { return div(kOne, z); }

Complex exp(Complex z) {
  double e = std::exp(z.re);
  if (e <= kTiny) return {0.0, 0.0};
  double c = std::cos(z.im), s = std::sin(z.im);
  // An exact zero sine or cosine wins over an infinite e, so exp of {inf, 0} is {inf, 0} and not
  // {inf, NaN}.
  return {c == 0.0 ? 0.0 : e * c, s == 0.0 ? 0.0 : e * s};
}

Complex ln(Complex z) {
  // A -0 imaginary part would make atan2 return -pi for a negative real; as +0 it gives +pi for
  // both signs of zero.
  double y = plus_zero(z.im);
  double im = (z.re == 0.0 && z.im == 0.0) ? 0.0 : std::atan2(y, z.re);
  return {std::log(abs({z.re, y})), im};
}

Complex sqrt(Complex z) {
  if (z.re == 0.0 && z.im == 0.0) return {0.0, 0.0};
  double x = z.re, y = plus_zero(z.im);
  double r = abs({x, y});
  if (std::isinf(x)) {
    if (std::isinf(y) || std::isnan(y)) return kNaNz;
  } else if (std::isnan(x) || std::isnan(y)) {
    return kNaNz;
  }
  // Using |x| means t is a sum of non-negative terms with no cancellation; the other part follows
  // by division. For {-3, 4}: r = 5, t = 2, and the negative-x return gives {4 / 4, 2} = {1, 2}.
  double t = std::sqrt((std::fabs(x) + r) * 0.5);
  if (x >= 0.0) return {t, y / (2.0 * t)};
  return {std::fabs(y) / (2.0 * t), std::copysign(t, y)};
}

Complex pow(Complex z, Complex w) {
  double x = z.re, y = z.im, c = w.re, d = w.im;
  bool z_inf = std::isinf(x) || std::isinf(y);
  if (z_inf && d == 0.0 && c < 0.0) return {0.0, 0.0};
  if (d == 0.0) {
    if (std::isinf(x) && std::isinf(y) && c == 0.5) return kNaNz;
    // Whole powers use repeated squaring, so small integer cases stay exact instead of passing
    // through ln and exp. The bound also keeps the int cast in range, and an infinite or NaN
    // exponent fails the first test.
    if (c - std::trunc(c) == 0.0 && std::fabs(c) <= 1024.0) {
      int n = static_cast<int>(c);
      if (n == 0) return kOne;
      Complex base = z;
      if (n < 0) {
        base = recip(z);
        n = -n;
      }
      Complex acc = kOne;
      for (;;) {
        if (n & 1) acc = mul(acc, base);
        n >>= 1;
        // Leaving before the next squaring avoids an unused power that might overflow. For n = 5,
        // acc takes z, base goes to z^2 and z^4, and acc ends as z^5.
        if (n == 0) break;
        base = square(base);
      }
      return acc;
    }
  }
  if (x == 0.0 && y == 0.0) return (c == 0.0 && d == 0.0) ? kOne : Complex{0.0, 0.0};
  if (d == 0.0 && x < 0.0 && y == 0.0) {
    double m = std::pow(std::fabs(x), c);
    // The result's angle is c half turns, reduced here to [0, 2] and doubled into quarter turns.
    // For (-4)^0.5, m = 2, t = 0.5 and k2 = 1, so quarter(1) gives exactly {0, 2}.
    double t = std::fmod(c, 2.0);
    if (t < 0.0) t += 2.0;
    double k2 = 2.0 * t;
    // A tiny negative turn can round up to 2, a whole turn: quarter 4 is 0.
    Complex cs = k2 - std::trunc(k2) == 0.0 ? quarter(static_cast<int>(k2))
                                            : Complex{std::cos(t * kPi), std::sin(t * kPi)};
    return {zmul(m, cs.re), zmul(m, cs.im)};
  }
  Complex l = ln(z);
  // The general case is exp(w · ln z), with the product written out through zmul.
  Complex e{zmul(l.re, c) - zmul(d, l.im), zmul(l.im, c) + zmul(d, l.re)};
  return exp(e);
}

Complex floor(Complex z, const Tol& tol) {
  double x = z.re, y = z.im;
  if (std::isinf(x) || std::isinf(y)) {
    auto part = [](double a) { return std::isfinite(a) ? std::floor(a) : a; };
    return {part(x), part(y)};
  }
  if (std::isnan(x) || std::isnan(y)) return z;
  double fx = std::floor(x), fy = std::floor(y);
  double dx = x - fx, dy = y - fy, s = dx + dy;
  double scale = tol.by_smaller ? std::fmin(std::fabs(s), 1.0) : std::fmax(std::fabs(s), 1.0);
  // When the fractional parts sum to less than 1, beyond tolerance, the lower corner is the floor.
  // Otherwise the part with the larger fraction steps up: {1.7, 2.6} has s = 1.3 and dx > dy,
  // giving {2, 2}.
  if (!(s >= 1.0 || std::fabs(s - 1.0) < tol.ct * scale)) return {fx, fy};
  // Equal fractions go to the real part; unless by_smaller is set, so do fractions equal within
  // tolerance.
  bool to_real = dx >= dy;
  if (!to_real && !tol.by_smaller)
    to_real = std::fabs(dy - dx) < tol.ct * std::fmax(std::fabs(dx), std::fabs(dy));
  if (to_real) return {fx + 1.0, fy};
  return {fx, fy + 1.0};
}

// Euclid's algorithm with the quotient rounded to the nearest complex integer. For 6 and 4, q =
// 1.5 rounds to 2, the remainder is -2, the next is 0, and first_quadrant() turns -2 into 2. Any
// NaN part gives 0.
Complex gcd(Complex a, Complex b) {
  if (std::isnan(a.re) || std::isnan(a.im) || std::isnan(b.re) || std::isnan(b.im)) return {0.0, 0.0};
  for (int i = 0; i < 1024; ++i) {
    if (b.re == 0.0 && b.im == 0.0) break;
    Complex q = div(a, b);
    q = {round_half_away(q.re), round_half_away(q.im)};
    Complex rem = sub(a, mul(b, q));
    a = b;
    b = rem;
    // a already holds the divisor here, so this stops the loop once a remainder fails to shrink or
    // is NaN.
    if (!(abs(rem) < abs(a))) break;
  }
  return first_quadrant(a);
}

Complex first_quadrant(Complex z) {
  for (int turn = 0; turn < 4; ++turn) {
    if (z.re == 0.0 && z.im == 0.0) return {0.0, 0.0};
    // The quadrant includes the positive real axis but not the imaginary one, so of the four
    // rotations of a nonzero finite value just one qualifies.
    if (z.re > 0.0 && z.im >= 0.0) return z;
    z = mul(z, kI);
  }
  return z;
}

Complex asin(Complex z) {
  Complex root = sqrt(sub(kOne, square(z)));
  return mul({0.0, -1.0}, ln(add(mul(kI, z), root)));
}

Complex atan(Complex z) {
  Complex iz = mul(kI, z);
  return mul({0.0, 0.5}, sub(ln(sub(kOne, iz)), ln(add(kOne, iz))));
}

Complex asinh(Complex z) { return ln(add(z, sqrt(add(square(z), kOne)))); }

Complex atanh(Complex z) { return mul({0.5, 0.0}, sub(ln(add(kOne, z)), ln(sub(kOne, z)))); }

Complex from_degrees(double r, double d) {
  double a = std::fmod(d, 360.0);
  if (a < 0.0) a += 360.0;
  // Adding 360 to a tiny negative angle such as -1e-20 rounds to 360 itself, which would otherwise
  // index quarter turn 4.
  if (a == 360.0) a = 0.0;
  Complex cs;
  if (std::fmod(a, 90.0) == 0.0) {
    cs = quarter(static_cast<int>(a / 90.0));
  } else {
    double t = d * kPi / 180.0;
    cs = {std::cos(t), std::sin(t)};
  }
  return {r * cs.re, r * cs.im};
}

std::optional<Complex> circle(int64_t code, Complex z) {
  double x = z.re, y = z.im;
  switch (code) {
    case 0: return sqrt(sub(kOne, square(z)));
    case 1: return sin_of(z);
    case 2: return cos_of(z);
    case 3: return div(sin_of(z), cos_of(z));
    case 4: return sqrt(add(kOne, square(z)));
    case 5: return sinh_of(z);
    case 6: return cosh_of(z);
    case 7:
      // For large |x| the result is ±1 to double precision; returning early avoids infinity over
      // infinity once sinh and cosh overflow.
      if (std::exp(-2.0 * std::fabs(x)) <= kTiny) return Complex{std::copysign(1.0, x), 0.0};
      return div(sinh_of(z), cosh_of(z));
    case 8: return sqrt(sub({-1.0, 0.0}, square(z)));
    case 9: return Complex{x, 0.0};
    case 10: return Complex{abs(z), 0.0};
    case 11: return Complex{y, 0.0};
    case 12: return Complex{(x == 0.0 && y == 0.0) ? 0.0 : std::atan2(y, x), 0.0};
    case -1: return asin(z);
    case -2: return acos_of(z);
    case -3: return atan(z);
    case -4: return sqrt(sub(square(z), kOne));
    case -5: return asinh(z);
    case -6: {
      Complex a = acos_of(z);
      // This is i times the arccosine: i(p + qi) = -q + pi.
      return Complex{-a.im, a.re};
    }
    case -7: return atanh(z);
    case -8: return neg(sqrt(sub({-1.0, 0.0}, square(z))));
    case -9: return z;
    case -10: return Complex{x, -y};
    case -11: return mul(kI, z);
    case -12: return exp(mul(kI, z));
    default: return std::nullopt;
  }
}

Complex gamma(Complex z) {
  // The reflection formula gamma(z) · gamma(1 - z) = pi / sin(pi z) moves the argument right. The
  // recursion is one level deep, as 1 - z.re is then above 0.5. At z = 0 the sine is exactly 0 and
  // div() returns infinity.
  if (z.re < 0.5) {
    Complex s = sin_of(mul({kPi, 0.0}, z));
    Complex g = gamma({1.0 - z.re, -z.im});
    return div({kPi, 0.0}, mul(s, g));
  }
  static constexpr double kP[9] = {
      0.9999999999998099,     676.5203681218851,   -1259.1392167224028,
      771.3234287776531,      -176.6150291621406,  12.507343278686905,
      -0.13857109526572012,   9.984369578019572e-6, 1.5056327351493116e-7};
  Complex u{z.re - 1.0, z.im};
  Complex a{kP[0], 0.0};
  // Here u.re >= -0.5, so each denominator has a real part of at least 0.5 and none is zero. Entry
  // k of the table belongs to the divisor u + k, so its order matters.
  for (int k = 1; k <= 8; ++k) a = add(a, div({kP[k], 0.0}, {u.re + k, u.im}));
  Complex t{u.re + 7.5, u.im};
  Complex left = mul({2.5066282746310002, 0.0}, pow(t, {u.re + 0.5, u.im}));
  Complex right = mul(exp(neg(t)), a);
  return mul(left, right);
}

Complex factorial(Complex z) {
  if (z.re == -kInf) return {0.0, 0.0};
  if (z.re == kInf && z.im != 0.0) return kNaNz;
  return gamma({z.re + 1.0, z.im});
}

Complex binomial(Complex z, Complex w) {
  // Argument order is z chosen from w, that is w! / (z! (w - z)!): z = 2, w = 5 gives about 120 /
  // (2 · 6) = 10.
  Complex fw = factorial(w), fz = factorial(z), fd = factorial(sub(w, z));
  return div(fw, mul(fz, fd));
}

}  // namespace rarare::complex
