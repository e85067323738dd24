// Ctrl-C during a run: a process-wide flag that SIGINT sets while a run is in
// progress, polled with one atomic load by the pool and the long loops.
//
// The first InterruptScope that checks the handler puts a SIGINT handler in
// front of the host's and leaves it there: it sets the flag while a scope
// lives and always runs the host's handler after it, so outside the runs a
// Ctrl-C does what the host's handler does. Any thread may poll
// interrupt_pending(); code without an error path calls check_interrupt(), which throws Interrupted, and
// the program layer turns that into its interrupt error.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>

namespace rarare::par {

namespace detail {
extern std::atomic<bool> g_interrupt;
// The scopes alive in the low kScopeBits bits and the count of scope
// starts and ends above them, so that one atomic step keeps both.
inline constexpr unsigned kScopeBits = 24;
inline constexpr uint64_t kScopeMask = (uint64_t{1} << kScopeBits) - 1;
inline constexpr uint64_t kEdge = uint64_t{1} << kScopeBits;
inline std::atomic<uint64_t> g_runs{0};
}

// Whether a SIGINT arrived during the runs in progress.
inline bool interrupt_pending() { return detail::g_interrupt.load(std::memory_order_relaxed); }

// Thrown by check_interrupt; never caught by the families.
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "the run was interrupted"; }
};

inline void check_interrupt() {
  if (interrupt_pending()) throw Interrupted();
}

// The elements a serial loop handles between two polls.
inline constexpr size_t kPollEvery = size_t{1} << 18;

// Puts our handler in front of the one installed, unless it is there
// already; one query of the handler when it is. A host that replaced ours
// (Python's signal.signal) gets it back in front of its new one. Nothing is
// installed when SIGINT is ignored or has its default action.
void ensure_sigint_handler();

// While one of these lives on any thread, SIGINT sets the flag. The first
// scope clears the flag when it starts and the last when it ends.
// `check_handler` false skips ensure_sigint_handler(), for a run too short
// to poll the flag at all.
class InterruptScope {
 public:
  explicit InterruptScope(bool check_handler = true);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// Sets the flag as SIGINT would (for tests and hosts without signals).
void raise_interrupt();

// A count that grows by one whenever an InterruptScope begins or ends: what
// was learnt about borrowed memory while it read e, or e - 1 when read just
// before a run began, still holds; after the run, the memory may have changed.
// It counts modulo kRunEdges (2^40, days of runs back to back), so compare
// counts with edges_since.
inline constexpr uint64_t kRunEdges = uint64_t{1} << (64 - detail::kScopeBits);
inline uint64_t run_edges() { return detail::g_runs.load(std::memory_order_acquire) >> detail::kScopeBits; }
// The edges from `then` to `now`, two counts of run_edges().
inline uint64_t edges_since(uint64_t then, uint64_t now) { return (now - then) & (kRunEdges - 1); }

}  // namespace rarare::par
