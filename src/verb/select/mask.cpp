// Mask choose, x ⊢[m] y: position by position, y's element under a 1 and
// x's under a 0; a mixed or nested pick is held boxed, simple scalars are
// framed into one array of the widest numeric type.
#include <string>

#include "verb/core/assemble.h"
#include "verb/core/rank.h"
#include "verb/order/order.h"
#include "verb/select/select.h"

namespace rarare::verb {

Result<Array> choose(const Array& m0, const Array& x0, const Array& y0, Span span) {
  const Array m = m0.densified().to_row_major();
  auto mv = m.to_i64_vec();
  bool ok = mv.has_value();
  if (ok)
    for (int64_t b : *mv)
      if (b != 0 && b != 1) ok = false;
  if (!ok) return fail(ErrorKind::Domain, "⊢[m] selects with a mask of 0s and 1s", span);
  const Array x = x0.densified().to_row_major();
  const Array y = y0.densified().to_row_major();
  const Array* first = nullptr;
  for (const Array* a : {&m, &x, &y}) {
    if (a->rank() == 0) continue;
    if (!first) {
      first = a;
      continue;
    }
    if (a->shape != first->shape)
      return fail(first->rank() == 1 && a->rank() == 1 ? ErrorKind::Length : ErrorKind::Shape,
                  "⊢[m] selects between arguments that do not agree: " + show_shape(first->shape.span()) + " and " +
                      show_shape(a->shape.span()),
                  span);
  }
  const Shape shape = first ? first->shape : Shape();
  const size_t n = shape.count();
  std::vector<Array> picked;
  picked.reserve(n);
  bool boxed = false;
  int kind = -1;
  for (size_t p = 0; p < n; ++p) {
    const int64_t b = (*mv)[m.rank() == 0 ? 0 : p];
    const Array& src = b ? y : x;
    Array e = atom_array(src.data, src.rank() == 0 ? 0 : p);
    if (e.rank() != 0 || e.dtype() == DType::Box) boxed = true;
    const int k = is_numeric(e.dtype()) ? 0 : 1 + int(e.dtype());
    if (kind >= 0 && k != kind) boxed = true;
    kind = k;
    picked.push_back(std::move(e));
  }
  if (boxed) {
    Vec<Array> out(picked.begin(), picked.end());
    return Array::from_vec<Array>(std::move(out), shape);
  }
  return assemble(shape.span(), std::move(picked), span);
}

}  // namespace rarare::verb
