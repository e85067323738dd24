// Trains: hooks, forks, capped forks and noun forks, the names of unknown
// class that become deferred verbs in them, and the deferred builders.
#include <algorithm>

#include "frontend/j/build.h"
#include "frontend/j/spellings.h"
#include "verb/core/env.h"

namespace rarare::frontend::j {

namespace {

using verb::Verb;

// Builds verb fragments out of neighbouring ones: apply_bident joins two, apply_fork joins three,
// and train_of folds a longer list by calling them. Names whose class is unknown pass through
// as_train_part first and come out as deferred verbs. A deferred verb carries an operand
// expression, a template and a build function that makes the real verb from the operand's value,
// or reports why it cannot. Each phrase also gets a depth, checked as it is built.
std::string indirect_words(std::string_view name) {
  return "a verb named by the indirect locative `" + std::string(name) + "`";
}

// Takes over the operand and shares it as const through the record.
VerbPtr deferred(ir::ExprPtr operand, VerbPtr templ, verb::DeferredBuild build, std::string spelling) {
  auto rec = std::make_shared<verb::Deferred>();
  rec->operand = std::shared_ptr<const ir::Expr>(std::move(operand));
  rec->template_ = std::move(templ);
  rec->build = std::move(build);
  rec->spelling = std::move(spelling);
  return Verb::make(Verb::Deferred{std::move(rec)});
}

}  // namespace

// A phrase is one level deeper than its deeper part. A depth equal to kMaxNesting still passes.
Result<uint32_t> derived_depth(uint32_t a, uint32_t b, Span span) {
  uint32_t d = std::max(a, b) + 1;
  if (d > kMaxNesting) return fail(too_deep_verb(span));
  return d;
}

// Fragments that are not names, and names of known class, come back unchanged. A name of unknown
// class is taken to be a verb, with ] as its template.
Result<Frag> as_train_part(Frag f, const Names& names) {
  auto* nm = f.get_if<Frag::Name>();
  if (!nm || !names.unknown_class(nm->name)) return f;
  if (verb::split_indirect(nm->name)) return fail(Error::not_yet(indirect_words(nm->name), nm->span));
  // If the name turns out to hold a noun, built_undefined_name reports the error. Spelling the
  // verb as the bare name is what lets representable in the tacit translation accept it.
  VerbPtr v = deferred(ir::Expr::make(nm->span, ir::Expr::Name{nm->name}), verb_for("]"), built_undefined_name,
                       nm->name);
  return Frag::of_verb(std::move(v), nm->span, 2);
}

Result<Frag> apply_bident(Frag first, Frag second, const Names& names) {
  // The span is taken first, because the fragments are moved from below.
  const Span s = span_of(first.span(), second.span());
  // Next to a verb, an unknown name is assumed to be a verb and forms a hook. Next to anything
  // else it stays a name and is reported as undefined below.
  if (second.as_verb()) {
    RR_TRY(first, as_train_part(std::move(first), names));
  }
  if (auto* nm = first.get_if<Frag::Name>()) {
    if (names.unknown_class(nm->name)) {
      if (verb::split_indirect(nm->name)) return fail(Error::not_yet(indirect_words(nm->name), nm->span));
      return fail(ErrorKind::Value, "undefined name: " + nm->name, nm->span);
    }
  }
  const Frag::Verb* u = first.as_verb();
  const Frag::Verb* v = second.as_verb();
  if (u && v) {
    RR_TRY(uint32_t depth, derived_depth(u->depth, v->depth, s));
    return Frag::of_verb(Verb::make(Verb::Hook{u->verb, v->verb}), s, depth);
  }
  if (auto* c = first.get_if<Frag::Verb>(); c && c->is_cap())
    return fail(ErrorKind::Parse, "`[:` caps a fork; it has no verb of its own", s);
  return fail(ErrorKind::Parse, "syntax error", s);
}

Result<Frag> apply_fork(Frag left, Frag middle, Frag right, const Names& names) {
  const Span s = span_of(span_of(left.span(), middle.span()), right.span());
  RR_TRY(left, as_train_part(std::move(left), names));
  RR_TRY(middle, as_train_part(std::move(middle), names));
  RR_TRY(right, as_train_part(std::move(right), names));
  const Frag::Verb* g = middle.as_verb();
  // Callers must pass verbs, or names that become verbs, in the middle and on the right; anything
  // else is an internal error, not a fault in the sentence.
  if (!g) return fail(ErrorKind::Internal, "expected a verb fragment, got " + middle.debug());
  const Frag::Verb* h = right.as_verb();
  if (!h) return fail(ErrorKind::Internal, "expected a verb fragment, got " + right.debug());
  // Depth of the right two verbs together, which is already the full depth when the left part is a
  // cap or a known noun.
  RR_TRY(uint32_t gh, derived_depth(g->depth, h->depth, s));

  if (auto* f = left.get_if<Frag::Verb>()) {
    if (f->is_cap()) return Frag::of_verb(Verb::make(Verb::Atop{g->verb, h->verb, verb::AtopKind::Cap}), s, gh);
    // gh - 1 is the deeper of g and h, so the fork ends one above the deepest of its three parts:
    // depths 3, 1 and 2 give gh = 3 and a fork of depth 4.
    RR_TRY(uint32_t depth, derived_depth(f->depth, gh - 1, s));
    return Frag::of_verb(Verb::make(Verb::Fork{f->verb, g->verb, h->verb}), s, depth);
  }
  // Names of unknown class have become verbs by now, so a name left here must be a noun.
  if (auto* nm = left.get_if<Frag::Name>(); nm && !names.is_noun(nm->name))
    return fail(ErrorKind::Value, "undefined name: " + nm->name, nm->span);
  if (auto n = noun_in_scope(left, names))
    return Frag::of_verb(Verb::make(Verb::NounFork{std::move(*n), g->verb, h->verb}), s, gh);
  // The noun's value is not known yet, so the fork is deferred. The 0 in the template is never
  // used: built_noun_fork puts the operand's value in its place. The deferral counts as one more
  // level.
  if (ir::ExprPtr e = noun_expr(left)) {
    VerbPtr templ = Verb::make(Verb::NounFork{Array::scalar_i64(0), g->verb, h->verb});
    std::string spelling = "n " + g->verb->name() + " " + h->verb->name();
    RR_TRY(uint32_t depth, derived_depth(gh, 0, s));
    return Frag::of_verb(deferred(std::move(e), std::move(templ), built_noun_fork, std::move(spelling)), s, depth);
  }
  return fail(Error::not_yet("noun forks over a non-literal noun", s));
}

Result<Frag> train_of(std::vector<VerbPtr> verbs, Span span) {
  if (verbs.empty()) return fail(ErrorKind::Internal, "a train needs at least one verb");
  const Names fresh = Names::defaults();
  std::vector<Frag> frags;
  frags.reserve(verbs.size());
  for (VerbPtr& v : verbs) frags.push_back(Frag::of_verb(std::move(v), span));
  // Groups from the right, as J does, and removes two fragments per round: a b c d e becomes a b
  // (c d e), and four verbs become the hook a (b c d). Two or three are left for the last step.
  while (frags.size() > 3) {
    Frag h = std::move(frags.back());
    frags.pop_back();
    Frag g = std::move(frags.back());
    frags.pop_back();
    Frag f = std::move(frags.back());
    frags.pop_back();
    RR_TRY(Frag fork, apply_fork(std::move(f), std::move(g), std::move(h), fresh));
    frags.push_back(std::move(fork));
  }
  if (frags.size() == 1) return std::move(frags[0]);
  if (frags.size() == 2) return apply_bident(std::move(frags[0]), std::move(frags[1]), fresh);
  return apply_fork(std::move(frags[0]), std::move(frags[1]), std::move(frags[2]), fresh);
}

// Called when the name's operand gave a noun value, so it fails whatever that value is.
Result<VerbPtr> built_undefined_name(const VerbPtr&, const Array&, Span span, const ir::Rules&) {
  return fail(Error::not_yet("a train over a name that held a noun where it was written", span));
}

// Keeps the template's two verbs and replaces its noun.
Result<VerbPtr> built_noun_fork(const VerbPtr& templ, const Array& value, Span, const ir::Rules&) {
  auto* nf = templ ? templ->get_if<Verb::NounFork>() : nullptr;
  if (!nf) return fail(ErrorKind::Internal, "a noun fork's template is not one");
  return Verb::make(Verb::NounFork{value, nf->g, nf->h});
}

Result<VerbPtr> built_locative(const VerbPtr&, const Array&, Span, const ir::Rules&) {
  return fail(ErrorKind::Internal, "a locative verb is chosen by its locale, not built");
}

// The choices must not be empty, because the first one is read as the template.
VerbPtr deferred_locative(std::string_view name, std::string_view variable, Span span,
                          std::unordered_map<std::string, VerbPtr> choices) {
  auto rec = std::make_shared<verb::Deferred>();
  rec->operand = std::shared_ptr<const ir::Expr>(ir::Expr::make(span, ir::Expr::Name{std::string(variable)}));
  // Copied before the map is moved into the record below. The map has no order, so which choice
  // serves as template is arbitrary.
  rec->template_ = choices.begin()->second;
  rec->build = built_locative;
  rec->spelling = std::string(name);
  rec->choices = std::move(choices);
  return Verb::make(Verb::Deferred{std::move(rec)});
}

}  // namespace rarare::frontend::j
