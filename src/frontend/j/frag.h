// Fragments: the words and reduced phrases of a J sentence, shared by the
// lexer, the definition collector, the reduction and every builder.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "array/error.h"
#include "ir/expr.h"
#include "verb/core/verb.h"

namespace rarare::frontend::j {

using verb::VerbPtr;

// How deep the front end lets source nest (parentheses, expression trees,
// verb trees, and definitions and control structures inside one another),
// so that no walk over what it builds can exhaust the stack.
inline constexpr uint32_t kMaxNesting = 400;

// The Limit errors of the nesting bound.
Error too_deep_expr(Span span);
// Nested definitions that would overflow the thread's stack before the cap.
Error too_deep_for_stack(Span span);
// The stack a nested definition keeps free for the levels below it.
inline constexpr size_t kDefinitionStack = 256 * 1024;
Error too_deep_verb(Span span);
Error too_deep_parens(Span span);
Error too_deep_blocks(Span span);

struct ModSource;

// The payload of adverb and conjunction fragments: an explicit modifier
// (its shared source) or a primitive modifier (its static spelling).
struct Modifier {
  struct Explicit {
    std::shared_ptr<const ModSource> source;
  };
  struct Prim {
    std::string_view spelling;
  };
  std::variant<Explicit, Prim> v;

  static Modifier prim(std::string_view spelling) { return Modifier{Prim{spelling}}; }
  static Modifier explicit_(std::shared_ptr<const ModSource> s) { return Modifier{Explicit{std::move(s)}}; }
  // The primitive's spelling, or null for an explicit modifier.
  const std::string_view* prim_spelling() const {
    auto* p = std::get_if<Prim>(&v);
    return p ? &p->spelling : nullptr;
  }
  std::string debug() const;
};

// One word or one reduced phrase of a sentence.
struct Frag {
  struct Mark {};
  struct Noun {
    ir::ExprPtr expr;
    uint32_t depth = 1;  // the expression's nesting depth
  };
  struct Name {
    std::string name;
    Span span;
  };
  // A verb; a null verb stands for the cap [: .
  struct Verb {
    VerbPtr verb;
    Span span;
    uint32_t depth = 1;  // the verb tree's nesting depth
    bool is_cap() const { return verb == nullptr; }
  };
  struct Adverb {
    Modifier mod;
    Span span;
  };
  struct Conj {
    Modifier mod;
    Span span;
  };
  struct LParen {
    Span span;
  };
  struct RParen {
    Span span;
  };
  struct AssignLocal {
    Span span;
  };
  struct AssignGlobal {
    Span span;
  };
  struct VerbDef {
    std::string name;
    VerbPtr verb;
    Span span;
    uint32_t depth = 1;
  };
  struct ModDef {
    std::string name;
    bool conjunction = false;
    Modifier mod;
    Span span;
  };
  struct Control {
    std::string_view word;  // static: "if.", "for.", ...
    std::optional<std::string> name;
    Span span;
  };
  struct DdOpen {
    std::optional<char> kind;
    Span span;
  };
  struct DdClose {
    Span span;
  };

  enum class Kind : uint8_t {
    Mark, Noun, Name, Verb, Adverb, Conj, LParen, RParen, AssignLocal, AssignGlobal,
    VerbDef, ModDef, Control, DdOpen, DdClose,
  };
  using Node = std::variant<Mark, Noun, Name, Verb, Adverb, Conj, LParen, RParen, AssignLocal,
                            AssignGlobal, VerbDef, ModDef, Control, DdOpen, DdClose>;

  Node node;

  Kind kind() const { return static_cast<Kind>(node.index()); }
  template <class T>
  T* get_if() { return std::get_if<T>(&node); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&node); }

  // Builders of the common fragments.
  static Frag noun(ir::ExprPtr e, uint32_t depth = 1) { return Frag{Noun{std::move(e), depth}}; }
  static Frag constant(Array a, Span s) {
    return noun(ir::Expr::make(s, ir::Expr::Const{std::move(a)}));
  }
  static Frag of_verb(VerbPtr v, Span s, uint32_t depth = 1) { return Frag{Verb{std::move(v), s, depth}}; }
  static Frag cap(Span s) { return Frag{Verb{nullptr, s, 1}}; }

  // The fragment's span; a Mark's is 0..0.
  Span span() const;
  // A deep copy: expressions and texts copied, verbs and modifier sources shared.
  Frag clone() const;
  // Variant name and fields, for Internal messages and tests.
  std::string debug() const;

  // A Verb fragment holding a verb (not the cap).
  const Verb* as_verb() const {
    auto* v = get_if<Verb>();
    return v && v->verb ? v : nullptr;
  }
  bool is_noun_like() const { return kind() == Kind::Noun || kind() == Kind::Name; }
  // The array of a noun written as a literal (a constant), else nullptr.
  const Array* literal() const {
    auto* n = get_if<Noun>();
    if (!n || !n->expr) return nullptr;
    auto* c = n->expr->get_if<ir::Expr::Const>();
    return c ? &c->value : nullptr;
  }
};

using Line = std::vector<Frag>;
Line clone_line(const Line& line);

// An explicit adverb or conjunction as written: its body is parsed each time
// the modifier is applied. Shared and read-only once built.
struct ModSource {
  std::string name;  // "1 : '...'", "2 : '...'" or "{{ ... }}"
  bool conjunction = false;
  std::vector<Line> body;
  bool deferred = false;  // the body names x or y
  bool dyadic = false;    // the body names x
  std::optional<std::string> self_name;
  std::optional<ir::ExplicitRep> rep;
};

// The smallest start and largest end over the first n fragments (0..0 for
// none; a Mark counts as 0..0).
Span sentence_span(const std::vector<Frag>& frags, size_t n);
Span span_of(Span a, Span b);
// The fragment with its span set to `s` (a Noun's expression span, or the
// span field of a Name, Verb, Adverb or Conj; other fragments unchanged).
Frag respan(Frag f, Span s);

}  // namespace rarare::frontend::j
