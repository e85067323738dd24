// The SIGINT handler of the runs and the flag it sets; the end of the last
// run also shrinks the caches of freed blocks. Storage an interrupt leaves
// behind may be freed on a thread of its own (aside.h).
#include "par/interrupt.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "array/block_cache.h"
#include "par/aside.h"
#include "par/thread_start.h"

namespace rarare::par {

namespace detail {
std::atomic<bool> g_interrupt{false};
}

void drop_aside(std::unique_ptr<Aside> held) noexcept {
  try {
    std::thread([h = std::move(held)]() mutable { h.reset(); }).detach();
  } catch (...) {  // no thread: the storage goes with the callable, here
  }
}

void run_aside(std::shared_ptr<AsideJob> job) {
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;           // under m
    std::exception_ptr error;    // under m
  };
  std::shared_ptr<Wait> w;
  try {
    w = std::make_shared<Wait>();
    std::thread([job, w] {
      prepare_thread();
      std::exception_ptr error;
      try {
        job->run();
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lk(w->m);
      w->done = true;
      w->error = std::move(error);
      w->cv.notify_one();
    }).detach();
  } catch (...) {  // no thread: the job runs here
    job->run();
    return;
  }
  std::unique_lock lk(w->m);
  while (!w->done) {
    if (interrupt_pending()) {
      job->abandoned.store(true, std::memory_order_relaxed);
      throw Interrupted();
    }
    w->cv.wait_for(lk, std::chrono::milliseconds(1));
  }
  if (w->error) std::rethrow_exception(w->error);
}

namespace {

std::mutex g_install_m;           // serialises installing ours
struct sigaction g_prev;          // the handler ours runs after; written while ours is not in place

void on_sigint(int sig, siginfo_t* info, void* uc) {
  const int saved = errno;
  if (detail::g_runs.load(std::memory_order_relaxed) & detail::kScopeMask)
    detail::g_interrupt.store(true, std::memory_order_relaxed);
  if (g_prev.sa_flags & SA_RESETHAND) {
    // The host asked for a one-shot handler: the default comes back now, as
    // it would have without ours in front.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGINT, &dfl, nullptr);
  }
  if (g_prev.sa_flags & SA_SIGINFO) {
    if (g_prev.sa_sigaction) g_prev.sa_sigaction(sig, info, uc);
  } else if (g_prev.sa_handler != SIG_DFL && g_prev.sa_handler != SIG_IGN && g_prev.sa_handler) {
    g_prev.sa_handler(sig);
  }
  errno = saved;
}

bool is_ours(const struct sigaction& a) { return (a.sa_flags & SA_SIGINFO) && a.sa_sigaction == &on_sigint; }

}  // namespace

void ensure_sigint_handler() {
  struct sigaction cur;
  if (sigaction(SIGINT, nullptr, &cur) != 0 || is_ours(cur)) return;
  std::lock_guard lk(g_install_m);
  if (sigaction(SIGINT, nullptr, &cur) != 0 || is_ours(cur)) return;
  const bool plain = !(cur.sa_flags & SA_SIGINFO);
  if (plain && (cur.sa_handler == SIG_DFL || cur.sa_handler == SIG_IGN)) return;
  g_prev = cur;
  struct sigaction ours = cur;
  ours.sa_flags = (cur.sa_flags & ~SA_RESETHAND) | SA_SIGINFO;
  ours.sa_sigaction = &on_sigint;
  sigaction(SIGINT, &ours, nullptr);
}

// One step each way: an edge and a scope more, then an edge more and a
// scope less (the scopes never reach 2^24, so no carry crosses the field).
InterruptScope::InterruptScope(bool check_handler) {
  if ((detail::g_runs.fetch_add(detail::kEdge + 1, std::memory_order_acq_rel) & detail::kScopeMask) == 0)
    detail::g_interrupt.store(false, std::memory_order_relaxed);
  if (check_handler) ensure_sigint_handler();
}

InterruptScope::~InterruptScope() {
  if ((detail::g_runs.fetch_add(detail::kEdge - 1, std::memory_order_acq_rel) & detail::kScopeMask) == 1) {
    detail::g_interrupt.store(false, std::memory_order_relaxed);
    big_block::trim_idle();  // an idle process keeps few freed blocks
  }
}

void raise_interrupt() { detail::g_interrupt.store(true, std::memory_order_relaxed); }

}  // namespace rarare::par
