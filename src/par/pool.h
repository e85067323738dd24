// The process-wide worker pool, the worker count and the serial-or-parallel rule.
//
// Every parallel operation asks for the worker count, applies `parallel`, and
// when it goes parallel runs its pieces through `run_pieces`: on a pool worker
// in that worker's pool with the worker taking part, elsewhere as one job in
// the process-wide pool while the calling thread blocks. No thread exists
// until the first parallel operation started outside the pool.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

namespace rarare::par {

// Work below this, or fewer than two workers, stays serial.
inline constexpr uint64_t kParallelWork = 65536;
// The smallest chunk of the chunked operations.
inline constexpr uint64_t kMinChunk = 4096;
// The largest worker count the pool is built with.
inline constexpr uint64_t kMaxThreads = 1024;

// Raised on the thread that needed the pool when the pool cannot be built;
// what() is "building the rarare thread pool: " and the system's reason.
class PoolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The worker count asked for by a RARARE_THREADS text (already known to be
// valid UTF-8): white space trimmed at both ends, an optional "+", decimal
// digits, above 0 and below 2^64; capped at kMaxThreads. None otherwise.
std::optional<uint64_t> parse_thread_count(std::string_view text);

// The logical processors available to this process (at least 1, capped at
// kMaxThreads); 1 when the system cannot tell.
uint64_t available_parallelism();

// The configured worker count, computed once per process from RARARE_THREADS
// or the available parallelism. Never builds the pool.
uint64_t configured_threads();

// Whether the calling thread is a worker of the pool.
bool on_worker();

// The worker count every parallel operation decides with: the pool's thread
// count on a worker, the configured count elsewhere. Never builds the pool.
uint64_t worker_count();

// Whether the process-wide pool has been built.
bool pool_built();

// The serial-or-parallel rule. Work counts the element steps of an ordinary
// loop; a streaming loop counts its elements through stream_work.
constexpr bool parallel(uint64_t work, uint64_t workers) {
  return work >= kParallelWork && workers >= 2;
}

// Elements per unit of work of a streaming loop: one cheap step per element
// (a sum, an extreme, a running sum) at the pace the memory feeds it. Below
// kStreamCost * kParallelWork elements (262,144: two megabytes of 8-byte
// elements, what one core's cache holds) such a loop ends on one thread
// sooner than the workers can be woken and joined.
inline constexpr uint64_t kStreamCost = 4;
constexpr uint64_t stream_work(uint64_t elements) { return elements / kStreamCost; }

// The chunk length of the chunked operations over n elements:
// max(ceil(n / (4 * workers)), 4096).
constexpr uint64_t chunk_len(uint64_t n, uint64_t workers) {
  uint64_t d = 4 * (workers == 0 ? 1 : workers);
  uint64_t c = n / d + (n % d != 0);
  return c < kMinChunk ? kMinChunk : c;
}

// A borrowed callable of one piece index; the one indirection of a parallel
// operation, paid per piece, never per element.
class PieceFn {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, PieceFn>)
  PieceFn(F& f) noexcept  // NOLINT: implicit on purpose
      : obj_(static_cast<void*>(&f)), call_([](void* o, size_t i) { (*static_cast<F*>(o))(i); }) {}
  void operator()(size_t i) const { call_(obj_, i); }

 private:
  void* obj_;
  void (*call_)(void*, size_t);
};

// The pool entry: runs piece(0) ... piece(count - 1) in parallel and returns
// when all have ended. On a worker the pieces go to its own pool and the worker
// runs pieces itself while it waits; elsewhere the whole loop is one job of the
// process-wide pool (built here on first use; PoolError when it cannot be) and
// the caller only waits. When pieces throw, pieces not yet started are skipped
// and the first exception is rethrown here.
void run_pieces(size_t count, PieceFn piece);

// The pool entry for one whole operation: runs op() on this thread when it is
// a worker, else as one job of the process-wide pool while the caller blocks;
// answers op()'s result and rethrows what op() throws.
template <class F>
auto enter(F&& op) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (on_worker()) return op();
  if constexpr (std::is_void_v<R>) {
    auto job = [&](size_t) { op(); };
    run_pieces(1, PieceFn(job));
  } else {
    std::optional<R> out;
    auto job = [&](size_t) { out.emplace(op()); };
    run_pieces(1, PieceFn(job));
    return std::move(*out);
  }
}

// Runs f(i) for i in [0, count) through the pool entry.
template <class F>
void for_pieces(size_t count, F&& f) {
  auto body = [&](size_t i) { f(i); };
  run_pieces(count, PieceFn(body));
}

}  // namespace rarare::par
