// Dfn folding and axis folding as far as they reach before dfns and axis brackets are built.
#include "frontend/apl/seams.h"

namespace rarare::frontend::apl {

// The first { on the line settles the result: its matching } gives an error over the whole group,
// and no match gives a parse error at the brace. A line without { comes back as it was, even if it
// holds a stray }.
Result<Line> fold_dfns(Line line, const ir::Rules&) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (!line[i].is(Tok::Kind::LBrace)) continue;
    size_t depth = 0;
    for (size_t k = i; k < line.size(); ++k) {
      if (line[k].is(Tok::Kind::LBrace)) ++depth;
      // The depth falls only on a }, because && tests the kind first; in {{}} the count runs 1, 2,
      // 1, 0 and stops at the outer brace.
      if (line[k].is(Tok::Kind::RBrace) && --depth == 0)
        return fail(Error::not_yet("a dfn", span_join(line[i].span, line[k].span)));
    }
    return fail(ErrorKind::Parse, "unmatched {", line[i].span);
  }
  return line;
}

namespace {

// ⌹[8] and ⌹[9]: the polynomial product and division, with whole arguments.
std::optional<VerbPtr> domino_axis(const Line& line, size_t i) {
  // Matches four tokens from i: the function, a bracket the caller has already checked, one number
  // and ]. With i at 0 the line must hold at least 4 tokens.
  const VerbPtr* v = line[i].func_verb();
  const verb::Prim* p = v ? (*v)->as_prim() : nullptr;
  if (!p || p->name != "⌹" || i + 3 >= line.size() || !line[i + 3].is(Tok::Kind::RBracket)) return std::nullopt;
  const Array* a = line[i + 2].is(Tok::Kind::Number) ? line[i + 2].literal() : nullptr;
  // The count is checked first so that reading element 0 below is valid; a vector such as 8 9
  // gives none.
  auto k = a && a->count() == 1 ? a->to_i64_vec() : std::nullopt;
  if (!k || ((*k)[0] != 8 && (*k)[0] != 9)) return std::nullopt;
  if ((*k)[0] == 8)
    return verb::Verb::prim("⌹[8]", verb::MonadOp::not_yet("⌹[8]"), verb::DyadTag::PolyMultiply, verb::kWholeRanks);
  return verb::Verb::prim("⌹[9]", verb::MonadOp::not_yet("⌹[9]"), verb::DyadTag::PolyDivide, verb::kWholeRanks);
}

}  // namespace

Result<Line> fold_axes(Line line, const ir::Rules&) {
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i + 1].is(Tok::Kind::LBracket))
      if (auto poly = domino_axis(line, i)) {
        // The joined span is taken before the erase, which removes the three tokens [ 8 ] and
        // shifts the rest of the line left.
        line[i] = Token::func(std::move(*poly), span_join(line[i].span, line[i + 3].span));
        line.erase(line.begin() + static_cast<ptrdiff_t>(i) + 1, line.begin() + static_cast<ptrdiff_t>(i) + 4);
        continue;
      }
    const VerbPtr* v = line[i].func_verb();
    // A bracket after anything but a function stays in the line for the later passes.
    if (v && line[i + 1].is(Tok::Kind::LBracket))
      return fail(Error::not_yet("axis specification for " + bare_name(**v), span_join(line[i].span, line[i + 1].span)));
  }
  return line;
}

// Rank wrappers may be nested, so they are peeled until another kind of verb is reached. The
// result is only used to read the name; nothing is copied or changed.
std::string bare_name(const verb::Verb& v) {
  const verb::Verb* u = &v;
  while (const auto* r = u->get_if<verb::Verb::Rank>()) u = r->u.get();
  return u->name();
}

}  // namespace rarare::frontend::apl
