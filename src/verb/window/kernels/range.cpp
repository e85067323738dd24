// The moving-window fold over a range of window positions of a flat source,
// and the direct fold of subtraction windows; one source built once per
// processor level.
//
// Blocks of n positions start at the multiples of n. Each visited block is
// folded whole from its left end (the prefix) and from its right end (the
// suffix); a window that starts on a block boundary is that block's whole
// prefix, any other is one step between the suffix of the block it starts in
// and the prefix of the next. A group of blocks is folded at once, four
// blocks' prefix and suffix chains interleaved, into rows that lie one after
// another, so that the window steps of the whole group are one loop over
// consecutive positions. Every chain forms the same steps in the same order at
// every level, and every window is the same step of the same two values, so
// the outputs and the answer agree bit for bit across levels and chunkings.
// Short integer windows of + that cannot overflow, <. and >. skip the blocks:
// their values do not depend on the order of the steps.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "verb/window/kernels/step.h"
#include "verb/window/window.h"

namespace rarare::verb::RR_LEVEL_NS {
namespace {

using steps::Add;
using steps::Mul;
using window_steps::Max;
using window_steps::Min;
using window_steps::Step;
using window_steps::Wrap;

// The accumulator value of a source element, converted at each read.
template <class A, class S>
inline A value(S s) {
  if constexpr (std::is_same_v<A, S>) return s;
  else return static_cast<A>(s);
}

template <class A>
inline bool is_nan(A v) {
  if constexpr (std::is_same_v<A, double>) return v != v;
  else if constexpr (std::is_same_v<A, Complex>) return (v.re != v.re) | (v.im != v.im);
  else return false;
}

// The value v of + and * with v op p = p, bits included, for every p that a
// step formed (a NaN among them is quiet): a window that is exactly one block
// is formed as such a step, which neither changes its prefix nor sets a mark.
template <class Op, class A>
inline A neutral() {
  if constexpr (std::is_same_v<Op, Mul>) {
    if constexpr (std::is_same_v<A, Complex>) return Complex{1.0, 0.0};
    else return A(1);
  } else if constexpr (std::is_same_v<A, double>) {
    return -0.0;
  } else if constexpr (std::is_same_v<A, Complex>) {
    return Complex{-0.0, -0.0};
  } else {
    return A(0);
  }
}

// The prefix and suffix chains of four whole blocks of n >= 2 items from x;
// block g's rows are P + g n and Sc + g n.
template <class St, class S, class A>
[[gnu::always_inline]] inline void chains4(const S* __restrict x, size_t n, A* __restrict P, A* __restrict Sc,
                                           int64_t& bad) {
  A p[4], q[4];
  int64_t b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) {
    p[g] = value<A>(x[g * n]);
    P[g * n] = p[g];
    q[g] = value<A>(x[g * n + n - 1]);
    Sc[g * n + n - 1] = q[g];
  }
  for (size_t i = 1; i < n; ++i) {
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
      p[g] = St::f(p[g], value<A>(x[g * n + i]), b[g]);
      P[g * n + i] = p[g];
    }
  }
  // The suffixes run back over the blocks just read.
  for (size_t r = n - 1; r-- > 0;) {
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
      q[g] = St::f(value<A>(x[g * n + r]), q[g], b[4 + g]);
      Sc[g * n + r] = q[g];
    }
  }
  bad |= (b[0] | b[1]) | (b[2] | b[3]) | (b[4] | b[5]) | (b[6] | b[7]);
}

// Whether a float source holds a NaN, four at a time.
template <class S>
inline bool any_nan(const S* x, size_t len) {
  if constexpr (!std::is_same_v<S, double>) {
    return false;
  } else {
    typedef double V __attribute__((vector_size(32)));
    typedef int64_t M __attribute__((vector_size(32)));
    M acc = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
      V v;
      std::memcpy(&v, x + i, sizeof v);
      acc |= v != v;
    }
    bool nan = (acc[0] | acc[1] | acc[2] | acc[3]) != 0;
    for (; i < len; ++i) nan |= x[i] != x[i];
    return nan;
  }
}

// The chains of one block of d >= 1 items.
template <class St, class S, class A>
inline void chains1(const S* __restrict x, size_t d, A* __restrict P, A* __restrict Sc, int64_t& bad) {
  A p = value<A>(x[0]), q = value<A>(x[d - 1]);
  P[0] = p;
  Sc[d - 1] = q;
  int64_t b0 = 0, b1 = 0;
  for (size_t i = 1; i < d; ++i) {
    p = St::f(p, value<A>(x[i]), b0);
    P[i] = p;
  }
  for (size_t i = d - 1; i-- > 0;) {
    q = St::f(value<A>(x[i]), q, b1);
    Sc[i] = q;
  }
  bad |= b0 | b1;
}

// The overflow marks of wrapped integer sums, from the chains' results: a
// prefix P[o] = P[o - 1] + x[o] and a suffix S[o] = x[o] + S[o + 1]
// overflowed when both operands have the sign the result lacks. A copied
// first prefix or last suffix equals its element and marks nothing.
template <class S>
inline int64_t sum_marks(const S* __restrict x, const int64_t* __restrict P, const int64_t* __restrict Sc, size_t len) {
  int64_t b = 0;
  for (size_t o = 1; o < len; ++o) {
    const int64_t v = value<int64_t>(x[o]);
    b |= (P[o - 1] ^ P[o]) & (v ^ P[o]);
  }
  for (size_t o = 0; o + 1 < len; ++o) {
    const int64_t v = value<int64_t>(x[o]);
    b |= (Sc[o + 1] ^ Sc[o]) & (v ^ Sc[o]);
  }
  return b;
}

// out[t] = step(S[t], P[t]): the window steps of consecutive positions.
template <class St, bool NanMark, class A>
inline void steps_of(const A* __restrict S, const A* __restrict P, A* __restrict out, size_t len, int64_t& bad) {
  int64_t b = 0;
  for (size_t t = 0; t < len; ++t) {
    const A r = St::f(S[t], P[t], b);
    if constexpr (NanMark) b |= is_nan(r);
    out[t] = r;
  }
  bad |= b;
}

// Whether every partial sum of at most 2 n integers from x stays in range:
// each holds less than 2^62 / n in magnitude.
template <class S>
inline bool sums_fit(const S* x, size_t len, uint64_t n) {
  if constexpr (!std::is_same_v<S, int64_t>) {
    return true;
  } else {
    uint64_t most = 0;
    for (size_t i = 0; i < len; ++i) {
      const uint64_t v = static_cast<uint64_t>(x[i]);
      const uint64_t a = x[i] < 0 ? uint64_t{0} - v : v;
      most = a > most ? a : most;
    }
    return most < (uint64_t{1} << 62) / n;
  }
}

// Short integer windows of + (whose sums cannot overflow), <. and >.: the
// same numbers in any order, so each is folded directly from its items, a
// piece of outputs at a time. False (outputs partly written) when a piece's
// sums might overflow.
constexpr uint64_t kShortWindow = 8;

template <class Op, class S>
bool short_windows(const S* x, uint64_t n, int64_t* out, uint64_t m) {
  constexpr uint64_t kPiece = 1024;
  for (uint64_t b = 0; b < m; b += kPiece) {
    const uint64_t len = m - b < kPiece ? m - b : kPiece;
    const S* xb = x + b;
    if constexpr (std::is_same_v<Op, Add>)
      if (!sums_fit(xb, len + n - 1, n)) return false;
    int64_t* o = out + b;
    for (uint64_t t = 0; t < len; ++t) o[t] = value<int64_t>(xb[t]);
    for (uint64_t j = 1; j < n; ++j) {
      const S* xj = xb + j;
      for (uint64_t t = 0; t < len; ++t) {
        const int64_t u = o[t], v = value<int64_t>(xj[t]);
        if constexpr (std::is_same_v<Op, Add>) o[t] = static_cast<int64_t>(static_cast<uint64_t>(u) + static_cast<uint64_t>(v));
        else if constexpr (std::is_same_v<Op, Min>) o[t] = v < u ? v : u;
        else o[t] = v > u ? v : u;
      }
    }
  }
  return true;
}

// The windows at start .. start + m - 1 of n items over the N items of x
// (the fold's contract); scratch holds (2G + 1) n accumulators for groups of
// G blocks. Marked: the operator's steps are tested (integer overflow, float
// NaN).
template <class St, bool Marked, class S, class A>
bool fold_range(const S* x, uint64_t N, uint64_t n, uint64_t start, A* out, uint64_t m, A* scratch,
                uint64_t scratch_len) {
  using Op = typename St::Op;
  constexpr bool fp = std::is_same_v<A, double>;
  constexpr bool cx = std::is_same_v<A, Complex>;
  if (m == 0) return true;
  uint64_t s = start - start % n;
  if (s >= N) return true;
  const uint64_t last = start + m + n - 2;  // the last position of the range's last window
  const uint64_t kbeg = start + n - 1;      // the last position of its first window
  const uint64_t kend = N < last + 1 ? N : last + 1;
  if constexpr (std::is_same_v<A, int64_t> &&
                (std::is_same_v<Op, Add> || std::is_same_v<Op, Min> || std::is_same_v<Op, Max>)) {
    // The blocks' chains would read from the block of the first window to
    // the end of the block of the last item; a sum overflowing there fails
    // the fold, so those items are tested too.
    const uint64_t lo = start - start % n, end = start + m + n - 1;
    const uint64_t hi = N < end + (n - end % n) % n ? N : end + (n - end % n) % n;
    if (n >= 2 && n <= kShortWindow && end <= N &&
        (!std::is_same_v<Op, Add> || (sums_fit(x + lo, start - lo, n) && sums_fit(x + end, hi - end, n))) &&
        short_windows<Op>(x + start, n, out, m))
      return true;
  }
  if (n == 1) {  // every window is its own block, copied
    for (uint64_t w = start; w < kend; ++w) out[w - start] = value<A>(x[w]);
    return true;
  }
  const uint64_t G = (scratch_len / n - 1) / 2;
  A* P = scratch;
  A* Sall = scratch + G * n;  // the previous block's suffix, then the group's suffixes
  A* Sg = Sall + n;
  int64_t bad = 0;
  bool nan = false;
  // A window at a block boundary is formed as a step that leaves its prefix
  // unchanged: with the value neutral to + and *, or, for <. and >., with the
  // prefix itself. Complex products have no such value: they are copied after.
  constexpr bool minmax = std::is_same_v<Op, Min> || std::is_same_v<Op, Max>;
  constexpr bool exact_copy = !(std::is_same_v<A, Complex> && std::is_same_v<Op, Mul>);
  // Integer sums are marked after the chains, from their results.
  constexpr bool later_marks = std::is_same_v<A, int64_t> && std::is_same_v<Op, Add>;
  using Chain = std::conditional_t<later_marks, Step<Wrap, false>, St>;
  // Float extrema over blocks without a NaN are the processor's minimum and
  // maximum instructions, whose choice is the same there.
  constexpr bool extrema = fp && minmax;
  using Plain = std::conditional_t<extrema,
      Step<window_steps::Plain<std::is_same_v<Op, Min>>, St::kSwap>, Chain>;
  while (s < kend) {
    const uint64_t left = (kend - s + n - 1) / n;  // blocks still to visit
    const uint64_t nb = left < G ? left : G;
    const uint64_t ge = s + nb * n < N ? s + nb * n : N;
    const uint64_t whole = (ge - s) / n;  // blocks of n items; one shorter may follow
    uint64_t g = 0;
    if (extrema && !any_nan(x + s, ge - s)) {
      for (; g + 4 <= whole; g += 4) chains4<Plain>(x + s + g * n, n, P + g * n, Sg + g * n, bad);
    }
    for (; g + 4 <= whole; g += 4) chains4<Chain>(x + s + g * n, n, P + g * n, Sg + g * n, bad);
    for (; g < whole; ++g) chains1<Chain>(x + s + g * n, n, P + g * n, Sg + g * n, bad);
    if (s + whole * n < ge) chains1<Chain>(x + s + whole * n, ge - s - whole * n, P + whole * n, Sg + whole * n, bad);
    if constexpr (later_marks)
      if (!sums_fit(x + s, ge - s, n)) bad |= sum_marks(x + s, P, Sg, ge - s);
    if constexpr (Marked && fp) {
      // + and * keep a NaN, so a chain formed one exactly when its end is NaN.
      for (g = 0; g < nb; ++g) {
        const uint64_t d = (g < whole ? n : ge - s - whole * n);
        if (d >= 2) nan |= is_nan(P[g * n + d - 1]) | is_nan(Sg[g * n]);
      }
    }
    if constexpr (Marked && cx) {
      // A guarded complex product can drop a NaN part: every chain step is
      // tested (the copied ends of a block are no steps).
      for (g = 0; g < nb; ++g) {
        const uint64_t d = (g < whole ? n : ge - s - whole * n);
        for (uint64_t t = 1; t < d; ++t) nan |= is_nan(P[g * n + t]) | is_nan(Sg[g * n + t - 1]);
      }
    }
    if constexpr (exact_copy) {
      for (g = 0; g < whole; ++g) Sg[g * n] = minmax ? P[g * n + n - 1] : neutral<Op, A>();
    }
    // Window steps: position k = s + o ends the window k - n + 1, formed from
    // Sall[o + 1] and P[o]; a window on a block boundary is P[o] itself.
    const uint64_t lo = (kbeg > s ? kbeg : s) - s, hi = (kend < ge ? kend : ge) - s;
    if (lo < hi) {
      A* o = out + (s + lo - (n - 1) - start);
      steps_of<St, Marked && fp>(Sall + lo + 1, P + lo, o, hi - lo, bad);
      if constexpr (!exact_copy)
        for (uint64_t c = lo + (n - 1 - lo % n); c < hi; c += n) o[c - lo] = P[c];
      // A complex window is a step, or a prefix tested above.
      if constexpr (Marked && cx)
        for (uint64_t t = 0; t < hi - lo; ++t) nan |= is_nan(o[t]);
    }
    s += nb * n;
    if (s < kend) std::memcpy(static_cast<void*>(Sall), Sall + nb * n, n * sizeof(A));
  }
  if constexpr (!Marked) return true;
  else if constexpr (fp) return bad == 0 && !nan;
  else if constexpr (cx) return bad == 0 && !nan;
  else return steps::exact<Op>(bad);
}

// Windows of two items at positions start .. start + m - 1 over the whole
// list: with blocks of two from item 0 every step the block scheme forms is
// one of these windows (a block is the window at its start, a window across
// blocks one step of their items), so each is the step of its two items, and
// the marks are those of the windows alone.
template <class St, bool Marked, class S, class A>
bool pairs(const S* __restrict x, uint64_t start, A* __restrict out, uint64_t m) {
  using Op = typename St::Op;
  constexpr bool fp = std::is_same_v<A, double>;
  const S* p = x + start;
  int64_t bad = 0, nan = 0;
  for (uint64_t t = 0; t < m; ++t) {
    const A r = St::f(value<A>(p[t]), value<A>(p[t + 1]), bad);
    if constexpr (Marked && fp) nan |= -static_cast<int64_t>(r != r);  // a whole mask: no AND with 1
    out[t] = r;
  }
  if constexpr (!Marked) return true;
  else if constexpr (fp) return nan == 0;
  else return steps::exact<Op>(bad);
}

// body.template operator()<St, Marked>() for the step of op: the operands
// swapped when commuted and the order shows, marked when the step can fail
// (+ and *: integer overflow, a float NaN, a NaN part of a complex). The two
// forms of a sum, and of a real product, are one member.
template <bool Cx = false, class F>
bool with_step(RowOp op, bool commuted, F&& body) {
  return window_steps::on_op<Cx>(op, [&]<class Op>() {
    constexpr bool marked = window_steps::kArith<Op>;
    const bool swap = commuted && !(std::is_same_v<Op, Add> || (!Cx && std::is_same_v<Op, Mul>));
    return swap ? body.template operator()<Step<Op, true>, marked>()
                : body.template operator()<Step<Op, false>, marked>();
  });
}

template <class S, class A>
bool pairs_by_op(const S* x, uint64_t start, A* out, uint64_t m, RowOp op, bool commuted) {
  // A window of two items is one step, so - is as any other.
  if (op == RowOp::Sub)
    return commuted ? pairs<Step<steps::Sub, true>, true>(x, start, out, m)
                    : pairs<Step<steps::Sub, false>, true>(x, start, out, m);
  return with_step(op, commuted, [&]<class St, bool M>() { return pairs<St, M>(x, start, out, m); });
}

// Windows of three items at positions start .. start + m - 1 over the whole
// list, into float accumulators: with blocks of three from item 0, the window
// at a block's first or second item is (x0 f x1) f x2 (the block's prefix, or
// the suffix of its last two items and the next block's first), the window at
// its last item x0 f (x1 f x2) (the item, and the next block's prefix). As the
// block scheme tests float folds, a NaN fails the windows and each block's
// whole suffix chain x0 f (x1 f x2) (its prefix chain is a window; a NaN in
// the chains of a last block of two reaches the window before it).
template <class St, bool Marked, class S, class A>
bool triples(const S* __restrict x, uint64_t start, A* __restrict out, uint64_t m) {
  static_assert(std::is_same_v<A, double>);
  using Op = typename St::Op;
  const S* p = x + start;
  uint64_t h = start % 3, t = 0;  // the phase of window t: its position mod 3
  bool any = false;
  if constexpr (std::is_same_v<S, double> && (std::is_same_v<Op, Add> || std::is_same_v<Op, Mul>)) {
    // Four windows a step, lane l of a step starting at phase h at phase
    // (h + l) mod 3.
    typedef double V __attribute__((vector_size(32)));
    typedef int64_t M __attribute__((vector_size(32)));
    static constexpr M kLast[3] = {{0, 0, -1, 0}, {0, -1, 0, 0}, {-1, 0, 0, -1}};
    static constexpr M kFirst[3] = {{-1, 0, 0, -1}, {0, 0, -1, 0}, {0, -1, 0, 0}};
    auto ld = [](const double* q) {
      V v;
      std::memcpy(&v, q, sizeof v);
      return v;
    };
    auto op = [](V a, V b) {
      if constexpr (std::is_same_v<Op, Add>) return a + b;
      else return a * b;
    };
    M nan = {0, 0, 0, 0};
    for (; t + 4 <= m; t += 4) {
      const V x0 = ld(p + t), x1 = ld(p + t + 1), x2 = ld(p + t + 2);
      const V a = op(op(x0, x1), x2), b = op(x0, op(x1, x2));
      const V o = kLast[h] ? b : a;
      std::memcpy(out + t, &o, sizeof o);
      if constexpr (Marked) nan |= (o != o) | (kFirst[h] & (b != b));
      h = h == 2 ? 0 : h + 1;
    }
    any = (nan[0] | nan[1] | nan[2] | nan[3]) != 0;
  }
  int64_t bad = 0;
  for (; t < m; ++t, h = h == 2 ? 0 : h + 1) {
    const A x0 = value<A>(p[t]), x1 = value<A>(p[t + 1]), x2 = value<A>(p[t + 2]);
    const A a = St::f(St::f(x0, x1, bad), x2, bad), b = St::f(x0, St::f(x1, x2, bad), bad);
    out[t] = h == 2 ? b : a;
    if constexpr (Marked) any |= out[t] != out[t] || (h == 0 && b != b);
  }
  return !Marked || !any;
}

template <class S, class A>
bool triples_by_op(const S* x, uint64_t start, A* out, uint64_t m, RowOp op, bool commuted) {
  return with_step(op, commuted, [&]<class St, bool M>() { return triples<St, M>(x, start, out, m); });
}

template <class S, class A>
bool range_by_op(const S* x, uint64_t N, uint64_t n, uint64_t start, A* out, uint64_t m, A* scratch,
                 uint64_t scratch_len, RowOp op, bool commuted) {
  return with_step<std::is_same_v<A, Complex>>(op, commuted, [&]<class St, bool M>() {
    return fold_range<St, M>(x, N, n, start, out, m, scratch, scratch_len);
  });
}

// The direct fold of windows a .. a + c - 1 of k items of w atoms, from each
// window's last item to its first; every step tested (integer overflow, a
// float NaN, a complex NaN part).
template <bool Commuted, class S, class A>
bool direct(const S* x, size_t w, size_t k, size_t a, size_t c, A* out) {
  int64_t bad = 0;
  bool nan = false;
  if (w == 1 && k == 3) {
    // The same steps, a window to each pass of the loop; a float NaN as a
    // whole mask.
    const S* p = x + a;
    int64_t mask = 0;
    for (size_t i = 0; i < c; ++i) {
      A t = value<A>(p[i + 2]);
      const A v = value<A>(p[i + 1]);
      t = Commuted ? steps::Sub::f(t, v, bad) : steps::Sub::f(v, t, bad);
      if constexpr (std::is_same_v<A, double>) mask |= -static_cast<int64_t>(t != t);
      else nan |= is_nan(t);
      const A u = value<A>(p[i]);
      t = Commuted ? steps::Sub::f(t, u, bad) : steps::Sub::f(u, t, bad);
      if constexpr (std::is_same_v<A, double>) mask |= -static_cast<int64_t>(t != t);
      else nan |= is_nan(t);
      out[i] = t;
    }
    if constexpr (std::is_same_v<A, int64_t>) return steps::exact<steps::Sub>(bad);
    else return !nan && mask == 0;
  }
  for (size_t i = 0; i < c; ++i) {
    A* o = out + i * w;
    const S* top = x + (a + i + k - 1) * w;
    for (size_t j = 0; j < w; ++j) o[j] = value<A>(top[j]);
    for (size_t r = a + i + k - 1; r-- > a + i;) {
      const S* xr = x + r * w;
      for (size_t j = 0; j < w; ++j) {
        const A v = value<A>(xr[j]);
        const A t = Commuted ? steps::Sub::f(o[j], v, bad) : steps::Sub::f(v, o[j], bad);
        nan |= is_nan(t);
        o[j] = t;
      }
    }
  }
  if constexpr (std::is_same_v<A, int64_t>) return steps::exact<steps::Sub>(bad);
  else return !nan;
}

template <class S, class A>
bool direct_of(const S* x, size_t w, size_t k, size_t a, size_t c, A* out, bool commuted) {
  return commuted ? direct<true>(x, w, k, a, c, out) : direct<false>(x, w, k, a, c, out);
}

}  // namespace

#define RR_WINDOW_MEMBERS(name, S, A)                                                                     \
  bool window_fold_range_##name(const S* x, uint64_t N, uint64_t n, uint64_t start, A* out, uint64_t m, \
                                A* scratch, uint64_t scratch_len, RowOp op, bool commuted) {             \
    return range_by_op(x, N, n, start, out, m, scratch, scratch_len, op, commuted);                      \
  }                                                                                                      \
  bool window_direct_##name(const S* x, size_t w, size_t k, size_t a, size_t c, A* out, bool commuted) { \
    return direct_of(x, w, k, a, c, out, commuted);                                                      \
  }                                                                                                      \
  bool window_pairs_##name(const S* x, uint64_t start, A* out, uint64_t m, RowOp op, bool commuted) {    \
    if constexpr (std::is_same_v<A, Complex>) return false;                                              \
    else return pairs_by_op(x, start, out, m, op, commuted);                                             \
  }                                                                                                      \
  bool window_triples_##name(const S* x, uint64_t start, A* out, uint64_t m, RowOp op, bool commuted) {  \
    if constexpr (!std::is_same_v<A, double>) return false;                                              \
    else return triples_by_op(x, start, out, m, op, commuted);                                           \
  }
RR_WINDOW_TYPES(RR_WINDOW_MEMBERS)
#undef RR_WINDOW_MEMBERS

}  // namespace rarare::verb::RR_LEVEL_NS
