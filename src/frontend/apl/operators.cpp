// APL operator binding, left to right over one statement: tokens go onto a
// stack; an operator takes its left operand from the stack's top and its
// right operand, if any, as the single next input token, and pushes the
// derived function in their place.
//
// Glyphs built: / ⌿ \ ⍀ (reductions and scans, with an axis bracket, or
// replicate and expand after a value), ⍤ (atop or rank), ⍨, ¨, ∘. (outer
// product), . (inner product), ∘ (bonds and beside, or the jot function
// between values), ⍥, ⍛ and ⍠ (variant options), ⍣ (power by a count, or
// until a test) and ⍢ (under); user operators over functions, literals and
// computed operands; ⌺ (stencil), ⌸ (key) and @ (at).
#include "frontend/apl/operators.h"

#include <string>
#include <vector>

#include "frontend/apl/axes.h"
#include "frontend/apl/operands.h"
#include "frontend/apl/statement.h"
#include "frontend/apl/trains.h"
#include "frontend/j/unicode_class.h"
#include "verb/core/origin.h"
#include "verb/ops/ops.h"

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
  // {1, 1, 1} counts as one number and {1, I, 1} as two, because equal outer ranks can be written
  // as a pair; {1, 2, 3} needs all three.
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

// Binds operators with a stack (stack_) and a cursor (i_) into the input. In +/⍤1 the + is pushed,
// / pops it and pushes the reduction, then ⍤ pops that and takes the 1, so an operator's left
// operand is everything already derived before it. Parentheses on the right are settled to one
// token where possible before binding; those on the left have been collapsed by close_paren by the
// time an operator looks at the stack.
class Folder {
 public:
  Folder(Line in, const ir::Rules& rules) : in_(std::move(in)), rules_(rules) {}

  Result<Line> run() {
    while (i_ < in_.size()) {
      // The cursor moves on before binding, so next() is then the token to the operator's right.
      Token t = std::move(in_[i_++]);
      if (auto* op = t.get_if<Tok::Op>()) {
        RR_CHECK(bind(op->glyph, t.span));
      } else if (t.is(Tok::Kind::UserOp)) {
        RR_CHECK(bind_user(std::move(t)));
      } else {
        const bool closes = t.is(Tok::Kind::RParen);
        // The position is noted before the push, so it is the index of the ( itself. A later
        // operator replaces only tokens above an unclosed (, which keeps these indexes valid.
        if (t.is(Tok::Kind::LParen)) opens_.push_back(stack_.size());
        stack_.push_back(std::move(t));
        if (closes && !opens_.empty()) {
          const size_t open = opens_.back();
          opens_.pop_back();
          // Done at once, so that an operator following the ) finds a finished function on top of
          // the stack, as in (+/÷≢)⍤1.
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
  // Moves the token out of the input, so the caller must have checked next() beforehand.
  Token take() { return std::move(in_[i_++]); }

  // Pushes the derived verb with the joined span and a depth one above its parts.
  Result<void> push(VerbPtr v, Span s, uint32_t parts_depth) {
    // The caller passes the depth of the parts plus one for each extra verb it wrapped around
    // them; the last level is added here. A scan is Rank over Windowed over Reduce, so it passes
    // f.depth + 2 and ends three above f. An error from derived_depth stops the fold.
    RR_TRY(uint32_t d, derived_depth(parts_depth, 0, s));
    stack_.push_back(Token::func(std::move(v), s, d));
    return {};
  }

  static Unexpected not_built(OpGlyph g, Span s) {
    return fail(Error::not_yet("the " + std::string(glyph(g)) + " operator", s));
  }

  // The span of a bracket starting at the next input token, to its ] if any.
  Span bracket_span() const {
    // Used for error spans. Nested brackets are counted, so the span ends at the ] that matches
    // the first one.
    size_t depth = 0;
    for (size_t k = i_; k < in_.size(); ++k) {
      if (in_[k].is(Tok::Kind::LBracket)) ++depth;
      if (in_[k].is(Tok::Kind::RBracket) && --depth == 0) return span_join(in_[i_].span, in_[k].span);
    }
    return in_[i_].span;
  }

  // A parenthesised right operand that folds to one function (or, with
  // `arrays`, one array) takes the place of its parentheses in the input.
  Result<void> settle_right_parens(bool arrays) {
    // This is what lets the binding methods expect a single token on their right. If the contents
    // are neither a function nor an accepted array, the input is left as it was and the caller
    // deals with the parentheses.
    if (!next() || !next()->is(Tok::Kind::LParen)) return {};
    auto close = matching_close(in_, i_, Tok::Kind::LParen, Tok::Kind::RParen);
    if (!close) return fail(ErrorKind::Parse, "unmatched (", in_[i_].span);
    Token lp = in_[i_], rp = in_[*close];
    // A copy rather than a move, because the input must stay intact if the run does not fold to
    // one token.
    Line inner(in_.begin() + static_cast<ptrdiff_t>(i_ + 1), in_.begin() + static_cast<ptrdiff_t>(*close));
    RR_TRY(Line folded, fold_operators(std::move(inner), rules_));
    // Several tokens may still form a train, so they are put back between their parentheses and
    // given to close_paren, as the main loop would do. For f⍤(+/÷≢) this leaves one function.
    if (folded.size() >= 2) {
      Line wrapped;
      wrapped.push_back(std::move(lp));
      for (Token& t : folded) wrapped.push_back(std::move(t));
      wrapped.push_back(std::move(rp));
      RR_CHECK(close_paren(wrapped, 0, rules_.trains));
      folded = std::move(wrapped);
    }
    if (folded.size() != 1 || !(is_func(&folded[0]) || (arrays && is_literal(&folded[0])))) return {};
    Token t = std::move(folded[0]);
    // The span has to be read before the erase, which removes the closing parenthesis and shifts
    // everything after it.
    t.span = span_join(in_[i_].span, in_[*close].span);
    in_.erase(in_.begin() + static_cast<ptrdiff_t>(i_ + 1), in_.begin() + static_cast<ptrdiff_t>(*close + 1));
    in_[i_] = std::move(t);
    return {};
  }

  Result<void> bind(OpGlyph g, Span op) {
    // ⍠ reads its own (name value) groups, so it is left out. Only @ asks for arrays to be
    // unwrapped too; the count of ⍣, for example, goes through take_value_operand, which reads
    // parentheses itself.
    if (g != OpGlyph::Variant) RR_CHECK(settle_right_parens(g == OpGlyph::At));
    switch (g) {
      case OpGlyph::Outer: return outer(op);
      case OpGlyph::Jot: return jot(op);
      case OpGlyph::Inner: return inner(op);
      case OpGlyph::Under: return under(op);
      case OpGlyph::Over:
      case OpGlyph::Before: return compose(g, op);
      case OpGlyph::At: return at(op);
      default: return with_left_function(g, op);
    }
  }

  // / ⌿ \ ⍀ ⍤ ⍨ ⍣ ⌺ ¨ ⌸ ⍠: a function on the left.
  Result<void> with_left_function(OpGlyph g, Span op) {
    if (!is_func(top())) {
      // After a value these glyphs are functions, not operators: in 1 0 1/x the / becomes
      // replicate. The value stays on the stack as the left argument.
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
      // Only the four fold glyphs take an axis; for the others the whole bracket is marked in the
      // error.
      if (!is_fold_glyph(g)) return fail(Error::not_yet("axis specification for " + std::string(glyph(g)), bracket_span()));
      RR_TRY(ValueOperand op, bracket_operand(in_, i_, rules_));
      // The template has no Rank around it, unlike the forms without a bracket below, because
      // built_fold_axis places the axis. A computed axis goes through the same builder by way of a
      // Deferred verb.
      VerbPtr templ = (g == OpGlyph::Reduce || g == OpGlyph::ReduceFirst)
                          ? Verb::make(Verb::NWise{f.verb})
                          : Verb::make(Verb::Windowed{Verb::make(Verb::Reduce{f.verb}), verb::WindowKind::Scan});
      RR_TRY(VerbPtr v, op.derive(std::move(templ), built_fold_axis, std::string(glyph(g)) + "[k]", rules_));
      return push(std::move(v), span_join(s, op.span), f.depth + 1);
    }
    switch (g) {
      case OpGlyph::Reduce: {
        // Rank 1 on the right makes the reduction run along the last axis, while the left
        // argument, the window size of an n-wise reduction, is passed whole.
        VerbPtr nw = Verb::make(Verb::NWise{f.verb});
        return push(Verb::make(Verb::Rank{std::move(nw), ranks_of({1, I, 1})}), s, f.depth + 1);
      }
      // No Rank is needed: the bare verb already works along the first axis. ScanFirst relates to
      // Scan in the same way.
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
      case OpGlyph::Power: return power(f, s, op);
      case OpGlyph::Key: return push(Verb::make(Verb::KeyPairs{f.verb}), s, f.depth);
      case OpGlyph::Stencil: return stencil(f, s, op);
      case OpGlyph::Variant: return variant(f, s, op);
      default: return not_built(g, op);
    }
  }

  // f⍣n applies f n times (its inverse for negative n), n a value operand
  // built now when constant; f⍣g until g holds.
  Result<void> power(const Tok::Func& f, Span s, Span op) {
    // A function on the right is the stopping test, so it is looked for before a count.
    if (is_func(next())) {
      Token gt = take();
      const Tok::Func& g = *gt.get_if<Tok::Func>();
      return push(Verb::make(Verb::PowerUntil{f.verb, g.verb}), span_join(s, gt.span), std::max(f.depth, g.depth));
    }
    // The operand may be a literal, a name or parentheses. A constant count is checked by
    // built_power now, so an error in it shows at parse time; a computed one meets the same checks
    // when the function is applied.
    RR_TRY(auto count, take_value_operand(in_, i_, rules_));
    if (!count) return fail(ErrorKind::Parse, "⍣ needs a count on its right", op);
    RR_TRY(VerbPtr v, count->derive(f.verb, built_power, f.verb->name() + "⍣n", rules_));
    return push(std::move(v), span_join(s, count->span), f.depth);
  }

  // f⍢g: g's inverse atop f over g.
  Result<void> under(Span op) {
    if (!is_func(top()) || !is_func(next())) return fail(ErrorKind::Parse, "⍢ needs a function on each side", op);
    Token ft = pop(), gt = take();
    const Tok::Func& f = *ft.get_if<Tok::Func>();
    const Tok::Func& g = *gt.get_if<Tok::Func>();
    const Span s = span_join(span_join(ft.span, op), gt.span);
    // The inverse is looked up while parsing, so a g without one fails here and not when the
    // function runs. The result applies g to the arguments, then f, then the inverse: 2 +⍢⍟ 3 adds
    // the logarithms and gives 6.
    RR_TRY(VerbPtr gi, verb::obverse_or_error(g.verb, g.verb->name(), s));
    VerbPtr v = verb::atop(std::move(gi), Verb::make(Verb::Compose{f.verb, g.verb}));
    return push(std::move(v), s, std::max(f.depth, g.depth) + 1);
  }

  // f⍤g is f atop g; f⍤n applies f with the ranks n.
  Result<void> rank(const Tok::Func& f, Span s, Span op) {
    // A function here means atop, not rank, so it is tested before the literal.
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
    // The triple is in the order monadic, left, right. One number serves all three; two are left
    // and right, with the monadic rank equal to the right one, so ⍤1 2 gives {2, 1, 2}; three are
    // taken in the order written.
    switch (v->size()) {
      case 1: r = {(*v)[0], (*v)[0], (*v)[0]}; break;
      case 2: r = {(*v)[1], (*v)[0], (*v)[1]}; break;
      case 3: r = {(*v)[0], (*v)[1], (*v)[2]}; break;
      default: return fail(ErrorKind::Parse, "⍤ rank specification takes 1 to 3 integers", lit.span);
    }
    return push(Verb::make(Verb::Rank{f.verb, ranks_of(r)}), span_join(s, lit.span), f.depth);
  }

  // f⌺w: the window sizes w, a literal of rank 0 or 1.
  Result<void> stencil(const Tok::Func& f, Span s, Span op) {
    if (!is_literal(next())) return fail(ErrorKind::Parse, "⌺ needs a window specification on its right", op);
    Token lit = take();
    // The literal is brought to dense row-major form before its numbers are read, so that they
    // come out in index order.
    const Array a = lit.literal()->densified().to_row_major();
    auto v = a.to_i64_vec();
    if (!v) return fail(ErrorKind::Domain, "a stencil window is whole numbers", lit.span);
    // A scalar or a list gives the window sizes, one for each number: ⌺3 3 yields {3, 3}. A matrix
    // would add a movement row and is refused.
    if (a.rank() >= 2) return fail(Error::not_yet("a stencil with a movement row (f⌺(m⍪w))", lit.span));
    std::vector<int64_t> sizes(v->begin(), v->end());
    return push(Verb::make(Verb::Stencil{f.verb, std::move(sizes)}), span_join(s, lit.span), f.depth);
  }

  // The right operand of @ first (a parenthesised run has folded to one
  // token), then its left operand from the stack.
  Result<void> at(Span op) {
    if (!next()) return fail(ErrorKind::Parse, "@ needs an operand on its right", op);
    // bind has already tried to settle the parentheses, so one still standing here holds something
    // that must be computed.
    if (next()->is(Tok::Kind::LParen)) return fail(Error::not_yet("@ over a computed operand", op));
    Token t = take();
    RR_TRY(auto right, at_operand(t));
    const uint32_t depth = t.depth();
    // (literal) on the left stands for the literal.
    if (top() && top()->is(Tok::Kind::RParen) && stack_.size() >= 3) {
      // close_paren unwraps functions but leaves (1 2) as three tokens. They are replaced here by
      // the literal with the span of its parentheses. The literal is copied before the resize,
      // which destroys the original.
      const size_t close = stack_.size() - 1;
      if (stack_[close - 2].is(Tok::Kind::LParen) && stack_[close - 1].literal()) {
        Token lit = stack_[close - 1];
        lit.span = span_join(stack_[close - 2].span, stack_[close].span);
        stack_.resize(close - 2);
        stack_.push_back(std::move(lit));
      }
    }
    // Looked up only now, because the step above may have replaced the top of the stack.
    const Token* l = top();
    if (!l || !(is_func(l) || is_literal(l))) return fail(ErrorKind::Parse, "@ needs an operand on its left", op);
    Token lt = pop();
    Operand left = is_func(&lt) ? Operand::of_verb(lt.get_if<Tok::Func>()->verb) : Operand::of_value(*lt.literal());
    const Span s = span_join(span_join(lt.span, op), right.second);
    return push(Verb::make(Verb::At{std::move(left), std::move(right.first)}), s, std::max(depth, lt.depth()));
  }

  // f⍥g and f⍛g: functions on both sides.
  Result<void> compose(OpGlyph g, Span op) {
    // Both sides are tested before either is taken, so take() and pop() never run on an empty
    // input or stack.
    if (!is_func(next()) || !is_func(top()))
      return fail(Error::not_yet(std::string(glyph(g)) + " with a value operand", op));
    Token gt = take(), ft = pop();
    const Tok::Func& f = *ft.get_if<Tok::Func>();
    const Tok::Func& h = *gt.get_if<Tok::Func>();
    VerbPtr v = g == OpGlyph::Over ? Verb::make(Verb::Compose{f.verb, h.verb}) : Verb::make(Verb::Before{f.verb, h.verb});
    return push(std::move(v), span_join(span_join(ft.span, op), gt.span), std::max(f.depth, h.depth));
  }

  // One ⍠ setting. A name from a group has its ASCII letters in upper case, so 'io' and 'IO' mean
  // the same; a bare literal is stored under CT.
  struct Option {
    std::string name;
    Array value;
  };

  // The options right of ⍠: one literal (the tolerance), or (name value) groups.
  Result<std::pair<std::vector<Option>, Span>> variant_options(Span op) {
    const char* computed = "a computed variant option (f⍠v with a name or an expression)";
    std::vector<Option> out;
    // A bare number is the tolerance: f⍠0 is read the same way as f⍠('CT' 0).
    if (is_literal(next())) {
      Token lit = take();
      out.push_back(Option{"CT", *lit.literal()});
      return std::pair{std::move(out), lit.span};
    }
    Span last = op;
    // Each ( that directly follows is read as one more group, so several options can be chained,
    // as in f⍠('IO' 0)('CT' 0). A group holds exactly two literals; anything else inside is
    // refused as computed or as malformed.
    while (next() && next()->is(Tok::Kind::LParen)) {
      take();
      std::vector<Array> items;
      while (is_literal(next())) items.push_back(*take().literal());
      if (!next()) return fail(ErrorKind::Parse, "unmatched ( after ⍠", op);
      if (!next()->is(Tok::Kind::RParen)) return fail(Error::not_yet(computed, next()->span));
      const Span close = take().span;
      if (items.size() != 2) return fail(ErrorKind::Parse, "a variant option is a name and a value", close);
      if (items[0].dtype() != DType::Char) return fail(ErrorKind::Parse, "a variant option starts with its name", close);
      std::string name;
      const Array chars = items[0].densified().to_row_major();
      for (char32_t c : chars.data.buf<char32_t>().as_slice())
        j::append_utf8(name, (c >= U'a' && c <= U'z') ? c - U'a' + U'A' : c);
      out.push_back(Option{std::move(name), std::move(items[1])});
      last = close;
    }
    if (out.empty()) return fail(Error::not_yet(computed, next() ? next()->span : op));
    return std::pair{std::move(out), last};
  }

  // Tells whether the index origin matters to a verb. A primitive answers for either valence.
  // Otherwise the search goes on through the node's member u where that is a VerbPtr; a node
  // without one answers no. The check is made at compile time for each node type, so one with no
  // such member needs no case here.
  static bool consults_origin(const Verb& v) {
    if (const verb::Prim* p = v.as_prim()) return p->monad.carries_origin() || p->dyad.carries_origin();
    const VerbPtr* u = nullptr;
    std::visit(
        [&](const auto& k) {
          if constexpr (requires { k.u; })
            if constexpr (std::is_same_v<std::decay_t<decltype(k.u)>, VerbPtr>) u = &k.u;
        },
        v.node);
    return u && *u && consults_origin(**u);
  }

  // f⍠options: each option applied in turn to the function so far.
  Result<void> variant(const Tok::Func& f, Span s, Span op) {
    RR_TRY(auto read, variant_options(op));
    const Span whole = span_join(s, read.second);
    // Each option applies to the result of the one before, so later options see a verb that
    // earlier ones have already changed.
    VerbPtr g = f.verb;
    for (const Option& o : read.first) {
      if (o.name == "CT") {
        auto t = o.value.to_f64_vec();
        if (!t || t->empty()) return fail(ErrorKind::Domain, "a comparison tolerance is a number", whole);
        // A tolerance on a verb that does not use one is an error, so the option is not silently
        // ignored.
        if (!g->uses_tolerance())
          return fail(ErrorKind::Domain,
                      "the comparison tolerance is not an option of " + g->name() + ": it consults none", whole);
        const double tol = (*t)[0];
        // Written as a negated range so that a NaN, for which both comparisons are false, is
        // refused as well. 0 is allowed and 1 is not.
        if (!(tol >= 0 && tol < 1)) return fail(ErrorKind::Domain, "a comparison tolerance lies between 0 and 1", whole);
        g = Verb::make(Verb::Fit{g, tol});
      } else if (o.name == "IO") {
        auto n = o.value.to_i64_vec();
        if (!n || n->empty()) return fail(ErrorKind::Domain, "an index origin is a whole number", whole);
        if ((*n)[0] != 0 && (*n)[0] != 1) return fail(ErrorKind::Domain, "an index origin is 0 or 1", whole);
        // with_origin is called only for a verb that consults the origin. Either test failing
        // gives the same error, that the option does not apply.
        auto r = consults_origin(*g) ? verb::with_origin(*g, (*n)[0]) : std::nullopt;
        if (!r) return fail(ErrorKind::Domain, "the index origin is not an option of " + g->name(), whole);
        g = std::move(*r);
      } else {
        return fail(Error::not_yet("the variant option " + o.name + " (f⍠v)", whole));
      }
    }
    return push(std::move(g), whole, f.depth + 1);
  }

  Result<void> outer(Span op) {
    // ∘. takes nothing from the stack: whatever stands to its left is the derived function's left
    // argument, as in x∘.×y. A bare Reduce is built here, where / and ⌿ build NWise.
    if (!is_func(next())) return fail(ErrorKind::Parse, "∘. needs a function on its right", op);
    Token gt = take();
    const Tok::Func& g = *gt.get_if<Tok::Func>();
    return push(Verb::make(Verb::Reduce{g.verb}), span_join(op, gt.span), g.depth);
  }

  Result<void> jot(Span op) {
    const Token* l = top();
    const Token* r = next();
    // The operand kinds decide the meaning: 2∘+ fixes the left argument, *∘2 the right one, and
    // two functions give Beside.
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
    // Reached only when neither side is a function. The jot is then itself a function between two
    // values, so both neighbours stay where they are.
    stack_.push_back(Token::func(Verb::prim("∘", MonadTag::None, DyadTag::MatrixProduct, {I, I, I}), op));
    return {};
  }

  Result<void> inner(Span op) {
    const Token* l = top();
    const Token* r = next();
    // Tested ahead of the general case so that P.x gets its own message.
    if (l && r && l->is(Tok::Kind::Name) && r->is(Tok::Kind::Name))
      return fail(Error::not_yet("a structured variable (P.x)", op));
    if (!is_func(r) || !is_func(l)) return fail(Error::not_yet(". with a value operand", op));
    Token gt = take(), ft = pop();
    const Tok::Func& f = *ft.get_if<Tok::Func>();
    const Tok::Func& g = *gt.get_if<Tok::Func>();
    // For +.× the + is wrapped in a Reduce, which accounts for the extra level on f's depth.
    VerbPtr v = Verb::make(Verb::InnerProduct{Verb::make(Verb::Reduce{f.verb}), g.verb, true});
    return push(std::move(v), span_join(span_join(ft.span, op), gt.span), std::max(f.depth + 1, g.depth));
  }

  // The left operand of a user operator from the stack: a function, a
  // literal, a name or a parenthesised expression (computed when it reads
  // names); none when there is no usable one.
  Result<std::optional<std::variant<Operand, ValueOperand>>> user_left() {
    using R = std::optional<std::variant<Operand, ValueOperand>>;
    const Token* l = top();
    if (!l) return R{};
    // Handed to bind_user as a side result, since an Operand carries no span. The parenthesised
    // case below widens it to the whole group.
    left_span_ = l->span;
    if (is_func(l)) return R{Operand::of_verb(pop().get_if<Tok::Func>()->verb)};
    if (is_literal(l)) return R{Operand::of_value(*pop().literal())};
    if (const auto* n = l->get_if<Tok::Name>()) {
      const Span sp = l->span;
      // The name is copied out because the pop that follows ends the life of the token l points
      // to.
      std::string name = n->text;
      pop();
      return R{ValueOperand{std::shared_ptr<const ir::Expr>(ir::Expr::make(sp, ir::Expr::Name{std::move(name)})), sp}};
    }
    if (!l->is(Tok::Kind::RParen)) return R{};
    size_t depth = 0, open = stack_.size();
    // Walks back from the token before the ) to its partner. Each inner ) raises the count and
    // each inner ( lowers it, so the ( met at count 0 is the match.
    for (size_t k = stack_.size() - 1; k-- > 0;) {
      if (stack_[k].is(Tok::Kind::RParen)) ++depth;
      else if (stack_[k].is(Tok::Kind::LParen) && depth-- == 0) {
        open = k;
        break;
      }
    }
    // No partner, or nothing between the parentheses, means there is no usable operand.
    if (open == stack_.size() || open + 2 == stack_.size()) return R{};
    const Span parens = span_join(stack_[open].span, stack_.back().span);
    left_span_ = parens;
    Line inner(stack_.begin() + open + 1, stack_.end() - 1);
    stack_.resize(open);
    // The main loop has already bound the operators among these tokens, so they are parsed
    // directly and fold_operators is not called again.
    RR_TRY(ir::ExprPtr e, parse_prepared(inner, parens, rules_));
    ValueOperand v = settle(std::move(e), parens, rules_);
    if (const Array* a = std::get_if<Array>(&v.v)) return R{Operand::of_value(*a)};
    return R{std::move(v)};
  }

  // A user operator over its operands; one computed operand makes the
  // function Deferred, built again at each application.
  Result<void> bind_user(Token opt) {
    const Tok::UserOp u = *opt.get_if<Tok::UserOp>();
    Span s = opt.span;
    uint32_t depth = 1;
    std::optional<Operand> omega;
    std::optional<ValueOperand> computed_omega;
    if (u.dyadic) {
      // A function in parentheses becomes one token here. Arrays are left alone, as
      // take_value_operand reads those.
      RR_CHECK(settle_right_parens(false));
      if (is_func(next())) {
        Token gt = take();
        omega = Operand::of_verb(gt.get_if<Tok::Func>()->verb);
        depth = gt.depth();
        s = span_join(s, gt.span);
      } else {
        RR_TRY(auto v, take_value_operand(in_, i_, rules_));
        if (!v) return fail(ErrorKind::Parse, "⍵⍵ needs an operand on the operator's right", opt.span);
        s = span_join(s, v->span);
        if (const Array* a = std::get_if<Array>(&v->v)) {
          omega = Operand::of_value(*a);
        } else {
          // An empty array holds the place of ⍵⍵ so that the verb below is complete; built_omega
          // puts in the real value when it is known. alpha starts out in the same way for
          // built_alpha.
          omega = Operand::of_value(Array::empty(DType::I64));
          computed_omega = std::move(*v);
        }
      }
    }
    // Read before user_left, which removes the operand from the stack.
    const uint32_t left_depth = top() ? top()->depth() : 1;
    RR_TRY(auto left, user_left());
    if (!left) return fail(ErrorKind::Parse, "⍺⍺ needs an operand on the operator's left", opt.span);
    depth = std::max(depth, left_depth);
    std::optional<ValueOperand> computed_alpha;
    Operand alpha = Operand::of_value(Array::empty(DType::I64));
    s = span_join(s, left_span_);
    if (auto* op = std::get_if<Operand>(&*left)) {
      alpha = std::move(*op);
    } else {
      computed_alpha = std::get<ValueOperand>(std::move(*left));
      s = span_join(s, computed_alpha->span);
    }
    // A Deferred record has room for one operand expression, so two computed ones cannot be
    // expressed.
    if (computed_alpha && computed_omega)
      return fail(Error::not_yet("both operands of an operator computed at once", computed_alpha->span));
    VerbPtr v = Verb::make(Verb::UserDerived{u.def, std::move(alpha), std::move(omega)});
    // The verb made above serves as the template: at each application the builder copies it with
    // the computed operand filled in.
    if (computed_alpha) {
      RR_TRY(v, computed_alpha->derive(std::move(v), built_alpha, "(n {…})", rules_));
    } else if (computed_omega) {
      RR_TRY(v, computed_omega->derive(std::move(v), built_omega, "(n {…})", rules_));
    }
    return push(std::move(v), s, depth);
  }

  // Tokens before i_ have been moved from and must not be read again.
  Line in_;
  size_t i_ = 0;
  Span left_span_;
  // The result so far: operands, derived functions and plain tokens, with no operator left among
  // them.
  Line stack_;
  const ir::Rules& rules_;
  std::vector<size_t> opens_;  // stack positions of the unclosed LParens, innermost last
};

}  // namespace

// A Folder is used for one line only, since run() empties both its input and its stack. The folder
// also calls this for parenthesised operands, each with a folder of its own.
Result<Line> fold_operators(Line line, const ir::Rules& rules) { return Folder(std::move(line), rules).run(); }

// Expects the ( at `open` and its ) as the last token. On success the whole group becomes one Func
// token with the span of the parentheses; in every other case without an error the stack is
// unchanged, and the group is read later as a value expression.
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
  // With trains switched off, only a single function in parentheses is unwrapped.
  if (inside < 2 || !trains) return {};
  // Every tine but the first is a function; the first may be an array.
  for (size_t k = open + 2; k < close; ++k)
    if (!stack[k].is(Tok::Kind::Func)) return {};
  // (+/÷≢) arrives here as three functions, because +/ has been bound already. When train gives
  // none, the parentheses stay.
  RR_TRY(auto t, train(std::span<const Token>(stack.data() + open + 1, inside)));
  if (!t) return {};
  stack.resize(open);
  stack.push_back(Token::func(std::move(t->verb), s, t->depth));
  return {};
}

// Also returns the span, since an Operand has none and the caller needs it for the derived
// function.
Result<std::pair<Operand, Span>> at_operand(const Token& t) {
  if (const Array* a = t.literal()) return std::pair{Operand::of_value(*a), t.span};
  if (const VerbPtr* v = t.func_verb()) return std::pair{Operand::of_verb(*v), t.span};
  return fail(ErrorKind::Parse, "@ needs an operand on its right", t.span);
}

VerbPtr unapplied_op(std::shared_ptr<const verb::OpDef> def, bool dyadic) {
  // Named verbs stand where the operands would be, so an operator without operands can still be
  // held as a verb. A monadic one has no ⍵⍵ at all, not a named one.
  Operand alpha = Operand::of_verb(Verb::make(Verb::Named{"⍺⍺"}));
  std::optional<Operand> omega;
  if (dyadic) omega = Operand::of_verb(Verb::make(Verb::Named{"⍵⍵"}));
  return Verb::make(Verb::UserDerived{std::move(def), std::move(alpha), std::move(omega)});
}

}  // namespace rarare::frontend::apl
