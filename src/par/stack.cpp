// The calling thread's stack bounds, read once per thread.
#include "par/stack.h"

#include <pthread.h>

#include <cstdint>

namespace rarare::par {

namespace {

// The lowest address this thread's stack may grow to; 0 when unknown.
uintptr_t stack_floor() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* base = nullptr;
  size_t size = 0;
  const bool got = pthread_attr_getstack(&attr, &base, &size) == 0;
  pthread_attr_destroy(&attr);
  return got ? reinterpret_cast<uintptr_t>(base) : 0;
}

thread_local uintptr_t t_floor = 0;
thread_local bool t_floor_known = false;

}  // namespace

bool stack_short(size_t reserve) {
  if (!t_floor_known) {
    t_floor = stack_floor();
    t_floor_known = true;
  }
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return t_floor != 0 && here < t_floor + reserve;
}

}  // namespace rarare::par
