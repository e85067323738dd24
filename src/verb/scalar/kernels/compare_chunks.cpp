// Chunk kernels of the numeric comparisons (Boolean results), one generic
// source built once per level into its own namespace.
//
// The float kernels are branch-free per element so that they vectorise: the
// tolerant test, the exact test and the NaN answer are all computed and
// merged with selects, the comparisons are the quiet ones (__builtin_isless
// and friends), an exact call (ct 0) skips the tolerant test, which can
// never hold then, and the NaN select is left out where the comparisons
// already give the NaN mode's answer (always for < and >). The integer kernels compare exactly. Both use the four
// access paths of the scalar zip loop.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "verb/scalar/compare.h"
#include "verb/scalar/kernels/pair_loop.h"

#ifndef RR_LEVEL_NS
#error "kernel sources are built per level with RR_LEVEL_NS set"
#endif

namespace rarare::verb::RR_LEVEL_NS {
namespace {

using SD = ScalarDyad;

// One comparison of two non-NaN floats; tolerant unless EXACT.
template <SD OP, bool EXACT>
inline bool cmp_f64(double u, double v, double ct, bool by_smaller) {
  bool close = false;
  if constexpr (!EXACT) {
    double fu = __builtin_fabs(u), fv = __builtin_fabs(v);
    double lo = __builtin_isless(fu, fv) ? fu : fv;
    double hi = __builtin_isgreater(fu, fv) ? fu : fv;
    double m = by_smaller ? lo : hi;
    close = __builtin_isgreater(ct * m, __builtin_fabs(u - v));
  }
  if constexpr (OP == SD::Eq) return (u == v) | close;
  else if constexpr (OP == SD::Ne) return (u != v) & !close;
  else if constexpr (OP == SD::Lt) return __builtin_isless(u, v) & !close;
  else if constexpr (OP == SD::Le) return __builtin_islessequal(u, v) | close;
  else if constexpr (OP == SD::Gt) return __builtin_isgreater(u, v) & !close;
  else return __builtin_isgreaterequal(u, v) | close;
}

// SELECT: the pair's NaN test picks the NaN answer. Without it a pair
// holding a NaN gets what cmp_f64 gives it (every quiet comparison false,
// so 1 for Ne and 0 for the others), which the caller knows to be right.
template <class L, class R, SD OP, bool EXACT, bool SELECT>
void f64_run(const CmpArgs& a, size_t first, uint8_t* out, size_t n) {
  const double ct = a.ct;
  const bool by_smaller = a.by_smaller;
  const uint8_t nan_answer = a.nan_answer;
  auto f = [=](L p, R q) -> uint8_t {
    double u = static_cast<double>(p), v = static_cast<double>(q);
    uint8_t r = cmp_f64<OP, EXACT>(u, v, ct, by_smaller);
    if constexpr (SELECT) return __builtin_isunordered(u, v) ? nan_answer : r;
    else return r;
  };
  pairs(static_cast<const L*>(a.x.elems), a.x.off, a.x.rep, static_cast<const R*>(a.y.elems), a.y.rep, first, out,
        n, f);
}

template <class L, class R, SD OP, bool EXACT>
void f64_nan(const CmpArgs& a, size_t first, uint8_t* out, size_t n) {
  constexpr uint8_t natural = OP == SD::Ne ? 1 : 0;
  if (a.nan_answer == natural) f64_run<L, R, OP, EXACT, false>(a, first, out, n);
  else f64_run<L, R, OP, EXACT, true>(a, first, out, n);
}

template <class L, class R, bool EXACT>
void f64_op(const CmpArgs& a, size_t first, uint8_t* out, size_t n) {
  switch (a.op) {
    case SD::Eq: return f64_nan<L, R, SD::Eq, EXACT>(a, first, out, n);
    case SD::Ne: return f64_nan<L, R, SD::Ne, EXACT>(a, first, out, n);
    case SD::Lt: return f64_nan<L, R, SD::Lt, EXACT>(a, first, out, n);
    case SD::Le: return f64_nan<L, R, SD::Le, EXACT>(a, first, out, n);
    case SD::Gt: return f64_nan<L, R, SD::Gt, EXACT>(a, first, out, n);
    default: return f64_nan<L, R, SD::Ge, EXACT>(a, first, out, n);
  }
}

template <class L, class R>
void f64_pair(const CmpArgs& a, size_t first, uint8_t* out, size_t n) {
  if (a.ct == 0) f64_op<L, R, true>(a, first, out, n);
  else f64_op<L, R, false>(a, first, out, n);
}

template <class L, class R>
void i64_pair(const CmpArgs& a, size_t first, uint8_t* out, size_t n) {
  auto run = [&](auto f) {
    pairs(static_cast<const L*>(a.x.elems), a.x.off, a.x.rep, static_cast<const R*>(a.y.elems), a.y.rep, first,
          out, n, [f](L p, R q) -> uint8_t { return f(static_cast<int64_t>(p), static_cast<int64_t>(q)); });
  };
  switch (a.op) {
    case SD::Eq: return run([](int64_t p, int64_t q) { return p == q; });
    case SD::Ne: return run([](int64_t p, int64_t q) { return p != q; });
    case SD::Lt: return run([](int64_t p, int64_t q) { return p < q; });
    case SD::Le: return run([](int64_t p, int64_t q) { return p <= q; });
    case SD::Gt: return run([](int64_t p, int64_t q) { return p > q; });
    case SD::Ge: return run([](int64_t p, int64_t q) { return p >= q; });
    default: return run([](int64_t, int64_t) { return false; });
  }
}

}  // namespace

void compare_f64_chunk(const CmpArgs& a, size_t first, uint8_t* out, size_t n) {
  using B = uint8_t;
  using I = int64_t;
  using F = double;
  switch (static_cast<int>(a.lt) * 4 + static_cast<int>(a.rt)) {
    case 2: return f64_pair<B, F>(a, first, out, n);
    case 6: return f64_pair<I, F>(a, first, out, n);
    case 8: return f64_pair<F, B>(a, first, out, n);
    case 9: return f64_pair<F, I>(a, first, out, n);
    default: return f64_pair<F, F>(a, first, out, n);
  }
}

void compare_i64_chunk(const CmpArgs& a, size_t first, uint8_t* out, size_t n) {
  using B = uint8_t;
  using I = int64_t;
  switch (static_cast<int>(a.lt) * 4 + static_cast<int>(a.rt)) {
    case 0: return i64_pair<B, B>(a, first, out, n);
    case 1: return i64_pair<B, I>(a, first, out, n);
    case 4: return i64_pair<I, B>(a, first, out, n);
    default: return i64_pair<I, I>(a, first, out, n);
  }
}

}  // namespace rarare::verb::RR_LEVEL_NS
