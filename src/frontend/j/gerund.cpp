// Gerund operands: the shape test of a gerund.
#include "frontend/j/gerund.h"

#include "frontend/j/build.h"

namespace rarare::frontend::j {

namespace {

bool holds_chars(const Array& a) { return a.dtype() == DType::Char; }

bool reads_as_rep(const Array& box) {
  if (holds_chars(box)) return true;
  if (box.dtype() != DType::Box || box.count() != 2) return false;
  Array parts = box.to_row_major();
  return holds_chars(parts.elems<Array>()[0]);
}

}  // namespace

bool is_gerund(const Array& a) {
  if (a.dtype() != DType::Box || a.count() == 0) return false;
  Array boxes = a.to_row_major();
  for (const Array& b : boxes.elems<Array>())
    if (!reads_as_rep(b)) return false;
  return true;
}

bool gerund_operand(const Frag& f, const Names& names) {
  if (f.as_verb()) return false;
  auto v = noun_in_scope(f, names);
  return v && v->count() >= 2 && is_gerund(*v);
}

}  // namespace rarare::frontend::j
