// The J order, the rank-first order and the total order of whole arrays, and the in-place item comparator.
#include "verb/order/order.h"

#include <cmath>
#include <vector>

#include "array/nodes.h"
#include "array/symbol.h"
#include "verb/scalar/exact.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

namespace {

using W = std::weak_ordering;

// Brings the strong results of the symbol and rational comparisons to the weak type that every
// order here returns, since tolerant equality does not mean identity.
W weak(std::strong_ordering o) {
  return o < 0 ? W::less : o > 0 ? W::greater : W::equivalent;
}
template <class T>
W by_value(const T& a, const T& b) {
  return a < b ? W::less : b < a ? W::greater : W::equivalent;
}

// The kinds the class tables rank: numbers, symbols, characters, boxes.
int kind_of(DType t) {
  switch (t) {
    case DType::Symbol: return 1;
    case DType::Char: return 2;
    case DType::Box: return 3;
    default: return 0;
  }
}
// A lower class sorts first. Order 0 ranks numbers, symbols, characters, boxes; order 1 puts
// symbols and characters together, then numbers, then boxes; order 2 puts numbers, then boxes,
// then symbols and characters together.
int class_of(DType t, uint8_t order) {
  static constexpr int kTable[3][4] = {{0, 1, 2, 3}, {1, 0, 0, 2}, {0, 2, 2, 1}};
  return kTable[order > 2 ? 2 : order][kind_of(t)];
}

W atom_fcmp(double x, double y, const Tol& t) { return atom_float_cmp(x, y, t); }
W item_fcmp(double x, double y, const Tol& t) { return item_float_cmp(x, y, t); }

// Trailing dimensions first; a shape that runs out first is less.
W shape_tie(const Shape& a, const Shape& b) {
  // Shape 2 4 is greater than 9 3 because 4 > 3 decides before the leading axes are seen; 3 is
  // less than 2 3 because the last axes agree and rank 1 is below rank 2.
  const size_t ra = a.rank(), rb = b.rank();
  for (size_t k = 0; k < ra && k < rb; ++k) {
    Dim x = a[ra - 1 - k], y = b[rb - 1 - k];
    if (x != y) return x < y ? W::less : W::greater;
  }
  return by_value(ra, rb);
}

W rank_first(const Array& a, const Array& b, const OrderCfg& cfg) {
  if (a.rank() != b.rank()) return by_value(a.rank(), b.rank());
  for (size_t k = 0; k < a.rank(); ++k)
    if (a.shape[k] != b.shape[k]) return by_value(a.shape[k], b.shape[k]);
  const size_t n = a.count();
  if (n > 0) return cmp_atoms_n(a, b, n, cfg);
  // Empty arrays of one shape have no atoms to tell them apart, so the class decides: an empty
  // character list comes before an empty numeric one.
  return by_value(class_of(a.dtype(), 1), class_of(b.dtype(), 1));
}

}  // namespace

// ---- atoms

Array atom_array(const Data& d, size_t pos) {
  if (d.dtype() == DType::Box) return d.as_span<Array>()[pos];
  return Array::make(Shape(), d.slice(pos, pos + 1));
}

std::optional<Array> proto_item(DType t, const std::shared_ptr<const Extra>& extra) {
  if (extra && extra->proto) return *extra->proto;
  if (t == DType::Box) return std::nullopt;
  return Array::make(Shape(), Data::fill_of(t));
}

std::weak_ordering cmp_atoms_n(const Array& a0, const Array& b0, size_t n, const OrderCfg& cfg) {
  // With no atoms the element types are not looked at, so callers that must tell empty arrays
  // apart by type do it themselves.
  if (n == 0) return W::equivalent;
  const Array a = a0.to_row_major(), b = b0.to_row_major();
  const DType ta = a.dtype(), tb = b.dtype();
  // This comes before the class test so that a box is compared by its contents, even against a
  // simple atom, which atom_array makes a rank-0 array. The contents go back through
  // cmp_items_total under the same cfg.
  if (ta == DType::Box || tb == DType::Box) {
    for (size_t k = 0; k < n; ++k) {
      const Array p = atom_array(a.data, k), q = atom_array(b.data, k);
      // The same shared box on both sides: equal, without walking it again.
      if (nodes::same_boxes(p, q)) continue;
      W c = cmp_items_total(p, q, cfg);
      if (c != 0) return c;
    }
    return W::equivalent;
  }
  // One class test serves all n atoms, because a non-box array has a single element type; if the
  // classes differ, no value is read.
  const int ca = class_of(ta, cfg.order), cb = class_of(tb, cfg.order);
  if (ca != cb) return by_value(ca, cb);
  if (ta == DType::Char && tb == DType::Char) {
    auto x = a.data.as_span<char32_t>(), y = b.data.as_span<char32_t>();
    for (size_t k = 0; k < n; ++k)
      if (x[k] != y[k]) return by_value(x[k], y[k]);
    return W::equivalent;
  }
  if (ta == DType::Symbol && tb == DType::Symbol) {
    auto x = a.data.as_span<Symbol>(), y = b.data.as_span<Symbol>();
    for (size_t k = 0; k < n; ++k) {
      W c = weak(symbol::cmp(x[k], y[k]));
      if (c != 0) return c;
    }
    return W::equivalent;
  }
  if (!is_numeric(ta) || !is_numeric(tb)) return W::equivalent;  // a character against a symbol
  // The numeric branches run from the widest type down, so a mixed pair meets in the wider one:
  // complex with float as complex, rational with float as doubles.
  if (ta == DType::Complex || tb == DType::Complex) {
    Vec<Complex> sa, sb;
    auto x = borrow_cx(a.data, sa), y = borrow_cx(b.data, sb);
    for (size_t k = 0; k < n; ++k) {
      W c = atom_fcmp(x[k].re, y[k].re, cfg.tol);
      // The imaginary parts count only when the real parts are tolerantly equal, not just
      // identical.
      if (c == 0) c = atom_fcmp(x[k].im, y[k].im, cfg.tol);
      if (c != 0) return c;
    }
    return W::equivalent;
  }
  if (ta == DType::F64 || tb == DType::F64) {
    Vec<double> sa, sb;
    auto x = borrow_f64(a.data, sa), y = borrow_f64(b.data, sb);
    for (size_t k = 0; k < n; ++k) {
      // Tolerant equality is not transitive. With ct 0.1, 1.0 equals 1.08 and 1.08 equals 1.16,
      // yet 1.0 is less than 1.16, as 0.16 is not below 0.116.
      W c = atom_fcmp(x[k], y[k], cfg.tol);
      if (c != 0) return c;
    }
    return W::equivalent;
  }
  if (ta == DType::Ext || ta == DType::Rat || tb == DType::Ext || tb == DType::Rat) {
    auto x = to_rat_vec(a.data), y = to_rat_vec(b.data);
    if (!x || !y) return W::equivalent;
    for (size_t k = 0; k < n; ++k) {
      W c = weak(Rat::cmp((*x)[k], (*y)[k]));
      if (c != 0) return c;
    }
    return W::equivalent;
  }
  Vec<int64_t> sa, sb;
  auto x = borrow_i64(a.data, sa), y = borrow_i64(b.data, sb);
  for (size_t k = 0; k < n; ++k)
    if (x[k] != y[k]) return by_value(x[k], y[k]);
  return W::equivalent;
}

// ---- whole arrays

std::weak_ordering cmp_items_total(const Array& a, const Array& b, const OrderCfg& cfg) {
  if (cfg.order == 0) return cmp_items_j(a, b, cfg);
  if (cfg.order == 2) return cmp_items_by_position(a, b, cfg);
  return rank_first(a, b, cfg);
}

std::weak_ordering cmp_items_j(const Array& a, const Array& b, const OrderCfg& cfg) {
  // An empty array takes class 0 whatever its type, so an empty character list against 1 2 passes
  // the class and rank tests, compares no atoms and is less by its shape, 0 < 2.
  const int ca = a.count() == 0 ? 0 : class_of(a.dtype(), 0);
  const int cb = b.count() == 0 ? 0 : class_of(b.dtype(), 0);
  if (ca != cb) return by_value(ca, cb);
  if (a.rank() != b.rank()) return by_value(a.rank(), b.rank());
  if (a.rank() == 0) return cmp_atoms_n(a, b, 1, cfg);
  if (a.shape == b.shape) return cmp_atoms_n(a, b, a.count(), cfg);
  const auto ia = a.shape.span().subspan(1), ib = b.shape.span().subspan(1);
  const bool same_items = std::equal(ia.begin(), ia.end(), ib.begin(), ib.end());
  // With equal item shapes the shorter array lines up with the start of the longer one, so a flat
  // comparison is enough: 3 1 against 3 1 4 agrees on two atoms, then 2 < 3 makes it less.
  if (a.dtype() != DType::Box && b.dtype() != DType::Box && same_items) {
    W c = cmp_atoms_n(a, b, std::min(a.count(), b.count()), cfg);
    return c != 0 ? c : shape_tie(a.shape, b.shape);
  }
  const Array ra = a.to_row_major(), rb = b.to_row_major();
  const size_t m = std::min(ra.shape[0], rb.shape[0]);
  // Items of different shapes must be settled whole, one after another. For rows 1 2 3 and 4 5 6
  // against 1 2 and 9 9, the first rows agree on two atoms and the longer is greater, so 4 and 9
  // are never compared.
  for (size_t k = 0; k < m; ++k) {
    W c = cmp_items_j(ra.cell_at(1, k), rb.cell_at(1, k), cfg);
    if (c != 0) return c;
  }
  return shape_tie(a.shape, b.shape);
}

std::weak_ordering cmp_items_by_position(const Array& a, const Array& b, const OrderCfg& cfg) {
  // This ends the recursion. Fill prototypes are simple scalars too, so without it the prototype
  // step below would call itself forever.
  if (a.rank() == 0 && b.rank() == 0 && a.dtype() != DType::Box && b.dtype() != DType::Box)
    return cmp_atoms_n(a, b, 1, cfg);
  const size_t r = std::max(a.rank(), b.rank());
  // The shorter shape gets leading ones: 3 against 2 3 is walked as 1 3 against 2 3.
  std::vector<Dim> pa(r, 1), pb(r, 1), m(r);
  for (size_t k = 0; k < a.rank(); ++k) pa[r - a.rank() + k] = a.shape[k];
  for (size_t k = 0; k < b.rank(); ++k) pb[r - b.rank() + k] = b.shape[k];
  bool zero = false;
  for (size_t k = 0; k < r; ++k) {
    m[k] = std::max(pa[k], pb[k]);
    zero = zero || m[k] == 0;
  }
  const size_t na = a.count(), nb = b.count();
  if (!zero && (na != 0 || nb != 0)) {
    // With one side empty the first position lies in the other side alone.
    if (na == 0) return W::less;
    if (nb == 0) return W::greater;
    const Array ra = a.to_row_major(), rb = b.to_row_major();
    std::vector<Dim> sa(r, 1), sb(r, 1), p(r, 0);
    // Row-major strides, last axis first: a padded shape 2 3 gives 3 1, so position 1 2 is atom 5.
    for (size_t k = r; k-- > 1;) {
      sa[k - 1] = sa[k] * pa[k];
      sb[k - 1] = sb[k] * pb[k];
    }
    // Row-major walk over the joint shape. While both sides hold a position
    // their atoms are compared; the first position held by one side alone
    // decides, and with both sides non-empty it comes before any position
    // that neither holds.
    while (true) {
      bool in_a = true, in_b = true;
      size_t oa = 0, ob = 0;
      for (size_t k = 0; k < r; ++k) {
        // The offsets are summed even for a position outside a side, but are used only when both
        // sides hold it. For 2 3 against 3 2 with equal atoms in common, position 0 2 lies in the
        // first alone and makes it greater.
        in_a = in_a && p[k] < pa[k];
        in_b = in_b && p[k] < pb[k];
        oa += p[k] * sa[k];
        ob += p[k] * sb[k];
      }
      if (in_a && in_b) {
        W c = cmp_items_by_position(atom_array(ra.data, oa), atom_array(rb.data, ob), cfg);
        if (c != 0) return c;
      } else if (in_a) {
        return W::greater;
      } else if (in_b) {
        return W::less;
      }
      // Steps the last axis and carries leftwards: under joint shape 2 3, 0 2 becomes 1 0, and
      // after 1 2 every axis wraps, k reaches 0 and the walk ends. At rank 0 it ends after one
      // position.
      size_t k = r;
      while (k > 0 && ++p[k - 1] == m[k - 1]) p[--k] = 0;
      if (k == 0) break;
    }
  }
  // Reached when no position decided, as with two empty lists: under order 2 the numeric one is
  // less than the character one through their fills.
  auto qa = proto_item(a.dtype(), a.extra), qb = proto_item(b.dtype(), b.extra);
  if (qa && qb) {
    W c = cmp_items_by_position(*qa, *qb, cfg);
    if (c != 0) return c;
  } else {
    const int ca = class_of(a.dtype(), cfg.order), cb = class_of(b.dtype(), cfg.order);
    if (ca != cb) return by_value(ca, cb);
  }
  // The original shapes are used, not the padded ones, so list 3 is still less than table 1 3 with
  // the same atoms.
  return shape_tie(a.shape, b.shape);
}

// ---- items of one buffer

std::weak_ordering cmp_items(const Data& d, size_t i, size_t j, size_t n, const OrderCfg& cfg) {
  const size_t a = i * n, b = j * n;
  return visit_buf(d, [&](const auto& buf) -> W {
    using T = typename std::decay_t<decltype(buf)>::value_type;
    auto x = buf.as_slice();
    for (size_t k = 0; k < n; ++k) {
      const T& p = x[a + k];
      const T& q = x[b + k];
      W c = W::equivalent;
      if constexpr (std::is_same_v<T, double>) {
        // A NaN sorts after 5 here, while cmp_atoms_n calls the two equal.
        c = item_fcmp(p, q, cfg.tol);
      } else if constexpr (std::is_same_v<T, Complex>) {
        c = item_fcmp(p.re, q.re, cfg.tol);
        if (c == 0) c = item_fcmp(p.im, q.im, cfg.tol);
      } else if constexpr (std::is_same_v<T, Rat>) {
        c = weak(Rat::cmp(p, q));
      } else if constexpr (std::is_same_v<T, Symbol>) {
        c = weak(symbol::cmp(p, q));
      } else if constexpr (std::is_same_v<T, Array>) {
        // Box contents leave the item rules: floats inside them are compared at atom level, where
        // a NaN equals anything.
        c = cmp_items_total(p, q, cfg);
      } else {
        c = by_value(p, q);
      }
      if (c != 0) return c;
    }
    return W::equivalent;
  });
}

}  // namespace rarare::verb
