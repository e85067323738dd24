// Limb blocks behind GMP: numbers keep their values as they grow out of a slot
// and shrink back, slots freed on other threads and by threads that end go
// back, emptied slabs are unmapped, other memory passes to the heap, and a
// slot that cannot be had is std::bad_alloc, not an abort.
#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "array/bigint.h"
#include "array/limb_block.h"

using namespace rarare;

namespace {

// 2^k + k, whose value shows whether any limb was lost.
BigInt marked(unsigned k) {
  BigInt v;
  mpz_setbit(v.raw(), k);
  mpz_add_ui(v.raw(), v.raw(), k);
  return v;
}

// Compared by their text, which also links in the hook's own file.
bool is_marked(const BigInt& v, unsigned k) { return v.to_decimal() == marked(k).to_decimal(); }

TEST(LimbBlock, NumbersGrowOutOfASlotAndShrinkBack) {
  // Grow and shrink one number through every size, checking its value each step.
  BigInt v = marked(1);
  for (unsigned k : {1u, 60u, 64u, 120u, 127u, 128u, 200u, 1000u, 70000u, 1000u, 127u, 65u, 63u, 2u}) {
    BigInt w = marked(k);
    mpz_realloc2(v.raw(), k + 64);
    mpz_set(v.raw(), w.raw());
    EXPECT_TRUE(is_marked(v, k)) << k;
    mpz_realloc2(v.raw(), k + 1);  // shrink to what the value needs: contents kept
    EXPECT_TRUE(is_marked(v, k)) << k;
  }
  // A slot grown in place up to two limbs keeps its address and value.
  BigInt s(7);
  const mp_limb_t* at = mpz_limbs_read(s.raw());
  EXPECT_TRUE(limb_block::owns(at));
  mpz_setbit(s.raw(), 100);
  EXPECT_EQ(mpz_limbs_read(s.raw()), at);
  mpz_clrbit(s.raw(), 100);
  EXPECT_TRUE(s == 7);
}

TEST(LimbBlock, OtherMemoryPassesToTheHeap) {
  void* (*alloc)(size_t);
  void* (*realloc_fn)(void*, size_t, size_t);
  void (*free_fn)(void*, size_t);
  mp_get_memory_functions(&alloc, &realloc_fn, &free_fn);
  // Heap blocks of slot size, as numbers made before the hook would hold.
  void* h = std::malloc(8);
  EXPECT_FALSE(limb_block::owns(h));
  std::memcpy(h, "abcdefg", 8);
  h = realloc_fn(h, 8, 16);
  EXPECT_STREQ(static_cast<char*>(h), "abcdefg");
  h = realloc_fn(h, 16, 4096);
  EXPECT_STREQ(static_cast<char*>(h), "abcdefg");
  free_fn(h, 4096);
  free_fn(std::malloc(16), 16);
  // A slot moved to the heap keeps its contents.
  void* p = alloc(16);
  EXPECT_TRUE(limb_block::owns(p));
  std::memcpy(p, "0123456789abcde", 16);
  p = realloc_fn(p, 16, 40);
  EXPECT_FALSE(limb_block::owns(p));
  EXPECT_STREQ(static_cast<char*>(p), "0123456789abcde");
  free_fn(p, 40);
}

TEST(LimbBlock, SlotsFreedElsewhereGoBackAndSlabsAreUnmapped) {
  const size_t before = limb_block::slabs();
  constexpr size_t kCount = 1 << 22;
  for (int round = 0; round < 2; ++round) {
    std::vector<BigInt> made(kCount);
    for (size_t i = 0; i < kCount; ++i) made[i] = BigInt(static_cast<int64_t>(i) - 7);
    const size_t peak = limb_block::slabs();
    EXPECT_GT(peak, before + 512);
    // Four threads each free a quarter, in interleaved order, and end.
    std::vector<std::thread> ts;
    for (size_t t = 0; t < 4; ++t)
      ts.emplace_back([&made, t] {
        for (size_t i = t; i < kCount; i += 4) {
          ASSERT_TRUE(made[i] == static_cast<int64_t>(i) - 7) << i;
          made[i] = BigInt();
        }
      });
    for (auto& t : ts) t.join();
    made.clear();
    limb_block::flush_thread();
    EXPECT_LT(limb_block::slabs(), peak / 2) << round;
  }
}

TEST(LimbBlock, ThreadsTradeNumbers) {
  // Each thread makes numbers, hands them to the next, frees what it was handed.
  constexpr int kThreads = 4, kRounds = 200, kEach = 3000;
  std::vector<std::vector<BigInt>> box(kThreads);
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        std::vector<BigInt> mine;
        for (int i = 0; i < kEach; ++i) mine.push_back(marked(static_cast<unsigned>((t * 31 + i) % 130)));
        for (int i = 0; i < kEach; ++i)
          if (!is_marked(mine[i], static_cast<unsigned>((t * 31 + i) % 130))) ++bad;
        static std::mutex m;
        std::lock_guard lk(m);
        box[(t + 1) % kThreads] = std::move(mine);  // frees what was there
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

size_t mapped_bytes() {
  std::ifstream f("/proc/self/statm");
  size_t pages = 0;
  f >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Numbers made under an address-space cap just above what is mapped: ends
// with 0 when the hook threw std::bad_alloc after many numbers.
[[noreturn]] void fill_under_a_cap() {
  std::vector<BigInt> v;
  v.reserve(size_t{1} << 22);
  const rlim_t cap = mapped_bytes() + (size_t{16} << 20);
  const rlimit rl{cap, cap};
  setrlimit(RLIMIT_AS, &rl);
  try {
    while (v.size() < v.capacity()) v.push_back(BigInt(static_cast<int64_t>(v.size())));
  } catch (const std::bad_alloc&) {
    std::_Exit(v.size() > 100000 ? 0 : 2);
  }
  std::_Exit(1);
}

TEST(LimbBlockDeathTest, NoSlotLeftIsBadAlloc) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fill_under_a_cap(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
