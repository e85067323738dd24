// The row step of elimination, one build per processor level: row[j] =
// row[j] - top[j] * f, product rounded before the difference (no fused
// multiply-add), so every level gives the same bits.
#include <cstddef>

namespace rarare::verb::RR_LEVEL_NS {

void eliminate_row(double* row, const double* top, double f, size_t n) {
  for (size_t j = 0; j < n; ++j) row[j] = row[j] - top[j] * f;
}

}  // namespace rarare::verb::RR_LEVEL_NS
