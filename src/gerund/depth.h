// The depth bound of the recursive walks over representations and verb trees.
#pragma once
#include <cstdint>

namespace rarare::gerund {

// Counts one level of a walk on this thread; ok is false past the nesting
// limit, and too_deep() then answers true until the next outermost walk.
struct Deeper {
  bool ok;
  Deeper();
  ~Deeper();
  Deeper(const Deeper&) = delete;
  Deeper& operator=(const Deeper&) = delete;
};

}  // namespace rarare::gerund
