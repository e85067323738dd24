// APL trains, grouped from the right: an odd run is forks down to its last
// tine, an even run is its first tine atop the odd run after it.
#include "frontend/apl/trains.h"

namespace rarare::frontend::apl {

namespace {

using verb::Verb;

using Maybe = Result<std::optional<TrainVerb>>;

// A successful result holding nothing: the run is no train, which is different from an error.
Maybe none() { return std::optional<TrainVerb>{}; }

// An odd run of tines: forks from the right.
Maybe odd_train(std::span<const Token> tines) {
  // The length must be odd, and so at least 1, or m - 1 would wrap around.
  const size_t m = tines.size();
  const Tok::Func* last = tines[m - 1].get_if<Tok::Func>();
  if (!last) return none();
  TrainVerb acc{last->verb, last->depth};
  // k lands on each left tine in turn, with its middle tine at k + 1. For five tines acc starts as
  // tine 4, becomes the fork of 2, 3 and 4, then the fork of 0, 1 and that. A single tine skips
  // the loop and is returned unchanged.
  for (size_t k = m - 1; k >= 2;) {
    k -= 2;
    const Tok::Func* g = tines[k + 1].get_if<Tok::Func>();
    if (!g) return none();
    const Token& left = tines[k];
    const Span s = span_join(left.span, tines[m - 1].span);
    if (const Tok::Func* f = left.get_if<Tok::Func>()) {
      // derived_depth compares two depths, so the larger of f and g speaks for both.
      RR_TRY(uint32_t d, derived_depth(std::max(f->depth, g->depth), acc.depth, s));
      acc = TrainVerb{Verb::make(Verb::Fork{f->verb, g->verb, acc.verb}), d};
      continue;
    }
    if (const Array* a = left.literal()) {
      RR_TRY(uint32_t d, derived_depth(g->depth, acc.depth, s));
      acc = TrainVerb{Verb::make(Verb::NounFork{*a, g->verb, acc.verb}), d};
      continue;
    }
    // These kinds can end or be a value known only at run time, which is reported as not yet
    // supported; other kinds mean the run is no train.
    switch (left.kind()) {
      case Tok::Kind::Hole:
      case Tok::Kind::Name:
      case Tok::Kind::Quad:
      case Tok::Kind::LParen:
      case Tok::Kind::RBracket:
      case Tok::Kind::Niladic: return fail(Error::not_yet("a train whose left tine is a computed value", left.span));
      default: return none();
    }
  }
  return std::optional<TrainVerb>(std::move(acc));
}

}  // namespace

// With four tines f g h k the result is f atop the fork of g, h and k. A value in front of a
// single function gives none, but in front of a longer even run it is a Parse error.
Maybe train(std::span<const Token> tines) {
  const size_t n = tines.size();
  if (n == 0) return none();
  if (n % 2 == 1) return odd_train(tines);
  const Tok::Func* f = tines[0].get_if<Tok::Func>();
  if (n == 2) {
    const Tok::Func* g = tines[1].get_if<Tok::Func>();
    if (!f || !g) return none();
    RR_TRY(uint32_t d, derived_depth(f->depth, g->depth, span_join(tines[0].span, tines[1].span)));
    return std::optional<TrainVerb>(TrainVerb{Verb::make(Verb::Atop{f->verb, g->verb, verb::AtopKind::At}), d});
  }
  if (!f)
    return fail(ErrorKind::Parse, "a value may only be a fork's left tine, and this train has an even number of tines",
                tines[0].span);
  RR_TRY(auto rest, odd_train(tines.subspan(1)));
  if (!rest) return none();
  RR_TRY(uint32_t d, derived_depth(f->depth, rest->depth, span_join(tines[0].span, tines[n - 1].span)));
  return std::optional<TrainVerb>(TrainVerb{Verb::make(Verb::Atop{f->verb, rest->verb, verb::AtopKind::At}), d});
}

Maybe tine_run(std::span<const Token> tokens, bool trains) {
  if (!trains || tokens.empty()) return none();
  // Starts at 1 because the first token may be a value, the left tine of a fork; `train` checks
  // that one.
  for (size_t i = 1; i < tokens.size(); ++i)
    if (!tokens[i].is(Tok::Kind::Func)) return none();
  return train(tokens);
}

}  // namespace rarare::frontend::apl
