// The whole-list routes of complex arithmetic, magnitude and equality, and of
// Boolean logic, at every level the processor has, against their element
// functions one element at a time: random data with NaN, infinities in
// either part, signed zeros, products that overflow, tiny values and zero
// divisors, over the plain, held and repeated layouts, at lengths around
// every vector width and past the parallel threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "array/array.h"
#include "par/simd.h"
#include "verb/scalar/compare.h"
#include "verb/scalar/drivers.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {
namespace {

using SD = ScalarDyad;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Lengths one below and one above a power of two leave tails of different sizes after the full
// vectors. The last length is the one meant to reach the parallel path.
const size_t kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 129, 1000, 300001};

// Six of the fourteen draws are special and the rest are ordinary. 1e300 makes products overflow
// and 1e-310 is subnormal.
double part(std::mt19937_64& g) {
  switch (g() % 14) {
    case 0: return std::nan("");
    case 1: return g() % 2 ? kInf : -kInf;
    case 2: return g() % 2 ? 0.0 : -0.0;
    case 3: return (g() % 2 ? 1 : -1) * 1e300;
    case 4: return (g() % 2 ? 1 : -1) * 1e-310;
    // The cast to a signed type must come before the subtraction, or draws below 3 would wrap to
    // huge unsigned values. The result is an integer from -3 to 3, so exact zeros and equal values
    // turn up often.
    case 5: return static_cast<double>(static_cast<int64_t>(g() % 7) - 3);
    default: return std::uniform_real_distribution<double>(-1e3, 1e3)(g);
  }
}

// Mostly ordinary numbers, so that chunks both with and without specials occur.
Complex number(std::mt19937_64& g, bool odd) {
  // Without odd, all numbers are ordinary; with it, about one in eight takes both parts from
  // part(). One ordinary number in five is purely real. The braces fix left-to-right evaluation,
  // so the order of draws is defined.
  if (!odd || g() % 8) {
    std::uniform_real_distribution<double> u(-1e3, 1e3);
    return {u(g), g() % 5 ? u(g) : 0.0};
  }
  return {part(g), part(g)};
}

Data complexes(size_t n, std::mt19937_64& g, bool odd) {
  Vec<Complex> v = make_vec<Complex>(n);
  for (auto& z : v) z = number(g, odd);
  return Data::from_vec<Complex>(std::move(v));
}

// Comparing the bytes tells 0.0 from -0.0. NaNs match each other whatever their sign or payload,
// since those may differ between vector and scalar code.
bool same_bits(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A layout: output k reads x[k / xrep] and y[k / yrep].
struct Layout {
  const char* name;
  size_t xlen, xrep, ylen, yrep;
};
std::vector<Layout> layouts(size_t n) {
  // The repeated layouts round n up to a multiple of three: n = 7 gives m = 3 and 9 outputs.
  // Callers must therefore recompute the output count from the layout rather than use n.
  const size_t m = (n + 2) / 3;
  return {{"rows", n, 1, n, 1}, {"left held", 1, n, n, 1}, {"right held", n, 1, 1, n}, {"left repeated", m, 3, 3 * m, 1},
          {"right repeated", 3 * m, 1, m, 3}};
}

Tol tol_of(bool j) {
  Tol t = Tol::for_run(j ? kJTolerance : kAplTolerance, !j, FloorRule::Shift);
  return t;
}

template <class Body>
void at_every_level(Body body) {
  // The level is shared by the whole process, so it is saved here and put back after the loop;
  // otherwise later tests would run at whichever level came last. A failed ASSERT inside body
  // returns only from that lambda, so the restore is still reached.
  const uint8_t saved = simd::level();
  for (uint8_t level = 0; level <= simd::detected(); ++level) {
    simd::LEVEL.store(level);
    body(level);
  }
  simd::LEVEL.store(saved);
}

// body(level, layout, n) for every level, length and layout of n outputs.
template <class Body>
void each_layout(Body body) {
  at_every_level([&](uint8_t level) {
    for (size_t n0 : kLengths)
      for (const Layout& l : layouts(n0)) body(level, l, std::max(l.xlen * l.xrep, l.ylen * l.yrep));
  });
}

TEST(ComplexRoutes, ArithmeticMatchesTheCheckedElementFunction) {
  // The fixed seed makes each run draw the same data, so a reported position can be reproduced.
  std::mt19937_64 g(71);
  each_layout([&](uint8_t level, const Layout& l, size_t n) {
    for (bool odd : {false, true}) {
      Data x0 = complexes(l.xlen, g, odd), y = complexes(l.ylen, g, odd);
      // A float side beside a complex one, too.
      Vec<double> reals = make_vec<double>(l.xlen);
      for (auto& v : reals) v = odd ? part(g) : double(g() % 2001) - 1000;
      // The list holds the complex left side and a float one, so each operation also runs with
      // mixed element types. The vector can be moved from because it is built afresh for each
      // value of odd.
      for (const Data& x : {x0, Data::from_vec<double>(std::move(reals))})
      for (SD op : {SD::Add, SD::Sub, SD::Mul, SD::DivJ, SD::DivApl})
        for (bool j : {true, false}) {
          const Tol tol = tol_of(j);
          const std::string what = std::to_string(level) + " " + l.name + " " + std::to_string(n) + " " +
                                   std::string(dyad_variant_name(op)) + (j ? " J" : " APL") + (odd ? " odd" : "") +
                                   (x.dtype() == DType::F64 ? " float" : "");
          auto got = complex_dyad_data(op, x, 0, l.xrep, y, l.yrep, n, tol, Span{});
          // The scratch vector is declared outside the call because the borrowed view may point
          // into it, and so it has to live as long as xs.
          Vec<Complex> scratch;
          auto xs = borrow_cx(x, scratch);
          auto ys = y.as_span<Complex>();
          std::optional<Error> err;
          size_t k = 0;
          for (; k < n; ++k) {
            // The element function is the reference. The walk stops at its first error, because a
            // whole-list call gives either a complete result or one error.
            auto want = cx_checked(op, xs[k / l.xrep], ys[k / l.yrep], tol, Span{});
            if (!want) {
              err = want.error();
              break;
            }
            // When the whole-list call failed there are no elements to compare, but the walk goes
            // on to find the error it should have reported. If none turns up, the has_value check
            // below fails.
            if (!got) continue;  // its error should be the first one here
            const Complex z = got->as_span<Complex>()[k];
            if (!same_bits(z.re, want->re) || !same_bits(z.im, want->im)) {
              ADD_FAILURE() << what << " at " << k << ": " << z.re << "," << z.im << " vs " << want->re << ","
                            << want->im << " of " << xs[k / l.xrep].re << "," << xs[k / l.xrep].im << " and "
                            << ys[k / l.yrep].re << "," << ys[k / l.yrep].im;
              // Leaving at the first mismatch keeps a single fault from printing up to 300003
              // failures.
              return;
            }
          }
          // Both routes must agree on whether the operation fails at all, and then on the message,
          // which has to be that of the earliest failing element.
          ASSERT_EQ(got.has_value(), !err.has_value()) << what << " at " << k;
          if (err) EXPECT_EQ(got.error().msg, err->msg) << what;
        }
    }
  });
}

TEST(ComplexRoutes, MagnitudeAndEqualityMatchTheElementFunctions) {
  std::mt19937_64 g(72);
  at_every_level([&](uint8_t level) {
    for (size_t n0 : kLengths) {
      Data z = complexes(n0, g, true);
      auto got = scalar_monad(ScalarMonad::Abs, Array::make(Shape::list(n0), z), ScalarCfg{}, Span{});
      ASSERT_TRUE(got.has_value());
      // The magnitude of complex data comes back as real doubles, which the typed read below
      // relies on.
      ASSERT_EQ(got->dtype(), DType::F64);
      for (size_t k = 0; k < n0; ++k)
        ASSERT_TRUE(same_bits(got->elems<double>()[k], cx_magnitude(z.as_span<Complex>()[k])))
            << int(level) << " " << n0 << " at " << k;
      for (const Layout& l : layouts(n0)) {
        const size_t n = std::max(l.xlen * l.xrep, l.ylen * l.yrep);
        Data x = complexes(l.xlen, g, true), y = complexes(l.ylen, g, true);
        // Near pairs, so that the tolerance decides some.
        if (l.xlen == l.ylen) {
          auto ys = y.to_mut<Complex>();
          auto xs = x.as_span<Complex>();
          // Every second element of y becomes a copy of x with its real part stretched by 0 to
          // 4e-14. At k = 2 the factor is 1 + 2e-14, and at k = 10 it is exactly 1. Unrelated
          // random pairs would almost never fall close enough for the tolerance to matter.
          for (size_t k = 0; k < ys.size(); k += 2) ys[k] = {xs[k].re * (1 + 1e-14 * double(k % 5)), xs[k].im};
        }
        // A float side beside a complex one.
        Vec<double> reals = make_vec<double>(l.ylen);
        for (auto& v : reals) v = part(g);
        Data yr = Data::from_vec<double>(std::move(reals));
        // Inequality is checked as the exact negation of the element function's equality, for NaN
        // as well. The float right side goes through borrow_cx so that the reference sees complex
        // values.
        for (SD op : {SD::Eq, SD::Ne})
          for (bool j : {true, false})
            for (const Data* side : {&y, &yr}) {
              const Tol tol = tol_of(j);
              auto r = compare_data(op, x, 0, l.xrep, *side, l.yrep, n, tol, !j, true, Span{});
              ASSERT_TRUE(r.has_value());
              auto bits = r->as_span<uint8_t>();
              Vec<Complex> scratch;
              auto ys = borrow_cx(*side, scratch);
              auto xs = x.as_span<Complex>();
              for (size_t k = 0; k < n; ++k) {
                const bool eq = cx_equal(tol, xs[k / l.xrep], ys[k / l.yrep]);
                ASSERT_EQ(bits[k], uint8_t(op == SD::Eq ? eq : !eq))
                    << int(level) << " " << l.name << " " << n << " at " << k << (j ? " J" : " APL");
              }
            }
      }
    }
  });
}

TEST(BooleanRoutes, LogicMatchesTheTruthTables) {
  std::mt19937_64 g(73);
  each_layout([&](uint8_t level, const Layout& l, size_t n) {
    // The left side gets one extra element because it is read from index 1. In the held layout the
    // value used is then xs[1], so a route that ignores the offset will disagree whenever the two
    // elements differ.
    Vec<uint8_t> xv = make_vec<uint8_t>(l.xlen + 1), yv = make_vec<uint8_t>(l.ylen);
    for (auto& b : xv) b = g() % 2;
    for (auto& b : yv) b = g() % 2;
    Data x = Data::from_vec<uint8_t>(std::move(xv)), y = Data::from_vec<uint8_t>(std::move(yv));
    for (BoolLogic op : {BoolLogic::And, BoolLogic::Or, BoolLogic::Nand, BoolLogic::Nor}) {
      // The left side read from its second element on.
      Data r = bool_logic_data(op, x, 1, l.xrep, y, l.yrep, n);
      ASSERT_EQ(r.dtype(), DType::Bool);
      ASSERT_EQ(r.len(), n);
      auto xs = x.as_span<uint8_t>(), ys = y.as_span<uint8_t>(), rs = r.as_span<uint8_t>();
      for (size_t k = 0; k < n; ++k) {
        const bool a = xs[1 + k / l.xrep], b = ys[k / l.yrep];
        // The final branch of the chain is Nor, so a new BoolLogic value added to the loop would
        // need its own case here.
        const bool want = op == BoolLogic::And ? a && b : op == BoolLogic::Or ? a || b
                          : op == BoolLogic::Nand ? !(a && b) : !(a || b);
        // Comparing as bytes requires each result to be exactly 0 or 1; another nonzero byte would
        // fail even though it reads as true.
        ASSERT_EQ(rs[k], uint8_t(want)) << int(level) << " " << l.name << " " << n << " op " << int(op) << " at " << k;
      }
    }
  });
}

}  // namespace
}  // namespace rarare::verb
