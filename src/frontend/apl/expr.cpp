// APL expressions, parsed right to left: the rightmost operand first (a
// primary or a strand of primaries), then each function to its left,
// dyadic when an operand ends just left of it; assignment arrows take their
// target from the left. Parentheses and brackets recurse, bounded in depth;
// an index is evaluated before the value it indexes.
#include "frontend/apl/expr.h"

#include <string>
#include <tuple>

#include "ir/eval.h"
#include "par/stack.h"

namespace rarare::frontend::apl {

namespace {

using ir::Expr;
using ir::ExprPtr;
using verb::DyadOp;
using verb::DyadTag;
using verb::MonadOp;
using verb::MonadTag;
using verb::Verb;

using verb::kWholeRanks;

// Element i of a literal vector as a scalar of its own type.
Array atom_of(const Array& a, size_t i) { return Array::make(Shape(), a.data.slice(i, i + 1)); }

// Recursive descent over token positions: each step takes the half-open range [lo, hi), parses its
// right end and hands back the expression with the position of its leftmost token, from which the
// caller goes on leftwards. The only state that changes is the nesting depth; the line and the
// rules are held by reference and must outlive the parser.
class Parser {
 public:
  Parser(const Line& t, const ir::Rules& rules) : t_(t), rules_(rules) {}

  // `e` holds everything parsed so far and `start` its leftmost token; each turn of the loop wraps
  // `e` in one more node. For 2×3+4, with tokens 0 to 4, the operand 4 gives start 4, the + takes
  // 3 as its left argument and gives start 2, and the × takes 2 and gives start 0, so the result
  // is 2×(3+4).
  Result<ExprPtr> range(size_t lo, size_t hi, Span empty) {
    RR_TRY(auto first, operand(lo, hi, empty));
    auto [e, start] = std::move(first);
    const size_t end = hi > lo ? t_[hi - 1].span.end : empty.end;
    // On each turn the token at start - 1 cannot end an operand: operand() and strand_onto() have
    // already absorbed every such neighbour. Whatever is neither a function nor an arrow is
    // therefore a syntax error.
    while (start > lo) {
      const Token& tok = t_[start - 1];
      if (const VerbPtr* v = tok.func_verb()) {
        const size_t fpos = start - 1;
        // The test fpos > lo comes first because at position 0 the subtraction would wrap, and
        // elsewhere it would look at a token outside the range. With nothing operand-like on the
        // left the function is monadic, as the - in 2×-3 is.
        if (fpos > lo && ends_operand(t_[fpos - 1])) {
          // The left argument is a whole strand and not one primary, so in A B+C the function gets
          // both A and B on its left.
          RR_TRY(auto left, operand(lo, fpos, empty));
          auto [x, xs] = std::move(left);
          const Span s{t_[xs].span.start, end};
          e = Expr::make(s, Expr::Dyad{*v, std::move(x), std::move(e)});
          start = xs;
        } else {
          e = Expr::make(Span{tok.span.start, end}, Expr::Monad{*v, std::move(e)});
          start = fpos;
        }
      } else if (tok.is(Tok::Kind::Assign)) {
        RR_TRY(auto assigned, assignment(lo, start - 1, end, std::move(e)));
        std::tie(e, start) = std::move(assigned);
        // A value just left of the target strands with the assignment's result. Expansion stays
        // off for that result, so 1 A←2 3 gives two items, the second being the whole vector 2 3.
        if (start > lo && ends_operand(t_[start - 1])) {
          RR_TRY(auto strand, strand_onto(std::move(e), lo, start, end, empty));
          std::tie(e, start) = std::move(strand);
        }
      } else {
        return parse_error("syntax error", Span{t_[lo].span.start, tok.span.end});
      }
    }
    return std::move(e);
  }

 private:
  using Part = std::pair<ExprPtr, size_t>;  // an expression and the position it starts at

  // The assignment whose arrow is at `arrow`, the value already parsed.
  Result<Part> assignment(size_t lo, size_t arrow, size_t end, ExprPtr value) {
    const Token& a = t_[arrow];
    if (arrow == lo) return parse_error("assignment target must be a name", a.span);
    const size_t tp = arrow - 1;
    const Token& target = t_[tp];
    switch (target.kind()) {
      case Tok::Kind::Name: {
        const std::string& name = target.get_if<Tok::Name>()->text;
        // The scope is settled here from the name alone: these two are written globally, any other
        // plain name locally.
        const ir::Scope scope = (name == "⎕PP" || name == "⎕RL") ? ir::Scope::Global : ir::Scope::Local;
        return Part{Expr::make(Span{target.span.start, end}, Expr::Assign{name, std::move(value), scope}), tp};
      }
      case Tok::Kind::Quad: {
        const bool bare = target.get_if<Tok::Quad>()->quote;
        return Part{Expr::make(Span{target.span.start, end}, Expr::PrintPass{std::move(value), bare}), tp};
      }
      case Tok::Kind::RParen: {
        // The search stops at `lo`, so the ( of an enclosing range is never taken as the start of
        // the name list.
        RR_TRY(size_t lp, match_lparen(t_, lo, tp));
        if (lp + 1 == tp) return parse_error("an assignment target names at least one name", target.span);
        std::vector<std::string> names;
        // Each token between the parentheses must itself be a name, so a nested target such as (A
        // (B C))←V fails at the inner parenthesis.
        for (size_t i = lp + 1; i < tp; ++i) {
          const auto* n = t_[i].get_if<Tok::Name>();
          if (!n) return parse_error("assignment target must be a name", t_[i].span);
          names.push_back(n->text);
        }
        Expr::AssignMany node{std::move(names), std::move(value), ir::Scope::Local, false};
        return Part{Expr::make(Span{t_[lp].span.start, end}, std::move(node)), lp};
      }
      case Tok::Kind::RBracket: {
        RR_TRY(size_t lb, match_lbracket(t_, lo, tp));
        // This must precede the read of t_[lb - 1], which would otherwise leave the range.
        if (lb == lo) return parse_error("[ needs a value on its left", t_[lb].span);
        const Token& named = t_[lb - 1];
        const auto* n = named.get_if<Tok::Name>();
        if (!n) return fail(Error::not_yet("indexed assignment through an expression", Span{named.span.start, end}));
        RR_TRY(auto slots, index_slots(t_, lb + 1, tp, t_[lb].span));
        // The guard lives until this case returns, so index expressions nested inside the slots
        // count against the same depth as parentheses do.
        Guard g(*this);
        if (!g.ok) return fail(g.error(t_[lb].span));
        ir::ExprList exprs;
        for (const IndexSlot& s : slots) {
          if (!s.present) {
            // A null entry keeps the place of an omitted slot, since position in the list is the
            // axis: A[;2]←V yields a null for axis 0 and the expression 2 for axis 1.
            exprs.push_back(nullptr);
            continue;
          }
          RR_TRY(ExprPtr idx, range(s.lo, s.hi, t_[lb].span));
          exprs.push_back(std::move(idx));
        }
        Expr::AmendIndex node{n->text, std::move(exprs), std::move(value), rules_.index_origin, ir::Scope::Local};
        return Part{Expr::make(Span{named.span.start, end}, std::move(node)), lb - 1};
      }
      default: return parse_error("assignment target must be a name", target.span);
    }
  }

  // The rightmost operand of [lo, hi): one primary or a strand of them.
  Result<Part> operand(size_t lo, size_t hi, Span empty) {
    RR_TRY(Part p, primary(lo, hi, empty));
    // A primary with no operand beside it is returned as it is, so the literal 1 2 3 alone stays
    // one constant and is not taken apart and linked again.
    if (p.second == lo || !ends_operand(t_[p.second - 1])) return p;
    // The end is taken from the last token and not from the parsed expression, because a
    // parenthesized expression carries the span of its inside and would lose the closing
    // parenthesis.
    const size_t end = t_[hi - 1].span.end;
    return strand_onto(std::move(p.first), lo, p.second, end, empty, true);
  }

  // Strand items collected leftwards from the item `first` at `start`, folded
  // into seed and links. `expand` lets a number vector literal count as
  // several items.
  Result<Part> strand_onto(ExprPtr first, size_t lo, size_t start, size_t end, Span empty, bool expand = false) {
    // For A B C the items are C, B, A. The seed makes C a one-item vector, then each link puts the
    // next item in front: A link (B link (seed C)). The nesting keeps the rightmost item
    // innermost.
    std::vector<ExprPtr> items;  // right to left
    push_items(items, std::move(first), start, expand);
    while (start > lo && ends_operand(t_[start - 1])) {
      RR_TRY(Part q, primary(lo, start, empty));
      start = q.second;
      push_items(items, std::move(q.first), start, true);
    }
    const Span s{t_[start].span.start, end};
    ExprPtr e = Expr::make(s, Expr::Monad{strand_seed(rules_), std::move(items[0])});
    const VerbPtr link = strand_link();
    for (size_t i = 1; i < items.size(); ++i) e = Expr::make(s, Expr::Dyad{link, std::move(items[i]), std::move(e)});
    return Part{std::move(e), start};
  }

  // Only Number tokens are split: in 1 2 A the literal adds 2 and then 1, making three items in
  // all, while a Value literal or a parenthesized vector stays one item.
  void push_items(std::vector<ExprPtr>& items, ExprPtr p, size_t start, bool expand) {
    const auto* num = t_[start].get_if<Tok::Number>();
    // The token at `start` does not prove that `p` is the literal. In 1 2 3[2] A the indexed item
    // also starts at a Number token but is a selection; without the Const test the bare literal
    // would replace it.
    if (!expand || !num || num->value.rank() == 0 || !p->get_if<Expr::Const>()) {
      items.push_back(std::move(p));
      return;
    }
    const Array& v = num->value;
    const Span s = t_[start].span;
    // Counting down keeps the list in right-to-left order. The atoms all carry the span of the
    // whole literal.
    for (size_t i = v.count(); i-- > 0;) items.push_back(Expr::make(s, Expr::Const{atom_of(v, i)}));
  }

  // Counts one level of parentheses or brackets for its life; not ok past
  // the nesting cap or when the thread's stack is running short.
  struct Guard {
    Parser& p;
    // Declared before `ok` on purpose: members are initialized in declaration order, and `ok`
    // reads this one.
    bool stack_short;
    bool ok;
    explicit Guard(Parser& parser)
        : p(parser), stack_short(par::stack_short(kNestingStack)), ok(!stack_short && parser.depth_ < kMaxNesting) {
      if (ok) ++p.depth_;
    }
    // The count is given back only if it was taken, so a refused guard leaves the depth as it
    // found it.
    ~Guard() {
      if (ok) --p.depth_;
    }
    Error error(Span s) const { return stack_short ? too_deep_for_stack(s) : too_deep_nesting(s); }
  };

  // The last primary of [lo, hi).
  Result<Part> primary(size_t lo, size_t hi, Span empty) {
    if (lo == hi) return parse_error("empty parentheses", empty);
    const size_t i = hi - 1;
    const Token& tok = t_[i];
    const Span s = tok.span;
    switch (tok.kind()) {
      case Tok::Kind::Value:
      case Tok::Kind::Number: return Part{Expr::make(s, Expr::Const{*tok.literal()}), i};
      case Tok::Kind::Hole: return Part{Expr::make(s, Expr::Param{tok.get_if<Tok::Hole>()->index}), i};
      case Tok::Kind::Name: return Part{Expr::make(s, Expr::Name{tok.get_if<Tok::Name>()->text}), i};
      case Tok::Kind::Quad: return Part{Expr::make(s, Expr::Input{!tok.get_if<Tok::Quad>()->quote}), i};
      case Tok::Kind::Niladic: {
        // A niladic function is represented as a monadic call, so it is given an empty integer
        // array as its argument.
        ExprPtr none = Expr::make(s, Expr::Const{Array::empty(DType::I64)});
        return Part{Expr::make(s, Expr::Monad{tok.get_if<Tok::Niladic>()->verb, std::move(none)}), i};
      }
      case Tok::Kind::RParen: {
        RR_TRY(size_t lp, match_lparen(t_, lo, i));
        Guard g(*this);
        if (!g.ok) return fail(g.error(Span{t_[lp].span.start, s.end}));
        RR_TRY(ExprPtr inner, range(lp + 1, i, Span{t_[lp].span.start, s.end}));
        // Parentheses leave no node of their own, but the start returned is the ( itself. That is
        // how (1 2) 3 becomes two items: push_items sees a parenthesis there, not a number.
        return Part{std::move(inner), lp};
      }
      case Tok::Kind::RBracket: {
        // Chained brackets count as nesting too: in A[1][2] the guard for [2] is still held while
        // index_brackets parses A[1] as its value.
        Guard g(*this);
        if (!g.ok) return fail(g.error(s));
        return index_brackets(lo, hi);
      }
      // A function is met here only when it is the last token of its range, with nothing on its
      // right to apply to. After an arrow it is reported as a function assignment, with the span
      // widened to the target when that lies within the range.
      case Tok::Kind::Func: {
        if (i > lo && t_[i - 1].is(Tok::Kind::Assign)) {
          const size_t from = i - 1 > lo ? i - 2 : i - 1;
          const char* what = rules_.trains ? "naming a function inside a larger sentence" : "function assignment (F←+/)";
          return fail(Error::not_yet(what, Span{t_[from].span.start, s.end}));
        }
        return parse_error("missing right argument", s);
      }
      case Tok::Kind::Op: return fail(ErrorKind::Internal, "operator survived folding");
      case Tok::Kind::Sep: return fail(ErrorKind::Internal, "a statement break survived folding");
      case Tok::Kind::Assign: return parse_error("← needs a value on its right", s);
      case Tok::Kind::LParen: return parse_error("unmatched (", s);
      case Tok::Kind::LBracket: return parse_error("unmatched [", s);
      case Tok::Kind::Semi: return parse_error("; is only meaningful inside index brackets", s);
      case Tok::Kind::LBrace:
      case Tok::Kind::RBrace: return parse_error("unmatched {", s);
      case Tok::Kind::Colon: return parse_error(": is only meaningful in a dfn guard", s);
      case Tok::Kind::Branch: return parse_error("→ branches, and only a line of a ∇ definition may begin with it", s);
      case Tok::Kind::CondThen:
      case Tok::Kind::CondElse:
      case Tok::Kind::CondEnd: return parse_error("→→, ←→ and ←← mark a conditional, and this one is not whole", s);
      case Tok::Kind::UserOp:
        return parse_error("this dfn mentions ⍺⍺ or ⍵⍵, so it is an operator and needs a function operand", s);
      case Tok::Kind::Del: return parse_error("∇ opens a definition; it is not a value", s);
      case Tok::Kind::ControlWord:
        return parse_error(":" + std::string(tok.get_if<Tok::ControlWord>()->word) +
                               " is only meaningful inside a ∇ definition",
                           s);
      case Tok::Kind::QuadFx: return fail(Error::not_yet("⎕FX inside another definition", s));
    }
    return fail(ErrorKind::Internal, "a token of no known kind");
  }

  // value[s0;s1;...] ending at hi - 1: one selector per present slot, the
  // last slot's applied first and testing the slot count. The indices are
  // evaluated before the value: when either may change something, each
  // selector is commuted so that its index is its right argument.
  Result<Part> index_brackets(size_t lo, size_t hi) {
    const size_t close = hi - 1;
    RR_TRY(size_t lb, match_lbracket(t_, lo, close));
    if (lb == lo || !ends_operand(t_[lb - 1])) return parse_error("[ needs a value on its left", t_[lb].span);
    // Only the one primary next to the bracket is indexed: in A B[1] the index belongs to B, and
    // the strand is formed afterwards by the caller.
    RR_TRY(Part v, primary(lo, lb, t_[lb].span));
    RR_TRY(auto slots, index_slots(t_, lb + 1, close, t_[lb].span));
    const Span s{t_[v.second].span.start, t_[close].span.end};
    ExprPtr e = std::move(v.first);
    ir::ExprList idx(slots.size());
    // True only if the value and every index are free of effects; a single expression that may
    // change something puts all the selectors in the commuted form below.
    bool reads = ir::reads_only(*e);
    for (size_t k = slots.size(); k-- > 0;) {
      if (!slots[k].present) continue;
      RR_TRY(idx[k], range(slots[k].lo, slots[k].hi, t_[lb].span));
      reads = reads && ir::reads_only(*idx[k]);
    }
    // One slot is known to be present here, because index_slots refuses a single empty one, so
    // idx[0] is not null.
    if (reads && slots.size() == 1) return Part{by_own_grade(s, std::move(idx[0]), std::move(e)), v.second};
    bool first = true;
    for (size_t k = slots.size(); k-- > 0;) {
      if (!idx[k]) continue;
      // Only the first selector applied carries the slot count, as it alone sees the value with
      // its original axes. For A[I;;K] slot 2 goes first with rank 3, slot 1 is skipped and slot 0
      // follows with rank 0. Going down from the last axis also leaves the lower axis numbers
      // unchanged.
      const uint64_t rank = first ? slots.size() : 0;
      first = false;
      VerbPtr select = axis_selector(k, rank, rules_.index_origin);
      if (reads) {
        e = Expr::make(s, Expr::Dyad{std::move(select), std::move(idx[k]), std::move(e)});
      } else {
        // Right arguments run first and slot 0's node is outermost, so A[I;J] evaluates I, then J,
        // and A last.
        VerbPtr commuted = Verb::make(Verb::Commute{std::move(select)});
        e = Expr::make(s, Expr::Dyad{std::move(commuted), std::move(e), std::move(idx[k])});
      }
    }
    return Part{std::move(e), v.second};
  }

  // a[i] for a list index. a[⍋a] and a[⍒a], a a name or a parameter, become
  // the hook (select⍨ grade) applied to a once, which the evaluation core
  // may answer by sorting a; otherwise the selection of i from a.
  ExprPtr by_own_grade(Span s, ExprPtr idx, ExprPtr a) {
    // The caller must have found both expressions free of effects, since the hook form drops one
    // of the two reads of `a`. With origin 1 and A being 3 1 2, ⍋A is 2 3 1 and the selection
    // gives 1 2 3, the sorted vector.
    const int64_t origin = rules_.index_origin;
    VerbPtr select = axis_selector(0, 1, origin);
    const auto* m = idx->get_if<Expr::Monad>();
    const verb::Prim* g = m && m->verb ? m->verb->as_prim() : nullptr;
    // The comparison includes the index origin, so only a grade counting from the same origin as
    // the selector qualifies.
    const bool grade = g && (g->monad == verb::MonadOp::grade_up(origin) || g->monad == verb::MonadOp::grade_down(origin));
    if (grade && same_value(*m->y, *a)) {
      VerbPtr hook = Verb::make(Verb::Hook{Verb::make(Verb::Commute{std::move(select)}), m->verb});
      return Expr::make(s, Expr::Monad{std::move(hook), std::move(a)});
    }
    return Expr::make(s, Expr::Dyad{std::move(select), std::move(idx), std::move(a)});
  }

  // Two reads of one name or one parameter.
  static bool same_value(const Expr& p, const Expr& q) {
    if (const auto* a = p.get_if<Expr::Name>()) {
      const auto* b = q.get_if<Expr::Name>();
      return b && a->name == b->name;
    }
    // Reached when `p` is not a name. Any other kind of expression gives null here and compares
    // unequal, so even two identical literals take the ordinary selection.
    const auto* a = p.get_if<Expr::Param>();
    const auto* b = q.get_if<Expr::Param>();
    return a && b && a->index == b->index;
  }

  const Line& t_;
  const ir::Rules& rules_;
  // Shared by all the guards of one parser; it rises and falls with their scopes.
  uint32_t depth_ = 0;
};

}  // namespace

// Enclosing leaves a simple scalar alone and wraps anything else into a scalar, and the ravel then
// makes a one-item vector of either: 5 becomes the vector holding 5, and 2 3 a vector whose one
// item is 2 3.
VerbPtr strand_seed(const ir::Rules& rules) {
  VerbPtr ravel = Verb::prim(",", MonadTag::Ravel, DyadTag::AppendLast, kWholeRanks);
  VerbPtr enclose = Verb::prim("⊂", MonadOp::enclose(verb::EncloseMode::ExceptSimpleScalar),
                               rules.partition ? DyadTag::PartitionCounts : DyadTag::PartitionEnclose, kWholeRanks);
  return Verb::make(Verb::Atop{std::move(ravel), std::move(enclose), verb::AtopKind::At});
}

// The link depends on no dialect setting, so one verb is built on the first call and shared,
// unlike the seed.
VerbPtr strand_link() {
  static const VerbPtr link = Verb::prim("(vector notation)", MonadTag::None, DyadTag::Strand, kWholeRanks);
  return link;
}

// Purely dyadic, with the index on the left and the array on the right. A `rank` of 0 is what
// index_brackets passes for selectors that leave the slot count untested.
VerbPtr axis_selector(uint64_t axis, uint64_t rank, int64_t origin) {
  return Verb::prim("[…]", MonadTag::None, DyadOp::select_axis(axis, rank, origin), kWholeRanks);
}

Result<ExprPtr> parse_range(const Line& line, size_t lo, size_t hi, Span empty, const ir::Rules& rules) {
  return Parser(line, rules).range(lo, hi, empty);
}

// For A[1;;2] with the 1 at position 2 and the ] at 6, the slots are [2, 3), an absent one at 4,
// and [5, 6).
Result<std::vector<IndexSlot>> index_slots(const Line& line, size_t open, size_t close, Span bracket) {
  std::vector<IndexSlot> slots;
  size_t depth = 0, from = open;
  auto close_slot = [&](size_t at) { slots.push_back(IndexSlot{at > from, from, at}); };
  for (size_t i = open; i < close; ++i) {
    switch (line[i].kind()) {
      case Tok::Kind::LParen:
      case Tok::Kind::LBracket: ++depth; break;
      case Tok::Kind::RParen:
      case Tok::Kind::RBracket:
        // A stray closer can appear here, because the bracket search ignores parentheses. Without
        // the test the unsigned depth would wrap and hide every later semicolon.
        if (depth > 0) --depth;
        break;
      case Tok::Kind::Semi:
        // Deeper semicolons belong to an inner bracket, as in A[B[1;2];3], which has two slots.
        if (depth == 0) {
          close_slot(i);
          from = i + 1;
        }
        break;
      default: break;
    }
  }
  close_slot(close);
  if (slots.size() == 1 && !slots[0].present) return parse_error("empty index brackets", bracket);
  return slots;
}

namespace {

// The scan starts just left of `close` and counts only its own kind of pair. For ((1)2), closed at
// 5, the ) at 3 raises the depth, the ( at 1 lowers it again and the ( at 0 is the match.
Result<size_t> match_left(const Line& line, size_t lo, size_t close, Tok::Kind open_kind, Tok::Kind close_kind,
                          const char* unmatched) {
  size_t depth = 0;
  for (size_t i = close; i-- > lo;) {
    const Tok::Kind k = line[i].kind();
    if (k == close_kind) {
      ++depth;
    } else if (k == open_kind) {
      if (depth == 0) return i;
      --depth;
    }
  }
  return parse_error(unmatched, line[close].span);
}

}  // namespace

Result<size_t> match_lbracket(const Line& line, size_t lo, size_t close) {
  return match_left(line, lo, close, Tok::Kind::LBracket, Tok::Kind::RBracket, "unmatched ]");
}

Result<size_t> match_lparen(const Line& line, size_t lo, size_t close) {
  return match_left(line, lo, close, Tok::Kind::LParen, Tok::Kind::RParen, "unmatched )");
}

}  // namespace rarare::frontend::apl
