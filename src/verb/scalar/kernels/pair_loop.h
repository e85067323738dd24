// The pair loop of the comparison kernels: output i (position c + i) is
// f(x[xo + (c+i)/a], y[(c+i)/b]), through one of four access paths (plain
// zip, left held over its runs, right held over its runs, general).
//
// Internal linkage on purpose: the level kernels include this from sources
// built once per processor level, and each build must keep its own instances
// rather than have the linker merge them across levels.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rarare::verb {
namespace {

template <class L, class R, class F>
inline void pairs(const L* x, size_t xo, size_t a, const R* y, size_t b, size_t c, uint8_t* out, size_t n, F f) {
  if (n == 0) return;
  if (a == 1 && b == 1) {
    const L* xp = x + xo + c;
    const R* yp = y + c;
    for (size_t i = 0; i < n; ++i) out[i] = f(xp[i], yp[i]);
  } else if (b == 1 && a >= 2) {
    // Runs of a outputs each read one x element: one loop per run.
    for (size_t k = c, end = c + n; k < end;) {
      size_t q = k / a, stop = (q + 1) * a < end ? (q + 1) * a : end;
      const L xv = x[xo + q];
      const R* yp = y + k;
      uint8_t* o = out + (k - c);
      for (size_t i = 0; i < stop - k; ++i) o[i] = f(xv, yp[i]);
      k = stop;
    }
  } else if (a == 1 && b >= 2) {
    for (size_t k = c, end = c + n; k < end;) {
      size_t q = k / b, stop = (q + 1) * b < end ? (q + 1) * b : end;
      const L* xp = x + xo + k;
      const R yv = y[q];
      uint8_t* o = out + (k - c);
      for (size_t i = 0; i < stop - k; ++i) o[i] = f(xp[i], yv);
      k = stop;
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      size_t k = c + i;
      out[i] = f(x[xo + k / a], y[k / b]);
    }
  }
}

}  // namespace
}  // namespace rarare::verb
