// The worker pool: a shared list of loops whose pieces idle workers claim.
//
// A loop lives on the stack of the thread that started it. Pieces are claimed
// one at a time with an atomic counter; a loop leaves the list once every piece
// is claimed, and its creator waits (after claiming what it can itself) until
// the claimed pieces have ended. A waiting worker thus always runs the unclaimed
// pieces of its own loop, and every claimed piece is being run by some thread,
// so nested loops cannot deadlock. Outside callers link their loop the same
// way and only wait: its pieces all run on workers.
//
// An idle worker spins briefly on the count of loops linked so far before it
// sleeps, so that the loops of a program, which come in quick succession,
// mostly find their workers awake.
#include "par/pool.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "array/vec.h"
#include "par/env.h"
#include "par/interrupt.h"
#include "par/thread_start.h"

namespace rarare::par {

std::optional<uint64_t> parse_thread_count(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, uint64_t{10}, &v) ||
        __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v))
      return std::nullopt;
  }
  if (v == 0) return std::nullopt;
  return v > kMaxThreads ? kMaxThreads : v;
}

uint64_t available_parallelism() {
  uint64_t n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<uint64_t>(CPU_COUNT(&set));
  if (n == 0) {
    long c = sysconf(_SC_NPROCESSORS_ONLN);
    if (c > 0) n = static_cast<uint64_t>(c);
  }
  if (n == 0) return 1;
  return n > kMaxThreads ? kMaxThreads : n;
}

uint64_t configured_threads() {
  static const uint64_t count = [] {
    if (auto text = env_text("RARARE_THREADS"))
      if (auto n = parse_thread_count(*text)) return *n;
    return available_parallelism();
  }();
  return count;
}

namespace {

// A loop of pieces. Pieces are claimed and ended with atomics; the list links
// and the first error are under the pool's mutex. A worker that found the loop
// in the list counts itself in `users` (under the mutex) until it has let go,
// so the creator, which waits for every piece to end and every user to leave,
// never returns while another thread may still touch the loop.
struct Loop {
  size_t count;
  PieceFn body;
  std::atomic<size_t> next{0};   // the next piece to claim
  std::atomic<size_t> ended{0};  // pieces ended or skipped
  std::atomic<uint64_t> users{0};
  std::atomic<bool> failed{false};
  std::atomic<uint64_t> bytes_made{0};  // storage the pieces allocated, the creator's once it ends
  bool linked = false;
  Loop* prev = nullptr;
  Loop* after = nullptr;
  std::exception_ptr error;
  std::condition_variable done;

  Loop(size_t n, PieceFn f) : count(n), body(f) {}
  bool finished() const {
    return ended.load(std::memory_order_acquire) == count && users.load(std::memory_order_acquire) == 0;
  }
};

constexpr size_t kWorkerStack = size_t{64} << 20;
// How long an idle worker watches for new work, and a creator for the end of
// its loop, before sleeping.
constexpr auto kSpin = std::chrono::microseconds(200);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until done() or the spin time has passed; answers done().
template <class F>
bool spin_until(F&& done) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  do {
    for (int k = 0; k < 64; ++k) {
      if (done()) return true;
      cpu_relax();
    }
    sched_yield();  // with more threads than processors, let the others run
  } while (std::chrono::steady_clock::now() < until);
  return done();
}

}  // namespace

class Pool {
 public:
  explicit Pool(uint64_t threads);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  uint64_t threads() const { return threads_; }
  // Runs a loop started on one of this pool's workers; the caller takes part.
  void run_here(size_t count, PieceFn body);
  // Runs a loop handed over by a thread outside the pool; the caller waits.
  void run_job(size_t count, PieceFn body);

 private:
  static void* worker_main(void* self);
  void serve();
  void stop_and_join();

  // Under m_.
  void link(Loop& l);
  void unlink(Loop& l);

  // Claims and runs pieces of l until none is left (no lock held).
  void work(Loop& l);
  // Counts one piece of l as ended, waking the creator after the last.
  void end_one(Loop& l);
  // Waits until l is finished, then unlinks it. Takes and releases m_.
  void wait_done(Loop& l);

  uint64_t threads_;
  std::mutex m_;
  std::condition_variable work_;
  Loop* head_ = nullptr;  // newest first
  uint64_t idle_ = 0;     // workers asleep on work_
  std::atomic<uint64_t> linked_{0};  // loops linked so far, watched by spinning workers
  bool stopping_ = false;
  std::vector<pthread_t> started_;
};

namespace {
thread_local Pool* t_pool = nullptr;
std::atomic<Pool*> g_pool{nullptr};
std::mutex g_build;
}  // namespace

Pool::Pool(uint64_t threads) : threads_(threads) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) throw PoolError(std::string("building the rarare thread pool: ") + std::strerror(rc));
  pthread_attr_setstacksize(&attr, kWorkerStack);
  std::string failure;
  try {
    started_.reserve(threads);
    for (uint64_t i = 0; i < threads; ++i) {
      pthread_t t;
      rc = pthread_create(&t, &attr, &Pool::worker_main, this);
      if (rc != 0) {
        failure = std::strerror(rc);
        break;
      }
      started_.push_back(t);
      std::string name = "rarare-" + std::to_string(i);
      pthread_setname_np(t, name.c_str());
    }
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  }
  pthread_attr_destroy(&attr);
  if (!failure.empty()) {
    stop_and_join();
    throw PoolError("building the rarare thread pool: " + failure);
  }
}

void Pool::stop_and_join() {
  {
    std::lock_guard lk(m_);
    stopping_ = true;
  }
  work_.notify_all();
  for (pthread_t t : started_) pthread_join(t, nullptr);
  started_.clear();
}

void* Pool::worker_main(void* self) {
  auto* p = static_cast<Pool*>(self);
  t_pool = p;
  prepare_thread();
  p->serve();
  return nullptr;
}

void Pool::link(Loop& l) {
  l.prev = nullptr;
  l.after = head_;
  if (head_) head_->prev = &l;
  head_ = &l;
  l.linked = true;
  linked_.fetch_add(1, std::memory_order_release);
}

void Pool::unlink(Loop& l) {
  if (!l.linked) return;
  if (l.prev) l.prev->after = l.after; else head_ = l.after;
  if (l.after) l.after->prev = l.prev;
  l.linked = false;
}

void Pool::end_one(Loop& l) {
  if (l.ended.fetch_add(1, std::memory_order_acq_rel) + 1 == l.count) {
    std::lock_guard lk(m_);
    l.done.notify_all();
  }
}

void Pool::work(Loop& l) {
  for (;;) {
    const size_t i = l.next.fetch_add(1, std::memory_order_acq_rel);
    if (i >= l.count) break;
    if (i + 1 == l.count) {  // the last piece claimed: nobody needs to find the loop any more
      std::lock_guard lk(m_);
      unlink(l);
    }
    if (!l.failed.load(std::memory_order_acquire)) {
      const uint64_t mark = vec_detail::t_bytes_made;
      try {
        check_interrupt();  // a pending Ctrl-C skips the pieces not yet started
        l.body(i);
      } catch (...) {
        std::lock_guard lk(m_);
        if (!l.error) l.error = std::current_exception();
        l.failed.store(true, std::memory_order_release);
      }
      if (const uint64_t made = vec_detail::t_bytes_made - mark) {
        l.bytes_made.fetch_add(made, std::memory_order_relaxed);
        vec_detail::t_bytes_made = mark;
      }
    }
    end_one(l);
  }
}

void Pool::serve() {
  std::unique_lock lk(m_);
  for (;;) {
    if (stopping_) return;
    Loop* l = head_;
    if (!l) {
      const uint64_t seen = linked_.load(std::memory_order_acquire);
      lk.unlock();
      const bool more = spin_until([&] { return linked_.load(std::memory_order_acquire) != seen; });
      lk.lock();
      if (more || head_ || stopping_) continue;
      ++idle_;
      work_.wait(lk);
      --idle_;
      continue;
    }
    if (l->next.load(std::memory_order_acquire) >= l->count) {
      unlink(*l);
      continue;
    }
    l->users.fetch_add(1, std::memory_order_acq_rel);
    lk.unlock();
    work(*l);
    lk.lock();
    if (l->users.fetch_sub(1, std::memory_order_acq_rel) == 1) l->done.notify_all();
  }
}

void Pool::wait_done(Loop& l) {
  spin_until([&] { return l.finished(); });
  std::unique_lock lk(m_);
  l.done.wait(lk, [&] { return l.finished(); });
  // Every piece is claimed, so no thread joins it any more (joining takes the
  // mutex and an unclaimed piece); it may still be listed.
  unlink(l);
}

void Pool::run_here(size_t count, PieceFn body) {
  if (count == 0) return;
  Loop l(count, body);
  {
    std::lock_guard lk(m_);
    link(l);
    for (uint64_t k = 0, wake = std::min<uint64_t>(count - 1, idle_); k < wake; ++k) work_.notify_one();
  }
  work(l);
  wait_done(l);
  vec_detail::t_bytes_made += l.bytes_made.load(std::memory_order_relaxed);
  if (l.error) std::rethrow_exception(l.error);
}

void Pool::run_job(size_t count, PieceFn body) {
  if (count == 0) return;
  Loop l(count, body);
  {
    std::lock_guard lk(m_);
    link(l);
    for (uint64_t k = 0, wake = std::min<uint64_t>(count, idle_); k < wake; ++k) work_.notify_one();
  }
  wait_done(l);
  vec_detail::t_bytes_made += l.bytes_made.load(std::memory_order_relaxed);
  if (l.error) std::rethrow_exception(l.error);
}

namespace {

Pool& the_pool() {
  Pool* p = g_pool.load(std::memory_order_acquire);
  if (p) return *p;
  std::lock_guard lk(g_build);
  p = g_pool.load(std::memory_order_relaxed);
  if (!p) {
    // Never destroyed: workers live until the process ends.
    p = new Pool(configured_threads());
    g_pool.store(p, std::memory_order_release);
  }
  return *p;
}

}  // namespace

bool on_worker() { return t_pool != nullptr; }

uint64_t worker_count() { return t_pool ? t_pool->threads() : configured_threads(); }

bool pool_built() { return g_pool.load(std::memory_order_acquire) != nullptr; }

void run_pieces(size_t count, PieceFn piece) {
  if (Pool* p = t_pool) {
    if (count == 0) return;
    if (count == 1) {
      piece(0);
      return;
    }
    p->run_here(count, piece);
    return;
  }
  the_pool().run_job(count, piece);
}

}  // namespace rarare::par
