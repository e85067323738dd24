// The registry of per-thread preparations.
#include "par/thread_start.h"

#include <atomic>
#include <cstddef>

namespace rarare::par {

namespace {

constexpr size_t kMaxThreadStarts = 16;
ThreadStart g_starts[kMaxThreadStarts];
std::atomic<size_t> g_start_count{0};
thread_local bool t_prepared = false;

}  // namespace

bool add_thread_start(ThreadStart f) {
  const size_t i = g_start_count.fetch_add(1, std::memory_order_acq_rel);
  if (i < kMaxThreadStarts) g_starts[i] = f;
  return true;
}

void prepare_thread() noexcept {
  if (t_prepared) return;
  t_prepared = true;
  // The C++ runtime makes a thread's exception state at its first throw; once
  // memory is gone that allocation ends the process, so one is thrown now.
  try {
    throw 0;
  } catch (int) {
  }
  const size_t n = g_start_count.load(std::memory_order_acquire);
  for (size_t i = 0; i < n && i < kMaxThreadStarts; ++i) {
    try {
      g_starts[i]();
    } catch (...) {
      // Short of memory already: the state is made when first used.
    }
  }
}

}  // namespace rarare::par
