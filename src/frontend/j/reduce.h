// Sentence reduction: J's parse table run over the fragments of a sentence.
#pragma once
#include <optional>
#include <vector>

#include "array/error.h"
#include "frontend/j/frag.h"
#include "frontend/j/names.h"

namespace rarare::frontend::j {

// Reduces the words of one sentence (taken over, in source order). Gives
// the one fragment the sentence reduces to, none when it does not reduce to
// one, or the first error. Parentheses nest at most kMaxNesting deep, and
// no phrase built may nest deeper than that.
Result<std::optional<Frag>> reduce_to_fragment(std::vector<Frag> words, Names& names);

}  // namespace rarare::frontend::j
