// The per-level chunk kernels of the scalar dyads and monads: their
// arguments, entries and the core-side element functions their checked loops
// call.
//
// Kernel sources under kernels/ are built once per level. They use nothing
// from this header but plain data, the static inline rules below and the
// out-of-line element functions, so that no inline library code compiled for
// one level can be picked by the linker for another.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "array/complex.h"
#include "array/error.h"
#include "array/tol.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

// The element view of one side of a chunk kernel.
enum class Lane : uint8_t { Bool, I64, F64, Cx };

// One side: its elements (uint8_t, int64_t, double or Complex by lane), the
// offset of the element output 0 reads, its repeat factor (at least 1) and
// the number of elements it holds.
struct KSide {
  const void* elems = nullptr;
  size_t off = 0;
  size_t rep = 1;
  size_t len = 0;
};

// Whether every element that outputs first .. first + n - 1 read lies inside
// the side (output k reads element off + k / rep, rising with k). Every
// kernel tests both sides once per chunk before it reads. Internal linkage,
// like cxrule below.
static inline bool side_fits(const KSide& s, size_t first, size_t n) {
  if (n == 0) return true;
  if (s.rep == 0) return false;
  size_t q = (first + n - 1) / s.rep;
  return q < s.len && s.off < s.len - q;
}

// Read-only state of one operation's chunk kernels. Output k reads
// x[x.off + k / x.rep] and y[y.off + k / y.rep].
struct KArgs {
  ScalarDyad op = ScalarDyad::Add;
  Lane lt = Lane::F64;
  Lane rt = Lane::F64;
  KSide x, y;
  Tol tol;
  Span span;
  bool gate = false;  // the whole operation has 16 or more elements
  bool stream = false;  // the output is too large to stay in cache: written past it
};

// The constants of the vector exp: 2^(j/256) for j in 0 .. 255 as hi + lo
// (hi + lo within 2^-103 of the value) and as hi (1 + rel) (rel within 2^-105
// of (value - hi) / hi), and ln 2 / 256 as step_hi + step_lo (step_hi has 35
// significant bits, so k * step_hi is exact for |k| < 2^18). Built once from
// exact arithmetic (exp_table.cpp).
struct ExpTable {
  static constexpr int kSize = 256;
  double hi[kSize];
  double lo[kSize];
  double rel[kSize];
  double inv_step;  // 256 / ln 2, near enough: it only picks k
  double step_hi, step_lo;
};
const ExpTable& exp_table();

// The constants of the vector log. x = 2^k z with z in [v, 2v), v near
// 0.7055, is split by the bits of z - v into kSize intervals; interval i has
// the centre c_i whose bits are kOffset + i 2^45 + 2^44 (c_75 = 1). inv[i] is
// 1/c_i with 24 significant bits (inv[75] = 1) and -log(inv[i]) = hi[i] +
// lo[i], hi[i] a multiple of 2^-43 and the pair within 2^-94 of the value;
// ln 2 = ln2_hi + ln2_lo the same way. Built once from exact arithmetic
// (log_table.cpp).
struct LogTable {
  static constexpr int kSize = 128;
  static constexpr uint64_t kOffset = 0x3ff0000000000000 - 151 * (uint64_t{1} << 44);
  double inv[kSize];
  double hi[kSize];
  double lo[kSize];
  double ln2_hi, ln2_lo;
};
const LogTable& log_table();

// The layout of the power's chunk kernel: both sides lists in a row, or one
// side a single element held over the chunk.
enum class PowHeld : uint8_t { None, Base, Exponent };
// What the real power's chunk kernel answers for a chunk it does not serve.
constexpr size_t kPowDeclined = ~size_t{0};

// Integer bases under a whole exponent k from 0 to 64, as floats: the exact
// power, which is pow's value while within 2^53. Writes out[i] = base(i)^k
// and answers false (out partly written) once a power leaves 2^53.
// By squaring: every square and partial product is at most the power in
// magnitude, so the power is within 2^53 exactly when the repeated product
// would have stayed within it.
template <class Base>
inline bool exact_int_powers(Base base, size_t n, int k, double* out) {
  constexpr int64_t kExact = int64_t{1} << 53;
  for (size_t i = 0; i < n; ++i) {
    int64_t sq = base(i), p = 1;
    for (int j = k;;) {
      if ((j & 1) && __builtin_mul_overflow(p, sq, &p)) return false;
      j >>= 1;
      if (j == 0) break;
      if (__builtin_mul_overflow(sq, sq, &sq)) return false;
    }
    if (p > kExact || p < -kExact) return false;
    out[i] = static_cast<double>(p);
  }
  return true;
}

// Read-only state of one monad's chunk kernels.
struct MonArgs {
  ScalarMonad op = ScalarMonad::Neg;
  double ct = 0;
  bool by_smaller = false;
  FloorRule floor_rule = FloorRule::Shift;
  bool plus_zero = false;      // Sqrt: the root of -0 is 0 (the power by 0.5)
  bool zero_declines = false;  // Ln: an element at 0 declines too (APL's zero has no logarithm)
};

// Where a chunk's first error is kept; defined by the drivers.
struct KSlot;

// Checked element evaluation for the general loops: writes *out and answers
// true, or records the error in the slot and answers false.
// The float residue of y by x under the tolerance, as the scalar dyads compute
// it; none where it has no value (an error there).
std::optional<double> float_residue(const Tol& tol, double x, double y);
bool f64_elem(const KArgs& a, double x, double y, double* out, KSlot* slot);
// The element count below which an operation runs on the calling thread:
// for the loops of a few instructions an element (+ - * <. >. and the
// comparisons) the pool's rule for streaming loops (par::stream_work, 2^18
// elements), else 0 (the fill's own rule).
size_t serial_below(ScalarDyad op);
// Records the internal error of a chunk that would read past a side; false.
bool bounds_fault(KSlot* slot);
// The error of an element kernel that would read past the end of a side.
Error bounds_error();
// cx_op_value followed by the NaN check of J's rules: the checked complex
// element function, and the form the kernels call.
Result<Complex> cx_checked(ScalarDyad op, Complex x, Complex y, const Tol& tol, Span span);
bool cx_elem(const KArgs& a, Complex x, Complex y, Complex* out, KSlot* slot);

// ---- core-side helpers of the scalar family

// Lcm or Gcd over data whose arithmetic type is t (tolerant form when set).
Result<Data> lcm_gcd_route(ScalarDyad op, DType t, const Data& x, size_t xstart, size_t xrep, const Data& y,
                           size_t yrep, size_t n, const Tol& tol, bool tolerant, Span span);

// The integer element rules the kernels of every level and the chain fold
// share. Internal linkage, like cxrule below.
namespace intrule {

// y residue x of integers: y for x = 0, 0 for x = -1 (whose quotient may
// overflow), else the remainder with the sign of x. Without branches, so that
// the loops over it can run on vector lanes.
[[gnu::always_inline]] static inline int64_t residue(int64_t x, int64_t y) {
  const bool special = (x == 0) | (x == -1);
  const int64_t d = special ? 1 : x;
  int64_t r = y % d;
  if ((r != 0) & ((r < 0) != (d < 0))) r += d;
  return x == 0 ? y : x == -1 ? 0 : r;
}

}  // namespace intrule

// The float residue's ordinary domain, shared by the kernels of every level
// and the chain fold. Internal linkage, like cxrule below.
namespace floatrule {

// Residue in the ordinary domain (x finite and not 0, y finite, y / x
// finite), without the rule's special cases and with ceil and floor by the
// 2^52 shift; `bad` collects the elements outside that domain, which the
// checked path must see.
constexpr double kTwo52 = 4503599627370496.0;
constexpr double kInf = __builtin_inf();


static inline double nearest_small(double v) {
  double s = __builtin_copysign(kTwo52, v);
  return (v + s) - s;
}
// ceil(q) and floor(q) of a finite q, signs of zero included. Every value is
// computed before the selects, so that the loops need no branches.
[[gnu::always_inline]] static inline void ceil_floor(double q, double& c, double& f) {
  bool big = !__builtin_isless(__builtin_fabs(q), kTwo52);
  double r = nearest_small(big ? 0.0 : q);
  double up = r + 1, down = r - 1;
  double cs = __builtin_isless(r, q) ? up : r;
  double fs = __builtin_isgreater(r, q) ? down : r;
  double cq = __builtin_copysign(cs, q), fq = __builtin_copysign(fs, q);
  c = big ? q : cq;
  f = big ? q : fq;
}

// Always inlined: as a call it keeps the residue loop scalar.
template <bool J>
[[gnu::always_inline]] static inline double residue_fast(double x, double y, double ct, uint64_t& bad) {
  double q = y / x;
  bool out = !__builtin_isless(__builtin_fabs(x), kInf) |
             (x == 0) | !__builtin_isless(__builtin_fabs(y), kInf) |
             !__builtin_isless(__builtin_fabs(q), kInf);
  double qs = out ? 0.0 : q;
  double c1, f1;
  ceil_floor(qs, c1, f1);
  double fq = __builtin_fabs(qs), fc = __builtin_fabs(c1);
  double r;
  if constexpr (J) {
    double m = __builtin_isless(fq, fc) ? fq : fc;
    double tq = ct * m, dq = __builtin_fabs(qs - c1);
    bool keep = (qs == c1) | __builtin_isgreater(tq, dq);
    double c = keep ? c1 : f1;
    double p = c * x;
    double d = y - p;
    double fp = __builtin_fabs(p), fy = __builtin_fabs(y);
    double m2 = __builtin_isless(fp, fy) ? fp : fy;
    double t2 = ct * m2, fd = __builtin_fabs(d);
    bool zero = (y == p) | __builtin_isgreater(t2, fd);
    // No NaN can arise here: c and x are finite, so p and d are finite or
    // infinite, and the rule's NaN error needs no test.
    r = zero ? 0.0 : d;
  } else {
    double m = __builtin_isgreater(fq, fc) ? fq : fc;
    double gap = c1 - qs, tq = ct * m;
    bool keep = __builtin_isgreaterequal(ct, gap) | __builtin_isgreater(tq, gap);
    double c = keep ? c1 : f1;
    double d = y - c * x;
    double tx = ct * __builtin_fabs(x), fd = __builtin_fabs(d), dx = d + x;
    bool zero = __builtin_isgreater(tx, fd);
    bool shift = (d != 0) & (__builtin_isless(d, 0.0) != __builtin_isless(x, 0.0));
    double v = shift ? dx : d;
    r = zero ? 0.0 : v;
  }
  bad |= out;
  return r;
}

}  // namespace floatrule

// The integer greatest common divisor and least common multiple, shared by
// the gcd route and the chain fold. Internal linkage, like cxrule below.
namespace gcdrule {

// The greatest common divisor of |a| and |b|.
static inline __int128 gcd128(__int128 a, __int128 b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  // Magnitudes of 64 bits by 64-bit divisions.
  if (a <= __int128(UINT64_MAX) && b <= __int128(UINT64_MAX)) {
    uint64_t u = static_cast<uint64_t>(a), v = static_cast<uint64_t>(b);
    while (v != 0) {
      const uint64_t t = u % v;
      u = v;
      v = t;
    }
    return u;
  }
  while (b != 0) {
    __int128 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// m Lcm or Gcd o in 128 bits; the tolerant form takes a 0 argument's
// divisor as the other argument itself.
static inline __int128 int_lcm_gcd(ScalarDyad op, bool tolerant, int64_t m, int64_t o) {
  __int128 g;
  if (tolerant && m == 0) g = o;
  else if (tolerant && o == 0) g = m;
  else g = gcd128(m, o);
  if (op == ScalarDyad::Gcd) return g;
  if (g == 0) return 0;
  // A divisor of 64 bits other than -1 divides m in 64 bits.
  if (g >= INT64_MIN && g <= INT64_MAX && g != -1)
    return __int128(m / static_cast<int64_t>(g)) * __int128(o);
  return (__int128(m) / g) * __int128(o);
}

static inline bool fits64(__int128 v) { return v >= INT64_MIN && v <= INT64_MAX; }

}  // namespace gcdrule

// M and k with the float's shortest decimal form equal to M * 10^-k.
struct DecimalParts {
  bool ok = false;
  __int128 m = 0;
  int k = 0;
};
DecimalParts decimal_parts(double x);

// Element rules shared by the complex kernels of every level and by
// cx_op_value, so that both give the same bits. Internal linkage on purpose:
// each translation unit gets its own copy.
namespace cxrule {

// Guarded product: 0 when one factor is zero and the other is not finite.
static inline double gmul(double u, double v) {
  if ((u == 0 && !std::isfinite(v)) || (v == 0 && !std::isfinite(u))) return 0.0;
  return u * v;
}

static inline Complex mul(Complex x, Complex y) {
  return {gmul(x.re, y.re) - gmul(x.im, y.im), gmul(x.im, y.re) + gmul(x.re, y.im)};
}

// J's division of p by zero.
static inline Complex div_by_zero(Complex p) {
  if (std::isinf(p.re) || std::isinf(p.im)) return {NAN, NAN};
  double re = p.re == 0 ? 0.0 : std::copysign(INFINITY, p.re);
  double im = p.im == 0 ? 0.0 : std::copysign(INFINITY, p.im);
  return {re, im};
}

// p / q for q not zero: an infinite divisor over a finite dividend gives 0,
// otherwise Smith's method with products by a zero ratio taken as 0.
static inline Complex div_nonzero(Complex p, Complex q) {
  double a = p.re, b = p.im, c = q.re, d = q.im;
  if ((std::isinf(c) || (!std::isnan(c) && std::isinf(d))) && !std::isnan(d) && std::isfinite(a) &&
      std::isfinite(b))
    return {0.0, 0.0};
  if (std::fabs(c) >= std::fabs(d)) {
    double r = d / c, den = d * r + c;
    double s = r == 0 ? 0.0 : r * a, t = r == 0 ? 0.0 : r * b;
    return {(a + t) / den, (b - s) / den};
  }
  double r = c / d, den = c * r + d;
  double s = r == 0 ? 0.0 : r * a, t = r == 0 ? 0.0 : r * b;
  return {(s + b) / den, (t - a) / den};
}

static inline Complex div_j(Complex p, Complex q) {
  if (q.re == 0 && q.im == 0) return div_by_zero(p);
  return div_nonzero(p, q);
}

}  // namespace cxrule
}  // namespace rarare::verb

// The entries each level's build provides. The float and complex entries
// answer false when the slot holds the chunk's error; the integer entry
// answers false on overflow or a code it does not serve. Of the monads, the
// float entry answers false for a code it does not serve and, for Sqrt and
// Ln, when an element is below 0 (a NaN is not; for Ln at 0 too when the
// arguments say so); the floor entry
// (Floor and Ceil to integers) for a chunk holding a NaN or a magnitude at or
// above 2^52, which the caller then rounds by the exact element rule, and
// the integer entry on overflow or a code it does not serve. The exp and log
// entries serve every argument and answer how many lanes they handed to the
// C library's exp or log; every argument at or below 0 is handed back, and
// the log entry lowers `least` to the least of those below it. Their output
// must not overlap x: the handed-back lanes are read from x after the vector
// loop has written out. The power entry computes the C library's pow(x, e)
// for a whole e with 1 <= |e| <= 64 in every lane (the same rule for its
// output), and answers how many lanes it handed to pow. The real power entry
// computes pow(x, y) for bases above 0 and finite exponents (x * x for y = 2
// and the root for y = 0.5, as the checked path does), x and y lists of n or,
// as `held` says, one of them a single element; the same rule for its output
// and the same answer, or kPowDeclined (its output unspecified) when some
// base is not above 0 or some exponent not finite. With `plain` it is pow(x,
// y) throughout, 2 and 0.5 included, as the root's checked path computes it.
// The Boolean logic entry writes op of the 0 and 1 bytes of two Boolean sides
// (y.off 0), or answers false, writing nothing, when a side is too short.
#define RR_DYAD_LEVEL_DECLS(ns)                                                                    \
  namespace rarare::verb::ns {                                                                     \
  bool dyad_f64_chunk(const KArgs& a, size_t first, double* out, size_t n, KSlot* slot);           \
  bool dyad_i64_chunk(const KArgs& a, size_t first, int64_t* out, size_t n);                       \
  bool dyad_cx_chunk(const KArgs& a, size_t first, Complex* out, size_t n, KSlot* slot);           \
  bool monad_f64_chunk(const MonArgs& a, const double* x, double* out, size_t n);                  \
  bool monad_floor_chunk(const MonArgs& a, const double* x, int64_t* out, size_t n);               \
  bool divide_floor_chunk(const MonArgs& a, const int64_t* x, bool x_held, const int64_t* y,        \
                          bool y_held, int64_t* out, size_t n);                                     \
  bool monad_i64_chunk(const MonArgs& a, const int64_t* x, int64_t* out, size_t n);                \
  size_t exp_f64_chunk(const ExpTable& t, const double* x, double* out, size_t n);                 \
  size_t log_f64_chunk(const LogTable& t, const double* x, double* out, size_t n, double& least); \
  size_t pow_int_f64_chunk(const double* x, double* out, size_t n, int64_t e);                     \
  size_t pow_f64_chunk(const ExpTable& et, const LogTable& lt, const double* x, const double* y,  \
                       double* out, size_t n, PowHeld held, bool plain);                           \
  bool bool_logic_chunk(BoolLogic op, const KSide& x, const KSide& y, size_t first, uint8_t* out, size_t n,   \
                        bool loose);                                                                     \
  }
RR_DYAD_LEVEL_DECLS(portable)
RR_DYAD_LEVEL_DECLS(v2)
RR_DYAD_LEVEL_DECLS(v3)
RR_DYAD_LEVEL_DECLS(v4)
#undef RR_DYAD_LEVEL_DECLS
