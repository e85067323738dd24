// A pending Ctrl-C ends long primitives from within: the value sort's
// partitions, the matrix product's bands, and the texts of exact numbers
// throw par::Interrupted instead of running to their end.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "array/array.h"
#include "array/bigint.h"
#include "fmt/display.h"
#include "fmt/numbers.h"
#include "par/interrupt.h"
#include "par/simd.h"
#include "verb/math/matmul.h"
#include "verb/order/sort.h"

namespace rarare {
namespace {

std::vector<double> spread(size_t n) {
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> u(-1e6, 1e6);
  std::vector<double> x(n);
  for (double& v : x) v = u(g);
  return x;
}

TEST(LongPrimitives, VectorSortSeesAPendingInterrupt) {
  if (!simd::level_supported(3)) {
    // Below v4 the value sorts go to the library, which cannot be stopped
    // from within; the sort still answers.
    std::vector<double> x = spread(1000);
    EXPECT_FALSE(verb::sorting::v2::vsort_f64(x.data(), x.size()));
    return;
  }
  par::InterruptScope scope;
  par::raise_interrupt();
  std::vector<double> x = spread(size_t{1} << 20);
  EXPECT_THROW(verb::sorting::v4::vsort_f64(x.data(), x.size()), par::Interrupted);
  std::vector<double> small = spread(1000);
  EXPECT_TRUE(verb::sorting::v4::vsort_f64(small.data(), small.size()));  // too short to look
}

TEST(LongPrimitives, MatrixProductSeesAPendingInterrupt) {
  const size_t n = 600;
  std::vector<double> v = spread(n * n);
  Vec<double> a(v.begin(), v.end());
  const Array x = Array::from_vec(std::move(a), Shape{n, n});
  {
    par::InterruptScope scope;
    par::raise_interrupt();
    EXPECT_THROW(verb::matrix_product(x, x), par::Interrupted);
  }
  // Left alone the bands make the same product as one pass.
  const auto r = verb::matrix_product(x, x);
  ASSERT_TRUE(r);
  const auto out = r->data.as_span<double>();
  const auto xs = x.data.as_span<double>();
  for (size_t i : {size_t{0}, n / 2, n - 1})
    for (size_t j : {size_t{0}, n - 1}) {
      double s = 0;
      for (size_t k = 0; k < n; ++k) {
        volatile double t = xs[k * n + j] * xs[i * n + k];
        s = s + t;
      }
      EXPECT_EQ(out[i * n + j], s) << i << " " << j;
    }
}

TEST(LongPrimitives, TextsOfBigIntegersSeeAPendingInterrupt) {
  Vec<BigInt> v;
  for (int i = 0; i < 8; ++i) v.push_back(BigInt(int64_t{1} << 62));
  const Array a = Array::from_vec(std::move(v));
  const fmt::PrintOptions o = fmt::j_options();
  EXPECT_EQ(fmt::format_array(a, o).size(), 8 * 19 + 7);
  par::InterruptScope scope;
  par::raise_interrupt();
  EXPECT_THROW(fmt::format_array(a, o), par::Interrupted);
}

}  // namespace
}  // namespace rarare
