// The pair loop of the comparison kernels: output i (position c + i) is
// f(x[xo + (c+i)/a], y[(c+i)/b]), through one of four access paths (plain
// zip, left held, right held, general).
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
  size_t last = c + n - 1;
  if (a == 1 && b == 1) {
    const L* xp = x + xo + c;
    const R* yp = y + c;
    for (size_t i = 0; i < n; ++i) out[i] = f(xp[i], yp[i]);
  } else if (b == 1 && a >= 2 && c / a == last / a) {
    const L xv = x[xo + c / a];
    const R* yp = y + c;
    for (size_t i = 0; i < n; ++i) out[i] = f(xv, yp[i]);
  } else if (a == 1 && b >= 2 && c / b == last / b) {
    const L* xp = x + xo + c;
    const R yv = y[c / b];
    for (size_t i = 0; i < n; ++i) out[i] = f(xp[i], yv);
  } else {
    for (size_t i = 0; i < n; ++i) {
      size_t k = c + i;
      out[i] = f(x[xo + k / a], y[k / b]);
    }
  }
}

}  // namespace
}  // namespace rarare::verb
