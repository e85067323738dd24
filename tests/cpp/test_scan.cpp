// Typed scans called directly: the declines, the float redo, the NaN rules and
// the cases that no sentence reaches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "array/data.h"
#include "par/simd.h"
#include "verb/scan/typed.h"

namespace rarare {
namespace {

using verb::scan_typed;
using Op = verb::ScalarDyad;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

template <class T>
Data vec(std::vector<T> v) {
  // The element type is spelled at each call because it picks the type of the Data: vec<uint8_t>
  // makes a Boolean source, vec<int64_t> the integer answer expected from it. The elements are
  // copied into the Vec that Data::from_vec takes.
  return Data::from_vec(Vec<T>(v.begin(), v.end()));
}

// NaNs are settled first, since two of them may differ in sign or payload and still count as one
// answer. The rest is compared as memory, because == would take -0 and +0 for the same value.
bool same_bits(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Same type and the same elements bit for bit (any NaN equal to any NaN, -0 not +0).
bool same(const Data& a, const Data& b) {
  // Type and length must agree before the loops below, which read b as the type of a and index it
  // up to the length of a. An integer answer where floats were wanted therefore fails here,
  // whatever the values.
  if (a.dtype() != b.dtype() || a.len() != b.len()) return false;
  if (auto* x = a.try_buf<double>()) {
    auto u = x->as_slice(), v = b.as_span<double>();
    for (size_t i = 0; i < u.size(); ++i)
      if (!same_bits(u[i], v[i])) return false;
    return true;
  }
  if (auto* x = a.try_buf<Complex>()) {
    auto u = x->as_slice(), v = b.as_span<Complex>();
    for (size_t i = 0; i < u.size(); ++i)
      if (!same_bits(u[i].re, v[i].re) || !same_bits(u[i].im, v[i].im)) return false;
    return true;
  }
  // Only double and Complex need the loops above, for their NaNs and signed zeros. Any other type
  // falls through to the equality of Data itself.
  return a == b;
}

std::string show(const std::optional<Data>& d) { return d ? d->debug() : "none"; }

// One row of the table. src holds n items of count elements each, item after item, and suffix
// picks the direction. An empty want means that the scan must decline, which is a normal result
// and not the error that the loop below refuses.
struct Case {
  const char* what;
  Op op;
  bool suffix;
  Data src;
  uint64_t n, count;
  std::optional<Data> want;
};

TEST(ScanTyped, Table) {
  // Seventeen copies of 2^62 and a zero. The integer product overflows at the second item, so the
  // scan is redone in floats. There 17 factors make 2^1054, past the largest double, so the
  // running product is infinite, and infinity times the final 0 is NaN. The row built from this
  // must therefore decline.
  const int64_t big = int64_t{1} << 62;
  std::vector<int64_t> huge(17, big);
  huge.push_back(0);
  const Complex inf_inf{kInf, kInf}, one_one{1, 1};
  // A suffix scan folds from the right: for 1 1 0 1 under subtraction, the last item 1 stands,
  // then 0-1 = -1, 1-(-1) = 2 and 1-2 = -1. A prefix subtraction gives the alternating sum, so 1 2
  // 3 yields 1, 1-2 = -1 and 1-2+3 = 2. One integer overflow turns the whole answer to floats,
  // earlier items included.
  const std::vector<Case> cases = {
      {"bool prefix add", Op::Add, false, vec<uint8_t>({1, 0, 1, 1}), 4, 1, vec<int64_t>({1, 1, 2, 3})},
      {"bool suffix sub", Op::Sub, true, vec<uint8_t>({1, 1, 0, 1}), 4, 1, vec<int64_t>({-1, 2, -1, 1})},
      {"bool prefix max stays integer", Op::Max, false, vec<uint8_t>({0, 1, 0}), 3, 1, vec<int64_t>({0, 1, 1})},
      {"bool 3x2 suffix add", Op::Add, true, vec<uint8_t>({1, 0, 1, 1, 0, 1}), 3, 2,
       vec<int64_t>({2, 2, 1, 2, 0, 1})},
      {"int suffix min", Op::Min, true, vec<int64_t>({3, 1, 4, 1, 5}), 5, 1, vec<int64_t>({1, 1, 1, 1, 5})},
      {"int one item", Op::Mul, false, vec<int64_t>({7, 8}), 1, 2, vec<int64_t>({7, 8})},
      {"int no atoms", Op::Add, false, Data::empty(DType::I64), 3, 0, Data::empty(DType::I64)},
      {"bool no atoms", Op::Max, true, Data::empty(DType::Bool), 3, 0, Data::empty(DType::I64)},
      {"int overflow at the last step: all floats", Op::Add, false,
       vec<int64_t>({1, 2, std::numeric_limits<int64_t>::max()}), 3, 1,
       vec<double>({1, 3, 3 + 9223372036854775807.0})},
      {"int mul redo", Op::Mul, false, vec<int64_t>({4294967296, 4294967296}), 2, 1,
       vec<double>({4294967296.0, 18446744073709551616.0})},
      {"int mul redo meets inf times 0", Op::Mul, false, vec<int64_t>(huge), 18, 1, std::nullopt},
      {"int suffix sub overflow redone in columns", Op::Sub, true,
       vec<int64_t>({std::numeric_limits<int64_t>::min(), 0, 1, 5}), 2, 2,
       vec<double>({-9223372036854775808.0 - 1, -5, 1, 5})},
      {"prefix sub: the alternating sum", Op::Sub, false, vec<int64_t>({1, 2, 3}), 3, 1, vec<int64_t>({1, -1, 2})},
      {"prefix sub overflow redone", Op::Sub, false, vec<int64_t>({-9223372036854775807, 2}), 2, 1,
       vec<double>({-9223372036854775807.0, -9223372036854775809.0})},
      {"float prefix sub", Op::Sub, false, vec<double>({1, 2, 3}), 3, 1, vec<double>({1, -1, 2})},
      {"divide", Op::DivJ, false, vec<int64_t>({1, 2}), 2, 1, std::nullopt},
      {"power", Op::Pow, true, vec<double>({1, 2}), 2, 1, std::nullopt},
      {"characters", Op::Add, false, vec<char32_t>({U'a', U'b'}), 2, 1, std::nullopt},
      {"float add meets NaN", Op::Add, false, vec<double>({1, kNaN, 2}), 3, 1, std::nullopt},
      {"float inf - inf", Op::Sub, true, vec<double>({kInf, kInf}), 2, 1, std::nullopt},
      {"float one item keeps its NaN", Op::Add, false, vec<double>({kNaN, 1}), 1, 2, vec<double>({kNaN, 1})},
      {"float min passes over NaN", Op::Min, false, vec<double>({3, kNaN, 1}), 3, 1, vec<double>({3, 3, 1})},
      {"float min from NaN", Op::Min, false, vec<double>({kNaN, kNaN, 2}), 3, 1, vec<double>({kNaN, kNaN, 2})},
      {"float min tie keeps the left", Op::Min, false, vec<double>({0.0, -0.0}), 2, 1, vec<double>({0.0, 0.0})},
      {"float suffix max tie keeps the left", Op::Max, true, vec<double>({0.0, -0.0}), 2, 1,
       vec<double>({0.0, -0.0})},
      {"float 3x2 suffix sub", Op::Sub, true, vec<double>({1, 2, 3, 4, 5, 6}), 3, 2,
       vec<double>({3, 4, -2, -2, 5, 6})},
      {"float no atoms", Op::Mul, false, Data::empty(DType::F64), 3, 0, Data::empty(DType::F64)},
      {"complex min", Op::Min, false, vec<Complex>({{1, 0}, {2, 0}}), 2, 1, std::nullopt},
      {"complex max columns", Op::Max, true, vec<Complex>({{1, 0}, {2, 0}}), 1, 2, std::nullopt},
      {"complex inf times 0 absorbs", Op::Mul, false, vec<Complex>({{kInf, 0}, {0, 0}}), 2, 1,
       vec<Complex>({{kInf, 0}, {0, 0}})},
      {"complex list checks NaN too", Op::Mul, false, vec<Complex>({inf_inf, one_one}), 2, 1, std::nullopt},
      {"complex columns check NaN", Op::Mul, false, vec<Complex>({inf_inf, {1, 0}, one_one, {1, 0}}), 2, 2,
       std::nullopt},
      {"complex list add NaN", Op::Add, false, vec<Complex>({{kInf, 0}, {-kInf, 0}}), 2, 1, std::nullopt},
      {"complex sub checks lists too", Op::Sub, true, vec<Complex>({{kInf, 0}, {kInf, 0}}), 2, 1, std::nullopt},
      {"complex first item untested", Op::Sub, true, vec<Complex>({{kNaN, 1}, {2, kNaN}}), 1, 2,
       vec<Complex>({{kNaN, 1}, {2, kNaN}})},
      {"complex no atoms", Op::Add, false, Data::empty(DType::Complex), 3, 0, Data::empty(DType::Complex)},
  };
  for (const auto& c : cases) {
    auto typed = scan_typed(c.op, c.src, c.n, c.count, c.suffix);
    // Both checks are ASSERTs because the lines after them dereference typed, and then *got and
    // *c.want. Once the second holds, testing got alone is enough to know that both hold a value.
    ASSERT_TRUE(typed.has_value()) << c.what << ": " << typed.error().msg;
    const auto& got = *typed;
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what << ": " << show(got);
    if (got) {
      EXPECT_TRUE(same(*got, *c.want)) << c.what << ": " << show(got) << " want " << show(c.want);
    }
  }
}

// Items of 16 and more elements are where the level kernels take over; every
// level must give the bits of the portable loops.
TEST(ScanTyped, EveryLevelSameBits) {
  const uint64_t n = 5, count = 20;
  std::vector<int64_t> ints(n * count);
  std::vector<double> flts(n * count);
  std::vector<Complex> cxs(n * count);
  std::vector<uint8_t> bits(n * count);
  // The integers run from -500 to 499. Every thirteenth float is NaN, and the floats go only to
  // Min and Max, which pass over NaN where an addition would decline.
  for (size_t i = 0; i < n * count; ++i) {
    ints[i] = static_cast<int64_t>(i * 7919 % 1000) - 500;
    flts[i] = 0.1 * static_cast<double>(ints[i]) + (i % 13 == 0 ? kNaN : 0.0);
    cxs[i] = {0.5 * static_cast<double>(ints[i]), 0.25 * static_cast<double>(i % 9)};
    bits[i] = i % 3 == 0;
  }
  // Set after the floats and complex values were derived, so only the integer scans meet it.
  // Column 3 then holds max, -363, 17, 397 and -223: the prefix sum passes the maximum at the
  // fourth item, while the suffix sum stays in range. One source thus covers both the float redo
  // and the plain integer path.
  ints[3] = std::numeric_limits<int64_t>::max();
  const std::vector<std::pair<Op, Data>> srcs = {
      {Op::Add, vec(ints)}, {Op::Mul, vec(ints)}, {Op::Max, vec(ints)}, {Op::Min, vec(flts)},
      {Op::Max, vec(flts)}, {Op::Mul, vec(cxs)}, {Op::Sub, vec(cxs)}, {Op::Add, vec(bits)}};
  // The level is state shared by the whole process, so it is kept here and put back after the
  // loop, for the tests that run later.
  const uint8_t saved = simd::level();
  std::vector<std::optional<Data>> base;
  // Level 0 must come first: its results fill base, and each higher level is compared with them by
  // position. The order of operations and directions must therefore be the same at every level.
  for (uint8_t level = 0; level <= simd::detected(); ++level) {
    simd::LEVEL.store(level);
    size_t k = 0;
    for (const auto& [op, src] : srcs)
      for (bool suffix : {false, true}) {
        // Subtraction runs as a suffix scan in both passes, so its prefix form is not part of this
        // comparison.
        auto got = scan_typed(op, src, n, count, suffix || op == Op::Sub).value();
        if (level == 0) {
          base.push_back(got);
        } else {
          const auto& want = base[k];
          ASSERT_EQ(got.has_value(), want.has_value()) << int(level) << " case " << k;
          if (got) {
            EXPECT_TRUE(same(*got, *want)) << int(level) << " case " << k;
          }
        }
        ++k;
      }
  }
  // The level has to be restored before the last two checks. They fix the threshold: items of 15
  // elements take level 0, and items of 16 take the level in force.
  simd::LEVEL.store(saved);
  EXPECT_EQ(verb::scan_level(15), 0);
  EXPECT_EQ(verb::scan_level(16), saved);
}

}  // namespace
}  // namespace rarare
