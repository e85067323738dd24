// The byte scan of the Boolean import (the OR and the AND of every byte: 0
// and 1 alone when the OR is at most 1, and then their least is the AND), one
// generic source built once per level into its own namespace. Four vectors
// of each, so that the loop is bound by the loads.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "data/bytes.h"

#ifndef RR_LEVEL_NS
#error "kernel sources are built per level with RR_LEVEL_NS set"
#endif

// The vectors never cross a call between builds.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace rarare::data::RR_LEVEL_NS {
namespace {

typedef uint8_t V32 __attribute__((vector_size(32)));

}  // namespace

ByteBounds byte_bounds(const uint8_t* p, size_t n) {
  constexpr size_t W = sizeof(V32);
  V32 any[4] = {}, all[4];
  for (V32& a : all) a = V32{} + 0xff;
  size_t i = 0;
  for (; i + 4 * W <= n; i += 4 * W) {
    for (size_t g = 0; g < 4; ++g) {
      V32 v;
      std::memcpy(&v, p + i + g * W, W);
      any[g] |= v;
      all[g] &= v;
    }
  }
  const V32 o = (any[0] | any[1]) | (any[2] | any[3]), a = (all[0] & all[1]) & (all[2] & all[3]);
  uint8_t bits = 0, least = 0xff;
  for (size_t k = 0; k < W; ++k) {
    bits |= o[k];
    least &= a[k];
  }
  for (; i < n; ++i) {
    bits |= p[i];
    least &= p[i];
  }
  return {bits, least};
}

}  // namespace rarare::data::RR_LEVEL_NS
