// APL trains: a run of tines as one function (atops, forks, forks with an array on the left).
#pragma once
#include <optional>
#include <span>

#include "array/error.h"
#include "frontend/apl/token.h"

namespace rarare::frontend::apl {

// A train's verb and its depth.
struct TrainVerb {
  VerbPtr verb;
  uint32_t depth = 1;
};

// The train of a non-empty run of tines whose tines after the first are all
// Func tokens; none when the run is no train.
Result<std::optional<TrainVerb>> train(std::span<const Token> tines);

// `train` of the tokens when trains are on, there is a token and every token
// after the first is a function; none otherwise.
Result<std::optional<TrainVerb>> tine_run(std::span<const Token> tokens, bool trains);

}  // namespace rarare::frontend::apl
