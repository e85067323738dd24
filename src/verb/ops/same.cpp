// Structural equality of verb trees: kinds, codes, ranks, modes and nouns, walked with a stack of pairs.
#include <vector>

#include "verb/ops/ops.h"
#include "verb/ops/visit.h"

namespace rarare::verb {

namespace {

using Pairs = std::vector<std::pair<const Verb*, const Verb*>>;

// Returns false only when exactly one side is null. Two nulls count as equal and leave nothing to
// check. A true result means "no difference seen yet": a pair of distinct sub-verbs is only queued
// here, and same_verb compares it later.
bool push(Pairs& work, const VerbPtr& a, const VerbPtr& b) {
  if (!a || !b) return !a && !b;
  // One node shared by both trees is taken as equal to itself and its whole subtree is skipped.
  // The stack holds raw pointers that own nothing, so both trees must stay alive and unchanged
  // during the walk.
  if (a != b) work.emplace_back(a.get(), b.get());
  return true;
}

// Position matters: the same verbs in another order are different lists. Two empty lists are equal
// and queue nothing.
bool push_list(Pairs& work, const std::vector<VerbPtr>& a, const std::vector<VerbPtr>& b) {
  // The lengths are compared first because the loop indexes b by a's length. With 3 verbs against
  // 2, b[2] would be read past the end.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!push(work, a[i], b[i])) return false;
  return true;
}

bool same_ranks(const Ranks& a, const Ranks& b) { return a.r == b.r; }

// A noun operand is settled at once, while a verb operand is only queued, so true is final for
// nouns and provisional for verbs.
bool same_operand(Pairs& work, const Operand& a, const Operand& b) {
  // The accessor used on b is picked by what a holds, so both must be of the same sort before
  // either is read.
  if (a.is_func() != b.is_func()) return false;
  return a.is_func() ? push(work, a.func(), b.func()) : a.value() == b.value();
}

// Powers are compared whole here, with nothing queued.
bool same_power(const Power& a, const Power& b) {
  // The index check must come first, since std::get on b throws when b holds another alternative.
  // Times with n = 2 against Inverse with n = 2 stops here; Times 2 against Times 3 passes and
  // fails on n. For the alternatives without data, an equal index is the whole answer.
  if (a.index() != b.index()) return false;
  return std::visit(Overload{
                        [&](const power::Times& t) { return t.n == std::get<power::Times>(b).n; },
                        [&](const power::Converge&) { return true; },
                        [&](const power::Each& t) { return t.counts == std::get<power::Each>(b).counts; },
                        [&](const power::Trace& t) { return t.n == std::get<power::Trace>(b).n; },
                        [&](const power::ConvergeTrace&) { return true; },
                        [&](const power::Inverse& t) { return t.n == std::get<power::Inverse>(b).n; },
                    },
                    a);
}

// The fields of one pair of nodes of the same kind; sub-verbs go on the stack.
bool same_node(Pairs& w, const Verb& x, const Verb& y) {
  // The visit dispatches on x alone, and each lambda dereferences the matching alternative of y
  // without a null test, so the caller must have compared the kinds first. There is no catch-all
  // lambda: a new node alternative needs its own entry here, listing each field that makes two
  // verbs differ.
  return std::visit(
      Overload{
          [&](const Prim& a) { return a == *y.as_prim(); },
          [&](const Verb::Constant& a) { return a.noun == y.get_if<Verb::Constant>()->noun; },
          [&](const Verb::Rank& a) {
            auto& b = *y.get_if<Verb::Rank>();
            // Here and below, fields held in the node are compared before any sub-verb is queued,
            // so a mismatch ends the walk without extra pushes.
            return same_ranks(a.ranks, b.ranks) && push(w, a.u, b.u);
          },
          [&](const Verb::Reduce& a) { return push(w, a.u, y.get_if<Verb::Reduce>()->u); },
          [&](const Verb::NWise& a) { return push(w, a.u, y.get_if<Verb::NWise>()->u); },
          [&](const Verb::Windowed& a) {
            auto& b = *y.get_if<Verb::Windowed>();
            // This kind is a field inside the node, apart from the node kind that same_verb has
            // already matched, so it needs its own test.
            return a.kind == b.kind && push(w, a.u, b.u);
          },
          [&](const Verb::Commute& a) { return push(w, a.u, y.get_if<Verb::Commute>()->u); },
          [&](const Verb::PowerN& a) {
            auto& b = *y.get_if<Verb::PowerN>();
            return same_power(a.power, b.power) && push(w, a.u, b.u);
          },
          [&](const Verb::Fork& a) {
            auto& b = *y.get_if<Verb::Fork>();
            // The stack is last in, first out, so h is examined first, then g, then f. The order
            // cannot change the answer, because all three pairs have to match.
            return push(w, a.f, b.f) && push(w, a.g, b.g) && push(w, a.h, b.h);
          },
          [&](const Verb::NounFork& a) {
            auto& b = *y.get_if<Verb::NounFork>();
            return a.n == b.n && push(w, a.g, b.g) && push(w, a.h, b.h);
          },
          [&](const Verb::Hook& a) {
            auto& b = *y.get_if<Verb::Hook>();
            return push(w, a.f, b.f) && push(w, a.g, b.g);
          },
          [&](const Verb::Atop& a) {
            auto& b = *y.get_if<Verb::Atop>();
            return a.kind == b.kind && push(w, a.u, b.u) && push(w, a.v, b.v);
          },
          [&](const Verb::Compose& a) {
            auto& b = *y.get_if<Verb::Compose>();
            return push(w, a.u, b.u) && push(w, a.v, b.v);
          },
          [&](const Verb::BondLeft& a) {
            auto& b = *y.get_if<Verb::BondLeft>();
            return a.n == b.n && push(w, a.v, b.v);
          },
          [&](const Verb::BondRight& a) {
            auto& b = *y.get_if<Verb::BondRight>();
            return a.n == b.n && push(w, a.u, b.u);
          },
          [&](const Verb::Each& a) {
            auto& b = *y.get_if<Verb::Each>();
            return a.mode == b.mode && push(w, a.u, b.u);
          },
          [&](const Verb::UnderRavel& a) { return push(w, a.u, y.get_if<Verb::UnderRavel>()->u); },
          [&](const Verb::Fit& a) {
            auto& b = *y.get_if<Verb::Fit>();
            return a.tol == b.tol && push(w, a.u, b.u);
          },
          [&](const Verb::Fill& a) {
            auto& b = *y.get_if<Verb::Fill>();
            return a.fill == b.fill && push(w, a.u, b.u);
          },
          [&](const Verb::Amend& a) { return a.m == y.get_if<Verb::Amend>()->m; },
          [&](const Verb::Choose& a) { return a.m == y.get_if<Verb::Choose>()->m; },
          [&](const Verb::AmendVerb& a) { return push(w, a.u, y.get_if<Verb::AmendVerb>()->u); },
          [&](const Verb::AmendGerund& a) { return push_list(w, a.verbs, y.get_if<Verb::AmendGerund>()->verbs); },
          [&](const Verb::ShiftFill& a) { return a.fill == y.get_if<Verb::ShiftFill>()->fill; },
          [&](const Verb::Memo& a) {
            auto& b = *y.get_if<Verb::Memo>();
            return a.table == b.table && push(w, a.u, b.u);
          },
          [&](const Verb::Level& a) {
            auto& b = *y.get_if<Verb::Level>();
            return a.spread == b.spread && same_ranks(a.levels, b.levels) && push(w, a.u, b.u);
          },
          [&](const Verb::Characteristics& a) { return push(w, a.u, y.get_if<Verb::Characteristics>()->u); },
          [&](const Verb::Before& a) {
            auto& b = *y.get_if<Verb::Before>();
            return push(w, a.f, b.f) && push(w, a.g, b.g);
          },
          [&](const Verb::UserDerived& a) {
            auto& b = *y.get_if<Verb::UserDerived>();
            // Presence of omega must agree before the next line, which tests only a.omega and then
            // dereferences both. With omega set in a and absent in b, the result is false here.
            if (a.def != b.def || a.omega.has_value() != b.omega.has_value()) return false;
            return same_operand(w, a.alpha, b.alpha) && (!a.omega || same_operand(w, *a.omega, *b.omega));
          },
          [&](const Verb::KeyPairs& a) { return push(w, a.u, y.get_if<Verb::KeyPairs>()->u); },
          [&](const Verb::Key& a) { return push(w, a.u, y.get_if<Verb::Key>()->u); },
          [&](const Verb::Cut& a) {
            auto& b = *y.get_if<Verb::Cut>();
            return a.kind == b.kind && push(w, a.u, b.u);
          },
          [&](const Verb::PowerV& a) {
            auto& b = *y.get_if<Verb::PowerV>();
            return push(w, a.u, b.u) && push(w, a.v, b.v);
          },
          [&](const Verb::PowerUntil& a) {
            auto& b = *y.get_if<Verb::PowerUntil>();
            return push(w, a.f, b.f) && push(w, a.g, b.g);
          },
          [&](const Verb::AlongAxis& a) {
            auto& b = *y.get_if<Verb::AlongAxis>();
            // Equal axis text is not enough: the two specs must also have the same index.
            return a.axis.text() == b.axis.text() && a.axis.spec.index() == b.axis.spec.index() && push(w, a.u, b.u);
          },
          [&](const Verb::Explicit& a) { return a.def == y.get_if<Verb::Explicit>()->def; },
          [&](const Verb::SelfRef&) { return true; },
          [&](const Verb::Named& a) { return a.name == y.get_if<Verb::Named>()->name; },
          [&](const Verb::Ambivalent& a) {
            auto& b = *y.get_if<Verb::Ambivalent>();
            return push(w, a.u, b.u) && push(w, a.v, b.v);
          },
          [&](const Verb::WithObverse& a) {
            auto& b = *y.get_if<Verb::WithObverse>();
            return push(w, a.u, b.u) && push(w, a.v, b.v);
          },
          [&](const Verb::Agenda& a) {
            auto& b = *y.get_if<Verb::Agenda>();
            // If the selectors fail after the gerund has been queued, the leftover pairs do no
            // harm, as same_verb returns at once and drops the stack.
            return push_list(w, a.gerund, b.gerund) && push(w, a.selector, b.selector);
          },
          [&](const Verb::Adverse& a) {
            auto& b = *y.get_if<Verb::Adverse>();
            return push(w, a.u, b.u) && push(w, a.v, b.v);
          },
          [&](const Verb::Hypergeometric& a) {
            auto& b = *y.get_if<Verb::Hypergeometric>();
            // A leaf: nothing is queued, so these two fields decide the pair.
            return a.num == b.num && a.den == b.den;
          },
          [&](const Verb::Fold& a) {
            auto& b = *y.get_if<Verb::Fold>();
            return a.multiple == b.multiple && a.reverse == b.reverse && push(w, a.u, b.u) && push(w, a.v, b.v);
          },
          [&](const Verb::FoldStop& a) {
            auto& b = *y.get_if<Verb::FoldStop>();
            return a.control == b.control && push(w, a.cond, b.cond);
          },
          [&](const Verb::Beside& a) {
            auto& b = *y.get_if<Verb::Beside>();
            return push(w, a.f, b.f) && push(w, a.g, b.g);
          },
          [&](const Verb::At& a) {
            auto& b = *y.get_if<Verb::At>();
            // Either side may be a noun or a verb, so this queues from zero to two pairs.
            return same_operand(w, a.left, b.left) && same_operand(w, a.right, b.right);
          },
          [&](const Verb::Stencil& a) {
            auto& b = *y.get_if<Verb::Stencil>();
            return a.sizes == b.sizes && push(w, a.u, b.u);
          },
          [&](const Verb::Evoke& a) {
            auto& b = *y.get_if<Verb::Evoke>();
            return a.number == b.number && push_list(w, a.verbs, b.verbs);
          },
          [&](const Verb::Cycle& a) { return push_list(w, a.verbs, y.get_if<Verb::Cycle>()->verbs); },
          [&](const Verb::Deferred& a) { return a.record == y.get_if<Verb::Deferred>()->record; },
          [&](const Verb::BoundAxis& a) {
            auto& b = *y.get_if<Verb::BoundAxis>();
            return a.axis == b.axis && push(w, a.u, b.u);
          },
          [&](const Verb::InnerProduct& a) {
            auto& b = *y.get_if<Verb::InnerProduct>();
            return a.apl == b.apl && push(w, a.u, b.u) && push(w, a.v, b.v);
          },
      },
      x.node);
}

}  // namespace

// Depth-first walk with an explicit stack, so a deeply nested verb uses heap memory rather than
// call depth. Two distinct hooks, for example, pop the root pair, queue f and g, then check g with
// its sub-verbs before f. The first difference ends the walk.
bool same_verb(const Verb& a, const Verb& b) {
  // The roots arrive as references, so they go on the stack directly and no null ever reaches the
  // loop.
  Pairs work{{&a, &b}};
  while (!work.empty()) {
    // The pair is copied, not bound by reference: pop_back ends the element's life, and same_node
    // may make the vector reallocate.
    auto [x, y] = work.back();
    work.pop_back();
    // Covers a verb compared with itself at the root, as push leaves identical sub-verbs out.
    if (x == y) continue;
    // The order of the two tests is required, since same_node relies on equal kinds.
    if (x->kind() != y->kind() || !same_node(work, *x, *y)) return false;
  }
  // An empty stack means that each queued pair matched in its own fields and no sub-verb is left
  // to compare.
  return true;
}

}  // namespace rarare::verb
