// APL selection by per-axis index lists (squad, axis selection) and the two partitions along the last axis.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "array/array.h"
#include "array/error.h"

namespace rarare::verb {

// x⌷y: the Cartesian product of one index list per axis, in `origin`. Without
// axes the items address y's leading axes (fewer than the rank only under
// leading); with axes, item i addresses axis axes[i].
Result<Array> squad(const Array& x, const Array& y, int64_t origin, bool leading, const std::vector<uint64_t>* axes,
                    const NearInt& near, Span span);
// One slot of y[…]: axis `axis` indexed by x; rank (when not 0) is the slot count to check.
Result<Array> select_axis(const Array& x, const Array& y, uint64_t axis, uint64_t rank, int64_t origin,
                          const NearInt& near, Span span);
// x⊆y: partition by flags along the last axis; the last axis of the result runs over the pieces.
Result<Array> partition_enclose(const Array& x, const Array& y, const NearInt& near, Span span);
// x⊂y: partitioned enclose by counts along the last axis; a list of boxes.
Result<Array> partition_counts(const Array& x, const Array& y, const NearInt& near, Span span);

// (start, length) of each piece of a partition.
using Pieces = std::vector<std::pair<size_t, size_t>>;
// The pieces that x⊂y (counts) or x⊆y (flags) makes of a list y; none when y
// is not a list of items, x is not valid, or there are no pieces.
std::optional<Pieces> partition_list_pieces(const Array& x, const Array& y, bool counts, const NearInt& near);

}  // namespace rarare::verb
