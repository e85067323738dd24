// Arrays: construction, shapes, data operations, layout conversion, equality,
// widening, cells, element vectors and the near-integer rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "array/array.h"
#include "array/counters.h"

using namespace rarare;

namespace {

// Callers name T outright, as in vec_of<uint8_t>({1, 0}), because the literals alone would deduce
// int and give a vector of the wrong element type.
template <class T>
Vec<T> vec_of(std::initializer_list<T> xs) {
  Vec<T> v;
  v.insert(v.end(), xs.begin(), xs.end());
  return v;
}

Data i64s(std::initializer_list<int64_t> xs) { return Data::from_vec(vec_of<int64_t>(xs)); }
Data f64s(std::initializer_list<double> xs) { return Data::from_vec(vec_of<double>(xs)); }

// Copies the elements out in stored order, so the result outlives a temporary Data and can be
// compared and printed by the test macros. The layout plays no part: data stored by columns comes
// out column by column. Only I64 data may be passed.
std::vector<int64_t> ints(const Data& d) {
  auto s = d.as_span<int64_t>();
  return {s.begin(), s.end()};
}

// Counts upward from `from` in row-major order, so Shape{2, 3} with from = 1 holds 1 2 3 over 4 5
// 6. The shape is read for its count before it is moved into the array, so those two steps must
// keep their order.
Array iota_array(Shape s, int64_t from = 0) {
  Vec<int64_t> v(s.count());
  std::iota(v.begin(), v.end(), from);
  return Array::from_vec<int64_t>(std::move(v), std::move(s));
}

// The result of make is dereferenced without a check, so pass only fractions it accepts; the
// callers here all use positive denominators.
Rat rat(int64_t n, int64_t d) { return *Rat::make(BigInt(n), BigInt(d)); }

// Doubles an exact integer e times, so exponents far beyond 64 bits work; e = 0 gives 1.
BigInt pow2(unsigned e) {
  BigInt r(1);
  for (unsigned i = 0; i < e; ++i) r *= BigInt(2);
  return r;
}

// A rank-2 sparse array: rows 0 and 2 of a 3 by 2 matrix stored, fill 0.
Array sparse_3x2() {
  Sparse s;
  // Axis 0 is the one that is indexed, so an entry is a whole row of two values. Two entries
  // therefore need the four values 1 2 5 6, and row 1, which has no entry, reads as the fill:
  // densely the array is 1 2 0 0 5 6.
  s.axes = {0};
  s.indices = {0, 2};
  s.fill = Data::single<int64_t>(0);
  s.entries = 2;
  return Array::sparse(Shape{3, 2}, i64s({1, 2, 5, 6}), std::move(s));
}

}  // namespace

// ---- shapes and constructors

// A large block freed and taken again is the same memory, zeroed again for
// a vector that must start at zero and left as it is for one that will be
// overwritten.
TEST(BigBlock, ReusedBlocksAreZeroedUnlessOverwritten) {
  // 6 MiB of doubles, that is 786,432 elements.
  const size_t n = (size_t{6} << 20) / sizeof(double);
  const double* first;
  {
    // The inner scope ends the life of this vector before the next one is made, which is what lets
    // its block be handed out again. Afterwards `first` is only compared as an address and not
    // read through.
    Vec<double> a = make_vec<double>(n);
    first = a.data();
    // Leaves nonzero values behind, so a block handed out again without clearing would fail the
    // zero check below.
    std::fill(a.begin(), a.end(), 1.5);
  }
  Vec<double> b = make_vec<double>(n);
  // Without the same address the zero check would say nothing about reuse, since fresh memory may
  // well be zero anyway.
  EXPECT_EQ(b.data(), first);
  EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](double v) { return v == 0.0; }));
  std::fill(b.begin(), b.end(), 2.5);
  // Assigning an empty vector gives the block back while b is still in scope, so the next request
  // can take it.
  b = Vec<double>();
  Vec<double> c = make_vec_for_overwrite<double>(n);
  // Only the address is checked: the contents of a vector made for overwriting must not be relied
  // on.
  EXPECT_EQ(c.data(), first);
}

TEST(Shape, FormAndOperations) {
  EXPECT_FALSE(Shape({2, 3}).on_heap());
  Shape s{2, 3};
  // The third dimension is what takes a shape from inline storage to the heap; two still fit
  // inline.
  s.push(4);
  EXPECT_TRUE(s.on_heap());
  EXPECT_TRUE(s.eq(std::vector<Dim>{2, 3, 4}));
  s.insert(0, 9);
  EXPECT_EQ(s, (Shape{9, 2, 3, 4}));
  // A position equal to the rank is allowed and appends.
  s.insert(s.rank(), 1);
  EXPECT_EQ(s.debug(), "[9, 2, 3, 4, 1]");

  Shape t{5};
  // One dimension plus one makes two, so this insert must shift within the inline storage and not
  // move to the heap.
  t.insert(0, 7);
  EXPECT_EQ(t, (Shape{7, 5}));
  EXPECT_FALSE(t.on_heap());
  t.extend_from_slice({});
  EXPECT_EQ(t.rank(), 2u);
  // Goes from two dimensions to four in one call, crossing from inline to heap storage while
  // keeping the 7 and 5 already there.
  t.extend_from_slice(std::vector<Dim>{1, 2});
  EXPECT_EQ(t, (Shape{7, 5, 1, 2}));

  EXPECT_FALSE(Shape::from({4, 4}).on_heap());
  std::vector<Dim> v{1, 2, 3};
  // Taken before the move, since v no longer owns the storage afterwards. A three-dimension vector
  // is adopted as it is, while the two-dimension shape above is held inline.
  const Dim* p = v.data();
  Shape h = Shape::from(std::move(v));
  EXPECT_EQ(h.data(), p);  // storage reused
  Shape copy = h;
  EXPECT_NE(copy.data(), h.data());
  EXPECT_EQ(copy, h);
  // Both shapes count one element, so equality has to compare the rank as well as the dimensions.
  EXPECT_FALSE(Shape{1} == (Shape{1, 1}));
}

// The count is the product of all dimensions and the item size the product of those after the
// first: Shape{2, 3, 4} gives 24 and 12. An empty product is 1, which is why an atom counts 1 and
// Shape{0} has item size 1 although it has no items.
TEST(Array, CountAndItemSize) {
  struct Case { Shape shape; Dim count; Dim item; };
  const Case cases[] = {
      {Shape(), 1, 1}, {Shape{7}, 7, 1}, {Shape{2, 3, 4}, 24, 12}, {Shape{3, 0, 5}, 0, 0}, {Shape{0}, 0, 1},
  };
  for (const Case& c : cases) {
    // The data is empty whatever the shape, so both figures must come from the shape alone.
    Array a = Array::make(c.shape, Data());
    EXPECT_EQ(a.count(), c.count) << c.shape.debug();
    EXPECT_EQ(a.item_size(), c.item) << c.shape.debug();
  }
}

TEST(Array, Constructors) {
  // With a single axis the two orders are the same, so a list is marked row-major at once and
  // needs no conversion later; from rank 2 on the column-major mark stays.
  EXPECT_EQ(Array::col_major(Shape{4}, i64s({1, 2, 3, 4})).layout, Layout::RowMajor);
  EXPECT_EQ(Array::col_major(Shape{2, 2}, i64s({1, 2, 3, 4})).layout, Layout::ColMajor);

  for (Array s : {Array::scalar_i64(3), Array::scalar_f64(1.5), Array::scalar_bool(true)}) {
    EXPECT_EQ(s.rank(), 0u);
    // An atom keeps its element inside the buffer object rather than in a shared block.
    visit_buf(s.data, [](const auto& b) { EXPECT_EQ(b.form(), BufForm::Inline); });
  }
  // Booleans are stored one to a byte and read as uint8_t.
  EXPECT_EQ(Array::scalar_bool(true).data.as_span<uint8_t>()[0], 1);

  Vec<double> v = vec_of<double>({1, 2, 3});
  const double* p = v.data();
  Array f = Array::from_f64(std::move(v));
  EXPECT_EQ(f.shape, Shape{3});
  // The same address shows that the vector's storage was taken over and not copied.
  EXPECT_EQ(f.elems<double>().data(), p);

  Array eb = Array::empty(DType::Box);
  EXPECT_EQ(eb.shape, Shape{0});
  EXPECT_EQ(eb.dtype(), DType::Box);
  EXPECT_EQ(eb.count(), 0u);

  Array inner = iota_array(Shape{2, 2});
  Array bx = Array::boxed(inner);
  // Boxing gives an atom whose single element is the whole array, whatever the rank of what went
  // in.
  EXPECT_EQ(bx.rank(), 0u);
  EXPECT_EQ(bx.elems<Array>()[0], inner);

  // Four bytes make three characters: c3 a9 is the UTF-8 form of one letter, and ff, which cannot
  // occur in UTF-8, becomes the replacement character instead of an error.
  Array text = Array::from_str("a\xc3\xa9\xff");
  ASSERT_EQ(text.count(), 3u);
  EXPECT_EQ(text.elems<char32_t>()[1], U'\u00e9');
  EXPECT_EQ(text.elems<char32_t>()[2], U'\ufffd');

  // A default array is the box fill: the empty Bool list.
  EXPECT_EQ(Array(), Array::empty(DType::Bool));
}

TEST(Array, WithProtoLeavesSharedExtraAlone) {
  Array a = Array::with_proto(Array::empty(DType::Box), Array::scalar_i64(0));
  Array other = a;
  // The three arrays start from one shared extra, so giving b another prototype must make a new
  // extra for b. Writing into the shared one would change the prototype seen through `other` and
  // `a` too.
  Array b = Array::with_proto(a, Array::from_str("x"));
  EXPECT_EQ(*other.proto(), Array::scalar_i64(0));
  EXPECT_EQ(*b.proto(), Array::from_str("x"));
  EXPECT_EQ(other.extra.get(), a.extra.get());

  // The prototype must be added beside the sparse description, not in its place.
  Array sp = Array::with_proto(sparse_3x2(), Array::scalar_i64(1));
  EXPECT_TRUE(sp.is_sparse());
  EXPECT_NE(sp.proto(), nullptr);
}

// For two numeric types the answer is the one that the other widens to, in either argument order:
// Ext with Rat gives Rat, and Rat with F64 gives F64. Characters, boxes and symbols have no common
// type with a different type, which is nullopt and not an error.
TEST(Array, PromoteTable) {
  EXPECT_EQ(promote(DType::Rat, DType::F64), DType::F64);
  EXPECT_EQ(promote(DType::Ext, DType::Rat), DType::Rat);
  EXPECT_EQ(promote(DType::Bool, DType::Bool), DType::Bool);
  EXPECT_EQ(promote(DType::Complex, DType::I64), DType::Complex);
  EXPECT_EQ(promote(DType::Char, DType::I64), std::nullopt);
  EXPECT_EQ(promote(DType::Box, DType::Char), std::nullopt);
  EXPECT_EQ(promote(DType::Symbol, DType::Char), std::nullopt);
}

// ---- data operations

TEST(Data, JoinParts) {
  std::vector<Data> parts{i64s({1, 2, 3, 4, 5}), i64s({6, 7, 8}), i64s({9, 10, 11, 12})};
  // The count applies to each part: three elements are taken from the front of each, 3 × 3 = 9 in
  // all, and the surplus 4, 5 and 12 are left out.
  auto j = Data::join(parts, 3);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->len(), 9u);
  EXPECT_EQ(ints(*j), (std::vector<int64_t>{1, 2, 3, 6, 7, 8, 9, 10, 11}));
  // The second part has only three elements, so asking for four from each fails as a whole instead
  // of giving a shorter result.
  EXPECT_FALSE(Data::join(parts, 4));
  // With no parts there is no element type to give the result, so even a count of zero fails.
  EXPECT_FALSE(Data::join({}, 0));
  std::vector<Data> mixed{Data::from_vec(vec_of<char32_t>({U'a'})), i64s({1})};
  EXPECT_FALSE(Data::join(mixed, 1));
  EXPECT_FALSE(Data::interleave(mixed, 1));
  EXPECT_FALSE(Data::interleave({}, 0));
}

TEST(Data, InterleaveSmall) {
  std::vector<Data> parts{i64s({1, 2, 3}), i64s({10, 20, 30})};
  // Element j of part q lands at position j * k + q for k parts. With two parts, the 20 is element
  // 1 of part 1 and goes to position 3.
  EXPECT_EQ(ints(*Data::interleave(parts, 3)), (std::vector<int64_t>{1, 10, 2, 20, 3, 30}));
  EXPECT_EQ(ints(*Data::interleave(parts, 2)), (std::vector<int64_t>{1, 10, 2, 20}));
  // A zero count is a success as long as there are parts: the result is empty but keeps their
  // type.
  auto none = Data::interleave(parts, 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dtype(), DType::I64);
  EXPECT_EQ(none->len(), 0u);

  // Elements that own storage take the copying path.
  Vec<Rat> a, b;
  a.push_back(rat(1, 2));
  a.push_back(rat(3, 1));
  b.push_back(rat(-1, 3));
  b.push_back(rat(0, 1));
  std::vector<Data> rs{Data::from_vec(std::move(a)), Data::from_vec(std::move(b))};
  auto w = Data::interleave(rs, 2);
  ASSERT_TRUE(w);
  auto s = w->as_span<Rat>();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], rat(1, 2));
  EXPECT_EQ(s[1], rat(-1, 3));
  EXPECT_EQ(s[2], rat(3, 1));
  EXPECT_EQ(s[3], rat(0, 1));
}

namespace {
// Weaves k columns of n elements of every plain type and checks the order
// against the plain definition.
template <class T, class Make>
void check_weave(size_t k, size_t n, Make make) {
  std::vector<Data> parts;
  for (size_t q = 0; q < k; ++q) {
    Vec<T> v;
    v.reserve(n + 3);
    // The step of 1,000,003 between columns is larger than a column is long, so for types wide
    // enough to hold the number no two columns share a value. The three extra elements per column
    // check that the count and not the part length sets where weaving stops.
    for (size_t j = 0; j < n + 3; ++j) v.push_back(make(q * 1000003 + j));
    parts.push_back(Data::from_vec(std::move(v)));
  }
  auto w = Data::interleave(parts, n);
  ASSERT_TRUE(w);
  auto s = w->template as_span<T>();
  ASSERT_EQ(s.size(), k * n);
  // Position p belongs to column p % k and row p / k. With k = 3, position 7 is row 2 of column 1,
  // so it must equal make(1000003 + 2).
  for (size_t p = 0; p < k * n; ++p) {
    if (!(s[p] == make((p % k) * 1000003 + p / k))) {
      ADD_FAILURE() << dtype_name(dtype_of<T>) << " k=" << k << " position " << p;
      // Stops at the first wrong position, which is enough to find the fault and avoids hundreds
      // of thousands of failure lines.
      return;
    }
  }
}
}  // namespace

TEST(Data, InterleaveLargeEveryPlainType) {
  // 300,000-element columns, and part counts that put chunk boundaries inside rows.
  for (size_t k : {size_t{1}, size_t{3}, size_t{7}}) {
    // Keeps the woven total near 300,000 for each part count: 3 columns of 100,001 make 300,003,
    // and 7 columns of 42,858 make 300,006.
    size_t n = k == 1 ? 300000 : 300000 / k + 1;
    // The remainder keeps the bytes to 0 and 1, the values a Boolean may hold. Because the column
    // step is odd, neighbouring positions in a row still differ.
    check_weave<uint8_t>(k, n, [](size_t i) { return static_cast<uint8_t>(i % 2); });
    check_weave<int64_t>(k, n, [](size_t i) { return static_cast<int64_t>(i); });
    check_weave<double>(k, n, [](size_t i) { return static_cast<double>(i) * 0.5; });
    check_weave<Complex>(k, n, [](size_t i) { return Complex{static_cast<double>(i), -1.0}; });
    check_weave<char32_t>(k, n, [](size_t i) { return static_cast<char32_t>(i % 0x10000); });
    check_weave<Symbol>(k, n, [](size_t i) { return static_cast<Symbol>(i); });
  }
}

TEST(Data, CastTable) {
  // Casts are refused by type and not by value: 1 would fit a Bool and 1.0 an integer, yet both
  // narrowing casts fail.
  EXPECT_FALSE(i64s({1}).cast(DType::Bool));
  EXPECT_FALSE(f64s({1.5}).cast(DType::Rat));
  EXPECT_FALSE(f64s({1}).cast(DType::I64));
  EXPECT_FALSE(Data::from_vec(vec_of<char32_t>({U'a'})).cast(DType::I64));
  EXPECT_FALSE(i64s({1}).cast(DType::Char));
  EXPECT_FALSE(i64s({1}).cast(DType::Box));

  Data chars = Data::from_vec(vec_of<char32_t>({U'a', U'b'}));
  auto same = chars.cast(DType::Char);
  ASSERT_TRUE(same);
  // A cast to the type the data already has shares the block, even for characters, which convert
  // to no number type.
  EXPECT_EQ(same->buf<char32_t>().block_id(), chars.buf<char32_t>().block_id());

  auto r = Data::from_vec(vec_of<uint8_t>({1, 0})).cast(DType::Rat);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->as_span<Rat>()[0], rat(1, 1));
  EXPECT_EQ(r->as_span<Rat>()[1], rat(0, 1));

  const int64_t two53p1 = (int64_t{1} << 53) + 1;
  // 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53. Widening to F64
  // may thus lose the last digits of a large integer without failing.
  EXPECT_EQ(i64s({two53p1}).cast(DType::F64)->as_span<double>()[0], 9007199254740992.0);
  auto cz = i64s({-3}).cast(DType::Complex);
  EXPECT_EQ(cz->as_span<Complex>()[0], (Complex{-3.0, 0.0}));
  EXPECT_EQ(i64s({5}).cast(DType::Ext)->as_span<BigInt>()[0], BigInt(5));

  Vec<BigInt> big;
  // The largest double is just below 2^1024, so 2^1030 becomes an infinity of the right sign; the
  // cast as a whole still succeeds and -7 beside it stays exact.
  big.push_back(pow2(1030));
  big.push_back(-pow2(1030));
  big.push_back(BigInt(-7));
  auto f = Data::from_vec(std::move(big)).cast(DType::F64);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->as_span<double>()[0], std::numeric_limits<double>::infinity());
  EXPECT_EQ(f->as_span<double>()[1], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(f->as_span<double>()[2], -7.0);

  Vec<Rat> rs;
  rs.push_back(rat(1, 4));
  EXPECT_EQ(Data::from_vec(std::move(rs)).cast(DType::F64)->as_span<double>()[0], 0.25);
  auto empty = Data::empty(DType::I64).cast(DType::F64);
  EXPECT_EQ(empty->dtype(), DType::F64);
  // An empty source changes type and still uses the buffer form that holds no elements.
  EXPECT_EQ(empty->buf<double>().form(), BufForm::Empty);
}

TEST(Data, Appending) {
  Data d = i64s({1, 2});
  EXPECT_FALSE(d.extend_from(f64s({1.0})));
  EXPECT_EQ(d.len(), 2u);
  // push_from has no result to check: a source of another type is ignored, and the unchanged
  // length is the only sign.
  d.push_from(f64s({1.0}), 0);
  EXPECT_EQ(d.len(), 2u);

  // A second holder of the same data. The appends that follow must give d its own storage first,
  // or the two elements seen here would change as well.
  Data shared = d;
  // The I64 fill is 0, then element 1 of the next source, the 8, is appended, which makes 1 2 0 8.
  d.push_fill();
  d.push_from(i64s({7, 8}), 1);
  // Source and target are the same object, so the four old elements must be read correctly even
  // though the target grows, and the length must be taken before it does.
  EXPECT_TRUE(d.extend_from(d));
  EXPECT_EQ(ints(d), (std::vector<int64_t>{1, 2, 0, 8, 1, 2, 0, 8}));
  EXPECT_EQ(ints(shared), (std::vector<int64_t>{1, 2}));

  Data boxes = Data::empty(DType::Box);
  boxes.push_fill();
  ASSERT_EQ(boxes.len(), 1u);
  // The fill depends on the type: the empty Bool list for a box, a space for a character.
  EXPECT_EQ(boxes.as_span<Array>()[0], Array::empty(DType::Bool));
  Data chars = Data::empty(DType::Char);
  chars.push_fill();
  EXPECT_EQ(chars.as_span<char32_t>()[0], U' ');
}

// Copies, moves and assignments of every form and type: the elements and the
// type survive, a moved-from value is an empty buffer of its type, and shared
// storage is let go exactly when the last holder goes.
// An atom of each plain type is one inline element, equal to the one-element
// list's data and read back the same without a visit.
TEST(Data, OnePlainElementInline) {
  // T is deduced from the argument, so each call below has to spell out the exact element type.
  auto check = [](auto x) {
    using T = decltype(x);
    SCOPED_TRACE(Data::one<T>(x).debug());
    const Data d = Data::one<T>(x);
    EXPECT_EQ(d.form(), BufForm::Inline);
    EXPECT_EQ(d.dtype(), dtype_of<T>);
    EXPECT_EQ(d.len(), 1u);
    EXPECT_TRUE(d.eq(Data::from_vec(Vec<T>{x})));
    // Compares the bits, since == would let a -0.0 that lost its sign pass as 0.0.
    EXPECT_EQ(std::memcmp(&d.as_span<T>()[0], &x, sizeof x), 0);
    const T back = d.inline_first<T>();
    EXPECT_EQ(std::memcmp(&back, &x, sizeof x), 0);
    const Array a = Array::scalar<T>(x);
    EXPECT_EQ(a.rank(), 0u);
    EXPECT_EQ(a.extra, nullptr);
    EXPECT_TRUE(a.data.eq(d));
  };
  check(uint8_t{1});
  check(int64_t{-9});
  check(std::numeric_limits<int64_t>::min());
  check(-0.0);
  check(Complex{1.5, -2});
  check(char32_t{0x1F600});
  check(Symbol{3});
  EXPECT_TRUE(Array::scalar_bool(true).data.eq(Data::one<uint8_t>(1)));
  EXPECT_TRUE(Array::scalar_char(U'x').eq(Array::scalar<char32_t>(U'x')));
  // A big integer owns storage of its own and is not a plain type, so even a single one goes into
  // a shared block.
  EXPECT_EQ(Array::scalar<BigInt>(pow2(80)).data.form(), BufForm::Shared);
}

TEST(Data, CopyMoveAssignEveryForm) {
  struct Owner : ForeignOwner {};
  auto* owner = new Owner();
  // The owner does not hold this memory; being static, the array outlives the buffers that borrow
  // it.
  static const int64_t kBorrowed[3] = {4, 5, 6};
  // The list covers empty, inline, whole, sliced, borrowed and joined buffers, and then elements
  // that own storage: a big integer and boxes.
  std::vector<Data> cases = {
      Data::empty(DType::F64),
      Data::single<int64_t>(-3),
      Data::from_vec(vec_of<uint8_t>({1, 0, 1})),
      Data::single<Complex>(Complex{1.5, -0.0}),
      i64s({1, 2, 3, 4, 5}),
      i64s({1, 2, 3, 4, 5}).slice(1, 4),
      Data(Buf<int64_t>::foreign(kBorrowed, 3, OwnerRef::share(owner))),
      Data(Buf<int64_t>::joined({i64s({1, 2}).buf<int64_t>(), i64s({3, 4, 5}).buf<int64_t>()})),
      Data::single<BigInt>(pow2(80)),
      Data::from_vec(vec_of<Array>({iota_array(Shape{2, 2}), Array::scalar_f64(NAN)})),
  };
  // One reference belongs to the test itself and one to the foreign buffer in the list; the
  // temporaries used to fill the vector are gone by now.
  EXPECT_EQ(owner->use_count(), 2u);
  for (const Data& d : cases) {
    SCOPED_TRACE(d.debug());
    // The debug text stands in for equality here, because the last case holds a NaN and would not
    // even equal its own copy.
    const std::string want = d.debug();
    Data c(d);
    EXPECT_EQ(c.debug(), want);
    Data m(std::move(c));
    EXPECT_EQ(m.debug(), want);
    EXPECT_EQ(c.dtype(), d.dtype());
    EXPECT_EQ(c.len(), 0u);
    // The target starts with a block of its own, so the assignment has to let that go as well as
    // take on the new value.
    Data a = i64s({9, 9, 9, 9, 9});
    a = m;
    EXPECT_EQ(a.debug(), want);
    // Self-assignment must not drop the storage before reading it.
    a = a;
    EXPECT_EQ(a.debug(), want);
    Data b = Data::single<double>(2.0);
    b = std::move(a);
    EXPECT_EQ(b.debug(), want);
    EXPECT_EQ(a.len(), 0u);
    b = Data();
    EXPECT_EQ(b.dtype(), DType::Bool);
    EXPECT_EQ(b.len(), 0u);
  }
  // Each copy made in the loop has ended, so a count above 2 here would mean that some copy or
  // assignment kept a reference.
  EXPECT_EQ(owner->use_count(), 2u);
  cases.clear();
  EXPECT_EQ(owner->use_count(), 1u);
  // Gives up the test's own reference, which is the last one.
  owner->release();

  // A box's own element moved over the box: taken before the box goes.
  Data boxes = Data::from_vec(vec_of<Array>({iota_array(Shape{3, 4}, 7)}));
  boxes = std::move(boxes.to_mut<Array>()[0].data);
  EXPECT_EQ(ints(boxes), ints(iota_array(Shape{3, 4}, 7).data));

  // Every buffer sits at the start of the variant and the index byte follows
  // it (the byte-wise copies rely on both).
  for (int t = 0; t < kDTypes; ++t) {
    Data d = Data::fill_of(static_cast<DType>(t));
    EXPECT_TRUE(DataLayoutCheck::buf_first(d));
    // The index byte must equal the DType value, so the variant's alternatives have to stand in
    // the same order as the enum.
    EXPECT_EQ(DataLayoutCheck::index_byte(d), static_cast<size_t>(t));
  }
}

// ---- layout conversion

TEST(Layout, RowMajorIsNotCounted) {
  Array a = iota_array(Shape{2, 3});
  // The counter keeps running across tests, so only the difference from a reading taken beforehand
  // means anything.
  uint64_t l0 = array::layouts_made();
  Array b = a.to_row_major();
  EXPECT_EQ(array::layouts_made(), l0);
  // Data that is already row-major comes back sharing its block.
  EXPECT_EQ(b.data.buf<int64_t>().block_id(), a.data.buf<int64_t>().block_id());
}

TEST(Layout, ColumnMajorConversions) {
  struct Case { Shape shape; };
  // Rank 2: [1 4 2 5 3 6] stored by columns reads 1..6.
  uint64_t l0 = array::layouts_made();
  Array m = Array::col_major(Shape{2, 3}, i64s({1, 4, 2, 5, 3, 6}));
  Array r = m.to_row_major();
  EXPECT_EQ(array::layouts_made(), l0 + 1);
  EXPECT_EQ(r.layout, Layout::RowMajor);
  EXPECT_EQ(ints(r.data), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));

  // Rank 3: element (i, j, k) of 0..23 stored first axis fastest is i + 2j + 6k.
  Array c3 = Array::col_major(Shape{2, 3, 4}, iota_array(Shape{24}).data);
  Array r3 = c3.to_row_major();
  EXPECT_EQ(array::layouts_made(), l0 + 2);
  // In row-major order element (i, j, k) sits at 12i + 4j + k. Element (1, 0, 2) is found at
  // position 14 and must hold 1 + 0 + 12 = 13.
  auto s = r3.elems<int64_t>();
  for (int64_t i = 0; i < 2; ++i)
    for (int64_t j = 0; j < 3; ++j)
      for (int64_t k = 0; k < 4; ++k) EXPECT_EQ(s[i * 12 + j * 4 + k], i + 2 * j + 6 * k);

  // Zero dimensions give empty arrays of the same shape and type.
  for (Shape z : {Shape{0, 3}, Shape{3, 0}, Shape{2, 0, 4}}) {
    Array e = Array::col_major(z, Data::empty(DType::F64)).to_row_major();
    EXPECT_EQ(e.shape, z);
    EXPECT_EQ(e.dtype(), DType::F64);
    EXPECT_EQ(e.data.len(), 0u);
  }

  // Boxes go through the copying weave.
  Vec<Array> bx;
  for (int i = 0; i < 4; ++i) bx.push_back(Array::scalar_i64(i));
  // The columns are 0 1 and 2 3, so row-major order is 0 2 1 3 and position 1 holds 2.
  Array cb = Array::col_major(Shape{2, 2}, Data::from_vec(std::move(bx))).to_row_major();
  EXPECT_EQ(cb.elems<Array>()[1], Array::scalar_i64(2));
}

TEST(Layout, TableFromJoinedColumnsNeverJoins) {
  std::vector<Data> cols{f64s({1, 2, 3, 99}), f64s({4, 5, 6}), f64s({7, 8, 9})};
  // Joining with a count of 3 leaves out the surplus 99, so the nine values are the three columns
  // one after another.
  Array t = Array::col_major(Shape{3, 3}, *Data::join(cols, 3));
  // Read after the join above, so it catches only joins made by the conversion, which must weave
  // straight from the column pieces.
  uint64_t j0 = array::joins_made();
  Array r = t.to_row_major();
  EXPECT_EQ(array::joins_made(), j0);
  auto s = r.elems<double>();
  EXPECT_EQ(std::vector<double>(s.begin(), s.end()), (std::vector<double>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
}

// ---- equality

TEST(Equality, Rules) {
  const double nan = std::nan("");
  // Values and shapes decide equality; layout, sparse storage and prototypes do not. Element types
  // must match exactly, so 1 and 1.0 differ, as do empty lists of two types. Zeros of either sign
  // are equal, and a NaN makes any array holding it unequal, also from inside a box.
  struct Case { Array a, b; bool eq; const char* what; };
  const Case cases[] = {
      {Array::col_major(Shape{2, 3}, i64s({1, 4, 2, 5, 3, 6})), iota_array(Shape{2, 3}, 1), true, "layouts"},
      {Array::scalar_f64(nan), Array::scalar_f64(nan), false, "NaN"},
      {Array::scalar_f64(0.0), Array::scalar_f64(-0.0), true, "signed zero"},
      {Array::scalar(Complex{1.0, -0.0}), Array::scalar(Complex{1.0, 0.0}), true, "complex zero"},
      {Array::scalar_i64(1), Array::scalar_f64(1.0), false, "types"},
      {Array::empty(DType::Bool), Array::empty(DType::I64), false, "empty types"},
      {Array::make(Shape{0}, Data::empty(DType::I64)), Array::make(Shape{0, 0}, Data::empty(DType::I64)), false,
       "shapes"},
      {Array::with_proto(Array::empty(DType::Box), Array::scalar_i64(0)),
       Array::with_proto(Array::empty(DType::Box), Array::from_str("a")), true, "prototypes"},
      {sparse_3x2(), Array::from_vec<int64_t>(vec_of<int64_t>({1, 2, 0, 0, 5, 6}), Shape{3, 2}), true, "sparse"},
      {sparse_3x2(), Array::from_vec<int64_t>(vec_of<int64_t>({1, 2, 0, 1, 5, 6}), Shape{3, 2}), false,
       "sparse differs"},
      {Array::boxed(Array::scalar_f64(nan)), Array::boxed(Array::scalar_f64(nan)), false, "NaN in a box"},
      {Array::boxed(Array::from_str("ab")), Array::boxed(Array::from_str("ab")), true, "boxes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.eq(c.b), c.eq) << c.what;
    // Compared both ways round, because the two sides may differ in layout or in being sparse.
    EXPECT_EQ(c.b.eq(c.a), c.eq) << c.what;
  }
  Array n = Array::scalar_f64(nan);
  // Both sides are the same object, so a shortcut that calls identical storage equal would be
  // wrong.
  EXPECT_FALSE(n == n);
}

TEST(Equality, DeepNestingUsesNoStack) {
  Array a = Array::scalar_i64(1), b = Array::scalar_i64(1);
  // One call per level would need 100,000 nested frames, so the comparison has to keep its own
  // list of work. Both nests are also freed when the test ends, which must cope with the same
  // depth.
  for (int i = 0; i < 100000; ++i) {
    a = Array::boxed(std::move(a));
    b = Array::boxed(std::move(b));
  }
  EXPECT_TRUE(a.eq(b));
}

// ---- widening, densifying, cells

TEST(Array, CastAndDensify) {
  Array d = sparse_3x2().densified();
  EXPECT_FALSE(d.is_sparse());
  // Nothing is left to describe once the rows are filled in, so the extra goes away entirely.
  EXPECT_EQ(d.extra, nullptr);
  EXPECT_EQ(ints(d.data), (std::vector<int64_t>{1, 2, 0, 0, 5, 6}));

  // Widening also fills in the missing row, so element 4 is row 2, column 0: the stored 5 as a
  // double.
  auto c = sparse_3x2().cast(DType::F64);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->is_sparse());
  EXPECT_EQ(c->elems<double>()[4], 5.0);

  Array p = Array::with_proto(iota_array(Shape{2}), Array::scalar_i64(0));
  auto pc = p.cast(DType::F64);
  ASSERT_TRUE(pc && pc->proto());
  // The prototype stays as it was given. Equality tells I64 from F64, so this would fail if the
  // cast had widened the prototype too.
  EXPECT_EQ(*pc->proto(), Array::scalar_i64(0));
  EXPECT_FALSE(p.cast(DType::Bool));

  Array cm = Array::col_major(Shape{2, 2}, i64s({1, 2, 3, 4}));
  // Widening works on the stored order and keeps the layout mark instead of converting.
  EXPECT_EQ(cm.cast(DType::F64)->layout, Layout::ColMajor);
}

TEST(Array, Cells) {
  Array a = iota_array(Shape{2, 3});
  // The argument is the number of leading axes to split along. For a 2 by 3 array, 0 gives the
  // whole array, 1 gives two rows and 2 gives six atoms.
  auto rows = a.cells(1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].shape, Shape{3});
  EXPECT_EQ(ints(rows[1].data), (std::vector<int64_t>{3, 4, 5}));
  EXPECT_EQ(rows[1].data.buf<int64_t>().block_id(), a.data.buf<int64_t>().block_id());  // a view
  auto whole = a.cells(0);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0], a);
  auto atoms = a.cells(2);
  ASSERT_EQ(atoms.size(), 6u);
  EXPECT_EQ(atoms[4], Array::scalar_i64(4));
  EXPECT_EQ(a.cell_at(1, 0), rows[0]);

  // The leading axes alone set how many cells there are: no rows give no cells, while two rows of
  // length zero give two empty cells.
  EXPECT_TRUE(Array::make(Shape{0, 3}, Data::empty(DType::I64)).cells(1).empty());
  auto empties = Array::make(Shape{2, 0}, Data::empty(DType::I64)).cells(1);
  ASSERT_EQ(empties.size(), 2u);
  EXPECT_EQ(empties[1].shape, Shape{0});
}

// ---- element vectors

TEST(ElementVectors, Conversions) {
  auto i64 = [](const Array& a) { return a.to_i64_vec(); };
  // Wrapped in an optional so that successes and refusals can be compared in the same way.
  auto as_vec = [](std::initializer_list<int64_t> xs) { return std::optional(vec_of<int64_t>(xs)); };
  EXPECT_EQ(i64(Array::from_f64(vec_of<double>({2.0, -0.0}))), as_vec({2, 0}));
  EXPECT_EQ(i64(Array::from_f64(vec_of<double>({2.5}))), std::nullopt);
  // 2^63 is one past the largest int64_t. The double -2^63 is refused too, although it would fit;
  // the same value as a big integer is accepted further down.
  EXPECT_EQ(i64(Array::from_f64(vec_of<double>({9223372036854775808.0}))), std::nullopt);
  EXPECT_EQ(i64(Array::from_f64(vec_of<double>({-9223372036854775808.0}))), std::nullopt);
  EXPECT_EQ(i64(Array::from_f64(vec_of<double>({std::nan("")}))), std::nullopt);
  // 6/3 is the whole number 2, so it converts, while 1/2 does not.
  EXPECT_EQ(i64(Array::scalar(rat(6, 3))), as_vec({2}));
  EXPECT_EQ(i64(Array::scalar(rat(1, 2))), std::nullopt);
  EXPECT_EQ(i64(Array::scalar(pow2(63))), std::nullopt);
  EXPECT_EQ(i64(Array::scalar(-pow2(63))), as_vec({std::numeric_limits<int64_t>::min()}));
  EXPECT_EQ(i64(Array::scalar(Complex{3.0, -0.0})), as_vec({3}));
  EXPECT_EQ(i64(Array::scalar(Complex{3.0, 1.0})), std::nullopt);
  EXPECT_EQ(i64(Array::scalar_bool(true)), as_vec({1}));

  auto f = Array::from_vec<Complex>(vec_of<Complex>({{1, 0}, {2, -0.0}})).to_f64_vec();
  ASSERT_TRUE(f);
  EXPECT_EQ(std::vector<double>(f->begin(), f->end()), (std::vector<double>{1, 2}));
  // These conversions are exact: any nonzero imaginary part, however small, refuses the whole
  // array, whereas a zero of either sign is dropped.
  EXPECT_FALSE(Array::scalar(Complex{1, 1e-300}).to_f64_vec());
  EXPECT_EQ(Array::scalar(rat(1, 8)).to_f64_vec()->at(0), 0.125);
  EXPECT_EQ(Array::from_f64(vec_of<double>({1.5})).to_complex_vec()->at(0), (Complex{1.5, 0.0}));

  // An array without elements converts whatever its type, characters and boxes included; one
  // character is enough to refuse.
  EXPECT_TRUE(Array::from_str("").to_f64_vec()->empty());
  EXPECT_FALSE(Array::from_str("a").to_f64_vec());
  EXPECT_FALSE(Array::from_str("a").to_i64_vec());
  EXPECT_TRUE(Array::make(Shape{2, 0}, Data::empty(DType::Box)).to_complex_vec()->empty());
}

TEST(NearInt, Rounding) {
  Tol t14;
  t14.ct = 1e-14;
  Tol half;
  half.ct = 0.5;
  struct Case { NearInt rule; double x; std::optional<int64_t> want; };
  // The relative and tolerant bounds grow with the number. At 100.5 the distance 0.5 is far above
  // 1e-14 × 100, but at 1e15 + 0.5 the bound is about 10, so it passes. Halves go away from zero:
  // 2.5 to 3 and -2.5 to -3. The fixed bound of the absolute rule lies between 5e-11 and 2e-10.
  // Infinity, NaN and -2^63 give no integer.
  const Case cases[] = {
      {NearInt::relative(), 3 - 1e-14, 3},
      {NearInt::relative(), 2.5, std::nullopt},
      {NearInt::absolute(), 3 + 5e-11, 3},
      {NearInt::absolute(), 3 + 2e-10, std::nullopt},
      {NearInt::tolerant(t14), 100.5, std::nullopt},
      {NearInt::tolerant(t14), 1e15 + 0.5, 1000000000000001},
      {NearInt::tolerant(half), 2.5, 3},
      {NearInt::tolerant(half), -2.5, -3},
      {NearInt::relative(), -9223372036854775808.0, std::nullopt},
      {NearInt::relative(), 4611686018427387904.0, 4611686018427387904},
      {NearInt::absolute(), std::numeric_limits<double>::infinity(), std::nullopt},
      {NearInt::tolerant(half), std::nan(""), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rule.round(c.x), c.want) << c.x;

  Tol by_smaller = half;
  by_smaller.by_smaller = true;
  EXPECT_EQ(NearInt::tolerant(by_smaller).round(0.4), std::nullopt);  // smaller magnitude is 0
}

TEST(NearInt, RealPartAndVectors) {
  Tol t;
  t.ct = 1e-10;
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(NearInt::absolute().real_part({inf, -0.0}), inf);
  // An infinite real part needs an imaginary part of exactly zero: 1e-20 fails here, although
  // 5e-11 passes beside the finite 2.
  EXPECT_EQ(NearInt::absolute().real_part({inf, 1e-20}), std::nullopt);
  EXPECT_EQ(NearInt::absolute().real_part({2, 5e-11}), 2.0);
  EXPECT_EQ(NearInt::relative().real_part({2, 1e-13}), 2.0);
  EXPECT_EQ(NearInt::relative().real_part({2, 1e-12}), std::nullopt);
  EXPECT_EQ(NearInt::tolerant(t).real_part({1, 1e-11}), 1.0);
  EXPECT_EQ(NearInt::tolerant(t).real_part({1, 1e-9}), std::nullopt);

  Array c = Array::from_vec<Complex>(vec_of<Complex>({{3 + 1e-12, 1e-12}, {-1, 0}}));
  // Both parts of the first element are off by 1e-12, which the near rule forgives; the exact
  // conversion below refuses the same array.
  auto v = c.to_i64_vec_near(NearInt::absolute());
  ASSERT_TRUE(v);
  EXPECT_EQ(std::vector<int64_t>(v->begin(), v->end()), (std::vector<int64_t>{3, -1}));
  EXPECT_FALSE(c.to_i64_vec());
  EXPECT_EQ(Array::from_f64(vec_of<double>({2 - 1e-12})).to_i64_vec_near(NearInt::absolute())->at(0), 2);
  EXPECT_EQ(Array::scalar(rat(4, 2)).to_i64_vec_near(NearInt::absolute())->at(0), 2);
}

TEST(Array, DebugForms) {
  EXPECT_EQ(Array::from_i64(vec_of<int64_t>({1, 2})).debug(),
            "Array { shape: [2], data: I64([1, 2]), layout: RowMajor, extra: None }");
  // Looks only for the start of the prototype entry, so the text of the nested array is not fixed
  // here.
  EXPECT_NE(Array::with_proto(Array::empty(DType::Box), Array::scalar_i64(0)).debug().find("proto: Some("),
            std::string::npos);
}
