// Copy (J #, APL / and replicate): each item repeated by its count, with fill items for J's complex
// counts and APL's negative counts.
//
// The counts are read and agreed first, the result size checked exactly, and
// the result written once into storage of its final size: each pair copies
// its item's atoms as one block per repeat, then its fill atoms.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "array/limits.h"
#include "verb/core/assemble.h"
#include "verb/structure/structure.h"
#include "verb/structure/gather.h"

namespace rarare::verb {

namespace {

// One replication count split in two: `copies` repeats of an item, then `fills` items made of fill
// atoms. A J count of 2j3 becomes {2, 3}; an APL count of negative 3 becomes {0, 3}.
struct Pair {
  uint64_t copies = 0;
  uint64_t fills = 0;
};

Unexpected whole_error(Span span) {
  return fail(ErrorKind::Domain, "replication counts must be nonnegative whole numbers", span);
}

}  // namespace

Result<Array> copy_items(const Array& x, const Array& y0, bool apl, const std::optional<FillAtom>& fill,
                         const NearInt& near, Span span) {
  const bool plain = !y0.is_sparse() && y0.layout == Layout::RowMajor;
  // A Boolean mask with one flag per item needs no pairs. A scalar y or a differing length falls
  // through to the general route, which extends or rejects it.
  if (bool_mask_list(x) && y0.rank() >= 1 && x.shape[0] == y0.shape[0]) {
    RR_TRY(Array r, plain ? mask_compress(x, y0, span) : mask_compress(x, y0.densified().to_row_major(), span));
    // An empty boxed result holds no item to show its structure, so APL takes the prototype from
    // the argument.
    if (apl && r.count() == 0 && r.dtype() == DType::Box)
      if (auto p = prototype_of(y0)) r = Array::with_proto(std::move(r), std::move(*p));
    return r;
  }
  Array y = y0.densified().to_row_major();
  // A scalar y counts as one item with no axes of its own, so `item` stays empty and `cell` is 1.
  const uint64_t m0 = y.rank() == 0 ? 1 : y.shape[0];
  std::vector<Dim> item(y.rank() == 0 ? y.shape.begin() : y.shape.begin() + 1, y.shape.end());
  uint64_t cell = 1;
  for (Dim d : item) cell *= d;
  std::vector<Pair> pairs;
  if (!apl && x.dtype() == DType::Complex) {
    // There is no item to repeat, so the result is empty whatever the count; it returns before the
    // count is rounded.
    if (x.rank() == 0 && m0 == 0) {
      std::vector<Dim> s{0};
      s.insert(s.end(), item.begin(), item.end());
      return Array::make(Shape(std::span<const Dim>(s)), Data::empty(y.dtype()));
    }
    const Array xr = x.to_row_major();
    for (Complex z : xr.elems<Complex>()) {
      auto a = near.round(z.re), b = near.round(z.im);
      if (!a || !b || *a < 0 || *b < 0) return whole_error(span);
      pairs.push_back(Pair{static_cast<uint64_t>(*a), static_cast<uint64_t>(*b)});
    }
  } else {
    auto counts = x.to_i64_vec_near(near);
    if (!counts) return fail(ErrorKind::Domain, "replication counts must be integers", span);
    for (int64_t c : *counts) {
      if (c >= 0) {
        pairs.push_back(Pair{static_cast<uint64_t>(c), 0});
      } else if (apl) {
        // Subtracting in unsigned arithmetic gives the magnitude even of the smallest int64, whose
        // signed negation would overflow.
        pairs.push_back(Pair{0, uint64_t{0} - static_cast<uint64_t>(c)});
      } else {
        return fail(ErrorKind::Domain, "replication counts must be nonnegative", span);
      }
    }
  }
  const size_t n = pairs.size();
  // Which item each pair reads: all read item 0 when one item serves every pair.
  bool one_item = y.rank() == 0 || (apl && m0 == 1 && n != 1);
  size_t m = m0;
  // From here the write loop relies on `pairs` holding exactly m entries. A shared item is tested
  // first, so a scalar y takes its length from the counts, not the reverse.
  if (one_item) {
    m = n;
  } else if (x.rank() == 0) {
    // A scalar count is spread over the items; with m0 zero this leaves no pairs and an empty
    // result.
    pairs.assign(m0, pairs.empty() ? Pair{} : pairs[0]);
  } else if (n != m0) {
    return fail(ErrorKind::Length,
                std::to_string(n) + " replication count(s) for " + std::to_string(m0) + " item(s)", span);
  }
  using u128 = unsigned __int128;
  // The sum is kept in 128 bits because a few counts near 2^63 would wrap a 64-bit total and slip
  // past the limit check.
  u128 items = 0;
  bool has_fills = false;
  for (const Pair& p : pairs) {
    items += u128(p.copies) + p.fills;
    has_fills |= p.fills > 0;
  }
  // An item with a zero axis has no atoms, yet the new leading length must still be within the
  // limit, so it is checked as if each item held one atom.
  RR_TRY(size_t atoms, limits::count(items * (cell > 0 ? cell : 1), span));
  if (cell == 0) atoms = 0;
  std::optional<Array> fill_arr;
  if (!apl && fill && has_fills) {
    // Fitting returns y along with the fill, and both are replaced so that they share one element
    // type.
    RR_TRY(auto fitted, fitted_fill(y, *fill, span));
    y = std::move(fitted.first);
    fill_arr = std::move(fitted.second);
  } else if (apl) {
    fill_arr = prototype_of(y0);
  }
  // This must follow the fitting: the copy below reads the gap as y's element type.
  const Data gap = gap_element(y.dtype(), fill_arr ? &*fill_arr : nullptr);
  Data out = visit_buf(y.data, [&](const auto& b) -> Data {
    using T = typename std::decay_t<decltype(b)>::value_type;
    std::span<const T> s = b.as_slice();
    const T g = gap.template as_span<T>()[0];
    // Every atom is written below: plain elements need no clearing first.
    Vec<T> v;
    if constexpr (std::is_trivially_default_constructible_v<T>) v = make_vec_for_overwrite<T>(atoms);
    else v = make_vec<T>(atoms);
    T* o = v.data();
    // With no atoms in an item there is nothing to write, and the test avoids looping over huge
    // counts.
    for (size_t k = 0; k < m && cell > 0; ++k) {
      const Pair& p = pairs[k];
      const T* src = s.data() + (one_item ? 0 : k * cell);
      if (cell == 1) {
        o = std::fill_n(o, p.copies, *src);
      } else {
        for (uint64_t c = 0; c < p.copies; ++c, o += cell) copy::copy_n(src, cell, o);
      }
      // For items of 3 atoms and the pair {2, 1}, 6 copied atoms come first and 3 fill atoms
      // follow.
      const uint64_t f = p.fills * cell;
      std::fill(o, o + f, g);
      o += f;
    }
    return copy::data_of(std::move(v));
  });
  // The leading length comes from `items`, not `atoms`, so that it survives empty items: 2 copies
  // of each item of a 3 by 0 array give shape 6 by 0.
  std::vector<Dim> shape{static_cast<Dim>(items)};
  shape.insert(shape.end(), item.begin(), item.end());
  Array r = Array::make(Shape(std::span<const Dim>(shape)), std::move(out));
  if (apl && r.count() == 0 && r.dtype() == DType::Box)
    if (auto p = prototype_of(y0)) r = Array::with_proto(std::move(r), std::move(*p));
  return r;
}

}  // namespace rarare::verb
