// The whole-array routes of base value, antibase and polynomial evaluation
// beside the cell routes they stand for: the same type and bits for every
// cell, and none where a cell overflows or has no value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "verb/math/poly.h"
#include "verb/text/base.h"

using namespace rarare;
using namespace rarare::verb;

namespace {

// Checks decode_rows, encode_atoms and poly_atoms, which answer for a whole array at once, against
// decode, encode and poly_eval called one cell at a time. by_cells gathers the cell answers as
// type and bits, and same compares them with the whole answer; the encode test does its own
// comparison. A whole-array call may also decline by returning an empty optional, and the tests
// pin down inputs where it must answer and where it must not. All random inputs come from one
// shared generator, so the data a test gets depends on the draws made before it.
const Span kSpan{0, 1};
constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();

// Comparing representations rather than values tells 0.0 from -0.0 and lets a NaN equal a NaN with
// the same bits, which == on doubles would not.
uint64_t bits(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// Element i of a Boolean, integer or float array, as its type and bits.
std::pair<DType, uint64_t> elem(const Array& a, size_t i) {
  // The type is half of the answer, so a Boolean 1 and an integer 1 do not match.
  switch (a.dtype()) {
    case DType::Bool: return {DType::Bool, a.elems<uint8_t>()[i]};
    case DType::I64: return {DType::I64, static_cast<uint64_t>(a.elems<int64_t>()[i])};
    case DType::F64: return {DType::F64, bits(a.elems<double>()[i])};
    default: return {a.dtype(), 0};
  }
}

// An empty shape makes a scalar here, so ints({10}, {}) has rank 0 while ints({10}, {1}) is a list
// of one.
Array ints(std::vector<int64_t> v, std::vector<Dim> shape) {
  return Array::from_vec<int64_t>(Vec<int64_t>(v.begin(), v.end()), Shape::from(std::move(shape)));
}
Array floats(std::vector<double> v, std::vector<Dim> shape) {
  return Array::from_vec<double>(Vec<double>(v.begin(), v.end()), Shape::from(std::move(shape)));
}
Array booleans(std::vector<uint8_t> v, std::vector<Dim> shape) {
  return Array::from_vec<uint8_t>(Vec<uint8_t>(v.begin(), v.end()), Shape::from(std::move(shape)));
}

// The fixed seed makes a full run repeatable. Adding, removing or reordering draws changes the
// inputs of every later test.
std::mt19937_64 rng(11);

int64_t any_int(int kind) {
  static const int64_t edge[] = {kMin, kMin + 1, -1, 0, 1, 2, kMax - 1, kMax, int64_t(1) << 62, 3037000499};
  switch (kind) {
    // Kind 0 stays within -12..12, which is what lets the decode test promise that short rows
    // cannot overflow. Kind 1 picks from the edge values and other kinds take all 64 bits.
    case 0: return static_cast<int64_t>(rng() % 25) - 12;
    case 1: return edge[rng() % 10];
    default: return static_cast<int64_t>(rng());
  }
}

double any_float() {
  static const double special[] = {0.0, -0.0, 1.0, -1.0, 2.5, INFINITY, -INFINITY, NAN, 1e300, -1e300, 1e-320, 3.0};
  if (rng() % 3 == 0) return special[rng() % 12];
  // Whole numbers from -1000 to 999 divided by 128 are exact doubles, from -7.8125 to 7.8046875.
  return std::ldexp(static_cast<double>(rng() % 2000) - 1000.0, -7);
}

// The cells' answers, or none when a cell fails or the cells have two types.
template <class Cell>
std::optional<std::vector<std::pair<DType, uint64_t>>> by_cells(size_t n, Cell cell) {
  // With n = 0 the result is an empty list, not none: none is kept for a failed cell or mixed
  // types.
  std::vector<std::pair<DType, uint64_t>> out;
  for (size_t i = 0; i < n; ++i) {
    Result<Array> r = cell(i);
    if (!r) return std::nullopt;
    // Only element 0 is read, so this suits cell routes whose answer is a single atom.
    out.push_back(elem(*r, 0));
    // A whole array has one element type, so cells that answer partly in integers and partly in
    // floats have no whole-array counterpart.
    if (out.back().first != out.front().first) return std::nullopt;
  }
  return out;
}

// The route beside the cells: equal where it answers; it answers where asked.
void same(const std::optional<Array>& whole, const std::optional<std::vector<std::pair<DType, uint64_t>>>& cells,
          bool must_answer, const std::string& what) {
  // ASSERT leaves this helper only, not the test that called it, so a failing comparison does not
  // stop the remaining combinations.
  if (must_answer) {
    ASSERT_TRUE(whole.has_value()) << what;
  }
  // Declining is allowed unless must_answer is set; the opposite case, an answer where the cells
  // have none, fails on the next check.
  if (!whole) return;
  ASSERT_TRUE(cells.has_value()) << what << ": the route answered where a cell fails";
  ASSERT_EQ(whole->count(), cells->size()) << what;
  for (size_t i = 0; i < cells->size(); ++i) ASSERT_EQ(elem(*whole, i), (*cells)[i]) << what << " at " << i;
}

// Copies row r, elements r * cols up to (r + 1) * cols, into a list of the same type. Types other
// than Boolean and integer are read as doubles, so y must be one of the three.
Array row_of(const Array& y, size_t r, size_t cols) {
  switch (y.dtype()) {
    case DType::Bool: {
      auto s = y.elems<uint8_t>().subspan(r * cols, cols);
      return booleans({s.begin(), s.end()}, {Dim(cols)});
    }
    case DType::I64: {
      auto s = y.elems<int64_t>().subspan(r * cols, cols);
      return ints({s.begin(), s.end()}, {Dim(cols)});
    }
    default: {
      auto s = y.elems<double>().subspan(r * cols, cols);
      return floats({s.begin(), s.end()}, {Dim(cols)});
    }
  }
}

// Kinds 0 to 2 are the integer ranges of any_int, 3 is Boolean and 4 is float. All three vectors
// are filled whatever the kind, though just one is used.
Array digits_table(int kind, size_t rows, size_t cols) {
  std::vector<int64_t> v(rows * cols);
  std::vector<double> f(rows * cols);
  std::vector<uint8_t> b(rows * cols);
  for (size_t i = 0; i < v.size(); ++i) v[i] = any_int(kind), f[i] = any_float(), b[i] = rng() & 1;
  const std::vector<Dim> shape{Dim(rows), Dim(cols)};
  if (kind == 3) return booleans(b, shape);
  if (kind == 4) return floats(f, shape);
  return ints(v, shape);
}

// Gives the left arguments to try: none at all, integer scalars, one list per type with a radix
// for each column, and a fractional scalar. The lists are drawn anew on each call.
std::vector<std::optional<Array>> radix_forms(size_t cols) {
  std::vector<std::optional<Array>> out{std::nullopt};
  for (int64_t r : std::vector<int64_t>{10, 2, 0, 1, -1, -3, int64_t(1) << 62}) out.push_back(ints({r}, {}));
  std::vector<int64_t> mixed(cols), wide(cols);
  std::vector<double> fl(cols);
  std::vector<uint8_t> bo(cols);
  // mixed holds multiples of 3 from -36 to 36; wide runs from -2^40 to 2^40 - 1, so a product of a
  // few of its radices can pass 64 bits.
  for (size_t i = 0; i < cols; ++i)
    mixed[i] = any_int(0) * 3, wide[i] = static_cast<int64_t>(rng() % (uint64_t(1) << 41)) - (int64_t(1) << 40),
    fl[i] = any_float(), bo[i] = rng() & 1;
  out.push_back(ints(mixed, {Dim(cols)}));
  out.push_back(ints(wide, {Dim(cols)}));
  out.push_back(floats(fl, {Dim(cols)}));
  out.push_back(booleans(bo, {Dim(cols)}));
  out.push_back(floats({0.5}, {}));
  return out;
}

}  // namespace

TEST(NumberRows, DecodeRowsMatchTheCells) {
  for (size_t cols : {1, 2, 3, 8, 40, 63, 64, 65}) {
    for (int kind = 0; kind < 5; ++kind) {
      const Array y = digits_table(kind, 9, cols);
      for (const auto& x : radix_forms(cols)) {
        for (bool by_smaller : {true, false}) {
          const Array* xp = x ? &*x : nullptr;
          auto cells = by_cells(9, [&](size_t r) { return decode(xp, row_of(y, r, cols), by_smaller, false, kSpan); });
          // Small integers in small radices never overflow: the route must answer.
          const bool small = kind == 0 && cols <= 8 && (!x || (x->dtype() == DType::I64 && x->rank() == 0 &&
                                                               std::abs(x->elems<int64_t>()[0]) <= 10));
          // For the small case the bound is 12 * 11111111 = 133333332: eight digits of size 12 in
          // radix 10. Boolean rows without a radix must be answered up to 62 columns; elsewhere
          // the route may decline but must not disagree.
          same(decode_rows(xp, y, by_smaller, false), cells, small || (kind == 3 && cols <= 62 && !x),
               "cols " + std::to_string(cols) + " kind " + std::to_string(kind));
        }
      }
    }
  }
}

TEST(NumberRows, DecodeRowsDecline) {
  const Array y = ints({1, 2, 3, 4, 5, 6}, {2, 3});
  const Array two = ints({10, 10}, {2}), one = ints({10}, {1}), ones = floats({1, 1}, {2}), base2 = ints({2}, {});
  EXPECT_FALSE(decode_rows(nullptr, ints({1, 2, 3}, {3}), true, false));                        // no frame
  EXPECT_FALSE(decode_rows(&two, y, true, false));                                                // counts differ
  EXPECT_FALSE(decode_rows(&one, y, true, false));                                                // one radix, a list
  EXPECT_FALSE(decode_rows(nullptr, ints({}, {2, 0}), true, false));                             // empty rows
  // With radix 1 the sum is infinity plus minus infinity, a NaN that neither digit was.
  EXPECT_FALSE(decode_rows(&ones, floats({INFINITY, -INFINITY}, {1, 2}), true, false));         // no value
  EXPECT_FALSE(decode_rows(&base2, ints({kMax, 1}, {1, 2}), true, false));                      // past 64 bits
  const Array clock = ints({24, 60, 60}, {3});
  auto r = decode_rows(&clock, y, true, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dtype(), DType::I64);
  // The weights of 24 60 60 are 3600, 60 and 1, so row 4 5 6 gives 14400 + 300 + 6 = 14706. The
  // leading 24 does not enter the value.
  EXPECT_EQ(r->elems<int64_t>()[1], 4 * 3600 + 5 * 60 + 6);
}

TEST(NumberRows, EncodeAtomsMatchTheCells) {
  const std::vector<std::vector<int64_t>> radix_lists{{10, 10, 10, 10, 10, 10, 10, 10}, {2, 2, 2}, {0, 10}, {10, 0},
                                                       {-2, -2}, {0, -1}, {-1}, {7, 0, -7}, {24, 60, 60},
                                                       {int64_t(1) << 62, 3}, {1, 1}, {kMin, kMax}};
  for (const auto& rl : radix_lists) {
    for (bool scalar : {false, true}) {
      // A scalar radix needs a list of one element, so {-1} is the one list tried both ways.
      if (scalar && rl.size() != 1) continue;
      const Array x = scalar ? ints(rl, {}) : ints(rl, {Dim(rl.size())});
      for (int kind = 0; kind < 3; ++kind) {
        std::vector<int64_t> v(60);
        for (auto& e : v) e = any_int(kind);
        const Array y = ints(v, {6, 10});
        auto whole = encode_atoms(x, y);
        // Becomes false once a cell answers in a type other than integer; the whole route then has
        // to decline.
        bool all_ok = true;
        for (size_t k = 0; k < v.size(); ++k) {
          auto cell = encode(x, ints({v[k]}, {}), true, kSpan, 1e-14);
          ASSERT_TRUE(cell.has_value());
          if (cell->dtype() != DType::I64) {
            all_ok = false;
            continue;
          }
          if (!whole) continue;
          // The digits of atom k lie together, so the radix axis comes last: with three radices,
          // atom 2 owns elements 6, 7 and 8.
          for (size_t i = 0; i < x.count(); ++i)
            ASSERT_EQ(whole->elems<int64_t>()[k * x.count() + i], cell->elems<int64_t>()[i]) << k << " " << i;
        }
        // Stricter than same: the route must answer exactly when every cell stays integer, so a
        // needless decline fails too.
        EXPECT_EQ(whole.has_value(), all_ok);
        if (whole) {
          std::vector<Dim> want{6, 10};
          // A list adds its length as a last axis, 24 60 60 giving shape 6 10 3, while a scalar
          // leaves shape 6 10.
          if (!scalar) want.push_back(rl.size());
          EXPECT_EQ(whole->shape, Shape::from(want));
        }
      }
    }
  }
  EXPECT_FALSE(encode_atoms(ints({}, {0}), ints({5}, {1})));
  EXPECT_FALSE(encode_atoms(floats({10}, {1}), ints({5}, {1})));
}

TEST(NumberRows, PolyAtomsMatchTheCells) {
  for (int ck = 0; ck < 4; ++ck) {
    for (int yk = 0; yk < 4; ++yk) {
      for (size_t m : {0, 1, 2, 6, 30}) {
        auto make = [&](int kind, size_t n, std::vector<Dim> shape) {
          std::vector<double> f(n);
          std::vector<int64_t> v(n);
          std::vector<uint8_t> b(n);
          // Kind 1 draws small integers and kind 2 edge values; kinds 0 and 3 use the float and
          // Boolean vectors instead.
          for (size_t i = 0; i < n; ++i) f[i] = any_float(), v[i] = any_int(kind == 1 ? 0 : 1), b[i] = rng() & 1;
          if (kind == 0) return floats(f, shape);
          if (kind == 3) return booleans(b, shape);
          return ints(v, shape);
        };
        const Array c = make(ck, m, {Dim(m)});
        const Array y = make(yk, 40, {4, 10});
        auto cells = by_cells(40, [&](size_t i) {
          // Rebuilds point i as a scalar of its own type, so poly_eval sees the same type as the
          // whole array has. p is set and read for floats alone.
          const auto [t, b] = elem(y, i);
          double p;
          if (t == DType::F64) std::memcpy(&p, &b, sizeof p);
          Array atom = t == DType::F64   ? floats({p}, {})
                       : t == DType::I64 ? ints({static_cast<int64_t>(b)}, {})
                                         : booleans({static_cast<uint8_t>(b)}, {});
          return poly_eval(c, atom, kSpan);
        });
        auto whole = poly_atoms(c, y);
        // Passing cells.has_value() makes the test two-way: the route must answer when the cells
        // agree on one type, and must decline otherwise.
        same(whole, cells, cells.has_value(), "coefficients " + std::to_string(ck) + " points " + std::to_string(yk));
        if (whole) {
          EXPECT_EQ(whole->shape, y.shape);
        }
      }
    }
  }
  // A NaN without a NaN argument: the cell route reports it.
  EXPECT_FALSE(poly_atoms(floats({INFINITY, -INFINITY}, {2}), floats({1.0, 2.0}, {2})));
  // Scalar points are declined; the route wants an array with at least one axis.
  EXPECT_FALSE(poly_atoms(floats({1.0}, {1}), floats({1.0}, {})));
}
