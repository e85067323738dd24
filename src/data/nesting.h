// The depth guard of the conversions that nest once per level of a value.
#pragma once
#include <cstddef>

#include "lib/py.h"

namespace rarare::data {

// Levels a conversion descends at most, whatever the interpreter's recursion
// limit: each level costs C stack as well as Python's.
inline constexpr size_t kMaxNesting = 3000;

// One level of a recursive conversion. ok() is false when the interpreter's
// recursion limit is reached (RecursionError set), or kMaxNesting, or the
// thread's stack is nearly used up (YolError set); the level is left by the
// destructor.
class NestGuard {
 public:
  explicit NestGuard(const char* where);
  ~NestGuard();
  NestGuard(const NestGuard&) = delete;
  NestGuard& operator=(const NestGuard&) = delete;
  bool ok() const noexcept { return ok_; }

 private:
  bool entered_ = false;
  bool ok_ = false;
  size_t* depth_ = nullptr;  // this thread's level count, when ok_
};

}  // namespace rarare::data
