// The bounds of a list of integers: one source, built once per processor
// level. Eight lanes of least and greatest in a generic vector of the level's
// width (split into narrower registers below v4), joined at the end.
#include <algorithm>

#include "verb/cut/bounds.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace rarare::verb::keyed::RR_LEVEL_NS {

typedef int64_t IV __attribute__((vector_size(64)));

void bounds_i64(const int64_t* x, size_t n, int64_t* lo, int64_t* hi) {
  IV l = IV{} + x[0], h = l;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    IV v;
    __builtin_memcpy(&v, x + i, sizeof v);
    l = v < l ? v : l;
    h = v > h ? v : h;
  }
  int64_t a = x[0], b = x[0];
  for (int j = 0; j < 8; ++j) {
    a = std::min(a, l[j]);
    b = std::max(b, h[j]);
  }
  for (; i < n; ++i) {
    a = std::min(a, x[i]);
    b = std::max(b, x[i]);
  }
  *lo = a;
  *hi = b;
}

}  // namespace rarare::verb::keyed::RR_LEVEL_NS
