// Interval index: where each value falls among bounds, by binary search (J) or by counting (APL).
//
// Paths, in the order tried:
//   x of rank 2 or more                 the cell form, whole cells in the item order
//   characters, symbols, boxes          elements compared one by one
//   complex numbers                     the same, after reading both as complex
//   J integers                          integer binary search
//   J real numbers                      float binary search (tolerant)
//   APL real numbers                    the count of bounds at most (below) each
//                                       value: over sorted bounds with a binary
//                                       search when the tolerance is 0, or
//                                       at most 0.25 with the few bounds near
//                                       the value tested one by one; else a
//                                       plain count over every bound
#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "array/limits.h"
#include "array/symbol.h"
#include "verb/scalar/scalar.h"
#include "verb/search/search.h"

namespace rarare::verb {

namespace {

// The sum is taken in unsigned arithmetic, where wrapping is defined, so a negative offset works:
// position 0 with offset -1 gives -1.
int64_t plus(uint64_t i, int64_t add) { return static_cast<int64_t>(i + static_cast<uint64_t>(add)); }

std::string kind_word(DType t) {
  switch (t) {
    case DType::Bool: return "boolean";
    case DType::I64: return "integer";
    case DType::Ext: return "extended";
    case DType::Rat: return "rational";
    case DType::F64: return "float";
    case DType::Complex: return "complex";
    case DType::Char: return "character";
    case DType::Symbol: return "symbol";
    case DType::Box: return "boxed";
  }
  return "";
}

Error incomparable(DType x, DType y, Span span) {
  return Error(ErrorKind::Domain, "interval index compares " + kind_word(x) + " bounds with " + kind_word(y) + " values",
               span);
}

// Tolerant equality of the float search; nothing is equal with ct 0.
bool teq(double a, double b, const Tol& tol) {
  // The test is strict, so with ct 0 even identical values fail it, and callers join it with an
  // exact comparison. A NaN or an infinity on either side also fails. With ct 0.1 and the larger
  // magnitude as scale, 9.5 and 10 are equal, since 0.5 < 1.
  const double fa = std::fabs(a), fb = std::fabs(b);
  return std::fabs(a - b) < tol.ct * (tol.by_smaller ? std::min(fa, fb) : std::max(fa, fb));
}

// IEEE 754 total order of floats as unsigned keys.
uint64_t total_key(double x) {
  // Flipping all bits of a negative makes larger magnitudes sort lower, and setting the top bit
  // puts the positives above them. The two zeros get different keys, -0.0 directly below 0.0.
  const uint64_t b = std::bit_cast<uint64_t>(x);
  return (b >> 63) ? ~b : b | (uint64_t{1} << 63);
}

// Element i of a against element j of b: -1, 0, 1, or 2 for incomparable.
int cmp_el(const Data& a, size_t i, const Data& b, size_t j, const OrderCfg& cfg) {
  // Nothing is converted here, so mixed types are incomparable; interval_index brings both sides
  // to complex beforehand when either one is.
  if (a.dtype() != b.dtype()) return 2;
  auto sign = [](auto p, auto q) { return p < q ? -1 : q < p ? 1 : 0; };
  switch (a.dtype()) {
    case DType::Complex: {
      const Complex p = a.as_span<Complex>()[i], q = b.as_span<Complex>()[j];
      int c = sign(total_key(p.re), total_key(q.re));
      return c != 0 ? c : sign(total_key(p.im), total_key(q.im));
    }
    case DType::Char: return sign(a.as_span<char32_t>()[i], b.as_span<char32_t>()[j]);
    case DType::Symbol: {
      auto c = symbol::cmp(a.as_span<Symbol>()[i], b.as_span<Symbol>()[j]);
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case DType::Box: {
      // Boxes are ordered only under order 0; under another order the 2 becomes the caller's
      // domain error.
      if (cfg.order != 0) return 2;
      auto c = cmp_items_total(a.as_span<Array>()[i], b.as_span<Array>()[j], cfg);
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    default: return 2;
  }
}

// The binary search shared by every form: `right(mid)` sends the search past mid.
template <class Right>
size_t bisect(size_t n, Right&& right) {
  // Bounds before lo were passed and those from hi on were not, so the result lies in 0 to n. With
  // lo < hi the subtraction in mid cannot wrap, and mid is the lower middle: 1 for n = 4. Over
  // unsorted bounds the answer depends on which positions are probed, so another mid could change
  // results.
  size_t lo = 0, hi = n;
  while (lo < hi) {
    const size_t mid = (lo + hi - 1) / 2;
    if (right(mid)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// APL's counts over sorted bounds. The bounds tolerantly equal to v lie
// within 4 × ct × |v| of it when ct ≤ 0.25, so only those are tested.
struct SortedBounds {
  std::vector<double> b;  // the bounds that are not NaN, ascending
  size_t nans = 0;
};
// A NaN ct is served too: it fails both ct > 0 here and the test in teq, so the counts become
// exact.
bool sorted_count_serves(const Tol& tol) { return tol.ct == 0.0 || std::isnan(tol.ct) || (tol.ct > 0 && tol.ct <= 0.25); }

// Gives the same count as plain_count over the unsorted bounds. n is the number of all bounds,
// NaNs included, which is the closed answer for a NaN value.
uint64_t sorted_count(const SortedBounds& s, size_t n, double v, bool closed, const Tol& tol) {
  const auto& b = s.b;
  const bool tolerant = tol.ct > 0.0;
  if (std::isnan(v)) return closed ? n : 0;
  if (closed) {
    size_t at = std::upper_bound(b.begin(), b.end(), v) - b.begin();
    uint64_t cnt = at + s.nans;
    if (tolerant) {
      // The window is wider than the tolerance, so each bound in it still goes through teq: at ct
      // 0.25 and v = 3 equal bounds end below 4, while the window reaches 6. For v = -infinity the
      // edge is NaN and the loop ends at once, as teq would find nothing.
      const double top = v + 4.0 * tol.ct * std::fabs(v);
      for (size_t k = at; k < b.size() && b[k] <= top; ++k) cnt += teq(b[k], v, tol);
    }
    return cnt;
  }
  // The open count starts from the bounds strictly below v, then takes back those tolerantly equal
  // to it. NaN bounds are left out, because they are not below anything.
  size_t at = std::lower_bound(b.begin(), b.end(), v) - b.begin();
  uint64_t cnt = at;
  if (tolerant) {
    const double bottom = v - 4.0 * tol.ct * std::fabs(v);
    // k is decremented before b[k] is read, so the walk starts at the bound just below v and stops
    // after index 0.
    for (size_t k = at; k-- > 0 && b[k] >= bottom;) cnt -= teq(b[k], v, tol);
  }
  return cnt;
}

// Needs no order among the bounds. A NaN on either side counts only in the closed form; in the
// open form x < v is already false for it.
uint64_t plain_count(std::span<const double> b, double v, bool closed, const Tol& tol) {
  uint64_t cnt = 0;
  for (double x : b) {
    if (closed) cnt += x <= v || std::isnan(x) || std::isnan(v) || teq(x, v, tol);
    else cnt += x < v && !teq(x, v, tol);
  }
  return cnt;
}

Result<Array> float_index(const Array& x, const Array& y, int64_t offset, bool closed, bool bisect_on,
                          const Tol& tol) {
  const Vec<double> b = x.to_f64_vec().value_or(Vec<double>());
  const Vec<double> v = y.to_f64_vec().value_or(Vec<double>());
  const size_t n = b.size();
  Vec<int64_t> out;
  out.resize(v.size());
  if (bisect_on) {
    // The direction is read from the two end bounds alone. A NaN at either end selects descending,
    // and tolerantly equal ends count as ascending.
    const bool desc = n >= 2 && (std::isnan(b[0]) || std::isnan(b[n - 1]) ||
                                 (b[n - 1] < b[0] && !teq(b[n - 1], b[0], tol)));
    for (size_t j = 0; j < v.size(); ++j) out[j] = plus(bisect_bounds(n, desc, tol, v[j], b.data()), offset);
  } else if (n >= 16 && v.size() >= 16 && sorted_count_serves(tol)) {
    SortedBounds s;
    // NaNs are set aside because they break the strict weak ordering that std::sort and the binary
    // searches need.
    for (double e : b) {
      if (std::isnan(e)) ++s.nans;
      else s.b.push_back(e);
    }
    std::sort(s.b.begin(), s.b.end());
    for (size_t j = 0; j < v.size(); ++j) {
      // Near the bottom of the float range the window underflows: count plainly.
      const bool tiny = tol.ct > 0.0 && std::fabs(v[j]) < 1e-290;
      out[j] = plus(tiny ? plain_count(b, v[j], closed, tol) : sorted_count(s, n, v[j], closed, tol), offset);
    }
  } else {
    for (size_t j = 0; j < v.size(); ++j) out[j] = plus(plain_count(b, v[j], closed, tol), offset);
  }
  return Array::from_vec<int64_t>(std::move(out), y.shape);
}

Array int_index(const Array& x, const Array& y, int64_t offset) {
  // Scratch space for borrow_i64; b and v may refer into it, so it has to live as long as they do.
  Vec<int64_t> sb, sv;
  auto b = borrow_i64(x.data, sb);
  auto v = borrow_i64(y.data, sv);
  const size_t n = b.size();
  const bool desc = n >= 2 && b[n - 1] < b[0];
  Vec<int64_t> out;
  out.resize(v.size());
  for (size_t j = 0; j < v.size(); ++j) {
    const int64_t e = v[j];
    // An equal bound stops the search in both directions, so the result is the number of bounds
    // strictly before e in the list's order. Bounds 10 20 30 and e = 20 probe index 1, then 0, and
    // give 1; so do bounds 30 20 10.
    out[j] = plus(desc ? bisect(n, [&](size_t m) { return e < b[m]; }) : bisect(n, [&](size_t m) { return b[m] < e; }),
                  offset);
  }
  return Array::from_vec<int64_t>(std::move(out), y.shape);
}

Array as_complex(const Array& a) {
  Vec<Complex> scratch;
  auto z = borrow_cx(a.data, scratch);
  Vec<Complex> own(z.begin(), z.end());
  return Array::from_vec<Complex>(std::move(own), a.shape);
}

}  // namespace

size_t bisect_bounds(size_t n, bool descending, const Tol& tol, double value, const double* bounds) {
  return bisect(n, [&](size_t m) {
    const double b = bounds[m];
    // A NaN sends the search right whatever the direction, so a NaN value ends at n.
    if (std::isnan(b) || std::isnan(value)) return true;
    if (descending) return !(value >= b || teq(b, value, tol));
    return !(b >= value || teq(b, value, tol));
  });
}

Result<Array> interval_index(const Array& x0, const Array& y0, int64_t offset, bool closed, bool bisect_on,
                             const Tol& tol, const OrderCfg& cfg, Span span) {
  const Array x = x0.to_row_major(), y = y0.to_row_major();
  const DType tx = x.dtype(), ty = y.dtype();
  auto other = [](DType t) { return t == DType::Char || t == DType::Symbol || t == DType::Box; };
  // Has to come before the complex test, so that a character, symbol or box paired with a complex
  // argument is never handed to as_complex.
  if (other(tx) || other(ty)) return ordered_interval_index(x, y, offset, closed, bisect_on, cfg, span);
  if (tx == DType::Complex || ty == DType::Complex)
    return ordered_interval_index(as_complex(x), as_complex(y), offset, closed, bisect_on, cfg, span);
  auto small = [](DType t) { return t == DType::Bool || t == DType::I64; };
  // Integers stay integers here, which keeps them exact beyond 2^53, where doubles do not. closed
  // is not passed on: in every binary search form an equal bound stops the search, and closed
  // matters only when counting.
  if (bisect_on && small(tx) && small(ty)) return int_index(x, y, offset);
  return float_index(x, y, offset, closed, bisect_on, tol);
}

Result<Array> ordered_interval_index(const Array& x0, const Array& y0, int64_t offset, bool closed, bool bisect_on,
                                     const OrderCfg& cfg, Span span) {
  const Array x = x0.to_row_major(), y = y0.to_row_major();
  const size_t n = x.count(), m = y.count();
  Vec<int64_t> out;
  out.resize(m);
  // Position 0 plus the offset is the answer when there are no bounds. The early return below
  // comes before any comparison, so an empty side never raises the type error.
  std::fill(out.begin(), out.end(), offset);
  if (n == 0 || m == 0) return Array::from_vec<int64_t>(std::move(out), y.shape);
  const int dir = n >= 2 ? cmp_el(x.data, n - 1, x.data, 0, cfg) : 0;
  const bool desc = dir == -1;
  // The comparison runs inside a callback that cannot return an error, so it is recorded here and
  // checked after each value. Meanwhile bisect treats an incomparable pair as "go right", which
  // still ends the search.
  bool bad = false;
  // Bound i against value j, noting an incomparable pair.
  auto c = [&](size_t i, size_t j) {
    int r = cmp_el(x.data, i, y.data, j, cfg);
    if (r == 2) bad = true;
    return r;
  };
  for (size_t j = 0; j < m; ++j) {
    uint64_t pos = 0;
    if (bisect_on) {
      pos = bisect(n, [&](size_t k) {
        int r = c(k, j);
        return r == 2 || (desc ? r > 0 : r < 0);
      });
    } else {
      for (size_t i = 0; i < n && !bad; ++i) {
        int r = c(i, j);
        pos += r < 0 || (closed && r == 0);
      }
    }
    if (bad) return fail(incomparable(x.dtype(), y.dtype(), span));
    out[j] = plus(pos, offset);
  }
  return Array::from_vec<int64_t>(std::move(out), y.shape);
}

Result<Array> interval_index_cells(std::string_view name, const Array& x0, const Array& y0, int64_t offset,
                                   bool closed, bool bisect_on, const OrderCfg& cfg, Span span) {
  // Empty bounds are exempt from the check, as there is nothing to compare.
  if (x0.count() >= 1 && is_numeric(x0.dtype()) != is_numeric(y0.dtype()))
    return fail(incomparable(x0.dtype(), y0.dtype(), span));
  // Must run before the shapes are used: it rejects a scalar x, which has no shape[0], and a y of
  // rank below k, for which y.rank() - k would wrap. Bounds of shape 4 3 and values of shape 5 3
  // give k = 1 and a result of shape 5.
  RR_TRY(size_t k, major_cell_rank(name, x0, y0, span));
  const Array x = x0.to_row_major(), y = y0.to_row_major();
  const size_t nb = x.shape[0];
  const auto frame = y.shape.span().subspan(0, y.rank() - k);
  RR_TRY(size_t np, limits::elements(frame, span));
  Vec<int64_t> out;
  out.resize(np);
  std::fill(out.begin(), out.end(), offset);
  if (nb == 0 || np == 0) return Array::from_vec<int64_t>(std::move(out), Shape(frame));
  std::vector<Array> bounds;
  bounds.reserve(nb);
  // The bound cells are cut out once, since every value cell is compared against them again.
  for (size_t i = 0; i < nb; ++i) bounds.push_back(x.cell_at(1, i));
  const bool desc = nb >= 2 && cmp_items_total(bounds[nb - 1], bounds[0], cfg) < 0;
  const size_t lead = y.rank() - k;
  for (size_t j = 0; j < np; ++j) {
    const Array v = y.cell_at(lead, j);
    uint64_t pos = 0;
    if (bisect_on) {
      pos = bisect(nb, [&](size_t i) {
        auto r = cmp_items_total(bounds[i], v, cfg);
        return desc ? r > 0 : r < 0;
      });
    } else {
      // Each bound is visited, so the count does not rely on the bounds being sorted.
      for (size_t i = 0; i < nb; ++i) {
        auto r = cmp_items_total(bounds[i], v, cfg);
        pos += r < 0 || (closed && r == 0);
      }
    }
    out[j] = plus(pos, offset);
  }
  return Array::from_vec<int64_t>(std::move(out), Shape(frame));
}

Result<Array> interval_index_dyad(const Array& x, const Array& y, int64_t offset, bool closed, const SearchCfg& cfg,
                                  Span span) {
  if (!cfg.apl) {
    // The J form searches exactly, whatever ct the configuration holds, and its order 0 lets boxes
    // be compared.
    Tol t = cfg.tol;
    t.ct = 0.0;
    const OrderCfg o{t, 0};
    if (x.rank() <= 1) return interval_index(x, y, offset, closed, true, t, o, span);
    return interval_index_cells("I.", x, y, offset, closed, true, o, span);
  }
  Tol t = cfg.tol;
  t.by_smaller = false;
  OrderCfg o{t, 1};
  // The zero tolerance goes only into o, so it affects item comparisons; real numbers in the
  // vector form still use the ct in t.
  if (cfg.nested_grade) {
    o.order = 2;
    o.tol.ct = 0.0;
  }
  // For these ranks the check can only reject a scalar x: a vector's cells have rank 0 and fit any
  // y.
  if (cfg.lookup_left && x.rank() <= 1) RR_CHECK(major_cell_rank("⍸", x, y, span));
  if (x.rank() <= 1) return interval_index(x, y, offset, closed, false, t, o, span);
  return interval_index_cells("⍸", x, y, offset, closed, false, o, span);
}

}  // namespace rarare::verb
