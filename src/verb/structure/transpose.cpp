// The transposes: monadic (a flipped layout over the same buffer), J's and APL's dyadic transposes,
// axis permutation and moving the last axis back.
//
// permute_axes, in order: a column-major argument is read as the row-major
// array of its reversed shape (no conversion); result axes that stay
// neighbours in the source are merged and unit axes dropped; then the
// identity shares the buffer, a permutation that keeps the last axis copies
// whole rows, one that swaps the last two (merged) axes runs a cache-blocked
// tile transpose, and anything else a strided gather. Diagonals (repeated
// positions in transpose_to) are strided gathers too. Plain element types
// fill in parallel blocks.
#include <algorithm>

#include "verb/core/rank.h"
#include "verb/structure/structure.h"
#include "verb/structure/gather.h"

namespace rarare::verb {

namespace {

constexpr size_t kTile = 32;

// out[a × B + b] = src[base(a) + b × s] over `outer` matrices of A × B, each
// matrix's base at obase(m), its row a starting at obase(m) + a (the source
// runs along a). Tiles of kTile × kTile keep both sides in cache.
template <class T, class OBase>
Vec<T> tiled(std::span<const T> src, size_t outer, size_t a_len, size_t b_len, int64_t s, OBase&& obase) {
  return copy::build_rows<T>(outer * a_len, b_len, [&](size_t first_row, std::span<T> block) {
    const size_t rows = block.size() / b_len;
    size_t r = 0;
    while (r < rows) {
      const size_t row = first_row + r;
      const size_t m = row / a_len, a0 = row % a_len;
      // A tile of rows within one matrix.
      const size_t tr = std::min({kTile, a_len - a0, rows - r});
      const T* base = src.data() + obase(m) + static_cast<int64_t>(a0);
      T* out = block.data() + r * b_len;
      for (size_t b0 = 0; b0 < b_len; b0 += kTile) {
        const size_t tb = std::min(kTile, b_len - b0);
        for (size_t i = 0; i < tr; ++i) {
          const T* p = base + static_cast<int64_t>(i) + static_cast<int64_t>(b0) * s;
          T* o = out + i * b_len + b0;
          for (size_t j = 0; j < tb; ++j, p += s) o[j] = *p;
        }
      }
      r += tr;
    }
  });
}

// The elements of row-major data of shape d under result lengths/steps
// (steps in units of d's strides), merged and dispatched as in the outline.
Data permuted(const Data& data, std::vector<Dim> lens, std::vector<int64_t> steps) {
  // Drop unit axes, merge neighbours that are neighbours in the source.
  std::vector<Dim> ml;
  std::vector<int64_t> ms;
  for (size_t j = 0; j < lens.size(); ++j) {
    if (lens[j] == 1) continue;
    if (!ml.empty() && ms.back() == steps[j] * static_cast<int64_t>(lens[j])) {
      ml.back() *= lens[j];
      ms.back() = steps[j];
      continue;
    }
    ml.push_back(lens[j]);
    ms.push_back(steps[j]);
  }
  const size_t g = ml.size();
  if (g == 0 || (g == 1 && ms[0] == 1)) return data;
  return visit_buf(data, [&](const auto& b) -> Data {
    using T = typename std::decay_t<decltype(b)>::value_type;
    std::span<const T> src = b.as_slice();
    if (g >= 2 && ms[g - 2] == 1) {
      std::vector<Dim> ol(ml.begin(), ml.end() - 2);
      std::vector<int64_t> os(ms.begin(), ms.end() - 2);
      size_t outer = 1;
      for (Dim d : ol) outer *= d;
      auto obase = [&](size_t m) {
        int64_t off = 0;
        for (size_t k = ol.size(); k-- > 0;) {
          off += static_cast<int64_t>(m % ol[k]) * os[k];
          m /= ol[k];
        }
        return off;
      };
      return copy::data_of(tiled<T>(src, outer, ml[g - 2], ml[g - 1], ms[g - 1], obase));
    }
    return copy::data_of(copy::gather<T>(src, ml, ms));
  });
}

Error outside(int64_t v, size_t r, Span span) {
  return Error(ErrorKind::Domain,
               "axis " + std::to_string(v) + " is outside a rank-" + std::to_string(r) + " value", span);
}

}  // namespace

Array transpose_axes(const Array& y) {
  if (y.rank() < 2) return y;
  std::vector<Dim> rev(y.shape.begin(), y.shape.end());
  std::reverse(rev.begin(), rev.end());
  Array r = Array::make(Shape(std::span<const Dim>(rev)), y.data);
  r.layout = y.layout == Layout::RowMajor ? Layout::ColMajor : Layout::RowMajor;
  return r;
}

Array permute_axes(const Array& y0, std::span<const size_t> perm) {
  const Array y = y0.densified();
  const size_t r = y.rank();
  // A column-major array is the row-major array of its reversed shape.
  const bool col = y.layout == Layout::ColMajor && r >= 2;
  std::vector<Dim> d(y.shape.begin(), y.shape.end());
  if (col) std::reverse(d.begin(), d.end());
  const std::vector<uint64_t> st = strides(d);
  std::vector<Dim> lens(r);
  std::vector<int64_t> steps(r);
  for (size_t j = 0; j < r; ++j) {
    const size_t src_axis = col ? r - 1 - perm[j] : perm[j];
    lens[j] = d[src_axis];
    steps[j] = static_cast<int64_t>(st[src_axis]);
  }
  Shape s{std::span<const Dim>(lens)};
  if (s.count() == 0) return Array::make(std::move(s), Data::empty(y.dtype()));
  return Array::make(std::move(s), permuted(y.data, std::move(lens), std::move(steps)));
}

Array back_to_axis(const Array& y, size_t k) {
  const size_t r = y.rank();
  if (r < 2 || k == r - 1) return y;
  std::vector<size_t> perm(r);
  for (size_t i = 0; i < r; ++i) perm[i] = i < k ? i : i == k ? r - 1 : i - 1;
  return permute_axes(y, perm);
}

Result<Array> transpose_to(const Array& y0, std::span<const size_t> positions, Span span) {
  const size_t r = positions.size();
  size_t g = 0;
  for (size_t p : positions) g = std::max(g, p + 1);
  constexpr Dim kUnset = ~Dim{0};
  std::vector<Dim> lens(g, kUnset);
  for (size_t i = 0; i < r; ++i) lens[positions[i]] = std::min(lens[positions[i]], y0.shape[i]);
  if (std::find(lens.begin(), lens.end(), kUnset) != lens.end())
    return fail(ErrorKind::Domain, "a transpose must name every axis of the result", span);
  if (g == r) {
    // Every result axis named once: a permutation.
    std::vector<size_t> perm(r);
    for (size_t i = 0; i < r; ++i) perm[positions[i]] = i;
    return permute_axes(y0, perm);
  }
  const Array y = y0.densified().to_row_major();
  const std::vector<uint64_t> st = strides(y.shape);
  std::vector<int64_t> steps(g, 0);
  for (size_t i = 0; i < r; ++i) steps[positions[i]] += static_cast<int64_t>(st[i]);
  Shape s{std::span<const Dim>(lens)};
  if (s.count() == 0) return Array::make(std::move(s), Data::empty(y.dtype()));
  return Array::make(std::move(s), copy::gather_data(y.data, lens, steps));
}

Result<Array> transpose_apl(const Array& x, const Array& y, int64_t origin, const NearInt& near, Span span) {
  auto v = x.to_row_major().to_i64_vec_near(near);
  if (!v) return fail(ErrorKind::Domain, "a transpose is given whole numbers", span);
  const size_t r = y.rank();
  if (v->size() != r)
    return fail(ErrorKind::Length, std::to_string(v->size()) + " axes for a rank-" + std::to_string(r) + " value",
                span);
  std::vector<size_t> pos(r);
  for (size_t i = 0; i < r; ++i) {
    const __int128 a = static_cast<__int128>((*v)[i]) - origin;
    if (a < 0 || a >= static_cast<__int128>(r)) return fail(outside((*v)[i], r, span));
    pos[i] = static_cast<size_t>(a);
  }
  return transpose_to(y, pos, span);
}

Result<Array> transpose_j(const Array& x0, const Array& y, const NearInt& near, Span span) {
  const Array x = x0.densified().to_row_major();
  std::vector<Vec<int64_t>> groups;
  if (x.dtype() == DType::Box) {
    for (const Array& b : x.elems<Array>()) {
      auto v = b.densified().to_row_major().to_i64_vec_near(near);
      if (!v) return fail(ErrorKind::Domain, "a transpose is given whole numbers", span);
      groups.push_back(std::move(*v));
    }
  } else {
    auto v = x.to_i64_vec_near(near);
    if (!v) return fail(ErrorKind::Domain, "a transpose is given whole numbers", span);
    for (int64_t e : *v) groups.push_back(Vec<int64_t>{e});
  }
  const size_t r = y.rank();
  constexpr size_t kNone = ~size_t{0};
  std::vector<size_t> named(r, kNone);
  for (size_t gi = 0; gi < groups.size(); ++gi)
    for (int64_t v : groups[gi]) {
      const __int128 a = v < 0 ? static_cast<__int128>(v) + static_cast<__int128>(r) : static_cast<__int128>(v);
      if (a < 0 || a >= static_cast<__int128>(r)) return fail(outside(v, r, span));
      if (named[static_cast<size_t>(a)] != kNone)
        return fail(ErrorKind::Domain, "axis " + std::to_string(v) + " is named twice in a transpose", span);
      named[static_cast<size_t>(a)] = gi;
    }
  size_t u = 0;
  for (size_t a = 0; a < r; ++a) u += named[a] == kNone;
  std::vector<size_t> pos(r);
  for (size_t a = 0, next = 0; a < r; ++a) pos[a] = named[a] == kNone ? next++ : u + named[a];
  return transpose_to(y, pos, span);
}

}  // namespace rarare::verb
