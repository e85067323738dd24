// The vector power of positive bases at every level the processor runs:
// every lane, those handed back to the C library included, holds the C
// library's bits (the product for 2 and the root for 0.5) in each layout;
// the lanes it hands back are few on ordinary arguments, every one past the
// range goes back, and a base not above 0 or an exponent not finite declines
// the chunk.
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

using Chunk = size_t (*)(const ExpTable&, const LogTable&, const double*, const double*, double*, size_t, PowHeld, bool);
constexpr Chunk kChunks[] = {portable::pow_f64_chunk, v2::pow_f64_chunk, v3::pow_f64_chunk, v4::pow_f64_chunk};
constexpr double kInf = std::numeric_limits<double>::infinity();

double lib(double x, double y, bool plain) {
  return plain ? std::pow(x, y) : y == 2 ? x * x : y == 0.5 ? std::sqrt(x) : std::pow(x, y);
}

// The chunk of level l over xs and ys (either one element when held); every
// output must have lib's bits. Answers the count handed back.
size_t run_checked(int l, const std::vector<double>& xs, const std::vector<double>& ys, PowHeld held,
                   bool plain = false) {
  const size_t n = held == PowHeld::Base ? ys.size() : xs.size();
  std::vector<double> out(n, std::bit_cast<double>(uint64_t{0x7ff4deadbeef0000}));
  size_t back = kChunks[l](exp_table(), log_table(), xs.data(), ys.data(), out.data(), n, held, plain);
  for (size_t i = 0; i < n; ++i) {
    const double x = held == PowHeld::Base ? xs[0] : xs[i], y = held == PowHeld::Exponent ? ys[0] : ys[i];
    EXPECT_EQ(std::bit_cast<uint64_t>(out[i]), std::bit_cast<uint64_t>(lib(x, y, plain)))
        << "level " << l << " x " << std::hexfloat << x << " y " << y;
  }
  EXPECT_LE(back, n);
  return back;
}

TEST(PowLevels, EveryLaneHoldsTheLibraryBits) {
  std::mt19937_64 g(3);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> xs, ys;
  for (int i = 0; i < 100000; ++i) {
    double x = std::exp2(2044 * u(g) - 1022), y = (u(g) - 0.5) * std::exp2(-40 * u(g));
    switch (g() % 6) {
      case 0: x = 0.5 + 1.5 * u(g); y = (u(g) - 0.5) * std::exp2(70 * u(g) - 60); break;
      case 1: y = (g() % 2 ? 708.0 : -708.0) * (1 + (u(g) - 0.5) * 1e-5) / std::log(x); break;
      case 2: x = 1 + double(int64_t(g() % 4001) - 2000) * 0x1p-52; y = (u(g) - 0.5) * 1e18; break;
      case 3: x = u(g) * 0x1p-1022; break;
      case 4: x = 0.5 + u(g); y = std::round((u(g) - 0.5) * 160) + (g() % 2 ? 0.5 : 0x1p-40); break;
      default: break;
    }
    xs.push_back(x);
    ys.push_back(y);
  }
  const double specials[] = {1.0, kInf, 5e-324, 0x1p-1022, 0x1.fffffffffffffp1023, 2.0, 0.5, 0x1p-1074, 3.0,
                             10.0, 1 + 0x1p-52, 1 - 0x1p-53, 1e300, 1e-300, 7.0};
  for (int l : levels()) {
    run_checked(l, xs, ys, PowHeld::None);
    for (double e : {0.3, 1.0 / 3, -0.7, 100.0, 2.0, 0.5, 1e-300, -1e300}) run_checked(l, xs, {e}, PowHeld::Exponent);
    for (double e : {2.0, 0.5, 1.0 / 3}) run_checked(l, xs, {e}, PowHeld::Exponent, true);  // pow throughout
    for (double b : {10.0, 0.1, 1.0, kInf, 1 + 0x1p-52, 5e-324}) run_checked(l, {b}, ys, PowHeld::Base);
    sweep_lengths(xs, specials, [&](const std::vector<double>& v) {
      run_checked(l, v, std::vector<double>(ys.begin(), ys.begin() + v.size()), PowHeld::None);
      run_checked(l, v, {0.3}, PowHeld::Exponent);
    });
  }
}

// pow(x, 0.5) by the root: roots within a hair of a midpoint between two
// doubles, and on both sides of the band where the root hands lanes back,
// in every binade; squares, powers of 4 and their neighbours, the ends of
// the range and subnormals.
TEST(PowLevels, RootsByHalfHoldPowBitsNearEveryMidpoint) {
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> xs, ordinary;
  auto near = [&](long double t, int binades) {
    const double s = std::ldexp(1 + u(g), int(g() % (2 * binades)) - binades);
    const long double r = s + t * (std::nextafter(s, kInf) - s);  // exact in 64 bits
    xs.push_back(double(r * r));
  };
  for (int i = 0; i < 200000; ++i) near(0.5 - 0.015 * u(g), 32);  // where pow misrounds, and the band's edge
  for (int i = 0; i < 60000; ++i) {
    near(0.5, 500);
    near(0.5 - 0.06 * u(g), 500);
    xs.push_back(std::exp2(2097 * u(g) - 1074));
    ordinary.push_back(0.5 + 9.5 * u(g));
  }
  for (int k = -536; k < 512; ++k) {
    const double p = std::ldexp(1.0, 2 * k);
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, kInf), 9 * p, std::ldexp(1.0, k)}) xs.push_back(v);
  }
  for (double e : {0x1p-968, 0x1p1020, 0x1p-1022, 0x1.fffffffffffffp1023}) {
    xs.push_back(std::nextafter(e, 0.0));
    xs.push_back(e);
    xs.push_back(std::nextafter(e, kInf));
  }
  for (int l : levels()) {
    run_checked(l, xs, {0.5}, PowHeld::Exponent, true);
    const size_t back = run_checked(l, ordinary, {0.5}, PowHeld::Exponent, true);
    EXPECT_LT(double(back) / double(ordinary.size()), 0.03) << l;
    EXPECT_GT(back, 0u) << l;
  }
}

TEST(PowLevels, HandsBackEveryLanePastTheRangeAndFewInsideAndDeclinesTheRest) {
  std::mt19937_64 g(5);
  std::uniform_real_distribution<double> u(0.5, 10);
  std::vector<double> xs(200000), ys(200000);
  for (size_t i = 0; i < xs.size(); ++i) xs[i] = u(g), ys[i] = u(g) - 5;
  for (int l : levels()) {
    for (size_t n : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{100}}) {
      std::vector<double> far(n), ones(n, 1.0);
      for (size_t i = 0; i < n; ++i) far[i] = i % 2 ? 1e3 : -1e3;
      EXPECT_EQ(run_checked(l, std::vector<double>(n, 2.0), far, PowHeld::None), n) << l;
      EXPECT_EQ(run_checked(l, ones, far, PowHeld::None), n) << l;  // 1, a power of 2
    }
    // A base not above 0 or an exponent not finite declines the chunk, wherever it lies.
    for (size_t n : {size_t{1}, size_t{9}, size_t{100}}) {
      for (double odd : {0.0, -0.0, -2.0, std::nan("")}) {
        for (size_t at : {size_t{0}, n / 2, n - 1}) {
          std::vector<double> bx(n, 2.0), ey(n, 0.3), out(n);
          bx[at] = odd;
          EXPECT_EQ(kChunks[l](exp_table(), log_table(), bx.data(), ey.data(), out.data(), n, PowHeld::None, false),
                    kPowDeclined);
          EXPECT_EQ(kChunks[l](exp_table(), log_table(), &odd, ey.data(), out.data(), n, PowHeld::Base, false),
                    kPowDeclined);
        }
      }
      for (double odd : {kInf, -kInf, std::nan("")}) {
        std::vector<double> bx(n, 2.0), ey(n, 0.3), out(n);
        ey[n / 2] = odd;
        EXPECT_EQ(kChunks[l](exp_table(), log_table(), bx.data(), ey.data(), out.data(), n, PowHeld::None, false),
                  kPowDeclined);
        EXPECT_EQ(kChunks[l](exp_table(), log_table(), bx.data(), &odd, out.data(), n, PowHeld::Exponent, false),
                  kPowDeclined);
        bx.assign(n, 1.0);
        EXPECT_EQ(kChunks[l](exp_table(), log_table(), bx.data(), ey.data(), out.data(), n, PowHeld::None, false),
                  kPowDeclined);
      }
    }
    const size_t back = run_checked(l, xs, ys, PowHeld::None);
    EXPECT_LT(double(back) / double(xs.size()), 0.06) << l;
    EXPECT_GT(back, 0u) << l;  // the midpoint band is real
  }
}

}  // namespace
}  // namespace rarare::verb
