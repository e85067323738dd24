// Large blocks: 2 MiB aligned anonymous mappings marked for huge pages, and a
// small cache of freed ones; medium blocks from malloc, with a cache of their own.
#include <sys/mman.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "array/vec.h"

namespace rarare {

namespace {

// Freed blocks kept for the next request of the same size: at most `block`
// bytes each and `total` in all, in a few slots under one lock.
class Shelf {
 public:
  constexpr Shelf(size_t block, size_t total) : block_(block), total_cap_(total) {}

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
    if (total_ + size > total_cap_) return false;
    for (Kept& k : slots_) {
      if (k.size == 0) {
        k = {p, size};
        total_ += size;
        return true;
      }
    }
    return false;
  }

 private:
  struct Kept {
    void* p = nullptr;
    size_t size = 0;  // 0 for an empty slot
  };
  std::mutex mu_;
  std::array<Kept, 8> slots_;
  size_t total_ = 0;
  const size_t block_, total_cap_;
};

// The shelves are never destroyed: blocks may be freed during exit.

// Big enough for the results of 10^7 8-byte elements and a few of their
// neighbours, so that a loop over such arrays takes no fresh zeroed pages.
Shelf& big_shelf() {
  static Shelf* s = new Shelf(size_t{128} << 20, size_t{256} << 20);
  return *s;
}
// A few results of 10^4 to 10^5 elements: kept here, malloc would hand the
// pages back to the system when two or three of them are freed together,
// and the next such result would fault them in again.
Shelf& medium_shelf() {
  static Shelf* s = new Shelf(big_block::kThreshold, size_t{32} << 20);
  return *s;
}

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
  if (!big_shelf().keep(p, size)) ::munmap(p, size);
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
  return overwrite ? std::malloc(size) : std::calloc(1, size);
}

void give(void* p, size_t bytes) noexcept {
  if (!medium_shelf().keep(p, class_size(bytes))) std::free(p);
}

}  // namespace medium_block

}  // namespace rarare
