// APL statements: one token line into at most one statement, the line items of
// definitions and control blocks, the →→ conditional, and bare expressions.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "array/error.h"
#include "frontend/apl/token.h"
#include "ir/compile.h"
#include "ir/expr.h"
#include "ir/rules.h"

namespace rarare::frontend::apl {

// A name known as a function while a program is parsed, with the depth of
// its verb tree.
struct KnownVerb {
  VerbPtr verb;
  uint32_t depth = 1;
};
using KnownVerbs = std::unordered_map<std::string, KnownVerb>;

// One line of a ∇ body or control block: a statement, or a control word
// (canonical spelling) with the tokens after it and its span.
struct AplItem {
  struct Statement {
    ir::ExprPtr expr;
    Span span{};  // the statement's span, kept when a block takes the expression
  };
  struct Word {
    std::string_view word;
    Line tokens;
    Span span;
  };
  std::variant<Statement, Word> v;
};

// Enters the functions and operators of the environment executed text runs
// in: operators and niladic functions as they are, other functions by name
// (each call finds what the name holds then).
void know_environment(const ir::KnownNames& env, KnownVerbs& known);

// The statement of a line, or none for a line that holds nothing. Names of
// known functions become function tokens; a naming at top level (not
// `in_definition`) enters the name into `known`.
Result<std::optional<ir::ExprPtr>> parse_statement(Line line, const ir::Rules& rules, KnownVerbs& known,
                                                   bool in_definition);

// The item of one line of a definition or control block; a leading label
// goes into `label`.
Result<AplItem> to_item(Line line, const ir::Rules& rules, KnownVerbs& known, std::optional<std::string>& label);

// The conditional test →→ then ←→ else ←← that starts at lines[index],
// perhaps over several lines; `index` moves past the lines it takes.
Result<ir::ExprPtr> parse_conditional(const std::vector<Line>& lines, size_t& index, const ir::Rules& rules,
                                      KnownVerbs& known);

// A bare expression (a condition, an operand): operators and axes folded,
// no names resolved, no dfns folded. Empty tokens fail at `span`.
Result<ir::ExprPtr> parse_prepared(std::span<const Token> tokens, Span span, const ir::Rules& rules);

}  // namespace rarare::frontend::apl
