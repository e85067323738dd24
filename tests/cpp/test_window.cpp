// Typed window folds and the typed reduction called directly: the block scheme
// against a window-by-window fold, the fused kernels' block entry, and the
// paths of the reduction that no sentence tells apart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "array/data.h"
#include "verb/reduce/fold_lanes.h"
#include "verb/reduce/typed.h"
#include "verb/window/window.h"

namespace rarare {
namespace {

using Op = verb::ScalarDyad;

template <class T>
Data vec(const std::vector<T>& v) {
  return Data::from_vec(Vec<T>(v.begin(), v.end()));
}

std::vector<int64_t> ints(size_t n, int seed) {
  std::mt19937_64 g(seed);
  std::vector<int64_t> v(n);
  for (auto& x : v) x = static_cast<int64_t>(g() % 2001) - 1000;
  return v;
}

TEST(WindowTyped, BlockSchemeMatchesEachWindow) {
  const auto x = ints(300, 1);
  for (uint64_t k : {1, 2, 3, 7, 64, 299, 300}) {
    for (Op op : {Op::Add, Op::Sub, Op::Min, Op::Max}) {
      auto d = verb::window_typed(op, false, vec(x), x.size(), 1, k);
      ASSERT_TRUE(d);
      auto got = d->as_span<int64_t>();
      for (size_t i = 0; i + k <= x.size(); ++i) {
        int64_t acc = x[i + k - 1];
        for (size_t j = i + k - 1; j-- > i;) {
          switch (op) {
            case Op::Add: acc = x[j] + acc; break;
            case Op::Sub: acc = x[j] - acc; break;
            case Op::Min: acc = std::min(x[j], acc); break;
            default: acc = std::max(x[j], acc); break;
          }
        }
        ASSERT_EQ(got[i], acc) << "k " << k << " window " << i;
      }
    }
  }
}

TEST(WindowTyped, RowsFoldEachColumn) {
  // 5 items of 3 atoms, windows of 2: each column on its own.
  auto d = verb::window_typed(Op::Add, false, vec<int64_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}), 5,
                              3, 2);
  ASSERT_TRUE(d);
  std::vector<int64_t> got(d->as_span<int64_t>().begin(), d->as_span<int64_t>().end());
  EXPECT_EQ(got, (std::vector<int64_t>{3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25}));
  auto none = verb::window_typed(Op::Add, false, Data::empty(DType::I64), 4, 0, 2);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->len(), 0u);
}

TEST(WindowTyped, OverflowInAPartialIsRedoneInFloats) {
  const int64_t h = int64_t{1} << 62;
  // The window's sum is 0, but its prefix h + h leaves the 64-bit range.
  auto d = verb::window_typed(Op::Add, false, vec<int64_t>({h, h, -h, -h}), 4, 1, 4);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->dtype(), DType::F64);
  EXPECT_EQ(d->as_span<double>()[0], 0.0);
  // Blocks are folded whole: a suffix that no window reads still overflows.
  auto whole = verb::window_typed(Op::Add, false, vec<int64_t>({0, 0, 0, 0, 0, -h, h, h}), 8, 1, 4);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->dtype(), DType::F64);
  EXPECT_FALSE(verb::window_typed(Op::DivJ, false, vec<int64_t>({1, 2}), 2, 1, 2));
  EXPECT_FALSE(verb::window_typed(Op::Min, false, vec<Complex>({{1, 0}, {2, 0}}), 2, 1, 2));
}

TEST(WindowTyped, FusedBlocksGiveTheWholeFold) {
  std::vector<double> x(1000);
  std::mt19937_64 g(3);
  for (auto& v : x) v = static_cast<double>(g() % 100000) / 7.0;
  for (auto [k, step] : {std::pair<uint64_t, size_t>{10, 100}, {300, 7}, {64, 64}}) {
  auto whole = verb::window_typed(Op::Add, false, vec(x), x.size(), 1, k);
  ASSERT_TRUE(whole);
  auto want = whole->as_span<double>();
  // Blocks of `step` windows, each handed the aligned source range its windows need.
  for (size_t p = 0; p + k <= x.size(); p += step) {
    const size_t len = std::min<size_t>(step, x.size() - k + 1 - p);
    const size_t s0 = p - p % k;
    const size_t s1 = std::min<size_t>(x.size(), k * ((p + len + k - 2) / k + 1));
    std::vector<double> out(len);
    ASSERT_TRUE(verb::window_fold_by_op(Op::Add, k, std::span<const double>(x.data() + s0, s1 - s0), p - s0, out));
    for (size_t i = 0; i < len; ++i) ASSERT_EQ(out[i], want[p + i]) << p + i;  // the same bits
  }
  }
  std::vector<double> out(1);
  EXPECT_FALSE(verb::window_fold_by_op(Op::Sub, 10, std::span<const double>(x), 0, out));
}

TEST(ReduceTyped, ItemWidthsAndPathsAgree) {
  // Columns folded strictly from the right give the same bits at 15/16 and 255/256 columns.
  for (uint64_t w : {15, 16, 255, 256}) {
    std::vector<double> x(7 * w);
    std::mt19937_64 g(w);
    for (auto& v : x) v = static_cast<double>(g() % 1000003) / 997.0;
    auto d = verb::reduce_typed(Op::Add, vec(x), 7, w);
    ASSERT_TRUE(d);
    auto got = d->as_span<double>();
    for (uint64_t j = 0; j < w; ++j) {
      double acc = x[6 * w + j];
      for (size_t r = 6; r-- > 0;) acc = x[r * w + j] + acc;
      ASSERT_EQ(got[j], acc);
    }
  }
  // A run fold is the fold of that run as a list.
  const auto v = ints(4 * 300, 5);
  auto runs = verb::fold_runs_data(Op::Max, vec(v), 4, 300);
  ASSERT_TRUE(runs);
  for (size_t r = 0; r < 4; ++r) {
    auto one = verb::reduce_typed(Op::Max, vec(std::vector<int64_t>(v.begin() + r * 300, v.begin() + (r + 1) * 300)),
                                  300, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(runs->as_span<int64_t>()[r], one->as_span<int64_t>()[0]);
  }
  // Boolean * <. >. stay Boolean, + becomes integer.
  EXPECT_EQ(verb::reduce_typed(Op::Max, vec<uint8_t>({0, 1, 0}), 3, 1)->dtype(), DType::Bool);
  EXPECT_EQ(verb::reduce_typed(Op::Add, vec<uint8_t>({0, 1, 1}), 3, 1)->dtype(), DType::I64);
  // Integer overflow and a complex NaN decline on every shape.
  const int64_t big = INT64_MAX;
  EXPECT_FALSE(verb::reduce_typed(Op::Add, vec<int64_t>({-1, big, 1}), 3, 1));
  EXPECT_FALSE(verb::reduce_typed(Op::Add, vec<int64_t>({-1, -1, big, big, 1, 1}), 3, 2));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(verb::reduce_typed(Op::Add, vec<Complex>({{inf, 0}, {-inf, 0}}), 2, 1));
  EXPECT_FALSE(verb::reduce_typed(Op::Add, vec<Complex>({{inf, 0}, {1, 0}, {-inf, 0}, {1, 0}}), 2, 2));
}

// The eight-lane fold of a maximum as one chain per lane: the reference the
// side-by-side stretches must equal bit for bit.
double lanes_max(const std::vector<double>& x) {
  auto st = [](double v, double acc) { return (v != v || acc > v) ? acc : v; };
  const size_t n = x.size(), head = n % 8;
  double lane[8];
  for (int q = 0; q < 8; ++q) lane[q] = x[n - 8 + q];
  for (size_t p = n - 8; p >= head + 8;) {
    p -= 8;
    for (int q = 0; q < 8; ++q) lane[q] = st(x[p + q], lane[q]);
  }
  double acc = lane[7];
  for (int q = 6; q >= 0; --q) acc = st(lane[q], acc);
  for (size_t i = head; i-- > 0;) acc = st(x[i], acc);
  return acc;
}

TEST(ReduceTyped, GroupedExtremaKeepTheLanes) {
  std::mt19937_64 g(8);
  const double pool[] = {0.0, -0.0, std::nan(""), -1.0, 3.0};
  for (size_t n : {64, 65, 100, 257, 1000, 4099}) {
    for (int t = 0; t < 20; ++t) {
      std::vector<double> x(n);
      for (auto& v : x) v = pool[g() % 5];
      const double got = verb::fold_lanes(std::span<const double>(x), verb::FoldOp::Max).value;
      const double want = lanes_max(x);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got));
      } else {
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << n;
        EXPECT_EQ(got, want) << n;
      }
    }
  }
}

}  // namespace
}  // namespace rarare
