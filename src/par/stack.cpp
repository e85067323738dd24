// The calling thread's stack bounds, read once per thread, and the fresh
// stacks that deep calls go on with (mapped on demand, switched to with
// swapcontext on the same thread, so that thread-local state stays).
#include "par/stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <alloca.h>
#include <ucontext.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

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

void know_floor() {
  if (t_floor_known) return;
  t_floor = stack_floor();
  t_main = on_main_thread();
  t_floor_known = true;
}

// Fresh stacks: their size, and how many one thread may hold at once.
constexpr size_t kFreshStack = (size_t{32} << 20) * kFrameScale;
constexpr size_t kMaxFreshStacks = 8;

struct Switch {
  void (*fn)(void*);
  void* arg;
  ucontext_t back;
  std::exception_ptr thrown;
  const void* caller_bottom = nullptr;
  size_t caller_size = 0;
  size_t depth = 1;  // fresh stacks the thread holds, this one included
};
// The innermost fresh stack's switch (the others are reached through the
// stacks themselves): one pointer, since thread-local room is scarce.
thread_local Switch* t_switch = nullptr;

void fresh_entry() {
  Switch* s = t_switch;
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(nullptr, &s->caller_bottom, &s->caller_size);
#endif
  try {
    s->fn(s->arg);
  } catch (...) {
    s->thrown = std::current_exception();
  }
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(nullptr, s->caller_bottom, s->caller_size);
#endif
}  // returns to s->back

}  // namespace

bool run_on_fresh_stack(void (*fn)(void*), void* arg) {
  Switch* outer = t_switch;
  if (outer && outer->depth >= kMaxFreshStacks) return false;
  know_floor();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* mem = mmap(nullptr, kFreshStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                   -1, 0);
  if (mem == MAP_FAILED) return false;
  mprotect(mem, page, PROT_NONE);  // a guard page below
  Switch s{fn, arg, {}, nullptr};
  if (outer) s.depth = outer->depth + 1;
  ucontext_t fresh;
  if (getcontext(&fresh) != 0) {
    munmap(mem, kFreshStack);
    return false;
  }
  fresh.uc_stack.ss_sp = mem;
  fresh.uc_stack.ss_size = kFreshStack;
  fresh.uc_link = &s.back;
  makecontext(&fresh, fresh_entry, 0);
  // The fresh stack is measured from its own floor, and never grows.
  const uintptr_t floor = t_floor;
  const bool main = t_main;
  t_floor = reinterpret_cast<uintptr_t>(mem) + page;
  t_main = false;
  t_switch = &s;
#if defined(__SANITIZE_ADDRESS__)
  void* fake = nullptr;
  __sanitizer_start_switch_fiber(&fake, mem, kFreshStack);
#endif
  swapcontext(&s.back, &fresh);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
  t_switch = outer;
  t_main = main;
  t_floor = floor;
  munmap(mem, kFreshStack);
  if (s.thrown) std::rethrow_exception(s.thrown);
  return true;
}

bool stack_short(size_t reserve) {
  reserve *= kFrameScale;
  know_floor();
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (t_floor != 0 && here < t_floor + reserve) return true;
  if (!t_main || here - reserve >= t_mapped) return false;
  // With no address-space limit the growth cannot fail for want of room;
  // the stack is still mapped ahead, so that the next checks make no call.
  const size_t room = growth_room().value_or(SIZE_MAX / 2);
  if (room < reserve) return true;
  // Map up to twice the reserve, with room to spare below it, so that a
  // recursion deepening step by step looks again only every `reserve` bytes.
  constexpr size_t kSlack = 64 * 1024;
  auto fits = [&](size_t n) { return room >= n + kSlack && (t_floor == 0 || here >= t_floor + n + kSlack); };
  if (const size_t ahead = fits(2 * reserve) ? 2 * reserve : reserve; fits(ahead))
    t_mapped = std::min(t_mapped, touch_below(ahead));
  return false;
}

}  // namespace rarare::par
