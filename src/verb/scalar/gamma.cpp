// Gamma, log-gamma, binomial coefficients (integer and real) and the stope.
#include <cmath>
#include <limits>

#include "verb/core/env.h"
#include "verb/core/rank.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kLnPi = 1.1447298858494002;
constexpr double kLnSqrt2Pi = 0.9189385332046727;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// These coefficients belong to the shift of 7.5 that gamma and log_gamma add to z, so the table
// and both shifts can only change together.
constexpr double kLanczos[9] = {
    0.9999999999998099,     676.5203681218851,     -1259.1392167224028,
    771.3234287776531,      -176.6150291621406,    12.507343278686905,
    -0.13857109526572012,   9.984369578019572e-06, 1.5056327351493116e-07,
};

// c0 + c1/(z+1) + ... + c8/(z+8), summed left to right.
double lanczos_sum(double z) {
  double a = kLanczos[0];
  for (int i = 1; i < 9; ++i) a += kLanczos[i] / (z + i);
  return a;
}

// Infinities count as whole here and NaN does not, which is why binomial settles both before it
// relies on this test.
bool whole(double x) { return x == std::trunc(x); }

// ln gamma(x + d) - ln gamma(x): Stirling's difference for large arguments.
double stirling_diff(double x, double d) {
  // With both arguments at 16 or more, log1p(d / x) gives the small difference directly instead of
  // subtracting two large, nearly equal logs. Otherwise the logs are subtracted and their signs
  // dropped.
  if (x >= 16 && x + d >= 16) {
    double xd = x + d;
    return (xd - 0.5) * std::log1p(d / x) + d * std::log(x) - d + 1 / (12 * xd) - 1 / (12 * x) -
           1 / (360 * xd * xd * xd) + 1 / (360 * x * x * x);
  }
  return log_gamma(x + d).first - log_gamma(x).first;
}

// x reduced into (-1, 1] as log_gamma's reflection does.
double reduce_two(double x) {
  // The sine keeps its value because its period is 2, and a small argument loses less to the
  // rounding of kPi * x. For x = -2.5, r is 1.5 and the result -0.5.
  double r = x - 2 * std::floor(x / 2);
  return r > 1 ? r - 2 : r;
}

using i128 = __int128;

// r * f / g with a 128-bit product; none on overflow. The division is exact.
std::optional<i128> mul_div(i128 r, i128 f, i128 g) {
  i128 p;
  if (__builtin_mul_overflow(r, f, &p)) return std::nullopt;
  return p / g;
}

std::optional<int64_t> fit(i128 r) {
  if (r < INT64_MIN || r > INT64_MAX) return std::nullopt;
  return static_cast<int64_t>(r);
}

}  // namespace

double gamma(double x) {
  // Reflection recurses once at most, since 1 - x is then above 0.5.
  if (x < 0.5) return kPi / (gamma(1 - x) * std::sin(kPi * x));
  double z = x - 1;
  double t = z + 7.5;
  double a = lanczos_sum(z);
  return std::exp(-t) * (std::pow(t, z + 0.5) * 2.5066282746310002) * a;
}

// Returns ln |gamma(x)| and the sign of gamma(x), which is 1 from 0.5 upward and follows the
// reflected sine below that.
std::pair<double, double> log_gamma(double x) {
  if (x < 0.5) {
    double s = std::sin(kPi * reduce_two(x));
    auto [l, sign] = log_gamma(1 - x);
    return {kLnPi - std::log(std::fabs(s)) - l, s < 0 ? -sign : sign};
  }
  double z = x - 1;
  double a = lanczos_sum(z);
  return {std::log(a) + ((z + 0.5) * std::log(z + 7.5) + kLnSqrt2Pi - (z + 7.5)), 1.0};
}

// Counts k out of n. After step g the running value is itself the binomial of g out of n, so each
// division is exact: for k = 2, n = 5 it goes 5, then 5 * 4 / 2 = 10. None means over 4096 steps
// or an overflow.
std::optional<int64_t> binomial_i64(int64_t k, int64_t n) {
  if (k >= 0) {
    if (k > 4096) return std::nullopt;
    i128 r = 1;
    for (int64_t g = 1; g <= k; ++g) {
      auto next = mul_div(r, i128(n) - g + 1, g);
      if (!next) return std::nullopt;
      r = *next;
      if (r == 0) return 0;
    }
    return fit(r);
  }
  // For k <= n < 0 the result is (-1)^(n-k) times the binomial of -n-1 out of -k-1. With k = -5, n
  // = -3 the loop gives 4, then 6, and the even difference keeps it positive.
  if (n >= 0 || n < k) return 0;
  if (n < -4097) return std::nullopt;
  i128 r = 1;
  for (int64_t g = 1; g <= -n - 1; ++g) {
    auto next = mul_div(r, -i128(k) - g, g);
    if (!next) return std::nullopt;
    r = *next;
    if (r == 0) return 0;
  }
  bool odd = ((i128(n) - k) & 1) != 0;
  return fit(odd ? -r : r);
}

double binomial_by_logs(double k, double n) {
  double e = k - n, c = n + 1;
  // Here gamma(n + 1) is at a pole, so the value is rewritten as (-1)^k gamma(k-n) / (gamma(k+1)
  // gamma(-n)), whose arguments are all positive.
  if (n < 0 && whole(n) && whole(k) && k >= 0 && k < 1e17) {
    double l = stirling_diff(e, c);
    double r = std::exp(-l - log_gamma(-n).first);
    return std::fmod(k, 2) != 0 ? -r : r;
  }
  auto [ln_n, s_n] = log_gamma(n + 1);
  double m = n - k + 1;
  // 1 / gamma(m) is replaced by sin(pi m) gamma(k-n) / pi, and gamma(k-n) is paired with
  // gamma(k+1) in one stirling_diff.
  if (m < 0.5) {
    double s = std::sin(kPi * reduce_two(m));
    double sign_s = std::isnan(s) ? kNaN : (s < 0 ? -1.0 : 1.0);
    return std::exp(std::log(std::fabs(s)) + ln_n - kLnPi - stirling_diff(e, c)) * sign_s * s_n;
  }
  auto [ln_k, s_k] = log_gamma(k + 1);
  // The numerator gamma(n + 1) is paired with whichever denominator term is large, so that the big
  // logs cancel inside stirling_diff. Small arguments take the plain sum of logs.
  if (n + 1 >= 16 && m >= 16) return s_k * std::exp(stirling_diff(m, k) - ln_k);
  auto [ln_m, s_m] = log_gamma(m);
  if (k + 1 < 16 || n + 1 < 16) return std::exp(ln_n - ln_k - ln_m) * (s_n * s_k * s_m);
  return s_m * std::exp(stirling_diff(k + 1, n - k) - ln_m);
}

double binomial(double k, double n) {
  if (std::isnan(k) || std::isnan(n)) return kNaN;
  bool kinf = std::isinf(k), ninf = std::isinf(n);
  if (kinf && ninf) return (k < 0 && n > 0) ? 0.0 : kNaN;
  if (kinf) return (n < 0 && whole(n)) ? kNaN : 0.0;
  if (ninf) {
    if (!whole(k)) return kNaN;
    if (k == 0) return 1.0;
    if (k < 0) return 0.0;
    if (k >= 9223372036854775808.0) return kNaN;
    if (n > 0) return kInf;
    return std::fmod(k, 2) == 0 ? kInf : -kInf;
  }
  // Must precede the pole cases below: equal arguments give 1 even when both are negative
  // integers.
  if (k == n) return 1.0;
  bool kw = whole(k);
  if (kw && k < 0) {
    if (!(k <= n && n < 0 && whole(n))) return 0.0;
    double h = -1 - n;
    if (h <= 4096) {
      double m = 1;
      for (double i = 1; i <= h; ++i) {
        m = m * (-k - i) / i;
        if (m == 0) break;
      }
      return std::fmod(n - k, 2) == 0 ? m : -m;
    }
  } else if (kw && k <= 4096) {
    double r = 1;
    for (double i = 1; i <= k; ++i) {
      r = r * (n - i + 1) / i;
      if (r == 0) break;
    }
    // r * (n - i + 1) can overflow although the answer fits, as for k = 512, n = 1024 (about
    // 4.5e306), so the logs get a second try.
    if (std::isinf(r) || std::isnan(r)) return binomial_by_logs(k, n);
    return r;
  }
  if (kw) {  // above 4096, or the negative cases left over
    if (n >= 0 && k > n && whole(n)) return 0.0;
    // Uses the symmetry between k and n - k, so a large k close to n needs just n - k steps.
    if (n >= k && whole(n) && n - k <= 4096) {
      double r = 1;
      for (double i = 1; i <= n - k; ++i) {
        r = r * (n - i + 1) / i;
        if (r == 0) break;
      }
      return r;
    }
    // Only k above 4096 gets this far with so few steps. For k = 5001, n = -2 the one step gives
    // 5002, and the odd k makes it -5002.
    if (n < 0 && std::fabs(k) <= 9e18 && whole(n) && -1 - n <= 4096) {
      double h = -1 - n, m = 1;
      for (double i = 1; i <= h; ++i) {
        m = m * (k - n - i) / i;
        if (m == 0) break;
      }
      return std::fmod(k, 2) != 0 ? -m : m;
    }
  }
  // The numerator gamma(n + 1) is at a pole while the denominator is finite, so the result is
  // infinite. Its sign combines both denominator signs with (-1)^h for the pole.
  if (!kw && n < 0 && whole(n)) {
    double s1 = log_gamma(n - k + 1).second;
    double s2 = log_gamma(k + 1).second;
    double h = -1 - n;
    double s = s1 * s2 * (std::fmod(h, 2) != 0 ? -1.0 : 1.0);
    return s < 0 ? -kInf : kInf;
  }
  double r = gamma(n + 1) / (gamma(n - k + 1) * gamma(k + 1));
  // Large arguments overflow gamma, leaving an infinity or, from infinity over infinity, a NaN.
  if (std::isinf(r) || std::isnan(r)) return binomial_by_logs(k, n);
  return r;
}

// Multiplies y terms starting at x and spaced k apart: x = 5, y = 3, k = -1 gives 5 * 4 * 3 = 60.
// A count of 0 gives the empty product 1.
Result<Array> stope(const Array& x, const Array& y, bool agree_apl, Span span, double k) {
  auto xs = x.to_row_major().to_f64_vec();
  auto ys = y.to_row_major().to_f64_vec();
  if (!xs || !ys) return fail(ErrorKind::Domain, "the stope needs numeric data", span);
  RR_TRY(Agreement ag, agree(x.shape.span(), y.shape.span(), agree_apl, span));
  size_t n = ag.cells;
  // An empty side gets length 1 so that the remainders below never divide by zero.
  size_t nx = xs->empty() ? 1 : xs->size(), ny = ys->empty() ? 1 : ys->size();
  Vec<double> out = make_vec<double>(n);
  for (size_t i = 0; i < n; ++i) {
    double t = (*ys)[(i / ag.right_repeat) % ny];
    if (!(std::isfinite(t) && t >= 0 && t == std::trunc(t)))
      return fail(ErrorKind::Domain, "the stope counts whole terms, and " + j_number(t) + " is not one", span);
    double b = (*xs)[(i / ag.left_repeat) % nx];
    double p = 1;
    for (double m = 0; m < t; ++m) p *= b + m * k;
    out[i] = p;
  }
  return Array::make(Shape(std::span<const Dim>(ag.frame.data(), ag.frame.size())), Data::from_vec<double>(std::move(out)));
}

}  // namespace rarare::verb
