// Index-origin binding: a verb tree rebound to another index origin.
#pragma once
#include <cstdint>
#include <optional>

#include "verb/core/verb.h"

namespace rarare::verb {

// A copy of the tree in which every origin-carrying primitive code holds
// `origin`; none when the tree holds a kind that cannot be rebound (only
// primitives and the one-operand kinds rank, reduce, n-wise, windowed,
// commute, each, fit, fill and along-axis pass). The tree is not changed.
std::optional<VerbPtr> with_origin(const Verb& verb, int64_t origin);

}  // namespace rarare::verb
