// Small blocks: freed blocks of 1 KiB to 64 KiB kept per thread, two of each
// power-of-two size, for the next vector of that size.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "array/block_cache.h"
#include "array/vec.h"
#include "par/thread_start.h"

namespace rarare::small_block {

namespace {

constexpr int kClasses = kMaxShift - kMinShift + 1;
constexpr int kKeep = 2;

// Plain storage that outlives the thread's destructors, so that blocks freed
// while they run still find it; once closed it keeps nothing.
struct Kept {
  void* p[kClasses][kKeep];
  uint8_t n[kClasses];
  bool closed;
  bool closer_made;  // t_closer's record is made: no need to touch it again
};
thread_local Kept t_kept;

struct Closer {
  ~Closer() {
    for (int c = 0; c < kClasses; ++c)
      while (t_kept.n[c] > 0) std::free(t_kept.p[c][--t_kept.n[c]]);
    t_kept.closed = true;
  }
};
thread_local Closer t_closer;
// Its record is made before a run, not when the first block is kept.
const bool kCloserReady = par::add_thread_start([] { (void)&t_closer; });

int class_of(size_t bytes) { return std::bit_width(bytes - 1) - kMinShift; }

}  // namespace

void* take(size_t bytes, bool overwrite) {
  const int c = class_of(bytes);
  const size_t size = size_t{1} << (c + kMinShift);
  Kept& k = t_kept;
  if (k.n[c] > 0) {
    void* p = k.p[c][--k.n[c]];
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
  const int c = class_of(bytes);
  Kept& k = t_kept;
  if (k.n[c] < kKeep && !k.closed) {
    if (!k.closer_made) {
      (void)&t_closer;  // the first block kept registers the thread's cleanup
      k.closer_made = true;
    }
    k.p[c][k.n[c]++] = p;
    return;
  }
  std::free(p);
}

}  // namespace rarare::small_block
