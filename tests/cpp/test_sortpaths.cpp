// The radix grade and sort paths, and the tolerant grade through exact keys,
// against a stable merge sort with the item comparison on random inputs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "array/array.h"
#include "verb/order/order.h"
#include "par/simd.h"
#include "verb/order/rows.h"
#include "verb/order/sort.h"

namespace rarare::verb {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The general path: a stable merge sort of indices by the item comparison.
std::vector<int64_t> reference(const Data& d, size_t n, bool down, const OrderCfg& cfg) {
  std::vector<uint32_t> idx(n);
  std::iota(idx.begin(), idx.end(), 0u);
  sorting::merge_sort(idx.data(), n, [&](uint32_t i, uint32_t j) {
    return (down ? cmp_items(d, j, i, 1, cfg) : cmp_items(d, i, j, 1, cfg)) < 0;
  });
  return std::vector<int64_t>(idx.begin(), idx.end());
}

std::vector<int64_t> fast(const Array& a, bool down, const OrderCfg& cfg) {
  Vec<int64_t> g = grade_order(a, down, cfg);
  return std::vector<int64_t>(g.begin(), g.end());
}

// Sizes around the serial/parallel boundary, the empty list and one item.
const size_t kSizes[] = {0, 1, 2, 17, 25, 300, 2048, 2049, 3000, 65535, 65536, 200001};

// Values with repeats, both signs, both zeros, infinities and NaNs of both
// signs; `spread` sets how many distinct values there are.
Vec<double> floats(std::mt19937_64& rng, size_t n, int64_t spread) {
  const double pool[] = {0.0, -0.0, kInf, -kInf, kNaN, -kNaN, 1e-300, -1e300};
  Vec<double> v;
  for (size_t i = 0; i < n; ++i) {
    if (rng() % 16 == 0) v.push_back(pool[rng() % std::size(pool)]);
    else v.push_back(static_cast<double>(static_cast<int64_t>(rng() % static_cast<uint64_t>(spread)) - spread / 2) / 8.0);
  }
  return v;
}

// NaNs with one payload are alike; the bits tell the others apart.
bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

TEST(SortPaths, IntegerGradeAndSortMatchTheMergeSort) {
  std::mt19937_64 rng(21);
  OrderCfg cfg;
  cfg.tol.ct = 0.0;
  for (size_t n : kSizes)
    for (int64_t spread : {int64_t{5}, int64_t{40000}, int64_t{1} << 40, int64_t{0}}) {
      Vec<int64_t> v;
      for (size_t i = 0; i < n; ++i)
        v.push_back(spread ? static_cast<int64_t>(rng() % static_cast<uint64_t>(spread)) - spread / 2
                           : static_cast<int64_t>(rng()));
      if (n > 2) v[n / 2] = std::numeric_limits<int64_t>::min(), v[n / 3] = std::numeric_limits<int64_t>::max();
      const Array a = Array::from_i64(Vec<int64_t>(v));
      for (bool down : {false, true}) {
        const auto want = reference(a.data, n, down, cfg);
        ASSERT_EQ(fast(a, down, cfg), want) << n << " " << spread << " " << down;
        Vec<int64_t> sorted;
        sorted.resize(n);
        sorting::sort_i64(v, down, sorted);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(sorted[i], v[static_cast<size_t>(want[i])]) << n << " " << i;
      }
    }
}

TEST(SortPaths, CharacterGradeAndSortMatchTheMergeSort) {
  std::mt19937_64 rng(22);
  OrderCfg cfg;
  cfg.tol.ct = 0.0;
  for (size_t n : kSizes)
    for (uint32_t spread : {3u, 300u, 0x10FFFFu}) {
      Vec<char32_t> v;
      for (size_t i = 0; i < n; ++i) v.push_back(static_cast<char32_t>(rng() % spread));
      const Array a = Array::from_vec<char32_t>(Vec<char32_t>(v), Shape::list(n));
      for (bool down : {false, true}) {
        const auto want = reference(a.data, n, down, cfg);
        ASSERT_EQ(fast(a, down, cfg), want) << n << " " << spread;
        Vec<char32_t> sorted;
        sorted.resize(n);
        sorting::sort_char(v, down, sorted);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(sorted[i], v[static_cast<size_t>(want[i])]);
      }
    }
}

// Floats with tolerance 0: the order of the keys is the item comparison's
// (zeros equal, NaNs last and equal); a sort gives back each element's own
// bits, where selection by the stable grade puts them.
TEST(SortPaths, ExactFloatGradeAndSortMatchTheMergeSort) {
  std::mt19937_64 rng(23);
  OrderCfg cfg;
  cfg.tol.ct = 0.0;
  for (size_t n : kSizes)
    for (int64_t spread : {int64_t{4}, int64_t{100000}, int64_t{1} << 50}) {
      const Vec<double> v = floats(rng, n, spread);
      const Array a = Array::from_f64(Vec<double>(v));
      for (bool down : {false, true}) {
        const auto want = reference(a.data, n, down, cfg);
        ASSERT_EQ(fast(a, down, cfg), want) << n << " " << spread << " " << down;
        Vec<double> sorted;
        sorted.resize(n);
        sorting::sort_f64(v, down, sorted);
        for (size_t i = 0; i < n; ++i)
          ASSERT_TRUE(same_bits(sorted[i], v[static_cast<size_t>(want[i])])) << n << " " << spread << " " << i;
      }
    }
}

// Under a tolerance the keys serve only when no neighbours are close; data
// with close neighbours takes the merge sort. Both must give what the merge
// sort with the tolerant comparison gives, under either magnitude rule.
TEST(SortPaths, TolerantFloatGradeMatchesTheMergeSort) {
  std::mt19937_64 rng(24);
  for (double ct : {1e-14, 1e-3, 0.5, 1.5, 3.0})
    for (bool by_smaller : {false, true})
      for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{50}, size_t{5000}, size_t{70000}}) {
        OrderCfg cfg;
        cfg.order = 1;
        cfg.tol.ct = ct;
        cfg.tol.by_smaller = by_smaller;
        // Spread values: no two neighbours close for the small tolerances.
        Vec<double> v = floats(rng, n, int64_t{1} << 20);
        for (double& x : v)
          if (std::isfinite(x) && x != 0.0) x = std::ldexp(x, static_cast<int>(rng() % 40));
        // Near-ties: some values nudged by a relative 1e-15, within every ct.
        if (n >= 50 && rng() % 2 == 0)
          for (size_t i = 0; i < n / 10; ++i) v[rng() % n] = v[rng() % n] * (1 + 1e-15);
        const Array a = Array::from_f64(Vec<double>(v));
        for (bool down : {false, true})
          ASSERT_EQ(fast(a, down, cfg), reference(a.data, n, down, cfg))
              << ct << " " << by_smaller << " " << n << " " << down;
      }
}

// With the smaller magnitude and ct 3, -1 and 1 are close while neither is
// close to 0 between them: neighbours alone do not show it.
TEST(SortPaths, TolerantGradeAcrossZero) {
  OrderCfg cfg;
  cfg.order = 1;
  cfg.tol.ct = 3.0;
  for (bool by_smaller : {false, true}) {
    cfg.tol.by_smaller = by_smaller;
    const Array a = Array::from_f64(Vec<double>{1.0, -1.0, 0.0});
    for (bool down : {false, true}) EXPECT_EQ(fast(a, down, cfg), reference(a.data, 3, down, cfg)) << by_smaller;
  }
}

// The value sorts above the portable level (a vectorised quicksort, cut into
// ranges sorted in parallel from 2^18 values) give the bits of the radix
// sorts of the portable level: sizes across the parallel boundary, data
// that crowds one range, both zeros, infinities and NaNs (the integer-key
// path).
TEST(SortPaths, ValueSortsAgreeAtEveryLevel) {
  std::mt19937_64 rng(24);
  const uint8_t saved = simd::level();
  const size_t sizes[] = {2, 1000, 262143, 262144, 300001};
  auto each_level = [&](auto&& sort_at) {
    simd::LEVEL.store(0);
    auto want = sort_at();
    for (uint8_t level = 1; level <= simd::detected(); ++level) {
      simd::LEVEL.store(level);
      auto got = sort_at();
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(got[i] == want[i]) << int(level) << " at " << i << " of " << got.size() << " " << uint64_t(got[i]) << " " << uint64_t(want[i]);
    }
  };
  for (size_t n : sizes)
    for (int kind = 0; kind < 4; ++kind) {
      Vec<int64_t> ints;
      Vec<double> fl;
      Vec<char32_t> cs;
      for (size_t i = 0; i < n; ++i) {
        const uint64_t r = rng();
        int64_t v = kind == 0 ? static_cast<int64_t>(r)
                  : kind == 1 ? static_cast<int64_t>(r % 1000)
                  : kind == 2 ? (r % 100 == 0 ? static_cast<int64_t>(r) : 7)  // one crowded bin
                              : static_cast<int64_t>(r % 2000000) - 1000000;
        ints.push_back(v);
        cs.push_back(static_cast<char32_t>(r % (kind == 1 ? 50 : 0x10FFFF)));
        double d = kind == 0 ? std::ldexp(static_cast<double>(r >> 11), -40) - 4096.0
                 : kind == 1 ? static_cast<double>(r % 7) - 3.0
                 : kind == 2 ? (r % 1000 == 0 ? 1e300 : r % 1000 == 1 ? -0.0 : r % 1000 == 2 ? 0.0 : 1.0)
                             : static_cast<double>(static_cast<int64_t>(r % 100000) - 50000) * 0.125;
        if (kind == 3 && r % 97 == 0) d = r % 2 ? kInf : -kInf;
        if (kind == 3 && r % 89 == 0) d = r % 2 ? 0.0 : -0.0;
        if (kind == 1 && r % 101 == 0) d = r % 2 ? kNaN : -kNaN;
        fl.push_back(d);
      }
      for (bool down : {false, true}) {
        each_level([&] {
          Vec<int64_t> out(n);
          sorting::sort_i64(ints, down, out);
          return out;
        });
        each_level([&] {
          Vec<char32_t> out(n);
          sorting::sort_char(cs, down, out);
          return out;
        });
        each_level([&] {
          Vec<double> out(n);
          sorting::sort_f64(fl, down, out);
          Vec<uint64_t> bits(n);
          for (size_t i = 0; i < n; ++i) bits[i] = std::bit_cast<uint64_t>(out[i]);
          return bits;
        });
      }
    }
  simd::LEVEL.store(saved);
}

// The grade of every row at once against the monadic grade of each row, for
// rows short (by rank), medium and long, up and down, with an origin; floats
// exact and under tolerances with and without close neighbours in a row.
TEST(GradeRows, EachRowAsItsOwnGrade) {
  std::mt19937_64 rng(25);
  auto check = [&](const Array& y, const SearchCfg& cfg, const char* what) {
    const size_t n = y.shape.back(), rows = y.count() / n;
    for (bool down : {false, true})
      for (int64_t origin : {int64_t{0}, int64_t{1}}) {
        auto got = grade_rows(y, 1, down, origin, cfg);
        ASSERT_TRUE(got) << what;
        ASSERT_EQ(got->dtype(), DType::I64);
        ASSERT_TRUE(got->shape == y.shape);
        auto g = got->elems<int64_t>();
        for (size_t r = 0; r < rows; ++r) {
          auto want = grade_monad(y.cell_at(1, r), down, origin, cfg, {});
          ASSERT_TRUE(want);
          auto w = want->elems<int64_t>();
          for (size_t j = 0; j < n; ++j)
            ASSERT_EQ(g[r * n + j], w[j]) << what << " n=" << n << " row " << r << " at " << j << " down " << down;
        }
      }
  };
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{15}, size_t{16}, size_t{17}, size_t{100}, size_t{5000}}) {
    const size_t rows = n >= 5000 ? 3 : 300;
    const Shape shape = Shape::from(std::vector<Dim>{rows, n});
    SearchCfg j;
    j.tol.ct = 1e-14;
    j.tol.by_smaller = true;
    Vec<int64_t> iv;
    Vec<char32_t> cv;
    Vec<uint8_t> bv;
    for (size_t i = 0; i < rows * n; ++i) {
      iv.push_back(i % 7 == 0 ? static_cast<int64_t>(rng()) : static_cast<int64_t>(rng() % 9) - 4);
      cv.push_back(static_cast<char32_t>(rng() % 5 + 'a'));
      bv.push_back(static_cast<uint8_t>(rng() % 2));
    }
    check(Array::from_vec<int64_t>(Vec<int64_t>(iv), shape), j, "int");
    check(Array::from_vec<char32_t>(Vec<char32_t>(cv), shape), j, "char");
    check(Array::from_vec<uint8_t>(Vec<uint8_t>(bv), shape), j, "bool");
    check(Array::from_vec<double>(floats(rng, rows * n, 16), shape), j, "float");
    for (double ct : {0.0, 1e-14, 1e-3, 0.5, 3.0, std::numeric_limits<double>::quiet_NaN()})
      for (bool by_smaller : {false, true}) {
        SearchCfg apl;
        apl.apl = true;
        apl.tol.ct = ct;
        apl.tol.by_smaller = by_smaller;
        Vec<double> v = floats(rng, rows * n, int64_t{1} << 20);
        // Near-ties in some rows: a neighbour within every tolerance.
        for (size_t i = 0; i < rows * n / 8; ++i) v[rng() % v.size()] = v[rng() % v.size()] * (1 + 1e-15);
        check(Array::from_vec<double>(std::move(v), shape), apl, "tolerant float");
      }
  }
}

TEST(GradeRows, DeclinesWhatItDoesNotTake) {
  SearchCfg cfg;
  const Array t = Array::from_vec<double>(Vec<double>{1, 2, 3, 4}, Shape::from(std::vector<Dim>{2, 2}));
  EXPECT_FALSE(grade_rows(t, 0, false, 0, cfg));  // no frame
  EXPECT_FALSE(grade_rows(Array::from_f64(Vec<double>{1, 2}), 1, false, 0, cfg));  // cells are atoms
  const Array boxes = Array::from_vec<Array>(Vec<Array>{t, t}, Shape::from(std::vector<Dim>{1, 2}));
  EXPECT_FALSE(grade_rows(boxes, 1, false, 0, cfg));
  EXPECT_FALSE(grade_rows(Array::make(Shape::from(std::vector<Dim>{3, 0}), Data::empty(DType::F64)), 1, false, 0, cfg));
  const Array cube = Array::from_vec<double>(Vec<double>(8, 1.0), Shape::from(std::vector<Dim>{2, 2, 2}));
  EXPECT_FALSE(grade_rows(cube, 1, false, 0, cfg));  // cells of rank 2
  EXPECT_TRUE(grade_rows(cube, 2, false, 0, cfg));
}

}  // namespace
}  // namespace rarare::verb
