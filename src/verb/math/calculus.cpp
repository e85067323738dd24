// Polynomial derivative and integral (J p..), and APL's polynomial product
// and long division (⌹[8], ⌹[9]).
#include <cmath>

#include "verb/math/poly.h"

#include "array/complex.h"

namespace rarare::verb {

namespace {

bool exact_type(DType t) { return t == DType::Ext || t == DType::Rat; }

Array zero_list() { return Array::make(Shape::list(1), Data::from_vec(Vec<int64_t>{0})); }

// No value tells the caller to use float_deriv instead: the type is not exact, the rank is above
// 1, or a rational product failed. Coefficients are in ascending order, so 5 3 2 gives 1 * 3 and 2
// * 2, that is 3 4. A constant or an empty list gives a single integer 0.
std::optional<Array> exact_poly_deriv(const Array& y) {
  if (y.rank() > 1 || !exact_type(y.dtype())) return std::nullopt;
  auto c = exact_values(y);
  if (c->size() < 2) return zero_list();
  std::vector<Rat> d(c->size() - 1);
  for (size_t k = 0; k + 1 < c->size(); ++k) {
    auto v = Rat::mul(Rat::from_int(BigInt(static_cast<int64_t>(k + 1))), (*c)[k + 1]);
    if (!v) return std::nullopt;
    d[k] = std::move(*v);
  }
  const Dim n = d.size();
  return exact_typed(y.dtype() == DType::Rat, {n}, std::move(d));
}

Result<std::vector<Complex>> coefficients_of(const Array& z, Span span) {
  // A box is read as a root form only when it has elements; an empty array of any type, boxes
  // included, is the polynomial without coefficients.
  if (z.dtype() == DType::Box && z.count() > 0) return root_form_coeffs(z, span);
  if (z.count() == 0) return std::vector<Complex>{};
  return poly_coeffs(z, span);
}

Result<Array> float_deriv(const Array& z, Span span) {
  RR_TRY(auto c, coefficients_of(z, span));
  if (c.size() < 2) return zero_list();
  std::vector<Complex> d(c.size() - 1);
  for (size_t k = 0; k + 1 < c.size(); ++k) d[k] = complex::mul(Complex{static_cast<double>(k + 1), 0}, c[k + 1]);
  Array r = complex_or_real(std::move(d));
  // A float argument keeps its float result. For other argument types a real result is turned back
  // into integers below, so an integer polynomial has an integer derivative where the values allow
  // it.
  if (z.dtype() == DType::F64 || r.dtype() != DType::F64) return r;
  auto s = r.data.as_span<double>();
  Vec<int64_t> out(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const double v = s[i];
    // One value that is not whole, not finite or too large keeps the entire list in floating
    // point. The bound 9e15 lies just under 2^53, where doubles still hold every integer exactly.
    if (!std::isfinite(v) || v != std::trunc(v) || std::fabs(v) > 9e15) return r;
    out[i] = static_cast<int64_t>(v);
  }
  return Array::make(r.shape, Data::from_vec(std::move(out)));
}

// The exact form of a boxed argument (sparse, then root form), or none.
Result<std::optional<Array>> exact_form_of(const Array& y, Span span) {
  RR_TRY(auto sparse, exact_sparse_poly(y, span));
  if (sparse) return sparse;
  return exact_root_form(y);
}

Result<std::vector<double>> poly_terms(const Array& a, std::string_view name, Span span) {
  // A scalar passes both checks and becomes a polynomial of one coefficient. Past them the result
  // has at least one term, which the size arithmetic of poly_multiply and poly_divide depends on.
  if (a.rank() >= 2) return fail(Error::not_yet("⌹[8] and ⌹[9] over an array of rank 2 or more", span));
  if (a.rank() == 1 && a.shape[0] == 0)
    return fail(ErrorKind::Length, std::string(name) + " is a polynomial, and has no coefficients", span);
  auto v = a.to_f64_vec();
  if (!v) return fail(ErrorKind::Domain, std::string(name) + " takes numbers", span);
  return std::vector<double>(v->begin(), v->end());
}

Array list_of(std::vector<Array> parts) {
  const Dim n = parts.size();
  return Array::make(Shape::list(n), Data::from_vec(Vec<Array>(parts.begin(), parts.end())));
}

}  // namespace

Result<Array> poly_deriv(const Array& y0, Span span) {
  const Array y = y0.to_row_major();
  RR_TRY(auto exact, exact_form_of(y, span));
  // An exact form replaces the argument for both attempts, so a failed exact derivative falls back
  // to floats computed from that same form.
  if (exact) {
    if (auto d = exact_poly_deriv(*exact)) return std::move(*d);
    return float_deriv(*exact, span);
  }
  if (auto d = exact_poly_deriv(y)) return std::move(*d);
  return float_deriv(y, span);
}

Result<Array> poly_integral(const Array& x0, const Array& y0, Span span) {
  const Array x = x0.to_row_major();
  Array y = y0.to_row_major();
  RR_TRY(auto exact, exact_form_of(y, span));
  if (exact) y = std::move(*exact);
  RR_TRY(auto c, coefficients_of(y, span));
  RR_TRY(auto k, poly_coeffs(x, span));
  // Integrating no coefficients leaves just the constant. Reusing the data of x keeps its type,
  // which the numeric paths below might change.
  if (c.empty() && x.rank() == 0) return Array::make(Shape::list(1), x.data);
  if (exact_type(y.dtype()) && y.rank() <= 1 && x.rank() <= 1) {
    auto yv = exact_values(y), xv = exact_values(x);
    if (yv && xv) {
      std::vector<Rat> r(yv->size() + 1);
      // The constant of integration takes place 0 and each coefficient moves up one place, divided
      // by its new power: constant 5 with coefficients 2 6 gives 5, 2 / 1 and 6 / 2, that is 5 2
      // 3. An empty x leaves the constant at 0.
      if (!xv->empty()) r[0] = (*xv)[0];
      bool ok = true;
      for (size_t i = 0; ok && i < yv->size(); ++i) {
        auto q = Rat::div((*yv)[i], Rat::from_int(BigInt(static_cast<int64_t>(i + 1))));
        if (!q) ok = false;
        else r[i + 1] = std::move(*q);
      }
      // A failed rational division drops the partial exact list, and the complex path below starts
      // again from c and k.
      if (ok) {
        const Dim n = r.size();
        return exact_typed(x.dtype() == DType::Rat || y.dtype() == DType::Rat, {n}, std::move(r));
      }
    }
  }
  std::vector<Complex> r(c.size() + 1);
  r[0] = k.empty() ? Complex{0, 0} : k[0];
  for (size_t i = 0; i < c.size(); ++i) r[i + 1] = cx_quot(c[i], Complex{static_cast<double>(i + 1), 0});
  return complex_or_real(std::move(r));
}

Array whole_where_possible(std::vector<double> v) {
  bool whole = true;
  // NaN and infinities fail isfinite, so the casts below only see whole values that an int64 holds
  // exactly. An empty list counts as whole and comes back as an empty integer list.
  for (double d : v) whole = whole && std::isfinite(d) && std::fabs(d) < 9e15 && d == std::trunc(d);
  const Dim n = v.size();
  if (whole) {
    Vec<int64_t> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<int64_t>(v[i]);
    return Array::make(Shape::list(n), Data::from_vec(std::move(out)));
  }
  return Array::make(Shape::list(n), Data::from_vec(Vec<double>(v.begin(), v.end())));
}

Result<Array> poly_multiply(const Array& x, const Array& y, Span span) {
  RR_TRY(auto a, poly_terms(x, "the left polynomial", span));
  RR_TRY(auto b, poly_terms(y, "the right polynomial", span));
  // Every pair of terms adds to the place of the summed powers, so sizes 2 and 2 give 3 places: 1
  // 1 times 1 1 is 1 2 1. Neither size is 0 after poly_terms, so the subtraction cannot wrap.
  std::vector<double> c(a.size() + b.size() - 1, 0.0);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j) c[i + j] = c[i + j] + b[j] * a[i];
  return whole_where_possible(std::move(c));
}

Result<Array> poly_divide(const Array& x, const Array& y, Span span) {
  RR_TRY(auto a, poly_terms(x, "the dividend", span));
  RR_TRY(auto b, poly_terms(y, "the divisor", span));
  const size_t p = a.size(), q = b.size();
  if (p < q)
    return fail(Error::not_yet("⌹[9] where the dividend has fewer coefficients than the divisor", span));
  // Both lists are reversed so that the highest power comes first, the order in which long
  // division works. For 2 3 1 divided by 1 1, r is 1 3 2 and d is 1 1.
  std::vector<double> r(a.rbegin(), a.rend()), d(b.rbegin(), b.rend());
  const double lead = d[0];
  std::vector<double> quot;
  // Each step cancels the leading term of r. In the example t is 1 and r becomes 0 2 2, then t is
  // 2 and r becomes 0 0 0. There are p - q + 1 steps, so the check that p is not below q must come
  // first.
  for (size_t s = 0; s + q <= p; ++s) {
    const double t = r[s] / lead;
    quot.push_back(t);
    for (size_t j = 0; j < q; ++j) r[s + j] = r[s + j] - d[j] * t;
  }
  std::vector<double> qv(quot.rbegin(), quot.rend());
  // The first p - q + 1 places are the cancelled ones; the remaining q - 1 are the remainder, and
  // a divisor of one coefficient leaves it empty. Both parts are turned back to ascending order,
  // giving quotient 2 1 and remainder 0 in the example.
  std::vector<double> rem(r.begin() + (p - q + 1), r.end());
  std::reverse(rem.begin(), rem.end());
  return list_of({whole_where_possible(std::move(qv)), whole_where_possible(std::move(rem))});
}

}  // namespace rarare::verb
