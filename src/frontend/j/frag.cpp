// Fragments: spans, copies, debug forms and the nesting-bound errors.
#include "frontend/j/frag.h"

#include <algorithm>

namespace rarare::frontend::j {

namespace {

std::string span_text(Span s) { return std::to_string(s.start) + ".." + std::to_string(s.end); }

std::string quote(std::string_view s) { return verb::quoted(s); }

}  // namespace

// The 400 is written out in this text and in those for verbs, parentheses and blocks, so a change
// to kMaxNesting has to be made in these strings as well.
Error too_deep_expr(Span span) {
  return Error(ErrorKind::Limit, "this program nests more than 400 applications deep", span);
}

Error too_deep_verb(Span span) {
  return Error(ErrorKind::Limit, "this verb nests more than 400 levels deep", span);
}

Error too_deep_parens(Span span) {
  return Error(ErrorKind::Limit, "this sentence nests parentheses more than 400 deep", span);
}

// This text gives no number because the limit is the stack left on the thread, not a count of
// levels.
Error too_deep_for_stack(Span span) {
  return Error(ErrorKind::Limit, "this program nests definitions too deeply for this thread's stack", span);
}

Error too_deep_blocks(Span span) {
  return Error(ErrorKind::Limit, "this program nests definitions and control structures more than 400 deep", span);
}

std::string Modifier::debug() const {
  if (auto* p = std::get_if<Prim>(&v)) return "Prim(" + quote(p->spelling) + ")";
  // The variant has just two alternatives, so what is not a Prim must be Explicit and this get
  // cannot throw; a null source prints as None.
  const auto& e = std::get<Explicit>(v);
  return "Explicit(" + (e.source ? quote(e.source->name) : std::string("None")) + ")";
}

Span span_of(Span a, Span b) { return Span{std::min(a.start, b.start), std::max(a.end, b.end)}; }

Span Frag::span() const {
  return std::visit(
      [](const auto& f) -> Span {
        using T = std::decay_t<decltype(f)>;
        // Mark and Noun have no span field of their own, hence their branches; a fragment type
        // added to Node needs either a `span` field or a branch here. A Noun's span is that of its
        // expression, and 0..0 when it has none.
        if constexpr (std::is_same_v<T, Mark>) {
          return Span{0, 0};
        } else if constexpr (std::is_same_v<T, Noun>) {
          return f.expr ? f.expr->span : Span{0, 0};
        } else {
          return f.span;
        }
      },
      node);
}

Frag Frag::clone() const {
  return std::visit(
      [](const auto& f) -> Frag {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, Noun>) {
          // The expression is cloned so that a later change to the copy, such as respan writing
          // its span, does not reach the original. The depth is carried over because it is stored,
          // not worked out from the tree.
          return Frag{Noun{f.expr ? f.expr->clone() : nullptr, f.depth}};
        } else {
          return Frag{f};
        }
      },
      node);
}

std::string Frag::debug() const {
  return std::visit(
      [](const auto& f) -> std::string {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, Mark>) {
          return "Mark";
        } else if constexpr (std::is_same_v<T, Noun>) {
          return "Noun(" + (f.expr ? f.expr->debug() : std::string("None")) + ")";
        } else if constexpr (std::is_same_v<T, Name>) {
          return "Name(" + quote(f.name) + ", " + span_text(f.span) + ")";
        } else if constexpr (std::is_same_v<T, Verb>) {
          // A null verb is the cap here, so a cap at 3..5 prints as "Verb(Cap, 3..5)"; in VerbDef
          // below a null verb prints as None.
          return "Verb(" + (f.verb ? "V(" + f.verb->debug() + ")" : std::string("Cap")) + ", " +
                 span_text(f.span) + ")";
        } else if constexpr (std::is_same_v<T, Adverb>) {
          return "Adverb(" + f.mod.debug() + ", " + span_text(f.span) + ")";
        } else if constexpr (std::is_same_v<T, Conj>) {
          return "Conj(" + f.mod.debug() + ", " + span_text(f.span) + ")";
        } else if constexpr (std::is_same_v<T, LParen>) {
          return "LParen(" + span_text(f.span) + ")";
        } else if constexpr (std::is_same_v<T, RParen>) {
          return "RParen(" + span_text(f.span) + ")";
        } else if constexpr (std::is_same_v<T, AssignLocal>) {
          return "AssignLocal(" + span_text(f.span) + ")";
        } else if constexpr (std::is_same_v<T, AssignGlobal>) {
          return "AssignGlobal(" + span_text(f.span) + ")";
        } else if constexpr (std::is_same_v<T, VerbDef>) {
          return "VerbDef(" + quote(f.name) + ", " + (f.verb ? f.verb->debug() : std::string("None")) + ", " +
                 span_text(f.span) + ")";
        } else if constexpr (std::is_same_v<T, ModDef>) {
          return "ModDef(" + quote(f.name) + ", " + (f.conjunction ? "true" : "false") + ", " + f.mod.debug() +
                 ", " + span_text(f.span) + ")";
        } else if constexpr (std::is_same_v<T, Control>) {
          return "Control(" + quote(f.word) + ", " + (f.name ? "Some(" + quote(*f.name) + ")" : std::string("None")) +
                 ", " + span_text(f.span) + ")";
        } else if constexpr (std::is_same_v<T, DdOpen>) {
          return "DdOpen(" + (f.kind ? "Some('" + std::string(1, *f.kind) + "')" : std::string("None")) + ", " +
                 span_text(f.span) + ")";
        } else {
          // This last branch stands for DdClose alone; a type added to Node without its own branch
          // above would print under this name.
          return "DdClose(" + span_text(f.span) + ")";
        }
      },
      node);
}

Line clone_line(const Line& line) {
  // Each fragment goes through clone(), so the new line has its own expression trees and can be
  // consumed while the old one is kept.
  Line out;
  out.reserve(line.size());
  for (const Frag& f : line) out.push_back(f.clone());
  return out;
}

Span sentence_span(const std::vector<Frag>& frags, size_t n) {
  // n may exceed the line's length and is cut to it; the zero test must come before frags[0] is
  // read.
  n = std::min(n, frags.size());
  if (n == 0) return Span{0, 0};
  Span s = frags[0].span();
  // A Mark among the fragments pulls the start down to 0: a Mark followed by a word at 4..9 gives
  // 0..9.
  for (size_t i = 1; i < n; ++i) s = span_of(s, frags[i].span());
  return s;
}

Frag respan(Frag f, Span s) {
  if (auto* n = f.get_if<Frag::Noun>()) {
    // Only the outermost expression gets the new span; the expressions inside it keep theirs, so
    // errors about them still point at their own words.
    if (n->expr) n->expr->span = s;
  } else if (auto* nm = f.get_if<Frag::Name>()) {
    nm->span = s;
  } else if (auto* v = f.get_if<Frag::Verb>()) {
    v->span = s;
  } else if (auto* a = f.get_if<Frag::Adverb>()) {
    a->span = s;
  } else if (auto* c = f.get_if<Frag::Conj>()) {
    c->span = s;
  }
  return f;
}

}  // namespace rarare::frontend::j
