// Eight-lane folds of flat runs: one source, built once per processor level.
//
// The eight lanes are held in generic vectors (GCC vector extensions) of the
// level's native width: eight doubles in one AVX-512 register at v4, two AVX
// registers of four at v3, four SSE registers of two below. Lane j sees
// exactly the operations of a scalar loop over lane j, so every level gives
// the same bits. A list held in pieces is folded in the same order through
// an accessor that finds each block where it lies (copied out when it spans
// two pieces). Everything here stays inside the level's namespace and calls
// only compiler builtins, so no other level's code can be linked in.
#include <type_traits>

#include "verb/reduce/fold_lanes.h"
#include "verb/reduce/kernels/steps.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace rarare::verb::RR_LEVEL_NS {
namespace {

#define RR_INLINE inline __attribute__((always_inline))

// W lanes per native vector, G vectors for the eight lanes.
constexpr int W = RR_LEVEL_NUM == 3 ? 8 : RR_LEVEL_NUM == 2 ? 4 : 2;
constexpr int G = 8 / W;

typedef double DV __attribute__((vector_size(8 * W)));
typedef int64_t IV __attribute__((vector_size(8 * W)));
typedef uint64_t UV __attribute__((vector_size(8 * W)));

// Failure marks: nonzero means failed, in a scalar or in any lane.
RR_INLINE bool marked(int64_t bad) { return bad != 0; }
RR_INLINE bool marked(IV bad) {
  int64_t any = 0;
  for (int j = 0; j < W; ++j) any |= bad[j];
  return any != 0;
}

// W consecutive elements as one vector.
RR_INLINE DV load_w(const double* p) {
  DV v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
RR_INLINE IV load_w(const int64_t* p) {
  IV v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// Float steps. A NaN that a sum or product makes stays NaN through every later
// sum or product of its lane and of the result, so Add and Mul record nothing:
// the fold fails exactly when it made a step and its result is NaN.
struct AddF64 {
  using S = double;
  using V = double;
  using L = DV;
  template <class X, class B>
  static RR_INLINE X step(X v, X acc, B&) { return v + acc; }
};
struct MulF64 {
  using S = double;
  using V = double;
  using L = DV;
  template <class X, class B>
  static RR_INLINE X step(X v, X acc, B&) { return v * acc; }
};
// A NaN operand is skipped; ties yield the incoming value.
struct MinF64 {
  using S = double;
  using V = double;
  using L = DV;
  template <class X, class B>
  static RR_INLINE X step(X v, X acc, B&) { return ((v != v) | (acc < v)) ? acc : v; }
};
struct MaxF64 {
  using S = double;
  using V = double;
  using L = DV;
  template <class X, class B>
  static RR_INLINE X step(X v, X acc, B&) { return ((v != v) | (acc > v)) ? acc : v; }
};

template <class X> struct UnsignedOf;
template <> struct UnsignedOf<int64_t> { using type = uint64_t; };
template <> struct UnsignedOf<IV> { using type = UV; };

// Integer steps keep the wrapped value after an overflow. The lanes take the
// sum alone: the product has its own loop and the extremes take any grouping.
struct AddI64 {
  using S = int64_t;
  using V = int64_t;
  using L = IV;
  template <class X>
  static RR_INLINE X step(X v, X acc, X& bad) {
    using U = typename UnsignedOf<X>::type;
    X s = (X)((U)v + (U)acc);
    bad |= ((v ^ s) & (acc ^ s)) >> 63;
    return s;
  }
};
struct MulI64 {
  static RR_INLINE int64_t step(int64_t v, int64_t acc, int64_t& bad) {
    int64_t r;
    bad |= static_cast<int64_t>(__builtin_mul_overflow(v, acc, &r));
    return r;
  }
};
struct MinI64 {
  static RR_INLINE int64_t step(int64_t v, int64_t acc, int64_t&) { return (v < acc) ? v : acc; }
};
struct MaxI64 {
  static RR_INLINE int64_t step(int64_t v, int64_t acc, int64_t&) { return (v > acc) ? v : acc; }
};

// Complex values as a pair of parts: one complex number, or eight lanes.
template <class X>
struct Parts {
  X re, im;
};

// The zero-absorbing real product: a zero of either sign times an infinite or
// NaN factor is +0 (u - u is 0 exactly when u is finite).
template <class X>
RR_INLINE X absorbing_mul(X u, X v) {
  auto absorb = ((u == 0.0) & ((v - v) != 0.0)) | ((v == 0.0) & ((u - u) != 0.0));
  return absorb ? X{} : u * v;
}

// check is all ones while NaN parts fail, else 0.
struct AddCx {
  using S = Complex;
  using V = Parts<double>;
  using L = Parts<DV>;
  int64_t check;
  template <class X, class B>
  RR_INLINE Parts<X> step(Parts<X> v, Parts<X> acc, B& bad) const {
    Parts<X> r{v.re + acc.re, v.im + acc.im};
    bad |= check & ((r.re != r.re) | (r.im != r.im));
    return r;
  }
};
// acc times v, as complex::mul(acc, v) forms it.
struct MulCx {
  using S = Complex;
  using V = Parts<double>;
  using L = Parts<DV>;
  int64_t check;
  template <class X, class B>
  RR_INLINE Parts<X> step(Parts<X> v, Parts<X> acc, B& bad) const {
    Parts<X> r{absorbing_mul(acc.re, v.re) - absorbing_mul(acc.im, v.im),
               absorbing_mul(acc.re, v.im) + absorbing_mul(v.re, acc.im)};
    bad |= check & ((r.re != r.re) | (r.im != r.im));
    return r;
  }
};

// Minimum and maximum: the folds whose lanes do not depend on how the blocks
// are grouped, so long as the groups keep their order.
template <class Op>
constexpr bool extremum = std::is_same_v<Op, MinF64> || std::is_same_v<Op, MaxF64>;

// Loading one element, or W lanes, as the accumulator type.
template <class Op>
RR_INLINE typename Op::V load1(const typename Op::S* p) {
  if constexpr (std::is_same_v<typename Op::S, Complex>) {
    return {p->re, p->im};
  } else {
    return static_cast<typename Op::V>(*p);
  }
}
template <class Op>
RR_INLINE typename Op::L load_lanes(const typename Op::S* p) {
  if constexpr (std::is_same_v<typename Op::S, Complex>) {
    IV even, odd;
    for (int j = 0; j < W; ++j) {
      even[j] = 2 * j;
      odd[j] = 2 * j + 1;
    }
    const double* d = &p->re;
    DV a = load_w(d), b = load_w(d + W);
    return {__builtin_shuffle(a, b, even), __builtin_shuffle(a, b, odd)};
  } else {
    return load_w(p);
  }
}
// Lane j of the eight.
template <class Op>
RR_INLINE typename Op::V lane_at(const typename Op::L (&l)[G], int j) {
  if constexpr (std::is_same_v<typename Op::S, Complex>) {
    return {l[j / W].re[j % W], l[j / W].im[j % W]};
  } else {
    return l[j / W][j % W];
  }
}

// The slice fold: below 64 elements one loop from the right starting from the
// last element; from 64, eight lanes seeded with the last eight elements, the
// blocks of eight before them folded in from the right lane by lane, the lanes
// combined from the eighth down to the first, then the leading n mod 8
// elements folded in from the right. failed is set when any step failed.
// at(i) is the address of elements i to i + 7 (to n - 1 at the end) in a row;
// at.blocks(i, room) that of the block of eight at i, room the count of blocks
// from it down (it, i - 8, ...) that lie in a row below it.
template <class Op, class At>
typename Op::V fold_run_at(At&& at, size_t n, const Op& op, bool& failed) {
  using V = typename Op::V;
  int64_t bad = 0;
  if (n < 64) {
    V acc = load1<Op>(at(n - 1));
    for (size_t i = n - 1; i > 0; --i) acc = op.step(load1<Op>(at(i - 1)), acc, bad);
    failed = marked(bad);
    return acc;
  }
  const size_t head = n % 8;
  const size_t blocks = n / 8;
  typename Op::L lane[G];
  IV lane_bad[G];
  for (int g = 0; g < G; ++g) {
    lane[g] = load_lanes<Op>(at(n - 8 + g * W));
    lane_bad[g] = IV{};
  }
  if constexpr (extremum<Op>) {
    // Minimum and maximum (the earliest of equal values, NaN passed over) are
    // associative, so each lane is folded from its first block forwards,
    // which the memory streams best: two consecutive stretches of blocks side
    // by side, the second joined to the right of the first.
    auto at_block = [&](size_t b, int g) { return load_lanes<Op>(at(head + 8 * b + g * W)); };
    const size_t len = blocks / 2;
    typename Op::L one[G], two[G];
    for (int g = 0; g < G; ++g) {
      one[g] = at_block(0, g);
      two[g] = at_block(len, g);
    }
    for (size_t j = 1; j < len; ++j)
      for (int g = 0; g < G; ++g) {
        one[g] = op.step(one[g], at_block(j, g), lane_bad[g]);
        two[g] = op.step(two[g], at_block(len + j, g), lane_bad[g]);
      }
    for (size_t b = 2 * len; b < blocks; ++b)
      for (int g = 0; g < G; ++g) two[g] = op.step(two[g], at_block(b, g), lane_bad[g]);
    for (int g = 0; g < G; ++g) lane[g] = op.step(one[g], two[g], lane_bad[g]);
  } else {
    for (size_t k = blocks - 1; k > 0;) {
      // The blocks from block k down that lie in a row: room of them.
      size_t room;
      const typename Op::S* top = at.blocks(head + 8 * (k - 1), room);
      const size_t stop = room >= k ? 0 : k - room;
      for (size_t j = 0; k > stop; --k, ++j) {
        const typename Op::S* block = top - 8 * j;
        for (int g = 0; g < G; ++g) lane[g] = op.step(load_lanes<Op>(block + g * W), lane[g], lane_bad[g]);
      }
    }
  }
  V acc = lane_at<Op>(lane, 7);
  for (int j = 6; j >= 0; --j) acc = op.step(lane_at<Op>(lane, j), acc, bad);
  for (size_t i = head; i > 0; --i) acc = op.step(load1<Op>(at(i - 1)), acc, bad);
  bool lanes_failed = false;
  for (int g = 0; g < G; ++g) lanes_failed |= marked(lane_bad[g]);
  failed = marked(bad) || lanes_failed;
  return acc;
}

// A list in one piece.
template <class S>
struct RowAt {
  const S* x;
  RR_INLINE const S* operator()(size_t i) const { return x + i; }
  RR_INLINE const S* blocks(size_t i, size_t& room) const {
    room = i / 8 + 1;
    return x + i;
  }
};

template <class Op>
typename Op::V fold_run(const typename Op::S* x, size_t n, const Op& op, bool& failed) {
  return fold_run_at(RowAt<typename Op::S>{x}, n, op, failed);
}

// The addresses of a list held in pieces, for fold_run_at: in place where
// the eight elements lie in one piece, else copied out. The folds read it
// from the right, so the piece is found by walking from the last one found.
template <class S>
struct PieceAt {
  const S* const* parts;
  const size_t* starts;  // each piece's first index; starts[count] is n
  size_t count;
  size_t c;
  S copy[8];
  const S* operator()(size_t i) {
    while (i < starts[c]) --c;
    while (i >= starts[c + 1]) ++c;
    const size_t want = starts[count] - i < 8 ? starts[count] - i : 8;
    if (i + want <= starts[c + 1]) return parts[c] + (i - starts[c]);
    for (size_t k = 0, p = c; k < want; ++k) {
      while (i + k >= starts[p + 1]) ++p;
      copy[k] = parts[p][i + k - starts[p]];
    }
    return copy;
  }
  const S* blocks(size_t i, size_t& room) {
    const S* p = (*this)(i);
    room = p == copy ? 1 : (i - starts[c]) / 8 + 1;
    return p;
  }
};

// Integer products in the lane order, as eight scalar chains whose overflow
// flags the processor gives; at as for fold_run_at.
template <class At>
LaneI64 product_lanes(At&& at, size_t n) {
  bool bad = false;
  auto mul = [&bad](int64_t v, int64_t acc) {
    int64_t r;
    bad |= __builtin_mul_overflow(v, acc, &r);
    return r;
  };
  int64_t acc = *at(n - 1);
  size_t head = n - 1;
  if (n >= 64) {
    head = n % 8;
    int64_t lane[8];
    const auto* last = at(n - 8);
    for (int j = 0; j < 8; ++j) lane[j] = last[j];
    for (size_t k = n / 8 - 1; k > 0; --k) {
      const auto* block = at(head + 8 * (k - 1));
      for (int j = 0; j < 8; ++j) lane[j] = mul(block[j], lane[j]);
    }
    acc = lane[7];
    for (int j = 6; j >= 0; --j) acc = mul(lane[j], acc);
  }
  for (size_t i = head; i > 0; --i) acc = mul(*at(i - 1), acc);
  return {!bad, acc};
}

RR_INLINE int64_t check_mask(bool nan_check) { return nan_check ? -1 : 0; }

// The complex sum in the lane order, at as for fold_run_at. The parts of the
// eight lanes are sixteen independent float lanes, so each block is sixteen
// doubles added in place. A NaN part that a sum makes stays NaN through every
// later sum, so the NaN check looks at the value alone.
template <class At>
LaneCx sum_complex(At&& at, size_t n, bool nan_check) {
  const Complex* end = at(n - 1);
  Parts<double> r{end->re, end->im};
  auto take = [&r](const Complex* z) { r = Parts<double>{z->re + r.re, z->im + r.im}; };
  size_t head = n;
  if (n >= 64) {
    constexpr int G2 = 16 / W;
    head = n % 8;
    DV lane[G2];
    const double* last = &at(n - 8)->re;
    for (int g = 0; g < G2; ++g) lane[g] = load_w(last + g * W);
    for (size_t k = n / 8 - 1; k > 0;) {
      // The blocks from block k down that lie in a row: room of them.
      size_t room;
      const double* top = &at.blocks(head + 8 * (k - 1), room)->re;
      const size_t stop = room >= k ? 0 : k - room;
      for (size_t j = 0; k > stop; --k, ++j) {
        const double* block = top - 16 * j;
        for (int g = 0; g < G2; ++g) lane[g] = load_w(block + g * W) + lane[g];
      }
    }
    double part[16];
    __builtin_memcpy(part, lane, sizeof part);
    r = Parts<double>{part[14], part[15]};
    for (int j = 6; j >= 0; --j) r = Parts<double>{part[2 * j] + r.re, part[2 * j + 1] + r.im};
  }
  for (size_t i = head - (n < 64); i > 0; --i) take(at(i - 1));
  const bool nan = (r.re != r.re) | (r.im != r.im);
  return {n < 2 || !(nan_check && nan), Complex{r.re, r.im}};
}

// The complex fold at as for fold_run_at: Add and Mul only.
template <class At>
LaneCx fold_complex_at(At&& at, size_t n, FoldOp op, bool nan_check) {
  bool failed = false;
  Parts<double> v{0.0, 0.0};
  switch (op) {
    case FoldOp::Add: return sum_complex(at, n, nan_check);
    case FoldOp::Mul: v = fold_run_at(at, n, MulCx{check_mask(nan_check)}, failed); break;
    default: return {false, Complex{}};  // complex folds take Add and Mul only
  }
  return {!failed, Complex{v.re, v.im}};
}

}  // namespace

LaneF64 fold_pieces_vectorised_f64(const double* const* parts, const size_t* starts, size_t count, FoldOp op) {
  bool failed = false;
  const size_t n = starts[count];
  PieceAt<double> at{parts, starts, count, count - 1, {}};
  if (op == FoldOp::Min || op == FoldOp::Max) {
    // The pieces' extremes; a nonzero one has the same bits in any order,
    // else the lanes' order over the pieces.
    const bool most = op == FoldOp::Max;
    const double start = most ? -__builtin_inf() : __builtin_inf();
    double r = start;
    for (size_t c = 0; c < count; ++c) {
      const size_t m = starts[c + 1] - starts[c];
      if (m == 0) continue;
      double e;
      if (most) steps::float_extreme<true, DV>(parts[c], m, e);
      else steps::float_extreme<false, DV>(parts[c], m, e);
      r = most ? (e > r ? e : r) : (e < r ? e : r);
    }
    if (r != 0.0 && r != start) return {true, r};
    return {true, most ? fold_run_at(at, n, MaxF64{}, failed) : fold_run_at(at, n, MinF64{}, failed)};
  }
  double v = op == FoldOp::Mul ? fold_run_at(at, n, MulF64{}, failed) : fold_run_at(at, n, AddF64{}, failed);
  return {n < 2 || v == v, v};
}

// The sum where no grouping of the whole list can overflow is each piece's
// under the whole list's bound, added; the extremes are the pieces'.
LaneI64 fold_pieces_vectorised_i64(const int64_t* const* parts, const size_t* starts, size_t count, FoldOp op) {
  const size_t n = starts[count];
  if (op == FoldOp::Mul) return product_lanes(PieceAt<int64_t>{parts, starts, count, count - 1, {}}, n);
  if (op == FoldOp::Min || op == FoldOp::Max) {
    int64_t v = 0;
    bool any = false;
    for (size_t c = 0; c < count; ++c) {
      const size_t m = starts[c + 1] - starts[c];
      if (m == 0) continue;
      const int64_t e = op == FoldOp::Max ? steps::int_extreme<true, IV>(parts[c], m)
                                          : steps::int_extreme<false, IV>(parts[c], m);
      v = !any ? e : op == FoldOp::Max ? (e > v ? e : v) : (e < v ? e : v);
      any = true;
    }
    return {true, v};
  }
  uint64_t total = 0;
  bool bounded = true;
  for (size_t c = 0; c < count && bounded; ++c) {
    int64_t part = 0;
    bounded = steps::bounded_sum<UV>(parts[c], starts[c + 1] - starts[c], part, n);
    total += static_cast<uint64_t>(part);
  }
  if (bounded) return {true, static_cast<int64_t>(total)};
  bool failed = false;
  PieceAt<int64_t> at{parts, starts, count, count - 1, {}};
  const int64_t v = fold_run_at(at, n, AddI64{}, failed);
  return {!failed, v};
}

LaneF64 fold_lanes_vectorised_f64(const double* x, size_t n, FoldOp op) {
  bool failed = false;
  double v = 0.0;
  switch (op) {
    case FoldOp::Add: v = fold_run(x, n, AddF64{}, failed); break;
    case FoldOp::Mul: v = fold_run(x, n, MulF64{}, failed); break;
    // A nonzero extreme has the same bits in any order; the lanes' order
    // decides only a zero's sign and NaN.
    case FoldOp::Min: return {true, steps::float_extreme<false, DV>(x, n, v) ? v : fold_run(x, n, MinF64{}, failed)};
    case FoldOp::Max: return {true, steps::float_extreme<true, DV>(x, n, v) ? v : fold_run(x, n, MaxF64{}, failed)};
  }
  return {n < 2 || v == v, v};
}

// A sum that no grouping can overflow, and the extremes, in an order of their
// own; a sum that may overflow in the lane order, which decides where.
LaneI64 fold_lanes_vectorised_i64(const int64_t* x, size_t n, FoldOp op) {
  switch (op) {
    case FoldOp::Mul: return product_lanes(RowAt<int64_t>{x}, n);
    case FoldOp::Min: return {true, steps::int_extreme<false, IV>(x, n)};
    case FoldOp::Max: return {true, steps::int_extreme<true, IV>(x, n)};
    case FoldOp::Add: break;
  }
  int64_t sum;
  if (steps::bounded_sum<UV>(x, n, sum)) return {true, sum};
  bool failed = false;
  const int64_t v = fold_run(x, n, AddI64{}, failed);
  return {!failed, v};
}

// Bytes sum without overflow (at most 255 n) and give their extremes in any
// grouping, and a product of bytes 0 and 1 is their least; only a product
// with a byte above 1 takes the lanes, whose order decides its overflow.
LaneI64 fold_lanes_vectorised_bool(const uint8_t* x, size_t n, FoldOp op) {
  if (op == FoldOp::Add) return {true, static_cast<int64_t>(steps::byte_sum(x, n))};
  uint8_t lo, hi;
  steps::byte_range(x, n, lo, hi);
  if (op == FoldOp::Min || (op == FoldOp::Mul && hi <= 1)) return {true, lo};
  if (op == FoldOp::Max) return {true, hi};
  return product_lanes(RowAt<uint8_t>{x}, n);
}

LaneCx fold_lanes_vectorised_cx(const Complex* x, size_t n, FoldOp op, bool nan_check) {
  return fold_complex_at(RowAt<Complex>{x}, n, op, nan_check);
}

LaneCx fold_pieces_vectorised_cx(const Complex* const* parts, const size_t* starts, size_t count, FoldOp op,
                                 bool nan_check) {
  return fold_complex_at(PieceAt<Complex>{parts, starts, count, count - 1, {}}, starts[count], op, nan_check);
}

#if RR_LEVEL_NUM == 0
LaneF64 fold_step_f64(FoldOp op, double v, double acc) {
  int64_t bad = 0;
  switch (op) {
    case FoldOp::Add: {
      double r = AddF64::step(v, acc, bad);
      return {r == r, r};
    }
    case FoldOp::Mul: {
      double r = MulF64::step(v, acc, bad);
      return {r == r, r};
    }
    case FoldOp::Min: return {true, MinF64::step(v, acc, bad)};
    case FoldOp::Max: return {true, MaxF64::step(v, acc, bad)};
  }
  return {false, 0.0};
}

LaneI64 fold_step_i64(FoldOp op, int64_t v, int64_t acc) {
  int64_t bad = 0, r = 0;
  switch (op) {
    case FoldOp::Add: r = AddI64::step(v, acc, bad); break;
    case FoldOp::Mul: r = MulI64::step(v, acc, bad); break;
    case FoldOp::Min: r = MinI64::step(v, acc, bad); break;
    case FoldOp::Max: r = MaxI64::step(v, acc, bad); break;
  }
  return {!marked(bad), r};
}

LaneCx fold_step_cx(FoldOp op, Complex v, Complex acc, bool nan_check) {
  int64_t bad = 0;
  Parts<double> pv{v.re, v.im}, pa{acc.re, acc.im}, r{0.0, 0.0};
  switch (op) {
    case FoldOp::Add: r = AddCx{check_mask(nan_check)}.step(pv, pa, bad); break;
    case FoldOp::Mul: r = MulCx{check_mask(nan_check)}.step(pv, pa, bad); break;
    default: return {false, Complex{}};
  }
  return {!marked(bad), Complex{r.re, r.im}};
}
#endif

}  // namespace rarare::verb::RR_LEVEL_NS
