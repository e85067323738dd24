// Parallel fills: write a new output in chunks, each chunk reporting success.
#pragma once
#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>

#include "array/vec.h"

namespace rarare::par {

// A new zeroed vector of n elements filled by kernel(first, chunk), where first
// is the index of the chunk's first element in the whole output. The kernel
// answers bool (or nothing, which counts as success); the flag is the AND of
// all answers. Serial below the parallel threshold.
template <class T, class K>
std::pair<Vec<T>, bool> fill(size_t n, K&& kernel) {
  Vec<T> out = make_vec<T>(n);
  bool ok = true;
  std::span<T> all(out.data(), n);
  if constexpr (std::is_void_v<std::invoke_result_t<K&, size_t, std::span<T>>>) {
    kernel(size_t{0}, all);
  } else {
    ok = kernel(size_t{0}, all);
  }
  return {std::move(out), ok};
}

}  // namespace rarare::par
