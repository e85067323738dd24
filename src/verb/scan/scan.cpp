// Prefixes, suffixes and scans: u\ y, u\. y and APL's f\ y.
//
// Paths, in the order tried:
//   1. no items: typed without running u on real cells (APL: y's own shape
//      and type; J: one trial of u on the empty argument);
//   2. J items without atoms under an insert of a scalar function: typed at
//      once, u not applied;
//   3. numeric data under the insert of a scalar primitive (directly, no rank
//      wrapper): the typed scan (typed.h), one pass;
//   4. the insert of an affine step x + c * y: one recurrence (affine.h);
//   5. the prefix form of the insert of + - * <. >. over numeric items that
//      the typed scan declined (a NaN, extended or rational numbers): one
//      left-to-right accumulation by the scalar function, the order of the
//      typed scans, n-1 applications instead of one fold per prefix;
//      the suffix form of a pure insert u/: one right-to-left accumulation,
//      n-1 applications of u instead of one fold per suffix (of a scalar
//      primitive over a list, the chain fold's typed steps: chain.h);
//   6. the prefix form of the insert of a comparison over a list: every
//      prefix's fold in one pass (chain.h);
//   7. otherwise u on every prefix or suffix (views of y's items), in
//      parallel for a pure u over a large argument; a gerund cycles its verbs.
//      An APL scan of an empty frame's fill row (runs_on_fill) takes one
//      accumulation instead: every item of that row is the same. On a J
//      fill row only the form of the framed result is made: each result is
//      typed and let go, and an insert folding item by item is one
//      accumulation.
#include "verb/scan/scan.h"

#include <optional>
#include <algorithm>
#include <new>
#include <vector>

#include "array/limits.h"
#include "ir/program.h"
#include "verb/core/assemble.h"
#include "verb/core/boxes.h"
#include "verb/reduce/bool_rows.h"
#include "verb/reduce/chain.h"
#include "verb/reduce/exact_fold.h"
#include "verb/reduce/insert.h"
#include "verb/core/rank.h"
#include "verb/scan/affine.h"
#include "verb/scan/typed.h"

namespace rarare::verb {

namespace {

bool empty_typed_by_argument(ScalarDyad op) {
  return op == ScalarDyad::Root || op == ScalarDyad::MakeComplex || op == ScalarDyad::PolarBy;
}

// The scalar function of an insert's operand, looked at through rank wrappers.
std::optional<ScalarDyad> insert_scalar(const Verb::Reduce* red) {
  if (!red || !red->u) return std::nullopt;
  return red->u->scalar_dyad_through_ranks();
}

bool shape_kind(ErrorKind k) { return k == ErrorKind::Rank || k == ErrorKind::Length || k == ErrorKind::Shape; }

std::vector<Dim> leading_zero(const Shape& s) {
  std::vector<Dim> out{0};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// J, no items: the result's cell shape and type from one trial of u on w.
// A trial refused (past the ceiling, interrupted) is the error.
Result<Array> empty_runs(const VerbPtr& u, const Array& w, bool suffix, Ctx& ctx, Span span) {
  if (!u->is_pure()) return empty_of(std::vector<Dim>{0}, w.dtype());
  auto fallback = [&] {
    return suffix ? empty_of(std::vector<Dim>{0}, DType::Bool) : empty_of(std::vector<Dim>{0, 0}, DType::I64);
  };
  Array out;
  if (auto r = u->monad(w, ctx, span)) {
    out = empty_of(leading_zero(r->shape), r->dtype());
  } else if (trial_refused(r.error())) {
    return fail(std::move(r).error());
  } else if (shape_kind(r.error().kind)) {
    out = fallback();
  } else if (auto r2 = u->monad(numeric_like(w), ctx, span)) {
    out = empty_of(leading_zero(r2->shape), w.dtype());
  } else if (trial_refused(r2.error())) {
    return fail(std::move(r2).error());
  } else {
    out = fallback();
  }
  if (auto op = insert_scalar(u->get_if<Verb::Reduce>()))
    out = Array::make(out.shape, Data::empty(empty_typed_by_argument(*op) ? DType::Bool : w.dtype()));
  return out;
}

// The scalar function of an insert's operand when it is a primitive itself.
std::optional<ScalarDyad> direct_scalar(const Verb::Reduce* red) {
  if (!red || !red->u) return std::nullopt;
  const Prim* p = red->u->as_prim();
  if (p && p->dyad.is(DyadTag::Scalar)) return p->dyad.scalar_fn();
  return std::nullopt;
}


Result<std::optional<Array>> try_typed_scan(const Verb::Reduce* red, const Array& w, uint64_t count, bool suffix) {
  if (!is_numeric(w.dtype()) || w.layout != Layout::RowMajor || w.is_sparse()) return std::optional<Array>();
  const auto op = direct_scalar(red);
  if (!op) return std::optional<Array>();
  RR_TRY(auto d, scan_typed(*op, w.data, w.shape[0], count, suffix));
  if (!d) return std::optional<Array>();
  return std::optional<Array>(Array::make(w.shape, std::move(*d)));
}

// The prefix scan of the insert of Add, Sub, Mul, Min or Max by the scalar
// function itself, left to right: item i is item i-1 op x(i), the earlier
// items on the left; Sub, as x0 - (x1 - (... - xi)), takes x(i) away at the
// odd items and adds it at the even ones. The scalar function's own rules
// hold at every step (a NaN made from numbers is its NaN error). None for
// another function or non-numeric items.
Result<std::optional<Array>> try_running_scan(const Verb::Reduce* red, const Array& w, Ctx& ctx, Span span) {
  const auto op = direct_scalar(red);
  if (!op || !is_numeric(w.dtype()) || w.is_sparse()) return std::optional<Array>();
  if (*op != ScalarDyad::Add && *op != ScalarDyad::Sub && *op != ScalarDyad::Mul && *op != ScalarDyad::Min &&
      *op != ScalarDyad::Max)
    return std::optional<Array>();
  const size_t n = w.shape[0];
  if (w.layout == Layout::RowMajor)
    if (auto d = scan_ext(*op, w.data, n, w.item_size())) return std::optional<Array>(Array::make(w.shape, std::move(*d)));
  const ScalarCfg cfg = ctx.cfg.scalar_cfg();
  CellCeiling ceiling(n, !ctx.cfg.is_apl(), span);
  std::vector<Array> out;
  out.reserve(n);
  Array acc = w.cell_at(1, 0);
  out.push_back(acc);
  for (size_t i = 1; i < n; ++i) {
    if (i % 64 == 0 && ctx.interrupted()) return fail(ir::interrupt_error());
    const ScalarDyad step = *op == ScalarDyad::Sub && i % 2 == 0 ? ScalarDyad::Add : *op;
    RR_TRY(acc, scalar_dyad(step, acc, w.cell_at(1, i), cfg, span));
    RR_CHECK(ceiling.add(acc));
    out.push_back(acc);
  }
  const Dim frame = n;
  std::span<const Dim> f(&frame, 1);
  RR_TRY(Array r, ctx.cfg.is_apl() ? assemble_items(f, std::move(out), span) : assemble(f, std::move(out), span));
  return std::optional<Array>(std::move(r));
}

// Whether f appends (directly or under each): its steps over a fill row
// cannot fail, so once one result is boxed the rest need not be made.
bool appends_through_each(const Verb& f) {
  if (const auto* e = f.get_if<Verb::Each>()) return e->u && appends(e->u->as_prim());
  return appends(f.as_prim());
}

// APL f\ on a fill row w (rank 1, at least two items, all the same element
// e), for the caller that needs only its shape and type: the fold of the
// prefix of i + 1 items is e f (the fold of the prefix of i), so one
// accumulation of n - 1 steps makes the results that folding every prefix
// would (the same steps as the item fold, or the scalar function's fold of
// numbers). Once a result is boxed the framed result is boxed: an operand
// that appends stops there. None when the prefixes fold another way.
Result<std::optional<Array>> try_fill_row_scan(const Verb::Reduce& red, const VerbPtr& u, const Array& w, Ctx& ctx,
                                               Span span) {
  const size_t n = w.shape[0];
  const Dim frame = n;
  const std::span<const Dim> f(&frame, 1);
  const Verb& op = *red.u;
  const Prim* p = op.as_prim();
  const bool scalar = p && p->dyad.is(DyadTag::Scalar) && is_numeric(w.dtype());
  const bool grows = appends_through_each(op);
  // Prefixes of unboxed items under an append are joined, each one boxed.
  if (grows && p && w.dtype() != DType::Box) {
    RR_TRY(Array two, u->monad(section(w, 0, 2), ctx, span));
    if (two.dtype() != DType::Box) return std::optional<Array>();
    return std::optional<Array>(empty_of(f, DType::Box));
  }
  std::vector<Array> out;
  out.reserve(n);
  RR_TRY(Array first, u->monad(section(w, 0, 1), ctx, span));
  out.push_back(first);
  const Array e = scalar ? w.cell_at(1, 0) : open_cell(Array::make(Shape(), w.data.slice(0, 1)));
  const ScalarCfg cfg = ctx.cfg.scalar_cfg();
  Array acc = e;
  for (size_t i = 1; i < n; ++i) {
    if (i % 1024 == 0) RR_CHECK(poll_interrupt());
    if (scalar) {
      RR_TRY(acc, scalar_dyad(p->dyad.scalar_fn(), e, acc, cfg, span));
      out.push_back(acc);
      continue;
    }
    RR_TRY(acc, op.dyad(e, acc, ctx, span));
    Array r = enclose(acc, EncloseMode::ExceptSimpleScalar);
    if (grows && r.dtype() == DType::Box) return std::optional<Array>(empty_of(f, DType::Box));
    out.push_back(std::move(r));
  }
  RR_TRY(Array r, assemble_items(f, std::move(out), span));
  return std::optional<Array>(std::move(r));
}

const Verb& cycle_entry(const Verb& u, size_t i) {
  if (const auto* c = u.get_if<Verb::Cycle>(); c && !c->verbs.empty()) return *c->verbs[i % c->verbs.size()];
  return u;
}

// The shape and type of one result, kept in place of the result.
struct Piece {
  Shape shape;
  DType type = DType::Bool;
  bool atoms = false;
  explicit Piece(const Array& a) : shape(a.shape), type(a.dtype()), atoms(a.count() != 0) {}
  Piece() = default;
};

Result<ArrayForm> framed_form(const std::vector<Piece>& pieces, Span span) {
  FrameForm form;
  for (const Piece& p : pieces) RR_CHECK(form.add(p.shape, p.type, p.atoms, span));
  const Dim frame = pieces.size();
  RR_TRY(Shape shape, form.shape(std::span<const Dim>(&frame, 1), span));
  return ArrayForm{std::move(shape), form.type()};
}

// Whether u/ on the items of w folds them one by one with u's dyad (or the
// scalar function's), so that the fold of k + 1 equal items is e u (the fold
// of k). J's ,/ joins its items at once, and a gerund's insert cycles.
bool folds_item_by_item(const Verb::Reduce* red, const VerbPtr& u) {
  if (!red || !red->u || u->kind() == VerbKind::Cycle || red->u->kind() == VerbKind::Cycle) return false;
  const Prim* p = red->u->as_prim();
  return !(appends(p) && p->name == ",");
}

// J u\ y or u\. y on a fill row w (every item the same e), for the shape and
// type of the framed result alone: each result is taken into the form as it
// is made and let go, so the padded whole is never built. Under an insert
// that folds item by item, the fold of k + 1 items is e u (the fold of k):
// one accumulation of n - 1 steps makes every prefix's (and every suffix's)
// fold, the steps the fold of the whole takes. Each fold is checked against
// the ceiling as it is made, so a growing fold stops before it is large.
Result<ArrayForm> fill_row_form(const VerbPtr& u, const Array& w, bool suffix, Ctx& ctx, Span span) {
  const size_t n = w.shape[0];
  const uint64_t count = w.item_size();
  const auto* red = u->get_if<Verb::Reduce>();
  CellCeiling ceiling(n, true, span);
  std::vector<Piece> pieces(n);
  if (folds_item_by_item(red, u) && u->is_pure()) {
    const Verb& op = *red->u;
    const Prim* p = op.as_prim();
    const bool scalar = p && p->dyad.is(DyadTag::Scalar) && is_numeric(w.dtype()) && !w.is_sparse();
    const Array e = w.cell_at(1, 0);
    const ScalarCfg cfg = ctx.cfg.scalar_cfg();
    // The fold of k + 1 items sits at k in a prefix run, at n - 1 - k in a suffix run.
    auto at = [&](size_t k) { return suffix ? n - 1 - k : k; };
    Array acc = e;
    for (size_t k = 0; k < n; ++k) {
      if (k % 1024 == 1023) RR_CHECK(poll_interrupt());
      if (k > 0) {
        if (scalar) {
          RR_TRY(acc, scalar_dyad(p->dyad.scalar_fn(), e, acc, cfg, span));
        } else {
          RR_TRY(acc, op.dyad(e, acc, ctx, span));
        }
      }
      RR_CHECK(ceiling.add(acc));
      pieces[at(k)] = Piece(acc);
    }
    return framed_form(pieces, span);
  }
  auto job = [&](size_t i, Ctx& c) -> Result<Array> {
    Array cell = suffix ? section(w, i, n) : section(w, 0, i + 1);
    RR_TRY(Array r, cycle_entry(*u, i).monad(cell, c, span));
    RR_CHECK(ceiling.add(r));
    pieces[i] = Piece(r);
    return Array();
  };
  const unsigned __int128 atoms = static_cast<unsigned __int128>(n) * count;
  const uint64_t work = atoms > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(atoms);
  const size_t whole = suffix ? 0 : n - 1;
  bool first = false;
  if (u->is_pure()) {
    RR_CHECK(job(whole, ctx));
    first = true;
  }
  auto cell = [&](size_t i, Ctx& c) -> Result<Array> { return first && i == whole ? Result<Array>(Array()) : job(i, c); };
  RR_CHECK(each_cell(n, work, u->is_pure(), ctx, cell));
  return framed_form(pieces, span);
}

// With fill_row set in J, the form of the result lands in form and the array
// returned is empty.
Result<Array> runs_of(const VerbPtr& u, const Array& y, bool suffix, bool fill_row, Ctx& ctx, Span span,
                      std::optional<ArrayForm>* form = nullptr) {
  const bool apl = ctx.cfg.is_apl();
  const Array w = as_items(y);
  const size_t n = w.shape[0];
  const uint64_t count = w.item_size();
  const auto* red = u->get_if<Verb::Reduce>();

  if (n == 0) {
    if (apl) return empty_of(w.shape, w.dtype());
    if (suffix && u->kind() == VerbKind::Cycle) return empty_of(std::vector<Dim>{0}, DType::Box);
    return empty_runs(u, w, suffix, ctx, span);
  }
  if (!apl && count == 0) {
    if (auto op = insert_scalar(red)) {
      const DType t = w.dtype();
      const DType r = empty_typed_by_argument(*op) && is_numeric(t) ? empty_cell_fold_dtype(*op, t, ctx.cfg, span) : t;
      return empty_of(w.shape, r);
    }
  }
  try {
    RR_TRY(auto typed, try_typed_scan(red, w, count, suffix));
    if (typed) return std::move(*typed);
    if (red && red->u)
      if (auto r = try_affine_scan(*red->u, w, suffix)) return std::move(*r);
    if (!suffix) {
      RR_TRY(auto running, try_running_scan(red, w, ctx, span));
      if (running) return std::move(*running);
    }
  } catch (const std::bad_alloc&) {
    return fail(ErrorKind::Limit, "not enough memory for this operation", span);
  }
  // A catenating or ravelling run's results hold every prefix (or suffix)
  // whole: their atoms are known, and refused past the ceiling, before any
  // is made.
  const Prim* up = u->as_prim();
  if ((red && red->u && appends(red->u->as_prim())) || (up && up->monad.is(MonadTag::Ravel))) {
    using u128 = unsigned __int128;
    const u128 c = count, m = n;
    RR_CHECK(limits::count(apl ? c * m * (m + 1) / 2 : c * m * m, span));
  }
  if (fill_row && !apl) {
    RR_TRY(*form, fill_row_form(u, w, suffix, ctx, span));
    return Array();
  }
  if (fill_row && apl && !suffix && red && red->u && w.rank() == 1 && n >= 2) {
    RR_TRY(auto filled, try_fill_row_scan(*red, u, w, ctx, span));
    if (filled) return std::move(*filled);
  }
  if (red && red->u)
    if (const Prim* b = red->u->as_prim(); b && b->dyad.is(DyadTag::Boolean))
      if (auto r = nor_nand_runs(b->dyad.boolean_kind(), w, suffix)) return std::move(*r);
  if (!suffix)
    if (const auto op = direct_scalar(red))
      if (auto r = prefix_chain(*op, w, ctx.cfg.scalar_cfg(), span)) return std::move(*r);
  const Dim frame = n;
  CellCeiling ceiling(n, !apl, span);
  if (suffix && red && red->u && u->is_pure()) {
    if (const auto op = direct_scalar(red))
      if (auto r = suffix_chain(*op, w, ctx.cfg.scalar_cfg(), span)) return std::move(*r);
    std::vector<Array> out;
    out.reserve(n);
    Array acc = w.cell_at(1, n - 1);
    out.push_back(acc);
    for (size_t i = n - 1; i-- > 0;) {
      RR_CHECK(poll_interrupt());
      RR_TRY(acc, red->u->dyad(w.cell_at(1, i), acc, ctx, span));
      RR_CHECK(ceiling.add(acc));
      out.push_back(acc);
    }
    std::reverse(out.begin(), out.end());
    return assemble(std::span<const Dim>(&frame, 1), std::move(out), span);
  }
  auto job = [&](size_t i, Ctx& c) -> Result<Array> {
    Array cell = suffix ? section(w, i, n) : section(w, 0, i + 1);
    RR_TRY(Array r, cycle_entry(*u, i).monad(cell, c, span));
    RR_CHECK(ceiling.add(r));
    return r;
  };
  const unsigned __int128 atoms = static_cast<unsigned __int128>(n) * count;
  const uint64_t work = atoms > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(atoms);
  // A pure verb's cell of the whole argument first: usually the largest, so
  // that a result past the ceiling is refused before the others are built.
  const size_t whole = suffix ? 0 : n - 1;
  std::optional<Array> first;
  if (u->is_pure()) {
    RR_TRY(first, job(whole, ctx));
  }
  auto cell = [&](size_t i, Ctx& c) -> Result<Array> { return first && i == whole ? Result<Array>(*first) : job(i, c); };
  RR_TRY(auto results, each_cell(n, work, u->is_pure(), ctx, cell));
  if (apl) return assemble_items(std::span<const Dim>(&frame, 1), std::move(results), span);
  return assemble(std::span<const Dim>(&frame, 1), std::move(results), span);
}

}  // namespace

Result<Array> runs(const VerbPtr& u, const Array& y, bool suffix, Ctx& ctx, Span span) {
  return runs_of(u, y, suffix, false, ctx, span);
}

Result<ArrayForm> runs_on_fill(const VerbPtr& u, const Array& fill, bool suffix, Ctx& ctx, Span span) {
  std::optional<ArrayForm> form;
  RR_TRY(Array r, runs_of(u, fill, suffix, true, ctx, span, &form));
  if (form) return std::move(*form);
  return ArrayForm{r.shape, r.dtype()};
}

}  // namespace rarare::verb
