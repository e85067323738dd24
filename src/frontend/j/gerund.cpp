// Gerund operands: telling a gerund from another noun at parse time, and
// rebuilding the verbs of a gerund from their atomic representations.
#include "frontend/j/gerund.h"

#include "frontend/j/build.h"
#include "frontend/j/spellings.h"
#include "gerund/gerund.h"

namespace rarare::frontend::j {

namespace {

using verb::Verb;

Unexpected no_ar_verb(std::string_view s, Span span) {
  return fail(ErrorKind::Domain, "`" + std::string(s) + "` is not a verb an atomic representation may name", span);
}

}  // namespace

bool is_gerund(const Array& a) {
  // The empty case has to be refused here, since the loop below would find no bad box and answer
  // true.
  if (a.dtype() != DType::Box || a.count() == 0) return false;
  Array boxes = a.densified().to_row_major();
  // This only checks that each box can be read as a representation. Whether it names a verb is
  // settled later in ar_verb, so a gerund accepted here can still fail there.
  for (const Array& b : boxes.elems<Array>())
    if (!gerund::from_array(b)) return false;
  return true;
}

bool gerund_operand(const Frag& f, const Names& names) {
  if (f.as_verb()) return false;
  auto v = noun_in_scope(f, names);
  // One box is not enough here, even if it reads as a representation; gerund_verbs has no such
  // minimum and takes a single box.
  return v && v->count() >= 2 && is_gerund(*v);
}

Result<Frag> ar_frag(const Ar& ar, const Names& names, Span span) {
  // Works from the leaves up, each node becoming the fragment that its parts combine into. A
  // representation has no source positions, so every fragment gets the caller's span, and the
  // first error ends the walk.
  return std::visit(
      [&](const auto& n) -> Result<Frag> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Ar::Direct>) {
          return ar_frag(*n.inner, names, span);
        } else if constexpr (std::is_same_v<T, Ar::Noun>) {
          return Frag::constant(n.value, span);
        } else if constexpr (std::is_same_v<T, Ar::Prim>) {
          // The cap and $: are settled before verb_for is asked. The cap is a fragment with a null
          // verb, which can serve as a part of a train but is refused by ar_verb when it stands
          // alone.
          if (n.text == "[:") return Frag::cap(span);
          if (n.text == "$:") return Frag::of_verb(Verb::make(Verb::SelfRef{}), span);
          if (VerbPtr v = verb_for(n.text)) return Frag::of_verb(std::move(v), span);
          return no_ar_verb(n.text, span);
        } else if constexpr (std::is_same_v<T, Ar::Derived>) {
          std::vector<Frag> parts;
          // The parts are built before the head is looked up, so an error inside a part is
          // reported ahead of an unknown head.
          for (const Ar& p : n.parts) {
            RR_TRY(Frag f, ar_frag(p, names, span));
            parts.push_back(std::move(f));
          }
          if (auto a = adverb(n.head)) {
            if (parts.size() != 1) return fail(ErrorKind::Domain, n.head + " takes one operand", span);
            // Modifier::prim keeps only a view, so it is given the spelling from the lookup and
            // not n.head, whose text belongs to the representation.
            return apply_adverb(std::move(parts[0]), Frag{Frag::Adverb{Modifier::prim(*a), span}}, names);
          }
          if (auto c = conjunction(n.head)) {
            if (parts.size() != 2) return fail(ErrorKind::Domain, n.head + " takes two operands", span);
            return apply_conj(std::move(parts[0]), Frag{Frag::Conj{Modifier::prim(*c), span}}, std::move(parts[1]),
                              names);
          }
          return fail(ErrorKind::Domain,
                      "`" + n.head + "` is not a modifier an atomic representation may name", span);
        } else {
          std::vector<Frag> tines;
          for (const Ar& p : n.parts) {
            RR_TRY(Frag f, ar_frag(p, names, span));
            tines.push_back(std::move(f));
          }
          // Two parts go to apply_bident and three to apply_fork; a longer train has to arrive
          // nested, since four parts in one node are an error.
          if (tines.size() == 2) return apply_bident(std::move(tines[0]), std::move(tines[1]), names);
          if (tines.size() == 3)
            return apply_fork(std::move(tines[0]), std::move(tines[1]), std::move(tines[2]), names);
          return fail(ErrorKind::Domain, "a train is two or three parts", span);
        }
      },
      ar.node);
}

Result<VerbPtr> ar_verb(const Array& box, const Names& names, Span span) {
  auto ar = gerund::from_array(box);
  if (!ar) return fail(ErrorKind::Domain, "this is not an atomic representation", span);
  RR_TRY(Frag f, ar_frag(*ar, names, span));
  if (auto* v = f.as_verb(); v && !v->is_cap()) return v->verb;
  // as_verb() is already null for the cap, so a fragment of kind Verb that gets this far can only
  // be the cap.
  const char* what = f.kind() == Frag::Kind::Noun  ? "a noun"
                     : f.kind() == Frag::Kind::Verb ? "the cap [:"
                                                    : "something other than a verb";
  return fail(ErrorKind::Domain, std::string("a gerund holds verbs, and this box holds ") + what, span);
}

Result<std::vector<VerbPtr>> gerund_verbs(const Frag& f, const Names& names, Span span) {
  // A plain verb counts as a gerund of one, so callers can treat both forms alike.
  if (auto* v = f.as_verb(); v && !v->is_cap()) return std::vector<VerbPtr>{v->verb};
  auto value = f.as_verb() ? std::nullopt : noun_in_scope(f, names);
  if (!value) return fail(Error::not_yet("a gerund computed at run time", span));
  if (value->dtype() != DType::Box) return fail(ErrorKind::Domain, "a gerund is boxed data", span);
  Array boxes = value->densified().to_row_major();
  std::vector<VerbPtr> out;
  // The verbs come out in row-major order of the boxes, and one bad box fails the whole gerund. An
  // empty boxed array gives an empty list, not an error, so a caller that needs a verb must check.
  for (const Array& b : boxes.elems<Array>()) {
    RR_TRY(VerbPtr v, ar_verb(b, names, span));
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace rarare::frontend::j
