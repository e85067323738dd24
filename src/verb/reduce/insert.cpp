// Insert over items: the monadic fold, its identities, APL's per-position fold and n-wise windows.
//
// u/ y, in the order tried: an atom is itself, one item is that item; no items
// give the identity of u (append, from, permute and matrix divide settled
// here, the rest by reduce_identity); J items without atoms under a scalar
// function are typed by empty_cell_fold_dtype. Numeric data under a
// primitive scalar function takes the typed reduction (typed.h), then for
// one-atom items the chain fold of typed atoms (chain.h), else folds whole
// items through scalar_dyad; J's ,/ joins the items at
// once, ;/ boxes them and ,&.>/ joins their contents in one pass (where the
// steps could not pad, convert or refuse), %./ of a list of real atoms is the
// chain fold of %; everything else folds whole items by u in J and goes to item_fold in
// APL, which folds each atom position separately (in parallel for pure u
// over large arguments; ,/ of unboxed items joins each position in one pass).
//
// x f/ y (APL n-wise): the window size, then the typed window folds
// (window/window.h) for a primitive scalar f, else f/ on each window,
// reversed for a negative size.
#include "verb/reduce/insert.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "array/limits.h"
#include "verb/core/assemble.h"
#include "verb/core/boxes.h"
#include "verb/core/rank.h"
#include "verb/reduce/bool_rows.h"
#include "verb/reduce/chain.h"
#include "verb/reduce/exact_fold.h"
#include "verb/reduce/typed.h"
#include "verb/window/window.h"

namespace rarare::verb {

namespace {

using u128 = unsigned __int128;

// The APL identities of minimum and maximum: the decimal 1.7976e308, not the
// largest double.
constexpr double kAplBig = 1.7976e308;

Data bools(size_t n, bool one) {
  Vec<uint8_t> v = make_vec<uint8_t>(n);
  if (one) std::fill(v.begin(), v.end(), uint8_t{1});
  return Data::from_vec<uint8_t>(std::move(v));
}

Data floats(size_t n, double x) {
  Vec<double> v = make_vec<double>(n);
  std::fill(v.begin(), v.end(), x);
  return Data::from_vec<double>(std::move(v));
}

std::optional<Data> scalar_identity(ScalarDyad op, size_t n, bool apl) {
  using SD = ScalarDyad;
  switch (op) {
    case SD::Add: case SD::Sub: case SD::Residue: case SD::Ne: case SD::Lt: case SD::Gt: case SD::Gcd:
    case SD::MakeComplex: case SD::PolarBy: return bools(n, false);
    case SD::Mul: case SD::DivJ: case SD::DivApl: case SD::Pow: case SD::Eq: case SD::Le: case SD::Ge:
    case SD::Lcm: case SD::Root: case SD::Binomial: return bools(n, true);
    case SD::Min: return floats(n, apl ? kAplBig : std::numeric_limits<double>::infinity());
    case SD::Max: return floats(n, apl ? -kAplBig : -std::numeric_limits<double>::infinity());
    case SD::Log: case SD::Circle: return std::nullopt;
  }
  return std::nullopt;
}

// The right-to-left fold of whole items: a u (b u (... u z)).
template <class Step>
Result<Array> fold_items(const Array& y, Dim n, Step step) {
  Array acc = y.cell_at(1, n - 1);
  for (Dim i = n - 1; i-- > 0;) {
    RR_CHECK(poll_interrupt());
    RR_TRY(acc, step(y.cell_at(1, i), acc));
  }
  return acc;
}

// J's %./ of a list of Boolean, integer or float atoms: each step is x %. y
// of two atoms, which divides as x % y does, so the chain fold of % over
// typed atoms gives it. A step that meets NaN (which %. answers with 0)
// declines to the fold of whole items.
std::optional<Array> divided_atoms(const Prim* p, const Array& y, const ScalarCfg& cfg, Span span) {
  if (!p || !p->dyad.is(DyadTag::MatrixDivide) || y.rank() != 1 || y.is_sparse()) return std::nullopt;
  auto r = fold_chain(ScalarDyad::DivJ, y.to_row_major(), cfg, span);
  if (!r || !*r) return std::nullopt;
  return std::move(**r);
}

// ---- windows


// Items [a, b) of y in reverse order, copied.
Array reversed_items(const Array& y, size_t a, size_t b) {
  Shape s = y.shape;
  s.set(0, b - a);
  const size_t w = y.item_size();
  Data out = Data::empty(y.dtype());
  for (size_t i = b; i-- > a;)
    for (size_t k = 0; k < w; ++k) out.push_from(y.data, i * w + k);
  return Array::make(std::move(s), std::move(out));
}

// J ,/ y: the items of y joined, which is y itself with its first two axes
// merged (a list is its own catenation); no item is copied.
Array joined_items(const Array& y) {
  if (y.rank() < 2) return y;
  std::vector<Dim> s{y.shape[0] * y.shape[1]};
  s.insert(s.end(), y.shape.begin() + 2, y.shape.end());
  return Array::make(Shape(std::span<const Dim>(s)), y.to_row_major().data);
}

// APL's ,/ over unboxed items: each position's atoms joined into one
// enclosed vector, in one pass.
Result<Array> joined_positions(const Array& y0, Span span) {
  const Array y = y0.to_row_major();
  const Dim n = y.shape[0];
  const Dim m = y.item_size();
  std::span<const Dim> frame(y.shape.begin() + 1, y.shape.end());
  std::vector<Array> results;
  results.reserve(m);
  for (Dim i = 0; i < m; ++i) {
    Data d = Data::empty(y.dtype());
    for (Dim k = 0; k < n; ++k) d.push_from(y.data, k * m + i);
    results.push_back(enclose(Array::make(Shape::list(n), std::move(d)), EncloseMode::ExceptSimpleScalar));
  }
  return assemble_items(frame, std::move(results), span);
}

// J ;/ y in one pass. Each step x ; acc boxes x and keeps acc when acc is
// boxed and not empty, so the fold is the boxes of the items but the last,
// then the last item's own boxes when it is a nonempty boxed atom or list,
// else the last item boxed. None for a boxed last item of higher rank (each
// step would spread x's box over its rows).
std::optional<Array> linked_items(const Array& y) {
  const Dim n = y.shape[0];
  const Array last = y.cell_at(1, n - 1);
  const bool keep = last.dtype() == DType::Box && last.count() > 0;
  if (keep && last.rank() > 1) return std::nullopt;
  const Array opened = keep ? last.densified().to_row_major() : Array();
  Vec<Array> boxes;
  reserve_for_overwrite(boxes, n - 1 + (keep ? opened.count() : 1));
  bool all_inert = false;
  if (y.rank() == 1 && y.layout == Layout::RowMajor && !y.is_sparse()) {
    all_inert = push_boxed_elements(y, 0, keep ? n - 1 : n, boxes);
  } else {
    for (Dim i = 0; i < (keep ? n - 1 : n); ++i) boxes.push_back(y.cell_at(1, i));
  }
  if (keep) {
    for (const Array& b : opened.elems<Array>()) {
      all_inert = all_inert && inert(b);
      boxes.push_back(b);
    }
  }
  const Dim len = static_cast<Dim>(boxes.size());
  return box_list(std::move(boxes), all_inert, Shape::list(len));
}

// J ,&.>/ y for a list y whose opened items share one type and either all
// have rank at most 1 or all one rank with the same items: each step joins
// the opened x before the opened acc, so the fold is one box of all the
// opened items joined in order. None for any other y (mixed types or ranks,
// empty items), where the steps may pad, convert or refuse.
std::optional<Array> joined_opened(const Array& y0) {
  if (y0.rank() != 1 || y0.is_sparse()) return std::nullopt;
  const Array y = y0.to_row_major();
  // Unboxed items open to themselves: the atoms of y, joined.
  if (y.dtype() != DType::Box) return Array::boxed(y);
  std::span<const Array> parts = y.elems<Array>();
  const Array& a = parts[0];
  bool lists = true;
  for (const Array& c : parts) {
    if (c.is_sparse() || c.layout != Layout::RowMajor || c.count() == 0 || c.dtype() != a.dtype())
      return std::nullopt;
    lists &= c.rank() <= 1;
  }
  Dim items = 0;
  size_t atoms = 0;
  for (const Array& c : parts) {
    if (!lists && (c.rank() != a.rank() || !std::equal(c.shape.begin() + 1, c.shape.end(), a.shape.begin() + 1)))
      return std::nullopt;
    items += c.rank() == 0 ? 1 : c.shape[0];
    atoms += c.count();
  }
  Shape shape = lists ? Shape::list(items) : a.shape;
  if (!lists) shape.set(0, items);
  Data out = visit_buf(a.data, [&](const auto& b) -> Data {
    using T = typename std::decay_t<decltype(b)>::value_type;
    Vec<T> v;
    v.reserve(atoms);
    for (const Array& c : parts) {
      std::span<const T> s = c.data.template as_span<T>();
      v.insert(v.end(), s.begin(), s.end());
    }
    return Data::from_vec<T>(std::move(v));
  });
  return Array::boxed(Array::make(std::move(shape), std::move(out)));
}

// u is J's , under open (,&.>).
bool joins_opened(const Verb& u) {
  const auto* e = u.get_if<Verb::Each>();
  const Prim* p = e && e->u && e->mode == EncloseMode::Always ? e->u->as_prim() : nullptr;
  return p && p->name == "," && p->ranks == kWholeRanks && p->dyad.is(DyadTag::AppendLeading);
}

}  // namespace

// The window size read from x for an axis of n items.
Result<int64_t> window_size(const Array& x, size_t n, const NearInt& near, Span span) {
  if (x.count() == 1) {
    auto f = x.to_f64_vec();
    if (f && std::isinf((*f)[0])) {
      if ((*f)[0] < 0) return INT64_MIN;
      return n >= size_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(n) + 1;
    }
  }
  auto v = x.densified().to_row_major().to_i64_vec_near(near);
  if (!v) return fail(ErrorKind::Domain, "the window size must be an integer", span);
  if (v->size() != 1) return fail(ErrorKind::Length, "the window size must be a single number", span);
  return (*v)[0];
}

bool appends(const Prim* p) {
  return p && p->name != ",." && (p->dyad.is(DyadTag::AppendLeading) || p->dyad.is(DyadTag::AppendLast));
}

// ---- item sections

Array section(const Array& y, size_t a, size_t b) {
  Shape s = y.shape;
  s.set(0, b - a);
  const size_t w = y.item_size();
  return Array::make(std::move(s), y.data.slice(a * w, b * w));
}

Array as_items(const Array& y) {
  Array r = y.to_row_major();
  if (r.rank() == 0) return Array::make(Shape::list(1), r.data);
  return r;
}

// ---- identities

std::optional<Data> reduce_identity(const Verb& u0, size_t n, bool apl) {
  const Verb* v = &u0;
  for (;;) {
    if (const Prim* p = v->as_prim()) {
      if (p->dyad.is(DyadTag::MatrixDivide)) return apl ? std::nullopt : std::optional(bools(n, true));
      if (p->dyad.is(DyadTag::Scalar)) return scalar_identity(p->dyad.scalar_fn(), n, apl);
      return std::nullopt;
    }
    const VerbPtr* next = nullptr;
    if (const auto* r = v->get_if<Verb::Rank>()) {
      if (r->ranks.r[0] != 0 || r->ranks.r[1] != 0 || r->ranks.r[2] != 0) return std::nullopt;
      next = &r->u;
    } else if (const auto* r = v->get_if<Verb::Reduce>()) {
      next = &r->u;
    } else if (const auto* m = v->get_if<Verb::Memo>()) {
      next = &m->u;
    } else if (const auto* w = v->get_if<Verb::WithObverse>()) {
      next = &w->u;
    } else if (const auto* c = v->get_if<Verb::Commute>()) {
      if (apl || !c->u) return std::nullopt;
      if (const Prim* p = c->u->as_prim(); p && p->dyad.is(DyadTag::Scalar)) {
        switch (p->dyad.scalar_fn()) {
          case ScalarDyad::Pow:
          case ScalarDyad::Residue: return floats(n, std::numeric_limits<double>::infinity());
          case ScalarDyad::Root: return bools(n, false);
          default: break;
        }
      }
      next = &c->u;
    } else if (const auto* c = v->get_if<Verb::Cycle>()) {
      if (c->verbs.empty()) return std::nullopt;
      next = &c->verbs[0];
    } else {
      return std::nullopt;
    }
    if (!*next) return std::nullopt;
    v = next->get();
  }
}

DType empty_cell_fold_dtype(ScalarDyad op, DType t, const EvalCfg& cfg, Span span) {
  using SD = ScalarDyad;
  DType ph = DType::Bool;
  if (op == SD::Root || op == SD::MakeComplex || op == SD::PolarBy) {
    if (!is_numeric(t)) return op == SD::MakeComplex ? DType::I64 : DType::Bool;
    ph = t;
  }
  const Array e = Array::empty(ph);
  return empty_scalar_dtype(op, e, e, cfg.scalar_cfg(), span);
}

// ---- the folds of many pieces

namespace {

// Element i of d (of type From) as an element of type To: the same type, or a
// Boolean widened.
template <class To>
To widened(const void* d, DType from, size_t i) {
  if (from == DType::Bool) {
    const double b = static_cast<const uint8_t*>(d)[i];
    if constexpr (std::is_same_v<To, Complex>) return Complex{b, 0.0};
    else return static_cast<To>(b);
  }
  return static_cast<const To*>(d)[i];
}

const void* atoms_of(const Data& d) { return piece_at(d, 0, 0).at; }

}  // namespace

Piece piece_at(const Data& d, size_t start, size_t len) {
  return visit_buf(d, [&](const auto& b) { return Piece{b.as_slice().data() + start, len}; });
}

std::vector<Piece> pieces_of(const Data& d, std::span<const std::pair<uint64_t, uint64_t>> ranges) {
  return visit_buf(d, [&](const auto& b) {
    const auto* x = b.as_slice().data();
    std::vector<Piece> out(ranges.size());
    for (size_t j = 0; j < ranges.size(); ++j) out[j] = Piece{x + ranges[j].first, ranges[j].second - ranges[j].first};
    return out;
  });
}

std::optional<ScalarDyad> scalar_fold_op(const Verb& u) {
  const VerbPtr* k = nullptr;
  if (const auto* r = u.get_if<Verb::Reduce>()) k = &r->u;
  else if (const auto* w = u.get_if<Verb::NWise>()) k = &w->u;
  const Prim* p = k && *k ? (*k)->as_prim() : nullptr;
  if (!p || !p->dyad.is(DyadTag::Scalar)) return std::nullopt;
  return p->dyad.scalar_fn();
}

const Verb& through_list_ranks(const Verb& u) {
  const auto* r = u.get_if<Verb::Rank>();
  return r && r->u && r->ranks.r[0] >= 1 ? through_list_ranks(*r->u) : u;
}

std::optional<Data> fold_pieces(ScalarDyad op, DType t, std::span<const Piece> pieces, bool apl) {
  if (pieces.empty() || !typed_fold_op(op, t)) return std::nullopt;
  bool ones = false, empties = false;
  for (const Piece& p : pieces) {
    ones |= p.len == 1;
    empties |= p.len == 0;
  }
  // Integer and float folds keep the type, and give a piece of one item as it is.
  if (!empties && (!ones || t == DType::I64 || t == DType::F64)) return fold_pieces_typed(op, t, pieces);
  std::vector<Piece> many;
  for (const Piece& p : pieces)
    if (p.len >= 2) many.push_back(p);
  std::optional<Data> folded, id;
  if (!many.empty() && !(folded = fold_pieces_typed(op, t, many))) return std::nullopt;
  if (empties && !(id = scalar_identity(op, 1, apl))) return std::nullopt;
  // The joined type: all alike, or Booleans beside one other type.
  std::optional<DType> to;
  for (auto [here, has] : {std::pair{folded ? folded->dtype() : t, bool(folded)}, std::pair{t, ones},
                           std::pair{id ? id->dtype() : t, empties}}) {
    if (!has || (to && (here == *to || here == DType::Bool))) continue;
    if (to && *to != DType::Bool) return std::nullopt;
    to = here;
  }
  const void* fd = folded ? atoms_of(*folded) : nullptr;
  const void* idd = id ? atoms_of(*id) : nullptr;
  const DType ft = folded ? folded->dtype() : t, it = id ? id->dtype() : t;
  auto fill = [&]<class T>() {
    Vec<T> out = make_vec<T>(pieces.size());
    size_t j = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
      const Piece& p = pieces[k];
      out[k] = p.len >= 2 ? widened<T>(fd, ft, j++) : p.len == 1 ? widened<T>(p.at, t, 0) : widened<T>(idd, it, 0);
    }
    return Data::from_vec<T>(std::move(out));
  };
  switch (*to) {
    case DType::Bool: return fill.template operator()<uint8_t>();
    case DType::I64: return fill.template operator()<int64_t>();
    case DType::F64: return fill.template operator()<double>();
    case DType::Complex: return fill.template operator()<Complex>();
    default: return std::nullopt;
  }
}

// ---- the folds

Result<Array> insert_monad(const VerbPtr& u, const Array& y, Ctx& ctx, Span span) {
  if (y.rank() == 0) return y;
  const Dim n = y.shape[0];
  if (n == 1) return y.cell_at(1, 0);
  std::span<const Dim> item(y.shape.begin() + 1, y.shape.end());
  const bool apl = ctx.cfg.is_apl();
  const Prim* p = u->as_prim();
  const Dim w = y.item_size();
  if (n == 0) {
    if (p && (p->dyad.is(DyadTag::AppendLeading) || p->dyad.is(DyadTag::AppendLast)) && p->name != ",.") {
      std::vector<Dim> s{0};
      if (!item.empty()) s.insert(s.end(), item.begin() + 1, item.end());
      return empty_of(s, y.dtype());
    }
    if (!apl && p && (p->dyad.is(DyadTag::Permute) || p->dyad.is(DyadTag::From))) {
      const Dim q = item.empty() ? 1 : item[0];
      Vec<int64_t> v(q);
      for (Dim i = 0; i < q; ++i) v[i] = static_cast<int64_t>(i);
      return Array::from_i64(std::move(v));
    }
    if (!apl && p && p->dyad.is(DyadTag::MatrixDivide)) {
      const Dim q = item.empty() ? 1 : item[0];
      RR_TRY(const size_t qq, limits::count(limits::u128(q) * q, span));
      Vec<uint8_t> v = make_vec<uint8_t>(qq);
      for (Dim i = 0; i < q; ++i) v[i * q + i] = 1;
      return Array::from_vec<uint8_t>(std::move(v), Shape{q, q});
    }
    // The identity fills one item: refused past the ceiling (item_size wraps),
    // once there is one.
    Result<size_t> atoms = limits::elements(item, span);
    auto id = reduce_identity(*u, atoms ? *atoms : 0, apl);
    if (!id) return fail(ErrorKind::Domain, "empty reduction has no identity for " + u->name(), span);
    if (!atoms) return fail(std::move(atoms).error());
    return Array::make(Shape(item), std::move(*id));
  }
  const bool scalar = p && p->dyad.is(DyadTag::Scalar);
  const ScalarDyad op = scalar ? p->dyad.scalar_fn() : ScalarDyad::Add;
  if (w == 0 && !apl && scalar) return empty_of(item, empty_cell_fold_dtype(op, y.dtype(), ctx.cfg, span));
  if (!apl && appends(p) && p->name == "," && !y.is_sparse()) return joined_items(y);
  if (p && p->dyad.is(DyadTag::Boolean))
    if (auto r = fold_nor_nand(p->dyad.boolean_kind(), y)) return std::move(*r);
  if (!is_numeric(y.dtype()) || !scalar) {
    if (apl) return item_fold(ctx, u, y, span);
    if (!y.is_sparse() && !ctx.cfg.fill) {
      if (p && p->dyad.is(DyadTag::Link) && p->ranks == kWholeRanks)
        if (auto r = linked_items(y)) return std::move(*r);
      if (joins_opened(*u))
        if (auto r = joined_opened(y)) return std::move(*r);
      if (auto r = divided_atoms(p, y, ctx.cfg.scalar_cfg(), span)) return std::move(*r);
    }
    return fold_items(y, n, [&](const Array& a, const Array& b) { return u->dyad(a, b, ctx, span); });
  }
  if (y.layout == Layout::RowMajor && !y.is_sparse()) {
    if (auto d = reduce_typed(op, y.data, n, w)) return Array::make(Shape(item), std::move(*d));
    if (auto d = fold_ext(op, y.data, n, w)) return Array::make(Shape(item), std::move(*d));
  }
  const ScalarCfg cfg = ctx.cfg.scalar_cfg();
  if (auto r = fold_chain(op, y, cfg, span)) return std::move(*r);
  return fold_items(y, n, [&](const Array& a, const Array& b) { return scalar_dyad(op, a, b, cfg, span); });
}

Result<Array> item_fold(Ctx& ctx, const VerbPtr& u, const Array& y0, Span span) {
  const Dim n = y0.shape[0];
  std::span<const Dim> frame(y0.shape.begin() + 1, y0.shape.end());
  const Dim m = y0.item_size();
  if (m == 0) return assemble(frame, {}, span);
  if (appends(u->as_prim()) && y0.dtype() != DType::Box && !y0.is_sparse()) return joined_positions(y0, span);
  const Array y = y0.to_row_major();
  auto atom = [&](size_t j) { return open_cell(Array::make(Shape(), y.data.slice(j, j + 1))); };
  auto job = [&](size_t i, Ctx& c) -> Result<Array> {
    Array acc = atom((n - 1) * m + i);
    for (Dim k = n - 1; k-- > 0;) {
      RR_CHECK(poll_interrupt());
      RR_TRY(acc, u->dyad(atom(k * m + i), acc, c, span));
    }
    return enclose(acc, EncloseMode::ExceptSimpleScalar);
  };
  RR_TRY(auto results, each_cell(m, y.count(), u->is_pure(), ctx, job));
  return assemble_items(frame, std::move(results), span);
}

// ---- n-wise

Result<Array> nwise(const VerbPtr& u, const Array& x, const Array& y0, Ctx& ctx, Span span) {
  if (x.count() != 1) return fail(ErrorKind::Length, "the window size must be a single number", span);
  const size_t items = y0.rank() == 0 ? 1 : y0.shape[0];
  RR_TRY(int64_t s, window_size(x, items, ctx.cfg.count_rule(), span));
  if (y0.rank() == 0 && (s == 1 || s == -1)) return y0;
  const Array y = as_items(y0);
  const size_t n = y.shape[0];
  const uint64_t size = s < 0 ? uint64_t{0} - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
  if (u128(size) > u128(n) + 1)
    return fail(ErrorKind::Domain,
                "a window of " + std::to_string(size) + " does not fit an axis of " + std::to_string(n), span);
  const VerbPtr fold = Verb::make(Verb::Reduce{u});
  if (size == n + 1) {
    RR_TRY(auto e, probe_windows(*fold, y, size, ctx, span));
    if (e) return std::move(*e);
    return empty_of(std::vector<Dim>{0}, DType::I64);
  }
  const size_t count = n - size + 1;
  if (size == 0)
    if (auto r = empty_window_folds(*fold, y, ctx.cfg.is_apl())) return std::move(*r);
  if (auto op = window_operand(*fold); op && size != 0 && (s > 0 || op->first != ScalarDyad::Sub))
    if (auto d = window_typed(op->first, op->second != (s < 0), y.data, n, y.item_size(), size)) {
      Shape shape = y.shape;
      shape.set(0, count);
      return Array::make(std::move(shape), std::move(*d));
    }
  if (size == 2)
    if (auto op = window_operand(*fold))
      if (auto r = window_pairs(op->first, op->second != (s < 0), y, ctx, span)) return std::move(*r);
  CellCeiling ceiling(count, true, span);
  auto job = [&](size_t i, Ctx& c) -> Result<Array> {
    RR_TRY(Array r, fold->monad(s < 0 ? reversed_items(y, i, i + size) : section(y, i, i + size), c, span));
    RR_CHECK(ceiling.add(r));
    return r;
  };
  const u128 work = u128(std::max<uint64_t>(size, 1)) * count * y.item_size();
  const uint64_t w = work > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(work);
  RR_TRY(auto results, each_cell(count, w, fold->is_pure(), ctx, job));
  const Dim frame = count;
  return assemble(std::span<const Dim>(&frame, 1), std::move(results), span);
}

}  // namespace rarare::verb
