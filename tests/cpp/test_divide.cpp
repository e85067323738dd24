// Least squares by panels of reflections, and the panel step at every level,
// against reflection one column at a time over the whole matrix (every sum
// in row order, no fused multiply-add), bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "par/simd.h"
#include "verb/math/divide.h"
#include "verb/math/matmul.h"
#include "verb/math/reflect.h"

namespace rarare {
namespace {

// Each column u: sigma from -0, alpha, v, f, then every later column of
// [A B] reflected; back substitution in increasing j.
std::optional<std::vector<double>> by_steps(const std::vector<double>& a, size_t m, size_t n,
                                            const std::vector<double>& b, size_t k) {
  // c holds [A B] side by side, row-major and w wide, so B's column j is column n + j. With n = 2
  // and k = 1, row 1 of B is c[5].
  const size_t w = n + k;
  std::vector<double> c(m * w);
  double amax = 0;
  for (size_t i = 0; i < m; ++i) {
    for (size_t j = 0; j < n; ++j) {
      c[i * w + j] = a[i * n + j];
      if (std::fabs(a[i * n + j]) > amax) amax = std::fabs(a[i * n + j]);
    }
    for (size_t j = 0; j < k; ++j) c[i * w + n + j] = b[i * k + j];
  }
  if (amax == 0) return std::nullopt;
  const double tau = 1e-13 * amax;
  std::vector<double> v(m);
  for (size_t u = 0; u < n; ++u) {
    double ss = -0.0;
    for (size_t i = u; i < m; ++i) ss = ss + c[i * w + u] * c[i * w + u];
    const double sigma = std::sqrt(ss);
    // Written as a negated less-than so that a NaN sigma also gives no answer. tau grows with the
    // largest magnitude in A, so the test is relative.
    if (!(tau < sigma)) return std::nullopt;
    // alpha takes the sign opposite to the pivot, so v[u] - alpha adds magnitudes and nothing
    // cancels. For the column (3, 4): sigma 5, alpha -5, v = (8, 4), f = 80. Applied to that
    // column, s = 40 and g = 1, which leaves (-5, 0).
    const double alpha = c[u * w + u] > 0 ? -sigma : sigma;
    for (size_t i = u; i < m; ++i) v[i] = c[i * w + u];
    v[u] = v[u] - alpha;
    double f = 0;
    for (size_t i = u; i < m; ++i) f = f + v[i] * v[i];
    if (!(f > 0)) continue;
    // j starts at u, so the pivot column is reflected by the same arithmetic as the others, and
    // runs to w, so B is reflected along with A.
    for (size_t j = u; j < w; ++j) {
      double s = 0;
      for (size_t i = u; i < m; ++i) s = s + v[i] * c[i * w + j];
      const double g = (s + s) / f;
      for (size_t i = u; i < m; ++i) c[i * w + j] = c[i * w + j] - v[i] * g;
    }
  }
  if (k > 0)
    for (size_t i = 0; i < n; ++i)
      if (!(tau < std::fabs(c[i * w + i]))) return std::nullopt;
  std::vector<double> x(n * k);
  for (size_t col = 0; col < k; ++col)
    for (size_t i = n; i-- > 0;) {
      // Rows are solved from the last up, as each needs the x of the rows below it. Subtracting in
      // increasing j fixes the rounding, which the bit comparison depends on.
      double t = c[i * w + n + col];
      for (size_t j = i + 1; j < n; ++j) t = t - c[i * w + j] * x[j * k + col];
      x[i * k + col] = t / c[i * w + i];
    }
  return x;
}

// Equal bits, every NaN taken as one.
bool same_bits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  // memcmp tells 0.0 from -0.0, which == would call equal.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct System {
  std::vector<double> a, b;
  size_t m, n, k;
};

// Random systems of one kind: uniform; sparse with negative zeros; a column
// repeated (singular); a column nearly another; rows scaled over 1e-150 ..
// 1e150; huge entries that overflow; specials in B.
System make_system(std::mt19937_64& rng, size_t m, size_t n, size_t k, int kind) {
  std::uniform_real_distribution<double> u(-1, 1);
  System s{std::vector<double>(m * n), std::vector<double>(m * k), m, n, k};
  for (double& d : s.a) d = u(rng);
  for (double& d : s.b) d = u(rng);
  auto at = [&](size_t i, size_t j) -> double& { return s.a[i * n + j]; };
  // Both sides are already filled with uniform values, so kind 0, which has no case, stays as
  // drawn.
  switch (kind) {
    case 1:
      for (double& d : s.a)
        if (u(rng) < -0.6) d = u(rng) < 0 ? 0.0 : -0.0;
      break;
    case 2:
      // With more than three columns, 1 and n - 2 are different columns, so the copy makes A
      // singular.
      if (n > 3)
        for (size_t i = 0; i < m; ++i) at(i, n - 2) = at(i, 1);
      break;
    case 3:
      if (n > 3)
        for (size_t i = 0; i < m; ++i) at(i, n / 2) = at(i, 0) + 1e-9 * u(rng);
      break;
    case 4:
      // The factor runs from 1e-150 in the first row through 1 at i = m / 2 to nearly 1e150.
      for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < n; ++j) at(i, j) *= std::pow(10.0, 300.0 * i / m - 150.0);
      break;
    case 5:
      for (size_t t = 0; t < 3; ++t) at(rng() % m, rng() % n) = 1e300;
      break;
    case 6:
      // Without a right side there is no index to draw, and the modulo would be by 0.
      if (k > 0) {
        s.b[rng() % (m * k)] = NAN;
        s.b[rng() % (m * k)] = INFINITY;
        s.b[rng() % (m * k)] = -INFINITY;
      }
      break;
  }
  return s;
}

TEST(Divide, LstsqIsReflectionStepByStep) {
  std::mt19937_64 rng(2026);
  const size_t sizes[] = {1, 2, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 40, 47, 48, 49, 64, 65, 100, 129};
  int cases = 0, singular = 0;
  for (size_t n : sizes)
    for (size_t extra : {size_t{0}, size_t{3}, n + 5})
      for (int kind = 0; kind < 7; ++kind) {
        if ((n + extra + kind) % 3 == 1 && n > 20) continue;  // a lighter table past small sizes
        const size_t m = n + extra;
        const size_t ks[] = {1, 2, 8, 9, 17, m};
        // k is picked from the case's own numbers, without a random draw: n 8, extra 3, kind 0
        // gives 29 % 6 = 5, so k = m = 11.
        const size_t k = ks[(n + extra * 7 + kind) % 6];
        System s = make_system(rng, m, n, k, kind);
        auto got = verb::lstsq(s.a, m, n, s.b, k);
        auto want = by_steps(s.a, m, n, s.b, k);
        ++cases;
        // The two must agree on having an answer before either is dereferenced.
        ASSERT_EQ(got.has_value(), want.has_value()) << "m " << m << " n " << n << " k " << k << " kind " << kind;
        if (!want) {
          ++singular;
          continue;
        }
        for (size_t i = 0; i < n * k; ++i)
          ASSERT_TRUE(same_bits((*got)[i], (*want)[i]))
              << "m " << m << " n " << n << " k " << k << " kind " << kind << " at " << i;
      }
  // These bounds check the mix of systems: enough must be refused to test that path, and more than
  // half must be solved so that bits get compared.
  EXPECT_GT(singular, 10);
  EXPECT_LT(singular, cases / 2);
}

TEST(Divide, LstsqOfWideOrZeroSystemsIsNone) {
  std::vector<double> a(3 * 5, 1.0), b(3, 1.0), z(16, 0.0);
  EXPECT_FALSE(verb::lstsq(a, 3, 5, b, 1).has_value());
  EXPECT_FALSE(verb::lstsq(z, 4, 4, std::vector<double>(4, 1.0), 1).has_value());
}

using StepFn = decltype(&verb::portable::panel_step);
// The index is the level number that runs_level is asked about, so the order must stay portable,
// v2, v3, v4.
const StepFn kSteps[4] = {&verb::portable::panel_step, &verb::v2::panel_step, &verb::v3::panel_step,
                          &verb::v4::panel_step};

// The panel step on one or two blocks, with the next column inside either,
// against the formulas one column at a time.
TEST(Divide, PanelStepAtEveryLevel) {
  constexpr size_t G = verb::kReflectLanes;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> d(-1, 1);
  for (size_t m : {size_t{1}, size_t{5}, size_t{40}, size_t{203}})
    for (size_t nb = 1; nb <= verb::kPanelBlocks; ++nb)
      for (size_t u = 0; u < std::min<size_t>(m, 11); u += 3)
        for (size_t next : {size_t{3}, size_t{7}, size_t{8}, SIZE_MAX}) {
          // A next column must lie inside the nb blocks; SIZE_MAX means none is wanted and is let
          // through.
          if (next != SIZE_MAX && next >= nb * G) continue;
          std::vector<double> blocks(nb * m * G), v(m), want;
          for (double& e : blocks) e = d(rng);
          for (double& e : v) e = d(rng);
          if (m > 3) blocks[2 * G + 1] = -0.0, v[m - 1] = 0.0;
          want = blocks;
          double f = 0;
          for (size_t i = u; i < m; ++i) f = f + v[i] * v[i];
          for (size_t c = 0; c < nb * G; ++c) {
            // Column c is lane c % G of block c / G; a block is m rows of G lanes, so one column's
            // entries are G apart.
            double* col = want.data() + (c / G) * m * G + c % G;
            double s = 0;
            for (size_t i = u; i < m; ++i) s = s + v[i] * col[i * G];
            const double g = (s + s) / f;
            for (size_t i = u; i < m; ++i) col[i * G] = col[i * G] - v[i] * g;
          }
          // At u = m - 1 no row is left and the sum stays -0.0, a bit pattern the step must return
          // too.
          double want_ss = -0.0;
          std::vector<double> want_nv(m, 9.0);
          if (next != SIZE_MAX)
            for (size_t i = u + 1; i < m; ++i) {
              want_nv[i] = want[(next / G) * m * G + i * G + next % G];
              want_ss = want_ss + want_nv[i] * want_nv[i];
            }
          for (int l = 0; l < 4; ++l) {
            if (!simd::runs_level(simd::features(), static_cast<uint8_t>(l))) continue;
            std::vector<double> got = blocks, nv(m, 9.0);
            // ss and nv start from values that the step has to overwrite.
            double ss = 5.0;
            const double gf = kSteps[l](got.data(), nb, v.data(), u, m, next, nv.data(), &ss);
            ASSERT_TRUE(same_bits(gf, f)) << "level " << l;
            for (size_t i = 0; i < got.size(); ++i)
              ASSERT_TRUE(same_bits(got[i], want[i])) << "level " << l << " m " << m << " u " << u << " at " << i;
            if (next == SIZE_MAX) continue;
            ASSERT_TRUE(same_bits(ss, want_ss)) << "level " << l;
            for (size_t i = u + 1; i < m; ++i) ASSERT_TRUE(same_bits(nv[i], want_nv[i])) << "level " << l;
          }
        }
}

using PairsFn = decltype(&verb::portable::reflect_pairs);
const PairsFn kPairs[4] = {&verb::portable::reflect_pairs, &verb::v2::reflect_pairs, &verb::v3::reflect_pairs,
                           &verb::v4::reflect_pairs};

// Pairs of blocks against the loop of one block at a time, with zeros,
// negative zeros and specials among the entries; an odd last block is left.
TEST(Divide, ReflectPairsAtEveryLevel) {
  constexpr size_t G = verb::kReflectLanes;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> d(-1, 1);
  for (size_t m : {size_t{1}, size_t{17}, size_t{100}, size_t{256}})
    for (size_t nb : {size_t{2}, size_t{3}, size_t{6}})
      for (size_t nq : {size_t{1}, size_t{5}, size_t{16}}) {
        std::vector<double> blocks(nb * m * G);
        for (double& e : blocks) e = d(rng) < -0.7 ? (d(rng) < 0 ? 0.0 : -0.0) : d(rng);
        blocks[rng() % blocks.size()] = INFINITY;
        blocks[rng() % blocks.size()] = NAN;
        std::vector<std::vector<double>> vs(nq, std::vector<double>(m));
        const double* v[16];
        double f[16];
        size_t u[16];
        for (size_t q = 0; q < nq; ++q) {
          for (double& e : vs[q]) e = d(rng);
          // f is an arbitrary divisor here, not the sum of v's squares, since only equal
          // arithmetic is tested. The starting rows never decrease with q: m = 100 gives 0, 5, 10
          // and so on.
          v[q] = vs[q].data(), f[q] = 0.5 + q, u[q] = std::min(m - 1, q * m / 20);
        }
        std::vector<double> want = blocks;
        // nb / 2 * 2 leaves out an odd last block: nb 3 reflects two, and the third stays as
        // copied. Since all of got is compared, a kernel that changed it would fail.
        verb::portable::reflect_panel(want.data(), nb / 2 * 2, v, f, u, nq, m);
        for (int l = 0; l < 4; ++l) {
          if (!simd::runs_level(simd::features(), static_cast<uint8_t>(l))) continue;
          std::vector<double> got = blocks;
          kPairs[l](got.data(), nb, v, f, u, nq, m);
          for (size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE(same_bits(got[i], want[i])) << "level " << l << " m " << m << " nb " << nb << " at " << i;
        }
      }
}

}  // namespace
}  // namespace rarare
