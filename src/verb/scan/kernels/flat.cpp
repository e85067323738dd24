// Flat scans: one source, built once per processor level.
//
// Items of one element are one serial chain, one element per step; the
// chain entries run one piece of a list from the running value before it
// (the pieces of a list held in chunks). Wider
// items keep a running row, updated across its elements in generic vectors
// (GCC vector extensions) of the level's native width, two 64-bit lanes below
// v3, four at v3, eight at v4; the elements past the last whole vector take
// the same step one at a time. Each column is its own chain in scan order, so
// every width gives the same bits. Everything here stays inside the level's
// namespace and calls only compiler builtins.
//
// Tests: a float sum, difference or product that made a NaN stays NaN along
// its column, so those scans fail exactly when a value of the last item is
// NaN (n >= 2); the integer steps OR their overflow into a sticky mark; the
// complex product, whose zero absorbs a NaN, marks every NaN it makes.
#include <type_traits>

#include "verb/scan/flat.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace rarare::verb::RR_LEVEL_NS {
namespace {

#define RR_INLINE inline __attribute__((always_inline))

constexpr int W = RR_LEVEL_NUM == 3 ? 8 : RR_LEVEL_NUM == 2 ? 4 : 2;

typedef double DV __attribute__((vector_size(8 * W)));
typedef int64_t IV __attribute__((vector_size(8 * W)));
typedef uint64_t UV __attribute__((vector_size(8 * W)));
typedef uint8_t BV __attribute__((vector_size(W)));

template <class T>
using VecOf = std::conditional_t<std::is_same_v<T, double>, DV, IV>;

// W source elements as W lanes of the result type.
template <class T, class S>
RR_INLINE VecOf<T> load_as(const S* p) {
  if constexpr (std::is_same_v<S, uint8_t>) {
    BV b;
    __builtin_memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, VecOf<T>);
  } else if constexpr (std::is_same_v<S, T>) {
    VecOf<T> v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  } else {
    IV v;
    __builtin_memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, DV);
  }
}
template <class T>
RR_INLINE VecOf<T> load(const T* p) {
  return load_as<T>(p);
}
template <class V, class T>
RR_INLINE void store(T* p, V v) {
  __builtin_memcpy(p, &v, sizeof v);
}

template <class X> struct UnsignedOf;
template <> struct UnsignedOf<int64_t> { using type = uint64_t; };
template <> struct UnsignedOf<IV> { using type = UV; };

// Steps: step(l, r, mark), l the left operand. Every step takes the same form
// on one element (X a scalar) and on W lanes (X a vector); mark collects the
// integer overflows in its sign bits.
struct FAdd {
  template <class X, class M>
  static RR_INLINE X step(X l, X r, M&) { return l + r; }
};
struct FSub {
  template <class X, class M>
  static RR_INLINE X step(X l, X r, M&) { return l - r; }
};
struct FMul {
  template <class X, class M>
  static RR_INLINE X step(X l, X r, M&) { return l * r; }
};
// A NaN left operand gives the right one; ties keep the left.
struct FMin {
  template <class X, class M>
  static RR_INLINE X step(X l, X r, M&) { return ((r < l) | (l != l)) ? r : l; }
};
struct FMax {
  template <class X, class M>
  static RR_INLINE X step(X l, X r, M&) { return ((r > l) | (l != l)) ? r : l; }
};

struct IAdd {
  template <class X, class M>
  static RR_INLINE X step(X l, X r, M& mark) {
    using U = typename UnsignedOf<X>::type;
    X s = (X)((U)l + (U)r);
    mark |= (l ^ s) & (r ^ s);
    return s;
  }
};
struct ISub {
  template <class X, class M>
  static RR_INLINE X step(X l, X r, M& mark) {
    using U = typename UnsignedOf<X>::type;
    X s = (X)((U)l - (U)r);
    mark |= (l ^ r) & (l ^ s);
    return s;
  }
};
struct IMul {
  static RR_INLINE int64_t step(int64_t l, int64_t r, int64_t& mark) {
    int64_t z;
    mark |= -static_cast<int64_t>(__builtin_mul_overflow(l, r, &z));
    return z;
  }
  static RR_INLINE IV step(IV l, IV r, IV& mark) {
    IV z;
    for (int j = 0; j < W; ++j) {
      int64_t e, m = 0;
      e = step(static_cast<int64_t>(l[j]), static_cast<int64_t>(r[j]), m);
      z[j] = e;
      mark[j] |= m;
    }
    return z;
  }
};
struct IMin {
  template <class X, class M>
  static RR_INLINE X step(X l, X r, M&) { return (r < l) ? r : l; }
};
struct IMax {
  template <class X, class M>
  static RR_INLINE X step(X l, X r, M&) { return (r > l) ? r : l; }
};

// The zero-absorbing product: +0 when one factor is a zero and the other
// infinite or NaN (u - u is 0 exactly when u is finite), else u * v.
template <class X>
RR_INLINE X zsp(X u, X v) {
  return (((u == 0.0) & ((v - v) != 0.0)) | ((v == 0.0) & ((u - u) != 0.0))) ? X{} : u * v;
}

// The complex product over W / 2 interleaved pairs (re, im): re z(a.re, b.re)
// - z(a.im, b.im), im z(a.re, b.im) + z(a.im, b.re).
struct CMul {
  static RR_INLINE DV step(DV a, DV b, IV& mark) {
    IV re_dup, im_dup, swap, join;
    for (int j = 0; j < W; ++j) {
      re_dup[j] = j & ~1;
      im_dup[j] = j | 1;
      swap[j] = j ^ 1;
      join[j] = (j & 1) ? W + j : j;
    }
    DV t1 = zsp(__builtin_shuffle(a, re_dup), b);
    DV t2 = zsp(__builtin_shuffle(a, im_dup), __builtin_shuffle(b, swap));
    DV z = __builtin_shuffle(t1 - t2, t1 + t2, join);
    mark |= (z != z);
    return z;
  }
  static RR_INLINE Complex step(Complex a, Complex b, int64_t& mark) {
    Complex z{zsp(a.re, b.re) - zsp(a.im, b.im), zsp(a.re, b.im) + zsp(a.im, b.re)};
    mark |= -static_cast<int64_t>((z.re != z.re) | (z.im != z.im));
    return z;
  }
};

// The complex sum and difference, part by part, as the float scans of the
// pairs make them.
struct CAdd {
  static RR_INLINE Complex step(Complex a, Complex b, int64_t&) { return Complex{a.re + b.re, a.im + b.im}; }
};
struct CSub {
  static RR_INLINE Complex step(Complex a, Complex b, int64_t&) { return Complex{a.re - b.re, a.im - b.im}; }
};

template <class Op, class X, class M>
RR_INLINE X combine(X run, X x, bool suffix, M& mark) {
  return suffix ? Op::step(x, run, mark) : Op::step(run, x, mark);
}

// Items of one element: one chain in scan order, from the first element, or
// with `carry` from the running value before this run of the list.
template <class T, class S, class Op>
void scan_list(const S* x, size_t n, bool suffix, T* out, int64_t& mark, const T* carry = nullptr) {
  if (!suffix) {
    size_t i = 0;
    T acc = carry ? *carry : static_cast<T>(x[i++]);
    if (!carry) out[0] = acc;
    for (; i < n; ++i) out[i] = acc = Op::step(acc, static_cast<T>(x[i]), mark);
  } else {
    size_t i = n;
    T acc = carry ? *carry : static_cast<T>(x[--i]);
    if (!carry) out[i] = acc;
    while (i-- > 0) out[i] = acc = Op::step(static_cast<T>(x[i]), acc, mark);
  }
}

// The prefix scan of subtraction over a list: the odd elements subtracted,
// the even ones added. With `carry`, a run of the list from the running
// value before it, its first element odd in the whole list when `odd`.
template <class T, class S, class AddOp, class SubOp>
void alternate_list(const S* x, size_t n, T* out, int64_t& mark, const T* carry = nullptr, bool odd = false) {
  size_t i = 0;
  T acc;
  if (carry) {
    acc = *carry;
    if (!odd && n > 0) out[i++] = acc = AddOp::step(acc, static_cast<T>(x[0]), mark);
  } else {
    out[i++] = acc = static_cast<T>(x[0]);
  }
  for (; i + 1 < n; i += 2) {
    out[i] = acc = SubOp::step(acc, static_cast<T>(x[i]), mark);
    out[i + 1] = acc = AddOp::step(acc, static_cast<T>(x[i + 1]), mark);
  }
  if (i < n) out[i] = SubOp::step(acc, static_cast<T>(x[i]), mark);
}

// The first item in scan order, converted, into the row and its place.
template <class T, class S>
void first_item(const S* x, size_t count, T* row, T* dst) {
  size_t j = 0;
  for (; j + W <= count; j += W) {
    auto v = load_as<T>(x + j);
    store(row + j, v);
    store(dst + j, v);
  }
  for (; j < count; ++j) dst[j] = row[j] = static_cast<T>(x[j]);
}

// One item combined into the row, the row written to the item's place.
template <class T, class S, class Op>
void next_item(const S* x, size_t count, bool suffix, T* row, T* dst, IV& lanes, int64_t& mark) {
  size_t j = 0;
  for (; j + 2 * W <= count; j += 2 * W) {
    auto a = combine<Op>(load(row + j), load_as<T>(x + j), suffix, lanes);
    auto b = combine<Op>(load(row + j + W), load_as<T>(x + j + W), suffix, lanes);
    store(row + j, a);
    store(row + j + W, b);
    store(dst + j, a);
    store(dst + j + W, b);
  }
  for (; j + W <= count; j += W) {
    auto a = combine<Op>(load(row + j), load_as<T>(x + j), suffix, lanes);
    store(row + j, a);
    store(dst + j, a);
  }
  for (; j < count; ++j) dst[j] = row[j] = combine<Op>(row[j], static_cast<T>(x[j]), suffix, mark);
}

// Items of count >= 2 elements through the running row. AltSub takes Sub
// for the odd items and Add for the even ones.
template <class T, class S, class Op, class AddOp = Op>
int64_t scan_rows(const S* x, size_t n, size_t count, bool suffix, T* out, T* row) {
  IV lanes{};
  int64_t mark = 0;
  const size_t first = suffix ? n - 1 : 0;
  first_item(x + first * count, count, row, out + first * count);
  for (size_t k = 1; k < n; ++k) {
    const size_t i = suffix ? n - 1 - k : k;
    if constexpr (std::is_same_v<Op, AddOp>)
      next_item<T, S, Op>(x + i * count, count, suffix, row, out + i * count, lanes, mark);
    else if (i % 2 == 0)
      next_item<T, S, AddOp>(x + i * count, count, false, row, out + i * count, lanes, mark);
    else
      next_item<T, S, Op>(x + i * count, count, false, row, out + i * count, lanes, mark);
  }
  for (int j = 0; j < W; ++j) mark |= lanes[j];
  return mark;
}

// Whether any of the first m values is NaN.
RR_INLINE bool any_nan(const double* v, size_t m) {
  IV lanes{};
  size_t j = 0;
  for (; j + W <= m; j += W) {
    DV a = load(v + j);
    lanes |= (a != a);
  }
  int64_t any = 0;
  for (int k = 0; k < W; ++k) any |= lanes[k];
  for (; j < m; ++j) any |= v[j] != v[j];
  return any != 0;
}

RR_INLINE bool in_bounds(size_t len, uint64_t n, uint64_t count) {
  return n != 0 && (count == 0 || n <= len / count);
}

// The scan of one step, on either path. Integer steps fail on a mark.
template <class T, class S, class Op, class AddOp = Op>
int64_t scan_any(const S* x, size_t n, size_t count, bool suffix, T* out, T* row) {
  if (count == 0) return 0;
  if (count != 1) return scan_rows<T, S, Op, AddOp>(x, n, count, suffix, out, row);
  int64_t mark = 0;
  if constexpr (std::is_same_v<Op, AddOp>) scan_list<T, S, Op>(x, n, suffix, out, mark);
  else alternate_list<T, S, AddOp, Op>(x, n, out, mark);
  return mark;
}

// Float results: Add, Sub, Mul and AltSub fail on a NaN in the last item in
// scan order (the row, or the last value of a list) once a step was made.
template <class S>
ScanStatus float_scan(const S* x, size_t len, uint64_t n, uint64_t count, bool suffix, ScanOp op, double* out,
                      double* row) {
  if (!in_bounds(len, n, count)) return ScanStatus::Bounds;
  switch (op) {
    case ScanOp::Add: scan_any<double, S, FAdd>(x, n, count, suffix, out, row); break;
    case ScanOp::Sub: scan_any<double, S, FSub>(x, n, count, suffix, out, row); break;
    case ScanOp::Mul: scan_any<double, S, FMul>(x, n, count, suffix, out, row); break;
    case ScanOp::AltSub: scan_any<double, S, FSub, FAdd>(x, n, count, false, out, row); break;
    case ScanOp::Min: scan_any<double, S, FMin>(x, n, count, suffix, out, row); return ScanStatus::Done;
    case ScanOp::Max: scan_any<double, S, FMax>(x, n, count, suffix, out, row); return ScanStatus::Done;
  }
  if (n < 2 || count == 0) return ScanStatus::Done;
  const uint64_t last = (op == ScanOp::AltSub || !suffix) ? n - 1 : 0;
  return any_nan(out + last * count, count) ? ScanStatus::Failed : ScanStatus::Done;
}

template <class S>
ScanStatus integer_scan(const S* x, size_t len, uint64_t n, uint64_t count, bool suffix, ScanOp op, int64_t* out,
                        int64_t* row) {
  if (!in_bounds(len, n, count)) return ScanStatus::Bounds;
  int64_t mark = 0;
  switch (op) {
    case ScanOp::Add: mark = scan_any<int64_t, S, IAdd>(x, n, count, suffix, out, row); break;
    case ScanOp::Sub: mark = scan_any<int64_t, S, ISub>(x, n, count, suffix, out, row); break;
    case ScanOp::Mul: mark = scan_any<int64_t, S, IMul>(x, n, count, suffix, out, row); break;
    case ScanOp::AltSub: mark = scan_any<int64_t, S, ISub, IAdd>(x, n, count, false, out, row); break;
    case ScanOp::Min: scan_any<int64_t, S, IMin>(x, n, count, suffix, out, row); break;
    case ScanOp::Max: scan_any<int64_t, S, IMax>(x, n, count, suffix, out, row); break;
  }
  return mark < 0 ? ScanStatus::Failed : ScanStatus::Done;
}

// One run of a list, carried on from the running value before it (none: the
// list's first run): the integer overflow mark.
template <class T, class S>
int64_t chain_scan(const S* x, size_t n, bool suffix, ScanOp op, const T* carry, bool odd, T* out) {
  if (n == 0) return 0;
  int64_t mark = 0;
  constexpr bool F = std::is_same_v<T, double>, C = std::is_same_v<T, Complex>;
  using Add = std::conditional_t<C, CAdd, std::conditional_t<F, FAdd, IAdd>>;
  using Sub = std::conditional_t<C, CSub, std::conditional_t<F, FSub, ISub>>;
  using Mul = std::conditional_t<C, CMul, std::conditional_t<F, FMul, IMul>>;
  switch (op) {
    case ScanOp::Add: scan_list<T, S, Add>(x, n, suffix, out, mark, carry); break;
    case ScanOp::Sub: scan_list<T, S, Sub>(x, n, suffix, out, mark, carry); break;
    case ScanOp::Mul: scan_list<T, S, Mul>(x, n, suffix, out, mark, carry); break;
    case ScanOp::AltSub: alternate_list<T, S, Add, Sub>(x, n, out, mark, carry, odd); break;
    case ScanOp::Min:
    case ScanOp::Max:
      if constexpr (!C) {
        if (op == ScanOp::Min) scan_list<T, S, std::conditional_t<F, FMin, IMin>>(x, n, suffix, out, mark, carry);
        else scan_list<T, S, std::conditional_t<F, FMax, IMax>>(x, n, suffix, out, mark, carry);
      }
      break;
  }
  return mark;
}

// The complex product: lists one pair per step, rows W / 2 pairs a vector.
int64_t complex_product(const Complex* x, size_t n, size_t count, bool suffix, Complex* out, Complex* row) {
  int64_t mark = 0;
  if (count == 1) {
    scan_list<Complex, Complex, CMul>(x, n, suffix, out, mark);
    return mark;
  }
  constexpr size_t P = W / 2;
  const size_t first = suffix ? n - 1 : 0;
  for (size_t j = 0; j < count; ++j) out[first * count + j] = row[j] = x[first * count + j];
  IV lanes{};
  for (size_t k = 1; k < n; ++k) {
    const size_t i = suffix ? n - 1 - k : k;
    const Complex* item = x + i * count;
    Complex* dst = out + i * count;
    size_t j = 0;
    for (; j + P <= count; j += P) {
      DV z = combine<CMul>(load(&row[j].re), load(&item[j].re), suffix, lanes);
      store(&row[j].re, z);
      store(&dst[j].re, z);
    }
    for (; j < count; ++j) dst[j] = row[j] = combine<CMul>(row[j], item[j], suffix, mark);
  }
  for (int j = 0; j < W; ++j) mark |= lanes[j];
  return mark;
}

}  // namespace

ScanStatus scan_flat_f64(const double* src, size_t len, uint64_t n, uint64_t count, uint8_t suffix, ScanOp op,
                         double* out, double* row) {
  return float_scan(src, len, n, count, suffix != 0, op, out, row);
}

ScanStatus scan_flat_f64_from_i64(const int64_t* src, size_t len, uint64_t n, uint64_t count, uint8_t suffix,
                                  ScanOp op, double* out, double* row) {
  return float_scan(src, len, n, count, suffix != 0, op, out, row);
}

ScanStatus scan_flat_f64_from_bool(const uint8_t* src, size_t len, uint64_t n, uint64_t count, uint8_t suffix,
                                   ScanOp op, double* out, double* row) {
  return float_scan(src, len, n, count, suffix != 0, op, out, row);
}

ScanStatus scan_flat_i64(const int64_t* src, size_t len, uint64_t n, uint64_t count, uint8_t suffix, ScanOp op,
                         int64_t* out, int64_t* row) {
  return integer_scan(src, len, n, count, suffix != 0, op, out, row);
}

ScanStatus scan_flat_i64_from_bool(const uint8_t* src, size_t len, uint64_t n, uint64_t count, uint8_t suffix,
                                   ScanOp op, int64_t* out, int64_t* row) {
  return integer_scan(src, len, n, count, suffix != 0, op, out, row);
}

int64_t scan_chain_f64(const double* src, size_t n, uint8_t suffix, ScanOp op, const double* carry, uint8_t odd,
                       double* out) {
  return chain_scan(src, n, suffix != 0, op, carry, odd != 0, out);
}

int64_t scan_chain_f64_from_i64(const int64_t* src, size_t n, uint8_t suffix, ScanOp op, const double* carry,
                                uint8_t odd, double* out) {
  return chain_scan(src, n, suffix != 0, op, carry, odd != 0, out);
}

int64_t scan_chain_f64_from_bool(const uint8_t* src, size_t n, uint8_t suffix, ScanOp op, const double* carry,
                                 uint8_t odd, double* out) {
  return chain_scan(src, n, suffix != 0, op, carry, odd != 0, out);
}

int64_t scan_chain_i64(const int64_t* src, size_t n, uint8_t suffix, ScanOp op, const int64_t* carry, uint8_t odd,
                       int64_t* out) {
  return chain_scan(src, n, suffix != 0, op, carry, odd != 0, out);
}

int64_t scan_chain_i64_from_bool(const uint8_t* src, size_t n, uint8_t suffix, ScanOp op, const int64_t* carry,
                                 uint8_t odd, int64_t* out) {
  return chain_scan(src, n, suffix != 0, op, carry, odd != 0, out);
}

int64_t scan_chain_cx(const Complex* src, size_t n, uint8_t suffix, ScanOp op, const Complex* carry, uint8_t odd,
                      Complex* out) {
  return chain_scan(src, n, suffix != 0, op, carry, odd != 0, out);
}

// Sums and differences are those of the parts: the float scans of the pairs
// as items of 2 * count doubles.
ScanStatus scan_flat_cx(const Complex* src, size_t len, uint64_t n, uint64_t count, uint8_t suffix,
                        uint8_t check_nan, ScanOp op, Complex* out, Complex* row) {
  if (!in_bounds(len, n, count)) return ScanStatus::Bounds;
  ScanStatus s = ScanStatus::Done;
  switch (op) {
    case ScanOp::Add:
    case ScanOp::Sub:
    case ScanOp::AltSub: {
      double pair[2];  // the running row of a list
      s = float_scan(reinterpret_cast<const double*>(src), 2 * n * count, n, 2 * count, suffix != 0, op,
                     reinterpret_cast<double*>(out), count == 1 ? pair : reinterpret_cast<double*>(row));
      break;
    }
    case ScanOp::Mul:
      if (count != 0 && complex_product(src, n, count, suffix != 0, out, row) != 0) s = ScanStatus::Failed;
      break;
    default: return ScanStatus::Failed;  // no complex minimum or maximum
  }
  return (s == ScanStatus::Failed && !check_nan) ? ScanStatus::Done : s;
}

}  // namespace rarare::verb::RR_LEVEL_NS
