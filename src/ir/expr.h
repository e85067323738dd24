// Statement trees: Expr nodes, control structures, explicit definitions and trace notes.
#pragma once
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "ir/ar.h"
#include "ir/name_cache.h"

namespace rarare::verb {
class Verb;
}
namespace rarare::fuse {
struct FusedKernel;
}

namespace rarare::ir {

// False for every type: the static_assert closing a visit over every alternative.
template <class>
inline constexpr bool kAlways = false;

struct Expr;
struct Control;
using ExprPtr = std::unique_ptr<Expr>;
using ExprList = std::vector<ExprPtr>;
// Verbs are immutable and share their sub-verbs.
using VerbRef = std::shared_ptr<const verb::Verb>;
// A fused kernel is immutable once the fusion pass built it.
using FusedRef = std::shared_ptr<const fuse::FusedKernel>;

// Where an assignment puts its name.
enum class Scope : uint8_t { Local, Global, LocalDefault };
std::string_view scope_name(Scope s);

// Deep copies of statement lists; a null entry stays null.
ExprList clone_list(const ExprList& list);
std::optional<ExprList> clone_list(const std::optional<ExprList>& list);

// One arm of an If or one case of a Select.
struct Branch {
  std::optional<ExprList> test;  // none: an arm without a test
  ExprList body;
  bool fall_through = false;     // go on into the next arm's body
  bool list = false;             // the case value is a list of alternatives

  Branch clone() const;
};

// A control structure or control word, always held boxed by Expr::Control.
struct Control {
  struct If {
    std::vector<::rarare::ir::Branch> arms;
    std::optional<ExprList> otherwise;
  };
  struct While {
    ExprList test;
    ExprList body;
    bool body_first = false;  // run the body before the first test
    bool until = false;       // end when the test holds
  };
  struct For {
    std::vector<std::string> names;
    ExprPtr source;
    ExprList body;
  };
  struct Select {
    ExprPtr subject;
    std::vector<::rarare::ir::Branch> cases;
  };
  struct Try {
    ExprList body;
    ExprList catch_;
    ExprList catcht;
  };
  struct Return {};
  struct Break {};
  struct Branch {  // APL branch to a line: the target expression
    ExprPtr target;
  };
  struct BranchBy {
    ExprPtr by;
    ExprPtr test;
  };
  struct Continue {};
  struct Label {
    std::string name;
  };
  struct Goto {
    std::string name;
    size_t to = 0;  // the statement index the label resolved to
  };
  struct Throw {};
  struct Guard {
    ExprList test;
    ExprList body;
  };
  struct Cond {
    ExprList test;
    ExprList body;
    ExprList otherwise;
  };

  enum class Kind : uint8_t {
    If, While, For, Select, Try, Return, Break, Branch, BranchBy,
    Continue, Label, Goto, Throw, Guard, Cond,
  };
  using Node = std::variant<If, While, For, Select, Try, Return, Break, Branch, BranchBy,
                            Continue, Label, Goto, Throw, Guard, Cond>;

  Node node;

  Kind kind() const { return static_cast<Kind>(node.index()); }
  std::unique_ptr<Control> clone() const;
  std::string debug() const;
};

enum class ExprKind : uint8_t {
  Const, Param, Name, Assign, AssignMany, AmendIndex, Control, Monad, Dyad,
  PrintPass, Input, Fused, Elided, VerbDef, ModDef, Entity,
};
std::string_view expr_kind_name(ExprKind k);

// A small answer the evaluator works out once about a node (which no longer
// changes once built) and keeps on it; 0 until then. A copy starts from the
// answer; threads that run the same tree may both work it out.
class NodeMark {
 public:
  NodeMark() = default;
  NodeMark(const NodeMark& o) noexcept : v_(o.get()) {}
  NodeMark& operator=(const NodeMark& o) noexcept {
    set(o.get());
    return *this;
  }
  uint8_t get() const noexcept { return v_.load(std::memory_order_relaxed); }
  void set(uint8_t v) const noexcept { v_.store(v, std::memory_order_relaxed); }

 private:
  mutable std::atomic<uint8_t> v_{0};
};

// A statement-tree node: its source span and one of sixteen variants.
// Children are owned; verbs, kernels and representations are shared.
struct Expr {
  struct Const {
    Array value;
  };
  struct Param {
    size_t index = 0;  // into Program::params
  };
  struct Name {
    std::string name;  // as written, locatives included
    NameCache global;  // where the global of this name was last found
    SlotHint local;    // where the local of this name was last found

    Name(std::string n) : name(std::move(n)) {}
  };
  struct Assign {
    std::string name;
    ExprPtr value;
    Scope scope = Scope::Local;
    SlotHint local{};  // where the local of this name was last bound
    NodeMark form{};   // the evaluator's: whether the assignment may take an in-place route
  };
  struct AssignMany {
    std::vector<std::string> names;
    ExprPtr value;
    Scope scope = Scope::Local;
    bool by_items = false;
  };
  struct AmendIndex {
    std::string name;
    ExprList slots;  // a null slot stands for a whole axis
    ExprPtr value;
    int64_t origin = 0;
    Scope scope = Scope::Local;
  };
  struct Control {
    std::unique_ptr<::rarare::ir::Control> control;
  };
  struct Monad {
    VerbRef verb;
    ExprPtr y;
  };
  struct Dyad {
    VerbRef verb;
    ExprPtr x;
    ExprPtr y;
  };
  struct PrintPass {
    ExprPtr value;
    bool bare = false;  // no line feed after the text
  };
  struct Input {
    bool eval = false;  // run the line as source
  };
  struct Fused {
    FusedRef kernel;
    ExprList inputs;
    ExprPtr orig;
    // With orig null: the same expression where a later statement of the
    // program holds it (inlining shares a chain with the statement it went
    // into rather than copying it). That statement owns it and lives as
    // long as the program; a copy of this node owns a copy of it.
    const Expr* shared = nullptr;

    const Expr* source() const { return orig ? orig.get() : shared; }
  };
  struct Elided {
    ExprList orig;
  };
  struct VerbDef {
    std::string name;
    VerbRef verb;
  };
  struct ModDef {
    std::string name;
    std::string spelling;
    bool conjunction = false;
    std::shared_ptr<const Ar> rep;  // null: no representation
    // The front end's own form of the modifier, which executed text
    // compiled later in the same environment takes back; null: none.
    std::shared_ptr<const void> front;
  };
  struct Entity {
    Array value;
  };

  using Node = std::variant<Const, Param, Name, Assign, AssignMany, AmendIndex, Control, Monad,
                            Dyad, PrintPass, Input, Fused, Elided, VerbDef, ModDef, Entity>;

  Span span;  // the node's own span, whatever the variant
  Node node;
  NodeMark mark;  // the evaluator's, worked out once a node: see the kMark values in ir/eval.h

  Expr(Span s, Node n) : span(s), node(std::move(n)) {}
  // Children are released with a work list, so a long chain cannot exhaust the stack.
  ~Expr();
  Expr(Expr&&) noexcept = default;
  Expr& operator=(Expr&&) noexcept = default;
  template <class T>
  static ExprPtr make(Span s, T payload) {
    return std::make_unique<Expr>(s, Node(std::move(payload)));
  }
  // A boxed control structure as a statement.
  static ExprPtr make_control(Span s, ::rarare::ir::Control::Node c);

  ExprKind kind() const { return static_cast<ExprKind>(node.index()); }
  template <class T>
  T* get_if() { return std::get_if<T>(&node); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&node); }

  // Nesting depth of expression nodes, walked with a work list; control
  // structures and definitions are not descended into.
  size_t depth() const;
  // Deep copy: every node, text, list and array handle; verbs and kernels shared.
  ExprPtr clone() const;
  std::string debug() const;
};

// Calls f on each child slot of an expression node (an Expr::Node, const or
// not), null slots too: an assignment's or print's value, an amend's value
// then its slots, a monad's y, a dyad's x then y, a fused node's own tree
// then its inputs, an elided statement list. Control structures and a fused
// node's tree held by a later statement are not entered.
template <class N, class F>
void for_each_slot(N& node, F&& f) {
  // A switch rather than a visit: the walks call this once per node.
  switch (static_cast<ExprKind>(node.index())) {
    case ExprKind::Assign: f(std::get_if<Expr::Assign>(&node)->value); break;
    case ExprKind::AssignMany: f(std::get_if<Expr::AssignMany>(&node)->value); break;
    case ExprKind::PrintPass: f(std::get_if<Expr::PrintPass>(&node)->value); break;
    case ExprKind::AmendIndex: {
      auto* n = std::get_if<Expr::AmendIndex>(&node);
      f(n->value);
      for (auto& s : n->slots) f(s);
      break;
    }
    case ExprKind::Monad: f(std::get_if<Expr::Monad>(&node)->y); break;
    case ExprKind::Dyad: {
      auto* n = std::get_if<Expr::Dyad>(&node);
      f(n->x);
      f(n->y);
      break;
    }
    case ExprKind::Fused: {
      auto* n = std::get_if<Expr::Fused>(&node);
      f(n->orig);
      for (auto& s : n->inputs) f(s);
      break;
    }
    case ExprKind::Elided:
      for (auto& s : std::get_if<Expr::Elided>(&node)->orig) f(s);
      break;
    default: break;
  }
}

// Calls f on each child expression of e, in the order of for_each_slot,
// a fused node's tree held by a later statement included (first).
template <class F>
void for_each_child(const Expr& e, F&& f) {
  if (const auto* fu = e.get_if<Expr::Fused>(); fu && !fu->orig && fu->shared) f(*fu->shared);
  for_each_slot(e.node, [&](const ExprPtr& c) {
    if (c) f(*c);
  });
}

// The text form of a J explicit definition.
struct ExplicitRep {
  uint8_t valence = 0;  // the m of m : n
  std::vector<std::string> lines;
  bool direct = false;  // written between {{ and }}

  // m : 'text', m : (,'c'), m : '' or the m : 0 form with its lines.
  std::string header_form() const;
  // The direct form for a direct definition, else the header form.
  std::string display() const;
  // The body lines as a character list (one line) or a blank-padded table.
  Array body() const;
};

// An explicit definition (J m : n or {{ }}, APL dfn or tradfn). Always held
// through a shared, read-only reference once built.
struct ExplicitDef {
  std::string name;
  std::optional<std::string> left;
  std::string right;
  bool dyad_only = false;
  bool spare_left = false;
  std::optional<std::string> result;
  std::vector<std::string> locals;
  std::optional<std::string> axis;
  ExprList body;
  std::optional<Array> empty;
  std::vector<std::pair<std::string, size_t>> labels;
  std::vector<size_t> lines;
  // The last source line of each top-level statement (a structure's closing
  // line); a branch to a line after a statement's first and up to this one
  // lands inside it. May be empty.
  std::vector<size_t> line_ends;
  std::vector<uint64_t> enclosing;
  uint64_t id = 0;
  bool pure = false;
  std::vector<std::string> source;
  std::optional<std::string> spelling;
  std::optional<ExplicitRep> rep;
  std::optional<std::string> home;
  // Set once the statements whose value ends a call have been marked on their nodes.
  NodeMark tails_marked;

  ExplicitDef clone() const;
  std::string debug() const;
};
using ExplicitRef = std::shared_ptr<const ExplicitDef>;

// What a traced run records for one evaluated node.
struct Note {
  std::vector<uint64_t> dims;            // empty for a scalar
  uint8_t dtype = 1;                     // DType code of the value
  bool col_major = false;
  uint8_t kernel = 2;                    // 1 fused kernel ran, 0 declined, 2 no kernel
  uint8_t reason = 6;                    // decline reason 0..5, 6 none
  std::optional<std::string> placement;  // the placement's text, when offered to a device

  friend bool operator==(const Note&, const Note&) = default;
};

// Notes keyed by node identity (the program's own node, not a copy).
using Recorder = std::unordered_map<const Expr*, Note>;

}  // namespace rarare::ir
