// Tradfns. The header gives the names; the body lines become items
// (statements, labelled lines, control words, →→ conditionals) and then one
// block of statements with the line number at which each begins. Assignments
// to the header's names and locals are local to a call, all others global.
#include "frontend/apl/tradfn.h"

#include <algorithm>
#include <type_traits>

#include "frontend/apl/control.h"
#include "frontend/apl/dfn.h"

namespace rarare::frontend::apl {

namespace {

using ir::Control;
using ir::Expr;
using ir::ExprList;
using ir::ExprPtr;
using verb::Verb;

// Names are matched by exact text. A name that is not in the list counts as global, so an empty
// list makes the answer Global for every name.
ir::Scope scope_of(const std::string& name, const std::vector<std::string>& locals) {
  return std::find(locals.begin(), locals.end(), name) != locals.end() ? ir::Scope::Local : ir::Scope::Global;
}

// Null entries are passed over here, because set_scopes takes a reference and needs a real node.
void scopes_in(ExprList& list, const std::vector<std::string>& locals) {
  for (ExprPtr& e : list)
    if (e) set_scopes(*e, locals);
}
void scopes_in(ExprPtr& e, const std::vector<std::string>& locals) {
  if (e) set_scopes(*e, locals);
}
// The test may be absent; the body is walked in either case.
void scopes_in(ir::Branch& b, const std::vector<std::string>& locals) {
  if (b.test) scopes_in(*b.test, locals);
  scopes_in(b.body, locals);
}

// Hands the expressions held by a control structure back to set_scopes, which calls this function
// again for inner structures; that mutual recursion is what reaches deeply nested assignments.
// Only the parts named for each kind are walked, and a kind with no branch here is left as it is.
// A new kind that holds statements needs its own branch, or assignments inside it keep the scope
// they were built with.
void control_scopes(Control& c, const std::vector<std::string>& locals) {
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Control::If>) {
          for (ir::Branch& b : n.arms) scopes_in(b, locals);
          if (n.otherwise) scopes_in(*n.otherwise, locals);
        } else if constexpr (std::is_same_v<T, Control::While> || std::is_same_v<T, Control::Guard>) {
          scopes_in(n.test, locals);
          scopes_in(n.body, locals);
        } else if constexpr (std::is_same_v<T, Control::For>) {
          scopes_in(n.source, locals);
          scopes_in(n.body, locals);
        } else if constexpr (std::is_same_v<T, Control::Select>) {
          scopes_in(n.subject, locals);
          for (ir::Branch& b : n.cases) scopes_in(b, locals);
        } else if constexpr (std::is_same_v<T, Control::Try>) {
          scopes_in(n.body, locals);
          scopes_in(n.catch_, locals);
          scopes_in(n.catcht, locals);
        } else if constexpr (std::is_same_v<T, Control::Cond>) {
          scopes_in(n.test, locals);
          scopes_in(n.body, locals);
          scopes_in(n.otherwise, locals);
        } else if constexpr (std::is_same_v<T, Control::Branch>) {
          scopes_in(n.target, locals);
        } else if constexpr (std::is_same_v<T, Control::BranchBy>) {
          scopes_in(n.by, locals);
          scopes_in(n.test, locals);
        }
      },
      c.node);
}

}  // namespace

// One pass over the tokens. R←A F B;X;Y first gives up R as the result, then collects A, F and B
// as names, and the first semicolon turns the remaining names X and Y into locals. The number of
// names collected then decides which is the function.
Result<Header> parse_header(const Line& t, Span span) {
  Header h;
  size_t i = 0;
  // A result is recognised only at the very start; a ← met later falls to the loop's last branch
  // and is an error.
  if (t.size() >= 2 && t[0].is(Tok::Kind::Name) && t[1].is(Tok::Kind::Assign)) {
    h.result = t[0].get_if<Tok::Name>()->text;
    i = 2;
  }
  std::vector<std::string> names;
  bool in_locals = false;
  for (; i < t.size(); ++i) {
    if (const auto* n = t[i].get_if<Tok::Name>()) {
      (in_locals ? h.locals : names).push_back(n->text);
    } else if (t[i].is(Tok::Kind::LBracket)) {
      // The bound is tested first because the two tokens after the bracket are read next.
      if (i + 2 >= t.size() || !t[i + 1].is(Tok::Kind::Name) || !t[i + 2].is(Tok::Kind::RBracket))
        return parse_error("a ∇ header's [X] names one axis", t[i].span);
      if (h.axis) return parse_error("a ∇ header names one axis at most", t[i].span);
      h.axis = t[i + 1].get_if<Tok::Name>()->text;
      // Leaves i on the closing bracket, which the loop's own ++i then steps past.
      i += 2;
    } else if (t[i].is(Tok::Kind::Semi)) {
      in_locals = true;
    } else {
      return parse_error("this is not a ∇ definition header", t[i].span);
    }
  }
  // One name is a niladic F, two are F B, three are A F B. No names, or more than three, is an
  // error placed at the caller's span, since no single token is to blame.
  switch (names.size()) {
    case 1:
      h.name = names[0];
      h.right = "(no argument)";
      break;
    case 2:
      h.name = names[0];
      h.right = names[1];
      break;
    case 3:
      h.left = names[0];
      h.name = names[1];
      h.right = names[2];
      break;
    default: return parse_error("a ∇ definition header names a function and its arguments", span);
  }
  return h;
}

// Changes the statement in place: it sets the scope of each assignment it meets, then descends
// into the operands, so an assignment inside another one's value or a verb's argument is marked
// too. Node kinds without a branch are not entered.
void set_scopes(Expr& stmt, const std::vector<std::string>& locals) {
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Assign>) {
          n.scope = scope_of(n.name, locals);
          scopes_in(n.value, locals);
        } else if constexpr (std::is_same_v<T, Expr::AssignMany>) {
          // The node has one scope for all its names, so it is local only when every name is. With
          // A local and B not, an assignment to both is marked global.
          const bool all = std::all_of(n.names.begin(), n.names.end(), [&](const std::string& x) {
            return scope_of(x, locals) == ir::Scope::Local;
          });
          n.scope = all ? ir::Scope::Local : ir::Scope::Global;
          scopes_in(n.value, locals);
        } else if constexpr (std::is_same_v<T, Expr::AmendIndex>) {
          n.scope = scope_of(n.name, locals);
          scopes_in(n.slots, locals);
          scopes_in(n.value, locals);
        } else if constexpr (std::is_same_v<T, Expr::Control>) {
          if (n.control) control_scopes(*n.control, locals);
        } else if constexpr (std::is_same_v<T, Expr::Monad>) {
          scopes_in(n.y, locals);
        } else if constexpr (std::is_same_v<T, Expr::Dyad>) {
          scopes_in(n.x, locals);
          scopes_in(n.y, locals);
        } else if constexpr (std::is_same_v<T, Expr::PrintPass>) {
          scopes_in(n.value, locals);
        }
      },
      stmt.node);
}

// Works in stages: lines become items, items become one block of statements, scopes are marked,
// and the definition is assembled. An error at any stage returns before `known` is touched, so a
// failed definition leaves the caller's table as it was.
Result<ExprPtr> build_tradfn(const Line& header, const std::vector<Line>& body, Span span, const ir::Rules& rules,
                             KnownVerbs& known, std::vector<std::string> texts) {
  RR_TRY(Header h, parse_header(header, span));
  // The body is parsed against a copy in which the function's own name is already a verb, so a
  // recursive call reads as a function. The entry is a Named verb because the definition does not
  // exist yet.
  KnownVerbs table = known;
  table[h.name] = KnownVerb{Verb::make(Verb::Named{h.name}), 1};

  std::vector<AplItem> items;
  std::vector<size_t> line_of_item;
  std::vector<std::pair<std::string, size_t>> labels;
  for (size_t i = 0; i < body.size();) {
    if (holds_cond_then(body[i])) {
      // Kept before the call, because parse_conditional moves i past the lines it reads; this
      // branch has no increment of its own.
      const size_t number = i + 1;
      RR_TRY(ExprPtr cond, parse_conditional(body, i, rules, table));
      items.push_back(AplItem{AplItem::Statement{std::move(cond)}});
      line_of_item.push_back(number);
      continue;
    }
    std::optional<std::string> label;
    RR_TRY(AplItem item, to_item(body[i], rules, table, label));
    if (label) labels.emplace_back(std::move(*label), i + 1);
    items.push_back(std::move(item));
    line_of_item.push_back(i + 1);
    ++i;
  }

  // The cursor runs over the items, and stmt_items receives the index of the item at which each
  // statement begins. A control word still under the cursor afterwards closes nothing that was
  // opened.
  AplCursor cursor{items, 0, 0, rules};
  std::vector<size_t> stmt_items;
  RR_TRY(ExprList stmts, parse_apl_block_from(cursor, {}, stmt_items));
  if (const AplItem::Word* w = cursor.word())
    return parse_error(":" + std::string(w->word) + " has no matching opening word", w->span);

  // The result, the arguments and the axis are as local to a call as the names after the
  // semicolons, so all of them go into one list for set_scopes.
  std::vector<std::string> local_names = h.locals;
  for (const auto* n : {&h.result, &h.left, &h.axis})
    if (*n) local_names.push_back(**n);
  local_names.push_back(h.right);
  for (ExprPtr& s : stmts) set_scopes(*s, local_names);

  ir::ExplicitDef d;
  d.name = "∇" + h.name;
  d.left = h.left;
  d.right = h.right;
  d.result = h.result;
  d.locals = h.locals;
  d.axis = h.axis;
  d.labels = std::move(labels);
  for (size_t k : stmt_items) d.lines.push_back(line_of_item[k]);
  // Each statement runs up to the line before the next one; the last to the
  // body's last line.
  for (size_t k = 0; k < stmt_items.size(); ++k)
    d.line_ends.push_back(k + 1 < stmt_items.size() ? line_of_item[stmt_items[k + 1]] - 1 : body.size());
  // Must come before stmts is moved into the body. An empty body counts as pure.
  d.pure = std::all_of(stmts.begin(), stmts.end(), [](const ExprPtr& s) { return is_pure_stmt(*s); });
  d.body = std::move(stmts);
  d.source = std::move(texts);
  VerbPtr v = Verb::make(Verb::Explicit{std::make_shared<const ir::ExplicitDef>(std::move(d))});
  // From here on, later code sees the finished definition under this name, replacing an earlier
  // entry if there was one.
  known[h.name] = KnownVerb{v, 1};
  return Expr::make(span, Expr::VerbDef{h.name, std::move(v)});
}

}  // namespace rarare::frontend::apl
