// Kept small blocks: a reused block is zeroed for make_vec, keeps no stale
// size, and threads that end hand theirs back.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "array/vec.h"

using namespace rarare;

namespace {

TEST(SmallBlock, AReusedBlockIsZeroedForMakeVec) {
  for (size_t n : {129u, 200u, 1000u, 4096u, 8192u}) {
    const double* first = nullptr;
    {
      Vec<double> dirty = make_vec_for_overwrite<double>(n);
      for (size_t i = 0; i < n; ++i) dirty[i] = 1.5;
      first = dirty.data();
    }
    Vec<double> clean = make_vec<double>(n);
    EXPECT_EQ(clean.data(), first) << n;  // the kept block served
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(clean[i], 0.0) << n << " " << i;
  }
}

TEST(SmallBlock, BlocksOfEverySizeRoundTrip) {
  // Sizes on both sides of each class boundary, grown and shrunk in place.
  std::vector<Vec<uint8_t>> kept;
  for (size_t bytes : {1024u, 1025u, 2048u, 2049u, 32768u, 65536u, 65537u}) {
    Vec<uint8_t> v = make_vec<uint8_t>(bytes);
    v.back() = 7;
    v.resize(bytes * 2, 3);
    EXPECT_EQ(v[bytes - 1], 7);
    EXPECT_EQ(v.back(), 3);
    v.shrink_to_fit();
    kept.push_back(std::move(v));
  }
  kept.clear();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(make_vec<int64_t>(1000)[999], 0);
}

TEST(SmallBlock, ThreadsThatEndFreeWhatTheyKept) {
  // Blocks made on one thread and freed on others, whose ends return them.
  for (int round = 0; round < 50; ++round) {
    Vec<double> made = make_vec<double>(3000);
    std::thread t([v = std::move(made)]() mutable {
      Vec<double> local = make_vec<double>(500);
      v = Vec<double>();
      EXPECT_EQ(local[499], 0.0);
    });
    t.join();
  }
}

}  // namespace
