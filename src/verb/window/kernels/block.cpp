// The block scheme of moving-window folds of items of several atoms, one
// source built once per processor level. Items are cut into blocks of k
// aligned at item 0; the window ending at item e of block b is the suffix of
// block b - 1 from its first item combined with the prefix of block b up to
// e. A chunk of windows meets the blocks exactly as a serial pass does, so the
// answer depends neither on the chunking nor on the level.
#include <cstdint>
#include <type_traits>

#include "verb/window/kernels/step.h"
#include "verb/window/window.h"

namespace rarare::verb::RR_LEVEL_NS {
namespace {

using window_steps::Step;

// A complex step that made a NaN part marks bad: a guarded product can drop
// the NaN before it reaches a window.
inline void mark_nan(const Complex& v, int64_t& bad) { bad |= (v.re != v.re) | (v.im != v.im); }
template <class A>
inline void mark_nan(const A&, int64_t&) {}

// r = a op b, row by row over w columns.
template <class St, class A>
inline void rows(A* r, const A* a, const A* b, size_t w, int64_t& bad) {
  for (size_t j = 0; j < w; ++j) {
    r[j] = St::f(a[j], b[j], bad);
    mark_nan(r[j], bad);
  }
}
template <class St, class S, class A>
inline void rows_src(A* r, const S* a, const A* b, size_t w, int64_t& bad) {
  for (size_t j = 0; j < w; ++j) {
    r[j] = St::f(static_cast<A>(a[j]), b[j], bad);
    mark_nan(r[j], bad);
  }
}
template <class St, class S, class A>
inline void rows_src_right(A* r, const A* a, const S* b, size_t w, int64_t& bad) {
  for (size_t j = 0; j < w; ++j) {
    r[j] = St::f(a[j], static_cast<A>(b[j]), bad);
    mark_nan(r[j], bad);
  }
}

template <class A>
bool has_nan(const A* v, size_t len) {
  bool nan = false;
  for (size_t j = 0; j < len; ++j) {
    if constexpr (std::is_same_v<A, Complex>) nan |= (v[j].re != v[j].re) | (v[j].im != v[j].im);
    else nan |= v[j] != v[j];
  }
  return nan;
}

template <class St, class S, class A>
void blocks_rows(const S* x, size_t n, size_t w, size_t k, size_t a, size_t c, A* out, A* scratch, int64_t& bad) {
  // min(k, c) rows of kept suffixes, the running suffix, the running prefix.
  const size_t kept = k < c ? k : c;
  A* suffix = scratch;
  A* run = scratch + kept * w;
  A* prefix = run + w;
  const size_t e0 = a + k - 1, e1 = a + c - 1 + k - 1;
  for (size_t b = e0 / k; b <= e1 / k; ++b) {
    const size_t bs = b * k;
    const size_t lo = e0 > bs ? e0 : bs;
    const size_t hi = e1 < bs + k - 1 ? e1 : bs + k - 1;
    const size_t first = lo + 1 - k;  // the first window start met in this block
    const size_t last = bs < a + c ? bs : a + c;
    if (first < bs) {
      // The whole suffix chain of block b - 1, from its last item down to its
      // first; row i - first kept for the starts in [first, last).
      const S* xi = x + (bs - 1) * w;
      for (size_t j = 0; j < w; ++j) run[j] = static_cast<A>(xi[j]);
      if (bs - 1 < last)
        for (size_t j = 0; j < w; ++j) suffix[(bs - 1 - first) * w + j] = run[j];
      for (size_t i = bs - 1; i-- > bs - k;) {
        rows_src<St>(run, x + i * w, run, w, bad);
        if (i >= first && i < last)
          for (size_t j = 0; j < w; ++j) suffix[(i - first) * w + j] = run[j];
      }
    }
    const S* xb = x + bs * w;
    for (size_t j = 0; j < w; ++j) prefix[j] = static_cast<A>(xb[j]);
    for (size_t e = bs; e <= hi; ++e) {
      if (e > bs) rows_src_right<St>(prefix, prefix, x + e * w, w, bad);
      if (e < lo) continue;
      const size_t s = e + 1 - k;
      A* o = out + (s - a) * w;
      if (s == bs) {
        for (size_t j = 0; j < w; ++j) o[j] = prefix[j];
      } else {
        rows<St>(o, suffix + (s - first) * w, prefix, w, bad);
      }
    }
  }
  // The last block's suffix chain, which no window reads, is folded by the
  // chunk that holds the last window: an overflow in any block's chains
  // counts, as it does for items of one atom.
  if (e1 + 1 == n) {
    const size_t bs = e1 / k * k;
    for (size_t j = 0; j < w; ++j) run[j] = static_cast<A>(x[e1 * w + j]);
    for (size_t i = e1; i-- > bs;) rows_src<St>(run, x + i * w, run, w, bad);
  }
}

template <class St, bool NanFails, class S, class A>
bool blocks(const S* x, size_t n, size_t w, size_t k, size_t a, size_t c, A* out, A* scratch) {
  int64_t bad = 0;
  blocks_rows<St>(x, n, w, k, a, c, out, scratch, bad);
  if constexpr (std::is_same_v<A, int64_t>) {
    return steps::exact<typename St::Op>(bad);
  } else {
    // A NaN made by + or * reaches the window it is part of, or none: only
    // the outputs are tested.
    if constexpr (NanFails) return bad == 0 && !has_nan(out, c * w);
    return true;
  }
}

template <class S, class A>
bool by_op(const S* x, size_t n, size_t w, size_t k, size_t a, size_t c, A* out, A* scratch, RowOp op,
           bool commuted) {
  return window_steps::on_op<std::is_same_v<A, Complex>>(op, [&]<class Op>() {
    constexpr bool nan_fails = window_steps::kArith<Op>;
    return commuted ? blocks<Step<Op, true>, nan_fails>(x, n, w, k, a, c, out, scratch)
                    : blocks<Step<Op, false>, nan_fails>(x, n, w, k, a, c, out, scratch);
  });
}

}  // namespace

bool window_block_f64(const double* x, size_t n, size_t w, size_t k, size_t a, size_t c, double* out,
                      double* scratch, RowOp op, bool commuted) {
  return by_op(x, n, w, k, a, c, out, scratch, op, commuted);
}
bool window_block_i64(const int64_t* x, size_t n, size_t w, size_t k, size_t a, size_t c, int64_t* out,
                      int64_t* scratch, RowOp op, bool commuted) {
  return by_op(x, n, w, k, a, c, out, scratch, op, commuted);
}
bool window_block_i64_f64(const int64_t* x, size_t n, size_t w, size_t k, size_t a, size_t c, double* out,
                          double* scratch, RowOp op, bool commuted) {
  return by_op(x, n, w, k, a, c, out, scratch, op, commuted);
}
bool window_block_bool(const uint8_t* x, size_t n, size_t w, size_t k, size_t a, size_t c, int64_t* out,
                       int64_t* scratch, RowOp op, bool commuted) {
  return by_op(x, n, w, k, a, c, out, scratch, op, commuted);
}
bool window_block_cx(const Complex* x, size_t n, size_t w, size_t k, size_t a, size_t c, Complex* out,
                     Complex* scratch, RowOp op, bool commuted) {
  return by_op(x, n, w, k, a, c, out, scratch, op, commuted);
}

}  // namespace rarare::verb::RR_LEVEL_NS
