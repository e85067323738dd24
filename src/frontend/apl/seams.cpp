// Dfn folding and axis folding as far as they reach before dfns and axis brackets are built.
#include "frontend/apl/seams.h"

namespace rarare::frontend::apl {

Result<Line> fold_axes(Line line, const ir::Rules&) {
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const VerbPtr* v = line[i].func_verb();
    if (v && line[i + 1].is(Tok::Kind::LBracket))
      return fail(Error::not_yet("axis specification for " + bare_name(**v), span_join(line[i].span, line[i + 1].span)));
  }
  return line;
}

std::string bare_name(const verb::Verb& v) {
  const verb::Verb* u = &v;
  while (const auto* r = u->get_if<verb::Verb::Rank>()) u = r->u.get();
  return u->name();
}

}  // namespace rarare::frontend::apl
