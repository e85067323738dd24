// Element storage: forms, slices, copy-on-write, foreign blocks and chunk lists.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numeric>
#include <string>
#include <thread>

#include "array/array.h"
#include "array/buf.h"
#include "array/counters.h"
#include "par/pool.h"

using namespace rarare;

namespace {

template <class T>
Vec<T> vec_of(std::initializer_list<T> xs) {
  Vec<T> v;
  v.insert(v.end(), xs.begin(), xs.end());
  return v;
}

Buf<int64_t> iota_buf(int64_t from, size_t n) {
  Vec<int64_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return Buf<int64_t>::from_vec(std::move(v));
}

std::vector<int64_t> elems(const Buf<int64_t>& b) {
  auto s = b.as_slice();
  return {s.begin(), s.end()};
}

struct FlagOwner : ForeignOwner {
  explicit FlagOwner(std::atomic<bool>* gone) : gone(gone) {}
  ~FlagOwner() override { gone->store(true); }
  std::atomic<bool>* gone;
};

}  // namespace

TEST(Buf, HandleIsFourWords) {
  EXPECT_EQ(sizeof(Buf<uint8_t>), 32u);
  EXPECT_EQ(sizeof(Buf<Complex>), 32u);
  EXPECT_EQ(sizeof(Buf<Rat>), 32u);
  EXPECT_EQ(sizeof(Buf<Array>), 32u);
}

TEST(Buf, FromVecForms) {
  Vec<double> big;
  big.reserve(100);
  EXPECT_EQ(Buf<double>::from_vec(std::move(big)).form(), BufForm::Empty);

  auto one = Buf<double>::from_vec(vec_of<double>({2.5}));
  EXPECT_EQ(one.form(), BufForm::Inline);
  EXPECT_EQ(one.as_slice()[0], 2.5);
  EXPECT_EQ(one.block_id(), nullptr);

  // Types that own storage keep a single element in a shared vector.
  Vec<Rat> r;
  r.push_back(Rat::from_int(BigInt(3)));
  auto rb = Buf<Rat>::from_vec(std::move(r));
  EXPECT_EQ(rb.form(), BufForm::Shared);
  EXPECT_EQ(rb.len(), 1u);
  Vec<BigInt> e;
  e.push_back(BigInt(7));
  EXPECT_EQ(Buf<BigInt>::from_vec(std::move(e)).form(), BufForm::Shared);
  EXPECT_EQ(Buf<Array>::single(Array::scalar_i64(1)).form(), BufForm::Shared);

  // Up to 16 bytes of plain elements are held inline; more go to a shared block.
  auto two = Buf<double>::from_vec(vec_of<double>({-0.0, 7.5}));
  EXPECT_EQ(two.form(), BufForm::Inline);
  EXPECT_EQ(two.len(), 2u);
  EXPECT_TRUE(std::signbit(two.as_slice()[0]));
  EXPECT_EQ(two.as_slice()[1], 7.5);
  EXPECT_EQ(Buf<uint8_t>::from_vec(make_vec<uint8_t>(16)).form(), BufForm::Inline);
  EXPECT_EQ(Buf<uint8_t>::from_vec(make_vec<uint8_t>(17)).form(), BufForm::Shared);
  EXPECT_EQ(Buf<char32_t>::from_vec(make_vec<char32_t>(4)).form(), BufForm::Inline);
  EXPECT_EQ(Buf<Complex>::from_vec(make_vec<Complex>(2)).form(), BufForm::Shared);

  // The vector itself becomes the storage: no copy.
  Vec<int64_t> v = vec_of<int64_t>({1, 2, 3});
  const int64_t* p = v.data();
  auto b = Buf<int64_t>::from_vec(std::move(v));
  EXPECT_EQ(b.form(), BufForm::Shared);
  EXPECT_EQ(b.as_slice().data(), p);
}

TEST(Buf, SliceForms) {
  auto b = iota_buf(0, 10);
  auto whole = b.slice(0, 10);
  EXPECT_EQ(whole.form(), BufForm::Shared);
  EXPECT_EQ(whole.block_id(), b.block_id());

  auto none = b.slice(4, 4);
  EXPECT_EQ(none.form(), BufForm::View);
  EXPECT_EQ(none.len(), 0u);

  auto v = b.slice(2, 8);
  auto vv = v.slice(3, 5);
  EXPECT_EQ(vv.form(), BufForm::View);
  EXPECT_EQ(vv.block_id(), b.block_id());
  EXPECT_EQ(vv.view_offset(), 5u);
  EXPECT_EQ(elems(vv), (std::vector<int64_t>{5, 6}));

  auto one = Buf<int64_t>::one(9);
  EXPECT_EQ(one.slice(0, 1).form(), BufForm::Inline);
  EXPECT_EQ(one.slice(0, 0).form(), BufForm::Empty);
  EXPECT_EQ(one.slice(1, 1).form(), BufForm::Empty);

  // A part of an inline run is a copy of its own; the run is unchanged.
  auto few = Buf<char32_t>::from_vec(vec_of<char32_t>({U'a', U'b', U'c', U'd'}));
  auto mid = few.slice(1, 3);
  EXPECT_EQ(mid.form(), BufForm::Inline);
  EXPECT_EQ(std::u32string(mid.as_slice().begin(), mid.as_slice().end()), U"bc");
  EXPECT_EQ(few.slice(0, 4).len(), 4u);
  EXPECT_EQ(few.slice(2, 2).form(), BufForm::Empty);
  EXPECT_EQ(few.as_slice()[3], U'd');
}

TEST(Buf, ForeignBlocks) {
  std::atomic<bool> gone{false};
  static const int64_t mem[5] = {10, 11, 12, 13, 14};
  {
    auto empty = Buf<int64_t>::foreign(nullptr, 0, make_owner<FlagOwner>(&gone));
    EXPECT_TRUE(empty.as_slice().empty());
  }
  EXPECT_TRUE(gone.load());

  gone = false;
  Buf<int64_t> part;
  {
    auto f = Buf<int64_t>::foreign(mem, 5, make_owner<FlagOwner>(&gone));
    EXPECT_NE(dynamic_cast<FlagOwner*>(f.owner()), nullptr);
    part = f.slice(1, 3);
  }
  EXPECT_FALSE(gone.load());  // the slice keeps the owner alive
  EXPECT_EQ(part.form(), BufForm::Foreign);
  EXPECT_EQ(elems(part), (std::vector<int64_t>{11, 12}));
  EXPECT_EQ(Data(part).owner(), part.owner());
  EXPECT_EQ(Data(iota_buf(0, 3)).owner(), nullptr);
  part = Buf<int64_t>();
  EXPECT_TRUE(gone.load());
}

TEST(Buf, CopyOnWrite) {
  // Shared and also viewed: copies; the view keeps the old elements.
  auto b = iota_buf(0, 4);
  auto view = b.slice(1, 3);
  const void* old = b.block_id();
  b.to_mut()[1] = 100;
  EXPECT_NE(b.block_id(), old);
  EXPECT_EQ(elems(view), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(elems(b), (std::vector<int64_t>{0, 100, 2, 3}));

  // The only reference: in place.
  auto c = iota_buf(0, 3);
  const int64_t* q = c.as_slice().data();
  EXPECT_EQ(c.to_mut().data(), q);

  // A view holding the only reference copies just its elements.
  Buf<int64_t> only = iota_buf(0, 6).slice(2, 4);
  Vec<int64_t>& m = only.to_mut();
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(only.form(), BufForm::Shared);
  EXPECT_EQ(elems(only), (std::vector<int64_t>{2, 3}));

  // Empty and One become shared vectors and stay so.
  Buf<double> e;
  EXPECT_EQ(e.to_mut().size(), 0u);
  EXPECT_EQ(e.form(), BufForm::Shared);
  auto o = Buf<double>::one(1.5);
  o.to_mut().pop_back();
  EXPECT_EQ(o.form(), BufForm::Shared);
  EXPECT_EQ(o.len(), 0u);

  // A copy of an inline run is a copy of the elements: writing one leaves
  // the other as it was; a move leaves its source empty.
  auto few = Buf<int64_t>::from_vec(vec_of<int64_t>({4, 5}));
  Buf<int64_t> twin = few;
  twin.to_mut()[1] = 9;
  twin.push(10);
  EXPECT_EQ(elems(few), (std::vector<int64_t>{4, 5}));
  EXPECT_EQ(elems(twin), (std::vector<int64_t>{4, 9, 10}));
  Buf<int64_t> moved = std::move(few);
  EXPECT_EQ(few.form(), BufForm::Empty);  // NOLINT: the moved-from state is what is tested
  EXPECT_EQ(elems(moved), (std::vector<int64_t>{4, 5}));
  auto z = Buf<Complex>::from_vec(vec_of<Complex>({Complex{1.5, -0.0}}));
  EXPECT_EQ(z.form(), BufForm::Inline);
  EXPECT_EQ(z.as_slice()[0].im, 0.0);
  EXPECT_TRUE(std::signbit(z.as_slice()[0].im));
  // Chunk lists of inline runs join and slice as any other.
  auto cols = Buf<int64_t>::joined({Buf<int64_t>::from_vec(vec_of<int64_t>({1, 2})), moved, Buf<int64_t>::one(3)});
  EXPECT_EQ(elems(cols.slice(1, 4)), (std::vector<int64_t>{2, 4, 5}));
  EXPECT_EQ(elems(cols.slice(2, 4)), (std::vector<int64_t>{4, 5}));
  EXPECT_EQ(elems(cols), (std::vector<int64_t>{1, 2, 4, 5, 3}));

  Buf<BigInt> big;
  big.push(BigInt(5));
  big.push(BigInt(6));
  EXPECT_EQ(big.len(), 2u);
  EXPECT_EQ(big.as_slice()[1], BigInt(6));
}

TEST(Buf, WrittenForms) {
  auto iota = [](size_t n) {
    return Buf<int64_t>::written(n, [n](int64_t* o) { std::iota(o, o + n, int64_t{10}); });
  };
  EXPECT_EQ(iota(0).form(), BufForm::Empty);
  EXPECT_EQ(iota(2).form(), BufForm::Inline);
  EXPECT_EQ(elems(iota(2)), (std::vector<int64_t>{10, 11}));
  // A short run shares one allocation with its block; a long one has a vector.
  for (size_t n : {size_t{3}, size_t{128}, size_t{129}, size_t{5000}}) {
    Buf<int64_t> b = iota(n);
    std::vector<int64_t> want(n);
    std::iota(want.begin(), want.end(), int64_t{10});
    EXPECT_EQ(b.form(), BufForm::Shared);
    EXPECT_EQ(b.len(), n);
    EXPECT_EQ(elems(b), want);
    // Views and copies share the block and outlive the first handle.
    Buf<int64_t> view = b.slice(1, n - 1);
    Buf<int64_t> whole = b.slice(0, n);
    EXPECT_EQ(view.block_id(), b.block_id());
    EXPECT_EQ(whole.form(), BufForm::Shared);
    b = Buf<int64_t>();
    EXPECT_EQ(elems(view), std::vector<int64_t>(want.begin() + 1, want.end() - 1));
    // Writing: a copy while shared, and the copy is a growable vector.
    Buf<int64_t> twin = whole;
    twin.to_mut()[0] = -1;
    twin.push(7);
    EXPECT_EQ(elems(whole), want);
    EXPECT_EQ(twin.len(), n + 1);
    EXPECT_EQ(twin.as_slice()[0], -1);
    EXPECT_EQ(twin.as_slice()[n], 7);
    // The sole holder of a block writes into a vector of its own, once.
    whole.to_mut().push_back(8);
    const void* grown = whole.block_id();
    whole.push(9);
    EXPECT_EQ(whole.block_id(), grown);
    EXPECT_EQ(whole.len(), n + 2);
    EXPECT_EQ(whole.as_slice()[n + 1], 9);
  }
  auto c = Buf<Complex>::written(3, [](Complex* o) {
    for (int k = 0; k < 3; ++k) o[k] = Complex{double(k), -double(k)};
  });
  EXPECT_EQ(c.form(), BufForm::Shared);
  EXPECT_EQ(c.as_slice()[2].im, -2.0);
  // Chunk lists of written runs join as any other.
  auto cols = Buf<int64_t>::joined({iota(3), iota(2), iota(40)});
  EXPECT_EQ(cols.len(), 45u);
  EXPECT_EQ(cols.as_slice()[4], 11);
  EXPECT_EQ(cols.as_slice()[44], 49);
}

TEST(Buf, ChunkListJoinsOnceLazily) {
  auto a = iota_buf(0, 5), b = iota_buf(5, 3), c = iota_buf(8, 4);
  auto cols = Buf<int64_t>::joined({a, b, c});
  uint64_t j0 = array::joins_made();
  EXPECT_EQ(cols.len(), 12u);
  EXPECT_EQ(cols.form(), BufForm::Cols);

  // Inside one chunk: a slice of that chunk, no join.
  auto in = cols.slice(6, 8);
  EXPECT_EQ(in.block_id(), b.block_id());
  EXPECT_EQ(elems(in), (std::vector<int64_t>{6, 7}));
  // An empty range at a boundary comes from the earlier chunk.
  EXPECT_EQ(cols.slice(5, 5).block_id(), a.block_id());
  EXPECT_EQ(array::joins_made(), j0);

  auto early = cols.clone();  // shares the join
  auto across = cols.slice(3, 9);
  EXPECT_EQ(array::joins_made(), j0 + 1);
  EXPECT_EQ(across.form(), BufForm::View);
  EXPECT_EQ(elems(across), (std::vector<int64_t>{3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(early.is_joined());
  EXPECT_EQ(early.as_slice().data(), cols.as_slice().data());
  std::vector<int64_t> all(12);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(elems(early), all);
  EXPECT_EQ(cols.slice(0, 12).form(), BufForm::Shared);
  auto later = cols.clone();
  (void)later.as_slice();
  EXPECT_EQ(array::joins_made(), j0 + 1);
}

TEST(Buf, NestedAndEmptyChunkLists) {
  uint64_t j0 = array::joins_made();
  auto inner = Buf<int64_t>::joined({iota_buf(0, 2), iota_buf(2, 2)});
  auto outer = Buf<int64_t>::joined({inner, iota_buf(4, 0), iota_buf(4, 3)});
  EXPECT_EQ(outer.len(), 7u);
  EXPECT_EQ(elems(outer), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(array::joins_made(), j0 + 2);

  auto none = Buf<double>::joined({});
  EXPECT_EQ(none.len(), 0u);
  EXPECT_EQ(array::joins_made(), j0 + 2);
  EXPECT_TRUE(none.as_slice().empty());
  EXPECT_EQ(array::joins_made(), j0 + 3);
}

TEST(Buf, ToMutOnChunkListFillsTheSharedCell) {
  auto cols = Buf<int64_t>::joined({iota_buf(0, 2), iota_buf(2, 2)});
  auto copy = cols;
  uint64_t j0 = array::joins_made();
  cols.to_mut().push_back(4);
  EXPECT_EQ(array::joins_made(), j0 + 1);
  EXPECT_EQ(cols.form(), BufForm::Shared);
  EXPECT_TRUE(copy.is_joined());
  EXPECT_EQ(elems(copy), (std::vector<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(elems(cols), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(array::joins_made(), j0 + 1);
}

TEST(Buf, ConcurrentReadersJoinOnce) {
  std::vector<Buf<double>> parts;
  for (int i = 0; i < 40; ++i) {
    Vec<double> v(5000);
    std::iota(v.begin(), v.end(), i * 5000.0);
    parts.push_back(Buf<double>::from_vec(std::move(v)));
  }
  auto cols = Buf<double>::joined(parts);
  uint64_t j0 = array::joins_made();
  std::vector<const double*> seen(8);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&, t, mine = cols.clone()] { seen[t] = mine.as_slice().data(); });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(array::joins_made(), j0 + 1);
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  auto s = cols.as_slice();
  for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(s[i], static_cast<double>(i));
}

TEST(Buf, PoolTasksReadingOneChunkListJoinOnce) {
  // Large enough for the join itself to run on the pool, whose waiting
  // workers may pick up other readers of the same list meanwhile.
  std::vector<Buf<double>> parts;
  for (int i = 0; i < 8; ++i) {
    Vec<double> v(50000);
    std::iota(v.begin(), v.end(), i * 50000.0);
    parts.push_back(Buf<double>::from_vec(std::move(v)));
  }
  auto cols = Buf<double>::joined(parts);
  uint64_t j0 = array::joins_made();
  std::vector<double> last(64);
  par::for_pieces(64, [&](size_t i) { last[i] = cols.clone().as_slice().back(); });
  EXPECT_EQ(array::joins_made(), j0 + 1);
  for (double x : last) EXPECT_EQ(x, 399999.0);
}

TEST(Buf, JoinRoutinesAgree) {
  // Chunks of awkward lengths in several forms, over 300,000 elements.
  std::vector<Buf<int64_t>> chunks;
  int64_t at = 0;
  for (size_t len : {size_t{5}, size_t{0}, size_t{7}, size_t{1}, size_t{123457}, size_t{4096}, size_t{171434}}) {
    chunks.push_back(iota_buf(at, len + 2).slice(1, len + 1));
    at += static_cast<int64_t>(len);
  }
  chunks.push_back(Buf<int64_t>::one(0));
  const size_t total = static_cast<size_t>(at) + 1;
  Vec<int64_t> par = array::join_parallel<int64_t>(chunks, total);
  Vec<int64_t> seq = array::join_sequential<int64_t>(chunks, total);
  ASSERT_EQ(par.size(), total);
  EXPECT_TRUE(par == seq);
  for (size_t i = 0; i + 1 < total; ++i) ASSERT_EQ(par[i], static_cast<int64_t>(i) + 1);
}

TEST(Buf, BoxChunksJoinByCopy) {
  auto b1 = Buf<Array>::single(Array::scalar_i64(1));
  auto b2 = Buf<Array>::single(Array::from_str("ab"));
  auto cols = Buf<Array>::joined({b1, b2});
  auto s = cols.as_slice();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], Array::scalar_i64(1));
  EXPECT_EQ(s[1], Array::from_str("ab"));
}

TEST(Buf, InertBoxesFreedAndWrittenLikeOthers) {
  std::atomic<bool> gone{false};
  static const int64_t mem[2] = {7, 8};
  auto held = [&] {
    return Array::make(Shape::list(2), Data(Buf<int64_t>::foreign(mem, 2, make_owner<FlagOwner>(&gone))));
  };
  Vec<Array> v;
  for (int i = 0; i < 3; ++i) v.push_back(Array::scalar_f64(i + 0.5));
  auto b = Buf<Array>::inert_boxes(std::move(v));
  ASSERT_EQ(b.form(), BufForm::Shared);
  Buf<Array> view = b.slice(1, 3);
  {
    // Written in place, the block may hold anything: freeing it frees what it holds.
    Buf<Array> w = Buf<Array>::inert_boxes(Vec<Array>(b.as_slice().begin(), b.as_slice().end()));
    w.to_mut()[0] = held();
    w.push(held());
    EXPECT_EQ(w.as_slice()[1], Array::scalar_f64(1.5));
  }
  EXPECT_TRUE(gone.load());
  gone = false;
  {
    // Shared when written: the copy takes the new box, the block keeps its atoms.
    Buf<Array> c = b;
    c.to_mut()[2] = held();
    EXPECT_EQ(b.as_slice()[2], Array::scalar_f64(2.5));
  }
  EXPECT_TRUE(gone.load());
  b = Buf<Array>();
  ASSERT_EQ(view.size(), 2u);  // the view keeps the block
  EXPECT_EQ(view.as_slice()[0], Array::scalar_f64(1.5));
  EXPECT_EQ(Buf<Array>::inert_boxes(Vec<Array>()).form(), BufForm::Empty);
}
