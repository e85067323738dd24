// Building fused kernels: the kind of kernel an expression roots, the shared
// sub-chains kept in let slots, the stack code and its scratch count; and the
// unfused tree a declined kernel is evaluated by.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "fuse/fuse.h"
#include "fuse/kernel.h"
#include "verb/core/verb.h"

namespace rarare::fuse {

namespace {

using ir::Expr;

std::unique_ptr<Node> copy_of(const std::unique_ptr<Node>& n) { return n ? std::make_unique<Node>(*n) : nullptr; }

}  // namespace

struct FusedKernel::Whole {
  std::once_flag once;
  std::atomic<bool> ready{false};
  std::vector<Instr> code;
};

FusedKernel::~FusedKernel() {
  // A kernel that only this one holds gives up its own inner kernel first.
  std::shared_ptr<const FusedKernel> next = std::move(inner_);
  while (next && next.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);  // after the other holders' last reads
    std::shared_ptr<const FusedKernel> after = std::move(const_cast<FusedKernel&>(*next).inner_);
    next = std::move(after);
  }
}

void FusedKernel::share(std::shared_ptr<const FusedKernel> in, size_t at) {
  inner_ = std::move(in);
  inner_at_ = at;
  whole_ = std::make_shared<Whole>();
}

const std::vector<Instr>& FusedKernel::instructions() const {
  if (!inner_) return code;
  std::call_once(whole_->once, [this] {
    // Each kernel's instructions before its inner code, the inner code (laid
    // out already, or walked into), then the instructions after it.
    // Laid out aside, so that a failed allocation leaves no half-made code.
    std::vector<Instr> out;
    struct Part {
      const FusedKernel* k;
      bool after;
    };
    std::vector<Part> work{{this, false}};
    while (!work.empty()) {
      const Part p = work.back();
      work.pop_back();
      const FusedKernel& k = *p.k;
      const size_t split = k.inner_ ? std::min(k.inner_at_, k.code.size()) : k.code.size();
      const auto at = k.code.begin() + static_cast<ptrdiff_t>(split);
      if (p.after) {
        out.insert(out.end(), at, k.code.end());
      } else if (!k.inner_) {
        out.insert(out.end(), k.code.begin(), k.code.end());
      } else if (&k != this && k.whole_->ready.load(std::memory_order_acquire)) {
        out.insert(out.end(), k.whole_->code.begin(), k.whole_->code.end());
      } else {
        out.insert(out.end(), k.code.begin(), at);
        work.push_back({&k, true});
        work.push_back({k.inner_.get(), false});
      }
    }
    whole_->code = std::move(out);
    whole_->ready.store(true, std::memory_order_release);
  });
  return whole_->code;
}

Node::Node(const Node& o)
    : kind(o.kind), input(o.input), key(o.key), monad(o.monad), dyad(o.dyad), length(o.length), hash(o.hash),
      a(copy_of(o.a)), b(copy_of(o.b)) {}

Node& Node::operator=(const Node& o) {
  if (this != &o) *this = Node(o);
  return *this;
}

bool operator==(const Node& x, const Node& y) {
  if (&x == &y) return true;
  if (x.kind != y.kind || x.hash != y.hash) return false;
  switch (x.kind) {
    case Node::Leaf: return x.input == y.input;
    case Node::Monad: if (x.monad != y.monad) return false; break;
    case Node::Window: if (x.dyad != y.dyad || x.length != y.length) return false; break;
    default: if (x.dyad != y.dyad) return false; break;
  }
  auto eq = [](const std::unique_ptr<Node>& p, const std::unique_ptr<Node>& q) {
    return (!p && !q) || (p && q && *p == *q);
  };
  return eq(x.a, y.a) && eq(x.b, y.b);
}

namespace {

uint64_t sealed(Node::Kind kind, uint64_t key, ScalarMonad monad, ScalarDyad dyad, size_t length, const uint64_t* a,
                const uint64_t* b) {
  uint64_t v = 0x9e3779b97f4a7c15ULL * (uint64_t{kind} + 1);
  auto mix = [&v](uint64_t x) {
    v ^= x + 0x9e3779b97f4a7c15ULL + (v << 6) + (v >> 2);
    v *= 0xff51afd7ed558ccdULL;
  };
  switch (kind) {
    case Node::Leaf: mix(key); break;
    case Node::Monad: mix(static_cast<uint64_t>(monad)); break;
    case Node::Window: mix(static_cast<uint64_t>(dyad)), mix(length); break;
    default: mix(static_cast<uint64_t>(dyad)); break;
  }
  mix(a ? *a : 1);
  mix(b ? *b : 2);
  return v;
}

}  // namespace

void seal(Node& n) {
  n.hash = sealed(n.kind, n.key, n.monad, n.dyad, n.length, n.a ? &n.a->hash : nullptr,
                  n.b ? &n.b->hash : nullptr);
}

uint64_t FlatTree::hash_of(const Item& it) const {
  return sealed(it.kind, it.key, it.monad, it.dyad, it.length, it.a != kNone ? &items[it.a].hash : nullptr,
                it.b != kNone ? &items[it.b].hash : nullptr);
}

uint32_t FlatTree::add(Item it) {
  it.hash = hash_of(it);
  if (it.kind != Node::Leaf) ++ops;
  items.push_back(it);
  return root();
}

bool FlatTree::equal(uint32_t x, uint32_t y) const {
  WalkStack<std::pair<uint32_t, uint32_t>> work;
  work.push_back({x, y});
  while (!work.empty()) {
    auto [p, q] = work.back();
    work.pop_back();
    if (p == q) continue;
    if (p == kNone || q == kNone) return false;
    const Item& m = items[p];
    const Item& n = items[q];
    if (m.kind != n.kind || m.hash != n.hash) return false;
    switch (m.kind) {
      case Node::Leaf: if (m.input != n.input) return false; break;
      case Node::Monad: if (m.monad != n.monad) return false; break;
      case Node::Window: if (m.dyad != n.dyad || m.length != n.length) return false; break;
      default: if (m.dyad != n.dyad) return false; break;
    }
    work.push_back({m.a, n.a});
    work.push_back({m.b, n.b});
  }
  return true;
}

Node FlatTree::node(uint32_t at) const {
  // Built bottom-up: every item's children come before it.
  std::vector<std::unique_ptr<Node>> made(at + 1);
  for (uint32_t i = 0; i <= at; ++i) {
    const Item& it = items[i];
    auto n = std::make_unique<Node>();
    n->kind = it.kind, n->input = it.input, n->key = it.key, n->monad = it.monad, n->dyad = it.dyad, n->length = it.length;
    n->hash = it.hash;
    if (it.a != kNone) n->a = std::move(made[it.a]);
    if (it.b != kNone) n->b = std::move(made[it.b]);
    made[i] = std::move(n);
  }
  return std::move(*made[at]);
}

FlatTree FlatTree::of(const Node& root) {
  FlatTree t;
  struct Frame {
    const Node* n;
    bool expanded;
  };
  std::vector<Frame> work{{&root, false}};
  std::vector<uint32_t> done;
  while (!work.empty()) {
    Frame& f = work.back();
    if (!f.expanded) {
      f.expanded = true;
      const Node* n = f.n;
      if (n->b) work.push_back({n->b.get(), false});
      if (n->a) work.push_back({n->a.get(), false});
      continue;
    }
    const Node& n = *f.n;
    work.pop_back();
    Item it;
    it.kind = n.kind, it.input = n.input, it.key = n.key, it.monad = n.monad, it.dyad = n.dyad, it.length = n.length;
    if (n.b) it.b = done.back(), done.pop_back();
    if (n.a) it.a = done.back(), done.pop_back();
    done.push_back(t.add(it));
  }
  return t;
}

size_t ops(const Node& n) {
  size_t count = 0;
  std::vector<const Node*> work{&n};
  while (!work.empty()) {
    const Node* p = work.back();
    work.pop_back();
    if (p->kind != Node::Leaf) ++count;
    if (p->a) work.push_back(p->a.get());
    if (p->b) work.push_back(p->b.get());
  }
  return count;
}

namespace {

using Flat = FlatTree;
constexpr uint32_t kNone = FlatTree::kNone;

struct Sub {
  uint32_t node;
  bool wide;
};

// Every node holding an operation, walked as the let search walks: a Dyad's
// left node before its right one.
void subtrees(const Flat& t, uint32_t root, bool wide, std::vector<Sub>& out) {
  WalkStack<Sub> work;
  work.push_back({root, wide});
  while (!work.empty()) {
    Sub s = work.back();
    work.pop_back();
    const Flat::Item& n = t.items[s.node];
    if (n.kind == Node::Leaf) continue;
    out.push_back(s);
    const bool w = s.wide || n.kind == Node::Window;
    if (n.b != kNone) work.push_back({n.b, w});
    if (n.a != kNone) work.push_back({n.a, w});
  }
}

struct LetSlot {
  uint32_t tree;
  Dom dom;
  uint64_t hash;
};

std::vector<LetSlot> lets_of(const Flat& t, const std::vector<Sub>& subs,
                             std::optional<std::vector<uint64_t>>& distinct) {
  // The subtrees ordered by hash: a node whose hash no other node has is
  // found alone in its run and needs no comparison, and a tree with no
  // repeated hash has no lets.
  std::vector<std::pair<uint64_t, size_t>> by_hash(subs.size());
  for (size_t i = 0; i < subs.size(); ++i) by_hash[i] = {t.items[subs[i].node].hash, i};
  std::sort(by_hash.begin(), by_hash.end());
  std::vector<LetSlot> lets;
  if (std::adjacent_find(by_hash.begin(), by_hash.end(), [](const auto& x, const auto& y) {
        return x.first == y.first;
      }) == by_hash.end()) {
    distinct.emplace();
    distinct->reserve(by_hash.size());
    for (const auto& h : by_hash) distinct->push_back(h.first);
    return lets;
  }
  WalkStack<Sub> work;
  work.push_back({t.root(), false});
  while (!work.empty()) {
    Sub s = work.back();
    work.pop_back();
    const Flat::Item& n = t.items[s.node];
    if (n.kind == Node::Leaf) continue;
    const uint64_t hn = n.hash;
    size_t same_flag = 0, other_flag = 0;
    auto run = std::equal_range(by_hash.begin(), by_hash.end(), std::pair<uint64_t, size_t>{hn, 0},
                                [](const auto& x, const auto& y) { return x.first < y.first; });
    if (run.second - run.first >= 2)
      for (auto at = run.first; at != run.second; ++at)
        if (const Sub& u = subs[at->second]; t.equal(u.node, s.node)) ++(u.wide == s.wide ? same_flag : other_flag);
    if (same_flag >= 2 && other_flag == 0) {
      const bool known =
          std::any_of(lets.begin(), lets.end(), [&](const LetSlot& l) { return l.hash == hn && t.equal(l.tree, s.node); });
      if (!known) lets.push_back({s.node, s.wide ? Dom::Wide : Dom::Result, hn});
      continue;
    }
    const bool w = s.wide || n.kind == Node::Window;
    if (n.b != kNone) work.push_back({n.b, w});
    if (n.a != kNone) work.push_back({n.a, w});
  }
  return lets;
}

// Where a known chain's code lies in a kernel's code.
struct Segment {
  size_t at = 0;
  size_t size = 0;
};

// With `known`, whose code is that of its chain in this tree, its root
// emits that code, or nothing when `shared` (the kernel then shares it);
// `part` then tells where.
void emit(const Flat& t, uint32_t root, const std::vector<LetSlot>& lets, size_t visible, std::vector<Instr>& code,
          const Flat::Graft* known = nullptr, Segment* part = nullptr, bool shared = false) {
  struct Frame {
    uint32_t n;
    bool expanded;
  };
  WalkStack<Frame> work;
  work.push_back({root, false});
  while (!work.empty()) {
    Frame f = work.back();
    work.pop_back();
    const Flat::Item& n = t.items[f.n];
    if (!f.expanded) {
      if (known && f.n == known->root) {
        if (shared) {
          if (part) *part = {code.size(), 0};
          continue;
        }
        const std::vector<Instr>& c = known->known->kernel->instructions();
        if (part) *part = {code.size(), c.size()};
        code.insert(code.end(), c.begin(), c.end());
        // Its inputs under their numbers in this chain.
        if (!known->map.empty())
          for (size_t i = code.size() - c.size(); i < code.size(); ++i)
            if (auto* l = std::get_if<Instr::Load>(&code[i].v)) l->input = known->map[l->input];
        continue;
      }
      size_t k = 0;
      if (visible > 0) {
        const uint64_t hn = n.hash;
        while (k < visible && !(lets[k].hash == hn && t.equal(lets[k].tree, f.n))) ++k;
      }
      if (k < visible) {
        code.push_back({Instr::Let{k}});
        continue;
      }
      if (n.kind == Node::Leaf) {
        code.push_back({Instr::Load{n.input}});
        continue;
      }
      work.push_back({f.n, true});
      if (n.b != kNone) work.push_back({n.b, false});
      if (n.a != kNone) work.push_back({n.a, false});
      continue;
    }
    switch (n.kind) {
      case Node::Monad: code.push_back({Instr::Monad{n.monad}}); break;
      case Node::Dyad: code.push_back({Instr::Dyad{n.dyad}}); break;
      case Node::Window: code.push_back({Instr::Window{n.dyad, n.length}}); break;
      case Node::Scan: code.push_back({Instr::Scan{n.dyad}}); break;
      case Node::Leaf: break;
    }
  }
}

// The peak number of computed values alive at once, stored lets included.
// A segment of the code that computes one value on its own, with no let,
// needs `peak` more at its start and leaves that one value; a segment of
// size 0 stands for code shared from elsewhere, at its place.
size_t slot_count(const std::vector<Instr>& code, const Segment* part = nullptr, size_t part_peak = 0) {
  WalkStack<uint8_t, 64> stack;
  size_t live = 0, peak = 1;
  auto pop = [&](size_t k) {
    for (size_t i = 0; i < k && !stack.empty(); ++i) {
      if (stack.back()) --live;
      stack.pop_back();
    }
  };
  auto take_part = [&] {
    peak = std::max(peak, live + part_peak);
    ++live;
    stack.push_back(1);
  };
  for (size_t at = 0; at < code.size(); ++at) {
    if (part && at == part->at) {
      take_part();
      if (part->size > 0) {
        at += part->size - 1;
        continue;
      }
    }
    const Instr& in = code[at];
    std::visit(
        [&](const auto& i) {
          using T = std::decay_t<decltype(i)>;
          if constexpr (std::is_same_v<T, Instr::Load> || std::is_same_v<T, Instr::Let>) {
            stack.push_back(0);
          } else if constexpr (std::is_same_v<T, Instr::Store>) {
            if (!stack.empty()) stack.pop_back();
          } else {
            peak = std::max(peak, live + 1);
            pop(std::is_same_v<T, Instr::Dyad> ? 2 : 1);
            ++live;
            stack.push_back(1);
          }
        },
        in.v);
  }
  if (part && part->size == 0 && part->at == code.size()) take_part();
  return peak;
}

}  // namespace

namespace {

// A chain of these operations over these inputs may make a kernel.
bool admits(size_t ops, const std::vector<const Expr*>& inputs, size_t min_ops) {
  if (ops < min_ops) return false;
  return std::all_of(inputs.begin(), inputs.end(), [](const Expr* in) { return replayable(*in); });
}

}  // namespace

std::optional<Built> build(const Expr& e, Yield y, size_t min_ops, Binding* binding, const Tol& tol) {
  if (binding) binding->uses = 0;
  const Plan plan = plan_of(e, binding);
  Leaves leaves;
  const FlatTree tree = flat_chain(e, leaves, binding, plan, false);
  return build_chain(tree, std::move(leaves), plan, y, min_ops, tol);
}

std::optional<Built> build_chain(const FlatTree& tree, Leaves leaves, const Plan& plan, Yield y, size_t min_ops,
                                 const Tol& tol, bool keys) {
  const size_t n_ops = tree.ops;
  if (!admits(n_ops, leaves.exprs, min_ops)) return std::nullopt;
  std::optional<std::vector<uint64_t>> distinct;
  std::vector<LetSlot> lets;
  // One known chain inside, of distinct operations and no lets: when none
  // of the operations around it repeats a hash, the tree has no lets and
  // the known chain's code stands for its part.
  const Flat::Graft* known =
      tree.grafts.size() == 1 && !tree.grafts[0].resealed && tree.grafts[0].known->plain ? &tree.grafts[0] : nullptr;
  if (known) {
    const std::unordered_set<uint64_t>& inner = known->known->hashes;
    std::vector<uint64_t> around;
    auto take = [&](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i)
        if (tree.items[i].kind != Node::Leaf) around.push_back(tree.items[i].hash);
    };
    take(0, known->first);
    take(known->root + 1, tree.items.size());
    std::sort(around.begin(), around.end());
    const bool repeats = std::adjacent_find(around.begin(), around.end()) != around.end() ||
                         std::any_of(around.begin(), around.end(), [&](uint64_t h) { return inner.count(h) > 0; });
    if (repeats) known = nullptr;
    else distinct = std::move(around);
  }
  if (!known) {
    std::vector<Sub> subs;
    subs.reserve(n_ops);
    subtrees(tree, tree.root(), false, subs);
    lets = lets_of(tree, subs, distinct);
  }
  auto k = std::make_shared<FusedKernel>();
  // A tally shares the known chain's code when the inputs keep their
  // numbers; any other kernel holds a copy.
  const bool shared = known && y.kind == Yield::Tally && known->map.empty();
  k->code.reserve((shared ? tree.items.size() - (known->root + 1 - known->first) : tree.items.size()) + lets.size());
  for (size_t i = 0; i < lets.size(); ++i) {
    emit(tree, lets[i].tree, lets, i, k->code);
    k->code.push_back({Instr::Store{i}});
  }
  Segment part;
  emit(tree, tree.root(), lets, lets.size(), k->code, known, &part, shared);
  // The known chain's part of the code is read from its kernel.
  const FusedKernel* inner = known ? known->known->kernel.get() : nullptr;
  auto scan_code = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const Instr& in = k->code[i];
      if (const auto* w = std::get_if<Instr::Window>(&in.v); w && !k->window) k->window = w->n;
      if (std::holds_alternative<Instr::Scan>(in.v)) ++k->scans;
    }
  };
  if (inner) {
    scan_code(0, part.at);
    if (!k->window) k->window = inner->window;
    k->scans += inner->scans;
    scan_code(part.at + part.size, k->code.size());
  } else {
    scan_code(0, k->code.size());
  }
  if (k->scans > 0 && y.kind == Yield::Reduce) return std::nullopt;
  k->slots = inner ? slot_count(k->code, &part, inner->slots) : slot_count(k->code);
  if (shared) k->share(known->known->kernel, part.at);
  for (const LetSlot& l : lets) k->let_doms.push_back(l.dom);
  k->doms = std::move(leaves.doms);
  k->plan = plan;
  k->tol = tol;
  k->yields = y;
  Built out{std::move(k), std::move(leaves.exprs), std::move(distinct), known ? known->known : nullptr, {}};
  if (keys) {
    out.keys.reserve(leaves.key_count());
    for (size_t i = 0; i < leaves.key_count(); ++i) out.keys.push_back(leaves.key(i));
  }
  return out;
}

namespace {

// Whether the monad counts the items of its argument (# y, APL ≢ y).
bool tallies(const Expr::Monad& m) {
  const verb::Prim* p = m.verb ? m.verb->as_prim() : nullptr;
  return p && p->monad.is(verb::MonadTag::Tally) && p->ranks[0] == verb::kInfRank;
}

// The kinds of kernel an expression may root, tried in turn: a fold or a
// tally of a chain, then the chain itself. Any root other than an operation
// or the bound name is a leaf of the walk: no operation.
template <class Try>
auto at_root(const Expr& e, Binding* binding, Try&& attempt) -> decltype(attempt(e, Yield{}, size_t{})) {
  const auto* name = e.get_if<Expr::Name>();
  if (e.kind() != ir::ExprKind::Monad && e.kind() != ir::ExprKind::Dyad &&
      !(name && binding && binding->value && name->name == binding->name))
    return std::nullopt;
  if (const auto* m = e.get_if<Expr::Monad>(); m && m->verb && m->y) {
    if (auto f = fold_verb(*m->verb))
      if (auto b = attempt(*m->y, Yield{Yield::Reduce, *f}, 1)) return b;
    if (tallies(*m))
      if (auto b = attempt(*m->y, Yield{Yield::Tally}, 1)) return b;
  }
  return attempt(e, Yield{Yield::Values}, 2);
}

// The walk's visitor that only counts: the operations, the distinct inputs
// and whether a running fold was taken in.
struct Count {
  Leaves leaves;
  size_t ops = 0;
  bool scan = false;

  // A known chain is offered only when it does not read the bound name,
  // and its inputs are constants, parameters and names (inlining gave every
  // other input a hidden name): they would pass the use test with no use,
  // so they are left out.
  bool known(const Known& k, const Expr*) {
    ops += k.tree.ops;
    scan = scan || k.kernel->scans > 0;
    return true;
  }
  void leaf(const Expr& e, bool inside) { leaves.add(e, inside ? Dom::Wide : Dom::Result); }
  void op(const Walk& w) {
    ++ops;
    scan = scan || w.kind == Walk::Scan;
  }
};

// The build's walk and refusals without its tree.
std::optional<std::vector<const Expr*>> probe(const Expr& root, Yield y, size_t min_ops, Binding* binding) {
  if (binding) binding->uses = 0;
  const Plan plan = plan_of(root, binding);
  Count c;
  walk_chain(root, binding, plan, false, c);
  if (!admits(c.ops, c.leaves.exprs, min_ops)) return std::nullopt;
  if (c.scan && y.kind == Yield::Reduce) return std::nullopt;
  return std::move(c.leaves.exprs);
}

}  // namespace

std::optional<Built> kernel_at(const Expr& e, Binding* binding, const Tol& tol) {
  return at_root(e, binding, [&](const Expr& x, Yield y, size_t min_ops) { return build(x, y, min_ops, binding, tol); });
}

std::optional<std::vector<const Expr*>> lands_at(const Expr& e, Binding* binding) {
  return at_root(e, binding, [&](const Expr& x, Yield y, size_t min_ops) { return probe(x, y, min_ops, binding); });
}

namespace {

// The walk's visitor that rebuilds the chain with every leaf occurrence
// replaced by its evaluated input, numbered as the build numbered them.
struct Substitute {
  const std::vector<Array>& inputs;
  Leaves leaves;
  std::vector<ir::ExprPtr> done;

  ir::ExprPtr pop() {
    ir::ExprPtr p = std::move(done.back());
    done.pop_back();
    return p;
  }
  bool known(const Known&, const Expr*) { return false; }
  void leaf(const Expr& e, bool inside) {
    const size_t i = leaves.add(e, inside ? Dom::Wide : Dom::Result);
    done.push_back(Expr::make(e.span, Expr::Const{i < inputs.size() ? inputs[i] : Array()}));
  }
  void op(const Walk& w) {
    const Expr& e = *w.at;
    if (w.kind == Walk::Monad || w.kind == Walk::Scan) {
      ir::ExprPtr y = pop();
      done.push_back(Expr::make(e.span, Expr::Monad{e.get_if<Expr::Monad>()->verb, std::move(y)}));
    } else if (w.kind == Walk::Window) {
      ir::ExprPtr y = pop();
      const auto& d = *e.get_if<Expr::Dyad>();
      done.push_back(Expr::make(e.span, Expr::Dyad{d.verb, d.x->clone(), std::move(y)}));
    } else {
      ir::ExprPtr x = pop();  // done holds y's tree then x's tree
      ir::ExprPtr y = pop();
      done.push_back(Expr::make(e.span, Expr::Dyad{e.get_if<Expr::Dyad>()->verb, std::move(x), std::move(y)}));
    }
  }
};

ir::ExprPtr substitute(const Expr& root, const std::vector<Array>& inputs, const FusedKernel& k) {
  Substitute s{inputs, {}, {}};
  walk_chain(root, nullptr, k.plan, false, s);
  return std::move(s.done.back());
}

}  // namespace

ir::ExprPtr fallback_tree(const ir::Expr::Fused& node, const std::vector<Array>& inputs) {
  const Expr* source = node.source();
  if (!node.kernel || !source) return source ? source->clone() : nullptr;
  const FusedKernel& k = *node.kernel;
  const Expr& o = *source;
  if (const auto* m = o.get_if<Expr::Monad>()) {
    // The quotient kernel's divide is no chain's: its inputs are y and x.
    const auto* d = m->y ? m->y->get_if<Expr::Dyad>() : nullptr;
    const std::vector<Instr>& code = k.instructions();
    if (d && inputs.size() == 2 && code.size() == 4)
      if (const auto* q = std::get_if<Instr::Dyad>(&code[2].v); q && q->f == ScalarDyad::DivApl) {
        ir::ExprPtr x = Expr::make(d->x->span, Expr::Const{inputs[1]});
        ir::ExprPtr y = Expr::make(d->y->span, Expr::Const{inputs[0]});
        ir::ExprPtr dy = Expr::make(m->y->span, Expr::Dyad{d->verb, std::move(x), std::move(y)});
        return Expr::make(o.span, Expr::Monad{m->verb, std::move(dy)});
      }
    if (k.yields.kind == Yield::Reduce) return Expr::make(o.span, Expr::Monad{m->verb, substitute(*m->y, inputs, k)});
    // A tally of a chain counts its argument's items; the tally that inlining
    // leaves in a definition's place is built over the whole chain, whatever
    // its root.
    if (k.yields.kind == Yield::Tally && tallies(*m)) return substitute(*m->y, inputs, k);
  }
  return substitute(o, inputs, k);
}

Array fallback_finish(const ir::Expr::Fused& node, Array value) {
  if (!node.kernel || node.kernel->yields.kind != Yield::Tally) return value;
  const int64_t n = value.rank() == 0 ? 1 : static_cast<int64_t>(value.shape[0]);
  return Array::scalar_i64(n);
}

}  // namespace rarare::fuse
