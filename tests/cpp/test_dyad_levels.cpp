// The element-wise kernels (dyads of every type pair, comparisons, monads) at
// baseline, v2, v3 and v4: one fresh process per level, pinned by
// RIZEDA_ZIV_IDARO, digests every result and error of random data with NaN,
// infinities, signed zeros, overflow and lengths around each vector width;
// the digests must agree bit for bit. Also: a chunk that would read past a
// side answers the Internal error at every level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "array/array.h"
#include "array/tol.h"
#include "child_process.h"
#include "par/simd.h"
#include "verb/scalar/compare.h"
#include "verb/scalar/drivers.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {
namespace {

using SD = ScalarDyad;
using SM = ScalarMonad;
using testing::child_value;
using testing::in_child;
using testing::run_child;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Lengths around every vector width (2, 4, 8 doubles; blocks of 32 and 64).
const size_t kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 257, 1000};

// Seven draws in sixteen take a special case: NaN, infinities, signed zeros, values near overflow
// and underflow, whole numbers from -6 to 6, which make ties and zero divisors common, and eighths
// up to 124.875. The cast to int64 comes before the - 6, as the unsigned difference would wrap.
double rand_f64(std::mt19937_64& g) {
  switch (g() % 16) {
    case 0: return kNaN;
    case 1: return g() % 2 ? kInf : -kInf;
    case 2: return g() % 2 ? 0.0 : -0.0;
    case 3: return (g() % 2 ? 1 : -1) * 1e308;
    case 4: return (g() % 2 ? 1 : -1) * 5e-324;
    case 5: return static_cast<double>(static_cast<int64_t>(g() % 13) - 6);
    case 6: return std::ldexp(static_cast<double>(g() % 1000), -3);
    default: return std::uniform_real_distribution<double>(-1e3, 1e3)(g);
  }
}

// 2^53 + 1 has no exact double, so a detour through floats would change it. 3037000500 squared is
// 9223372037000250000, just above the largest int64, so two such draws overflow a product. More
// than half the draws lie in -6 .. 6, where results are small.
int64_t rand_i64(std::mt19937_64& g) {
  switch (g() % 12) {
    case 0: return std::numeric_limits<int64_t>::max();
    case 1: return std::numeric_limits<int64_t>::min();
    case 2: return (int64_t{1} << 53) + 1;
    case 3: return static_cast<int64_t>(g() >> 1) * (g() % 2 ? 1 : -1);
    case 4: return 3037000500LL * (g() % 2 ? 1 : -1);
    default: return static_cast<int64_t>(g() % 13) - 6;
  }
}

// One side of n elements of type t; `near` makes each element close to (or
// equal to) the matching element of `like` so that tolerant tests decide.
Array make_side(DType t, size_t n, std::mt19937_64& g, const Array* like) {
  // A quarter of the draws copy v, two quarters move it by 1e-15 or 3e-14 of its size, and the
  // rest are unrelated, so exact and tolerant equality can come out differently.
  auto close_to = [&](double v) {
    switch (g() % 4) {
      case 0: return v;
      case 1: return v * (1 + 1e-15);
      case 2: return v * (1 - 3e-14);
      default: return rand_f64(g);
    }
  };
  switch (t) {
    case DType::Bool: {
      Vec<uint8_t> v = make_vec<uint8_t>(n);
      for (auto& b : v) b = static_cast<uint8_t>(g() % 2);
      return Array::from_vec<uint8_t>(std::move(v));
    }
    case DType::I64: {
      Vec<int64_t> v = make_vec<int64_t>(n);
      for (auto& b : v) b = rand_i64(g);
      return Array::from_i64(std::move(v));
    }
    case DType::F64: {
      Vec<double> v = make_vec<double>(n);
      // A float side follows like only when like holds floats too; l stays null otherwise. The i <
      // like->count() test allows like to be shorter.
      const double* l = like && like->dtype() == DType::F64 ? like->elems<double>().data() : nullptr;
      for (size_t i = 0; i < n; ++i) v[i] = l && i < like->count() ? close_to(l[i]) : rand_f64(g);
      return Array::from_f64(std::move(v));
    }
    default: {
      Vec<Complex> v = make_vec<Complex>(n);
      for (auto& z : v) z = Complex{rand_f64(g), g() % 3 ? rand_f64(g) : 0.0};
      return Array::from_vec<Complex>(std::move(v));
    }
  }
}

uint64_t fnv(const void* p, size_t bytes, uint64_t h = 1469598103934665603ULL) {
  const auto* b = static_cast<const unsigned char*>(p);
  // Passing an earlier hash as h continues it, so digest can run the shape and then the elements
  // into one number.
  for (size_t i = 0; i < bytes; ++i) h = (h ^ b[i]) * 1099511628211ULL;
  return h;
}

// Float bits, every NaN as one: a NaN's sign and payload are no part of an
// answer (which NaN operand an operation passes on may differ with operand
// order in vector code).
uint64_t hash_floats(const double* p, size_t n, uint64_t h) {
  for (size_t i = 0; i < n; ++i) {
    // -0.0 keeps its own bits and so hashes apart from 0.0; only NaNs are merged.
    double v = std::isnan(p[i]) ? kNaN : p[i];
    h = fnv(&v, sizeof v, h);
  }
  return h;
}

// The type, shape and element bits of a result, or its error.
std::string digest(const Result<Array>& r) {
  // An error counts as a result: its kind and text must be the same at each level too.
  if (!r) return "error " + std::to_string(static_cast<int>(r.error().kind)) + " " + r.error().msg;
  const Array& a = *r;
  uint64_t h = fnv(a.shape.span().data(), a.shape.span().size() * sizeof(Dim));
  switch (a.dtype()) {
    case DType::Bool: { auto s = a.elems<uint8_t>(); h = fnv(s.data(), s.size(), h); break; }
    case DType::I64: { auto s = a.elems<int64_t>(); h = fnv(s.data(), s.size() * 8, h); break; }
    case DType::F64: { auto s = a.elems<double>(); h = hash_floats(s.data(), s.size(), h); break; }
    case DType::Complex: { auto s = a.elems<Complex>(); h = hash_floats(&s.data()->re, 2 * s.size(), h); break; }
    default: return "type " + std::to_string(static_cast<int>(a.dtype()));
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%d %016llx", static_cast<int>(a.dtype()), static_cast<unsigned long long>(h));
  return buf;
}

// The numbers are the cfg suffix in the case names: 0 J tolerance, 1 APL, 2 no tolerance, 3 as 0
// with NaN unequal, 4 the tolerance of 1 with NaN equal. Comparisons in the main loop use all
// five, the other dyads there 0 to 2, and monads 0 and 1.
ScalarCfg cfg_of(int which) {
  ScalarCfg c;
  if (which == 1) {  // APL
    c.tol = Tol::for_run(kAplTolerance, true, FloorRule::Shift);
    c.apl = true;
    c.agree_apl = true;
  } else if (which == 4) {  // the larger magnitude as the scale, NaN equal to NaN
    c.tol = Tol::for_run(kAplTolerance, true, FloorRule::Shift);
    c.tol.nan_equal = NanEqual::Equal;
  } else {
    c.tol = Tol::for_run(which == 2 ? 0.0 : kJTolerance, false, FloorRule::Shift);
    if (which == 3) c.tol.nan_equal = NanEqual::Unequal;
  }
  return c;
}

// Every case's digest, one "name=digest" line each.
std::string all_digests() {
  const DType types[] = {DType::Bool, DType::I64, DType::F64, DType::Complex};
  const SD dyads[] = {SD::Add, SD::Sub, SD::Mul, SD::DivJ, SD::DivApl, SD::Min, SD::Max, SD::Pow, SD::Residue,
                      SD::Eq,  SD::Ne,  SD::Lt,  SD::Le,   SD::Gt,     SD::Ge,  SD::Log, SD::Root, SD::Circle,
                      SD::Binomial, SD::MakeComplex};
  const SM monads[] = {SM::Neg, SM::Abs, SM::Floor, SM::Ceil, SM::Sqrt, SM::Exp, SM::Ln, SM::Recip, SM::Square,
                       SM::Halve, SM::Double, SM::Inc, SM::Dec, SM::Signum, SM::Not, SM::OneMinus};
  std::string out;
  // One seeded generator feeds all cases in order, so each child process builds the same data. A
  // draw that depended on the level would shift all that follow it.
  std::mt19937_64 g(20261215);
  // A name must be unique, since lines_of keeps only the last line of a name.
  auto add = [&](const std::string& name, const Result<Array>& r) { out += name + "=" + digest(r) + "\n"; };
  std::vector<size_t> lengths(std::begin(kLengths), std::end(kLengths));
  for (size_t n : lengths) {
    for (DType xt : types) {
      for (DType yt : types) {
        bool cx = xt == DType::Complex || yt == DType::Complex;
        Array x = make_side(xt, n, g, nullptr);
        Array y = make_side(yt, n, g, &x);
        // The one-element list is given a scalar shape, so it is extended over the whole other
        // side instead of having to match its length.
        Array x1 = Array::make(Shape::scalar(), make_side(xt, 1, g, nullptr).data);
        // The count is n / 3 rounded up: n = 7 gives 3 elements on the left against a 3 by 3 right
        // side, and each left element serves the three cells of its row.
        Array xpre = make_side(xt, (n + 2) / 3, g, nullptr);  // prefix agreement: 3 results per element
        Array ypre = Array::make(Shape::from({static_cast<Dim>(xpre.count()), 3}), make_side(yt, xpre.count() * 3, g, nullptr).data);
        for (SD op : dyads) {
          // This test and compare below rely on the enumerators Eq to Ge standing together in
          // ScalarDyad, with Lt to Ge at their end.
          bool order = op == SD::Min || op == SD::Max || (op >= SD::Lt && op <= SD::Ge);
          if (cx && order) continue;  // complex order: an error the kernels never see
          bool compare = op >= SD::Eq && op <= SD::Ge;
          for (int c = 0; c < (compare ? 5 : 3); ++c) {  // the NaN modes matter to comparisons alone
            ScalarCfg cfg = cfg_of(c);
            std::string name = std::to_string(n) + " " + std::to_string(static_cast<int>(xt)) + "," +
                               std::to_string(static_cast<int>(yt)) + " " + std::string(dyad_variant_name(op)) +
                               " cfg" + std::to_string(c);
            add(name, scalar_dyad(op, x, y, cfg, Span{}));
            add(name + " const-left", scalar_dyad(op, x1, y, cfg, Span{}));
            // Here y is the left argument and x1 the right, so the two type numbers in the name
            // apply in reverse.
            add(name + " const-right", scalar_dyad(op, y, x1, cfg, Span{}));
            // Configuration 1 sets agree_apl, so the prefix pairing is left out for it.
            if (c != 1) add(name + " prefix", scalar_dyad(op, xpre, ypre, cfg, Span{}));
          }
        }
      }
      for (SM op : monads) {
        Array y = make_side(xt, n, g, nullptr);
        for (int c = 0; c < 2; ++c)
          add(std::to_string(n) + " " + std::to_string(static_cast<int>(xt)) + " " +
                  std::string(monad_variant_name(op)) + " cfg" + std::to_string(c),
              scalar_monad(op, y, cfg_of(c), Span{}));
      }
    }
  }
  // Exponents held constant, which have loops of their own: floats with
  // their specials and magnitudes (also below 0: the checked path), and
  // integers.
  for (size_t n : lengths) {
    Array f = make_side(DType::F64, n, g, nullptr), i = make_side(DType::I64, n, g, nullptr);
    Vec<double> mag = make_vec<double>(n);
    // Indices 3, 10, 17 and so on get a factor of -1, so arrays of four or more elements reach the
    // path for negative bases.
    for (size_t k = 0; k < n; ++k) mag[k] = std::fabs(f.elems<double>()[k]) * (k % 7 == 3 ? -1.0 : 1.0);
    Array m = Array::from_f64(std::move(mag));
    for (double e : {2.0, 0.5, 3.0})
      for (int c = 0; c < 2; ++c) {
        const std::string name = std::to_string(n) + " power by " + std::to_string(e) + " cfg" + std::to_string(c);
        add(name + " floats", scalar_dyad(SD::Pow, f, Array::scalar_f64(e), cfg_of(c), Span{}));
        add(name + " magnitudes", scalar_dyad(SD::Pow, m, Array::scalar_f64(e), cfg_of(c), Span{}));
        add(name + " integers", scalar_dyad(SD::Pow, i, Array::scalar_f64(e), cfg_of(c), Span{}));
      }
    add(std::to_string(n) + " power by integer 2", scalar_dyad(SD::Pow, f, Array::scalar_i64(2), cfg_of(0), Span{}));
  }
  // Large enough to run in parallel chunks (cheap loops stay on one thread below 2^18).
  for (DType t : {DType::I64, DType::F64}) {
    // 300001 is above 2^18 = 262144 and odd, so the loops can be split and the length is no
    // multiple of a vector width.
    Array x = make_side(t, 300001, g, nullptr), y = make_side(t, 300001, g, &x);
    for (SD op : {SD::Add, SD::Sub, SD::Mul, SD::Min, SD::Max, SD::Lt, SD::Eq, SD::Residue})
      for (int c = 0; c < 3; ++c)
        add("300001 " + std::to_string(static_cast<int>(t)) + " " + std::string(dyad_variant_name(op)) + " cfg" +
                std::to_string(c),
            scalar_dyad(op, x, y, cfg_of(c), Span{}));
  }
  return out;
}

TEST(DyadLevelsChild, Digests) {
  if (!in_child()) GTEST_SKIP() << "child only";
  std::string d = all_digests();
  // level reports what the process really runs at, for the parent to check against the level it
  // asked for.
  std::printf("\nlevel=%d\ncount=%zu\n", simd::level(), static_cast<size_t>(std::count(d.begin(), d.end(), '\n')));
  std::printf("--begin--\n%s--end--\n", d.c_str());
  std::fflush(stdout);
}

std::map<std::string, std::string> lines_of(const std::string& out) {
  std::map<std::string, std::string> m;
  // Without both markers the map stays empty, and the caller's check on its size fails. The 10 is
  // the length of the first marker with its newline.
  size_t b = out.find("--begin--\n"), e = out.find("--end--");
  if (b == std::string::npos || e == std::string::npos) return m;
  std::string body = out.substr(b + 10, e - b - 10);
  size_t p = 0;
  while (p < body.size()) {
    size_t q = body.find('\n', p);
    std::string line = body.substr(p, q - p);
    size_t eq = line.find('=');
    m[line.substr(0, eq)] = line.substr(eq + 1);
    p = q + 1;
  }
  return m;
}

TEST(DyadLevels, EveryLevelGivesTheSameBits) {
  if (in_child()) GTEST_SKIP();
  const int detected = simd::detected();
  const char* names[] = {"baseline", "v2", "v3", "v4"};
  std::map<std::string, std::string> base;
  int compared = 0;
  // Level 0 must come first, as the others are compared with its map.
  for (int l = 0; l < 4; ++l) {
    if (l > detected) {
      std::printf("level %s skipped: this processor lacks it\n", names[l]);
      continue;
    }
    // The level is pinned through the environment of a new process, so each one gets its own
    // child. The thread count is fixed as well, so that the levels run under equal conditions.
    auto r = run_child("DyadLevelsChild.Digests", {{"RIZEDA_ZIV_IDARO", names[l]}, {"RARARE_THREADS", "4"}});
    ASSERT_EQ(r.status, 0) << names[l] << "\n" << r.out.substr(0, 2000);
    // A child that ignored the variable would only repeat another level, and its digests would
    // agree without showing anything.
    EXPECT_EQ(child_value(r.out, "level"), std::to_string(l));
    auto m = lines_of(r.out);
    ASSERT_GT(m.size(), 10000u) << names[l];
    if (l == 0) {
      base = m;
      continue;
    }
    ++compared;
    int shown = 0;
    for (const auto& [k, v] : base) {
      auto it = m.find(k);
      std::string got = it == m.end() ? "<missing>" : it->second;
      // shown counts mismatches alone, so at most 20 are printed for a level however many there
      // are.
      if (got != v && shown++ < 20) ADD_FAILURE() << names[l] << ": " << k << ": " << got << " vs baseline " << v;
    }
    // The loop above goes over the baseline's names, so names that only the other level has show
    // up here.
    EXPECT_EQ(m.size(), base.size());
  }
  if (compared == 0) GTEST_SKIP() << "no vector level on this processor";
}

// ---- a chunk that would read past a side

TEST(DyadLevels, ReadingPastASideIsAnInternalError) {
  Vec<double> fl = make_vec<double>(40);
  Vec<int64_t> in = make_vec<int64_t>(40);
  Vec<Complex> zs = make_vec<Complex>(40);
  using F = bool (*)(const KArgs&, size_t, double*, size_t, KSlot*);
  using I = bool (*)(const KArgs&, size_t, int64_t*, size_t);
  using CF = bool (*)(const CmpArgs&, size_t, uint8_t*, size_t);
  F fs[] = {portable::dyad_f64_chunk, v2::dyad_f64_chunk, v3::dyad_f64_chunk, v4::dyad_f64_chunk};
  I is[] = {portable::dyad_i64_chunk, v2::dyad_i64_chunk, v3::dyad_i64_chunk, v4::dyad_i64_chunk};
  CF cfs[] = {portable::compare_f64_chunk, v2::compare_f64_chunk, v3::compare_f64_chunk, v4::compare_f64_chunk};
  CF cis[] = {portable::compare_i64_chunk, v2::compare_i64_chunk, v3::compare_i64_chunk, v4::compare_i64_chunk};
  struct Case {
    const char* what;
    // elems stays null in the table and is filled in per element type below. With offset 0, output
    // i reads element i / rep: rep 4 with 10 elements serves outputs 0 to 39, and 9 elements fall
    // short at output 36.
    KSide x, y;
    size_t first, n;
    bool fits;
  };
  // In the late chunk first + n = 41, so its last output, 40, needs an element past index 39. With
  // the huge offset, SIZE_MAX - 2 + 7 wraps round to 4, so a bounds check on that plain sum would
  // let it pass. An empty chunk reads nothing and fits wherever it starts.
  const Case cases[] = {
      {"exact fit", {nullptr, 0, 1, 40}, {nullptr, 0, 1, 40}, 0, 40, true},
      {"one past the left", {nullptr, 1, 1, 40}, {nullptr, 0, 1, 40}, 0, 40, false},
      {"one past the right", {nullptr, 0, 1, 40}, {nullptr, 0, 1, 39}, 0, 40, false},
      {"a late chunk", {nullptr, 0, 1, 40}, {nullptr, 0, 1, 40}, 30, 11, false},
      {"repeated left", {nullptr, 0, 4, 10}, {nullptr, 0, 1, 40}, 0, 40, true},
      {"repeated left, one short", {nullptr, 0, 4, 9}, {nullptr, 0, 1, 40}, 0, 40, false},
      {"a repeat of 0", {nullptr, 0, 0, 40}, {nullptr, 0, 1, 40}, 0, 40, false},
      {"a huge offset", {nullptr, SIZE_MAX - 2, 1, 40}, {nullptr, 0, 1, 40}, 0, 8, false},
      {"an empty chunk past the end", {nullptr, 50, 1, 40}, {nullptr, 0, 1, 40}, 60, 0, true},
  };
  // The drivers take Data instead of a pointer and a length, so the short side has to be really
  // cut to len elements.
  auto slice = [](const auto& v, size_t len) {
    using T = typename std::decay_t<decltype(v)>::value_type;
    return Data::from_vec<T>(Vec<T>(v.begin(), v.begin() + len));
  };
  for (const Case& k : cases) {
    for (int l = 0; l < 4; ++l) {
      // A kernel may only be called where the processor has its instructions; elsewhere the call
      // could end the whole process.
      if (!simd::level_supported(static_cast<uint8_t>(l))) continue;
      std::string what = std::string(k.what) + " at level " + std::to_string(l);
      KArgs a;
      a.op = SD::Add;
      a.x = k.x;
      a.y = k.y;
      a.x.elems = a.y.elems = fl.data();
      Vec<double> out = make_vec<double>(64);
      // The direct float call is made for fitting cases; refusal is checked through
      // float_dyad_data below.
      if (k.fits) {
        EXPECT_TRUE(fs[l](a, k.first, out.data(), k.n, nullptr)) << what;
      }
      KArgs ai = a;
      ai.lt = ai.rt = Lane::I64;
      ai.x.elems = ai.y.elems = in.data();
      Vec<int64_t> iout = make_vec<int64_t>(64);
      EXPECT_EQ(is[l](ai, k.first, iout.data(), k.n), k.fits) << what;
      CmpArgs ca;
      ca.op = SD::Lt;
      ca.x = a.x;
      ca.y = a.y;
      Vec<uint8_t> bout = make_vec<uint8_t>(64);
      EXPECT_EQ(cfs[l](ca, k.first, bout.data(), k.n), k.fits) << what;
      ca.lt = ca.rt = Lane::I64;
      ca.x.elems = ca.y.elems = in.data();
      EXPECT_EQ(cis[l](ca, k.first, bout.data(), k.n), k.fits) << what;
    }
    // The drivers turn the kernels' refusal into the Internal error (and the
    // integer driver into no value); they start at output 0.
    if (k.fits || k.first != 0) continue;
    size_t n = k.n;
    const std::string msg = "an element kernel was asked to read past the end of an argument";
    auto r = float_dyad_data(SD::Add, slice(fl, k.x.len), k.x.off, k.x.rep, slice(fl, k.y.len), k.y.rep, n, Tol{},
                             Span{3, 5});
    ASSERT_FALSE(r.has_value()) << k.what;
    EXPECT_EQ(r.error().kind, ErrorKind::Internal) << k.what;
    EXPECT_EQ(r.error().msg, msg) << k.what;
    auto z = complex_dyad_data(SD::Mul, slice(zs, k.x.len), k.x.off, k.x.rep, slice(zs, k.y.len), k.y.rep, n, Tol{},
                               Span{3, 5});
    ASSERT_FALSE(z.has_value()) << k.what;
    EXPECT_EQ(z.error().msg, msg) << k.what;
    EXPECT_FALSE(int_dyad_data(SD::Add, slice(in, k.x.len), k.x.off, k.x.rep, slice(in, k.y.len), k.y.rep, n))
        << k.what;
  }
}

}  // namespace
}  // namespace rarare::verb
