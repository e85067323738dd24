// The process-wide storage counters that the Python module exports.
#pragma once
#include <cstdint>

namespace rarare::array {
// Chunk lists joined into one vector so far.
uint64_t joins_made();
// Column-major arrays converted to row-major order so far.
uint64_t layouts_made();
}  // namespace rarare::array
