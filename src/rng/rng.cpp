// Random-number generators: the draws, the seeds, the link and the shared
// generator.
#include "rng/rng.h"

#include <bit>
#include <chrono>
#include <memory>
#include <new>
#include <utility>

namespace rarare::rng {

namespace {

// Owned by the innermost LinkGuard of the thread, which deletes it.
thread_local Mt19937* t_link = nullptr;

}  // namespace

uint64_t Mt19937::below(uint64_t n) {
  if (n == 1) return 0;
  const uint64_t limit = 0 - n - (UINT64_MAX % n);
  for (;;) {
    const uint64_t a = next(), b = next();
    const uint64_t v = a << 32 | b;
    if (v <= limit) return v % n;
  }
}

double Mt19937::unit() {
  const uint64_t a = next() >> 5, b = next() >> 6;
  return static_cast<double>(a * 67108864 + b) * 0x1p-53;
}

namespace {

// The displaced positions of a partial shuffle: position to value in an
// open-addressed table kept at most half full (one insertion a draw).
class Displaced {
 public:
  explicit Displaced(uint64_t count) {
    size_t cap = 16;
    while (cap < 2 * count) cap <<= 1;
    slots_.assign(cap, Slot{kFree, 0});
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(cap));
  }

  // The value at position p, made p when p was never displaced.
  uint64_t& at(uint64_t p) {
    Slot& s = find(p);
    if (s.key == kFree) s = Slot{p, p};
    return s.value;
  }

  // The value at position p, without recording it.
  uint64_t peek(uint64_t p) {
    const Slot& s = find(p);
    return s.key == kFree ? p : s.value;
  }

 private:
  static constexpr uint64_t kFree = UINT64_MAX;  // no position is this large
  struct Slot {
    uint64_t key, value;
  };

  Slot& find(uint64_t p) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>((p * 0x9E3779B97F4A7C15ull) >> shift_);; i = (i + 1) & mask)
      if (slots_[i].key == p || slots_[i].key == kFree) return slots_[i];
  }

  std::vector<Slot> slots_;
  unsigned shift_ = 0;
};

// Draws between two polls for Ctrl-C.
constexpr uint64_t kDrawsPerPoll = uint64_t{1} << 16;

}  // namespace

std::vector<uint64_t> Mt19937::deal(uint64_t count, uint64_t n, void (*poll)()) {
  std::vector<uint64_t> out;
  out.reserve(count);
  auto polled = [&](uint64_t i) {
    if (poll && i % kDrawsPerPoll == kDrawsPerPoll - 1) poll();
  };
  // The same shuffle over a whole array when the count is a good part of
  // the range; only the displaced positions otherwise.
  if (n <= 4 * count) {
    std::vector<uint64_t> at(n);
    for (uint64_t i = 0; i < n; ++i) at[i] = i;
    for (uint64_t i = 0; i < count; ++i) {
      polled(i);
      const uint64_t j = i + below(n - i);
      const uint64_t vj = at[j];
      at[j] = at[i];
      out.push_back(vj);
    }
    return out;
  }
  Displaced moved(count);
  for (uint64_t i = 0; i < count; ++i) {
    polled(i);
    const uint64_t j = i + below(n - i);
    uint64_t& at_j = moved.at(j);
    const uint64_t vj = at_j;
    at_j = moved.peek(i);
    out.push_back(vj);
  }
  return out;
}

uint32_t os_seed() {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  const uint64_t t = ns < 0 ? 0 : static_cast<uint64_t>(ns);
  auto block = std::make_unique<char>();
  const uint64_t p = reinterpret_cast<uintptr_t>(block.get());
  block.reset();
  const uint64_t x = t ^ (t >> 32) ^ (p << 21 | p >> 43);
  return static_cast<uint32_t>(x ^ (x >> 32));
}

Mt19937* link() { return t_link; }

bool set_link(uint32_t seed) {
  auto* g = new (std::nothrow) Mt19937(seed);
  if (!g) return false;
  delete t_link;
  t_link = g;
  return true;
}

LinkGuard::LinkGuard() : saved_(std::exchange(t_link, nullptr)) {}
LinkGuard::~LinkGuard() { delete std::exchange(t_link, saved_); }

namespace shared {

std::mutex& mutex() {
  static std::mutex m;
  return m;
}

Mt19937& generator() {
  static Mt19937 g(os_seed());
  return g;
}

}  // namespace shared

}  // namespace rarare::rng
