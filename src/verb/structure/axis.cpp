// Axis specifications and the APL axis operator f[k].
//
// along_axis dispatches, for a primitive, on its code: ravel and table,
// first, enclose and split, mix (the open code), scalar dyads, take and
// drop, catenate and laminate, the partitions and squad have meanings of
// their own with an axis; every other verb (and every derived verb) takes
// the general rule: the named axis to the front, the verb, the axis back.
#include "verb/structure/axis.h"

#include <algorithm>

#include "verb/core/rank.h"
#include "verb/select/axis.h"
#include "verb/structure/structure.h"
#include "verb/structure/gather.h"

namespace rarare::verb {

namespace {

// Null means the specification falls between axes, so callers test the pointer before reading it.
// The pointer reaches into spec and is good only while spec lives.
const std::vector<uint64_t>* whole_axes(const AxisSpec& spec) {
  const auto* a = std::get_if<AxisSpec::Axes>(&spec.spec);
  return a ? &a->axes : nullptr;
}

std::string prim_name(const Prim& p) { return std::string(p.name); }

// y with axis k moved to the front (the others in order), or y itself.
Array to_front(const Array& y, size_t k) {
  const size_t r = y.rank();
  // Below rank 2, or with k already in front, there is nothing to move. k is not checked here;
  // general_rule gets it from one_axis first.
  if (k == 0 || r < 2) return y;
  std::vector<size_t> perm{k};
  for (size_t i = 0; i < r; ++i)
    if (i != k) perm.push_back(i);
  return permute_axes(y, perm);
}

// The first axis of y moved back to position k.
Array from_front(const Array& y, size_t k) {
  const size_t r = y.rank();
  std::vector<size_t> perm(r);
  // This undoes to_front. For rank 4 and k = 2, to_front uses 2 0 1 3 and this builds 1 2 0 3: the
  // axes before k step back down, axis 0 lands at k, and later axes stay put.
  for (size_t i = 0; i < r; ++i) perm[i] = i < k ? i + 1 : i == k ? 0 : i;
  return permute_axes(y, perm);
}

// x is handed to the verb as it is; only y is rearranged, and the axis is checked against y's rank
// alone.
Result<Array> general_rule(const Verb& verb, const Array* x, const Array& y, const AxisSpec& spec, Ctx& ctx,
                           Span span) {
  RR_TRY(uint64_t k, one_axis(spec, verb, y.rank(), span));
  const Array yp = to_front(y, k);
  RR_TRY(Array r, x ? verb.dyad(*x, yp, ctx, span) : verb.monad(yp, ctx, span));
  // The axis goes back only when the result kept y's rank. A verb that removes the leading axis
  // leaves the others in order: shape 2 3 4 with k = 1 is seen as 3 2 4, and a reduction to 2 4
  // needs no move.
  if (r.rank() == y.rank() && k > 0 && r.rank() >= 2) return from_front(r, k);
  return r;
}

Result<Array> ravel_axes(const Prim& p, const Array& y, const AxisSpec& spec, Span span) {
  const size_t r = y.rank();
  std::vector<Dim> lens = y.shape.to_vec();
  if (const auto* b = std::get_if<AxisSpec::Between>(&spec.spec)) {
    // n may equal r, which puts the new unit axis last. For shape 3 4, n = 1 gives 3 1 4 and n = 2
    // gives 3 4 1.
    if (b->n > r)
      return fail(ErrorKind::Rank,
                  "axis " + spec.text() + " lies past the end of a rank-" + std::to_string(r) + " argument", span);
    lens.insert(lens.begin() + static_cast<ptrdiff_t>(b->n), 1);
    return reshaped(y, lens);
  }
  const auto& axes = *whole_axes(spec);
  // An empty axis list adds a unit axis instead of joining any: shape 3 4 becomes 1 3 4 for the
  // table primitive and 3 4 1 for ravel.
  if (axes.empty()) {
    lens.insert(p.monad.is(MonadTag::TableOf) ? lens.begin() : lens.end(), 1);
    return reshaped(y, lens);
  }
  // This must come before axis_list, which would reject every named axis of an atom.
  if (r == 0) return y;
  RR_TRY(std::vector<uint64_t> named, axis_list(spec, r, span));
  // Only neighbouring axes in ascending order can merge by a plain reshape, since their elements
  // already lie in the order the joined axis needs.
  for (size_t i = 1; i < named.size(); ++i)
    if (named[i] != named[i - 1] + 1)
      return fail(ErrorKind::Domain, "`,[" + spec.text() + "]` needs axes that follow one another", span);
  // The run of named axes collapses to its product: shape 2 3 4 5 with axes 1 2 gives 2 12 5. The
  // list is not empty here, so front and back are valid.
  Dim prod = 1;
  for (uint64_t a : named) prod *= lens[a];
  std::vector<Dim> out(lens.begin(), lens.begin() + static_cast<ptrdiff_t>(named.front()));
  out.push_back(prod);
  out.insert(out.end(), lens.begin() + static_cast<ptrdiff_t>(named.back()) + 1, lens.end());
  return reshaped(y, out);
}

Result<Array> first_axes(const Array& y, const AxisSpec& spec, const NearInt& near, Span span) {
  RR_TRY(std::vector<uint64_t> named, axis_list(spec, y.rank(), span));
  // An empty axis list passes axis_list even for an atom, so this call, which fails for rank 0
  // whatever the axis, makes an atom an error in that case too.
  if (y.rank() == 0) RR_CHECK(check_axis(0, 0, span));
  // First is done as a take whose counts are y's own lengths, with 1 at each named axis: shape 3 4
  // along axis 0 asks for 1 4.
  Vec<int64_t> counts;
  for (Dim d : y.shape) counts.push_back(static_cast<int64_t>(d));
  for (uint64_t a : named) counts[a] = 1;
  return take(Array::from_i64(std::move(counts)), y, TakeFill::by_prototype(), true, true, near, span);
}

Result<Array> scalar_axes(const Verb& verb, const Prim& p, const Array& x, const Array& y, const AxisSpec& spec,
                          Ctx& ctx, Span span) {
  if (!whole_axes(spec))
    return fail(ErrorKind::Domain, prim_name(p) + " takes whole axes, not " + spec.text(), span);
  // The argument of higher rank sets the result's frame and the other is stretched to fit it; on
  // equal ranks x counts as the higher.
  const bool x_hi = x.rank() >= y.rank();
  const Array& hi = x_hi ? x : y;
  const Array& lo = x_hi ? y : x;
  RR_TRY(std::vector<uint64_t> axes, paired_axes(spec, hi.rank(), ctx.cfg.rules.axis_order, span));
  // An atom needs no stretching, so the verb gets both arguments untouched. The axes have been
  // checked by now, so a bad one is still reported.
  if (lo.rank() == 0) return verb.dyad(x, y, ctx, span);
  if (lo.rank() != axes.size())
    return fail(ErrorKind::Rank,
                "an argument of rank " + std::to_string(lo.rank()) + " for " + std::to_string(axes.size()) +
                    " named axis(es)",
                span);
  // Axis j of the lower argument pairs with axes[j] of the higher one, so the lengths must agree
  // in that order, not merely as a set.
  std::vector<Dim> at;
  for (uint64_t a : axes) at.push_back(hi.shape[a]);
  if (!lo.shape.eq(at))
    return fail(ErrorKind::Length, "shape " + shape_str(lo.shape) + " against axes of shape " + shape_str(at), span);
  const Array lr = lo.densified().to_row_major();
  const std::vector<uint64_t> lst = strides(lr.shape);
  std::vector<int64_t> steps(hi.rank(), 0);
  // Each named axis steps through lo by the stride of its partner, and an unnamed axis keeps step
  // 0, which repeats lo along it. With hi 2 3 4, lo 4 2 and axes 2 0, the strides 2 1 give steps 1
  // 0 2.
  for (size_t j = 0; j < axes.size(); ++j) steps[axes[j]] += static_cast<int64_t>(lst[j]);
  const Array hr = hi.densified().to_row_major();
  std::vector<Dim> hl = hr.shape.to_vec();
  // With no elements to produce, the gather is skipped, but the empty array keeps lo's element
  // type so that the verb still sees it.
  Array expanded = hr.count() == 0 ? Array::make(hr.shape, Data::empty(lr.dtype()))
                                   : Array::make(hr.shape, copy::gather_data(lr.data, hl, steps));
  // The arguments go back in their written order, which matters for verbs such as minus.
  return x_hi ? verb.dyad(hr, expanded, ctx, span) : verb.dyad(expanded, hr, ctx, span);
}

// One argument of a fractional-axis catenation: a unit axis before position k.
Result<Array> laminate_axis(const Array& a, const Array& b, size_t k, size_t r, const Array& x, const Array& y,
                            Span span) {
  if (a.rank() == r) {
    std::vector<Dim> lens = a.shape.to_vec();
    lens.insert(lens.begin() + static_cast<ptrdiff_t>(k), 1);
    return reshaped(a, lens);
  }
  // An atom is repeated over the other argument's shape with the unit axis put in; steps of 0 on
  // every axis make each position read the one element.
  if (a.rank() == 0 && r > 0 && b.rank() == r) {
    std::vector<Dim> lens = b.shape.to_vec();
    lens.insert(lens.begin() + static_cast<ptrdiff_t>(k), 1);
    return Array::make(Shape(std::span<const Dim>(lens)),
                       copy::gather_data(a.densified().data, lens, std::vector<int64_t>(lens.size(), 0)));
  }
  // The message uses x and y, not a and b, because the second call swaps a and b and the ranks
  // should still read in written order.
  return fail(ErrorKind::Rank,
              "cannot laminate rank " + std::to_string(x.rank()) + " with rank " + std::to_string(y.rank()), span);
}

Result<Array> catenate_axes(const Verb& verb, const Array& x, const Array& y, const AxisSpec& spec, Ctx& ctx,
                            Span span) {
  const size_t r = std::max(x.rank(), y.rank());
  const bool j_rule = !ctx.cfg.is_apl();
  if (whole_axes(spec)) {
    // Two atoms count as rank 1 here, so axis 0 is accepted for joining them.
    RR_TRY(uint64_t k, one_axis(spec, verb, r == 0 ? 1 : r, span));
    return catenate_at(x, y, k, j_rule, std::nullopt, span);
  }
  const uint64_t k = std::get<AxisSpec::Between>(spec.spec).n;
  if (r == 0) return fail(ErrorKind::Rank, "laminate needs an argument with an axis", span);
  if (k > r)
    return fail(ErrorKind::Rank,
                "axis " + spec.text() + " lies past the end of a rank-" + std::to_string(r) + " argument", span);
  // Both sides gain a unit axis at k and are then joined along it: two arrays of shape 3 4 with k
  // = 1 become 3 1 4 each, and the result is 3 2 4.
  RR_TRY(Array xp, laminate_axis(x, y, k, r, x, y, span));
  RR_TRY(Array yp, laminate_axis(y, x, k, r, x, y, span));
  return catenate_at(xp, yp, k, j_rule, std::nullopt, span);
}

Result<Array> partition_axes(const Verb& verb, const Prim& p, const Array& x, const Array& y, const AxisSpec& spec,
                             Ctx& ctx, Span span) {
  RR_TRY(uint64_t k, one_axis(spec, verb, y.rank(), span));
  const size_t r = y.rank();
  Array yp = y;
  // The partition functions work along the last axis, so k is moved there and the others keep
  // their order: shape 2 3 4 with k = 0 becomes 3 4 2.
  if (r >= 2 && k != r - 1) {
    std::vector<size_t> perm;
    for (size_t i = 0; i < r; ++i)
      if (i != k) perm.push_back(i);
    perm.push_back(k);
    yp = permute_axes(y, perm);
  }
  const NearInt near = ctx.cfg.count_rule();
  // The two partitions differ in where the moved axis ends up. Here it lies inside each box, so
  // every box is put back separately and the outer shape is kept.
  if (p.dyad.is(DyadTag::PartitionCounts)) {
    RR_TRY(Array res, partition_counts(x, yp, near, span));
    if (res.dtype() != DType::Box) return fail(ErrorKind::Internal, "a partition is boxed");
    Vec<Array> boxes;
    for (const Array& b : res.elems<Array>()) boxes.push_back(back_to_axis(b, k));
    return Array::from_vec<Array>(std::move(boxes), res.shape);
  }
  // Here the partitioned axis belongs to the outer result, so that array itself is turned back and
  // the boxes are left alone.
  RR_TRY(Array res, partition_enclose(x, yp, near, span));
  return back_to_axis(res, k);
}

}  // namespace

Result<void> check_axis(uint64_t a, size_t r, Span span) {
  if (a < r) return {};
  // Rank 0 is tested first, which also keeps r - 1 from wrapping round. For a = 2 and r = 2 the
  // text ends "the axes are 0 to 1".
  std::string tail = r == 0 ? "the argument has none"
                     : r == 1 ? "the only axis is 0"
                              : "the axes are 0 to " + std::to_string(r - 1);
  return fail(ErrorKind::Rank, "axis " + std::to_string(a) + " does not exist: " + tail, span);
}

// An empty list passes for any rank, so callers that need at least one axis must check for that
// themselves.
Result<std::vector<uint64_t>> axis_list(const AxisSpec& spec, size_t r, Span span) {
  const auto* axes = whole_axes(spec);
  if (!axes) return fail(ErrorKind::Rank, "axis " + spec.text() + " must be a whole number here", span);
  for (size_t i = 0; i < axes->size(); ++i) {
    RR_CHECK(check_axis((*axes)[i], r, span));
    for (size_t j = 0; j < i; ++j)
      if ((*axes)[j] == (*axes)[i])
        return fail(ErrorKind::Domain, "axis " + std::to_string((*axes)[i]) + " is named twice", span);
  }
  return *axes;
}

Result<std::vector<uint64_t>> paired_axes(const AxisSpec& spec, size_t r, bool as_written, Span span) {
  RR_TRY(std::vector<uint64_t> axes, axis_list(spec, r, span));
  // Sorting makes 2 0 pair like 0 2. When the order is as written, the first axis of the other
  // argument goes with axis 2 instead.
  if (!as_written) std::sort(axes.begin(), axes.end());
  return axes;
}

Result<uint64_t> one_axis(const AxisSpec& spec, const Verb& verb, size_t r, Span span) {
  const auto* axes = whole_axes(spec);
  if (!axes || axes->size() != 1)
    return fail(ErrorKind::Length, verb.name() + " takes one whole axis, not " + spec.text(), span);
  RR_CHECK(check_axis((*axes)[0], r, span));
  return (*axes)[0];
}

std::string shape_str(std::span<const Dim> lengths) {
  if (lengths.empty()) return "an atom";
  std::string s;
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (i) s += "\u00d7";
    s += std::to_string(lengths[i]);
  }
  return s;
}

Result<Array> axis_counts_at(const Array& x, const Array& y, const AxisSpec& spec, std::string_view name, bool whole,
                             const NearInt& near, Span span) {
  RR_TRY(std::vector<uint64_t> axes, axis_list(spec, y.rank(), span));
  RR_TRY(Vec<int64_t> n, axis_counts(x, name, near, span));
  if (n.size() != axes.size())
    return fail(ErrorKind::Length,
                std::to_string(n.size()) + " " + std::string(name) + " count(s) for " + std::to_string(axes.size()) +
                    " axis(es)",
                span);
  // Counts follow the axes as written, with no sorting. For y of shape 5 6 7, axes 2 0 and counts
  // 3 4, take gets 4 6 3 and drop gets 4 0 3, so an unnamed axis is left whole either way.
  Vec<int64_t> full;
  for (Dim d : y.shape) full.push_back(whole ? static_cast<int64_t>(d) : 0);
  for (size_t j = 0; j < axes.size(); ++j) full[axes[j]] = n[j];
  return Array::from_i64(std::move(full));
}

Result<Array> along_axis(const Verb& verb, const Array* x, const Array& y, const AxisSpec& spec, Ctx& ctx,
                         Span span) {
  // A derived verb has no primitive code to dispatch on, so it goes straight to the general rule.
  const Prim* p = verb.as_prim();
  if (!p) return general_rule(verb, x, y, spec, ctx, span);
  const NearInt near = ctx.cfg.count_rule();
  const bool apl = ctx.cfg.is_apl();
  if (!x) {
    switch (p->monad.tag()) {
      case MonadTag::Scalar:
        return fail(ErrorKind::Domain, prim_name(*p) + " takes an axis only with two arguments", span);
      case MonadTag::Ravel:
      case MonadTag::TableOf: return ravel_axes(*p, y, spec, span);
      case MonadTag::Same:
      case MonadTag::Nest: return fail(Error::not_yet("axis specification for monadic " + prim_name(*p), span));
      // Enclose accepts any number of axes, none included, and keeps their order, while split
      // below insists on exactly one; both then share enclose_axes.
      case MonadTag::Enclose: {
        RR_TRY(std::vector<uint64_t> axes, axis_list(spec, y.rank(), span));
        return enclose_axes(y, axes, span);
      }
      case MonadTag::Split: {
        RR_TRY(uint64_t k, one_axis(spec, verb, y.rank(), span));
        return enclose_axes(y, std::vector<uint64_t>{k}, span);
      }
      case MonadTag::Open: return mix_axes(verb, y, spec, p->name, ctx, span);
      case MonadTag::First:
        // The tag alone does not settle the meaning: only the spelling ↑ takes first along several
        // axes, and other primitives with this tag follow the general rule.
        if (p->name == "\u2191") return first_axes(y, spec, near, span);
        return general_rule(verb, x, y, spec, ctx, span);
      default: return general_rule(verb, x, y, spec, ctx, span);
    }
  }
  switch (p->dyad.tag()) {
    case DyadTag::Scalar: return scalar_axes(verb, *p, *x, y, spec, ctx, span);
    case DyadTag::Take: {
      RR_TRY(Array counts, axis_counts_at(*x, y, spec, "take", true, near, span));
      return take(counts, y, TakeFill::choose(ctx.cfg.fill, apl), apl, true, near, span);
    }
    case DyadTag::Drop: {
      RR_TRY(Array counts, axis_counts_at(*x, y, spec, "drop", false, near, span));
      return drop_(counts, y, apl, true, near, span);
    }
    // The named axis replaces each primitive's own choice of leading or last axis, so both take
    // the same path.
    case DyadTag::AppendLeading:
    case DyadTag::AppendLast: return catenate_axes(verb, *x, y, spec, ctx, span);
    case DyadTag::PartitionEnclose:
    case DyadTag::PartitionCounts: return partition_axes(verb, *p, *x, y, spec, ctx, span);
    case DyadTag::Squad: {
      // The axes are checked against y's rank and ordered by the same configuration rule as for
      // scalar dyads before squad receives them.
      RR_TRY(std::vector<uint64_t> axes, paired_axes(spec, y.rank(), ctx.cfg.rules.axis_order, span));
      return squad(*x, y, p->dyad.origin(), false, &axes, near, span);
    }
    default: return general_rule(verb, x, y, spec, ctx, span);
  }
}

}  // namespace rarare::verb
