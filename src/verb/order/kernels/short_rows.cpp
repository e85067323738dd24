// The ranks of the keys of short rows: one source, built once per processor
// level. Every key is compared with every key of its row, a count and no
// branch, which the vector levels do several keys at a time.
#include <cstddef>
#include <cstdint>

#include "verb/order/rows.h"

namespace rarare::verb::sorting::RR_LEVEL_NS {

void rank_rows(const uint64_t* keys, size_t rows, size_t n, uint8_t* ranks) {
  for (size_t r = 0; r < rows; ++r, keys += n, ranks += n) {
    for (size_t i = 0; i < n; ++i) {
      const uint64_t v = keys[i];
      uint32_t c = 0;
      for (size_t j = 0; j < n; ++j) c += static_cast<uint32_t>((keys[j] < v) | ((keys[j] == v) & (j < i)));
      ranks[i] = static_cast<uint8_t>(c);
    }
  }
}

}  // namespace rarare::verb::sorting::RR_LEVEL_NS
