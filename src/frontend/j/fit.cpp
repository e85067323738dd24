// The fit conjunction u!.n: a comparison tolerance for the verbs that use
// one, a fill atom for the verbs that take a fill, and shift with fill for |. .
//
// The rules, in order: /: and \: refuse any operand; |. takes a literal
// fill array; a fill-taking primitive with a literal one-atom operand takes
// it as its fill (and as a fit too, when the verb uses the tolerance and
// the atom is a valid one); everything else reads the operand as a
// tolerance, bounded by 2^-34 except for ^ (whose fit is not a tolerance).
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/j/build.h"
#include "frontend/j/definitions.h"

namespace rarare::frontend::j {

namespace {

using verb::FillAtom;
using verb::Verb;

// The largest comparison tolerance a fit accepts, and its shortest decimal text.
constexpr double kMaxTolerance = 0x1p-34;
constexpr std::string_view kMaxToleranceText = "0.00000000005820766091346741";


const verb::Prim* prim_named(const VerbPtr& v, std::initializer_list<std::string_view> names) {
  const verb::Prim* p = v ? v->as_prim() : nullptr;
  if (!p) return nullptr;
  for (std::string_view n : names)
    if (p->name == n) return p;
  return nullptr;
}

// The primitives whose result u!.f pads with the fill atom f.
bool fill_taking(const VerbPtr& v) { return prim_named(v, {"#", "$", ",", ";", ">", "{.", ",.", ",:"}) != nullptr; }

bool valid_tolerance(double t) { return t >= 0 && t <= kMaxTolerance; }

Result<Frag> built(VerbPtr v, Span span, uint32_t depth) {
  RR_TRY(uint32_t d, derived_depth(depth, 0, span));
  return Frag::of_verb(std::move(v), span, d);
}

}  // namespace

Result<Frag> fit_conj(Frag left, Frag right, Span span) {
  RR_TRY(Frag::Verb u, verb_operand(std::move(left), span));
  const VerbPtr& v = u.verb;
  if (prim_named(v, {"/:", "\\:"}))
    return fail(ErrorKind::Domain, v->name() + " takes no fit (u!.n)", span);
  const Array* lit = right.literal();
  if (prim_named(v, {"|."})) {
    if (!lit) return fail(Error::not_yet("a computed fill (|.!.n)", span));
    return built(Verb::make(Verb::ShiftFill{*lit}), span, u.depth);
  }
  if (lit && fill_taking(v)) {
    if (std::optional<FillAtom> a = FillAtom::of(*lit)) {
      auto t = one_atom(right, "fit", span);
      if (t && v->uses_tolerance() && valid_tolerance(*t)) {
        VerbPtr fit = Verb::make(Verb::Fit{v, *t});
        RR_TRY(uint32_t d, derived_depth(u.depth, 0, span));
        return built(Verb::make(Verb::Fill{std::move(fit), *a}), span, d);
      }
      return built(Verb::make(Verb::Fill{v, *a}), span, u.depth);
    }
  }
  RR_TRY(double t, one_atom(right, "fit", span));
  if (prim_named(v, {"^"})) return built(Verb::make(Verb::Fit{v, t}), span, u.depth);
  if (!v->uses_tolerance()) return fail(ErrorKind::Domain, v->name() + " takes no fit (u!.n)", span);
  if (t == 1 && prim_named(v, {"i."})) return Frag::of_verb(v, span, u.depth);
  if (!valid_tolerance(t))
    return fail(ErrorKind::Domain,
                "a comparison tolerance must be between 0 and " + std::string(kMaxToleranceText), span);
  return built(Verb::make(Verb::Fit{v, t}), span, u.depth);
}

}  // namespace rarare::frontend::j
