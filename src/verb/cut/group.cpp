// Grouping of key items and the typed grouped folds of key. Paths:
//   keys of one atom each (Boolean, integer, character, symbol; floats under a
//     zero tolerance): an open-addressing table of their exact words;
//   other exact keys (every type whose matching is an exact equivalence, floats and
//     complex numbers only under a zero tolerance): the search family's hashed
//     classification, which confirms equality on the values, never on a key;
//   the rest: each item matched against the first item of every group so far;
//   x +//. y, x <.//. y, x >.//. y over a Boolean, integer or float list: one
//     pass folding every item into its group's slot, from the last item back,
//     so that each group is folded in the order of the general fold.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "verb/core/keys.h"
#include "verb/cut/cut.h"
#include "par/interrupt.h"
#include "verb/search/hash.h"
#include "verb/search/window.h"

namespace rarare::verb {

namespace {

// Single-atom keys held as 64-bit words that are equal exactly when the
// keys are: an open-addressing table of (word, group), grown at half load,
// so that a few thousand groups stay in the first-level cache.
template <class T>
void group_words(std::span<const T> keys, GroupIds& g) {
  const size_t n = keys.size();
  size_t cap = 1024;
  std::vector<uint64_t> words(cap);
  std::vector<uint32_t> slots(cap, UINT32_MAX);
  auto word_of = [](T v) -> uint64_t {
    if constexpr (std::is_same_v<T, double>) {
      if (v == 0) return 0;  // both zeros
      uint64_t w;
      std::memcpy(&w, &v, 8);
      return w;
    } else {
      return static_cast<uint64_t>(v);
    }
  };
  auto place = [&](uint64_t w) {
    size_t at = size_t((w * 0x9e3779b97f4a7c15ULL) >> 40) & (cap - 1);
    while (slots[at] != UINT32_MAX && words[at] != w) at = (at + 1) & (cap - 1);
    return at;
  };
  for (size_t i = 0; i < n; ++i) {
    if constexpr (std::is_same_v<T, double>) {
      if (keys[i] != keys[i]) {  // a NaN matches nothing, not even a NaN
        g.id[i] = uint32_t(g.first.size());
        g.first.push_back(i);
        continue;
      }
    }
    const uint64_t w = word_of(keys[i]);
    size_t at = place(w);
    if (slots[at] == UINT32_MAX) {
      if (2 * (g.first.size() + 1) > cap) {
        cap *= 2;
        std::vector<uint64_t> ow = std::move(words);
        std::vector<uint32_t> os = std::move(slots);
        words.assign(cap, 0);
        slots.assign(cap, UINT32_MAX);
        for (size_t k = 0; k < os.size(); ++k)
          if (os[k] != UINT32_MAX) {
            const size_t to = place(ow[k]);
            words[to] = ow[k];
            slots[to] = os[k];
          }
        at = place(w);
      }
      words[at] = w;
      slots[at] = uint32_t(g.first.size());
      g.first.push_back(i);
    }
    g.id[i] = slots[at];
  }
}

}  // namespace

namespace {

// Exact classes of the items: equal values (both zeros together) share one,
// and an item holding a NaN is a class of its own; numbered by first
// occurrence. `lone` marks the classes that can match nothing.
struct Classes {
  GroupIds g;
  std::vector<uint8_t> lone;
};

Classes from_firsts(std::span<const int64_t> firsts) {
  Classes c;
  const size_t n = firsts.size();
  c.g.id.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const int64_t f = firsts[i];
    if (f < 0 || size_t(f) == i) {
      c.g.id[i] = uint32_t(c.g.first.size());
      c.g.first.push_back(i);
      c.lone.push_back(f < 0);
    } else {
      c.g.id[i] = c.g.id[size_t(f)];
    }
  }
  return c;
}

// The groups of the classes when each item joins the first group whose first
// item it tolerantly equals: a class joins the first earlier group that
// `same` pairs it with (equal values behave alike, so one test serves a
// whole class), or starts one. With `order` (a sort key per class: every
// class that can match class e has its key in [key - half, key + half]),
// only the representatives in that window are tested; without, every one.
template <class Same>
GroupIds merge_classes(const Classes& c, const std::vector<double>* key, const std::vector<double>* half,
                       Same same) {
  const size_t d = c.g.count();
  std::vector<uint32_t> group(d, UINT32_MAX);
  std::vector<uint32_t> reps;  // class of each group's representative
  std::vector<uint32_t> sorted, at;
  if (key) {
    sorted.reserve(d);
    for (uint32_t e = 0; e < d; ++e)
      if (!c.lone[e]) sorted.push_back(e);
    std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) { return (*key)[a] < (*key)[b]; });
    at.assign(d, 0);
    for (size_t k = 0; k < sorted.size(); ++k) at[sorted[k]] = uint32_t(k);
  }
  std::vector<uint8_t> is_rep(d, 0);
  for (uint32_t e = 0; e < d; ++e) {
    if ((e & 1023) == 1023) par::check_interrupt();
    uint32_t best = UINT32_MAX;
    if (c.lone[e]) {
    } else if (key) {
      const double v = (*key)[e], w = (*half)[e];
      const double lo = std::isinf(w) ? -w : v - w, hi = std::isinf(w) ? w : v + w;
      auto test = [&](uint32_t r) {
        if (is_rep[r] && group[r] < best && same(r, e)) best = group[r];
      };
      for (size_t k = at[e]; k-- > 0 && (*key)[sorted[k]] >= lo;) test(sorted[k]);
      for (size_t k = at[e] + 1; k < sorted.size() && (*key)[sorted[k]] <= hi; ++k) test(sorted[k]);
    } else {
      for (uint32_t k = 0; k < reps.size() && best == UINT32_MAX; ++k) {
        if ((k & 1023) == 1023) par::check_interrupt();
        if (same(reps[k], e)) best = k;
      }
    }
    if (best == UINT32_MAX) {
      best = uint32_t(reps.size());
      reps.push_back(e);
      is_rep[e] = 1;
    }
    group[e] = best;
  }
  GroupIds g;
  g.id.resize(c.g.id.size());
  for (size_t i = 0; i < g.id.size(); ++i) g.id[i] = group[c.g.id[i]];
  g.first.reserve(reps.size());
  for (uint32_t r : reps) g.first.push_back(c.g.first[r]);
  return g;
}

// Tolerant grouping of floats and complex numbers: exact classes first, then
// the classes merged, windowed on the first atom (the real part of a complex
// one) when the tolerance is narrow.
GroupIds tolerant_groups(const Array& keys, size_t n, size_t h, const Tol& tol) {
  Classes c;
  if (h == 1 && keys.dtype() == DType::F64) {
    const auto v = keys.elems<double>();
    c.g.id.resize(n);
    group_words(v, c.g);
    c.lone.resize(c.g.count());
    for (size_t e = 0; e < c.g.count(); ++e) c.lone[e] = std::isnan(v[c.g.first[e]]);
  } else {
    std::vector<int64_t> firsts(n);
    hashed::classify(keys.data, n, h, firsts);
    c = from_firsts(firsts);
  }
  RunMatcher same(keys.data, keys.data, h, tol, 0);
  auto pair = [&](uint32_t r, uint32_t e) { return same(c.g.first[e], c.g.first[r]); };
  if (!windowed::narrow(tol.ct)) return merge_classes(c, nullptr, nullptr, pair);
  const size_t d = c.g.count();
  std::vector<double> key(d, 0.0), half(d, 0.0);
  const bool cx = keys.dtype() == DType::Complex;
  for (size_t e = 0; e < d; ++e) {
    if (c.lone[e]) continue;
    const size_t at = c.g.first[e] * h;
    if (cx) {
      const Complex z = keys.elems<Complex>()[at];
      const double m = std::hypot(z.re, z.im);
      key[e] = z.re;
      half[e] = std::isinf(m) ? std::numeric_limits<double>::infinity() : windowed::reach(m, tol.ct);
    } else {
      const double v = keys.elems<double>()[at];
      key[e] = v;
      half[e] = std::isinf(v) ? 0.0 : windowed::reach(v, tol.ct);
    }
  }
  return merge_classes(c, &key, &half, pair);
}

}  // namespace

GroupIds group_ids(const Array& keys0, const Tol& tol) {
  const Array keys = as_list(keys0.densified().to_row_major());
  const size_t n = keys.shape[0];
  const size_t h = keys.item_size();
  GroupIds g;
  g.id.resize(n);
  if (n == 0) return g;
  if (h == 1) {
    switch (keys.dtype()) {
      case DType::Bool: group_direct(keys, g); return g;
      case DType::I64:
        if (!group_direct(keys, g)) group_words(keys.elems<int64_t>(), g);
        return g;
      case DType::Char: group_words(keys.elems<char32_t>(), g); return g;
      case DType::Symbol: group_words(keys.elems<Symbol>(), g); return g;
      case DType::F64:
        if (tol.ct == 0) {
          group_words(keys.elems<double>(), g);
          return g;
        }
        break;
      default: break;
    }
  }
  if (hashed::can_hash(keys.data, keys.data, tol)) {
    std::vector<int64_t> firsts(n);
    hashed::classify(keys.data, n, h, firsts);
    return from_firsts(firsts).g;
  }
  Tol exact = tol;
  exact.ct = 0.0;
  if (h > 0 && (keys.dtype() == DType::F64 || keys.dtype() == DType::Complex) &&
      hashed::can_hash(keys.data, keys.data, exact))
    return tolerant_groups(keys, n, h, tol);
  RunMatcher same(keys.data, keys.data, h, tol, 0);
  for (size_t i = 0; i < n; ++i) {
    if ((i & 255) == 255) par::check_interrupt();
    size_t k = 0;
    while (k < g.first.size() && !same(i, g.first[k])) {
      ++k;
      if ((k & 4095) == 0) par::check_interrupt();
    }
    if (k == g.first.size()) g.first.push_back(i);
    g.id[i] = uint32_t(k);
  }
  return g;
}

std::vector<Group> group_positions(const Array& keys, const Tol& tol) {
  const GroupIds g = group_ids(keys, tol);
  std::vector<Group> out(g.count());
  std::vector<size_t> sizes(g.count(), 0);
  for (uint32_t id : g.id) ++sizes[id];
  for (size_t k = 0; k < out.size(); ++k) {
    out[k].first = g.first[k];
    out[k].positions.reserve(sizes[k]);
  }
  for (size_t i = 0; i < g.id.size(); ++i) out[g.id[i]].positions.push_back(i);
  return out;
}

namespace {

// Folds src into one slot per group, each group from its last item back:
// acc = step(v, acc). False when a step fails.
template <class T, class A, class Step>
bool fold_groups(std::span<const T> src, const GroupIds& g, Vec<A>& acc, Step step) {
  const size_t n = src.size();
  std::vector<uint8_t> seen(g.count(), 0);
  for (size_t i = n; i-- > 0;) {
    const uint32_t k = g.id[i];
    const A v = static_cast<A>(src[i]);
    if (!seen[k]) {
      seen[k] = 1;
      acc[k] = v;
    } else if (!step(v, acc[k])) {
      return false;
    }
  }
  return true;
}

template <class T, class A>
std::optional<Array> folded(std::span<const T> src, const GroupIds& g, ScalarDyad op) {
  Vec<A> acc(g.count());
  bool ok = false;
  switch (op) {
    case ScalarDyad::Add:
      if constexpr (std::is_same_v<A, double>) {
        ok = fold_groups<T, A>(src, g, acc, [](A v, A& a) { a = v + a; return true; });
      } else {
        ok = fold_groups<T, A>(src, g, acc, [](A v, A& a) { return !__builtin_add_overflow(v, a, &a); });
      }
      break;
    case ScalarDyad::Min: ok = fold_groups<T, A>(src, g, acc, [](A v, A& a) { a = std::min(v, a); return true; }); break;
    case ScalarDyad::Max: ok = fold_groups<T, A>(src, g, acc, [](A v, A& a) { a = std::max(v, a); return true; }); break;
    default: return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return Array::from_vec<A>(std::move(acc));
}

}  // namespace

std::optional<ScalarDyad> key_fold_op(const Verb& u, const Array& y) {
  const auto* r = u.get_if<Verb::Reduce>();
  if (!r || !r->u || y.rank() != 1 || y.is_sparse()) return std::nullopt;
  const Prim* p = r->u->as_prim();
  if (!p || !p->dyad.is(DyadTag::Scalar)) return std::nullopt;
  const ScalarDyad op = p->dyad.scalar_fn();
  if (op != ScalarDyad::Add && op != ScalarDyad::Min && op != ScalarDyad::Max) return std::nullopt;
  return op;
}

std::optional<Array> try_key_fold(const Verb& u, const GroupIds& g, const Array& y) {
  if (g.count() == 0) return std::nullopt;
  const auto fold_op = key_fold_op(u, y);
  if (!fold_op) return std::nullopt;
  const ScalarDyad op = *fold_op;
  switch (y.dtype()) {
    case DType::Bool: {
      auto s = y.elems<uint8_t>();
      if (op == ScalarDyad::Add) return folded<uint8_t, int64_t>(s, g, op);
      return folded<uint8_t, uint8_t>(s, g, op);
    }
    case DType::I64: return folded<int64_t, int64_t>(y.elems<int64_t>(), g, op);
    case DType::F64: {
      auto s = y.elems<double>();
      // NaN and the sign of zero are left to the general fold.
      for (double d : s)
        if (d != d || (op != ScalarDyad::Add && d == 0)) return std::nullopt;
      auto r = folded<double, double>(s, g, op);
      // A sum that met opposite infinities is the general fold's error.
      if (r && op == ScalarDyad::Add)
        for (double d : r->elems<double>())
          if (d != d) return std::nullopt;
      return r;
    }
    default: return std::nullopt;
  }
}

}  // namespace rarare::verb
