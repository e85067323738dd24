// Catenation along an axis (the J and APL rules), lamination, catalogue and raze-in.
//
// catenate_at first tries the short route (two atoms or short lists of the
// Boolean, integer, float or character types, joined in one pass); otherwise,
// in order: the ranks brought together (cat_promote), empty
// arguments typed (J), shapes reconciled (J pads with take, APL refuses),
// kinds reconciled (APL nests), one element type, then the join: a large
// join of whole buffers (the first axis, or a single outer position) is a
// chunk list over both buffers, joined once when first read; any other join
// copies x's and y's runs row by row, in parallel for plain types.
// append_into writes y , x into y's own storage, grown by doubling, where
// the join needs no padding, nesting or change of type.
// catalogue: unboxed atoms or a list are the one combination; a list of
// boxed atoms is read in one pass; otherwise each combination's list is
// written into one buffer of the items' common type (sparse items: each
// combination's picks assembled).
#include <algorithm>
#include <deque>

#include "array/limits.h"
#include "par/par.h"
#include "verb/core/assemble.h"
#include "verb/structure/axis.h"
#include "verb/core/boxes.h"
#include "verb/core/rank.h"
#include "verb/search/search.h"
#include "verb/structure/structure.h"
#include "verb/structure/gather.h"

namespace rarare::verb {

namespace {

bool no_atoms(const Array& a) { return a.count() == 0; }

// An atom repeated into the given lengths.
Array spread_atom(const Array& a, std::span<const Dim> lengths) { return replicate_atom(a, lengths); }

Array retyped_empty(const Array& a, DType t) { return Array::make(a.shape, Data::empty(t)); }

Result<Array> to_type(const Array& a, DType t) {
  if (a.dtype() == t) return a;
  if (no_atoms(a)) return retyped_empty(a, t);
  auto c = a.data.cast(t);
  if (!c) return fail(ErrorKind::Internal, "unsupported widening in catenate");
  return Array::make(a.shape, std::move(*c));
}

// Joins with at least this many atoms are chunk lists rather than copies.
constexpr size_t kJoinAtoms = 65536;

// p outer positions, each a atoms of x then b atoms of y (same element type).
Data interleave_runs(const Data& x, size_t a, const Data& y, size_t b, size_t p) {
  return visit_buf(x, [&](const auto& bx) -> Data {
    using B = std::decay_t<decltype(bx)>;
    using T = typename B::value_type;
    const B& by = std::get<B>(y);
    if (p == 1 && a > 0 && b > 0 && a + b >= kJoinAtoms && copy::plain<T>) {
      std::vector<B> parts{bx.slice(0, a), by.slice(0, b)};
      return Data(B::joined(std::move(parts)));
    }
    std::span<const T> sx = bx.as_slice(), sy = by.as_slice();
    if constexpr (!copy::plain<T>) {
      if (p == 1) {
        // Each element copied once into place, none made first to be overwritten.
        Vec<T> v;
        v.reserve(a + b);
        v.insert(v.end(), sx.begin(), sx.begin() + a);
        v.insert(v.end(), sy.begin(), sy.begin() + b);
        return copy::data_of(std::move(v));
      }
    }
    auto rows = [&](size_t first_row, std::span<T> block) {
      const size_t n = block.size() / (a + b);
      for (size_t q = 0; q < n; ++q) {
        const size_t row = first_row + q;
        T* o = block.data() + q * (a + b);
        copy::copy_n(sx.data() + row * a, a, o);
        copy::copy_n(sy.data() + row * b, b, o + a);
      }
    };
    // Every element is written: plain outputs are not cleared first.
    if constexpr (copy::plain<T>)
      return copy::data_of(par::try_fill_rows<T, true>(p, a + b, uint64_t(p) * (a + b), rows).first);
    return copy::data_of(copy::build_rows<T>(p, a + b, rows));
  });
}

size_t item_rank(const Array& a) { return a.rank() == 0 ? 0 : a.rank() - 1; }

// The opened element i of a dense row-major array.
Array opened(const Array& y, size_t i) {
  if (y.dtype() == DType::Box) return y.elems<Array>()[i].densified().to_row_major();
  return Array::make(Shape(), y.data.slice(i, i + 1));
}

// Joins of at most this many atoms may take the short route.
constexpr size_t kShortJoin = 256;

bool short_type(DType t) { return t == DType::Bool || t == DType::I64 || t == DType::F64 || t == DType::Char; }

template <class T>
T* put_widened(const Data& d, T* o) {
  if (const Buf<T>* same = d.try_buf<T>()) {
    std::span<const T> s = same->as_slice();
    return std::copy(s.begin(), s.end(), o);
  }
  return visit_buf(d, [&](const auto& b) -> T* {
    using S = typename std::decay_t<decltype(b)>::value_type;
    if constexpr (std::is_same_v<S, T>) {
      std::span<const T> s = b.as_slice();
      return std::copy(s.begin(), s.end(), o);
    } else if constexpr (std::is_arithmetic_v<S> && std::is_arithmetic_v<T> && !std::is_same_v<S, char32_t> &&
                         !std::is_same_v<T, char32_t>) {
      // Bool to integer or float, integer to float (nearest, ties to even).
      for (const S& v : b.as_slice()) *o++ = static_cast<T>(v);
      return o;
    } else {
      return o;  // never reached: the caller checked the types
    }
  });
}

template <class T>
Data joined_as(const Data& x, const Data& y, size_t n) {
  return Data(Buf<T>::written(n, [&](T* o) { put_widened<T>(y, put_widened<T>(x, o)); }));
}

Data joined_data(const Data& x, const Data& y, size_t n, DType t) {
  switch (t) {
    case DType::Bool: return joined_as<uint8_t>(x, y, n);
    case DType::I64: return joined_as<int64_t>(x, y, n);
    case DType::F64: return joined_as<double>(x, y, n);
    default: return joined_as<char32_t>(x, y, n);
  }
}

}  // namespace

bool short_join_fits(const Array& x, const Array& y) {
  if (x.rank() > 1 || y.rank() > 1 || x.extra || y.extra) return false;
  if (x.layout != Layout::RowMajor || y.layout != Layout::RowMajor) return false;
  const DType tx = x.dtype(), ty = y.dtype();
  if (!short_type(tx) || !short_type(ty)) return false;
  const size_t nx = x.count(), ny = y.count();
  if (nx + ny > kShortJoin) return false;
  return tx == ty || (tx != DType::Char && ty != DType::Char && nx != 0 && ny != 0);
}

Array short_join(const Array& x, const Array& y) {
  const size_t n = x.count() + y.count();
  return Array::make(Shape::list(static_cast<Dim>(n)), joined_data(x.data, y.data, n, *promote(x.dtype(), y.dtype())));
}

std::optional<DType> empty_type(const Array& x, const Array& y) {
  const bool ex = no_atoms(x), ey = no_atoms(y);
  if (!ex && !ey) return std::nullopt;
  if (ex && !ey) return y.dtype();
  if (ey && !ex) return x.dtype();
  return empty_type_order(y.dtype()) > empty_type_order(x.dtype()) ? y.dtype() : x.dtype();
}

Result<Array> cat_promote(const Array& a, std::span<const Dim> other, size_t r, size_t axis, bool several,
                          Span span) {
  const size_t ra = a.rank();
  if (ra == r) return a;
  if (ra == 0) {
    std::vector<Dim> lens = other.size() == r ? std::vector<Dim>(other.begin(), other.end()) : std::vector<Dim>(r, 1);
    lens[axis] = 1;
    return spread_atom(a, lens);
  }
  if (ra + 1 == r || (several && ra < r)) {
    Shape s = a.shape;
    while (s.rank() < r) s.insert(axis, 1);
    Array out = Array::make(std::move(s), a.data);
    out.layout = a.layout;
    return out;
  }
  return fail(ErrorKind::Rank,
              "cannot catenate rank " + std::to_string(ra) + " with rank " + std::to_string(other.size()), span);
}

Result<Array> catenate_at(const Array& x0, const Array& y0, size_t axis, bool extend_leading,
                          const std::optional<FillAtom>& fill, Span span) {
  if (axis == 0 && short_join_fits(x0, y0)) return short_join(x0, y0);
  const Array x = x0.densified().to_row_major(), y = y0.densified().to_row_major();
  const size_t r = std::max<size_t>({x.rank(), y.rank(), 1});
  RR_CHECK(check_axis(axis, r, span));
  const bool several = axis == 0 && extend_leading;
  RR_TRY(Array xp, cat_promote(x, y.shape.span(), r, axis, several, span));
  RR_TRY(Array yp, cat_promote(y, x.shape.span(), r, axis, several, span));
  auto mismatch = [&](const Array& a, const Array& b) {
    for (size_t k = 0; k < r; ++k)
      if (k != axis && a.shape[k] != b.shape[k]) return true;
    return false;
  };
  if (extend_leading) {
    std::optional<DType> t;
    if (fill && no_atoms(x) && no_atoms(y) && mismatch(xp, yp)) {
      t = fill->dtype();
    } else {
      t = empty_type(x, y);
    }
    if (t) {
      if (no_atoms(xp) && xp.dtype() != *t) xp = retyped_empty(xp, *t);
      if (no_atoms(yp) && yp.dtype() != *t) yp = retyped_empty(yp, *t);
    }
  }
  if (mismatch(xp, yp)) {
    if (!extend_leading)
      return fail(ErrorKind::Length,
                  "cannot catenate: left shape " + show_shape(xp.shape) + ", right shape " + show_shape(yp.shape),
                  span);
    std::vector<Dim> target(r);
    for (size_t k = 0; k < r; ++k) target[k] = std::max(xp.shape[k], yp.shape[k]);
    const bool all_long = std::none_of(target.begin(), target.end(), [](Dim d) { return d == 0; });
    auto pad = [&](const Array& a) -> Result<Array> {
      Vec<int64_t> counts(r);
      bool shorter = false;
      for (size_t k = 0; k < r; ++k) {
        const Dim want = k == axis ? a.shape[k] : target[k];
        shorter |= want != a.shape[k];
        counts[k] = static_cast<int64_t>(want);
      }
      if (!shorter) return a;
      const TakeFill tf = fill && all_long ? TakeFill::of_atom(*fill) : TakeFill::by_default();
      return take(Array::from_i64(std::move(counts)), a, tf, false, true, NearInt::relative(), span);
    };
    RR_TRY(xp, pad(xp));
    RR_TRY(yp, pad(yp));
  } else if (!extend_leading) {
    const bool bx = xp.dtype() == DType::Box, by = yp.dtype() == DType::Box;
    if (bx != by) {
      xp = nest_like(xp, yp.dtype());
      yp = nest_like(yp, xp.dtype());
    } else if (!bx && !promote(xp.dtype(), yp.dtype())) {
      xp = spread_scalars(xp);
      yp = spread_scalars(yp);
    }
  }
  const DType tx = xp.dtype(), ty = yp.dtype();
  DType t = tx;
  if (tx != ty) {
    if (is_numeric(tx) && is_numeric(ty)) {
      t = *promote(tx, ty);
    } else if (tx == DType::Box || ty == DType::Box) {
      return fail(ErrorKind::Type, "cannot catenate boxed and unboxed data; box the other side first", span);
    } else {
      return fail(ErrorKind::Type, "cannot catenate character and numeric data", span);
    }
  }
  RR_TRY(xp, to_type(xp, t));
  RR_TRY(yp, to_type(yp, t));
  std::vector<Dim> shape = xp.shape.to_vec();
  shape[axis] = xp.shape[axis] + yp.shape[axis];
  RR_TRY(size_t total, limits::elements(shape, span));
  Shape out_shape{std::span<const Dim>(shape)};
  if (total == 0) return Array::make(std::move(out_shape), Data::empty(t));
  size_t p = 1;
  for (size_t k = 0; k < axis; ++k) p *= xp.shape[k];
  const size_t a = xp.count() / p, b = yp.count() / p;
  return Array::make(std::move(out_shape), interleave_runs(xp.data, a, yp.data, b, p));
}

namespace {

// Room for at least n elements: when v must grow, to at least twice its
// capacity (a run of appends copies each element O(1) times), in a block not
// cleared first, since every element is moved or written into it.
template <class T>
void reserve_doubling(Vec<T>& v, size_t n) {
  if (n <= v.capacity()) return;
  const size_t want = std::max(n, 2 * v.capacity());
  if constexpr (std::is_trivially_copyable_v<T>) {
    reserve_for_overwrite(v, want);
  } else {
    v.reserve(want);
  }
}

}  // namespace

namespace {

// The items x0 adds to y when append_into can join it in y's storage
// (y already checked dense, row-major and not empty), else 0.
Dim items_joined(const Array& y, const Array& x0) {
  const size_t r = y.rank();
  if (x0.extra || x0.count() == 0) return 0;
  std::span<const Dim> item(y.shape.begin() + 1, y.shape.end());
  if (x0.rank() == r) return std::equal(item.begin(), item.end(), x0.shape.begin() + 1) ? x0.shape[0] : 0;
  if (x0.rank() + 1 == r) return std::equal(item.begin(), item.end(), x0.shape.begin(), x0.shape.end()) ? 1 : 0;
  return x0.rank() == 0 ? 1 : 0;
}

bool appendable(const Array& y, bool leading) {
  return !y.extra && y.layout == Layout::RowMajor && y.rank() != 0 && y.count() != 0 && (leading || y.rank() == 1);
}

// Whether y may grow to `items` items (its item within the ceiling, as y is).
bool items_allowed(const Array& y, Dim items) {
  return limits::u128(items) * y.item_size() <= limits::kCeiling;
}

// x's elements (row-major, of y's type) added after y's, as `items` items.
void add_items(Array& y, const Array& x, Dim items) {
  const size_t w = y.item_size();
  visit_buf(y.data, [&](auto& b) {
    using B = std::decay_t<decltype(b)>;
    std::span<const typename B::value_type> s = std::get<B>(x.data).as_slice();
    auto& v = b.to_mut();
    reserve_doubling(v, v.size() + items * w);
    if (x.rank() == 0) v.insert(v.end(), w, s[0]);
    else v.insert(v.end(), s.begin(), s.end());
  });
  y.shape.set(0, y.shape[0] + items);
}

}  // namespace

bool append_into(Array& y, const Array& x0, bool leading) {
  if (!appendable(y, leading)) return false;
  const Dim items = items_joined(y, x0);
  if (items == 0) return false;
  const DType t = y.dtype();
  if (x0.dtype() != t && (!is_numeric(t) || !is_numeric(x0.dtype()) || promote(t, x0.dtype()) != t)) return false;
  if (!items_allowed(y, y.shape[0] + items)) return false;
  if (x0.dtype() == t && x0.layout == Layout::RowMajor) {
    add_items(y, x0, items);
    return true;
  }
  Array x = x0.to_row_major();
  if (x.dtype() != t) {
    auto c = x.data.cast(t);
    if (!c) return false;
    x = Array::make(x.shape, std::move(*c));
  }
  add_items(y, x, items);
  return true;
}

bool append_all_into(Array& y, std::span<const Array> xs, bool leading) {
  if (!appendable(y, leading) || y.rank() != 1 || xs.empty()) return false;
  Dim total = y.shape[0];
  for (const Array& x : xs) {
    const Dim items = items_joined(y, x);
    if (items == 0 || x.dtype() != y.dtype() || x.layout != Layout::RowMajor) return false;
    total += items;
  }
  if (!items_allowed(y, total)) return false;
  for (const Array& x : xs) add_items(y, x, items_joined(y, x));
  return true;
}

Result<Array> catenate(const Array& x, const Array& y, bool leading, bool extend_leading, Span span) {
  return catenate_filled(x, y, leading, extend_leading, std::nullopt, span);
}

Result<Array> catenate_filled(const Array& x, const Array& y, bool leading, bool extend_leading,
                              const std::optional<FillAtom>& fill, Span span) {
  const size_t r = std::max(x.rank(), y.rank());
  const size_t axis = leading || r == 0 ? 0 : r - 1;
  return catenate_at(x, y, axis, extend_leading, fill, span);
}

Result<Array> laminate(const Array& x0, const Array& y0, const std::optional<FillAtom>& fill, Span span) {
  const Array x = x0.densified().to_row_major(), y = y0.densified().to_row_major();
  const std::vector<Dim> one{1};
  Array xp = x.rank() >= 1 ? x : spread_atom(x, y.rank() == 0 ? std::span<const Dim>(one) : y.shape.span());
  Array yp = y.rank() >= 1 ? y : spread_atom(y, x.rank() == 0 ? std::span<const Dim>(one) : x.shape.span());
  if (auto t = empty_type(xp, yp); t && !promote(xp.dtype(), yp.dtype())) {
    if (no_atoms(xp) && xp.dtype() != *t) xp = retyped_empty(xp, *t);
    if (no_atoms(yp) && yp.dtype() != *t) yp = retyped_empty(yp, *t);
  }
  std::vector<Array> pair{std::move(xp), std::move(yp)};
  if (fill) {
    RR_TRY(pair, padded_with(std::move(pair), *fill, span));
  }
  const Dim two = 2;
  return assemble(std::span<const Dim>(&two, 1), std::move(pair), span);
}

namespace {

// An item's elements as the common type T: its own span, or (Boolean or
// integer items under integer or float lists) widened one element at a time.
template <class T>
struct ItemSource {
  const T* same = nullptr;
  const uint8_t* bools = nullptr;
  const int64_t* ints = nullptr;
  T at(uint64_t off) const {
    if (same) return same[off];
    if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
      if (bools) return static_cast<T>(bools[off]);
      return static_cast<T>(ints[off]);
    } else {
      return T{};
    }
  }
};

// Every combination's list written straight into one buffer of the items'
// common type (assemble's rules decide it), each result box a slice of that
// buffer: no array per picked element. Polls Ctrl-C as it goes.
Result<Array> catalogue_gathered(std::span<const Array* const> items, std::span<const Dim> shape, size_t total,
                                 Span span) {
  // The type from each element type met, in the order first met: a type met
  // again changes nothing.
  FrameForm form;
  unsigned seen = 0;
  for (const Array* it : items)
    if (const unsigned bit = 1u << static_cast<unsigned>(it->dtype()); !(seen & bit)) {
      seen |= bit;
      RR_CHECK(form.add(Shape(), it->dtype(), true, span));
    }
  const DType t = form.type();
  const size_t n = items.size();
  RR_TRY(size_t atoms, limits::count(limits::u128(total) * n, span));
  // Each item's row-major strides, at its axes' places in the result shape.
  std::vector<uint64_t> st(shape.size());
  for (size_t i = 0, at = 0; i < n; at += items[i]->rank(), ++i)
    for (size_t k = items[i]->rank(), step = 1; k-- > 0; step *= shape[at + k]) st[at + k] = step;
  std::vector<Data> widened;  // items that need a copy in the common type
  Data flat = Data::empty(t);
  RR_CHECK(visit_buf(flat, [&](auto& b) -> Result<void> {
    using T = typename std::decay_t<decltype(b)>::value_type;
    RR_CHECK(limits::check_memory(atoms, sizeof(T), span));
    constexpr bool widens = std::is_same_v<T, int64_t> || std::is_same_v<T, double>;
    std::vector<ItemSource<T>> src(n);
    widened.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const Data& d = items[i]->data;
      if (d.dtype() == t) {
        src[i].same = d.as_span<T>().data();
      } else if (widens && d.dtype() == DType::Bool) {
        src[i].bools = d.as_span<uint8_t>().data();
      } else if (widens && d.dtype() == DType::I64) {
        src[i].ints = d.as_span<int64_t>().data();
      } else {
        auto c = d.cast(t);
        if (!c) return fail(ErrorKind::Internal, "catalogue: an item does not widen to the common type");
        widened.push_back(std::move(*c));
        src[i].same = widened.back().as_span<T>().data();
      }
    }
    Vec<T> out;
    out.reserve(atoms);
    std::vector<Dim> idx(shape.size(), 0);
    for (size_t p = 0; p < total; ++p) {
      size_t at = 0;
      for (size_t i = 0; i < n; ++i) {
        if (i % 4096 == 4095) RR_CHECK(poll_interrupt());
        uint64_t off = 0;
        for (const size_t end = at + items[i]->rank(); at < end; ++at) off += idx[at] * st[at];
        out.push_back(src[i].at(off));
      }
      if (p % 1024 == 1023) RR_CHECK(poll_interrupt());
      for (size_t k = idx.size(); k-- > 0;) {
        if (++idx[k] < shape[k]) break;
        idx[k] = 0;
      }
    }
    b = Buf<T>::from_vec(std::move(out));
    return {};
  }));
  Vec<Array> boxes;
  boxes.reserve(total);
  for (size_t p = 0; p < total; ++p) {
    if (p % 4096 == 4095) RR_CHECK(poll_interrupt());
    boxes.push_back(Array::make(Shape::list(n), flat.slice(p * n, (p + 1) * n)));
  }
  return Array::from_vec<Array>(std::move(boxes), Shape(shape));
}

// A list of boxes holding atoms only: the one combination is the atoms as a
// list of their common type, read in one pass. None for any other list.
Result<std::optional<Array>> try_catalogue_of_atoms(std::span<const Array> boxes, Span span) {
  FrameForm form;
  unsigned seen = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Array& e = boxes[i];
    if (e.rank() != 0 || e.is_sparse()) return std::optional<Array>();
    if (const unsigned bit = 1u << static_cast<unsigned>(e.dtype()); !(seen & bit)) {
      seen |= bit;
      RR_CHECK(form.add(Shape(), e.dtype(), true, span));
    }
    if (i % 4096 == 4095) RR_CHECK(poll_interrupt());
  }
  const DType t = form.type();
  Data flat = Data::empty(t);
  RR_CHECK(visit_buf(flat, [&](auto& b) -> Result<void> {
    using T = typename std::decay_t<decltype(b)>::value_type;
    Vec<T> out;
    out.reserve(boxes.size());
    for (const Array& e : boxes) {
      const Data& d = e.data;
      if (d.dtype() == t) {
        out.push_back(d.as_span<T>()[0]);
        continue;
      }
      if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
        if (d.dtype() == DType::Bool) {
          out.push_back(static_cast<T>(d.as_span<uint8_t>()[0]));
          continue;
        }
        if (d.dtype() == DType::I64) {
          out.push_back(static_cast<T>(d.as_span<int64_t>()[0]));
          continue;
        }
      }
      auto c = d.cast(t);
      if (!c) return fail(ErrorKind::Internal, "catalogue: an item does not widen to the common type");
      out.push_back(c->template as_span<T>()[0]);
    }
    b = Buf<T>::from_vec(std::move(out));
    return {};
  }));
  return std::optional<Array>(Array::boxed(Array::make(Shape::list(boxes.size()), std::move(flat))));
}

// The picks of one combination assembled as a list (sparse items).
Result<Array> catalogue_assembled(std::span<const Array* const> items, std::span<const Dim> shape, size_t total,
                                  Span span) {
  const size_t n = items.size();
  std::vector<std::vector<uint64_t>> st;
  st.reserve(n);
  for (const Array* it : items) st.push_back(strides(it->shape));
  Vec<Array> out;
  out.reserve(total);
  std::vector<Dim> idx(shape.size(), 0);
  const Dim fn = n;
  for (size_t p = 0; p < total; ++p) {
    RR_CHECK(poll_interrupt());
    std::vector<Array> picks;
    picks.reserve(n);
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
      const Array& it = *items[i];
      uint64_t off = 0;
      for (size_t k = 0; k < it.rank(); ++k) off += idx[at + k] * st[i][k];
      at += it.rank();
      picks.push_back(Array::make(Shape(), it.data.slice(off, off + 1)));
    }
    RR_TRY(Array list, assemble(std::span<const Dim>(&fn, 1), std::move(picks), span));
    out.push_back(std::move(list));
    for (size_t k = idx.size(); k-- > 0;) {
      if (++idx[k] < shape[k]) break;
      idx[k] = 0;
    }
  }
  return Array::from_vec<Array>(std::move(out), Shape(shape));
}

}  // namespace

Result<Array> catalogue(const Array& y0, Span span) {
  const Array y = y0.densified().to_row_major();
  // Atoms are items of one choice each: the one combination is y as a list.
  if (y.dtype() != DType::Box && y.rank() <= 1 && y.count() > 0) {
    const Dim n = y.count();
    return Array::boxed(Array::make(Shape(std::span<const Dim>(&n, 1)), y.data));
  }
  // The items, opened where they are boxed scalars; those of a list of boxes
  // read in place when already dense and row-major.
  std::deque<Array> owned;
  std::vector<const Array*> items;
  auto take = [&](Array it) {
    if (it.rank() == 0 && it.dtype() == DType::Box) {
      const Array& inner = it.elems<Array>()[0];
      if (!inner.is_sparse() && inner.layout == Layout::RowMajor) {
        owned.push_back(inner);
      } else {
        owned.push_back(inner.densified().to_row_major());
      }
    } else {
      owned.push_back(std::move(it));
    }
    items.push_back(&owned.back());
  };
  if (y.rank() == 0) {
    take(y);
  } else if (y.dtype() == DType::Box && y.rank() == 1) {
    const auto boxes = y.elems<Array>();
    RR_TRY(auto atoms, try_catalogue_of_atoms(boxes, span));
    if (atoms) return std::move(*atoms);
    items.reserve(boxes.size());
    for (const Array& inner : boxes) {
      if (!inner.is_sparse() && inner.layout == Layout::RowMajor) {
        items.push_back(&inner);
      } else {
        owned.push_back(inner.densified().to_row_major());
        items.push_back(&owned.back());
      }
      if (items.size() % 4096 == 0) RR_CHECK(poll_interrupt());
    }
  } else {
    for (size_t i = 0; i < y.shape[0]; ++i) take(y.cell_at(1, i));
  }
  std::vector<Dim> shape;
  for (const Array* it : items) shape.insert(shape.end(), it->shape.begin(), it->shape.end());
  RR_TRY(size_t total, limits::elements(shape, span));
  if (total == 0 || std::any_of(items.begin(), items.end(), [](const Array* it) { return it->is_sparse(); }))
    return catalogue_assembled(items, shape, total, span);
  return catalogue_gathered(items, shape, total, span);
}

Result<Array> raze_in(const Array& y0, const Tol& tol, Span span) {
  const Array y = y0.densified().to_row_major();
  RR_TRY(Array r, raze(y, std::nullopt, span));
  const size_t f = r.rank() == 0 ? 1 : r.shape[0];
  std::vector<Dim> shape = y.shape.to_vec();
  shape.push_back(f);
  RR_TRY(size_t total, limits::elements(shape, span));
  Vec<uint8_t> flags;
  flags.reserve(total);
  const size_t n = y.count();
  for (size_t i = 0; i < n && f > 0; ++i) {
    const Array e = opened(y, i);
    // Items of another rank than the raze's can match none of its items.
    if (item_rank(e) != item_rank(r)) {
      flags.insert(flags.end(), f, 0);
      continue;
    }
    RR_TRY(Array m, member_j(r, e, tol, span));
    if (m.count() != f)
      return fail(ErrorKind::Internal, "raze-in: membership gave " + std::to_string(m.count()) + " flags for " +
                                           std::to_string(f) + " items");
    auto v = m.to_row_major().to_i64_vec();
    for (int64_t b : *v) flags.push_back(b != 0);
  }
  return Array::from_vec<uint8_t>(std::move(flags), Shape(std::span<const Dim>(shape)));
}

}  // namespace rarare::verb
