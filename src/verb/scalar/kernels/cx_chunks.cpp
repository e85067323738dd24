// Chunk kernels of the complex magnitude and of complex = and ~:, one
// generic source built once per level into its own namespace. The element
// rules are cx_magnitude's and the tolerant complex equality's, in their
// operations and order, inlined into the loops, with their special cases
// taken by selects.
#include <cstddef>
#include <cstdint>

#include "verb/scalar/compare.h"
#include "verb/scalar/kernels/pair_loop.h"

#ifndef RR_LEVEL_NS
#error "kernel sources are built per level with RR_LEVEL_NS set"
#endif

namespace rarare::verb::RR_LEVEL_NS {
namespace {

// cx_magnitude: the larger part m (|re| beside a NaN), m itself when it is 0,
// infinite or NaN, else m times the root of the sum of the squared parts over m.
[[gnu::always_inline]] inline double magnitude(double re, double im) {
  const double fr = __builtin_fabs(re), fi = __builtin_fabs(im);
  const double m = __builtin_isgreater(fi, fr) ? fi : fr;
  const bool odd = (m == 0) | !__builtin_isless(m, __builtin_inf());
  const double mm = odd ? 1.0 : m;
  const double a = re / mm, b = im / mm;
  const double r = mm * __builtin_sqrt(a * a + b * b);
  return odd ? m : r;
}

inline Complex cx_of(uint8_t v) { return {static_cast<double>(v), 0.0}; }
inline Complex cx_of(int64_t v) { return {static_cast<double>(v), 0.0}; }
inline Complex cx_of(double v) { return {v, 0.0}; }
inline Complex cx_of(const Complex& v) { return v; }

// Tolerant complex equality: exactly equal, or the magnitude of the
// difference below ct times the smaller magnitude (the larger when not
// by_smaller; the other one beside a NaN).
template <bool SMALLER>
[[gnu::always_inline]] inline bool cx_eq(double ct, Complex p, Complex q) {
  const bool same = (p.re == q.re) & (p.im == q.im);
  const double d = magnitude(p.re - q.re, p.im - q.im);
  const double ma = magnitude(p.re, p.im), mb = magnitude(q.re, q.im);
  double m;
  if constexpr (SMALLER) m = __builtin_isless(ma, mb) ? ma : mb;
  else m = __builtin_isgreater(ma, mb) ? ma : mb;
  m = __builtin_isunordered(ma, ma) ? mb : m;
  return same | __builtin_isgreater(ct * m, d);
}

template <class L, class R, bool SMALLER>
void eq_pairs(const CmpArgs& a, size_t first, uint8_t* out, size_t n, bool ne) {
  const double ct = a.ct;
  const uint8_t flip = ne ? 1 : 0;
  pairs(static_cast<const L*>(a.x.elems), a.x.off, a.x.rep, static_cast<const R*>(a.y.elems), a.y.rep, first, out, n,
        [ct, flip](const L& p, const R& q) __attribute__((always_inline)) -> uint8_t {
          return static_cast<uint8_t>(cx_eq<SMALLER>(ct, cx_of(p), cx_of(q))) ^ flip;
        });
}

template <class L, class R>
void eq_pairs(const CmpArgs& a, size_t first, uint8_t* out, size_t n) {
  const bool ne = a.op == ScalarDyad::Ne;
  if (a.by_smaller) eq_pairs<L, R, true>(a, first, out, n, ne);
  else eq_pairs<L, R, false>(a, first, out, n, ne);
}

}  // namespace

void cx_abs_chunk(const Complex* z, double* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = magnitude(z[i].re, z[i].im);
}

bool compare_cx_chunk(const CmpArgs& a, size_t first, uint8_t* out, size_t n) {
  if (!side_fits(a.x, first, n) || !side_fits(a.y, first, n)) return false;
  using B = uint8_t;
  using I = int64_t;
  using F = double;
  using C = Complex;
  switch (static_cast<int>(a.lt) * 4 + static_cast<int>(a.rt)) {
    case 3: eq_pairs<B, C>(a, first, out, n); break;
    case 7: eq_pairs<I, C>(a, first, out, n); break;
    case 11: eq_pairs<F, C>(a, first, out, n); break;
    case 12: eq_pairs<C, B>(a, first, out, n); break;
    case 13: eq_pairs<C, I>(a, first, out, n); break;
    case 14: eq_pairs<C, F>(a, first, out, n); break;
    default: eq_pairs<C, C>(a, first, out, n); break;
  }
  return true;
}

}  // namespace rarare::verb::RR_LEVEL_NS
