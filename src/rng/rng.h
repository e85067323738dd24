// Random-number generators: MT19937 and its draws, the thread's link, the shared generator.
// Calls only the standard library; the random primitives and the APL random link call it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace rarare::rng {

// The remainder by a fixed divisor d of at least 2 through its 128-bit
// reciprocal: exact for every 64-bit dividend.
class Remainder {
 public:
  explicit Remainder(uint64_t d) : d_(d), m_(~static_cast<unsigned __int128>(0) / d + 1) {}
  uint64_t of(uint64_t v) const {
    const unsigned __int128 low = m_ * v;
    const unsigned __int128 lo_part = static_cast<unsigned __int128>(static_cast<uint64_t>(low)) * d_;
    const unsigned __int128 hi_part = static_cast<unsigned __int128>(static_cast<uint64_t>(low >> 64)) * d_;
    return static_cast<uint64_t>((hi_part + (lo_part >> 64)) >> 64);
  }

 private:
  uint64_t d_;
  unsigned __int128 m_;
};

// The reference MT19937: a generator seeded with s yields the reference
// 32-bit output sequence for s.
class Mt19937 {
 public:
  static constexpr size_t kState = 624;

  explicit Mt19937(uint32_t seed);
  uint32_t next() {
    if (at_ == kState) twist();
    return temper(state_[at_++]);
  }
  // The next n outputs into out.
  void fill(uint32_t* out, size_t n);
  // Uniform in 0 .. n-1 (n at least 1): two outputs, high half first,
  // rejected above 2^64 - n - ((2^64 - 1) mod n).
  uint64_t below(uint64_t n);
  // The same draws as below(n) for each of count results.
  void below_each(uint64_t n, uint64_t* out, size_t count);
  // Uniform in [0, 1) on the grid of 2^-53.
  double unit();
  // The same draws as unit() for each of count results.
  void unit_each(double* out, size_t count);
  // count distinct values of 0 .. n-1 in draw order (count at most n): a
  // partial Fisher-Yates shuffle storing only displaced positions. `poll`,
  // when given, is called every 65,536 draws (it may throw to stop the deal).
  std::vector<uint64_t> deal(uint64_t count, uint64_t n, void (*poll)() = nullptr);

 private:
  static uint32_t temper(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    return y ^ (y >> 18);
  }
  void twist();

  uint32_t state_[kState];
  size_t at_ = kState;
};

// The fixed seed of J's ?. and the seed of the shared generator.
inline constexpr uint32_t kFixedSeed = 5489;
uint32_t os_seed();

// The calling thread's link, or null: while set, roll and deal draw from it.
Mt19937* link();
// Sets the thread's link to a generator of this seed (kept on the heap, so
// that the thread-local state stays small); false when memory is short.
bool set_link(uint32_t seed);

// Held by each program run: the thread's link is set aside while the run
// lasts (a run starts on the shared generator until it sets its own) and
// put back when it ends, so a run from a callback of another leaves the
// outer run's generator as it was.
class LinkGuard {
 public:
  LinkGuard();
  ~LinkGuard();
  LinkGuard(const LinkGuard&) = delete;
  LinkGuard& operator=(const LinkGuard&) = delete;

 private:
  Mt19937* saved_;
};

namespace shared {
std::mutex& mutex();
Mt19937& generator();  // call with mutex() held
}  // namespace shared

// Runs job(generator) on a fresh generator with the fixed seed, on the
// thread's link, or on the shared generator under its mutex for the whole job.
template <class F>
auto with(bool fixed, F&& job) {
  if (fixed) {
    Mt19937 g(kFixedSeed);
    return job(g);
  }
  if (Mt19937* l = link()) return job(*l);
  std::lock_guard<std::mutex> lock(shared::mutex());
  return job(shared::generator());
}

}  // namespace rarare::rng
