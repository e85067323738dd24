// Walks over nested boxes that visit each distinct box once. Boxes share
// their contents, so a few bytes of storage can hold a tree with 2^40
// logical leaves; a walk that follows every path is exponential in such a
// value, a walk by node identity is linear in its storage.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "array/array.h"
#include "array/limits.h"

namespace rarare::nodes {

using u128 = limits::u128;

// Two box arrays with equal keys hold the same boxes in the same shape: the
// same elements (address and count), laid out alike in equal dimensions.
// The hash only speeds the tables; equality compares the shape itself, so
// two views of one buffer whose shapes hash alike stay apart.
struct Key {
  const void* at = nullptr;
  size_t count = 0;
  uint64_t hash = 0;  // of rank, dimensions and layout
  Layout layout = Layout::RowMajor;
  Shape shape;

  bool operator==(const Key&) const = default;
};

struct KeyHash {
  size_t operator()(const Key& k) const noexcept {
    uint64_t h = reinterpret_cast<uintptr_t>(k.at) * 0x9E3779B97F4A7C15ull;
    h ^= (k.count + 0x632BE59BD9B4E019ull) + (h << 6) + (h >> 2);
    h ^= k.hash + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
  }
};

// The key of a dense box array.
inline Key key_of(const Array& a) {
  uint64_t h = 0xCBF29CE484222325ull ^ a.rank() ^ (uint64_t(a.layout == Layout::ColMajor) << 63);
  for (Dim d : a.shape) h = (h ^ uint64_t(d)) * 0x100000001B3ull;
  auto elems = a.data.as_span<Array>();
  return Key{elems.data(), elems.size(), h, a.layout, a.shape};
}

// The pairs of box arrays a comparison has met: a pair of shared boxes met
// again needs no second look when the answer is the conjunction of every
// pair's test. Pairs other than two dense box arrays with elements are never
// recorded. The arrays recorded are held, since freed storage could come back
// at the same address.
class PairsSeen {
 public:
  // True the first time the pair (with the tag) is met.
  bool first_visit(const Array& a, const Array& b, uint8_t tag = 0) {
    auto shareable = [](const Array& x) { return x.dtype() == DType::Box && x.count() > 0 && !x.is_sparse(); };
    if (!shareable(a) || !shareable(b)) return true;
    if (!seen_.insert(PairKey{key_of(a), key_of(b), tag}).second) return false;
    held_.push_back(a);
    held_.push_back(b);
    return true;
  }

 private:
  struct PairKey {
    Key a, b;
    uint8_t tag;
    bool operator==(const PairKey&) const = default;
  };
  struct PairHash {
    size_t operator()(const PairKey& k) const noexcept {
      const KeyHash h;
      return h(k.a) * 31 + h(k.b) + k.tag;
    }
  };
  std::unordered_set<PairKey, PairHash> seen_;
  std::vector<Array> held_;
};

// Whether the two are the same box array with elements (so equal in every
// order and under every match rule that takes an array as equal to itself).
inline bool same_boxes(const Array& a, const Array& b) {
  auto shareable = [](const Array& x) { return x.dtype() == DType::Box && x.count() > 0 && !x.is_sparse(); };
  if (!shareable(a) || !shareable(b)) return false;
  auto p = a.data.as_span<Array>(), q = b.data.as_span<Array>();
  return p.data() == q.data() && p.size() == q.size() && a.layout == b.layout && a.shape == b.shape;
}

// Adds without passing 2^127 (a count that large is refused anyway).
inline u128 add_capped(u128 a, u128 b) {
  constexpr u128 cap = u128(1) << 127;
  const u128 s = a + b;
  return s > cap ? cap : s;
}

// A bottom-up fold: leaf(a) for an array that is not boxed or has no
// elements, node(a, values of its elements in row-major order) for a box
// array with elements (a as it is, sparse or column-major included). Each distinct box array is folded once; the walk uses a stack of
// its own, so nesting depth costs no native stack.
template <class T, class Leaf, class Node>
T fold(const Array& value, Leaf&& leaf, Node&& node) {
  auto is_node = [](const Array& a) { return a.dtype() == DType::Box && a.count() > 0; };
  if (!is_node(value)) return leaf(value);
  struct Frame {
    const Array* a;  // as met (node gets it), its elements read from a dense row-major form
    std::span<const Array> elems;
    size_t next = 0;
    std::vector<T> values;
    Key key;
    bool keyed;
  };
  std::unordered_map<Key, T, KeyHash> done;
  std::deque<Array> held;  // dense row-major forms (stable addresses)
  std::vector<Frame> stack;
  auto push = [&](const Array& a) {
    const Array* src = &a;
    if (a.is_sparse()) {
      held.push_back(a.densified().to_row_major());
      src = &held.back();
    } else if (a.layout != Layout::RowMajor) {
      held.push_back(a.to_row_major());
      src = &held.back();
    }
    Frame f{&a, src->data.as_span<Array>(), 0, {}, {}, !a.is_sparse()};
    if (f.keyed) f.key = key_of(a);
    f.values.reserve(f.elems.size());
    stack.push_back(std::move(f));
  };
  push(value);
  T last{};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.elems.size()) {
      const Array& e = f.elems[f.next++];
      if (!is_node(e)) {
        f.values.push_back(leaf(e));
        continue;
      }
      if (!e.is_sparse()) {
        auto it = done.find(key_of(e));
        if (it != done.end()) {
          f.values.push_back(it->second);
          continue;
        }
      }
      push(e);
      continue;
    }
    last = node(*f.a, std::span<const T>(f.values));
    if (f.keyed) done.emplace(std::move(f.key), last);
    stack.pop_back();
    if (!stack.empty()) stack.back().values.push_back(last);
  }
  return last;
}

// The nesting depth: 0 for a simple scalar, 1 for a simple array with axes
// and for an empty box array, one more for each level of boxes.
inline uint64_t depth(const Array& value) {
  return fold<uint64_t>(
      value,
      [](const Array& a) -> uint64_t { return a.dtype() == DType::Box || a.rank() > 0 ? 1 : 0; },
      [](const Array&, std::span<const uint64_t> vs) {
        uint64_t best = 0;
        for (uint64_t v : vs) best = std::max(best, v);
        return best + 1;
      });
}

// The boxing level: 0 for an unboxed or empty array, one more than the
// deepest element for a box array.
inline uint64_t boxing_level(const Array& value) {
  return fold<uint64_t>(
      value, [](const Array&) -> uint64_t { return 0; },
      [](const Array&, std::span<const uint64_t> vs) {
        uint64_t best = 0;
        for (uint64_t v : vs) best = std::max(best, v);
        return best + 1;
      });
}

// The atoms of the value counted through every box on every path: the box
// arrays' own atoms and their contents' (capped at 2^127).
inline u128 logical_atoms(const Array& value) {
  return fold<u128>(
      value, [](const Array& a) -> u128 { return a.count(); },
      [](const Array& a, std::span<const u128> vs) {
        u128 total = a.count();
        for (u128 v : vs) total = add_capped(total, v);
        return total;
      });
}

// The simple arrays inside the value counted through every path (fold's
// leaves; a value that is no box array with elements is one), and their atoms
// (capped at 2^127).
struct Leaves {
  u128 arrays = 0, atoms = 0;
};
inline Leaves leaves(const Array& value) {
  return fold<Leaves>(
      value,
      [](const Array& a) { return Leaves{1, a.dtype() == DType::Box ? 0 : u128(a.count())}; },
      [](const Array&, std::span<const Leaves> parts) {
        Leaves total;
        for (const Leaves& p : parts) {
          total.arrays = add_capped(total.arrays, p.arrays);
          total.atoms = add_capped(total.atoms, p.atoms);
        }
        return total;
      });
}

}  // namespace rarare::nodes
