// APL expressions: the right-to-left parse of a folded token line, strands, bracket indexing and assignments.
#pragma once
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "array/error.h"
#include "frontend/apl/token.h"
#include "ir/expr.h"
#include "ir/rules.h"

namespace rarare::frontend::apl {

// The verbs the parser builds: the one-item vector that starts a strand,
// the link that extends it, and the selector of one bracket slot.
VerbPtr strand_seed(const ir::Rules& rules);
VerbPtr strand_link();
VerbPtr axis_selector(uint64_t axis, uint64_t rank, int64_t origin);

// The tokens [lo, hi) of a line whose dfns, operators, axes and trains are
// folded, as one expression. `empty` is the span of the error for an empty
// range.
Result<ir::ExprPtr> parse_range(const Line& line, size_t lo, size_t hi, Span empty, const ir::Rules& rules);

// One slot of an index bracket: the tokens [lo, hi); absent when empty.
struct IndexSlot {
  bool present = false;
  size_t lo = 0, hi = 0;
};

// The slots between the [ after position `open` - 1 and the ] at `close`.
// A single absent slot fails with "empty index brackets" at `bracket`.
Result<std::vector<IndexSlot>> index_slots(const Line& line, size_t open, size_t close, Span bracket);

// The position of the [ (or the () that matches the ] (or the )) at `close`,
// searching no further left than `lo`.
Result<size_t> match_lbracket(const Line& line, size_t lo, size_t close);
Result<size_t> match_lparen(const Line& line, size_t lo, size_t close);

}  // namespace rarare::frontend::apl
