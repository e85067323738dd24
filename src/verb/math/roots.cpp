// Monadic p.: coefficients to the root form (Durand-Kerner, polishing of
// multiple roots by Newton's method on derivatives, exact rational roots
// where they reproduce the polynomial), and boxed forms to coefficients.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "array/complex.h"
#include "array/exact.h"
#include "array/limits.h"
#include "verb/math/poly.h"
#include "verb/math/readers.h"
#include "ir/program.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

namespace {

using Cx = Complex;
using CVec = std::vector<Cx>;

// Durand-Kerner gives up refining after this many sweeps and still hands its estimates on; it ends
// earlier once the largest relative change of a sweep is below kSettled.
constexpr int kSweeps = 500;
constexpr double kSettled = 1e-15;

bool is_zero(Cx z) { return z.re == 0 && z.im == 0; }
bool has_nan(Cx z) { return std::isnan(z.re) || std::isnan(z.im); }
bool finite(Cx z) { return std::isfinite(z.re) && std::isfinite(z.im); }
Cx cmul(Cx a, Cx b) { return complex::mul(a, b); }
Cx csub(Cx a, Cx b) { return complex::sub(a, b); }
Cx cadd(Cx a, Cx b) { return complex::add(a, b); }

// A NaN on either side gives way to the other value, so a maximum gathered from 0 never turns NaN.
// Callers that must notice a NaN have to test for it themselves.
double nan_max(double a, double b) { return std::isnan(b) ? a : (std::isnan(a) || b > a ? b : a); }

// Coefficients run from the constant term up, so the loop starts at the highest: for 2 3 1 at z =
// 4 the accumulator goes 1, 7, 30.
Cx horner(const CVec& c, Cx z) {
  Cx acc{0, 0};
  for (size_t k = c.size(); k-- > 0;) acc = cadd(cmul(acc, z), c[k]);
  return acc;
}

// The coefficients of the product of (X - r) over the roots, times m.
CVec multiply_out(Cx m, const CVec& roots) {
  // Each root turns c into X c - r c: c[k] moves up one place and r c[k] is taken off its own
  // place. With m = 1 and roots 2 and 3 the list goes 1, then -2 1, then 6 -5 1.
  CVec c{m};
  for (const Cx& r : roots) {
    CVec next(c.size() + 1, Cx{0, 0});
    for (size_t k = 0; k < c.size(); ++k) {
      next[k + 1] = cadd(next[k + 1], c[k]);
      next[k] = csub(next[k], cmul(r, c[k]));
    }
    c = std::move(next);
  }
  return c;
}

// The largest relative gap between p and the polynomial its roots multiply out to. p must be
// monic, since the product is built with a leading 1. Places where both are zero are skipped to
// avoid 0 / 0, and a NaN gap drops out through nan_max.
double coefficient_error(const CVec& p, const CVec& roots) {
  const CVec e = multiply_out(Cx{1, 0}, roots);
  double worst = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Cx ei = i < e.size() ? e[i] : Cx{0, 0};
    const double a = cx_abs(ei), b = cx_abs(p[i]);
    if (a == 0 && b == 0) continue;
    worst = nan_max(worst, cx_abs(csub(ei, p[i])) / std::max(a, b));
  }
  return worst;
}

// A constant gives the one-element list 0 rather than an empty list.
CVec derivative(const CVec& c) {
  if (c.size() < 2) return CVec{Cx{0, 0}};
  CVec d(c.size() - 1);
  for (size_t k = 1; k < c.size(); ++k) d[k - 1] = cmul(c[k], Cx{static_cast<double>(k), 0});
  return d;
}

// Newton's method on q from the start z, for at most 40 steps. A zero derivative or a step to a
// non-finite point ends it with the last finite value.
Cx newton(const CVec& q, Cx z) {
  for (int step = 0; step < 40; ++step) {
    if (q.empty()) break;
    Cx v{0, 0}, dv{0, 0};
    for (size_t k = q.size(); k-- > 0;) {
      // One Horner pass yields both values; dv has to be updated first because it needs v from
      // before this coefficient is added.
      dv = cadd(cmul(dv, z), v);
      v = cadd(cmul(v, z), q[k]);
    }
    if (is_zero(dv)) break;
    const Cx s = cx_quot(v, dv);
    const Cx next = csub(z, s);
    if (!finite(next)) break;
    z = next;
    if (cx_abs(s) <= (cx_abs(next) + 1) * 1e-17) break;
  }
  return z;
}

// Durand-Kerner sweeps over the monic coefficients; false when interrupted.
bool durand_kerner(const CVec& p, CVec& z, const Interrupted& interrupted) {
  const size_t deg = z.size();
  uint64_t work = 0;
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    double change = 0;
    for (size_t k = 0; k < deg; ++k) {
      // Updating one root costs deg products, so the interrupt is polled by work done, about every
      // 2^22 products, and not by sweep, whose cost grows with the square of the degree.
      work += deg;
      if (work >= (uint64_t(1) << 22)) {
        work = 0;
        if (interrupted && interrupted()) return false;
      }
      Cx d{1, 0};
      for (size_t j = 0; j < deg; ++j)
        if (j != k) d = cmul(d, csub(z[k], z[j]));
      // Two equal estimates make the product zero; the root then stays put for this sweep instead
      // of being divided by zero.
      if (is_zero(d)) continue;
      const Cx w = cx_quot(horner(p, z[k]), d);
      // The estimate is replaced in place, so the later roots of the same sweep already use the
      // new value.
      z[k] = csub(z[k], w);
      const double zk = cx_abs(z[k]);
      // The change is relative to the root's size, or absolute when the root is exactly zero.
      const double rel = zk > 0 ? std::hypot(w.re, w.im) / zk : std::hypot(w.re, w.im);
      change = nan_max(change, rel);
    }
    if (change < kSettled) break;
  }
  return true;
}

// Estimates of a multiple root come out as a loose cluster. A root of multiplicity k is a simple
// root of the (k - 1)th derivative, where Newton's method converges well, so each cluster is
// replaced by one value found there from its mean. z changes only if the multiplied-out error
// stays within the threshold, which is the present error or 1e-13 if that is larger.
void polish(const CVec& p, CVec& z) {
  double threshold = coefficient_error(p, z);
  threshold = std::isnan(threshold) ? 1e-13 : std::max(threshold, 1e-13);
  const size_t n = z.size();
  // The loosest grouping is tried first and the first acceptable one wins.
  for (double tol : {1e-3, 1e-4, 1e-5, 1e-6, 1e-7}) {
    std::vector<size_t> label(n);
    for (size_t i = 0; i < n; ++i) label[i] = i;
    for (size_t i = 1; i < n; ++i)
      for (size_t j = 0; j < i; ++j) {
        const double ai = cx_abs(z[i]), aj = cx_abs(z[j]);
        if (cx_abs(csub(z[i], z[j])) <= tol * (std::max(ai, aj) + 1)) {
          const size_t big = std::max(label[i], label[j]), small = std::min(label[i], label[j]);
          // The whole group with the larger label takes the smaller one, so closeness chains: if a
          // is near b and b near c, all three share a label even when a and c are further apart. A
          // label is the smallest index in its group.
          for (size_t& l : label)
            if (l == big) l = small;
        }
      }
    std::vector<Cx> sum(n, Cx{0, 0});
    std::vector<size_t> count(n, 0);
    for (size_t i = 0; i < n; ++i) sum[label[i]] = cadd(sum[label[i]], z[i]), ++count[label[i]];
    // Without a group of two or more here, a tighter tolerance cannot form one either, so z is
    // left as it is.
    if (std::none_of(count.begin(), count.end(), [](size_t c) { return c >= 2; })) return;
    std::vector<Cx> value(n);
    for (size_t l = 0; l < n; ++l) {
      if (count[l] == 0) continue;
      const Cx mean = cx_quot(sum[l], Cx{static_cast<double>(count[l]), 0});
      if (count[l] == 1) {
        value[l] = mean;
        continue;
      }
      CVec q = p;
      // A group of 3 is differentiated twice.
      for (size_t t = 1; t < count[l]; ++t) q = derivative(q);
      value[l] = newton(q, mean);
    }
    CVec cand(n);
    bool ok = true;
    // The finite test is needed beside the error test, because coefficient_error lets NaN gaps
    // drop out and could accept a NaN candidate.
    for (size_t i = 0; i < n; ++i) cand[i] = value[label[i]], ok = ok && finite(cand[i]);
    if (ok && coefficient_error(p, cand) <= threshold) {
      z = std::move(cand);
      return;
    }
  }
}

// Removes rounding residue. A root below 1e-30 of the largest becomes zero, and a real or
// imaginary part becomes zero when it is tiny both absolutely and against the root's own size: 1 +
// 1e-12i becomes 1, while 1e-10 + 1e-10i is kept.
void clean(CVec& z) {
  double m = 0;
  for (const Cx& r : z) m = nan_max(m, cx_abs(r));
  for (Cx& r : z) {
    const double a = cx_abs(r);
    // With an infinite root the scaled bound would be infinite too and wipe out every finite root,
    // hence the check on m.
    if (std::isfinite(m) && m * 1e-30 > a) {
      r = Cx{0, 0};
      continue;
    }
    const double t = a * 1e-6;
    if (std::fabs(r.im) < 1e-9 && t > std::fabs(r.im)) r.im = 0;
    if (std::fabs(r.re) < 1e-12 && t > std::fabs(r.re)) r.re = 0;
  }
}

// Rounds to 12 significant digits by printing and reading back, so that values differing only by
// rounding noise compare equal.
double twelve_digits(double v) {
  if (v == 0 || !std::isfinite(v)) return v;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.11e", v);
  return std::strtod(buf, nullptr);
}

// Sorts by falling magnitude, then real part, then imaginary part, so 1 + 2i comes before 1 - 2i.
// The keys are rounded so that noise in the magnitudes of a conjugate pair does not decide their
// order; the roots themselves keep all their digits.
void order(CVec& z) {
  struct Key {
    double m, re, im;
    Cx z;
  };
  std::vector<Key> keys;
  keys.reserve(z.size());
  for (const Cx& r : z) keys.push_back({twelve_digits(cx_abs(r)), twelve_digits(r.re), twelve_digits(r.im), r});
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.m > b.m) return true;
    if (a.m < b.m) return false;
    if (a.re > b.re) return true;
    if (a.re < b.re) return false;
    return a.im > b.im;
  });
  for (size_t i = 0; i < z.size(); ++i) z[i] = keys[i].z;
}

// The answer for the zero polynomial: multiplier 0 and an empty list of roots.
Array zero_form() {
  Vec<Array> boxes;
  boxes.push_back(Array::make(Shape(), Data::single<uint8_t>(0)));
  boxes.push_back(Array::make(Shape::list(0), Data::empty(DType::Bool)));
  return Array::make(Shape::list(2), Data::from_vec(std::move(boxes)));
}

Array two_boxes(Array a, Array b) {
  Vec<Array> boxes;
  boxes.push_back(std::move(a));
  boxes.push_back(std::move(b));
  return Array::make(Shape::list(2), Data::from_vec(std::move(boxes)));
}

// m times the product of (X - r) over the roots, in rationals; none when an
// operation has no value.
std::optional<std::vector<Rat>> rat_multiply_out(Rat m, const std::vector<Rat>& roots) {
  std::vector<Rat> c{std::move(m)};
  for (const Rat& r : roots) {
    std::vector<Rat> next(c.size() + 1);
    for (size_t k = 0; k < c.size(); ++k) {
      auto a = Rat::add(next[k + 1], c[k]);
      auto rm = Rat::mul(r, c[k]);
      if (!a || !rm) return std::nullopt;
      next[k + 1] = std::move(*a);
      auto s = Rat::sub(next[k], *rm);
      if (!s) return std::nullopt;
      next[k] = std::move(*s);
    }
    c = std::move(next);
  }
  return c;
}

// Turns the floating roots into rationals, or answers none so that the caller keeps the floating
// ones. n is the coefficient count without trailing zeros, which is why only the first n values
// are taken.
std::optional<Array> exact_roots(const Array& y, size_t n, const CVec& roots) {
  std::vector<Rat> c;
  c.reserve(n);
  const DType t = y.dtype();
  if (t == DType::F64) {
    auto s = y.data.as_span<double>();
    for (size_t i = 0; i < n; ++i) {
      auto r = exact::f64_to_rat(s[i]);
      if (!r) return std::nullopt;
      c.push_back(std::move(*r));
    }
  } else {
    auto v = exact_values(y);
    if (!v) return std::nullopt;
    c.assign(v->begin(), v->begin() + n);
  }
  for (const Rat& r : c)
    if (r.is_inf()) return std::nullopt;
  // A linear polynomial needs no guess: the root is -c0 / c1, computed exactly, but only for Ext
  // and Rat input.
  if (n == 2) {
    if (t != DType::Ext && t != DType::Rat) return std::nullopt;
    auto q = Rat::div(c[0].neg(), c[1]);
    if (!q) return std::nullopt;
    std::vector<Rat> one{std::move(*q)};
    return exact_typed(t == DType::Rat, {1}, std::move(one));
  }
  auto d = exact::common_denominator(c);
  if (!d) return std::nullopt;
  const double df = exact::ratio_to_f64(*d, BigInt(int64_t(1)));
  // Bounds the size of the exact arithmetic below; df must also be finite because the roots are
  // scaled by it.
  if (static_cast<double>(d->bit_length()) * static_cast<double>(n) >= 100001 || !std::isfinite(df))
    return std::nullopt;
  std::vector<Rat> cand;
  for (const Cx& r : roots) {
    if (r.im != 0) return std::nullopt;
    const double xd = r.re * df;
    // Each root is rounded to the nearest multiple of 1 / d: with d = 2, 1.5000000000000002 scales
    // to just above 3 and gives 3/2. Adding the largest double below 0.5, not 0.5 itself, stops
    // 0.49999999999999994 from being rounded up to 1.
    const double k = std::trunc(xd + std::copysign(0.49999999999999994, xd));
    auto ke = exact::f64_to_ext(k);
    if (!ke) return std::nullopt;
    auto q = Rat::make(std::move(*ke), *d);
    if (!q) return std::nullopt;
    cand.push_back(std::move(*q));
  }
  // The rounded roots are only guesses. They are accepted only when multiplying them out gives
  // back every coefficient exactly.
  auto e = rat_multiply_out(c[n - 1], cand);
  if (!e || e->size() != n) return std::nullopt;
  for (size_t i = 0; i < n; ++i)
    if (!((*e)[i] == c[i])) return std::nullopt;
  // The same order as for floating roots, on exact values: 2 comes before -2.
  std::stable_sort(cand.begin(), cand.end(), [](const Rat& a, const Rat& b) {
    auto m = Rat::cmp(a.abs(), b.abs());
    if (m != 0) return m > 0;
    return Rat::cmp(a, b) > 0;
  });
  const Dim count = cand.size();
  return exact_typed(true, {count}, std::move(cand));
}

Error exponent_error(Span span) {
  return Error(ErrorKind::Domain, "a sparse polynomial's exponent is a whole number at or above zero", span);
}

bool boxed_with_boxes(const Array& y) { return y.dtype() == DType::Box && y.count() > 0; }

}  // namespace

// Reads two boxes as multiplier and roots, and a boxed atom as roots with multiplier 1. None sends
// the caller on to the complex path.
std::optional<Array> exact_root_form(const Array& y0) {
  if (y0.dtype() != DType::Box) return std::nullopt;
  const Array y = y0.to_row_major();
  auto boxes = y.data.as_span<Array>();
  Array mult, roots;
  bool has_mult = false;
  if (y.rank() == 1 && boxes.size() == 2) mult = boxes[0], roots = boxes[1], has_mult = true;
  else if (y.rank() == 0) roots = boxes[0];
  else return std::nullopt;
  if (roots.rank() > 1) return std::nullopt;
  Rat m = Rat::from_int(BigInt(int64_t(1)));
  bool keep = roots.dtype() == DType::Rat;
  if (has_mult) {
    if (mult.rank() != 0) return std::nullopt;
    auto mv = exact_values(mult);
    if (!mv) return std::nullopt;
    m = (*mv)[0];
    keep = keep || mult.dtype() == DType::Rat;
  }
  auto rv = exact_values(roots);
  if (!rv) return std::nullopt;
  auto c = rat_multiply_out(std::move(m), *rv);
  if (!c) return std::nullopt;
  const Dim len = c->size();
  return exact_typed(keep, {len}, std::move(*c));
}

// Handles a boxed two-column table of Ext or Rat, with rows of coefficient and exponent. Any other
// argument answers none, but a bad exponent in such a table is an error, not a reason to try
// another path.
Result<std::optional<Array>> exact_sparse_poly(const Array& y, Span span) {
  if (y.dtype() != DType::Box || y.rank() != 0) return std::optional<Array>();
  const Array t = y.data.as_span<Array>()[0].to_row_major();
  if (t.rank() != 2 || t.shape[1] != 2 || (t.dtype() != DType::Ext && t.dtype() != DType::Rat))
    return std::optional<Array>();
  auto v = exact_values(t);
  const size_t rows = t.shape[0];
  std::vector<int64_t> exps(rows);
  uint64_t top = 0;
  for (size_t r = 0; r < rows; ++r) {
    auto e = (*v)[2 * r + 1].to_int();
    if (!e || (*v)[2 * r + 1].is_inf()) return fail(exponent_error(span));
    auto ei = exact::ext_to_i64(*e);
    if (!ei || *ei < 0) return fail(exponent_error(span));
    exps[r] = *ei;
    top = std::max<uint64_t>(top, static_cast<uint64_t>(*ei));
  }
  // The sum is made in 128 bits so that top + 1 cannot wrap, and the size is checked before
  // anything is allocated.
  RR_TRY(size_t count, limits::count(limits::u128(top) + 1, span));
  RR_CHECK(check_memory(count, sizeof(Rat), span));
  std::vector<Rat> c(count);
  // Exponents without a row stay zero: rows 3 0 and 5 4 give 3 0 0 0 5. When an exponent repeats,
  // the last row's coefficient stands.
  for (size_t r = 0; r < rows; ++r) c[static_cast<size_t>(exps[r])] = (*v)[2 * r];
  return std::optional<Array>(exact_typed(t.dtype() == DType::Rat, {count}, std::move(c)));
}

Result<CVec> root_form_coeffs(const Array& y0, Span span) {
  const Array y = y0.to_row_major();
  // A one-element list whose box holds a table is read as a sparse polynomial, like a boxed atom.
  const bool single = y.rank() == 1 && y.count() == 1 && y.data.as_span<Array>()[0].rank() == 2;
  RR_TRY(auto form, root_form(y, single, span));
  const Array roots = form.second.to_row_major();
  if (roots.rank() <= 1) {
    RR_TRY(auto rs, root_list(roots, span));
    CVec c = multiply_out(form.first, rs);
    double top = 0;
    for (const Cx& z : c) top = nan_max(top, std::fabs(z.re));
    // Conjugate roots multiply out to real coefficients only up to rounding, so imaginary parts
    // within 1e-13 of the largest real part are dropped.
    const double tol = 1e-13 * top;
    for (Cx& z : c)
      if (z.im != 0 && std::fabs(z.im) <= tol) z.im = 0;
    return c;
  }
  if (y.rank() == 1 && !single)
    return fail(ErrorKind::Rank, "a polynomial's roots are a list, and these have rank " + std::to_string(roots.rank()),
                span);
  if (roots.rank() != 2)
    return fail(ErrorKind::Rank,
                "a sparse polynomial is a table of terms, and this has rank " + std::to_string(roots.rank()), span);
  if (roots.shape[1] != 2)
    return fail(ErrorKind::Length,
                "a sparse polynomial's rows are `coefficient, exponent`, and these have " +
                    std::to_string(roots.shape[1]) + " columns",
                span);
  CVec t;
  // A table without rows leaves t empty; top then stays 0 and the result is the single coefficient
  // 0.
  if (roots.count() > 0) {
    RR_TRY(t, poly_coeffs(roots, span));
  }
  const size_t rows = roots.shape[0];
  double top = 0;
  for (size_t r = 0; r < rows; ++r) {
    const Cx e = t[2 * r + 1];
    // Written as !(e.re >= 0) so that a NaN exponent is refused as well.
    if (e.im != 0 || !(e.re >= 0) || e.re != std::floor(e.re) || std::isinf(e.re)) return fail(exponent_error(span));
    top = std::max(top, e.re);
  }
  // Must come before the cast below, which is undefined for a double of 2^64 or more.
  if (top >= 0x1p64) return fail(limits::too_many(~limits::u128(0) >> 1, std::nullopt, span));
  RR_TRY(size_t count, limits::count(limits::u128(static_cast<uint64_t>(top)) + 1, span));
  RR_CHECK(check_memory(count, sizeof(Cx), span));
  CVec c(count, Cx{0, 0});
  for (size_t r = 0; r < rows; ++r) c[static_cast<size_t>(t[2 * r + 1].re)] = t[2 * r];
  return c;
}

// Boxed input is converted to coefficients, with the exact readings tried before the complex one.
// Open input is trimmed, made monic, solved in floating point, and finally given exact roots where
// these can be proved.
Result<Array> poly_roots(const Array& y0, const Interrupted& interrupted, Span span) {
  const Array y = y0.to_row_major();
  if (boxed_with_boxes(y)) {
    RR_TRY(auto sparse, exact_sparse_poly(y, span));
    if (sparse) return std::move(*sparse);
    if (auto e = exact_root_form(y)) return std::move(*e);
    RR_TRY(auto c, root_form_coeffs(y, span));
    return complex_or_real(std::move(c));
  }
  CVec c;
  if (y.count() > 0) {
    RR_TRY(c, poly_coeffs(y, span));
  }
  // Trailing zeros are not leading coefficients: 6 -5 1 0 is solved as 6 -5 1. One coefficient is
  // kept, so the zero polynomial is still recognised below.
  size_t n = c.size();
  while (n > 1 && is_zero(c[n - 1])) --n;
  c.resize(n);
  if (n == 0 || (n == 1 && is_zero(c[0]))) return zero_form();
  if (n == 1) {
    if (has_nan(c[0])) return zero_form();
    return fail(ErrorKind::Domain, "a polynomial's roots need a coefficient of x", span);
  }
  // durand_kerner and coefficient_error both rely on a leading 1, so everything is divided by the
  // leading coefficient and the 1 is set outright.
  const Cx lead = c[n - 1];
  CVec p(n);
  for (size_t i = 0; i + 1 < n; ++i) p[i] = cx_quot(c[i], lead);
  p[n - 1] = Cx{1, 0};
  CVec z;
  if (n == 2) {
    Cx r = complex::neg(p[0]);
    // Turns a negative zero into a plain zero.
    if (r.re == 0) r.re = 0;
    if (r.im == 0) r.im = 0;
    z.push_back(r);
  } else {
    const size_t deg = n - 1;
    z.resize(deg);
    Cx s{1, 0};
    // The starts are the powers of 0.4 + 0.9i: 1, 0.4 + 0.9i, -0.65 + 0.72i and so on. They are
    // distinct and not symmetric about the real axis, so real coefficients do not hold the
    // estimates on it.
    for (size_t k = 0; k < deg; ++k) z[k] = s, s = cmul(s, Cx{0.4, 0.9});
    if (!durand_kerner(p, z, interrupted)) return fail(ir::interrupt_error());
    polish(p, z);
    clean(z);
    order(z);
  }
  bool coeff_nan = false;
  for (const Cx& v : c) coeff_nan = coeff_nan || has_nan(v);
  // n is at least 2 here, so c[1] exists.
  const Cx fill{is_zero(c[1]) ? 0.0 : NAN, NAN};
  if (coeff_nan && n != 2) return fail(ErrorKind::Nan, "this polynomial's roots have no value", span);
  if (!coeff_nan) {
    bool root_nan = false;
    for (const Cx& r : z) root_nan = root_nan || has_nan(r);
    if (root_nan) {
      // A linear root can be NaN without a NaN coefficient, as when both coefficients are
      // infinite; that is an error, while higher degrees answer the fill value for every root.
      if (z.size() < 2) return fail(ErrorKind::Nan, "this polynomial's roots have no value", span);
      for (Cx& r : z) r = fill;
    }
  }
  if (!finite(lead) && !is_zero(c[0]) && z.size() >= 2)
    for (Cx& r : z) r = fill;
  // The multiplier is taken from the argument itself, not from the complex copy, so it keeps its
  // element type.
  Array mult = y.dtype() == DType::Complex ? scalar_complex_or_real(y.data.as_span<Complex>()[n - 1])
                                           : atom_of(y.data, n - 1);
  if (auto e = exact_roots(y, n, z)) return two_boxes(std::move(mult), std::move(*e));
  return two_boxes(std::move(mult), complex_or_real(std::move(z)));
}

}  // namespace rarare::verb
