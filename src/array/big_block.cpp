// Large blocks: 2 MiB aligned anonymous mappings marked for huge pages, and a
// small cache of freed ones; medium blocks from malloc, with a cache of their own.
// Both caches shrink when the last run ends and are emptied, and the request
// tried once more, when the system refuses a block. Under an address-space
// cap the threads share malloc arenas.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "array/block_cache.h"
#include "array/vec.h"
#include "par/interrupt.h"
#include "par/thread_start.h"

namespace rarare {

namespace {

// Freed blocks kept for the next request of the same size: at most `block`
// bytes each and `total` in all, in a few slots under one lock; between runs
// at most `idle` in all. `drop` gives a block back to the system.
class Shelf {
 public:
  constexpr Shelf(size_t block, size_t total, size_t idle, void (*drop)(void*, size_t))
      : block_(block), total_cap_(total), idle_cap_(idle), drop_(drop) {}

  void* take(size_t size) {
    std::lock_guard lock(mu_);
    for (Kept& k : slots_) {
      if (k.size == size) {
        void* p = k.p;
        k = {};
        total_ -= size;
        return p;
      }
    }
    return nullptr;
  }

  bool keep(void* p, size_t size) {
    if (size > block_) return false;
    std::lock_guard lock(mu_);
    if (total_ + size > (running() ? total_cap_ : idle_cap_)) return false;
    for (Kept& k : slots_) {
      if (k.size == 0) {
        k = {p, size};
        total_ += size;
        return true;
      }
    }
    return false;
  }

  // Gives back kept blocks, the largest first, until at most `cap` bytes
  // are kept; the system calls are made outside the lock.
  void trim(size_t cap) {
    std::array<Kept, kSlots> out{};
    size_t n = 0;
    {
      std::lock_guard lock(mu_);
      while (total_ > cap) {
        Kept* big = &slots_[0];
        for (Kept& k : slots_)
          if (k.size > big->size) big = &k;
        out[n++] = *big;
        total_ -= big->size;
        *big = {};
      }
    }
    for (size_t i = 0; i < n; ++i) drop_(out[i].p, out[i].size);
  }
  void trim_idle() { trim(idle_cap_); }

 private:
  static constexpr size_t kSlots = 8;
  struct Kept {
    void* p = nullptr;
    size_t size = 0;  // 0 for an empty slot
  };
  static bool running() { return (par::detail::g_runs.load(std::memory_order_relaxed) & par::detail::kScopeMask) != 0; }

  std::mutex mu_;
  std::array<Kept, kSlots> slots_;
  size_t total_ = 0;
  const size_t block_, total_cap_, idle_cap_;
  void (*const drop_)(void*, size_t);
};

// The shelves are never destroyed: blocks may be freed during exit.

// During a run, big enough for the results of 10^7 8-byte elements and a few
// of their neighbours, so that a loop over such arrays takes no fresh zeroed
// pages; between runs one such block, so that an idle process pins little
// and runs one after another over such arrays still reuse their results.
Shelf& big_shelf() {
  static Shelf* s = new Shelf(size_t{128} << 20, size_t{256} << 20, size_t{80} << 20,
                              [](void* p, size_t size) { ::munmap(p, size); });
  return *s;
}
// A few results of 10^4 to 10^5 elements: kept here, malloc would hand the
// pages back to the system when two or three of them are freed together,
// and the next such result would fault them in again.
Shelf& medium_shelf() {
  static Shelf* s = new Shelf(big_block::kThreshold, size_t{32} << 20, size_t{16} << 20,
                              [](void* p, size_t) { std::free(p); });
  return *s;
}

// Under an address-space cap each malloc arena a thread makes reserves
// 64 MiB of it, so the threads are made to share arenas whose reservations
// take at most a sixteenth of the cap. Settled once, by the first thread to
// start a run or a worker under a cap; a host's own arena setting stands.
void share_arenas_under_cap() {
#ifdef M_ARENA_MAX
  static std::atomic<bool> settled{false};
  if (settled.load(std::memory_order_relaxed)) return;
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return;
  if (settled.exchange(true)) return;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (std::getenv("MALLOC_ARENA_MAX") || (tunables && std::strstr(tunables, "arena_max"))) return;
  const rlim_t arenas = std::clamp<rlim_t>(as.rlim_cur / (rlim_t{1} << 30), 1, 64);
  mallopt(M_ARENA_MAX, static_cast<int>(arenas));
#endif
}
const bool kArenasReady = par::add_thread_start(share_arenas_under_cap);

}  // namespace

namespace big_block {

void* map(size_t bytes, bool overwrite) {
  const size_t size = mapped_size(bytes);
  if (size < bytes) return nullptr;
  if (void* p = big_shelf().take(size)) {
    if (!overwrite) std::memset(p, 0, size);
    return p;
  }
  void* raw = ::mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) {
    release_kept();
    raw = ::mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
  }
  auto base = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (base + kHuge - 1) & ~(kHuge - 1);
  if (aligned > base) ::munmap(raw, aligned - base);
  size_t tail = (base + size + kHuge) - (aligned + size);
  if (tail) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void unmap(void* p, size_t bytes) {
  const size_t size = mapped_size(bytes);
  if (!big_shelf().keep(p, size)) ::munmap(p, size);
}

void trim_idle() {
  big_shelf().trim_idle();
  medium_shelf().trim_idle();
}

void release_kept() {
  big_shelf().trim(0);
  medium_shelf().trim(0);
}

}  // namespace big_block

namespace medium_block {

size_t class_size(size_t bytes) {
  const size_t step = (std::bit_ceil(bytes) >> 3);  // four sizes an octave
  return (bytes + step - 1) & ~(step - 1);
}

void* take(size_t bytes, bool overwrite) {
  const size_t size = class_size(bytes);
  if (void* p = medium_shelf().take(size)) {
    if (!overwrite) std::memset(p, 0, bytes);
    return p;
  }
  void* p = overwrite ? std::malloc(size) : std::calloc(1, size);
  if (!p) {
    big_block::release_kept();
    p = overwrite ? std::malloc(size) : std::calloc(1, size);
  }
  return p;
}

void give(void* p, size_t bytes) noexcept {
  if (!medium_shelf().keep(p, class_size(bytes))) std::free(p);
}

}  // namespace medium_block

}  // namespace rarare
