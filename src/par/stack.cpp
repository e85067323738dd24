// The calling thread's stack bounds, read once per thread.
#include "par/stack.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <alloca.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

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

// The main thread's stack grows on demand, and under an address-space limit
// it can grow only into what the process has not used: the room left under
// the limit, or none when there is no limit or the system cannot tell.
std::optional<size_t> growth_room() {
  struct rlimit lim;
  if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return std::nullopt;
  unsigned long pages = 0;
  const bool got = std::fscanf(f, "%lu", &pages) == 1;
  std::fclose(f);
  if (!got) return std::nullopt;
  const uint64_t used = uint64_t{pages} * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return used >= lim.rlim_cur ? 0 : static_cast<size_t>(lim.rlim_cur - used);
}

bool on_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

// AddressSanitizer's frames carry red zones: the same recursion needs several
// times the stack.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kFrameScale = 4;
#else
constexpr size_t kFrameScale = 1;
#endif

thread_local uintptr_t t_floor = 0;
thread_local bool t_floor_known = false;
thread_local bool t_main = false;
// The lowest address of the main thread's stack known to be mapped: stacks
// never shrink, so a check that needs no growth below it needs no look at
// the room left (a look costs several system calls).
thread_local uintptr_t t_mapped = UINTPTR_MAX;

// Writes one byte a page over `bytes` below the caller's frame, top down, so
// that the stack is mapped that far; the lowest address written.
[[gnu::noinline]] uintptr_t touch_below(size_t bytes) {
  auto* p = static_cast<volatile char*>(alloca(bytes));
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (size_t off = bytes; off > page; off -= page) p[off - 1] = 0;
  p[0] = 0;
  return reinterpret_cast<uintptr_t>(p);
}

}  // namespace

bool stack_short(size_t reserve) {
  reserve *= kFrameScale;
  if (!t_floor_known) {
    t_floor = stack_floor();
    t_main = on_main_thread();
    t_floor_known = true;
  }
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (t_floor != 0 && here < t_floor + reserve) return true;
  if (!t_main || here - reserve >= t_mapped) return false;
  auto room = growth_room();
  if (!room) return false;
  if (*room < reserve) return true;
  // Map up to twice the reserve, with room to spare below it, so that a
  // recursion deepening step by step looks again only every `reserve` bytes.
  constexpr size_t kSlack = 64 * 1024;
  auto fits = [&](size_t n) { return *room >= n + kSlack && (t_floor == 0 || here >= t_floor + n + kSlack); };
  if (const size_t ahead = fits(2 * reserve) ? 2 * reserve : reserve; fits(ahead))
    t_mapped = std::min(t_mapped, touch_below(ahead));
  return false;
}

}  // namespace rarare::par
