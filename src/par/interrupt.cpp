// The SIGINT handler of the runs in progress and the flag it sets.
#include "par/interrupt.h"

#include <signal.h>

#include <cerrno>
#include <mutex>

namespace rarare::par {

namespace detail {
std::atomic<bool> g_interrupt{false};
}

namespace {

std::mutex g_scopes_m;
size_t g_scopes = 0;       // scopes alive, under g_scopes_m
bool g_installed = false;  // our handler is in place, under g_scopes_m
struct sigaction g_prev;   // the handler ours runs after; written before ours is installed

void on_sigint(int sig, siginfo_t* info, void* uc) {
  const int saved = errno;
  detail::g_interrupt.store(true, std::memory_order_relaxed);
  if (g_prev.sa_flags & SA_SIGINFO) {
    if (g_prev.sa_sigaction) g_prev.sa_sigaction(sig, info, uc);
  } else if (g_prev.sa_handler != SIG_DFL && g_prev.sa_handler != SIG_IGN && g_prev.sa_handler) {
    g_prev.sa_handler(sig);
  }
  errno = saved;
}

}  // namespace

InterruptScope::InterruptScope() {
  g_run_edges.fetch_add(1, std::memory_order_acq_rel);
  std::lock_guard lk(g_scopes_m);
  if (g_scopes++ > 0) return;
  detail::g_interrupt.store(false, std::memory_order_relaxed);
  struct sigaction cur;
  if (sigaction(SIGINT, nullptr, &cur) != 0) return;
  const bool plain = !(cur.sa_flags & SA_SIGINFO);
  if (plain && (cur.sa_handler == SIG_DFL || cur.sa_handler == SIG_IGN)) return;
  g_prev = cur;
  struct sigaction ours = cur;
  ours.sa_flags = (cur.sa_flags & ~SA_RESETHAND) | SA_SIGINFO;
  ours.sa_sigaction = &on_sigint;
  g_installed = sigaction(SIGINT, &ours, nullptr) == 0;
}

InterruptScope::~InterruptScope() {
  g_run_edges.fetch_add(1, std::memory_order_acq_rel);
  std::lock_guard lk(g_scopes_m);
  if (--g_scopes > 0) return;
  if (g_installed) {
    struct sigaction cur;
    if (sigaction(SIGINT, nullptr, &cur) == 0 && (cur.sa_flags & SA_SIGINFO) && cur.sa_sigaction == &on_sigint)
      sigaction(SIGINT, &g_prev, nullptr);
    g_installed = false;
  }
  detail::g_interrupt.store(false, std::memory_order_relaxed);
}

void raise_interrupt() { detail::g_interrupt.store(true, std::memory_order_relaxed); }

}  // namespace rarare::par
