// The J compile driver's pieces that the definition collector and the
// explicit modifiers share: lines of fragments, the definition collector's
// entry, and the per-thread stack of modifier derivations.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "array/error.h"
#include "frontend/j/frag.h"
#include "frontend/j/names.h"

namespace rarare::frontend::j {

// Whether a line ends with the noun-definition header 0 : 0.
bool noun_definition_ends(const Line& line);

// Takes the sentence at `pos` (moving `pos` past it and past every line its
// definitions consume) and gives it with each definition replaced by one
// fragment. `top` is set for the program's own sentences.
Result<Line> collect_definitions(std::vector<Line>& lines, size_t& pos, Names& names, bool top);

// The derivations of explicit modifiers in progress on this thread.
enum class DeriveEntry : unsigned char { InProgress, Entered, TooDeep };
inline constexpr size_t kMaxDerivations = 16;
// InProgress when the source is being derived and names an argument;
// otherwise Entered (the source is pushed) below 16 entries, else TooDeep.
DeriveEntry deriving_enter(const std::shared_ptr<const ModSource>& source);
// Pops the last entry; nothing when there is none.
void deriving_leave();
size_t deriving_depth();

}  // namespace rarare::frontend::j
