// Polynomial forms and evaluation: the readers of coefficients, roots, root
// forms and sparse tables, the exact lists and their narrowing, the complex
// result builders, and x p. y (exact first, complex floats otherwise).
#include "verb/math/poly.h"

#include <cmath>

#include "array/complex.h"
#include "array/exact.h"
#include "par/par.h"

namespace rarare::verb {

namespace {

// Booleans and integers convert to Rat without loss, but they don't ask for exact arithmetic by
// themselves; this tells the types that do.
bool exact_type(DType t) { return t == DType::Ext || t == DType::Rat; }

Rat rat_of(int64_t v) { return Rat::from_int(BigInt(v)); }

// Whether the array holds Complex data anywhere, boxes looked into.
bool holds_complex(const Array& a) {
  if (a.dtype() == DType::Complex) return true;
  if (a.dtype() != DType::Box) return false;
  for (const Array& e : a.data.as_span<Array>())
    if (holds_complex(e)) return true;
  return false;
}

// Lets callers tell a NaN passed in plain numeric data from one the evaluation produced, which
// they report as an error.
bool holds_nan(const Array& a) {
  if (a.dtype() == DType::F64) {
    for (double d : a.data.as_span<double>())
      if (std::isnan(d)) return true;
  } else if (a.dtype() == DType::Complex) {
    for (const Complex& z : a.data.as_span<Complex>())
      if (std::isnan(z.re) || std::isnan(z.im)) return true;
  }
  return false;
}

Complex cmul(Complex a, Complex b) { return complex::mul(a, b); }

Array scalar_rat(Rat r, bool keep_rat) {
  std::vector<Rat> v;
  v.push_back(std::move(r));
  return exact_typed(keep_rat, {}, std::move(v));
}

Array zero_i64() { return Array::scalar_i64(0); }

Error rank_msg(std::string_view text, size_t rank, Span span) {
  return Error(ErrorKind::Rank, std::string(text) + std::to_string(rank), span);
}

// The sum of c * point^e over the rows of a two-column table.
Result<Complex> sparse_value(const Array& t, Complex point, Span span) {
  if (t.rank() != 2) return fail(rank_msg("a sparse polynomial is a table of terms, and this has rank ", t.rank(), span));
  if (t.shape[1] != 2)
    return fail(ErrorKind::Length,
                "a sparse polynomial's rows are `coefficient, exponent`, and these have " + std::to_string(t.shape[1]) +
                    " columns",
                span);
  Complex s{0, 0};
  // A table with no terms is the zero polynomial, whatever its element type.
  if (t.count() == 0) return s;
  RR_TRY(auto c, poly_coeffs(t, span));
  // poly_coeffs returns the table flat in row order, so row r has its coefficient at 2r and its
  // exponent at 2r + 1.
  for (size_t r = 0; r < t.shape[0]; ++r) s = complex::add(s, cmul(c[2 * r], complex::pow(point, c[2 * r + 1])));
  return s;
}

// Evaluates coefficients, roots or a sparse table in rationals. None is not an error: it means
// that the arguments or a step don't suit exact arithmetic, and poly_eval then goes on to the
// complex route, which also produces the error messages.
std::optional<Array> exact_poly_eval(const Array& x, const Array& y) {
  if (y.rank() > 1) return std::nullopt;
  auto yv = exact_values(y);
  if (!yv) return std::nullopt;
  const Rat point = yv->empty() ? Rat() : (*yv)[0];
  const bool y_exact = exact_type(y.dtype()), y_rat = y.dtype() == DType::Rat;
  if (x.dtype() != DType::Box) {
    if (x.rank() > 1) return std::nullopt;
    auto c = exact_values(x);
    if (!c) return std::nullopt;
    const bool x_exact = exact_type(x.dtype());
    // At least one side must be extended or rational for an exact result.
    if (!x_exact && !y_exact) return std::nullopt;
    if (c->empty()) return zero_i64();
    Rat acc;
    // Horner's rule from the highest coefficient down: 1 2 3 at 2 runs 3, 3 * 2 + 2 = 8, 8 * 2 + 1
    // = 17.
    for (size_t k = c->size(); k-- > 0;) {
      auto m = Rat::mul(acc, point);
      if (!m) return std::nullopt;
      auto s = Rat::add(*m, (*c)[k]);
      if (!s) return std::nullopt;
      acc = std::move(*s);
    }
    // A rational argument on either side keeps the result rational even when it is whole; with
    // extended ones only, a whole result is narrowed to an extended integer.
    return scalar_rat(std::move(acc), y_rat || x.dtype() == DType::Rat);
  }
  auto boxes = x.data.as_span<Array>();
  Array mult, roots;
  bool has_mult = false;
  // Two boxes are a multiplier and roots. A scalar box holds either roots or, when its content has
  // rank 2, a sparse table.
  if (x.rank() == 1 && boxes.size() == 2) {
    mult = boxes[0].to_row_major(), roots = boxes[1].to_row_major(), has_mult = true;
  } else if (x.rank() == 0) {
    roots = boxes[0].to_row_major();
  } else {
    return std::nullopt;
  }
  if (roots.rank() <= 1) {
    Rat m = rat_of(1);
    bool m_exact = false, m_rat = false;
    if (has_mult) {
      if (mult.rank() != 0) return std::nullopt;
      auto mv = exact_values(mult);
      if (!mv) return std::nullopt;
      m = (*mv)[0];
      m_exact = exact_type(mult.dtype()), m_rat = mult.dtype() == DType::Rat;
    }
    auto rv = exact_values(roots);
    if (!rv) return std::nullopt;
    const bool r_exact = exact_type(roots.dtype());
    if (!r_exact && !m_exact && !y_exact) return std::nullopt;
    // The product starts from the multiplier, so an empty root list gives just that. Multiplier 3
    // with roots 1 2 at 4 gives 3 * 3 * 2 = 18.
    Rat v = m;
    for (const Rat& r : *rv) {
      auto d = Rat::sub(point, r);
      if (!d) return std::nullopt;
      auto p = Rat::mul(v, *d);
      if (!p) return std::nullopt;
      v = std::move(*p);
    }
    return scalar_rat(std::move(v), y_rat || m_rat || roots.dtype() == DType::Rat);
  }
  // A sparse table takes no multiplier, so only a scalar box may hold one.
  if (has_mult || roots.rank() != 2 || roots.shape[1] != 2) return std::nullopt;
  if (!exact_type(roots.dtype()) && !y_exact) return std::nullopt;
  if (roots.shape[0] == 0) return zero_i64();
  auto tv = exact_values(roots);
  if (!tv) return std::nullopt;
  Rat s;
  for (size_t r = 0; r < roots.shape[0]; ++r) {
    // An exponent has to be whole and fit 64 bits for an exact power; others, such as 1/2, leave
    // the work to the complex route. The rows 3 2 and 5 0 at 2 sum to 12 + 5 = 17.
    auto e = (*tv)[2 * r + 1].to_int();
    if (!e) return std::nullopt;
    auto ei = exact::ext_to_i64(*e);
    if (!ei) return std::nullopt;
    auto pw = point.pow(*ei);
    if (!pw) return std::nullopt;
    auto t = Rat::mul((*tv)[2 * r], *pw);
    if (!t) return std::nullopt;
    auto u = Rat::add(s, *t);
    if (!u) return std::nullopt;
    s = std::move(*u);
  }
  return scalar_rat(std::move(s), y_rat || roots.dtype() == DType::Rat);
}

bool real_typed(DType t) { return t == DType::Bool || t == DType::I64 || t == DType::F64; }

// Requires a real_typed array: the default branch reads the data as doubles, so another type must
// be filtered out first.
double real_at(const Array& a, size_t i) {
  switch (a.dtype()) {
    case DType::Bool: return a.data.as_span<uint8_t>()[i];
    case DType::I64: return static_cast<double>(a.data.as_span<int64_t>()[i]);
    default: return a.data.as_span<double>()[i];
  }
}

// r = a op b, with the NaN of a when a is NaN, else that of b: the NaN the
// complex route's sums and products give, which the compiler may otherwise
// change by swapping the operands of an inline sum or product.
inline double nan_first(double r, double a, double b) {
  if (!std::isnan(r)) [[likely]]
    return r;
  // Adding 0.0 yields the operand's NaN as arithmetic would deliver it. When neither operand is
  // NaN, as in infinity minus infinity, the NaN in r was made by the operation and stays.
  return std::isnan(a) ? a + 0.0 : std::isnan(b) ? b + 0.0 : r;
}

// Boolean, integer or float coefficients at such a point: Horner's rule on
// real numbers, with the same bits as the complex route. There the imaginary
// part stays +0 (each product's is a sum of zeros, and adding a coefficient's
// +0 clears a -0), so the real part of each product is zmul(acc, point) - 0.
// None for anything else.
template <class C>
double real_horner(C coeff, size_t n, double point) {
  double acc = 0;
  for (size_t k = n; k-- > 0;) {
    const double m = nan_first(complex::zmul(acc, point), acc, point), c = coeff(k);
    acc = nan_first(m + c, m, c);
  }
  return acc;
}

// The outer optional says whether this route applies, the inner Result whether it succeeded. An
// empty y is declined because there is no atom 0 to read.
std::optional<Result<Array>> real_poly_eval(const Array& x, const Array& y, Span span) {
  if (!real_typed(x.dtype()) || !real_typed(y.dtype()) || y.count() == 0) return std::nullopt;
  const double acc = real_horner([&](size_t k) { return real_at(x, k); }, x.count(), real_at(y, 0));
  // A NaN already present in an argument passes through as a value; only one that arose during the
  // evaluation is an error.
  if (std::isnan(acc) && !holds_nan(x) && !holds_nan(y))
    return Result<Array>(fail(ErrorKind::Nan, "this polynomial has no value here", span));
  return Result<Array>(Array::scalar_f64(acc));
}

}  // namespace

// ---- exact lists

std::optional<std::vector<Rat>> exact_values(const Array& a0) {
  const Array a = a0.to_row_major();
  std::vector<Rat> out;
  out.reserve(a.count());
  // Floats and complex numbers give none even when they are whole, so a single inexact argument
  // rules out the exact route.
  switch (a.dtype()) {
    case DType::Bool:
      for (uint8_t v : a.data.as_span<uint8_t>()) out.push_back(rat_of(v));
      return out;
    case DType::I64:
      for (int64_t v : a.data.as_span<int64_t>()) out.push_back(rat_of(v));
      return out;
    case DType::Ext:
      for (const BigInt& v : a.data.as_span<BigInt>()) out.push_back(Rat::from_int(v));
      return out;
    case DType::Rat: {
      auto s = a.data.as_span<Rat>();
      out.assign(s.begin(), s.end());
      return out;
    }
    default: return std::nullopt;
  }
}

// Narrows the whole array or nothing: 6/1 3/1 becomes extended integers, while 6/1 1/2 stays
// rational, as does anything holding an infinity.
Array narrow_exact(Array a) {
  if (a.dtype() != DType::Rat) return a;
  auto s = a.to_row_major().data.as_span<Rat>();
  Vec<BigInt> out;
  out.reserve(s.size());
  for (const Rat& r : s) {
    if (r.is_inf() || r.den != BigInt(int64_t(1))) return a;
    out.push_back(r.num);
  }
  return Array::make(a.shape, Data::from_vec(std::move(out)));
}

Array exact_typed(bool keep_rat, std::vector<Dim> shape, std::vector<Rat> v) {
  Array a = Array::make(Shape::from_vec(std::move(shape)),
                        Data::from_vec(Vec<Rat>(std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()))));
  return keep_rat ? a : narrow_exact(std::move(a));
}

// ---- readers and builders

Result<std::vector<Complex>> poly_coeffs(const Array& a0, Span span) {
  const Array a = a0.to_row_major();
  // The cast serves coefficients, roots, sparse tables and evaluation points alike, so the same
  // message covers all of them.
  auto d = a.data.cast(DType::Complex);
  if (!d) return fail(ErrorKind::Domain, "a polynomial's coefficients are numbers", span);
  if (d->dtype() != DType::Complex) return fail(ErrorKind::Internal, "coefficients did not cast to complex");
  auto s = d->as_span<Complex>();
  return std::vector<Complex>(s.begin(), s.end());
}

Result<std::vector<Complex>> root_list(const Array& a, Span span) {
  if (a.rank() > 1) return fail(rank_msg("a polynomial's roots are a list, and these have rank ", a.rank(), span));
  // An empty list returns before the cast, so its element type doesn't matter: it means no roots.
  if (a.rank() == 1 && a.shape[0] == 0) return std::vector<Complex>{};
  return poly_coeffs(a, span);
}

// Splits a boxed polynomial into multiplier and roots, with multiplier 1 when none is given. The
// caller must have checked that x is boxed. A scalar box is always accepted, a one-element list
// only with single_box.
Result<std::pair<Complex, Array>> root_form(const Array& x0, bool single_box, Span span) {
  const Array x = x0.to_row_major();
  if (x.rank() >= 2)
    return fail(rank_msg("a polynomial's root form is a list of boxes, and this one has rank ", x.rank(), span));
  auto boxes = x.data.as_span<Array>();
  const Complex one{1, 0};
  if (x.rank() == 0) return std::pair{one, boxes[0]};
  if (boxes.size() == 2) {
    const Array& m = boxes[0];
    if (m.rank() != 0)
      return fail(rank_msg("a polynomial's multiplier is one number, and this one has rank ", m.rank(), span));
    RR_TRY(auto mv, poly_coeffs(m, span));
    return std::pair{mv[0], boxes[1]};
  }
  if (boxes.size() == 1 && single_box) return std::pair{one, boxes[0]};
  return fail(ErrorKind::Length,
              "the root form of a polynomial is `multiplier ; roots`, and this one has " +
                  std::to_string(boxes.size()) + " boxes",
              span);
}

// The list has one element type, so a single nonzero imaginary part keeps all of it complex. A
// negative zero compares equal to 0.0 and counts as real; an empty list becomes floats.
Array complex_or_real(std::vector<Complex> v) {
  bool real = true;
  for (const Complex& z : v) real = real && z.im == 0.0;
  const Dim n = v.size();
  if (real) {
    Vec<double> r(v.size());
    for (size_t i = 0; i < v.size(); ++i) r[i] = v[i].re;
    return Array::make(Shape::list(n), Data::from_vec(std::move(r)));
  }
  return Array::make(Shape::list(n), Data::from_vec(Vec<Complex>(v.begin(), v.end())));
}

Array scalar_complex_or_real(Complex z) {
  if (z.im == 0.0) return Array::scalar_f64(z.re);
  return Array::make(Shape(), Data::single(z));
}

// Dividing by the larger part keeps the squares from overflowing or vanishing: for 3e200 and 4e200
// the scaled parts are 0.75 and 1, the root is 1.25 and the result 5e200.
double cx_abs(Complex z) {
  const double m = std::max(std::fabs(z.re), std::fabs(z.im));
  // Scaling by zero or by infinity would turn the quotients into NaN, so those magnitudes are
  // returned directly.
  if (m == 0 || !std::isfinite(m)) return m;
  const double a = z.re / m, b = z.im / m;
  return m * std::sqrt(a * a + b * b);
}

// Divides by scaling with the ratio of the divisor's parts (Smith's method), after settling the
// zero and infinite divisors that the scaling can't handle.
Complex cx_divide(Complex a, Complex b) {
  if (b.re == 0 && b.im == 0) {
    if (std::isinf(a.re) || std::isinf(a.im)) return Complex{NAN, NAN};
    // Over a zero divisor each nonzero part becomes an infinity with its own sign and a zero part
    // stays 0, so 0 / 0 is 0 here. The sign of the divisor's zero plays no role.
    auto part = [](double p) { return p == 0 ? 0.0 : std::copysign(INFINITY, p); };
    return Complex{part(a.re), part(a.im)};
  }
  const bool b_inf = std::isinf(b.re) || std::isinf(b.im), b_nan = std::isnan(b.re) || std::isnan(b.im);
  // Handled early because two infinite parts would make the ratio below NaN.
  if (b_inf && !b_nan && std::isfinite(a.re) && std::isfinite(a.im)) return Complex{0, 0};
  // Treats a zero ratio as absorbing, so an infinite part of a over a real divisor doesn't produce
  // infinity * 0 and spoil the other part with NaN.
  auto times = [](double x, double r) { return r == 0 ? 0.0 : x * r; };
  // Dividing the smaller part by the larger keeps r within -1 to 1 and avoids squaring b. For (1,
  // 2) / (3, 4) the second branch runs: r = 0.75, d = 6.25, and the quotient is (0.44, 0.08).
  if (std::fabs(b.re) >= std::fabs(b.im)) {
    const double r = b.im / b.re, d = b.re + times(b.im, r);
    return Complex{(a.re + times(a.im, r)) / d, (a.im - times(a.re, r)) / d};
  }
  const double r = b.re / b.im, d = times(b.re, r) + b.im;
  return Complex{(times(a.re, r) + a.im) / d, (times(a.im, r) - a.re) / d};
}

// Two real operands use the ordinary float division, which differs from cx_divide at zero: 0 / 0
// is NaN here, and the sign of a zero divisor counts.
Complex cx_quot(Complex a, Complex b) {
  if (a.im == 0 && b.im == 0) return Complex{a.re / b.re, 0};
  return cx_divide(a, b);
}

// ---- evaluation

std::optional<Array> poly_atoms(const Array& x, const Array& y) {
  // The atoms are read by flat index straight from the data, which matches y's shape only for
  // dense row-major arrays. Anything declined here gives none rather than an error.
  const auto plain = [](const Array& a) { return !a.is_sparse() && a.layout == Layout::RowMajor; };
  if (x.rank() > 1 || y.rank() == 0 || !plain(x) || !plain(y) || !real_typed(x.dtype()) || !real_typed(y.dtype()))
    return std::nullopt;
  // The coefficients are converted once, so the loop over points doesn't repeat the type switch
  // for each one.
  std::vector<double> c(x.count());
  for (size_t k = 0; k < c.size(); ++k) c[k] = real_at(x, k);
  const bool x_nan = holds_nan(x);
  const size_t n = y.count();
  auto [out, ok] = par::try_fill_rows<double, true>(n, 1, n * (c.size() + 1), [&](size_t first, std::span<double> block) {
    for (size_t j = 0; j < block.size(); ++j) {
      // Each block covers part of y starting at atom `first`, so j has to be offset to find its
      // point.
      const double point = real_at(y, first + j);
      block[j] = real_horner([&](size_t k) { return c[k]; }, c.size(), point);
      // One NaN made by the evaluation abandons the whole fill, while a NaN from the coefficients
      // or from this point is kept as that atom's result.
      if (std::isnan(block[j]) && !x_nan && !std::isnan(point)) return false;  // the cell route reports it
    }
    return true;
  });
  if (!ok) return std::nullopt;
  return Array::make(y.shape, Data::from_vec<double>(std::move(out)));
}

// Tries three routes in turn: real floats, exact rationals, then complex floats. The first two may
// decline; the last takes whatever remains and reports malformed arguments.
Result<Array> poly_eval(const Array& x0, const Array& y0, Span span) {
  const Array x = x0.to_row_major(), y = y0.to_row_major();
  if (auto r = real_poly_eval(x, y, span)) return std::move(*r);
  if (auto e = exact_poly_eval(x, y)) return std::move(*e);
  // An empty y is evaluated at 0, so a coefficient list then gives its constant term.
  Complex point{0, 0};
  if (y.count() > 0) {
    RR_TRY(auto p, poly_coeffs(y, span));
    point = p[0];
  }
  // This stays the result when x is an empty coefficient list.
  Complex value{0, 0};
  if (x.dtype() == DType::Box) {
    RR_TRY(auto form, root_form(x, true, span));
    const Array roots = form.second.to_row_major();
    if (roots.rank() <= 1) {
      RR_TRY(auto rs, root_list(roots, span));
      // As in the exact route, the product starts from the multiplier, which is 1 when the form
      // has none.
      value = form.first;
      for (const Complex& r : rs) value = cmul(value, complex::sub(point, r));
    } else if (x.rank() == 0) {
      RR_TRY(value, sparse_value(roots, point, span));
    } else {
      return fail(rank_msg("a polynomial's roots are a list, and these have rank ", roots.rank(), span));
    }
  } else if (x.count() > 0) {
    RR_TRY(auto c, poly_coeffs(x, span));
    Complex acc{0, 0};
    for (size_t k = c.size(); k-- > 0;) acc = complex::add(cmul(acc, point), c[k]);
    value = acc;
  }
  // The NaN test comes before the result is built, so it covers the coefficient, root and sparse
  // forms together.
  if (std::isnan(value.re) || std::isnan(value.im)) {
    if (!holds_nan(x) && !holds_nan(y)) return fail(ErrorKind::Nan, "this polynomial has no value here", span);
  }
  // A complex argument, even one inside a box, keeps the result complex when its imaginary part is
  // zero. Otherwise a zero imaginary part is dropped and a float returned.
  if (holds_complex(x) || y.dtype() == DType::Complex) return Array::make(Shape(), Data::single(value));
  return scalar_complex_or_real(value);
}

}  // namespace rarare::verb
