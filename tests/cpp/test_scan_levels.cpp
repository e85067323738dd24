// The flat scan kernels at every processor level: each build against a plain
// left-to-right reference, and the typed scans in fresh processes pinned to
// baseline, v2, v3 and v4.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "array/complex.h"
#include "array/data.h"
#include "par/simd.h"
#include "verb/scan/flat.h"
#include "verb/scan/typed.h"
#include "child_process.h"

namespace rarare {
namespace {

using verb::ScanOp;
using verb::ScanStatus;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Indexed by level number, 0 to 3. The same names are handed to the child processes to pin their
// level, so order and spelling both matter.
const char* const kLevelNames[] = {"baseline", "v2", "v3", "v4"};

// The bits are copied out with memcpy, which is defined behaviour where reading a double through
// an integer pointer is not.
uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
// Equal bits, or both NaN (a NaN's payload is no part of an answer).
bool same(double a, double b) { return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b)); }
// The three overloads let the compare template below serve every element type with one loop. A
// complex value is the same only when both of its parts are.
bool same(int64_t a, int64_t b) { return a == b; }
bool same(Complex a, Complex b) { return same(a.re, b.re) && same(a.im, b.im); }

// ---- the reference: every step in scan order, every computed value tested

template <class T>
struct Ref {
  // Once a step sets this it stays set, and the scan still runs to its end. Values in out after a
  // failed step carry no meaning and are not compared.
  bool failed = false;
  std::vector<T> out;
};

// Written out because NaN and ties depend on the side. A NaN on the left gives way to r, a NaN on
// the right loses since r < l is false, and a tie keeps the left: 0.0 against -0.0 stays 0.0.
double fmin_step(double l, double r) { return std::isnan(l) ? r : (r < l ? r : l); }
double fmax_step(double l, double r) { return std::isnan(l) ? r : (r > l ? r : l); }

// step(l, r, failed), the left operand the earlier items.
template <class T, class S, class Step>
Ref<T> reference(const std::vector<S>& x, size_t n, size_t count, bool suffix, bool alternate, Step step) {
  // Each of the count columns is scanned on its own. The first item in scan order is copied
  // without a test, so a NaN there sets failed only through a later step. n must be at least 1, as
  // both branches read an item before looping.
  Ref<T> r;
  r.out.resize(n * count);
  for (size_t j = 0; j < count; ++j) {
    if (!suffix) {
      T acc = static_cast<T>(x[j]);
      r.out[j] = acc;
      // With alternate set, items at even positions are added and odd ones subtracted: for n = 4
      // the last value is x0 - x1 + x2 - x3.
      for (size_t i = 1; i < n; ++i) {
        acc = step(acc, static_cast<T>(x[i * count + j]), alternate && i % 2 == 0, r.failed);
        r.out[i * count + j] = acc;
      }
    } else {
      T acc = static_cast<T>(x[(n - 1) * count + j]);
      r.out[(n - 1) * count + j] = acc;
      // The index is tested and then lowered, so the loop visits n-2 down to 0 and does nothing
      // when n is 1.
      for (size_t i = n - 1; i-- > 0;) {
        acc = step(static_cast<T>(x[i * count + j]), acc, false, r.failed);
        r.out[i * count + j] = acc;
      }
    }
  }
  return r;
}

// even: the AltSub step of an even item, an addition.
auto float_step(ScanOp op) {
  // op is captured by value because the lambda outlives the call that made it. Min and Max return
  // before the NaN test and so cannot fail. For the others, a NaN operand or a step such as
  // infinity minus infinity marks the scan as failed.
  return [op](double l, double r, bool even, bool& failed) {
    double z = 0;
    switch (op) {
      case ScanOp::Add: z = l + r; break;
      case ScanOp::Sub: z = l - r; break;
      case ScanOp::AltSub: z = even ? l + r : l - r; break;
      case ScanOp::Mul: z = l * r; break;
      case ScanOp::Min: return fmin_step(l, r);
      case ScanOp::Max: return fmax_step(l, r);
    }
    failed |= std::isnan(z);
    return z;
  };
}

auto int_step(ScanOp op) {
  // The builtins report overflow and still store the wrapped value, and |= does not short-circuit,
  // so z is written on every step even after a failure.
  return [op](int64_t l, int64_t r, bool even, bool& failed) {
    int64_t z = 0;
    switch (op) {
      case ScanOp::Add: failed |= __builtin_add_overflow(l, r, &z); break;
      case ScanOp::Sub: failed |= __builtin_sub_overflow(l, r, &z); break;
      case ScanOp::AltSub:
        failed |= even ? __builtin_add_overflow(l, r, &z) : __builtin_sub_overflow(l, r, &z);
        break;
      case ScanOp::Mul: failed |= __builtin_mul_overflow(l, r, &z); break;
      case ScanOp::Min: return r < l ? r : l;
      case ScanOp::Max: return r > l ? r : l;
    }
    return z;
  };
}

auto complex_step(ScanOp op) {
  // The default case is multiplication. Min and Max would land there as well, so the test below
  // leaves both out for complex data.
  return [op](Complex l, Complex r, bool even, bool& failed) {
    Complex z;
    switch (op) {
      case ScanOp::Add: z = complex::add(l, r); break;
      case ScanOp::Sub: z = complex::sub(l, r); break;
      case ScanOp::AltSub: z = even ? complex::add(l, r) : complex::sub(l, r); break;
      default: z = complex::mul(l, r); break;
    }
    failed |= std::isnan(z.re) || std::isnan(z.im);
    return z;
  };
}

// ---- data of every kind

std::vector<double> doubles(size_t m, uint64_t seed, bool specials) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(m);
  // The factor runs from 2^-40 to 2^39, so most sums round. A kernel that added in another order
  // than the reference would show up in the last bits.
  for (auto& x : v) x = u(gen) * std::ldexp(1.0, static_cast<int>(gen() % 80) - 40);
  if (specials) {
    // About one element in five becomes one of these: NaN, the infinities, both zeros, the
    // smallest subnormal, and values near the top of the range whose sums and products overflow to
    // infinity.
    const double odd[] = {kNaN, kInf, -kInf, 0.0, -0.0, 5e-324, 1e308, -1e308};
    for (auto& x : v)
      if (gen() % 5 == 0) x = odd[gen() % 8];
  }
  return v;
}

std::vector<int64_t> ints(size_t m, uint64_t seed, int kind) {
  std::mt19937_64 gen(seed);
  std::vector<int64_t> v(m);
  const int64_t big = std::numeric_limits<int64_t>::max();
  // Kind 0 cannot overflow a sum of the items used here, but a product of four factors near 10^6
  // can. Kind 1 stays in range for seven items, as 3^7 is 2187. The default mixes both integer
  // extremes with values below 2^62, where sums and products overflow often.
  for (auto& x : v) {
    switch (kind) {
      case 0: x = static_cast<int64_t>(gen() % 2000001) - 1000000; break;  // no overflow
      case 1: x = static_cast<int64_t>(gen() % 7) - 3; break;              // small factors
      default: x = gen() % 3 == 0 ? (gen() % 2 ? big : -big - 1) : static_cast<int64_t>(gen() >> 2); break;
    }
  }
  return v;
}

std::vector<uint8_t> bytes(size_t m, uint64_t seed, bool wide) {
  std::mt19937_64 gen(seed);
  std::vector<uint8_t> v(m);
  // A wide byte of 255 shows whether a kernel widens without a sign: the reference counts it as
  // 255, while a signed reading would give -1.
  for (auto& b : v) b = wide ? static_cast<uint8_t>(gen() % 4 == 0 ? 255 : gen() % 2) : static_cast<uint8_t>(gen() % 2);
  return v;
}

std::vector<Complex> complexes(size_t m, uint64_t seed, bool specials) {
  auto re = doubles(m, seed, specials), im = doubles(m, seed + 99, specials);
  std::vector<Complex> v(m);
  for (size_t i = 0; i < m; ++i) v[i] = {re[i], im[i]};
  return v;
}

// Lengths around every vector width (2, 4 and 8 lanes, two vectors a step).
const size_t kCounts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 18, 19, 20, 23, 24, 31, 32, 33, 47};
// Both even and odd numbers of items, so that an alternating scan ends on an addition as well as
// on a subtraction. Zero is absent because the kernels refuse it and the reference needs a first
// item.
const size_t kItems[] = {1, 2, 3, 4, 7};
const ScanOp kOps[] = {ScanOp::Add, ScanOp::Sub, ScanOp::Mul, ScanOp::Min, ScanOp::Max, ScanOp::AltSub};

template <class T>
std::string compare(ScanStatus got, const std::vector<T>& out, const Ref<T>& want, bool fails_allowed) {
  // Without fails_allowed the kernel has to report Done even where the reference failed, and its
  // NaNs are compared like other elements. An empty string means agreement; any other text names
  // what differed first.
  const bool failed = fails_allowed && want.failed;
  if (got != (failed ? ScanStatus::Failed : ScanStatus::Done)) return "status " + std::to_string(int(got));
  if (failed) return "";
  for (size_t k = 0; k < out.size(); ++k)
    if (!same(out[k], want.out[k])) return "element " + std::to_string(k);
  return "";
}

TEST(ScanLevels, EveryBuildMatchesTheReference) {
  // One function pointer per level, indexed by level number. The kernels are called through these
  // tables directly, so the level that the process itself has chosen plays no part.
  const simd::Entries<decltype(&verb::portable::scan_flat_f64)> f64 = RR_LEVEL_ENTRIES(rarare::verb, scan_flat_f64);
  const simd::Entries<decltype(&verb::portable::scan_flat_f64_from_i64)> f64_i64 =
      RR_LEVEL_ENTRIES(rarare::verb, scan_flat_f64_from_i64);
  const simd::Entries<decltype(&verb::portable::scan_flat_f64_from_bool)> f64_bool =
      RR_LEVEL_ENTRIES(rarare::verb, scan_flat_f64_from_bool);
  const simd::Entries<decltype(&verb::portable::scan_flat_i64)> i64 = RR_LEVEL_ENTRIES(rarare::verb, scan_flat_i64);
  const simd::Entries<decltype(&verb::portable::scan_flat_i64_from_bool)> i64_bool =
      RR_LEVEL_ENTRIES(rarare::verb, scan_flat_i64_from_bool);
  const simd::Entries<decltype(&verb::portable::scan_flat_cx)> cx = RR_LEVEL_ENTRIES(rarare::verb, scan_flat_cx);
  std::string skipped;
  for (uint8_t l = 0; l < 4; ++l) {
    // This guard must come before any call, since a build for a higher level may use instructions
    // that the processor does not have.
    if (!simd::level_supported(l)) {
      skipped += std::string(" ") + kLevelNames[l];
      continue;
    }
    // The seed starts again at each level, so every level is given the same data for the same
    // case.
    uint64_t seed = 1;
    for (size_t n : kItems)
      for (size_t count : kCounts) {
        const size_t m = n * count;
        for (ScanOp op : kOps)
          for (bool suffix : {false, true}) {
            // The alternating operation is only defined for prefix scans. A suffix subtraction is
            // a plain fold from the right and runs as Sub.
            if (op == ScanOp::AltSub && suffix) continue;
            const bool alt = op == ScanOp::AltSub;
            std::string at = std::string(kLevelNames[l]) + " op " + std::to_string(int(op)) + " n " +
                             std::to_string(n) + " count " + std::to_string(count) + (suffix ? " suffix" : " prefix");
            // The buffers have one element to spare, so data() points at real storage even when
            // count is 0. Each is cut to m before compare, which walks the whole vector, and grown
            // again before the next call writes to it.
            std::vector<double> fo(m + 1), frow(count + 1);
            std::vector<int64_t> io(m + 1), irow(count + 1);
            std::vector<Complex> co(m + 1), crow(count + 1);
            for (bool specials : {false, true}) {
              auto xd = doubles(m, ++seed, specials);
              auto s = f64[l](xd.data(), m, n, count, suffix, op, fo.data(), frow.data());
              fo.resize(m);
              EXPECT_EQ(compare(s, fo, reference<double>(xd, n, count, suffix, alt, float_step(op)), true), "")
                  << "f64 " << at << (specials ? " specials" : "");
              fo.resize(m + 1);
              auto xc = complexes(m, ++seed, specials);
              if (op != ScanOp::Min && op != ScanOp::Max)
                for (uint8_t check : {0, 1}) {
                  // With check 0 the kernel is not asked to look for NaN and must answer Done;
                  // with check 1 it must fail where the reference did.
                  auto sc = cx[l](xc.data(), m, n, count, suffix, check, op, co.data(), crow.data());
                  co.resize(m);
                  EXPECT_EQ(compare(sc, co, reference<Complex>(xc, n, count, suffix, alt, complex_step(op)), check),
                            "")
                      << "cx " << at << " check " << int(check) << (specials ? " specials" : "");
                  co.resize(m + 1);
                }
            }
            for (int kind : {0, 1, 2}) {
              auto xi = ints(m, ++seed, kind);
              auto s = i64[l](xi.data(), m, n, count, suffix, op, io.data(), irow.data());
              io.resize(m);
              EXPECT_EQ(compare(s, io, reference<int64_t>(xi, n, count, suffix, alt, int_step(op)), true), "")
                  << "i64 " << at << " kind " << kind;
              io.resize(m + 1);
              // The same integers read as floats. Seven factors of magnitude 2^63 reach only
              // 2^441, so no infinity arises and the reference does not fail here, even for data
              // that overflowed as integers just above.
              s = f64_i64[l](xi.data(), m, n, count, suffix, op, fo.data(), frow.data());
              fo.resize(m);
              EXPECT_EQ(compare(s, fo, reference<double>(xi, n, count, suffix, alt, float_step(op)), true), "")
                  << "f64 from i64 " << at << " kind " << kind;
              fo.resize(m + 1);
            }
            for (bool wide : {false, true}) {
              auto xb = bytes(m, ++seed, wide);
              auto s = i64_bool[l](xb.data(), m, n, count, suffix, op, io.data(), irow.data());
              io.resize(m);
              EXPECT_EQ(compare(s, io, reference<int64_t>(xb, n, count, suffix, alt, int_step(op)), true), "")
                  << "i64 from bool " << at;
              io.resize(m + 1);
              s = f64_bool[l](xb.data(), m, n, count, suffix, op, fo.data(), frow.data());
              fo.resize(m);
              EXPECT_EQ(compare(s, fo, reference<double>(xb, n, count, suffix, alt, float_step(op)), true), "")
                  << "f64 from bool " << at;
              fo.resize(m + 1);
            }
          }
      }
  }
  if (!skipped.empty()) std::printf("levels this processor lacks, skipped:%s\n", skipped.c_str());
}

// A short source, or no items, is refused before anything is read.
TEST(ScanLevels, BoundsAreRefused) {
  double src[4] = {1, 2, 3, 4}, out[8], row[4];
  // Three items of two need 6 elements and the source has 4. The second call asks for no items at
  // all.
  EXPECT_EQ(verb::portable::scan_flat_f64(src, 4, 3, 2, 0, ScanOp::Add, out, row), ScanStatus::Bounds);
  EXPECT_EQ(verb::portable::scan_flat_f64(src, 4, 0, 2, 0, ScanOp::Add, out, row), ScanStatus::Bounds);
  // Two times 2^63 wraps to 0 in 64 bits, so a bounds check made on the bare product would let
  // this through.
  EXPECT_EQ(verb::portable::scan_flat_f64(src, 4, 2, uint64_t{1} << 63, 0, ScanOp::Add, out, row),
            ScanStatus::Bounds);
  EXPECT_EQ(verb::portable::scan_flat_f64(src, 4, 2, 2, 0, ScanOp::Add, out, row), ScanStatus::Done);
  auto r = verb::scan_typed(verb::ScalarDyad::Add, Data::from_vec(Vec<double>{1, 2, 3}), 2, 2, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Internal);
  EXPECT_FALSE(verb::scan_typed(verb::ScalarDyad::Add, Data::from_vec(Vec<double>{1}), 0, 1, false).has_value());
}

// ---- the typed scans in a fresh process per level

// Child: the level it runs at, and one line of bits (or "none") for typed
// scans of every type, items of 16 elements and more among them.
TEST(ScanLevelsChild, Digest) {
  if (!testing::in_child()) GTEST_SKIP() << "child only";
  std::string digest;
  auto add = [&](const std::optional<Data>& d) {
    if (!d) {
      digest += "none;";
      return;
    }
    // Each value is folded into h by xor and then multiplication, so the order of the elements
    // counts as well as their bits.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    // Every NaN is mixed in as one fixed value, because levels may differ in payload. A complex
    // value with a NaN in either part counts as 1 for the same reason.
    if (auto* f = d->try_buf<double>())
      for (double v : f->as_slice()) mix(std::isnan(v) ? 0x7ff8ull << 48 : bits(v));
    else if (auto* c = d->try_buf<Complex>())
      for (Complex v : c->as_slice()) mix(std::isnan(v.re) || std::isnan(v.im) ? 1 : bits(v.re) * 31 + bits(v.im));
    else
      for (int64_t v : d->as_span<int64_t>()) mix(static_cast<uint64_t>(v));
    // The type name goes before the hash, so integers and floats of one scan cannot pass for each
    // other, and the parent can see which kinds of result turned up.
    digest += std::string(dtype_name(d->dtype())) + ":" + std::to_string(h) + ";";
  };
  const verb::ScalarDyad ops[] = {verb::ScalarDyad::Add, verb::ScalarDyad::Sub, verb::ScalarDyad::Mul,
                                  verb::ScalarDyad::Min, verb::ScalarDyad::Max};
  uint64_t seed = 7;
  for (auto [n, count] : {std::pair<size_t, size_t>{40, 1}, {9, 16}, {6, 17}, {5, 40}, {3, 100}}) {
    const size_t m = n * count;
    std::vector<Data> srcs;
    // Eight sources, each with a seed of its own. With five operations, two directions and five
    // shapes they give 400 entries, in the same order in every child.
    auto d0 = doubles(m, ++seed, false), d1 = doubles(m, ++seed, true);
    auto i0 = ints(m, ++seed, 0), i1 = ints(m, ++seed, 1), i2 = ints(m, ++seed, 2);
    auto b0 = bytes(m, ++seed, false);
    auto c0 = complexes(m, ++seed, false), c1 = complexes(m, ++seed, true);
    srcs.push_back(Data::from_vec(Vec<double>(d0.begin(), d0.end())));
    srcs.push_back(Data::from_vec(Vec<double>(d1.begin(), d1.end())));
    srcs.push_back(Data::from_vec(Vec<int64_t>(i0.begin(), i0.end())));
    srcs.push_back(Data::from_vec(Vec<int64_t>(i1.begin(), i1.end())));
    srcs.push_back(Data::from_vec(Vec<int64_t>(i2.begin(), i2.end())));
    srcs.push_back(Data::from_vec(Vec<uint8_t>(b0.begin(), b0.end())));
    srcs.push_back(Data::from_vec(Vec<Complex>(c0.begin(), c0.end())));
    srcs.push_back(Data::from_vec(Vec<Complex>(c1.begin(), c1.end())));
    for (const Data& src : srcs)
      for (auto op : ops)
        for (bool suffix : {false, true}) {
          auto r = verb::scan_typed(op, src, n, count, suffix);
          ASSERT_TRUE(r.has_value());
          add(*r);
        }
  }
  // The newline in front puts each label at the start of a line, apart from what the test runner
  // prints. kernels is 1 at level 0, or when the flat scan family really has this level selected.
  std::printf("\nlevel=%d\nkernels=%d\ndigest=%s\n", simd::level(),
              simd::level() == 0 || simd::selected(simd::Family::ScanFlat, simd::level()), digest.c_str());
  std::fflush(stdout);
}

TEST(ScanLevels, PinnedLevelsAgree) {
  // A child must not start children of its own.
  if (testing::in_child()) GTEST_SKIP();
  const int detected = simd::detected();
  std::string first;
  for (int l = 0; l < 4; ++l) {
    if (l > detected) {
      std::printf("level %s skipped: this processor lacks it\n", kLevelNames[l]);
      continue;
    }
    auto r = testing::run_child("ScanLevelsChild.Digest", {{"RIZEDA_ZIV_IDARO", kLevelNames[l]}});
    ASSERT_EQ(r.status, 0) << kLevelNames[l] << "\n" << r.out;
    // Without these two checks, children that all ran at one level would agree with each other and
    // prove nothing about the rest.
    EXPECT_EQ(testing::child_value(r.out, "level"), std::to_string(l));
    EXPECT_EQ(testing::child_value(r.out, "kernels"), "1") << kLevelNames[l];
    const std::string digest = testing::child_value(r.out, "digest");
    // The digest must hold at least one float result and one decline, so that agreement covers
    // both outcomes.
    EXPECT_NE(digest.find("F64"), std::string::npos) << digest;
    EXPECT_NE(digest.find("none"), std::string::npos) << digest;
    // The first level to run is baseline, and the higher levels are measured against its digest.
    if (first.empty()) first = digest;
    EXPECT_EQ(digest, first) << "the scans differ at " << kLevelNames[l];
  }
}

}  // namespace
}  // namespace rarare
