// APL operator binding, left to right over one statement: tokens go onto a
// stack; an operator takes its left operand from the stack's top and its
// right operand, if any, as the single next input token, and pushes the
// derived function in their place.
//
// Glyphs built now: / ⌿ \ ⍀ (reductions and scans, or replicate and expand
// after a value), ⍤ (atop or rank), ⍨, ¨, ∘. (outer product), . (inner
// product) and ∘ (bonds and beside, or the jot function between values).
// Still to come, refused as not supported: ⍣ ⍥ ⍢ ⌺ ⍛ ⌸ @ ⍠, axis brackets
// on the reductions and scans, and computed operands of user operators.
#include "frontend/apl/operators.h"

#include <string>
#include <vector>

#include "frontend/apl/trains.h"

namespace rarare::frontend::apl {

namespace {

using verb::DyadTag;
using verb::kInfRank;
using verb::MonadTag;
using verb::Operand;
using verb::Verb;

constexpr int64_t I = kInfRank;

bool is_fold_glyph(OpGlyph g) {
  return g == OpGlyph::Reduce || g == OpGlyph::ReduceFirst || g == OpGlyph::Scan || g == OpGlyph::ScanFirst;
}

// The Ranks of a rank-derived verb; `atoms` is how many numbers its text shows.
verb::Ranks ranks_of(verb::RankTriple r) {
  const uint8_t atoms = (r[0] == r[1] && r[1] == r[2]) ? 1 : (r[0] == r[2] ? 2 : 3);
  return verb::Ranks{r, atoms, nullptr};
}

// The replicate or expand function a fold glyph is after a value.
VerbPtr replicate(OpGlyph g) {
  switch (g) {
    case OpGlyph::Reduce: return Verb::prim("/", MonadTag::None, DyadTag::Copy, {I, 1, 1});
    case OpGlyph::ReduceFirst: return Verb::prim("⌿", MonadTag::None, DyadTag::Copy, {I, 1, I});
    case OpGlyph::Scan: return Verb::prim("\\", MonadTag::None, DyadTag::Expand, {I, 1, 1});
    default: return Verb::prim("⍀", MonadTag::None, DyadTag::Expand, {I, 1, I});
  }
}

class Folder {
 public:
  Folder(Line in, const ir::Rules& rules) : in_(std::move(in)), rules_(rules) {}

  Result<Line> run() {
    while (i_ < in_.size()) {
      Token t = std::move(in_[i_++]);
      if (auto* op = t.get_if<Tok::Op>()) {
        RR_CHECK(bind(op->glyph, t.span));
      } else if (t.is(Tok::Kind::UserOp)) {
        RR_CHECK(bind_user(std::move(t)));
      } else {
        const bool closes = t.is(Tok::Kind::RParen);
        if (t.is(Tok::Kind::LParen)) opens_.push_back(stack_.size());
        stack_.push_back(std::move(t));
        if (closes && !opens_.empty()) {
          const size_t open = opens_.back();
          opens_.pop_back();
          RR_CHECK(close_paren(stack_, open, rules_.trains));
        }
      }
    }
    return std::move(stack_);
  }

 private:
  const Token* top() const { return stack_.empty() ? nullptr : &stack_.back(); }
  const Token* next() const { return i_ < in_.size() ? &in_[i_] : nullptr; }
  static bool is_func(const Token* t) { return t && t->is(Tok::Kind::Func); }
  static bool is_literal(const Token* t) { return t && t->literal(); }

  Token pop() {
    Token t = std::move(stack_.back());
    stack_.pop_back();
    return t;
  }
  Token take() { return std::move(in_[i_++]); }

  // Pushes the derived verb with the joined span and a depth one above its parts.
  Result<void> push(VerbPtr v, Span s, uint32_t parts_depth) {
    RR_TRY(uint32_t d, derived_depth(parts_depth, 0, s));
    stack_.push_back(Token::func(std::move(v), s, d));
    return {};
  }

  static Unexpected not_built(OpGlyph g, Span s) {
    return fail(Error::not_yet("the " + std::string(glyph(g)) + " operator", s));
  }

  // The span of a bracket starting at the next input token, to its ] if any.
  Span bracket_span() const {
    size_t depth = 0;
    for (size_t k = i_; k < in_.size(); ++k) {
      if (in_[k].is(Tok::Kind::LBracket)) ++depth;
      if (in_[k].is(Tok::Kind::RBracket) && --depth == 0) return span_join(in_[i_].span, in_[k].span);
    }
    return in_[i_].span;
  }

  Result<void> bind(OpGlyph g, Span op) {
    switch (g) {
      case OpGlyph::Outer: return outer(op);
      case OpGlyph::Jot: return jot(op);
      case OpGlyph::Inner: return inner(op);
      case OpGlyph::Over:
      case OpGlyph::Under:
      case OpGlyph::Before:
      case OpGlyph::At: return not_built(g, op);
      default: return with_left_function(g, op);
    }
  }

  // / ⌿ \ ⍀ ⍤ ⍨ ⍣ ⌺ ¨ ⌸ ⍠: a function on the left.
  Result<void> with_left_function(OpGlyph g, Span op) {
    if (!is_func(top())) {
      if (is_fold_glyph(g) && top() && ends_operand(*top())) {
        stack_.push_back(Token::func(replicate(g), op));
        return {};
      }
      return fail(ErrorKind::Parse, std::string(glyph(g)) + " needs a function to its left", op);
    }
    Token ft = pop();
    const Tok::Func f = *ft.get_if<Tok::Func>();
    const Span s = span_join(ft.span, op);
    if (next() && next()->is(Tok::Kind::LBracket)) {
      if (is_fold_glyph(g)) return fail(Error::not_yet("an axis on a reduction or scan (f/[k])", bracket_span()));
      return fail(Error::not_yet("axis specification for " + std::string(glyph(g)), bracket_span()));
    }
    switch (g) {
      case OpGlyph::Reduce: {
        VerbPtr nw = Verb::make(Verb::NWise{f.verb});
        return push(Verb::make(Verb::Rank{std::move(nw), ranks_of({1, I, 1})}), s, f.depth + 1);
      }
      case OpGlyph::ReduceFirst: return push(Verb::make(Verb::NWise{f.verb}), s, f.depth);
      case OpGlyph::Scan: {
        VerbPtr scan = Verb::make(Verb::Windowed{Verb::make(Verb::Reduce{f.verb}), verb::WindowKind::Scan});
        return push(Verb::make(Verb::Rank{std::move(scan), ranks_of({1, 1, 1})}), s, f.depth + 2);
      }
      case OpGlyph::ScanFirst:
        return push(Verb::make(Verb::Windowed{Verb::make(Verb::Reduce{f.verb}), verb::WindowKind::Scan}), s,
                    f.depth + 1);
      case OpGlyph::Commute: return push(Verb::make(Verb::Commute{f.verb}), s, f.depth);
      case OpGlyph::Each: return push(Verb::make(Verb::Each{f.verb, verb::EncloseMode::ExceptSimpleScalar}), s, f.depth);
      case OpGlyph::Rank: return rank(f, s, op);
      default: return not_built(g, op);
    }
  }

  // f⍤g is f atop g; f⍤n applies f with the ranks n.
  Result<void> rank(const Tok::Func& f, Span s, Span op) {
    if (is_func(next())) {
      Token gt = take();
      const Tok::Func& g = *gt.get_if<Tok::Func>();
      return push(Verb::make(Verb::Atop{f.verb, g.verb, verb::AtopKind::At}), span_join(s, gt.span),
                  std::max(f.depth, g.depth));
    }
    if (!is_literal(next())) return fail(ErrorKind::Parse, "⍤ needs a rank specification on its right", op);
    Token lit = take();
    auto v = lit.literal()->to_row_major().to_i64_vec();
    if (!v) return fail(ErrorKind::Parse, "⍤ rank specification must be integers", lit.span);
    verb::RankTriple r;
    switch (v->size()) {
      case 1: r = {(*v)[0], (*v)[0], (*v)[0]}; break;
      case 2: r = {(*v)[1], (*v)[0], (*v)[1]}; break;
      case 3: r = {(*v)[0], (*v)[1], (*v)[2]}; break;
      default: return fail(ErrorKind::Parse, "⍤ rank specification takes 1 to 3 integers", lit.span);
    }
    return push(Verb::make(Verb::Rank{f.verb, ranks_of(r)}), span_join(s, lit.span), f.depth);
  }

  Result<void> outer(Span op) {
    if (!is_func(next())) return fail(ErrorKind::Parse, "∘. needs a function on its right", op);
    Token gt = take();
    const Tok::Func& g = *gt.get_if<Tok::Func>();
    return push(Verb::make(Verb::Reduce{g.verb}), span_join(op, gt.span), g.depth);
  }

  Result<void> jot(Span op) {
    const Token* l = top();
    const Token* r = next();
    if (is_literal(l) && is_func(r)) {
      Token at = pop(), gt = take();
      const Tok::Func& g = *gt.get_if<Tok::Func>();
      return push(Verb::make(Verb::BondLeft{*at.literal(), g.verb}), span_join(span_join(at.span, op), gt.span),
                  g.depth);
    }
    if (is_func(l) && is_literal(r)) {
      Token ft = pop(), at = take();
      const Tok::Func& f = *ft.get_if<Tok::Func>();
      return push(Verb::make(Verb::BondRight{f.verb, *at.literal()}), span_join(span_join(ft.span, op), at.span),
                  f.depth);
    }
    if (is_func(l) && is_func(r)) {
      Token ft = pop(), gt = take();
      const Tok::Func& f = *ft.get_if<Tok::Func>();
      const Tok::Func& g = *gt.get_if<Tok::Func>();
      return push(Verb::make(Verb::Beside{f.verb, g.verb}), span_join(span_join(ft.span, op), gt.span),
                  std::max(f.depth, g.depth));
    }
    if (is_func(l) || is_func(r)) return fail(Error::not_yet("∘ with a value operand", op));
    stack_.push_back(Token::func(Verb::prim("∘", MonadTag::None, DyadTag::MatrixProduct, {I, I, I}), op));
    return {};
  }

  Result<void> inner(Span op) {
    const Token* l = top();
    const Token* r = next();
    if (l && r && l->is(Tok::Kind::Name) && r->is(Tok::Kind::Name))
      return fail(Error::not_yet("a structured variable (P.x)", op));
    if (!is_func(r) || !is_func(l)) return fail(Error::not_yet(". with a value operand", op));
    Token gt = take(), ft = pop();
    const Tok::Func& f = *ft.get_if<Tok::Func>();
    const Tok::Func& g = *gt.get_if<Tok::Func>();
    VerbPtr v = Verb::make(Verb::InnerProduct{Verb::make(Verb::Reduce{f.verb}), g.verb, true});
    return push(std::move(v), span_join(span_join(ft.span, op), gt.span), std::max(f.depth + 1, g.depth));
  }

  // A user operator over operands known when the statement is parsed: a
  // function or a literal on either side.
  Result<void> bind_user(Token opt) {
    const Tok::UserOp u = *opt.get_if<Tok::UserOp>();
    Span s = opt.span;
    uint32_t depth = 1;
    std::optional<Operand> omega;
    if (u.dyadic) {
      const Token* r = next();
      if (is_func(r)) {
        Token gt = take();
        omega = Operand::of_verb(gt.get_if<Tok::Func>()->verb);
        depth = gt.depth();
        s = span_join(s, gt.span);
      } else if (is_literal(r)) {
        Token at = take();
        omega = Operand::of_value(*at.literal());
        s = span_join(s, at.span);
      } else if (r && (r->is(Tok::Kind::Name) || r->is(Tok::Kind::LParen))) {
        return fail(Error::not_yet("a computed operand of a user-defined operator", r->span));
      } else {
        return fail(ErrorKind::Parse, "⍵⍵ needs an operand on the operator's right", opt.span);
      }
    }
    const Token* l = top();
    std::optional<Operand> alpha;
    if (is_func(l)) {
      Token ft = pop();
      alpha = Operand::of_verb(ft.get_if<Tok::Func>()->verb);
      depth = std::max(depth, ft.depth());
      s = span_join(s, ft.span);
    } else if (is_literal(l)) {
      Token at = pop();
      alpha = Operand::of_value(*at.literal());
      s = span_join(s, at.span);
    } else if (l && (l->is(Tok::Kind::Name) || l->is(Tok::Kind::RParen))) {
      return fail(Error::not_yet("a computed operand of a user-defined operator", l->span));
    } else {
      return fail(ErrorKind::Parse, "⍺⍺ needs an operand on the operator's left", opt.span);
    }
    return push(Verb::make(Verb::UserDerived{u.def, std::move(*alpha), std::move(omega)}), s, depth);
  }

  Line in_;
  size_t i_ = 0;
  Line stack_;
  const ir::Rules& rules_;
  std::vector<size_t> opens_;  // stack positions of the unclosed LParens, innermost last
};

}  // namespace

Result<Line> fold_operators(Line line, const ir::Rules& rules) { return Folder(std::move(line), rules).run(); }

Result<void> close_paren(Line& stack, size_t open, bool trains) {
  const size_t close = stack.size() - 1;
  const Span s = span_join(stack[open].span, stack[close].span);
  const size_t inside = close - open - 1;
  if (inside == 1 && stack[open + 1].is(Tok::Kind::Func)) {
    Token f = std::move(stack[open + 1]);
    f.span = s;
    stack.resize(open);
    stack.push_back(std::move(f));
    return {};
  }
  if (inside < 2 || !trains) return {};
  for (size_t k = open + 1; k < close; ++k)
    if (!stack[k].is(Tok::Kind::Func)) return {};
  RR_TRY(auto t, train(std::span<const Token>(stack.data() + open + 1, inside)));
  if (!t) return {};
  stack.resize(open);
  stack.push_back(Token::func(std::move(t->verb), s, t->depth));
  return {};
}

Result<std::pair<Operand, Span>> at_operand(const Token& t) {
  if (const Array* a = t.literal()) return std::pair{Operand::of_value(*a), t.span};
  if (const VerbPtr* v = t.func_verb()) return std::pair{Operand::of_verb(*v), t.span};
  return fail(ErrorKind::Parse, "@ needs an operand on its right", t.span);
}

VerbPtr unapplied_op(std::shared_ptr<const verb::OpDef> def, bool dyadic) {
  Operand alpha = Operand::of_verb(Verb::make(Verb::Named{"⍺⍺"}));
  std::optional<Operand> omega;
  if (dyadic) omega = Operand::of_verb(Verb::make(Verb::Named{"⍵⍵"}));
  return Verb::make(Verb::UserDerived{std::move(def), std::move(alpha), std::move(omega)});
}

}  // namespace rarare::frontend::apl
