// Dfns. Each brace group is compiled when its line is folded: its
// statements are parsed with the statement parser (so dfns nest), guards
// become Guard structures that return their result, ⍺← becomes a default
// assignment, and ∇ names the dfn itself. A dfn that mentions ⍺⍺ or ⍵⍵ is
// an operator, compiled once for each pair of operand kinds.
//
// Ids come from one process-wide counter, so that a dfn compiled at run time
// (through ⍎, perhaps on another thread) never takes the id of a dfn that
// encloses it. The stack of dfns being compiled is per thread.
#include "frontend/apl/dfn.h"

#include <algorithm>
#include <atomic>
#include <type_traits>

#include "ir/operands.h"
#include "par/thread_start.h"
#include "par/stack.h"

namespace rarare::frontend::apl {

namespace {

using ir::Control;
using ir::Expr;
using ir::ExprList;
using ir::ExprPtr;
using verb::Verb;

std::atomic<uint64_t> NEXT_DFN_ID{1};
// Ids of the dfns being compiled on this thread, outermost first. Each new dfn copies the list
// into its definition.
thread_local std::vector<uint64_t> ENCLOSING;
// The initializer is here for its effect: it registers the hook that reserves room for 16 ids.
const bool kEnclosingReady = par::add_thread_start([] { ENCLOSING.reserve(16); });
// Dfn operators being compiled around the current one: each is compiled
// four times, so nesting multiplies the work by four a level.
thread_local size_t OPERATOR_DEPTH = 0;
// Six levels are allowed, and the innermost body is then compiled 4^6 = 4096 times.
constexpr size_t kMaxOperatorNesting = 6;

// Pops on every way out of compile_body, errors included. Copying is deleted because a copy would
// pop twice.
struct EnclosingPush {
  explicit EnclosingPush(uint64_t id) { ENCLOSING.push_back(id); }
  ~EnclosingPush() { ENCLOSING.pop_back(); }
  EnclosingPush(const EnclosingPush&) = delete;
  EnclosingPush& operator=(const EnclosingPush&) = delete;
};

bool is_name(const Token& t, std::string_view text) {
  const auto* n = t.get_if<Tok::Name>();
  return n && n->text == text;
}

// Describes one body's own level only; a nested dfn is scanned by itself when its own braces are
// folded.
struct Mentions {
  bool alpha = false, alpha_op = false, omega_op = false, self_op = false;
};

// What the body names outside nested braces.
Mentions scan(const Line& body) {
  Mentions m;
  size_t depth = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    const Token& t = body[i];
    if (t.is(Tok::Kind::LBrace)) ++depth;
    // The test for depth > 0 keeps a stray closing brace from wrapping the unsigned counter.
    if (t.is(Tok::Kind::RBrace) && depth > 0) --depth;
    if (depth > 0) continue;
    if (is_name(t, "⍺⍺")) m.alpha_op = true;
    if (is_name(t, "⍵⍵")) m.omega_op = true;
    if (is_name(t, "⍺")) m.alpha = true;
    // Two ∇ tokens side by side are the only mark of ∇∇.
    if (t.is(Tok::Kind::Del) && i + 1 < body.size() && body[i + 1].is(Tok::Kind::Del)) m.self_op = true;
  }
  return m;
}

// The body with each ∇ outside nested braces made the self-reference, and
// each ∇∇ (in an operator) the running operator.
Result<Line> self_refs(Line body, const Mentions& m) {
  Line out;
  out.reserve(body.size());
  size_t depth = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    Token& t = body[i];
    if (t.is(Tok::Kind::LBrace)) ++depth;
    if (t.is(Tok::Kind::RBrace) && depth > 0) --depth;
    // Tokens inside nested braces pass unchanged, so a ∇ there later becomes the inner dfn's own
    // reference.
    if (depth > 0 || !t.is(Tok::Kind::Del)) {
      out.push_back(std::move(t));
    } else if (i + 1 < body.size() && body[i + 1].is(Tok::Kind::Del)) {
      const Span s = span_join(t.span, body[i + 1].span);
      if (!m.alpha_op && !m.omega_op)
        return parse_error("∇∇ names the operator it stands in, and this dfn mentions neither ⍺⍺ nor ⍵⍵", s);
      // The flag says whether the operator takes a right operand, as it does on the token that
      // build_dfn returns.
      out.push_back(Token::of(Tok::UserOp{ir::self_op_def(), m.omega_op}, s));
      // Skips the second ∇ of the pair. In ∇∇∇ the first two become the operator and the third the
      // self-reference.
      ++i;
    } else {
      out.push_back(Token::func(Verb::make(Verb::SelfRef{}), t.span));
    }
  }
  return out;
}

// The pieces of the body between separators outside nested braces; empty
// pieces dropped.
std::vector<Line> pieces(const Line& body) {
  // Starts with one empty piece so that out.back() exists before the first token.
  std::vector<Line> out(1);
  size_t depth = 0;
  for (const Token& t : body) {
    if (t.is(Tok::Kind::LBrace)) ++depth;
    if (t.is(Tok::Kind::RBrace) && depth > 0) --depth;
    if (depth == 0 && t.is(Tok::Kind::Sep)) {
      out.emplace_back();
      continue;
    }
    out.back().push_back(t);
  }
  // compile_body reads piece[0] without a test and relies on this. The body a⋄⋄b gives two pieces.
  std::erase_if(out, [](const Line& l) { return l.empty(); });
  return out;
}

// The first colon outside parentheses, brackets and braces.
std::optional<size_t> guard_colon(const Line& piece) {
  // Later colons stay in the result part: a:b:c splits into the test a and the result b:c.
  int depth = 0;
  for (size_t i = 0; i < piece.size(); ++i) {
    switch (piece[i].kind()) {
      case Tok::Kind::LParen:
      case Tok::Kind::LBracket:
      case Tok::Kind::LBrace: ++depth; break;
      case Tok::Kind::RParen:
      case Tok::Kind::RBracket:
      case Tok::Kind::RBrace: --depth; break;
      case Tok::Kind::Colon:
        if (depth == 0) return i;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

// An empty token list gives no statement and becomes an error at where, which is how a guard
// lacking its test or result is caught. The table is passed on by reference, so whatever
// parse_statement records in it is there for the next statement.
Result<ExprPtr> expression(Line tokens, Span where, const ir::Rules& rules, KnownVerbs& known) {
  RR_TRY(auto stmt, parse_statement(std::move(tokens), rules, known, false));
  if (!stmt) return parse_error("this needs an expression", where);
  return std::move(*stmt);
}

// True for statements after which the dfn runs on. Guards are Control nodes, so they count here;
// any other kind ends the dfn with its value.
bool keeps_going(const Expr& e) {
  switch (e.kind()) {
    case ir::ExprKind::Assign:
    case ir::ExprKind::AssignMany:
    case ir::ExprKind::AmendIndex:
    case ir::ExprKind::Control:
    case ir::ExprKind::PrintPass:
    case ir::ExprKind::VerbDef:
    case ir::ExprKind::ModDef: return true;
    default: return false;
  }
}

// One compilation of a dfn body; the operand flags say which of ⍺⍺ and ⍵⍵
// this reading takes as functions.
Result<VerbPtr> compile_body(const Line& body, const Mentions& m, bool alpha_fn, bool omega_fn,
                             const ir::Rules& rules, const KnownVerbs& known) {
  // A copy, so changes made while reading this body reach neither the caller nor the other
  // readings.
  KnownVerbs table = known;
  if (alpha_fn && m.alpha_op) table["⍺⍺"] = KnownVerb{Verb::make(Verb::Named{"⍺⍺"}), 1};
  if (omega_fn && (m.omega_op || m.alpha_op)) table["⍵⍵"] = KnownVerb{Verb::make(Verb::Named{"⍵⍵"}), 1};
  // ⍺⍺ and ⍵⍵ read as arrays in the other readings.
  if (!alpha_fn) table.erase("⍺⍺");
  // The copied table may hold the entries of an enclosing operator. A plain dfn passes false for
  // both flags and so drops them.
  if (!omega_fn) table.erase("⍵⍵");

  const uint64_t id = next_dfn_id();
  // Copied before the push, so the list leaves out this dfn's own id, while dfns nested in the
  // body will find it in theirs.
  std::vector<uint64_t> enclosing = ENCLOSING;
  EnclosingPush pushed(id);

  RR_TRY(Line own, self_refs(body, m));
  ExprList stmts;
  for (Line& piece : pieces(own)) {
    const Span first = piece[0].span;
    auto colon = guard_colon(piece);
    if (!colon) {
      // Worked out before piece is moved into expression below.
      const bool default_left =
          piece.size() >= 2 && is_name(piece[0], "⍺") && piece[1].is(Tok::Kind::Assign);
      RR_TRY(ExprPtr e, expression(std::move(piece), first, rules, table));
      if (default_left)
        if (auto* a = e->get_if<Expr::Assign>()) a->scope = ir::Scope::LocalDefault;
      stmts.push_back(std::move(e));
      continue;
    }
    const Span colon_span = piece[*colon].span;
    const Span whole = span_of(piece, 0, piece.size());
    Line test(piece.begin(), piece.begin() + *colon);
    Line result(piece.begin() + *colon + 1, piece.end());
    // An empty half has no token to point at, so its error is placed on the colon.
    const Span test_at = test.empty() ? colon_span : test[0].span;
    const Span result_at = result.empty() ? colon_span : result[0].span;
    RR_TRY(ExprPtr t, expression(std::move(test), test_at, rules, table));
    RR_TRY(ExprPtr r, expression(std::move(result), result_at, rules, table));
    ExprList tests, then;
    tests.push_back(std::move(t));
    then.push_back(std::move(r));
    // The guard's body is the result followed by a return, so in {⍵=0:1 ⋄ 2} a true test ends the
    // dfn with 1 before the 2 is reached.
    then.push_back(Expr::make_control(colon_span, Control::Return{}));
    stmts.push_back(Expr::make_control(whole, Control::Guard{std::move(tests), std::move(then)}));
  }

  // Keeps everything up to the first statement that yields a value: a←1 ⋄ a+1 ⋄ b keeps two. The
  // dropped statements were parsed already, so a syntax error in them still fails the dfn.
  if (rules.dfn_result) {
    for (size_t i = 0; i < stmts.size(); ++i) {
      if (!keeps_going(*stmts[i])) {
        stmts.resize(i + 1);
        break;
      }
    }
  }

  ir::ExplicitDef d;
  d.name = "{…}";
  // Set only when ⍺ stands at this body's own level; one inside nested braces does not count.
  if (m.alpha) d.left = "⍺";
  d.right = "⍵";
  d.spare_left = true;
  // With an axis name set, built_axis hands the bracket's array to the dfn as written instead of
  // reading it as an axis.
  d.axis = "χ";
  // Must run before the statements are moved into the body, and judges only those kept by the cut
  // above.
  d.pure = std::all_of(stmts.begin(), stmts.end(), [](const ExprPtr& s) { return is_pure_stmt(*s); });
  d.body = std::move(stmts);
  d.enclosing = std::move(enclosing);
  d.id = id;
  return Verb::make(Verb::Explicit{std::make_shared<const ir::ExplicitDef>(std::move(d))});
}

// The token that stands for the brace group: a Func, or a UserOp.
// The stack a nested dfn keeps free for the levels below it.
constexpr size_t kDfnStack = 256 * 1024;

// body comes without its outer braces. A plain dfn is compiled once and becomes a function token;
// an operator holds four readings, one for each pair of operand kinds.
Result<Token> build_dfn(const Line& body, Span span, const ir::Rules& rules, const KnownVerbs& known) {
  if (par::stack_short(kDfnStack))
    return fail(ErrorKind::Limit, "this program nests dfns too deeply for this thread's stack", span);
  const Mentions m = scan(body);
  if (!m.alpha_op && !m.omega_op) {
    RR_TRY(VerbPtr v, compile_body(body, m, false, false, rules, known));
    return Token::func(std::move(v), span);
  }
  if (OPERATOR_DEPTH >= kMaxOperatorNesting)
    return fail(ErrorKind::Limit,
                "dfn operators nest more than " + std::to_string(kMaxOperatorNesting) + " deep", span);
  auto def = std::make_shared<verb::OpDef>();
  std::optional<Error> first_error;
  bool any = false;
  // Bit 0 of k set means ⍺⍺ is an array, bit 1 set means ⍵⍵ is: reading 0 takes both as functions,
  // 1 takes ⍺⍺ as an array, 2 takes ⍵⍵ as an array, and 3 takes both as arrays.
  for (size_t k = 0; k < 4; ++k) {
    // Raised only while the body compiles, so it counts operators around this one, not operators
    // beside it on the line.
    ++OPERATOR_DEPTH;
    auto r = compile_body(body, m, (k & 1) == 0, (k & 2) == 0, rules, known);
    --OPERATOR_DEPTH;
    if (r) {
      def->readings[k] = std::move(*r);
      any = true;
    } else {
      if (!first_error) first_error = r.error();
      // A failed reading keeps its message in the slot where the verb would be. The operator
      // stands as long as one reading compiles.
      def->readings[k] = r.error().msg;
    }
  }
  // When all four fail, the first error is that of reading 0, with both operands taken as
  // functions.
  if (!any) {
    return parse_error(first_error->msg, body.empty() ? Span{0, 0} : body[0].span);
  }
  return Token::of(Tok::UserOp{std::shared_ptr<const verb::OpDef>(std::move(def)), m.omega_op}, span);
}

// A null entry, left by a statement with no expression, counts as pure, and so does an empty list.
template <class F>
bool all_pure(const ExprList& list, F&& f) {
  return std::all_of(list.begin(), list.end(), [&](const ExprPtr& e) { return !e || f(*e); });
}

// Works together with is_pure_stmt, each calling the other down the tree. A structure is pure when
// all the tests, bodies and operands it holds are.
bool control_pure(const Control& c) {
  auto list = [](const ExprList& l) { return all_pure(l, is_pure_stmt); };
  auto one = [](const ExprPtr& e) { return !e || is_pure_stmt(*e); };
  // The test may be absent, as in the :Else branch of a :Select.
  auto branch = [&](const ir::Branch& b) { return (!b.test || list(*b.test)) && list(b.body); };
  return std::visit(
      [&](const auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Control::If>) {
          return std::all_of(n.arms.begin(), n.arms.end(), branch) && (!n.otherwise || list(*n.otherwise));
        } else if constexpr (std::is_same_v<T, Control::While>) {
          return list(n.test) && list(n.body);
        } else if constexpr (std::is_same_v<T, Control::For>) {
          return one(n.source) && list(n.body);
        } else if constexpr (std::is_same_v<T, Control::Select>) {
          return one(n.subject) && std::all_of(n.cases.begin(), n.cases.end(), branch);
        } else if constexpr (std::is_same_v<T, Control::Try>) {
          return list(n.body) && list(n.catch_) && list(n.catcht);
        } else if constexpr (std::is_same_v<T, Control::Branch>) {
          return one(n.target);
        } else if constexpr (std::is_same_v<T, Control::BranchBy>) {
          return one(n.by) && one(n.test);
        } else if constexpr (std::is_same_v<T, Control::Guard>) {
          return list(n.test) && list(n.body);
        } else if constexpr (std::is_same_v<T, Control::Cond>) {
          return list(n.test) && list(n.body) && list(n.otherwise);
        } else {
          // Return, Break and Continue end up here with no expression to check. A new kind of node
          // that holds expressions needs its own branch above, or it will count as pure.
          return true;
        }
      },
      c.node);
}

}  // namespace

// Relaxed order is enough: the ids only have to differ, and no other data is published through the
// counter.
uint64_t next_dfn_id() { return NEXT_DFN_ID.fetch_add(1, std::memory_order_relaxed); }

// Kinds not listed count as impure, the opposite of the default in control_pure, so a new kind of
// expression stays impure until it is added here.
bool is_pure_stmt(const Expr& e) {
  return std::visit(
      [&](const auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Const> || std::is_same_v<T, Expr::Param> ||
                      std::is_same_v<T, Expr::Name>) {
          return true;
        } else if constexpr (std::is_same_v<T, Expr::Assign>) {
          return n.value && is_pure_stmt(*n.value);
        } else if constexpr (std::is_same_v<T, Expr::Monad>) {
          // The verb and its argument must both be pure; unlike in a list, a missing argument
          // makes the result false.
          return n.verb && n.verb->is_pure() && n.y && is_pure_stmt(*n.y);
        } else if constexpr (std::is_same_v<T, Expr::Dyad>) {
          return n.verb && n.verb->is_pure() && n.x && is_pure_stmt(*n.x) && n.y && is_pure_stmt(*n.y);
        } else if constexpr (std::is_same_v<T, Expr::Control>) {
          return n.control && control_pure(*n.control);
        } else {
          return false;
        }
      },
      e.node);
}

// Folds only the outermost groups, from left to right. Braces inside a group are still in the body
// given to build_dfn and are folded when its statements are parsed.
Result<Line> fold_dfns(Line line, const ir::Rules& rules, const KnownVerbs& known) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (!line[i].is(Tok::Kind::LBrace)) continue;
    auto close = matching_close(line, i, Tok::Kind::LBrace, Tok::Kind::RBrace);
    if (!close) return parse_error("unmatched {", line[i].span);
    const Span span = span_join(line[i].span, line[*close].span);
    RR_TRY(Token t, build_dfn(Line(line.begin() + i + 1, line.begin() + *close), span, rules, known));
    // Runs after the span and the token are made, since it shifts the indexes they rest on. For a
    // { b } c, with i = 1 and the close at 3, it removes tokens 2 and 3, and the new token then
    // replaces the opening brace.
    line.erase(line.begin() + i + 1, line.begin() + *close + 1);
    line[i] = std::move(t);
  }
  return line;
}

}  // namespace rarare::frontend::apl
