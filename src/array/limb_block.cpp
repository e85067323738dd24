// Limb blocks: 64 KiB slabs of 16-byte slots for GMP's numbers of one or two
// limbs.
//
// Slots given back are gathered by their slab into runs on each thread, and a
// few closed runs are kept there for the thread's next numbers before they go
// back to their slabs, several under one lock. A thread short of slots takes
// one of its own runs, else a slab lends it, under the lock, one run given
// back or a range of fresh slots. A bit a slab, in tables made on demand,
// tells slots from other memory.
#include "array/limb_block.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "par/thread_start.h"

namespace rarare::limb_block {
namespace {

constexpr int kSlabShift = 16;
constexpr size_t kSlabBytes = size_t{1} << kSlabShift;
constexpr uint32_t kSlots = kSlabBytes / kSlot;
constexpr uint32_t kFresh = 256;  // fresh slots lent at a time
constexpr uint32_t kRun = 256;    // most slots in one run handed back

constexpr uint64_t kPtrMask = (uint64_t{1} << 48) - 1;

struct Slot {
  Slot* next;
  uint64_t link;  // at a run's head: the next run (low 48 bits), the run's length (high 16)
};
static_assert(sizeof(Slot) == kSlot);

struct Slab {
  Slot* runs;      // runs of slots given back
  uint32_t fresh;  // the first slot never lent
  uint32_t out;    // slots lent to threads
  Slab* prev;      // in the list of slabs with slots to lend
  Slab* next;
  bool listed;
};
constexpr uint32_t kHeadSlots = (sizeof(Slab) + kSlot - 1) / kSlot;

Slab* slab_of(const void* p) {
  return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{kSlabBytes - 1});
}
Slot* slot_at(Slab* s, uint32_t i) { return reinterpret_cast<Slot*>(reinterpret_cast<char*>(s) + size_t{i} * kSlot); }

// Which 64 KiB ranges of the 47-bit address space are slabs: up to 2^15
// tables of 2^16 bits, each made when a slab first lands in its range.
constexpr int kAddrBits = 47;
constexpr int kLowShift = 16;
constexpr size_t kTables = size_t{1} << (kAddrBits - kSlabShift - kLowShift);
constexpr uintptr_t kLowMask = (uintptr_t{1} << kLowShift) - 1;
std::atomic<uint64_t*> g_map[kTables];

std::mutex g_lock;
Slab* g_open = nullptr;   // slabs with slots to lend
Slab* g_spare = nullptr;  // empty slabs kept for the next, chained by next
size_t g_spares = 0;
constexpr size_t kSpares = 256;  // 16 MiB
size_t g_slabs = 0;

// Sets or clears a slab's bit; false when its table cannot be made. Under g_lock.
bool mark(Slab* s, bool on) {
  const uintptr_t i = reinterpret_cast<uintptr_t>(s) >> kSlabShift;
  uint64_t* t = g_map[i >> kLowShift].load(std::memory_order_relaxed);
  if (!t) {
    t = static_cast<uint64_t*>(std::calloc((size_t{1} << kLowShift) / 64, sizeof(uint64_t)));
    if (!t) return false;
    g_map[i >> kLowShift].store(t, std::memory_order_release);
  }
  std::atomic_ref<uint64_t> w(t[(i & kLowMask) >> 6]);
  const uint64_t bit = uint64_t{1} << (i & 63);
  w.store(on ? w.load(std::memory_order_relaxed) | bit : w.load(std::memory_order_relaxed) & ~bit,
          std::memory_order_release);
  return true;
}

void list(Slab* s) {
  s->prev = nullptr;
  s->next = g_open;
  if (g_open) g_open->prev = s;
  g_open = s;
  s->listed = true;
}

void unlist(Slab* s) {
  if (s->prev) s->prev->next = s->next;
  else g_open = s->next;
  if (s->next) s->next->prev = s->prev;
  s->listed = false;
}

// A slab-aligned mapping of one slab, marked; nullptr when none can be made.
Slab* map_slab() {
  void* p = mmap(nullptr, kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (reinterpret_cast<uintptr_t>(p) & (kSlabBytes - 1)) {
    munmap(p, kSlabBytes);
    p = mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t b = (a + kSlabBytes - 1) & ~uintptr_t{kSlabBytes - 1};
    if (b > a) munmap(p, b - a);
    if (a + 2 * kSlabBytes > b + kSlabBytes) munmap(reinterpret_cast<void*>(b + kSlabBytes), a + kSlabBytes - b);
    p = reinterpret_cast<void*>(b);
  }
  Slab* s = static_cast<Slab*>(p);
  if ((reinterpret_cast<uintptr_t>(p) >> kAddrBits) != 0 || !mark(s, true)) {
    munmap(p, kSlabBytes);
    return nullptr;
  }
  ++g_slabs;
  return s;
}

// The first slab with slots to lend, a new one when none; nullptr when no
// memory is left. Under g_lock.
Slab* open_slab() {
  if (g_open) return g_open;
  Slab* s = g_spare;
  if (s) {
    g_spare = s->next;
    --g_spares;
  } else {
    s = map_slab();
    if (!s) return nullptr;
  }
  s->runs = nullptr;
  s->fresh = kHeadSlots;
  s->out = 0;
  list(s);
  return s;
}

// An emptied slab kept as a spare, or unmarked and answered to be unmapped
// once the lock is let go. Under g_lock.
Slab* retire(Slab* s) {
  if (s->listed) unlist(s);
  if (g_spares < kSpares) {
    s->next = g_spare;
    g_spare = s;
    ++g_spares;
    return nullptr;
  }
  mark(s, false);
  --g_slabs;
  return s;
}

struct Run {
  Slot* head;
  uint32_t len;
};

// Hands runs back to their slabs (each run ends in a null next).
void give_runs(const Run* runs, size_t k) noexcept {
  Slab* gone[64];
  size_t g = 0;
  {
    std::lock_guard lk(g_lock);
    for (size_t i = 0; i < k; ++i) {
      Slab* s = slab_of(runs[i].head);
      runs[i].head->link = reinterpret_cast<uint64_t>(s->runs) | uint64_t{runs[i].len} << 48;
      s->runs = runs[i].head;
      s->out -= runs[i].len;
      if (s->out == 0) {
        if (Slab* x = retire(s)) gone[g++] = x;
      } else if (!s->listed) {
        list(s);
      }
    }
  }
  for (size_t i = 0; i < g; ++i) munmap(gone[i], kSlabBytes);
}

constexpr uint32_t kOpen = 4;  // runs gathered at once
constexpr uint32_t kDone = 8;  // gathered runs held before they go back
constexpr uint32_t kDoneSlots = 1024;

// A thread's slots, on the heap: only its address is thread-local.
struct Cache {
  Slot* list;  // one run of one slab, taken first
  uint32_t n;
  char* cur;  // then fresh slots lent to this thread
  char* end;
  Run open[kOpen];  // slots given back, gathered by slab
  Slab* of[kOpen];
  uint32_t victim;  // the open run closed next when a new slab comes
  Run done[kDone];  // closed runs, taken before the lock
  uint32_t n_done;
  uint32_t done_slots;
};

// None yet, or kClosed once the thread's end has handed its slots back:
// from then on every slot goes straight to its slab.
thread_local Cache* t_cache;
Cache* const kClosed = reinterpret_cast<Cache*>(uintptr_t{1});

// The thread's cache; its address found once, as the compiler would find it
// again (a call, in a shared library) at each use after a call.
inline Cache* cache() noexcept {
  Cache** at = &t_cache;
  asm("" : "+r"(at));
  return *at;
}

void hand_back(Cache& c) noexcept {
  give_runs(c.done, c.n_done);
  c.n_done = 0;
  c.done_slots = 0;
}

void push_done(Cache& c, Run r) noexcept {
  if (c.n_done == kDone || c.done_slots + r.len > kDoneSlots) hand_back(c);
  c.done[c.n_done++] = r;
  c.done_slots += r.len;
}

[[gnu::noinline]] void close_run(Cache& c, uint32_t i) noexcept {
  if (c.open[i].len == 0) return;
  push_done(c, c.open[i]);
  c.open[i] = {nullptr, 0};
}

// An open run for slab s, in place of one closed for it.
[[gnu::noinline]] uint32_t open_for(Cache& c, Slab* s) noexcept {
  const uint32_t i = c.victim;
  c.victim = (i + 1) % kOpen;
  close_run(c, i);
  c.of[i] = s;
  return i;
}

void flush(Cache& c) noexcept {
  if (c.cur != c.end) {
    Run r{nullptr, 0};
    for (char* p = c.cur; p != c.end; p += kSlot) {
      Slot* s = reinterpret_cast<Slot*>(p);
      s->next = r.head;
      r = {s, r.len + 1};
    }
    c.cur = c.end = nullptr;
    push_done(c, r);
  }
  if (c.list) {
    push_done(c, {c.list, c.n});
    c.list = nullptr;
    c.n = 0;
  }
  for (uint32_t i = 0; i < kOpen; ++i) close_run(c, i);
  hand_back(c);
}

// A thread's end hands its slots back (a key's destructor, which needs no
// thread-local record).
pthread_key_t g_key;
const bool kKeyMade = pthread_key_create(&g_key, [](void* p) {
  Cache* c = static_cast<Cache*>(p);
  flush(*c);
  t_cache = kClosed;
  std::free(c);
}) == 0;

// The thread's cache, made now; nullptr once the thread is closing or when
// none can be made.
[[gnu::noinline]] Cache* make_cache() noexcept {
  if (t_cache == kClosed || !kKeyMade) return nullptr;
  auto* c = static_cast<Cache*>(std::calloc(1, sizeof(Cache)));
  if (!c) return nullptr;
  if (pthread_setspecific(g_key, c) != 0) {
    std::free(c);
    return nullptr;
  }
  t_cache = c;
  return c;
}

// Made before a run, not at the thread's first number.
const bool kCacheReady = par::add_thread_start([] {
  if (!t_cache) make_cache();
});

// Answers the first slot of run r and keeps the rest as the thread's list.
void* take_run(Cache& c, Run r) noexcept {
  c.list = r.head->next;
  c.n = r.len - 1;
  return r.head;
}

// Slots of the first slab with any, lent under g_lock: to a cache a whole
// run given back (the rest of it the thread's list) or up to kFresh fresh
// ones (the rest its range); without one, one slot alone. The first is
// answered; nullptr when no memory is left.
Slot* lend(Cache* c) noexcept {
  std::lock_guard lk(g_lock);
  Slab* s = open_slab();
  if (!s) return nullptr;
  Slot* got;
  uint32_t len;
  if (Slot* r = s->runs) {
    const uint64_t link = r->link;
    len = static_cast<uint32_t>(link >> 48);
    got = r;
    if (!c && len > 1) {
      r->next->link = (link & kPtrMask) | uint64_t{len - 1} << 48;
      s->runs = r->next;
      len = 1;
    } else {
      s->runs = reinterpret_cast<Slot*>(link & kPtrMask);
      if (c) take_run(*c, {r, len});
    }
  } else {
    len = c ? std::min(kFresh, kSlots - s->fresh) : 1;
    got = slot_at(s, s->fresh);
    if (c) {
      c->cur = reinterpret_cast<char*>(got) + kSlot;
      c->end = reinterpret_cast<char*>(got) + size_t{len} * kSlot;
    }
    s->fresh += len;
  }
  s->out += len;
  if (!s->runs && s->fresh == kSlots) unlist(s);
  return got;
}

// A slot of a thread without a cache, straight to its slab.
[[gnu::noinline]] void give_alone(Slot* s) noexcept {
  s->next = nullptr;
  const Run run{s, 1};
  give_runs(&run, 1);
}

// The thread's own runs first; else a run or fresh slots lent by a slab.
[[gnu::noinline]] void* refill(Cache& c) noexcept {
  if (c.n_done) {
    const Run r = c.done[--c.n_done];
    c.done_slots -= r.len;
    return take_run(c, r);
  }
  for (uint32_t i = 0; i < kOpen; ++i)
    if (c.open[i].len) {
      const Run r = c.open[i];
      c.open[i] = {nullptr, 0};
      return take_run(c, r);
    }
  return lend(&c);
}

}  // namespace

void* take() noexcept {
  Cache* c = cache();
  if (reinterpret_cast<uintptr_t>(c) <= 1) [[unlikely]] {
    c = make_cache();
    if (!c) return lend(nullptr);
  }
  if (Slot* s = c->list) {
    c->list = s->next;
    --c->n;
    return s;
  }
  if (c->cur != c->end) {
    void* p = c->cur;
    c->cur += kSlot;
    return p;
  }
  return refill(*c);
}

void give(void* p) noexcept {
  Cache* c = cache();
  Slot* s = static_cast<Slot*>(p);
  if (reinterpret_cast<uintptr_t>(c) <= 1) [[unlikely]] {
    c = make_cache();
    if (!c) {
      give_alone(s);
      return;
    }
  }
  Slab* slab = slab_of(s);
  uint32_t i = 0;
  while (i < kOpen && c->of[i] != slab) ++i;
  if (i == kOpen) [[unlikely]] i = open_for(*c, slab);
  Run& r = c->open[i];
  s->next = r.head;
  r.head = s;
  if (++r.len == kRun) [[unlikely]] close_run(*c, i);
}

bool owns(const void* p) noexcept {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  if ((a >> kAddrBits) != 0) return false;
  const uintptr_t i = a >> kSlabShift;
  uint64_t* t = g_map[i >> kLowShift].load(std::memory_order_acquire);
  if (!t) return false;
  const uint64_t w = std::atomic_ref<uint64_t>(t[(i & kLowMask) >> 6]).load(std::memory_order_acquire);
  return ((w >> (i & 63)) & 1) != 0;
}

size_t slabs() noexcept {
  std::lock_guard lk(g_lock);
  return g_slabs;
}

void flush_thread() noexcept {
  if (Cache* c = cache(); reinterpret_cast<uintptr_t>(c) > 1) flush(*c);
}

}  // namespace rarare::limb_block
