// Random-number generators: MT19937 and its draws, the thread's link, the shared generator.
// Calls only the standard library; the random primitives and the APL random link call it.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace rarare::rng {

// The reference MT19937: a generator seeded with s yields the reference
// 32-bit output sequence for s.
class Mt19937 {
 public:
  explicit Mt19937(uint32_t seed) : g_(seed) {}
  uint32_t next() { return static_cast<uint32_t>(g_()); }
  // Uniform in 0 .. n-1 (n at least 1): two outputs, high half first,
  // rejected above 2^64 - n - ((2^64 - 1) mod n).
  uint64_t below(uint64_t n);
  // Uniform in [0, 1) on the grid of 2^-53.
  double unit();
  // count distinct values of 0 .. n-1 in draw order (count at most n): a
  // partial Fisher-Yates shuffle storing only displaced positions. `poll`,
  // when given, is called every 65,536 draws (it may throw to stop the deal).
  std::vector<uint64_t> deal(uint64_t count, uint64_t n, void (*poll)() = nullptr);

 private:
  std::mt19937 g_;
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
