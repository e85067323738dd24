// Run folds: runs of s consecutive elements, each folded to one slot strictly
// from its last element towards its first. One source, built once per
// processor level.
//
// A run is one chain of steps in a fixed order, so a level cannot regroup it;
// it runs eight runs side by side instead, each still one chain, which keeps
// eight steps in flight. The integer and Boolean minimum and maximum, the sum
// of bytes and the product of bytes 0 and 1, whose answers no grouping
// changes, are folded with vectors inside the run.
#include <cstdint>
#include <type_traits>

#include "verb/reduce/bool_rows.h"
#include "verb/reduce/typed.h"
#include "verb/reduce/kernels/steps.h"

namespace rarare::verb::RR_LEVEL_NS {
namespace {

#define RR_INLINE inline __attribute__((always_inline))

using steps::Add;
using steps::Max;
using steps::Min;
using steps::Mul;
using steps::Sub;

// Runs folded side by side.
constexpr size_t kSide = 8;

template <class A, class S>
RR_INLINE A widen(S v) {
  if constexpr (std::is_same_v<S, uint8_t>) return static_cast<A>(static_cast<uint64_t>(v));
  else return v;
}

RR_INLINE bool is_nan(double v) { return v != v; }
RR_INLINE bool is_nan(Complex v) { return (v.re != v.re) | (v.im != v.im); }

// Whether the fold of a run must test every step (a complex product can lose a
// NaN again) rather than its outcome alone (a NaN made by + - * stays NaN).
template <class Op, class A>
constexpr bool tests_steps = std::is_same_v<A, Complex> && std::is_same_v<Op, Mul>;

// The steps of `side` runs from x, side by side, into out. bad collects the
// integer marks; nan is set by a NaN that counts.
template <class Op, class S, class A, size_t side>
RR_INLINE void fold_side(const S* x, size_t s, A* out, int64_t& bad, bool& nan, bool check) {
  const S* p[side];
  A acc[side];
  for (size_t j = 0; j < side; ++j) {
    p[j] = x + j * s;
    acc[j] = widen<A>(p[j][s - 1]);
  }
  bool seen = false;
  for (size_t i = s - 1; i-- > 0;) {
    for (size_t j = 0; j < side; ++j) {
      acc[j] = Op::f(widen<A>(p[j][i]), acc[j], bad);
      if constexpr (tests_steps<Op, A>) seen |= is_nan(acc[j]);
    }
  }
  for (size_t j = 0; j < side; ++j) {
    if constexpr (std::is_same_v<A, double>) {
      if constexpr (!std::is_same_v<Op, Min> && !std::is_same_v<Op, Max>) seen |= is_nan(acc[j]);
    } else if constexpr (std::is_same_v<A, Complex> && !tests_steps<Op, A>) {
      seen |= is_nan(acc[j]);
    }
    out[j] = acc[j];
  }
  if constexpr (std::is_same_v<A, Complex>) seen &= check;
  nan |= seen;
}

template <class Op, class S, class A>
bool fold_chains(const S* x, size_t f, size_t s, A* out, size_t n, bool check) {
  int64_t bad = 0;
  bool nan = false;
  const S* run = x + f * s;
  size_t k = 0;
  for (; k + kSide <= n; k += kSide) fold_side<Op, S, A, kSide>(run + k * s, s, out + k, bad, nan, check);
  for (; k < n; ++k) fold_side<Op, S, A, 1>(run + k * s, s, out + k, bad, nan, check);
  if constexpr (std::is_same_v<A, int64_t>) return steps::exact<Op>(bad);
  else return !nan;
}

// The steps whose answer no grouping changes: the integer minimum and
// maximum, and the sum of bytes (at most 255 s, so it never overflows).
struct LeastOf {
  template <class X>
  static RR_INLINE X f(X a, X b) { return a < b ? a : b; }
};
struct GreatestOf {
  template <class X>
  static RR_INLINE X f(X a, X b) { return a > b ? a : b; }
};
struct SumOf {};

// 64-bit lanes per native vector.
constexpr int W = RR_LEVEL_NUM == 3 ? 8 : RR_LEVEL_NUM == 2 ? 4 : 2;
typedef double DV __attribute__((vector_size(8 * W)));
typedef int64_t IV __attribute__((vector_size(8 * W)));
typedef uint64_t UV __attribute__((vector_size(8 * W)));

template <class V, class T>
RR_INLINE V load_lanes(const T* p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// The fold by Op of the s >= 1 elements at p in a grouping of the level's
// choosing: four vectors of lanes, then the lanes and the rest one at a time.
template <class Op, class V, class T>
T any_grouping(const T* p, size_t s) {
  T r = p[s - 1];
  const size_t m = s - 1;  // p[0 .. m) are still to come
  size_t i = 0;
  if (m >= 4 * W) {
    V a[4];
    for (auto& v : a) v = V{} + r;
    for (; i + 4 * W <= m; i += 4 * W)
      for (int g = 0; g < 4; ++g) a[g] = Op::f(load_lanes<V>(p + i + g * W), a[g]);
    const V v = Op::f(Op::f(a[0], a[1]), Op::f(a[2], a[3]));
    for (int j = 0; j < W; ++j) r = Op::f(static_cast<T>(v[j]), r);
  }
  for (; i < m; ++i) r = Op::f(p[i], r);
  return r;
}

// The fold by Op of the s widened elements at p.
template <class Op, class S>
int64_t regrouped(const S* p, size_t s) {
  if constexpr (std::is_same_v<S, uint8_t>) {
    if constexpr (std::is_same_v<Op, SumOf>) return static_cast<int64_t>(steps::byte_sum(p, s));
    uint8_t lo, hi;
    steps::byte_range(p, s, lo, hi);
    return std::is_same_v<Op, LeastOf> ? lo : hi;
  } else {
    return any_grouping<Op, IV>(p, s);
  }
}

template <class Op, class S>
bool fold_regrouped(const S* x, size_t f, size_t s, int64_t* out, size_t n) {
  const S* run = x + f * s;
  for (size_t k = 0; k < n; ++k) out[k] = regrouped<Op>(run + k * s, s);
  return true;
}

// Float runs by Min (least) or Max: by lanes, and a zero or NaN answer again
// one step at a time, for the sign of the earliest zero or the bits of the NaN
// that the fold from the right keeps.
template <bool least>
bool fold_float_extremes(const double* x, size_t f, size_t s, double* out, size_t n) {
  using Step = std::conditional_t<least, Min, Max>;
  const double* run = x + f * s;
  for (size_t k = 0; k < n; ++k) {
    const double* p = run + k * s;
    double r;
    if (!steps::float_extreme<!least, DV>(p, s, r)) {
      int64_t unused = 0;
      r = p[s - 1];
      for (size_t i = s - 1; i-- > 0;) r = Step::f(p[i], r, unused);
    }
    out[k] = r;
  }
  return true;
}

// Integer sums: a run whose elements all lie within 2^63 / s of zero has no
// partial sum that overflows, so its plain sum (vectorised) is its fold; any
// other run is folded one step at a time.
bool fold_sums(const int64_t* x, size_t f, size_t s, int64_t* out, size_t n) {
  int64_t bad = 0;
  bool nan = false;
  for (size_t k = 0; k < n; ++k) {
    const int64_t* p = x + (f + k) * s;
    if (!steps::bounded_sum<UV>(p, s, out[k])) fold_side<Add, int64_t, int64_t, 1>(p, s, out + k, bad, nan, false);
  }
  return steps::exact<Add>(bad);
}

// The checks and the copy shared by every instance; true when the call is
// done with them (no runs, or runs of one element).
template <class S, class A>
bool trivial(const S* x, size_t len, size_t f, size_t s, A* out, size_t n) {
  if (n == 0) return true;
  size_t runs, end;
  if (s == 0 || __builtin_add_overflow(f, n, &runs) || __builtin_mul_overflow(runs, s, &end) || end > len)
    fold_bounds_fault("a run fold");
  if (s > 1) return false;
  for (size_t k = 0; k < n; ++k) out[k] = widen<A>(x[f + k]);
  return true;
}

template <class S, class A>
bool fold_real(const S* x, size_t len, size_t f, size_t s, A* out, size_t n, RowOp op) {
  if (trivial(x, len, f, s, out, n)) return true;
  if constexpr (std::is_same_v<S, double>) {
    if (op == RowOp::Min) return fold_float_extremes<true>(x, f, s, out, n);
    if (op == RowOp::Max) return fold_float_extremes<false>(x, f, s, out, n);
  }
  if constexpr (std::is_same_v<S, int64_t>) {
    if (op == RowOp::Add) return fold_sums(x, f, s, out, n);
  }
  if constexpr (std::is_same_v<A, int64_t>) {
    if (op == RowOp::Min) return fold_regrouped<LeastOf>(x, f, s, out, n);
    if (op == RowOp::Max) return fold_regrouped<GreatestOf>(x, f, s, out, n);
    if constexpr (std::is_same_v<S, uint8_t>) {
      if (op == RowOp::Add) return fold_regrouped<SumOf>(x, f, s, out, n);
      // A product of bytes 0 and 1 is their least, and never overflows.
      uint8_t lo, hi;
      if (op == RowOp::Mul && (steps::byte_range(x + f * s, n * s, lo, hi), hi <= 1))
        return fold_regrouped<LeastOf>(x, f, s, out, n);
    }
  }
  switch (op) {
    case RowOp::Add: return fold_chains<Add, S, A>(x, f, s, out, n, false);
    case RowOp::Sub: return fold_chains<Sub, S, A>(x, f, s, out, n, false);
    case RowOp::Mul: return fold_chains<Mul, S, A>(x, f, s, out, n, false);
    case RowOp::Min: return fold_chains<Min, S, A>(x, f, s, out, n, false);
    case RowOp::Max: return fold_chains<Max, S, A>(x, f, s, out, n, false);
  }
  return false;
}


// ---- Boolean rows: bytes read as 0 for 0 and 1 for any other byte

// Bytes per native vector.
constexpr size_t VB = RR_LEVEL_NUM == 3 ? 64 : RR_LEVEL_NUM == 2 ? 32 : 16;
typedef uint8_t BV __attribute__((vector_size(VB)));
typedef uint64_t QV __attribute__((vector_size(VB)));

RR_INLINE BV load_bytes(const uint8_t* p) {
  BV v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// Whether any byte of v is not 0.
RR_INLINE bool any_lane(BV v) {
  QV q;
  __builtin_memcpy(&q, &v, sizeof q);
  uint64_t r = 0;
  for (size_t j = 0; j < VB / 8; ++j) r |= q[j];
  return r != 0;
}

// The bytes of v seen as zero (zero) or as non-zero: lanes of 0xff where they
// are.
template <bool zero>
RR_INLINE BV sought_lanes(BV v) {
  if constexpr (zero) return (BV)(v == 0);
  else return v;
}

// The index of the first byte of p[0 .. n) that is 0 (zero) or not 0, else n:
// eight vectors a step, then one, then bytes.
template <bool zero>
size_t first_sought(const uint8_t* p, size_t n) {
  size_t i = 0;
  // The least of the eight vectors holds a 0 where one of them does; their
  // or is not 0 where one of them is not.
  for (; i + 8 * VB <= n; i += 8 * VB) {
    BV m = load_bytes(p + i);
    for (size_t g = 1; g < 8; ++g) {
      const BV v = load_bytes(p + i + g * VB);
      if constexpr (zero) m = v < m ? v : m;
      else m |= v;
    }
    if (any_lane(sought_lanes<zero>(m))) break;
  }
  for (; i + VB <= n; i += VB)
    if (any_lane(sought_lanes<zero>(load_bytes(p + i)))) break;
  for (; i < n; ++i)
    if ((p[i] == 0) == zero) return i;
  return n;
}

// The sum of the 8-bit lanes of v.
RR_INLINE uint64_t lane_total(BV v) {
  QV q;
  __builtin_memcpy(&q, &v, sizeof q);
  uint64_t t = 0;
  for (size_t j = 0; j < VB / 8; ++j) {
    uint64_t x = (q[j] & 0x00ff00ff00ff00ffULL) + ((q[j] >> 8) & 0x00ff00ff00ff00ffULL);
    t += (x * 0x0001000100010001ULL) >> 48;
  }
  return t;
}

// The count of the bytes of p[0 .. n) that are not 0: per lane of a vector,
// in blocks of at most 255 vectors so that no lane wraps.
uint64_t count_nonzero(const uint8_t* p, size_t n) {
  uint64_t total = 0;
  size_t i = 0;
  while (n - i >= VB) {
    const size_t steps = (n - i) / VB < 255 ? (n - i) / VB : 255;
    BV acc{};
    for (size_t k = 0; k < steps; ++k, i += VB) acc -= (BV)(load_bytes(p + i) != 0);
    total += lane_total(acc);
  }
  for (; i < n; ++i) total += p[i] != 0;
  return total;
}

}  // namespace

uint64_t fold_bool_rows_level(const uint8_t* x, size_t count, size_t f, size_t s, int64_t* out, size_t n,
                              BoolRow op) {
  if (n == 0) return 0;
  size_t runs, end;
  if (s == 0 || __builtin_add_overflow(f, n, &runs) || __builtin_mul_overflow(runs, s, &end) || end > count)
    fold_bounds_fault("a Boolean row fold");
  const uint8_t* run = x + f * s;
  uint64_t read = 0;
  for (size_t k = 0; k < n; ++k, run += s) {
    switch (op) {
      case BoolRow::Any: {
        const size_t at = first_sought<false>(run, s);
        out[k] = at < s;
        read += at < s ? at + 1 : s;
        break;
      }
      case BoolRow::All: {
        const size_t at = first_sought<true>(run, s);
        out[k] = at == s;
        read += at < s ? at + 1 : s;
        break;
      }
      case BoolRow::Count:
        out[k] = static_cast<int64_t>(count_nonzero(run, s));
        read += s;
        break;
    }
  }
  return read;
}

namespace {

// Whether every one of the m bytes at p is not 0 (nonzero) or is 0.
template <bool nonzero>
bool settled(const uint8_t* p, size_t m) {
  if constexpr (nonzero) return first_sought<true>(p, m) == m;
  else return first_sought<false>(p, m) == m;
}

// Columns [first, first + len) of n items of w bytes folded by op down the
// items, a block of columns at a time in byte lanes.
template <BoolRow op>
void fold_bool_items_by(const uint8_t* x, size_t n, size_t w, size_t first, size_t len, int64_t* out) {
  constexpr size_t kCols = 1024;
  uint8_t acc[kCols];
  for (size_t c0 = first; c0 < first + len; c0 += kCols) {
    const size_t m = first + len - c0 < kCols ? first + len - c0 : kCols;
    int64_t* o = out + (c0 - first);
    if constexpr (op == BoolRow::Count)
      for (size_t j = 0; j < m; ++j) o[j] = 0;
    for (size_t i0 = 0; i0 < n;) {
      // At most 255 items a pass, so that no count lane wraps.
      const size_t items = op == BoolRow::Count && n - i0 > 255 ? 255 : n - i0;
      for (size_t j = 0; j < m; ++j) acc[j] = op == BoolRow::All ? 1 : 0;
      for (size_t i = i0; i < i0 + items; ++i) {
        const uint8_t* row = x + i * w + c0;
        size_t j = 0;
        for (; j + VB <= m; j += VB) {
          BV a = load_bytes(acc + j), v = load_bytes(row + j);
          if constexpr (op == BoolRow::Any) a |= v;
          else if constexpr (op == BoolRow::All) a &= (BV)(v != 0);
          else a -= (BV)(v != 0);
          __builtin_memcpy(acc + j, &a, sizeof a);
        }
        for (; j < m; ++j) {
          if constexpr (op == BoolRow::Any) acc[j] |= row[j];
          else if constexpr (op == BoolRow::All) acc[j] &= row[j] != 0 ? 0xff : 0;
          else acc[j] += row[j] != 0;
        }
        // An or whose every column holds a 1, or an and whose every column
        // holds a 0, is settled: looked at every 16 items.
        if constexpr (op != BoolRow::Count) {
          if ((i - i0) % 16 == 15 && settled<op == BoolRow::Any>(acc, m)) break;
        }
      }
      if constexpr (op == BoolRow::Count)
        for (size_t j = 0; j < m; ++j) o[j] += acc[j];
      i0 += items;
    }
    if constexpr (op != BoolRow::Count)
      for (size_t j = 0; j < m; ++j) o[j] = acc[j] != 0;
  }
}

}  // namespace

void fold_bool_items_level(const uint8_t* x, size_t count, size_t n, size_t w, size_t first, size_t len,
                           int64_t* out, BoolRow op) {
  size_t cols, whole;
  if (n == 0 || __builtin_add_overflow(first, len, &cols) || cols > w || __builtin_mul_overflow(n, w, &whole) ||
      whole > count)
    fold_bounds_fault("a Boolean item fold");
  switch (op) {
    case BoolRow::Any: return fold_bool_items_by<BoolRow::Any>(x, n, w, first, len, out);
    case BoolRow::All: return fold_bool_items_by<BoolRow::All>(x, n, w, first, len, out);
    case BoolRow::Count: return fold_bool_items_by<BoolRow::Count>(x, n, w, first, len, out);
  }
}

size_t first_byte_level(const uint8_t* p, size_t n, bool zero) {
  return zero ? first_sought<true>(p, n) : first_sought<false>(p, n);
}

namespace {
}  // namespace

bool fold_runs_vectorised_f64(const double* x, size_t len, size_t f, size_t s, double* out, size_t n, RowOp op,
                              const bool&) {
  return fold_real(x, len, f, s, out, n, op);
}
bool fold_runs_vectorised_i64(const int64_t* x, size_t len, size_t f, size_t s, int64_t* out, size_t n, RowOp op,
                              const bool&) {
  return fold_real(x, len, f, s, out, n, op);
}
bool fold_runs_vectorised_bool(const uint8_t* x, size_t len, size_t f, size_t s, int64_t* out, size_t n, RowOp op,
                               const bool&) {
  return fold_real(x, len, f, s, out, n, op);
}
bool fold_runs_vectorised_cx(const Complex* x, size_t len, size_t f, size_t s, Complex* out, size_t n, RowOp op,
                             const bool& check_nan) {
  if (trivial(x, len, f, s, out, n)) return true;
  const bool check = check_nan;
  switch (op) {
    case RowOp::Add: return fold_chains<Add, Complex, Complex>(x, f, s, out, n, check);
    case RowOp::Sub: return fold_chains<Sub, Complex, Complex>(x, f, s, out, n, check);
    case RowOp::Mul: return fold_chains<Mul, Complex, Complex>(x, f, s, out, n, check);
    default: return false;  // complex runs take + - * only
  }
}

}  // namespace rarare::verb::RR_LEVEL_NS
