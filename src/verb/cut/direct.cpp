// Key over Boolean and integer keys of a small range: tables indexed by the
// key's offset from the least key instead of a hash table.
//   group_direct: the group number of every item (first occurrence order);
//   #/. and the typed folds of key: counted and folded per value, the values
//     then put in order of first occurrence, no group numbers built.
// Large inputs are split into pieces, each with tables of its own, merged at
// the end; float sums stay serial (from the last item back) to keep their bits.
#include <algorithm>
#include <cmath>
#include <limits>

#include "par/interrupt.h"
#include "par/pool.h"
#include "verb/core/verb.h"
#include "verb/cut/cut.h"

namespace rarare::verb {

namespace {

// Tables per piece stay small: the pieces split only when the span is below this.
constexpr uint64_t kPieceSpan = uint64_t{1} << 16;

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

// The range of the keys when it is small enough to index: at most
// 2n + 1024 values.
template <class K>
std::optional<Range> small_range(std::span<const K> x) {
  const size_t n = x.size();
  if (n == 0) return std::nullopt;
  if constexpr (sizeof(K) == 1) return Range{0, 256};
  const size_t pieces = piece_count(n, 0);
  std::vector<int64_t> lo(pieces, std::numeric_limits<int64_t>::max()), hi(pieces, std::numeric_limits<int64_t>::min());
  over_pieces(n, pieces, [&](size_t p, size_t a, size_t b) {
    int64_t l = lo[p], h = hi[p];
    for (size_t i = a; i < b; ++i) {
      const int64_t v = ival(x[i]);
      l = v < l ? v : l;
      h = v > h ? v : h;
    }
    lo[p] = l;
    hi[p] = h;
  });
  const int64_t l = *std::min_element(lo.begin(), lo.end()), h = *std::max_element(hi.begin(), hi.end());
  const unsigned __int128 span = static_cast<unsigned __int128>(static_cast<__int128>(h) - l) + 1;
  if (span > 2 * static_cast<unsigned __int128>(n) + 1024) return std::nullopt;
  return Range{l, static_cast<uint64_t>(span)};
}

template <class K>
size_t slot(K v, const Range& r) { return static_cast<size_t>(static_cast<uint64_t>(ival(v)) - static_cast<uint64_t>(r.lo)); }

// The used slots in order of first occurrence, from each slot's first position (n: unused).
std::vector<uint32_t> by_first(const std::vector<uint64_t>& first, size_t n) {
  std::vector<uint32_t> used;
  for (size_t s = 0; s < first.size(); ++s)
    if (first[s] < n) used.push_back(uint32_t(s));
  std::sort(used.begin(), used.end(), [&](uint32_t a, uint32_t b) { return first[a] < first[b]; });
  return used;
}

// Per slot, the first position, merged over the pieces (n where unused);
// each piece also runs visit(piece, i, slot) on its items in order.
template <class K, class Visit>
std::vector<uint64_t> firsts(std::span<const K> x, const Range& r, size_t pieces, Visit visit) {
  const size_t n = x.size();
  std::vector<std::vector<uint64_t>> first(pieces);
  over_pieces(n, pieces, [&](size_t p, size_t a, size_t b) {
    std::vector<uint64_t>& f = first[p];
    f.assign(r.span, n);
    for (size_t i = a; i < b; ++i) {
      if (((i - a) & (par::kPollEvery - 1)) == 0) par::check_interrupt();
      const size_t s = slot(x[i], r);
      if (f[s] == n) f[s] = i;
      visit(p, i, s);
    }
  });
  for (size_t p = 1; p < pieces; ++p)
    for (size_t s = 0; s < r.span; ++s) first[0][s] = std::min(first[0][s], first[p][s]);
  return std::move(first[0]);
}

template <class K>
bool group_direct_t(std::span<const K> x, GroupIds& g) {
  const auto r = small_range(x);
  if (!r) return false;
  const size_t n = x.size();
  const size_t pieces = piece_count(n, r->span);
  if (pieces == 1) {
    std::vector<uint32_t> tab(r->span, 0);
    for (size_t i = 0; i < n; ++i) {
      if ((i & (par::kPollEvery - 1)) == 0) par::check_interrupt();
      uint32_t& e = tab[slot(x[i], *r)];
      if (e == 0) {
        g.first.push_back(i);
        e = uint32_t(g.first.size());
      }
      g.id[i] = e - 1;
    }
    return true;
  }
  const std::vector<uint64_t> first = firsts(x, *r, pieces, [](size_t, size_t, size_t) {});
  const std::vector<uint32_t> used = by_first(first, n);
  std::vector<uint32_t> number(r->span, 0);
  for (size_t k = 0; k < used.size(); ++k) {
    number[used[k]] = uint32_t(k);
    g.first.push_back(first[used[k]]);
  }
  over_pieces(n, pieces, [&](size_t, size_t a, size_t b) {
    for (size_t i = a; i < b; ++i) g.id[i] = number[slot(x[i], *r)];
  });
  return true;
}

// The fold of one slot's values: acc = step(v, acc), seeded by the first value met.
template <class A>
struct Acc {
  A v{};
  bool seen = false;
};

template <class K, class T, class A>
std::optional<Array> fold_direct_t(std::span<const K> x, std::span<const T> y, ScalarDyad op) {
  const auto r = small_range(x);
  if (!r) return std::nullopt;
  const size_t n = x.size();
  // Float sums keep their order: serial, from the last item back. Integer
  // sums split only when no partial sum can overflow.
  size_t pieces = piece_count(n, r->span);
  if constexpr (std::is_same_v<A, double>) {
    if (op == ScalarDyad::Add) pieces = 1;
  } else if constexpr (!std::is_same_v<T, uint8_t>) {
    if (op == ScalarDyad::Add && pieces > 1) {
      uint64_t big = 0;
      for (T v : y) big = std::max<uint64_t>(big, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
      if (static_cast<unsigned __int128>(big) * n >= (static_cast<unsigned __int128>(1) << 63)) pieces = 1;
    }
  }
  std::vector<std::vector<Acc<A>>> acc(pieces);
  std::vector<uint64_t> first(r->span, n);
  bool ok = true;
  if (pieces == 1) {
    std::vector<Acc<A>>& a = acc[0];
    a.assign(r->span, {});
    for (size_t i = n; i-- > 0;) {
      if ((i & (par::kPollEvery - 1)) == 0) par::check_interrupt();
      const size_t s = slot(x[i], *r);
      first[s] = i;
      Acc<A>& e = a[s];
      const A v = static_cast<A>(y[i]);
      if (!e.seen) {
        e.seen = true;
        e.v = v;
      } else if (op == ScalarDyad::Add) {
        if constexpr (std::is_same_v<A, double>) {
          e.v = v + e.v;
        } else if (__builtin_add_overflow(v, e.v, &e.v)) {
          ok = false;
          break;
        }
      } else {
        e.v = op == ScalarDyad::Min ? std::min(v, e.v) : std::max(v, e.v);
      }
    }
  } else {
    for (auto& a : acc) a.assign(r->span, {});
    first = firsts(x, *r, pieces, [&](size_t p, size_t i, size_t s) {
      Acc<A>& e = acc[p][s];
      const A v = static_cast<A>(y[i]);
      if (!e.seen) {
        e.seen = true;
        e.v = v;
      } else {
        e.v = op == ScalarDyad::Add ? A(v + e.v) : op == ScalarDyad::Min ? std::min(v, e.v) : std::max(v, e.v);
      }
    });
    for (size_t p = 1; p < pieces; ++p)
      for (size_t s = 0; s < r->span; ++s) {
        const Acc<A>& b = acc[p][s];
        Acc<A>& e = acc[0][s];
        if (!b.seen) continue;
        if (!e.seen) {
          e = b;
          continue;
        }
        e.v = op == ScalarDyad::Add ? A(e.v + b.v) : op == ScalarDyad::Min ? std::min(e.v, b.v) : std::max(e.v, b.v);
      }
  }
  if (!ok) return std::nullopt;
  const std::vector<uint32_t> used = by_first(first, n);
  Vec<A> out(used.size());
  for (size_t k = 0; k < used.size(); ++k) out[k] = acc[0][used[k]].v;
  return Array::from_vec<A>(std::move(out));
}

template <class K>
std::optional<Array> tally_direct_t(std::span<const K> x) {
  const auto r = small_range(x);
  if (!r) return std::nullopt;
  const size_t n = x.size();
  const size_t pieces = piece_count(n, r->span);
  std::vector<std::vector<int64_t>> count(pieces, std::vector<int64_t>(r->span, 0));
  const std::vector<uint64_t> first = firsts(x, *r, pieces, [&](size_t p, size_t, size_t s) { ++count[p][s]; });
  const std::vector<uint32_t> used = by_first(first, n);
  Vec<int64_t> out(used.size());
  for (size_t k = 0; k < used.size(); ++k) {
    int64_t c = 0;
    for (size_t p = 0; p < pieces; ++p) c += count[p][used[k]];
    out[k] = c;
  }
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
      // NaN and the sign of zero are left to the general fold, and so are
      // sums that meet opposite infinities.
      for (double d : s)
        if (d != d || (op != ScalarDyad::Add && d == 0)) return std::nullopt;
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
