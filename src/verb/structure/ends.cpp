// Head, tail, behead and curtail: views of the end items; fill items for empty arguments.
#include "array/limits.h"
#include "verb/structure/structure.h"
#include "verb/structure/gather.h"

namespace rarare::verb {

namespace {

// c copies of the one element of `one`, as data of its type.
Data repeated(const Data& one, size_t c) {
  Data out = one;
  visit_buf(out, [&](auto& b) {
    using T = typename std::decay_t<decltype(b)>::value_type;
    const T x = b.as_slice()[0];
    b = Buf<T>::from_vec(Vec<T>(c, x));
  });
  return out;
}

// The item of an empty y made of fill elements: the lengths after the first,
// the element taken from `one`. The item may be far larger than y (which
// holds nothing), so its size is checked first.
Result<Array> fill_item(const Array& y, const Data& one, Span span) {
  std::span<const Dim> item(y.shape.begin() + 1, y.shape.end());
  RR_TRY(size_t c, limits::elements(item, span));
  return Array::make(Shape(item), repeated(one, c));
}

// Items [a, b) of y as a view.
Array items(const Array& y, size_t a, size_t b) {
  Shape s = y.shape;
  s.set(0, b - a);
  const size_t w = y.item_size();
  return Array::make(std::move(s), y.data.slice(a * w, b * w));
}

}  // namespace

Result<Array> head(const Array& y, const std::optional<FillAtom>& fill, Span span) {
  if (y.rank() == 0) return y;
  if (y.shape[0] > 0) return y.cell_at(1, 0);
  if (fill) return fill_item(y, fill->array().data, span);
  return fill_item(y, Data::fill_of(y.dtype()), span);
}

Result<Array> tail(const Array& y, Span span) {
  if (y.rank() == 0) return y;
  if (y.shape[0] > 0) return y.cell_at(1, y.shape[0] - 1);
  return fill_item(y, Data::fill_of(y.dtype()), span);
}

Array behead(const Array& y) {
  if (y.rank() == 0) return Array::empty(y.dtype());
  if (y.shape[0] == 0) return y;
  return items(y, 1, y.shape[0]);
}

Array curtail(const Array& y) {
  if (y.rank() == 0) return Array::empty(y.dtype());
  if (y.shape[0] == 0) return y;
  return items(y, 0, y.shape[0] - 1);
}

}  // namespace rarare::verb
