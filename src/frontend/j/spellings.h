// J primitive spellings: verbs with their codes and ranks, the adverb and
// conjunction spellings, and the constant verb words 0: to 9: and the like.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "array/array.h"
#include "verb/core/verb.h"

namespace rarare::frontend::j {

// The primitive verb of a spelling (exact match), or null.
verb::VerbPtr verb_for(std::string_view spelling);
// The adverb's static spelling, or none.
std::optional<std::string_view> adverb(std::string_view spelling);
// The conjunction's static spelling, or none.
std::optional<std::string_view> conjunction(std::string_view spelling);
// The 29 conjunction spellings, in table order.
std::span<const std::string_view> conjunction_spellings();

// A constant verb word starting at `pos`: its length (2 or 3) and its value.
struct ConstantWord {
  size_t length = 0;
  Array value;
};
std::optional<ConstantWord> constant_verb_word(std::span<const char32_t> chars, size_t pos);
// The constant verb of a noun: the noun fork (n [ ]).
verb::VerbPtr constant_verb(Array value);

// Spelling of a primitive modifier or verb that the front end names itself.
inline constexpr std::string_view kRankSpelling = "\"";

}  // namespace rarare::frontend::j
