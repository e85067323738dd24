// Storage that a Ctrl-C leaves behind, given back on a thread of its own:
// returning the pages of gigabytes takes a good part of a second, which the
// interrupted caller need not wait for; and long calls that cannot look at
// Ctrl-C themselves, run on a thread of their own that the caller leaves at
// one.
#pragma once
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "par/interrupt.h"

namespace rarare::par {

// Below this many bytes storage is freed where it is dropped.
inline constexpr size_t kAsideBytes = size_t{64} << 20;

struct Aside {
  virtual ~Aside() = default;
};

// Frees what `held` holds on a detached thread, or here when no thread can
// be made.
void drop_aside(std::unique_ptr<Aside> held) noexcept;

// Takes v's storage and frees it: on a thread of its own when it is at
// least kAsideBytes, here otherwise.
template <class T>
void let_go(T&& v, size_t bytes) noexcept {
  struct Held : Aside {
    std::decay_t<T> value;
    explicit Held(std::decay_t<T>&& x) : value(std::move(x)) {}
  };
  if (bytes < kAsideBytes) return;
  try {
    drop_aside(std::make_unique<Held>(std::move(v)));
  } catch (...) {  // no room to move it: freed by the caller
  }
}

// Work that one long call of a library holds up, run on a thread of its own
// while the caller waits (run_aside). run() owns all it reads and writes,
// and looks at `abandoned` (stop_here) between its calls.
struct AsideJob {
  virtual ~AsideJob() = default;
  virtual void run() = 0;
  std::atomic<bool> abandoned{false};  // the caller left at a Ctrl-C

  // Throws Interrupted once the caller left, or at a Ctrl-C.
  void stop_here() const {
    if (abandoned.load(std::memory_order_relaxed)) throw Interrupted();
    check_interrupt();
  }
};

// Runs job->run() on a thread of its own while this thread waits, looking at
// Ctrl-C every millisecond: at one, the job is abandoned and Interrupted is
// thrown here at once, while the job runs on to its next look or its end,
// alive as long as it runs. What run() throws is rethrown here. Where no
// thread can be made, the job runs here.
void run_aside(std::shared_ptr<AsideJob> job);

// Watches a local while it lives: when an exception (the interrupt) unwinds
// past it holding at least kAsideBytes (by bytes(value)), its storage is
// moved out and freed by drop_aside.
template <class T, class Bytes>
class AsideOnUnwind {
 public:
  AsideOnUnwind(T& value, Bytes bytes) : value_(value), bytes_(std::move(bytes)), entered_(std::uncaught_exceptions()) {}
  AsideOnUnwind(const AsideOnUnwind&) = delete;
  AsideOnUnwind& operator=(const AsideOnUnwind&) = delete;
  ~AsideOnUnwind() {
    if (std::uncaught_exceptions() <= entered_) return;
    try {
      let_go(std::move(value_), bytes_(value_));
    } catch (...) {  // its size not known: freed where it is
    }
  }

 private:
  T& value_;
  Bytes bytes_;
  int entered_;
};

}  // namespace rarare::par
