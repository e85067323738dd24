// Key over Boolean and integer keys of a small range: tables indexed by the
// key's offset from the least key instead of a hash table.
//   group_direct: the group number of every item (first occurrence order);
//   #/. and the typed folds of key: counted and folded per value, the values
//     then put in order of first occurrence, no group numbers built.
// Large inputs are split into pieces, each with tables of its own, merged at
// the end; float sums (and integer sums that may overflow) keep the serial
// order, from the last item back: on several workers through a counting
// scatter of the items by key. The order of first occurrence is read from the
// start of the keys until every value present has been met.
#include <algorithm>
#include <cmath>
#include <limits>

#include "array/limits.h"
#include "par/interrupt.h"
#include "par/par.h"
#include "par/pool.h"
#include "verb/core/verb.h"
#include "verb/cut/bounds.h"
#include "verb/cut/cut.h"

namespace rarare::verb {

namespace {

// Tables per piece stay small: the pieces split only when the span is below this.
constexpr uint64_t kPieceSpan = uint64_t{1} << 16;
// How far ahead of the serial fold the stream is fetched, in items.
constexpr size_t kAhead = 256;

template <class K>
int64_t ival(K v) { return static_cast<int64_t>(v); }

struct Range {
  int64_t lo = 0;
  uint64_t span = 0;  // hi - lo + 1
};

size_t piece_count(size_t n, uint64_t span) {
  const uint64_t w = par::worker_count();
  if (!par::parallel(n, w) || span > kPieceSpan) return 1;
  return std::min<size_t>(w * 2, std::max<size_t>(1, n / (span * 4 + 4096)));
}

// Runs f(piece, begin, end) over the pieces of [0, n).
template <class F>
void over_pieces(size_t n, size_t pieces, F&& f) {
  if (pieces <= 1) return f(size_t{0}, size_t{0}, n);
  par::enter([&] { par::for_pieces(pieces, [&](size_t p) { f(p, n * p / pieces, n * (p + 1) / pieces); }); });
}

constinit simd::Resolved<decltype(&keyed::portable::bounds_i64)> g_bounds{
    RR_LEVEL_ENTRIES(rarare::verb::keyed, bounds_i64)};

// The least and greatest of x (not empty), in one pass.
std::pair<int64_t, int64_t> bounds(std::span<const int64_t> x) {
  using Bounds = std::optional<std::pair<int64_t, int64_t>>;
  return *par::try_fold_chunks(
      x,
      [](std::span<const int64_t> c) {
        std::pair<int64_t, int64_t> r{c[0], c[0]};
        for (size_t i = 0; i < c.size(); i += par::kPollEvery) {
          par::check_interrupt();
          int64_t lo, hi;
          g_bounds.get()(c.data() + i, std::min(par::kPollEvery, c.size() - i), &lo, &hi);
          r = {std::min(r.first, lo), std::max(r.second, hi)};
        }
        return Bounds(r);
      },
      [](const std::pair<int64_t, int64_t>& v, const std::pair<int64_t, int64_t>& acc) {
        return Bounds({std::min(v.first, acc.first), std::max(v.second, acc.second)});
      });
}

// The range of the keys when it is small enough to index: at most
// 2n + 1024 values.
template <class K>
std::optional<Range> small_range(std::span<const K> x) {
  const size_t n = x.size();
  if (n == 0) return std::nullopt;
  if constexpr (sizeof(K) == 1) {
    return Range{0, 256};
  } else {
    const auto [lo, hi] = bounds(x);
    const unsigned __int128 span = static_cast<unsigned __int128>(static_cast<__int128>(hi) - lo) + 1;
    if (span > 2 * static_cast<unsigned __int128>(n) + 1024) return std::nullopt;
    return Range{lo, static_cast<uint64_t>(span)};
  }
}

template <class K>
size_t slot(K v, const Range& r) { return static_cast<size_t>(static_cast<uint64_t>(ival(v)) - static_cast<uint64_t>(r.lo)); }

// The used slots (used[s] set) in order of first occurrence: the keys are
// read from the first until every used slot has been met, which is soon
// when the values are few.
template <class K>
std::vector<uint32_t> by_first(std::span<const K> x, const Range& r, const std::vector<uint8_t>& used) {
  size_t left = 0;
  for (uint8_t u : used) left += u != 0;
  std::vector<uint8_t> met(r.span, 0);
  std::vector<uint32_t> order;
  order.reserve(left);
  for (size_t i = 0; left > 0 && i < x.size(); ++i) {
    if ((i & (par::kPollEvery - 1)) == 0) par::check_interrupt();
    const size_t s = slot(x[i], r);
    if (!met[s]) {
      met[s] = 1;
      order.push_back(uint32_t(s));
      --left;
    }
  }
  return order;
}

template <class K>
bool group_direct_t(std::span<const K> x, GroupIds& g) {
  const auto r = small_range(x);
  if (!r) return false;
  const size_t n = x.size();
  std::vector<uint32_t> tab(r->span, 0);
  const K* xs = x.data();
  const Range at = *r;
  for (size_t i = 0; i < n; ++i) {
    if ((i & (par::kPollEvery - 1)) == 0) par::check_interrupt();
    uint32_t& e = tab[slot(xs[i], at)];
    if (e == 0) {
      g.first.push_back(i);
      e = uint32_t(g.first.size());
    }
    g.id[i] = e - 1;
  }
  return true;
}

// The value each slot's fold starts from: the first step gives the item's
// own value (v + -0 is v for every float but NaN, which never comes here).
template <class A>
A seed(ScalarDyad op) {
  if (op == ScalarDyad::Add) {
    if constexpr (std::is_same_v<A, double>) return -0.0;
    return A(0);
  }
  if constexpr (std::is_same_v<A, double>) {
    return op == ScalarDyad::Min ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
  } else {
    return op == ScalarDyad::Min ? std::numeric_limits<A>::max() : std::numeric_limits<A>::min();
  }
}

template <ScalarDyad Op, class A>
A step(A v, A acc) {
  if constexpr (Op == ScalarDyad::Add) return A(v + acc);
  else if constexpr (Op == ScalarDyad::Min) return std::min(v, acc);
  else return std::max(v, acc);
}

// A float greatest or least leaves NaN and the sign of zero to the general
// fold: `odd` gathers them as the items are folded (|v| > 0 is false for
// both), and the whole answer is dropped when it is set.
template <ScalarDyad Op, class A>
constexpr bool kWatch = std::is_same_v<A, double> && Op != ScalarDyad::Add;

// Sums that keep their order (floats, and integers that may overflow) on
// several workers: a stable counting scatter per block of items, the blocks
// taken from the last back. Each chunk of a block counts its keys; the counts
// give every (chunk, slot) its place, so the chunks copy their values to
// their slot's run in row order; then the runs, shared out by their lengths,
// are added from their last item back onto the slots' sums. Every sum meets
// its items in the serial loop's order, so its bits are the serial loop's.

// Fewer items or workers than these, and the serial loop is sooner: the
// scatter does about three times its work.
constexpr size_t kScatterMin = size_t{1} << 18;
constexpr uint64_t kScatterWorkers = 4;
// The items of a chunk: its keys, values and runs stay in one worker's cache;
// a chunk holds at least kScatterRatio items per slot (at least a quarter of
// that in a short input). A block holds kScatterShare chunks per worker, so
// that a worker the system stops for a while holds up a step by one chunk,
// not by its whole share.
constexpr size_t kScatterChunk = size_t{1} << 15;
constexpr size_t kScatterRatio = 32;
constexpr size_t kScatterShare = 4;

// The chunks of a block and the items of a chunk.
std::pair<size_t, size_t> scatter_chunks(uint64_t span, uint64_t workers) {
  return {kScatterShare * workers, std::max<size_t>(kScatterChunk, kScatterRatio * span)};
}

template <class A>
A add_on(A v, A acc, bool& over) {
  if constexpr (std::is_same_v<A, double>) {
    return v + acc;
  } else {
    A r;
    over |= __builtin_add_overflow(v, acc, &r);
    return r;
  }
}

// acc plus the items of [b, e), from the last back.
template <class A>
A add_back(const A* b, const A* e, A acc, bool& over) {
  while (e > b) acc = add_on(*--e, acc, over);
  return acc;
}

// Each run start[s] .. start[s + 1] of buf, for s in [s0, s1), added from its
// last item back onto acc[s]; four runs at a time, so that four sums are in
// flight. False when an integer sum overflows.
template <class A>
bool add_runs(const A* buf, const uint32_t* start, size_t s0, size_t s1, A* acc) {
  bool over = false;
  size_t s = s0;
  for (; s + 4 <= s1; s += 4) {
    const uint32_t* r = start + s;
    const size_t m = std::min({r[1] - r[0], r[2] - r[1], r[3] - r[2], r[4] - r[3]});
    const A* e0 = buf + r[1];
    const A* e1 = buf + r[2];
    const A* e2 = buf + r[3];
    const A* e3 = buf + r[4];
    A a0 = acc[s], a1 = acc[s + 1], a2 = acc[s + 2], a3 = acc[s + 3];
    for (size_t k = 1; k <= m; ++k) {
      a0 = add_on(e0[-ptrdiff_t(k)], a0, over);
      a1 = add_on(e1[-ptrdiff_t(k)], a1, over);
      a2 = add_on(e2[-ptrdiff_t(k)], a2, over);
      a3 = add_on(e3[-ptrdiff_t(k)], a3, over);
    }
    acc[s] = add_back(buf + r[0], e0 - m, a0, over);
    acc[s + 1] = add_back(buf + r[1], e1 - m, a1, over);
    acc[s + 2] = add_back(buf + r[2], e2 - m, a2, over);
    acc[s + 3] = add_back(buf + r[3], e3 - m, a3, over);
  }
  for (; s < s1; ++s) acc[s] = add_back(buf + start[s], buf + start[s + 1], acc[s], over);
  return !over;
}

// Whether the scatter serves n items of `span` slots on `workers` workers,
// its buffers of `elem`-byte values and its rows within memory.
bool scatter_fits(size_t n, uint64_t span, uint64_t workers, size_t elem) {
  if (workers < kScatterWorkers || n < kScatterMin || span > kPieceSpan) return false;
  const auto chunks = scatter_chunks(span, workers);
  if (chunks.first * (kScatterRatio / 4) * span > n) return false;
  // Two buffers of a block and two sets of rows of the chunks' places.
  const size_t block = std::min(n, chunks.first * chunks.second);
  const limits::u128 bytes = limits::u128(2) * block * elem + limits::u128(8) * chunks.first * (span + 17);
  return limits::check_memory(bytes, 1, std::nullopt).has_value();
}

// The sums of y by slot onto acc (each slot's start value), marking the used
// slots; false when an integer sum overflows. Each chunk is counted and
// scattered by one worker into its own part of the block's buffer, so no two
// workers write one line; a slot's sum takes its runs from the last chunk's
// back. One block is scattered in the same pieces that add the one after it,
// each of the two in its own buffer.
template <class K, class A>
bool scatter_sums(std::span<const K> x, std::span<const A> y, const Range at, size_t workers, A* acc,
                  uint8_t* used) {
  // Rows apart by whole cache lines.
  const auto chunks = scatter_chunks(at.span, workers);
  const size_t n = x.size(), S = at.span, P = chunks.first, R = (S + 1 + 15) / 16 * 16;
  const size_t B = std::min(n, P * chunks.second);
  // Row p: the places in the buffer of chunk p's runs, run s from row[s] to
  // row[s + 1] once the chunk is scattered.
  std::vector<uint32_t> sets(2 * P * R + 16);
  uint32_t* const first = sets.data() + (-(reinterpret_cast<uintptr_t>(sets.data()) / 4) & 15);
  Vec<A> bufs = make_vec_for_overwrite<A>(2 * B);
  struct Block {
    uint32_t* rows;
    A* buf;
    size_t b, len;
  };
  std::vector<uint32_t> start(S + 1);
  std::vector<size_t> cut(P + 1);
  std::vector<uint8_t> over(P, 0);
  const K* xs = x.data();
  const A* ys = y.data();
  auto scatter = [&](const Block& k, size_t p) {
    uint32_t* row = k.rows + p * R;
    uint32_t* to = row + 1;
    std::fill(row, row + R, 0);
    const size_t i0 = k.b + k.len * p / P, i1 = k.b + k.len * (p + 1) / P;
    for (size_t i = i0; i < i1; ++i) ++to[slot(xs[i], at)];
    uint32_t run = uint32_t(i0 - k.b);
    row[0] = run;
    for (size_t s = 0; s < S; ++s) {
      const uint32_t c = to[s];
      to[s] = run;
      run += c;
    }
    for (size_t i = i0; i < i1; ++i) k.buf[to[slot(xs[i], at)]++] = ys[i];
  };
  Block cur{first, bufs.data(), n > B ? n - B : 0, 0};
  cur.len = n - cur.b;
  return par::enter([&] {
    par::for_pieces(P, [&](size_t p) { scatter(cur, p); });
    for (;;) {
      par::check_interrupt();
      // The slots cut into P ranges of about len / P items each.
      std::fill(start.begin(), start.end(), 0);
      for (size_t p = 0; p < P; ++p) {
        const uint32_t* row = cur.rows + p * R;
        for (size_t s = 0; s < S; ++s) start[s + 1] += row[s + 1] - row[s];
      }
      for (size_t s = 0; s < S; ++s) {
        used[s] |= start[s + 1] != 0;
        start[s + 1] += start[s];
      }
      cut[0] = 0;
      cut[P] = S;
      for (size_t k = 1; k < P; ++k)
        cut[k] = size_t(std::lower_bound(start.begin() + cut[k - 1], start.begin() + S,
                                         uint32_t(cur.len * k / P)) - start.begin());
      const bool last = cur.b == 0;
      Block next{cur.rows == first ? first + P * R : first, cur.buf == bufs.data() ? bufs.data() + B : bufs.data(),
                 cur.b > B ? cur.b - B : 0, 0};
      next.len = cur.b - next.b;
      par::for_pieces(P, [&](size_t k) {
        for (size_t p = P; p-- > 0;)
          if (!add_runs(cur.buf, cur.rows + p * R, cut[k], cut[k + 1], acc)) over[k] = 1;
        if (!last) scatter(next, k);
      });
      if (std::find(over.begin(), over.end(), 1) != over.end()) return false;
      if (last) return true;
      cur = next;
    }
  });
}

template <ScalarDyad Op, class K, class T, class A>
std::optional<Array> fold_direct_op(std::span<const K> x, std::span<const T> y, const Range at) {
  const size_t n = x.size();
  // Float sums keep their order: serial, from the last item back. Integer
  // sums split only when no partial sum can overflow.
  size_t pieces = piece_count(n, at.span);
  if constexpr (std::is_same_v<A, double>) {
    if (Op == ScalarDyad::Add) pieces = 1;
  } else if constexpr (!std::is_same_v<T, uint8_t>) {
    if (Op == ScalarDyad::Add && pieces > 1) {
      const auto [lo, hi] = bounds(y);
      const uint64_t big = std::max(0 - static_cast<uint64_t>(std::min<int64_t>(lo, 0)),
                                    static_cast<uint64_t>(std::max<int64_t>(hi, 0)));
      if (static_cast<unsigned __int128>(big) * n >= (static_cast<unsigned __int128>(1) << 63)) pieces = 1;
    }
  }
  const A start = seed<A>(Op);
  std::vector<std::vector<A>> acc(pieces);
  std::vector<std::vector<uint8_t>> used(pieces);
  std::vector<uint8_t> odd(pieces, 0);
  const K* xs = x.data();
  const T* ys = y.data();
  bool ok = true;
  bool scatter = false;
  if constexpr (Op == ScalarDyad::Add && std::is_same_v<T, A>)
    scatter = pieces == 1 && scatter_fits(n, at.span, par::worker_count(), sizeof(A));
  if (scatter) {
    acc[0].assign(at.span, start);
    used[0].assign(at.span, 0);
    if constexpr (Op == ScalarDyad::Add && std::is_same_v<T, A>)
      ok = scatter_sums<K, A>(x, y, at, par::worker_count(), acc[0].data(), used[0].data());
  } else if (pieces == 1) {
    acc[0].assign(at.span, start);
    used[0].assign(at.span, 0);
    A* a = acc[0].data();
    uint8_t* u = used[0].data();
    bool seen = false;
    // Blocks of eight items from the last back, the stream fetched kAhead
    // items ahead of the block.
    for (size_t i = n; i > 0 && ok;) {
      const size_t b = i > 8 ? i - 8 : 0;
      if (b >= kAhead) {
        __builtin_prefetch(xs + b - kAhead);
        __builtin_prefetch(ys + b - kAhead);
      }
      while (i > b) {
        --i;
        if ((i & (par::kPollEvery - 1)) == 0) par::check_interrupt();
        const size_t s = slot(xs[i], at);
        u[s] = 1;
        const A v = static_cast<A>(ys[i]);
        if constexpr (kWatch<Op, A>) seen |= !(std::fabs(v) > 0);
        if constexpr (Op == ScalarDyad::Add && !std::is_same_v<A, double>) {
          if (__builtin_add_overflow(v, a[s], &a[s])) {
            ok = false;
            break;
          }
        } else {
          a[s] = step<Op>(v, a[s]);
        }
      }
    }
    odd[0] = seen;
  } else {
    over_pieces(n, pieces, [&](size_t p, size_t b, size_t e) {
      acc[p].assign(at.span, start);
      used[p].assign(at.span, 0);
      A* a = acc[p].data();
      uint8_t* u = used[p].data();
      bool seen = false;
      for (size_t i = b; i < e; ++i) {
        if (((i - b) & (par::kPollEvery - 1)) == 0) par::check_interrupt();
        const size_t s = slot(xs[i], at);
        u[s] = 1;
        const A v = static_cast<A>(ys[i]);
        if constexpr (kWatch<Op, A>) seen |= !(std::fabs(v) > 0);
        a[s] = step<Op>(v, a[s]);
      }
      odd[p] = seen;
    });
    for (size_t p = 1; p < pieces; ++p)
      for (size_t s = 0; s < at.span; ++s) {
        if (!used[p][s]) continue;
        used[0][s] = 1;
        acc[0][s] = step<Op>(acc[0][s], acc[p][s]);
      }
  }
  if (!ok || std::find(odd.begin(), odd.end(), 1) != odd.end()) return std::nullopt;
  const std::vector<uint32_t> order = by_first(x, at, used[0]);
  Vec<A> out(order.size());
  for (size_t k = 0; k < order.size(); ++k) out[k] = acc[0][order[k]];
  return Array::from_vec<A>(std::move(out));
}

template <class K, class T, class A>
std::optional<Array> fold_direct_t(std::span<const K> x, std::span<const T> y, ScalarDyad op) {
  const auto r = small_range(x);
  if (!r) return std::nullopt;
  switch (op) {
    case ScalarDyad::Add: return fold_direct_op<ScalarDyad::Add, K, T, A>(x, y, *r);
    case ScalarDyad::Min: return fold_direct_op<ScalarDyad::Min, K, T, A>(x, y, *r);
    case ScalarDyad::Max: return fold_direct_op<ScalarDyad::Max, K, T, A>(x, y, *r);
    default: return std::nullopt;
  }
}

// Adds the counts of the keys xs[0 .. len) into c. Long runs count into four
// tables in turn, so that a repeated key waits on no increment just made.
template <class K>
void count_keys(const K* xs, size_t len, const Range at, int64_t* c) {
  const size_t S = at.span;
  if (len < 16 * S) {
    for (size_t i = 0; i < len; ++i) {
      if ((i & (par::kPollEvery - 1)) == 0) par::check_interrupt();
      ++c[slot(xs[i], at)];
    }
    return;
  }
  std::vector<int64_t> more(3 * S, 0);
  int64_t* c1 = more.data();
  int64_t* c2 = c1 + S;
  int64_t* c3 = c2 + S;
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    if ((i & (par::kPollEvery - 1)) == 0) par::check_interrupt();
    ++c[slot(xs[i], at)];
    ++c1[slot(xs[i + 1], at)];
    ++c2[slot(xs[i + 2], at)];
    ++c3[slot(xs[i + 3], at)];
  }
  for (; i < len; ++i) ++c[slot(xs[i], at)];
  for (size_t s = 0; s < S; ++s) c[s] += c1[s] + c2[s] + c3[s];
}

template <class K>
std::optional<Array> tally_direct_t(std::span<const K> x) {
  const auto r = small_range(x);
  if (!r) return std::nullopt;
  const size_t n = x.size();
  const size_t pieces = piece_count(n, r->span);
  std::vector<std::vector<int64_t>> count(pieces);
  over_pieces(n, pieces, [&](size_t p, size_t b, size_t e) {
    count[p].assign(r->span, 0);
    count_keys(x.data() + b, e - b, *r, count[p].data());
  });
  for (size_t p = 1; p < pieces; ++p)
    for (size_t s = 0; s < r->span; ++s) count[0][s] += count[p][s];
  std::vector<uint8_t> used(r->span);
  for (size_t s = 0; s < r->span; ++s) used[s] = count[0][s] != 0;
  const std::vector<uint32_t> order = by_first(x, *r, used);
  Vec<int64_t> out(order.size());
  for (size_t k = 0; k < order.size(); ++k) out[k] = count[0][order[k]];
  return Array::from_i64(std::move(out));
}

template <class K>
std::optional<Array> fold_y(std::span<const K> x, const Array& y, ScalarDyad op) {
  switch (y.dtype()) {
    case DType::Bool: {
      auto s = y.elems<uint8_t>();
      if (op == ScalarDyad::Add) return fold_direct_t<K, uint8_t, int64_t>(x, s, op);
      return fold_direct_t<K, uint8_t, uint8_t>(x, s, op);
    }
    case DType::I64: return fold_direct_t<K, int64_t, int64_t>(x, y.elems<int64_t>(), op);
    case DType::F64: {
      auto s = y.elems<double>();
      // Sums that meet a NaN or opposite infinities (a NaN sum) are left to
      // the general fold, as the greatest and least leave NaN and zeros.
      auto r = fold_direct_t<K, double, double>(x, s, op);
      if (r && op == ScalarDyad::Add)
        for (double d : r->template elems<double>())
          if (d != d) return std::nullopt;
      return r;
    }
    default: return std::nullopt;
  }
}

}  // namespace

bool group_direct(const Array& keys, GroupIds& g) {
  switch (keys.dtype()) {
    case DType::Bool: return group_direct_t(keys.elems<uint8_t>(), g);
    case DType::I64: return group_direct_t(keys.elems<int64_t>(), g);
    default: return false;
  }
}

std::optional<Array> try_key_direct(const Verb& u, const Array& x, const Array& y) {
  if (x.rank() != 1 || x.is_sparse() || x.shape[0] == 0) return std::nullopt;
  const DType t = x.dtype();
  if (t != DType::Bool && t != DType::I64) return std::nullopt;
  if (const Prim* p = u.as_prim(); p && p->monad.is(MonadTag::Tally)) {
    if (t == DType::Bool) return tally_direct_t(x.elems<uint8_t>());
    return tally_direct_t(x.elems<int64_t>());
  }
  const auto op = key_fold_op(u, y);
  if (!op) return std::nullopt;
  if (t == DType::Bool) return fold_y(x.elems<uint8_t>(), y, *op);
  return fold_y(x.elems<int64_t>(), y, *op);
}

}  // namespace rarare::verb
