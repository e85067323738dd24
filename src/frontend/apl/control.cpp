// APL control structures. A body is a list of items (statements and
// control words); each structure opens with its word, parses its blocks
// up to their stop words and closes with its own closing word or :End.
// Conditions are bare expressions: their names are not resolved as
// functions and their braces are not folded.
#include "frontend/apl/control.h"

#include <algorithm>
#include <string>

#include "par/stack.h"

namespace rarare::frontend::apl {

namespace {

// The stack one structure keeps free for the structures and statements inside it.
constexpr size_t kControlStack = 128 * 1024;

using ir::Control;
using ir::Expr;
using ir::ExprList;
using ir::ExprPtr;

std::string colon(std::string_view word) { return ":" + std::string(word); }

// Only the first token is tested for being a control word; the rest goes to parse_prepared as it
// stands.
Result<ExprPtr> condition(const Line& tokens, Span word_span, const ir::Rules& rules) {
  if (tokens.empty()) return parse_error("this control word needs a condition", word_span);
  if (const auto* w = tokens[0].get_if<Tok::ControlWord>())
    return parse_error("unexpected " + colon(w->word), tokens[0].span);
  return parse_prepared(tokens, word_span, rules);
}

ExprList one(ExprPtr e) {
  ExprList l;
  l.push_back(std::move(e));
  return l;
}

ExprPtr boolean(bool b, Span s) { return Expr::make(s, Expr::Const{Array::scalar_bool(b)}); }

// The condition extended by the :AndIf and :OrIf items that follow.
Result<ExprPtr> continued_condition(AplCursor& c, ExprPtr cond) {
  // Each pass wraps the whole condition read so far, so a chain groups from the left: a :OrIf b
  // :AndIf c means (a or b) and c.
  while (const AplItem::Word* w = c.word()) {
    const bool and_if = w->word == "AndIf";
    if (!and_if && w->word != "OrIf") break;
    // w stays good after the cursor moves, because parsing moves expressions out of the items but
    // does not resize the vector.
    ++c.pos;
    RR_TRY(ExprPtr next, condition(w->tokens, w->span, c.rules));
    const Span s = span_join(cond->span, w->span);
    std::vector<ir::Branch> arms(1);
    arms[0].test = one(std::move(cond));
    Control::If node;
    // and becomes "if cond then next else false", or becomes "if cond then true else next". The
    // right side thus sits in a branch and runs only when the left side has not settled the
    // answer.
    if (and_if) {
      arms[0].body = one(std::move(next));
      node.otherwise = one(boolean(false, w->span));
    } else {
      arms[0].body = one(boolean(true, w->span));
      node.otherwise = one(std::move(next));
    }
    node.arms = std::move(arms);
    cond = Expr::make_control(s, std::move(node));
  }
  return cond;
}

// What stands between :For and :In, and the expression after :In.
struct ForHeader {
  std::vector<std::string> names;
  ExprPtr source;
};

Result<ForHeader> for_header(const Line& tokens, Span for_span, const ir::Rules& rules) {
  // The token count stands for "no :In found". The search stops at the first :In.
  size_t in = tokens.size();
  for (size_t i = 0; i < tokens.size(); ++i) {
    const auto* w = tokens[i].get_if<Tok::ControlWord>();
    if (w && w->word == "In") {
      in = i;
      break;
    }
  }
  if (in == tokens.size()) return parse_error(":For needs an :In", for_span);
  if (in == 0) return parse_error(":For needs a name to bind", for_span);
  ForHeader h;
  // Each token before :In must be a single name, so :For a b :In x yields the two names a and b.
  for (size_t i = 0; i < in; ++i) {
    const auto* n = tokens[i].get_if<Tok::Name>();
    if (!n) return parse_error(":For binds names, one per item", tokens[i].span);
    h.names.push_back(n->text);
  }
  if (in + 1 == tokens.size()) return parse_error(":In needs a value", for_span);
  RR_TRY(h.source, parse_prepared(std::span<const Token>(tokens).subspan(in + 1), for_span, rules));
  return h;
}

// For blocks inside a structure, whose callers have no use for the item indexes.
Result<ExprList> block(AplCursor& c, StopWords stops) {
  std::vector<size_t> ignored;
  return parse_apl_block_from(c, stops, ignored);
}

// A word that takes nothing after it: extra tokens would be dropped silently.
Result<void> bare_word(const AplItem::Word& w) {
  if (w.tokens.empty()) return {};
  return parse_error(colon(w.word) + " takes nothing after it", w.tokens[0].span);
}

// Each turn of the loop reads one arm: its test, any :AndIf or :OrIf items, then its body. The
// cursor must already stand past the opening word.
Result<Control::Node> parse_if(AplCursor& c, const AplItem::Word& open) {
  Control::If node;
  const AplItem::Word* arm_word = &open;
  for (;;) {
    RR_TRY(ExprPtr test, condition(arm_word->tokens, arm_word->span, c.rules));
    RR_TRY(test, continued_condition(c, std::move(test)));
    RR_TRY(ExprList body, block(c, {"ElseIf", "Else", "EndIf"}));
    ir::Branch arm;
    arm.test = one(std::move(test));
    arm.body = std::move(body);
    node.arms.push_back(std::move(arm));
    const AplItem::Word* w = c.word();
    if (w && w->word == "ElseIf") {
      ++c.pos;
      // The next turn reads its condition from this :ElseIf, just as the first did from :If.
      arm_word = w;
      continue;
    }
    if (w && w->word == "Else") {
      RR_CHECK(bare_word(*w));
      ++c.pos;
      // The stop list no longer holds ElseIf or Else, so a second :Else reaches parse_apl_control
      // and is refused there as having no opening word.
      RR_TRY(ExprList otherwise, block(c, {"EndIf"}));
      node.otherwise = std::move(otherwise);
    }
    RR_CHECK(c.close("EndIf"));
    return Control::Node(std::move(node));
  }
}

// The condition is read before loop_depth goes up, so only the body counts as inside the loop.
Result<Control::Node> parse_while(AplCursor& c, const AplItem::Word& open) {
  RR_TRY(ExprPtr test, condition(open.tokens, open.span, c.rules));
  RR_TRY(test, continued_condition(c, std::move(test)));
  ++c.loop_depth;
  // Kept as a Result rather than unwrapped with RR_TRY, whose early return would leave loop_depth
  // raised after a failed body.
  auto body = block(c, {"EndWhile"});
  --c.loop_depth;
  if (!body) return fail(body.error());
  RR_CHECK(c.close("EndWhile"));
  // The two flags are false here and true for :Repeat; both loops share this node and differ only
  // in them.
  return Control::Node(Control::While{one(std::move(test)), std::move(*body), false, false});
}

Result<Control::Node> parse_repeat(AplCursor& c, const AplItem::Word& open) {
  if (!open.tokens.empty()) return parse_error(":Repeat takes no condition", open.span);
  ++c.loop_depth;
  auto body = block(c, {"Until"});
  --c.loop_depth;
  if (!body) return fail(body.error());
  // block stops only at a word or at the end of the items, so null here means that the items ran
  // out.
  const AplItem::Word* w = c.word();
  if (!w) return parse_error("this :Repeat needs an :Until", c.last_span());
  ++c.pos;
  RR_TRY(ExprPtr test, condition(w->tokens, w->span, c.rules));
  // The closing condition may also go on with :AndIf and :OrIf, which stand after :Until in the
  // item list.
  RR_TRY(test, continued_condition(c, std::move(test)));
  return Control::Node(Control::While{one(std::move(test)), std::move(*body), true, true});
}

Result<Control::Node> parse_for(AplCursor& c, const AplItem::Word& open) {
  RR_TRY(ForHeader h, for_header(open.tokens, open.span, c.rules));
  ++c.loop_depth;
  auto body = block(c, {"EndFor"});
  --c.loop_depth;
  if (!body) return fail(body.error());
  RR_CHECK(c.close("EndFor"));
  return Control::Node(Control::For{std::move(h.names), std::move(h.source), std::move(*body)});
}

// A statement between :Select and its first :Case ends the loop at once, since word() is null on a
// statement, and close then reports the error.
Result<Control::Node> parse_select(AplCursor& c, const AplItem::Word& open) {
  RR_TRY(ExprPtr subject, condition(open.tokens, open.span, c.rules));
  Control::Select node;
  node.subject = std::move(subject);
  while (const AplItem::Word* w = c.word()) {
    if (w->word == "Case" || w->word == "CaseList") {
      RR_TRY(ExprPtr value, condition(w->tokens, w->span, c.rules));
      ++c.pos;
      RR_TRY(ExprList body, block(c, {"Case", "CaseList", "Else", "EndSelect"}));
      ir::Branch cs;
      cs.test = one(std::move(value));
      cs.body = std::move(body);
      // Both words build the same branch; this flag is all that tells :CaseList from :Case.
      cs.list = w->word == "CaseList";
      node.cases.push_back(std::move(cs));
      continue;
    }
    if (w->word == "Else") {
      RR_CHECK(bare_word(*w));
      ++c.pos;
      RR_TRY(ExprList body, block(c, {"EndSelect"}));
      // The :Else branch has no test, and it is last, because the loop ends after it.
      ir::Branch cs;
      cs.body = std::move(body);
      node.cases.push_back(std::move(cs));
    }
    // Any other word is left under the cursor for close to accept or to name in its error.
    break;
  }
  RR_CHECK(c.close("EndSelect"));
  return Control::Node(std::move(node));
}

}  // namespace

// Null has two meanings, the end of the items or a statement at pos; callers that must tell them
// apart compare pos with the size.
const AplItem::Word* AplCursor::word() const {
  return pos < items.size() ? std::get_if<AplItem::Word>(&items[pos].v) : nullptr;
}

// A statement that was already read has lost its expression, so its stored span is used;
// parse_apl_block_from saves it there before the move.
Span item_span(const AplItem& item) {
  if (const auto* w = std::get_if<AplItem::Word>(&item.v)) return w->span;
  const auto& s = std::get<AplItem::Statement>(item.v);
  return s.expr ? s.expr->span : s.span;
}

Span AplCursor::last_span() const {
  if (items.empty()) return Span{0, 0};
  return item_span(items[pos == 0 ? 0 : pos - 1]);
}

// :End closes any structure. The cursor moves only on success, and a closing word followed by
// tokens is an error.
Result<void> AplCursor::close(std::string_view closing) {
  const AplItem::Word* w = word();
  if (w && (w->word == closing || w->word == "End")) {
    RR_CHECK(bare_word(*w));
    ++pos;
    return {};
  }
  if (w) return parse_error("expected " + colon(closing) + " here, not " + colon(w->word), w->span);
  return parse_error("this block needs a " + colon(closing), last_span());
}

// The stop word is left under the cursor for the caller. Indexes are appended to stmt_items, one
// for each entry of the result.
Result<ExprList> parse_apl_block_from(AplCursor& c, StopWords stops, std::vector<size_t>& stmt_items) {
  ExprList out;
  while (c.pos < c.items.size()) {
    if (const AplItem::Word* w = c.word()) {
      if (w->word == "End" || std::find(stops.begin(), stops.end(), w->word) != stops.end()) break;
      // Recorded before parsing, since parse_apl_control moves pos past the whole structure.
      stmt_items.push_back(c.pos);
      RR_TRY(ExprPtr e, parse_apl_control(c));
      out.push_back(std::move(e));
      continue;
    }
    stmt_items.push_back(c.pos);
    auto& st = std::get<AplItem::Statement>(c.items[c.pos++].v);
    if (st.expr) st.span = st.expr->span;
    // A statement with no expression still adds a null entry, which keeps the list in step with
    // stmt_items.
    out.push_back(std::move(st.expr));
  }
  return out;
}

Result<ExprPtr> parse_apl_control(AplCursor& c) {
  const AplItem::Word* at = c.word();
  if (!at) return fail(ErrorKind::Internal, "expected a control word");
  // A copy, so the word and its tokens stay put while the parsers below move the cursor.
  const AplItem::Word open = *at;
  ++c.pos;
  const std::string_view word = open.word;
  // Only words that open a block recurse, so only they meet the two limits; a :Return at the
  // deepest level is still accepted.
  const bool opens = word == "If" || word == "While" || word == "Repeat" || word == "For" || word == "Select";
  if (opens && c.depth >= kMaxNesting) return fail(too_deep_blocks(open.span));
  if (opens && par::stack_short(kControlStack))
    return fail(ErrorKind::Limit, "this program nests control structures too deeply for this thread's stack",
                open.span);
  // The destructor lowers the depth on every way out, including the early returns inside RR_TRY.
  struct Level {
    size_t& depth;
    explicit Level(size_t& d) : depth(d) { ++depth; }
    ~Level() { --depth; }
  } level(c.depth);
  Control::Node node;
  if (word == "If") {
    RR_TRY(node, parse_if(c, open));
  } else if (word == "While") {
    RR_TRY(node, parse_while(c, open));
  } else if (word == "Repeat") {
    RR_TRY(node, parse_repeat(c, open));
  } else if (word == "For") {
    RR_TRY(node, parse_for(c, open));
  } else if (word == "Select") {
    RR_TRY(node, parse_select(c, open));
  } else if (word == "Return" || word == "Leave" || word == "Continue") {
    RR_CHECK(bare_word(open));
    // :Return needs no loop. Without control_strictness the other two are accepted outside a loop
    // as well.
    if (word != "Return" && c.loop_depth == 0 && c.rules.control_strictness)
      return parse_error(colon(word) + " belongs inside a loop", open.span);
    if (word == "Return") node = Control::Return{};
    else if (word == "Leave") node = Control::Break{};
    else node = Control::Continue{};
  } else {
    // Catches stray closing and middle words, such as an :EndIf or :Case with no open structure.
    return parse_error(colon(word) + " has no matching opening word", open.span);
  }
  // The parsers have consumed the closing word by now, so last_span reaches the end of the
  // structure; for a one-word control it is the word itself.
  return Expr::make_control(span_join(open.span, c.last_span()), std::move(node));
}

}  // namespace rarare::frontend::apl
