// Primitives that take their cell rank into their own loop.
//
// Routes, in the order tried:
// - a verb that only moves atoms, and whose left argument (if any) is the same
//   for every cell, is tried once on a cell of atom positions (1 ... n); what
//   it answers is the map every cell follows, and one gather builds the result;
// - rotation and selection with a left argument per cell, boxing of cells,
//   the tally and shape of cells, i. of each atom and the sort of each row
//   have loops of their own;
// - x u@v y over atoms, v a scalar function and u such a mover (m&$ among
//   them), runs v over the whole arguments and gathers by u's map of one atom;
// - J's execute of each character, every one a digit, reads the digits; of
//   the format of a non-negative integer atom ("."0@":), the atom's digits;
// - the hook (-: |.) of a list of exact atoms compares the list with itself
//   read backwards, in place;
// - APL's fold along the last axis takes the row folds of J's "1 form;
// - the tally of each box, and the tally, shape and rank of what each box
//   opens to (#&>, $&>, #@$&>), read the boxes' shapes;
// - a fold by a scalar function of each box's list (u/&>, u/@>, APL's f/¨)
//   reads the boxes' data in place, the typed folds of every box at once;
// - such a fold or the tally of each piece of a cut or partition (+/&> x <;.1 y,
//   +/¨ x⊂y) reads the pieces from y, without boxing them.
// A case with anything unusual (sparse, empty cells, an APL mixed or boxed
// argument, a result past the element ceiling) is declined.
#include "verb/core/cell_prims.h"

#include <algorithm>
#include <new>

#include "array/limits.h"
#include "par/interrupt.h"
#include "verb/core/apply.h"
#include "verb/core/boxes.h"
#include "verb/core/dyad_table.h"
#include "verb/cut/cut.h"
#include "verb/math/poly.h"
#include "verb/order/rows.h"
#include "verb/reduce/insert.h"
#include "verb/reduce/typed.h"
#include "verb/scalar/scalar.h"
#include "verb/select/axis.h"
#include "verb/structure/cells.h"
#include "verb/text/base.h"
#include "verb/text/execute.h"

namespace rarare::verb {

namespace {

using u128 = unsigned __int128;

// Cells made between two looks at Ctrl-C in the loops that build boxes.
constexpr uint64_t kPoll = uint64_t{1} << 16;

// The atoms of an array of these dimensions: 0 when any is 0, UINT64_MAX past
// the ceiling.
uint64_t count_of(std::span<const Dim> dims) {
  if (std::find(dims.begin(), dims.end(), Dim{0}) != dims.end()) return 0;
  u128 p = 1;
  for (Dim d : dims) {
    p *= d;
    if (p > limits::kCeiling) return UINT64_MAX;
  }
  return static_cast<uint64_t>(p);
}

std::vector<Dim> joined(std::span<const Dim> a, std::span<const Dim> b) {
  std::vector<Dim> out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

bool within_ceiling(uint64_t cells, uint64_t per_cell, uint64_t atoms = 1) {
  return u128(cells) * per_cell <= limits::kCeiling && u128(cells) * per_cell * atoms <= limits::kCeiling;
}

// The primitive a ranked dyad applies to its cells as they are: v itself or
// the operand of one rank.
const Prim* cell_prim(const Verb& v) {
  if (const Prim* p = v.as_prim()) return p;
  const auto* r = v.get_if<Verb::Rank>();
  return r && r->u ? r->u->as_prim() : nullptr;
}

bool plain_dense(const Array& a) { return !a.is_sparse() && a.layout == Layout::RowMajor; }

// The monads whose result only moves the atoms of their argument.
bool moves_atoms(MonadTag t) {
  switch (t) {
    case MonadTag::Reverse:
    case MonadTag::TransposeAxes:
    case MonadTag::Ravel:
    case MonadTag::RavelItems:
    case MonadTag::Head:
    case MonadTag::Behead:
    case MonadTag::Tail:
    case MonadTag::Curtail:
    case MonadTag::TableOf:
    case MonadTag::Itemize: return true;
    default: return false;
  }
}

// The dyads whose result moves the atoms of their right argument as the left
// argument says.
bool moves_atoms(DyadTag t) {
  switch (t) {
    case DyadTag::Reshape:
    case DyadTag::Take:
    case DyadTag::Drop:
    case DyadTag::Rotate:
    case DyadTag::RotateApl:
    case DyadTag::From:
    case DyadTag::Copy:
    case DyadTag::TransposeJ:
    case DyadTag::TransposeApl:
    case DyadTag::Squad:
    case DyadTag::Right: return true;
    default: return false;
  }
}

// A monad that only moves the atoms of its argument: a primitive of that
// kind, or m&v of a dyad that moves its right argument's atoms as m says,
// either under rank.
bool moves_cell_atoms(const Verb& v) {
  const Verb* w = &v;
  while (const auto* r = w->get_if<Verb::Rank>()) {
    if (!r->u) return false;
    w = r->u.get();
  }
  const Verb& u = *w;
  if (const Prim* p = u.as_prim()) return moves_atoms(p->monad.tag());
  const auto* b = u.get_if<Verb::BondLeft>();
  const Prim* p = b && b->v ? b->v->as_prim() : nullptr;
  return p && moves_atoms(p->dyad.tag());
}

// A cell of the given shape holding its atom positions, 1 ... n (0 is left
// for the fill an overtake would bring in).
Array positions(std::span<const Dim> cell, uint64_t n) {
  Vec<int64_t> v = make_vec_for_overwrite<int64_t>(n);
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<int64_t>(i + 1);
  return Array::from_vec<int64_t>(std::move(v), Shape(cell));
}

// The atom map of a trial on positions: every atom one of 1 ... n.
std::optional<Vec<int64_t>> atom_map(const Result<Array>& r, uint64_t n) {
  if (!r || r->dtype() != DType::I64 || !plain_dense(*r) || r->count() == 0) return std::nullopt;
  auto v = r->elems<int64_t>();
  Vec<int64_t> map = make_vec_for_overwrite<int64_t>(v.size());
  for (size_t j = 0; j < v.size(); ++j) {
    if (v[j] < 1 || static_cast<uint64_t>(v[j]) > n) return std::nullopt;
    map[j] = v[j] - 1;
  }
  return map;
}

// y's cells rearranged by the map a trial on positions gave.
std::optional<Array> gathered(const Result<Array>& trial, const Array& y, std::span<const Dim> frame, uint64_t cells,
                              uint64_t n, uint64_t repeat) {
  auto map = atom_map(trial, n);
  if (!map || !within_ceiling(cells, map->size())) return std::nullopt;
  Data d = gather_cells(y.data, cells, n, repeat, *map);
  return Array::make(Shape(joined(frame, trial->shape)), std::move(d));
}

// Integers of an argument, for the counts and indices read per cell.
std::optional<Vec<int64_t>> integers(const Array& a) {
  if (a.dtype() != DType::I64 && a.dtype() != DType::Bool) return std::nullopt;
  return a.to_i64_vec();
}

// ---- monads with loops of their own

std::optional<Array> boxed_cells(const Prim& p, size_t f, const Array& y, std::span<const Dim> frame, uint64_t cells,
                                 bool apl) {
  if (p.monad.enclose_mode() != EncloseMode::Always && f == y.rank()) return std::nullopt;
  if (apl && y.dtype() == DType::Box) return std::nullopt;
  if (f == y.rank()) return boxed_elements(y);
  Vec<Array> out;
  out.reserve(cells);
  for (uint64_t i = 0; i < cells; ++i) {
    if (i % kPoll == 0) par::check_interrupt();
    out.push_back(y.cell_at(f, i));
  }
  return Array::from_vec<Array>(std::move(out), Shape(frame));
}

std::optional<Array> count_lists_of(const Array& y, std::span<const Dim> frame) {
  auto c = integers(y);
  if (!c) return std::nullopt;
  uint64_t len = 0;
  for (int64_t k : *c) {
    const uint64_t a = k < 0 ? uint64_t{0} - static_cast<uint64_t>(k) : static_cast<uint64_t>(k);
    len = std::max(len, a);
  }
  if (len == 0 || !within_ceiling(c->size(), len)) return std::nullopt;
  std::vector<Dim> s(frame.begin(), frame.end());
  s.push_back(len);
  return Array::from_vec<int64_t>(count_lists(*c, len), Shape(s));
}

std::optional<Array> sorted_rows(const Verb::Commute& k, size_t f, const Array& y, std::span<const Dim> frame,
                                 uint64_t cells, bool apl) {
  const Prim* p = k.u ? k.u->as_prim() : nullptr;
  if (apl || !p || !p->dyad.is(DyadTag::GradeSelect) || p->ranks != kWholeRanks) return std::nullopt;
  if (y.rank() != f + 1 || y.shape.back() < 2) return std::nullopt;
  auto d = sort_rows(y.data, cells, y.shape.back(), p->dyad.down());
  if (!d) return std::nullopt;
  return Array::make(y.shape, std::move(*d));
}

}  // namespace

std::optional<Array> try_fold_rows(const Prim* ip, const Array& y, size_t f) {
  if (!ip || !ip->dyad.is(DyadTag::Scalar) || y.rank() != f + 1) return std::nullopt;
  const Dim n = y.shape.back();
  const Shape frame(std::span<const Dim>(y.shape.begin(), f));
  if (n == 1 && is_numeric(y.dtype())) {
    switch (ip->dyad.scalar_fn()) {
      case ScalarDyad::Add:
      case ScalarDyad::Sub:
      case ScalarDyad::Mul:
      case ScalarDyad::Min:
      case ScalarDyad::Max: return Array::make(frame, y.data);
      default: return std::nullopt;
    }
  }
  if (n < 2 || !plain_dense(y)) return std::nullopt;
  auto d = fold_runs_data(ip->dyad.scalar_fn(), y.data, y.count() / n, n);
  if (!d) return std::nullopt;
  return Array::make(frame, std::move(*d));
}

namespace {

// op/ of the contents of every box of y, lists of one type (the boxes of a
// partition or a cut), read in place: the simple array of y's shape that
// opening each box and folding it assembles. None for any other contents.
std::optional<Array> folded_boxes(ScalarDyad op, const Array& y, bool apl) {
  if (y.dtype() != DType::Box || !plain_dense(y) || y.count() == 0) return std::nullopt;
  auto boxes = y.elems<Array>();
  const DType t = boxes[0].dtype();
  std::vector<Piece> pieces(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Array& b = boxes[i];
    if (b.rank() != 1 || b.dtype() != t || !plain_dense(b)) return std::nullopt;
    pieces[i] = piece_at(b.data, 0, b.shape[0]);
  }
  auto d = fold_pieces(op, t, pieces, apl);
  if (!d) return std::nullopt;
  return Array::make(y.shape, std::move(*d));
}

// k of k&> and k@> (the verb applied to what > opens), else null.
const Verb* opened_by(const Verb& u) {
  const VerbPtr *k = nullptr, *v = nullptr;
  if (const auto* c = u.get_if<Verb::Compose>()) k = &c->u, v = &c->v;
  else if (const auto* a = u.get_if<Verb::Atop>()) k = &a->u, v = &a->v;
  const Prim* o = v && *v ? (*v)->as_prim() : nullptr;
  return o && o->monad.is(MonadTag::Open) && *k ? k->get() : nullptr;
}

// The verb u applies to each box of a list: k of J's k&> and k@> (at rank 0),
// or of APL's k¨. Null for any other u, and for J's under a fill setting.
const Verb* each_box_verb(const Verb& u, const Ctx& ctx) {
  if (const auto* e = u.get_if<Verb::Each>())
    return e->u && e->mode == EncloseMode::ExceptSimpleScalar ? e->u.get() : nullptr;
  const auto* r = u.get_if<Verb::Rank>();
  return r && r->u && r->ranks.r[0] == 0 && !ctx.cfg.fill ? opened_by(*r->u) : nullptr;
}

bool is_tally(const Verb& k) {
  const Prim* p = k.as_prim();
  return p && p->monad.is(MonadTag::Tally);
}

bool is_shape_of(const Verb& k) {
  const Prim* p = k.as_prim();
  return p && p->monad.is(MonadTag::ShapeOf);
}

// What a monad reads of its argument's shape alone: the tally, the shape, or
// the tally of the shape (#@$ and #@:$, the rank).
enum class ShapeRead { Tally, Shape, Rank };

std::optional<ShapeRead> shape_read(const Verb& k) {
  if (is_tally(k)) return ShapeRead::Tally;
  if (is_shape_of(k)) return ShapeRead::Shape;
  const Verb* w = &k;
  if (const auto* r = w->get_if<Verb::Rank>(); r && r->u && r->ranks.r[0] == kInfRank) w = r->u.get();
  const auto* a = w->get_if<Verb::Atop>();
  if (a && a->u && a->v && is_tally(*a->u) && is_shape_of(*a->v)) return ShapeRead::Rank;
  return std::nullopt;
}

// k of every box of y, for a k that reads only the shape of what it opens:
// the integers each box's contents give, assembled (shapes padded with 0).
std::optional<Array> box_shapes(ShapeRead k, const Array& y) {
  if (y.dtype() != DType::Box || y.count() == 0) return std::nullopt;
  auto boxes = y.elems<Array>();
  const size_t n = boxes.size();
  if (k != ShapeRead::Shape) {
    Vec<int64_t> t = make_vec_for_overwrite<int64_t>(n);
    for (size_t i = 0; i < n; ++i) {
      const Array& b = boxes[i];
      t[i] = k == ShapeRead::Rank ? int64_t(b.rank()) : b.rank() == 0 ? 1 : int64_t(b.shape[0]);
    }
    return Array::from_vec<int64_t>(std::move(t), y.shape);
  }
  size_t width = 0;
  for (const Array& b : boxes) width = std::max(width, b.rank());
  if (!within_ceiling(n, width)) return std::nullopt;
  Vec<int64_t> t = make_vec<int64_t>(n * width);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < boxes[i].rank(); ++j) t[i * width + j] = int64_t(boxes[i].shape[j]);
  std::vector<Dim> s(y.shape.begin(), y.shape.end());
  s.push_back(width);
  return Array::from_vec<int64_t>(std::move(t), Shape(s));
}

// The pieces of y that x v y boxes: J's <;.k with frets, APL's ⊂ and ⊆ of a list.
std::optional<Ranges> boxed_pieces(const Verb& v, const Array& x, const Array& y, Ctx& ctx) {
  if (const auto* c = v.get_if<Verb::Cut>()) {
    const Prim* b = c->u ? c->u->as_prim() : nullptr;
    if (!b || !b->monad.is(MonadTag::Enclose) || b->monad.enclose_mode() != EncloseMode::Always) return std::nullopt;
    return fret_ranges(x, y, c->kind);
  }
  const Prim* p = v.as_prim();
  if (!p || !ctx.cfg.is_apl() || ctx.axis) return std::nullopt;
  const bool counts = p->dyad.is(DyadTag::PartitionCounts);
  if (!counts && !p->dyad.is(DyadTag::PartitionEnclose)) return std::nullopt;
  auto pieces = partition_list_pieces(x, y, counts, ctx.cfg.count_rule());
  if (!pieces) return std::nullopt;
  Ranges out(pieces->size());
  for (size_t j = 0; j < out.size(); ++j) out[j] = {(*pieces)[j].first, (*pieces)[j].first + (*pieces)[j].second};
  return out;
}

// J's execute of each character of y: the digits' values, declined at any
// other character; Boolean when every digit is 0 or 1, as the cells assemble.
std::optional<Array> executed_digits(const Array& y) {
  if (y.dtype() != DType::Char) return std::nullopt;
  auto cs = y.elems<char32_t>();
  bool bits = true;
  for (char32_t c : cs) {
    if (c < U'0' || c > U'9') return std::nullopt;
    bits = bits && c <= U'1';
  }
  if (bits) {
    Vec<uint8_t> out = make_vec_for_overwrite<uint8_t>(cs.size());
    for (size_t i = 0; i < cs.size(); ++i) out[i] = uint8_t(cs[i] - U'0');
    return Array::make(y.shape, Data::from_vec<uint8_t>(std::move(out)));
  }
  Vec<int64_t> out = make_vec_for_overwrite<int64_t>(cs.size());
  for (size_t i = 0; i < cs.size(); ++i) out[i] = int64_t(cs[i] - U'0');
  return Array::make(y.shape, Data::from_vec<int64_t>(std::move(out)));
}

std::optional<Result<Array>> cells_monad(const Verb& u, size_t f, const Array& y, Ctx& ctx, Span span) {
  if (!plain_dense(y) || f == 0 || f > y.rank() || ctx.cfg.fill) return std::nullopt;
  // u/@> and u/&> over boxes: the fold of each box's contents; #&>, $&>
  // and #@$&> read their shapes.
  if (f == y.rank())
    if (const Verb* k = opened_by(u)) {
      if (auto op = scalar_fold_op(through_list_ranks(*k))) return folded_boxes(*op, y, ctx.cfg.is_apl());
      if (auto read = shape_read(*k); read && !ctx.cfg.is_apl()) return box_shapes(*read, y);
    }
  std::span<const Dim> frame(y.shape.begin(), f);
  std::span<const Dim> cell(y.shape.begin() + f, y.shape.end());
  const uint64_t cells = count_of(frame), n = count_of(cell);
  if (cells == 0 || n == UINT64_MAX) return std::nullopt;
  // The first cell's answer for all: u reads only the cell's shape, or folds
  // cells that are all alike (empty) with a primitive. The frame may pass the
  // ceiling when the cells are empty.
  // Short of memory for the whole answer, the loop would be short of it too,
  // after a pass over every cell.
  auto first_for_all = [&]() -> std::optional<Result<Array>> {
    try {
      auto r = u.monad(y.cell_at(f, 0), ctx, span);
      if (!r || !plain_dense(*r)) return std::nullopt;
      const std::vector<Dim> shape = joined(frame, r->shape);
      if (r->count() == 0) return Array::make(Shape(std::span<const Dim>(shape)), Data::empty(r->dtype()));
      // Every cell gives this answer, so the loop could only end at the ceiling.
      if (!within_ceiling(cells, r->count())) {
        auto total = limits::elements(shape, span);
        if (!total) return fail(std::move(total).error());
        return std::nullopt;
      }
      Vec<int64_t> map = make_vec_for_overwrite<int64_t>(r->count());
      for (size_t j = 0; j < map.size(); ++j) map[j] = static_cast<int64_t>(j);
      Data d = gather_cells(r->data, cells, r->count(), cells, map);
      return Array::make(Shape(std::span<const Dim>(shape)), std::move(d));
    } catch (const std::bad_alloc&) {
      return fail(ErrorKind::Limit, "not enough memory for this operation", span);
    }
  };
  if (n == 0) {
    const auto* nw = u.get_if<Verb::NWise>();
    const auto* red = u.get_if<Verb::Reduce>();
    const Verb* k = nw ? nw->u.get() : red ? red->u.get() : nullptr;
    if (k && k->as_prim()) return first_for_all();
    return std::nullopt;
  }
  if (cells == UINT64_MAX) return std::nullopt;
  const bool apl = ctx.cfg.is_apl();
  // APL's fold along the last axis, as the row folds of J's "1 form.
  if (const auto* k = u.get_if<Verb::NWise>()) return try_fold_rows(k->u ? k->u->as_prim() : nullptr, y, f);
  if (const auto* k = u.get_if<Verb::Commute>()) return sorted_rows(*k, f, y, frame, cells, apl);
  if (moves_cell_atoms(u)) {
    if (apl && y.dtype() == DType::Box) return std::nullopt;
    return gathered(u.monad(positions(cell, n), ctx, span), y, frame, cells, n, 1);
  }
  const Prim* p = u.as_prim();
  if (!p) return std::nullopt;
  const MonadTag t = p->monad.tag();
  switch (t) {
    case MonadTag::Tally:
    case MonadTag::ShapeOf: return first_for_all();
    case MonadTag::Enclose: return boxed_cells(*p, f, y, frame, cells, apl);
    case MonadTag::Execute: return f == y.rank() && !p->monad.apl() ? executed_digits(y) : std::nullopt;
    case MonadTag::IotaJ: return f == y.rank() && !apl ? count_lists_of(y, frame) : std::nullopt;
    case MonadTag::GradeUp:
    case MonadTag::GradeDown:
      return grade_rows(y, f, t == MonadTag::GradeDown, p->monad.origin(),
                        SearchCfg::from_rules(ctx.cfg.rules, ctx.cfg.tol));
    case MonadTag::DecodeBits:
      return f + 1 == y.rank() && !apl ? decode_rows(nullptr, y, ctx.cfg.tol.by_smaller, ctx.cfg.tol.nan_wins)
                                       : std::nullopt;
    default: return std::nullopt;
  }
}

// ---- dyads with a left argument per cell

// x u@v y over atoms, v a scalar function and u a monad that moves atoms: v
// over the whole arguments, then u's map of one atom for every result. The
// map is tried first and v must succeed, so any error comes from the cells;
// a shortage is the error, as the gathered result is the one the cell loop
// would have to make.
std::optional<Result<Array>> atop_of_scalar(const Verb& v, const Array& x, const Array& y, size_t lfl, size_t rfl,
                                            const Agreement& ag, Ctx& ctx, Span span) try {
  const auto* r = v.get_if<Verb::Rank>();
  const auto* a = r && r->u ? r->u->get_if<Verb::Atop>() : nullptr;
  if (!a || !a->u || !a->v || lfl != x.rank() || rfl != y.rank()) return std::nullopt;
  const auto f = a->v->scalar_dyad_through_ranks();
  if (!f || !moves_cell_atoms(*a->u)) return std::nullopt;
  Result<Array> trial = a->u->monad(positions({}, 1), ctx, span);
  auto map = atom_map(trial, 1);
  if (!map || !within_ceiling(ag.cells, map->size())) return std::nullopt;
  auto z = scalar_dyad(*f, x, y, ctx.cfg.scalar_cfg(), span);
  // A result that cannot be had for the frame alone cannot be had cell by cell.
  if (!z && map->size() != 0 && trial_refused(z.error())) return fail(std::move(z).error());
  if (!z || !plain_dense(*z) || z->count() != ag.cells) return std::nullopt;
  if (ctx.cfg.is_apl() && z->dtype() == DType::Box) return std::nullopt;
  Data d = gather_cells(z->data, ag.cells, 1, 1, *map);
  return Array::make(Shape(joined(ag.frame, trial->shape)), std::move(d));
} catch (const std::bad_alloc&) {
  return fail(ErrorKind::Limit, "not enough memory for this operation", span);
}

// Declines, or gives a shortage the cell loop would meet too.
std::optional<Result<Array>> cells_dyad(const Verb& v, const Array& x, const Array& y, size_t lfl, size_t rfl,
                                        const Agreement& ag, Ctx& ctx, Span span) {
  if (!plain_dense(x) || !plain_dense(y) || ctx.cfg.fill) return std::nullopt;
  const Prim* p = v.prim_through_ranks();
  if (!p) return atop_of_scalar(v, x, y, lfl, rfl, ag, ctx, span);
  const Prim* q = cell_prim(v);
  const bool apl = ctx.cfg.is_apl();
  if (apl && (y.dtype() == DType::Box || x.dtype() == DType::Box)) return std::nullopt;
  std::span<const Dim> ycell(y.shape.begin() + rfl, y.shape.end());
  const uint64_t n = count_of(ycell);
  if (n == 0 || n == UINT64_MAX || ag.cells == UINT64_MAX) return std::nullopt;
  const DyadTag t = p->dyad.tag();
  if (lfl == 0 && moves_atoms(t))
    return gathered(dyad_cell(v, x, positions(ycell, n), ctx, span), y, ag.frame, ag.cells, n, ag.right_repeat);
  if (ctx.axis || q != p) return std::nullopt;
  // One radix or coefficient list for every row or atom.
  if (!apl && lfl == 0) {
    if (t == DyadTag::Decode && ycell.size() == 1) return decode_rows(&x, y, ctx.cfg.tol.by_smaller, ctx.cfg.tol.nan_wins);
    if (t == DyadTag::Encode && ycell.empty()) return encode_atoms(x, y);
    if (t == DyadTag::PolyEval && ycell.empty()) return poly_atoms(x, y);
  }
  std::span<const Dim> xcell(x.shape.begin() + lfl, x.shape.end());
  if ((t == DyadTag::AppendLeading || t == DyadTag::AppendLast) && xcell.size() <= 1 && ycell.size() <= 1) {
    const uint64_t a = count_of(xcell);
    if (a == 0 || a == UINT64_MAX || !within_ceiling(ag.cells, a + n)) return std::nullopt;
    // Numbers of two types meet in the wider one, as the append itself converts them.
    std::optional<Data> xw, yw;
    if (x.dtype() != y.dtype()) {
      const auto w = promote(x.dtype(), y.dtype());
      if (!w || !is_numeric(x.dtype()) || !is_numeric(y.dtype())) return std::nullopt;
      xw = x.dtype() == *w ? x.data : x.data.cast(*w);
      yw = y.dtype() == *w ? y.data : y.data.cast(*w);
      if (!xw || !yw) return std::nullopt;
    }
    Data d = append_cells(xw ? *xw : x.data, yw ? *yw : y.data, ag.cells, a, n, ag.left_repeat, ag.right_repeat);
    std::vector<Dim> s(ag.frame.begin(), ag.frame.end());
    s.push_back(a + n);
    return Array::make(Shape(s), std::move(d));
  }
  if (lfl == 0 || ycell.empty()) return std::nullopt;
  const uint64_t items = ycell[0], s = n / items;
  const bool rotate = t == DyadTag::Rotate || (t == DyadTag::RotateApl && (!p->dyad.last() || ycell.size() == 1));
  if (rotate && xcell.empty()) {
    auto k = integers(x);
    if (!k) return std::nullopt;
    Data d = rotate_cells(y.data, ag.cells, items, s, ag.right_repeat, *k, ag.left_repeat);
    return Array::make(Shape(joined(ag.frame, ycell)), std::move(d));
  }
  if ((t == DyadTag::Take || t == DyadTag::Drop) && xcell.empty() && y.dtype() != DType::Box) {
    auto k = integers(x);
    if (!k) return std::nullopt;
    const bool drop = t == DyadTag::Drop;
    uint64_t len = 0;
    for (int64_t c : *k) {
      const uint64_t mag = c < 0 ? uint64_t{0} - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
      len = std::max(len, drop ? (mag >= items ? 0 : items - mag) : mag);
    }
    if (len == 0 || !within_ceiling(ag.cells, len, s)) return std::nullopt;
    Data d = take_cells(y.data, ag.cells, items, s, ag.right_repeat, *k, ag.left_repeat, drop, len);
    std::vector<Dim> shape = joined(ag.frame, ycell);
    shape[ag.frame.size()] = len;
    return Array::make(Shape(shape), std::move(d));
  }
  if (t == DyadTag::From && !apl) {
    const uint64_t m = count_of(xcell);
    auto idx = integers(x);
    if (!idx || m == 0 || m == UINT64_MAX || !within_ceiling(ag.cells, m, s)) return std::nullopt;
    const int64_t len = static_cast<int64_t>(items);
    for (int64_t& i : *idx) {
      if (i < -len || i >= len) return std::nullopt;
      if (i < 0) i += len;
    }
    Data d = select_cells(y.data, ag.cells, items, s, ag.right_repeat, *idx, m, ag.left_repeat);
    return Array::make(Shape(joined(joined(ag.frame, xcell), ycell.subspan(1))), std::move(d));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Array> try_digits_of_atom(const Verb& u, const Verb& v, const Array& y, const Ctx& ctx) {
  if (y.rank() != 0 || y.is_sparse() || !fast_routes()) return std::nullopt;
  const DType t = y.dtype();
  if (t != DType::I64 && t != DType::Bool) return std::nullopt;
  const Prim* fm = v.prim_through_ranks();
  const auto* r = u.get_if<Verb::Rank>();
  const Prim* ex = r && r->u ? r->u->as_prim() : nullptr;
  if (!fm || !fm->monad.is(MonadTag::Format) || !ex || !ex->monad.is(MonadTag::Execute) || ex->monad.apl() ||
      effective_rank(r->ranks.r[0], 1) != 0 || ctx.cfg.fill || *ctx.env->nesting_count() >= kMaxNesting)
    return std::nullopt;
  int64_t x = t == DType::I64 ? y.data.as_span<int64_t>()[0] : int64_t{y.data.as_span<uint8_t>()[0]};
  if (x < 0) return std::nullopt;
  uint8_t digits[20];
  size_t n = 0;
  bool bits = true;
  do {
    digits[n] = static_cast<uint8_t>(x % 10);
    bits = bits && digits[n] <= 1;
    ++n;
    x /= 10;
  } while (x != 0);
  std::reverse(digits, digits + n);
  if (bits) return Array::make(Shape::list(n), Data(Buf<uint8_t>::inline_of(std::span<const uint8_t>(digits, n))));
  Vec<int64_t> out = make_vec_for_overwrite<int64_t>(n);
  for (size_t i = 0; i < n; ++i) out[i] = digits[i];
  return Array::from_vec<int64_t>(std::move(out));
}

namespace {

template <class T>
bool reads_same_reversed(std::span<const T> v) {
  for (size_t i = 0, j = v.size(); i + 1 < j; ++i, --j) {
    if (i % kPoll == kPoll - 1) par::check_interrupt();
    if (v[i] != v[j - 1]) return false;
  }
  return true;
}

}  // namespace

std::optional<Array> try_matches_own_reverse(const Verb& f, const Verb& g, const Array& y, const Ctx& ctx) {
  if (y.rank() != 1 || !plain_dense(y) || !fast_routes() || ctx.cfg.is_apl()) return std::nullopt;
  const Prim* m = f.as_prim();
  const Prim* r = g.as_prim();
  if (!m || !r || !m->dyad.is(DyadTag::Match) || !r->monad.is(MonadTag::Reverse) ||
      effective_rank(r->ranks[0], 1) != 1 || effective_rank(m->ranks[1], 1) != 1 ||
      effective_rank(m->ranks[2], 1) != 1 || ctx.axis || ctx.cfg.fill || *ctx.env->nesting_count() >= kMaxNesting)
    return std::nullopt;
  switch (y.dtype()) {
    case DType::Char: return Array::scalar_bool(reads_same_reversed(y.elems<char32_t>()));
    case DType::I64: return Array::scalar_bool(reads_same_reversed(y.elems<int64_t>()));
    case DType::Bool: return Array::scalar_bool(reads_same_reversed(y.elems<uint8_t>()));
    default: return std::nullopt;
  }
}

std::optional<Result<Array>> try_cells_monad(const Verb& u, size_t f, const Array& y, Ctx& ctx, Span span) {
  try {
    return cells_monad(u, f, y, ctx, span);
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // the cell loop meets the shortage and says so
  }
}

std::optional<Result<Array>> try_cells_dyad(const Verb& v, const Array& x, const Array& y, size_t lfl, size_t rfl,
                                            const Agreement& ag, Ctx& ctx, Span span) {
  try {
    return cells_dyad(v, x, y, lfl, rfl, ag, ctx, span);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool counts_or_folds_each_box(const Verb& u, const Verb& v) {
  if (!v.get_if<Verb::Cut>() && !v.as_prim()) return false;
  const Verb* k = nullptr;
  if (const auto* e = u.get_if<Verb::Each>()) k = e->u.get();
  else if (const auto* r = u.get_if<Verb::Rank>(); r && r->u) k = opened_by(*r->u);
  return k && (is_tally(*k) || scalar_fold_op(through_list_ranks(*k)));
}

std::optional<Array> try_each_of_pieces(const Verb& u, const Verb& v, const Array& x, const Array& y, Ctx& ctx) {
  const Verb* k = each_box_verb(u, ctx);
  if (!k || !plain_dense(x) || !plain_dense(y)) return std::nullopt;
  const bool tally = is_tally(*k);
  const auto op = tally ? std::nullopt : scalar_fold_op(through_list_ranks(*k));
  if (!tally && (!op || y.rank() != 1)) return std::nullopt;
  const auto ranges = boxed_pieces(v, x, y, ctx);
  if (!ranges) return std::nullopt;
  const Dim n = ranges->size();
  if (tally) {
    Vec<int64_t> lengths = make_vec_for_overwrite<int64_t>(n);
    for (size_t j = 0; j < n; ++j) lengths[j] = int64_t((*ranges)[j].second - (*ranges)[j].first);
    return Array::from_vec<int64_t>(std::move(lengths));
  }
  auto d = fold_pieces(*op, y.dtype(), pieces_of(y.data, *ranges), ctx.cfg.is_apl());
  if (!d) return std::nullopt;
  return Array::make(Shape::list(n), std::move(*d));
}

std::optional<Array> try_each_prim(const Verb& u, EncloseMode mode, const Array& y, Ctx& ctx, Span) {
  if (mode == EncloseMode::ExceptSimpleScalar)
    if (auto op = scalar_fold_op(through_list_ranks(u))) return folded_boxes(*op, y, ctx.cfg.is_apl());
  const Prim* p = u.as_prim();
  if (!p || !p->monad.is(MonadTag::Tally) || !plain_dense(y) || y.count() == 0) return std::nullopt;
  const size_t n = y.count();
  Vec<int64_t> t = make_vec_for_overwrite<int64_t>(n);
  if (y.dtype() == DType::Box) {
    auto boxes = y.elems<Array>();
    for (size_t i = 0; i < n; ++i) t[i] = boxes[i].rank() == 0 ? 1 : static_cast<int64_t>(boxes[i].shape[0]);
  } else {
    std::fill(t.begin(), t.end(), int64_t{1});
  }
  Array counts = Array::from_vec<int64_t>(std::move(t), y.shape);
  return mode == EncloseMode::ExceptSimpleScalar ? counts : boxed_elements(counts);
}

}  // namespace rarare::verb
