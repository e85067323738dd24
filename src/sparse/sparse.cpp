// The dense form of a sparse array.
#include "sparse/sparse.h"

#include "array/array.h"

namespace rarare {

namespace {

std::string dims_debug(const std::vector<uint64_t>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(v[i]);
  }
  out += ']';
  return out;
}

}  // namespace

std::string Sparse::debug() const {
  return "Sparse { axes: " + dims_debug(axes) + ", indices: " + dims_debug(indices) +
         ", fill: " + fill.debug() + ", entries: " + std::to_string(entries) + " }";
}

namespace sparse {

// Fills the whole result first, then writes the stored cells over it. For shape 2 3 with axis 0
// sparse, index row 1 and data 0 5 0, the base is 1 * 3 = 3 and the offsets are 0 1 2, so
// positions 3 to 5 are written.
Array densify(const Array& a, const Sparse& s) {
  const Shape& shape = a.shape;
  const size_t r = shape.rank();
  const size_t k = s.axes.size();
  const Dim n = shape.count();

  std::vector<Dim> stride(r, 1);
  for (size_t i = r; i-- > 1;) stride[i - 1] = stride[i] * shape[i];

  // Dense axes and the offsets of a cell's elements relative to its first.
  std::vector<size_t> dense;
  // One pass over both lists, which works only because s.axes is strictly ascending.
  for (size_t ax = 0, j = 0; ax < r; ++ax) {
    if (j < k && s.axes[j] == ax) ++j;
    else dense.push_back(ax);
  }
  Dim c = 1;
  for (size_t ax : dense) c *= shape[ax];
  std::vector<Dim> offsets;
  offsets.reserve(c);
  if (c > 0) {
    std::vector<Dim> ctr(dense.size(), 0);
    Dim off = 0;
    for (Dim p = 0; p < c; ++p) {
      offsets.push_back(off);
      for (size_t j = dense.size(); j-- > 0;) {
        size_t ax = dense[j];
        if (++ctr[j] < shape[ax]) {
          off += stride[ax];
          break;
        }
        // The counter has just reached the axis length, so length - 1 steps were added and are
        // taken back: length 3 at stride 4 subtracts 8.
        off -= stride[ax] * (ctr[j] - 1);
        ctr[j] = 0;
      }
    }
  }

  Data out = visit_buf(a.data, [&](const auto& b) {
    using B = std::decay_t<decltype(b)>;
    using T = typename B::value_type;
    T fill{};
    // A fill that is empty or of another type than the data gives way to the type's zero.
    if (const B* fb = std::get_if<B>(&s.fill); fb && fb->len() > 0) {
      fill = fb->as_slice()[0];
    } else {
      fill = Data::fill_of(dtype_of<T>).template as_span<T>()[0];
    }
    Vec<T> v;
    v.reserve(n);
    for (Dim i = 0; i < n; ++i) v.push_back(fill);
    std::span<const T> stored = b.as_slice();
    for (uint64_t e = 0; e < s.entries; ++e) {
      Dim base = 0;
      // Where `indices` is too short, the absent coordinates count as 0.
      for (size_t j = 0; j < k && e * k + j < s.indices.size(); ++j) base += s.indices[e * k + j] * stride[s.axes[j]];
      for (Dim i = 0; i < c; ++i) {
        Dim src = e * c + i;
        Dim dst = base + offsets[i];
        // A malformed form must not write out of bounds.
        if (src < stored.size() && dst < n) v[dst] = stored[src];
      }
    }
    return Data(B::from_vec(std::move(v)));
  });
  return Array::make(shape, std::move(out));
}

}  // namespace sparse

}  // namespace rarare
