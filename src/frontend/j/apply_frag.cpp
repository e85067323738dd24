// Fragment application: monads, dyads, assignments and parentheses, and
// the readers of noun operands (as expressions, or as values fixed at
// parse time).
#include <algorithm>

#include "frontend/j/build.h"
#include "frontend/j/lexer.h"
#include "frontend/j/spellings.h"
#include "frontend/j/unicode_class.h"
#include "ir/eval.h"

namespace rarare::frontend::j {

namespace {

Unexpected internal(std::string_view what, const Frag& f) {
  return fail(ErrorKind::Internal, std::string(what) + f.debug());
}

// Noun fragments carry their depth; a name, like any other fragment, counts as a single level.
uint32_t depth_of(const Frag& f) {
  if (auto* n = f.get_if<Frag::Noun>()) return n->depth;
  return 1;
}

// The words of a text, cut at runs of Unicode white space.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string cur;
  for (size_t p = 0; p < text.size();) {
    // next_char moves p past one whole character, so the bytes from `at` to p are copied together
    // and a multi-byte letter is never split.
    size_t at = p;
    char32_t c = next_char(text, p);
    if (is_white_space(c)) {
      if (!cur.empty()) words.push_back(std::move(cur));
      // Needed after the move, which leaves the string valid but with unspecified contents.
      cur.clear();
    } else {
      cur.append(text.substr(at, p - at));
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

// The literal list of names a target stands for, when it is one.
const Array* name_list_literal(const Frag& target) {
  // A scalar is accepted as well as a vector, so a one-letter target works; a character table is
  // not a list of names.
  const Array* c = target.literal();
  if (!c || c->dtype() != DType::Char || c->rank() > 1) return nullptr;
  return c;
}

}  // namespace

// Built on first use and then shared. Folding takes no rules from its callers, so a constant folds
// the same way whatever rules the sentence itself will run under.
const verb::EvalCfg& fold_settings() {
  static const verb::EvalCfg cfg = [] {
    ir::Rules rules = ir::Rules::defaults();
    rules.extensions = Extensions{};
    return verb::EvalCfg::for_fold(rules);
  }();
  return cfg;
}

// A constant is returned without evaluation, and an expression that is not closed is left for run
// time.
std::optional<Array> fold_expr(const ir::Expr& e) {
  if (auto* c = e.get_if<ir::Expr::Const>()) return c->value;
  if (!ir::fold_const_closed(e)) return std::nullopt;
  return ir::fold_const(e, fold_settings());
}

// Consumes the fragment and moves its expression out; noun_expr is the variant that copies and
// leaves the fragment usable.
Result<ir::ExprPtr> as_noun(Frag f) {
  if (auto* n = f.get_if<Frag::Noun>()) return std::move(n->expr);
  if (auto* nm = f.get_if<Frag::Name>()) return ir::Expr::make(nm->span, ir::Expr::Name{std::move(nm->name)});
  return internal("expected a noun fragment, got ", f);
}

Result<Frag::Verb> as_applied_verb(Frag f) {
  if (auto* v = f.as_verb()) return *v;
  return internal("expected a verb fragment, got ", f);
}

std::optional<Array> noun_value(const Frag& f) {
  auto* n = f.get_if<Frag::Noun>();
  if (!n || !n->expr) return std::nullopt;
  return fold_expr(*n->expr);
}

// For a name the answer comes only from the recorded constants, and a name without one gives none.
std::optional<Array> noun_in_scope(const Frag& f, const Names& names) {
  if (auto* nm = f.get_if<Frag::Name>()) return names.const_named(nm->name);
  return noun_value(f);
}

ir::ExprPtr noun_expr(const Frag& f) {
  if (auto* n = f.get_if<Frag::Noun>()) return n->expr ? n->expr->clone() : nullptr;
  if (auto* nm = f.get_if<Frag::Name>()) return ir::Expr::make(nm->span, ir::Expr::Name{nm->name});
  return nullptr;
}

Result<Frag> monad(Frag verb, Frag noun) {
  RR_TRY(Frag::Verb v, as_applied_verb(std::move(verb)));
  // Read before the noun is moved away on the next line. The new node is one level deeper than its
  // operand.
  uint32_t depth = depth_of(noun) + 1;
  RR_TRY(ir::ExprPtr y, as_noun(std::move(noun)));
  Span s = span_of(v.span, y->span);
  return Frag::noun(ir::Expr::make(s, ir::Expr::Monad{std::move(v.verb), std::move(y)}), depth);
}

Result<Frag> dyad(Frag left, Frag verb, Frag right) {
  // Both depths are read before the operands are moved. Operands at depths 1 and 3 give a noun at
  // depth 4.
  uint32_t depth = std::max(depth_of(left), depth_of(right)) + 1;
  RR_TRY(ir::ExprPtr x, as_noun(std::move(left)));
  RR_TRY(Frag::Verb v, as_applied_verb(std::move(verb)));
  RR_TRY(ir::ExprPtr y, as_noun(std::move(right)));
  Span s = span_of(span_of(x->span, v.span), y->span);
  return Frag::noun(ir::Expr::make(s, ir::Expr::Dyad{std::move(v.verb), std::move(x), std::move(y)}), depth);
}

// The kind of the target picks the path: a literal text is a list of names, another noun is
// refused, and a plain name takes any class of value. Nouns yield an assignment expression that is
// itself a noun, while verbs and modifiers yield definition fragments.
Result<Frag> assignment(Frag target, Frag copula, Frag value, const Names& names) {
  const ir::Scope scope = copula.kind() == Frag::Kind::AssignGlobal ? ir::Scope::Global : ir::Scope::Local;
  // Taken now, because target and value are moved from further down.
  const Span whole = span_of(target.span(), value.span());

  if (const Array* lit = name_list_literal(target)) {
    const Span lit_span = target.span();
    // The characters are laid out in row-major order first, so that the flat read below sees the
    // text in sequence.
    Array chars = lit->to_row_major();
    std::vector<std::string> words =
        words_of(text_of_chars(chars.elems<char32_t>(), names.bytes_literals));
    if (words.empty()) return fail(ErrorKind::Parse, "this assignment names nothing", lit_span);
    // Every word is checked before anything is built, so one bad name rejects the whole
    // assignment. A word for which verb_for finds a verb cannot be assigned either.
    for (const std::string& w : words)
      if (!is_well_formed_name(w) || verb_for(w)) return fail(ErrorKind::Parse, "ill-formed name: " + w, lit_span);
    if (value.kind() == Frag::Kind::Verb || value.kind() == Frag::Kind::Adverb || value.kind() == Frag::Kind::Conj)
      return fail(ErrorKind::Domain, "a list of names is given a noun, not a verb or a modifier", whole);
    if (!value.is_noun_like()) return internal("cannot assign ", value);
    uint32_t depth = depth_of(value) + 1;
    RR_TRY(ir::ExprPtr v, as_noun(std::move(value)));
    // A text holding one name assigns the whole value to it, as a plain name would; only two or
    // more names make an AssignMany.
    if (words.size() == 1)
      return Frag::noun(ir::Expr::make(whole, ir::Expr::Assign{std::move(words[0]), std::move(v), scope}), depth);
    return Frag::noun(
        ir::Expr::make(whole, ir::Expr::AssignMany{std::move(words), std::move(v), scope, true}), depth);
  }
  if (target.kind() == Frag::Kind::Noun)
    return fail(Error::not_yet("assignment to a value that is not a literal list of names", whole));
  auto* name = target.get_if<Frag::Name>();
  if (!name) return internal("expected an assignment target, got ", target);

  if (auto* v = value.get_if<Frag::Verb>()) {
    if (v->is_cap()) return fail(Error::not_yet("assigning [: on its own", whole));
    return Frag{Frag::VerbDef{std::move(name->name), std::move(v->verb), whole, v->depth}};
  }
  // The flag in ModDef tells the two modifier classes apart: false for an adverb, true for a
  // conjunction.
  if (auto* a = value.get_if<Frag::Adverb>())
    return Frag{Frag::ModDef{std::move(name->name), false, std::move(a->mod), whole}};
  if (auto* c = value.get_if<Frag::Conj>())
    return Frag{Frag::ModDef{std::move(name->name), true, std::move(c->mod), whole}};
  if (value.is_noun_like()) {
    uint32_t depth = depth_of(value) + 1;
    RR_TRY(ir::ExprPtr v, as_noun(std::move(value)));
    return Frag::noun(ir::Expr::make(whole, ir::Expr::Assign{std::move(name->name), std::move(v), scope}), depth);
  }
  return internal("cannot assign ", value);
}

// Parentheses leave no node behind; the inner fragment only has its span widened to include them,
// so later errors point at the whole group.
Result<Frag> parens(Frag open, Frag inner, Frag close) {
  Span s = span_of(span_of(open.span(), inner.span()), close.span());
  return respan(std::move(inner), s);
}

}  // namespace rarare::frontend::j
