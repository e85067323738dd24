// Tacit translation: the one sentence of a 13 : definition rewritten,
// bottom up, into a verb of the selectors [ and ], the sentence's verbs,
// forks, noun forks, capped forks and swapped verbs. A part without a tacit
// form gives nothing, and the explicit verb is built instead.
#include "frontend/j/build.h"
#include "frontend/j/definitions.h"
#include "frontend/j/spellings.h"
#include "ir/eval.h"
#include "verb/core/env.h"

namespace rarare::frontend::j {

namespace {

using verb::Verb;

// Turns an expression tree into a verb by recursion: translate_tacit gives each part back as a
// Tacit holding either a verb or a noun. A part that reads no argument must come down to a noun, x
// and y become selectors, and join_tacit combines the two sides of a dyad. A part that fails makes
// the parts around it fail, so no half-translated verb comes out. The representability checks do
// not reject a translation; they only help join_tacit choose which side of a fork goes first.
bool is_prim(const VerbPtr& v, std::string_view spelling) {
  const verb::Prim* p = v ? v->as_prim() : nullptr;
  return p && p->name == spelling;
}

bool representable(const Verb& v);

// Takes pointers so that the list does not copy the verbs. A null part counts as having no
// representation.
bool all_representable(std::initializer_list<const VerbPtr*> subs) {
  for (const VerbPtr* u : subs)
    if (!*u || !representable(**u)) return false;
  return true;
}

// An empty list passes, since nothing in it fails.
bool list_representable(const std::vector<VerbPtr>& list) {
  for (const VerbPtr& u : list)
    if (!u || !representable(*u)) return false;
  return true;
}

// Whether the verb has an atomic representation: the kinds and forms that
// have none, and every kind whose parts all have one.
bool representable(const Verb& v) {
  using K = verb::VerbKind;
  switch (v.kind()) {
    case K::Prim: return v.as_prim()->name != "b.";
    case K::Constant:
    case K::Amend:
    case K::ShiftFill:
    case K::Hypergeometric:
    case K::SelfRef: return true;
    case K::NWise:
    case K::Choose:
    case K::Before:
    case K::UserDerived:
    case K::KeyPairs:
    case K::PowerUntil:
    case K::AlongAxis:
    case K::Named:
    case K::FoldStop:
    case K::Beside:
    case K::At:
    case K::Stencil:
    case K::BoundAxis: return false;
    case K::Explicit: {
      const auto& d = v.get_if<Verb::Explicit>()->def;
      // An explicit definition counts only if its representation was recorded with it.
      return d && d->rep.has_value();
    }
    case K::Windowed:
      if (v.get_if<Verb::Windowed>()->kind == verb::WindowKind::Scan) return false;
      return all_representable({&v.get_if<Verb::Windowed>()->u});
    case K::Each:
      if (v.get_if<Verb::Each>()->mode != verb::EncloseMode::Always) return false;
      return all_representable({&v.get_if<Verb::Each>()->u});
    case K::InnerProduct: {
      const auto* k = v.get_if<Verb::InnerProduct>();
      return !k->apl && all_representable({&k->u, &k->v});
    }
    // Accepts a deferred verb that merely stands for a plain name, as as_train_part makes it: the
    // operand is a name node and the spelling is that same name. A deferred noun fork fails, being
    // spelled like n + -, and a locative fails because it has choices.
    case K::Deferred: {
      const auto& r = v.get_if<Verb::Deferred>()->record;
      if (!r || !r->choices.empty() || !r->operand || !verb::is_name(r->spelling)) return false;
      const auto* n = r->operand->get_if<ir::Expr::Name>();
      return n && n->name == r->spelling;
    }
    case K::Rank: {
      const auto* k = v.get_if<Verb::Rank>();
      // Ranks may come from a verb, in which case that verb needs a representation as well.
      return all_representable({&k->u}) && (!k->ranks.from || representable(*k->ranks.from));
    }
    default: break;
  }
  // The remaining kinds are told apart by the names of their fields. Larger shapes must be tested
  // first: a fork also has g and h, so the two-field test placed earlier would leave f unchecked.
  // A new kind with such fields is accepted here unless the switch above rejects it.
  return std::visit(
      [](const auto& k) -> bool {
        using T = std::decay_t<decltype(k)>;
        if constexpr (requires { k.f; k.g; k.h; }) return all_representable({&k.f, &k.g, &k.h});
        else if constexpr (requires { k.g; k.h; }) return all_representable({&k.g, &k.h});
        else if constexpr (requires { k.f; k.g; }) return all_representable({&k.f, &k.g});
        else if constexpr (requires { k.u; k.v; }) return all_representable({&k.u, &k.v});
        else if constexpr (requires { k.u; }) return all_representable({&k.u});
        else if constexpr (requires { k.v; }) return all_representable({&k.v});
        else if constexpr (std::is_same_v<T, Verb::Agenda>)
          return list_representable(k.gerund) && all_representable({&k.selector});
        else if constexpr (requires { k.verbs; }) return list_representable(k.verbs);
        else return false;
      },
      v.node);
}

// Whether the verb's atomic representation is a train: a fork, noun fork,
// hook or capped fork whose parts all have one, also through a rank that
// adds nothing and a gerund of one verb.
bool is_train(const VerbPtr& v) {
  // The verb must not be null. Kinds that wrap another verb test it for null before recursing.
  switch (v->kind()) {
    case verb::VerbKind::Fork:
    case verb::VerbKind::NounFork:
    case verb::VerbKind::Hook: return representable(*v);
    case verb::VerbKind::Atop:
      return v->get_if<Verb::Atop>()->kind == verb::AtopKind::Cap && representable(*v);
    case verb::VerbKind::Rank: {
      // A rank over a train that adds nothing is written as the train itself.
      const auto* k = v->get_if<Verb::Rank>();
      // Adds nothing means that the ranks are fixed and equal to those the inner verb already has.
      return !k->ranks.from && k->u && k->ranks.r == k->u->ranks() && is_train(k->u);
    }
    case verb::VerbKind::Cycle: {
      const auto& verbs = v->get_if<Verb::Cycle>()->verbs;
      return verbs.size() == 1 && verbs[0] && is_train(verbs[0]);
    }
    default: return false;
  }
}

VerbPtr fork(VerbPtr f, VerbPtr g, VerbPtr h) { return Verb::make(Verb::Fork{std::move(f), std::move(g), std::move(h)}); }

}  // namespace

// Gives a verb w for which x w y equals y u x. This holds for two arguments only: + is returned as
// it is, yet monadic + and +~ differ, so the result must not be used with one argument.
VerbPtr flip(const VerbPtr& u) {
  if (const verb::Prim* p = u->as_prim()) {
    static constexpr std::string_view kSymmetric[] = {"+", "*", "=", "<.", ">.", "~:", "+.", "*.", "+:", "*:", "-:"};
    for (std::string_view s : kSymmetric)
      if (p->name == s) return u;
    // Comparisons turn into their mirror image: y < x is x > y.
    static constexpr std::pair<std::string_view, std::string_view> kMirror[] = {
        {"<", ">"}, {">", "<"}, {"<:", ">:"}, {">:", "<:"}};
    for (auto [from, to] : kMirror)
      if (p->name == from)
        if (VerbPtr m = verb_for(to)) return m;
  }
  // Anything else is wrapped: 3 -~ 10 is 10 - 3, or 7.
  return Verb::make(Verb::Commute{u});
}

std::optional<VerbPtr> join_tacit(const Tacit& left, const VerbPtr& u, const Tacit& right, bool dyadic) {
  // A side without a verb must hold a noun, since it is dereferenced below. Two nouns leave no
  // argument to read, so there is no verb to build.
  if (!left.verb && !right.verb) return std::nullopt;
  if (!left.verb) return Verb::make(Verb::NounFork{*left.noun, u, right.verb});
  // A noun fork takes its noun on the left, so the verb is swapped: y - 3 becomes 3 -~ ], which
  // for y = 10 gives 7.
  if (!right.verb) return Verb::make(Verb::NounFork{*right.noun, flip(u), left.verb});
  const VerbPtr& l = left.verb;
  const VerbPtr& r = right.verb;
  if (is_prim(l, "]")) {
    if (is_prim(r, "[")) return flip(u);
    // Here y u y becomes u~. flip would not do, since it returns * unchanged and monadic * is
    // signum. With two arguments u~ would bring in x, so that case goes on to the fork.
    if (is_prim(r, "]") && !dyadic) return Verb::make(Verb::Commute{u});
  }
  if (is_prim(l, "[") && is_prim(r, "]")) return u;
  // Puts a train on the right, where a fork can be written without parentheses, and swaps the verb
  // to make up for it. For y in a one-argument definition, (y - 1) * y becomes ] * (1 -~ ]); with
  // y = 5 that is 5 * 4, or 20.
  if (is_train(l) && !is_train(r)) return fork(r, flip(u), l);
  return fork(l, u, r);
}

std::optional<Tacit> translate_tacit(const ir::Expr& e0, bool dyadic) {
  const ir::Expr* e = &e0;
  // Strips outer assignments whose value reads an argument, keeping the value and dropping the
  // name.
  while (auto* a = e->get_if<ir::Expr::Assign>()) {
    if (!a->value || !reads_args(*a->value)) break;
    e = a->value.get();
  }
  // Such a part is the same on each call, so it is taken as a noun now; if it cannot be folded,
  // translation stops.
  if (!reads_args(*e)) {
    if (auto* c = e->get_if<ir::Expr::Const>()) return Tacit{nullptr, c->value};
    if (auto v = fold_expr(*e)) return Tacit{nullptr, std::move(*v)};
    return std::nullopt;
  }
  if (auto* n = e->get_if<ir::Expr::Name>()) {
    if (n->name == "x") return Tacit{verb_for("["), std::nullopt};
    if (n->name == "y") return Tacit{verb_for("]"), std::nullopt};
    // Any other name inside a part that reads arguments has no selector.
    return std::nullopt;
  }
  if (auto* m = e->get_if<ir::Expr::Monad>()) {
    if (!m->y || !m->verb) return std::nullopt;
    auto t = translate_tacit(*m->y, dyadic);
    if (!t || !t->verb) return std::nullopt;
    // With one argument, a verb applied straight to y is that verb itself. With two, # y must
    // still ignore x, so it becomes [: # ].
    if (!dyadic && is_prim(t->verb, "]")) return Tacit{m->verb, std::nullopt};
    return Tacit{Verb::make(Verb::Atop{m->verb, t->verb, verb::AtopKind::Cap}), std::nullopt};
  }
  if (auto* d = e->get_if<ir::Expr::Dyad>()) {
    if (!d->x || !d->y || !d->verb) return std::nullopt;
    auto l = translate_tacit(*d->x, dyadic);
    if (!l) return std::nullopt;
    auto r = translate_tacit(*d->y, dyadic);
    if (!r) return std::nullopt;
    auto v = join_tacit(*l, d->verb, *r, dyadic);
    if (!v) return std::nullopt;
    return Tacit{std::move(*v), std::nullopt};
  }
  return std::nullopt;
}

}  // namespace rarare::frontend::j
