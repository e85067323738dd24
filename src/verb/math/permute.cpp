// Permutations (J A. and C.): anagram indices in lexicographic order, the
// direct and cycle forms, and arranging items by either form. Sizes that a
// cycle or a direct form asks for are checked against the element ceiling
// before anything is allocated.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "array/limits.h"
#include "verb/math/bits.h"
#include "verb/math/readers.h"

namespace rarare::verb {

namespace {

using i128 = __int128;

// std::to_string has no 128-bit overload, so the digits are taken here, lowest first, with the
// sign last, and then reversed: -120 is built as "021-".
std::string dec(i128 v) {
  if (v == 0) return "0";
  const bool neg = v < 0;
  // The negation happens in the unsigned type because the most negative i128 has no positive
  // counterpart; there it wraps to the right magnitude.
  unsigned __int128 u = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string s;
  while (u) s.push_back(static_cast<char>('0' + static_cast<int>(u % 10))), u /= 10;
  if (neg) s.push_back('-');
  std::reverse(s.begin(), s.end());
  return s;
}

// Completes a possibly partial direct form to exactly n indices: the items v does not name come
// first in ascending order, then the named ones in the order given. With n = 5, the list 1 3
// becomes 0 2 4 1 3.
Result<std::vector<int64_t>> direct_permutation_of(const Array& x, size_t n, const NearInt& rule, Span span) {
  auto v = x.to_i64_vec_near(rule);
  if (!v) return fail(ErrorKind::Domain, "a permutation is a list of integers", span);
  std::vector<uint8_t> named(n, 0);
  std::vector<int64_t> order;
  order.reserve(v->size());
  for (int64_t e : *v) {
    // A negative entry counts from the end, so with n = 5 both 4 and -1 mean item 4, and naming
    // both is refused as a repeat.
    const int64_t p = e < 0 ? e + static_cast<int64_t>(n) : e;
    if (p < 0 || p >= static_cast<int64_t>(n) || named[static_cast<size_t>(p)])
      return fail(ErrorKind::Domain,
                  std::to_string(e) + " does not belong to a permutation of " + std::to_string(n) + " items", span);
    named[static_cast<size_t>(p)] = 1;
    order.push_back(p);
  }
  std::vector<int64_t> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (!named[i]) out.push_back(static_cast<int64_t>(i));
  out.insert(out.end(), order.begin(), order.end());
  return out;
}

// Turns boxed cycles into a direct form that reaches only as far as the greatest index named. With
// counted set, entries are indices into n items and may be negative; otherwise n is ignored and
// the entries alone decide the length.
Result<std::vector<int64_t>> cycles_to_direct(const Array& x0, bool counted, size_t n, const NearInt& rule,
                                              Span span) {
  const Array x = x0.to_row_major();
  if (x.dtype() != DType::Box) return fail(ErrorKind::Internal, "cycles from a simple array");
  std::vector<std::vector<int64_t>> cycles;
  // Starting at -1 makes the length top + 1 zero when there are no cycles, or only empty ones.
  int64_t top = -1;
  for (const Array& b : x.data.as_span<Array>()) {
    auto v = b.to_i64_vec_near(rule);
    if (!v) return fail(ErrorKind::Domain, "a cycle is a list of integers", span);
    std::vector<int64_t> c(v->begin(), v->end());
    for (int64_t& e : c) {
      if (counted) {
        const int64_t p = e < 0 ? e + static_cast<int64_t>(n) : e;
        if (p < 0 || p >= static_cast<int64_t>(n))
          return fail(ErrorKind::Domain,
                      std::to_string(e) + " is not an index into " + std::to_string(n) + " item(s)", span);
        e = p;
      } else {
        if (e < 0) return fail(ErrorKind::Domain, std::to_string(e) + " is not an index", span);
        // Without an item count nothing else bounds an entry, and the greatest one sets the size
        // of the allocation below.
        if (static_cast<uint64_t>(e) >= limits::kCeiling)
          return fail(limits::too_many(limits::u128(e) + 1, std::nullopt, span));
      }
      top = std::max(top, e);
    }
    cycles.push_back(std::move(c));
  }
  RR_CHECK(check_memory(static_cast<size_t>(top + 1), sizeof(int64_t), span));
  std::vector<int64_t> p(static_cast<size_t>(top + 1));
  // Beginning with the identity leaves each index that no cycle names in its own place.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<int64_t>(i);
  // Each member is sent to the next one and the last wraps to the first: the cycle 2 0 1 sets p[2]
  // = 0, p[0] = 1 and p[1] = 2, giving 1 2 0. An empty cycle never reaches the modulus.
  for (const auto& c : cycles)
    for (size_t i = 0; i < c.size(); ++i) p[static_cast<size_t>(c[i])] = c[(i + 1) % c.size()];
  return p;
}

Array i64_list(std::vector<int64_t> v) {
  const Dim n = v.size();
  return Array::make(Shape::list(n), Data::from_vec(Vec<int64_t>(v.begin(), v.end())));
}

}  // namespace

// Computes the position of y among the orderings of its items by replacing the items with ranks
// and reading these as factorial-base digits. Ranks 2 0 1 have 2, 0 and 0 smaller ranks to their
// right, so the index goes 2, then 2 * 2 + 0 = 4, then 4 * 1 + 0 = 4. An empty y gives 0.
Result<Array> anagram_index(const Array& y0, const OrderCfg& grading, Span span) {
  const Array y = verb::as_list(y0.to_row_major());
  const size_t m = y.shape[0];
  if (y.count() > 0 && is_numeric(y.dtype())) {
    auto v = y.to_i64_vec();
    if (!v) return fail(ErrorKind::Domain, "an anagram index needs whole numbers", span);
    std::unordered_set<int64_t> seen;
    for (int64_t e : *v)
      if (!seen.insert(e).second)
        return fail(ErrorKind::Domain, "a permutation has one place " + std::to_string(e) + ", not two", span);
  } else if (y.count() > 0 && (y.dtype() == DType::Char || y.dtype() == DType::Symbol)) {
    return fail(ErrorKind::Domain, "an anagram index needs numbers", span);
  }
  const Vec<int64_t> g = grade_order(y, false, grading);
  std::vector<int64_t> r(m);
  // This inverts the grade: g[i] is the item at sorted place i, so r[item] is that item's place.
  // From here on only ranks are compared, never the items themselves.
  for (size_t i = 0; i < m; ++i) r[static_cast<size_t>(g[i])] = static_cast<int64_t>(i);
  i128 index = 0;
  const Error too_big = Error::not_yet("an anagram index too large for an integer", span);
  for (size_t i = 0; i < m; ++i) {
    int64_t less = 0;
    for (size_t j = i + 1; j < m; ++j) less += r[j] < r[i];
    i128 t;
    // One Horner step in the factorial base. As m - i is at least 1 and less is not negative, the
    // index never shrinks, so an overflow here means the final index would not fit either.
    if (__builtin_mul_overflow(index, static_cast<i128>(m - i), &t) || __builtin_add_overflow(t, less, &t))
      return fail(too_big);
    index = t;
  }
  // Up to 20 items always pass, since 20! is below the 64-bit limit; with 21 or more it depends on
  // the order.
  if (index > INT64_MAX) return fail(too_big);
  return Array::scalar_i64(static_cast<int64_t>(index));
}

// The inverse of anagram_index: peels the factorial-base digits off the index and uses each to
// pick from the items not yet placed.
Result<Array> anagram_from(const Array& x, const Array& y0, const NearInt& rule, Span span) {
  const Array y = verb::as_list(y0.to_row_major());
  const size_t m = y.shape[0];
  i128 fact = 1;
  std::vector<i128> facts{1};
  for (size_t i = 1; i <= m; ++i) {
    // 33! still fits in 128 bits and 34! does not, so 34 items or more stop here whatever index is
    // asked for.
    if (__builtin_mul_overflow(fact, static_cast<i128>(i), &fact))
      return fail(Error::not_yet("permuting more items than an integer counts", span));
    facts.push_back(fact);
  }
  auto v = x.to_i64_vec_near(rule);
  if (!v && m > 0) return fail(ErrorKind::Domain, "an anagram index must be an integer", span);
  if (!v || v->empty()) {
    if (!v) return fail(ErrorKind::Domain, "an anagram index must be an integer", span);
    return fail(ErrorKind::Internal, "anagram with no index");
  }
  const int64_t u = (*v)[0];
  // After the loop fact is m!, so a negative index counts back from the last ordering: -1 becomes
  // m! - 1, the full reversal.
  i128 k = u >= 0 ? i128(u) : i128(u) + fact;
  if (k < 0 || k >= fact)
    return fail(ErrorKind::Domain,
                "permutation " + std::to_string(u) + " is out of range: " + std::to_string(m) + " items have " +
                    dec(fact) + " of them",
                span);
  std::vector<int64_t> pool(m), perm;
  for (size_t i = 0; i < m; ++i) pool[i] = static_cast<int64_t>(i);
  // At each step k is below (m - i)!, which keeps `at` inside the pool. With m = 3 and k = 4, 4 /
  // 2! takes item 2 and leaves k = 0, then items 0 and 1 follow, giving 2 0 1. Erasing keeps the
  // pool ascending, which the digit's meaning depends on.
  for (size_t i = 0; i < m; ++i) {
    const i128 f = facts[m - 1 - i];
    const size_t at = static_cast<size_t>(k / f);
    perm.push_back(pool[at]);
    pool.erase(pool.begin() + static_cast<ptrdiff_t>(at));
    k %= f;
  }
  return select_items(y, perm, span);
}

// Converts in either direction, chosen by type: boxes are cycles and become a direct form, numbers
// are a direct form and become boxed cycles.
Result<Array> cycle_form(const Array& y0, const NearInt& rule, Span span) {
  const Array y = y0.to_row_major();
  if (y.dtype() == DType::Box) {
    RR_TRY(auto p, cycles_to_direct(y, false, 0, rule, span));
    return i64_list(std::move(p));
  }
  auto v = y.to_i64_vec_near(rule);
  if (!v) return fail(ErrorKind::Domain, "a permutation is a list of integers", span);
  int64_t g = -1;
  size_t nonneg = 0;
  for (int64_t e : *v) g = std::max(g, e), nonneg += e >= 0;
  if (g >= 0 && static_cast<uint64_t>(g) >= limits::kCeiling)
    return fail(limits::too_many(limits::u128(g) + 1, std::nullopt, span));
  // The greatest entry fixes the length, so 0 2 is read as a permutation of 3 items and completed
  // to 1 0 2. More nonnegative entries than g + 1 must include a repeat, which
  // direct_permutation_of refuses.
  const size_t n = std::max<size_t>(g < 0 ? 0 : static_cast<size_t>(g) + 1, nonneg);
  RR_CHECK(check_memory(n, 2 * sizeof(int64_t), span));
  RR_TRY(auto p, direct_permutation_of(verb::as_list(y), n, rule, span));
  std::vector<uint8_t> seen(n, 0);
  std::vector<std::vector<int64_t>> cycles;
  for (size_t s = 0; s < n; ++s) {
    if (seen[s]) continue;
    std::vector<int64_t> c;
    // Follows p from s until it meets a visited index. Since p is a full permutation, that index
    // is s itself, and a fixed point yields a cycle of one.
    for (size_t q = s; !seen[q]; q = static_cast<size_t>(p[q])) seen[q] = 1, c.push_back(static_cast<int64_t>(q));
    // Putting the greatest member first, then sorting the cycles by that member, gives each
    // permutation a single written form. For p = 1 2 0 the walk finds 0 1 2, which is stored as 2
    // 0 1.
    std::rotate(c.begin(), std::max_element(c.begin(), c.end()), c.end());
    cycles.push_back(std::move(c));
  }
  std::stable_sort(cycles.begin(), cycles.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
  Vec<Array> boxes;
  for (auto& c : cycles) boxes.push_back(i64_list(std::move(c)));
  const Dim k = boxes.size();
  return Array::make(Shape::list(k), Data::from_vec(std::move(boxes)));
}

Result<Array> permute(const Array& x, const Array& y0, const NearInt& rule, Span span) {
  // Returning before as_list keeps the shape of y, even when y is a scalar.
  if (x.count() == 0) return y0;
  const Array y = verb::as_list(y0.to_row_major());
  const size_t n = y.shape[0];
  std::vector<int64_t> p;
  if (x.dtype() == DType::Box) {
    RR_TRY(p, cycles_to_direct(x, true, n, rule, span));
    // The cycles may name only the lower items; those beyond the greatest one named stay where
    // they are. Counted entries are below n, so p is never longer than y.
    for (size_t i = p.size(); i < n; ++i) p.push_back(static_cast<int64_t>(i));
  } else {
    RR_TRY(p, direct_permutation_of(verb::as_list(x.to_row_major()), n, rule, span));
  }
  return select_items(y, p, span);
}

}  // namespace rarare::verb
