// Dfns: brace groups compiled into explicit definitions, or into user
// operators when they mention ⍺⍺ or ⍵⍵; and the purity of statements.
#pragma once
#include "array/error.h"
#include "frontend/apl/statement.h"
#include "frontend/apl/token.h"
#include "ir/expr.h"
#include "ir/rules.h"

namespace rarare::frontend::apl {

// Every top-level brace group of the line replaced by one token: a Func
// holding the dfn's definition, or a UserOp for a dfn operator. A { without
// its } fails with "unmatched {".
Result<Line> fold_dfns(Line line, const ir::Rules& rules, const KnownVerbs& known);

// Whether a statement has no effect beyond its value.
bool is_pure_stmt(const ir::Expr& e);

// A fresh definition id, unique in the process.
uint64_t next_dfn_id();

}  // namespace rarare::frontend::apl
