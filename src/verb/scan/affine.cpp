// Affine scans: the insert of x + c * y folds x0 + c(x1 + c(x2 + ...)), the
// polynomial x0 + c x1 + c^2 x2 + ...; its suffixes are a Horner recurrence
// and its prefixes a running sum with a running power of c.
#include "verb/scan/affine.h"

#include <cmath>

#include "verb/scalar/scalar.h"

namespace rarare::verb {

namespace {

// Ranks must match exactly, so the same primitive carrying other ranks is refused; a null verb or
// one that is not a primitive gives false.
bool prim_is(const VerbPtr& v, DyadTag tag, RankTriple ranks) {
  const Prim* p = v ? v->as_prim() : nullptr;
  return p && p->dyad.is(tag) && p->ranks == ranks;
}

bool scalar_is(const VerbPtr& v, ScalarDyad f) {
  const Prim* p = v ? v->as_prim() : nullptr;
  return p && p->dyad.is(DyadTag::Scalar) && p->dyad.scalar_fn() == f && p->ranks == RankTriple{0, 0, 0};
}

// FloatOps and ComplexOps give affine_flat one set of element operations, so a single template
// serves both working types.
struct FloatOps {
  using T = double;
  static double add(double a, double b) { return a + b; }
  static double mul(double a, double b) { return a * b; }
  static bool finite(double a) { return std::isfinite(a); }
  static double one() { return 1.0; }
};
struct ComplexOps {
  using T = Complex;
  static Complex add(Complex a, Complex b) { return complex::add(a, b); }
  static Complex mul(Complex a, Complex b) { return complex::mul(a, b); }
  static bool finite(Complex a) { return std::isfinite(a.re) && std::isfinite(a.im); }
  static Complex one() { return Complex{1.0, 0.0}; }
};

// Takes n items of count elements, row-major, and needs n >= 1 because n - 1 is unsigned. For c =
// 2 and x = 1 2 3 the suffixes are 17 8 3 (3, then 2 + 2*3, then 1 + 2*8) and the prefixes 1 5 17
// (1, then 1 + 2*2, then 5 + 4*3).
template <class Ops>
std::optional<Vec<typename Ops::T>> affine_flat(std::span<const typename Ops::T> x, size_t n, size_t count,
                                                bool suffix, typename Ops::T c) {
  using T = typename Ops::T;
  Vec<T> out = make_vec<T>(n * count);
  if (suffix) {
    const size_t last = (n - 1) * count;
    for (size_t j = 0; j < count; ++j) out[last + j] = x[last + j];
    // Runs from item n - 2 down to 0, since each row reads the finished row after it; with n = 1
    // the body does not run.
    for (size_t i = n - 1; i-- > 0;)
      for (size_t j = 0; j < count; ++j)
        out[i * count + j] = Ops::add(x[i * count + j], Ops::mul(c, out[(i + 1) * count + j]));
    return out;
  }
  for (size_t j = 0; j < count; ++j) out[j] = x[j];
  T p = Ops::one();
  for (size_t i = 1; i < n; ++i) {
    p = Ops::mul(p, c);
    // An infinite power times a zero item would give NaN where the nested fold stays finite: c =
    // 1e200 over 1 0 0 folds to 1, but c^2 overflows.
    if (!Ops::finite(p)) return std::nullopt;
    for (size_t j = 0; j < count; ++j)
      out[i * count + j] = Ops::add(out[(i - 1) * count + j], Ops::mul(p, x[i * count + j]));
  }
  return out;
}

}  // namespace

// The result points into step, so it is valid only while step lives.
const Array* affine_scaled(const Verb& step) {
  const auto* nf = step.get_if<Verb::NounFork>();
  if (!nf || nf->n.rank() != 0) return nullptr;
  const DType t = nf->n.dtype();
  if (t != DType::Bool && t != DType::I64 && t != DType::F64 && t != DType::Complex) return nullptr;
  if (!scalar_is(nf->g, ScalarDyad::Mul) || !prim_is(nf->h, DyadTag::Right, kWholeRanks)) return nullptr;
  return &nf->n;
}

// w needs rank 1 or more, as its leading axis is read as the item count.
std::optional<Array> try_affine_scan(const Verb& u, const Array& w, bool suffix) {
  const DType t = w.dtype();
  if (!is_numeric(t) || t == DType::Ext || t == DType::Rat || w.is_sparse() || w.layout != Layout::RowMajor)
    return std::nullopt;
  const auto* fork = u.get_if<Verb::Fork>();
  if (!fork || !scalar_is(fork->g, ScalarDyad::Add)) return std::nullopt;
  // Addition commutes, so the scaled side may stand on either side of the fork.
  const VerbPtr* step = nullptr;
  if (prim_is(fork->f, DyadTag::Left, kWholeRanks)) step = &fork->h;
  else if (prim_is(fork->h, DyadTag::Left, kWholeRanks)) step = &fork->f;
  if (!step || !*step) return std::nullopt;
  const Array* c = affine_scaled(**step);
  if (!c) return std::nullopt;
  const size_t n = w.shape[0], count = w.item_size();
  if (n == 0) return std::nullopt;
  // The argument and c in the working type, then the one pass.
  auto run = [&]<class Ops>(Ops, auto borrow) -> std::optional<Array> {
    // The scratch vectors must outlive the views x and cv, which may point into them.
    Vec<typename Ops::T> xs, cs;
    auto x = borrow(w.data, xs);
    auto cv = borrow(c->data, cs);
    auto r = affine_flat<Ops>(x, n, count, suffix, cv[0]);
    if (!r) return std::nullopt;
    return Array::make(w.shape, Data::from_vec(std::move(*r)));
  };
  if (t == DType::Complex || c->dtype() == DType::Complex)
    return run(ComplexOps{}, [](const Data& d, Vec<Complex>& v) { return borrow_cx(d, v); });
  // With neither side float or complex, decline: doubles would change the result type and round
  // integers beyond 2^53.
  if (t != DType::F64 && c->dtype() != DType::F64) return std::nullopt;
  return run(FloatOps{}, [](const Data& d, Vec<double>& v) { return borrow_f64(d, v); });
}

}  // namespace rarare::verb
