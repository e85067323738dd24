// APL statements. The passes, in order: ⎕FX refusal, known names, dfns,
// naming a function, (op) groups, operators and axes, naming a train, stray
// control words and branches, and the expression parse.
#include "frontend/apl/statement.h"

#include "frontend/apl/dfn.h"
#include "frontend/apl/expr.h"
#include "frontend/apl/operators.h"
#include "frontend/apl/axes.h"
#include "frontend/apl/trains.h"

namespace rarare::frontend::apl {

namespace {

// +1 for an opening parenthesis, bracket or brace, -1 for a closing one.
int nesting_step(Tok::Kind k) {
  switch (k) {
    case Tok::Kind::LParen:
    case Tok::Kind::LBracket:
    case Tok::Kind::LBrace: return 1;
    case Tok::Kind::RParen:
    case Tok::Kind::RBracket:
    case Tok::Kind::RBrace: return -1;
    default: return 0;
  }
}

using ir::Control;
using ir::Expr;
using ir::ExprPtr;
using verb::Verb;

bool is_mark(const Token& t) {
  return t.is(Tok::Kind::CondThen) || t.is(Tok::Kind::CondElse) || t.is(Tok::Kind::CondEnd);
}

// Whether a known verb is a user operator named without its operands.
bool is_unapplied_op(const Verb& v) {
  // An operator without operands is stored as a derived verb whose left operand is a function
  // named ⍺⍺. That placeholder is what tells it from an operator applied to a real function.
  const auto* u = v.get_if<Verb::UserDerived>();
  if (!u || !u->alpha.is_func() || !u->alpha.func()) return false;
  const auto* n = u->alpha.func()->get_if<Verb::Named>();
  return n && n->name == "⍺⍺";
}

// A niladic function is known by its definition: no left argument, and the text "(no argument)"
// where the name of the right one would stand. Code that builds such definitions must use exactly
// this text.
bool is_niladic(const Verb& v) {
  const auto* e = v.get_if<Verb::Explicit>();
  return e && e->def && !e->def->left && e->def->right == "(no argument)";
}

// Names inside braces, other than ⍺⍺ and ⍵⍵, are left to the dfn's own
// parse, so that a function the dfn names itself shadows an outer one.
void resolve_known(Line& line, const KnownVerbs& known) {
  if (known.empty()) return;
  size_t braces = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i].is(Tok::Kind::LBrace)) ++braces;
    // The test for a positive count keeps an unmatched } from wrapping the unsigned counter.
    if (line[i].is(Tok::Kind::RBrace) && braces > 0) --braces;
    const auto* n = line[i].get_if<Tok::Name>();
    // A name right before ← stays a Name token even when it is already known, since the naming
    // steps of parse_statement look for Name and Assign at the start of the line.
    if (!n || (i + 1 < line.size() && line[i + 1].is(Tok::Kind::Assign))) continue;
    if (braces > 0 && n->text != "⍺⍺" && n->text != "⍵⍵") continue;
    auto it = known.find(n->text);
    if (it == known.end()) continue;
    const KnownVerb& k = it->second;
    const Span s = line[i].span;
    // Operators and niladic functions get token kinds of their own, because neither may be read as
    // an ordinary function. An operator is dyadic when its stored verb also has a right operand.
    if (is_unapplied_op(*k.verb)) {
      const auto& u = *k.verb->get_if<Verb::UserDerived>();
      line[i] = Token::of(Tok::UserOp{u.def, u.omega.has_value()}, s);
    } else if (is_niladic(*k.verb)) {
      line[i] = Token::of(Tok::Niladic{k.verb}, s);
    } else {
      // The stored depth goes along with the verb, so functions derived from this name go on
      // counting from its real nesting.
      line[i] = Token::func(k.verb, s, k.depth);
    }
  }
}

}  // namespace

void know_environment(const ir::KnownNames& env, KnownVerbs& known) {
  for (const auto& [name, v] : env.verbs) {
    if (!v) continue;
    // These two kinds keep their full verb, because resolve_known recognises them by looking
    // inside it; a bare Named verb would be taken for an ordinary function. An entry already in
    // the table under the same name is replaced.
    const bool as_is = is_unapplied_op(*v) || is_niladic(*v);
    known.insert_or_assign(name, KnownVerb{as_is ? v : Verb::make(Verb::Named{name}), 1});
  }
}

namespace {

// Whether the line is a name, ← and one brace group that is a function (it
// names neither ⍺⍺ nor ⍵⍵ outside nested braces).
bool naming_a_dfn(const Line& line) {
  // The shortest match is F←{}, which is 4 tokens.
  if (line.size() < 4 || !line[0].is(Tok::Kind::Name) || !line[1].is(Tok::Kind::Assign) ||
      !line[2].is(Tok::Kind::LBrace))
    return false;
  auto close = matching_close(line, 2, Tok::Kind::LBrace, Tok::Kind::RBrace);
  // The closing brace must be the last token, so F←{⍵}¨ is not taken as naming a dfn here.
  if (!close || *close + 1 != line.size()) return false;
  size_t depth = 0;
  for (size_t i = 2; i < *close; ++i) {
    if (line[i].is(Tok::Kind::LBrace)) ++depth;
    if (line[i].is(Tok::Kind::RBrace)) --depth;
    const auto* n = line[i].get_if<Tok::Name>();
    // The scan starts on the outer brace, so depth 1 means directly in this dfn's body. An ⍺⍺ at
    // depth 2 belongs to a nested dfn and does not count.
    if (depth == 1 && n && (n->text == "⍺⍺" || n->text == "⍵⍵")) return false;
  }
  return true;
}

// (op) becomes op, nested groups included.
Line collapse_op_groups(Line line) {
  // Works like a stack: after each token the last three of the output are checked for ( op ). For
  // ((/)) the first ) leaves (/ and the second then completes the outer group, leaving / alone.
  Line out;
  out.reserve(line.size());
  for (Token& t : line) {
    out.push_back(std::move(t));
    const size_t n = out.size();
    if (n >= 3 && out[n - 1].is(Tok::Kind::RParen) && out[n - 2].is(Tok::Kind::Op) && out[n - 3].is(Tok::Kind::LParen)) {
      Token op = std::move(out[n - 2]);
      // The operator takes over the span of its parentheses, read before the resize drops them, so
      // that errors point at the whole group.
      op.span = span_join(out[n - 3].span, out[n - 1].span);
      out.resize(n - 3);
      out.push_back(std::move(op));
    }
  }
  return out;
}

// Builds the naming expression for each form of naming a function. The table gets its copy of the
// verb before the verb is moved into the expression. With in_definition set the table is left
// alone, so later lines do not see the name as a function through this call.
ExprPtr verb_def(std::string name, VerbPtr v, uint32_t depth, Span s, KnownVerbs& known, bool in_definition) {
  if (!in_definition) known[name] = KnownVerb{v, depth};
  return Expr::make(s, Expr::VerbDef{std::move(name), std::move(v)});
}

// The statement of tokens [lo, hi) of a line, with in_definition set.
Result<std::optional<ExprPtr>> part_statement(const Line& line, size_t lo, size_t hi, const ir::Rules& rules,
                                              KnownVerbs& known) {
  // Copies the tokens, so the caller's line stays intact and a second part can be taken from it.
  return parse_statement(Line(line.begin() + lo, line.begin() + hi), rules, known, true);
}

}  // namespace

Result<std::optional<ExprPtr>> parse_statement(Line line, const ir::Rules& rules, KnownVerbs& known,
                                               bool in_definition) {
  // This comes before any table is touched, so a refused line leaves the known names as they were.
  for (const Token& t : line)
    if (t.is(Tok::Kind::QuadFx)) return fail(Error::not_yet("⎕FX inside another definition", t.span));
  resolve_known(line, known);
  if (naming_a_dfn(line)) {
    // F←{… F …}: the body calls the function being named.
    KnownVerbs own = known;
    const std::string& name = line[0].get_if<Tok::Name>()->text;
    // The entry goes into a copy of the table, so the name counts as a function only while the
    // body is folded. The caller's table changes later, in verb_def, and only for a top-level
    // naming.
    own[name] = KnownVerb{Verb::make(Verb::Named{name}), 1};
    RR_TRY(line, fold_dfns(std::move(line), rules, own));
  } else {
    RR_TRY(line, fold_dfns(std::move(line), rules, known));
  }

  // A right side of one function or operator token is named here, before fold_operators sees it.
  // An operator without operands is complete only in this form. Other three-token lines, such as
  // X←5, fall through to the expression parse.
  if (line.size() == 3 && line[0].is(Tok::Kind::Name) && line[1].is(Tok::Kind::Assign)) {
    const Span s = span_join(line[0].span, line[2].span);
    std::string name = line[0].get_if<Tok::Name>()->text;
    if (const auto* f = line[2].get_if<Tok::Func>())
      return std::optional<ExprPtr>(verb_def(std::move(name), f->verb, f->depth, s, known, in_definition));
    if (const auto* u = line[2].get_if<Tok::UserOp>())
      return std::optional<ExprPtr>(verb_def(std::move(name), unapplied_op(u->def, u->dyadic), 1, s, known, in_definition));
  }

  // Groups are collapsed first, so that fold_operators meets a bare operator token instead of one
  // in parentheses.
  line = collapse_op_groups(std::move(line));
  RR_TRY(line, fold_operators(std::move(line), rules));
  RR_TRY(line, fold_axes(std::move(line), rules));
  // A line without tokens is no error here; callers that need a statement check for the empty
  // optional themselves.
  if (line.empty()) return std::optional<ExprPtr>{};

  if (line.size() >= 2 && line[0].is(Tok::Kind::Name) && line[1].is(Tok::Kind::Assign)) {
    // The tokens after ← are tried as a train once operators and axes are folded. Without a result
    // the line is parsed below as an ordinary expression.
    RR_TRY(auto t, tine_run(std::span<const Token>(line).subspan(2), rules.trains));
    if (t) {
      const Span s = span_join(line[0].span, line.back().span);
      std::string name = line[0].get_if<Tok::Name>()->text;
      return std::optional<ExprPtr>(verb_def(std::move(name), std::move(t->verb), t->depth, s, known, in_definition));
    }
  }

  // Opening words and leading arrows are taken off by to_item, so one that is still in the line
  // stands where it has no meaning. Both are looked for before the expression parse, to give a
  // clearer message.
  for (const Token& t : line) {
    if (const auto* w = t.get_if<Tok::ControlWord>())
      return parse_error(":" + std::string(w->word) + " has no matching opening word", t.span);
  }
  for (const Token& t : line) {
    if (t.is(Tok::Kind::Branch))
      return parse_error("→ branches, and only a line of a ∇ definition may begin with it", t.span);
  }
  RR_TRY(ExprPtr e, parse_range(line, 0, line.size(), span_of(line, 0, line.size()), rules));
  return std::optional<ExprPtr>(std::move(e));
}

Result<AplItem> to_item(Line line, const ir::Rules& rules, KnownVerbs& known, std::optional<std::string>& label) {
  if (line.size() >= 2 && line[0].is(Tok::Kind::Name) && line[1].is(Tok::Kind::Colon)) {
    // The label is copied out before its token is erased. When the line has no label the caller's
    // value is left untouched.
    label = line[0].get_if<Tok::Name>()->text;
    line.erase(line.begin(), line.begin() + 2);
  }
  // A blank line, or one with only a label, still yields an item: a branch to an empty vector,
  // which in APL means going on with the next line.
  if (line.empty()) {
    ExprPtr none = Expr::make(Span{0, 0}, Expr::Const{Array::empty(DType::I64)});
    return AplItem{AplItem::Statement{Expr::make_control(Span{0, 0}, Control::Branch{std::move(none)})}};
  }
  const Span first = line[0].span;
  if (line[0].is(Tok::Kind::Branch)) {
    RR_TRY(auto target, part_statement(line, 1, line.size(), rules, known));
    if (!target) return parse_error("→ needs a line to branch to", first);
    const Span s = span_join(first, (*target)->span);
    return AplItem{AplItem::Statement{Expr::make_control(s, Control::Branch{std::move(*target)})}};
  }
  if (const auto* w = line[0].get_if<Tok::ControlWord>()) {
    const std::string_view word = w->word;
    return AplItem{AplItem::Word{word, Line(line.begin() + 1, line.end()), first}};
  }
  // The depth starts from token 0 because the scan below begins at 1. Index 0 can then stand for
  // "no arrow", as a leading → has been dealt with above.
  int depth = 0;
  switch (line[0].kind()) {
    case Tok::Kind::LParen:
    case Tok::Kind::LBracket:
    case Tok::Kind::LBrace: depth = 1; break;
    case Tok::Kind::RParen:
    case Tok::Kind::RBracket:
    case Tok::Kind::RBrace: depth = -1; break;
    default: break;
  }
  size_t arrow = 0;
  for (size_t i = 1; i < line.size() && arrow == 0; ++i) {
    depth += nesting_step(line[i].kind());
    // Only the first → outside all parentheses, brackets and braces splits the line. In N→(X>3)
    // the arrow is token 1, so the left part is token 0 and the right part tokens 2 to 6. A second
    // → ends up in the right part, where parse_statement refuses it.
    if (line[i].kind() == Tok::Kind::Branch && depth == 0) arrow = i;
  }
  if (arrow == 0) {
    RR_TRY(auto stmt, parse_statement(std::move(line), rules, known, true));
    if (!stmt) return parse_error("this line has no sentence", first);
    return AplItem{AplItem::Statement{std::move(*stmt)}};
  }
  const Span arrow_span = line[arrow].span;
  RR_TRY(auto by, part_statement(line, 0, arrow, rules, known));
  if (!by) return parse_error("→ needs a line count on its left", arrow_span);
  RR_TRY(auto test, part_statement(line, arrow + 1, line.size(), rules, known));
  if (!test) return parse_error("→ needs a condition on its right", arrow_span);
  const Span s = span_join((*by)->span, (*test)->span);
  return AplItem{AplItem::Statement{Expr::make_control(s, Control::BranchBy{std::move(*by), std::move(*test)})}};
}

Result<ExprPtr> parse_conditional(const std::vector<Line>& lines, size_t& index, const ir::Rules& rules,
                                  KnownVerbs& known) {
  // The line at index must exist and hold at least one token.
  const Span first = lines[index][0].span;
  std::vector<Line> sections[3];  // test, then, else
  size_t section = 0;
  bool ended = false;
  Span closing = first;
  while (index < lines.size() && !ended) {
    // The index moves on before the tokens are read, so on return it stands just past the line
    // that holds ←←.
    const Line& l = lines[index++];
    Line piece;
    int depth = 0;
    for (const Token& t : l) {
      if (ended) {
        if (!is_mark(t)) return parse_error("←← ends the conditional", t.span);
        continue;
      }
      // Marks inside parentheses, brackets or braces are kept as plain tokens of the piece. The
      // depth starts at 0 on each line, so a group cannot run over a line end.
      if (depth == 0 && is_mark(t)) {
        // The piece collected so far belongs to the section before the mark, so it is stored
        // before the section changes. A→→B←→C←← puts A in section 0, B in 1 and C in 2.
        sections[section].push_back(std::move(piece));
        piece.clear();
        if (t.is(Tok::Kind::CondThen)) section = 1;
        if (t.is(Tok::Kind::CondElse)) section = 2;
        if (t.is(Tok::Kind::CondEnd)) {
          ended = true;
          closing = t.span;
        }
        continue;
      }
      depth += nesting_step(t.kind());
      piece.push_back(t);
    }
    // A line end closes a piece too, so a section spread over several lines holds one statement
    // per line.
    if (!ended) sections[section].push_back(std::move(piece));
  }
  if (!ended) return parse_error("this conditional has no closing ←←", first);
  const Span whole = span_join(first, closing);
  ir::ExprList parsed[3];
  for (size_t k = 0; k < 3; ++k) {
    for (Line& piece : sections[k]) {
      RR_TRY(auto stmt, parse_statement(std::move(piece), rules, known, true));
      // Empty pieces, such as the one after a →→ at the end of a line, give no statement and are
      // dropped.
      if (stmt) parsed[k].push_back(std::move(*stmt));
    }
    // Checked once the test section is parsed, before the other two; empty then and else sections
    // are accepted.
    if (k == 0 && parsed[0].empty()) return parse_error("→→ needs a test on its left", whole);
  }
  return Expr::make_control(whole, Control::Cond{std::move(parsed[0]), std::move(parsed[1]), std::move(parsed[2])});
}

Result<ExprPtr> parse_prepared(std::span<const Token> tokens, Span span, const ir::Rules& rules) {
  RR_TRY(Line line, fold_operators(Line(tokens.begin(), tokens.end()), rules));
  RR_TRY(line, fold_axes(std::move(line), rules));
  // Emptiness is checked before parse_range, and reported at the caller's span because an empty
  // line has no tokens to take one from.
  if (line.empty()) return parse_error("this needs an expression", span);
  return parse_range(line, 0, line.size(), span_of(line, 0, line.size()), rules);
}

}  // namespace rarare::frontend::apl
