// Random-number generators: the draws, the seeds, the link and the shared
// generator.
#include "rng/rng.h"

#include <chrono>
#include <memory>
#include <new>
#include <utility>
#include <unordered_map>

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

std::vector<uint64_t> Mt19937::deal(uint64_t count, uint64_t n) {
  std::vector<uint64_t> out;
  out.reserve(count);
  // The same shuffle over a whole array when the count is a good part of
  // the range; only the displaced positions otherwise.
  if (n <= 4 * count) {
    std::vector<uint64_t> at(n);
    for (uint64_t i = 0; i < n; ++i) at[i] = i;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t j = i + below(n - i);
      const uint64_t vj = at[j];
      at[j] = at[i];
      out.push_back(vj);
    }
    return out;
  }
  std::unordered_map<uint64_t, uint64_t> moved;
  moved.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t j = i + below(n - i);
    auto fj = moved.find(j);
    const uint64_t vj = fj == moved.end() ? j : fj->second;
    auto fi = moved.find(i);
    const uint64_t vi = fi == moved.end() ? i : fi->second;
    moved[j] = vi;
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
