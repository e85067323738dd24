// Index-origin binding: primitives get new origin options, the one-operand
// kinds are rebuilt around their rebound operand, every other kind refuses.
#include "verb/core/origin.h"

namespace rarare::verb {

namespace {

// Rebinds a verb tree by recursion: with_origin copies a primitive and passes both its codes
// through rebound, while around descends into the single operand and rebuilds the wrapper on the
// way back up. A kind with no case yields nullopt, which passes up through each enclosing around,
// so the caller gets a fully rebound tree or none at all.
MonadOp rebound(MonadOp op, int64_t origin) {
  if (!op.carries_origin()) return op;
  switch (op.tag()) {
    // Codes with flags beside the origin need their own case: with_origin starts from a zero
    // payload, so the default would reset boxed_coords to false.
    case MonadTag::Indices: return MonadOp::indices(origin, op.boxed_coords());
    case MonadTag::Roll: return MonadOp::roll(origin, op.fixed(), op.float_at_zero());
    default: return MonadOp::with_origin(op.tag(), origin);
  }
}

DyadOp rebound(DyadOp op, int64_t origin) {
  if (!op.carries_origin()) return op;
  switch (op.tag()) {
    case DyadTag::IndexOf: return DyadOp::index_of(origin, op.major_cells());
    case DyadTag::CollateGrade: return DyadOp::collate_grade(op.down(), origin);
    case DyadTag::Squad: return DyadOp::squad(origin, op.leading());
    case DyadTag::SelectAxis: return DyadOp::select_axis(op.axis(), op.rank(), origin);
    case DyadTag::Deal: return DyadOp::deal(origin, op.fixed());
    // Reached by IndexOfLast and Pick, whose only payload is the origin.
    default: return DyadOp::with_origin(op.tag(), origin);
  }
}

// The same one-operand kind around another operand.
template <class K>
std::optional<VerbPtr> around(const K& k, int64_t origin) {
  if (!k.u) return std::nullopt;
  auto u = with_origin(*k.u, origin);
  if (!u) return std::nullopt;
  // Copying the whole node keeps its other fields; only the operand is replaced.
  K copy = k;
  copy.u = std::move(*u);
  return Verb::make(std::move(copy));
}

}  // namespace

std::optional<VerbPtr> with_origin(const Verb& v, int64_t origin) {
  switch (v.kind()) {
    case VerbKind::Prim: {
      Prim p = *v.as_prim();
      p.monad = rebound(p.monad, origin);
      p.dyad = rebound(p.dyad, origin);
      return Verb::make(std::move(p));
    }
    case VerbKind::Rank: return around(*v.get_if<Verb::Rank>(), origin);
    case VerbKind::Reduce: return around(*v.get_if<Verb::Reduce>(), origin);
    case VerbKind::NWise: return around(*v.get_if<Verb::NWise>(), origin);
    case VerbKind::Windowed: return around(*v.get_if<Verb::Windowed>(), origin);
    case VerbKind::Commute: return around(*v.get_if<Verb::Commute>(), origin);
    case VerbKind::Each: return around(*v.get_if<Verb::Each>(), origin);
    case VerbKind::Fit: return around(*v.get_if<Verb::Fit>(), origin);
    case VerbKind::Fill: return around(*v.get_if<Verb::Fill>(), origin);
    case VerbKind::AlongAxis: return around(*v.get_if<Verb::AlongAxis>(), origin);
    default: return std::nullopt;
  }
}

}  // namespace rarare::verb
