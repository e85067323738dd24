// Random-number generators: the draws, the seeds, the link and the shared
// generator.
#include "rng/rng.h"

#include "par/aside.h"

#include <algorithm>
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

Mt19937::Mt19937(uint32_t seed) {
  state_[0] = seed;
  for (uint32_t i = 1; i < kState; ++i) state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + i;
}

// The next 624 words of the state, in three loops that each vectorise: the
// words whose partner 397 ahead is still old, those whose partner was made
// in this pass, and the last, which wraps to the first.
void Mt19937::twist() {
  constexpr size_t kShift = 397, kSplit = kState - kShift;
  auto mix = [](uint32_t a, uint32_t b, uint32_t far) {
    const uint32_t y = (a & 0x80000000u) | (b & 0x7fffffffu);
    return far ^ (y >> 1) ^ ((y & 1u) * 0x9908b0dfu);
  };
  uint32_t* s = state_;
  for (size_t k = 0; k < kSplit; ++k) s[k] = mix(s[k], s[k + 1], s[k + kShift]);
  for (size_t k = kSplit; k < kState - 1; ++k) s[k] = mix(s[k], s[k + 1], s[k - kSplit]);
  s[kState - 1] = mix(s[kState - 1], s[0], s[kShift - 1]);
  at_ = 0;
}

void Mt19937::fill(uint32_t* out, size_t n) {
  while (n > 0) {
    if (at_ == kState) twist();
    const size_t m = std::min(n, kState - at_);
    for (size_t k = 0; k < m; ++k) out[k] = temper(state_[at_ + k]);
    at_ += m;
    out += m;
    n -= m;
  }
}

uint64_t Mt19937::below(uint64_t n) {
  if (n == 1) return 0;
  const uint64_t limit = 0 - n - (UINT64_MAX % n);
  for (;;) {
    const uint64_t a = next(), b = next();
    const uint64_t v = a << 32 | b;
    if (v <= limit) return v % n;
  }
}

void Mt19937::below_each(uint64_t n, uint64_t* out, size_t count) {
  if (n == 1 || count < 8) {
    // Too few draws to pay for the reciprocal.
    for (size_t k = 0; k < count; ++k) out[k] = below(n);
    return;
  }
  const uint64_t limit = 0 - n - (UINT64_MAX % n);
  const Remainder rem(n);
  // Pairs are taken in order, a rejected one giving nothing; a run takes no
  // more pairs than results are still wanted, so no output is drawn early.
  constexpr size_t kRun = 512;
  uint32_t words[2 * kRun];
  size_t done = 0;
  while (done < count) {
    const size_t m = std::min(count - done, kRun);
    fill(words, 2 * m);
    for (size_t k = 0; k < m; ++k) {
      const uint64_t v = static_cast<uint64_t>(words[2 * k]) << 32 | words[2 * k + 1];
      if (v <= limit) out[done++] = rem.of(v);
    }
  }
}

void Mt19937::unit_each(double* out, size_t count) {
  constexpr size_t kRun = 512;
  uint32_t words[2 * kRun];
  for (size_t done = 0; done < count;) {
    const size_t m = std::min(count - done, kRun);
    fill(words, 2 * m);
    for (size_t k = 0; k < m; ++k) {
      const uint64_t a = words[2 * k] >> 5, b = words[2 * k + 1] >> 6;
      out[done + k] = static_cast<double>(a * 67108864 + b) * 0x1p-53;
    }
    done += m;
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
    // Written once, not cleared first; a Ctrl-C leaves both arrays to be
    // freed aside.
    std::vector<uint64_t> at;
    const par::AsideOnUnwind at_aside(at, [](const auto& v) { return v.capacity() * sizeof(uint64_t); });
    const par::AsideOnUnwind out_aside(out, [](const auto& v) { return v.capacity() * sizeof(uint64_t); });
    at.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
      polled(i);
      at.push_back(i);
    }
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
