// Nest, split and mixed arrays: the small facilities about boxes that APL's
// ⊆ and ↓ and its mix of mixed scalars need.
#include "verb/core/boxes.h"
#include "verb/select/select.h"

namespace rarare::verb {

namespace {

// The kind of an element type for mixing: numbers together, the rest alone.
int kind_of(DType t) { return is_numeric(t) ? 0 : 1 + int(t); }

}  // namespace

Array nest(const Array& y) {
  if (y.dtype() != DType::Box && y.rank() >= 1) return Array::boxed(y);
  return y;
}

Array split_items(const Array& y0) {
  if (y0.rank() == 0) return Array::boxed(y0);
  const Array y = y0.densified().to_row_major();
  const Dim len = y.shape.back();
  std::vector<Dim> frame(y.shape.begin(), y.shape.end() - 1);
  size_t cells = 1;
  for (Dim d : frame) cells *= d;
  Vec<Array> out;
  out.reserve(cells);
  for (size_t v = 0; v < cells; ++v) out.push_back(Array::make(Shape::list(len), y.data.slice(v * len, (v + 1) * len)));
  return Array::from_vec<Array>(std::move(out), Shape(std::span<const Dim>(frame)));
}

bool is_mixed_simple(const Array& y) {
  if (y.dtype() != DType::Box || y.count() < 2) return false;
  const Array d = y.densified();
  std::span<const Array> e = d.elems<Array>();
  int kind = -1;
  bool mixed = false;
  for (const Array& a : e) {
    if (a.rank() != 0 || a.dtype() == DType::Box) return false;
    const int k = kind_of(a.dtype());
    if (kind >= 0 && k != kind) mixed = true;
    kind = k;
  }
  return mixed;
}

std::optional<Array> mix_scalars(const Array& y) {
  if (y.dtype() != DType::Box || y.count() == 0) return std::nullopt;
  const Array d = y.densified().to_row_major();
  std::span<const Array> e = d.elems<Array>();
  bool boxed = false, simple = false;
  for (const Array& a : e) {
    if (a.rank() != 0) return std::nullopt;
    (a.dtype() == DType::Box ? boxed : simple) = true;
  }
  if (!boxed || !simple) return std::nullopt;
  // Each item is the element itself: a boxed scalar is held by its contents,
  // a simple scalar as it is.
  Vec<Array> out;
  out.reserve(e.size());
  for (const Array& a : e) out.push_back(a.dtype() == DType::Box ? open_cell(a) : a);
  return Array::from_vec<Array>(std::move(out), d.shape);
}

}  // namespace rarare::verb
