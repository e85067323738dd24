// The generator against the standard library's MT19937, and the batched
// draws against one draw at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rng/rng.h"

namespace rarare {
namespace {

TEST(Rng, OutputsAreTheReferenceSequence) {
  for (uint32_t seed : {0u, 1u, 5489u, 16807u, 0xffffffffu}) {
    // Both generators get the same 32-bit seed, the two ends of the range included. 3000 outputs
    // cross the 624-word state more than four times, so its regeneration is compared as well as
    // the first block.
    rng::Mt19937 g(seed);
    std::mt19937 want(seed);
    for (int k = 0; k < 3000; ++k) ASSERT_EQ(g.next(), static_cast<uint32_t>(want())) << seed << " " << k;
  }
}

TEST(Rng, FillTakesTheSameOutputsAsNext) {
  rng::Mt19937 a(7), b(7);
  std::vector<uint32_t> got(5000);
  size_t at = 0;
  // The sizes sum to 4074, within the 5000 slots. 1 and 623 end exactly on the 624-word state, 2
  // starts the next block, 1248 spans two blocks from an uneven start, and 0 must take nothing.
  for (size_t m : std::initializer_list<size_t>{1, 623, 2, 1248, 0, 700, 1500}) {
    a.fill(got.data() + at, m);
    at += m;
  }
  for (size_t k = 0; k < at; ++k) ASSERT_EQ(got[k], b.next()) << k;
  EXPECT_EQ(a.next(), b.next());
}

TEST(Rng, RemainderIsExact) {
  std::mt19937_64 r(3);
  std::vector<uint64_t> ds = {2, 3, 7, 10, 100, 1000003, (1ull << 32) - 1, 1ull << 32, (1ull << 32) + 1,
                              (1ull << 63) - 25, 1ull << 63, (1ull << 63) + 1, ~0ull - 1, ~0ull};
  // A shift of 0 to 62 gives divisors of many widths. It can also leave 0 or 1, which the loop
  // below skips.
  for (int k = 0; k < 200; ++k) ds.push_back(r() >> (r() % 63));
  for (uint64_t d : ds) {
    if (d < 2) continue;
    const rng::Remainder rem(d);
    // 2 * d - 1 wraps for d above 2^63; that is harmless, since both sides see the same wrapped v.
    for (uint64_t v : std::initializer_list<uint64_t>{0, 1, d - 1, d, d + 1, ~0ull, ~0ull - d, 2 * d - 1}) ASSERT_EQ(rem.of(v), v % d) << d << " " << v;
    for (int k = 0; k < 2000; ++k) {
      const uint64_t v = r();
      ASSERT_EQ(rem.of(v), v % d) << d << " " << v;
    }
  }
}

TEST(Rng, BatchedDrawsAreSingleDraws) {
  // The largest range, 2^63 - 1, rejects about half of all pairs.
  for (uint64_t n : std::initializer_list<uint64_t>{1, 2, 6, 100, 1ull << 40, (1ull << 62) + 12345, (1ull << 63) - 1}) {
    for (size_t count : std::initializer_list<size_t>{0, 1, 7, 8, 511, 512, 513, 3000}) {
      rng::Mt19937 a(11), b(11);
      std::vector<uint64_t> got(count);
      a.below_each(n, got.data(), count);
      for (size_t k = 0; k < count; ++k) ASSERT_EQ(got[k], b.below(n)) << n << " " << count << " " << k;
      // Equal next outputs show that the batch consumed the same rejected pairs and drew nothing
      // ahead.
      EXPECT_EQ(a.next(), b.next()) << n << " " << count;
    }
  }
  rng::Mt19937 a(12), b(12);
  std::vector<double> got(1500);
  a.unit_each(got.data(), got.size());
  for (double v : got) ASSERT_EQ(v, b.unit());
  EXPECT_EQ(a.next(), b.next());
}

}  // namespace
}  // namespace rarare
