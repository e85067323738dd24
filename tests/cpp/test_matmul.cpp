// The matrix-product inner loops: every level build against the plain loop
// in the fixed order, bit for bit, over shapes that reach each tail; the
// integer product's 128-bit safety bound at its edge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "child_process.h"
#include "par/simd.h"
#include "verb/math/matmul.h"

namespace rarare {
namespace {

// One signature serves both element types: a and its length, b and its length, the inner count k,
// the column count n, the first result row row0, then the output band and its length. The number
// of rows is not passed; the band's length, rows * n, is what carries it.
template <class T>
using Kernel = void (*)(const T*, size_t, const T*, size_t, size_t, size_t, size_t, T*, size_t);

// The index is the level number that simd::runs_level takes, so the order portable, v2, v3, v4
// must hold in every such table here. An entry may only be called after runs_level has accepted
// its index, since it may use instructions the processor lacks.
const Kernel<double> kF64[4] = {&verb::portable::matmul_f64, &verb::v2::matmul_f64, &verb::v3::matmul_f64,
                                &verb::v4::matmul_f64};
const Kernel<int64_t> kI64[4] = {&verb::portable::matmul_i64, &verb::v2::matmul_i64, &verb::v3::matmul_i64,
                                 &verb::v4::matmul_i64};

// band row r = result row row0 + r, terms added in increasing inner order.
template <class T>
std::vector<T> reference(const std::vector<T>& a, const std::vector<T>& b, size_t k, size_t n, size_t row0,
                         size_t rows) {
  // Sums start at positive zero, so an inner count of 0 gives a band of zeros, and a product of
  // -0.0 added to the start leaves 0.0.
  std::vector<T> out(rows * n, T(0));
  for (size_t r = 0; r < rows; ++r)
    for (size_t p = 0; p < k; ++p)
      for (size_t j = 0; j < n; ++j) {
        if constexpr (std::is_same_v<T, double>) {
          // The volatile product is rounded to a double before the addition. Without it the
          // compiler could fuse the two into one operation with a single rounding, and the last
          // bits would no longer be those of a separate multiply and add.
          volatile double t = b[p * n + j] * a[(row0 + r) * k + p];
          out[r * n + j] = out[r * n + j] + t;
        } else {
          // Unsigned arithmetic wraps modulo 2^64, where signed overflow would be undefined. The
          // result is therefore defined for any operands, and the order of the terms does not
          // change it.
          out[r * n + j] = static_cast<int64_t>(static_cast<uint64_t>(out[r * n + j]) +
                                                static_cast<uint64_t>(b[p * n + j]) *
                                                    static_cast<uint64_t>(a[(row0 + r) * k + p]));
        }
      }
  return out;
}

bool same_bits(const std::vector<double>& x, const std::vector<double>& y) {
  // Comparing bytes tells -0.0 from 0.0, which == would not. The empty case is answered first
  // because data() of an empty vector may be null, which memcmp must not be given.
  return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
}

// The same bits, every NaN as one: which NaN operand a vector operation
// passes on may differ with the order the compiler gives its operands.
bool same_values(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size()) return false;
  // Only a NaN on both sides is excused; a NaN against a number still fails, and so does 0.0
  // against -0.0.
  for (size_t i = 0; i < x.size(); ++i)
    if (!(std::isnan(x[i]) && std::isnan(y[i])) && std::memcmp(&x[i], &y[i], sizeof(double)) != 0) return false;
  return true;
}

// An m by k matrix times a k by n matrix, both stored row after row.
struct Dims {
  size_t m, k, n;
};
// An inner count of 0 (3 by 0 by 4) must give zeros and a column count of 0 an empty result. Inner
// counts such as 129, 130 and 257 lie just past multiples of 128, the number of rows of b in a
// packed block, so the last block is nearly empty.
const Dims kShapes[] = {{1, 1, 1},  {3, 0, 4},   {2, 5, 0},  {5, 130, 3}, {7, 129, 5},  {9, 3, 33},
                        {13, 257, 17}, {17, 64, 24}, {6, 200, 49}, {1, 300, 70}, {25, 31, 8}};

TEST(Matmul, FloatLevelsGiveTheReferenceBits) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  for (const Dims& d : kShapes) {
    std::vector<double> a(d.m * d.k), b(d.k * d.n);
    for (auto& v : a) v = u(gen) / 7;
    for (auto& v : b) v = u(gen) * 1e-3;
    // A signed zero joins the first row's sum. In the 1 by 1 by 1 shape it is the only term, and
    // the result must still be 0.0 with a positive sign.
    if (!a.empty()) a[0] = -0.0;
    const size_t split = d.m / 2;
    for (size_t row0 : {size_t(0), split}) {
      // Either the whole product or its lower part alone: with 13 rows the split is 6 and the
      // second band holds rows 6 to 12. With one row the split is 0 and both passes make the whole
      // product.
      const size_t rows = row0 == 0 ? d.m : d.m - split;
      const auto want = reference(a, b, d.k, d.n, row0, rows);
      for (uint8_t l = 0; l < 4; ++l) {
        if (!simd::runs_level(simd::features(), l)) continue;
        std::vector<double> band(rows * d.n, 0.0);
        kF64[l](a.data(), a.size(), b.data(), b.size(), d.k, d.n, row0, band.data(), band.size());
        EXPECT_TRUE(same_bits(band, want)) << "level " << int(l) << " m " << d.m << " k " << d.k << " n " << d.n;
      }
    }
  }
}

// The packed path works in two stages: b is copied into a level's own layout block by block, then
// the band is computed from that copy and a. Length, packing and product must come from the same
// level, as each level has its own three functions.
TEST(Matmul, PackedBandsGiveTheReferenceBits) {
  using Len = size_t (*)(size_t, size_t);
  using Pack = void (*)(const double*, size_t, size_t, size_t, double*);
  using Band = void (*)(const double*, const double*, size_t, size_t, size_t, double*, size_t);
  const Len lens[4] = {&verb::portable::matmul_packed_len, &verb::v2::matmul_packed_len, &verb::v3::matmul_packed_len,
                       &verb::v4::matmul_packed_len};
  const Pack packs[4] = {&verb::portable::matmul_pack_f64, &verb::v2::matmul_pack_f64, &verb::v3::matmul_pack_f64,
                         &verb::v4::matmul_pack_f64};
  const Band bands[4] = {&verb::portable::matmul_packed_f64, &verb::v2::matmul_packed_f64,
                         &verb::v3::matmul_packed_f64, &verb::v4::matmul_packed_f64};
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> u(-1, 1);
  for (const Dims& d : kShapes) {
    if (d.k == 0 || d.n == 0) continue;
    std::vector<double> a(d.m * d.k), b(d.k * d.n);
    for (auto& v : a) v = u(gen);
    for (auto& v : b) v = u(gen);
    // The band starts a third of the way down, so a kernel that ignored row0 would read the wrong
    // rows of a: for 13 rows it begins at row 4 and holds 9.
    const size_t row0 = d.m / 3, rows = d.m - row0;
    const auto want = reference(a, b, d.k, d.n, row0, rows);
    for (uint8_t l = 0; l < 4; ++l) {
      if (!simd::runs_level(simd::features(), l)) continue;
      std::vector<double> packed(lens[l](d.k, d.n));
      // Each call packs the block of up to 128 rows of b that starts at row blk * 128. For k = 257
      // the blocks start at 0, 128 and 256, the last with a single row. All of them must be packed
      // before the band is computed.
      for (size_t blk = 0; blk * 128 < d.k; ++blk) packs[l](b.data(), d.k, d.n, blk, packed.data());
      std::vector<double> band(rows * d.n, 0.0);
      bands[l](a.data(), packed.data(), d.k, d.n, row0, band.data(), band.size());
      EXPECT_TRUE(same_bits(band, want)) << "level " << int(l) << " m " << d.m << " k " << d.k << " n " << d.n;
    }
  }
}

// A block holds G columns side by side, lane t of row i at i * G + t. The reference takes each
// lane alone through the reflection x - v * (2 * (v . x) / (v . v)), over rows from `from` on, and
// the kernel must give the same values for all lanes at once.
TEST(Matmul, ReflectionBlocksAreTheColumnStepsAtEveryLevel) {
  using Reflect = void (*)(double*, const double*, double, size_t, size_t);
  const Reflect blocks[4] = {&verb::portable::reflect_block, &verb::v2::reflect_block, &verb::v3::reflect_block,
                             &verb::v4::reflect_block};
  constexpr size_t G = verb::kReflectLanes;
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(-1, 1);
  const double specials[] = {0.0, -0.0, INFINITY, -INFINITY, NAN, 1e308};
  for (size_t m : {1, 2, 9, 40})
    for (size_t from : {size_t{0}, m / 2, m - 1}) {
      std::vector<double> block(m * G), v(m);
      for (auto& e : block) e = gen() % 11 == 0 ? specials[gen() % 6] : u(gen);
      for (auto& e : v) e = u(gen);
      // The squared length covers only the rows the reflection touches. It is computed once and
      // handed to both sides, so its own rounding cannot make them differ.
      double f = 0;
      for (size_t i = from; i < m; ++i) f = f + v[i] * v[i];
      std::vector<double> want = block;
      for (size_t t = 0; t < G; ++t) {
        double s = 0;
        for (size_t i = from; i < m; ++i) {
          volatile double p = v[i] * want[i * G + t];
          s = s + p;
        }
        // Doubling s by addition is exact short of overflow, so the division is the only rounding
        // here. The order, double first and divide after, is part of what the kernels must match.
        const double g = (s + s) / f;
        for (size_t i = from; i < m; ++i) {
          volatile double p = v[i] * g;
          want[i * G + t] = want[i * G + t] - p;
        }
      }
      for (uint8_t l = 0; l < 4; ++l) {
        if (!simd::runs_level(simd::features(), l)) continue;
        std::vector<double> got = block;
        blocks[l](got.data(), v.data(), f, from, m);
        // The whole block is compared, so rows above `from` must come back unchanged.
        EXPECT_TRUE(same_values(got, want)) << "level " << int(l) << " rows " << m << " from " << from;
      }
    }
}

// A panel applies several reflections to several blocks in one call. The reference is the portable
// single-reflection kernel, itself held to the plain column steps by the test before, called once
// per block and reflection.
TEST(Matmul, ReflectionPanelsAreTheReflectionsOneByOneAtEveryLevel) {
  using Panel = void (*)(double*, size_t, const double* const*, const double*, const size_t*, size_t, size_t);
  const Panel panels[4] = {&verb::portable::reflect_panel, &verb::v2::reflect_panel, &verb::v3::reflect_panel,
                           &verb::v4::reflect_panel};
  constexpr size_t G = verb::kReflectLanes;
  std::mt19937_64 gen(12);
  std::uniform_real_distribution<double> u(-1, 1);
  const double specials[] = {0.0, -0.0, INFINITY, -INFINITY, NAN, 1e308};
  // (rows, blocks, first rows of the reflections: increasing, with gaps)
  struct Case {
    size_t m, nb;
    std::vector<size_t> us;
  };
  // The 40-row case has runs of two and three neighbouring first rows and two single ones, the
  // last reflection touching row 39 alone. The final case has no reflections, so its block must
  // stay as it was.
  const Case cases[] = {{1, 1, {0}}, {9, 3, {0, 1, 2}}, {40, 2, {3, 4, 9, 10, 11, 30, 39}}, {70, 5, {0, 2}},
                        {33, 1, {}}};
  for (const Case& c : cases) {
    std::vector<double> blocks(c.nb * c.m * G), vs(c.us.size() * c.m), fs;
    for (auto& e : blocks) e = gen() % 13 == 0 ? specials[gen() % 6] : u(gen);
    for (auto& e : vs) e = gen() % 29 == 0 ? specials[gen() % 6] : u(gen);
    std::vector<const double*> pv;
    for (size_t q = 0; q < c.us.size(); ++q) {
      // The pointers refer into vs, which must not be resized from here on.
      pv.push_back(vs.data() + q * c.m);
      double f = 0;
      for (size_t i = c.us[q]; i < c.m; ++i) f = f + pv[q][i] * pv[q][i];
      fs.push_back(f);
    }
    std::vector<double> want = blocks;
    // Reflections do not commute, so within a block they go in list order. Blocks do not affect
    // each other, and their order is free.
    for (size_t b = 0; b < c.nb; ++b)
      for (size_t q = 0; q < c.us.size(); ++q)
        verb::portable::reflect_block(want.data() + b * c.m * G, pv[q], fs[q], c.us[q], c.m);
    for (uint8_t l = 0; l < 4; ++l) {
      if (!simd::runs_level(simd::features(), l)) continue;
      std::vector<double> got = blocks;
      panels[l](got.data(), c.nb, pv.data(), fs.data(), c.us.data(), c.us.size(), c.m);
      EXPECT_TRUE(same_values(got, want)) << "level " << int(l) << " rows " << c.m << " blocks " << c.nb;
    }
  }
}

// Solves r * x = b for nc right-hand sides in place, x holding b on entry. Only the diagonal and
// what lies above it in r take part; the random entries below must have no effect.
TEST(Matmul, BackSubstitutionIsEachColumnOnItsOwnAtEveryLevel) {
  using Back = void (*)(double*, size_t, const double*, size_t, size_t);
  const Back backs[4] = {&verb::portable::substitute_back, &verb::v2::substitute_back, &verb::v3::substitute_back,
                         &verb::v4::substitute_back};
  std::mt19937_64 gen(13);
  std::uniform_real_distribution<double> u(-1, 1);
  const double specials[] = {0.0, -0.0, INFINITY, -INFINITY, NAN, 1e308};
  for (size_t n : {1, 7, 30})
    for (size_t nc : {1, 3, 4, 9, 32, 45}) {
      const size_t ldx = nc + 2;  // columns past nc stay as they are
      std::vector<double> x(n * ldx), r(n * n);
      for (auto& e : x) e = gen() % 17 == 0 ? specials[gen() % 6] : u(gen);
      // Adding 2 puts ordinary entries between 1 and 3, so the usual divisor is far from zero; the
      // specials still bring in zero, infinite and NaN divisors.
      for (auto& e : r) e = gen() % 23 == 0 ? specials[gen() % 6] : u(gen) + 2;
      std::vector<double> want = x;
      // Rows go from the last to the first, since row i needs the finished values of every row
      // below it. The test i-- > 0 lets the unsigned index stop after row 0 without wrapping.
      for (size_t c = 0; c < nc; ++c)
        for (size_t i = n; i-- > 0;) {
          double t = want[i * ldx + c];
          for (size_t j = i + 1; j < n; ++j) {
            volatile double p = r[i * n + j] * want[j * ldx + c];
            t = t - p;
          }
          want[i * ldx + c] = t / r[i * n + i];
        }
      for (uint8_t l = 0; l < 4; ++l) {
        if (!simd::runs_level(simd::features(), l)) continue;
        std::vector<double> got = x;
        backs[l](got.data(), ldx, r.data(), n, nc);
        EXPECT_TRUE(same_values(got, want)) << "level " << int(l) << " rows " << n << " columns " << nc;
      }
    }
}

// Every product here is -0.0, and 0.0 + -0.0 is 0.0 when rounding to nearest. A kernel that began
// a sum with its first product, not with zero, would leave -0.0 and fail.
TEST(Matmul, NegativeZeroTermsLeavePositiveZero) {
  std::vector<double> a(4 * 5, -0.0), b(5 * 9, 1.0);
  for (uint8_t l = 0; l < 4; ++l) {
    if (!simd::runs_level(simd::features(), l)) continue;
    std::vector<double> band(4 * 9, 0.0);
    kF64[l](a.data(), a.size(), b.data(), b.size(), 5, 9, 0, band.data(), band.size());
    for (double v : band) EXPECT_FALSE(std::signbit(v)) << int(l);
  }
}

// Entries reach 2^40 in magnitude, so products can reach 2^80 and wrap; the kernels are held to
// the result modulo 2^64. Whether a wrapped result may be used at all is for matmul_whole to
// decide.
TEST(Matmul, IntegerLevelsGiveTheReference) {
  std::mt19937_64 gen(11);
  std::uniform_int_distribution<int64_t> u(-(int64_t(1) << 40), int64_t(1) << 40);
  for (const Dims& d : kShapes) {
    std::vector<int64_t> a(d.m * d.k), b(d.k * d.n);
    for (auto& v : a) v = u(gen);
    for (auto& v : b) v = u(gen);
    const auto want = reference(a, b, d.k, d.n, 0, d.m);
    for (uint8_t l = 0; l < 4; ++l) {
      if (!simd::runs_level(simd::features(), l)) continue;
      std::vector<int64_t> band(d.m * d.n, 0);
      kI64[l](a.data(), a.size(), b.data(), b.size(), d.k, d.n, 0, band.data(), band.size());
      EXPECT_EQ(band, want) << "level " << int(l) << " m " << d.m << " k " << d.k << " n " << d.n;
    }
  }
}

TEST(Matmul, IntegerBoundIsExactAndWide) {
  // max|x| * max|y| * n = 2^63 - 1 exactly: the wrapping loop.
  const int64_t big = std::numeric_limits<int64_t>::max();
  {
    std::vector<int64_t> x{big}, y{1};
    auto r = verb::matmul_whole(x, y, 1, 1, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0], big);
  }
  {
    // 2^62 * 2 overflows by one unit: the tested pass gives none.
    std::vector<int64_t> x{int64_t(1) << 62}, y{2};
    // The product is 2^63, one more than the largest int64_t.
    EXPECT_FALSE(verb::matmul_whole(x, y, 1, 1, 1));
  }
  {
    // A product past 64 bits: none, however the sums would cancel.
    std::vector<int64_t> x{big, big}, y{big, -big};
    // The two products are near 2^126 and -2^126. Their sum is 0 and would fit, but a product that
    // does not fit is enough to refuse.
    EXPECT_FALSE(verb::matmul_whole(x, y, 1, 2, 1));
    // Past the bound, yet every product and sum fits: the tested pass answers.
    std::vector<int64_t> x2{std::numeric_limits<int64_t>::min(), 1}, y2{1, 1};
    // The least int64_t has magnitude 2^63, so the bound comes to 2^63 * 1 * 2 = 2^64. The
    // products are -2^63 and 1, and the running sums -2^63 and -2^63 + 1 all fit.
    auto r2 = verb::matmul_whole(x2, y2, 1, 2, 1);
    ASSERT_TRUE(r2);
    EXPECT_EQ((*r2)[0], std::numeric_limits<int64_t>::min() + 1);
  }
}

// Child: a parallel float and integer product through the level dispatch.
TEST(MatmulChild, Product) {
  // The body runs only in a process started by the test below, which sets the level and thread
  // count in the environment; an ordinary run skips it.
  if (!testing::in_child()) GTEST_SKIP() << "child only";
  const size_t m = 150, n = 300, p = 77;
  std::mt19937_64 gen(21);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> a(m * n), b(n * p);
  for (auto& v : a) v = u(gen);
  for (auto& v : b) v = u(gen);
  std::vector<int64_t> ai(m * n), bi(n * p);
  // Scaled entries are at most 10^6 in magnitude, so a sum of 300 products is at most 3 * 10^14,
  // far below 2^63. The integer product therefore has a value, which the loop over *w relies on.
  for (size_t i = 0; i < ai.size(); ++i) ai[i] = static_cast<int64_t>(a[i] * 1e6);
  for (size_t i = 0; i < bi.size(); ++i) bi[i] = static_cast<int64_t>(b[i] * 1e6);
  auto f = verb::matmul_float(a, b, m, n, p);
  auto w = verb::matmul_whole(ai, bi, m, n, p);
  // The hash takes in the bits of each result in order, floats first and then integers, so a
  // changed sign of zero or two exchanged elements would alter it too. The starting value is the
  // same in each child, which makes the hashes comparable.
  uint64_t h = 1469598103934665603ull;
  for (double d : f) {
    uint64_t x;
    std::memcpy(&x, &d, sizeof x);
    h = (h ^ x) * 1099511628211ull;
  }
  for (int64_t v : *w) h = (h ^ static_cast<uint64_t>(v)) * 1099511628211ull;
  // The leading newline puts the level and hash on lines of their own, whatever the test runner
  // has printed before them; the parent picks out the hash by its key.
  std::printf("\nlevel=%d\nhash=%llu\n", simd::level(), static_cast<unsigned long long>(h));
  std::fflush(stdout);
}

// Runs the child at four levels with one and with four threads, eight processes in all. A process
// of its own for each setting lets the level and thread count be given through the environment
// from the start.
TEST(Matmul, SameBitsAtEveryPinnedLevelAndThreadCount) {
  if (testing::in_child()) GTEST_SKIP();
  std::string first;
  for (const char* level : {"baseline", "v2", "v3", "v4"})
    for (const char* threads : {"1", "4"}) {
      auto r = testing::run_child("MatmulChild.Product", {{"RIZEDA_ZIV_IDARO", level}, {"RARARE_THREADS", threads}});
      ASSERT_EQ(r.status, 0) << level << "\n" << r.out;
      const std::string h = testing::child_value(r.out, "hash");
      // The first run, baseline on one thread, sets the hash that the other seven must repeat.
      if (first.empty()) first = h;
      EXPECT_EQ(h, first) << level << " at " << threads << " threads";
    }
}

}  // namespace
}  // namespace rarare
