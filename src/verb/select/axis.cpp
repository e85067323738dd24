// Squad, axis selection and the partitions: the least of the selection family the axis operator needs.
#include "verb/select/axis.h"

#include "array/limits.h"
#include "verb/core/ctx.h"
#include "verb/core/rank.h"
#include "verb/structure/gather.h"

namespace rarare::verb {

namespace {

Unexpected not_integer(Span span) { return fail(ErrorKind::Domain, "index must be an integer", span); }

// The elements of y at each of the row-major positions of `lists` (one flat
// list of source offsets per result axis), summed: out[k] = Σ lists[a][k_a].
Data product_gather(const Data& src, const std::vector<std::vector<uint64_t>>& lists, size_t total) {
  return visit_buf(src, [&](const auto& b) -> Data {
    using T = typename std::decay_t<decltype(b)>::value_type;
    // Offsets index this flat slice directly, so src must be dense and row-major; both y arrays
    // that reach it have been through densified() and to_row_major().
    std::span<const T> s = b.as_slice();
    Vec<T> out;
    out.reserve(total);
    const size_t r = lists.size();
    // Leaves before the setup below reads lists[a][0]: a zero total means some list is empty.
    if (total == 0) return copy::data_of(std::move(out));
    // With no axes the empty sum is offset 0, so the result is the single atom.
    if (r == 0) {
      out.push_back(s[0]);
      return copy::data_of(std::move(out));
    }
    std::vector<size_t> k(r, 0);
    // Invariant: partial[a] = Σ lists[j][k[j]] for j < a. The last axis is then a plain loop over
    // one base. For a 2 by 3 source with strides 3 1 and lists {3} and {2, 0}, partial[1] is 3 and
    // the atoms taken are s[5] and s[3].
    std::vector<uint64_t> partial(r, 0);  // Σ over axes before a
    for (size_t a = 1; a < r; ++a) partial[a] = partial[a - 1] + lists[a - 1][0];
    for (;;) {
      const uint64_t base = partial[r - 1];
      for (uint64_t off : lists[r - 1]) out.push_back(s[base + off]);
      // Advances the outer axes like an odometer, the axis next to the last fastest. The last axis
      // is excluded because the loop above has already run through it.
      size_t a = r - 1;
      while (a-- > 0) {
        if (++k[a] < lists[a].size()) break;
        k[a] = 0;
      }
      // a wraps to the largest size_t when every outer axis has rolled over, or at once when r is
      // 1, and that ends the walk.
      if (a == static_cast<size_t>(-1)) break;
      // Only the sums after the axis that moved are stale; the ones up to a do not depend on k[a].
      for (size_t j = a + 1; j < r; ++j) partial[j] = partial[j - 1] + lists[j - 1][k[j - 1]];
    }
    return copy::data_of(std::move(out));
  });
}

// Pieces of y's last axis: (start, length) with y of `rows` rows of n; a
// list's pieces are views of its storage.
Array piece(const Array& y, size_t rows, size_t n, size_t start, size_t len) {
  if (rows == 1) return Array::make(Shape::list(len), y.data.slice(start, start + len));
  // Starts empty just to carry y's element type into the visit, where its buffer is replaced by
  // the filled one.
  Data out = Data::empty(y.dtype());
  visit_buf(out, [&](auto& b) {
    using T = typename std::decay_t<decltype(b)>::value_type;
    std::span<const T> s = y.data.template as_span<T>();
    Vec<T> v = make_vec<T>(rows * len);
    // Row r's part starts at r * n + start in y and is packed at r * len: with n = 5, start = 2
    // and len = 2, row 1 copies atoms 7 and 8 to places 2 and 3.
    for (size_t r = 0; r < rows; ++r) copy::copy_n(s.data() + r * n + start, len, v.data() + r * len);
    b = Buf<T>::from_vec(std::move(v));
  });
  std::vector<Dim> shape(y.shape.begin(), y.shape.end() - 1);
  shape.push_back(len);
  return Array::make(Shape(std::span<const Dim>(shape)), std::move(out));
}

// The vector rule of partition by flags over n items: a piece starts where a
// flag exceeds the one before it (0 before the first) and runs on while the
// flags stay above 0 and do not rise. (start, length) of each piece.
template <class T>
Pieces flag_pieces(size_t n, std::span<const T> flags) {
  Pieces pieces;
  int64_t prev = 0;
  for (size_t j = 0; j < n; ++j) {
    // A single flag stands for all n items, so a nonzero one makes one piece of everything.
    const T v = flags.size() == 1 ? flags[0] : flags[j];
    // Nonzero bytes all count as 1, so two different ones side by side do not look like a rise.
    const int64_t f = std::is_same_v<T, uint8_t> ? v != 0 : static_cast<int64_t>(v);
    if (f > prev) pieces.emplace_back(j, 0);
    // back() needs a piece to exist. It does as long as no flag is negative: the first nonzero
    // flag then exceeds the initial 0 and has just started one. flag_partition refuses negative
    // flags for this reason.
    if (f != 0) ++pieces.back().second;
    prev = f;
  }
  return pieces;
}

// Expects x dense and row-major, since Boolean flags are read straight from its buffer. Each piece
// returned holds at least one item.
Result<Pieces> flag_partition(const Array& x, size_t q, const NearInt& near, Span span) {
  // Boolean flags are read as bytes, the others as integers.
  std::optional<Vec<int64_t>> flags;
  if (x.dtype() != DType::Bool) {
    flags = x.to_i64_vec_near(near);
    if (!flags) return fail(ErrorKind::Domain, "partition flags must be integers", span);
    for (int64_t f : *flags)
      if (f < 0) return fail(ErrorKind::Domain, "partition flags must not be negative", span);
  }
  const size_t nf = flags ? flags->size() : x.count();
  // One flag is extended to any number of items, none included; otherwise there must be exactly
  // one flag per item.
  if (!(nf == 1 && q != 1) && nf != q)
    return fail(ErrorKind::Length, std::to_string(nf) + " flag(s) for " + std::to_string(q) + " item(s)", span);
  return flags ? flag_pieces(q, std::span<const int64_t>(*flags)) : flag_pieces(q, x.data.as_span<uint8_t>());
}

// Items before the first nonzero count belong to no piece, and a list of counts shorter than n
// acts as if padded with zeros, so the remaining items join the last piece.
Result<Pieces> count_partition(const Array& x, size_t n, const NearInt& near, Span span) {
  Pieces pieces;
  if (x.dtype() == DType::Bool && x.rank() == 1) {
    // Counts of 0 and 1 read as bytes: a piece from each 1 to the next.
    const std::span<const uint8_t> b = x.data.as_span<uint8_t>();
    if (b.size() > n)
      return fail(ErrorKind::Length, std::to_string(b.size()) + " count(s) for " + std::to_string(n) + " item(s)",
                  span);
    for (size_t i = 0; i < b.size(); ++i)
      if (b[i]) pieces.emplace_back(i, 0);
    // A piece ends where the next starts, the last one at n: counts 0 1 0 1 over 5 items give
    // (1,2) and (3,2).
    for (size_t j = 0; j < pieces.size(); ++j)
      pieces[j].second = (j + 1 < pieces.size() ? pieces[j + 1].first : n) - pieces[j].first;
  } else {
    auto counts = x.to_i64_vec_near(near);
    if (!counts) return fail(ErrorKind::Domain, "partition counts must be integers", span);
    for (int64_t c : *counts)
      if (c < 0) return fail(ErrorKind::Domain, "partition counts must not be negative", span);
    // A scalar count applies to every item but is measured here as one count.
    const size_t c = x.rank() == 0 ? 1 : counts->size();
    if (c > n)
      return fail(ErrorKind::Length, std::to_string(c) + " count(s) for " + std::to_string(n) + " item(s)", span);
    // Every piece is a box of the result: their number is bounded by the ceiling.
    unsigned __int128 npieces = 0;
    // Summed in 128 bits so that large counts cannot wrap, and checked before the loop below
    // starts adding that many pieces.
    for (size_t i = 0; i < n; ++i)
      npieces += static_cast<uint64_t>(x.rank() == 0 ? (*counts)[0] : i < c ? (*counts)[i] : 0);
    RR_CHECK(limits::count(npieces, span));
    // An item with count k starts k pieces and goes into the last of them, leaving the others
    // empty: counts 2 0 1 over 3 items give (0,0), (0,2) and (2,1).
    for (size_t i = 0; i < n; ++i) {
      const int64_t k = x.rank() == 0 ? (*counts)[0] : i < c ? (*counts)[i] : 0;
      for (int64_t j = 0; j < k; ++j) pieces.emplace_back(i, 0);
      if (!pieces.empty()) ++pieces.back().second;
    }
  }
  return pieces;
}


}  // namespace

// Turns the index for each axis into a list of flat offsets into y, then product_gather takes
// every combination. For y of shape 3 4, origin 0 and an index of 1 and a boxed 0 2, the lists are
// {4} and {0, 2}, so atoms 4 and 6 come back with shape 2.
Result<Array> squad(const Array& x0, const Array& y0, int64_t origin, bool leading, const std::vector<uint64_t>* axes,
                    const NearInt& near, Span span) {
  const Array x = x0.densified().to_row_major();
  if (x.rank() >= 2) return fail(ErrorKind::Rank, "the index of ⌷ must be a scalar or a vector", span);
  const Array y = y0.densified().to_row_major();
  const size_t ni = x.rank() == 0 ? 1 : x.shape[0];
  const size_t p = y.rank();
  if (!axes) {
    // Without axes, index i belongs to axis i. Fewer indices than axes pass only under `leading`,
    // and the trailing axes are then taken whole.
    if (ni > p || (ni != p && !leading))
      return fail(ErrorKind::Rank,
                  std::to_string(ni) + " index(es) for an argument of rank " + std::to_string(p), span);
  } else if (ni != axes->size()) {
    return fail(ErrorKind::Length, std::to_string(ni) + " index(es) for " + std::to_string(axes->size()) + " axis(es)",
                span);
  }
  const std::vector<uint64_t> st = strides(y.shape);
  std::vector<Dim> shape;
  std::vector<std::vector<uint64_t>> lists(p);
  for (size_t a = 0; a < p; ++a) {
    std::optional<size_t> at;
    if (!axes) {
      if (a < ni) at = a;
    } else {
      for (size_t i = 0; i < axes->size() && !at; ++i)
        if ((*axes)[i] == a) at = i;
    }
    const Dim n = y.shape[a];
    if (!at) {
      shape.push_back(n);
      // Offsets are already scaled by the axis's stride, so adding one from each list gives a flat
      // position.
      for (Dim i = 0; i < n; ++i) lists[a].push_back(i * st[a]);
      continue;
    }
    Array item = x.rank() == 0 ? x : Array::make(Shape(), x.data.slice(*at, *at + 1));
    // An index that is a box is opened one level, which lets one axis be selected by an array of
    // any shape.
    if (item.rank() == 0 && item.dtype() == DType::Box) item = item.elems<Array>()[0].densified().to_row_major();
    auto v = item.to_i64_vec_near(near);
    if (!v) return not_integer(span);
    for (int64_t e : *v) {
      // The wide type keeps e - origin from overflowing. Positions never count from the end: a
      // negative one is refused.
      const __int128 q = static_cast<__int128>(e) - origin;
      if (q < 0 || q >= static_cast<__int128>(n))
        return fail(ErrorKind::Domain,
                    "index " + std::to_string(e) + " is out of range on axis " + std::to_string(a), span);
      lists[a].push_back(static_cast<uint64_t>(q) * st[a]);
    }
    // The index's own shape replaces the axis, so a scalar index removes it.
    shape.insert(shape.end(), item.shape.begin(), item.shape.end());
  }
  // The product of the shape equals the product of the list lengths, and it is checked against the
  // ceiling before anything is gathered.
  RR_TRY(size_t total, limits::elements(shape, span));
  return Array::make(Shape(std::span<const Dim>(shape)), product_gather(y.data, lists, total));
}

Result<Array> select_axis(const Array& x0, const Array& y0, uint64_t axis, uint64_t rank, int64_t origin,
                          const NearInt& near, Span span) {
  const size_t r = y0.rank();
  // A rank of 0 skips the comparison of slots with axes.
  if (rank != 0 && rank != r)
    return fail(ErrorKind::Rank,
                std::to_string(rank) + " index slot(s) for an argument of rank " + std::to_string(r), span);
  // Refuses a scalar y as well, so y.shape[axis] below exists.
  if (axis >= r)
    return fail(ErrorKind::Rank,
                "axis " + std::to_string(axis) + " does not exist on an argument of rank " + std::to_string(r), span);
  const Array x = x0.densified().to_row_major();
  auto v = x.to_i64_vec_near(near);
  if (!v) return not_integer(span);
  const Array y = y0.densified().to_row_major();
  const Dim n = y.shape[axis];
  std::vector<uint64_t> picks;
  picks.reserve(v->size());
  for (int64_t e : *v) {
    const __int128 q = static_cast<__int128>(e) - origin;
    if (q < 0 || q >= static_cast<__int128>(n))
      return fail(ErrorKind::Domain,
                  "index " + std::to_string(e) + " is out of range: axis " + std::to_string(axis) + " has " +
                      std::to_string(n) + " items",
                  span);
    picks.push_back(static_cast<uint64_t>(q));
  }
  // x's shape takes the place of the axis: y of shape 2 3 4 indexed on axis 1 by 5 positions gives
  // 2 5 4.
  std::vector<Dim> shape(y.shape.begin(), y.shape.begin() + static_cast<ptrdiff_t>(axis));
  shape.insert(shape.end(), x.shape.begin(), x.shape.end());
  shape.insert(shape.end(), y.shape.begin() + static_cast<ptrdiff_t>(axis) + 1, y.shape.end());
  RR_TRY(size_t total, limits::elements(shape, span));
  // y is seen as outer blocks of n runs of inner atoms, and each pick copies one run. For shape 2
  // 3 on axis 1, inner is 1, and block 1 with pick 2 reads atom 1 * 3 + 2 = 5.
  size_t outer = 1, inner = 1;
  for (size_t k = 0; k < axis; ++k) outer *= y.shape[k];
  for (size_t k = axis + 1; k < r; ++k) inner *= y.shape[k];
  Data out = visit_buf(y.data, [&](const auto& b) -> Data {
    using T = typename std::decay_t<decltype(b)>::value_type;
    std::span<const T> s = b.as_slice();
    Vec<T> o = make_vec<T>(total);
    T* w = o.data();
    // The test of total skips the walk for an empty result, where outer and picks may still be
    // large.
    for (size_t i = 0; i < outer && total; ++i)
      for (uint64_t t : picks) {
        copy::copy_n(s.data() + (i * n + t) * inner, inner, w);
        w += inner;
      }
    return copy::data_of(std::move(o));
  });
  return Array::make(Shape(std::span<const Dim>(shape)), std::move(out));
}

Result<Array> partition_enclose(const Array& x0, const Array& y0, const NearInt& near, Span span) {
  if (y0.rank() == 0) return fail(ErrorKind::Rank, "partitioned enclose needs an array to partition", span);
  const Array y = y0.densified().to_row_major();
  const Array x = x0.densified().to_row_major();
  const size_t q = y.shape.back();
  std::vector<Dim> lead(y.shape.begin(), y.shape.end() - 1);
  // Catches an argument with no rows as well as one with empty rows. The result has no pieces
  // along its last axis, and x is not examined.
  if (y.rank() >= 2 && y.count() < std::max<size_t>(q, 1)) {
    lead.push_back(0);
    return Array::make(Shape(std::span<const Dim>(lead)), Data::empty(DType::Box));
  }
  // Answered before flag_partition converts x, so the element type of an empty x does not matter
  // here.
  if (x.count() == 0 && q == 0) return Array::make(Shape::list(0), Data::empty(DType::Box));
  RR_TRY(const Pieces pieces, flag_partition(x, q, near, span));
  // Every row has the pieces of the one flag list, each a view of y.
  const size_t rows = q ? y.count() / q : 1;
  Vec<Array> boxes;
  // No more boxes than y has atoms, because a flag piece is never empty.
  boxes.reserve(rows * pieces.size());
  for (size_t i = 0; i < rows; ++i) {
    RR_CHECK(poll_interrupt());
    // For rows of 5 and pieces (0,2) and (3,2), row 1's second box is the slice from 8 to 10.
    for (auto [s, len] : pieces)
      boxes.push_back(Array::make(Shape::list(len), y.data.slice(i * q + s, i * q + s + len)));
  }
  lead.push_back(pieces.size());
  return Array::from_vec<Array>(std::move(boxes), Shape(std::span<const Dim>(lead)));
}

// Each piece cuts all rows at once, so the result is a list with one box per piece, where
// partition_enclose makes a box per row and piece.
Result<Array> partition_counts(const Array& x0, const Array& y0, const NearInt& near, Span span) {
  if (y0.rank() == 0) return fail(ErrorKind::Rank, "partitioned enclose needs an array to partition", span);
  RR_TRY(const Pieces pieces, count_partition(x0.densified().to_row_major(), y0.shape.back(), near, span));
  const Array y = y0.densified().to_row_major();
  const size_t n = y.shape.back();
  // When n is 0 the division is avoided, and no piece can exist to use rows.
  const size_t rows = n ? y.count() / n : 0;
  Vec<Array> boxes;
  boxes.reserve(pieces.size());
  for (auto [s, len] : pieces) boxes.push_back(piece(y, rows, n, s, len));
  return Array::from_vec<Array>(std::move(boxes));
}

// Gives just the (start, length) pairs, without building boxes. None covers a y that is not a
// list, an empty y, a failed check and a partition with no pieces alike; the error itself is
// dropped, which is why an empty Span is enough.
std::optional<Pieces> partition_list_pieces(const Array& x0, const Array& y, bool counts, const NearInt& near) {
  if (y.rank() != 1 || y.shape[0] == 0) return std::nullopt;
  const Array x = x0.densified().to_row_major();
  auto p = counts ? count_partition(x, y.shape[0], near, Span{}) : flag_partition(x, y.shape[0], near, Span{});
  if (!p || p->empty()) return std::nullopt;
  return std::move(*p);
}


}  // namespace rarare::verb
