// Complex element operations of the scalar dyads (the general element
// function of the complex kernels), the complex residue and the angle check.
#include <cmath>

#include "verb/scalar/drivers.h"
#include "verb/core/env.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {
namespace {

using SD = ScalarDyad;

// Computes a single pair of complex operands for each arithmetic dyad. cx_op_value switches on the
// operation and either answers inline or hands the pair to a helper such as root, circle or
// cx_residue; a failure comes back as a Result holding the error kind and the span. The helpers
// settle zeros, infinities and NaN before the general formula, so their early returns must stay
// ahead of it. The angle check turns also serves the real circle functions in drivers.cpp.
constexpr double kTiny = 5e-324;

bool finite(Complex z) { return std::isfinite(z.re) && std::isfinite(z.im); }
bool has_inf(Complex z) { return std::isinf(z.re) || std::isinf(z.im); }
bool has_nan(Complex z) { return std::isnan(z.re) || std::isnan(z.im); }
bool is_zero(Complex z) { return z.re == 0 && z.im == 0; }

// (ln |z|, arg z): the angle 0 when both parts are zero, -0 counted as +0.
Complex cx_log(Complex z) {
  // atan2(-0, -1) is -pi while atan2(+0, -1) is +pi, so dropping the sign keeps a negative real on
  // the +pi side.
  double im = z.im == 0 ? 0.0 : z.im;
  double ang = (z.re == 0 && z.im == 0) ? 0.0 : std::atan2(im, z.re);
  return {std::log(cx_magnitude(z)), ang};
}

// Gives e times (cos t, sin t). A zero cosine or sine yields 0 without multiplying, because an
// infinite e times 0 would be NaN.
Complex angle_factor(double e, double t) {
  double c = std::cos(t), s = std::sin(t);
  return {c == 0 ? 0.0 : e * c, s == 0 ? 0.0 : e * s};
}

// Raises y to the reciprocal of x, which is worked out here case by case.
Result<Complex> root(Complex x, Complex y, Span span) {
  // The exponent would be infinite: powers of -0.5 shrink to 0, while those of -1 or below do not
  // settle.
  if (is_zero(x) && y.im == 0 && y.re < 0) {
    if (y.re > -1) return Complex{};
    return fail(ErrorKind::Domain, "a zeroth root of a negative value has no value", span);
  }
  Complex e;
  if (is_zero(x)) {
    e = {INFINITY, 0.0};
  } else if (has_inf(x) && !has_nan(x)) {
    e = {0.0, 0.0};
  } else if (std::fabs(x.re) >= std::fabs(x.im)) {
    // Dividing by the larger part avoids squaring, which could overflow. For 3+4i the other branch
    // has r = 0.75 and den = 6.25, giving 0.12-0.16i.
    double r = x.im / x.re, den = x.im * r + x.re;
    e = r == 0 ? Complex{1 / den, 0.0 / den} : Complex{1 / den, -r / den};
  } else {
    double r = x.re / x.im, den = x.re * r + x.im;
    e = r == 0 ? Complex{0.0 / den, -1 / den} : Complex{r / den, -1 / den};
  }
  return complex::pow(y, e);
}

Result<Complex> circle(Complex x, Complex y, Span span) {
  if (x.im != 0 || !std::isfinite(x.re) || x.re != std::trunc(x.re))
    return fail(ErrorKind::Domain, "the circle function needs an integer left argument", span);
  // A selector beyond 12 either way becomes 13 before the cast, since casting a huge double to
  // int64_t is undefined.
  int64_t k = std::fabs(x.re) > 12 ? 13 : static_cast<int64_t>(x.re);
  if (k == 1 || k == 2 || k == 3) RR_CHECK(turns(span, y.re));
  if (k == 5 || k == 6) RR_CHECK(turns(span, y.im));
  // Once exp(-2|re|) has vanished the imaginary part no longer affects tanh, so even a huge angle
  // is accepted.
  if (k == 7 && std::exp(-2 * std::fabs(y.re)) > kTiny) RR_CHECK(turns(span, y.im));
  bool no_part = (k == 9 && std::isnan(y.re)) || (k == 10 && has_nan(y)) || (k == 11 && std::isnan(y.im)) ||
                 (k == 12 && !complex::angle(y));
  if (no_part) return fail(ErrorKind::Nan, "this value has no such part to report", span);
  auto r = complex::circle(k, y);
  if (!r) return fail(ErrorKind::Domain, "the circle functions run from _12 to 12", span);
  return *r;
}

Result<Complex> binomial_cx(Complex x, Complex y, const Tol& tol, Span span) {
  if (x.im != 0 || y.im != 0) {
    if (has_nan(x) || has_nan(y)) return fail(ErrorKind::Nan, "the complex binomial has no value beside a NaN", span);
    if (finite(y) && x.im == 0 && x.re == -INFINITY) return Complex{};
    if (finite(x) && finite(y)) return complex::binomial(x, y);
    return fail(ErrorKind::Limit, "the complex binomial has no limit at an infinity", span);
  }
  double r = binomial(x.re, y.re);
  if (tol.by_smaller && x.re == x.re && y.re == y.re && r != r) return fail(nan_error(SD::Binomial, span, x.re, y.re));
  return Complex{r, 0.0};
}

Result<Complex> polar_by(Complex x, Complex y, Span span) {
  // Tested before the angle: with an imaginary part of 800 the factor is 0, whatever the real
  // part.
  if (std::exp(-y.im) <= kTiny) return Complex{};
  RR_CHECK(turns(span, y.re));
  Complex w = cxrule::mul(Complex{0.0, 1.0}, y);
  double e = std::exp(w.re);
  Complex factor = e <= kTiny ? Complex{} : angle_factor(e, w.im);
  return cxrule::mul(x, factor);
}

// The floor of a quotient as a Gaussian integer.
Complex gauss_floor(Complex q, bool by_smaller, double ct) {
  if (!std::isfinite(q.re) || !std::isfinite(q.im)) {
    return {std::isfinite(q.re) ? std::floor(q.re) : q.re, std::isfinite(q.im) ? std::floor(q.im) : q.im};
  }
  // The fractions r and s pick a corner: a sum under 1 keeps the lower one, otherwise the larger
  // fraction steps up. 0.75+0.5i goes to 1, and 0.5+0.75i to i.
  double fr = std::floor(q.re), fi = std::floor(q.im);
  double r = q.re - fr, s = q.im - fi;
  double sum = r + s;
  double asum = std::fabs(sum);
  double scale = by_smaller ? (asum < 1 ? asum : 1.0) : (asum > 1 ? asum : 1.0);
  bool near_one = std::fabs(sum - 1) < ct * scale;
  if (sum < 1 && !near_one) return {fr, fi};
  bool tie = false;
  if (!by_smaller) {
    double m = std::fabs(s) > std::fabs(r) ? std::fabs(s) : std::fabs(r);
    tie = std::fabs(s - r) < ct * m;
  }
  if (s <= r || tie) return {fr + 1, fi};
  return {fr, fi + 1};
}

}  // namespace

Result<void> turns(Span span, double t) {
  // NaN needs its own test because the magnitude comparison below is false for it.
  if (t != t) return fail(ErrorKind::Limit, "a NaN is no angle: a circle function needs a number", span);
  if (std::fabs(t) >= 596313653.7295804)
    return fail(ErrorKind::Limit,
                j_number(t) + " is too large an angle: a circle function needs one under 596313653.7295804", span);
  return {};
}

Result<Complex> cx_residue(Complex y, bool by_smaller, Span span, Complex x, double ct) {
  if (is_zero(x)) return y;
  // A real infinite modulus keeps a y of its own sign: 5 stays 5 under +infinity, and -5 becomes
  // +infinity.
  if (x.im == 0 && std::isinf(x.re) && finite(y) && y.im == 0) {
    if (y.re == 0) return Complex{};
    if ((y.re > 0) == (x.re > 0)) return y;
    return x;
  }
  if (has_inf(x) || has_inf(y)) return fail(ErrorKind::Nan, "a residue of an infinity has no value", span);
  double m = x.re * x.re + x.im * x.im;
  // q is y/x. For x = 2 and y = 5+3i, q is 2.5+1.5i, its floor 3+i, and the residue -1+i.
  Complex q{(y.re * x.re + y.im * x.im) / m, (y.im * x.re - y.re * x.im) / m};
  Complex f = gauss_floor(q, by_smaller, ct);
  Complex p = cxrule::mul(x, f);
  return Complex{y.re - p.re, y.im - p.im};
}

Result<Complex> cx_op_value(ScalarDyad op, Complex x, Complex y, const Tol& tol, Span span) {
  switch (op) {
    case SD::Add: return Complex{x.re + y.re, x.im + y.im};
    case SD::Sub: return Complex{x.re - y.re, x.im - y.im};
    case SD::Mul: return cxrule::mul(x, y);
    case SD::DivJ: return cxrule::div_j(x, y);
    case SD::DivApl:
      if (is_zero(y)) {
        if (is_zero(x)) return Complex{1.0, 0.0};
        return fail(ErrorKind::Domain, "division by zero", span);
      }
      return cxrule::div_nonzero(x, y);
    case SD::Min:
    case SD::Max: return fail(no_complex_order(span));
    case SD::Pow: return complex::pow(x, y);
    case SD::Residue: return cx_residue(y, tol.by_smaller, span, x, tol.ct);
    case SD::Gcd:
    case SD::Lcm: {
      if (has_inf(x) || has_inf(y))
        return fail(ErrorKind::Nan, "a greatest common divisor of an infinity has no value", span);
      if (op == SD::Gcd) return complex::gcd(x, y);
      if (has_nan(x)) return x;
      if (has_nan(y)) return y;
      Complex g = complex::gcd(x, y);
      // A zero divisor answers 0 here, before the division below.
      if (is_zero(g)) return Complex{};
      return cxrule::div_nonzero(cxrule::mul(x, y), g);
    }
    case SD::Log: {
      Complex l = cx_log(x), m = cx_log(y);
      // Base 1 has logarithm 0, which div_nonzero must not receive.
      if (is_zero(l)) return cxrule::div_by_zero(m);
      return cxrule::div_nonzero(m, l);
    }
    case SD::Root: return root(x, y, span);
    case SD::Circle: return circle(x, y, span);
    case SD::Binomial: return binomial_cx(x, y, tol, span);
    case SD::MakeComplex: {
      // This is i times y, so 1+2i with 3+4i gives -3+5i.
      Complex iy{cxrule::gmul(0.0, y.re) - y.im, y.re + cxrule::gmul(0.0, y.im)};
      return Complex{x.re + iy.re, x.im + iy.im};
    }
    case SD::PolarBy: return polar_by(x, y, span);
    default: return fail(ErrorKind::Internal, "a comparison in the complex arithmetic path");
  }
}

}  // namespace rarare::verb
