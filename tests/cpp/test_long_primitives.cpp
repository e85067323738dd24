// A pending Ctrl-C ends long primitives from within: the value sort's
// partitions, the matrix product's bands, the texts of exact numbers, the
// element loops of exact arithmetic, the copies of long numbers a reshape
// makes, the draws of roll and deal and word formation throw
// par::Interrupted instead of running to their end; what a Ctrl-C leaves
// behind is freed aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "array/array.h"
#include "array/bigint.h"
#include "array/rat.h"
#include "fmt/display.h"
#include "fmt/numbers.h"
#include "par/aside.h"
#include "par/interrupt.h"
#include "par/simd.h"
#include "verb/math/matmul.h"
#include "verb/math/random.h"
#include "verb/order/sort.h"
#include "verb/scalar/exact.h"
#include "verb/structure/structure.h"
#include "verb/text/words.h"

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

// Numbers of millions of bits: their text and a big power are made aside,
// with the bits GMP gives in one call, and a pending Ctrl-C ends them.
TEST(LongPrimitives, LongExactWorkGoesAsideAndSeesAPendingInterrupt) {
  BigInt b;
  mpz_ui_pow_ui(b.raw(), 3, 3000000);  // 4.75 million bits
  mpz_neg(b.raw(), b.raw());
  std::string direct(mpz_sizeinbase(b.raw(), 10) + 2, '\0');
  mpz_get_str(direct.data(), 10, b.raw());
  direct.resize(std::strlen(direct.c_str()));
  EXPECT_EQ(b.to_decimal(), direct);
  const Rat three = Rat::from_int(BigInt(3));
  const auto p = three.pow(3000000);
  ASSERT_TRUE(p);
  mpz_neg(b.raw(), b.raw());
  EXPECT_EQ(p->num, b);
  par::InterruptScope scope;
  par::raise_interrupt();
  EXPECT_THROW((void)b.to_decimal(), par::Interrupted);
  EXPECT_THROW((void)three.pow(3000000), par::Interrupted);
}

TEST(LongPrimitives, NestedDisplaysSeeAPendingInterrupt) {
  Array chain = Array::from_vec(Vec<int64_t>{1, 2});
  for (int i = 0; i < 10000; ++i) chain = Array::boxed(std::move(chain));
  const fmt::PrintOptions o = fmt::apl_options();
  EXPECT_EQ(fmt::format_array(chain, o), std::string(10000, ' ') + "1 2" + std::string(10000, ' '));
  par::InterruptScope scope;
  par::raise_interrupt();
  EXPECT_THROW(fmt::least_display_size(chain, o), par::Interrupted);
  EXPECT_THROW(fmt::format_array(chain, o), par::Interrupted);
}

TEST(LongPrimitives, ExactElementLoopsSeeAPendingInterrupt) {
  auto thirds = [](size_t n) {
    Vec<Rat> v;
    for (size_t i = 0; i < n; ++i) v.push_back(*Rat::div(Rat::from_int(BigInt(int64_t(i))), Rat::from_int(BigInt(3))));
    return Array::from_vec(std::move(v));
  };
  const Array big = thirds(5000), small = thirds(10);
  auto add = [](const Array& a) {
    return verb::exact_dyad_data(verb::ScalarDyad::Add, DType::Rat, a.data, 0, 1, a.data, 0, 1, a.count(), {});
  };
  auto neg = [](const Array& a) { return verb::exact_monad(verb::ScalarMonad::Neg, a); };
  par::InterruptScope scope;
  par::raise_interrupt();
  EXPECT_THROW(add(big), par::Interrupted);
  EXPECT_THROW(neg(big), par::Interrupted);
  EXPECT_THROW(verb::to_rat_vec(big.data), par::Interrupted);
  // Too short to look.
  const auto sum = add(small);
  ASSERT_TRUE(sum && *sum);
  EXPECT_EQ((*sum)->len(), 10u);
  ASSERT_TRUE(neg(small));
}

TEST(LongPrimitives, RollAndDealSeeAPendingInterrupt) {
  const NearInt rule = NearInt::relative();
  const Array ranges = Array::from_vec(Vec<int64_t>(200000, 6));
  const Array count = Array::scalar_i64(200000), range = Array::scalar_i64(int64_t{1} << 40);
  {
    par::InterruptScope scope;
    par::raise_interrupt();
    EXPECT_THROW((void)verb::roll(ranges, 0, true, true, rule, {}), par::Interrupted);
    EXPECT_THROW((void)verb::deal(count, range, 0, true, rule, {}), par::Interrupted);
  }
  // Left alone the deal answers distinct values in range.
  const auto r = verb::deal(count, range, 0, true, rule, {});
  ASSERT_TRUE(r);
  std::vector<int64_t> v(r->data.as_span<int64_t>().begin(), r->data.as_span<int64_t>().end());
  ASSERT_EQ(v.size(), 200000u);
  std::sort(v.begin(), v.end());
  EXPECT_TRUE(std::adjacent_find(v.begin(), v.end()) == v.end());
  EXPECT_GE(v.front(), 0);
  EXPECT_LT(v.back(), int64_t{1} << 40);
}

TEST(LongPrimitives, WordFormationSeesAPendingInterrupt) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "a ";
  const Array y = Array::from_str(text);
  {
    par::InterruptScope scope;
    par::raise_interrupt();
    EXPECT_THROW((void)verb::words(y, {}), par::Interrupted);
    EXPECT_EQ(verb::words(Array::from_str("a b c"), {})->count(), 3u);  // too short to look
  }
  const auto r = verb::words(y, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->count(), 10000u);
}

TEST(LongPrimitives, ReshapedLongNumbersSeeAPendingInterrupt) {
  // Too few for the pool: the copies are made in polled pieces on this thread.
  const NearInt rule = NearInt::relative();
  const Array x = Array::scalar_i64(5000);
  const Array y = Array::scalar(BigInt(int64_t{1} << 62));
  {
    par::InterruptScope scope;
    par::raise_interrupt();
    EXPECT_THROW((void)verb::reshape(x, y, false, false, std::nullopt, rule, {}), par::Interrupted);
  }
  const auto r = verb::reshape(x, y, false, false, std::nullopt, rule, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->count(), 5000u);
  EXPECT_EQ(r->data.template as_span<BigInt>()[4999], BigInt(int64_t{1} << 62));
}

TEST(LongPrimitives, AnInterruptLeavesLargeStorageAside) {
  auto bytes = [](const std::string& s) { return s.capacity(); };
  std::string large(par::kAsideBytes, 'x'), small(100, 'y'), kept(par::kAsideBytes, 'z');
  try {
    const par::AsideOnUnwind a(large, bytes), b(small, bytes);
    throw par::Interrupted();
  } catch (const par::Interrupted&) {
  }
  EXPECT_TRUE(large.empty());  // taken away to be freed on another thread
  EXPECT_EQ(small.size(), 100u);
  { const par::AsideOnUnwind c(kept, bytes); }
  EXPECT_EQ(kept.size(), par::kAsideBytes);  // no unwinding: left alone
}

}  // namespace
}  // namespace rarare
