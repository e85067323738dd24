// Axis specifications and their checks; the APL axis operator; enclose and mix along axes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "verb/core/ctx.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// Nothing when a < r; else the Rank error "axis <a> does not exist: ...".
Result<void> check_axis(uint64_t a, size_t r, Span span);
// The whole axes of spec as written, each below r and none twice.
Result<std::vector<uint64_t>> axis_list(const AxisSpec& spec, size_t r, Span span);
// axis_list, sorted ascending unless the axis order is as written.
Result<std::vector<uint64_t>> paired_axes(const AxisSpec& spec, size_t r, bool as_written, Span span);
// The one whole axis of spec, below r; else "<verb> takes one whole axis, not <spec>".
Result<uint64_t> one_axis(const AxisSpec& spec, const Verb& verb, size_t r, Span span);
// "an atom" for no lengths, else the lengths joined by "×".
std::string shape_str(std::span<const Dim> lengths);

// f[k]: the verb applied along the named axes (x null for the monad).
Result<Array> along_axis(const Verb& verb, const Array* x, const Array& y, const AxisSpec& spec, Ctx& ctx, Span span);
// The full-rank counts of take (whole: the other axes whole) or drop (the
// other axes 0) along the named axes, as an integer list.
Result<Array> axis_counts_at(const Array& x, const Array& y, const AxisSpec& spec, std::string_view name, bool whole,
                             const NearInt& near, Span span);

// ⊂[k] and ↓[k]: the sub-arrays along the named axes (in the order given), boxed.
Result<Array> enclose_axes(const Array& y, std::span<const uint64_t> axes, Span span);
// ↑[k] and the open primitive with an axis: the item axes placed at the named positions.
Result<Array> mix_axes(const Verb& verb, const Array& y, const AxisSpec& spec, std::string_view name, Ctx& ctx,
                       Span span);

}  // namespace rarare::verb
