// Exact products and sums of vectors of doubles, the steps of the double-
// double arithmetic of the vector powers: a b = p + e and a + b = s + t with
// the second part exact.
//
// Internal linkage on purpose, like ziv_blocks.h: built once per processor
// level.
#pragma once
#include "verb/scalar/kernels/ziv_blocks.h"

namespace rarare::verb::RR_LEVEL_NS {
namespace {

// a b = p + e exactly: e = a b - p rounded once at the levels with fused
// multiply-add (exact, since the difference is a double), else Dekker's
// split into 26 and 27 bits. Both give the same p and e. The split needs
// |a|, |b| < 2^996 and no partial product below 2^-969 (no underflow).
[[gnu::always_inline]] inline void two_prod(V a, V b, V& p, V& e) {
  p = a * b;
  if constexpr (kFused) {
    e = hn::MulSub(a, b, p);
  } else {
    const D d;
    const V k = hn::Set(d, 134217729.0);  // 2^27 + 1
    const V ca = a * k, cb = b * k;
    const V ah = ca - (ca - a), bh = cb - (cb - b);
    const V al = a - ah, bl = b - bh;
    e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
  }
}

// hi + lo = a + b exactly, for |a| >= |b| (or a = 0).
[[gnu::always_inline]] inline void fast_two_sum(V a, V b, V& hi, V& lo) {
  hi = a + b;
  lo = b - (hi - a);
}

// hi + lo = a + b exactly, whatever their sizes.
[[gnu::always_inline]] inline void two_sum(V a, V b, V& hi, V& lo) {
  hi = a + b;
  const V bb = hi - a;
  lo = (a - (hi - bb)) + (b - bb);
}

}  // namespace
}  // namespace rarare::verb::RR_LEVEL_NS
