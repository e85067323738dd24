// Where a name's lookup last found its binding, kept on the node that names it:
// a global's address under the environment's stamp, a local's frame entry.
#pragma once
#include <atomic>
#include <cstdint>

namespace rarare::ir {

// One binding's address together with the environment stamp it was found
// under (stamps are unique in the process and never 0, so a stamp names both
// the environment and the state of its tables). Every thread that runs the
// node reads and writes it: a sequence count makes a read either see one
// whole pair or miss. A copy starts empty.
class NameCache {
 public:
  NameCache() = default;
  NameCache(const NameCache&) noexcept {}
  NameCache& operator=(const NameCache&) noexcept { return *this; }

  // The address stored under this stamp, or null.
  const void* get(uint64_t stamp) const noexcept {
    const uint32_t s = seq_.load(std::memory_order_acquire);
    if (s & 1u) return nullptr;
    const uint64_t st = stamp_.load(std::memory_order_relaxed);
    const void* p = at_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (seq_.load(std::memory_order_relaxed) != s || st != stamp) return nullptr;
    return p;
  }
  // Records the address; skipped while another thread records.
  void put(uint64_t stamp, const void* at) const noexcept {
    uint32_t s = seq_.load(std::memory_order_relaxed);
    if ((s & 1u) || !seq_.compare_exchange_strong(s, s + 1, std::memory_order_relaxed)) return;
    std::atomic_thread_fence(std::memory_order_release);
    stamp_.store(stamp, std::memory_order_relaxed);
    at_.store(at, std::memory_order_relaxed);
    seq_.store(s + 2, std::memory_order_release);
  }

 private:
  mutable std::atomic<uint32_t> seq_{0};
  mutable std::atomic<uint64_t> stamp_{0};
  mutable std::atomic<const void*> at_{nullptr};
};

// The index of the frame entry where a local of this name was last found.
// Only a hint: the entry's name is compared before it is used, so whatever
// another thread running the node last put here gives the same answer.
class SlotHint {
 public:
  static constexpr uint32_t kNone = ~uint32_t{0};

  SlotHint() = default;
  SlotHint(const SlotHint&) noexcept {}
  SlotHint& operator=(const SlotHint&) noexcept { return *this; }

  uint32_t get() const noexcept { return at_.load(std::memory_order_relaxed); }
  void put(size_t index) const noexcept {
    if (index < kNone && at_.load(std::memory_order_relaxed) != index)
      at_.store(static_cast<uint32_t>(index), std::memory_order_relaxed);
  }

 private:
  mutable std::atomic<uint32_t> at_{kNone};
};

}  // namespace rarare::ir
