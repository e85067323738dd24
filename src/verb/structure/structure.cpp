// The structural primitives' settings record and the routing of their primitive-table rows.
#include "verb/structure/structure.h"

namespace rarare::verb {

// Gathers the language rules, tolerances, fill and error span into one record, then adapts each
// primitive to a uniform signature ending in that record. Each wrapper forwards the settings its
// primitive needs and returns the result unchanged, so checks and errors stay with the primitive.
// Where the two languages differ, the apl flag, sometimes negated, picks the behaviour.
StructCfg StructCfg::of(const ir::Rules& rules, const Tol& tol, const NearInt& near,
                        const std::optional<FillAtom>& fill, Span span) {
  StructCfg c;
  c.apl = rules.apl;
  c.origin = rules.index_origin;
  c.near = near;
  c.fill = fill;
  c.tol = tol;
  // Stored negated: per_axis is true exactly when the axis_counts rule is off.
  c.per_axis = !rules.axis_counts;
  c.by_rank = rules.where_rank;
  c.as_written = rules.axis_order;
  c.span = span;
  return c;
}

// Take gets its fill from here instead of the raw optional, since the choice also depends on apl.
TakeFill StructCfg::take_fill() const { return TakeFill::choose(fill, apl); }

Result<Array> transpose_monad(const Array& y, const StructCfg&) { return transpose_axes(y); }
Result<Array> catalogue_monad(const Array& y, const StructCfg& c) { return catalogue(y, c.span); }
Result<Array> raze_in_monad(const Array& y, const StructCfg& c) { return raze_in(y, c.tol, c.span); }
Result<Array> head_monad(const Array& y, const StructCfg& c) { return head(y, c.fill, c.span); }
Result<Array> behead_monad(const Array& y, const StructCfg&) { return behead(y); }
Result<Array> tail_monad(const Array& y, const StructCfg& c) { return tail(y, c.span); }
Result<Array> curtail_monad(const Array& y, const StructCfg&) { return curtail(y); }
Result<Array> reverse_monad(const Array& y, const StructCfg&) { return reverse(y); }
Result<Array> iota_j_monad(const Array& y, const StructCfg& c) { return iota_j(y, c.near, c.span); }
// The origin is the caller's argument, not c.origin; a row can thus fix its own index base
// whatever the rules say.
Result<Array> iota_apl_monad(const Array& y, int64_t origin, const StructCfg& c) {
  return iota_apl(y, origin, c.near, c.span);
}
Result<Array> indices_monad(const Array& y, int64_t origin, bool boxed_coords, const StructCfg& c) {
  return where_indices(y, origin, boxed_coords, c.by_rank, c.near, c.span);
}
Result<Array> indices_inverse_monad(const Array& y, const StructCfg& c) { return indices_inverse(y, c.near, c.span); }
Result<Array> steps_monad(const Array& y, const StructCfg& c) { return steps(y, c.span); }

// Outside APL the lengths count items of y, in APL its atoms: length 2 on a 3 by 4 table gives its
// first two rows, shape 2 4, or in APL its first two atoms.
Result<Array> reshape_dyad(const Array& x, const Array& y, const StructCfg& c) {
  return reshape(x, y, !c.apl, c.apl, c.fill, c.near, c.span);
}
Result<Array> take_dyad(const Array& x, const Array& y, const StructCfg& c) {
  return take(x, y, c.take_fill(), c.apl, c.per_axis, c.near, c.span);
}
Result<Array> drop_dyad(const Array& x, const Array& y, const StructCfg& c) {
  return drop_(x, y, c.apl, c.per_axis, c.near, c.span);
}
// Amounts here pair with the leading axes in order, whereas the APL form below turns one axis, the
// last or the first, by a single amount or one per row or item position.
Result<Array> rotate_dyad(const Array& x, const Array& y, const StructCfg& c) { return rotate(x, y, c.near, c.span); }
Result<Array> rotate_apl_dyad(const Array& x, const Array& y, bool last, const StructCfg& c) {
  return rotate_apl(x, y, last, c.near, c.span);
}
Result<Array> append_dyad(const Array& x, const Array& y, bool leading, const StructCfg& c) {
  return catenate_filled(x, y, leading, !c.apl, c.fill, c.span);
}
Result<Array> laminate_dyad(const Array& x, const Array& y, const StructCfg& c) {
  return laminate(x, y, c.fill, c.span);
}
Result<Array> copy_dyad(const Array& x, const Array& y, const StructCfg& c) {
  return copy_items(x, y, c.apl, c.fill, c.near, c.span);
}
Result<Array> transpose_j_dyad(const Array& x, const Array& y, const StructCfg& c) {
  return transpose_j(x, y, c.near, c.span);
}
// Unlike the J form, this passes the configured index origin, because APL numbers axes from it.
Result<Array> transpose_apl_dyad(const Array& x, const Array& y, const StructCfg& c) {
  return transpose_apl(x, y, c.origin, c.near, c.span);
}
Result<Array> shift_fill_dyad(const Array& x, const Array& y, const Array& fill, const StructCfg& c) {
  return shift_fill(x, y, fill, c.near, c.span);
}
// The missing left argument becomes -1, a shift by one towards the end: 1 2 3 with fill 0 gives 0
// 1 2. A scalar y has its one position vacated, so the result is the fill.
Result<Array> shift_fill_monad(const Array& y, const Array& fill, const StructCfg& c) {
  return shift_fill(Array::scalar_i64(-1), y, fill, c.near, c.span);
}

}  // namespace rarare::verb
