// Chunk kernels of the numeric comparisons (Boolean results), one generic
// source built once per level into its own namespace.
//
// The float kernels are branch-free per element so that they vectorise: the
// tolerant test, the exact test and the NaN answer are all computed and
// merged with selects, the comparisons are the quiet ones (__builtin_isless
// and friends), an exact call (ct 0) skips the tolerant test, which can
// never hold then, and the NaN select is left out where the comparisons
// already give the NaN mode's answer (always for < and >). The integer kernels compare exactly; the
// (F64, F64) and (I64, I64) pairs have vector bodies at v3 and v4. All use the four
// access paths of the scalar zip loop.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "verb/scalar/compare.h"
#include "verb/scalar/kernels/pair_loop.h"

#ifndef RR_LEVEL_NS
#error "kernel sources are built per level with RR_LEVEL_NS set"
#endif
#if RR_LEVEL_NUM >= 2
#include <immintrin.h>

// The intrinsics' headers start some results from undefined registers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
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

#if RR_LEVEL_NUM >= 2
// The vector bodies of the float pair (F64, F64) at v3 and v4, over the plain
// path and the two constant paths (XC: x[0] for every position, YC: y[0]).
// They answer as cmp_f64 does, lane by lane, from the same operations:
//  - the scale is min(|u|, |v|) (max under !SMALLER), the same value as
//    cmp_f64's select for any pair without a NaN;
//  - under u < v the rounded u - v is minus the rounded v - u (rounding is
//    symmetric), so |u - v| is v - u there and the tolerant order tests need
//    no absolute value; under a NaN every order test is false already.
// They write whole blocks only and answer how many elements they wrote.
//
// Where the pair's NaN answer allows it (Lt and Gt answering 0, Eq, Le and Ge
// answering 1, Ne answering 0), the tolerant test is one comparison: with dm
// the smallest subnormal and s = max(ct * scale, dm), and d the difference
// that is positive when the order holds (v - u for Lt and Ge, u - v for Gt
// and Le, |u - v| for Eq and Ne):
//  - Lt and Gt hold when d >= s: a difference of two floats is 0 only when
//    they are equal, so d >= dm is the exact order and d >= ct * scale is
//    not close;
//  - Eq, Le and Ge hold when not d >= s, unordered (Ne when d >= s, ordered):
//    the complements of Ne, Gt and Lt, and d is NaN exactly when a side is
//    NaN or both are the same infinity, where these answers are wanted.
// Every stretch of kPrefetch elements ahead is asked for while the current
// one is compared, which keeps arguments in the second-level cache streaming.
constexpr int kBlock = RR_LEVEL_NUM == 3 ? 64 : 32;
constexpr size_t kPrefetch = 256;

template <SD OP, bool EXACT, bool SELECT>
constexpr bool kLean = !EXACT && ((OP == SD::Lt || OP == SD::Gt) ? !SELECT : SELECT);

[[gnu::always_inline]] inline void prefetch(const void* p) {
  _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
}

// The exact float comparison of OP: ordered, but for ~: (a NaN is unequal).
template <SD OP>
constexpr int kExactPred = OP == SD::Eq ? _CMP_EQ_OQ : OP == SD::Ne ? _CMP_NEQ_UQ : OP == SD::Lt ? _CMP_LT_OQ
                           : OP == SD::Le ? _CMP_LE_OQ : OP == SD::Gt ? _CMP_GT_OQ : _CMP_GE_OQ;

#if RR_LEVEL_NUM == 3
template <SD OP, bool EXACT, bool SMALLER>
[[gnu::always_inline]] inline __mmask8 cmp_vec(__m512d u, __m512d v, __m512d ctv) {
  if constexpr (EXACT) {
    return _mm512_cmp_pd_mask(u, v, kExactPred<OP>);
  } else {
    // vrangepd: the smaller (0x0A) or larger (0x0B) magnitude, sign cleared.
    __m512d t = _mm512_mul_pd(ctv, _mm512_range_pd(u, v, SMALLER ? 0x0A : 0x0B));
    if constexpr (OP == SD::Eq || OP == SD::Ne) {
      __m512d d = _mm512_abs_pd(_mm512_sub_pd(u, v));
      if constexpr (OP == SD::Eq) return _mm512_cmp_pd_mask(u, v, _CMP_EQ_OQ) | _mm512_cmp_pd_mask(t, d, _CMP_GT_OQ);
      else return _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(u, v, _CMP_NEQ_UQ), t, d, _CMP_NGT_UQ);
    } else if constexpr (OP == SD::Lt) {
      return _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(u, v, _CMP_LT_OQ), t, _mm512_sub_pd(v, u), _CMP_NGT_UQ);
    } else if constexpr (OP == SD::Gt) {
      return _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(u, v, _CMP_GT_OQ), t, _mm512_sub_pd(u, v), _CMP_NGT_UQ);
    } else if constexpr (OP == SD::Le) {
      return _mm512_cmp_pd_mask(u, v, _CMP_LE_OQ) | _mm512_cmp_pd_mask(t, _mm512_sub_pd(u, v), _CMP_GT_OQ);
    } else {
      return _mm512_cmp_pd_mask(u, v, _CMP_GE_OQ) | _mm512_cmp_pd_mask(t, _mm512_sub_pd(v, u), _CMP_GT_OQ);
    }
  }
}

// Whole blocks of answers from part(k), the eight answers of positions k to
// k + 7 as mask bits, joined in mask registers: 8 + 8, 16 + 16, 32 + 32 bits.
template <class P>
[[gnu::always_inline]] inline size_t pack_blocks(uint8_t* out, size_t n, P part) {
  const __m512i ones = _mm512_set1_epi8(1);
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    __mmask32 lo = _mm512_kunpackw(_mm512_kunpackb(part(i + 24), part(i + 16)),
                                   _mm512_kunpackb(part(i + 8), part(i)));
    __mmask32 hi = _mm512_kunpackw(_mm512_kunpackb(part(i + 56), part(i + 48)),
                                   _mm512_kunpackb(part(i + 40), part(i + 32)));
    _mm512_storeu_si512(out + i, _mm512_maskz_mov_epi8(_mm512_kunpackd(hi, lo), ones));
  }
  return i;
}

// The one-comparison tolerant test (see kLean).
template <SD OP, bool SMALLER>
[[gnu::always_inline]] inline __mmask8 lean_vec(__m512d u, __m512d v, __m512d ctv, __m512d dm) {
  __m512d s = _mm512_max_pd(_mm512_mul_pd(ctv, _mm512_range_pd(u, v, SMALLER ? 0x0A : 0x0B)), dm);
  if constexpr (OP == SD::Lt) return _mm512_cmp_pd_mask(_mm512_sub_pd(v, u), s, _CMP_GE_OQ);
  else if constexpr (OP == SD::Gt) return _mm512_cmp_pd_mask(_mm512_sub_pd(u, v), s, _CMP_GE_OQ);
  else if constexpr (OP == SD::Le) return _mm512_cmp_pd_mask(_mm512_sub_pd(u, v), s, _CMP_NGE_UQ);
  else if constexpr (OP == SD::Ge) return _mm512_cmp_pd_mask(_mm512_sub_pd(v, u), s, _CMP_NGE_UQ);
  else if constexpr (OP == SD::Eq) return _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_sub_pd(u, v)), s, _CMP_NGE_UQ);
  else return _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_sub_pd(u, v)), s, _CMP_GE_OQ);
}

template <SD OP, bool EXACT, bool SELECT, bool SMALLER, bool XC, bool YC>
size_t f64_vec(const double* x, const double* y, uint8_t* out, size_t n, double ct, uint8_t nan_answer) {
  const __m512d ctv = _mm512_set1_pd(ct);
  const __m512d dm = _mm512_set1_pd(__builtin_bit_cast(double, uint64_t{1}));
  const __mmask8 nan_all = nan_answer ? 0xFF : 0;
  const __m512d xc = _mm512_set1_pd(x[0]), yc = _mm512_set1_pd(y[0]);
  return pack_blocks(out, n, [&](size_t k) {
    if constexpr (!XC) prefetch(x + k + kPrefetch);
    if constexpr (!YC) prefetch(y + k + kPrefetch);
    __m512d u = XC ? xc : _mm512_loadu_pd(x + k);
    __m512d v = YC ? yc : _mm512_loadu_pd(y + k);
    if constexpr (kLean<OP, EXACT, SELECT>) return static_cast<__mmask16>(lean_vec<OP, SMALLER>(u, v, ctv, dm));
    __mmask8 r = cmp_vec<OP, EXACT, SMALLER>(u, v, ctv);
    if constexpr (SELECT) {
      __mmask8 un = _mm512_cmp_pd_mask(u, v, _CMP_UNORD_Q);
      r = static_cast<__mmask8>((r & ~un) | (un & nan_all));
    }
    return static_cast<__mmask16>(r);
  });
}

template <SD OP, bool XC, bool YC>
size_t i64_vec(const int64_t* x, const int64_t* y, uint8_t* out, size_t n) {
  constexpr int pred = OP == SD::Eq ? _MM_CMPINT_EQ : OP == SD::Ne ? _MM_CMPINT_NE : OP == SD::Lt ? _MM_CMPINT_LT
                       : OP == SD::Le ? _MM_CMPINT_LE : OP == SD::Gt ? _MM_CMPINT_NLE : _MM_CMPINT_NLT;
  const __m512i xc = _mm512_set1_epi64(x[0]), yc = _mm512_set1_epi64(y[0]);
  return pack_blocks(out, n, [&](size_t k) {
    if constexpr (!XC) prefetch(x + k + kPrefetch);
    if constexpr (!YC) prefetch(y + k + kPrefetch);
    __m512i u = XC ? xc : _mm512_loadu_si512(x + k);
    __m512i v = YC ? yc : _mm512_loadu_si512(y + k);
    return static_cast<__mmask16>(_mm512_cmp_epi64_mask(u, v, pred));
  });
}
#else
template <SD OP, bool EXACT, bool SMALLER>
[[gnu::always_inline]] inline __m256d cmp_vec(__m256d u, __m256d v, __m256d ctv) {
  if constexpr (EXACT) {
    return _mm256_cmp_pd(u, v, kExactPred<OP>);
  } else {
    const __m256d sign = _mm256_set1_pd(-0.0);
    __m256d fu = _mm256_andnot_pd(sign, u), fv = _mm256_andnot_pd(sign, v);
    __m256d t = _mm256_mul_pd(ctv, SMALLER ? _mm256_min_pd(fu, fv) : _mm256_max_pd(fu, fv));
    if constexpr (OP == SD::Eq || OP == SD::Ne) {
      __m256d d = _mm256_andnot_pd(sign, _mm256_sub_pd(u, v));
      if constexpr (OP == SD::Eq) return _mm256_or_pd(_mm256_cmp_pd(u, v, _CMP_EQ_OQ), _mm256_cmp_pd(t, d, _CMP_GT_OQ));
      else return _mm256_and_pd(_mm256_cmp_pd(u, v, _CMP_NEQ_UQ), _mm256_cmp_pd(t, d, _CMP_NGT_UQ));
    } else if constexpr (OP == SD::Lt) {
      return _mm256_and_pd(_mm256_cmp_pd(u, v, _CMP_LT_OQ), _mm256_cmp_pd(t, _mm256_sub_pd(v, u), _CMP_NGT_UQ));
    } else if constexpr (OP == SD::Gt) {
      return _mm256_and_pd(_mm256_cmp_pd(u, v, _CMP_GT_OQ), _mm256_cmp_pd(t, _mm256_sub_pd(u, v), _CMP_NGT_UQ));
    } else if constexpr (OP == SD::Le) {
      return _mm256_or_pd(_mm256_cmp_pd(u, v, _CMP_LE_OQ), _mm256_cmp_pd(t, _mm256_sub_pd(u, v), _CMP_GT_OQ));
    } else {
      return _mm256_or_pd(_mm256_cmp_pd(u, v, _CMP_GE_OQ), _mm256_cmp_pd(t, _mm256_sub_pd(v, u), _CMP_GT_OQ));
    }
  }
}

// Eight answer bits as eight bytes of 0 or 1.
struct ByteTable {
  uint64_t v[256];
  constexpr ByteTable() : v{} {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k)
        if ((b >> k) & 1) v[b] |= uint64_t{1} << (8 * k);
  }
};
constexpr ByteTable kBytes{};

// Whole blocks of answers from part(k), the four answers of positions k to
// k + 3 as the low bits of an unsigned.
template <class P>
[[gnu::always_inline]] inline size_t pack_blocks(uint8_t* out, size_t n, P part) {
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (int j = 0; j < kBlock; j += 8) {
      unsigned bits = part(i + j) | part(i + j + 4) << 4;
      std::memcpy(out + i + j, &kBytes.v[bits], 8);
    }
  }
  return i;
}

// The one-comparison tolerant test (see kLean). Where a side is NaN the
// scale may not be, but d is, which decides.
template <SD OP, bool SMALLER>
[[gnu::always_inline]] inline __m256d lean_vec(__m256d u, __m256d v, __m256d ctv, __m256d dm) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d fu = _mm256_andnot_pd(sign, u), fv = _mm256_andnot_pd(sign, v);
  __m256d s = _mm256_max_pd(_mm256_mul_pd(ctv, SMALLER ? _mm256_min_pd(fu, fv) : _mm256_max_pd(fu, fv)), dm);
  if constexpr (OP == SD::Lt) return _mm256_cmp_pd(_mm256_sub_pd(v, u), s, _CMP_GE_OQ);
  else if constexpr (OP == SD::Gt) return _mm256_cmp_pd(_mm256_sub_pd(u, v), s, _CMP_GE_OQ);
  else if constexpr (OP == SD::Le) return _mm256_cmp_pd(_mm256_sub_pd(u, v), s, _CMP_NGE_UQ);
  else if constexpr (OP == SD::Ge) return _mm256_cmp_pd(_mm256_sub_pd(v, u), s, _CMP_NGE_UQ);
  else if constexpr (OP == SD::Eq) return _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(u, v)), s, _CMP_NGE_UQ);
  else return _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(u, v)), s, _CMP_GE_OQ);
}

template <SD OP, bool EXACT, bool SELECT, bool SMALLER, bool XC, bool YC>
size_t f64_vec(const double* x, const double* y, uint8_t* out, size_t n, double ct, uint8_t nan_answer) {
  const __m256d ctv = _mm256_set1_pd(ct);
  const __m256d dm = _mm256_set1_pd(__builtin_bit_cast(double, uint64_t{1}));
  const __m256d nan_all = _mm256_castsi256_pd(_mm256_set1_epi64x(nan_answer ? -1 : 0));
  const __m256d xc = _mm256_set1_pd(x[0]), yc = _mm256_set1_pd(y[0]);
  return pack_blocks(out, n, [&](size_t k) {
    if (k % 8 == 0) {
      if constexpr (!XC) prefetch(x + k + kPrefetch);
      if constexpr (!YC) prefetch(y + k + kPrefetch);
    }
    __m256d u = XC ? xc : _mm256_loadu_pd(x + k);
    __m256d v = YC ? yc : _mm256_loadu_pd(y + k);
    if constexpr (kLean<OP, EXACT, SELECT>)
      return static_cast<unsigned>(_mm256_movemask_pd(lean_vec<OP, SMALLER>(u, v, ctv, dm)));
    __m256d r = cmp_vec<OP, EXACT, SMALLER>(u, v, ctv);
    if constexpr (SELECT) r = _mm256_blendv_pd(r, nan_all, _mm256_cmp_pd(u, v, _CMP_UNORD_Q));
    return static_cast<unsigned>(_mm256_movemask_pd(r));
  });
}

// Ne, Le and Ge as the complements of Eq, Gt and Lt.
template <SD OP, bool XC, bool YC>
size_t i64_vec(const int64_t* x, const int64_t* y, uint8_t* out, size_t n) {
  constexpr unsigned flip = OP == SD::Ne || OP == SD::Le || OP == SD::Ge ? 0xF : 0;
  const __m256i xc = _mm256_set1_epi64x(x[0]), yc = _mm256_set1_epi64x(y[0]);
  return pack_blocks(out, n, [&](size_t k) {
    if (k % 8 == 0) {
      if constexpr (!XC) prefetch(x + k + kPrefetch);
      if constexpr (!YC) prefetch(y + k + kPrefetch);
    }
    __m256i u = XC ? xc : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
    __m256i v = YC ? yc : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + k));
    __m256i r;
    if constexpr (OP == SD::Eq || OP == SD::Ne) r = _mm256_cmpeq_epi64(u, v);
    else if constexpr (OP == SD::Gt || OP == SD::Le) r = _mm256_cmpgt_epi64(u, v);
    else r = _mm256_cmpgt_epi64(v, u);
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(r))) ^ flip;
  });
}
#endif

// The (F64, F64) pair through the vector body where its path allows, the
// rest of the chunk through the pair loop.
template <SD OP, bool EXACT, bool SELECT, bool SMALLER>
bool f64_vec_run(const CmpArgs& a, size_t first, uint8_t* out, size_t n) {
  const double* x = static_cast<const double*>(a.x.elems);
  const double* y = static_cast<const double*>(a.y.elems);
  size_t xa = a.x.rep, yb = a.y.rep, last = first + n - 1;
  size_t done;
  const double ct = a.ct;
  const uint8_t na = a.nan_answer;
  if (xa == 1 && yb == 1) {
    done = f64_vec<OP, EXACT, SELECT, SMALLER, false, false>(x + a.x.off + first, y + first, out, n, ct, na);
  } else if (yb == 1 && xa >= 2 && first / xa == last / xa) {
    done = f64_vec<OP, EXACT, SELECT, SMALLER, true, false>(x + a.x.off + first / xa, y + first, out, n, ct, na);
  } else if (xa == 1 && yb >= 2 && first / yb == last / yb) {
    done = f64_vec<OP, EXACT, SELECT, SMALLER, false, true>(x + a.x.off + first, y + first / yb, out, n, ct, na);
  } else {
    return false;
  }
  if (done == n) return true;
  auto f = [=](double u, double v) -> uint8_t {
    uint8_t r = cmp_f64<OP, EXACT>(u, v, ct, SMALLER);
    if constexpr (SELECT) return __builtin_isunordered(u, v) ? na : r;
    else return r;
  };
  pairs(x, a.x.off, xa, y, yb, first + done, out + done, n - done, f);
  return true;
}
#endif

// SELECT: the pair's NaN test picks the NaN answer. Without it a pair
// holding a NaN gets what cmp_f64 gives it (every quiet comparison false,
// so 1 for Ne and 0 for the others), which the caller knows to be right.
template <class L, class R, SD OP, bool EXACT, bool SELECT>
void f64_run(const CmpArgs& a, size_t first, uint8_t* out, size_t n) {
#if RR_LEVEL_NUM >= 2
  if constexpr (std::is_same_v<L, double> && std::is_same_v<R, double>) {
    if (n > 0 && (a.by_smaller ? f64_vec_run<OP, EXACT, SELECT, true>(a, first, out, n)
                               : f64_vec_run<OP, EXACT, SELECT, false>(a, first, out, n)))
      return;
  }
#endif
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

// Whether side s is one zero over outputs first .. first + n - 1. Then no
// pair is close: the tolerance scales by the zero (J) or by the other side
// (APL, whose ct times it is below its distance from 0 while ct < 1).
template <class T>
bool zero_over(const KSide& s, size_t first, size_t n) {
  if (s.rep < 2 || first / s.rep != (first + n - 1) / s.rep) return false;
  return static_cast<double>(static_cast<const T*>(s.elems)[s.off + first / s.rep]) == 0.0;
}

template <class L, class R>
void f64_pair(const CmpArgs& a, size_t first, uint8_t* out, size_t n) {
  const bool exact = a.ct == 0 || (n > 0 && a.ct < 1 && (zero_over<L>(a.x, first, n) || zero_over<R>(a.y, first, n)));
  if (exact) f64_op<L, R, true>(a, first, out, n);
  else f64_op<L, R, false>(a, first, out, n);
}

#if RR_LEVEL_NUM >= 2
// The (I64, I64) pair through the vector body where its path allows, the
// rest of the chunk through the pair loop.
template <SD OP, class F>
bool i64_vec_run(const CmpArgs& a, size_t first, uint8_t* out, size_t n, F f) {
  const int64_t* x = static_cast<const int64_t*>(a.x.elems);
  const int64_t* y = static_cast<const int64_t*>(a.y.elems);
  size_t xa = a.x.rep, yb = a.y.rep, last = first + n - 1;
  size_t done;
  if (xa == 1 && yb == 1) done = i64_vec<OP, false, false>(x + a.x.off + first, y + first, out, n);
  else if (yb == 1 && xa >= 2 && first / xa == last / xa)
    done = i64_vec<OP, true, false>(x + a.x.off + first / xa, y + first, out, n);
  else if (xa == 1 && yb >= 2 && first / yb == last / yb)
    done = i64_vec<OP, false, true>(x + a.x.off + first, y + first / yb, out, n);
  else return false;
  if (done < n) pairs(x, a.x.off, xa, y, yb, first + done, out + done, n - done, f);
  return true;
}
#endif

template <class L, class R>
void i64_pair(const CmpArgs& a, size_t first, uint8_t* out, size_t n) {
  auto run = [&]<SD OP>(auto f) {
#if RR_LEVEL_NUM >= 2
    if constexpr (std::is_same_v<L, int64_t> && std::is_same_v<R, int64_t>) {
      if (n > 0 && i64_vec_run<OP>(a, first, out, n, f)) return;
    }
#endif
    pairs(static_cast<const L*>(a.x.elems), a.x.off, a.x.rep, static_cast<const R*>(a.y.elems), a.y.rep, first,
          out, n, [f](L p, R q) -> uint8_t { return f(static_cast<int64_t>(p), static_cast<int64_t>(q)); });
  };
  auto eq = [](int64_t p, int64_t q) -> uint8_t { return p == q; };
  auto ne = [](int64_t p, int64_t q) -> uint8_t { return p != q; };
  auto lt = [](int64_t p, int64_t q) -> uint8_t { return p < q; };
  auto le = [](int64_t p, int64_t q) -> uint8_t { return p <= q; };
  auto gt = [](int64_t p, int64_t q) -> uint8_t { return p > q; };
  auto ge = [](int64_t p, int64_t q) -> uint8_t { return p >= q; };
  switch (a.op) {
    case SD::Eq: return run.template operator()<SD::Eq>(eq);
    case SD::Ne: return run.template operator()<SD::Ne>(ne);
    case SD::Lt: return run.template operator()<SD::Lt>(lt);
    case SD::Le: return run.template operator()<SD::Le>(le);
    case SD::Gt: return run.template operator()<SD::Gt>(gt);
    case SD::Ge: return run.template operator()<SD::Ge>(ge);
    default: std::memset(out, 0, n); return;
  }
}

}  // namespace

bool compare_f64_chunk(const CmpArgs& a, size_t first, uint8_t* out, size_t n) {
  if (!side_fits(a.x, first, n) || !side_fits(a.y, first, n)) return false;
  using B = uint8_t;
  using I = int64_t;
  using F = double;
  switch (static_cast<int>(a.lt) * 4 + static_cast<int>(a.rt)) {
    case 2: f64_pair<B, F>(a, first, out, n); break;
    case 6: f64_pair<I, F>(a, first, out, n); break;
    case 8: f64_pair<F, B>(a, first, out, n); break;
    case 9: f64_pair<F, I>(a, first, out, n); break;
    default: f64_pair<F, F>(a, first, out, n); break;
  }
  return true;
}

bool compare_i64_chunk(const CmpArgs& a, size_t first, uint8_t* out, size_t n) {
  if (!side_fits(a.x, first, n) || !side_fits(a.y, first, n)) return false;
  using B = uint8_t;
  using I = int64_t;
  switch (static_cast<int>(a.lt) * 4 + static_cast<int>(a.rt)) {
    case 0: i64_pair<B, B>(a, first, out, n); break;
    case 1: i64_pair<B, I>(a, first, out, n); break;
    case 4: i64_pair<I, B>(a, first, out, n); break;
    default: i64_pair<I, I>(a, first, out, n); break;
  }
  return true;
}

}  // namespace rarare::verb::RR_LEVEL_NS
