// Grade up and down, sort, the collating grade and item selection.
//
// Grade paths, in the order tried (items of s atoms, n items):
//   n ≤ 1 or s = 0            the identity (every item is equal)
//   s = 1, Bool               a stable two-bucket pass
//   s = 1, I64, Char          radix or counting sort of order-preserving keys
//   s = 1, F64 with ct 0      the same, -0 keyed as 0 and every NaN as the top key
//   s = 1, Symbol             the same on the symbols' ranks in name order
//   s = 1, F64 tolerant       the exact keys when no two neighbours of that
//                             order are tolerantly equal (then the tolerant
//                             order is the exact one on this data), or when
//                             those that are make classes of mutually equal
//                             values (each class's indices then in argument
//                             order)
//   s = 1, F64 tolerant otherwise, Complex
//                             stable merge sort of (value, index) pairs
//                             (for floats with a branch-free comparison)
//   anything else             stable merge sort of indices with a typed
//                             comparison in place (boxes by the array orders)
// Sort of an array by itself (x and y one array) with s = 1 sorts the
// values directly on the key paths: -0 and NaN keep their own bits, taken
// in argument order, which is what selection by the stable grade gives.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "array/limits.h"
#include "array/symbol.h"
#include "par/fill.h"
#include "verb/order/by_grade.h"
#include "verb/order/order.h"
#include "verb/order/rows.h"
#include "verb/order/sort.h"

namespace rarare::verb {

namespace {

using W = std::weak_ordering;
using limits::u128;

Vec<uint32_t> iota32(size_t n) {
  Vec<uint32_t> v;
  v.resize(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint32_t>(i);
  return v;
}

// The rank of each symbol in name order (equal symbols share a rank).
Vec<uint32_t> symbol_ranks(std::span<const Symbol> xs) {
  const size_t n = xs.size();
  Vec<uint32_t> raw;
  raw.resize(n);
  for (size_t i = 0; i < n; ++i) raw[i] = static_cast<uint32_t>(xs[i]);
  Vec<uint32_t> distinct = raw;
  sorting::sort_keys(std::span<uint32_t>(distinct));
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<Symbol> ds(distinct.size());
  for (size_t k = 0; k < ds.size(); ++k) ds[k] = static_cast<Symbol>(distinct[k]);
  auto names = symbol::names(ds);
  std::vector<uint32_t> ord(ds.size());
  for (size_t k = 0; k < ord.size(); ++k) ord[k] = static_cast<uint32_t>(k);
  std::sort(ord.begin(), ord.end(), [&](uint32_t a, uint32_t b) {
    std::string_view p = *names[a], q = *names[b];
    return p != q ? p < q : a < b;
  });
  std::vector<uint32_t> rank(ds.size());
  for (size_t k = 0; k < ord.size(); ++k) rank[ord[k]] = static_cast<uint32_t>(k);
  Vec<uint32_t> out;
  out.resize(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = rank[std::lower_bound(distinct.begin(), distinct.end(), raw[i]) - distinct.begin()];
  return out;
}

// Stable merge sort of (value, index) pairs of single-atom items, by a
// strict "less" on the values.
template <class T, class Less>
Vec<uint32_t> pair_grade_by(std::span<const T> x, bool down, Less lt) {
  struct P {
    T v;
    uint32_t i;
  };
  const size_t n = x.size();
  Vec<P> ps;
  ps.resize(n);
  for (size_t i = 0; i < n; ++i) ps[i] = P{x[i], static_cast<uint32_t>(i)};
  if (down) sorting::merge_sort(ps.data(), n, [&](const P& a, const P& b) { return lt(b.v, a.v); });
  else sorting::merge_sort(ps.data(), n, [&](const P& a, const P& b) { return lt(a.v, b.v); });
  Vec<uint32_t> out;
  out.resize(n);
  for (size_t i = 0; i < n; ++i) out[i] = ps[i].i;
  return out;
}

// The item comparator's "less" on floats under a nonzero tolerance, without
// branches: a NaN after every number, tolerantly equal numbers not less.
template <bool BySmaller>
Vec<uint32_t> tolerant_float_grade(std::span<const double> x, bool down, double ct) {
  return pair_grade_by(x, down, [ct](double p, double q) {
    const bool np = p != p, nq = q != q;
    const double ap = __builtin_fabs(p), aq = __builtin_fabs(q);
    const double m = BySmaller ? (ap < aq ? ap : aq) : (ap > aq ? ap : aq);
    const bool close = (p == q) | (__builtin_fabs(p - q) < ct * m);
    return (!np) & (nq | ((p < q) & !close));
  });
}

bool close_or_equal(double p, double q, const Tol& tol) { return p == q || close_neighbours(p, q, tol); }

// Lists up to this length look for close neighbours without a copy of
// their values in order.
constexpr size_t kFewNeighbours = 64;

// The level's scans for close neighbours and for values in classes.
constinit simd::Resolved<decltype(&sorting::portable::near_pair)> g_near_pair{
    RR_LEVEL_ENTRIES(rarare::verb::sorting, near_pair)};
constinit simd::Resolved<decltype(&sorting::portable::in_ranges)> g_in_ranges{
    RR_LEVEL_ENTRIES(rarare::verb::sorting, in_ranges)};

// near_pair over [from, n) in blocks, Ctrl-C looked at between them.
size_t next_near_pair(std::span<const double> v, size_t from, const Tol& tol) {
  const size_t n = v.size();
  for (;;) {
    const size_t end = n - from > par::kPollEvery ? from + par::kPollEvery + 1 : n;
    const size_t k = g_near_pair.get()(v.data(), from, end, tol.ct, tol.by_smaller);
    if (k < end || end == n) return k < end ? k : n;
    from = end - 1;  // the pair that ends the block starts the next
    par::check_interrupt();
  }
}

// A class of tolerantly equal values: its least and greatest, and its
// places in the exact order.
struct TolClass {
  double lo, hi;
  size_t at, end;
};

// The classes of the tolerant comparison in `sorted`, the values of a list
// in their exact stable order (ascending or descending). Where no two
// neighbours of different values are close there are none, and the exact
// order is the tolerant one (try_tolerant_by_keys). Otherwise, with ct below
// 1, the values close to any one value lie in one stretch of the sorted list
// around it (moving away by d changes the difference by d and the bound by
// at most ct d). So each maximal stretch of neighbours linked by closeness
// whose ends are close to every member and whose outer neighbours are close
// to none is a class of values equal to each other and to nothing else: the
// comparison is then an order with these classes on this data, and every
// stable sort gives the exact order between classes and argument order
// within each. None when the data is not of that form (the caller takes the
// general path).
std::optional<std::vector<TolClass>> tolerant_classes(std::span<const double> sorted, const Tol& tol) {
  const size_t n = sorted.size();
  std::vector<TolClass> runs;
  for (size_t i = 0; i + 1 < n;) {
    i = next_near_pair(sorted, i, tol);
    if (i + 1 >= n) break;
    if (!(tol.ct < 1.0)) return std::nullopt;
    size_t b = i, e = i + 2;  // [b, e) linked by closeness or equality
    sorting::in_blocks(0, b, [&](size_t, size_t) {
      for (size_t k = 0; k < par::kPollEvery && b > 0 && close_or_equal(sorted[b - 1], sorted[b], tol); ++k) --b;
    });
    sorting::in_blocks(e, n, [&](size_t, size_t end) {
      while (e < end && close_or_equal(sorted[e - 1], sorted[e], tol)) ++e;
    });
    bool linked = true;
    sorting::in_blocks(b, e, [&](size_t from, size_t end) {
      for (size_t k = from; k < end && linked; ++k) {
        if (!close_or_equal(sorted[b], sorted[k], tol) || !close_or_equal(sorted[e - 1], sorted[k], tol))
          linked = false;
        else if ((b > 0 && close_neighbours(sorted[b - 1], sorted[k], tol)) ||
                 (e < n && close_neighbours(sorted[e], sorted[k], tol)))
          linked = false;
      }
    });
    if (!linked) return std::nullopt;
    runs.push_back(TolClass{std::min(sorted[b], sorted[e - 1]), std::max(sorted[b], sorted[e - 1]), b, e});
    i = e;
  }
  return runs;
}

// The tolerant grade's values, given the exact stable sort `out` of x: the
// members of each class put back in argument order. False when the data has
// no classes of that form.
bool tolerant_order(std::span<const double> x, std::span<double> out, const Tol& tol) {
  auto classes = tolerant_classes(out, tol);
  if (!classes) return false;
  std::vector<TolClass>& runs = *classes;
  if (runs.empty()) return true;
  // One pass over x in argument order puts each class's values back; it
  // ends when every class is full (the values of x in a class's range are
  // exactly its members).
  size_t left = 0;
  for (const TolClass& r : runs) left += r.end - r.at;
  std::sort(runs.begin(), runs.end(), [](const TolClass& a, const TolClass& b) { return a.lo < b.lo; });
  auto put_back = [&](double v) {
    auto r = std::upper_bound(runs.begin(), runs.end(), v, [](double a, const TolClass& b) { return a < b.lo; });
    if (r != runs.begin() && v <= (--r)->hi) {
      out[r->at++] = v;
      --left;
    }
  };
  if (runs.size() <= sorting::kFewRanges) {
    // Few classes: the values in them are found by comparisons in vectors.
    double lo[sorting::kFewRanges], hi[sorting::kFewRanges];
    for (size_t r = 0; r < runs.size(); ++r) {
      lo[r] = runs[r].lo;
      hi[r] = runs[r].hi;
    }
    const size_t nx = x.size();
    sorting::in_blocks(0, nx, [&](size_t i, size_t end) {
      for (; left > 0; ++i) {
        i = g_in_ranges.get()(x.data(), i, end, lo, hi, runs.size());
        if (i >= end) break;
        put_back(x[i]);
      }
    });
    return true;
  }
  // Many: through a map of buckets over the values' range (monotone, so a
  // class covers the buckets of its ends): only a value in a marked bucket
  // is looked up among the classes.
  const double lo = runs.front().lo, width = runs.back().hi - lo;
  constexpr size_t kBuckets = size_t{1} << 16;
  const double scale = width > 0 && std::isfinite(width) ? double(kBuckets - 1) / width : 0.0;
  auto bucket = [&](double v) {
    const double at = (v - lo) * scale;
    return at < double(kBuckets - 1) ? static_cast<size_t>(at) : kBuckets - 1;
  };
  std::vector<uint8_t> marked(kBuckets, 0);
  for (const TolClass& r : runs)
    for (size_t b = bucket(r.lo), e = bucket(r.hi); b <= e; ++b) marked[b] = 1;
  const double hi = runs.back().hi;
  sorting::in_blocks(0, x.size(), [&](size_t i, size_t end) {
    for (; i < end && left > 0; ++i) {
      const double v = x[i];
      if (v >= lo && v <= hi && marked[bucket(v)]) put_back(v);
    }
  });
  return true;
}

// The tolerant grade through the exact keys. For a < b < c, a close to c
// implies b close to a or to c (the larger magnitude of the pair a, c
// belongs to an end, and the difference from the other end only shrinks
// toward b; floating subtraction is monotonic). Under the smaller magnitude
// with ct at most 2 a pair of opposite signs is never close, and same-sign
// triples behave as above. So when no two neighbours of the exact order with
// different values are close, no such pair is close anywhere: the tolerant
// comparison is the exact one on this data and every stable sort gives the
// exact stable grade. When some are, and they form classes
// (tolerant_classes), each class's stretch of the exact grade takes its
// indices in argument order. Otherwise none.
std::optional<Vec<uint32_t>> try_tolerant_by_keys(std::span<const double> x, bool down, const Tol& tol) {
  const double ct = tol.ct;
  if (tol.by_smaller && !(ct <= 2.0)) return std::nullopt;
  const size_t n = x.size();
  Vec<uint32_t> g = sorting::grade_f64(x, down);
  if (n < 2) return g;
  if (n <= kFewNeighbours) {
    // A short list (a row) is checked in place.
    bool close = false;
    for (size_t k = 1; k < n && !close; ++k) close = close_neighbours(x[g[k - 1]], x[g[k]], tol);
    if (!close) return g;
  }
  Vec<double> sorted = par::fill_overwrite<double>(n, [&](size_t first, std::span<double> chunk) {
                         for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = x[g[first + i]];
                       }).first;
  auto classes = tolerant_classes(sorted, tol);
  if (!classes) return std::nullopt;
  // A long class by the sort that looks at Ctrl-C.
  for (const TolClass& c : *classes) {
    if (c.end - c.at < par::kPollEvery) std::sort(g.begin() + c.at, g.begin() + c.end);
    else sorting::sort_keys(std::span<uint32_t>(g.data() + c.at, c.end - c.at));
  }
  return g;
}

// Stable merge sort of (value, index) pairs of single-atom items, by a
// three-way comparison.
template <class T, class Cmp>
Vec<uint32_t> pair_grade(std::span<const T> x, bool down, Cmp cmp) {
  return pair_grade_by(x, down, [&](const T& a, const T& b) { return cmp(a, b) < 0; });
}

// Stable merge sort of item indices, items compared atom by atom in place.
template <class T, class Cmp>
Vec<uint32_t> run_grade(std::span<const T> x, size_t n, size_t s, bool down, Cmp cmp) {
  Vec<uint32_t> idx = iota32(n);
  auto less = [&](uint32_t i, uint32_t j) {
    if (down) std::swap(i, j);
    const T* a = x.data() + size_t{i} * s;
    const T* b = x.data() + size_t{j} * s;
    for (size_t k = 0; k < s; ++k) {
      W c = cmp(a[k], b[k]);
      if (c != 0) return c < 0;
    }
    return false;
  };
  sorting::merge_sort(idx.data(), n, less);
  return idx;
}

W weak(std::strong_ordering o) { return o < 0 ? W::less : o > 0 ? W::greater : W::equivalent; }

}  // namespace

Vec<uint32_t> grade_atoms(std::span<const uint8_t> x, bool down) {
  const size_t n = x.size();
  Vec<uint32_t> out = make_vec_for_overwrite<uint32_t>(n);
  size_t first = 0;
  for (uint8_t v : x) first += (v != 0) == down;
  size_t a = 0, b = first;
  for (size_t i = 0; i < n; ++i) out[((x[i] != 0) == down) ? a++ : b++] = static_cast<uint32_t>(i);
  return out;
}
Vec<uint32_t> grade_atoms(std::span<const int64_t> x, bool down) { return sorting::grade_i64(x, down); }
Vec<uint32_t> grade_atoms(std::span<const char32_t> x, bool down) { return sorting::grade_char(x, down); }
Vec<uint32_t> grade_atoms(std::span<const double> x, bool down, const Tol& tol) {
  if (tol.ct == 0.0) return sorting::grade_f64(x, down);
  if (!std::isnan(tol.ct)) {
    if (auto g = try_tolerant_by_keys(x, down, tol)) return std::move(*g);
    return tol.by_smaller ? tolerant_float_grade<true>(x, down, tol.ct) : tolerant_float_grade<false>(x, down, tol.ct);
  }
  return pair_grade(x, down, [tol](double p, double q) { return item_float_cmp(p, q, tol); });
}

namespace {

Vec<uint32_t> grade_u32(const Data& d, size_t n, size_t s, bool down, const OrderCfg& cfg) {
  if (n <= 1 || s == 0) return iota32(n);
  const Tol tol = cfg.tol;
  auto plain = [](const auto& p, const auto& q) { return p < q ? W::less : q < p ? W::greater : W::equivalent; };
  auto fcmp = [tol](double p, double q) { return item_float_cmp(p, q, tol); };
  auto ccmp = [tol](const Complex& p, const Complex& q) {
    W c = item_float_cmp(p.re, q.re, tol);
    return c != 0 ? c : item_float_cmp(p.im, q.im, tol);
  };
  switch (d.dtype()) {
    case DType::Bool: {
      auto x = d.as_span<uint8_t>();
      if (s == 1) return grade_atoms(x, down);
      return run_grade(x, n, s, down, plain);
    }
    case DType::I64: {
      auto x = d.as_span<int64_t>();
      if (s == 1) return grade_atoms(x, down);
      return run_grade(x, n, s, down, plain);
    }
    case DType::Char: {
      auto x = d.as_span<char32_t>();
      if (s == 1) return grade_atoms(x, down);
      return run_grade(x, n, s, down, plain);
    }
    case DType::F64: {
      auto x = d.as_span<double>();
      if (s == 1) return grade_atoms(x, down, tol);
      return run_grade(x, n, s, down, fcmp);
    }
    case DType::Complex: {
      auto x = d.as_span<Complex>();
      if (s == 1) return pair_grade(x, down, ccmp);
      return run_grade(x, n, s, down, ccmp);
    }
    case DType::Symbol: {
      Vec<uint32_t> r = symbol_ranks(d.as_span<Symbol>());
      if (s == 1) return sorting::grade_u32(r, down);
      return run_grade(std::span<const uint32_t>(r), n, s, down, plain);
    }
    case DType::Ext:
      return run_grade(d.as_span<BigInt>(), n, s, down, [](const BigInt& p, const BigInt& q) { return weak(p <=> q); });
    case DType::Rat:
      return run_grade(d.as_span<Rat>(), n, s, down, [](const Rat& p, const Rat& q) { return weak(Rat::cmp(p, q)); });
    case DType::Box:
      return run_grade(d.as_span<Array>(), n, s, down,
                       [&cfg](const Array& p, const Array& q) { return cmp_items_total(p, q, cfg); });
  }
  return iota32(n);
}

// Wraps rather than overflows; origins are small.
int64_t plus(uint64_t i, int64_t origin) { return static_cast<int64_t>(i + static_cast<uint64_t>(origin)); }

Array index_list(const Vec<uint32_t>& g, int64_t origin) {
  Vec<int64_t> out = par::fill_overwrite<int64_t>(g.size(), [&](size_t first, std::span<int64_t> chunk) {
                       for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = plus(g[first + i], origin);
                     }).first;
  return Array::from_i64(std::move(out));
}

size_t item_count(const Array& a) { return a.rank() == 0 ? 1 : a.shape[0]; }

Result<void> complex_check(const Array& y, const SearchCfg& cfg, Span span) {
  if (y.dtype() == DType::Complex && cfg.complex_order)
    return fail(Error::not_yet("grading complex values by magnitude and angle", span));
  return {};
}

// y sorted by itself, for single-atom items on the key paths; none elsewhere.
std::optional<Array> try_sort_self(const Array& y, bool down, const OrderCfg& cfg) {
  if (y.rank() == 0 || y.item_size() != 1 || y.shape[0] < 2) return std::nullopt;
  const size_t n = y.shape[0];
  switch (y.dtype()) {
    case DType::Bool: {
      auto x = y.data.as_span<uint8_t>();
      size_t ones = 0;
      for (uint8_t v : x) ones += v != 0;
      Vec<uint8_t> out;
      out.resize(n);
      if (down) std::fill(out.begin(), out.begin() + ones, uint8_t{1});
      else std::fill(out.end() - ones, out.end(), uint8_t{1});
      return Array::from_vec<uint8_t>(std::move(out), y.shape);
    }
    case DType::I64: {
      Vec<int64_t> out = make_vec_for_overwrite<int64_t>(n);
      sorting::sort_i64(y.data.as_span<int64_t>(), down, out);
      return Array::from_vec<int64_t>(std::move(out), y.shape);
    }
    case DType::Char: {
      Vec<char32_t> out = make_vec_for_overwrite<char32_t>(n);
      sorting::sort_char(y.data.as_span<char32_t>(), down, out);
      return Array::from_vec<char32_t>(std::move(out), y.shape);
    }
    case DType::F64: {
      const Tol& tol = cfg.tol;
      const bool tolerant = tol.ct != 0.0;
      if (tolerant && (std::isnan(tol.ct) || (tol.by_smaller && !(tol.ct <= 2.0)))) return std::nullopt;
      Vec<double> out = make_vec_for_overwrite<double>(n);
      sorting::sort_f64(y.data.as_span<double>(), down, out);
      if (tolerant && !tolerant_order(y.data.as_span<double>(), out, tol)) return std::nullopt;
      return Array::from_vec<double>(std::move(out), y.shape);
    }
    default: return std::nullopt;
  }
}

bool same_array(const Array& x, const Array& y) {
  if (x.dtype() != y.dtype() || !(x.shape == y.shape) || x.layout != y.layout) return false;
  return visit_buf(x.data, [&](const auto& b) {
    using T = typename std::decay_t<decltype(b)>::value_type;
    return b.as_slice().data() == y.data.template as_span<T>().data();
  });
}

// The prim itself when v is one taking whole arguments.
const Prim* whole_prim(const Verb& v) {
  const Prim* p = v.as_prim();
  return p && p->ranks == kWholeRanks ? p : nullptr;
}

}  // namespace

std::optional<Array> try_sort_by_own_grade(const Verb& f, const Verb& g, const Array& y, const SearchCfg& cfg) {
  if (y.rank() != 1 || y.is_sparse()) return std::nullopt;
  const auto* c = f.get_if<Verb::Commute>();
  const Prim* select = c && c->u ? whole_prim(*c->u) : nullptr;
  const Prim* grade = whole_prim(g);
  if (!select || !grade || !select->dyad.is(DyadTag::SelectAxis) || select->dyad.axis() != 0 ||
      select->dyad.rank() != 1)
    return std::nullopt;
  const int64_t origin = select->dyad.origin();
  const bool down = grade->monad == MonadOp::grade_down(origin);
  if (!down && !(grade->monad == MonadOp::grade_up(origin))) return std::nullopt;
  return try_sort_self(y, down, grade_order_cfg(cfg));
}

OrderCfg grade_order_cfg(const SearchCfg& cfg) {
  OrderCfg o;
  o.tol = cfg.tol;
  if (!cfg.apl) {
    o.order = 0;
    o.tol.ct = 0.0;
  } else if (cfg.nested_grade) {
    o.order = 2;
    o.tol.ct = 0.0;
  } else {
    o.order = 1;
  }
  return o;
}

Vec<int64_t> grade_order(const Array& a, bool down, const OrderCfg& cfg) {
  if (a.rank() == 0) return Vec<int64_t>{0};
  Vec<uint32_t> g = grade_u32(a.data, a.shape[0], a.item_size(), down, cfg);
  Vec<int64_t> out;
  out.resize(g.size());
  for (size_t i = 0; i < g.size(); ++i) out[i] = g[i];
  return out;
}

Result<Array> grade_monad(const Array& y0, bool down, int64_t origin, const SearchCfg& cfg, Span span) {
  RR_CHECK(complex_check(y0, cfg, span));
  if (cfg.apl && y0.rank() == 0) return fail(ErrorKind::Domain, "a grade needs an array, not a scalar", span);
  RR_CHECK(limits::count(item_count(y0), span));
  if (y0.rank() == 0) return index_list(Vec<uint32_t>{0}, origin);
  const Array y = y0.to_row_major();
  return index_list(grade_u32(y.data, y.shape[0], y.item_size(), down, grade_order_cfg(cfg)), origin);
}

Result<Array> grade_select(const Array& x0, const Array& y0, bool down, const SearchCfg& cfg, Span span) {
  RR_CHECK(complex_check(y0, cfg, span));
  const OrderCfg ocfg = grade_order_cfg(cfg);
  const Array x = x0.to_row_major(), y = y0.to_row_major();
  RR_CHECK(limits::count(item_count(y), span));
  if (same_array(x, y))
    if (auto r = try_sort_self(y, down, ocfg)) return *r;
  const Vec<uint32_t> g =
      y.rank() == 0 ? Vec<uint32_t>{0} : grade_u32(y.data, y.shape[0], y.item_size(), down, ocfg);
  const size_t c = x.rank() == 0 ? 1 : x.shape[0];
  for (uint32_t i : g) {
    if (i < c) continue;
    std::string msg = "index " + std::to_string(i) + " is out of range: the argument has ";
    msg += x.rank() == 0 ? "1 item" : std::to_string(c) + " items";
    return fail(ErrorKind::Domain, std::move(msg), span);
  }
  Vec<int64_t> idx;
  idx.resize(g.size());
  for (size_t i = 0; i < g.size(); ++i) idx[i] = g[i];
  return select_items(as_list(x), idx, span);
}

Result<Array> collate_grade(const Array& x0, const Array& y0, bool down, int64_t origin, Span span) {
  if (x0.dtype() != DType::Char || y0.dtype() != DType::Char)
    return fail(ErrorKind::Domain, "a collating grade takes characters", span);
  const Array x = x0.to_row_major(), y = y0.to_row_major();
  const std::vector<Dim> dims = x.rank() == 0 ? std::vector<Dim>{1} : x.shape.to_vec();
  const size_t r = dims.size();
  auto xs = x.data.as_span<char32_t>();
  // Each character's first position in x, then its key: the coordinates of
  // that position from the last axis to the first.
  std::vector<std::pair<char32_t, size_t>> first(xs.size());
  for (size_t p = 0; p < xs.size(); ++p) first[p] = {xs[p], p};
  std::sort(first.begin(), first.end());
  first.erase(std::unique(first.begin(), first.end(), [](auto& a, auto& b) { return a.first == b.first; }),
              first.end());
  auto key_of = [&](size_t p) {
    std::vector<Dim> k(r);
    for (size_t a = 0; a < r; ++a) {
      const Dim len = dims[r - 1 - a];
      k[a] = p % len;
      p /= len;
    }
    return k;
  };
  std::vector<std::vector<Dim>> keys(first.size());
  for (size_t c = 0; c < first.size(); ++c) keys[c] = key_of(first[c].second);
  std::vector<uint32_t> ord(first.size());
  for (size_t c = 0; c < ord.size(); ++c) ord[c] = static_cast<uint32_t>(c);
  std::sort(ord.begin(), ord.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  std::vector<uint32_t> rank(first.size());
  for (size_t k = 0; k < ord.size(); ++k) rank[ord[k]] = static_cast<uint32_t>(k);
  // A character missing from x keys as the dimensions, past every position.
  const uint32_t missing = static_cast<uint32_t>(first.size());

  const size_t n = item_count(y);
  RR_CHECK(limits::count(n, span));
  if (n == 0) return Array::from_i64(Vec<int64_t>());
  auto ys = y.data.as_span<char32_t>();
  const size_t s = ys.size() / n;
  // Keys all have r entries, so comparing the joined keys of two items is
  // comparing the ranks of their characters in turn.
  Vec<int64_t> ranks;
  ranks.resize(ys.size());
  for (size_t i = 0; i < ys.size(); ++i) {
    auto it = std::lower_bound(first.begin(), first.end(), ys[i],
                               [](const std::pair<char32_t, size_t>& e, char32_t c) { return e.first < c; });
    ranks[i] = it != first.end() && it->first == ys[i] ? rank[it - first.begin()] : missing;
  }
  OrderCfg ocfg;
  ocfg.tol.ct = 0.0;
  return index_list(grade_u32(Data::from_vec<int64_t>(std::move(ranks)), n, s, down, ocfg), origin);
}

Result<Array> select_items(const Array& a0, std::span<const int64_t> idx, Span span) {
  const Array a = a0.to_row_major();
  const size_t s = a.item_size();
  RR_TRY(size_t total, limits::count(static_cast<u128>(idx.size()) * s, span));
  std::vector<Dim> dims = a.shape.to_vec();
  dims[0] = idx.size();
  Shape shape = Shape::from(std::move(dims));
  return visit_buf(a.data, [&](const auto& buf) -> Result<Array> {
    using T = typename std::decay_t<decltype(buf)>::value_type;
    auto x = buf.as_slice();
    Vec<T> out;
    if constexpr (std::is_trivially_copyable_v<T>) {
      out.resize(total);
      if (s == 1) {
        for (size_t k = 0; k < idx.size(); ++k) out[k] = x[static_cast<size_t>(idx[k])];
      } else if (s > 0) {
        for (size_t k = 0; k < idx.size(); ++k)
          std::memcpy(out.data() + k * s, x.data() + static_cast<size_t>(idx[k]) * s, s * sizeof(T));
      }
    } else {
      out.reserve(total);
      for (int64_t i : idx)
        for (size_t k = 0; k < s; ++k) out.push_back(x[static_cast<size_t>(i) * s + k]);
    }
    return Array::make(std::move(shape), Data::from_vec<T>(std::move(out)));
  });
}

}  // namespace rarare::verb
