// Grouping of key items and the typed grouped folds of key. Paths:
//   keys of one atom each (Boolean, integer, character, symbol; floats under a
//     zero tolerance): an open-addressing table of their exact words;
//   other exact keys (every type whose matching is an exact equivalence, floats and
//     complex numbers only under a zero tolerance): the search family's hashed
//     classification, which confirms equality on the values, never on a key;
//   boxes under a tolerance of 0 or a narrow one: the search family's
//     grouping through first atoms, each item tested against the groups whose
//     first item's first atom lies in its window;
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
#include "verb/reduce/insert.h"
#include "par/interrupt.h"
#include "verb/search/boxed.h"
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
    return windowed::groups_from_firsts(firsts);
  }
  if (h > 0 && windowed::can_group(keys.data, tol)) {
    windowed::Groups t;
    windowed::Groups* exact = nullptr;
    if (h == 1 && keys.dtype() == DType::F64) {
      t.id.resize(n);
      group_words(keys.elems<double>(), t);
      exact = &t;
    }
    return windowed::tolerant_groups(keys.data, n, h, tol, exact);
  }
  if (h > 0 && boxed::can_box(keys.data, keys.data, tol)) return boxed::groups(keys.data, n, h, tol);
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

template <class A>
bool usual(A v, A a) {
  if constexpr (std::is_same_v<A, double>) return (std::fabs(v) > 0) & (std::fabs(a) > 0);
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
    // A float greatest or least declines at a NaN or a zero of either sign
    // (|v| > 0 is false for both), left to the general fold; an item alone
    // in its group is its own answer.
    case ScalarDyad::Min:
      ok = fold_groups<T, A>(src, g, acc, [](A v, A& a) {
        const bool u = usual(v, a);
        a = std::min(v, a);
        return u;
      });
      break;
    case ScalarDyad::Max:
      ok = fold_groups<T, A>(src, g, acc, [](A v, A& a) {
        const bool u = usual(v, a);
        a = std::max(v, a);
        return u;
      });
      break;
    default: return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return Array::from_vec<A>(std::move(acc));
}

}  // namespace

std::optional<ScalarDyad> key_fold_op(const Verb& u, const Array& y) {
  if (y.rank() != 1 || y.is_sparse()) return std::nullopt;
  const auto op = scalar_fold_op(through_list_ranks(u));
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
      auto r = folded<double, double>(y.elems<double>(), g, op);
      // A sum that met a NaN or opposite infinities is the general fold's.
      if (r && op == ScalarDyad::Add)
        for (double d : r->elems<double>())
          if (d != d) return std::nullopt;
      return r;
    }
    default: return std::nullopt;
  }
}

}  // namespace rarare::verb
