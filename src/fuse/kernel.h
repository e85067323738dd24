// Fused kernels: the stack code of a fused element-wise chain, the planner's
// chain tree and the collector of its inputs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <utility>
#include <vector>

#include "array/tol.h"
#include "fuse/walk_stack.h"
#include "ir/expr.h"
#include "verb/scalar/scalar.h"

namespace rarare::fuse {

using verb::ScalarDyad;
using verb::ScalarMonad;

// Where a value is needed: at the positions of the chain's result, or over
// the wider range a moving window reads.
enum class Dom : uint8_t { Result, Wide };

// One instruction of a kernel's postfix code.
struct Instr {
  struct Load { size_t input; };
  struct Monad { ScalarMonad f; };
  struct Dyad { ScalarDyad f; };
  struct Store { size_t slot; };
  struct Let { size_t slot; };
  struct Window { ScalarDyad f; size_t n; };
  struct Scan { ScalarDyad f; };
  std::variant<Load, Monad, Dyad, Store, Let, Window, Scan> v;
};

struct Plan {
  std::optional<size_t> window;
  bool scan = false;
};

// What a kernel produces: the element-wise values, one value folded with f,
// or only the number of items.
struct Yield {
  enum Kind : uint8_t { Values, Reduce, Tally };
  Kind kind = Values;
  ScalarDyad f = ScalarDyad::Add;  // Reduce only
};

struct FusedKernel {
  // The postfix code; once the kernel shares an inner kernel's code (see
  // share()), only the instructions around it. Read the whole code through
  // instructions().
  std::vector<Instr> code;
  size_t slots = 1;
  Yield yields;
  std::vector<std::optional<Dom>> doms;
  std::vector<Dom> let_doms;
  Plan plan;
  std::optional<size_t> window;
  size_t scans = 0;
  Tol tol;

  FusedKernel() = default;
  FusedKernel(const FusedKernel&) = default;
  FusedKernel(FusedKernel&&) = default;
  FusedKernel& operator=(const FusedKernel&) = default;
  FusedKernel& operator=(FusedKernel&&) = default;
  // Unlinks a long series of inner kernels one by one, not by recursion.
  ~FusedKernel();

  // Shares the inner kernel's code, which goes at `at` of `code`: a tally
  // kernel built around the kernel of a chain that an earlier statement
  // holds does so instead of copying it, so that a series of lines each
  // reading the one before compiles in linear time. Only tally kernels
  // share (a device declines tallies unread). A copy of a kernel shares its
  // laid-out code too: change neither's code after copying.
  void share(std::shared_ptr<const FusedKernel> in, size_t at);
  // The whole code, laid out once on first read (from any thread) when the
  // kernel shares an inner kernel's code.
  const std::vector<Instr>& instructions() const;

 private:
  struct Whole;
  std::shared_ptr<const FusedKernel> inner_;
  size_t inner_at_ = 0;
  std::shared_ptr<Whole> whole_;
};

// The planner's tree of a chain.
struct Node {
  enum Kind : uint8_t { Leaf, Monad, Dyad, Window, Scan };
  Kind kind = Leaf;
  size_t input = 0;         // Leaf
  uint64_t key = 0;         // Leaf: its input's key, which the hash reads (not its number)
  ScalarMonad monad{};      // Monad
  ScalarDyad dyad{};        // Dyad, Window, Scan
  size_t length = 0;        // Window
  uint64_t hash = 0;        // structural, set by seal() once the children are in place
  std::unique_ptr<Node> a;  // the child, or the left node of a Dyad
  std::unique_ptr<Node> b;  // the right node of a Dyad

  Node() = default;
  Node(const Node& o);
  Node& operator=(const Node& o);
  Node(Node&&) noexcept = default;
  Node& operator=(Node&&) noexcept = default;
  friend bool operator==(const Node& x, const Node& y);
};

// Sets the node's structural hash from its own fields and its children's
// hashes, so that equal subtrees are found by their hashes.
void seal(Node& n);
// The number of Monad, Dyad, Window and Scan nodes.
size_t ops(const Node& n);

struct Known;

// A chain tree in one block, each node after its children and the root
// last: the nodes, hashes and equality of Node without a block per node.
struct FlatTree {
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Item {
    Node::Kind kind = Node::Leaf;
    ScalarMonad monad{};
    ScalarDyad dyad{};
    size_t input = 0;
    uint64_t key = 0;  // a Leaf's input's key, as in Node
    size_t length = 0;
    uint64_t hash = 0;
    uint32_t a = kNone;  // the child, or the left node of a Dyad
    uint32_t b = kNone;  // the right node of a Dyad
  };
  std::vector<Item> items;
  size_t ops = 0;  // the items that are not leaves
  // The known chains copied in whole: the items from `first` to `root` are
  // theirs. Their inputs keep their numbers, or take those of `map` (the
  // hashes stay, as the inputs' keys do), or, when a key differs, are
  // renumbered and sealed again (`resealed`).
  struct Graft {
    uint32_t first;
    uint32_t root;
    const Known* known;
    const ir::Expr* at;  // the known chain's root
    std::vector<size_t> map;
    bool resealed = false;
  };
  std::vector<Graft> grafts;
  bool renumbered = false;  // a known chain was copied in with its inputs renumbered
  // The known chain whose items a walk with `take` took (the first graft's).
  const Known* taken = nullptr;

  uint32_t root() const { return static_cast<uint32_t>(items.size() - 1); }
  // The hash seal() gives a node of these fields over these children.
  uint64_t hash_of(const Item& it) const;
  // Appends a node over children already in place, with its hash set.
  uint32_t add(Item it);
  // Whether the subtrees at x and y are equal as Nodes are.
  bool equal(uint32_t x, uint32_t y) const;
  Node node(uint32_t at) const;
  static FlatTree of(const Node& n);
};

// The distinct inputs of a chain while its tree is built.
struct Leaves {
  std::vector<const ir::Expr*> exprs;
  // Per distinct input: read outside windows, inside, or both (none).
  std::vector<std::optional<Dom>> doms;
  // Per distinct input, while `keyed` (the walks that build trees): a hash
  // that equal inputs share, whatever their numbers (the tree's leaves hash
  // it). The first few are kept in place.
  bool keyed = false;
  uint64_t key(size_t i) const { return i < kFewKeys ? few_keys_[i] : more_keys_[i - kFewKeys]; }
  void push_key(uint64_t k) {
    if (n_keys_ < kFewKeys) few_keys_[n_keys_] = k;
    else more_keys_.push_back(k);
    ++n_keys_;
  }
  size_t key_count() const { return n_keys_; }
  // Room for n inputs in all.
  void reserve(size_t n) {
    exprs.reserve(n), doms.reserve(n);
    if (keyed && n > kFewKeys) more_keys_.reserve(n - kFewKeys);
  }

  // The index of e, added with the mark when new; a different mark (or
  // none) makes its mark none. The walks that number a chain's inputs
  // (building, the unfused tree) meet them in one order and number alike.
  // A new input takes `key` when given (an input's key need only be the
  // same wherever its tree's leaves read it).
  // Looked for only among the first `among` inputs (the others are known to differ).
  size_t add(const ir::Expr& e, std::optional<Dom> mark, const uint64_t* key = nullptr, size_t among = SIZE_MAX);
  // The index of the input equal to e, if there is one.
  std::optional<size_t> find(const ir::Expr& e) const;

 private:
  // The index of the input equal to e, or the number of inputs; `h` gets
  // e's hash when the search computed it.
  // (Among the first `limit`, or `limit` when none is equal.)
  size_t index_of(const ir::Expr& e, std::optional<uint64_t>& h, size_t limit) const;

  // The distinct inputs by a hash that equal inputs share, so that a chain
  // of many distinct inputs finds each one without comparing every other.
  // Sparse constants, which may equal a dense one of any value, are
  // compared with every input.
  // Open addressing, probed in turn from the hash's slot: each slot holds
  // a hash and its input's index plus one (0: empty), at most half full.
  struct Slot {
    uint64_t hash = 0;
    size_t at = 0;
  };
  // Filled when first searched: the first `indexed_` inputs are in it (or
  // in `sparse_`).
  mutable std::vector<Slot> by_hash_;
  mutable size_t hashed_ = 0;
  mutable size_t indexed_ = 0;
  mutable std::vector<size_t> sparse_;
  // The inputs that are applications, in order, once there are more than a few inputs.
  std::vector<size_t> composite_;
  void put(uint64_t h, size_t j) const;
  static constexpr size_t kFewKeys = 4;
  uint64_t few_keys_[kFewKeys] = {};
  std::vector<uint64_t> more_keys_;
  size_t n_keys_ = 0;
};

// A name standing for an expression while a chain is planned; counts the uses followed.
struct Binding {
  std::string name;
  const ir::Expr* value = nullptr;
  size_t uses = 0;
};

// What the chain walks found below a chain root that later statements hold
// unchanged (inlining shares a chain with the statement it goes into), so
// that the walks of the longer chains around it need not go below it again.
struct Known {
  // The names it reads (views into the chain); a binding of any of them is
  // followed below, so the walks under such a binding go in. The longer
  // known chain that holds this one takes them over (`names_gone`): the
  // walks under a binding, and the collection of the names read, then go
  // below this one.
  std::unordered_set<std::string_view> names;
  bool names_gone = false;
  // One bit per name (the inliner's name_bit), and how near the end of the
  // statement list the last assignment of any of them lay when the chain
  // was made (the inliner's distance; SIZE_MAX when none).
  uint64_t name_bits = 0;
  size_t assigned_end = SIZE_MAX;
  // The planning walk from it outside any window: a running fold met, the
  // last window length recorded, two lengths differing.
  bool scan = false;
  std::optional<size_t> length;
  bool mixed = false;
  // Its chain under `plan` outside any window (empty once a longer known
  // chain holds it: a walk then goes below it), and its tally kernel: the
  // distinct inputs and their marks as a chain of its own.
  Plan plan;
  FlatTree tree;
  std::vector<const ir::Expr*> inputs;
  std::vector<uint64_t> keys;  // of the inputs
  std::shared_ptr<const FusedKernel> kernel;
  // The kernel has no let slot and no two operations of the tree are
  // equal; `hashes` are then their hashes.
  bool plain = false;
  std::unordered_set<uint64_t> hashes;
};
// The known chains by their root, while a pass that shares chains runs on
// this thread; null otherwise.
using KnownChains = std::unordered_map<const ir::Expr*, Known>;
const Known* known_chain(const ir::Expr& e, const Binding* binding);
class UseKnownChains {
 public:
  explicit UseKnownChains(KnownChains& known);
  ~UseKnownChains();
  UseKnownChains(const UseKnownChains&) = delete;
  UseKnownChains& operator=(const UseKnownChains&) = delete;

 private:
  KnownChains* was_;
};

// The planning walk's findings at e, walked from outside any window.
struct PlanWalk {
  bool scan = false;
  std::optional<size_t> length;
  bool mixed = false;
};
PlanWalk plan_walk(const ir::Expr& e, Binding* binding);

// The kinds the use test, the inlining and the fusion of a statement go
// into, through every child slot: assignments, prints, monads and dyads.
inline bool walked_into(ir::ExprKind k) {
  return k == ir::ExprKind::Assign || k == ir::ExprKind::AssignMany || k == ir::ExprKind::PrintPass ||
         k == ir::ExprKind::Monad || k == ir::ExprKind::Dyad;
}

// Recognition, shared by the pass and the builder.
bool is_fusable_monad(const ir::Expr& e, ScalarMonad* f = nullptr);
bool is_fusable_dyad(const ir::Expr& e, ScalarDyad* f = nullptr);
std::optional<ScalarDyad> fold_verb(const verb::Verb& v);
// The fold function of a running fold (u/\ y, APL f\ y) of a fold verb.
std::optional<ScalarDyad> running_fold(const ir::Expr& e);
// The fold function and length of a moving window k f/\ y (APL k f/ y) with
// k a constant from 1 to 1024.
std::optional<std::pair<ScalarDyad, size_t>> absorbable_window(const ir::Expr& e);
// How the chain walks (planning, building, substitution) step through one
// node under a plan: into the argument of a monad, running fold or window,
// into both arguments of a dyad, or not at all (the node is a leaf).
struct Walk {
  enum Kind : uint8_t { Leaf, Monad, Scan, Dyad, Window };
  Kind kind = Leaf;
  ScalarMonad monad{};
  ScalarDyad dyad{};           // Dyad, Scan, Window
  size_t length = 0;           // Window
  const ir::Expr* a = nullptr;  // the argument, or the left argument of a Dyad
  const ir::Expr* b = nullptr;  // the right argument of a Dyad
  const ir::Expr* at = nullptr;  // the node stepped through
};
Walk walk_of(const ir::Expr& e, const Plan& plan, bool inside_window);
bool same(const ir::Expr& a, const ir::Expr& b);
bool same_verb(const verb::Verb& u, const verb::Verb& v);
// Whether the expression may be evaluated again, anywhere, to the same
// value with no effect; with `reads`, the names it reads are appended in
// walk order, repeats kept. With `chains` too, the known chains met are
// appended there instead of their names.
bool replayable(const ir::Expr& e, std::vector<std::string_view>* reads = nullptr,
                std::vector<const Known*>* chains = nullptr);
Plan plan_of(const ir::Expr& e, Binding* binding);
// The binding's value in place of its name (a use counted when `count`).
inline const ir::Expr* follow(const ir::Expr& e, Binding* binding, bool count) {
  if (binding)
    if (const auto* n = e.get_if<ir::Expr::Name>(); n && n->name == binding->name && binding->value) {
      if (count) ++binding->uses;
      return binding->value;
    }
  return &e;
}

// The chain walk that building a kernel and probing for one share: from the
// root under `plan`, post-order, right arguments first (so the inputs are
// numbered alike), following the binding with its uses counted. A known
// chain met outside any window under the same plan is offered whole to
// `v.known(k, at)`, which takes it or lets the walk go below it; then
// `v.leaf(e, inside)` and `v.op(walk)` see the rest (`walk.at` the node).
template <class V>
void walk_chain(const ir::Expr& root, Binding* binding, const Plan& plan, bool inside_window, V& v) {
  struct Frame {
    const ir::Expr* e;
    bool inside;
    bool expanded;
    Walk w;
  };
  WalkStack<Frame> work;
  work.push_back({&root, inside_window, false, {}});
  while (!work.empty()) {
    Frame& f = work.back();
    if (f.expanded) {
      const Walk w = f.w;
      work.pop_back();
      v.op(w);
      continue;
    }
    f.e = follow(*f.e, binding, true);
    if (!f.inside)
      if (const Known* k = known_chain(*f.e, binding);
          k && k->plan.window == plan.window && k->plan.scan == plan.scan && v.known(*k, f.e)) {
        work.pop_back();
        continue;
      }
    f.w = walk_of(*f.e, plan, f.inside);
    f.expanded = true;
    const Walk w = f.w;
    const bool inside = f.inside || w.kind == Walk::Window;
    if (w.kind == Walk::Leaf) {
      const Frame leaf = f;
      work.pop_back();
      v.leaf(*leaf.e, leaf.inside);
    } else if (w.kind == Walk::Dyad) {
      work.push_back({w.a, inside, false, {}});
      work.push_back({w.b, inside, false, {}});  // on top: y is walked first
    } else {
      work.push_back({w.a, inside, false, {}});
    }
  }
}

// The walk of a chain into a flat tree. With `take`, the first known chain
// met gives its tree up to this one rather than a copy (the caller is about
// to make this chain the known one above it).
FlatTree flat_chain(const ir::Expr& e, Leaves& leaves, Binding* binding, const Plan& plan, bool inside_window,
                    bool take = false);
// Gives the known chain back the items such a walk took, when the chain
// walked does not become the known one above it after all; the tree is
// left empty.
void give_back(FlatTree& tree);

// A built kernel and its distinct input expressions in index order.
struct Built {
  std::shared_ptr<FusedKernel> kernel;
  std::vector<const ir::Expr*> inputs;
  // The hashes of the tree's operations, when no two are equal: with
  // `over`, those of the operations around that known chain's, which
  // are its `hashes`.
  std::optional<std::vector<uint64_t>> distinct;
  const Known* over = nullptr;
  std::vector<uint64_t> keys;  // of the inputs
};
std::optional<Built> kernel_at(const ir::Expr& e, Binding* binding, const Tol& tol);
std::optional<Built> build(const ir::Expr& e, Yield y, size_t min_ops, Binding* binding, const Tol& tol);
// The kernel of a chain already walked under its plan, as build makes it;
// with `keys`, its inputs' keys are kept in the result.
std::optional<Built> build_chain(const FlatTree& tree, Leaves leaves, const Plan& plan, Yield y, size_t min_ops,
                                 const Tol& tol, bool keys = false);
// Whether kernel_at would make a kernel at e, without making it: its distinct
// inputs when it would (the binding counts its uses as the build would).
std::optional<std::vector<const ir::Expr*>> lands_at(const ir::Expr& e, Binding* binding);

// Definition inlining over a program's statements, in place; whether it
// rewrote anything. Before the first rewrite the statements as written are
// copied to `written`.
bool inline_definitions(std::vector<ir::ExprPtr>& statements, const Tol& tol, std::vector<ir::ExprPtr>& written,
                        KnownChains& known);

// The expression with its chains fused, top-down.
ir::ExprPtr fuse_expr(const ir::Expr& e, const Tol& tol);

// The spelling of a scalar dyad or monad (J spellings, for both languages).
const char* dyad_name(ScalarDyad f);
const char* monad_name(ScalarMonad f);

}  // namespace rarare::fuse
