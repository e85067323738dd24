// Matrix inverse and matrix divide.
//
// Entry rules first (types, ranks, the special cases of scalars and lists,
// the NaN rule), then the exact path for rational coefficients (it declines
// rather than fail), the complex path (a real system of twice the size), and
// the floating path through lstsq.
#include "verb/math/divide.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "par/interrupt.h"
#include "par/par.h"
#include "verb/math/matmul.h"
#include "verb/math/poly.h"
#include "verb/math/reflect.h"
#include "verb/scalar/exact.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

namespace {

constexpr double kRankTol = 1e-13;

struct Matrix {
  Vec<double> v;
  size_t m = 0, n = 0;
};

struct CxMatrix {
  Vec<Complex> v;
  size_t m = 0, n = 0;
};

Error numeric_error(Span span) { return Error(ErrorKind::Domain, "matrix division needs numeric data", span); }
Error rank_error(Span span) {
  return Error(ErrorKind::Rank, "matrix division needs an argument of rank 2 or less", span);
}
Error wide_error(size_t m, size_t n, Span span) {
  return Error(ErrorKind::Length,
               "cannot invert a " + std::to_string(m) + " by " + std::to_string(n) +
                   " matrix: it has more columns than rows",
               span);
}
Error rows_error(size_t m, size_t t, Span span) {
  return Error(ErrorKind::Length,
               "the system has " + std::to_string(m) + " rows but the right-hand side has " + std::to_string(t),
               span);
}
Error under_error(size_t m, size_t n, Span span) {
  return Error(ErrorKind::Length,
               "the " + std::to_string(m) + " by " + std::to_string(n) + " system is underdetermined", span);
}

bool numeric(DType t) { return is_numeric(t); }

template <class M, class V>
Result<M> matrix_form(const Array& a, std::optional<V> elems, Span span) {
  if (!elems) return fail(numeric_error(span));
  M out;
  out.v = std::move(*elems);
  switch (a.rank()) {
    case 0: out.m = out.n = 1; break;
    case 1: out.m = a.shape[0], out.n = 1; break;
    case 2: out.m = a.shape[0], out.n = a.shape[1]; break;
    default: return fail(rank_error(span));
  }
  return out;
}

Result<Matrix> as_matrix(const Array& a, Span span) {
  return matrix_form<Matrix>(a, a.to_f64_vec(), span);
}

Result<CxMatrix> as_complex_matrix(const Array& a, Span span) {
  std::optional<Vec<Complex>> v;
  if (auto d = a.data.cast(DType::Complex)) v = Vec<Complex>(d->as_span<Complex>().begin(), d->as_span<Complex>().end());
  return matrix_form<CxMatrix>(a, std::move(v), span);
}

Array f64_array(std::vector<Dim> shape, Vec<double> v) {
  return Array::make(Shape::from_vec(std::move(shape)), Data::from_vec(std::move(v)));
}

Array cx_fill(std::vector<Dim> shape, Complex z) {
  size_t n = 1;
  for (Dim d : shape) n *= d;
  return Array::make(Shape::from_vec(std::move(shape)), Data::from_vec(Vec<Complex>(n, z)));
}

Array nan_fill(std::vector<Dim> shape) {
  size_t n = 1;
  for (Dim d : shape) n *= d;
  return f64_array(std::move(shape), Vec<double>(n, NAN));
}

constexpr Complex kCxNan{NAN, NAN};

// F64 when every imaginary part is exactly 0, else Complex, in this shape.
Array complex_or_real_shaped(Vec<Complex> v, std::vector<Dim> shape) {
  Array list = complex_or_real(std::vector<Complex>(v.begin(), v.end()));
  return Array::make(Shape::from_vec(std::move(shape)), std::move(list.data));
}

bool any_nan(std::span<const double> v) {
  for (double d : v)
    if (std::isnan(d)) return true;
  return false;
}

// [[P, -Q], [Q, P]] of A = P + Qi (m by n).
Vec<double> complex_embedding(std::span<const Complex> a, size_t m, size_t n) {
  Vec<double> e(4 * m * n);
  const size_t w = 2 * n;
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < n; ++j) {
      const Complex z = a[i * n + j];
      e[i * w + j] = z.re;
      e[i * w + n + j] = -z.im;
      e[(m + i) * w + j] = z.im;
      e[(m + i) * w + n + j] = z.re;
    }
  return e;
}

// R above S of B = R + Si (m by k).
Vec<double> complex_stack(std::span<const Complex> b, size_t m, size_t k) {
  Vec<double> s(2 * m * k);
  for (size_t i = 0; i < m * k; ++i) s[i] = b[i].re, s[m * k + i] = b[i].im;
  return s;
}

Vec<Complex> complex_unstack(std::span<const double> x, size_t n, size_t k) {
  Vec<Complex> out(n * k);
  for (size_t i = 0; i < n * k; ++i) out[i] = Complex{x[i], x[n * k + i]};
  return out;
}

// ---- exact

std::optional<std::vector<Rat>> exact_inverse_of(const Array& y) {
  auto v = to_rat_vec(y.data);
  if (!v) return std::nullopt;
  if (y.rank() == 1) {
    Rat s;
    for (const Rat& e : *v) {
      auto sq = Rat::mul(e, e);
      if (!sq) return std::nullopt;
      auto t = Rat::add(s, *sq);
      if (!t) return std::nullopt;
      s = std::move(*t);
    }
    if (s.num.is_zero()) return std::nullopt;
    for (Rat& e : *v) {
      auto q = Rat::div(e, s);
      if (!q) return std::nullopt;
      e = std::move(*q);
    }
    return v;
  }
  if (y.rank() != 2 || y.shape[0] != y.shape[1] || y.shape[0] == 0) return std::nullopt;
  const size_t n = y.shape[0];
  std::vector<Rat>& a = *v;
  std::vector<Rat> e(n * n);
  for (size_t i = 0; i < n; ++i) e[i * n + i] = Rat::from_int(BigInt(int64_t(1)));
  for (size_t c = 0; c < n; ++c) {
    size_t r = c;
    while (r < n && a[r * n + c].num.is_zero()) ++r;
    if (r == n) return std::nullopt;
    if (r != c)
      for (size_t i = 0; i < n; ++i) std::swap(a[r * n + i], a[c * n + i]), std::swap(e[r * n + i], e[c * n + i]);
    auto p = Rat::div(Rat::from_int(BigInt(int64_t(1))), a[c * n + c]);
    if (!p) return std::nullopt;
    for (size_t i = 0; i < n; ++i) {
      auto s = Rat::mul(a[c * n + i], *p), t = Rat::mul(e[c * n + i], *p);
      if (!s || !t) return std::nullopt;
      a[c * n + i] = std::move(*s), e[c * n + i] = std::move(*t);
    }
    for (size_t j = 0; j < n; ++j) {
      if (j == c || a[j * n + c].num.is_zero()) continue;
      const Rat f = a[j * n + c];
      for (size_t i = 0; i < n; ++i) {
        auto fa = Rat::mul(f, a[c * n + i]), fe = Rat::mul(f, e[c * n + i]);
        if (!fa || !fe) return std::nullopt;
        auto s = Rat::sub(a[j * n + i], *fa), t = Rat::sub(e[j * n + i], *fe);
        if (!s || !t) return std::nullopt;
        a[j * n + i] = std::move(*s), e[j * n + i] = std::move(*t);
      }
    }
  }
  return e;
}

Array rat_array(std::vector<Dim> shape, std::vector<Rat> v) {
  return Array::make(Shape::from_vec(std::move(shape)), Data::from_vec(Vec<Rat>(v.begin(), v.end())));
}

bool exact_type(DType t) { return t == DType::Ext || t == DType::Rat; }

// The result shape of a divide: x of rank 1 or less gives a scalar over a
// list y, else [n]; x of rank 2 or more gives [n] then x's axes after the first.
std::vector<Dim> divide_shape(const Array& x, const Array& y, size_t n) {
  if (x.rank() <= 1) return y.rank() <= 1 ? std::vector<Dim>{} : std::vector<Dim>{n};
  std::vector<Dim> s{n};
  s.insert(s.end(), x.shape.begin() + 1, x.shape.end());
  return s;
}

std::optional<Array> exact_divide(const Array& x, const Array& y) {
  const DType xt = x.dtype();
  if (!(xt == DType::Bool || xt == DType::I64 || exact_type(xt)) || !exact_type(y.dtype())) return std::nullopt;
  if (x.rank() > 2 || y.rank() < 1 || y.rank() > 2) return std::nullopt;
  const size_t m = y.shape[0], n = y.rank() == 2 ? y.shape[1] : 1;
  auto v = exact_inverse_of(y);  // n by m
  if (!v) return std::nullopt;
  auto xs = to_rat_vec(x.data);
  if (!xs) return std::nullopt;
  size_t k;
  std::vector<Rat> rhs;
  if (x.rank() == 0) {
    rhs.assign(m, (*xs)[0]);
    k = 1;
  } else {
    if (x.shape[0] != m) return std::nullopt;
    rhs = std::move(*xs);
    k = m == 0 ? 0 : rhs.size() / m;
  }
  std::vector<Rat> out(n * k);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < k; ++j) {
      Rat s;
      for (size_t l = 0; l < m; ++l) {
        auto t = Rat::mul((*v)[i * m + l], rhs[l * k + j]);
        if (!t) return std::nullopt;
        auto u = Rat::add(s, *t);
        if (!u) return std::nullopt;
        s = std::move(*u);
      }
      out[i * k + j] = std::move(s);
    }
  return rat_array(divide_shape(x, y, n), std::move(out));
}

// ---- the right-hand side

template <class T>
struct RightSide {
  Vec<T> v;
  size_t t = 0, k = 0;  // rows and columns
};

// J's x of rank 3 or more as its first axis of rows; a scalar as a column
// of m copies; anything else in its matrix form.
template <class T, class Elems, class Form>
Result<RightSide<T>> right_side(const Array& x, size_t m, bool j, Elems elems, Form form, Span span) {
  RightSide<T> r;
  if ((j && x.rank() >= 3) || x.rank() == 0) {
    auto v = elems(x);
    if (!v) return fail(numeric_error(span));
    if (x.rank() == 0) {
      r.v.assign(m, (*v)[0]);
      r.t = m, r.k = 1;
    } else {
      r.v = std::move(*v);
      r.t = x.shape[0];
      r.k = r.v.size() / std::max<size_t>(r.t, 1);
    }
    return r;
  }
  RR_TRY(auto b, form(x, span));
  r.v = std::move(b.v);
  r.t = b.m, r.k = b.n;
  return r;
}

// ---- complex

Result<Array> complex_inverse(const Array& y, Span span) {
  if (y.rank() == 1) {
    auto d = y.data.cast(DType::Complex);
    auto v = d->as_span<Complex>();
    double s = 0;
    for (const Complex& z : v) s = s + (z.re * z.re + z.im * z.im);
    if (s != 0 && std::isfinite(s)) {
      Vec<Complex> out(v.size());
      for (size_t i = 0; i < v.size(); ++i) out[i] = Complex{v[i].re / s, -v[i].im / s};
      return complex_or_real_shaped(std::move(out), {y.shape[0]});
    }
  }
  RR_TRY(CxMatrix a, as_complex_matrix(y, span));
  if (a.m < a.n) return fail(wide_error(a.m, a.n, span));
  Vec<Complex> id(a.m * a.m, Complex{0, 0});
  for (size_t i = 0; i < a.m; ++i) id[i * a.m + i] = Complex{1, 0};
  auto x = lstsq(complex_embedding(a.v, a.m, a.n), 2 * a.m, 2 * a.n, complex_stack(id, a.m, a.m), a.m);
  if (!x) return fail(ErrorKind::Domain, "the matrix is singular", span);
  std::vector<Dim> shape = y.rank() == 1 ? std::vector<Dim>{y.shape[0]} : std::vector<Dim>{a.n, a.m};
  return complex_or_real_shaped(complex_unstack(*x, a.n, a.m), std::move(shape));
}

Result<Array> complex_divide(const Array& x, const Array& y, bool j, Span span) {
  RR_TRY(CxMatrix a, as_complex_matrix(y, span));
  auto cx_elems = [](const Array& a) -> std::optional<Vec<Complex>> {
    auto d = a.data.cast(DType::Complex);
    if (!d) return std::nullopt;
    auto v = d->as_span<Complex>();
    return Vec<Complex>(v.begin(), v.end());
  };
  RR_TRY(auto side, right_side<Complex>(x, a.m, j, cx_elems, as_complex_matrix, span));
  const Vec<Complex>& rhs = side.v;
  const size_t t = side.t, k = side.k;
  if (t != a.m) return fail(rows_error(a.m, t, span));
  if (a.m < a.n) return fail(under_error(a.m, a.n, span));
  std::vector<Dim> shape = divide_shape(x, y, a.n);
  for (const Complex& z : a.v)
    if (std::isnan(z.re) || std::isnan(z.im)) return cx_fill(std::move(shape), kCxNan);
  auto sol = lstsq(complex_embedding(a.v, a.m, a.n), 2 * a.m, 2 * a.n, complex_stack(rhs, a.m, k), k);
  if (!sol) return fail(ErrorKind::Domain, "the system is singular", span);
  return complex_or_real_shaped(complex_unstack(*sol, a.n, k), std::move(shape));
}

// J's divide by a scalar: the items of x summed, then divided.
Result<Array> scalar_divisor(const Array& x, const Array& y, const EvalCfg& cfg, Span span) {
  const ScalarCfg sc = cfg.scalar_cfg();
  Array s = x;
  if (x.rank() > 0) {
    if (x.shape[0] == 0) {
      std::vector<Dim> shape(x.shape.begin() + 1, x.shape.end());
      size_t n = 1;
      for (Dim d : shape) n *= d;
      return Array::make(Shape::from_vec(std::move(shape)), Data::from_vec(Vec<int64_t>(n, 0)));
    }
    const Array xr = x.to_row_major();
    s = xr.cell_at(1, 0);
    for (size_t i = 1; i < x.shape[0]; ++i) {
      RR_TRY(s, scalar_dyad(ScalarDyad::Add, s, xr.cell_at(1, i), sc, span));
    }
  }
  if (s.dtype() == DType::Complex || y.dtype() == DType::Complex) {
    RR_TRY(Array r, scalar_monad(ScalarMonad::Recip, y, sc, span));
    return scalar_dyad(ScalarDyad::Mul, s, r, sc, span);
  }
  if (exact_type(s.dtype()) && !exact_type(y.dtype())) {
    auto c = s.data.cast(DType::F64);
    s = Array::make(s.shape, std::move(*c));
  }
  auto r = scalar_dyad(ScalarDyad::DivJ, s, y, sc, span);
  if (!r && r.error().kind == ErrorKind::Nan) {
    size_t n = s.count();
    return Array::make(s.shape, Data::from_vec(Vec<double>(n, 0.0)));
  }
  return r;
}

// X (n by k, row-major) from the reflected columns in w (see lstsq): for
// each column c and row i from the last, X_ic = (B_ic - A_ij X_jc summed
// over j > i in increasing j) / A_ii. Tiles of columns go along a row of X
// at once, in parallel pieces of columns when large; each element's steps
// stay those of the column on its own.
Vec<double> back_substitute(const Vec<double>& w, size_t m, size_t n, size_t k, size_t ga) {
  constexpr size_t G = kReflectLanes;
  auto at = [&](size_t g, size_t c, size_t i) { return w[((g + c / G) * m + i) * G + c % G]; };
  Vec<double> x(n * k);
  if (k < 4) {  // too few columns for a vector: the triangle read where it is
    for (size_t c = 0; c < k; ++c)
      for (size_t i = n; i-- > 0;) {
        double t = at(ga, c, i);
        for (size_t j = i + 1; j < n; ++j) t = t - at(0, j, i) * x[j * k + c];
        x[i * k + c] = t / at(0, i, i);
      }
    return x;
  }
  // The triangle row by row; X starts as B, then pieces of its columns.
  Vec<double> r(n * n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i; j < n; ++j) r[i * n + j] = at(0, j, i);
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < k; ++c) x[i * k + c] = at(ga, c, i);
  // Pieces of whole tiles of the kernel's widest (32 columns), a look at
  // Ctrl-C between every few tiles.
  constexpr size_t kTile = 32;
  auto columns = [&](size_t c0, size_t c1) {
    for (size_t c = c0; c < c1; c += 4 * kTile) {
      if (c > c0) par::check_interrupt();
      substitute_back(x.data() + c, k, r.data(), n, std::min(c1, c + 4 * kTile) - c);
    }
  };
  const uint64_t workers = par::worker_count();
  const size_t pieces = std::min<size_t>(k / kTile, 4 * workers);
  if (pieces >= 2 && par::parallel(static_cast<uint64_t>(n) * n * k / 2, workers)) {
    const size_t per = ((k + pieces - 1) / pieces + kTile - 1) / kTile * kTile;
    par::for_pieces((k + per - 1) / per, [&](size_t p) { columns(p * per, std::min(k, (p + 1) * per)); });
  } else {
    columns(0, k);
  }
  return x;
}


constinit simd::Resolved<decltype(&portable::panel_step)> g_panel_step{RR_LEVEL_ENTRIES(rarare::verb, panel_step)};
constinit simd::Resolved<decltype(&portable::reflect_pairs)> g_reflect_pairs{
    RR_LEVEL_ENTRIES(rarare::verb, reflect_pairs)};

}  // namespace

double panel_step(double* blocks, size_t nb, const double* v, size_t u, size_t m, size_t next, double* nv,
                  double* ss) {
  return g_panel_step.get()(blocks, nb, v, u, m, next, nv, ss);
}
void reflect_pairs(double* blocks, size_t nb, const double* const* v, const double* f, const size_t* u, size_t nq,
                   size_t m) {
  g_reflect_pairs.get()(blocks, nb, v, f, u, nq, m);
}

namespace {

// The layout of lstsq: the columns of A, then those of B, in blocks of G
// stored row by row; panels of kPanel columns.
constexpr size_t G = kReflectLanes, kPanel = 2 * G;

// Column c of A at row i.
inline double& column_at(double* w, size_t m, size_t c, size_t i) { return w[((c / G) * m + i) * G + c % G]; }

// The reflections of a panel that change anything, in order.
struct PanelSteps {
  const double* v[kPanel];
  double f[kPanel];
  size_t u[kPanel];
  size_t count = 0;
};

// Factors columns u0 .. u1 - 1 (a panel whose blocks have taken every
// earlier reflection) in place: each column's reflection is made from it and
// taken by the panel's blocks at once, the next column's vector and norm
// read as that reflection makes it. A reflection of column u only changes
// rows from u, which in a finished column are never read again. vs holds
// kPanel vectors of m. False at a column whose norm is within tau.
bool factor_panel(double* w, size_t m, size_t u0, size_t u1, double tau, double* vs, PanelSteps& steps) {
  steps.count = 0;
  double ss = -0.0;
  bool made = false;  // whether the last step made v and ss for column u
  for (size_t u = u0; u < u1; ++u) {
    double* v = vs + (u - u0) * m;
    if (!made) {
      ss = -0.0;
      for (size_t i = u; i < m; ++i) {
        v[i] = column_at(w, m, u, i);
        ss = ss + v[i] * v[i];
      }
    }
    const double sigma = std::sqrt(ss);
    if (!(tau < sigma)) return false;
    const double alpha = v[u] > 0 ? -sigma : sigma;
    v[u] = v[u] - alpha;
    const size_t g0 = u / G, next = u + 1 < u1 ? u + 1 - g0 * G : SIZE_MAX;
    const double f = panel_step(w + g0 * m * G, (u1 - 1) / G - g0 + 1, v, u, m, next, v + m, &ss);
    made = next != SIZE_MAX && f > 0;
    if (!(f > 0)) continue;
    steps.v[steps.count] = v, steps.f[steps.count] = f, steps.u[steps.count++] = u;
  }
  return true;
}

// Every column of w (groups blocks, A's n columns first) reflected by the
// columns of A in order; false at a dependent column. Panel by panel: the
// blocks after a panel's take its reflections, those of the next panel
// first, which is then factored while the others are still being reflected
// (in parallel pieces when large). Every column sees the same reflections in
// the same order, each sum in row order, so the bits are those of
// reflecting all columns step by step.
bool reflect_all(double* w, size_t m, size_t n, size_t groups, double tau) {
  Vec<double> vs(2 * kPanel * m);
  PanelSteps steps[2];
  if (!factor_panel(w, m, 0, std::min(n, kPanel), tau, vs.data(), steps[0])) return false;
  const uint64_t workers = par::worker_count();
  size_t p = 0;
  for (size_t u0 = 0; u0 < n; u0 += kPanel, p ^= 1) {
    par::check_interrupt();
    const size_t u1 = std::min(n, u0 + kPanel), u2 = std::min(n, u1 + kPanel);
    const PanelSteps& s = steps[p];
    // Few rows left: pairs of blocks at once.
    const size_t pair = m - u0 <= kPairRows ? 2 : 1;
    auto reflect = [&](size_t g0, size_t g1) {
      if (pair == 2 && g1 - g0 >= 2) {
        reflect_pairs(w + g0 * m * G, g1 - g0, s.v, s.f, s.u, s.count, m);
        g0 += (g1 - g0) / 2 * 2;
      }
      if (g1 > g0) reflect_panel(w + g0 * m * G, g1 - g0, s.v, s.f, s.u, s.count, m);
    };
    // The next panel's blocks are [first, ahead), the rest [ahead, groups).
    const size_t first = (u1 + G - 1) / G, ahead = (u2 + G - 1) / G, rest = groups - ahead;
    bool ok = true;
    auto look_ahead = [&] {
      reflect(first, ahead);
      if (u2 > u1) ok = factor_panel(w, m, u1, u2, tau, vs.data() + (p ^ 1) * kPanel * m, steps[p ^ 1]);
    };
    if (rest >= 2 && par::parallel(static_cast<uint64_t>(groups - first) * G * (m - u0) * (u1 - u0), workers)) {
      const size_t pieces = std::min<size_t>(rest, 2 * workers);
      const size_t per = ((rest + pieces - 1) / pieces + pair - 1) / pair * pair;  // whole pairs
      par::for_pieces(1 + (rest + per - 1) / per, [&](size_t i) {
        if (i == 0) return look_ahead();
        reflect(ahead + (i - 1) * per, std::min(groups, ahead + i * per));
      });
    } else {
      look_ahead();
      reflect(ahead, groups);
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<Vec<double>> lstsq(std::span<const double> a0, size_t m, size_t n, std::span<const double> b0, size_t k) {
  // A's last block is padded, so that B starts a block of its own.
  const size_t ga = (n + G - 1) / G, gb = (k + G - 1) / G, groups = ga + gb;
  Vec<double> w = make_vec_for_overwrite<double>(groups * m * G);
  // Row i of a block is G consecutive elements of a row of A or B, the
  // lanes past the last column 0. A's largest |A_ij| (NaN passed over) is
  // taken as A is copied: a maximum, so lanes of partial maxima give the
  // same value.
  double lanes[G] = {};
  for (size_t i = 0; i < m; ++i)
    for (size_t c = 0; c < n; c += G) {
      const double* src = a0.data() + i * n + c;
      double* dst = w.data() + ((c / G) * m + i) * G;
      const size_t len = std::min(G, n - c);
      for (size_t t = 0; t < len; ++t) {
        const double d = src[t], x = std::fabs(d);
        dst[t] = d;
        lanes[t] = x > lanes[t] ? x : lanes[t];
      }
      for (size_t t = len; t < G; ++t) dst[t] = 0;
    }
  double amax = 0;
  for (double d : lanes)
    if (d > amax) amax = d;
  for (size_t i = 0; i < m; ++i)
    for (size_t c = 0; c < k; c += G) {
      double* dst = w.data() + ((ga + c / G) * m + i) * G;
      const size_t len = std::min(G, k - c);
      std::memcpy(dst, b0.data() + i * k + c, len * sizeof(double));
      for (size_t t = len; t < G; ++t) dst[t] = 0;
    }
  if (amax == 0) return std::nullopt;
  const double tau = kRankTol * amax;
  // A large system runs on a worker, which then takes part in each panel's pieces.
  const bool pooled = par::parallel(static_cast<uint64_t>(groups) * G * m * std::min(n, kPanel), par::worker_count());
  if (!(pooled ? par::enter([&] { return reflect_all(w.data(), m, n, groups, tau); })
               : reflect_all(w.data(), m, n, groups, tau)))
    return std::nullopt;
  if (k > 0)
    for (size_t i = 0; i < n; ++i)
      if (!(tau < std::fabs(column_at(w.data(), m, i, i)))) return std::nullopt;
  return back_substitute(w, m, n, k, ga);
}

Result<Array> matrix_inverse(const Array& y0, const EvalCfg& cfg, Span span) {
  const Array y = y0.to_row_major();
  if (y.rank() >= 3) return fail(rank_error(span));
  if (y.rank() == 0) return scalar_monad(ScalarMonad::Recip, y, cfg.scalar_cfg(), span);
  if (y.count() == 0) {
    if (y.rank() == 1) return y;
    if (y.shape[0] < y.shape[1]) return fail(wide_error(y.shape[0], y.shape[1], span));
    return Array::make(Shape::from_vec({y.shape[1], y.shape[0]}), Data::empty(y.dtype()));
  }
  if (!numeric(y.dtype())) return fail(numeric_error(span));
  std::vector<Dim> inv_shape =
      y.rank() == 1 ? std::vector<Dim>{y.shape[0]} : std::vector<Dim>{y.shape[1], y.shape[0]};
  // A dense float y is read in place.
  const bool in_place = y.dtype() == DType::F64 && !y.is_sparse();
  bool nan = false;
  if (in_place) {
    nan = any_nan(y.elems<double>());
  } else if (auto c = y.to_complex_vec()) {
    for (const Complex& z : *c) nan = nan || std::isnan(z.re) || std::isnan(z.im);
  }
  if (nan) return y.dtype() == DType::Complex || y.rank() == 1 ? cx_fill(inv_shape, kCxNan) : nan_fill(inv_shape);
  if (y.dtype() == DType::Complex) return complex_inverse(y, span);
  if (exact_type(y.dtype()))
    if (auto e = exact_inverse_of(y)) return rat_array(std::vector<Dim>(y.shape.begin(), y.shape.end()), std::move(*e));
  if (y.rank() == 1) {
    RR_TRY(Matrix a, as_matrix(y, span));
    double s = -0.0;
    for (double d : a.v) s = s + d * d;
    if (s == 0 || !std::isfinite(s)) return fail(ErrorKind::Domain, "the matrix is singular", span);
    for (double& d : a.v) d = d / s;
    return f64_array({y.shape[0]}, std::move(a.v));
  }
  RR_TRY(Matrix a, in_place ? matrix_form<Matrix>(y, std::optional<Vec<double>>(Vec<double>{}), span)
                            : as_matrix(y, span));
  if (a.m < a.n) return fail(wide_error(a.m, a.n, span));
  Vec<double> id(a.m * a.m, 0.0);
  for (size_t i = 0; i < a.m; ++i) id[i * a.m + i] = 1.0;
  auto x = lstsq(in_place ? y.elems<double>() : std::span<const double>(a.v), a.m, a.n, id, a.m);
  if (!x) return fail(ErrorKind::Domain, "the matrix is singular", span);
  return f64_array(std::move(inv_shape), std::move(*x));
}

Result<Array> matrix_divide(const Array& x0, const Array& y0, bool j, const EvalCfg& cfg, Span span) {
  const Array x = x0.to_row_major(), y = y0.to_row_major();
  if (!numeric(x.dtype()) && x.count() > 0) return fail(numeric_error(span));
  if (!numeric(y.dtype()) && y.count() > 0) return fail(numeric_error(span));
  if (!j && (x.rank() > 2 || y.rank() > 2)) return fail(rank_error(span));
  if (j && y.rank() == 0) return scalar_divisor(x, y, cfg, span);
  if ((x.dtype() == DType::Complex || y.dtype() == DType::Complex) && y.count() > 0)
    return complex_divide(x, y, j, span);
  if (j && y.count() > 0)
    if (auto e = exact_divide(x, y)) return std::move(*e);
  // A dense float y is read in place.
  const bool in_place = y.dtype() == DType::F64 && !y.is_sparse() && y.rank() <= 2;
  RR_TRY(Matrix a, in_place ? matrix_form<Matrix>(y, std::optional<Vec<double>>(Vec<double>{}), span)
                            : as_matrix(y, span));
  const std::span<const double> av = in_place ? y.elems<double>() : std::span<const double>(a.v);
  const bool x_rows = x.rank() == 0 || x.shape[0] == a.m;
  if (x_rows && a.m == 0 && (y.rank() <= 1 || a.n == 0)) {
    std::vector<Dim> shape = divide_shape(x, y, a.n);
    size_t n = 1;
    for (Dim d : shape) n *= d;
    if (x.count() > 0) return f64_array(std::move(shape), Vec<double>(n, 0.0));
    return Array::make(Shape::from_vec(std::move(shape)), Data::from_vec(Vec<int64_t>(n, 0)));
  }
  RR_TRY(auto side, right_side<double>(x, a.m, j, [](const Array& a) { return a.to_f64_vec(); }, as_matrix, span));
  const Vec<double>& rhs = side.v;
  const size_t t = side.t, k = side.k;
  if (t != a.m) return fail(rows_error(a.m, t, span));
  if (y.rank() == 2 && a.m < a.n) return fail(under_error(a.m, a.n, span));
  std::vector<Dim> shape = divide_shape(x, y, a.n);
  size_t count = 1;
  for (Dim d : shape) count *= d;
  if (count == 0) return f64_array(std::move(shape), {});
  if (any_nan(av)) return y.rank() <= 1 ? cx_fill(std::move(shape), kCxNan) : nan_fill(std::move(shape));
  auto sol = lstsq(av, a.m, a.n, rhs, k);
  if (!sol) return fail(ErrorKind::Domain, "the system is singular", span);
  return f64_array(std::move(shape), std::move(*sol));
}

}  // namespace rarare::verb
