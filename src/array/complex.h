// Complex numbers: two doubles, real part first, with this system's own
// product (zero-absorbing) and quotient rules; not std::complex.
#pragma once
#include <cstdint>
#include <optional>
#include <type_traits>

namespace rarare {

struct Tol;  // comparison rules (array/tol.h)

struct Complex {
  double re = 0.0;
  double im = 0.0;
  // Bitwise-insensitive IEEE equality of both parts.
  friend bool operator==(const Complex& a, const Complex& b) noexcept { return a.re == b.re && a.im == b.im; }
};
static_assert(sizeof(Complex) == 16);
// Vec<Complex> builds its elements as zero bytes without constructing them
// (zero_default in vec.h): the default value must stay +0 +0i, and nothing
// may need destroying.
static_assert(std::is_trivially_copyable_v<Complex> && std::is_trivially_destructible_v<Complex>);

namespace complex {
// The zero-absorbing real product: +0 when one factor is a zero (either sign)
// and the other infinite or NaN, else u × v. Internal linkage, so each
// per-level kernel build keeps its own copy.
[[gnu::always_inline]] static inline double zmul(double u, double v) noexcept {
  if ((u == 0.0 && !__builtin_isfinite(v)) || (v == 0.0 && !__builtin_isfinite(u))) return 0.0;
  return u * v;
}

// Elementary operations; every product uses zmul, every quotient div.
Complex add(Complex z, Complex w);
Complex sub(Complex z, Complex w);
Complex neg(Complex z);
Complex conj(Complex z);
Complex mul(Complex z, Complex w);
Complex div(Complex z, Complex w);
// The argument; none for a NaN part or two infinite parts, 0 at zero.
std::optional<double> angle(Complex z);
// The modulus, scaled by the larger part.
double abs(Complex z);
Complex recip(Complex z);
Complex exp(Complex z);
Complex ln(Complex z);
Complex sqrt(Complex z);
Complex pow(Complex z, Complex w);
// Complex floor under the comparison tolerance of tol (ct, by_smaller).
Complex floor(Complex z, const Tol& tol);
Complex gcd(Complex z, Complex w);
Complex first_quadrant(Complex z);
Complex asin(Complex z);
Complex atan(Complex z);
Complex asinh(Complex z);
Complex atanh(Complex z);
// r × (cos d°, sin d°), exact at multiples of 90 degrees.
Complex from_degrees(double r, double d);
// The circle function of code -12..12; none for another code.
std::optional<Complex> circle(int64_t code, Complex z);
Complex gamma(Complex z);
Complex factorial(Complex z);
Complex binomial(Complex z, Complex w);
}  // namespace complex

}  // namespace rarare
