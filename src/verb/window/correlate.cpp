// Windowed correlations and the window fold of the fused kernels.
#include <cmath>

#include "par/par.h"
#include "verb/window/window.h"

namespace rarare::verb {

namespace {

// Recognises verbs that combine a window with a constant list and reduce the outcome, and computes
// them over all windows at once. correlation matches the verb tree and returns a plan, or none
// when the verb, constant or type does not fit. correlate_typed then runs that plan over the data,
// splitting the output into ranges and sending each to the kernel entries for its element type.
// Separately, window_fold_by_op folds windows by a scalar function with no constant, writing into
// a span the caller owns.
constexpr simd::Entries<decltype(&portable::correlate_f64)> kF64 = RR_LEVEL_ENTRIES(rarare::verb, correlate_f64);
constexpr simd::Entries<decltype(&portable::correlate_i64)> kI64 = RR_LEVEL_ENTRIES(rarare::verb, correlate_i64);
constexpr simd::Entries<decltype(&portable::correlate_bool)> kBool = RR_LEVEL_ENTRIES(rarare::verb, correlate_bool);

// The scalar function of a primitive, and whether it is the commute of one.
std::optional<std::pair<RowOp, bool>> scalar_of(const VerbPtr& v, bool allow_commute) {
  if (!v) return std::nullopt;
  const Verb* u = v.get();
  bool commuted = false;
  // Peels a single commute, and only where the caller can record the swap; otherwise a commuted
  // verb fails the primitive test below.
  if (const auto* c = u->get_if<Verb::Commute>(); c && allow_commute && c->u) {
    u = c->u.get();
    commuted = true;
  }
  const Prim* p = u->as_prim();
  if (!p || !p->dyad.is(DyadTag::Scalar)) return std::nullopt;
  auto op = row_op(p->dyad.scalar_fn());
  if (!op) return std::nullopt;
  return std::pair{*op, commuted};
}

std::optional<std::pair<RowOp, bool>> reduce_of(const VerbPtr& v) {
  const auto* red = v ? v->get_if<Verb::Reduce>() : nullptr;
  if (!red) return std::nullopt;
  return scalar_of(red->u, true);
}

// The constant as k finite floats, none otherwise.
std::optional<Vec<double>> constant_of(const Array& c, uint64_t k) {
  // A scalar passes when k is 1, as its count is 1. A NaN or an infinity gives none.
  const DType t = c.dtype();
  if ((t != DType::Bool && t != DType::I64 && t != DType::F64) || c.rank() > 1 || c.count() != k) return std::nullopt;
  auto v = c.to_f64_vec();
  if (!v) return std::nullopt;
  for (double x : *v)
    if (!std::isfinite(x)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<CorrelationPlan> correlation(const Verb& u0, uint64_t k, DType t) {
  const Verb* u = &u0;
  // Drops one rank wrapper whose first rank is positive. Any other rank stays in place and matches
  // neither shape below, so the result is none.
  if (const auto* r = u->get_if<Verb::Rank>(); r && r->ranks.r[0] > 0 && r->u) u = r->u.get();
  CorrelationPlan plan;
  const Array* c = nullptr;
  if (const auto* at = u->get_if<Verb::Atop>()) {
    auto red = reduce_of(at->u);
    if (!red || !at->v) return std::nullopt;
    plan.reduce = red->first;
    plan.commuted = red->second;
    // Which side the constant sits on is kept in plan.left, since a combine such as subtraction
    // depends on it.
    if (const auto* br = at->v->get_if<Verb::BondRight>()) {
      auto comb = scalar_of(br->u, false);
      if (!comb) return std::nullopt;
      plan.combine = comb->first;
      c = &br->n;
    } else if (const auto* bl = at->v->get_if<Verb::BondLeft>()) {
      auto comb = scalar_of(bl->v, false);
      if (!comb) return std::nullopt;
      plan.combine = comb->first;
      plan.left = true;
      c = &bl->n;
    } else {
      return std::nullopt;
    }
  } else if (const auto* nf = u->get_if<Verb::NounFork>()) {
    const auto* ip = nf->g ? nf->g->get_if<Verb::InnerProduct>() : nullptr;
    const Prim* h = nf->h ? nf->h->as_prim() : nullptr;
    // The right tine must be the identity as a monad and the right argument as a dyad, so the
    // inner product sees the window itself.
    if (!ip || ip->apl || !h || !h->monad.is(MonadTag::Same) || !h->dyad.is(DyadTag::Right)) return std::nullopt;
    auto red = reduce_of(ip->u);
    auto comb = scalar_of(ip->v, false);
    if (!red || !comb) return std::nullopt;
    plan.reduce = red->first;
    plan.commuted = red->second;
    plan.combine = comb->first;
    plan.left = true;
    c = &nf->n;
  } else {
    return std::nullopt;
  }
  if (t != DType::F64 && !(t == DType::Bool || t == DType::I64)) return std::nullopt;
  // Boolean and integer windows need a float constant; correlate_typed delivers doubles whatever
  // the data's type.
  if (t != DType::F64 && c->dtype() != DType::F64) return std::nullopt;
  auto v = constant_of(*c, k);
  if (!v) return std::nullopt;
  plan.constant = std::move(*v);
  return plan;
}

std::optional<Data> correlate_typed(const CorrelationPlan& plan, const Data& data, uint64_t n) {
  const uint64_t k = plan.constant.size();
  // Testing k > n first also keeps the unsigned n - k + 1 from wrapping. With n = 10 and k = 3
  // there are 8 windows.
  if (k == 0 || k > n || data.len() != n) return std::nullopt;
  const CorrelationSteps steps{plan.constant.data(), k, plan.reduce, plan.combine, plan.left, plan.commuted};
  const uint64_t count = n - k + 1;
  // Each range passes its first output position with the whole data pointer, so ranges share only
  // read-only input. steps points into plan.constant, which must outlive the call.
  auto run = [&](auto* y, const auto& entries) {
    return par::fill<double>(count, [&](size_t first, std::span<double> out) {
      return simd::dispatch<simd::Family::WindowFoldRange>(entries, y, steps, first, out.size(), out.data());
    });
  };
  std::pair<Vec<double>, bool> r;
  switch (data.dtype()) {
    case DType::F64: r = run(data.as_span<double>().data(), kF64); break;
    case DType::I64: r = run(data.as_span<int64_t>().data(), kI64); break;
    case DType::Bool: r = run(data.as_span<uint8_t>().data(), kBool); break;
    default: return std::nullopt;
  }
  // A false flag drops the whole result, including ranges already filled.
  if (!r.second) return std::nullopt;
  return Data::from_vec(std::move(r.first));
}

namespace {

// The checks fail before dst is touched. Subtraction, which is not associative, is refused.
template <class T>
bool window_fold_of(ScalarDyad f, uint64_t k, std::span<const T> src, uint64_t b, std::span<T> dst) {
  auto op = row_op(f);
  if (!op || *op == RowOp::Sub || k == 0) return false;
  if (dst.empty()) return true;
  // The last window ends at b + dst.size() + k - 2. With b = 2, k = 3 and 4 outputs, positions 2
  // to 7 are read, so src needs 8 elements.
  if (b + dst.size() + k - 1 > src.size()) return false;
  return window_fold_range(src.data(), src.size(), src.size(), k, b, dst.data(), dst.size(), *op, false);
}

}  // namespace

bool window_fold_by_op(ScalarDyad op, uint64_t k, std::span<const int64_t> src, uint64_t b, std::span<int64_t> dst) {
  return window_fold_of(op, k, src, b, dst);
}
bool window_fold_by_op(ScalarDyad op, uint64_t k, std::span<const double> src, uint64_t b, std::span<double> dst) {
  return window_fold_of(op, k, src, b, dst);
}

}  // namespace rarare::verb
