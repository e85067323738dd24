// The atomic representation: its boxed form both ways, and the representation of every kind of verb.
#include <cmath>
#include <limits>

#include "frontend/j/spellings.h"
#include "gerund/depth.h"
#include "gerund/gerund.h"
#include "verb/core/apply.h"
#include "verb/ops/ops.h"

namespace rarare::gerund {

namespace {

// Converts verbs to a tree of Ar nodes, and such trees to and from nested boxed arrays. ar_of goes
// through ar_node, which picks a form by the verb's kind and recurses into its operands; a verb
// without a representation yields nullopt. to_array boxes a tree and read rebuilds one from boxes.
// ar_of and read hold a Deeper guard at each level, sharing the per-thread DEPTH and DEEP, and
// DEEP tells a nesting failure from a verb that has no representation.
thread_local uint32_t DEPTH = 0;
// Set when a guard is refused and cleared only when a guard is made at depth zero, so it can still
// be read after the outermost call has unwound.
thread_local bool DEEP = false;

using verb::Verb;
using verb::VerbKind;
using Opt = std::optional<Ar>;

Ar word(std::string s) { return Ar{Ar::Prim{std::move(s)}}; }
Ar noun(Array a) { return Ar{Ar::Noun{std::move(a)}}; }
Ar derived(std::string head, std::vector<Ar> parts) { return Ar{Ar::Derived{std::move(head), std::move(parts)}}; }

Array chars(std::string_view s) { return Array::from_str(s); }

// Rank nouns are floating point so that the two sentinel ranks can appear as J's infinities.
double rank_value(int64_t r) {
  if (r == verb::kInfRank) return std::numeric_limits<double>::infinity();
  if (r == verb::kNegInfRank) return -std::numeric_limits<double>::infinity();
  return double(r);
}

bool all_equal(const verb::RankTriple& r, int64_t v) { return r[0] == v && r[1] == v && r[2] == v; }

Opt ar_of(const Verb& v, bool mode);

Opt ar_of(const VerbPtr& v, bool mode) {
  if (!v) return std::nullopt;
  return ar_of(*v, mode);
}

// Operands are taken with mode false, so an explicit verb inside a gerund keeps its ":" form
// instead of its display text. One verb without a representation fails the whole list.
std::optional<std::vector<Ar>> list_of(const std::vector<VerbPtr>& verbs) {
  std::vector<Ar> out;
  for (const auto& v : verbs) {
    auto a = ar_of(v, false);
    if (!a) return std::nullopt;
    out.push_back(std::move(*a));
  }
  return out;
}

Opt d1(std::string head, const VerbPtr& u, bool mode) {
  auto a = ar_of(u, mode);
  if (!a) return std::nullopt;
  return derived(std::move(head), {std::move(*a)});
}

Opt d2(std::string head, const VerbPtr& u, const VerbPtr& v, bool mode) {
  auto a = ar_of(u, mode);
  if (!a) return std::nullopt;
  auto b = ar_of(v, mode);
  if (!b) return std::nullopt;
  return derived(std::move(head), {std::move(*a), std::move(*b)});
}

Opt with_noun(std::string head, const VerbPtr& u, Array n, bool mode) {
  auto a = ar_of(u, mode);
  if (!a) return std::nullopt;
  return derived(std::move(head), {std::move(*a), noun(std::move(n))});
}

// u&.:v (head "&.:") or u&.v (head "&.") built as v's obverse atop u&:v.
Opt under_ar(const VerbPtr& f, const VerbPtr& g, std::string head, bool mode) {
  const auto* c = g->get_if<Verb::Compose>();
  // An empty result lets the callers fall back to a plain atop. On success f is not written out,
  // since the under form already implies it as the obverse of c->v.
  if (!c) return std::nullopt;
  if (!verb::under_parts(f, g)) return std::nullopt;
  return d2(std::move(head), c->u, c->v, mode);
}

Opt train(std::vector<Ar> tines) { return Ar{Ar::Train{std::move(tines)}}; }

// Ranked verbs are how @, &, &. and bonds are held, so this first looks for ranks that match one
// of those conjunctions and writes an explicit rank only when none fits.
Opt rank_ar(const VerbPtr& w, const verb::Ranks& R, bool mode) {
  // A rank taken from another verb is written as that verb, so the numeric ranks are not
  // consulted.
  if (R.from) return d2("\"", w, R.from, mode);
  // The constant's noun itself becomes the left operand: 5 with the single rank 0 gives the parts
  // 5 and 0.
  if (const auto* c = w->get_if<Verb::Constant>())
    return derived("\"", {noun(c->noun), noun(rank_noun(R))});
  if (const auto* a = w->get_if<Verb::Atop>(); a && a->kind == verb::AtopKind::At) {
    // The under form is tried before @ because it is held as an atop too; the plain test would
    // otherwise claim it and spell out the obverse. It needs all three ranks equal to the monadic
    // rank of c->v.
    if (const auto* c = a->v->get_if<Verb::Compose>(); c && all_equal(R.r, c->v->ranks()[0]))
      if (auto u = under_ar(a->u, a->v, "&.", mode)) return u;
    if (R.r == a->v->ranks()) return d2("@", a->u, a->v, mode);
  } else if (const auto* c = w->get_if<Verb::Compose>()) {
    // u&v applies at v's monadic rank throughout. If that rank is 0, ranks 0 0 0 give u&v, while 1
    // 1 1 fall through and give u&:v with an explicit rank.
    if (all_equal(R.r, c->v->ranks()[0])) return d2("&", c->u, c->v, mode);
  } else if (const auto* b = w->get_if<Verb::BondLeft>()) {
    // With the noun bound on the left, the argument becomes v's right one, so v's right rank is
    // compared; the BondRight case below uses the left rank for the same reason.
    if (all_equal(R.r, b->v->ranks()[2])) {
      auto a2 = ar_of(b->v, mode);
      if (!a2) return std::nullopt;
      return derived("&", {noun(b->n), std::move(*a2)});
    }
  } else if (const auto* b = w->get_if<Verb::BondRight>()) {
    if (all_equal(R.r, b->u->ranks()[1])) return with_noun("&", b->u, b->n, mode);
  } else if (const auto* cy = w->get_if<Verb::Cycle>(); cy && cy->verbs.size() >= 2) {
    // A cyclic gerund with rank: single-word verbs only, shown as (;:'...').
    auto ars = list_of(cy->verbs);
    if (!ars) return std::nullopt;
    std::string t;
    for (const Ar& a : *ars) {
      const auto* p = std::get_if<Ar::Prim>(&a.node);
      if (!p) return std::nullopt;
      t += p->text;
    }
    std::string q = "'";
    // Quotes are doubled, as a J string literal requires.
    for (char ch : t) q += ch == '\'' ? std::string("''") : std::string(1, ch);
    q += "'";
    // The spelling is for display only. to_array follows this inner noun, so the boxed form
    // carries the gerund and not the text.
    auto inner = std::make_shared<const Ar>(noun(gerund_array(*ars)));
    return derived("\"", {Ar{Ar::Direct{"(;:" + q + ")", inner}}, noun(rank_noun(R))});
  }
  // Ranks equal to the verb's own add nothing and are dropped.
  if (R.r == w->ranks()) return ar_of(w, mode);
  return with_noun("\"", w, rank_noun(R), mode);
}

Opt ar_node(const Verb& v, bool mode) {
  switch (v.kind()) {
    case VerbKind::Prim: {
      const auto* p = v.as_prim();
      if (p->name == "b.") return std::nullopt;
      return word(std::string(p->name));
    }
    case VerbKind::Constant: return noun(v.get_if<Verb::Constant>()->noun);
    case VerbKind::Rank: {
      const auto& k = *v.get_if<Verb::Rank>();
      return rank_ar(k.u, k.ranks, mode);
    }
    case VerbKind::Reduce: return d1("/", v.get_if<Verb::Reduce>()->u, mode);
    case VerbKind::Windowed: {
      const auto& k = *v.get_if<Verb::Windowed>();
      if (k.kind == verb::WindowKind::Scan) return std::nullopt;
      return d1(k.kind == verb::WindowKind::Suffix ? "\\." : "\\", k.u, mode);
    }
    case VerbKind::Commute: return d1("~", v.get_if<Verb::Commute>()->u, mode);
    case VerbKind::PowerN: {
      const auto& k = *v.get_if<Verb::PowerN>();
      return with_noun("^:", k.u, power_noun(k.power), mode);
    }
    case VerbKind::Fork: {
      const auto& k = *v.get_if<Verb::Fork>();
      auto f = ar_of(k.f, mode);
      if (!f) return std::nullopt;
      auto g = ar_of(k.g, mode);
      if (!g) return std::nullopt;
      auto h = ar_of(k.h, mode);
      if (!h) return std::nullopt;
      return train({std::move(*f), std::move(*g), std::move(*h)});
    }
    case VerbKind::NounFork: {
      const auto& k = *v.get_if<Verb::NounFork>();
      auto g = ar_of(k.g, mode);
      if (!g) return std::nullopt;
      auto h = ar_of(k.h, mode);
      if (!h) return std::nullopt;
      return train({noun(k.n), std::move(*g), std::move(*h)});
    }
    case VerbKind::Hook: {
      const auto& k = *v.get_if<Verb::Hook>();
      auto f = ar_of(k.f, mode);
      if (!f) return std::nullopt;
      auto g = ar_of(k.g, mode);
      if (!g) return std::nullopt;
      return train({std::move(*f), std::move(*g)});
    }
    case VerbKind::Atop: {
      const auto& k = *v.get_if<Verb::Atop>();
      // A capped atop is written as a three-tine train with [: on the left, so to_array tags it
      // "3" like a fork.
      if (k.kind == verb::AtopKind::Cap) {
        auto f = ar_of(k.u, mode);
        if (!f) return std::nullopt;
        auto g = ar_of(k.v, mode);
        if (!g) return std::nullopt;
        return train({word("[:"), std::move(*f), std::move(*g)});
      }
      // Must come before the @: form, since an under is also held as an atop.
      if (auto u = under_ar(k.u, k.v, "&.:", mode)) return u;
      return d2("@:", k.u, k.v, mode);
    }
    case VerbKind::Compose: {
      const auto& k = *v.get_if<Verb::Compose>();
      return d2("&:", k.u, k.v, mode);
    }
    case VerbKind::BondLeft: {
      const auto& k = *v.get_if<Verb::BondLeft>();
      auto a = ar_of(k.v, mode);
      if (!a) return std::nullopt;
      return derived("&", {noun(k.n), std::move(*a)});
    }
    case VerbKind::BondRight: {
      const auto& k = *v.get_if<Verb::BondRight>();
      return with_noun("&", k.u, k.n, mode);
    }
    case VerbKind::Each: {
      const auto& k = *v.get_if<Verb::Each>();
      // Only the mode that always encloses matches u&.> and so has a representation.
      if (k.mode != verb::EncloseMode::Always) return std::nullopt;
      auto a = ar_of(k.u, mode);
      if (!a) return std::nullopt;
      return derived("&.", {std::move(*a), word(">")});
    }
    case VerbKind::UnderRavel: {
      auto a = ar_of(v.get_if<Verb::UnderRavel>()->u, mode);
      if (!a) return std::nullopt;
      return derived("&.", {std::move(*a), word(",")});
    }
    case VerbKind::Fit: {
      const auto& k = *v.get_if<Verb::Fit>();
      return with_noun("!.", k.u, Array::scalar_f64(k.tol), mode);
    }
    case VerbKind::Fill: {
      const auto& k = *v.get_if<Verb::Fill>();
      return with_noun("!.", k.u, k.fill.array(), mode);
    }
    case VerbKind::Amend: return derived("}", {noun(v.get_if<Verb::Amend>()->m)});
    case VerbKind::AmendVerb: return d1("}", v.get_if<Verb::AmendVerb>()->u, mode);
    case VerbKind::AmendGerund: {
      auto l = list_of(v.get_if<Verb::AmendGerund>()->verbs);
      if (!l) return std::nullopt;
      return derived("}", {noun(gerund_array(*l))});
    }
    case VerbKind::ShiftFill: return derived("!.", {word("|."), noun(v.get_if<Verb::ShiftFill>()->fill)});
    case VerbKind::Memo: return d1("M.", v.get_if<Verb::Memo>()->u, mode);
    case VerbKind::Level: {
      const auto& k = *v.get_if<Verb::Level>();
      return with_noun(k.spread ? "S:" : "L:", k.u, rank_noun(k.levels), mode);
    }
    case VerbKind::Characteristics: return d1("b.", v.get_if<Verb::Characteristics>()->u, mode);
    case VerbKind::Key: return d1("/.", v.get_if<Verb::Key>()->u, mode);
    case VerbKind::Cut: {
      const auto& k = *v.get_if<Verb::Cut>();
      return with_noun(";.", k.u, Array::scalar_i64(k.kind), mode);
    }
    case VerbKind::PowerV: {
      const auto& k = *v.get_if<Verb::PowerV>();
      return d2("^:", k.u, k.v, mode);
    }
    case VerbKind::Explicit: {
      const auto& k = *v.get_if<Verb::Explicit>();
      // Without the recorded source there is nothing to represent.
      if (!k.def || !k.def->rep) return std::nullopt;
      Ar a = explicit_ar(*k.def->rep);
      // With mode set, a direct definition shows its own text while the ":" form stays inside as
      // the boxed value.
      if (mode && k.def->rep->direct)
        return Ar{Ar::Direct{k.def->rep->display(), std::make_shared<const Ar>(std::move(a))}};
      return a;
    }
    case VerbKind::SelfRef: return word("$:");
    case VerbKind::Ambivalent: {
      const auto& k = *v.get_if<Verb::Ambivalent>();
      return d2(":", k.u, k.v, mode);
    }
    case VerbKind::WithObverse: {
      const auto& k = *v.get_if<Verb::WithObverse>();
      return d2(":.", k.u, k.v, mode);
    }
    case VerbKind::Agenda: {
      const auto& k = *v.get_if<Verb::Agenda>();
      auto l = list_of(k.gerund);
      if (!l) return std::nullopt;
      auto s = ar_of(k.selector, mode);
      if (!s) return std::nullopt;
      return derived("@.", {noun(gerund_array(*l)), std::move(*s)});
    }
    case VerbKind::Adverse: {
      const auto& k = *v.get_if<Verb::Adverse>();
      return d2("::", k.u, k.v, mode);
    }
    case VerbKind::Hypergeometric: {
      const auto& k = *v.get_if<Verb::Hypergeometric>();
      // Parameters without imaginary parts become a real array, and a single one becomes a scalar.
      // So 1 and 2 give the list 1 2, one complex value gives a complex scalar, and an empty list
      // gives an empty real array.
      auto cx = [](const std::vector<Complex>& l) {
        bool real = true;
        for (auto z : l) real = real && z.im == 0;
        if (real) {
          Vec<double> re;
          for (auto z : l) re.push_back(z.re);
          return re.size() == 1 ? Array::scalar_f64(re[0]) : Array::from_f64(std::move(re));
        }
        Vec<Complex> c(l.begin(), l.end());
        return c.size() == 1 ? Array::scalar<Complex>(c[0]) : Array::from_vec<Complex>(std::move(c));
      };
      return derived("H.", {noun(cx(k.num)), noun(cx(k.den))});
    }
    case VerbKind::Fold: {
      const auto& k = *v.get_if<Verb::Fold>();
      std::string head = std::string("F") + (k.multiple ? ":" : ".") + (k.reverse ? ":" : ".");
      // Operands are taken with mode false whatever the caller asked for, so direct definitions
      // here use their ":" form.
      return d2(std::move(head), k.u, k.v, false);
    }
    case VerbKind::Evoke: {
      const auto& k = *v.get_if<Verb::Evoke>();
      auto l = list_of(k.verbs);
      if (!l) return std::nullopt;
      return derived("`:", {noun(gerund_array(*l)), noun(Array::scalar_i64(k.number))});
    }
    case VerbKind::Cycle: {
      const auto& k = *v.get_if<Verb::Cycle>();
      // A cycle of one verb is written as that verb; longer ones become a gerund noun.
      if (k.verbs.size() == 1) return ar_of(k.verbs[0], mode);
      auto l = list_of(k.verbs);
      if (!l) return std::nullopt;
      return noun(gerund_array(*l));
    }
    case VerbKind::Deferred: {
      const auto& k = *v.get_if<Verb::Deferred>();
      // A deferred verb is written by name only if it stands for one plain name that equals its
      // recorded spelling, with no choices attached.
      if (!k.record || !k.record->operand || !k.record->choices.empty()) return std::nullopt;
      const auto* n = k.record->operand->get_if<ir::Expr::Name>();
      if (!n || n->name != k.record->spelling || !verb::is_name(n->name)) return std::nullopt;
      return word(n->name);
    }
    case VerbKind::InnerProduct: {
      const auto& k = *v.get_if<Verb::InnerProduct>();
      if (k.apl) return std::nullopt;
      return d2(".", k.u, k.v, mode);
    }
    default: return std::nullopt;
  }
}

Opt ar_of(const Verb& v, bool mode) {
  // The guard must live through the ar_node call, because its destructor gives the level back.
  Deeper guard;
  if (!guard.ok) return std::nullopt;
  return ar_node(v, mode);
}

// The inverse of to_array: text is a word, and anything else must be a list of two boxes, a head
// and its content. Unfit input gives nullopt.
Opt read(const Array& a) {
  Deeper guard;
  if (!guard.ok) return std::nullopt;
  if (a.dtype() == DType::Char && a.rank() <= 1) return word(*text_of(a));
  if (a.dtype() != DType::Box || a.rank() != 1 || a.shape[0] != 2) return std::nullopt;
  // The elements are read as a flat list, so the array is made dense and row-major first. T and P
  // refer into r, which must outlive them.
  Array r = a.densified().to_row_major();
  const Array& T = r.elems<Array>()[0];
  const Array& P = r.elems<Array>()[1];
  auto t = text_of(T);
  if (!t) return std::nullopt;
  // Tested before the box check, because the content of a "0" node is an arbitrary noun and need
  // not be boxed.
  if (*t == "0") return noun(P);
  if (P.dtype() != DType::Box) return std::nullopt;
  Array pr = P.densified().to_row_major();
  std::vector<Ar> parts;
  for (const Array& b : pr.elems<Array>()) {
    auto x = read(b);
    if (!x) return std::nullopt;
    parts.push_back(std::move(*x));
  }
  // Both digits give a train, whose tines are the parts themselves; to_array derives the digit
  // again from their number.
  if (*t == "2" || *t == "3") return Ar{Ar::Train{std::move(parts)}};
  return derived(*t, std::move(parts));
}

}  // namespace

// The flag is cleared before the limit is tested, so each outermost call starts afresh. A refused
// guard does not raise DEPTH, and the destructor checks ok so that it does not lower it either.
Deeper::Deeper() : ok(DEPTH < verb::kMaxNesting) {
  if (DEPTH == 0) DEEP = false;
  if (ok) ++DEPTH;
  else DEEP = true;
}
Deeper::~Deeper() {
  if (ok) --DEPTH;
}

// Meaningful only until the next outermost guard on this thread, which clears the flag.
bool too_deep() { return DEEP; }

Array boxes(std::vector<Array> items) {
  Vec<Array> v(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  return Array::from_vec<Array>(std::move(v));
}

Array to_array(const Ar& ar) {
  // The boxed form is as deep as the representation, which verb_ar and
  // from_array bound.
  return std::visit(
      [](const auto& n) -> Array {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Ar::Prim>) {
          return chars(n.text);
        } else if constexpr (std::is_same_v<T, Ar::Noun>) {
          return boxes({chars("0"), n.value});
        } else if constexpr (std::is_same_v<T, Ar::Derived>) {
          std::vector<Array> ps;
          for (const Ar& p : n.parts) ps.push_back(to_array(p));
          // For +/ this gives two boxes: the text / and a boxed list holding the text +.
          return boxes({chars(n.head), boxes(std::move(ps))});
        } else if constexpr (std::is_same_v<T, Ar::Train>) {
          std::vector<Array> ps;
          for (const Ar& p : n.parts) ps.push_back(to_array(p));
          return boxes({chars(n.parts.size() == 2 ? "2" : "3"), boxes(std::move(ps))});
        } else {
          // A Direct node's display text is dropped, so reading the boxes back does not restore
          // it.
          return to_array(*n.inner);
        }
      },
      ar.node);
}

std::optional<Ar> from_array(const Array& a) { return read(a); }

Array gerund_array(const std::vector<Ar>& ars) {
  std::vector<Array> items;
  for (const Ar& a : ars) items.push_back(to_array(a));
  return boxes(std::move(items));
}

std::optional<Ar> verb_ar(const Verb& v, bool spelled) { return ar_of(v, spelled); }

// Separates the two causes of an empty result: reaching the nesting limit becomes an error at
// span, while a verb with no representation is a success holding nullopt. The flag must be read
// before another outermost guard is made.
Result<std::optional<Ar>> verb_ar_checked(const Verb& v, bool spelled, Span span) {
  auto a = ar_of(v, spelled);
  if (!a && DEEP) return fail(verb::nesting_error(span));
  return a;
}

Ar explicit_ar(const ir::ExplicitRep& rep) {
  return derived(":", {noun(Array::scalar_i64(rep.valence)), noun(rep.body())});
}

// Writes as many atoms as the rank was given with. Ranks held as 2 0 1 give 2 for one atom, 0 1
// for two (left and right), and 2 0 1 for three.
Array rank_noun(const verb::Ranks& r) {
  if (r.atoms == 1) return Array::scalar_f64(rank_value(r.r[0]));
  if (r.atoms == 2) return Array::from_f64(Vec<double>{rank_value(r.r[1]), rank_value(r.r[2])});
  return Array::from_f64(Vec<double>{rank_value(r.r[0]), rank_value(r.r[1]), rank_value(r.r[2])});
}

// The noun's form carries the kind of power: a plain count repeats, infinity converges, a list
// gives several counts, and a box asks for the trace, with an empty box for tracing to
// convergence. An inverse is a negative count, so n of 2 gives -2.
Array power_noun(const verb::Power& p) {
  namespace pw = verb::power;
  if (auto* t = std::get_if<pw::Times>(&p)) return Array::scalar_i64(int64_t(t->n));
  if (std::holds_alternative<pw::Converge>(p)) return Array::scalar_f64(std::numeric_limits<double>::infinity());
  if (auto* e = std::get_if<pw::Each>(&p)) return Array::from_i64(Vec<int64_t>(e->counts.begin(), e->counts.end()));
  if (auto* t = std::get_if<pw::Trace>(&p)) return Array::boxed(Array::scalar_i64(t->n));
  if (std::holds_alternative<pw::ConvergeTrace>(p)) return Array::boxed(Array::empty(DType::I64));
  // Inverse must be the only alternative left here, as std::get throws for another one; a new kind
  // of power needs its own test above.
  return Array::scalar_i64(-int64_t(std::get<pw::Inverse>(p).n));
}

}  // namespace rarare::gerund
