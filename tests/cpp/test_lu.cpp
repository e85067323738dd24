// The determinant's panel and strip kernels at every level, driven panel by
// panel, against pivoted elimination one step at a time, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "par/simd.h"
#include "verb/math/lu.h"

namespace rarare {
namespace {

using PanelFn = decltype(&verb::portable::lu_panel);
using StripFn = decltype(&verb::portable::lu_strip);
const PanelFn kPanels[4] = {&verb::portable::lu_panel, &verb::v2::lu_panel, &verb::v3::lu_panel,
                            &verb::v4::lu_panel};
const StripFn kStrips[4] = {&verb::portable::lu_strip, &verb::v2::lu_strip, &verb::v3::lu_strip,
                            &verb::v4::lu_strip};

// The first `steps` steps one by one, in place: the first largest
// magnitude as pivot, exchange, the product of the pivots, and each row's
// step unless its factor is 0. False at a zero pivot.
bool take_steps(std::vector<double>& a, size_t n, size_t steps, double& det) {
  for (size_t i = 0; i < steps; ++i) {
    size_t p = i;
    double best = std::fabs(a[i * n + i]);
    for (size_t r = i + 1; r < n; ++r)
      if (std::fabs(a[r * n + i]) > best) best = std::fabs(a[r * n + i]), p = r;
    if (a[p * n + i] == 0.0) return false;
    if (p != i) {
      for (size_t j = 0; j < n; ++j) std::swap(a[i * n + j], a[p * n + j]);
      det = -det;
    }
    det = det * a[i * n + i];
    for (size_t r = i + 1; r < n; ++r) {
      const double f = a[r * n + i] / a[i * n + i];
      if (f == 0.0) continue;
      for (size_t j = i; j < n; ++j) {
        volatile double t = a[i * n + j] * f;
        a[r * n + j] = a[r * n + j] - t;
      }
    }
  }
  return true;
}

double by_steps(std::vector<double> a, size_t n) {
  double det = 1.0;
  return take_steps(a, n, n, det) ? det : 0.0;
}

// The kernels' working copy of an n by n matrix (rows padded to ld) and
// their buffers for panels of w columns and strips of `strip` columns.
struct Work {
  size_t ld;
  std::vector<double> a, f, buf;
  std::vector<uint32_t> piv;
  std::vector<int64_t> zero;
  Work(const std::vector<double>& src, size_t n, size_t w, size_t strip)
      : ld(n + verb::kStripPad), a(n * ld, 0.0), f(n * w), buf(w * (strip + verb::kStripPad)), piv(w), zero(n) {
    for (size_t r = 0; r < n; ++r) std::copy_n(&src[r * n], n, &a[r * ld]);
  }
};

// Panels of w columns, each followed by its strips of `strip` columns.
double by_panels(int level, const std::vector<double>& src, size_t n, size_t w, size_t strip) {
  Work k(src, n, w, strip);
  const size_t ld = k.ld;
  auto &a = k.a, &f = k.f, &buf = k.buf;
  auto& piv = k.piv;
  auto& zero = k.zero;
  double det = 1.0;
  for (size_t k0 = 0; k0 < n; k0 += w) {
    const size_t wk = std::min(w, n - k0), m = n - k0;
    if (!kPanels[level](&a[k0 * ld + k0], ld, m, wk, f.data(), m, piv.data(), zero.data(), &det)) return 0.0;
    for (size_t j0 = k0 + wk; j0 < n; j0 += strip)
      kStrips[level](a.data(), ld, n, k0, wk, j0, std::min(strip, n - j0), f.data(), m, piv.data(), zero.data(),
                     buf.data());
  }
  return det;
}

bool same_value(double x, double y) { return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, 8) == 0; }

TEST(Lu, PanelsAndStripsAreTheStepsAtEveryLevel) {
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(-1, 1);
  const double specials[] = {0.0, -0.0, INFINITY, -INFINITY, NAN, 1e300, 2.0, -2.0};
  int cases = 0;
  for (size_t n : {3, 9, 16, 17, 33, 47, 70, 101})
    for (int kind = 0; kind < 5; ++kind) {
      std::vector<double> a(n * n);
      for (size_t i = 0; i < n * n; ++i) {
        // 0: plain; 1: many zeros and ties; 2: a few specials; 3: small
        // integers; 4: rows from n / 3 zero before column n / 3, infinities
        // above them after it (where a step of factor 0 would give NaN).
        const uint64_t g = gen();
        const size_t r = i / n, c = i % n, b = n / 3;
        double& x = a[i];
        if (kind == 1) x = g % 3 == 0 ? 0.0 : (g % 5 == 0 ? -1.0 : u(gen));
        else if (kind == 2) x = g % 23 == 0 ? specials[g % 8] : u(gen);
        else if (kind == 3) x = static_cast<double>(static_cast<int>(g % 5) - 2);
        else if (kind == 4) x = r >= b && c < b ? 0.0 : (r < b && c >= b && g % 7 == 0 ? INFINITY : u(gen));
        else x = u(gen);
      }
      const double want = by_steps(a, n);
      for (int l = 0; l < 4; ++l) {
        if (!simd::runs_level(simd::features(), static_cast<uint8_t>(l))) continue;
        for (auto [w, strip] : {std::pair<size_t, size_t>{16, 16}, {32, 48}}) {
          EXPECT_TRUE(same_value(by_panels(l, a, n, w, strip), want))
              << "level " << l << " n " << n << " kind " << kind << " panel " << w;
          ++cases;
        }
      }
    }
  EXPECT_GT(cases, 0);
}

TEST(Lu, ZeroPivotPastTheFirstPanelGivesZero) {
  const size_t n = 40;
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> a(n * n);
  for (auto& x : a) x = u(gen);
  for (size_t r = 0; r < n; ++r) a[r * n + 35] = 0.0;
  ASSERT_EQ(by_steps(a, n), 0.0);
  for (int l = 0; l < 4; ++l)
    if (simd::runs_level(simd::features(), static_cast<uint8_t>(l))) EXPECT_EQ(by_panels(l, a, n, 16, 16), 0.0);
}

// A row with zero factors that the panel's last exchange moves below the
// panel keeps those steps skipped there, among rows whose factors are all
// nonzero: the rows below the panel after its steps are those of the steps
// one by one. Row 1, the second pivot, has an infinity in column 45; rows
// 2 .. w - 2, the next pivots, have the factor 0 at the first two steps;
// row w - 1 is zero but for its last panel column, and row 40 is the last
// pivot: row w - 1 moves there, with an infinity from that step only.
TEST(Lu, ExchangedRowsKeepTheirZeroFactorsBelowThePanel) {
  const size_t n = 56, c = 45, p = 40;
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> u(0.5, 1);
  for (size_t w : {16, 32}) {
    std::vector<double> a(n * n);
    for (size_t r = 0; r < n; ++r)
      for (size_t j = 0; j < n; ++j) {
        double x = u(gen);
        if (r >= w && r != p) x *= 0.01;
        if (r >= 2 && r < w - 1 && j < 2) x = 0.0;
        if (r == w - 1 && j < w - 1) x = 0.0;
        a[r * n + j] = x;
      }
    a[0] = 2.0;
    a[1 * n + 1] = 5.0;
    a[1 * n + c] = INFINITY;
    for (size_t r = 2; r < w - 1; ++r) a[r * n + r] = 3.0;
    a[p * n + w - 1] = 1000.0;
    std::vector<double> want = a;
    double d = 1.0;
    ASSERT_TRUE(take_steps(want, n, w, d));
    ASSERT_TRUE(std::isinf(want[p * n + c]));
    for (int l = 0; l < 4; ++l) {
      if (!simd::runs_level(simd::features(), static_cast<uint8_t>(l))) continue;
      Work k(a, n, w, n);
      const size_t ld = k.ld;
      auto &m = k.a, &f = k.f, &buf = k.buf;
      auto& piv = k.piv;
      auto& zero = k.zero;
      double det = 1.0;
      ASSERT_TRUE(kPanels[l](m.data(), ld, n, w, f.data(), n, piv.data(), zero.data(), &det));
      kStrips[l](m.data(), ld, n, 0, w, w, n - w, f.data(), n, piv.data(), zero.data(), buf.data());
      EXPECT_TRUE(same_value(det, d)) << "level " << l;
      for (size_t r = w; r < n; ++r)
        for (size_t j = w; j < n; ++j)
          ASSERT_TRUE(same_value(m[r * ld + j], want[r * n + j])) << "level " << l << " row " << r << " column " << j;
    }
  }
}

}  // namespace
}  // namespace rarare
