// Nub, nub sieve, self-classify, membership, index of and the set functions.
//
// Every lookup here compares runs of atoms (items or cells) under the match
// rule. Paths, in the order tried:
//   runs without atoms         all equal, answered without looking
//   an exact pair of types     the hashed paths (search_hash): Bool, I64,
//                              Ext, Rat, Char, Symbol; F64 and Complex with
//                              ct 0; boxes whose contents hold no float or
//                              complex atom. They find exactly what the
//                              pairwise scans find.
//   single floats, tolerant    the window paths (search_window): sorted
//                              distinct values, a narrow window per probe
//   numbers with a float or    the ordered runs (search_window): base runs
//   complex side, tolerant     sorted by their first atom, a window per probe
//   boxes, ct 0 or narrow      the boxed paths (boxed.cpp): runs keyed by
//                              their first atom, a window (or an exact
//                              bucket) per probe, confirmed by the match rule;
//                              also nub, key and APL membership over boxes
//   everything else            the pairwise scans, through RunMatcher: floats
//                              and complex numbers under a wide tolerance
//                              (where sameness is not transitive), boxes
//                              under one
// Nub's own paths (key, tolerant, match) and APL membership's five paths
// keep their own rules; each maps onto the above.
#include "verb/search/search.h"

#include <algorithm>
#include <vector>

#include "array/limits.h"
#include "par/interrupt.h"
#include "par/pool.h"
#include "verb/core/boxes.h"
#include "verb/core/rank.h"
#include "verb/scalar/scalar.h"
#include "verb/search/boxed.h"
#include "verb/search/hash.h"
#include "verb/search/window.h"
#include "verb/structure/structure.h"

namespace rarare::verb {

namespace {

using limits::u128;

size_t items_of(const Array& a) { return a.rank() == 0 ? 1 : a.shape[0]; }
std::span<const Dim> item_dims(const Array& a) {
  return a.rank() == 0 ? std::span<const Dim>() : a.shape.span().subspan(1);
}
bool same_dims(std::span<const Dim> a, std::span<const Dim> b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
int64_t plus(uint64_t i, int64_t add) { return static_cast<int64_t>(i + static_cast<uint64_t>(add)); }

// The default rank rule of the lookups: min(rank of the looked-up argument,
// max(rank of the searched argument - 1, 0)).
size_t lookup_rank(const Array& looked_up, const Array& searched) {
  const size_t r = searched.rank() == 0 ? 0 : searched.rank() - 1;
  return std::min(looked_up.rank(), r);
}

// So few probes that a scan of the base for each costs less than ordering it.
constexpr size_t kFewProbes = 8;

// out[j] = add + position of the first (last) base run matching probe run j
// as (probe run, base run) under rule; `missing` when none does.
void find_runs(const Data& base, size_t nb, const Data& probe, size_t np, size_t s, const Tol& tol, uint8_t rule,
               bool last, int64_t add, int64_t missing, std::span<int64_t> out) {
  if (s == 0 || hashed::can_hash(base, probe, tol))
    return hashed::lookup(base, nb, probe, np, s, last, add, missing, out);
  if (np > kFewProbes && windowed::can_window(base, probe, s, tol))
    return windowed::lookup(base, nb, probe, np, tol, float_test(rule, s, tol), last, add, missing, out);
  if (windowed::can_order(base, probe, s, tol, rule))
    return windowed::lookup_runs(base, nb, probe, np, s, tol, rule, last, add, missing, out);
  if (boxed::can_box(base, probe, tol)) return boxed::lookup(base, nb, probe, np, s, tol, rule, last, add, missing, out);
  RunMatcher m(probe, base, s, tol, rule);
  for (size_t j = 0; j < np; ++j) {
    par::check_interrupt();
    out[j] = missing;
    if (last) {
      for (size_t i = nb; i-- > 0;)
        if (m(j, i)) {
          out[j] = plus(i, add);
          break;
        }
    } else {
      for (size_t i = 0; i < nb; ++i)
        if (m(j, i)) {
          out[j] = plus(i, add);
          break;
        }
    }
  }
}

// out[j] = whether some base run matches probe run j, as (probe, base).
void member_runs(const Data& base, size_t nb, const Data& probe, size_t np, size_t s, const Tol& tol, uint8_t rule,
                 std::span<uint8_t> out) {
  if (s == 0 || hashed::can_hash(base, probe, tol)) return hashed::contains(base, nb, probe, np, s, out);
  if (np > kFewProbes && windowed::can_window(base, probe, s, tol)) {
    Vec<int64_t> at = make_vec_for_overwrite<int64_t>(np);
    windowed::lookup(base, nb, probe, np, tol, float_test(rule, s, tol), false, 0, -1, at);
    for (size_t j = 0; j < np; ++j) out[j] = at[j] >= 0;
    return;
  }
  if (windowed::can_order(base, probe, s, tol, rule)) {
    Vec<int64_t> at = make_vec_for_overwrite<int64_t>(np);
    windowed::lookup_runs(base, nb, probe, np, s, tol, rule, false, 0, -1, at);
    for (size_t j = 0; j < np; ++j) out[j] = at[j] >= 0;
    return;
  }
  if (boxed::can_box(base, probe, tol)) {
    Vec<int64_t> at = make_vec_for_overwrite<int64_t>(np);
    boxed::lookup(base, nb, probe, np, s, tol, rule, false, 0, -1, at);
    for (size_t j = 0; j < np; ++j) out[j] = at[j] >= 0;
    return;
  }
  RunMatcher m(probe, base, s, tol, rule);
  for (size_t j = 0; j < np; ++j) {
    par::check_interrupt();
    uint8_t f = 0;
    for (size_t i = 0; i < nb && !f; ++i) f = m(j, i);
    out[j] = f;
  }
}

// The runs kept by a scan: each run is compared with the runs kept so far
// as (kept, run) under rule 0, and kept when none matches.
std::vector<size_t> kept_scan(const Data& d, size_t n, size_t s, const Tol& tol) {
  if (windowed::can_window(d, d, s, tol)) return windowed::kept(d, n, tol);
  if (s > 0 && windowed::can_group(d, tol)) {
    // The kept runs are the first runs of the tolerant groups.
    const windowed::Groups g = windowed::tolerant_groups(d, n, s, tol);
    return {g.first.begin(), g.first.end()};
  }
  if (s > 0 && boxed::can_box(d, d, tol)) {
    const windowed::Groups g = boxed::groups(d, n, s, tol);
    return {g.first.begin(), g.first.end()};
  }
  RunMatcher m(d, d, s, tol, 0);
  std::vector<size_t> kept;
  for (size_t i = 0; i < n; ++i) {
    par::check_interrupt();
    bool seen = false;
    for (size_t k : kept)
      if (m(k, i)) {
        seen = true;
        break;
      }
    if (!seen) kept.push_back(i);
  }
  return kept;
}

// The most distinct values first_ints takes; past it the hashed
// classification does better.
constexpr size_t kFewInts = size_t{1} << 15;

// The k (ascending) at which get(k) is the first occurrence of its value
// among get(0) ... get(count - 1): an open-addressing table at most a quarter
// full, so that a few thousand values stay in the first-level caches and a
// hit is nearly always the first slot looked at. Empty slots hold the first
// value, which is kept before the loop and skipped in it. None past kFewInts
// values.
template <class Get>
std::optional<std::vector<size_t>> first_of(size_t count, Get&& get) {
  std::vector<size_t> kept;
  if (count == 0) return kept;
  const int64_t hole = get(0);
  kept.push_back(0);
  int bits = 12;
  std::vector<int64_t> tab(size_t{1} << bits, hole);
  constexpr uint64_t kMul = 0x9e3779b97f4a7c15ULL;
  auto home = [](int64_t v, int sh) { return size_t((static_cast<uint64_t>(v) * kMul) >> sh); };
  size_t k = 1;
  while (k < count) {
    if ((k & (par::kPollEvery - 1)) == 0) par::check_interrupt();
    const size_t stop = std::min(count, (k | (par::kPollEvery - 1)) + 1);
    {
      // The common case alone, so that its loop keeps all in registers:
      // the value is in its home slot (or is the hole).
      const int64_t* t = tab.data();
      const int sh = 64 - bits;
      for (; k < stop; ++k) {
        const int64_t v = get(k);
        if (__builtin_expect(t[home(v, sh)] != v, 0) && v != hole) break;
      }
    }
    if (k == stop) continue;
    const int64_t v = get(k);
    const size_t mask = tab.size() - 1;
    size_t at = home(v, 64 - bits);
    int64_t e;
    while ((e = tab[at]) != v && e != hole) at = (at + 1) & mask;
    if (e == hole) {
      if (4 * (kept.size() + 1) > tab.size()) {
        // Full at a quarter: twice the slots.
        if (kept.size() >= kFewInts) return std::nullopt;
        std::vector<int64_t> old(2 * tab.size(), hole);
        old.swap(tab);
        ++bits;
        const size_t m2 = tab.size() - 1;
        for (int64_t o : old) {
          if (o == hole) continue;
          size_t to = home(o, 64 - bits);
          while (tab[to] != hole) to = (to + 1) & m2;
          tab[to] = o;
        }
        at = home(v, 64 - bits);
        while (tab[at] != hole) at = (at + 1) & m2;
      }
      tab[at] = v;
      kept.push_back(k);
    }
    ++k;
  }
  return kept;
}

// The positions of the first occurrence of each integer, none past kFewInts
// values. Large lists are cut into pieces, each piece's first occurrences
// found apart, then those, in order, once more: a value's first occurrence
// is the first of its first occurrences in the pieces.
std::optional<std::vector<size_t>> first_ints(std::span<const int64_t> x) {
  const size_t n = x.size();
  const int64_t* xs = x.data();
  const uint64_t w = par::worker_count();
  // From 2^20 items, where the pieces' work outweighs a join on a busy machine.
  const size_t pieces = par::parallel(n, w) && n >= (size_t{1} << 20) ? std::min<size_t>(w, n / 65536) : 1;
  if (pieces <= 1) return first_of(n, [xs](size_t k) { return xs[k]; });
  std::vector<std::optional<std::vector<size_t>>> part(pieces);
  par::enter([&] {
    par::for_pieces(pieces, [&](size_t p) {
      const size_t b = n * p / pieces, e = n * (p + 1) / pieces;
      part[p] = first_of(e - b, [xs, b](size_t k) { return xs[b + k]; });
      if (part[p])
        for (size_t& k : *part[p]) k += b;
    });
  });
  std::vector<size_t> cat;
  for (const auto& q : part) {
    if (!q) return std::nullopt;
    cat.insert(cat.end(), q->begin(), q->end());
  }
  auto kept = first_of(cat.size(), [&](size_t k) { return xs[cat[k]]; });
  if (kept)
    for (size_t& k : *kept) k = cat[k];
  return kept;
}

// The kept list of a classification by the hashed paths: first occurrences
// and runs that match nothing.
std::vector<size_t> kept_of(const Vec<int64_t>& cls) {
  std::vector<size_t> kept;
  for (size_t i = 0; i < cls.size(); ++i)
    if (cls[i] < 0 || cls[i] == static_cast<int64_t>(i)) kept.push_back(i);
  return kept;
}

Array bools(Vec<uint8_t> v, Shape shape) { return Array::from_vec<uint8_t>(std::move(v), std::move(shape)); }

// An element as APL membership and the coordinate form take it: a box's
// content (membership: only an unboxed scalar content), else the rank-0 array.
Array element_as(const Data& d, size_t i, bool open_any) {
  if (d.dtype() == DType::Box) {
    const Array& c = d.as_span<Array>()[i];
    if (open_any || (c.dtype() != DType::Box && c.rank() == 0)) return c;
  }
  return atom_of(d, i);
}
std::vector<Array> elements_as(const Data& d, bool open_any) {
  std::vector<Array> out;
  out.reserve(d.len());
  for (size_t i = 0; i < d.len(); ++i) out.push_back(element_as(d, i, open_any));
  return out;
}

std::string bracketed(std::span<const Dim> dims) {
  std::string s = "[";
  for (size_t i = 0; i < dims.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(dims[i]);
  }
  return s + "]";
}

Result<Array> lookup_index(const Array& x0, const Array& y0, size_t k, int64_t origin, bool last, const Tol& tol,
                           Span span) {
  if (k == 0)
    if (auto r = try_char_index(x0, y0, origin, last)) return std::move(*r);
  const Array x = x0.to_row_major(), y = y0.to_row_major();
  const auto frame = y.shape.span().subspan(0, y.rank() - k);
  RR_TRY(size_t np, limits::elements(frame, span));
  const size_t nb = items_of(x);
  const int64_t missing = plus(nb, origin);
  Vec<int64_t> out;
  out.resize(np);
  if (np > 0) {
    if (!same_dims(y.shape.span().subspan(y.rank() - k), item_dims(x)))
      std::fill(out.begin(), out.end(), missing);
    else
      find_runs(x.data, nb, y.data, np, y.count() / np, tol, 3, last, origin, missing, out);
  }
  return Array::from_vec<int64_t>(std::move(out), Shape(frame));
}


// The items of list x whose mark is keep: a dense list goes through the mask
// compress, with no index list built.
Array select(const Array& x, const Vec<uint8_t>& marks, uint8_t keep) {
  if (!x.is_sparse()) {
    Vec<uint8_t> m = make_vec_for_overwrite<uint8_t>(marks.size());
    for (size_t i = 0; i < marks.size(); ++i) m[i] = marks[i] == keep;
    return *mask_compress(Array::make(Shape::list(marks.size()), Data::from_vec<uint8_t>(std::move(m))),
                          x.to_row_major(), Span{});
  }
  Vec<int64_t> idx;
  for (size_t i = 0; i < marks.size(); ++i)
    if (marks[i] == keep) idx.push_back(static_cast<int64_t>(i));
  return *select_items(x, idx);
}

}  // namespace

// ---- nub, nub sieve, self-classify

Array nub(const Array& y0, const Tol& tol) {
  if (y0.rank() == 0) return Array::make(Shape::list(1), y0.data);
  const Array y = y0.to_row_major();
  const size_t n = y.shape[0], s = y.item_size();
  if (n == 0) return Array::make(y.shape, Data::empty(y.dtype()));
  if (s == 0) return *select_items(y, Vec<int64_t>{0});
  const DType t = y.dtype();
  std::vector<size_t> kept;
  if (t == DType::F64 && windowed::can_window(y.data, y.data, s, tol)) {
    kept = windowed::kept(y.data, n, tol);
  } else if (t == DType::F64 && !(tol.ct == 0.0) && windowed::can_group(y.data, tol)) {
    // The tolerant path: the first items of the tolerant groups.
    const windowed::Groups g = windowed::tolerant_groups(y.data, n, s, tol);
    kept.assign(g.first.begin(), g.first.end());
  } else {
    // The key path (exact whatever the tolerance) when no NaN is held, else
    // the match path under rule 0.
    const bool match_path = t == DType::Box || t == DType::Ext || t == DType::Rat || holds_nan(y);
    std::optional<std::vector<size_t>> few;
    if (t == DType::I64 && s == 1) few = first_ints(y.data.as_span<int64_t>().subspan(0, n));
    if (few) {
      kept = std::move(*few);
    } else if (!match_path || hashed::can_hash(y.data, y.data, tol)) {
      kept = hashed::firsts(y.data, n, s);
    } else if (boxed::can_box(y.data, y.data, tol)) {
      const windowed::Groups g = boxed::groups(y.data, n, s, tol);
      kept.assign(g.first.begin(), g.first.end());
    } else {
      RunMatcher m(y.data, y.data, s, tol, 0);
      for (size_t i = 0; i < n; ++i) {
        bool repeat = false;
        for (size_t k : kept)
          if (m(i, k)) {
            repeat = true;
            break;
          }
        if (!repeat) kept.push_back(i);
      }
    }
  }
  Vec<int64_t> idx(kept.begin(), kept.end());
  return *select_items(y, idx);
}

Result<Array> nub_sieve(const Array& y0, const Tol& tol, bool by_elements, Span span) {
  const Array y = y0.to_row_major();
  const size_t n = by_elements ? y.count() : items_of(y);
  const size_t s = by_elements ? 1 : y.item_size();
  Shape shape = by_elements ? y.shape : Shape::list(n);
  RR_CHECK(limits::count(n, span));
  Vec<uint8_t> flags;
  flags.resize(n);
  if (n == 0) return bools(std::move(flags), std::move(shape));
  if (s == 0) {
    flags[0] = 1;
    return bools(std::move(flags), std::move(shape));
  }
  std::vector<size_t> kept;
  if (hashed::can_hash(y.data, y.data, tol)) {
    kept = hashed::firsts(y.data, n, s);
  } else {
    kept = kept_scan(y.data, n, s, tol);
  }
  for (size_t k : kept) flags[k] = 1;
  return bools(std::move(flags), std::move(shape));
}

Result<Array> self_classify(const Array& y0, const Tol& tol, Span span) {
  if (y0.rank() == 0) return bools(Vec<uint8_t>{1}, Shape{1, 1});
  const Array y = y0.to_row_major();
  const size_t n = y.shape[0], s = y.item_size();
  RR_CHECK(limits::count(n, span));
  if (n == 0) return bools(Vec<uint8_t>(), Shape{0, 0});
  if (s == 0) {
    Vec<uint8_t> ones;
    ones.resize(n);
    std::fill(ones.begin(), ones.end(), uint8_t{1});
    return bools(std::move(ones), Shape{1, n});
  }
  // Each item's class (the position whose row marks it, or -1) and the
  // positions that get rows, in order.
  Vec<int64_t> cls;
  cls.resize(n);
  std::vector<size_t> rows;
  const bool exact = hashed::can_hash(y.data, y.data, tol);
  if (tol.by_smaller && holds_nan(y)) {
    if (exact) {
      hashed::classify(y.data, n, s, cls);
    } else {
      RunMatcher m(y.data, y.data, s, tol, 3);
      for (size_t j = 0; j < n; ++j) {
        par::check_interrupt();
        cls[j] = -1;
        for (size_t i = 0; i < n; ++i)
          if (m(j, i)) {
            cls[j] = static_cast<int64_t>(i);
            break;
          }
      }
    }
    for (size_t r = 0; r < n; ++r)
      if (cls[r] == static_cast<int64_t>(r)) rows.push_back(r);
  } else if (exact) {
    hashed::classify(y.data, n, s, cls);
    rows = kept_of(cls);
  } else {
    const Array u = nub(y, tol);
    const size_t rows_n = u.shape[0];
    RR_TRY(size_t total, limits::count(static_cast<u128>(rows_n) * n, span));
    Vec<uint8_t> out;
    out.resize(total);
    RunMatcher m(u.data, y.data, s, tol, 0);
    for (size_t h = 0; h < rows_n; ++h) {
      par::check_interrupt();
      for (size_t i = 0; i < n; ++i) out[h * n + i] = m(h, i);
    }
    return bools(std::move(out), Shape{rows_n, n});
  }
  RR_TRY(size_t total, limits::count(static_cast<u128>(rows.size()) * n, span));
  Vec<int64_t> row_of;
  row_of.resize(n);
  std::fill(row_of.begin(), row_of.end(), int64_t{-1});
  for (size_t h = 0; h < rows.size(); ++h) row_of[rows[h]] = static_cast<int64_t>(h);
  Vec<uint8_t> out;
  out.resize(total);
  for (size_t k = 0; k < n; ++k) {
    const int64_t c = cls[k];
    if (c >= 0 && row_of[c] >= 0) out[static_cast<size_t>(row_of[c]) * n + k] = 1;
  }
  return bools(std::move(out), Shape{rows.size(), n});
}

// ---- membership and index of

Result<Array> member_j(const Array& x0, const Array& y0, const Tol& tol, Span span) {
  const Array x = x0.to_row_major(), y = y0.to_row_major();
  const size_t k = lookup_rank(x, y);
  const auto frame = x.shape.span().subspan(0, x.rank() - k);
  RR_TRY(size_t np, limits::elements(frame, span));
  Vec<uint8_t> out;
  out.resize(np);
  if (np > 0 && same_dims(x.shape.span().subspan(x.rank() - k), item_dims(y)))
    member_runs(y.data, items_of(y), x.data, np, x.count() / np, tol, 3, out);
  return bools(std::move(out), Shape(frame));
}

Array member_apl(const Array& x0, const Array& y0, const Tol& tol) {
  const Array x = x0.to_row_major(), y = y0.to_row_major();
  const size_t nx = x.count(), ny = y.count();
  const DType tx = x.dtype(), ty = y.dtype();
  Vec<uint8_t> out;
  out.resize(nx);
  auto exact_type = [](DType t) { return t == DType::Ext || t == DType::Rat; };
  auto shaped = [&] { return bools(std::move(out), x.shape); };
  if (nx == 0) return shaped();
  if (tx == DType::Box || ty == DType::Box) {
    // The general path: elements compared whole, a box holding an unboxed
    // scalar standing for that scalar.
    const auto xs = elements_as(x.data, false), ys = elements_as(y.data, false);
    if (hashed::arrays_hashable(xs) && hashed::arrays_hashable(ys)) {
      hashed::contains_arrays(ys, xs, out);
    } else if (boxed::fits(tol)) {
      Vec<int64_t> at = make_vec_for_overwrite<int64_t>(nx);
      boxed::lookup_arrays(ys, xs, tol, 0, -1, at);
      for (size_t i = 0; i < nx; ++i) out[i] = at[i] >= 0;
    } else {
      for (size_t i = 0; i < nx; ++i) {
        par::check_interrupt();
        for (size_t j = 0; j < ny && !out[i]; ++j) out[i] = arrays_match_rule(xs[i], ys[j], tol, 0);
      }
    }
    return shaped();
  }
  if (exact_type(tx) || exact_type(ty)) {
    member_runs(y.data, ny, x.data, nx, 1, tol, 0, out);
    return shaped();
  }
  const bool xn = is_numeric(tx);
  if ((xn && (ty == DType::Char || ty == DType::Symbol)) || (tx == DType::Char && ty != DType::Char) ||
      (tx == DType::Symbol && ty != DType::Symbol))
    return shaped();
  if (!(tol.ct == 0.0) && (tx == DType::F64 || ty == DType::F64)) {
    // Tolerant floats; a complex side compares by the complex test, as the
    // match rule does, so complex elements are found where they match.
    member_runs(y.data, ny, x.data, nx, 1, tol, 0, out);
    return shaped();
  }
  if (!xn || (tx != DType::Complex && ty != DType::Complex && tx != DType::F64 && ty != DType::F64)) {
    // Integers, characters and symbols: exact.
    hashed::contains(y.data, ny, x.data, nx, 1, out);
    return shaped();
  }
  if (tx == DType::Complex || ty == DType::Complex) {
    // Complex numbers found by equal parts.
    hashed::contains(y.data, ny, x.data, nx, 1, out);
    return shaped();
  }
  // Real numbers through their float keys: the two zeros meet, and a NaN
  // finds a NaN of the same bits.
  Vec<int64_t> kx, ky;
  kx.resize(nx);
  ky.resize(ny);
  for (size_t i = 0; i < nx; ++i) kx[i] = static_cast<int64_t>(num_key(x.data, i));
  for (size_t j = 0; j < ny; ++j) ky[j] = static_cast<int64_t>(num_key(y.data, j));
  hashed::contains(Data::from_vec<int64_t>(std::move(ky)), ny, Data::from_vec<int64_t>(std::move(kx)), nx, 1, out);
  return shaped();
}

Result<size_t> major_cell_rank(std::string_view name, const Array& x, const Array& y, Span span) {
  const std::string nm(name);
  if (x.rank() == 0)
    return fail(ErrorKind::Rank, nm + " searches the major cells of its left argument, and a scalar has none", span);
  const size_t k = x.rank() - 1;
  if (y.rank() < k)
    return fail(ErrorKind::Rank, nm + " searches cells of rank " + std::to_string(k) + ", and the right argument has rank " +
                                     std::to_string(y.rank()), span);
  const auto want = x.shape.span().subspan(1), have = y.shape.span().subspan(y.rank() - k);
  if (!same_dims(want, have))
    return fail(ErrorKind::Length, nm + " searches cells of shape " + bracketed(want) + " among cells of shape " +
                                       bracketed(have), span);
  return k;
}

Result<Array> index_of(const Array& x, const Array& y, int64_t origin, bool major_cells, const Tol& tol, Span span) {
  size_t k = lookup_rank(y, x);
  if (major_cells) {
    RR_TRY(size_t kk, major_cell_rank("⍳", x, y, span));
    k = kk;
  }
  return lookup_index(x, y, k, origin, false, tol, span);
}

Result<Array> index_of_last(const Array& x, const Array& y, int64_t origin, const Tol& tol, Span span) {
  return lookup_index(x, y, lookup_rank(y, x), origin, true, tol, span);
}

Array index_of_coords(const Array& x0, const Array& y0, int64_t origin, const Tol& tol) {
  const Array x = x0.to_row_major(), y = y0.to_row_major();
  const size_t nx = x.count(), ny = y.count();
  if (ny == 0) return Array::make(y.shape, Data::empty(DType::Box));
  Vec<int64_t> pos;
  pos.resize(ny);
  if (x.dtype() != DType::Box && y.dtype() != DType::Box) {
    find_runs(x.data, nx, y.data, ny, 1, tol, 3, false, 0, -1, pos);
  } else {
    const auto xs = elements_as(x.data, true), ys = elements_as(y.data, true);
    if (boxed::fits(tol)) {
      boxed::lookup_arrays(xs, ys, tol, 3, -1, pos);
    } else {
      for (size_t j = 0; j < ny; ++j) {
        par::check_interrupt();
        pos[j] = -1;
        for (size_t i = 0; i < nx; ++i)
          if (arrays_match_rule(ys[j], xs[i], tol, 3)) {
            pos[j] = static_cast<int64_t>(i);
            break;
          }
      }
    }
  }
  const size_t r = x.rank();
  Vec<Array> boxes;
  boxes.reserve(ny);
  for (size_t j = 0; j < ny; ++j) {
    if (pos[j] < 0) {
      boxes.push_back(Array::empty(DType::I64));
      continue;
    }
    Vec<int64_t> c;
    c.resize(r);
    uint64_t p = static_cast<uint64_t>(pos[j]);
    for (size_t a = r; a-- > 0;) {
      c[a] = plus(p % x.shape[a], origin);
      p /= x.shape[a];
    }
    boxes.push_back(Array::from_i64(std::move(c)));
  }
  return Array::make(y.shape, Data::from_vec<Array>(std::move(boxes)));
}

// ---- set functions

Result<void> set_rank(bool apl, std::string_view name, const Shape& x, const Shape& y, Span span) {
  if (!apl || (x.rank() <= 1 && y.rank() <= 1)) return {};
  return fail(ErrorKind::Rank, std::string(name) + " takes vectors, not rank " + std::to_string(x.rank()) +
                                   " and rank " + std::to_string(y.rank()), span);
}

Vec<uint8_t> item_marks(const Array& x0, const Array& y0, const Tol& tol) {
  const Array x = as_list(x0).to_row_major(), y = y0.to_row_major();
  const size_t c = x.shape[0], e = x.rank() - 1;
  Vec<uint8_t> marks;
  marks.resize(c);
  const size_t lead = y.rank() > e ? y.rank() - e : 0;
  const auto cell = y.shape.span().subspan(lead);
  size_t cells = 1;
  for (size_t k = 0; k < lead; ++k)
    if (__builtin_mul_overflow(cells, y.shape[k], &cells)) cells = SIZE_MAX;
  if (c == 0 || !same_dims(cell, item_dims(x))) return marks;
  auto flo = [](DType t) { return t == DType::F64 || t == DType::Ext || t == DType::Rat; };
  const uint8_t rule =
      cells == 1 && flo(x.dtype()) && flo(y.dtype()) && tol.by_smaller && !(tol.ct == 0.0) && c >= 2 ? 3 : 0;
  member_runs(y.data, cells, x.data, c, x.item_size(), tol, rule, marks);
  return marks;
}

Array set_less(const Array& x0, const Array& y, const Tol& tol) {
  Array x = x0;
  const DType tx = x.dtype(), ty = y.dtype();
  if ((tx == DType::Ext || tx == DType::Rat) && is_numeric(ty) && ty > tx && !(y.rank() == 0 && x.rank() != 0))
    if (auto w = x.cast(ty)) x = *w;
  const Array xl = as_list(x);
  return select(xl, item_marks(xl, y, tol), 0);
}

namespace {

// Integer or Boolean atoms and lists whose pairs are this few are searched
// by a plain loop of exact comparisons (integers match only when equal,
// whatever the tolerance).
constexpr size_t kShortLess = 4096;

bool short_int_side(const Array& a) {
  return a.rank() <= 1 && !a.is_sparse() && (a.dtype() == DType::I64 || a.dtype() == DType::Bool) &&
         a.data.form() != BufForm::Cols;
}

template <class X>
Array kept_unmatched(std::span<const X> xs, const Array& y) {
  uint8_t keep[kShortLess];
  size_t k = 0;
  auto scan = [&](auto ys) {
    for (size_t i = 0; i < xs.size(); ++i) {
      bool found = false;
      for (auto v : ys) found |= static_cast<int64_t>(v) == static_cast<int64_t>(xs[i]);
      keep[i] = !found;
      k += !found;
    }
  };
  if (y.dtype() == DType::I64) scan(y.data.as_span<int64_t>());
  else scan(y.data.as_span<uint8_t>());
  Buf<X> out = Buf<X>::written(k, [&](X* o) {
    for (size_t i = 0; i < xs.size(); ++i)
      if (keep[i]) *o++ = xs[i];
  });
  return Array::make(Shape::list(static_cast<Dim>(k)), Data(std::move(out)));
}

}  // namespace

std::optional<Array> short_less(const Array& x, const Array& y) {
  if (!short_int_side(x) || !short_int_side(y)) return std::nullopt;
  const size_t nx = x.count(), ny = y.count();
  if (nx == 0 || nx > kShortLess || ny > kShortLess || nx * ny > kShortLess) return std::nullopt;
  if (x.dtype() == DType::I64) return kept_unmatched(x.data.as_span<int64_t>(), y);
  return kept_unmatched(x.data.as_span<uint8_t>(), y);
}

Array intersect_items(const Array& x, const Array& y, const Tol& tol) {
  const Array xl = as_list(x);
  return select(xl, item_marks(xl, y, tol), 1);
}

Result<Array> union_items(const Array& x, const Array& y, const Tol& tol, Span span) {
  const Array xl = as_list(x).to_row_major(), yl = as_list(y).to_row_major();
  const Vec<uint8_t> marks = item_marks(yl, xl, tol);
  const size_t n = yl.shape[0], s = yl.item_size();
  // The new items: unmarked, and not matching a new item kept before them.
  Vec<int64_t> fresh;
  if (s == 0) {
    for (size_t i = 0; i < n; ++i)
      if (!marks[i]) {
        fresh.push_back(static_cast<int64_t>(i));
        break;
      }
  } else if (hashed::can_hash(yl.data, yl.data, tol)) {
    // Equal items have equal marks here, so an unmarked item is new exactly
    // when it is the first of its class.
    Vec<int64_t> cls;
    cls.resize(n);
    hashed::classify(yl.data, n, s, cls);
    for (size_t i = 0; i < n; ++i)
      if (!marks[i] && (cls[i] < 0 || cls[i] == static_cast<int64_t>(i))) fresh.push_back(static_cast<int64_t>(i));
  } else if (boxed::can_box(yl.data, yl.data, tol)) {
    for (size_t i : boxed::fresh(yl.data, n, s, tol, marks)) fresh.push_back(static_cast<int64_t>(i));
  } else {
    RunMatcher m(yl.data, yl.data, s, tol, 0);
    for (size_t i = 0; i < n; ++i) {
      par::check_interrupt();
      if (marks[i]) continue;
      bool seen = false;
      for (int64_t k : fresh)
        if (m(static_cast<size_t>(k), i)) {
          seen = true;
          break;
        }
      if (!seen) fresh.push_back(static_cast<int64_t>(i));
    }
  }
  RR_TRY(Array extra, select_items(yl, fresh, span));
  return catenate(xl, extra, true, false, span);  // the APL join along the first axis
}

// ---- primitive-table entries

Result<Array> index_of_dyad(const Array& x0, const Array& y0, int64_t origin, bool major_cells, const SearchCfg& cfg,
                            Span span) {
  auto [x, y] = align_mixed(x0, y0, cfg.apl);
  if (cfg.apl && !major_cells && x.rank() >= 2) return index_of_coords(x, y, origin, cfg.tol);
  return index_of(x, y, origin, major_cells, cfg.tol, span);
}

Array member_apl_dyad(const Array& x0, const Array& y0, const SearchCfg& cfg) {
  auto [x, y] = align_mixed(x0, y0, cfg.apl);
  return member_apl(x, y, cfg.tol);
}

Result<Array> nub_sieve_monad(const Array& y, const SearchCfg& cfg, Span span) {
  return nub_sieve(y, cfg.tol, cfg.apl && !cfg.unique_mask, span);
}

Result<Array> set_dyad(SetOp op, const Array& x0, const Array& y0, const SearchCfg& cfg, Span span) {
  const char* name = op == SetOp::Less ? "without" : op == SetOp::Union ? "union" : "intersection";
  RR_CHECK(set_rank(cfg.apl, name, x0.shape, y0.shape, span));
  auto [x, y] = align_mixed(x0, y0, cfg.apl);
  switch (op) {
    case SetOp::Less: return set_less(x, y, cfg.tol);
    case SetOp::Union: return union_items(x, y, cfg.tol, span);
    case SetOp::Intersect: return intersect_items(x, y, cfg.tol);
  }
  return fail(ErrorKind::Internal, "an unknown set function", span);
}

Result<Array> find_seq_dyad(const Array& x0, const Array& y0, const SearchCfg& cfg, Span span) {
  auto [x, y] = align_mixed(x0, y0, cfg.apl);
  return find_seq(x, y, cfg.tol, cfg.apl, span);
}

}  // namespace rarare::verb
