// The fusion pass: recognition of element-wise chains in statement trees,
// the chain tree and its inputs, and placement of Fused nodes.
//
// Recognised: scalar monads and dyads of the fusable codes over any inputs,
// moving windows of one length (J 3 +/\ y, APL 3 +/ y, of + * <. >.),
// running folds (+/\ and APL +\ of + * <. >.), closed by a fold (+/ */ <./
// >./) or a tally. A floor or ceiling atop a divide is first written as
// the floor or ceiling of the quotient; APL's ⌊x÷y, whose divide no chain
// takes, is a kernel of its own that runs only as the one pass of integer
// quotients.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "fuse/fuse.h"
#include "fuse/kernel.h"
#include "fuse/walk_stack.h"
#include "ir/program.h"
#include "verb/core/verb.h"

namespace rarare::fuse {

namespace {

using ir::Expr;
using verb::Verb;
using SD = ScalarDyad;
using SM = ScalarMonad;

const verb::Prim* prim_of(const ir::VerbRef& v) { return v ? v->as_prim() : nullptr; }

bool fusable_monad_code(SM f) {
  switch (f) {
    case SM::Conj: case SM::Neg: case SM::Signum: case SM::Recip: case SM::Exp: case SM::Abs:
    case SM::Floor: case SM::Ceil: case SM::OneMinus: case SM::Inc: case SM::Dec: case SM::Double:
    case SM::Halve: case SM::Square:
      return true;
    default: return false;
  }
}

bool fusable_dyad_code(SD f) {
  switch (f) {
    case SD::Add: case SD::Sub: case SD::Mul: case SD::DivJ: case SD::Min: case SD::Max: case SD::Residue:
    case SD::Pow: case SD::Eq: case SD::Ne: case SD::Lt: case SD::Le: case SD::Gt: case SD::Ge:
      return true;
    default: return false;
  }
}

std::optional<SD> fold_function(const Verb& v) {
  const verb::Prim* p = v.as_prim();
  if (!p || !p->dyad.is(verb::DyadTag::Scalar)) return std::nullopt;
  SD f = p->dyad.scalar_fn();
  if (f == SD::Add || f == SD::Mul || f == SD::Min || f == SD::Max) return f;
  return std::nullopt;
}

bool same_power(const verb::Power& a, const verb::Power& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b);
        if constexpr (std::is_same_v<T, verb::power::Times> || std::is_same_v<T, verb::power::Trace> ||
                      std::is_same_v<T, verb::power::Inverse>)
          return x.n == y.n;
        else if constexpr (std::is_same_v<T, verb::power::Each>)
          return x.counts == y.counts;
        else
          return true;
      },
      a);
}

}  // namespace

bool is_fusable_monad(const Expr& e, SM* f) {
  const auto* m = e.get_if<Expr::Monad>();
  if (!m || !m->y) return false;
  const verb::Prim* p = prim_of(m->verb);
  if (!p || !p->monad.is(verb::MonadTag::Scalar) || !fusable_monad_code(p->monad.scalar_fn())) return false;
  if (f) *f = p->monad.scalar_fn();
  return true;
}

bool is_fusable_dyad(const Expr& e, SD* f) {
  const auto* d = e.get_if<Expr::Dyad>();
  if (!d || !d->x || !d->y) return false;
  const verb::Prim* p = prim_of(d->verb);
  if (!p || !p->dyad.is(verb::DyadTag::Scalar) || !fusable_dyad_code(p->dyad.scalar_fn())) return false;
  if (f) *f = p->dyad.scalar_fn();
  return true;
}

std::optional<SD> fold_verb(const Verb& v) {
  const Verb* w = &v;
  if (const auto* r = v.get_if<Verb::Rank>()) {
    if (!r->u || r->ranks.r[0] <= 0) return std::nullopt;
    w = r->u.get();
  }
  if (const auto* k = w->get_if<Verb::Reduce>()) return k->u ? fold_function(*k->u) : std::nullopt;
  if (const auto* k = w->get_if<Verb::NWise>()) return k->u ? fold_function(*k->u) : std::nullopt;
  return std::nullopt;
}

std::optional<SD> running_fold(const Expr& e) {
  const auto* m = e.get_if<Expr::Monad>();
  if (!m || !m->verb || !m->y) return std::nullopt;
  const Verb* w = m->verb.get();
  if (const auto* r = w->get_if<Verb::Rank>()) {
    if (!r->u || r->ranks.r[0] <= 0) return std::nullopt;
    w = r->u.get();
  }
  const auto* win = w->get_if<Verb::Windowed>();
  if (!win || !win->u || win->kind == verb::WindowKind::Suffix) return std::nullopt;
  return fold_verb(*win->u);
}

bool same_verb(const Verb& u, const Verb& v) {
  if (u.kind() != v.kind()) return false;
  auto sv = [](const ir::VerbRef& a, const ir::VerbRef& b) { return a && b && same_verb(*a, *b); };
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(v.node);
        if constexpr (std::is_same_v<T, verb::Prim>) return x == y;
        else if constexpr (std::is_same_v<T, Verb::Rank>) return x.ranks.r == y.ranks.r && sv(x.u, y.u);
        else if constexpr (std::is_same_v<T, Verb::Reduce> || std::is_same_v<T, Verb::NWise> ||
                           std::is_same_v<T, Verb::Commute>)
          return sv(x.u, y.u);
        else if constexpr (std::is_same_v<T, Verb::Windowed>) return x.kind == y.kind && sv(x.u, y.u);
        else if constexpr (std::is_same_v<T, Verb::PowerN>) return same_power(x.power, y.power) && sv(x.u, y.u);
        else if constexpr (std::is_same_v<T, Verb::Fork>) return sv(x.f, y.f) && sv(x.g, y.g) && sv(x.h, y.h);
        else if constexpr (std::is_same_v<T, Verb::NounFork>) return x.n == y.n && sv(x.g, y.g) && sv(x.h, y.h);
        else if constexpr (std::is_same_v<T, Verb::Hook>) return sv(x.f, y.f) && sv(x.g, y.g);
        else if constexpr (std::is_same_v<T, Verb::Atop>) return x.kind == y.kind && sv(x.u, y.u) && sv(x.v, y.v);
        else if constexpr (std::is_same_v<T, Verb::Compose>) return sv(x.u, y.u) && sv(x.v, y.v);
        else if constexpr (std::is_same_v<T, Verb::BondLeft>) return x.n == y.n && sv(x.v, y.v);
        else if constexpr (std::is_same_v<T, Verb::BondRight>) return x.n == y.n && sv(x.u, y.u);
        else return false;
      },
      u.node);
}

namespace {

// Array equality of two constants, with the common case of two dense
// machine scalars compared directly.
bool same_const(const Array& x, const Array& y) {
  if (x.rank() == 0 && y.rank() == 0 && x.dtype() == y.dtype() && !x.is_sparse() && !y.is_sparse()) {
    switch (x.dtype()) {
      case DType::Bool: return x.data.as_span<uint8_t>()[0] == y.data.as_span<uint8_t>()[0];
      case DType::I64: return x.data.as_span<int64_t>()[0] == y.data.as_span<int64_t>()[0];
      case DType::F64: return x.data.as_span<double>()[0] == y.data.as_span<double>()[0];
      default: break;
    }
  }
  return x == y;
}

}  // namespace

bool same(const Expr& a, const Expr& b) {
  if (a.kind() != b.kind()) return false;
  if (const auto* x = a.get_if<Expr::Const>()) return same_const(x->value, b.get_if<Expr::Const>()->value);
  if (const auto* x = a.get_if<Expr::Param>()) return x->index == b.get_if<Expr::Param>()->index;
  if (const auto* x = a.get_if<Expr::Name>()) return x->name == b.get_if<Expr::Name>()->name;
  if (const auto* x = a.get_if<Expr::Monad>()) {
    const auto* y = b.get_if<Expr::Monad>();
    return x->verb && y->verb && x->y && y->y && same_verb(*x->verb, *y->verb) && same(*x->y, *y->y);
  }
  if (const auto* x = a.get_if<Expr::Dyad>()) {
    const auto* y = b.get_if<Expr::Dyad>();
    return x->verb && y->verb && x->x && y->x && x->y && y->y && same_verb(*x->verb, *y->verb) &&
           same(*x->x, *y->x) && same(*x->y, *y->y);
  }
  return false;
}

bool replayable(const Expr& root, std::vector<std::string_view>* reads, std::vector<const Known*>* chains) {
  // Most inputs of a chain are leaves.
  switch (root.kind()) {
    case ir::ExprKind::Name:
      if (reads) reads->push_back(root.get_if<Expr::Name>()->name);
      return true;
    case ir::ExprKind::Const: case ir::ExprKind::Param: case ir::ExprKind::Entity: return true;
    default: break;
  }
  WalkStack<const Expr*> work;
  work.push_back(&root);
  while (!work.empty()) {
    const Expr& e = *work.back();
    work.pop_back();
    // A known chain was a candidate for inlining: replayable. One whose
    // names a longer chain took is walked for its names.
    if (const Known* k = known_chain(e, nullptr); k && (!reads || !k->names_gone)) {
      if (chains) chains->push_back(k);
      else if (reads) reads->insert(reads->end(), k->names.begin(), k->names.end());
      continue;
    }
    switch (e.kind()) {
      case ir::ExprKind::Name:
        if (reads) reads->push_back(e.get_if<Expr::Name>()->name);
        break;
      case ir::ExprKind::Const: case ir::ExprKind::Param: case ir::ExprKind::Entity: break;
      case ir::ExprKind::Monad: {
        const auto& m = *e.get_if<Expr::Monad>();
        if (!m.verb || !m.verb->is_pure() || !m.y) return false;
        work.push_back(m.y.get());
        break;
      }
      case ir::ExprKind::Dyad: {
        const auto& d = *e.get_if<Expr::Dyad>();
        if (!d.verb || !d.verb->is_pure() || !d.x || !d.y) return false;
        work.push_back(d.y.get());
        work.push_back(d.x.get());
        break;
      }
      case ir::ExprKind::Fused: {
        const auto& ins = e.get_if<Expr::Fused>()->inputs;
        for (auto at = ins.rbegin(); at != ins.rend(); ++at) {
          if (!*at) return false;
          work.push_back(at->get());
        }
        break;
      }
      default: return false;
    }
  }
  return true;
}

namespace {

void mix(uint64_t& v, uint64_t x) {
  v ^= x + 0x9e3779b97f4a7c15ULL + (v << 6) + (v >> 2);
  v *= 0xff51afd7ed558ccdULL;
}

// A hash that expressions equal under same() share. Constants below the
// top contribute their shape only (a sparse one may equal a dense one);
// nodes deeper than `depth` below the top, nothing.
uint64_t leaf_hash(const Expr& e, bool top, int depth = 4) {
  uint64_t v = 0x9e3779b97f4a7c15ULL * (static_cast<uint64_t>(e.kind()) + 1);
  if (const auto* c = e.get_if<Expr::Const>()) {
    const Array& a = c->value;
    mix(v, a.rank());
    for (Dim d : a.shape.span()) mix(v, static_cast<uint64_t>(d));
    if (top && a.count() > 0) {
      mix(v, static_cast<uint64_t>(a.dtype()));
      if (a.dtype() == DType::Bool) mix(v, a.data.as_span<uint8_t>()[0]);
      else if (a.dtype() == DType::I64) mix(v, static_cast<uint64_t>(a.data.as_span<int64_t>()[0]));
      else if (a.dtype() == DType::F64) {
        const double x = a.data.as_span<double>()[0];
        uint64_t bits = 0;
        if (x != 0) std::memcpy(&bits, &x, sizeof bits);  // 0 and -0 are equal
        mix(v, bits);
      }
    }
  } else if (const auto* p = e.get_if<Expr::Param>()) {
    mix(v, p->index);
  } else if (const auto* n = e.get_if<Expr::Name>()) {
    mix(v, std::hash<std::string>{}(n->name));
  } else if (const auto* m = e.get_if<Expr::Monad>()) {
    if (m->verb) mix(v, static_cast<uint64_t>(m->verb->kind()));
    if (m->y && depth > 0) mix(v, leaf_hash(*m->y, false, depth - 1));
  } else if (const auto* d = e.get_if<Expr::Dyad>()) {
    if (d->verb) mix(v, static_cast<uint64_t>(d->verb->kind()));
    if (d->x && depth > 0) mix(v, leaf_hash(*d->x, false, depth - 1));
    if (d->y && depth > 0) mix(v, leaf_hash(*d->y, false, depth - 1));
  }
  return v;
}

// The kinds same() may find equal; any other input is distinct from all.
bool may_compare(const Expr& e) {
  const ir::ExprKind k = e.kind();
  return k == ir::ExprKind::Const || k == ir::ExprKind::Param || k == ir::ExprKind::Name ||
         k == ir::ExprKind::Monad || k == ir::ExprKind::Dyad;
}

// Short chains compare their few inputs directly.
constexpr size_t kScanned = 8;

// The key of an input: equal inputs share it (an input that equals no
// other has its own).
uint64_t leaf_key(const Expr& e) {
  if (!may_compare(e)) {
    uint64_t v = 0x2545f4914f6cdd1dULL;
    mix(v, reinterpret_cast<uintptr_t>(&e));
    return v;
  }
  const auto* c = e.get_if<Expr::Const>();
  return leaf_hash(e, !(c && c->value.is_sparse()));
}

}  // namespace

size_t Leaves::index_of(const Expr& e, std::optional<uint64_t>& h, size_t limit) const {
  const auto* c = e.get_if<Expr::Const>();
  const bool sparse = c && c->value.is_sparse();
  size_t i = limit;
  const bool composite = e.kind() == ir::ExprKind::Monad || e.kind() == ir::ExprKind::Dyad;
  if (sparse || limit <= kScanned) {
    for (i = 0; i < limit && !same(*exprs[i], e); ++i) {
    }
  } else if (composite && composite_.size() <= kScanned) {
    // An application equals only an application, and a chain's inputs are
    // mostly constants and names (those of the known chains it holds).
    for (size_t j = 0; j < composite_.size() && composite_[j] < limit && i == limit; ++j)
      if (same(*exprs[composite_[j]], e)) i = composite_[j];
  } else if (may_compare(e)) {
    // Past a few inputs, each is found by its hash: those not indexed yet go in first.
    for (; indexed_ < limit; ++indexed_) {
      const Expr& d = *exprs[indexed_];
      if (const auto* dc = d.get_if<Expr::Const>(); dc && dc->value.is_sparse()) sparse_.push_back(indexed_);
      else if (may_compare(d)) put(leaf_hash(d, true), indexed_);
    }
    // Equal inputs are unique among the distinct ones: the first match is the only one.
    h = leaf_hash(e, true);
    if (!by_hash_.empty()) {
      const size_t mask = by_hash_.size() - 1;
      for (size_t s = *h & mask; by_hash_[s].at != 0 && i == limit; s = (s + 1) & mask)
        if (const size_t at = by_hash_[s].at - 1; at < limit && by_hash_[s].hash == *h && same(*exprs[at], e)) i = at;
    }
    for (size_t j = 0; j < sparse_.size() && i == limit; ++j)
      if (sparse_[j] < limit && same(*exprs[sparse_[j]], e)) i = sparse_[j];
  }
  return i;
}

std::optional<size_t> Leaves::find(const Expr& e) const {
  std::optional<uint64_t> h;
  const size_t i = index_of(e, h, exprs.size());
  return i < exprs.size() ? std::optional<size_t>(i) : std::nullopt;
}

void Leaves::put(uint64_t h, size_t j) const {
  if (2 * (hashed_ + 1) > by_hash_.size()) {
    std::vector<Slot> old = std::move(by_hash_);
    by_hash_.assign(std::max<size_t>(32, 2 * old.size()), Slot{});
    hashed_ = 0;
    for (const Slot& s : old)
      if (s.at != 0) put(s.hash, s.at - 1);
  }
  const size_t mask = by_hash_.size() - 1;
  size_t s = h & mask;
  while (by_hash_[s].at != 0) s = (s + 1) & mask;
  by_hash_[s] = {h, j + 1};
  ++hashed_;
}

size_t Leaves::add(const Expr& e, std::optional<Dom> mark, const uint64_t* key, size_t among) {
  if (exprs.empty()) exprs.reserve(4), doms.reserve(4);
  std::optional<uint64_t> h;
  const size_t limit = std::min(among, exprs.size());
  size_t i = index_of(e, h, limit);
  if (i == limit) {
    i = exprs.size();
    exprs.push_back(&e);
    doms.push_back(mark);
    if (keyed) push_key(key ? *key : h ? *h : leaf_key(e));
    // The applications are listed once there are more inputs than are compared directly.
    auto applies = [this](size_t j) {
      const ir::ExprKind k = exprs[j]->kind();
      if (k == ir::ExprKind::Monad || k == ir::ExprKind::Dyad) composite_.push_back(j);
    };
    if (exprs.size() == kScanned + 1)
      for (size_t j = 0; j < exprs.size(); ++j) applies(j);
    else if (exprs.size() > kScanned + 1)
      applies(i);
  } else if (doms[i] && doms[i] != mark) {
    doms[i].reset();
  }
  return i;
}

namespace {

thread_local KnownChains* t_known = nullptr;

// Only a monad or a dyad can root a kernel: any other node is a leaf of the walk.
bool may_root(const Expr& e) { return e.kind() == ir::ExprKind::Monad || e.kind() == ir::ExprKind::Dyad; }

}  // namespace

UseKnownChains::UseKnownChains(KnownChains& known) : was_(t_known) { t_known = &known; }
UseKnownChains::~UseKnownChains() { t_known = was_; }

const Known* known_chain(const Expr& e, const Binding* binding) {
  // Known chains are rooted at an operation.
  if (!may_root(e) || !t_known || t_known->empty()) return nullptr;
  auto at = t_known->find(&e);
  if (at == t_known->end()) return nullptr;
  const Known& k = at->second;
  if (binding && (k.names_gone || k.names.count(binding->name) > 0)) return nullptr;
  return &k;
}

std::optional<std::pair<SD, size_t>> absorbable_window(const Expr& e) {
  const auto* d = e.get_if<Expr::Dyad>();
  if (!d || !d->verb || !d->x || !d->y) return std::nullopt;
  const Verb* w = d->verb.get();
  std::optional<SD> f;
  if (const auto* win = w->get_if<Verb::Windowed>()) {
    if (win->kind == verb::WindowKind::Prefix && win->u) f = fold_verb(*win->u);
  } else {
    if (const auto* r = w->get_if<Verb::Rank>()) {
      if (!r->u || r->ranks.r[0] <= 0) return std::nullopt;
      w = r->u.get();
    }
    if (const auto* nw = w->get_if<Verb::NWise>(); nw && nw->u) f = fold_function(*nw->u);
  }
  if (!f) return std::nullopt;
  const auto* c = d->x->get_if<Expr::Const>();
  if (!c || c->value.rank() != 0) return std::nullopt;
  const Array& a = c->value;
  int64_t n = 0;
  switch (a.dtype()) {
    case DType::Bool: n = a.data.as_span<uint8_t>()[0]; break;
    case DType::I64: n = a.data.as_span<int64_t>()[0]; break;
    case DType::F64: {
      const double v = a.data.as_span<double>()[0];
      if (!(v >= 1 && v <= 1024) || v != static_cast<double>(static_cast<int64_t>(v))) return std::nullopt;
      n = static_cast<int64_t>(v);
      break;
    }
    default: return std::nullopt;
  }
  if (n < 1 || n > 1024) return std::nullopt;
  return std::pair{*f, static_cast<size_t>(n)};
}

Walk walk_of(const Expr& e, const Plan& plan, bool inside_window) {
  Walk w;
  w.at = &e;
  if (const auto* m = e.get_if<Expr::Monad>()) {
    if (is_fusable_monad(e, &w.monad)) {
      w.kind = Walk::Monad;
      w.a = m->y.get();
    } else if (plan.scan) {
      if (auto f = running_fold(e)) {
        w.kind = Walk::Scan;
        w.dyad = *f;
        w.a = m->y.get();
      }
    }
  } else if (const auto* d = e.get_if<Expr::Dyad>()) {
    if (is_fusable_dyad(e, &w.dyad)) {
      w.kind = Walk::Dyad;
      w.a = d->x.get();
      w.b = d->y.get();
    } else if (!inside_window && plan.window) {
      if (auto win = absorbable_window(e); win && win->second == *plan.window) {
        w.kind = Walk::Window;
        w.dyad = win->first;
        w.length = win->second;
        w.a = d->y.get();
      }
    }
  }
  return w;
}

// The walks run on an explicit stack: a chain may be as deep as the source's nesting allows.
PlanWalk plan_walk(const Expr& root, Binding* binding) {
  struct Item {
    const Expr* e;
    bool inside;
  };
  WalkStack<Item> work;
  work.push_back({&root, false});
  PlanWalk out;
  auto record = [&out](size_t n) {
    if (out.length && *out.length != n) out.mixed = true;
    out.length = n;
  };
  while (!work.empty()) {
    const Item it = work.back();
    work.pop_back();
    const Expr* e = follow(*it.e, binding, false);
    if (!it.inside)
      if (const Known* k = known_chain(*e, binding)) {
        out.scan = out.scan || k->scan;
        out.mixed = out.mixed || k->mixed;
        if (k->length) record(*k->length);
        continue;
      }
    if (running_fold(*e)) {
      out.scan = true;
      work.push_back({e->get_if<Expr::Monad>()->y.get(), it.inside});
    } else if (is_fusable_monad(*e)) {
      work.push_back({e->get_if<Expr::Monad>()->y.get(), it.inside});
    } else if (is_fusable_dyad(*e)) {
      const auto& d = *e->get_if<Expr::Dyad>();
      work.push_back({d.x.get(), it.inside});
      work.push_back({d.y.get(), it.inside});
    } else if (!it.inside) {
      if (auto win = absorbable_window(*e)) {
        record(win->second);
        work.push_back({e->get_if<Expr::Dyad>()->y.get(), true});
      }
    }
  }
  return out;
}

Plan plan_of(const Expr& root, Binding* binding) {
  const PlanWalk w = plan_walk(root, binding);
  if (w.length && !w.mixed) return Plan{w.length, false};
  return Plan{std::nullopt, w.scan};
}

namespace {

// Appends a known chain's tree, its inputs numbered among the chain's, as
// the walk would have made it; the index of its root. With `take`, the
// first known chain whose inputs keep their numbers gives its items up:
// they go first and the items made before them move up (`done` holds
// their indices).
uint32_t graft(FlatTree& tree, Leaves& leaves, const Known& k, const Expr* at, bool take,
               std::vector<uint32_t>& done) {
  // A chain reads few distinct inputs, as a rule.
  size_t few[16];
  std::vector<size_t> many;
  size_t* index = few;
  if (k.inputs.size() > std::size(few)) many.resize(k.inputs.size()), index = many.data();
  // An input new here takes the key it had there; one met before keeps its
  // own. The inputs of a kernel differ from each other: each is looked for
  // only among those met before the chain.
  const size_t before = leaves.exprs.size();
  if (k.inputs.size() > 8) leaves.reserve(before + k.inputs.size() + 4);
  bool same = true, keys = k.keys.size() == k.inputs.size();
  for (size_t i = 0; i < k.inputs.size(); ++i) {
    index[i] = leaves.add(*k.inputs[i], k.kernel->doms[i], keys ? &k.keys[i] : nullptr, before);
    same = same && index[i] == i;
    keys = keys && leaves.key(index[i]) == k.keys[i];
  }
  tree.ops += k.tree.ops;
  if (take && same && keys && tree.grafts.empty() && !tree.renumbered) {
    // The known chain is reached through the chain being built from now on.
    std::vector<FlatTree::Item>& given = const_cast<Known&>(k).tree.items;
    const auto moved = static_cast<uint32_t>(given.size());
    std::vector<FlatTree::Item> before = std::move(tree.items);
    tree.items = std::move(given);
    given = {};
    if (const size_t need = tree.items.size() + before.size() + 8; tree.items.capacity() < need)
      tree.items.reserve(std::max(need, 2 * tree.items.capacity()));
    for (FlatTree::Item it : before) {
      if (it.a != FlatTree::kNone) it.a += moved;
      if (it.b != FlatTree::kNone) it.b += moved;
      tree.items.push_back(it);
    }
    for (uint32_t& d : done) d += moved;
    tree.grafts.push_back({0, moved - 1, &k, at, {}});
    tree.taken = &k;
    return moved - 1;
  }
  const uint32_t base = static_cast<uint32_t>(tree.items.size());
  tree.grafts.push_back({base, static_cast<uint32_t>(base + k.tree.items.size() - 1), &k, at, {}, !keys});
  if (!same) {
    tree.renumbered = true;
    if (keys) tree.grafts.back().map.assign(index, index + k.inputs.size());
  }
  // Room for the nodes above it too, which are usually few.
  if (tree.items.capacity() < base + k.tree.items.size() + 8) tree.items.reserve(2 * (base + k.tree.items.size()) + 8);
  tree.items.insert(tree.items.end(), k.tree.items.begin(), k.tree.items.end());
  for (size_t i = base; i < tree.items.size(); ++i) {
    FlatTree::Item& it = tree.items[i];
    if (it.a != FlatTree::kNone) it.a += base;
    if (it.b != FlatTree::kNone) it.b += base;
    // Equal keys give equal hashes; other leaves are sealed again, and so
    // the nodes above them, children first.
    if (it.kind == Node::Leaf) {
      it.input = index[it.input];
      if (!keys) it.key = leaves.key(it.input);
    }
    if (!keys) it.hash = tree.hash_of(it);
  }
  return tree.root();
}

}  // namespace

namespace {

// The walk's visitor that grows the flat tree.
struct Grow {
  FlatTree tree;
  Leaves& leaves;
  bool take;
  std::vector<uint32_t> done;  // the roots of the subtrees finished, y's above x's

  uint32_t pop() {
    const uint32_t p = done.back();
    done.pop_back();
    return p;
  }
  bool known(const Known& k, const Expr* at) {
    if (k.tree.items.empty()) return false;
    const uint32_t root = graft(tree, leaves, k, at, take, done);
    done.push_back(root);
    return true;
  }
  void leaf(const Expr& e, bool inside) {
    FlatTree::Item it;
    it.input = leaves.add(e, inside ? Dom::Wide : Dom::Result);
    it.key = leaves.key(it.input);
    done.push_back(tree.add(it));
  }
  void op(const Walk& w) {
    FlatTree::Item n;
    n.dyad = w.dyad;
    switch (w.kind) {
      case Walk::Monad: n.kind = Node::Monad; n.monad = w.monad; n.a = pop(); break;
      case Walk::Scan: n.kind = Node::Scan; n.a = pop(); break;
      case Walk::Window: n.kind = Node::Window; n.length = w.length; n.a = pop(); break;
      default:
        n.kind = Node::Dyad;
        n.a = pop();  // done holds y's tree then x's tree
        n.b = pop();
        break;
    }
    done.push_back(tree.add(n));
  }
};

}  // namespace

FlatTree flat_chain(const Expr& root, Leaves& leaves, Binding* binding, const Plan& plan, bool inside_window,
                    bool take) {
  if (!leaves.keyed) {
    leaves.keyed = true;
    for (size_t i = leaves.key_count(); i < leaves.exprs.size(); ++i) leaves.push_key(leaf_key(*leaves.exprs[i]));
  }
  Grow g{{}, leaves, take, {}};
  g.tree.items.reserve(16);
  g.done.reserve(16);
  walk_chain(root, binding, plan, inside_window, g);
  return std::move(g.tree);
}

void give_back(FlatTree& tree) {
  if (tree.taken) {
    // Its items went first, unchanged: the items made around them follow.
    tree.items.resize(tree.grafts[0].root + 1);
    const_cast<Known*>(tree.taken)->tree.items = std::move(tree.items);
    tree.taken = nullptr;
  }
  tree.items.clear();
  tree.grafts.clear();
}

namespace {

bool rounds(const verb::Prim* p) {
  return p && p->monad.is(verb::MonadTag::Scalar) && p->ranks[0] == 0 &&
         (p->monad.scalar_fn() == SM::Floor || p->monad.scalar_fn() == SM::Ceil);
}

bool divides(const verb::Prim* p) {
  return p && p->dyad.is(verb::DyadTag::Scalar) && p->ranks[1] == 0 && p->ranks[2] == 0 &&
         (p->dyad.scalar_fn() == SD::DivJ || p->dyad.scalar_fn() == SD::DivApl);
}

// x u@:v y of a floor or ceiling and a divide (J <.@:% and [: <. %, APL
// (⌊÷) and ⌊⍤÷) is u (x v y), both over the whole arguments: written so,
// it is the chain whose kernel divides and rounds in one pass.
void open_quotients(ir::ExprPtr& e) {
  if (!e || !walked_into(e->kind())) return;
  ir::for_each_slot(e->node, [](ir::ExprPtr& c) { open_quotients(c); });
  auto* d = e->get_if<Expr::Dyad>();
  const auto* a = d && d->verb ? d->verb->get_if<Verb::Atop>() : nullptr;
  if (!a || !d->x || !d->y || !a->u || !a->v || !rounds(a->u->as_prim()) || !divides(a->v->as_prim())) return;
  const Span span = e->span;
  ir::ExprPtr q = Expr::make(span, Expr::Dyad{a->v, std::move(d->x), std::move(d->y)});
  e = Expr::make(span, Expr::Monad{a->u, std::move(q)});
}

// APL's ⌊x÷y and ⌈x÷y, whose divide no chain takes: a kernel of the two
// alone that runs only as the one pass of integer quotients, its inputs
// numbered as a chain's (y first).
std::optional<Built> quotient_kernel(const Expr& e, const Tol& tol) {
  const auto* m = e.get_if<Expr::Monad>();
  const auto* d = m && m->y ? m->y->get_if<Expr::Dyad>() : nullptr;
  if (!d || !d->x || !d->y || !rounds(prim_of(m->verb)) || !divides(prim_of(d->verb)) ||
      prim_of(d->verb)->dyad.scalar_fn() != SD::DivApl || !replayable(*d->x) || !replayable(*d->y))
    return std::nullopt;
  auto k = std::make_shared<FusedKernel>();
  const SM f = prim_of(m->verb)->monad.scalar_fn();
  k->code = {{Instr::Load{1}}, {Instr::Load{0}}, {Instr::Dyad{SD::DivApl}}, {Instr::Monad{f}}};
  k->slots = 2;
  k->doms = {Dom::Result, Dom::Result};
  k->tol = tol;
  return Built{std::move(k), {d->y.get(), d->x.get()}, std::nullopt, nullptr, {}};
}

std::optional<Built> kernel_here(const Expr& e, const Tol& tol) {
  if (auto built = kernel_at(e, nullptr, tol)) return built;
  return quotient_kernel(e, tol);
}

}  // namespace

ir::ExprPtr fuse_expr(const Expr& e, const Tol& tol) {
  if (!may_root(e)) {
    if (const auto* a = e.get_if<Expr::Assign>())
      return Expr::make(e.span, Expr::Assign{a->name, a->value ? fuse_expr(*a->value, tol) : nullptr, a->scope});
    if (const auto* m = e.get_if<Expr::AssignMany>())
      return Expr::make(e.span,
                        Expr::AssignMany{m->names, m->value ? fuse_expr(*m->value, tol) : nullptr, m->scope, m->by_items});
    if (const auto* p = e.get_if<Expr::PrintPass>())
      return Expr::make(e.span, Expr::PrintPass{p->value ? fuse_expr(*p->value, tol) : nullptr, p->bare});
    return e.clone();
  }
  if (auto built = kernel_here(e, tol)) {
    Expr::Fused f;
    f.kernel = built->kernel;
    for (const Expr* in : built->inputs) f.inputs.push_back(fuse_expr(*in, tol));
    f.orig = e.clone();
    return Expr::make(e.span, std::move(f));
  }
  // Only these children are fused; every other kind stays as it is. The node
  // is rebuilt around its fused children, so nothing below is copied twice.
  auto sub = [&](const ir::ExprPtr& c) { return c ? fuse_expr(*c, tol) : nullptr; };
  if (const auto* a = e.get_if<Expr::Assign>()) return Expr::make(e.span, Expr::Assign{a->name, sub(a->value), a->scope});
  if (const auto* m = e.get_if<Expr::AssignMany>())
    return Expr::make(e.span, Expr::AssignMany{m->names, sub(m->value), m->scope, m->by_items});
  if (const auto* mo = e.get_if<Expr::Monad>()) return Expr::make(e.span, Expr::Monad{mo->verb, sub(mo->y)});
  if (const auto* d = e.get_if<Expr::Dyad>()) {
    ir::ExprPtr x = sub(d->x);
    return Expr::make(e.span, Expr::Dyad{d->verb, std::move(x), sub(d->y)});
  }
  if (const auto* p = e.get_if<Expr::PrintPass>()) return Expr::make(e.span, Expr::PrintPass{sub(p->value), p->bare});
  return e.clone();
}

namespace {

thread_local bool t_keep_definitions = false;

// fuse_expr of a tree the caller gives up: the nodes it keeps are moved,
// not copied.
void fuse_owned(ir::ExprPtr& e, const Tol& tol) {
  if (!e) return;
  if (may_root(*e))
    if (auto built = kernel_here(*e, tol)) {
      Expr::Fused f;
      f.kernel = built->kernel;
      for (const Expr* in : built->inputs) f.inputs.push_back(fuse_expr(*in, tol));
      const Span span = e->span;
      f.orig = std::move(e);
      e = Expr::make(span, std::move(f));
      return;
    }
  if (walked_into(e->kind())) ir::for_each_slot(e->node, [&tol](ir::ExprPtr& c) { fuse_owned(c, tol); });
}

}  // namespace

KeepDefinitions::KeepDefinitions() : was_(t_keep_definitions) { t_keep_definitions = true; }
KeepDefinitions::~KeepDefinitions() { t_keep_definitions = was_; }

void pass(std::vector<ir::ExprPtr>& statements, const Tol& tol) {
  for (auto& s : statements) open_quotients(s);
  ir::ExprList written;
  // The chains inlining shares stay where they are while the statements
  // are fused, which moves nodes but drops none: the kernels built then
  // take what was found below them too.
  KnownChains known;
  const UseKnownChains use(known);
  const bool inlined = !t_keep_definitions && inline_definitions(statements, tol, written, known);
  for (auto& s : statements) fuse_owned(s, tol);
  if (inlined) statements.insert(statements.begin(), Expr::make(Span{}, Expr::Elided{std::move(written)}));
}

void fuse_program(ir::Program& program) { pass(program.statements, program.rules.tol()); }

}  // namespace rarare::fuse
