// The fold kernels at every processor level: lane folds, item range folds and
// run folds of F64, Complex, I64 and Bool data give the same bits and flags at
// baseline, v2, v3 and v4, on random data with NaN, infinities and integer
// overflow, at lengths around every vector width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "array/complex.h"
#include "verb/cut/bounds.h"
#include "par/simd.h"
#include "verb/reduce/fold_lanes.h"
#include "verb/reduce/typed.h"
#include "child_process.h"

namespace rarare {
namespace {

using verb::FoldOp;
using verb::RowOp;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The bits of an answer; every NaN alike (a NaN's payload is no part of one).
uint64_t bits(double x) {
  if (x != x) return 0x7ff8000000000000ull;
  // Comparing bits instead of values keeps 0.0 and -0.0 apart, which == would call equal.
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// ---- the kernels of one level, or the dispatching entries

struct Kernels {
  // One set of fold functions, so the same cases can run through any level or through the entries.
  // A lane fold reduces a whole list to one value and an ok flag.
  verb::LaneF64 (*lanes_f64)(const double*, size_t, FoldOp);
  verb::LaneI64 (*lanes_i64)(const int64_t*, size_t, FoldOp);
  verb::LaneI64 (*lanes_bool)(const uint8_t*, size_t, FoldOp);
  verb::LaneCx (*lanes_cx)(const Complex*, size_t, FoldOp, bool);
  // The numbers after the source and its element count are the row stride, the first row, the row
  // past the last, the first column and the number of columns. One result per column is written,
  // folded down the rows.
  bool (*items_f64)(const double*, size_t, size_t, size_t, size_t, size_t, size_t, double*, RowOp);
  bool (*items_i64)(const int64_t*, size_t, size_t, size_t, size_t, size_t, size_t, int64_t*, RowOp);
  bool (*items_bool)(const uint8_t*, size_t, size_t, size_t, size_t, size_t, size_t, int64_t*, RowOp);
  bool (*items_cx)(const Complex*, size_t, size_t, size_t, size_t, size_t, size_t, Complex*, RowOp);
  // After the source and its count come the index of the first run, the run length, the output,
  // and the number of runs. The offset counts runs, not elements: first run 4 of length 20 starts
  // at element 80. The closing flag asks for the check on complex results.
  bool (*runs_f64)(const double*, size_t, size_t, size_t, double*, size_t, RowOp, const bool&);
  bool (*runs_i64)(const int64_t*, size_t, size_t, size_t, int64_t*, size_t, RowOp, const bool&);
  bool (*runs_bool)(const uint8_t*, size_t, size_t, size_t, int64_t*, size_t, RowOp, const bool&);
  bool (*runs_cx)(const Complex*, size_t, size_t, size_t, Complex*, size_t, RowOp, const bool&);
};

// The initialisers go by position and must follow the order of the fields. Each field has a
// different function type, so a swapped pair does not compile.
#define RR_LEVEL_KERNELS(ns)                                                                                    \
  Kernels {                                                                                                     \
    verb::ns::fold_lanes_vectorised_f64, verb::ns::fold_lanes_vectorised_i64, verb::ns::fold_lanes_vectorised_bool, \
        verb::ns::fold_lanes_vectorised_cx, verb::ns::fold_items_f64, verb::ns::fold_items_i64,                 \
        verb::ns::fold_items_bool, verb::ns::fold_items_cx, verb::ns::fold_runs_vectorised_f64,                 \
        verb::ns::fold_runs_vectorised_i64, verb::ns::fold_runs_vectorised_bool, verb::ns::fold_runs_vectorised_cx \
  }

// The index is the level number, the same one that simd::level_supported takes and kLevelNames
// follows; 0 is the portable build.
const Kernels kLevel[4] = {RR_LEVEL_KERNELS(portable), RR_LEVEL_KERNELS(v2), RR_LEVEL_KERNELS(v3),
                           RR_LEVEL_KERNELS(v4)};

// The entries the reductions call, which choose the build by the process's level.
template <class S, class A>
bool runs_entry(const S* x, size_t count, size_t f, size_t s, A* out, size_t n, RowOp op, const bool&) {
  // The entry takes no check flag, so the complex cases with and without it make the same call
  // here. That does no harm to the digests, which compare entries with entries.
  return verb::fold_run_range(x, count, f, s, out, n, op);
}
template <class S, class A>
bool items_entry(const S* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len, A* out,
                 RowOp op) {
  return verb::fold_item_range(x, count, w, a, b, first, len, out, op);
}
// Lambdas without captures convert to the plain function pointers that the fields hold.
const Kernels kEntries = {
    [](const double* x, size_t n, FoldOp op) { return verb::fold_lanes(std::span(x, n), op); },
    [](const int64_t* x, size_t n, FoldOp op) { return verb::fold_lanes(std::span(x, n), op); },
    [](const uint8_t* x, size_t n, FoldOp op) { return verb::fold_lanes(std::span(x, n), op); },
    [](const Complex* x, size_t n, FoldOp op, bool check) {
      const bool c = check;
      return verb::fold_lanes(std::span(x, n), op, c);
    },
    items_entry<double, double>, items_entry<int64_t, int64_t>, items_entry<uint8_t, int64_t>,
    items_entry<Complex, Complex>, runs_entry<double, double>, runs_entry<int64_t, int64_t>,
    runs_entry<uint8_t, int64_t>, runs_entry<Complex, Complex>,
};

// ---- random data

// Mixed magnitudes; with kind 1 about one element in twelve a NaN, an
// infinity, a signed zero or a subnormal; kind 2 near 1; kind 3 positive with
// zeros and NaNs.
std::vector<double> doubles(size_t n, std::mt19937_64& g, int kind) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (auto& x : v) {
    // Kind 2 stays within 2^-20 of 1, so that long products neither overflow nor vanish; the
    // others spread over scales from 2^-20 to 2^19. C++ leaves the order of the two draws in the
    // product open, so the list may differ between compilers, but each kernel set in one build
    // gets the same one.
    x = kind == 2 ? 1.0 + std::ldexp(u(g), -20) : u(g) * std::ldexp(1.0, static_cast<int>(g() % 40) - 20);
    if (kind == 1 && g() % 12 == 0) {
      const double special[] = {kNaN, kInf, -kInf, 0.0, -0.0, 5e-324, -1e-310};
      x = special[g() % 7];
    }
    if (kind == 3) {  // zeros of both signs the least, NaNs among them
      const double special[] = {kNaN, 0.0, -0.0};
      // With magnitudes for the rest, Min has to choose between 0.0 and -0.0, a tie that shows in
      // the bits alone.
      x = g() % 6 == 0 ? special[g() % 3] : std::fabs(x);
    }
  }
  return v;
}

// Small values; with kind 1 some near the ends of the range (sums overflow),
// with kind 2 some of 2^31 and more (products overflow).
std::vector<int64_t> ints(size_t n, std::mt19937_64& g, int kind) {
  std::vector<int64_t> v(n);
  for (auto& x : v) {
    // The base values run from -3 to 3. Kinds 0 and 3 keep them as they are.
    x = static_cast<int64_t>(g() % 7) - 3;
    if (kind == 1 && g() % 16 == 0) x = g() % 2 ? kMax - static_cast<int64_t>(g() % 4) : kMin + static_cast<int64_t>(g() % 4);
    // These are 1, 2 or 3 times 2^31 to 2^33. Two factors of 2^31 still fit, as 2^62, but two of
    // 2^32 give 2^64 and overflow.
    if (kind == 2 && g() % 8 == 0) x = static_cast<int64_t>(g() % 3 + 1) << (31 + g() % 3);
  }
  return v;
}

// Bytes 0 and 1; with kind 1 mostly ones, with kind 2 some 255 (never made by
// the system, which the kernels widen unsigned).
std::vector<uint8_t> bytes(size_t n, std::mt19937_64& g, int kind) {
  std::vector<uint8_t> v(n);
  for (auto& x : v) {
    // With one zero in about forty, short lists of kind 1 often hold none, so Mul and Min do not
    // all collapse to 0.
    x = kind == 1 ? g() % 40 != 0 : g() % 2;
    if (kind == 2 && g() % 10 == 0) x = 255;
  }
  return v;
}

std::vector<Complex> complexes(size_t n, std::mt19937_64& g, int kind) {
  // For kind 2 the real parts lie near 1 and the imaginary parts, below 2^19 before scaling,
  // shrink to under 2^-11. The factors then have a size near 1 and long products stay finite.
  auto re = doubles(n, g, kind), im = doubles(n, g, kind == 2 ? 0 : kind);
  std::vector<Complex> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = Complex{re[i], kind == 2 ? std::ldexp(im[i], -30) : im[i]};
  return v;
}

// ---- the answers of every case, in one list

struct Answers {
  // words and what grow together, one label for each word, so the position of a difference also
  // finds its case. The label must be set before the answers of a case are added.
  std::vector<uint64_t> words;
  std::vector<std::string> what;  // the case of each word
  std::string label;
  void add(uint64_t w) {
    words.push_back(w);
    what.push_back(label);
  }
  void add(double v) { add(bits(v)); }
  void add(int64_t v) { add(static_cast<uint64_t>(v)); }
  // Without an overload of its own a bool would be ambiguous between the integer and double ones.
  // Every overload ends in the uint64_t one, and doubles pass through bits, so NaNs compare equal.
  void add(bool v) { add(uint64_t{v}); }
  void add(Complex z) {
    add(z.re);
    add(z.im);
  }
};

// The lengths from 1 to 70 give every remainder by 8, 16, 32 and 64, so each size of tail occurs.
// The longer ones sit around 128 and 256 or run over many blocks. Length 0 is left out.
std::vector<size_t> lane_lengths() {
  std::vector<size_t> v;
  for (size_t n = 1; n <= 70; ++n) v.push_back(n);
  for (size_t n : {127, 128, 129, 255, 256, 257, 1000, 4099}) v.push_back(n);
  return v;
}
// Width 0 is a real case for the item folds, an empty row; run_cases passes over it.
const size_t kWidths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 19, 20, 31, 32, 33, 63, 64, 65, 70, 127, 128, 129,
                          255, 256, 257};
const RowOp kRowOps[] = {RowOp::Add, RowOp::Sub, RowOp::Mul, RowOp::Min, RowOp::Max};
// Complex numbers have no order, so Min and Max are missing here.
const RowOp kCxOps[] = {RowOp::Add, RowOp::Sub, RowOp::Mul};

std::string name(const char* family, const char* type, int op, size_t a, size_t b, int kind) {
  return std::string(family) + " " + type + " op " + std::to_string(op) + " " + std::to_string(a) + "x" +
         std::to_string(b) + " data " + std::to_string(kind);
}

template <class S, class A, class Fn>
void lane_cases(Answers& out, Fn fold, const char* type, std::vector<S> (*make)(size_t, std::mt19937_64&, int)) {
  for (size_t n : lane_lengths())
    for (int kind = 0; kind < 4; ++kind) {
      // The seed depends on the case alone, so each kernel set sees the same data. The comparison
      // word by word rests on that.
      std::mt19937_64 g(n * 31 + kind);
      auto x = make(n, g, kind);
      for (FoldOp op : {FoldOp::Add, FoldOp::Mul, FoldOp::Min, FoldOp::Max}) {
        out.label = name("lanes", type, static_cast<int>(op), n, 1, kind);
        auto r = fold(x.data(), n, op);
        // The flag and the value are both recorded, even when the flag is false, so the levels
        // must also agree on what they leave behind after a failure.
        out.add(r.ok);
        out.add(static_cast<A>(r.value));
      }
    }
}

template <class S, class A, class Fn>
void item_cases(Answers& out, Fn fold, const char* type, std::vector<S> (*make)(size_t, std::mt19937_64&, int),
                std::span<const RowOp> ops) {
  for (size_t w : kWidths)
    for (size_t rows : {1, 2, 3, 5, 9})
      for (int kind = 0; kind < 4; ++kind) {
        std::mt19937_64 g(w * 131 + rows * 7 + kind);
        // The three spare columns make room for a first column of 3: then 3 + w is exactly the
        // stride and the fold touches the last column of each row.
        const size_t stride = w + 3;
        auto x = make(rows * stride, g, kind);
        for (RowOp op : ops)
          for (size_t first : {0, 3})
            for (size_t lo : {size_t{0}, rows / 2}) {
              out.label = name("items", type, static_cast<int>(op), rows, w, kind) + " first " + std::to_string(first) +
                          " lo " + std::to_string(lo);
              // The row has one slot more than the fold may write. It starts at zero and is
              // recorded with the rest, so a kernel that writes a nonzero value past the end
              // differs from the portable answers.
              std::vector<A> row(w + 1, A{});
              out.add(fold(x.data(), x.size(), stride, lo, rows, first, w, row.data(), op));
              for (const A& v : row) out.add(v);
            }
      }
}

template <class S, class A, class Fn>
void run_cases(Answers& out, Fn fold, const char* type, std::vector<S> (*make)(size_t, std::mt19937_64&, int),
               std::span<const RowOp> ops, bool complex) {
  for (size_t s : kWidths) {
    if (s == 0) continue;
    // The count 0 asks for no runs at all, so its flag and the untouched spare slot are the whole
    // answer.
    for (size_t n : {0, 1, 7, 8, 9, 17})
      for (int kind = 0; kind < 4; ++kind) {
        std::mt19937_64 g(s * 17 + n * 5 + kind);
        // The highest first run is 2, so n + 2 runs are needed; the source has one more.
        auto x = make((n + 3) * s, g, kind);
        for (RowOp op : ops)
          for (size_t f : {0, 2})
            for (bool check : {false, true}) {
              // The check has a meaning for complex data alone, so the other types run once.
              if (check && !complex) continue;
              out.label = name("runs", type, static_cast<int>(op), n, s, kind) + " f " + std::to_string(f) +
                          (check ? " checked" : "");
              std::vector<A> slots(n + 1, A{});
              out.add(fold(x.data(), x.size(), f, s, slots.data(), n, op, check));
              for (const A& v : slots) out.add(v);
            }
      }
  }
}

// Every case through one set of kernels.
Answers answers(const Kernels& k) {
  // The order of the calls fixes the order of the words. Two lists can be compared, and two
  // digests match, only because both come from this same sequence.
  Answers out;
  lane_cases<double, double>(out, k.lanes_f64, "f64", doubles);
  lane_cases<int64_t, int64_t>(out, k.lanes_i64, "i64", ints);
  lane_cases<uint8_t, int64_t>(out, k.lanes_bool, "bool", bytes);
  // Complex lanes have their own loop because their kernel takes the check flag, which the label
  // shows in place of the second size.
  for (bool check : {false, true})
    for (size_t n : lane_lengths())
      for (int kind = 0; kind < 4; ++kind) {
        std::mt19937_64 g(n * 37 + kind);
        auto x = complexes(n, g, kind);
        for (FoldOp op : {FoldOp::Add, FoldOp::Mul}) {
          out.label = name("lanes", "cx", static_cast<int>(op), n, check, kind);
          auto r = k.lanes_cx(x.data(), n, op, check);
          out.add(r.ok);
          out.add(r.value);
        }
      }
  item_cases<double, double>(out, k.items_f64, "f64", doubles, kRowOps);
  item_cases<int64_t, int64_t>(out, k.items_i64, "i64", ints, kRowOps);
  item_cases<uint8_t, int64_t>(out, k.items_bool, "bool", bytes, kRowOps);
  item_cases<Complex, Complex>(out, k.items_cx, "cx", complexes, kCxOps);
  run_cases<double, double>(out, k.runs_f64, "f64", doubles, kRowOps, false);
  run_cases<int64_t, int64_t>(out, k.runs_i64, "i64", ints, kRowOps, false);
  run_cases<uint8_t, int64_t>(out, k.runs_bool, "bool", bytes, kRowOps, false);
  run_cases<Complex, Complex>(out, k.runs_cx, "cx", complexes, kCxOps, true);
  return out;
}

// The first difference, or an empty text.
std::string first_difference(const Answers& want, const Answers& got) {
  // The loop below reads both lists by the index of the first, so unequal lengths have to be
  // settled beforehand.
  if (want.words.size() != got.words.size()) return "a different number of answers";
  for (size_t i = 0; i < want.words.size(); ++i)
    if (want.words[i] != got.words[i]) return want.what[i];
  return "";
}

// Each word is taken apart by shifts, lowest byte first, so the digest does not depend on the
// machine's byte order. The multiplication after each byte makes the order of the words count, and
// unsigned overflow simply wraps.
uint64_t digest(const Answers& a) {
  uint64_t h = 1469598103934665603ull;
  for (uint64_t w : a.words)
    for (int i = 0; i < 8; ++i) {
      h ^= (w >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  return h;
}

// The names serve as messages and are also passed to the child process as the level to pin, so
// their spelling matters.
const char* kLevelNames[] = {"baseline", "v2", "v3", "v4"};

TEST(FoldLevels, EveryBuildGivesThePortableBits) {
  if (testing::in_child()) GTEST_SKIP();
  const Answers want = answers(kLevel[0]);
  int ran = 0;
  for (int l = 1; l <= 3; ++l) {
    // Running a build whose instructions the processor lacks would end the process, so such a
    // level is reported and passed over.
    if (!simd::level_supported(static_cast<uint8_t>(l))) {
      std::cout << "level " << kLevelNames[l] << " skipped: this processor lacks its features\n";
      continue;
    }
    ++ran;
    EXPECT_EQ(first_difference(want, answers(kLevel[l])), "") << "at " << kLevelNames[l];
  }
  if (ran == 0) GTEST_SKIP() << "no vector level on this processor";
}

// Child: the digest of every case through the entries, at the pinned level.
TEST(FoldLevelsChild, Digest) {
  if (!testing::in_child()) GTEST_SKIP() << "child only";
  // The leading newline puts each key at the start of a line, after whatever the test framework
  // has printed. The parent reads both values back by these keys.
  std::printf("\nlevel=%d\ndigest=%llu\n", simd::level(), static_cast<unsigned long long>(digest(answers(kEntries))));
  std::fflush(stdout);
}

TEST(FoldLevels, PinnedLevelsInFreshProcesses) {
  if (testing::in_child()) GTEST_SKIP();
  // The entries choose their build by the level of the process, so each level gets a child of its
  // own, started with the level in its environment.
  const int detected = simd::detected();
  std::string want;
  for (int l = 0; l <= 3; ++l) {
    if (l > detected) {
      std::cout << "level " << kLevelNames[l] << " skipped: this processor lacks its features\n";
      continue;
    }
    auto r = testing::run_child("FoldLevelsChild.Digest", {{"RIZEDA_ZIV_IDARO", kLevelNames[l]}, {"RARARE_THREADS", "1"}});
    ASSERT_EQ(r.status, 0) << kLevelNames[l] << "\n" << r.out;
    // This shows that the pin took effect. If each child ran at the same level, the digests would
    // agree and prove nothing.
    EXPECT_EQ(testing::child_value(r.out, "level"), std::to_string(l));
    const std::string d = testing::child_value(r.out, "digest");
    // The first level that runs sets the reference, and the later ones are held to it.
    if (want.empty()) want = d;
    EXPECT_EQ(d, want) << "the entries at " << kLevelNames[l] << " differ from baseline";
  }
}

// ---- what the portable build computes

// The strict right fold of a run, one step at a time, as the run folds define it.
double right_fold(const std::vector<double>& x, RowOp op, bool& nan) {
  // The fold starts from the last element, so the list must not be empty. A list of one is
  // answered as it is, with no step and no flag.
  double acc = x.back();
  // The test comes before the decrement, so the unsigned index runs from size - 2 down to 0 and
  // stops without wrapping into the body.
  for (size_t i = x.size() - 1; i-- > 0;) {
    const double a = x[i];
    switch (op) {
      case RowOp::Add: acc = a + acc; break;
      case RowOp::Sub: acc = a - acc; break;
      case RowOp::Mul: acc = a * acc; break;
      // A NaN element is passed over, and a NaN in acc gives way to the next element, because acc
      // < a is then false. Equal values also take a, so the earliest one wins.
      case RowOp::Min: acc = (a != a || acc < a) ? acc : a; break;
      case RowOp::Max: acc = (a != a || acc > a) ? acc : a; break;
    }
    // The comparison relies on Add, Sub and Mul standing before Min and Max in RowOp. NaN from Min
    // or Max is an ordinary answer and raises no flag.
    nan |= op <= RowOp::Mul && acc != acc;
  }
  return acc;
}
int64_t right_fold(const std::vector<int64_t>& x, RowOp op, bool& over) {
  int64_t acc = x.back();
  for (size_t i = x.size() - 1; i-- > 0;) {
    const int64_t a = x[i];
    switch (op) {
      // The builtins store the wrapped result even on overflow and the fold goes on from it. The
      // flag stays set once raised, so a later step that wraps back does not clear it.
      case RowOp::Add: over |= __builtin_add_overflow(a, acc, &acc); break;
      case RowOp::Sub: over |= __builtin_sub_overflow(a, acc, &acc); break;
      case RowOp::Mul: over |= __builtin_mul_overflow(a, acc, &acc); break;
      case RowOp::Min: acc = std::min(a, acc); break;
      case RowOp::Max: acc = std::max(a, acc); break;
    }
  }
  return acc;
}

// Runs and columns alike are the strict right fold of their elements.
TEST(FoldLevels, RunsAndColumnsFoldStrictlyFromTheRight) {
  for (size_t s : kWidths) {
    // A run of one takes no fold step; RunEdgeCases looks at that length.
    if (s < 2) continue;
    for (int kind = 0; kind < 4; ++kind) {
      std::mt19937_64 g(s * 3 + kind);
      const size_t runs = 9;
      auto x = doubles(runs * s, g, kind);
      auto xi = ints(runs * s, g, kind);
      for (RowOp op : kRowOps) {
        std::vector<double> out(runs), col(s);
        std::vector<int64_t> outi(runs), coli(s);
        const bool ok = verb::portable::fold_runs_vectorised_f64(x.data(), x.size(), 0, s, out.data(), runs, op, false);
        const bool oki = verb::portable::fold_runs_vectorised_i64(xi.data(), xi.size(), 0, s, outi.data(), runs, op, false);
        // The flags gather over all nine runs, since the kernel answers once for the whole call.
        bool nan = false, over = false;
        for (size_t k = 0; k < runs; ++k) {
          std::vector<double> run(x.begin() + k * s, x.begin() + (k + 1) * s);
          std::vector<int64_t> runi(xi.begin() + k * s, xi.begin() + (k + 1) * s);
          EXPECT_EQ(bits(out[k]), bits(right_fold(run, op, nan))) << s << " " << int(op);
          // The values are compared even where a step overflowed, so the kernel has to leave the
          // wrapped result of the strict order.
          EXPECT_EQ(outi[k], right_fold(runi, op, over)) << s << " " << int(op);
        }
        EXPECT_EQ(ok, !nan) << s << " " << int(op);
        EXPECT_EQ(oki, !over) << s << " " << int(op);
        // The same elements as the columns of a table of s columns and 9 rows.
        const bool cok = verb::portable::fold_items_f64(x.data(), x.size(), s, 0, runs, 0, s, col.data(), op);
        bool cnan = false;
        for (size_t j = 0; j < s; ++j) {
          std::vector<double> column(runs);
          // Column j is every s-th element starting at j, read from the same buffer whose rows
          // were the runs above.
          for (size_t k = 0; k < runs; ++k) column[k] = x[k * s + j];
          EXPECT_EQ(bits(col[j]), bits(right_fold(column, op, cnan))) << s << " " << int(op);
        }
        EXPECT_EQ(cok, !cnan) << s << " " << int(op);
      }
    }
  }
}

TEST(FoldLevels, RunEdgeCases) {
  const bool off = false, on = true;
  for (int l = 0; l <= 3; ++l) {
    if (!simd::level_supported(static_cast<uint8_t>(l))) continue;
    const Kernels& k = kLevel[l];
    const char* at = kLevelNames[l];
    double d;
    int64_t i;
    Complex z;
    // 2^53 then ones: every 1 rounds away when the fold runs from the right.
    std::vector<double> big(64, 1.0);
    // 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53, so each of the
    // 63 ones is lost. Summing the ones first would give 2^53 + 64.
    big[63] = 9007199254740992.0;
    ASSERT_TRUE(k.runs_f64(big.data(), 64, 0, 64, &d, 1, RowOp::Add, off));
    EXPECT_EQ(d, 9007199254740992.0) << at;
    std::vector<double> ones(17, 1.0);
    // From the right the ones give 1 - (1 - (1 - ...)), which flips between 1 and 0: an odd count
    // such as 17 ends at 1, and 16 ends at 0.
    ASSERT_TRUE(k.runs_f64(ones.data(), 17, 0, 17, &d, 1, RowOp::Sub, off));
    EXPECT_EQ(d, 1.0) << at;
    ASSERT_TRUE(k.runs_f64(ones.data(), 16, 0, 16, &d, 1, RowOp::Sub, off));
    EXPECT_EQ(d, 0.0) << at;
    // One element a run is copied, NaN and all.
    std::vector<double> nan{kNaN, 2.0};
    double two[2];
    // Nothing is computed for a run of one, so the NaN does not turn the flag false.
    EXPECT_TRUE(k.runs_f64(nan.data(), 2, 0, 1, two, 2, RowOp::Add, off)) << at;
    EXPECT_TRUE(std::isnan(two[0])) << at;
    // Among equal zeros the earliest wins; a run of NaNs gives NaN.
    std::vector<double> zeros(40, 3.0);
    zeros[2] = 0.0, zeros[5] = -0.0, zeros[30] = kNaN;
    ASSERT_TRUE(k.runs_f64(zeros.data(), 40, 0, 40, &d, 1, RowOp::Min, off));
    EXPECT_EQ(bits(d), bits(0.0)) << at;
    // Negation turns the 3s into -3 and swaps the signs of the zeros. Now the zeros are the
    // greatest, and the earliest, at index 2, is -0.0.
    for (double& z : zeros) z = -z;
    ASSERT_TRUE(k.runs_f64(zeros.data(), 40, 0, 40, &d, 1, RowOp::Max, off));
    EXPECT_EQ(bits(d), bits(-0.0)) << at;
    std::vector<double> nans(40, kNaN);
    ASSERT_TRUE(k.runs_f64(nans.data(), 40, 0, 40, &d, 1, RowOp::Max, off));
    EXPECT_TRUE(std::isnan(d)) << at;
    // The order decides the overflow: max + 1 overflows, though the sum fits.
    std::vector<int64_t> sum(16, 0);
    // From the right, kMax + 1 wraps to kMin and raises the flag, then adding -1 wraps back to
    // kMax. The value ends up right while the flag still reports the step.
    sum[13] = -1, sum[14] = 1, sum[15] = kMax;
    EXPECT_FALSE(k.runs_i64(sum.data(), 16, 0, 16, &i, 1, RowOp::Add, off)) << at;
    EXPECT_EQ(i, kMax) << at;
    std::vector<int64_t> prod(16, 1);
    // 2^32 times 2^32 is 2^64, which wraps to 0. The zero at index 13 would make the exact product
    // 0 as well, but the overflow came first and stands.
    prod[13] = 0, prod[14] = int64_t{1} << 32, prod[15] = int64_t{1} << 32;
    EXPECT_FALSE(k.runs_i64(prod.data(), 16, 0, 16, &i, 1, RowOp::Mul, off)) << at;
    EXPECT_EQ(i, 0) << at;
    std::vector<int64_t> ends(33, 0);
    ends[5] = kMin, ends[20] = kMax;
    int64_t lo, hi;
    EXPECT_TRUE(k.runs_i64(ends.data(), 33, 0, 33, &lo, 1, RowOp::Min, off) &&
                k.runs_i64(ends.data(), 33, 0, 33, &hi, 1, RowOp::Max, off));
    EXPECT_EQ(lo, kMin) << at;
    EXPECT_EQ(hi, kMax) << at;
    std::vector<uint8_t> b(20, 1);
    // Read as unsigned the sum is 19 + 255 = 274; a signed reading would take the byte as -1 and
    // give 18.
    b[7] = 255;
    ASSERT_TRUE(k.runs_bool(b.data(), 20, 0, 20, &i, 1, RowOp::Add, off));
    EXPECT_EQ(i, 19 + 255) << at;
    ASSERT_TRUE(k.runs_bool(b.data(), 20, 0, 20, &i, 1, RowOp::Max, off));
    EXPECT_EQ(i, 255) << at;
    // A zero absorbs an infinite factor; opposite infinities fail only when checked.
    std::vector<Complex> zs(16, Complex{1.0, 0.0});
    // By plain multiplication, infinity times the zero imaginary part of its neighbour would be
    // NaN. The expected zero in both parts needs the rule that a zero factor wins.
    zs[3] = Complex{0.0, 0.0}, zs[9] = Complex{kInf, 0.0};
    ASSERT_TRUE(k.runs_cx(zs.data(), 16, 0, 16, &z, 1, RowOp::Mul, on));
    EXPECT_EQ(bits(z.re), bits(0.0)) << at;
    EXPECT_EQ(bits(z.im), bits(0.0)) << at;
    // The fold now meets infinity at index 9 and minus infinity at index 3, whose sum is NaN. The
    // value is the same either way; the flag differs with the check.
    zs[3] = Complex{-kInf, 0.0};
    EXPECT_TRUE(k.runs_cx(zs.data(), 16, 0, 16, &z, 1, RowOp::Add, off)) << at;
    EXPECT_TRUE(std::isnan(z.re)) << at;
    EXPECT_FALSE(k.runs_cx(zs.data(), 16, 0, 16, &z, 1, RowOp::Add, on)) << at;
  }
}

// A sum of n integers is taken whole, in any grouping, when every element lies
// in [-2^b, 2^b) for b = 63 - ceil(log2 n); past that edge the lane order
// decides. Either way a sum the kernel keeps is the exact sum, and one inside
// the edge is always kept, at every level and for lane and run folds alike.
TEST(FoldLevels, IntegerSumsAtTheEdgeOfTheWholeSum) {
  for (size_t n : {2, 3, 4, 5, 16, 17, 31, 32, 33, 64, 65, 1000, 1024, 1025, 4099}) {
    // This is ceil(log2 n). For n = 5, n - 1 is 4 with 61 leading zeros, so grow is 3 and edge is
    // 2^60, and five such values stay below 2^63. The shortest length is 2 because the builtin is
    // undefined for 0.
    const int grow = 64 - __builtin_clzll(n - 1);
    const int64_t edge = int64_t{1} << (63 - grow);
    std::mt19937_64 g(n);
    for (int kind = 0; kind < 6; ++kind) {
      std::vector<int64_t> x(n);
      bool inside = true;
      for (auto& v : x) {
        switch (kind) {
          // Kinds 0 and 1 put every element at one end of the range, the largest sums that must
          // still be kept. For n = 4 the edge is 2^61, and four times -2^61 is exactly -2^63, the
          // least value that fits.
          case 0: v = edge - 1; break;
          case 1: v = -edge; break;
          case 2: v = g() % 2 ? edge - 1 - static_cast<int64_t>(g() % 3) : -edge + static_cast<int64_t>(g() % 3); break;
          case 3: v = g() % 2 ? edge : -edge - 1; break;  // just past the edge on either side
          case 4: v = static_cast<int64_t>(g() % 5) - 2; break;
          default: v = static_cast<int64_t>(g()); break;
        }
        inside &= v >= -edge && v < edge;
      }
      if (kind == 4) x[g() % n] = g() % 2 ? edge : -edge - 1;  // one element past the edge
      // The element past the edge is put in after the loop has set inside, so inside must be
      // cleared by hand.
      if (kind == 4) inside = false;
      // At most 4099 values of 64 bits are added, so the 128-bit sum cannot overflow.
      __int128 exact = 0;
      for (int64_t v : x) exact += v;
      for (int l = 0; l <= 3; ++l) {
        if (!simd::level_supported(static_cast<uint8_t>(l))) continue;
        const auto r = kLevel[l].lanes_i64(x.data(), n, FoldOp::Add);
        int64_t run = 0;
        // The whole list is folded as a single run of n elements.
        const bool run_ok = kLevel[l].runs_i64(x.data(), n, 0, n, &run, 1, RowOp::Add, false);
        const std::string at = std::string(kLevelNames[l]) + " n " + std::to_string(n) + " kind " + std::to_string(kind);
        if (inside) {
          EXPECT_TRUE(r.ok) << at;
          EXPECT_TRUE(run_ok) << at;
        }
        // Outside the edge a kernel may refuse, but a sum it answers as good must be exact. The
        // comparison is made in 128 bits, so a wrapped value cannot match by chance.
        EXPECT_TRUE(!r.ok || r.value == exact) << at;
        EXPECT_TRUE(!run_ok || run == exact) << at;
      }
    }
  }
}

// A range outside the source is a fault that reaches the caller as an
// exception (an internal error in Python), at every level.
TEST(FoldLevels, RangesOutsideTheSourceThrow) {
  const bool off = false;
  std::vector<double> x(100, 1.0);
  std::vector<double> out(100);
  for (int l = 0; l <= 3; ++l) {
    if (!simd::level_supported(static_cast<uint8_t>(l))) continue;
    const Kernels& k = kLevel[l];
    // Six runs of 20 need 120 elements, and the source has 100.
    EXPECT_THROW(k.runs_f64(x.data(), 100, 0, 20, out.data(), 6, RowOp::Add, off), std::logic_error);
    // The offset counts runs, so runs 4 and 5 end at element 120. Read as an element offset, 4
    // would have fitted.
    EXPECT_THROW(k.runs_f64(x.data(), 100, 4, 20, out.data(), 2, RowOp::Add, off), std::logic_error);
    // A run of no elements has no last one to start the fold from.
    EXPECT_THROW(k.runs_f64(x.data(), 100, 0, 0, out.data(), 1, RowOp::Add, off), std::logic_error);
    // SIZE_MAX + 2 wraps to 1, and 1 times the length 2 would look in range, so the bounds test
    // must hold against wrapping.
    EXPECT_THROW(k.runs_f64(x.data(), 100, SIZE_MAX, 2, out.data(), 2, RowOp::Add, off), std::logic_error);
    EXPECT_TRUE(k.runs_f64(x.data(), 100, 0, 0, out.data(), 0, RowOp::Add, off)) << "no runs, nothing read";
    // Five runs of 20 end exactly at element 100, the last range allowed.
    EXPECT_TRUE(k.runs_f64(x.data(), 100, 0, 20, out.data(), 5, RowOp::Add, off));
    EXPECT_THROW(k.items_f64(x.data(), 100, 20, 0, 6, 0, 20, out.data(), RowOp::Add), std::logic_error);
    // Columns 1 to 20 overrun the stride of 20 by one, so the range would leave its row.
    EXPECT_THROW(k.items_f64(x.data(), 100, 20, 0, 5, 1, 20, out.data(), RowOp::Add), std::logic_error);
    // Rows 3 to 3 are no rows at all, and an item fold has nothing to start from.
    EXPECT_THROW(k.items_f64(x.data(), 100, 20, 3, 3, 0, 20, out.data(), RowOp::Add), std::logic_error);
    // Columns 1 to 19 just fit in the row. Each result adds five ones.
    EXPECT_TRUE(k.items_f64(x.data(), 100, 20, 0, 5, 1, 19, out.data(), RowOp::Add));
    EXPECT_EQ(out[0], 5.0);
  }
}

// The bounds of integer lists (key's direct range) at every level: the
// extremes of the type anywhere, lengths around the eight lanes.
TEST(FoldLevels, IntegerBoundsAtEveryLevel) {
  using Fn = decltype(&verb::keyed::portable::bounds_i64);
  // Indexed by level like kLevel, from the portable build up to v4.
  const Fn fns[4] = {&verb::keyed::portable::bounds_i64, &verb::keyed::v2::bounds_i64, &verb::keyed::v3::bounds_i64,
                     &verb::keyed::v4::bounds_i64};
  std::mt19937_64 rng(31);
  for (size_t n : {1, 2, 7, 8, 9, 15, 16, 17, 31, 64, 1000})
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<int64_t> x(n);
      // The shift by 0 to 63 bits spreads the magnitudes from the full range down to 0 or 1. A
      // shift by 0 can leave the top bit set, which gives a negative number.
      for (int64_t& e : x) e = static_cast<int64_t>(rng() >> (rng() % 64));
      if (trial % 3 == 1) x[rng() % n] = kMin;
      if (trial % 3 == 2) x[rng() % n] = kMax;
      if (trial % 5 == 0) x[n - 1] = -x[n - 1];
      // The standard library's answer is the reference for each level. The list has at least one
      // element, so both iterators point at a value.
      const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
      for (int l = 0; l < 4; ++l) {
        if (!simd::runs_level(simd::features(), static_cast<uint8_t>(l))) continue;
        int64_t a = 0, b = 0;
        fns[l](x.data(), n, &a, &b);
        ASSERT_EQ(a, *lo) << "level " << l << " n " << n;
        ASSERT_EQ(b, *hi) << "level " << l << " n " << n;
      }
    }
}

}  // namespace
}  // namespace rarare
