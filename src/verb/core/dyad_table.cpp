// The dyadic primitive table and the per-cell dyad of verbs with cell ranks.
//
// One row per DyadOp code in tag order: the family that implements the code
// and its entry. A row without an entry belongs to a family still to come and
// answers NotYet with the primitive's spelling; a family lights its rows up by
// giving them entries here. Built now: the scalar functions, right and left,
// link and strand, the exact conversion, the structural family, the APL
// selections and partitions, grade with a collating sequence, sort,
// match, membership, index-of and index of last, the set functions,
// pattern find, interval index, and the two refusals.
//
// Infixes and outfixes run their general paths here, window by window; the
// typed sliding folds, the correlation kernels and the probing of empty
// windows come with the window family.
#include "verb/core/dyad_table.h"

#include <array>

#include <cmath>
#include <map>
#include <optional>

#include "verb/core/assemble.h"
#include "verb/core/boxes.h"
#include "verb/core/foreign_entries.h"
#include "verb/math/entries.h"
#include "verb/math/series.h"
#include "verb/reduce/insert.h"
#include "verb/order/order.h"
#include "verb/search/search.h"
#include "verb/select/axis.h"
#include "verb/structure/structure.h"
#include "verb/text/entries.h"
#include "verb/core/rank.h"
#include "verb/cut/cut.h"
#include "verb/select/select.h"
#include "verb/window/window.h"

namespace rarare::verb {

namespace {

Result<Array> d_scalar(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return scalar_dyad(p.dyad.scalar_fn(), x, y, ctx.cfg.scalar_cfg(), span);
}
Result<Array> d_right(const Prim&, const Array&, const Array& y, Ctx&, Span) { return y; }
Result<Array> d_left(const Prim&, const Array& x, const Array&, Ctx&, Span) { return x; }
Result<Array> d_link(const Prim&, const Array& x, const Array& y, Ctx&, Span span) { return link(x, y, span); }
Result<Array> d_strand(const Prim&, const Array& x, const Array& y, Ctx&, Span span) { return strand(x, y, span); }
// Both arguments are put in row-major order first. The rounding callback holds its own copy of the
// count rule, so it does not depend on ctx.
Result<Array> d_exact_form(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  const NearInt rule = ctx.cfg.count_rule();
  NearRound near = [rule](double d) { return rule.round(d); };
  return exact_form(x.to_row_major(), y.to_row_major(), ctx.cfg.scalar_cfg(), near, span);
}
Result<Array> d_from(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return from_index(x, y, ctx.cfg.count_rule(), span);
}
Result<Array> d_squad(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return squad(x, y, p.dyad.origin(), p.dyad.leading(), nullptr, ctx.cfg.count_rule(), span);
}
Result<Array> d_pick(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return pick(x, y, p.dyad.origin(), ctx.cfg.count_rule(), span);
}
Result<Array> d_fetch(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return fetch(x, y, ctx.cfg.count_rule(), span);
}
Result<Array> d_expand(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return expand(x, y, ctx.cfg.is_apl(), ctx.cfg.rules.expansion, ctx.cfg.count_rule(), span);
}
Result<Array> d_select_axis(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return select_axis(x, y, p.dyad.axis(), p.dyad.rank(), p.dyad.origin(), ctx.cfg.count_rule(), span);
}
// ---- the structural family

StructCfg struct_cfg(const Ctx& ctx, Span span) {
  // Built afresh for each call, so a tolerance or fill set on a context copy by with_tol or
  // with_fill reaches the structural verbs.
  return StructCfg::of(ctx.cfg.rules, ctx.cfg.tol, ctx.cfg.count_rule(), ctx.cfg.fill, span);
}
Result<Array> d_reshape(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return reshape_dyad(x, y, struct_cfg(ctx, span));
}
Result<Array> d_take(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return take_dyad(x, y, struct_cfg(ctx, span));
}
Result<Array> d_drop(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return drop_dyad(x, y, struct_cfg(ctx, span));
}
Result<Array> d_rotate(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return rotate_dyad(x, y, struct_cfg(ctx, span));
}
Result<Array> d_rotate_apl(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return rotate_apl_dyad(x, y, p.dyad.last(), struct_cfg(ctx, span));
}
// Shares append_dyad with d_append_last; the flag alone picks the leading axis (true) or the last
// one (false).
Result<Array> d_append_leading(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return append_dyad(x, y, true, struct_cfg(ctx, span));
}
Result<Array> d_append_last(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return append_dyad(x, y, false, struct_cfg(ctx, span));
}
Result<Array> d_laminate(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return laminate_dyad(x, y, struct_cfg(ctx, span));
}
Result<Array> d_copy(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return copy_dyad(x, y, struct_cfg(ctx, span));
}
Result<Array> d_transpose_j(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return transpose_j_dyad(x, y, struct_cfg(ctx, span));
}
Result<Array> d_transpose_apl(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return transpose_apl_dyad(x, y, struct_cfg(ctx, span));
}
Result<Array> d_partition_enclose(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return partition_enclose(x, y, ctx.cfg.count_rule(), span);
}
Result<Array> d_partition_counts(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return partition_counts(x, y, ctx.cfg.count_rule(), span);
}

// ---- ordering and search

SearchCfg search_cfg(const Ctx& ctx) { return SearchCfg::from_rules(ctx.cfg.rules, ctx.cfg.tol); }
Result<Array> d_index_of(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return index_of_dyad(x, y, p.dyad.origin(), p.dyad.major_cells(), search_cfg(ctx), span);
}
Result<Array> d_member_j(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return member_j(x, y, ctx.cfg.tol, span);
}
Result<Array> d_member_apl(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span) {
  return member_apl_dyad(x, y, search_cfg(ctx));
}
Result<Array> d_index_of_last(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return index_of_last(x, y, p.dyad.origin(), ctx.cfg.tol, span);
}
// Under APL two arrays without atoms match only when both or neither hold
// characters: '' differs from ⍳0. Not-match is the negation in both
// languages, so that x≢y is always ~x≡y.
bool matches(const Array& x, const Array& y, const Ctx& ctx) {
  const bool m = arrays_match_rule(x, y, ctx.cfg.tol, 2);
  // This test can only turn a match into a mismatch. For '' against ⍳0 both counts are 0, one side
  // is Char and the other is not, so the answer is false; two empty numeric arrays still match.
  if (m && ctx.cfg.is_apl() && x.count() == 0 && y.count() == 0)
    return (x.dtype() == DType::Char) == (y.dtype() == DType::Char);
  return m;
}
Result<Array> d_match(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span) {
  return Array::scalar_bool(matches(x, y, ctx));
}
Result<Array> d_not_match(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span) {
  return Array::scalar_bool(!matches(x, y, ctx));
}
Result<Array> d_collate_grade(const Prim& p, const Array& x, const Array& y, Ctx&, Span span) {
  return collate_grade(x, y, p.dyad.down(), p.dyad.origin(), span);
}
Result<Array> d_grade_select(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return grade_select(x, y, p.dyad.down(), search_cfg(ctx), span);
}
Result<Array> d_interval_index(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return interval_index_dyad(x, y, p.dyad.offset(), p.dyad.closed(), search_cfg(ctx), span);
}
// The operation is a template parameter so that each set function has an entry of the plain
// signature the table rows hold.
template <SetOp op>
Result<Array> d_set(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return set_dyad(op, x, y, search_cfg(ctx), span);
}
Result<Array> d_find_seq(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return find_seq_dyad(x, y, search_cfg(ctx), span);
}
Result<Array> d_not_yet(const Prim& p, const Array&, const Array&, Ctx&, Span span) {
  return fail(Error::not_yet(p.dyad.not_yet_name(), span));
}
Result<Array> d_none(const Prim& p, const Array&, const Array&, Ctx&, Span span) {
  return fail(ErrorKind::Domain, std::string(p.name) + " has no dyadic meaning", span);
}

// ---- windows

using u128 = unsigned __int128;

// The product is formed in 128 bits and capped, since it only feeds work estimates: 2^40 times
// 2^40 gives UINT64_MAX, where a wrapped 64-bit product would be 0 and make a huge job look free.
uint64_t mul_sat(uint64_t a, uint64_t b) {
  u128 p = u128(a) * b;
  return p > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(p);
}

// The items at the given indices (repeats allowed).
Array pick_items(const Array& y, const std::vector<size_t>& idx) {
  // Each index copies one run of w consecutive atoms: with 3 atoms per item, index 2 copies atoms
  // 6, 7 and 8. An empty index list gives an array of no items that keeps the element type and the
  // other axes. The array needs at least one axis, and the indices are not checked.
  Shape s = y.shape;
  s.set(0, idx.size());
  const size_t w = y.item_size();
  Data out = Data::empty(y.dtype());
  for (size_t i : idx)
    for (size_t k = 0; k < w; ++k) out.push_from(y.data, i * w + k);
  return Array::make(std::move(s), std::move(out));
}

// One whole number read from x under the count rule; an infinity is `inf`
// (positive) or the smallest 64-bit value (negative).
Result<int64_t> one_count(const Array& x, int64_t inf, const NearInt& rule, std::string_view what, Span span) {
  auto v = x.to_f64_vec();
  if (!v) return fail(ErrorKind::Domain, std::string(what) + " must be a whole number", span);
  if (v->size() != 1) return fail(ErrorKind::Rank, std::string(what) + " must be one number", span);
  const double d = (*v)[0];
  // Infinities are answered before rounding, as they have no whole number to round to; a negative
  // one ignores the caller's inf.
  if (std::isinf(d)) return d > 0 ? inf : INT64_MIN;
  auto r = rule.round(d);
  if (!r) return fail(ErrorKind::Domain, std::string(what) + " must be a whole number", span);
  return *r;
}

// Gerund verbs are taken in turn by window number: with 3 verbs, window 5 uses verbs[2]. Any other
// verb, or a gerund with no verbs, is returned itself. The result is a reference into u, so u must
// outlive it.
const Verb& cycle_entry(const Verb& u, size_t i) {
  if (const auto* c = u.get_if<Verb::Cycle>(); c && !c->verbs.empty()) return *c->verbs[i % c->verbs.size()];
  return u;
}

// The result of an infix with no windows.
Array no_windows(Ctx& ctx) {
  // APL answers an empty list and J a 0 by 0 table, both of integers.
  if (ctx.cfg.is_apl()) return empty_of(std::vector<Dim>{0}, DType::I64);
  return empty_of(std::vector<Dim>{0, 0}, DType::I64);
}

// x u\ y; with form set (y a fill row: every atom the same element, u pure),
// only the form of the framed windows is made, into form, and the array
// returned is empty: windows of one length hold the same atoms, so u runs
// once per length (and gerund verb), and the results are not framed.
Result<Array> infixes(const Verb& u, const Array& x, const Array& y0, Ctx& ctx, Span span,
                      std::optional<ArrayForm>* form = nullptr) {
  // The width's sign chooses the windows: negative widths cut y into pieces that do not overlap,
  // the others slide one item at a time. Either way the typed kernels are tried first, and each
  // declines by an empty optional, so control falls through to run, which applies u window by
  // window.
  const Array y = as_items(y0);
  const size_t n = y.shape[0];
  const uint64_t a = y.item_size();
  RR_TRY(int64_t w, window_size(x, n, ctx.cfg.count_rule(), span));
  const bool pure = u.is_pure();
  auto run = [&](size_t count, uint64_t work, auto piece) -> Result<Array> {
    const Dim k = count;
    // An impure u could act differently at each window, so it takes the ordinary path below even
    // when a form is asked for; form then stays unset and the caller reads the shape from the
    // returned array.
    if (form && pure) {
      // Results are shared by window length and gerund position. Ten items at width -3 have
      // lengths 3, 3, 3 and 1, so a plain u runs twice. The lower bound of 1 keeps the remainder
      // below defined for a gerund without verbs.
      const size_t cycle = u.kind() == VerbKind::Cycle ? std::max<size_t>(1, u.get_if<Verb::Cycle>()->verbs.size()) : 1;
      std::map<std::pair<size_t, size_t>, Array> made;
      FrameForm f;
      for (size_t i = 0; i < count; ++i) {
        if (i % 1024 == 1023) RR_CHECK(poll_interrupt());
        auto [lo, hi] = piece(i);
        // A new key first gets an empty array, which the next step overwrites with u's result. If
        // u fails, the error leaves the function and the map goes with it, so the placeholder is
        // never read.
        auto [at, fresh] = made.try_emplace({hi - lo, i % cycle});
        if (fresh) {
          RR_TRY(at->second, cycle_entry(u, i).monad(section(y, lo, hi), ctx, span));
        }
        // Added for every window, including those that reuse a result, because f describes the
        // whole frame of count results and not just the distinct ones.
        RR_CHECK(f.add(at->second, span));
      }
      RR_TRY(Shape shape, f.shape(std::span<const Dim>(&k, 1), span));
      *form = ArrayForm{std::move(shape), f.type()};
      return Array();
    }
    // The job must use the context it is handed, c, and not the captured ctx: each_cell decides
    // which context a cell runs under.
    auto job = [&](size_t i, Ctx& c) {
      auto [lo, hi] = piece(i);
      return cycle_entry(u, i).monad(section(y, lo, hi), c, span);
    };
    RR_TRY(auto results, each_cell(count, work, pure, ctx, job));
    return assemble(std::span<const Dim>(&k, 1), std::move(results), span);
  };
  // Probing comes first, since u may still determine the answer's form when there is no window to
  // apply it to; the fixed empty result serves only when the probe gives none.
  auto empty_windows = [&](uint64_t s) -> Result<Array> {
    RR_TRY(auto e, probe_windows(u, y, s, ctx, span));
    if (e) return std::move(*e);
    return no_windows(ctx);
  };
  if (w < 0) {
    // Negating in unsigned arithmetic handles the smallest 64-bit value, whose magnitude, 2^63,
    // does not fit in int64_t.
    const uint64_t m = uint64_t{0} - static_cast<uint64_t>(w);
    // Division rounded up without adding to n, which could wrap. With n = 10 and m = 4 it gives 2
    // + 1 = 3 pieces: [0, 4), [4, 8) and [8, 10). The count is 0 only when y has no items.
    const size_t count = n / m + (n % m != 0);
    if (count == 0) return empty_windows(m == 1 ? 1 : 0);
    if (is_numeric(y.dtype()) && !y.is_sparse())
      if (auto op = window_operand(u))
        if (auto d = pieces_typed(op->first, op->second, y.data, n, a, m)) {
          Shape shape = y.shape;
          shape.set(0, count);
          return Array::make(std::move(shape), std::move(*d));
        }
    // The pieces cover each item once, so the work is all the atoms of y, whatever the width.
    return run(count, mul_sat(a, n), [&](size_t i) {
      // 128-bit bounds keep lo + m from wrapping when m is as large as 2^63; the minimum then cuts
      // the last piece off at n.
      const u128 lo = u128(i) * m, hi = std::min<u128>(lo + m, n);
      return std::pair<size_t, size_t>{size_t(lo), size_t(hi)};
    });
  }
  const uint64_t wu = static_cast<uint64_t>(w);
  if (wu > n) return empty_windows(wu);
  // The check above guarantees wu <= n, so the subtraction cannot wrap. Ten items at width 3 give
  // 8 windows; width 0 gives n + 1 = 11 empty ones.
  const size_t count = n - wu + 1;
  if (wu == 0 && !y.is_sparse())
    if (auto r = empty_window_folds(u, y, ctx.cfg.is_apl())) return std::move(*r);
  // Width 0 is kept from the typed folds here and from the fork and correlation paths below. A
  // kernel that answers does so even when form was asked for; form is then left unset and
  // dyad_cell_form takes the shape and type from the real result.
  if (wu != 0 && is_numeric(y.dtype()) && !y.is_sparse())
    if (auto op = window_operand(u))
      if (auto d = window_typed(op->first, op->second, y.data, n, a, wu)) {
        Shape shape = y.shape;
        shape.set(0, count);
        return Array::make(std::move(shape), std::move(*d));
      }
  // Windows of two items hold a single application of the operand, so a pairwise path is tried
  // here for element types the numeric kernel above does not take.
  if (wu == 2)
    if (auto op = window_operand(u))
      if (auto r = window_pairs(op->first, op->second, y, ctx, span)) return std::move(*r);
  if (wu != 0 && !y.is_sparse())
    if (auto r = window_fork(u, y, wu, ctx, span)) return std::move(*r);
  // Correlation works on lists only. A gerund is kept out because its verb changes from window to
  // window, while the plan describes one verb for them all.
  if (wu != 0 && y.rank() == 1 && !y.is_sparse() && u.kind() != VerbKind::Cycle)
    if (auto plan = correlation(u, wu, y.dtype()))
      if (auto d = correlate_typed(*plan, y.data, n)) return Array::make(Shape::list(count), std::move(*d));
  // Sliding windows overlap, so the work is windows times width times atoms per item, saturated at
  // each product.
  return run(count, mul_sat(mul_sat(count, wu), a), [&](size_t i) {
    return std::pair<size_t, size_t>{i, i + wu};
  });
}

// Lists the runs to leave out, then applies u to the items that remain around each run, one after
// another in the caller's context. Verbs that fold by a scalar function get extra checks first, so
// that bad element types are refused even when few items remain.
Result<Array> outfixes(const Verb& u, const Array& x, const Array& y0, Ctx& ctx, Span span) {
  const Array y = as_items(y0);
  const size_t n = y.shape[0];
  const Verb::Reduce* red = u.get_if<Verb::Reduce>();
  const Prim* rp = red && red->u ? red->u->as_prim() : nullptr;
  const bool has_op = rp && rp->dyad.is(DyadTag::Scalar);
  const ScalarDyad op = has_op ? rp->dyad.scalar_fn() : ScalarDyad::Add;
  int64_t w;
  auto xs = x.to_f64_vec();
  if (xs && xs->size() == 1 && std::isinf((*xs)[0])) {
    if (!has_op || op != ScalarDyad::Add)
      return fail(ErrorKind::Length, "an outfix leaves out a run of items, and no run has an infinite length", span);
    // Only a sum accepts an infinite width. Positive infinity becomes n + 1, one more than the
    // items, so no run fits and the result has no outfixes. Negative infinity becomes the smallest
    // 64-bit value, whose single run covers all of a non-empty y, so u meets no items. The inner
    // test keeps n + 1 within int64_t.
    w = (*xs)[0] > 0 ? (n >= size_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(n) + 1) : INT64_MIN;
  } else {
    RR_TRY(w, one_count(x, INT64_MAX, ctx.cfg.count_rule(), "an outfix width", span));
  }
  // The runs left out: [start, end) for each outfix.
  std::vector<std::pair<size_t, size_t>> runs;
  uint64_t run_len;
  if (w >= 0) {
    run_len = static_cast<uint64_t>(w);
    if (run_len <= n)
      for (size_t s = 0; s + run_len <= n; ++s) runs.emplace_back(s, s + run_len);
  } else {
    // This branch has w < 0, so run_len is at least 1 and the division is defined. The runs do not
    // overlap: n = 5 and width -2 leave out [0, 2), [2, 4) and [4, 5).
    run_len = uint64_t{0} - static_cast<uint64_t>(w);
    const size_t count = n / run_len + (n % run_len != 0);
    for (size_t i = 0; i < count; ++i) {
      const u128 lo = u128(i) * run_len, hi = std::min<u128>(lo + run_len, n);
      runs.emplace_back(size_t(lo), size_t(hi));
    }
  }
  const size_t k = runs.size();
  const DType t = y.dtype();
  // Element types singled out for a trial fold: the non-numeric ones, and complex numbers under
  // minimum or maximum.
  const bool odd = t == DType::Char || t == DType::Symbol || t == DType::Box ||
                   (t == DType::Complex && (op == ScalarDyad::Min || op == ScalarDyad::Max));
  if (has_op && u.is_pure() && odd) {
    const bool folds = (op == ScalarDyad::Mul || op == ScalarDyad::Min || op == ScalarDyad::Max ||
                        op == ScalarDyad::Gcd) && n >= 2 && run_len < n;
    const bool sums = op == ScalarDyad::Add && (n >= 2 || (n == 1 && k >= 1));
    // Run for its error alone; the result is dropped. An outfix may keep one item or none, where
    // the fold never applies its function and so would not refuse the type. Folding the whole of y
    // applies it, and a lone item is doubled to give the function two arguments.
    if (folds || sums) RR_CHECK(u.monad(n != 1 ? y : pick_items(y, {0, 0}), ctx, span));
  }
  // Reached when a non-negative width exceeds n, or when a negative width meets a y without items.
  // A pure u is given an argument of no items with y's type, from which the empty result can take
  // its form; an impure u is given none.
  if (k == 0) {
    std::optional<Array> fill;
    if (u.is_pure()) fill = pick_items(y, {});
    Dim zero = 0;
    return empty_frame(std::span<const Dim>(&zero, 1), t, fill, !ctx.cfg.is_apl(), ctx, u, span);
  }
  std::vector<Array> results;
  results.reserve(k);
  for (size_t i = 0; i < k; ++i) {
    // The kept items are gathered anew for each outfix, in their original order, so the cost grows
    // as the number of outfixes times n.
    std::vector<size_t> kept;
    for (size_t j = 0; j < n; ++j)
      if (j < runs[i].first || j >= runs[i].second) kept.push_back(j);
    // A gerund steps by outfix number, as it does by window number in infixes.
    RR_TRY(Array r, cycle_entry(u, i).monad(pick_items(y, kept), ctx, span));
    results.push_back(std::move(r));
  }
  Dim kk = k;
  return assemble(std::span<const Dim>(&kk, 1), std::move(results), span);
}

using F = Family;
using T = DyadTag;

// Each row gives the tag, its family and the function dyad_prim calls. A new DyadTag needs its row
// at the matching position, or the assertion below stops the build.
constexpr std::array<DyadRow, kDyadOps> kRows{{
    {T::LocalePathSet, F::Foreign, d_locale_path_set},
    {T::Scalar, F::Scalar, d_scalar},
    {T::Reshape, F::Structure, d_reshape},
    {T::Take, F::Structure, d_take},
    {T::Drop, F::Structure, d_drop},
    {T::Right, F::Core, d_right},
    {T::Left, F::Core, d_left},
    {T::Rotate, F::Structure, d_rotate},
    {T::RotateApl, F::Structure, d_rotate_apl},
    {T::AppendLeading, F::Structure, d_append_leading},
    {T::AppendLast, F::Structure, d_append_last},
    {T::IndexOf, F::Structure, d_index_of},
    {T::MemberJ, F::Structure, d_member_j},
    {T::MemberApl, F::Structure, d_member_apl},
    {T::From, F::Select, d_from},
    {T::Match, F::Structure, d_match},
    {T::NotMatch, F::Structure, d_not_match},
    {T::GradeSelect, F::Structure, d_grade_select},
    {T::Copy, F::Structure, d_copy},
    {T::Decode, F::Format, d_decode},
    {T::Encode, F::Format, d_encode},
    {T::CollateGrade, F::Structure, d_collate_grade},
    {T::TransposeJ, F::Structure, d_transpose_j},
    {T::TransposeApl, F::Structure, d_transpose_apl},
    {T::DecodeApl, F::Format, d_decode_apl},
    {T::EncodeApl, F::Format, d_encode_apl},
    {T::Laminate, F::Structure, d_laminate},
    {T::Link, F::Core, d_link},
    {T::Strand, F::Core, d_strand},
    {T::IntervalIndex, F::Structure, d_interval_index},
    {T::IndexOfLast, F::Structure, d_index_of_last},
    {T::MatrixDivide, F::Math, math_entries::d_matrix_divide},
    {T::PartitionEnclose, F::Select, d_partition_enclose},
    {T::PartitionCounts, F::Select, d_partition_counts},
    {T::Squad, F::Select, d_squad},
    {T::SelectAxis, F::Select, d_select_axis},
    {T::Fetch, F::Select, d_fetch},
    {T::PolyEval, F::Math, math_entries::d_poly_eval},
    {T::PolyIntegral, F::Math, math_entries::d_poly_integral},
    {T::FormatSpec, F::Format, d_format_spec},
    {T::FormatSpecJ, F::Format, d_format_spec_j},
    {T::ParseNumbers, F::Format, d_parse_numbers},
    {T::SequentialMachine, F::Format, d_sequential_machine},
    {T::TruthTable, F::Math, math_entries::d_truth_table},
    {T::ExactForm, F::Scalar, d_exact_form},
    {T::Deal, F::Math, math_entries::d_deal},
    {T::Boolean, F::Math, math_entries::d_boolean},
    {T::Bitwise, F::Math, math_entries::d_bitwise},
    {T::EncodeWidth, F::Math, math_entries::d_encode_width},
    {T::MatrixProduct, F::Math, math_entries::d_matrix_product},
    {T::Less, F::Structure, d_set<SetOp::Less>},
    {T::Union, F::Structure, d_set<SetOp::Union>},
    {T::Intersect, F::Structure, d_set<SetOp::Intersect>},
    {T::AnagramFrom, F::Math, math_entries::d_anagram_from},
    {T::Permute, F::Math, math_entries::d_permute},
    {T::FindSeq, F::Structure, d_find_seq},
    {T::UnicodeForm, F::Foreign, d_unicode_form},
    {T::PrimeMeta, F::Math, math_entries::d_prime_meta},
    {T::PrimeExponents, F::Math, math_entries::d_prime_exponents},
    {T::SymbolForm, F::Foreign, d_symbol_form},
    {T::Pick, F::Select, d_pick},
    {T::Expand, F::Select, d_expand},
    {T::WriteStream, F::Foreign, d_write_stream},
    {T::IntBytes, F::Foreign, d_int_bytes},
    {T::FloatBytes, F::Foreign, d_float_bytes},
    {T::FormatForeign, F::Foreign, d_format_foreign},
    {T::SparseForm, F::Sparse, d_sparse_form},
    {T::PolyMultiply, F::Math, math_entries::d_poly_multiply},
    {T::PolyDivide, F::Math, math_entries::d_poly_divide},
    {T::CharRep, F::Foreign, d_char_rep},
    {T::NotYet, F::Refusal, d_not_yet},
    {T::None, F::Refusal, d_none},
}};

// The rows stand in tag order: dyad_row indexes by tag.
constexpr bool rows_in_order() {
  // Evaluated at compile time, so a misplaced row can never send one primitive to another's entry
  // while running.
  for (size_t i = 0; i < kRows.size(); ++i)
    if (static_cast<size_t>(kRows[i].tag) != i) return false;
  return true;
}
static_assert(rows_in_order(), "the dyadic table's rows must follow the DyadTag order");

// Results that go through APL's tightening: the table's cases but the two
// with effects.
bool tightens(DyadTag t) { return t != DyadTag::LocalePathSet && t != DyadTag::WriteStream; }

}  // namespace

std::string_view family_name(Family f) {
  constexpr std::string_view names[] = {"core",   "scalar", "structure", "select",  "reduce",  "scan",   "window",
                                        "operator", "format", "math",      "foreign", "sparse", "refusal"};
  // The enum's numeric value is the index, so the names must stay in the order of Family's
  // members, and a new family needs its name at the same place.
  return names[static_cast<size_t>(f)];
}

const DyadRow& dyad_row(DyadTag t) { return kRows[static_cast<size_t>(t)]; }

// Every primitive dyad goes from its tag to a row and on to that row's entry, which gets the
// primitive itself to read settings such as the index origin.
Result<Array> dyad_prim(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span) {
  const DyadRow& row = dyad_row(p.dyad.tag());
  if (!row.entry) return fail(Error::not_yet(p.name, span));
  auto r = row.entry(p, x, y, ctx, span);
  // Tightening applies only to a successful APL result of mixed type; errors and J results pass
  // through as they are.
  if (r && ctx.cfg.is_apl() && tightens(row.tag) && is_mixed(*r)) return tightened_mixed(*r);
  return r;
}

// Gives the shape and type that dyad_cell's result would have. For a pure windowed or tessellating
// verb over a fill row it avoids framing every result; in all other cases it runs the cell and
// measures the answer.
Result<ArrayForm> dyad_cell_form(const Verb& v, const Array& x, const Array& y, bool y_fill, Ctx& ctx, Span span) {
  // Rank wrappers hand the cells on unsplit to a verb whose ranks take them whole.
  auto whole = [&](const Verb& in) {
    // Entries 1 and 2 of the triple are the left and right ranks. A wrapper may be peeled off only
    // if both arguments fit whole, since otherwise the inner verb would split them and frame
    // several results.
    const RankTriple r = in.ranks();
    return effective_rank(r[1], x.rank()) == x.rank() && effective_rank(r[2], y.rank()) == y.rank();
  };
  // Without a fill row w is null, which skips both shortcuts: windows of equal length could then
  // hold different atoms.
  const Verb* w = y_fill ? &v : nullptr;
  while (const auto* rk = w ? w->get_if<Verb::Rank>() : nullptr) w = whole(*rk->u) ? rk->u.get() : nullptr;
  const auto* wv = w ? w->get_if<Verb::Windowed>() : nullptr;
  // The left argument must be an atom, the case in which infixes receives one width.
  if (wv && wv->kind == WindowKind::Prefix && wv->u->is_pure() && x.rank() == 0) {
    std::optional<ArrayForm> form;
    RR_TRY(Array r, infixes(*wv->u, x, y, ctx, span, &form));
    if (form) return std::move(*form);
    // Form is unset here when a typed kernel or the empty-window path answered; r is then the real
    // result and gives the form directly.
    return ArrayForm{r.shape, r.dtype()};
  }
  const auto* cv = w ? w->get_if<Verb::Cut>() : nullptr;
  // Kinds 3 and -3 are the tessellating cuts, which can report their form in the same way as
  // infixes.
  if (cv && (cv->kind == 3 || cv->kind == -3) && cv->u->is_pure()) {
    std::optional<ArrayForm> form;
    RR_TRY(Array r, tessellate(cv->u, &x, y, cv->kind, ctx, span, &form));
    if (form) return std::move(*form);
    return ArrayForm{r.shape, r.dtype()};
  }
  RR_TRY(Array r, dyad_cell(v, x, y, ctx, span));
  return ArrayForm{r.shape, r.dtype()};
}

// Applies v to one pair of cells that the rank machinery has already split off. Primitives go
// through the table; the other kinds unpack their operand and call its own path.
Result<Array> dyad_cell(const Verb& v, const Array& x, const Array& y, Ctx& ctx, Span span) {
  switch (v.kind()) {
    case VerbKind::Prim: return dyad_prim(*v.as_prim(), x, y, ctx, span);
    // The wrapper's rank has already chosen these cells, so the operand is applied through its
    // full dyad, which may split them again by its own ranks.
    case VerbKind::Rank: return v.get_if<Verb::Rank>()->u->dyad(x, y, ctx, span);
    case VerbKind::Each: {
      const auto& e = *v.get_if<Verb::Each>();
      // Both cells are opened before the operand sees them, and its result is enclosed again by
      // the mode the verb carries.
      RR_TRY(Array r, e.u->dyad(open_cell(x), open_cell(y), ctx, span));
      return enclose(r, e.mode);
    }
    case VerbKind::Windowed: {
      const auto& wv = *v.get_if<Verb::Windowed>();
      // Only Suffix leaves runs out; any other window kind is read as an infix.
      if (wv.kind == WindowKind::Suffix) return outfixes(*wv.u, x, y, ctx, span);
      return infixes(*wv.u, x, y, ctx, span);
    }
    case VerbKind::ShiftFill: {
      const auto& sf = *v.get_if<Verb::ShiftFill>();
      return shift_fill(x, y, sf.fill, ctx.cfg.count_rule(), span);
    }
    case VerbKind::Cut: {
      const auto& c = *v.get_if<Verb::Cut>();
      // The left argument goes as a pointer; passing &x marks the dyadic use.
      return cut(c.u, &x, y, c.kind, ctx, span);
    }
    case VerbKind::Hypergeometric: {
      const auto& h = *v.get_if<Verb::Hypergeometric>();
      return hypergeometric_terms(h.num, h.den, x, y, ctx.cfg.count_rule(), span);
    }
    // Verbs without cell ranks should be handled before this point, so arriving here is reported
    // as an internal error and not as the user's mistake.
    default: return fail(ErrorKind::Internal, "dyad_cell on a verb without cell ranks");
  }
}

}  // namespace rarare::verb
