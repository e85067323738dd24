// APL control structures: :If, :While, :Repeat, :For, :Select and the
// one-word controls, parsed from the items of a ∇ body or top-level block.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "array/error.h"
#include "frontend/apl/statement.h"
#include "ir/expr.h"
#include "ir/rules.h"

namespace rarare::frontend::apl {

// A cursor over the items of one body; statements are moved out as they
// are read.
struct AplCursor {
  std::vector<AplItem>& items;
  size_t pos = 0;
  size_t loop_depth = 0;
  ir::Rules rules;
  size_t depth = 0;  // structures open around the current position

  // Consumes the closing word (or :End), or fails.
  Result<void> close(std::string_view word);
  // The span of the item before pos (item 0 at the start), or 0..0.
  Span last_span() const;
  // The control word at pos, or null.
  const AplItem::Word* word() const;
};

using StopWords = std::initializer_list<std::string_view>;

// The structure whose opening word is at the cursor; the cursor moves past it.
Result<ir::ExprPtr> parse_apl_control(AplCursor& c);

// The statements from the cursor up to a stop word, :End or the end of the
// items; the item index at which each statement begins goes to stmt_items.
Result<ir::ExprList> parse_apl_block_from(AplCursor& c, StopWords stops, std::vector<size_t>& stmt_items);

// The span of an item: its word's, or its statement's.
Span item_span(const AplItem& item);

}  // namespace rarare::frontend::apl
