// Large blocks: 2 MiB aligned anonymous mappings marked for huge pages, and a
// small cache of freed ones.
#include <sys/mman.h>

#include <array>
#include <cstring>
#include <mutex>

#include "array/vec.h"

namespace rarare::big_block {

namespace {

// Big enough for the results of 10^7 8-byte elements and a few of their
// neighbours, so that a loop over such arrays takes no fresh zeroed pages.
constexpr size_t kKeepBlock = size_t{128} << 20;
constexpr size_t kKeepTotal = size_t{256} << 20;

struct Kept {
  void* p = nullptr;
  size_t size = 0;  // mapped size; 0 for an empty slot
};

struct Cache {
  std::mutex mu;
  std::array<Kept, 8> slots;
  size_t total = 0;
};

Cache& cache() {
  static Cache* c = new Cache;  // never destroyed: blocks may be freed during exit
  return *c;
}

void* take(size_t size) {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  for (Kept& k : c.slots) {
    if (k.size == size) {
      void* p = k.p;
      k = {};
      c.total -= size;
      return p;
    }
  }
  return nullptr;
}

bool keep(void* p, size_t size) {
  if (size > kKeepBlock) return false;
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  if (c.total + size > kKeepTotal) return false;
  for (Kept& k : c.slots) {
    if (k.size == 0) {
      k = {p, size};
      c.total += size;
      return true;
    }
  }
  return false;
}

}  // namespace

void* map(size_t bytes, bool overwrite) {
  const size_t size = mapped_size(bytes);
  if (size < bytes) return nullptr;
  if (void* p = take(size)) {
    if (!overwrite) std::memset(p, 0, size);
    return p;
  }
  void* raw = ::mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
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
  if (!keep(p, size)) ::munmap(p, size);
}

}  // namespace rarare::big_block
