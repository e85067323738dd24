// The vector log at every level the processor runs: every lane, those handed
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

using Chunk = size_t (*)(const LogTable&, const double*, double*, size_t, double&);
constexpr Chunk kChunks[] = {portable::log_f64_chunk, v2::log_f64_chunk, v3::log_f64_chunk, v4::log_f64_chunk};
constexpr double kInf = std::numeric_limits<double>::infinity();

// The chunk of level l over xs into an output filled with a marker first;
// every output must have std::log's bits (any NaN for a NaN), and the least
// argument it reports must tell whether one is below 0, or at or below 0.
// Answers the count handed back.
size_t run_checked(int l, const std::vector<double>& xs) {
  std::vector<double> out(xs.size(), std::bit_cast<double>(uint64_t{0x7ff4deadbeef0000}));
  double least = kInf;
  size_t back = kChunks[l](log_table(), xs.data(), out.data(), xs.size(), least);
  bool below = false, at_or_below = false;
  for (double x : xs) below |= x < 0, at_or_below |= x <= 0;
  EXPECT_EQ(least < 0, below) << l;
  EXPECT_EQ(least <= 0, at_or_below) << l;
  for (size_t i = 0; i < xs.size(); ++i) {
    double want = std::log(xs[i]);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(out[i]) && std::bit_cast<uint64_t>(out[i]) != 0x7ff4deadbeef0000)
          << "level " << l << " x " << std::hexfloat << xs[i];
    } else {
      EXPECT_EQ(std::bit_cast<uint64_t>(out[i]), std::bit_cast<uint64_t>(want))
          << "level " << l << " x " << std::hexfloat << xs[i];
    }
  }
  EXPECT_LE(back, xs.size());
  return back;
}

TEST(LogLevels, EveryLaneHoldsTheLibraryBits) {
  std::mt19937_64 g(17);
  std::uniform_real_distribution<double> unit(1, 2);
  std::vector<double> mixed;
  for (int i = 0; i < 400000; ++i) {
    switch (g() % 6) {
      case 0: mixed.push_back(std::ldexp(unit(g), int(g() % 2046) - 1022)); break;  // every binade
      case 1: mixed.push_back(1 + std::ldexp(unit(g) - 1.5, -int(g() % 60))); break;  // near 1
      case 2: mixed.push_back(std::ldexp(1 + std::ldexp(unit(g) - 1.5, -int(g() % 50)), int(g() % 200) - 100)); break;
      case 3: mixed.push_back(std::bit_cast<double>(g() >> 1)); break;  // any bits of a positive double
      default: mixed.push_back(std::uniform_real_distribution<double>(0, 10)(g)); break;
    }
  }
  const double specials[] = {0.0, -0.0, kInf, -kInf, std::nan(""), -std::nan(""), 1.0, -1.0, 2.0, 0.5,
                             5e-324, 0x1p-1022, std::nextafter(0x1p-1022, 0), 0x1.fffffffffffffp1023,
                             std::nextafter(1.0, 0), std::nextafter(1.0, 2), 0x1.6a09e667f3bcdp-1,
                             1 - 0x1p-9, 1 + 0x1p-8, std::nextafter(1 - 0x1p-9, 0), std::nextafter(1 + 0x1p-8, 2),
                             -2.5, 1e300, 1e-300, 3.0, 10.0};
  for (int l : levels()) {
    run_checked(l, mixed);
    sweep_lengths(mixed, specials, [&](const std::vector<double>& xs) { run_checked(l, xs); });
  }
}

// Arguments whose log lies within 0.03 ulp of a midpoint between two doubles
// (by long double's log, within 2^-11 ulp), where the library may round
// either way, in every binade of the result from 2^-5 to 2^9: the band
// narrows with the binade.
TEST(LogLevels, NearMidpointsInEveryBinadeHoldTheLibraryBits) {
  std::mt19937_64 g(23);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> xs;
  while (xs.size() < 200000) {
    const double v = std::ldexp(1 + u(g), int(g() % 15) - 6) * (g() % 2 ? 1 : -1);
    const double x = std::exp(v);
    const long double l = std::log(static_cast<long double>(x));
    const double s = static_cast<double>(l);
    const long double ulp = std::nextafter(std::fabs(s), kInf) - std::fabs(s);
    const long double off = std::fabs((l - s) / ulp);  // within 1/2, past 1/2 by the double rounding
    if (std::fabs(off - 0.5L) < 0.03L) xs.push_back(x);
  }
  for (int l : levels()) run_checked(l, xs);
}

TEST(LogLevels, HandsBackEveryLaneOutsideTheRangeAndFewInside) {
  std::mt19937_64 g(5);
  std::vector<double> xs(1000000);
  for (double& x : xs) x = std::exp(std::uniform_real_distribution<double>(-700, 700)(g));
  for (int l : levels()) {
    for (size_t n : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{100}}) {
      std::vector<double> outside(n);
      const double odd[] = {0.0, -1.0, kInf, std::nan(""), 1e-310, -0.0};
      for (size_t i = 0; i < n; ++i) outside[i] = odd[i % std::size(odd)];
      EXPECT_EQ(run_checked(l, outside), n) << l;
      EXPECT_EQ(run_checked(l, std::vector<double>(n, 1.0)), 0u) << l;
    }
    size_t back = run_checked(l, xs);
    EXPECT_LT(double(back) / double(xs.size()), 0.06) << l;
    EXPECT_GT(back, 0u) << l;  // the midpoint band is real
  }
}

TEST(LogLevels, TableAgreesWithLongDouble) {
  const LogTable& t = log_table();
  for (int i = 0; i < LogTable::kSize; ++i) {
    double c = std::bit_cast<double>(LogTable::kOffset + (uint64_t(i) << 45) + (uint64_t{1} << 44));
    EXPECT_EQ(std::bit_cast<uint64_t>(t.inv[i]) & ((uint64_t{1} << 29) - 1), 0u) << i;
    EXPECT_LE(std::fabs(t.inv[i] * c - 1), 0x1p-23) << i;
    long double want = -std::log(static_cast<long double>(t.inv[i]));
    long double got = static_cast<long double>(t.hi[i]) + t.lo[i];
    EXPECT_LE(std::fabs(static_cast<double>(got - want)), 0x1p-62) << i;
    EXPECT_EQ(t.hi[i], std::ldexp(std::trunc(std::ldexp(t.hi[i], 43)), -43)) << i;
    EXPECT_LE(std::fabs(t.lo[i]), 0x1p-43) << i;
  }
  EXPECT_EQ(t.inv[75], 1.0);
  EXPECT_EQ(t.hi[75], 0.0);
  EXPECT_EQ(t.lo[75], 0.0);
  EXPECT_EQ(t.ln2_hi, std::ldexp(std::trunc(std::ldexp(t.ln2_hi, 43)), -43));
  EXPECT_LE(std::fabs(static_cast<double>(static_cast<long double>(t.ln2_hi) + t.ln2_lo - std::log(2.0L))), 0x1p-62);
}

}  // namespace
}  // namespace rarare::verb
