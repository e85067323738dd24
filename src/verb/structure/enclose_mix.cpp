// Enclose along axes (⊂[k], ↓[k]) and mix along axes (↑[k]): one permutation, then views or a reorder.
#include "verb/structure/axis.h"
#include "verb/structure/structure.h"

namespace rarare::verb {

// The unnamed axes become the frame and the named ones the shape of each box, in the order given.
// For y of shape 2 3 4 and axis 0, the result is a 3 by 4 array of boxes, each a list of 2. Axes
// must be below the rank, since `named` is indexed unchecked.
Result<Array> enclose_axes(const Array& y, std::span<const uint64_t> axes, Span span) {
  const size_t r = y.rank();
  if (r == 0) return fail(ErrorKind::Rank, "an axis specification needs an argument with an axis", span);
  std::vector<bool> named(r, false);
  for (uint64_t a : axes) named[a] = true;
  std::vector<size_t> perm;
  std::vector<Dim> frame, cell;
  for (size_t i = 0; i < r; ++i)
    if (!named[i]) {
      perm.push_back(i);
      frame.push_back(y.shape[i]);
    }
  for (uint64_t a : axes) {
    perm.push_back(a);
    cell.push_back(y.shape[a]);
  }
  // With the frame axes first, the atoms of box i lie together at [i * f, (i + 1) * f), so each
  // box is a slice.
  const Array yp = permute_axes(y, perm);
  Dim f = 1, count = 1;
  for (Dim d : cell) f *= d;
  for (Dim d : frame) count *= d;
  const Shape cs{std::span<const Dim>(cell)};
  Vec<Array> boxes;
  boxes.reserve(count);
  for (Dim i = 0; i < count; ++i) boxes.push_back(Array::make(cs, yp.data.slice(i * f, (i + 1) * f)));
  return Array::from_vec<Array>(std::move(boxes), Shape(std::span<const Dim>(frame)));
}

Result<Array> mix_axes(const Verb& verb, const Array& y, const AxisSpec& spec, std::string_view name, Ctx& ctx,
                       Span span) {
  RR_TRY(Array res, verb.monad(y, ctx, span));
  const size_t r = y.rank(), big = res.rank();
  // The rank gained by the verb is the number of axes the opened items contributed.
  const size_t j = big > r ? big - r : 0;
  const bool up = name == "\u2191";
  std::vector<uint64_t> pos;
  if (const auto* b = std::get_if<AxisSpec::Between>(&spec.spec)) {
    if (!up) return fail(ErrorKind::Domain, std::string(name) + " takes a whole axis", span);
    if (j == 0) return res;
    // The j new axes take consecutive places from b->n, so the last must still fall inside the
    // result.
    if (b->n + j > big)
      return fail(ErrorKind::Rank,
                  "axis " + spec.text() + " leaves no room for " + std::to_string(j) + " item axis(es)", span);
    for (size_t l = 0; l < j; ++l) pos.push_back(b->n + l);
  } else {
    const size_t n = std::get<AxisSpec::Axes>(spec.spec).axes.size();
    if (!up) {
      RR_TRY(pos, axis_list(spec, big == 0 ? 1 : big, span));
      if (pos.size() > big)
        return fail(ErrorKind::Length,
                    std::to_string(pos.size()) + " axis(es) for an answer of rank " + std::to_string(big), span);
      if (pos.empty()) return res;
    } else {
      // Items that add no axis still require exactly one named axis, although nothing is then
      // moved.
      if (n != (j == 0 ? 1 : j))
        return fail(ErrorKind::Length, std::to_string(n) + " axis(es) for items of rank " + std::to_string(j), span);
      if (j == 0) return res;
      RR_TRY(pos, axis_list(spec, big, span));
    }
  }
  const size_t n = pos.size();
  constexpr size_t kFree = ~size_t{0};
  std::vector<size_t> g(big, kFree);
  // Entry g[i] is the source axis shown at result axis i. The last n axes go to the requested
  // places and the others fill the gaps in order: for rank 3 and pos {0}, g is 2 0 1.
  for (size_t l = 0; l < n; ++l) g[pos[l]] = big - n + l;
  for (size_t i = 0, next = 0; i < big; ++i)
    if (g[i] == kFree) g[i] = next++;
  return permute_axes(res, g);
}

}  // namespace rarare::verb
