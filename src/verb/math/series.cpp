// The hypergeometric series: equal upper and lower parameters cancelled,
// terms t(k+1) = t(k) z (a + k)... / ((b + k)... (k + 1)) added until the sum
// stops changing or the term count is reached.
#include "verb/math/series.h"

#include <cmath>

#include "array/complex.h"
#include "verb/math/poly.h"
#include "verb/math/readers.h"

namespace rarare::verb {

namespace {

// The cap for a sum without a term count. The message in no_convergence spells the number out and
// has to change with it.
constexpr size_t kTerms = 65536;

using CVec = std::vector<Complex>;

bool same(Complex a, Complex b) { return a.re == b.re && a.im == b.im; }

// Each upper parameter removes at most one equal lower one, so upper 1 1 over lower 1 2 leaves 1
// over 2. This also avoids 0 / 0: a -1 on both sides would make both factors zero at k = 1.
std::pair<CVec, CVec> cancel_parameters(const CVec& num, const CVec& den) {
  CVec a, b = den;
  for (const Complex& p : num) {
    bool dropped = false;
    for (size_t i = 0; i < b.size(); ++i)
      if (same(b[i], p)) {
        b.erase(b.begin() + static_cast<ptrdiff_t>(i));
        dropped = true;
        break;
      }
    if (!dropped) a.push_back(p);
  }
  return {a, b};
}

Error nan_error(Span span) {
  return Error(ErrorKind::Nan, "the hypergeometric series has no value at an infinite argument", span);
}
Error no_convergence(Span span) {
  return Error(ErrorKind::Domain, "the hypergeometric series did not converge within 65536 terms", span);
}

// Sums from term 0, which is the 1 that s and t start with; limit counts the terms added after it.
Result<Complex> real_path(const CVec& a, const CVec& b, std::optional<size_t> count, double z, size_t limit,
                          Span span) {
  double s = 1, t = 1;
  // Makes term k + 1 from term k. Without parameters and with z = 2 the terms run 1, 2, 2, 4/3.
  // The order of the operations decides rounding and overflow, so changing it can change results.
  auto next = [&](double term, size_t k) {
    double f = z;
    const double kd = static_cast<double>(k);
    for (const Complex& p : a) f = f * (p.re + kd);
    for (const Complex& p : b) f = f / (p.re + kd);
    return (term * f) / (kd + 1);
  };
  for (size_t k = 0; k < limit; ++k) {
    t = next(t, k);
    const double s2 = s + t;
    if (std::isfinite(t)) {
      // Ends as soon as a term no longer alters the sum, even before a given count is reached. A
      // zero upper factor, as from the parameter -2 at k = 2, makes the term zero and stops here
      // too.
      if (s2 == s) return Complex{s2, 0};
      s = s2;
      continue;
    }
    // After an overflow the next term is looked at as well: an infinite sum stands unless that
    // term would turn it into NaN, as an infinity of opposite sign does. A NaN argument answers
    // NaN instead of an error.
    if (k + 1 < limit) {
      const double t2 = next(t, k + 1);
      if (std::isnan(z)) return Complex{s2, 0};
      if (std::isnan(s2 + t2)) return fail(nan_error(span));
      return Complex{s2, 0};
    }
    if (std::isnan(z) || !std::isnan(s2)) return Complex{s2, 0};
    return fail(nan_error(span));
  }
  // With a term count, running out of terms is the normal end; without one it means failure to
  // converge.
  if (count) return Complex{s, 0};
  return fail(no_convergence(span));
}

Result<Complex> complex_path(const CVec& a, const CVec& b, std::optional<size_t> count, Complex z, size_t limit,
                             Span span) {
  if (limit != 0 && std::isinf(z.im)) return fail(nan_error(span));
  Complex s{1, 0}, t{1, 0};
  const bool z_nan = std::isnan(z.re) || std::isnan(z.im);
  for (size_t k = 0; k < limit; ++k) {
    const double kd = static_cast<double>(k);
    Complex f = z;
    // k is added to the real part only.
    for (const Complex& p : a) f = complex::mul(f, Complex{p.re + kd, p.im});
    for (const Complex& p : b) f = cx_divide(f, Complex{p.re + kd, p.im});
    t = complex::mul(t, f);
    t = cx_divide(t, Complex{kd + 1, 0});
    const Complex s2{s.re + t.re, s.im + t.im};
    if (std::isfinite(t.re) && std::isfinite(t.im)) {
      if (same(s2, s)) return s2;
      s = s2;
      continue;
    }
    // Unlike real_path this does not look at a further term: a NaN in either part of the sum is an
    // error unless z itself held one.
    if (z_nan || (!std::isnan(s2.re) && !std::isnan(s2.im))) return s2;
    return fail(nan_error(span));
  }
  if (count) return s;
  return fail(no_convergence(span));
}

Result<Complex> hypergeometric_at(const CVec& a, const CVec& b, std::optional<size_t> count, Complex z, Span span) {
  // Term 0 is already in the sum, so 3 terms mean 2 passes. A count must be at least 1, or the
  // subtraction wraps; hypergeometric_terms answers 0 itself.
  const size_t limit = count ? *count - 1 : kTerms;
  bool real = z.im == 0;
  for (const Complex& p : a) real = real && p.im == 0;
  for (const Complex& p : b) real = real && p.im == 0;
  if (limit == 0) return Complex{1, 0};
  if (real) return real_path(a, b, count, z.re, limit, span);
  return complex_path(a, b, count, z, limit, span);
}

// Gives the list of results the argument's shape; both must hold the same number of elements.
Array shaped(Array list, const Array& like) { return Array::make(like.shape, list.data); }

}  // namespace

// Only an empty argument gets an answer here. Empty arrays of the remaining types answer none and
// go through the normal computation.
std::optional<Array> series_reads_nothing(const Array& y) {
  if (y.count() > 0) return std::nullopt;
  switch (y.dtype()) {
    case DType::Complex: return Array::make(y.shape, Data::empty(DType::Complex));
    case DType::Char:
    case DType::Symbol:
    case DType::Box: return Array::make(y.shape, Data::empty(DType::Bool));
    default: return std::nullopt;
  }
}

Result<Array> hypergeometric(const CVec& num, const CVec& den, const Array& y0, Span span) {
  if (auto e = series_reads_nothing(y0)) return std::move(*e);
  const Array y = y0.to_row_major();
  const auto [a, b] = cancel_parameters(num, den);
  RR_TRY(auto points, poly_coeffs(y, span));
  CVec out;
  out.reserve(points.size());
  for (const Complex& z : points) {
    // The first point that fails makes the whole call fail.
    RR_TRY(Complex w, hypergeometric_at(a, b, std::nullopt, z, span));
    out.push_back(w);
  }
  return shaped(complex_or_real(std::move(out)), y);
}

// An empty x, or one that cannot be read as integers, does not count as zeros, so the early result
// applies to it.
std::optional<Array> series_early(const Array& x, const Array& y) {
  bool zeros = x.count() > 0;
  if (zeros) {
    auto v = x.to_i64_vec();
    zeros = v.has_value();
    if (zeros)
      for (int64_t e : *v) zeros = zeros && e == 0;
  }
  if (zeros) return std::nullopt;
  return series_reads_nothing(y);
}

Result<Array> hypergeometric_terms(const CVec& num, const CVec& den, const Array& x, const Array& y0,
                                   const NearInt& rule, Span span) {
  RR_TRY(int64_t n, one_int(x, "a term count for m H. n", rule, span));
  if (n < 0) return fail(ErrorKind::Domain, "m H. n sums a nonnegative number of terms", span);
  const Array y = y0.to_row_major();
  // Zero terms sum to integer zeros without reading y's values, so this comes before poly_coeffs,
  // which could refuse them.
  if (n == 0) return Array::make(y.shape, Data::from_vec(Vec<int64_t>(y.count(), 0)));
  const auto [a, b] = cancel_parameters(num, den);
  RR_TRY(auto points, poly_coeffs(y, span));
  CVec out;
  for (const Complex& z : points) {
    RR_TRY(Complex w, hypergeometric_at(a, b, static_cast<size_t>(n), z, span));
    out.push_back(w);
  }
  return shaped(complex_or_real(std::move(out)), y);
}

}  // namespace rarare::verb
