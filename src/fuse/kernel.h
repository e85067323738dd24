// Fused kernels: the stack code of a fused element-wise chain, the planner's
// chain tree and the collector of its inputs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <utility>
#include <vector>

#include "array/tol.h"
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
  std::vector<Instr> code;
  size_t slots = 1;
  Yield yields;
  std::vector<size_t> leaves;
  std::vector<std::optional<Dom>> doms;
  std::vector<Dom> let_doms;
  Plan plan;
  std::optional<size_t> window;
  size_t scans = 0;
  Tol tol;
};

// The planner's tree of a chain.
struct Node {
  enum Kind : uint8_t { Leaf, Monad, Dyad, Window, Scan };
  Kind kind = Leaf;
  size_t input = 0;         // Leaf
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

// The distinct inputs of a chain while its tree is built.
struct Leaves {
  std::vector<const ir::Expr*> exprs;
  std::vector<size_t> uses;
  // Per distinct input: read outside windows, inside, or both (none).
  std::vector<std::optional<Dom>> doms;

  size_t push(const ir::Expr& e, bool inside_window);

 private:
  // The distinct inputs by a hash that equal inputs share, so that a chain
  // of many distinct inputs finds each one without comparing every other.
  // Sparse constants, which may equal a dense one of any value, are
  // compared with every input.
  std::unordered_multimap<uint64_t, size_t> by_hash_;
  std::vector<size_t> sparse_;
};

// A name standing for an expression while a chain is planned; counts the uses followed.
struct Binding {
  std::string name;
  const ir::Expr* value = nullptr;
  size_t uses = 0;
};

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
};
Walk walk_of(const ir::Expr& e, const Plan& plan, bool inside_window);
bool same(const ir::Expr& a, const ir::Expr& b);
bool same_verb(const verb::Verb& u, const verb::Verb& v);
bool replayable(const ir::Expr& e);
Plan plan_of(const ir::Expr& e, Binding* binding);
Node chain(const ir::Expr& e, Leaves& leaves, Binding* binding, const Plan& plan, bool inside_window);

// A built kernel and its distinct input expressions in index order.
struct Built {
  std::shared_ptr<FusedKernel> kernel;
  std::vector<const ir::Expr*> inputs;
};
std::optional<Built> kernel_at(const ir::Expr& e, Binding* binding, const Tol& tol);
std::optional<Built> build(const ir::Expr& e, Yield y, size_t min_ops, Binding* binding, const Tol& tol);
// The kernel of a chain already walked under its plan, as build makes it.
std::optional<Built> build_chain(const Node& tree, Leaves leaves, const Plan& plan, Yield y, size_t min_ops,
                                 const Tol& tol);
// Whether kernel_at would make a kernel at e, without making it: its distinct
// inputs when it would (the binding counts its uses as the build would).
std::optional<std::vector<const ir::Expr*>> lands_at(const ir::Expr& e, Binding* binding);

// Definition inlining over a program's statements, in place; whether it
// rewrote anything. Before the first rewrite the statements as written are
// copied to `written`.
bool inline_definitions(std::vector<ir::ExprPtr>& statements, const Tol& tol, std::vector<ir::ExprPtr>& written);

// The expression with its chains fused, top-down.
ir::ExprPtr fuse_expr(const ir::Expr& e, const Tol& tol);

// The spelling of a scalar dyad or monad (J spellings, for both languages).
const char* dyad_name(ScalarDyad f);
const char* monad_name(ScalarMonad f);

}  // namespace rarare::fuse
