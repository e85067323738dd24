// The vector exp at every level the processor runs: every lane, those handed
// back to the C library included, holds the C library's bits; the lanes it
// hands back are few on ordinary arguments; and its table agrees with long
// double arithmetic.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "verb/scalar/drivers.h"
#include "ziv_levels.h"

namespace rarare::verb {
namespace {

using Chunk = size_t (*)(const ExpTable&, const double*, double*, size_t);
constexpr Chunk kChunks[] = {portable::exp_f64_chunk, v2::exp_f64_chunk, v3::exp_f64_chunk, v4::exp_f64_chunk};
constexpr double kInf = std::numeric_limits<double>::infinity();

// The chunk of level l over xs into an output filled with a marker first;
// every output must have std::exp's bits. Answers the count handed back.
size_t run_checked(int l, const std::vector<double>& xs) {
  std::vector<double> out(xs.size(), std::bit_cast<double>(uint64_t{0x7ff4deadbeef0000}));
  size_t back = kChunks[l](exp_table(), xs.data(), out.data(), xs.size());
  for (size_t i = 0; i < xs.size(); ++i) {
    uint64_t want = std::bit_cast<uint64_t>(std::exp(xs[i]));
    EXPECT_EQ(std::bit_cast<uint64_t>(out[i]), want) << "level " << l << " x " << std::hexfloat << xs[i];
  }
  EXPECT_LE(back, xs.size());
  return back;
}

TEST(ExpLevels, EveryLaneHoldsTheLibraryBits) {
  std::mt19937_64 g(11);
  std::vector<double> mixed;
  for (int i = 0; i < 200000; ++i) {
    switch (g() % 8) {
      case 0: mixed.push_back(std::uniform_real_distribution<double>(-746, 710)(g)); break;
      case 1: mixed.push_back(std::uniform_real_distribution<double>(709.7, 709.8)(g)); break;
      case 2: mixed.push_back(std::uniform_real_distribution<double>(-708.5, -708.3)(g)); break;
      case 3: mixed.push_back(std::uniform_real_distribution<double>(-745.2, -745.1)(g)); break;
      case 4: mixed.push_back(std::ldexp(std::uniform_real_distribution<double>(-1, 1)(g), -int(g() % 80))); break;
      default: mixed.push_back(std::uniform_real_distribution<double>(-5, 5)(g)); break;
    }
  }
  const double specials[] = {0.0, -0.0, kInf, -kInf, std::nan(""), -std::nan(""), 1e308, -1e308, 5e-324, -5e-324,
                             708.0, 709.0, -708.0, 0x1p-54, -0x1p-54, 0x1p-53, -0x1p-53, 1.0, -1.0,
                             std::nextafter(709.0, kInf), std::nextafter(-708.0, -kInf), 709.782712893384,
                             -745.1332191019411, -745.1332191019412, -708.3964185322641};
  for (int l : levels()) {
    run_checked(l, mixed);
    sweep_lengths(mixed, specials, [&](const std::vector<double>& xs) { run_checked(l, xs); });
  }
}

TEST(ExpLevels, HandsBackEveryLaneOutsideTheRangeAndFewInside) {
  std::mt19937_64 g(5);
  std::vector<double> xs(1000000);
  for (double& x : xs) x = std::uniform_real_distribution<double>(-700, 700)(g);
  size_t portable_back = 0;
  for (int l : levels()) {
    for (size_t n : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{100}}) {
      std::vector<double> out_of_range(n);
      const double odd[] = {800.0, std::nan(""), -kInf, 708.5, -std::nan(""), kInf, -709.0, 1e300};
      for (size_t i = 0; i < n; ++i) out_of_range[i] = odd[i % std::size(odd)] * (1 + double(i) / 8);
      EXPECT_EQ(run_checked(l, out_of_range), n) << l;
      EXPECT_EQ(run_checked(l, std::vector<double>(n, 0.0)), 0u) << l;
    }
    size_t back = run_checked(l, xs);
    EXPECT_LT(double(back) / double(xs.size()), 0.05) << l;
    EXPECT_GT(back, 0u) << l;  // the midpoint band is real
    // The levels with fused multiply-add compute closer, and their band is narrower.
    if (l == 0) portable_back = back;
    if (l >= 2) EXPECT_LT(double(back), 0.8 * double(portable_back)) << l;
  }
}

TEST(ExpLevels, TableAgreesWithLongDouble) {
  const ExpTable& t = exp_table();
  for (int j = 0; j < ExpTable::kSize; ++j) {
    long double want = std::exp2l(static_cast<long double>(j) / ExpTable::kSize);
    long double got = static_cast<long double>(t.hi[j]) + t.lo[j];
    EXPECT_LE(std::fabs(static_cast<double>((got - want) / want)), 0x1p-62) << j;
    EXPECT_LE(std::fabs(t.lo[j]), std::ldexp(t.hi[j], -52)) << j;
    long double rel = static_cast<long double>(t.hi[j]) * (1 + static_cast<long double>(t.rel[j]));
    EXPECT_LE(std::fabs(static_cast<double>((rel - want) / want)), 0x1p-62) << j;
    EXPECT_LE(std::fabs(t.rel[j]), 0x1p-52) << j;
  }
  EXPECT_EQ(std::bit_cast<uint64_t>(t.step_hi) & ((uint64_t{1} << 18) - 1), 0u);
  long double ln2 = (static_cast<long double>(t.step_hi) + t.step_lo) * ExpTable::kSize;
  EXPECT_LE(std::fabs(static_cast<double>(ln2 - std::log(2.0L))), 0x1p-62);
  EXPECT_NEAR(t.inv_step, ExpTable::kSize / std::log(2.0), 1e-9);
}

}  // namespace
}  // namespace rarare::verb
