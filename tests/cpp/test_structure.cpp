// The structural primitives: index generators, ends, reverse and rotate, reshape, take and drop,
// catenation, lamination, catalogue, raze-in, copy, transposes, shift, indices and steps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "array/array.h"
#include "verb/core/fills.h"
#include "verb/structure/structure.h"

using namespace rarare;
using namespace rarare::verb;

namespace {

// The span handed to calls throughout the tests. err compares an error's span with this one, so a
// primitive that drops or replaces the span it was given fails even when its kind and message are
// right.
const Span kSpan{2, 5};
// The two nearness rules for reading a float as a whole number; the tests pass kJ for J behaviour
// and kApl for APL behaviour. With kJ, 3.0000000000001 is read as 3 and 1.5 is refused; with kApl,
// 2.99999999999 is read as 3 and 1.001 is refused.
const NearInt kJ = NearInt::relative();
const NearInt kApl = NearInt::absolute();

// Leaving out the shape means a list, so ints({}) is an empty list and ints({3}) a list of one
// item. A scalar can't be made this way, which is why i64 exists. With a shape, the number of
// values has to equal the product of its lengths.
Array ints(std::initializer_list<int64_t> v, std::initializer_list<Dim> shape = {}) {
  Vec<int64_t> d(v.begin(), v.end());
  if (shape.size() == 0) return Array::from_i64(std::move(d));
  return Array::from_vec<int64_t>(std::move(d), Shape(shape));
}
Array floats(std::initializer_list<double> v) { return Array::from_f64(Vec<double>(v.begin(), v.end())); }
Array chars(std::u32string_view s) { return Array::from_chars(Vec<char32_t>(s.begin(), s.end())); }
// Follows the same convention as ints: an empty shape gives a list of boxes, not a scalar. A
// single scalar box is made with Array::boxed instead, and several tests depend on the difference
// in rank.
Array boxes(std::vector<Array> items, std::vector<Dim> shape = {}) {
  Vec<Array> v(items.begin(), items.end());
  if (shape.empty()) return Array::from_vec<Array>(std::move(v));
  return Array::from_vec<Array>(std::move(v), Shape{std::span<const Dim>(shape)});
}
Array i64(int64_t x) { return Array::scalar_i64(x); }
// The data holds no elements, so the shape must contain a zero length, as in 0 3 or 0 100000
// 100000.
Array empty_ints(std::initializer_list<Dim> shape) { return Array::make(Shape(shape), Data::empty(DType::I64)); }

// Converts to row-major order first, so a column-major view is compared by its logical order and
// not by how its storage lies. Elements that can't be read as integers give the single value -999,
// which no expectation uses, so the comparison fails instead of crashing. The shape is not part of
// the result and has to be checked through dims.
std::vector<int64_t> vals(const Array& a) {
  auto v = a.to_row_major().to_i64_vec();
  return v ? std::vector<int64_t>(v->begin(), v->end()) : std::vector<int64_t>{-999};
}
std::vector<Dim> dims(const Array& a) { return a.shape.to_vec(); }
// Holds the row-major array in a named local so that it outlives the reads through s. As with
// vals, the shape is lost: a scalar character and a one-item list give the same text.
std::u32string text(const Array& a) {
  const Array r = a.to_row_major();
  auto s = r.elems<char32_t>();
  return std::u32string(s.begin(), s.end());
}

// The array built from integers in any element type (boxes hold integer scalars).
Array typed(DType t, std::vector<int64_t> v, std::vector<Dim> shape) {
  Shape s{std::span<const Dim>(shape)};
  // T appears in no parameter of the lambda, so it can't be deduced; each case names it through
  // the explicit template operator() call. The converter f maps one integer to one element, which
  // lets a test write its arguments and its expected result as the same integers for every type.
  auto make = [&]<class T>(auto f) {
    Vec<T> out;
    for (int64_t x : v) out.push_back(f(x));
    return Array::from_vec<T>(std::move(out), s);
  };
  switch (t) {
    // Keeps the low bit only, so 1 2 3 4 5 6 becomes 1 0 1 0 1 0. Different integers can therefore
    // become equal Bool elements: 1 2 3 and 3 2 1 both give 1 0 1, whereas swapping the rows of
    // the 2 by 3 table does change its values.
    case DType::Bool: return make.template operator()<uint8_t>([](int64_t x) { return uint8_t(x & 1); });
    case DType::I64: return make.template operator()<int64_t>([](int64_t x) { return x; });
    case DType::Ext: return make.template operator()<BigInt>([](int64_t x) { return BigInt(x); });
    case DType::Rat: return make.template operator()<Rat>([](int64_t x) { return Rat::from_int(BigInt(x)); });
    // The added half keeps the values from being whole, so a path that went through integers would
    // change them. The Complex case below uses an imaginary part of 1 to the same effect.
    case DType::F64: return make.template operator()<double>([](int64_t x) { return x + 0.5; });
    case DType::Complex: return make.template operator()<Complex>([](int64_t x) { return Complex{double(x), 1}; });
    // Counts letters from a, so 1 is b and 3 is d. The integers passed for this type should be
    // small and not negative.
    case DType::Char: return make.template operator()<char32_t>([](int64_t x) { return char32_t(U'a' + x); });
    case DType::Symbol: return make.template operator()<Symbol>([](int64_t x) { return Symbol(uint32_t(x)); });
    case DType::Box: return make.template operator()<Array>([](int64_t x) { return Array::scalar_i64(x); });
  }
  // Reached only when t is none of the cases above. The switch has no default, so a compiler that
  // checks enum switches can point here when a DType is added.
  return Array();
}

// Kept by hand: a new element type needs an entry here as well as a case in typed, or the loops
// over this table will pass without testing it.
constexpr DType kAllTypes[] = {DType::Bool, DType::I64,  DType::Ext,    DType::Rat, DType::F64,
                               DType::Complex, DType::Char, DType::Symbol, DType::Box};

// The value of a result (an empty list after reporting the error).
template <class R>
Array ok(const R& r) {
  // Uses EXPECT because the function must return a value, which ASSERT does not allow. After a
  // failure the test goes on with a default Array, so callers that index into the result often
  // assert its shape or type first. The result is returned by value; binding it to a const
  // reference, as many tests do, keeps that temporary alive to the end of the scope.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().debug());
  return r ? *r : Array();
}
template <class R>
void err(const R& r, ErrorKind k, const std::string& msg) {
  // Stops here when r holds a value, since reading its error would then be invalid. ASSERT leaves
  // this helper only, not the test that called it. R is a template parameter because both array
  // results and vectors of axis counts are checked this way.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, k) << r.error().msg;
  EXPECT_EQ(r.error().msg, msg);
  EXPECT_EQ(r.error().span, std::optional<Span>(kSpan));
}

// Identifies the storage behind an array whatever its element type. Equal ids show that a result
// is a view on the argument's elements, which comparing values can't show.
const void* block(const Array& a) {
  return visit_buf(a.data, [](const auto& b) { return b.block_id(); });
}

}  // namespace

// ---- index generators

TEST(IotaJ, Cases) {
  struct Case { Array y; std::vector<Dim> shape; std::vector<int64_t> v; };
  // A length's sign sets the direction of its axis and its magnitude sets the size. For 2 _3 the
  // shape is 2 3 and each row of 0 to 5 runs backwards, giving 2 1 0 5 4 3; for _2 3 the rows swap
  // places instead. An empty argument gives the scalar 0, since a product of no lengths is 1. In 0
  // 4000000000 the zero length makes the count 0, so the ceiling does not apply.
  const Case cases[] = {
      {i64(3), {3}, {0, 1, 2}},
      {i64(0), {0}, {}},
      {i64(-3), {3}, {2, 1, 0}},
      {ints({2, -3}), {2, 3}, {2, 1, 0, 5, 4, 3}},
      {ints({-2, 3}), {2, 3}, {3, 4, 5, 0, 1, 2}},
      {ints({-2, -3}), {2, 3}, {5, 4, 3, 2, 1, 0}},
      {ints({}), {}, {0}},
      {chars(U""), {}, {0}},
      {Array::scalar_f64(3.0000000000001), {3}, {0, 1, 2}},
      {ints({0, 4000000000}), {0, 4000000000}, {}},
      {ints({2, 0, -2}), {2, 0, 2}, {}},
  };
  for (const Case& c : cases) {
    const Array& r = ok(iota_j(c.y, kJ, kSpan));
    EXPECT_EQ(dims(r), c.shape);
    EXPECT_EQ(vals(r), c.v);
    EXPECT_EQ(r.dtype(), DType::I64);
  }
  // An extended integer argument yields extended integers, whereas the whole float in the table
  // above yields I64.
  Array ext = Array::scalar<BigInt>(BigInt(3));
  const Array& e = ok(iota_j(ext, kJ, kSpan));
  EXPECT_EQ(e.dtype(), DType::Ext);
  EXPECT_EQ(vals(e), (std::vector<int64_t>{0, 1, 2}));
}

TEST(IotaJ, Errors) {
  err(iota_j(ints({1, 2, 3, 4}, {2, 2}), kJ, kSpan), ErrorKind::Rank, "index generator needs a scalar or vector argument");
  err(iota_j(Array::scalar_f64(3.5), kJ, kSpan), ErrorKind::Domain, "index generator needs integer lengths");
  err(iota_j(chars(U"a"), kJ, kSpan), ErrorKind::Domain, "index generator needs integer lengths");
  // 65536 times 65537 is 4295032832, which is 65536 past the ceiling of 4294967296. The message
  // gives the element count and the note gives the shape, so both have to be kept when the limit
  // check changes.
  auto big = iota_j(ints({65536, 65537}), kJ, kSpan);
  err(big, ErrorKind::Limit, "a result of 4295032832 elements is past the 4294967296-element ceiling");
  EXPECT_EQ(big.error().notes, (std::vector<std::string>{"the shape asked for is 65536 65537"}));
  // The count reported is 100000 times 100000, without the last factor of 7: the product is
  // reported at the point where it passes the ceiling.
  err(iota_j(ints({100000, 100000, 7}), kJ, kSpan), ErrorKind::Limit,
      "a result of 10000000000 elements is past the 4294967296-element ceiling");
}

TEST(IotaJ, LargeOddometerMatchesFormula) {
  const Array& r = ok(iota_j(ints({-300, 700}), kJ, kSpan));
  auto v = r.elems<int64_t>();
  ASSERT_EQ(v.size(), 210000u);
  // The positions are the first element, the last of row 0, the first of row 1, one in the middle
  // and the last of all, so both the wrap from row to row and the two ends are covered.
  for (size_t p : {size_t{0}, size_t{699}, size_t{700}, size_t{123456}, size_t{209999}}) {
    const int64_t i = int64_t(p / 700), j = int64_t(p % 700);
    // The first axis is reversed and the second is not, so row i starts at (299 - i) * 700.
    // Position 700 is row 1, column 0 and holds 298 * 700, or 208600; the last position holds 699.
    EXPECT_EQ(v[p], (299 - i) * 700 + j);
  }
}

TEST(IotaApl, Cases) {
  // The second argument is the index origin, so the same length 5 counts from 1 here and from 0 on
  // the next line.
  EXPECT_EQ(vals(ok(iota_apl(i64(5), 1, kApl, kSpan))), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(vals(ok(iota_apl(i64(5), 0, kApl, kSpan))), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(vals(ok(iota_apl(ints({3}), 0, kApl, kSpan))), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(dims(ok(iota_apl(ints({}), 1, kApl, kSpan))), (std::vector<Dim>{0}));
  EXPECT_EQ(vals(ok(iota_apl(Array::scalar_f64(2.99999999999), 0, kApl, kSpan))), (std::vector<int64_t>{0, 1, 2}));
  // Two lengths give a table whose elements are boxed index vectors. Element 5 of the 2 by 3
  // result is at row 1, column 2, which is 2 3 in origin 1; element 1 is 1 2. A one-item list such
  // as 3 above still gives plain integers.
  const Array& b = ok(iota_apl(ints({2, 3}), 1, kApl, kSpan));
  ASSERT_EQ(dims(b), (std::vector<Dim>{2, 3}));
  EXPECT_EQ(vals(b.elems<Array>()[5]), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(vals(b.elems<Array>()[1]), (std::vector<int64_t>{1, 2}));
  const Array& z = ok(iota_apl(ints({2, 0}), 1, kApl, kSpan));
  EXPECT_EQ(dims(z), (std::vector<Dim>{2, 0}));
  EXPECT_EQ(z.dtype(), DType::Box);

  // The rank is checked even though a 1 by 1 table holds a single number; it is not read as a
  // scalar.
  err(iota_apl(ints({3}, {1, 1}), 1, kApl, kSpan), ErrorKind::Rank,
      "the index generator takes a shape, which is a scalar or a vector");
  err(iota_apl(Array::scalar_f64(2.5), 1, kApl, kSpan), ErrorKind::Domain, "index generator needs an integer argument");
  err(iota_apl(i64(-1), 1, kApl, kSpan), ErrorKind::Domain, "index generator needs nonnegative lengths");
  // Unlike the J generator's error for 65536 65537, this one for a single length carries no note
  // about the shape.
  auto big = iota_apl(i64(4294967297), 1, kApl, kSpan);
  err(big, ErrorKind::Limit, "a result of 4294967297 elements is past the 4294967296-element ceiling");
  EXPECT_TRUE(big.error().notes.empty());
  err(iota_apl(ints({65536, 65537}), 1, kApl, kSpan), ErrorKind::Limit,
      "a result of 4295032832 elements is past the 4294967296-element ceiling");
}

TEST(Steps, Cases) {
  // The result runs from the negated argument to the argument in steps of 1, and a negative
  // argument turns the direction round. Zero of either sign gives the single item 0.
  EXPECT_EQ(vals(ok(steps(i64(3), kSpan))), (std::vector<int64_t>{-3, -2, -1, 0, 1, 2, 3}));
  EXPECT_EQ(vals(ok(steps(i64(-3), kSpan))), (std::vector<int64_t>{3, 2, 1, 0, -1, -2, -3}));
  EXPECT_EQ(vals(ok(steps(Array::scalar_f64(-0.0), kSpan))), (std::vector<int64_t>{0}));
  EXPECT_EQ(vals(ok(steps(Array::scalar_bool(true), kSpan))), (std::vector<int64_t>{-1, 0, 1}));
  // A complex number with no imaginary part is accepted and comes back as integers, while 2j1 is
  // refused further down.
  EXPECT_EQ(ok(steps(Array::scalar<Complex>(Complex{2, 0}), kSpan)).dtype(), DType::I64);
  // The number of items is the floor of twice the magnitude, plus 1. For 2.3 that is 4 + 1 = 5
  // items from -2.3 to 1.7, so the end point itself is not reached. For -2.5 it is 5 + 1 = 6 items
  // and both ends are present.
  const Array& f = ok(steps(Array::scalar_f64(2.3), kSpan));
  ASSERT_EQ(f.dtype(), DType::F64);
  auto fv = f.elems<double>();
  ASSERT_EQ(fv.size(), 5u);
  EXPECT_DOUBLE_EQ(fv[0], -2.3);
  EXPECT_DOUBLE_EQ(fv[4], 4 - 2.3);
  const Array na = ok(steps(Array::scalar_f64(-2.5), kSpan));
  auto neg = na.elems<double>();
  EXPECT_EQ(std::vector<double>(neg.begin(), neg.end()), (std::vector<double>{2.5, 1.5, 0.5, -0.5, -1.5, -2.5}));
  auto rat = ok(steps(Array::scalar<Rat>(*Rat::make(BigInt(5), BigInt(2))), kSpan));
  EXPECT_EQ(rat.count(), 6u);
  // This is the edge of the size limit: 5000000 gives 10000001 items and is accepted, while
  // 5000000.5 would give 10000002 and is refused.
  EXPECT_EQ(ok(steps(i64(5000000), kSpan)).count(), 10000001u);
  err(steps(Array::scalar_f64(5000000.5), kSpan), ErrorKind::Domain, "steps would produce too many items");
  err(steps(Array::scalar<Complex>(Complex{2, 1}), kSpan), ErrorKind::Domain, "steps needs a number");
  err(steps(Array::scalar_f64(INFINITY), kSpan), ErrorKind::Domain, "steps needs a finite number");
  err(steps(chars(U"a"), kSpan), ErrorKind::Domain, "steps needs a number");
}

// ---- ends

TEST(Ends, ItemsAreViews) {
  const Array y = ints({5, 6, 7});
  EXPECT_EQ(vals(ok(head(y, std::nullopt))), (std::vector<int64_t>{5}));
  EXPECT_EQ(ok(head(y, std::nullopt)).rank(), 0u);
  EXPECT_EQ(vals(ok(tail(y))), (std::vector<int64_t>{7}));
  EXPECT_EQ(vals(behead(y)), (std::vector<int64_t>{6, 7}));
  EXPECT_EQ(vals(curtail(y)), (std::vector<int64_t>{5, 6}));
  const Array t = ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {3, 4});
  EXPECT_EQ(vals(ok(head(t, std::nullopt))), (std::vector<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(vals(ok(tail(t))), (std::vector<int64_t>{8, 9, 10, 11}));
  EXPECT_EQ(dims(behead(t)), (std::vector<Dim>{2, 4}));
  EXPECT_EQ(vals(curtail(t)), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Dropping or picking leading items leaves the rest contiguous in storage, so these results can
  // share the argument's block instead of copying it.
  EXPECT_EQ(block(behead(t)), block(t));
  EXPECT_EQ(block(ok(tail(t))), block(t));
  // A scalar is its own head; behead and curtail leave an empty list of its type.
  EXPECT_EQ(vals(ok(head(i64(9), std::nullopt))), (std::vector<int64_t>{9}));
  EXPECT_EQ(dims(behead(i64(9))), (std::vector<Dim>{0}));
  // cell_at takes the one character out of the list as a scalar, because a character list would
  // not exercise the scalar case.
  EXPECT_EQ(curtail(chars(U"a").cell_at(1, 0)).dtype(), DType::Char);
  EXPECT_EQ(dims(behead(ints({4}))), (std::vector<Dim>{0}));
}

TEST(Ends, FillItemsOfEmptyArguments) {
  const Array e = empty_ints({0});
  // Head of an empty list still has to return an item, so it makes one from the fill of the
  // argument's type: 0 for integers, a blank for characters, and a whole row of zeros for a 0 by 3
  // table.
  EXPECT_EQ(vals(ok(head(e, std::nullopt))), (std::vector<int64_t>{0}));
  EXPECT_EQ(text(ok(head(chars(U""), std::nullopt))), U" ");
  EXPECT_EQ(vals(ok(head(empty_ints({0, 3}), std::nullopt))), (std::vector<int64_t>{0, 0, 0}));
  const Array& b = ok(head(Array::empty(DType::Box), std::nullopt));
  ASSERT_EQ(b.dtype(), DType::Box);
  // The default fill for boxes is a box holding an empty Bool list. The same default appears in
  // overtake and in push_gap with a null pointer.
  EXPECT_EQ(b.elems<Array>()[0].dtype(), DType::Bool);
  EXPECT_EQ(dims(b.elems<Array>()[0]), (std::vector<Dim>{0}));
  // The fill atom serves head only, in its own type.
  EXPECT_EQ(text(ok(head(e, FillAtom::of_char(U'x')))), U"x");
  EXPECT_EQ(ok(tail(e)).dtype(), DType::I64);
  // Behead and curtail of an empty list give it back, prototype included.
  Array pe = Array::with_proto(Array::empty(DType::Box), ints({1, 2}));
  EXPECT_NE(behead(pe).proto(), nullptr);
  EXPECT_NE(curtail(pe).proto(), nullptr);
  // An empty argument holds nothing, but its item may be past the ceiling.
  err(head(empty_ints({0, 100000, 100000}), std::nullopt, kSpan), ErrorKind::Limit,
      "a result of 10000000000 elements is past the 4294967296-element ceiling");
  // The missing item alone would have 100000 times 100000 elements, so the limit has to be checked
  // on the item's shape and not on the argument's count of 0.
  err(tail(empty_ints({0, 100000, 100000}), kSpan), ErrorKind::Limit,
      "a result of 10000000000 elements is past the 4294967296-element ceiling");
}

// ---- reverse and rotate

TEST(Reverse, EveryTypeAndShape) {
  for (DType t : kAllTypes) {
    EXPECT_EQ(reverse(typed(t, {1, 2, 3}, {3})), typed(t, {3, 2, 1}, {3})) << dtype_name(t);
    EXPECT_EQ(reverse(typed(t, {1, 2, 3, 4, 5, 6}, {2, 3})), typed(t, {4, 5, 6, 1, 2, 3}, {2, 3})) << dtype_name(t);
  }
  EXPECT_EQ(vals(reverse(i64(4))), (std::vector<int64_t>{4}));
  // Reverse drops the prototype of an empty box list, whereas behead and curtail keep it.
  Array pe = Array::with_proto(Array::empty(DType::Box), ints({1}));
  EXPECT_EQ(reverse(pe).proto(), nullptr);
  // Large enough for the parallel fill.
  const Array big = ok(iota_j(i64(200001), kJ, kSpan));
  const Array rb = reverse(big);
  auto v = rb.elems<int64_t>();
  EXPECT_EQ(v[0], 200000);
  EXPECT_EQ(v[200000], 0);
  EXPECT_EQ(v[77777], 200000 - 77777);
}

TEST(RotateJ, Cases) {
  const Array l = ints({1, 2, 3, 4});
  EXPECT_EQ(vals(ok(rotate(i64(1), l, kJ, kSpan))), (std::vector<int64_t>{2, 3, 4, 1}));
  EXPECT_EQ(vals(ok(rotate(i64(-1), l, kJ, kSpan))), (std::vector<int64_t>{4, 1, 2, 3}));
  // Amounts wrap round the axis length: 5 modulo 3 is 2, so the first two items move to the end
  // and the result is 3 1 2.
  EXPECT_EQ(vals(ok(rotate(i64(5), ints({1, 2, 3}), kJ, kSpan))), (std::vector<int64_t>{3, 1, 2}));
  // The remainder has to be taken without negating the amount, since INT64_MIN has no positive
  // counterpart. It is 1 modulo 3 once brought into range, so the result is that of a rotation by
  // 1.
  EXPECT_EQ(vals(ok(rotate(i64(INT64_MIN), ints({1, 2, 3}), kJ, kSpan))), (std::vector<int64_t>{2, 3, 1}));
  // Amounts are matched to axes from the first. With 1 2 the rows move up by one and the columns
  // left by two, so the result starts with row 4 5 6 7 turned into 6 7 4 5. A single amount leaves
  // the columns alone.
  const Array t = ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {3, 4});
  EXPECT_EQ(vals(ok(rotate(ints({1, 2}), t, kJ, kSpan))),
            (std::vector<int64_t>{6, 7, 4, 5, 10, 11, 8, 9, 2, 3, 0, 1}));
  EXPECT_EQ(vals(ok(rotate(i64(1), t, kJ, kSpan))), (std::vector<int64_t>{4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3}));
  EXPECT_EQ(vals(ok(rotate(Array::scalar_f64(1.00000000000001), l, kJ, kSpan))), (std::vector<int64_t>{2, 3, 4, 1}));
  // A list of amounts lifts a scalar argument to that many unit axes, giving shape 1 1 here, while
  // a scalar amount leaves it a scalar.
  EXPECT_EQ(dims(ok(rotate(ints({1, 2}), i64(7), kJ, kSpan))), (std::vector<Dim>{1, 1}));
  EXPECT_EQ(ok(rotate(i64(1), i64(7), kJ, kSpan)).rank(), 0u);
  EXPECT_EQ(dims(ok(rotate(i64(1), empty_ints({0, 3}), kJ, kSpan))), (std::vector<Dim>{0, 3}));
  for (DType t : kAllTypes)
    EXPECT_EQ(ok(rotate(i64(-1), typed(t, {1, 2, 3, 4, 5, 6}, {3, 2}), kJ, kSpan)),
              typed(t, {5, 6, 1, 2, 3, 4}, {3, 2}))
        << dtype_name(t);
  err(rotate(ints({1, 2, 3}), l, kJ, kSpan), ErrorKind::Length, "rotate has 3 amounts for an argument of rank 1");
  err(rotate(Array::scalar_f64(1.5), l, kJ, kSpan), ErrorKind::Domain, "rotate needs integer lengths");
  err(rotate(ints({1, 2, 3, 4}, {2, 2}), l, kJ, kSpan), ErrorKind::Rank, "rotate needs a scalar or vector left argument");
}

TEST(RotateApl, Cases) {
  const Array m = ints({1, 2, 3, 4, 5, 6}, {2, 3});
  EXPECT_EQ(vals(ok(rotate_apl(i64(1), ints({1, 2, 3, 4}), true, kApl, kSpan))), (std::vector<int64_t>{2, 3, 4, 1}));
  // The true flag selects the last axis and false the first. Along the last axis there is one
  // count per row: 1 turns 1 2 3 into 2 3 1, and 2 turns 4 5 6 into 6 4 5. A list of one count
  // serves every row, as the next line shows.
  EXPECT_EQ(vals(ok(rotate_apl(ints({1, 2}), m, true, kApl, kSpan))), (std::vector<int64_t>{2, 3, 1, 6, 4, 5}));
  EXPECT_EQ(vals(ok(rotate_apl(ints({1}), m, true, kApl, kSpan))), (std::vector<int64_t>{2, 3, 1, 5, 6, 4}));
  EXPECT_EQ(vals(ok(rotate_apl(i64(1), ints({0, 1, 2, 3, 4, 5}, {3, 2}), false, kApl, kSpan))),
            (std::vector<int64_t>{2, 3, 4, 5, 0, 1}));
  // One count per column along the first axis.
  EXPECT_EQ(vals(ok(rotate_apl(ints({0, 1, 2}), m, false, kApl, kSpan))), (std::vector<int64_t>{1, 5, 3, 4, 2, 6}));
  // A scalar has nothing to rotate, so a single count is accepted without being read as a number,
  // even a character. The same character is a domain error against a list, and two counts against
  // a scalar are a rank error.
  EXPECT_EQ(vals(ok(rotate_apl(chars(U"a"), i64(5), true, kApl, kSpan))), (std::vector<int64_t>{5}));
  EXPECT_EQ(vals(ok(rotate_apl(Array::scalar_f64(1.00000000000001), ints({1, 2, 3}), true, kApl, kSpan))),
            (std::vector<int64_t>{2, 3, 1}));
  Array pe = Array::with_proto(Array::make(Shape{0, 2}, Data::empty(DType::Box)), ints({1}));
  EXPECT_NE(ok(rotate_apl(i64(1), pe, true, kApl, kSpan)).proto(), nullptr);
  err(rotate_apl(ints({1, 2, 3}), m, true, kApl, kSpan), ErrorKind::Length,
      "rotate has a 3 left argument for axis 1 of 2 3, which needs 2");
  err(rotate_apl(ints({1, 2, 3, 4}, {2, 2}), m, true, kApl, kSpan), ErrorKind::Rank,
      "rotate has a rank-2 left argument for axis 1 of 2 3, which needs rank 1");
  err(rotate_apl(ints({1, 2}), i64(5), true, kApl, kSpan), ErrorKind::Rank,
      "rotate has a rank-1 left argument for a scalar, which needs a scalar");
  err(rotate_apl(chars(U"a"), ints({1, 2}), true, kApl, kSpan), ErrorKind::Domain, "rotate needs integer lengths");
  err(rotate_apl(Array::scalar_f64(1.001), ints({1, 2}), true, kApl, kSpan), ErrorKind::Domain,
      "rotate needs integer lengths");
}

// ---- reshape and the lengths readers

TEST(Reshape, Cases) {
  const Array t = ints({1, 2, 3, 4, 5, 6}, {2, 3});
  // The first flag cycles through whole items of y instead of its atoms. The second lets an empty
  // y supply fills and lets an empty result keep a prototype. The J calls here pass true or false
  // for the first and false for the second; the APL calls pass false and true.
  EXPECT_EQ(vals(ok(reshape(ints({2, 3}), ints({1, 2, 3, 4}), true, false, std::nullopt, kJ, kSpan))),
            (std::vector<int64_t>{1, 2, 3, 4, 1, 2}));
  EXPECT_EQ(dims(ok(reshape(i64(2), t, true, false, std::nullopt, kJ, kSpan))), (std::vector<Dim>{2, 3}));
  // Reshaping by items repeats whole rows: the two rows of t are used twice, and the row length 3
  // is added to the result's shape.
  const Array& r4 = ok(reshape(i64(4), t, true, false, std::nullopt, kJ, kSpan));
  EXPECT_EQ(dims(r4), (std::vector<Dim>{4, 3}));
  EXPECT_EQ(vals(r4), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(vals(ok(reshape(ints({2, 3}), ints({1, 2, 3, 4}, {2, 2}), false, true, std::nullopt, kApl, kSpan))),
            (std::vector<int64_t>{1, 2, 3, 4, 1, 2}));
  // An empty left argument: the first atom (APL) or item (J).
  EXPECT_EQ(vals(ok(reshape(chars(U""), t, false, true, std::nullopt, kApl, kSpan))), (std::vector<int64_t>{1}));
  EXPECT_EQ(vals(ok(reshape(ints({}), t, true, false, std::nullopt, kJ, kSpan))), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(dims(ok(reshape(ints({0, 3}), empty_ints({0}), true, false, std::nullopt, kJ, kSpan))),
            (std::vector<Dim>{0, 3}));
  // Fills: past y's atoms with a fill atom, or for an empty y.
  EXPECT_EQ(vals(ok(reshape(i64(5), ints({1, 2}), true, false, FillAtom::of_i64(9), kJ, kSpan))),
            (std::vector<int64_t>{1, 2, 9, 9, 9}));
  // Without a fill atom the items of y are reused in a cycle. The call above, with a fill of 9,
  // uses 1 2 once and pads the other three places.
  EXPECT_EQ(vals(ok(reshape(i64(5), ints({1, 2}), true, false, std::nullopt, kJ, kSpan))),
            (std::vector<int64_t>{1, 2, 1, 2, 1}));
  EXPECT_EQ(vals(ok(reshape(i64(3), empty_ints({0}), true, false, FillAtom::of_i64(7), kJ, kSpan))),
            (std::vector<int64_t>{7, 7, 7}));
  EXPECT_EQ(text(ok(reshape(i64(3), chars(U""), false, true, std::nullopt, kApl, kSpan))), U"   ");
  Array pe = Array::with_proto(Array::empty(DType::Box), ints({0, 0}));
  const Array& pr = ok(reshape(i64(2), pe, false, true, std::nullopt, kApl, kSpan));
  EXPECT_EQ(vals(pr.elems<Array>()[1]), (std::vector<int64_t>{0, 0}));
  // The result has no elements to show what it would hold, so a zeroed copy of the first element,
  // 0 0 for 1 2, is kept as its prototype. With the second flag off, as in the last of these
  // calls, no prototype is kept.
  const Array& kept = ok(reshape(ints({0, 2}), boxes({ints({1, 2})}), false, true, std::nullopt, kApl, kSpan));
  ASSERT_NE(kept.proto(), nullptr);
  EXPECT_EQ(vals(*kept.proto()), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(ok(reshape(ints({0, 2}), boxes({ints({1, 2})}), false, false, std::nullopt, kJ, kSpan)).proto(), nullptr);
  // Infinite lengths.
  const Array ten = ok(iota_j(i64(10), kJ, kSpan));
  // The infinite length is solved from the atom count: 10 atoms over the other length of 2 gives
  // 5. The division has to come out exactly.
  EXPECT_EQ(dims(ok(reshape(floats({INFINITY, 2}), ten, true, false, std::nullopt, kJ, kSpan))),
            (std::vector<Dim>{5, 2}));
  EXPECT_EQ(dims(ok(reshape(floats({INFINITY}), ten, true, false, std::nullopt, kJ, kSpan))),
            (std::vector<Dim>{10}));
  EXPECT_EQ(dims(ok(reshape(Array::scalar_f64(3.0000000000000004), ten, true, false, std::nullopt, kJ, kSpan))),
            (std::vector<Dim>{3}));
}

TEST(Reshape, ViewsAndCopies) {
  const Array y = ok(iota_j(i64(100), kJ, kSpan));
  const Array& v = ok(reshape(ints({3, 4}), y, true, false, std::nullopt, kJ, kSpan));
  // The 12 atoms of the result are the first 12 of y, in order, so the reshape can share y's
  // storage.
  EXPECT_EQ(block(v), block(y));
  // Writing into the result's storage never reaches y.
  Array w = v;
  // to_mut has to separate w from the shared block before handing out writable elements, otherwise
  // y would change too.
  w.data.to_mut<int64_t>()[0] = 42;
  EXPECT_EQ(y.elems<int64_t>()[0], 0);
  // Cyclic reuse past the parallel threshold.
  const Array& big = ok(reshape(i64(300007), y, true, false, std::nullopt, kJ, kSpan));
  auto bv = big.elems<int64_t>();
  EXPECT_EQ(bv[300006], 300006 % 100);
  EXPECT_EQ(bv[123457], 123457 % 100);
}

TEST(Reshape, Errors) {
  const Array ten = ok(iota_j(i64(10), kJ, kSpan));
  auto rs = [&](const Array& x, const Array& y, bool by_items = true) {
    return reshape(x, y, by_items, false, std::nullopt, kJ, kSpan);
  };
  err(rs(floats({INFINITY, 3}), ten), ErrorKind::Domain, "an infinite reshape length needs the other 3 to divide 10");
  // The other lengths multiply to 0, so this must be refused before dividing 10 by them. The 3 in
  // the case above fails because 10 leaves a remainder of 1.
  err(rs(floats({INFINITY, 0}), ten), ErrorKind::Domain, "an infinite reshape length needs the other 0 to divide 10");
  err(rs(floats({INFINITY, INFINITY}), ten), ErrorKind::Domain,
      "a reshape takes one infinite length, and only the positive one");
  err(rs(floats({-INFINITY}), ten), ErrorKind::Domain, "a reshape takes one infinite length, and only the positive one");
  err(rs(floats({INFINITY, 2.5}), ten), ErrorKind::Domain, "reshape needs integer lengths");
  err(rs(chars(U"ab"), ten), ErrorKind::Domain, "reshape needs integer lengths");
  err(rs(ints({1, 2, 3, 4}, {2, 2}), ten), ErrorKind::Rank, "reshape needs a scalar or vector left argument");
  err(rs(ints({2, -1}), ten), ErrorKind::Domain, "reshape lengths must be nonnegative");
  err(rs(i64(3), empty_ints({0})), ErrorKind::Length, "reshape of an empty array");
  // Here a single length past the ceiling does carry the shape note, unlike the APL index
  // generator.
  auto lim = rs(ints({4294967297}), ten);
  err(lim, ErrorKind::Limit, "a result of 4294967297 elements is past the 4294967296-element ceiling");
  EXPECT_EQ(lim.error().notes, (std::vector<std::string>{"the shape asked for is 4294967297"}));
  err(reshape(i64(3), ints({1}), true, false, FillAtom::of_char(U'x'), kJ, kSpan), ErrorKind::Type,
      "a fill of type character does not fit integer data");
}

TEST(AxisCounts, Reaching) {
  // Infinities become the extreme 64-bit values, which take and drop then read as reaching past
  // any axis. An extended integer beyond 64 bits, such as 1 followed by 20 zeros, saturates in the
  // same way, but a finite float such as 1e19 is refused.
  EXPECT_EQ(*axis_counts_reaching(floats({INFINITY, -INFINITY, 2}), "take", kJ, kSpan),
            (Vec<int64_t>{INT64_MAX, INT64_MIN, 2}));
  Array big = Array::scalar<BigInt>(*BigInt::from_decimal("100000000000000000000"));
  EXPECT_EQ(*axis_counts_reaching(big, "take", kJ, kSpan), (Vec<int64_t>{INT64_MAX}));
  err(axis_counts_reaching(Array::scalar_f64(1e19), "take", kJ, kSpan), ErrorKind::Domain, "take needs integer lengths");
  err(axis_counts(ints({1, 2, 3, 4}, {2, 2}), "take", kJ, kSpan), ErrorKind::Rank,
      "take needs a scalar or vector left argument");
  // An empty argument means no counts at all, whatever its element type, so empty text is not a
  // domain error.
  EXPECT_TRUE(axis_counts(chars(U""), "drop", kJ, kSpan)->empty());
}

// ---- take and drop

TEST(Take, Cases) {
  const Array l = ints({1, 2, 3});
  auto tk = [](const Array& x, const Array& y, TakeFill f = TakeFill::by_default(), bool apl = false) {
    return take(x, y, f, apl, true, apl ? kApl : kJ, kSpan);
  };
  EXPECT_EQ(vals(ok(tk(i64(2), l))), (std::vector<int64_t>{1, 2}));
  // Taking from the back within the length is a view that starts further into the same block.
  EXPECT_EQ(block(ok(tk(i64(-2), l))), block(l));
  EXPECT_EQ(vals(ok(tk(i64(-2), l))), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(vals(ok(tk(i64(5), l))), (std::vector<int64_t>{1, 2, 3, 0, 0}));
  EXPECT_EQ(vals(ok(tk(i64(-5), l))), (std::vector<int64_t>{0, 0, 1, 2, 3}));
  EXPECT_EQ(vals(ok(tk(i64(2), i64(5)))), (std::vector<int64_t>{5, 0}));
  // An infinite count is cut to the axis length and takes the whole axis without adding fill,
  // whereas a finite count of 5 over three items pads with two.
  EXPECT_EQ(vals(ok(tk(Array::scalar_f64(INFINITY), l))), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(vals(ok(tk(Array::scalar_f64(-INFINITY), l))), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(dims(ok(tk(i64(0), ints({1, 2, 3, 4, 5, 6}, {2, 3})))), (std::vector<Dim>{0, 3}));
  const Array t = ints({1, 2, 3, 4, 5, 6}, {2, 3});
  const Array& a = ok(tk(ints({3, 2}), t));
  EXPECT_EQ(dims(a), (std::vector<Dim>{3, 2}));
  EXPECT_EQ(vals(a), (std::vector<int64_t>{1, 2, 4, 5, 0, 0}));
  EXPECT_EQ(vals(ok(tk(i64(-3), t))), (std::vector<int64_t>{0, 0, 0, 1, 2, 3, 4, 5, 6}));
  // A negative count puts the fill in front. For 2 by 3 data and counts _3 _4, that means a row of
  // zeros above and a zero at the left of each row: 0 0 0 0, then 0 1 2 3, then 0 4 5 6.
  EXPECT_EQ(vals(ok(tk(ints({-3, -4}), t))), (std::vector<int64_t>{0, 0, 0, 0, 0, 1, 2, 3, 0, 4, 5, 6}));
  // An empty x gives y back; a scalar stays a scalar.
  EXPECT_EQ(ok(tk(ints({}), i64(4))).rank(), 0u);
  EXPECT_EQ(vals(ok(tk(ints({}), t))), vals(t));
  // Default fills by type.
  EXPECT_EQ(text(ok(tk(i64(4), chars(U"ab")))), U"ab  ");
  const Array& bx = ok(tk(i64(2), boxes({i64(1)})));
  EXPECT_EQ(bx.elems<Array>()[1].dtype(), DType::Bool);
  // A fill atom: of its own value, widening the whole result even with no fill.
  EXPECT_EQ(vals(ok(tk(i64(4), l, TakeFill::of_atom(FillAtom::of_i64(9))))), (std::vector<int64_t>{1, 2, 3, 9}));
  EXPECT_EQ(ok(tk(i64(2), l, TakeFill::of_atom(FillAtom::of_f64(0.5)))).dtype(), DType::F64);
  // The fill's type is checked even though two of three items need no padding, so whether a fill
  // is valid does not depend on the count. Catenation differs and ignores an unsuitable fill that
  // it does not need.
  err(tk(i64(2), l, TakeFill::of_atom(FillAtom::of_char(U'x'))), ErrorKind::Type,
      "a fill of type character does not fit integer data");
  // Prototypes.
  const Array nested = boxes({ints({1, 2}), ints({3})});
  // The fill is the first element with its numbers zeroed, so the third item is 0 0, after 1 2.
  // When nothing is taken, the same 0 0 is kept as the prototype of the empty result.
  const Array& p3 = ok(tk(i64(3), nested, TakeFill::by_prototype(), true));
  EXPECT_EQ(vals(p3.elems<Array>()[2]), (std::vector<int64_t>{0, 0}));
  const Array& p0 = ok(tk(i64(0), nested, TakeFill::by_prototype(), true));
  ASSERT_NE(p0.proto(), nullptr);
  EXPECT_EQ(vals(*p0.proto()), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(ok(tk(i64(0), nested)).proto(), nullptr);
  // Counts _1 2 pick the last row and the first two columns of a 2 by 3 table, so 4 5 remains in
  // shape 1 2.
  for (DType ty : kAllTypes)
    EXPECT_EQ(ok(tk(ints({-1, 2}), typed(ty, {1, 2, 3, 4, 5, 6}, {2, 3}))), typed(ty, {4, 5}, {1, 2})) << dtype_name(ty);
}

TEST(Take, CountsAndLimits) {
  const Array t = ints({1, 2, 3, 4, 5, 6}, {2, 3});
  err(take(ints({1, 1, 1}), t, TakeFill::by_default(), false, true, kJ, kSpan), ErrorKind::Length,
      "3 take counts for a rank-2 argument");
  // With both flags on, a count is required for every axis. Turning the second one off, in the
  // next call, lets the missing axis be taken whole.
  err(take(i64(1), t, TakeFill::by_prototype(), true, true, kApl, kSpan), ErrorKind::Length,
      "1 take counts for a rank-2 argument");
  EXPECT_EQ(vals(ok(take(i64(1), t, TakeFill::by_prototype(), true, false, kApl, kSpan))),
            (std::vector<int64_t>{1, 2, 3}));
  auto lim = take(ints({70000, 70000}), t, TakeFill::by_default(), false, true, kJ, kSpan);
  err(lim, ErrorKind::Limit, "a result of 4900000000 elements is past the 4294967296-element ceiling");
  EXPECT_EQ(lim.error().notes, (std::vector<std::string>{"the shape asked for is 70000 70000"}));
  err(take(Array::scalar_f64(0.5), t, TakeFill::by_default(), false, true, kJ, kSpan), ErrorKind::Domain,
      "take needs integer lengths");
}

TEST(Take, LargeOvertakeInParallel) {
  const Array y = ok(iota_j(ints({700, 300}), kJ, kSpan));
  // One more row than y has, taken from the back, puts a fill row first; two more columns from the
  // front put two fills at the end of each row. Row 1 of the result is therefore row 0 of y, with
  // 299 at column 299 and fill at column 300.
  const Array& r = ok(take(ints({-701, 302}), y, TakeFill::by_default(), false, true, kJ, kSpan));
  ASSERT_EQ(dims(r), (std::vector<Dim>{701, 302}));
  auto v = r.elems<int64_t>();
  EXPECT_EQ(v[0], 0);  // the fill row in front
  EXPECT_EQ(v[302], 0);
  EXPECT_EQ(v[302 + 299], 299);
  EXPECT_EQ(v[302 + 300], 0);
  EXPECT_EQ(v[700 * 302 + 5], 699 * 300 + 5);
}

TEST(Drop, Cases) {
  auto dr = [](const Array& x, const Array& y, bool apl = false) { return drop_(x, y, apl, true, kJ, kSpan); };
  const Array l = ints({1, 2, 3});
  EXPECT_EQ(vals(ok(dr(i64(1), l))), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(block(ok(dr(i64(-1), l))), block(l));
  EXPECT_EQ(vals(ok(dr(i64(-1), l))), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(dims(ok(dr(i64(5), l))), (std::vector<Dim>{0}));
  EXPECT_EQ(dims(ok(dr(Array::scalar_f64(INFINITY), l))), (std::vector<Dim>{0}));
  // Dropping an infinite count from either end empties the axis, in the same way that dropping 5
  // from three items does.
  EXPECT_EQ(dims(ok(dr(Array::scalar_f64(-INFINITY), l))), (std::vector<Dim>{0}));
  const Array m = ints({1, 2, 3, 4, 5, 6, 7, 8, 9}, {3, 3});
  EXPECT_EQ(vals(ok(dr(ints({1, 1}), m))), (std::vector<int64_t>{5, 6, 8, 9}));
  // Negative counts cut from the end, so the last row and the last two columns go, leaving 1 and 4
  // from the first column.
  EXPECT_EQ(vals(ok(dr(ints({-1, -2}), m))), (std::vector<int64_t>{1, 4}));
  // Drop makes a scalar into a one-item list even when nothing is removed. Take with an empty left
  // argument, by contrast, leaves a scalar as it is.
  const Array& s = ok(dr(i64(0), i64(5)));
  EXPECT_EQ(dims(s), (std::vector<Dim>{1}));
  EXPECT_EQ(vals(s), (std::vector<int64_t>{5}));
  const Array& pk = ok(dr(i64(2), boxes({ints({1, 2}), ints({3})}), true));
  ASSERT_NE(pk.proto(), nullptr);
  EXPECT_EQ(vals(*pk.proto()), (std::vector<int64_t>{0, 0}));
  err(dr(ints({1, 1, 1}), m), ErrorKind::Length, "3 drop counts for a rank-2 argument");
  for (DType ty : kAllTypes)
    EXPECT_EQ(ok(dr(ints({1, -1}), typed(ty, {1, 2, 3, 4, 5, 6}, {2, 3}))), typed(ty, {4, 5}, {1, 2}))
        << dtype_name(ty);
}

// ---- catenation and lamination

TEST(Catenate, JRule) {
  // The leading flag chooses the first axis over the last. Arguments of unequal size are brought
  // into agreement by this rule with padding, which the APL form in the next test refuses.
  auto cat = [](const Array& x, const Array& y, std::optional<FillAtom> f = std::nullopt, bool leading = true) {
    return catenate_filled(x, y, leading, true, f, kSpan);
  };
  const Array t = ints({1, 2, 3, 4, 5, 6}, {2, 3});
  EXPECT_EQ(vals(ok(cat(ints({1, 2, 3}), i64(4)))), (std::vector<int64_t>{1, 2, 3, 4}));
  // A scalar is spread over a whole item, so one 7 adds the row 7 7 7. A short list is padded
  // instead: 1 2 becomes 1 2 0 against rows of three.
  EXPECT_EQ(vals(ok(cat(t, i64(7)))), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 7, 7}));
  EXPECT_EQ(vals(ok(cat(i64(1), i64(2)))), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(vals(ok(cat(t, ints({1, 2})))), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 1, 2, 0}));
  // Padding goes either way: here the table's rows grow from 3 to 4 to match the list, and the
  // result is 3 by 4.
  const Array& wide = ok(cat(ints({1, 2, 3, 4}), t));
  EXPECT_EQ(dims(wide), (std::vector<Dim>{3, 4}));
  EXPECT_EQ(vals(wide), (std::vector<int64_t>{1, 2, 3, 4, 1, 2, 3, 0, 4, 5, 6, 0}));
  EXPECT_EQ(vals(ok(cat(ints({1, 2}), t, FillAtom::of_i64(9)))), (std::vector<int64_t>{1, 2, 9, 1, 2, 3, 4, 5, 6}));
  // The lengths need no padding, so the character fill is not used and does not raise a type
  // error.
  EXPECT_EQ(vals(ok(cat(ints({1, 2}), ints({3}), FillAtom::of_char(U'x')))), (std::vector<int64_t>{1, 2, 3}));
  // A list against a rank-3 array: two leading unit axes along the first axis only.
  const Array r3 = ok(iota_j(ints({2, 2, 2}), kJ, kSpan));
  EXPECT_EQ(dims(ok(cat(ints({7, 8}), r3))), (std::vector<Dim>{3, 2, 2}));
  err(cat(ints({7, 8}), r3, std::nullopt, false), ErrorKind::Rank, "cannot catenate rank 1 with rank 3");
  // Empty arguments take the other's type.
  EXPECT_EQ(ok(cat(chars(U""), ints({1, 2, 3}))).dtype(), DType::I64);
  EXPECT_EQ(text(ok(cat(empty_ints({0}), chars(U"abc")))), U"abc");
  // With both sides empty there is no data to decide the type, and character wins over Bool
  // whichever side it is on only as far as the order tested in EmptyType goes.
  EXPECT_EQ(ok(cat(chars(U""), Array::empty(DType::Bool))).dtype(), DType::Char);
  err(cat(chars(U"abc"), i64(1)), ErrorKind::Type, "cannot catenate character and numeric data");
  err(cat(Array::boxed(i64(1)), i64(2)), ErrorKind::Type,
      "cannot catenate boxed and unboxed data; box the other side first");
  EXPECT_EQ(ok(cat(Array::make(Shape{2}, Data::from_vec<uint8_t>({1, 0})), floats({2.5}))).dtype(), DType::F64);
  EXPECT_EQ(ok(cat(ints({1}), Array::scalar<Rat>(Rat::from_int(BigInt(2))))).dtype(), DType::Rat);
  EXPECT_EQ(ok(cat(Array::empty(DType::Box), Array::empty(DType::Box))).proto(), nullptr);
  for (DType ty : kAllTypes)
    EXPECT_EQ(ok(cat(typed(ty, {1, 2}, {2}), typed(ty, {3}, {1}))), typed(ty, {1, 2, 3}, {3})) << dtype_name(ty);
}

TEST(Catenate, AplRule) {
  // The axis is given explicitly and counts from 0, as the axis error below shows. The false flag
  // selects the APL rule, where mixed kinds are boxed and unequal lengths are errors rather than
  // padded.
  auto cat = [](const Array& x, const Array& y, size_t axis) { return catenate_at(x, y, axis, false, std::nullopt, kSpan); };
  // Character and numeric data can't share an element type, so each atom is boxed on its own: four
  // boxes, the second holding b. Joining the list 3 4 to a boxed list likewise adds two boxes, not
  // one.
  const Array& mixed = ok(cat(chars(U"ab"), ints({1, 2}), 0));
  ASSERT_EQ(mixed.dtype(), DType::Box);
  EXPECT_EQ(dims(mixed), (std::vector<Dim>{4}));
  EXPECT_EQ(text(mixed.elems<Array>()[1]), U"b");
  const Array& nested = ok(cat(boxes({ints({1, 2})}), ints({3, 4}), 0));
  EXPECT_EQ(vals(nested.elems<Array>()[2]), (std::vector<int64_t>{4}));
  const Array a = ok(iota_j(ints({2, 3}), kJ, kSpan)), b = ok(iota_j(ints({2, 4}), kJ, kSpan));
  err(cat(a, b, 0), ErrorKind::Length, "cannot catenate: left shape 2 3, right shape 2 4");
  // Joining along the last axis interleaves storage: row 0 is 0 1 2 from a followed by 0 1 2 3
  // from b, and then the second rows follow.
  const Array& side = ok(cat(a, b, 1));
  EXPECT_EQ(dims(side), (std::vector<Dim>{2, 7}));
  EXPECT_EQ(vals(side), (std::vector<int64_t>{0, 1, 2, 0, 1, 2, 3, 3, 4, 5, 4, 5, 6, 7}));
  err(cat(ints({1}), ok(iota_j(ints({2, 2, 2}), kJ, kSpan)), 0), ErrorKind::Rank, "cannot catenate rank 1 with rank 3");
  err(cat(ints({1}), ints({2}), 1), ErrorKind::Rank, "axis 1 does not exist: the only axis is 0");
}

TEST(Catenate, LargeListsJoinLazilyAndCorrectly) {
  const Array x = ok(iota_j(i64(1000000), kJ, kSpan)), y = ok(iota_j(i64(-700000), kJ, kSpan));
  const Array& r = ok(catenate(x, y, true, true, kSpan));
  ASSERT_EQ(r.count(), 1700000u);
  // Large lists are joined as a Cols buffer rather than one copied block. The reads below check
  // the order across the seam: position 999999 is the last item of x, and 1000000 is the first of
  // y, which counts down from 699999.
  EXPECT_EQ(visit_buf(r.data, [](const auto& b) { return b.form(); }), BufForm::Cols);
  auto v = r.elems<int64_t>();
  EXPECT_EQ(v[999999], 999999);
  EXPECT_EQ(v[1000000], 699999);
  EXPECT_EQ(v[1699999], 0);
  // Rows of a table along the last axis, in parallel blocks.
  const Array m = ok(iota_j(ints({100000, 2}), kJ, kSpan));
  const Array& w = ok(catenate(m, m, false, true, kSpan));
  EXPECT_EQ(dims(w), (std::vector<Dim>{100000, 4}));
  // Takes the last row only: m ends with 199998 199999, and joining m to itself repeats that pair.
  EXPECT_EQ(vals(ok(take(ints({-1}), w, TakeFill::by_default(), false, true, kJ, kSpan))),
            (std::vector<int64_t>{199998, 199999, 199998, 199999}));
}

TEST(EmptyType, Order) {
  // An empty side gives way to the type of a side that has elements. When both are empty a type
  // order decides, with character and symbol ahead of Bool. When neither is empty there is no
  // answer, and the caller has to settle the kinds itself.
  EXPECT_EQ(empty_type(chars(U""), Array::empty(DType::Bool)), DType::Char);
  EXPECT_EQ(empty_type(Array::empty(DType::Bool), Array::empty(DType::Symbol)), DType::Symbol);
  EXPECT_EQ(empty_type(i64(1), Array::empty(DType::Char)), DType::I64);
  EXPECT_EQ(empty_type(i64(1), chars(U"a")), std::nullopt);
}

TEST(Laminate, Cases) {
  auto lam = [](const Array& x, const Array& y, std::optional<FillAtom> f = std::nullopt) {
    return laminate(x, y, f, kSpan);
  };
  // Two scalars become one-item rows, so the result is 2 by 1 and not a list of two; catenating
  // them gives the list.
  EXPECT_EQ(dims(ok(lam(i64(1), i64(2)))), (std::vector<Dim>{2, 1}));
  EXPECT_EQ(vals(ok(lam(ints({1, 2, 3}), i64(4)))), (std::vector<int64_t>{1, 2, 3, 4, 4, 4}));
  EXPECT_EQ(vals(ok(lam(ints({1, 2}), ints({3, 4, 5})))), (std::vector<int64_t>{1, 2, 0, 3, 4, 5}));
  EXPECT_EQ(vals(ok(lam(ints({1, 2}), ints({3, 4, 5}), FillAtom::of_i64(9)))), (std::vector<int64_t>{1, 2, 9, 3, 4, 5}));
  // The empty character side takes on the integer type and is then padded to length 3, so its row
  // is zeros and not blanks.
  const Array& e = ok(lam(chars(U""), ints({1, 2, 3})));
  EXPECT_EQ(e.dtype(), DType::I64);
  EXPECT_EQ(vals(e), (std::vector<int64_t>{0, 0, 0, 1, 2, 3}));
  err(lam(chars(U"abc"), ints({1, 2, 3})), ErrorKind::Type, "cannot frame character and numeric results into one array");
  EXPECT_EQ(ok(lam(chars(U""), Array::empty(DType::Bool))).dtype(), DType::Char);
  // With both sides empty, integer wins over character, while the line above shows character
  // winning over Bool.
  EXPECT_EQ(ok(lam(empty_ints({0}), chars(U""))).dtype(), DType::I64);
  EXPECT_EQ(dims(ok(lam(empty_ints({0}), chars(U"")))), (std::vector<Dim>{2, 0}));
}

// ---- catalogue and raze-in

TEST(Catalogue, Cases) {
  // Each element of the result picks one item from every box, and the shape joins the shapes of
  // the contents: 2 and 3. Element 5 is at row 1, column 2, so it pairs 2 with 5.
  const Array& c = ok(catalogue(boxes({ints({1, 2}), ints({3, 4, 5})}), kSpan));
  ASSERT_EQ(dims(c), (std::vector<Dim>{2, 3}));
  EXPECT_EQ(vals(c.elems<Array>()[0]), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(vals(c.elems<Array>()[5]), (std::vector<int64_t>{2, 5}));
  const Array& s = ok(catalogue(Array::boxed(ints({1, 2})), kSpan));
  EXPECT_EQ(dims(s), (std::vector<Dim>{2}));
  EXPECT_EQ(dims(s.elems<Array>()[1]), (std::vector<Dim>{1}));
  // An unboxed argument counts as the contents of one box, so the result is a scalar box holding
  // it whole.
  const Array& simple = ok(catalogue(ints({1, 2, 3}), kSpan));
  EXPECT_EQ(simple.rank(), 0u);
  EXPECT_EQ(vals(simple.elems<Array>()[0]), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(dims(ok(catalogue(boxes({ints({1, 2}), empty_ints({0})}), kSpan))), (std::vector<Dim>{2, 0}));
  const Array& none = ok(catalogue(empty_ints({0}), kSpan));
  EXPECT_EQ(none.rank(), 0u);
  EXPECT_EQ(dims(none.elems<Array>()[0]), (std::vector<Dim>{0}));
  err(catalogue(boxes({ints({1, 2}), chars(U"ab")}), kSpan), ErrorKind::Type,
      "cannot frame character and numeric results into one array");
  // The contents are only 70000 items each, but the combinations number 70000 times 70000, so the
  // limit has to be checked on the product.
  const Array big = ok(iota_j(i64(70000), kJ, kSpan));
  err(catalogue(boxes({big, big}), kSpan), ErrorKind::Limit,
      "a result of 4900000000 elements is past the 4294967296-element ceiling");
}

TEST(RazeIn, Cases) {
  Tol tol;
  tol.by_smaller = true;
  // The columns stand for the joined contents 1 2 2 3, repeats included, and there is one row per
  // box. The first box holds 1 and 2, so its row is 1 1 1 0; the second gives 0 1 1 1. A scalar
  // box, below, gives a plain list with no row axis.
  const Array& r = ok(raze_in(boxes({ints({1, 2}), ints({2, 3})}), tol, kSpan));
  EXPECT_EQ(dims(r), (std::vector<Dim>{2, 4}));
  EXPECT_EQ(vals(r), (std::vector<int64_t>{1, 1, 1, 0, 0, 1, 1, 1}));
  const Array& s = ok(raze_in(Array::boxed(ints({1, 2})), tol, kSpan));
  EXPECT_EQ(dims(s), (std::vector<Dim>{2}));
  EXPECT_EQ(vals(s), (std::vector<int64_t>{1, 1}));
  // A raze of rank 2 against an element of rank 1: one flag per item of the
  // raze, none of which can be an item of the element.
  const Array& m = ok(raze_in(boxes({ints({1, 2, 3, 4}, {2, 2}), ints({5, 6})}), tol, kSpan));
  EXPECT_EQ(dims(m), (std::vector<Dim>{2, 3}));
  EXPECT_EQ(vals(m), (std::vector<int64_t>{1, 1, 0, 0, 0, 0}));
}

// ---- copy

TEST(Copy, JCases) {
  auto cp = [](const Array& x, const Array& y, std::optional<FillAtom> f = std::nullopt) {
    return copy_items(x, y, false, f, kJ, kSpan);
  };
  // Each count says how often the matching item appears: a once, b not at all, c twice. A single
  // count applies to all items, and a scalar right argument is repeated for the sum of the counts.
  EXPECT_EQ(text(ok(cp(ints({1, 0, 2}), chars(U"abc")))), U"acc");
  EXPECT_EQ(vals(ok(cp(i64(3), ints({1, 2})))), (std::vector<int64_t>{1, 1, 1, 2, 2, 2}));
  EXPECT_EQ(vals(ok(cp(ints({1, 2, 3}), i64(5)))), (std::vector<int64_t>{5, 5, 5, 5, 5, 5}));
  EXPECT_EQ(vals(ok(cp(i64(2), i64(5)))), (std::vector<int64_t>{5, 5}));
  EXPECT_EQ(dims(ok(cp(i64(0), ok(iota_j(ints({2, 3}), kJ, kSpan))))), (std::vector<Dim>{0, 3}));
  // A complex count holds two numbers: the real part is copies of the item and the imaginary part
  // is fills after them. So 1j2 on 5 gives 5 0 0, and 2j1 on a gives two letters and a blank.
  EXPECT_EQ(vals(ok(cp(Array::scalar<Complex>({1, 2}), i64(5)))), (std::vector<int64_t>{5, 0, 0}));
  EXPECT_EQ(text(ok(cp(Array::scalar<Complex>({2, 1}), chars(U"a")))), U"aa ");
  EXPECT_EQ(text(ok(cp(Array::scalar<Complex>({2, 1}), chars(U"a"), FillAtom::of_char(U'*')))), U"aa*");
  EXPECT_EQ(vals(ok(cp(Array::scalar_f64(2.00000000000001), i64(1)))), (std::vector<int64_t>{1, 1}));
  const Array t = ints({1, 2, 3, 4, 5, 6}, {3, 2});
  EXPECT_EQ(vals(ok(cp(Array::make(Shape{3}, Data::from_vec<uint8_t>({1, 0, 1})), t))),
            (std::vector<int64_t>{1, 2, 5, 6}));
  EXPECT_EQ(vals(ok(cp(Array::scalar<Complex>({1, 1}), ints({1, 2, 3}, {1, 3})))),
            (std::vector<int64_t>{1, 2, 3, 0, 0, 0}));
  err(cp(i64(-1), i64(1)), ErrorKind::Domain, "replication counts must be nonnegative");
  err(cp(Array::scalar_f64(1.5), i64(1)), ErrorKind::Domain, "replication counts must be integers");
  err(cp(ints({1, 2}), ints({1, 2, 3})), ErrorKind::Length, "2 replication count(s) for 3 item(s)");
  err(cp(Array::scalar<Complex>({1, -1}), i64(5)), ErrorKind::Domain,
      "replication counts must be nonnegative whole numbers");
  // In J a single item is not stretched to match three counts. The APL form accepts the same
  // arguments and repeats the item, as the next test shows.
  err(cp(ints({1, 0, 1}), ints({1, 2, 3}, {1, 3})), ErrorKind::Length, "3 replication count(s) for 1 item(s)");
  err(cp(Array::scalar<Complex>({1, 1}), i64(5), FillAtom::of_char(U'x')), ErrorKind::Type,
      "a fill of type character does not fit integer data");
}

TEST(Copy, AplCasesAndLimit) {
  auto cp = [](const Array& x, const Array& y) { return copy_items(x, y, true, std::nullopt, kApl, kSpan); };
  // In APL a negative count replaces its item with that many fills, so _2 gives 0 0 and the 1
  // after it keeps the 2. In J a negative count is an error.
  EXPECT_EQ(vals(ok(cp(ints({-2, 1}), ints({1, 2})))), (std::vector<int64_t>{0, 0, 2}));
  EXPECT_EQ(text(ok(cp(ints({1, -1, 1}), chars(U"abc")))), U"a c");
  // For nested data the fill is the zeroed first element, 0 0 from 7 8, even though the replaced
  // item held a single number.
  const Array& nb = ok(cp(ints({1, -1}), boxes({ints({7, 8}), ints({9})})));
  EXPECT_EQ(vals(nb.elems<Array>()[1]), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(vals(ok(cp(ints({1, 0, 1}), ints({1, 2, 3}, {1, 3})))), (std::vector<int64_t>{1, 2, 3, 1, 2, 3}));
  const Array& none = ok(cp(i64(0), boxes({ints({7, 8})})));
  ASSERT_NE(none.proto(), nullptr);
  EXPECT_EQ(vals(*none.proto()), (std::vector<int64_t>{0, 0}));
  // Each count alone is below the ceiling; the sum, 4294967297, is one past it.
  err(copy_items(ints({2147483648, 2147483649}), ints({1, 2}), false, std::nullopt, kJ, kSpan), ErrorKind::Limit,
      "a result of 4294967297 elements is past the 4294967296-element ceiling");
}

// ---- transposes

TEST(Transpose, MonadicIsALayoutFlip) {
  const Array y = ok(iota_j(ints({2, 3, 4}), kJ, kSpan));
  const Array t = transpose_axes(y);
  EXPECT_EQ(dims(t), (std::vector<Dim>{4, 3, 2}));
  // The transpose reverses the axes by marking the same storage as column-major, which is why the
  // block is unchanged. Code that reads elements has to respect the layout or convert to row-major
  // first.
  EXPECT_EQ(t.layout, Layout::ColMajor);
  EXPECT_EQ(block(t), block(y));
  // Element [k;j;i] of the result is [i;j;k] of y.
  EXPECT_EQ(t.to_row_major().elems<int64_t>()[(3 * 3 + 1) * 2 + 1], (1 * 3 + 1) * 4 + 3);
  EXPECT_EQ(transpose_axes(t).to_row_major(), y);
  Array pl = Array::with_proto(Array::empty(DType::Box), i64(0));
  EXPECT_NE(transpose_axes(pl).proto(), nullptr);
}

TEST(Transpose, Apl) {
  const Array m = ok(iota_j(ints({3, 4}), kJ, kSpan));
  auto tr = [&](const Array& x, const Array& y, int64_t origin) { return transpose_apl(x, y, origin, kApl, kSpan); };
  // Each number says which result axis the matching axis of y becomes, counted from the origin.
  const Array& t = ok(tr(ints({2, 1}), m, 1));
  EXPECT_EQ(dims(t), (std::vector<Dim>{4, 3}));
  EXPECT_EQ(vals(t), (std::vector<int64_t>{0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11}));
  // Naming a result axis twice walks those axes together, giving the diagonal. Its length is the
  // shorter of 3 and 4, and the elements are 0 5 10. With three axes merged, 2 by 3 by 4 leaves
  // two elements: 0 and 12 + 4 + 1 = 17.
  EXPECT_EQ(vals(ok(tr(ints({1, 1}), m, 1))), (std::vector<int64_t>{0, 5, 10}));
  const Array a = ok(iota_j(ints({2, 3, 4}), kJ, kSpan));
  EXPECT_EQ(vals(ok(tr(ints({1, 1, 1}), a, 1))), (std::vector<int64_t>{0, 17}));
  EXPECT_EQ(vals(ok(tr(ints({}), i64(5), 1))), (std::vector<int64_t>{5}));
  // In origin 0 both axes are sent to result axis 1, so result axis 0 is left without a source.
  // The same numbers are valid in origin 1.
  err(tr(ints({1, 1}), m, 0), ErrorKind::Domain, "a transpose must name every axis of the result");
  err(tr(ints({0}), m, 0), ErrorKind::Length, "1 axes for a rank-2 value");
  err(tr(ints({2, 0}), m, 0), ErrorKind::Domain, "axis 2 is outside a rank-2 value");
  err(tr(floats({1.5, 0}), m, 0), ErrorKind::Domain, "a transpose is given whole numbers");
  EXPECT_EQ(dims(ok(tr(ints({1, 0}), empty_ints({0, 3}), 0))), (std::vector<Dim>{3, 0}));
}

TEST(Transpose, J) {
  const Array y = ok(iota_j(ints({2, 3, 4}), kJ, kSpan));
  auto tr = [&](const Array& x, const Array& a) { return transpose_j(x, a, kJ, kSpan); };
  // The named axes move to the end and the others keep their order in front, so 1 turns axes 0 1 2
  // into 0 2 1. Negative numbers count from the back: _1 names the axis that is already last.
  // Naming 0 1 gives the order 2 0 1.
  EXPECT_EQ(dims(ok(tr(i64(1), y))), (std::vector<Dim>{2, 4, 3}));
  EXPECT_EQ(ok(tr(i64(-1), y)), y);
  EXPECT_EQ(dims(ok(tr(ints({0, 1}), y))), (std::vector<Dim>{4, 2, 3}));
  const Array m = ok(iota_j(ints({3, 4}), kJ, kSpan));
  // Axes inside one box are run together as a diagonal, while axes in separate boxes stay
  // separate, as in a plain list.
  EXPECT_EQ(vals(ok(tr(Array::boxed(ints({0, 1})), m))), (std::vector<int64_t>{0, 5, 10}));
  EXPECT_EQ(ok(tr(boxes({i64(0), i64(1)}), m)), ok(tr(ints({0, 1}), m)));
  EXPECT_EQ(ok(tr(ints({}), m)), m);
  // An empty box after the others changes nothing, but one in front of them is refused, as the
  // next line shows, because it leaves a gap in the result's axes.
  EXPECT_EQ(ok(tr(boxes({ints({0}), empty_ints({0})}), m)), ok(tr(i64(0), m)));
  err(tr(boxes({empty_ints({0}), ints({0})}), m), ErrorKind::Domain, "a transpose must name every axis of the result");
  err(tr(ints({0, 0}), m), ErrorKind::Domain, "axis 0 is named twice in a transpose");
  err(tr(i64(3), m), ErrorKind::Domain, "axis 3 is outside a rank-2 value");
  err(tr(i64(-3), m), ErrorKind::Domain, "axis -3 is outside a rank-2 value");
}

TEST(Transpose, PermutationsMatchTheDefinition) {
  // Tiled, row-copying and strided paths against the element-wise definition.
  const std::vector<Dim> shape{3, 5, 7, 2};
  const Array y = ok(iota_j(ints({3, 5, 7, 2}), kJ, kSpan));
  const std::vector<std::vector<size_t>> perms{{1, 0, 2, 3}, {3, 2, 1, 0}, {0, 1, 3, 2}, {2, 0, 3, 1}, {0, 3, 1, 2}};
  for (const auto& perm : perms) {
    const Array r = permute_axes(y, perm);
    auto v = r.elems<int64_t>();
    std::vector<Dim> rl(4);
    // Result axis j is axis perm[j] of y, so it takes that axis's length.
    for (size_t j = 0; j < 4; ++j) rl[j] = shape[perm[j]];
    std::vector<Dim> idx(4, 0);
    for (size_t p = 0; p < v.size(); ++p) {
      std::vector<Dim> src(4);
      // Maps the result's index back to y: the index on result axis j belongs to axis perm[j] of
      // the source.
      for (size_t j = 0; j < 4; ++j) src[perm[j]] = idx[j];
      // y counts up in row-major order, so each value equals its own offset, built from the
      // lengths 5, 7 and 2. A wrong element therefore shows where it came from.
      const int64_t want = int64_t(((src[0] * 5 + src[1]) * 7 + src[2]) * 2 + src[3]);
      ASSERT_EQ(v[p], want) << "perm " << perm[0] << perm[1] << perm[2] << perm[3] << " at " << p;
      // Steps the index like an odometer: the last axis moves first, and an axis that reaches its
      // length returns to 0 and carries into the one before it.
      for (size_t k = 4; k-- > 0;) {
        if (++idx[k] < rl[k]) break;
        idx[k] = 0;
      }
    }
  }
  // A large table in every element type: the transpose of the transpose is the table.
  for (DType t : {DType::F64, DType::Bool, DType::Box}) {
    // The two lengths differ by one, so mixing up rows and columns shifts the elements instead of
    // passing unnoticed.
    std::vector<int64_t> v(1000 * 999);
    for (size_t i = 0; i < v.size(); ++i) v[i] = int64_t(i % 1013);
    const Array big = typed(t, v, {1000, 999});
    const std::vector<size_t> swap{1, 0};
    const Array tt = permute_axes(big, swap);
    EXPECT_EQ(dims(tt), (std::vector<Dim>{999, 1000}));
    EXPECT_EQ(permute_axes(tt, swap), big) << dtype_name(t);
    // A column-major argument is read in place.
    EXPECT_EQ(permute_axes(transpose_axes(big), swap), big) << dtype_name(t);
  }
  // Moves the last axis to position 0 and lets the others follow in order, which is the
  // permutation 2 0 1. For a list there is nothing to move, and the storage is shared.
  EXPECT_EQ(back_to_axis(ok(iota_j(ints({2, 3, 4}), kJ, kSpan)), 0),
            permute_axes(ok(iota_j(ints({2, 3, 4}), kJ, kSpan)), std::vector<size_t>{2, 0, 1}));
  const Array l = ints({1, 2});
  EXPECT_EQ(block(back_to_axis(l, 0)), block(l));
}

// ---- shift with fill

TEST(Shift, Cases) {
  auto sh = [](const Array& x, const Array& y, const Array& f) { return shift_fill(x, y, f, kJ, kSpan); };
  const Array l = ints({1, 2, 3});
  // Items move as in rotate, but the places left free take the fill. An amount past the length
  // leaves nothing but fill, and INT64_MIN has to reach that case without being negated.
  EXPECT_EQ(vals(ok(sh(i64(1), l, i64(0)))), (std::vector<int64_t>{2, 3, 0}));
  EXPECT_EQ(vals(ok(sh(i64(-1), l, i64(0)))), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(vals(ok(sh(i64(5), l, i64(0)))), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(vals(ok(sh(i64(INT64_MIN), l, i64(0)))), (std::vector<int64_t>{0, 0, 0}));
  // The fill can widen the type: one half among integers makes the whole result F64.
  const Array& fl = ok(sh(i64(1), l, Array::scalar_f64(0.5)));
  EXPECT_EQ(fl.dtype(), DType::F64);
  EXPECT_EQ(fl.elems<double>()[2], 0.5);
  // The rows move up by one and the columns right by one. Row 3 4 5 becomes 0 3 4, row 6 7 8
  // becomes 0 6 7, and the last row is fill.
  EXPECT_EQ(vals(ok(sh(ints({1, -1}), ok(iota_j(ints({3, 3}), kJ, kSpan)), i64(0)))),
            (std::vector<int64_t>{0, 3, 4, 0, 6, 7, 0, 0, 0}));
  EXPECT_EQ(vals(ok(sh(i64(1), l, ints({9}, {1, 1})))), (std::vector<int64_t>{2, 3, 9}));
  // A shift of 0 leaves no gap, so y's storage comes back and a fill of another kind is not
  // refused. The same fill with an amount of 1 is a type error further down; an empty y is also
  // exempt.
  EXPECT_EQ(block(ok(sh(i64(0), l, chars(U"x")))), block(l));
  const Array& e = ok(sh(i64(1), empty_ints({0}), chars(U"x")));
  EXPECT_EQ(e.dtype(), DType::I64);
  EXPECT_EQ(vals(ok(sh(i64(1), i64(5), i64(9)))), (std::vector<int64_t>{9}));
  EXPECT_EQ(vals(ok(sh(i64(0), i64(5), i64(9)))), (std::vector<int64_t>{5}));
  const Array& s2 = ok(sh(ints({1, 0}), i64(5), i64(9)));
  EXPECT_EQ(dims(s2), (std::vector<Dim>{1, 1}));
  EXPECT_EQ(vals(s2), (std::vector<int64_t>{9}));
  err(sh(i64(1), l, chars(U"x")), ErrorKind::Type, "the fill and the argument differ in kind");
  err(sh(i64(1), l, ints({1, 2})), ErrorKind::Length, "a fill is one atom");
  err(sh(ints({0, 0, 0}), l, i64(9)), ErrorKind::Length, "shift has 3 amounts for an argument of rank 1");
  err(sh(Array::scalar_f64(0.5), l, i64(9)), ErrorKind::Domain, "shift needs integer lengths");
}

// ---- indices

TEST(Indices, Cases) {
  // Each position appears as often as its value says: 1 0 2 gives 0 once and 2 twice. A scalar is
  // treated as a one-item list, so 3 gives 0 0 0.
  EXPECT_EQ(vals(ok(where_indices(ints({1, 0, 2}), 0, false, false, kJ, kSpan))), (std::vector<int64_t>{0, 2, 2}));
  EXPECT_EQ(dims(ok(where_indices(ints({0, 0, 0}), 0, false, false, kJ, kSpan))), (std::vector<Dim>{0}));
  EXPECT_EQ(vals(ok(where_indices(i64(3), 0, false, false, kJ, kSpan))), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(vals(ok(where_indices(ints({0, 1, 1}), 1, true, false, kApl, kSpan))), (std::vector<int64_t>{2, 3}));
  // For a table the index of each set place is a boxed vector, here 1 2 and 2 1 in origin 1.
  const Array& c = ok(where_indices(ints({0, 1, 1, 0}, {2, 2}), 1, true, false, kApl, kSpan));
  ASSERT_EQ(c.dtype(), DType::Box);
  EXPECT_EQ(vals(c.elems<Array>()[0]), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(vals(c.elems<Array>()[1]), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(vals(ok(where_indices(i64(2), 1, true, false, kApl, kSpan))), (std::vector<int64_t>{1, 1}));
  // The second flag changes the scalar case: the two results are boxed empty index vectors, in
  // place of the plain 1 1 returned without it.
  const Array& br = ok(where_indices(i64(2), 1, true, true, kApl, kSpan));
  ASSERT_EQ(br.dtype(), DType::Box);
  EXPECT_EQ(dims(br.elems<Array>()[1]), (std::vector<Dim>{0}));
  EXPECT_EQ(vals(ok(where_indices(Array::scalar_f64(2.0000000000001), 0, false, false, kApl, kSpan))),
            (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(ok(where_indices(empty_ints({0, 2}), 1, true, false, kApl, kSpan)).dtype(), DType::Box);
  err(where_indices(i64(-1), 0, false, false, kJ, kSpan), ErrorKind::Domain, "indices needs non-negative integers");
  err(where_indices(ints({4294967296, 1}), 0, false, false, kJ, kSpan), ErrorKind::Limit,
      "a result of 4294967297 elements is past the 4294967296-element ceiling");

  // Counts how often each index occurs, from 0 up to the largest one: 3 1 1 gives 0 2 0 1. The
  // order of the argument does not matter, so applying indices to the result gives 1 1 3.
  EXPECT_EQ(vals(ok(indices_inverse(ints({3, 1, 1}), kJ, kSpan))), (std::vector<int64_t>{0, 2, 0, 1}));
  EXPECT_EQ(dims(ok(indices_inverse(empty_ints({0}), kJ, kSpan))), (std::vector<Dim>{0}));
  EXPECT_EQ(vals(ok(indices_inverse(i64(0), kJ, kSpan))), (std::vector<int64_t>{1}));
  err(indices_inverse(i64(-1), kJ, kSpan), ErrorKind::Domain, "the obverse of indices needs non-negative integers");
  err(indices_inverse(Array::scalar_f64(0.5), kJ, kSpan), ErrorKind::Domain, "the obverse of indices needs integers");
  // The result would need one more element than the largest index. That number is just past the
  // signed 64-bit range, so it can't be formed in int64_t.
  err(indices_inverse(i64(INT64_MAX), kJ, kSpan), ErrorKind::Limit,
      "a result of 9223372036854775808 elements is past the 4294967296-element ceiling");
}

// ---- prototypes and fills

TEST(Fills, Prototypes) {
  // The prototype keeps the first element's shape but turns its numbers to integer zeros, so
  // floats give I64. Characters become blanks, and nested boxes are zeroed level by level.
  const Array p = *prototype_of(boxes({floats({2.5, 3.5})}));
  EXPECT_EQ(p.dtype(), DType::I64);
  EXPECT_EQ(vals(p), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(text(*prototype_of(boxes({chars(U"ab")}))), U"  ");
  const Array pair = *prototype_of(boxes({boxes({ints({1, 2}), chars(U"c").cell_at(1, 0)})}));
  ASSERT_EQ(pair.dtype(), DType::Box);
  EXPECT_EQ(vals(pair.elems<Array>()[0]), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(text(Array::make(Shape::list(1), pair.elems<Array>()[1].data)), U" ");
  // There is no prototype for unboxed data, nor for an empty box list that carries none. An empty
  // list with one stored hands that one back.
  EXPECT_EQ(prototype_of(ints({1})), std::nullopt);
  EXPECT_EQ(prototype_of(Array::empty(DType::Box)), std::nullopt);
  EXPECT_EQ(vals(*prototype_of(Array::with_proto(Array::empty(DType::Box), ints({0})))), (std::vector<int64_t>{0}));
  // Deep nesting is zeroed without recursion.
  Array deep = i64(1);
  for (int i = 0; i < 100000; ++i) deep = Array::boxed(deep);
  EXPECT_EQ(proto_zeroed(deep).dtype(), DType::Box);

  // The flag decides whether the empty result takes a prototype from the source, as APL calls want
  // and J calls do not.
  EXPECT_NE(keep_proto(Array::empty(DType::Box), boxes({ints({1})}), true).proto(), nullptr);
  EXPECT_EQ(keep_proto(Array::empty(DType::Box), boxes({ints({1})}), false).proto(), nullptr);

  Data b = Data::empty(DType::Box);
  const Array two = ints({4, 5});
  // A box buffer takes the given array whole as its new element. In an integer buffer neither one
  // half nor a list fits as an element, so both calls below append the type's default, 0. With a
  // null pointer a box buffer gets its default too, the empty Bool list.
  push_gap(b, &two);
  EXPECT_EQ(b.as_span<Array>()[0], two);
  Data n = Data::empty(DType::I64);
  const Array half = Array::scalar_f64(0.5);
  push_gap(n, &half);
  push_gap(n, &two);
  EXPECT_EQ(n.as_span<int64_t>()[0], 0);
  EXPECT_EQ(n.as_span<int64_t>()[1], 0);
  push_gap(b, nullptr);
  EXPECT_EQ(b.as_span<Array>()[1].dtype(), DType::Bool);
}
