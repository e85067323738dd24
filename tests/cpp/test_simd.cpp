// Processor level: detection, RIZEDA_ZIV_IDARO, and the lane folds at every level.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "par/par.h"
#include "par/simd.h"
#include "verb/reduce/fold_lanes.h"
#include "child_process.h"


namespace rarare {
namespace {

using verb::FoldOp;

using testing::ChildRun;
using testing::child_value;
using testing::in_child;
using testing::kChildMarker;
using testing::run_child;

// Comparing bit patterns tells -0.0 from 0.0, which == does not, and lets a NaN equal itself.
uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Equal bits, or both NaN (a NaN's payload is not part of any answer).
bool same(double a, double b) { return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b)); }

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ---- choosing the level

TEST(SimdLevel, TextTable) {
  struct Case {
    std::optional<std::string_view> text;
    uint8_t detected, want;
  };
  // The detected level caps the request, so "v4" on level 2 gives 2. Case and surrounding white
  // space are ignored, including the Unicode spaces, but a space inside, as in "v 2", makes the
  // text unknown. Unknown text falls back to the detected level, not to 0.
  const Case cases[] = {
      {std::nullopt, 3, 3}, {"baseline", 3, 0}, {"NONE", 3, 0}, {"V1", 2, 0}, {"v2", 3, 1},
      {"  V3 ", 3, 2}, {"\u3000v3\u2029", 3, 2}, {"v3", 1, 1}, {"v4", 2, 2}, {"v4", 3, 3},
      {"v2", 0, 0}, {"auto", 2, 2}, {"MAX", 3, 3}, {"Native", 1, 1}, {"v5", 3, 3},
      {"3", 2, 2}, {"avx2", 3, 3}, {"x86-64-v3", 3, 3}, {" ", 3, 3}, {"", 2, 2}, {"v 2", 3, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(simd::level_for_text(c.text, c.detected), c.want)
        << (c.text ? std::string(*c.text) : "unset") << " on level " << int(c.detected);
}

// Starts with these flags on, so each case below can show what losing one of them changes.
simd::Features all_features() {
  simd::Features f;
  for (bool* b : {&f.sse3, &f.ssse3, &f.sse41, &f.sse42, &f.popcnt, &f.avx, &f.avx2, &f.fma, &f.bmi1, &f.bmi2,
                  &f.f16c, &f.lzcnt, &f.avx512f, &f.avx512bw, &f.avx512cd, &f.avx512dq, &f.avx512vl})
    *b = true;
  return f;
}

TEST(SimdLevel, FeatureRules) {
  struct Case {
    const char* what;
    std::function<void(simd::Features&)> change;
    uint8_t level;
    bool runs_v3, runs_v4;
  };
  // level_of and runs_level answer different questions and can disagree. Without POPCNT the level
  // drops to 0 although the v3 and v4 builds could run; without AVX the level stays 3 although
  // neither can. A level therefore has to pass runs_level before its build is called.
  const Case cases[] = {
      {"everything", [](simd::Features&) {}, 3, true, true},
      {"no AVX-512 VL", [](simd::Features& f) { f.avx512vl = false; }, 2, true, false},
      {"no LZCNT", [](simd::Features& f) { f.lzcnt = false; f.avx512f = false; }, 1, false, false},
      {"no POPCNT", [](simd::Features& f) { f.popcnt = false; }, 0, true, true},
      {"no SSE4.2", [](simd::Features& f) { f.sse42 = false; }, 0, true, true},
      // AVX is not among the detection tests, but the v3 and v4 builds need it.
      {"AVX2 without AVX", [](simd::Features& f) { f.avx = false; }, 3, false, false},
      {"nothing", [](simd::Features& f) { f = simd::Features{}; }, 0, false, false},
  };
  for (const Case& c : cases) {
    simd::Features f = all_features();
    c.change(f);
    EXPECT_EQ(simd::level_of(f), c.level) << c.what;
    EXPECT_EQ(simd::runs_level(f, 2), c.runs_v3) << c.what;
    EXPECT_EQ(simd::runs_level(f, 3), c.runs_v4) << c.what;
    // Level 0 is the fallback, so it must run even with no features at all.
    EXPECT_TRUE(simd::runs_level(f, 0));
  }
}

TEST(SimdLevel, ThisProcessor) {
  uint8_t d = simd::detected();
  EXPECT_LE(d, 3);
  EXPECT_EQ(d, simd::level_of(simd::features()));
  // On a real processor each level up to the detected one should be runnable, unlike the made-up
  // feature sets above.
  for (uint8_t l = 0; l <= d; ++l) EXPECT_TRUE(simd::level_supported(l)) << int(l);
  uint8_t l = simd::level();
  // level() is called before LEVEL is read, since that call is what guarantees the choice has been
  // stored.
  EXPECT_EQ(simd::LEVEL.load(), l);
  EXPECT_LE(l, d);
  EXPECT_EQ(simd::level(), l) << "set once";
}

// Each of these four returns its own level number, so the result of a dispatch tells which build
// ran.
int build_portable() { return 0; }
int build_v2() { return 1; }
int build_v3() { return 2; }
int build_v4() { return 3; }
// The order is the level number: portable 0, v2 1, v3 2, v4 3.
constexpr simd::Entries<int (*)()> kBuilds = {build_portable, build_v2, build_v3, build_v4};
// constinit rules out dynamic initialisation, so the object is ready before any start-up code
// runs. The build is chosen later, through get().
constinit simd::Resolved<int (*)()> g_resolved{kBuilds};

// The build that each dispatch style runs at this process's level.
int expected_build() {
  uint8_t l = simd::level();
  // A level that cannot run falls straight to the portable build, not to the next lower one.
  return simd::level_supported(l) ? l : 0;
}

TEST(SimdLevel, DispatchRunsTheLevelsBuild) {
  EXPECT_EQ(simd::dispatch<simd::Family::ScanFlat>(kBuilds), expected_build());
  EXPECT_EQ(g_resolved.get()(), expected_build());
  EXPECT_EQ(g_resolved.get()(), expected_build()) << "resolved once, then kept";
}

// ---- the lane folds

struct FoldCase {
  const char* what;
  std::vector<double> xs;
  FoldOp op;
  // No value means the fold is expected to decline an answer, which is different from answering
  // NaN.
  std::optional<double> want;
};

TEST(SimdFold, FloatEdgeCases) {
  // A single element comes back unchecked, so one NaN is an answer, while a NaN computed from inf
  // - inf or 0 * inf is not. Minimum and maximum pass over NaN and return it when nothing else is
  // there.
  const FoldCase cases[] = {
      {"one NaN", {kNaN}, FoldOp::Add, kNaN},
      {"inf - inf", {kInf, -kInf}, FoldOp::Add, std::nullopt},
      {"0 * inf", {0.0, kInf}, FoldOp::Mul, std::nullopt},
      {"min skips NaN first", {kNaN, 1.0}, FoldOp::Min, 1.0},
      {"min skips NaN last", {1.0, kNaN}, FoldOp::Min, 1.0},
      {"min of NaNs", {kNaN, kNaN}, FoldOp::Min, kNaN},
      {"max skips NaN", {kNaN, 2.0, kNaN}, FoldOp::Max, 2.0},
  };
  for (const FoldCase& c : cases) {
    auto r = verb::fold_f64(c.xs, c.op);
    // Has to be an ASSERT: past this point both optionals are known to agree, so *c.want can be
    // read whenever r holds a value.
    ASSERT_EQ(r.has_value(), c.want.has_value()) << c.what;
    if (r) {
      EXPECT_EQ(bits(*r), bits(*c.want)) << c.what;
    }
  }
  // Ties yield the incoming value.
  EXPECT_TRUE(std::signbit(*verb::fold_f64(std::vector<double>{-0.0, 0.0}, FoldOp::Min)));
  // Folding runs from the right, so the incoming value in a pair is the left one. {-0.0, 0.0}
  // yields -0.0 and {0.0, -0.0} yields 0.0.
  EXPECT_FALSE(std::signbit(*verb::fold_f64(std::vector<double>{0.0, -0.0}, FoldOp::Min)));
  // A NaN anywhere in a long run fails the sum, and not the minimum.
  std::vector<double> run(1000, 1.0);
  run[517] = kNaN;
  EXPECT_FALSE(verb::fold_f64(run, FoldOp::Add).has_value());
  EXPECT_EQ(verb::fold_f64(run, FoldOp::Min), 1.0);
}

TEST(SimdFold, IntegerEdgeCases) {
  const int64_t big = INT64_MAX;
  // The order decides whether a sum overflows. From the right, {-1, big, 1} starts with big + 1
  // and fails although the total fits; {1, big, -1} starts with big - 1 and succeeds.
  EXPECT_FALSE(verb::fold_i64(std::vector<int64_t>{-1, big, 1}, FoldOp::Add).has_value());
  EXPECT_EQ(verb::fold_i64(std::vector<int64_t>{1, big, -1}, FoldOp::Add), big);
  // 2^62 times 4 overflows before the leading 0 is reached, so a zero does not rescue the product.
  EXPECT_FALSE(verb::fold_i64(std::vector<int64_t>{0, int64_t{1} << 62, 4}, FoldOp::Mul).has_value());
  EXPECT_EQ(verb::fold_i64(std::vector<int64_t>{5}, FoldOp::Mul), 5);
  // An overflow inside one lane, with a sum that would fit.
  std::vector<int64_t> lanes(100, 0);
  // With 100 elements the head is 100 % 8 = 4 long, so indices 60 and 68 both fall in lane 0 (56
  // and 64 are multiples of 8). The -1 at index 0 sits in the head and is folded last, too late to
  // undo the overflow.
  lanes[60] = big;
  lanes[68] = 1;
  lanes[0] = -1;
  EXPECT_FALSE(verb::fold_i64(lanes, FoldOp::Add).has_value());
  lanes[68] = -1;
  EXPECT_EQ(verb::fold_i64(lanes, FoldOp::Add), big - 2);
  // 77 elements pass the 64 threshold and leave a head of 5, so the zero at index 3 is met after
  // the lanes are joined.
  std::vector<uint8_t> b(77, 1);
  b[3] = 0;
  EXPECT_EQ(verb::fold_bool(b, FoldOp::Add), 76);
  EXPECT_EQ(verb::fold_bool(b, FoldOp::Min), 0);
  EXPECT_EQ(verb::fold_bool(b, FoldOp::Max), 1);
}

TEST(SimdFold, ComplexEdgeCases) {
  bool on = true, off = false;
  std::vector<Complex> z{{0.0, 0.0}, {kInf, 0.0}};
  // With the check on, a zero factor gives an exact zero, where the real-number fold of 0 and
  // infinity above has no value.
  auto p = verb::fold_cx(z, FoldOp::Mul, on);
  ASSERT_TRUE(p.has_value()) << "zero times infinity absorbs";
  EXPECT_EQ(bits(p->re), bits(0.0));
  EXPECT_EQ(bits(p->im), bits(0.0));
  std::vector<Complex> nan{{1.0, kNaN}, {2.0, 3.0}};
  EXPECT_FALSE(verb::fold_cx(nan, FoldOp::Add, on).has_value());
  // Without the check the NaN stays in its own part: the real parts still add to 3.
  auto kept = verb::fold_cx(nan, FoldOp::Add, off);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->re, 3.0);
  EXPECT_TRUE(std::isnan(kept->im));
  std::vector<Complex> one{{kNaN, kNaN}};
  EXPECT_TRUE(verb::fold_cx(one, FoldOp::Mul, on).has_value()) << "one element is unchecked";
}

// The lane order written out plainly: step(v, acc) folds v into everything to
// its right.
double reference_fold(const std::vector<double>& x, const std::function<double(double, double)>& step) {
  size_t n = x.size();
  // Short runs use no lanes, just one fold from the right. n must be at least 1, or x[n - 1] would
  // read out of bounds.
  if (n < 64) {
    double acc = x[n - 1];
    for (size_t i = n - 1; i-- > 0;) acc = step(x[i], acc);
    return acc;
  }
  // The remainder goes at the front, so the blocks end exactly at the last element. For n = 71, t
  // is 7 and b is 8: the lanes start as x[63..70], then take the blocks at 55, 47, down to 7.
  size_t t = n % 8, b = n / 8;
  double lane[8];
  for (size_t j = 0; j < 8; ++j) lane[j] = x[n - 8 + j];
  for (size_t k = b - 1; k-- > 0;)
    for (size_t j = 0; j < 8; ++j) lane[j] = step(x[t + 8 * k + j], lane[j]);
  // Lanes are joined from 7 down to 0, then the head is folded in from x[t - 1] to x[0]. Joining
  // in another order would round differently and change the bits.
  double acc = lane[7];
  for (size_t j = 7; j-- > 0;) acc = step(lane[j], acc);
  for (size_t i = t; i-- > 0;) acc = step(x[i], acc);
  return acc;
}

std::vector<double> mixed_doubles(size_t n, uint64_t seed, bool specials) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  // Scales from 2^-30 to 2^29 make a sum's rounding depend on its order, so a wrong order shows up
  // in the bits. A given seed repeats the same values in each child process.
  for (auto& x : v) x = u(gen) * std::ldexp(1.0, static_cast<int>(gen() % 60) - 30);
  if (specials && n > 10) {
    v[gen() % n] = -0.0;
    v[gen() % n] = 0.0;
    // The three positions may coincide. Writing the NaN last ensures that one is present.
    v[gen() % n] = kNaN;
  }
  return v;
}

TEST(SimdFold, PortableOrderIsTheLaneOrder) {
  auto add = [](double v, double acc) { return v + acc; };
  // A tie takes v, and so does a NaN acc, because acc < v is then false. This is the rule that a
  // later value replaces a NaN.
  auto min = [](double v, double acc) { return (std::isnan(v) || acc < v) ? acc : v; };
  // The sizes sit on both sides of the 64 threshold and vary the head: 64 and 72 have none, 65 has
  // one element, 71 has seven.
  for (size_t n : {1, 2, 63, 64, 65, 71, 72, 200, 1001}) {
    auto x = mixed_doubles(n, n, false);
    EXPECT_EQ(bits(verb::portable::fold_lanes_vectorised_f64(x.data(), n, FoldOp::Add).value),
              bits(reference_fold(x, add))) << n;
    x = mixed_doubles(n, n + 1, true);
    EXPECT_EQ(bits(verb::portable::fold_lanes_vectorised_f64(x.data(), n, FoldOp::Min).value),
              bits(reference_fold(x, min))) << n;
  }
}

// Every level's build, called directly, against the portable build.
TEST(SimdFold, EveryLevelGivesTheSameBits) {
  using F64 = verb::LaneF64 (*)(const double*, size_t, FoldOp);
  using I64 = verb::LaneI64 (*)(const int64_t*, size_t, FoldOp);
  using B = verb::LaneI64 (*)(const uint8_t*, size_t, FoldOp);
  using CX = verb::LaneCx (*)(const Complex*, size_t, FoldOp, bool);
  // In these four tables the position is the level, so f64[l] is the build compared with the
  // portable f64[0].
  const F64 f64[] = {verb::portable::fold_lanes_vectorised_f64, verb::v2::fold_lanes_vectorised_f64,
                     verb::v3::fold_lanes_vectorised_f64, verb::v4::fold_lanes_vectorised_f64};
  const I64 i64[] = {verb::portable::fold_lanes_vectorised_i64, verb::v2::fold_lanes_vectorised_i64,
                     verb::v3::fold_lanes_vectorised_i64, verb::v4::fold_lanes_vectorised_i64};
  const B b8[] = {verb::portable::fold_lanes_vectorised_bool, verb::v2::fold_lanes_vectorised_bool,
                  verb::v3::fold_lanes_vectorised_bool, verb::v4::fold_lanes_vectorised_bool};
  const CX cx[] = {verb::portable::fold_lanes_vectorised_cx, verb::v2::fold_lanes_vectorised_cx,
                   verb::v3::fold_lanes_vectorised_cx, verb::v4::fold_lanes_vectorised_cx};
  const FoldOp ops[] = {FoldOp::Add, FoldOp::Mul, FoldOp::Min, FoldOp::Max};
  int levels = 0;
  for (uint8_t l = 1; l <= 3; ++l) {
    // Calling a build the processor cannot run could stop the whole test program with an illegal
    // instruction.
    if (!simd::level_supported(l)) continue;
    ++levels;
    for (size_t n : {1, 5, 63, 64, 65, 67, 128, 257, 1000, 4099}) {
      for (bool specials : {false, true}) {
        auto x = mixed_doubles(n, 100 * n + specials, specials);
        std::vector<double> near1(n);
        // Ordinary values end up within 2^-11 of 1, so a product of 4099 of them stays finite and
        // keeps its rounding. The product of the raw x would soon underflow or overflow.
        for (size_t i = 0; i < n; ++i) near1[i] = 1.0 + std::ldexp(x[i], -40);
        std::vector<int64_t> ints(n);
        std::vector<uint8_t> bytes(n);
        std::vector<Complex> zs(n);
        for (size_t i = 0; i < n; ++i) {
          // Values near INT64_MAX force overflows in longer runs, so that the ok flags are
          // compared as well; the rest stay within -3 .. 3.
          ints[i] = specials && i % 97 == 3 ? INT64_MAX - static_cast<int64_t>(i) : static_cast<int64_t>(i % 7) - 3;
          bytes[i] = static_cast<uint8_t>((i * 7 + n) % 3 != 0);
          zs[i] = Complex{x[i], near1[i]};
          // Infinite parts can meet in a product and turn into NaN, which exercises the fold both
          // with the check and without it.
          if (specials && i % 50 == 7) zs[i] = Complex{0.0, kInf};
        }
        for (FoldOp op : ops) {
          for (const auto* src : {&x, &near1}) {
            auto want = f64[0](src->data(), n, op), got = f64[l](src->data(), n, op);
            EXPECT_EQ(got.ok, want.ok) << int(l) << " f64 " << n;
            // Uses same() and not bits(), since builds may produce NaNs with different payloads.
            EXPECT_TRUE(same(got.value, want.value)) << int(l) << " f64 op " << int(op) << " n " << n;
          }
          auto wi = i64[0](ints.data(), n, op), gi = i64[l](ints.data(), n, op);
          EXPECT_EQ(gi.ok, wi.ok) << int(l) << " i64 " << n;
          // The value is compared even when ok is false, so the builds must also agree on what
          // they leave behind after an overflow.
          EXPECT_EQ(gi.value, wi.value) << int(l) << " i64 op " << int(op) << " n " << n;
          auto wb = b8[0](bytes.data(), n, op), gb = b8[l](bytes.data(), n, op);
          EXPECT_EQ(gb.ok, wb.ok);
          EXPECT_EQ(gb.value, wb.value) << int(l) << " bool op " << int(op) << " n " << n;
        }
        for (FoldOp op : {FoldOp::Add, FoldOp::Mul})
          for (bool check : {false, true}) {
            auto w = cx[0](zs.data(), n, op, check), g = cx[l](zs.data(), n, op, check);
            EXPECT_EQ(g.ok, w.ok) << int(l) << " cx " << n;
            EXPECT_TRUE(same(g.value.re, w.value.re)) << int(l) << " cx op " << int(op) << " n " << n;
            EXPECT_TRUE(same(g.value.im, w.value.im)) << int(l) << " cx op " << int(op) << " n " << n;
          }
      }
    }
  }
  // Without this a machine with no vector level would report a pass having compared nothing.
  if (levels == 0) GTEST_SKIP() << "no vector level on this processor";
}

// ---- pinned levels in fresh processes

// Child: reports the level chosen and chunked folds of a million elements.
TEST(SimdChild, Level) {
  // In an ordinary run this test skips itself. PinnedInFreshProcesses starts it in a new process
  // because the level is set once per process.
  if (!in_child()) GTEST_SKIP() << "child only";
  const size_t n = 1000000;
  auto x = mixed_doubles(n, 11, false);
  std::vector<double> near1(n);
  std::vector<Complex> zs(n);
  for (size_t i = 0; i < n; ++i) {
    near1[i] = 1.0 + std::ldexp(x[i], -40);
    zs[i] = Complex{near1[i], std::ldexp(x[i], -41)};
  }
  std::string folds;
  // Writes the bit pattern as a decimal integer, despite the name, so the parent's text comparison
  // is exact to the last bit. A fold without a value becomes "none".
  auto hex = [&](std::optional<double> v) { folds += v ? std::to_string(bits(*v)) + "," : "none,"; };
  hex(verb::fold_f64(x, FoldOp::Add));
  hex(verb::fold_f64(near1, FoldOp::Mul));
  hex(verb::fold_f64(x, FoldOp::Min));
  hex(verb::fold_f64(x, FoldOp::Max));
  bool check = true;
  for (FoldOp op : {FoldOp::Add, FoldOp::Mul}) {
    auto z = verb::fold_cx(zs, op, check);
    hex(z ? std::optional<double>(z->re) : std::nullopt);
    hex(z ? std::optional<double>(z->im) : std::nullopt);
  }
  // The leading newline separates the first key from the test runner's own output, so each
  // name=value pair has a line to itself for child_value.
  std::printf("\nlevel=%d\ndetected=%d\nran=%d,%d\nfolds=%s\n", simd::level(), simd::detected(),
              simd::dispatch<simd::Family::DyadF64>(kBuilds), g_resolved.get()(), folds.c_str());
  std::fflush(stdout);
}

TEST(SimdLevel, PinnedInFreshProcesses) {
  if (in_child()) GTEST_SKIP();
  // Expected levels are capped with the detected one, so the table holds on machines of any level.
  const int d = simd::detected();
  struct Case {
    const char* text;
    int want;
  };
  const Case cases[] = {
      {nullptr, d}, {"baseline", 0}, {"none", 0}, {"V1", 0}, {"v2", std::min(1, d)}, {" v3 ", std::min(2, d)},
      {"v4", std::min(3, d)}, {"auto", d}, {"Max", d}, {"NATIVE", d}, {"v5", d}, {"", d}, {"\xff", d},
  };
  std::string baseline_folds;
  for (const Case& c : cases) {
    // The thread count is the same in each run, leaving the level text as the setting that varies
    // when the chunked folds are compared.
    ChildRun r = run_child("SimdChild.Level", {{"RIZEDA_ZIV_IDARO", c.text}, {"RARARE_THREADS", "4"}});
    std::string label = c.text ? std::string("\"") + c.text + "\"" : "unset";
    ASSERT_EQ(r.status, 0) << label << "\n" << r.out;
    EXPECT_EQ(child_value(r.out, "detected"), std::to_string(d)) << label;
    EXPECT_EQ(child_value(r.out, "level"), std::to_string(c.want)) << label;
    EXPECT_EQ(child_value(r.out, "ran"), std::to_string(c.want) + "," + std::to_string(c.want)) << label;
    std::string folds = child_value(r.out, "folds");
    // The first case is the unset one, so the reference is in fact the detected level's output;
    // the "baseline" run and the others are compared with it.
    if (baseline_folds.empty()) baseline_folds = folds;
    EXPECT_EQ(folds, baseline_folds) << "the chunked folds differ at " << label;
  }
  // If each run lacked the same value the texts would still match, so a "none" has to be ruled out
  // separately.
  EXPECT_EQ(baseline_folds.find("none"), std::string::npos) << baseline_folds;
}

}  // namespace
}  // namespace rarare
