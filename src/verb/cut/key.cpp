// Key, oblique and APL key. Paths, in the order tried:
//   #/. and +//. <.//. >.//. with Boolean or small-range integer keys:
//     tables indexed by value (direct.cpp);
//   key with no groups: the empty result typed by u on an empty cell;
//   #/. : the group sizes, no group built;
//   +//. <.//. >.//. over a list: the typed grouped fold (group.cpp);
//   </. of plain items: the items gathered in group order once, each box a
//     view of them;
//   <@v/. of plain items: gathered the same way, then the typed folds of
//     every group at once for v a list fold keeping the type, else v on
//     each group's view, its result boxed;
//   otherwise u on the items of each group in turn, the results framed once
//     the last is in (the gathering stops when their atoms pass the ceiling).
#include <cstring>
#include <string>

#include "array/limits.h"
#include "par/interrupt.h"
#include "verb/core/assemble.h"
#include "verb/core/ctx.h"
#include "verb/core/keys.h"
#include "verb/cut/cut.h"
#include "verb/core/rank.h"
#include "verb/order/order.h"
#include "verb/reduce/insert.h"
#include "verb/reduce/typed.h"

namespace rarare::verb {

namespace {

Array dense(const Array& a) { return a.densified().to_row_major(); }

bool is_tally(const Verb& u) {
  const Prim* p = u.as_prim();
  return p && p->monad.is(MonadTag::Tally);
}

// The group sizes or the typed folds of the groups: x u/. y without a call
// of u; none for any other u, or when the fold declines.
std::optional<Array> key_without_calls(const Verb& u, const Array& x, const Array& y, const Tol& tol) {
  std::optional<Array> r = try_key_direct(u, x, y);
  if (!r) {
    const GroupIds g = group_ids(x, tol);
    if (g.count() == 0) return std::nullopt;
    if (is_tally(u)) {
      Vec<int64_t> sizes(g.count(), 0);
      for (uint32_t k : g.id) ++sizes[k];
      return Array::from_i64(std::move(sizes));
    }
    r = try_key_fold(u, g, y);
  }
  // Booleans in groups of one item each: the sum of one item is that item.
  if (r && y.dtype() == DType::Bool && r->count() == y.count() && key_fold_op(u, y) == ScalarDyad::Add) return y;
  return r;
}

// f of a dfn {f ⍵}: its one statement applies f to ⍵ alone. Null otherwise.
const Verb* applied_to_right(const Verb& v) {
  const auto* e = v.get_if<Verb::Explicit>();
  const ir::ExplicitDef* d = e ? e->def.get() : nullptr;
  if (!d || d->body.size() != 1 || d->result || !d->labels.empty() || !d->body[0]) return nullptr;
  if (!d->left && d->dyad_only) return nullptr;
  const auto* m = d->body[0]->get_if<ir::Expr::Monad>();
  const auto* w = m && m->y ? m->y->get_if<ir::Expr::Name>() : nullptr;
  return w && w->name == d->right && m->verb ? m->verb.get() : nullptr;
}

std::vector<int64_t> signed_positions(const std::vector<uint64_t>& p) { return {p.begin(), p.end()}; }

bool is_box(const Verb& u) {
  const Prim* p = u.as_prim();
  return p && p->monad.is(MonadTag::Enclose) && p->monad.enclose_mode() == EncloseMode::Always;
}

// The items of y in group order, gathered in one pass, and where each
// group starts (group k is items [at[k], at[k + 1])); none for types that
// are not plain.
struct Gathered {
  Data all;
  std::vector<uint64_t> at;
};
std::optional<Gathered> gathered_groups(const GroupIds& g, const Array& y) {
  if (!is_plain(y.dtype())) return std::nullopt;
  const size_t k = g.count(), n = g.id.size(), w = y.item_size();
  std::vector<uint64_t> at(k + 1, 0);
  for (uint32_t id : g.id) ++at[id + 1];
  for (size_t j = 0; j < k; ++j) at[j + 1] += at[j];
  Data all = visit_buf(y.data, [&](const auto& b) -> Data {
    using T = typename std::decay_t<decltype(b)>::value_type;
    if constexpr (!std::is_trivially_copyable_v<T>) {
      return Data::empty(y.dtype());  // not plain: declined above
    } else {
      const T* s = b.as_slice().data();
      Vec<T> out = make_vec<T>(n * w);
      std::vector<uint64_t> next(at.begin(), at.end() - 1);
      for (size_t i = 0; i < n; ++i) {
        if (i % (uint64_t{1} << 20) == 0) par::check_interrupt();
        if (w) std::memcpy(out.data() + next[g.id[i]]++ * w, s + i * w, w * sizeof(T));
      }
      return Data::from_vec<T>(std::move(out));
    }
  });
  return Gathered{std::move(all), std::move(at)};
}

// Group k of the gathered items, a view.
Array group_of(const Gathered& gg, const Array& y, size_t k) {
  const size_t w = y.item_size();
  Shape shape = y.shape;
  shape.set(0, gg.at[k + 1] - gg.at[k]);
  return Array::make(std::move(shape), gg.all.slice(gg.at[k] * w, gg.at[k + 1] * w));
}

// x </. y for plain items: each group's box a view of the gathered items.
std::optional<Array> boxed_groups(const GroupIds& g, const Array& y) {
  auto gg = gathered_groups(g, y);
  if (!gg) return std::nullopt;
  Vec<Array> boxes = make_vec<Array>(g.count());
  for (size_t j = 0; j < g.count(); ++j) boxes[j] = group_of(*gg, y, j);
  return Array::from_vec<Array>(std::move(boxes));
}

// v of u = <@v or <@:v (v applied to the whole group, its result boxed), else null.
const Verb* boxed_result_of(const Verb& u) {
  const Verb* a = &u;
  if (const auto* r = u.get_if<Verb::Rank>(); r && r->u && r->ranks.r[0] == kInfRank) a = r->u.get();
  const auto* t = a->get_if<Verb::Atop>();
  if (!t || t->kind != AtopKind::At || !t->u || !t->v || !is_box(*t->u)) return nullptr;
  return t->v.get();
}

// x <@v/. y for plain items, the boxes made as the groups are: a typed fold
// of every gathered group at once for v a fold of a list by a scalar
// function keeping the type (integers and floats), else v on each group's
// view. None for other items.
std::optional<Result<Array>> boxed_group_results(const Verb& v, const GroupIds& g, const Array& y, Ctx& ctx,
                                                 Span span) {
  auto gg = gathered_groups(g, y);
  if (!gg) return std::nullopt;
  const size_t k = g.count();
  Vec<Array> boxes = make_vec<Array>(k);
  if (const auto op = key_fold_op(v, y); op && (y.dtype() == DType::I64 || y.dtype() == DType::F64)) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges(k);
    for (size_t j = 0; j < k; ++j) ranges[j] = {gg->at[j], gg->at[j + 1]};
    if (auto d = fold_pieces(*op, y.dtype(), pieces_of(gg->all, ranges), ctx.cfg.is_apl());
        d && d->dtype() == y.dtype()) {
      for (size_t j = 0; j < k; ++j) boxes[j] = Array::make(Shape(), d->slice(j, j + 1));
      return Array::from_vec<Array>(std::move(boxes));
    }
  }
  auto run = [&]() -> Result<Array> {
    for (size_t j = 0; j < k; ++j) {
      RR_CHECK(poll_interrupt());
      RR_TRY(boxes[j], v.monad(group_of(*gg, y, j), ctx, span));
    }
    return Array::from_vec<Array>(std::move(boxes));
  };
  return run();
}

}  // namespace

const Verb& piece_verb(const Verb& u, size_t j) {
  if (const auto* c = u.get_if<Verb::Cycle>(); c && !c->verbs.empty()) return *c->verbs[j % c->verbs.size()];
  return u;
}

Result<void> PieceResults::add(Array r, Span span) {
  atoms_ += r.count();
  RR_CHECK(limits::count(atoms_, span));
  results_.push_back(std::move(r));
  return {};
}

Result<Array> no_cells(const Verb& u, std::span<const Dim> item_shape, DType t, Ctx& ctx, Span span) {
  std::vector<Dim> shape{0};
  shape.insert(shape.end(), item_shape.begin(), item_shape.end());
  if (u.is_pure()) {
    Array cell = Array::make(Shape(std::span<const Dim>(shape)), Data::empty(t));
    auto r = u.monad(cell, ctx, span);
    if (r) {
      std::vector<Dim> out{0};
      out.insert(out.end(), r->shape.begin(), r->shape.end());
      return empty_of(out, r->dtype());
    }
    if (trial_refused(r.error())) return fail(std::move(r).error());
  }
  const Dim zz[2] = {0, 0};
  return empty_of(zz, DType::I64);
}

Result<Array> key(const VerbPtr& u, const Array& x0, const Array& y0, Ctx& ctx, Span span) {
  const Array x = as_list(dense(x0));
  const Array y = as_list(dense(y0));
  const uint64_t nx = x.shape[0], ny = y.shape[0];
  if (nx != ny)
    return fail(ErrorKind::Length, std::to_string(nx) + " key(s) for " + std::to_string(ny) + " item(s)", span);
  if (auto r = key_without_calls(*u, x, y, ctx.cfg.tol)) return std::move(*r);
  const GroupIds g = group_ids(x, ctx.cfg.tol);
  std::span<const Dim> item(y.shape.begin() + 1, y.shape.end());
  if (g.count() == 0) return no_cells(*u, item, y.dtype(), ctx, span);
  if (is_box(*u))
    if (auto r = boxed_groups(g, y)) return std::move(*r);
  if (const Verb* v = boxed_result_of(*u))
    if (auto r = boxed_group_results(*v, g, y, ctx, span)) return std::move(*r);
  std::vector<std::vector<int64_t>> members(g.count());
  for (size_t i = 0; i < g.id.size(); ++i) members[g.id[i]].push_back(int64_t(i));
  PieceResults results(g.count());
  for (size_t k = 0; k < members.size(); ++k) {
    RR_CHECK(poll_interrupt());
    RR_TRY(Array items, select_items(y, members[k], span));
    std::vector<int64_t>().swap(members[k]);
    RR_TRY(Array r, piece_verb(*u, k).monad(items, ctx, span));
    RR_CHECK(results.add(std::move(r), span));
  }
  const Dim frame = g.count();
  return assemble(std::span<const Dim>(&frame, 1), results.take(), span);
}

Result<Array> oblique(const VerbPtr& u, const Array& y0, Ctx& ctx, Span span) {
  const Array y = dense(y0);
  if (y.rank() >= 2) {
    const uint64_t R = y.shape[0], C = y.shape[1];
    std::span<const Dim> cell(y.shape.begin() + 2, y.shape.end());
    if (R == 0 || C == 0) return no_cells(*u, cell, y.dtype(), ctx, span);
    uint64_t t = 1;
    for (Dim d : cell) t *= d;
    const uint64_t lines = R + C - 1;
    PieceResults results(lines);
    for (uint64_t d = 0; d < lines; ++d) {
      Data line = Data::empty(y.dtype());
      uint64_t cells = 0;
      for (uint64_t i = 0; i < R; ++i) {
        if (d < i || d - i >= C) continue;
        const uint64_t off = (i * C + d - i) * t;
        for (uint64_t e = 0; e < t; ++e) line.push_from(y.data, off + e);
        ++cells;
      }
      std::vector<Dim> shape{cells};
      shape.insert(shape.end(), cell.begin(), cell.end());
      Array a = Array::make(Shape(std::span<const Dim>(shape)), std::move(line));
      RR_TRY(Array r, piece_verb(*u, d).monad(a, ctx, span));
      RR_CHECK(results.add(std::move(r), span));
    }
    const Dim frame = lines;
    return assemble(std::span<const Dim>(&frame, 1), results.take(), span);
  }
  const Array list = as_list(y);
  const uint64_t n = list.shape[0];
  if (n == 0) return no_cells(*u, {}, y.dtype(), ctx, span);
  PieceResults results(n);
  for (uint64_t i = 0; i < n; ++i) {
    const int64_t at = int64_t(i);
    RR_TRY(Array one, select_items(list, std::span<const int64_t>(&at, 1), span));
    RR_TRY(Array r, piece_verb(*u, i).monad(one, ctx, span));
    RR_CHECK(results.add(std::move(r), span));
  }
  const Dim frame = n;
  return assemble(std::span<const Dim>(&frame, 1), results.take(), span);
}

Result<Array> key_pairs(const VerbPtr& f, const Array& keys0, const Array* y0, Ctx& ctx, Span span) {
  const Array keys = as_list(dense(keys0));
  const uint64_t n = keys.shape[0];
  Array y;
  if (y0) {
    y = as_list(dense(*y0));
    if (y.shape[0] != n)
      return fail(ErrorKind::Length, std::to_string(n) + " key(s) for " + std::to_string(y.shape[0]) + " item(s)",
                  span);
  }
  // {f ⍵} by a fold or ≢: the values' groups folded or counted at once.
  if (const Verb* k = y0 && n > 0 ? applied_to_right(*f) : nullptr)
    if (auto r = key_without_calls(*k, keys, y, ctx.cfg.tol)) return std::move(*r);
  const std::vector<Group> groups = group_positions(keys, ctx.cfg.tol);
  bool monadic_f = false;
  if (const auto* e = f->get_if<Verb::Explicit>(); e && e->def && !e->def->left) monadic_f = true;
  const int64_t origin = ctx.cfg.rules.index_origin;
  PieceResults results(groups.size());
  for (const Group& g : groups) {
    Array k = keys.cell_at(1, g.first);
    Array values;
    if (y0) {
      RR_TRY(values, select_items(y, signed_positions(g.positions), span));
    } else {
      Vec<int64_t> p;
      p.reserve(g.positions.size());
      for (uint64_t q : g.positions) p.push_back(int64_t(q) + origin);
      values = Array::from_i64(std::move(p));
    }
    RR_TRY(Array r, monadic_f ? f->monad(values, ctx, span) : f->dyad(k, values, ctx, span));
    RR_CHECK(results.add(std::move(r), span));
  }
  const Dim frame = groups.size();
  return assemble(std::span<const Dim>(&frame, 1), results.take(), span);
}

}  // namespace rarare::verb
