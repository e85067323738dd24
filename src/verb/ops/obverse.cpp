// The obverse of a verb: the walk over the verb kinds, the two halves of an under, and the noun arithmetic of bonds.
#include <cstring>

#include "frontend/j/spellings.h"
#include "verb/core/apply.h"
#include "verb/ops/ops.h"

namespace rarare::verb {

namespace {

using Opt = std::optional<VerbPtr>;

// The walk's depth on this thread: a tree deeper than the nesting limit has
// no obverse here, and the callers report the Limit error.
thread_local uint32_t DEPTH = 0;
// A failed walk returns nullopt whether the verb has no obverse or the tree is too deep. This flag
// tells the two apart.
thread_local bool TOO_DEEP = false;

// Counts one level of the walk for its lifetime. ok records whether the count was raised, so a
// refused level does not lower it on the way out.
struct Deeper {
  bool ok;
  Deeper() : ok(DEPTH < kMaxNesting) {
    if (ok) ++DEPTH;
    else TOO_DEEP = true;
  }
  ~Deeper() {
    if (ok) --DEPTH;
  }
};

Opt obv(const VerbPtr& v);

// Undoes a sequence in reverse order. If first doubles and second adds 3, the obverse must
// subtract 3 and then halve. Either part lacking an obverse leaves the whole without one.
Opt obv_atop(const VerbPtr& first, const VerbPtr& second) {
  // first is applied first: its obverse becomes the left part.
  auto a = obv(first);
  if (!a) return std::nullopt;
  auto b = obv(second);
  if (!b) return std::nullopt;
  return atop(*a, *b);
}

// Finds the noun a verb yields whatever its argument: a constant verb, or the noun fork n [ ],
// whose middle verb returns its left argument n.
std::optional<Array> constant_noun(const VerbPtr& v) {
  if (auto* c = v->get_if<Verb::Constant>()) return c->noun;
  if (auto* f = v->get_if<Verb::NounFork>()) {
    const Prim* g = f->g->as_prim();
    const Prim* h = f->h->as_prim();
    if (g && h && g->name == "[" && h->name == "]") return f->n;
  }
  return std::nullopt;
}

// How many atoms are needed to write the ranks, held as monadic, left, right: 0 0 0 takes one, 0 1
// 0 takes two because monadic and right agree, and others take three.
uint8_t atoms_of(const RankTriple& r) {
  if (r[0] == r[1] && r[1] == r[2]) return 1;
  if (r[0] == r[2]) return 2;
  return 3;
}

Opt rank_obverse(const Verb::Rank& k) {
  const VerbPtr& i = k.u;
  Opt inner;
  const auto* at = i->get_if<Verb::Atop>();
  // vi@:(u&:v): the compose runs first, so its obverse is the left part.
  if (at && under_parts(at->u, at->v)) inner = obv_atop(at->v, at->u);
  else inner = obv(i);
  if (!inner) return std::nullopt;
  const auto* na = (*inner)->get_if<Verb::Atop>();
  // When the given ranks are just those of the part that runs first, they came with the
  // composition. The obverse runs its parts in the other order, so it takes the ranks of its own
  // first verb, na->v. Other ranks are carried over unchanged below.
  if (na && na->kind == AtopKind::At) {
    bool rerank = false;
    if (at && at->kind == AtopKind::At) {
      rerank = k.ranks.r == at->v->ranks();
    } else if (const auto* c = i->get_if<Verb::Compose>()) {
      int64_t m = c->v->ranks()[0];
      rerank = k.ranks.r[0] == m && k.ranks.r[1] == m && k.ranks.r[2] == m;
    } else if (const auto* b = i->get_if<Verb::Beside>()) {
      int64_t m = b->g->ranks()[0];
      rerank = k.ranks.r[0] == m && k.ranks.r[1] == m && k.ranks.r[2] == m;
    }
    if (rerank) {
      RankTriple r = na->v->ranks();
      return Verb::make(Verb::Rank{*inner, Ranks{r, atoms_of(r), nullptr}});
    }
  }
  return Verb::make(Verb::Rank{*inner, k.ranks});
}

Opt commute_obverse(const Verb::Commute& k) {
  const Prim* p = k.u->as_prim();
  if (!p) return std::nullopt;
  std::string_view n = p->name;
  // u~ y is y u y, so +~ doubles and is undone by halving, and *~ squares and is undone by the
  // square root.
  if (n == "+") return j_prim("-:");
  if (n == "*") return j_prim("%:");
  if (n == ",") {
    // The first half of the items: (<.@:(-:@:#)) {. ]
    VerbPtr half = atop(j_prim("<."), atop(j_prim("-:"), j_prim("#")));
    return Verb::make(Verb::Fork{half, j_prim("{."), j_prim("]")});
  }
  if (n == ";") return atop(j_prim(">"), j_prim("{."));
  if (n == ",:") return j_prim("{.");
  // y j. y is y times 1j1, so dividing by 1j1 recovers y.
  if (n == "j.") return Verb::make(Verb::BondRight{j_prim("%"), Array::scalar<Complex>(Complex{1, 1})});
  return std::nullopt;
}

// (f g C) is (g&C)@:f and (C g h) is (C&g)@:h: the verb tine runs first.
Opt fork_obverse(const Verb::Fork& k) {
  if (auto c = constant_noun(k.h)) return obv_atop(k.f, Verb::make(Verb::BondRight{k.g, *c}));
  if (auto c = constant_noun(k.f)) return obv_atop(k.h, Verb::make(Verb::BondLeft{*c, k.g}));
  // Without a constant tine, the argument reaches g from both sides and no single bond describes
  // the fork.
  return std::nullopt;
}

Opt obv(const VerbPtr& v) {
  // Must stay alive through the recursive calls below, since its lifetime is what measures the
  // depth.
  Deeper guard;
  if (!guard.ok) return std::nullopt;
  switch (v->kind()) {
    case VerbKind::Prim: return prim_obverse(v, *v->as_prim());
    case VerbKind::Windowed: {
      const auto& k = *v->get_if<Verb::Windowed>();
      if (k.kind == WindowKind::Scan) return std::nullopt;
      return scan_obverse(k.u, k.kind == WindowKind::Suffix);
    }
    case VerbKind::BondLeft: {
      const auto& k = *v->get_if<Verb::BondLeft>();
      return bond_obverse(k.n, k.v, true);
    }
    case VerbKind::BondRight: {
      const auto& k = *v->get_if<Verb::BondRight>();
      return bond_obverse(k.n, k.u, false);
    }
    // An obverse attached to the verb is returned as it stands and is not walked.
    case VerbKind::WithObverse: return v->get_if<Verb::WithObverse>()->v;
    case VerbKind::Compose: {
      const auto& k = *v->get_if<Verb::Compose>();
      return obv_atop(k.v, k.u);
    }
    case VerbKind::Beside: {
      const auto& k = *v->get_if<Verb::Beside>();
      return obv_atop(k.g, k.f);
    }
    case VerbKind::Atop: {
      const auto& k = *v->get_if<Verb::Atop>();
      // An atop in the shape of an under is declined here; rank_obverse takes it apart when it
      // sits beneath a rank.
      if (under_parts(k.u, k.v)) return std::nullopt;
      return obv_atop(k.v, k.u);
    }
    case VerbKind::Rank: return rank_obverse(*v->get_if<Verb::Rank>());
    case VerbKind::Reduce: {
      const Prim* p = v->get_if<Verb::Reduce>()->u->as_prim();
      // The product over a list is undone by factoring: 12 gives 2 2 3, whose product is 12.
      if (p && p->dyad.is(DyadTag::Scalar) && p->dyad.scalar_fn() == ScalarDyad::Mul) return j_prim("q:");
      return std::nullopt;
    }
    case VerbKind::Commute: return commute_obverse(*v->get_if<Verb::Commute>());
    case VerbKind::PowerN: {
      const auto& k = *v->get_if<Verb::PowerN>();
      // Repeating u n times is undone by repeating its obverse n times. The inverse power below is
      // undone by u itself, applied n times, so u needs no obverse there.
      if (const auto* t = std::get_if<power::Times>(&k.power)) {
        auto o = obv(k.u);
        if (!o) return std::nullopt;
        return Verb::make(Verb::PowerN{*o, power::Times{t->n}});
      }
      if (const auto* t = std::get_if<power::Inverse>(&k.power))
        return Verb::make(Verb::PowerN{k.u, power::Times{t->n}});
      return std::nullopt;
    }
    case VerbKind::Each: {
      const auto& k = *v->get_if<Verb::Each>();
      auto o = obv(k.u);
      if (!o) return std::nullopt;
      return Verb::make(Verb::Each{*o, k.mode});
    }
    case VerbKind::Fit: {
      const auto& k = *v->get_if<Verb::Fit>();
      if (!k.u->as_prim()) return std::nullopt;
      auto o = obv(k.u);
      if (!o) return std::nullopt;
      return Verb::make(Verb::Fit{*o, k.tol});
    }
    case VerbKind::Fill: {
      const auto& k = *v->get_if<Verb::Fill>();
      auto o = obv(k.u);
      if (!o) return std::nullopt;
      return Verb::make(Verb::Fill{*o, k.fill});
    }
    case VerbKind::Fork: return fork_obverse(*v->get_if<Verb::Fork>());
    // n g h applies h first and then g with n fixed on the left, so it is undone as that sequence.
    case VerbKind::NounFork: {
      const auto& k = *v->get_if<Verb::NounFork>();
      return obv_atop(k.h, Verb::make(Verb::BondLeft{k.n, k.g}));
    }
    default: return std::nullopt;
  }
}

}  // namespace

VerbPtr j_prim(std::string_view spelling) { return frontend::j::verb_for(spelling); }

VerbPtr atop(VerbPtr u, VerbPtr v) { return Verb::make(Verb::Atop{std::move(u), std::move(v), AtopKind::At}); }

Error no_obverse(std::string_view name, Span span) {
  return Error(ErrorKind::Language, "the obverse of " + std::string(name) + " is not defined", span);
}

std::optional<VerbPtr> obverse(const VerbPtr& v) {
  // Cleared only at the outermost call. A call made from within a walk must not erase a limit
  // already met.
  if (DEPTH == 0) TOO_DEEP = false;
  return obv(v);
}

Result<VerbPtr> obverse_or_error(const VerbPtr& v, std::string_view name, Span span) {
  auto o = obverse(v);
  if (o && *o) return *o;
  // Read straight after the walk, as the next outermost call to obverse clears the flag.
  if (TOO_DEEP) return fail(nesting_error(span));
  return fail(no_obverse(name, span));
}

// Tells whether x after w is u under v: w must be u&:v and x the obverse of v, as in ^@:(+&:^.).
// The pointer returned is to u inside w's own node, so it must not outlive w.
const VerbPtr* under_parts(const VerbPtr& x, const VerbPtr& w) {
  const auto* c = w->get_if<Verb::Compose>();
  if (!c) return nullptr;
  auto o = obv(c->v);
  if (!o || !*o) return nullptr;
  return same_verb(**o, *x) ? &c->u : nullptr;
}

// Integers are tried first so that they stay integers. Negation is done unsigned, where the lowest
// int64_t wraps to itself instead of overflowing. The result keeps the noun's shape.
std::optional<Array> negated(const Array& noun) {
  if (auto ints = noun.to_i64_vec()) {
    Vec<int64_t> out(ints->size());
    for (size_t i = 0; i < ints->size(); ++i) out[i] = int64_t(uint64_t(0) - uint64_t((*ints)[i]));
    return Array::from_vec<int64_t>(std::move(out), noun.shape);
  }
  if (auto fs = noun.to_f64_vec()) {
    Vec<double> out(fs->size());
    for (size_t i = 0; i < fs->size(); ++i) out[i] = -(*fs)[i];
    return Array::from_vec<double>(std::move(out), noun.shape);
  }
  return std::nullopt;
}

// Multiplies by the imaginary unit: a+bi becomes -b+ai, so 3j4 turns into _4j3.
std::optional<Array> turned(const Array& noun) {
  auto cs = noun.to_complex_vec();
  if (!cs) return std::nullopt;
  Vec<Complex> out(cs->size());
  for (size_t i = 0; i < cs->size(); ++i) out[i] = Complex{-(*cs)[i].im, (*cs)[i].re};
  return Array::from_vec<Complex>(std::move(out), noun.shape);
}

}  // namespace rarare::verb
