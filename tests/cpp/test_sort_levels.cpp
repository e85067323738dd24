// The vector value sorts at every processor level: each build's entries
// against a plain sort, and the value sorts of floats and integers in fresh
// processes pinned to baseline, v2, v3 and v4, which must give the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "par/simd.h"
#include "verb/order/sort.h"
#include "child_process.h"

namespace rarare {
namespace {

namespace so = verb::sorting;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kLevelNames[] = {"baseline", "v2", "v3", "v4"};

// Lengths sit just below, on and above powers of two, plus 0 and 1, so leftover elements after
// whole blocks are covered as well as exact fits.
const size_t kLengths[] = {0,   1,   2,   7,   8,   9,   15,  16,   17,   31,   32,    33,    63,    64,
                           65,  127, 128, 129, 255, 256, 257, 511, 1000, 2047, 2049, 4097, 65537, 100003};

// Floats of a few kinds: spread, many ties, ±0 and ±∞ among them, ordered
// and reversed runs, a handful of distinct values, one value.
std::vector<double> floats(size_t n, int kind, std::mt19937_64& g) {
  // Both the seed and the order of draws fix the data. Kinds 3, 4 and the default draw nothing
  // from g.
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: x[i] = u(g); break;
      // Dividing by 100 before the floor leaves twenty possible values, -10 to 9, so long inputs
      // are mostly ties.
      case 1: x[i] = std::floor(u(g) / 100); break;
      case 2: {
        // The array is rebuilt for each element, so u(g) draws even when another entry is picked.
        const double pick[] = {0.0, -0.0, kInf, -kInf, 1.0, -1.0, u(g)};
        x[i] = pick[g() % 7];
        break;
      }
      case 3: x[i] = static_cast<double>(i); break;
      // Element 0 is -0.0 here, since the negation follows the conversion to double.
      case 4: x[i] = -static_cast<double>(i); break;
      case 5: x[i] = static_cast<double>(g() % 3); break;
      default: x[i] = 2.5; break;
    }
  }
  return x;
}

// Kind numbers follow those of floats, so one loop over kinds can drive both generators.
std::vector<int64_t> ints(size_t n, int kind, std::mt19937_64& g) {
  std::vector<int64_t> x(n);
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: x[i] = static_cast<int64_t>(g()); break;
      // The remainder runs from 0 to 2000000, so values span -1000000 to 1000000 with both ends
      // included.
      case 1: x[i] = static_cast<int64_t>(g() % 2000001) - 1000000; break;
      case 2: {
        const int64_t pick[] = {INT64_MIN, INT64_MAX, 0, -1, 1};
        x[i] = pick[g() % 5];
        break;
      }
      case 3: x[i] = static_cast<int64_t>(i); break;
      case 4: x[i] = -static_cast<int64_t>(i); break;
      case 5: x[i] = static_cast<int64_t>(g() % 3); break;
      default: x[i] = 7; break;
    }
  }
  return x;
}

// Must match the switches in floats and ints: cases 0 to 5 plus the default, reached as kind 6. A
// case added there is not run until this grows.
constexpr int kKinds = 7;

// Zeros of either sign count as one value: the entries may swap their signs.
bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
  // A NaN on either side makes the vectors differ, because it equals nothing, itself included.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

using SortF = bool (*)(double*, size_t);
using SortI = bool (*)(int64_t*, size_t);
using CopyF = bool (*)(const double*, double*, size_t);
using CopyI = bool (*)(const int64_t*, int64_t*, size_t);
// These tables are indexed by level number, in the same order as kLevelNames.
const SortF kSortF[] = RR_LEVEL_ENTRIES(rarare::verb::sorting, vsort_f64);
const SortI kSortI[] = RR_LEVEL_ENTRIES(rarare::verb::sorting, vsort_i64);
const CopyF kCopyF[] = RR_LEVEL_ENTRIES(rarare::verb::sorting, vsort_copy_f64);
const CopyI kCopyI[] = RR_LEVEL_ENTRIES(rarare::verb::sorting, vsort_copy_i64);

TEST(SortLevels, EachBuildSortsOrDeclines) {
  if (testing::in_child()) GTEST_SKIP();
  std::mt19937_64 g(21);
  for (int l = 0; l <= 3; ++l) {
    // Entries are called straight from the tables, so support has to be checked before the call.
    // Level 0 needs no check.
    if (l > 0 && !simd::level_supported(static_cast<uint8_t>(l))) {
      std::cout << "level " << kLevelNames[l] << " skipped: this processor lacks its features\n";
      continue;
    }
    for (size_t n : kLengths)
      for (int kind = 0; kind < kKinds; ++kind) {
        const std::vector<double> x = floats(n, kind, g);
        const std::vector<int64_t> xi = ints(n, kind, g);
        std::vector<double> want = x;
        std::sort(want.begin(), want.end());
        std::vector<int64_t> want_i = xi;
        std::sort(want_i.begin(), want_i.end());
        // The in-place entries overwrite a and ai, so these are copies; the copying entries read x
        // and xi and write to c and ci.
        std::vector<double> a = x, c(n, 7.0);
        std::vector<int64_t> ai = xi, ci(n, 7);
        // The answer of the in-place float sort becomes the expected answer of the other three, so
        // a build must sort or decline all four forms of a case alike.
        const bool sorts = kSortF[l](a.data(), n);
        EXPECT_EQ(kSortI[l](ai.data(), n), sorts);
        EXPECT_EQ(kCopyF[l](x.data(), c.data(), n), sorts);
        EXPECT_EQ(kCopyI[l](xi.data(), ci.data(), n), sorts);
        if (!sorts) {
          EXPECT_TRUE(a == x && ai == xi) << "a declining build changed its argument";
          continue;
        }
        EXPECT_TRUE(same_values(a, want)) << kLevelNames[l] << " n=" << n << " kind=" << kind;
        EXPECT_TRUE(same_values(c, want)) << kLevelNames[l] << " n=" << n << " kind=" << kind;
        EXPECT_EQ(ai, want_i) << kLevelNames[l] << " n=" << n << " kind=" << kind;
        EXPECT_EQ(ci, want_i) << kLevelNames[l] << " n=" << n << " kind=" << kind;
        if (n > 0) {  // a NaN anywhere declines the copying sort
          std::vector<double> y = x;
          y[g() % n] = kNaN;
          // Only the refusal is checked; what c holds afterwards is not looked at.
          EXPECT_FALSE(kCopyF[l](y.data(), c.data(), n));
        }
      }
  }
}

using NearPair = size_t (*)(const double*, size_t, size_t, double, bool);
using InRanges = size_t (*)(const double*, size_t, size_t, const double*, const double*, size_t);
const NearPair kNearPair[] = RR_LEVEL_ENTRIES(rarare::verb::sorting, near_pair);
const InRanges kInRanges[] = RR_LEVEL_ENTRIES(rarare::verb::sorting, in_ranges);

// Every close pair and every value in the ranges, found one after another
// from each start, as the portable build finds them.
TEST(SortLevels, TheTolerantScansFindThePortablePlaces) {
  if (testing::in_child()) GTEST_SKIP();
  std::mt19937_64 g(23);
  // Starts at 1 because entry 0 supplies the expected places.
  for (int l = 1; l <= 3; ++l) {
    if (!simd::level_supported(static_cast<uint8_t>(l))) {
      std::cout << "level " << kLevelNames[l] << " skipped: this processor lacks its features\n";
      continue;
    }
    for (size_t n : kLengths) {
      // Leaves out 65537 and 100003; the scans below restart after every hit, for each tolerance
      // and magnitude rule.
      if (n > 5000) continue;
      std::vector<double> v = floats(n, static_cast<int>(g() % kKinds), g);
      for (size_t i = 0; i < n; ++i) {
        const uint64_t r = g() % 16;
        // Changes build on the element before, which may itself have been changed. A step of 1e-15
        // is within a tolerance of 1e-14, while 1e-13 is outside it but within 1e-12.
        if (r == 0 && i > 0) v[i] = v[i - 1] * (1 + 1e-15);  // close
        if (r == 1 && i > 0) v[i] = v[i - 1] * (1 + 1e-13);  // close only at a wider tolerance
        if (r == 2) v[i] = kNaN;
        if (r == 3 && i > 0) v[i] = v[i - 1];                 // equal, never close
      }
      for (double ct : {1e-14, 1e-12, 0.0, 0.5})
        for (bool by_smaller : {false, true})
          for (size_t from = 0, k = 0; from <= n; from = k + 1) {
            // The portable result moves the scan on: a hit at 3 makes the next start 4, and a
            // result of n or more ends it. With n = 0 there is still one call, on an empty input.
            k = kNearPair[0](v.data(), from, n, ct, by_smaller);
            ASSERT_EQ(kNearPair[l](v.data(), from, n, ct, by_smaller), k)
                << kLevelNames[l] << " n=" << n << " from=" << from << " ct=" << ct;
            if (k >= n) break;
          }
      double lo[so::kFewRanges], hi[so::kFewRanges];
      for (size_t r = 0; r < so::kFewRanges; ++r) {
        lo[r] = n ? v[g() % n] : 0.0;
        // Every third range is a single point and the others widen with r: 5 for r = 1, 10 for r =
        // 2. A bound drawn from v can be NaN or infinite.
        hi[r] = lo[r] + (r % 3 == 0 ? 0.0 : 5.0 * static_cast<double>(r));
      }
      // Counts go 0, 1, 3, 7 and so on up to kFewRanges, so having no ranges at all is tested too.
      for (size_t ranges = 0; ranges <= so::kFewRanges; ranges += 1 + ranges)
        for (size_t from = 0, k = 0; from <= n; from = k + 1) {
          k = kInRanges[0](v.data(), from, n, lo, hi, ranges);
          ASSERT_EQ(kInRanges[l](v.data(), from, n, lo, hi, ranges), k) << kLevelNames[l] << " n=" << n;
          if (k >= n) break;
        }
    }
  }
}

uint64_t bits(double x) {
  uint64_t b;
  // Unlike ==, the copied bits tell -0.0 from 0.0.
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The digest of the value sorts, up and down, of every case (NaN among the
// floats), bit for bit.
uint64_t sort_digest() {
  std::mt19937_64 g(22);
  uint64_t h = 1469598103934665603ull;
  // Multiplying after each xor makes the digest depend on the order of the words, not just on
  // which occur. Unsigned overflow wraps, so the result is well defined.
  auto mix = [&](uint64_t w) {
    h ^= w;
    h *= 1099511628211ull;
  };
  std::vector<size_t> lengths(std::begin(kLengths), std::end(kLengths));
  lengths.push_back(300007);  // long enough to cut into ranges on several workers
  for (size_t n : lengths)
    for (int kind = 0; kind < kKinds; ++kind)
      for (bool down : {false, true}) {
        std::vector<double> x = floats(n, kind, g);
        // The NaN joins the kind that already mixes both zeros and both infinities.
        if (kind == 2 && n > 0) x[g() % n] = kNaN;
        std::vector<double> out(n);
        so::sort_f64(x, down, out);
        // Every NaN is folded into one pattern, so its sign and payload do not count, while the
        // sign of a zero does.
        for (double v : out) mix(std::isnan(v) ? 0x7ff8000000000000ull : bits(v));
        const std::vector<int64_t> xi = ints(n, kind, g);
        std::vector<int64_t> oi(n);
        so::sort_i64(xi, down, oi);
        for (int64_t v : oi) mix(static_cast<uint64_t>(v));
      }
  return h;
}

// Child: the digest at the pinned level.
TEST(SortLevelsChild, Digest) {
  if (!testing::in_child()) GTEST_SKIP() << "child only";
  // The leading newline keeps "level=" at the start of a line whatever was printed before. The
  // parent looks up both names, so they must match its child_value calls.
  std::printf("\nlevel=%d\ndigest=%llu\n", simd::level(), static_cast<unsigned long long>(sort_digest()));
  std::fflush(stdout);
}

// Each supported level runs in its own process, once with 1 thread and once with 4, and all the
// digests must agree. No digest is stored, so changing the cases needs no update here.
TEST(SortLevels, PinnedLevelsInFreshProcesses) {
  if (testing::in_child()) GTEST_SKIP();
  const int detected = simd::detected();
  std::string want;
  for (const char* threads : {"1", "4"})
    for (int l = 0; l <= 3; ++l) {
      if (l > detected) {
        std::cout << "level " << kLevelNames[l] << " skipped: this processor lacks its features\n";
        continue;
      }
      auto r = testing::run_child("SortLevelsChild.Digest", {{"RIZEDA_ZIV_IDARO", kLevelNames[l]}, {"RARARE_THREADS", threads}});
      ASSERT_EQ(r.status, 0) << kLevelNames[l] << "\n" << r.out;
      // Without this check, a child that ignored the requested level would still give a matching
      // digest and the level would go untested.
      EXPECT_EQ(testing::child_value(r.out, "level"), std::to_string(l));
      const std::string d = testing::child_value(r.out, "digest");
      // The first child run, baseline on one thread, sets the digest that all later runs are held
      // to.
      if (want.empty()) want = d;
      EXPECT_EQ(d, want) << "the sorts at " << kLevelNames[l] << " on " << threads << " threads differ from baseline";
    }
}

}  // namespace
}  // namespace rarare
