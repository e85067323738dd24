// The bounds of a list of integers: one source, built once per processor
// level. Eight lanes of least and greatest in two four-wide generic vectors,
// which every level keeps in registers, joined at the end.
#include <algorithm>

#include "verb/cut/bounds.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace rarare::verb::keyed::RR_LEVEL_NS {

typedef int64_t IV __attribute__((vector_size(32)));

void bounds_i64(const int64_t* x, size_t n, int64_t* lo, int64_t* hi) {
  IV l0 = IV{} + x[0], l1 = l0, h0 = l0, h1 = l0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    IV v0, v1;
    __builtin_memcpy(&v0, x + i, sizeof v0);
    __builtin_memcpy(&v1, x + i + 4, sizeof v1);
    l0 = v0 < l0 ? v0 : l0;
    l1 = v1 < l1 ? v1 : l1;
    h0 = v0 > h0 ? v0 : h0;
    h1 = v1 > h1 ? v1 : h1;
  }
  int64_t a = x[0], b = x[0];
  for (int j = 0; j < 4; ++j) {
    a = std::min({a, l0[j], l1[j]});
    b = std::max({b, h0[j], h1[j]});
  }
  for (; i < n; ++i) {
    a = std::min(a, x[i]);
    b = std::max(b, x[i]);
  }
  *lo = a;
  *hi = b;
}

}  // namespace rarare::verb::keyed::RR_LEVEL_NS
