// The moving-window fold kernels: the fold over a range against a plain
// three-buffer block fold, its edge cases and limits, and every kernel family
// (range folds, item-row blocks, direct folds, correlations) giving the same
// bits at the baseline, v2, v3 and v4 levels, each pinned in a fresh process.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "array/data.h"
#include "par/simd.h"
#include "verb/window/window.h"
#include "child_process.h"

namespace rarare {
namespace {

using verb::RowOp;
using Op = verb::ScalarDyad;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const int64_t kMax = std::numeric_limits<int64_t>::max();
const int64_t kMin = std::numeric_limits<int64_t>::min();

uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// ---- the reference: the block fold with three buffers, step by step

// One step op(p, q) of an operator on accumulators, and whether it sets the
// mark.
template <class A>
A step(RowOp op, A p, A q, bool& mark) {
  if constexpr (std::is_same_v<A, int64_t>) {
    A r = 0;
    switch (op) {
      case RowOp::Add: mark |= __builtin_add_overflow(p, q, &r); return r;
      case RowOp::Mul: mark |= __builtin_mul_overflow(p, q, &r); return r;
      case RowOp::Min: return q < p ? q : p;
      default: return q > p ? q : p;
    }
  } else if constexpr (std::is_same_v<A, double>) {
    switch (op) {
      case RowOp::Add: mark |= std::isnan(p + q); return p + q;
      case RowOp::Mul: mark |= std::isnan(p * q); return p * q;
      case RowOp::Min: return std::isnan(p) || q < p ? q : p;
      default: return std::isnan(p) || q > p ? q : p;
    }
  } else {
    Complex r{p.re + q.re, p.im + q.im};
    if (op == RowOp::Mul) {
      auto prod = [](double u, double v) {
        auto wild = [](double t) { return std::isinf(t) || std::isnan(t); };
        return (u == 0 && wild(v)) || (v == 0 && wild(u)) ? 0.0 : u * v;
      };
      r = Complex{prod(p.re, q.re) - prod(p.im, q.im), prod(p.re, q.im) + prod(p.im, q.re)};
    }
    mark |= std::isnan(r.re) || std::isnan(r.im);
    return r;
  }
}

template <class S, class A>
bool reference_fold(const S* x, uint64_t N, uint64_t n, uint64_t start, A* out, uint64_t m, RowOp op, bool commuted) {
  if (m == 0) return true;
  std::vector<A> P(n), Sp(n), Sc(n);
  bool mark = false;
  auto st = [&](A earlier, A later) { return commuted ? step(op, later, earlier, mark) : step(op, earlier, later, mark); };
  auto val = [&](uint64_t i) { return static_cast<A>(x[i]); };
  const uint64_t last = start + m + n - 2;
  for (uint64_t s = start - start % n; s < N && s <= last; s += n) {
    const uint64_t e = std::min(s + n, N);
    P[0] = val(s);
    for (uint64_t i = 1; i < e - s; ++i) P[i] = st(P[i - 1], val(s + i));
    for (uint64_t k = std::max(start + n - 1, s); k < std::min(e, start + m + n - 1); ++k) {
      const uint64_t w = k - n + 1;
      out[w - start] = w == s ? P[k - s] : st(Sp[k + 1 - s], P[k - s]);
    }
    Sc[e - s - 1] = val(e - 1);
    for (uint64_t i = e - s - 1; i-- > 0;) Sc[i] = st(val(s + i), Sc[i + 1]);
    std::swap(Sp, Sc);
  }
  return !mark;
}

// Equal values: the same bits, or two NaNs where a + or * may have formed
// the NaN from two (which NaN survives is free).
bool same_value(double a, double b, bool any_nan) {
  return bits(a) == bits(b) || (any_nan && std::isnan(a) && std::isnan(b));
}
bool same_value(int64_t a, int64_t b, bool) { return a == b; }
bool same_value(Complex a, Complex b, bool) {
  return same_value(a.re, b.re, true) && same_value(a.im, b.im, true);
}

// ---- random sources with the values that matter

std::vector<double> doubles(size_t n, std::mt19937_64& g) {
  const double pool[] = {0.0, -0.0, kInf, -kInf, kNaN, -kNaN, 1e300, -1e300, 1e-300, 1.0, -1.0, 0.5, 1e16};
  std::vector<double> v(n);
  for (auto& x : v) {
    const uint64_t r = g() % 16;
    x = r < 13 && g() % 8 == 0 ? pool[r] : std::ldexp(static_cast<double>(g() % 2000001) - 1e6, int(g() % 40) - 20);
  }
  return v;
}

std::vector<int64_t> ints(size_t n, std::mt19937_64& g) {
  const int64_t pool[] = {0, 1, -1, kMax, kMin, kMax / 2 + 1, int64_t{1} << 32, -(int64_t{1} << 31), 3037000500};
  std::vector<int64_t> v(n);
  for (auto& x : v) x = g() % 6 == 0 ? pool[g() % 9] : static_cast<int64_t>(g() % 2001) - 1000;
  return v;
}

std::vector<uint8_t> bytes(size_t n, std::mt19937_64& g) {
  std::vector<uint8_t> v(n);
  for (auto& x : v) x = static_cast<uint8_t>(g() % 3 != 0);
  return v;
}

std::vector<Complex> complexes(size_t n, std::mt19937_64& g) {
  auto re = doubles(n, g), im = doubles(n, g);
  std::vector<Complex> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = Complex{re[i], g() % 4 == 0 ? 0.0 : im[i]};
  return v;
}

// Lengths and window sizes around the vector widths (2, 4 and 8 values) and
// the blocks a call folds at once.
const uint64_t kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 257, 1000, 9000};
const uint64_t kWindows[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 32, 33, 100, 1000};

// Runs every operator and form over random ranges of src and checks the
// answer and outputs against the reference.
template <class S, class A>
void against_reference(const std::vector<S>& src, std::mt19937_64& g, const char* what) {
  const std::vector<RowOp> ops = std::is_same_v<A, Complex> ? std::vector<RowOp>{RowOp::Add, RowOp::Mul}
                                                            : std::vector<RowOp>{RowOp::Add, RowOp::Mul, RowOp::Min,
                                                                                 RowOp::Max};
  for (uint64_t n : kWindows) {
    for (int t = 0; t < 6; ++t) {
      // Now and then fewer items than the source holds.
      const uint64_t N = t == 5 && !src.empty() ? src.size() - 1 : src.size();
      const uint64_t start = g() % (N + 2);
      const uint64_t m = g() % (N + 3);
      for (RowOp op : ops) {
        for (bool commuted : {false, true}) {
          std::vector<A> want(m, A(7)), got(m, A(7));
          const bool w = reference_fold(src.data(), N, n, start, want.data(), m, op, commuted);
          const bool k = verb::window_fold_range(src.data(), src.size(), N, n, start, got.data(), m, op, commuted);
          ASSERT_EQ(k, w) << what << " op " << int(op) << " commuted " << commuted << " N " << N << " n " << n
                          << " start " << start << " m " << m;
          const bool arith = op == RowOp::Add || op == RowOp::Mul;
          for (uint64_t j = 0; j < m; ++j)
            ASSERT_TRUE(!w || same_value(got[j], want[j], arith))
                << what << " op " << int(op) << " commuted " << commuted << " N " << N << " n " << n << " start "
                << start << " output " << j;
        }
      }
    }
  }
}

TEST(WindowRange, MatchesTheThreeBufferFold) {
  std::mt19937_64 g(2026);
  for (uint64_t N : kLengths) {
    against_reference<double, double>(doubles(N, g), g, "f64");
    against_reference<int64_t, int64_t>(ints(N, g), g, "i64");
    against_reference<int64_t, double>(ints(N, g), g, "i64 in floats");
    against_reference<uint8_t, int64_t>(bytes(N, g), g, "bool");
    against_reference<uint8_t, double>(bytes(N, g), g, "bool in floats");
    against_reference<Complex, Complex>(complexes(N, g), g, "complex");
  }
}

// Long outputs, many groups of blocks each.
TEST(WindowRange, LongOutputsMatchTheThreeBufferFold) {
  std::mt19937_64 g(9);
  const size_t N = 400003;
  const auto f = doubles(N, g);
  const auto i = ints(N, g);
  const auto z = complexes(N, g);
  auto finite_z = z;
  for (auto& c : finite_z)
    for (double* p : {&c.re, &c.im})
      if (!std::isfinite(*p) || std::fabs(*p) > 1e16) *p = 0.5;
  // Ties of -0 and 0 without a NaN, where extrema take the processor's
  // minimum and maximum.
  std::vector<double> ties(N);
  for (auto& v : ties) v = std::array<double, 4>{-0.0, 0.0, -1.0, 1.0}[g() % 4];
  for (uint64_t n : {3, 1000, 4099})
    for (RowOp op : {RowOp::Min, RowOp::Max})
      for (bool commuted : {false, true}) {
        const uint64_t m = N - n + 1;
        std::vector<double> want(m), got(m);
        ASSERT_TRUE(verb::window_fold_range(ties.data(), N, N, n, 0, got.data(), m, op, commuted));
        reference_fold(ties.data(), N, n, 0, want.data(), m, op, commuted);
        for (uint64_t j = 0; j < m; ++j) ASSERT_EQ(bits(got[j]), bits(want[j])) << n << " " << j;
      }
  for (uint64_t n : {3, 1000, 4099}) {
    for (RowOp op : {RowOp::Add, RowOp::Mul, RowOp::Min, RowOp::Max})
      for (bool commuted : {false, true}) {
        const uint64_t m = N - n + 1;
        std::vector<double> wf(m), gf(m);
        ASSERT_EQ(verb::window_fold_range(f.data(), N, N, n, 0, gf.data(), m, op, commuted),
                  reference_fold(f.data(), N, n, 0, wf.data(), m, op, commuted));
        for (uint64_t j = 0; j < m; ++j) ASSERT_TRUE(same_value(gf[j], wf[j], true)) << n << " " << j;
        std::vector<int64_t> wi(m), gi(m);
        const bool ok = reference_fold(i.data(), N, n, 0, wi.data(), m, op, commuted);
        ASSERT_EQ(verb::window_fold_range(i.data(), N, N, n, 0, gi.data(), m, op, commuted), ok);
        if (ok) {
          ASSERT_EQ(gi, wi);
        }
        if (op == RowOp::Add || op == RowOp::Mul) {
          // With a NaN part anywhere, and with finite parts alone.
          for (const std::vector<Complex>* src : std::initializer_list<const std::vector<Complex>*>{&z, &finite_z}) {
            std::vector<Complex> wz(m), gz(m);
            const bool zok = reference_fold(src->data(), N, n, 0, wz.data(), m, op, commuted);
            ASSERT_EQ(verb::window_fold_range(src->data(), N, N, n, 0, gz.data(), m, op, commuted), zok);
            if (zok) {
              for (uint64_t j = 0; j < m; ++j) ASSERT_TRUE(same_value(gz[j], wz[j], true)) << n << " " << j;
            }
          }
        }
      }
  }
}

template <class A, class S>
std::pair<bool, std::vector<A>> fold(const std::vector<S>& x, uint64_t n, uint64_t start, uint64_t m, RowOp op,
                                     bool commuted = false, A fill = A(0)) {
  std::vector<A> out(m, fill);
  const bool ok = verb::window_fold_range(x.data(), x.size(), x.size(), n, start, out.data(), m, op, commuted);
  return {ok, out};
}

TEST(WindowRange, EdgeCases) {
  using V = std::vector<double>;
  // The grouping: the window at 2 spans two blocks and is 1e16 + (1 + 1);
  // the same bits whichever calls cover the positions.
  const V grouped{0, 0, 1e16, 1, 1, 0};
  EXPECT_EQ(fold<double>(grouped, 3, 0, 4, RowOp::Add).second, (V{1e16, 1e16, 1e16 + 2, 2}));
  EXPECT_EQ(fold<double>(grouped, 3, 2, 2, RowOp::Add).second, (V{1e16 + 2, 2}));
  // A NaN in the first visited block before the range still answers false.
  auto r = fold<double>(V{kNaN, 1, 2, 3, 4, 5, 6, 7}, 4, 2, 3, RowOp::Add);
  EXPECT_FALSE(r.first);
  EXPECT_EQ(r.second, (V{14, 18, 22}));
  EXPECT_TRUE(fold<double>(V{9, 1, 2, 3, 4, 5, 6, 7}, 4, 2, 3, RowOp::Add).first);
  // The last visited block is folded whole.
  EXPECT_FALSE(fold<double>(V{1, 2, 3, 4, kNaN, 6}, 3, 0, 2, RowOp::Add).first);
  EXPECT_TRUE(fold<double>(V{1, 2, 3, 4, kNaN, 6}, 3, 0, 1, RowOp::Add).first);
  // Window length 1 copies, NaN included; a window longer than the items
  // writes nothing but folds the block.
  r = fold<double>(V{kNaN, 2}, 1, 0, 2, RowOp::Add);
  EXPECT_TRUE(r.first);
  EXPECT_TRUE(std::isnan(r.second[0]));
  r = fold<double>(V{kInf, 0, 1}, 5, 0, 1, RowOp::Mul, false, 42.0);
  EXPECT_FALSE(r.first);
  EXPECT_EQ(r.second, V{42.0});
  EXPECT_TRUE(fold<double>(V{1, 2, 3}, 5, 0, 1, RowOp::Add).first);
  // Windows reaching past the items keep their contents.
  EXPECT_EQ(fold<double>(V{1, 2, 3, 4}, 2, 0, 5, RowOp::Add, false, -1.0).second, (V{3, 5, 7, -1, -1}));
  // Ties: the plain form keeps the earlier value, the commuted the later.
  auto signs = [](const V& v) { return std::vector<bool>{std::signbit(v[0]), std::signbit(v[1])}; };
  EXPECT_EQ(signs(fold<double>(V{-0.0, 0.0, -0.0}, 2, 0, 2, RowOp::Max).second), (std::vector<bool>{true, false}));
  EXPECT_EQ(signs(fold<double>(V{-0.0, 0.0, -0.0}, 2, 0, 2, RowOp::Max, true).second),
            (std::vector<bool>{false, true}));
  EXPECT_EQ(fold<double>(V{1, kNaN, 3}, 3, 0, 1, RowOp::Min).second, V{1.0});
  // Integer overflow in a partial fold, in a suffix no window reads, in a
  // window step alone.
  const int64_t h = int64_t{1} << 62;
  using I = std::vector<int64_t>;
  EXPECT_FALSE((fold<int64_t>(I{h, h, -h}, 3, 0, 1, RowOp::Add).first));
  // Sums of items too large for the direct short-window fold, none overflowing.
  EXPECT_EQ((fold<int64_t>(I{h, -h, h, -h, kMax}, 3, 0, 2, RowOp::Add)), (std::pair<bool, I>{true, {h, -h}}));
  EXPECT_FALSE((fold<int64_t>(I{int64_t{1} << 32, int64_t{1} << 32, 0}, 3, 0, 1, RowOp::Mul).first));
  EXPECT_FALSE((fold<int64_t>(I{-1, kMin}, 2, 0, 1, RowOp::Mul).first));
  EXPECT_EQ((fold<int64_t>(I{-1, kMax}, 2, 0, 1, RowOp::Mul)), (std::pair<bool, I>{true, {-kMax}}));
  EXPECT_FALSE((fold<int64_t>(I{0, kMax, 1, 0}, 2, 1, 1, RowOp::Add).first));
  EXPECT_FALSE((fold<int64_t>(I{kMax, 1, 0, 0, 0, 0}, 4, 2, 1, RowOp::Add).first));
  EXPECT_EQ((fold<int64_t>(I{kMin, kMax}, 2, 0, 1, RowOp::Min).second), I{kMin});
  // Bytes are folded by their value.
  using B = std::vector<uint8_t>;
  EXPECT_EQ((fold<int64_t>(B{200, 3, 255}, 2, 0, 2, RowOp::Max).second), (I{200, 255}));
  EXPECT_FALSE((fold<int64_t>(B(8, 255), 8, 0, 1, RowOp::Mul).first));
  EXPECT_TRUE((fold<int64_t>(B(7, 255), 7, 0, 1, RowOp::Mul).first));
  EXPECT_EQ((fold<int64_t>(B(300, 255), 300, 0, 1, RowOp::Add).second), I{76500});
  // Integers in floats: 2^53 + 1 is read as 2^53; an infinite product that
  // meets a zero makes a NaN.
  EXPECT_EQ((fold<double>(I{(int64_t{1} << 53) + 1}, 1, 0, 1, RowOp::Add).second), V{9007199254740992.0});
  I big(20, 1000000000000000000);
  big.push_back(0);
  big.insert(big.end(), 20, 1000000000000000000);
  r = fold<double>(big, 24, 17, 1, RowOp::Mul);
  EXPECT_FALSE(r.first);
  EXPECT_EQ(r.second, V{0.0});
  // Complex: the zero rule; a step that makes a NaN part answers false,
  // even where a later zero would drop it.
  using Z = std::vector<Complex>;
  auto z = fold<Complex>(Z{{0, 0}, {kInf, 0}, {0, 0}}, 2, 0, 2, RowOp::Mul);
  EXPECT_TRUE(z.first);
  EXPECT_EQ(bits(z.second[0].re), bits(0.0));
  EXPECT_EQ(bits(z.second[1].re), bits(0.0));
  EXPECT_FALSE((fold<Complex>(Z{{0, 0}, {kInf, 0}, {kNaN, 0}, {0, 0}}, 2, 0, 3, RowOp::Mul).first));
  EXPECT_FALSE((fold<Complex>(Z{{kInf, 1}, {kInf, 1}, {1, 1}, {0, 0}}, 4, 0, 1, RowOp::Mul).first));
  EXPECT_FALSE((fold<Complex>(Z{{kInf, 1}, {-kInf, 2}}, 2, 0, 1, RowOp::Add).first));
  z = fold<Complex>(Z{{-0.0, 0}, {5, 0}}, 2, 0, 1, RowOp::Mul);
  EXPECT_TRUE(std::signbit(z.second[0].re));
  // An empty output answers true without looking at the window length.
  EXPECT_TRUE(fold<double>(V{1, 2}, 0, 0, 0, RowOp::Add).first);
}

TEST(WindowRange, BreachesAreFaults) {
  std::vector<double> x{1, 2, 3}, out(2);
  // More items than the source holds, or a window of no items: an internal
  // fault (YolError), never a read past the source.
  EXPECT_THROW(verb::window_fold_range(x.data(), 3, 4, 2, 0, out.data(), 2, RowOp::Add, false), std::logic_error);
  EXPECT_THROW(verb::window_fold_range(x.data(), 3, 3, 0, 0, out.data(), 2, RowOp::Add, false), std::logic_error);
  EXPECT_THROW(verb::window_fold_range(x.data(), 3, 3, 2, UINT64_MAX, out.data(), 2, RowOp::Add, false),
               std::logic_error);
  // Scratch past any memory: the memory limit.
  EXPECT_THROW(verb::window_fold_range(x.data(), 3, 3, uint64_t{1} << 61, 0, out.data(), 1, RowOp::Add, false),
               std::bad_alloc);
}

// ---- every level

// FNV-1a over the answers and bits of every family's results; the NaNs of
// arithmetic results as one NaN (which of two NaN operands survives is free).
struct Digest {
  uint64_t h = 1469598103934665603u;
  void add(const void* p, size_t len) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < len; ++i) h = (h ^ b[i]) * 1099511628211u;
  }
  void add_value(double v, bool canonical) {
    if (canonical && std::isnan(v)) v = kNaN;
    add(&v, sizeof v);
  }
  void add_data(const std::optional<Data>& d, bool canonical) {
    const uint8_t tag = d ? static_cast<uint8_t>(d->dtype()) + 1 : 0;
    add(&tag, 1);
    if (!d) return;
    switch (d->dtype()) {
      case DType::Bool: for (uint8_t v : d->as_span<uint8_t>()) add(&v, 1); break;
      case DType::I64: for (int64_t v : d->as_span<int64_t>()) add(&v, 8); break;
      case DType::F64: for (double v : d->as_span<double>()) add_value(v, canonical); break;
      case DType::Complex:
        for (Complex v : d->as_span<Complex>()) {
          add_value(v.re, true);
          add_value(v.im, true);
        }
        break;
      default: break;
    }
  }
};

template <class T>
Data data_of(const std::vector<T>& v) {
  return Data::from_vec(Vec<T>(v.begin(), v.end()));
}

// Child: the digests of every family at this process's level.
TEST(WindowLevelsChild, Digests) {
  if (!testing::in_child()) GTEST_SKIP() << "child only";
  std::mt19937_64 g(77);
  Digest range, rows, direct, corr;
  const Op ops[] = {Op::Add, Op::Sub, Op::Mul, Op::Min, Op::Max};
  std::vector<uint64_t> lengths(std::begin(kLengths), std::end(kLengths));
  lengths.push_back(600011);  // cut into chunks for the workers
  for (uint64_t N : lengths) {
    std::vector<double> plain = doubles(N, g);  // no NaN: extrema by the processor's instructions
    for (auto& v : plain) v = v != v ? -0.0 : v;
    const Data sources[] = {data_of(doubles(N, g)), data_of(plain), data_of(ints(N, g)), data_of(bytes(N, g)),
                            data_of(complexes(N, g))};
    for (const Data& d : sources) {
      for (uint64_t k : kWindows) {
        if (k > N || (N > 9000 && k != 3 && k != 100 && k != 1000)) continue;
        for (Op op : ops)
          for (bool commuted : {false, true}) {
            if (op == Op::Sub && N > 1000 && k > 33) continue;  // k steps a window
            const bool canonical = op == Op::Add || op == Op::Sub || op == Op::Mul;
            (op == Op::Sub ? direct : range).add_data(verb::window_typed(op, commuted, d, N, 1, k), canonical);
            // Items of three atoms.
            const uint64_t n3 = N / 3;
            if (n3 >= k && N <= 9000)
              rows.add_data(verb::window_typed(op, commuted, d.slice(0, n3 * 3), n3, 3, k), canonical);
          }
        if (d.dtype() != DType::Complex && k <= 100 && N <= 9000) {
          verb::CorrelationPlan plan;
          for (uint64_t j = 0; j < k; ++j) plan.constant.push_back(static_cast<double>(g() % 7) - 3.0);
          for (RowOp combine : {RowOp::Mul, RowOp::Sub})
            for (RowOp reduce : {RowOp::Add, RowOp::Max}) {
              plan.combine = combine;
              plan.reduce = reduce;
              corr.add_data(verb::correlate_typed(plan, d, N), true);
            }
        }
      }
    }
  }
  std::printf("\nlevel=%d\nrange=%llx\nrows=%llx\ndirect=%llx\ncorrelate=%llx\n", simd::level(),
              static_cast<unsigned long long>(range.h), static_cast<unsigned long long>(rows.h),
              static_cast<unsigned long long>(direct.h), static_cast<unsigned long long>(corr.h));
  std::fflush(stdout);
}

TEST(WindowLevels, SameBitsAtEveryLevel) {
  if (testing::in_child()) GTEST_SKIP();
  const char* names[] = {"baseline", "v2", "v3", "v4"};
  const int detected = simd::detected();
  std::string want[4];
  int ran = 0;
  for (int l = 0; l < 4; ++l) {
    if (l > detected) {
      std::printf("[ SKIPPED  ] level %s: this processor lacks its features\n", names[l]);
      continue;
    }
    auto r = testing::run_child("WindowLevelsChild.Digests", {{"RIZEDA_ZIV_IDARO", names[l]}, {"RARARE_THREADS", "4"}});
    ASSERT_EQ(r.status, 0) << names[l] << "\n" << r.out;
    ASSERT_EQ(testing::child_value(r.out, "level"), std::to_string(l)) << r.out;
    want[l] = r.out;
    ++ran;
  }
  for (int l = 1; l <= std::min(3, detected); ++l)
    for (const char* family : {"range", "rows", "direct", "correlate"})
      EXPECT_EQ(testing::child_value(want[l], family), testing::child_value(want[0], family))
          << family << " at " << names[l];
  EXPECT_GE(ran, 1);
}

// In this process: each level's build of the range fold called directly on
// the same arguments as the portable one.
TEST(WindowLevels, EveryBuildOfTheRangeFold) {
  using F = bool (*)(const double*, uint64_t, uint64_t, uint64_t, double*, uint64_t, double*, uint64_t, RowOp, bool);
  using I = bool (*)(const int64_t*, uint64_t, uint64_t, uint64_t, int64_t*, uint64_t, int64_t*, uint64_t, RowOp,
                     bool);
  const F f64[] = {verb::portable::window_fold_range_f64, verb::v2::window_fold_range_f64,
                   verb::v3::window_fold_range_f64, verb::v4::window_fold_range_f64};
  const I i64[] = {verb::portable::window_fold_range_i64, verb::v2::window_fold_range_i64,
                   verb::v3::window_fold_range_i64, verb::v4::window_fold_range_i64};
  std::mt19937_64 g(5);
  int levels = 0;
  for (uint8_t l = 1; l <= 3; ++l) {
    if (!simd::level_supported(l)) {
      std::printf("[ SKIPPED  ] level %d: this processor lacks its features\n", l);
      continue;
    }
    ++levels;
    for (uint64_t N : kLengths) {
      const auto x = doubles(N, g);
      const auto xi = ints(N, g);
      for (uint64_t n : kWindows) {
        const uint64_t start = g() % (N + 1), m = N + 2 - std::min(N, start);
        std::vector<double> scratch(verb::window_fold_scratch(n, m));
        std::vector<int64_t> scratch_i(scratch.size());
        for (RowOp op : {RowOp::Add, RowOp::Mul, RowOp::Min, RowOp::Max})
          for (bool commuted : {false, true}) {
            std::vector<double> a(m, 1.0), b(m, 1.0);
            const bool wa = f64[0](x.data(), N, n, start, a.data(), m, scratch.data(), scratch.size(), op, commuted);
            const bool wb = f64[l](x.data(), N, n, start, b.data(), m, scratch.data(), scratch.size(), op, commuted);
            ASSERT_EQ(wa, wb);
            for (uint64_t j = 0; j < m; ++j) ASSERT_TRUE(same_value(a[j], b[j], op == RowOp::Add || op == RowOp::Mul));
            std::vector<int64_t> ai(m, 1), bi(m, 1);
            ASSERT_EQ(i64[0](xi.data(), N, n, start, ai.data(), m, scratch_i.data(), scratch_i.size(), op, commuted),
                      i64[l](xi.data(), N, n, start, bi.data(), m, scratch_i.data(), scratch_i.size(), op, commuted));
            ASSERT_EQ(ai, bi);
          }
      }
    }
  }
  if (levels == 0) GTEST_SKIP() << "no vector level on this processor";
}

}  // namespace
}  // namespace rarare
