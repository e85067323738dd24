// Key over Boolean and integer keys of a small range: tables indexed by the
// key's offset from the least key instead of a hash table.
//   group_direct: the group number of every item (first occurrence order);
//   #/. and the typed folds of key: counted and folded per value, the values
//     then put in order of first occurrence, no group numbers built.
// Large inputs are split into pieces, each with tables of its own, merged at
// the end (integer sums that may overflow in 128 bits, with the range of
// their partial sums); float sums stay serial (from the last item back) to
// keep their bits. The order of first occurrence is read from the start of
// the keys until every value present has been met.
#include <algorithm>
#include <cmath>
#include <limits>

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
// The most slots over all pieces that the 128-bit integer sums take (48
// bytes each).
constexpr uint64_t kWideParts = uint64_t{1} << 18;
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

// The values of the used slots, in order of first occurrence.
template <class K, class A>
Vec<A> in_first_order(std::span<const K> x, const Range& r, const std::vector<uint8_t>& used,
                      const std::vector<A>& value) {
  const std::vector<uint32_t> order = by_first(x, r, used);
  Vec<A> out(order.size());
  for (size_t k = 0; k < order.size(); ++k) out[k] = value[order[k]];
  return out;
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

// Integer sums that may pass 2^63, on the workers. Each piece folds its
// items from its last back in 128 bits, noting for each slot the greatest and
// least of the partial sums it made; the pieces are then joined from the last
// back, a piece's partial sums in the serial fold being its own plus what the
// pieces after it carried. So a partial sum of the serial fold passes 2^63
// exactly when one of those does, and then there are no sums.
template <class K>
std::optional<std::vector<int64_t>> wide_sums_by_slot(std::span<const K> x, std::span<const int64_t> y,
                                                      const Range at, size_t pieces, std::vector<uint8_t>& used) {
  const size_t n = x.size(), S = at.span;
  // Far past any partial sum (at most n 2^63) and far from the ends of 128 bits.
  constexpr __int128 kNone = static_cast<__int128>(1) << 100;
  struct Part {
    __int128 sum = 0, hi = -kNone, lo = kNone;
  };
  std::vector<std::vector<Part>> part(pieces);
  over_pieces(n, pieces, [&](size_t p, size_t b, size_t e) {
    part[p].assign(S, Part{});
    Part* const q = part[p].data();
    const K* const xs = x.data();
    const int64_t* const ys = y.data();
    const Range r = at;
    for (size_t i = e; i > b;) {
      --i;
      if (((e - i) & (par::kPollEvery - 1)) == 0) par::check_interrupt();
      Part& t = q[slot(xs[i], r)];
      t.sum += ys[i];
      t.hi = t.sum > t.hi ? t.sum : t.hi;
      t.lo = t.sum < t.lo ? t.sum : t.lo;
    }
  });
  constexpr __int128 kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  std::vector<__int128> carry(S, 0);
  for (size_t p = pieces; p-- > 0;)
    for (size_t s = 0; s < S; ++s) {
      const Part& t = part[p][s];
      if (t.lo == kNone) continue;
      used[s] = 1;
      if (carry[s] + t.hi > kMax || carry[s] + t.lo < kMin) return std::nullopt;
      carry[s] += t.sum;
    }
  return std::vector<int64_t>(carry.begin(), carry.end());
}

template <ScalarDyad Op, class K, class T, class A>
std::optional<Array> fold_direct_op(std::span<const K> x, std::span<const T> y, const Range at) {
  const size_t n = x.size();
  // Float sums keep their order: serial, from the last item back. Integer
  // sums split as they are when no partial sum can overflow, else in 128 bits
  // with the range of their partial sums.
  size_t pieces = piece_count(n, at.span);
  if constexpr (std::is_same_v<A, double>) {
    if (Op == ScalarDyad::Add) pieces = 1;
  } else if constexpr (!std::is_same_v<T, uint8_t>) {
    if (Op == ScalarDyad::Add && pieces > 1) {
      const auto [lo, hi] = bounds(y);
      const uint64_t big = std::max(0 - static_cast<uint64_t>(std::min<int64_t>(lo, 0)),
                                    static_cast<uint64_t>(std::max<int64_t>(hi, 0)));
      if (static_cast<unsigned __int128>(big) * n >= (static_cast<unsigned __int128>(1) << 63)) {
        if (at.span * pieces > kWideParts) {
          pieces = 1;
        } else {
          std::vector<uint8_t> used(at.span, 0);
          const auto sums = wide_sums_by_slot(x, y, at, pieces, used);
          if (!sums) return std::nullopt;
          return Array::from_i64(in_first_order(x, at, used, *sums));
        }
      }
    }
  }
  const A start = seed<A>(Op);
  std::vector<std::vector<A>> acc(pieces);
  std::vector<std::vector<uint8_t>> used(pieces);
  std::vector<uint8_t> odd(pieces, 0);
  const K* xs = x.data();
  const T* ys = y.data();
  bool ok = true;
  if (pieces == 1) {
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
  return Array::from_vec<A>(in_first_order(x, at, used[0], acc[0]));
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
  return Array::from_i64(in_first_order(x, *r, used, count[0]));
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
