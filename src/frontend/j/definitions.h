// Explicit definitions: the items of a body, the builders of explicit verbs
// and modifiers, the control-word parser, tacit translation and the foreign
// conjunction, shared by the definition collector and the parse table.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "array/array.h"
#include "array/complex.h"
#include "array/error.h"
#include "frontend/j/frag.h"
#include "frontend/j/names.h"
#include "ir/expr.h"

namespace rarare::frontend::j {

// ---- items of a body

// One unit of a definition body: a run of ordinary fragments, or one control word.
struct Item {
  struct Sentence {
    Line frags;  // never empty
  };
  struct Control {
    std::string_view word;  // static: "if.", "for.", ...
    std::optional<std::string> name;
    Span span;
  };
  std::variant<Sentence, Control> v;

  const Control* control() const { return std::get_if<Control>(&v); }
  Span span() const;
};
using Items = std::vector<Item>;

// The items of a body: each sentence cut at its control words.
Items split_items(std::vector<Line> sentences);

// The one statement of a block where a control word needs a value.
Result<ir::ExprPtr> one_expr(ir::ExprList block, Span span);

// Whether a statement is free of effects.
bool block_is_pure(const ir::Expr& stmt);
// Whether an expression reads x or y (through assignments and applications).
bool reads_args(const ir::Expr& e);

// ---- explicit verbs

// An explicit verb from its body lines; an ambivalent pair when a line holds
// only `:`. `names` is not changed: the body parses with a copy.
Result<VerbPtr> build_definition(std::vector<Line> lines, bool dyadic, std::string_view display,
                                 std::optional<ir::ExplicitRep> rep, const Names& names,
                                 const std::optional<std::string>& own_name);

// m : n over two nouns the collector did not take: a boxed list of lines, or
// a string computed in the sentence.
Result<Frag> boxed_body_definition(Frag left, Frag right, const Names& names, Span span);

// The display lines of a direct definition whose body lies between the two
// byte offsets of the source, or none.
std::optional<std::vector<std::string>> direct_body_text(std::string_view source, size_t start, size_t end);

// ---- control words

// The items of one body and the next one to parse; `depth` counts the
// structures and definitions open around the item being parsed.
struct Cursor {
  Items items;
  size_t pos = 0;
  uint32_t depth = 0;
};

// Statements up to (not taking) a control word among `stops`, or the end.
Result<ir::ExprList> parse_block(Cursor& cursor, Names& names, std::span<const std::string_view> stops);

// Points every goto of a body at the statement index of its label.
Result<void> resolve_gotos(ir::ExprList& body);

// ---- explicit modifiers

// The shared source of an explicit adverb or conjunction (rep still none).
std::shared_ptr<ModSource> mod_source(std::string name, bool conjunction, std::vector<Line> body,
                                      std::optional<std::string> own_name);

// The derived word of an explicit modifier applied to its operands, spanned `span`.
Result<Frag> derive_explicit(const std::shared_ptr<const ModSource>& source, Frag left, std::optional<Frag> right,
                             const Names& names, Span span);

// ---- tacit translation

// A translated sub-expression: a verb, or a noun known at parse time.
struct Tacit {
  VerbPtr verb;               // null for a noun
  std::optional<Array> noun;
};
std::optional<Tacit> translate_tacit(const ir::Expr& e, bool dyadic);
// x u y over two translated sides, as one verb.
std::optional<VerbPtr> join_tacit(const Tacit& left, const VerbPtr& u, const Tacit& right, bool dyadic);
// A verb that applied as x f y gives y u x.
VerbPtr flip(const VerbPtr& u);

// ---- the foreign conjunction and numeric operands

// m!:n: a primitive verb, the adverb 5!:0, or the refusal of the code.
Result<Frag> foreign(const Frag& left, const Frag& right, Span span);
// One number of a foreign: a whole number at or above 0.
Result<int64_t> foreign_number(const Frag& f, Span span);
// The single number of a literal operand; `what` names the operand in messages.
Result<double> one_atom(const Frag& f, std::string_view what, Span span);

}  // namespace rarare::frontend::j
