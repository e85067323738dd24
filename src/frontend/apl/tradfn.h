// Tradfns: ∇ headers, the definition built from a header and body lines,
// and the local-or-global marks of the body's assignments.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "array/error.h"
#include "frontend/apl/statement.h"
#include "frontend/apl/token.h"
#include "ir/expr.h"
#include "ir/rules.h"

namespace rarare::frontend::apl {

struct Header {
  std::string name;
  std::string right;  // "(no argument)" for a niladic function
  std::vector<std::string> locals;
  std::optional<std::string> left, result, axis;
};

// The header of a ∇ definition; `span` places the error about its names.
Result<Header> parse_header(const Line& tokens, Span span);

// The definition of a header and its body lines as Expr::VerbDef; the
// function enters `known`.
Result<ir::ExprPtr> build_tradfn(const Line& header, const std::vector<Line>& body, Span span,
                                 const ir::Rules& rules, KnownVerbs& known, std::vector<std::string> texts);

// Marks each assignment in the statement local when its name is one of
// `locals`, else global.
void set_scopes(ir::Expr& stmt, const std::vector<std::string>& locals);

}  // namespace rarare::frontend::apl
