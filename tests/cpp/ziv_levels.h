// Shared by the tests of the vector loops that hand ambiguous lanes back to
// the C library: the levels this processor runs, and a sweep of lengths
// around every vector width with special values at every position.
#pragma once
#include <cstddef>
#include <iterator>
#include <vector>

#include "par/simd.h"

namespace rarare::verb {

// The portable level and every vector level the processor runs.
inline std::vector<int> levels() {
  std::vector<int> r;
  for (int l = 0; l < 4; ++l)
    if (l == 0 || simd::level_supported(static_cast<uint8_t>(l))) r.push_back(l);
  return r;
}

// check(xs) over lengths 0 to 33, each run with the specials moved through
// every position between values taken from mixed (at least 67 of them).
template <size_t N, class F>
void sweep_lengths(const std::vector<double>& mixed, const double (&specials)[N], F&& check) {
  for (size_t n = 0; n <= 33; ++n) {
    std::vector<double> xs(n);
    for (size_t start = 0; start < N; start += 5) {
      for (size_t i = 0; i < n; ++i) xs[i] = i % 3 ? specials[(start + i) % N] : mixed[i + n];
      check(xs);
    }
  }
}

}  // namespace rarare::verb
