// Statement trees: deep copies, the depth walk, the debug forms and the text forms of explicit definitions.
#include "ir/expr.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "ir/describe.h"
#include "verb/core/prim_codes.h"

namespace rarare::ir {

namespace {

// Null stands for an absent child and is passed through, so an optional part that is missing in
// the source stays missing in the copy.
ExprPtr clone_ptr(const ExprPtr& p) { return p ? p->clone() : nullptr; }

std::vector<Branch> clone_branches(const std::vector<Branch>& bs) {
  std::vector<Branch> out;
  out.reserve(bs.size());
  for (const auto& b : bs) out.push_back(b.clone());
  return out;
}

// ---- debug forms

void quoted(std::string& out, std::string_view s) { out += verb::quoted(s); }

// Written as start, two dots and end: a span from 3 to 7 gives 3..7.
void span_debug(std::string& out, Span s) {
  out += std::to_string(s.start);
  out += "..";
  out += std::to_string(s.end);
}

// Recurses through Expr::debug for each element, so the call depth grows with the depth of the
// tree, unlike clone, depth and the destructor, which use work lists. A null element prints as
// None and keeps its place in the list.
void list_debug(std::string& out, const ExprList& l) {
  out += '[';
  for (size_t i = 0; i < l.size(); ++i) {
    if (i) out += ", ";
    out += l[i] ? l[i]->debug() : "None";
  }
  out += ']';
}

void names_debug(std::string& out, const std::vector<std::string>& names) {
  out += '[';
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    quoted(out, names[i]);
  }
  out += ']';
}

// The name is quoted inside Some(...), so a name spelled None cannot be mistaken for an absent
// one.
void opt_name_debug(std::string& out, const std::optional<std::string>& s) {
  if (!s) {
    out += "None";
    return;
  }
  out += "Some(";
  quoted(out, *s);
  out += ')';
}

// An absent list prints None and a present but empty one prints Some([]); clone_list keeps the
// same distinction.
void opt_list_debug(std::string& out, const std::optional<ExprList>& l) {
  if (!l) {
    out += "None";
    return;
  }
  out += "Some(";
  list_debug(out, *l);
  out += ')';
}

const char* flag(bool b) { return b ? "true" : "false"; }

// An arm without a test shows test: None. Both flags are printed even when false, so two arms that
// differ only in a flag give different text.
void branch_debug(std::string& out, const Branch& b) {
  out += "Branch { test: ";
  opt_list_debug(out, b.test);
  out += ", body: ";
  list_debug(out, b.body);
  out += ", fall_through: ";
  out += flag(b.fall_through);
  out += ", list: ";
  out += flag(b.list);
  out += " }";
}

void branches_debug(std::string& out, const std::vector<Branch>& bs) {
  out += '[';
  for (size_t i = 0; i < bs.size(); ++i) {
    if (i) out += ", ";
    branch_debug(out, bs[i]);
  }
  out += ']';
}

// Declared ahead because ars_debug and ar_debug call each other: a Derived or Train holds a list
// of parts, and each part is printed by ar_debug again.
void ar_debug(std::string& out, const Ar& ar);

void ars_debug(std::string& out, const std::vector<Ar>& parts) {
  out += '[';
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    ar_debug(out, parts[i]);
  }
  out += ']';
}

// Appends the debug form of one node to `out`, dispatching on the variant held. The recursion goes
// one level deeper for each level of nested parts or inner node.
void ar_debug(std::string& out, const Ar& ar) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Ar::Prim>) {
          out += "Prim(";
          quoted(out, n.text);
          out += ')';
        } else if constexpr (std::is_same_v<T, Ar::Noun>) {
          out += "Noun(" + n.value.debug() + ")";
        } else if constexpr (std::is_same_v<T, Ar::Derived>) {
          out += "Derived(";
          quoted(out, n.head);
          out += ", ";
          ars_debug(out, n.parts);
          out += ')';
        } else if constexpr (std::is_same_v<T, Ar::Train>) {
          out += "Train(";
          ars_debug(out, n.parts);
          out += ')';
        } else {
          // The last alternative is taken by elimination, so a variant added without a branch of
          // its own lands here and must have `text` and `inner` to compile. A null inner prints
          // None.
          out += "Direct(";
          quoted(out, n.text);
          out += ", ";
          if (n.inner) ar_debug(out, *n.inner);
          else out += "None";
          out += ')';
        }
      },
      ar.node);
}

}  // namespace

// Gives code outside the unnamed namespace a way to the printer; Ar::debug at the end of the file,
// in the enclosing namespace, goes through it.
void ar_debug_into(std::string& out, const Ar& ar) { ar_debug(out, ar); }

std::string_view scope_name(Scope s) {
  switch (s) {
    case Scope::Local: return "Local";
    case Scope::Global: return "Global";
    case Scope::LocalDefault: return "LocalDefault";
  }
  // Reached only by a value that matches none of the enumerators above; it also gives the function
  // a return on every path.
  return "?";
}

// The enumerator's number is the index into the table, with no bounds check. The order of the
// names must therefore match the order of ExprKind, and a kind inserted in the middle needs its
// name at the same position.
std::string_view expr_kind_name(ExprKind k) {
  static constexpr std::string_view kNames[] = {
      "Const", "Param", "Name", "Assign", "AssignMany", "AmendIndex", "Control", "Monad",
      "Dyad", "PrintPass", "Input", "Fused", "Elided", "VerbDef", "ModDef", "Entity",
  };
  return kNames[static_cast<size_t>(k)];
}

// Each element goes through clone_ptr, so null elements keep their positions and the copy has the
// same length as the source.
ExprList clone_list(const ExprList& list) {
  ExprList out;
  out.reserve(list.size());
  for (const auto& e : list) out.push_back(clone_ptr(e));
  return out;
}

// Keeps an absent list apart from an empty one: nullopt gives nullopt, while a present list of no
// elements gives a present list of no elements.
std::optional<ExprList> clone_list(const std::optional<ExprList>& list) {
  if (!list) return std::nullopt;
  return clone_list(*list);
}

// The members are initialised by position, so the order here has to follow their declaration
// order. The two flags stand side by side and would swap without a compile error.
Branch Branch::clone() const {
  return Branch{clone_list(test), clone_list(body), fall_through, list};
}

// Copies the structure together with the statements inside it. Child expressions go back to
// Expr::clone, which calls this again for a control statement within them, so the recursion
// follows the nesting of control structures and not the length of application chains.
std::unique_ptr<Control> Control::clone() const {
  auto node_copy = std::visit(
      [](const auto& c) -> Node {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, If>) {
          return If{clone_branches(c.arms), clone_list(c.otherwise)};
        } else if constexpr (std::is_same_v<T, While>) {
          return While{clone_list(c.test), clone_list(c.body), c.body_first, c.until};
        } else if constexpr (std::is_same_v<T, For>) {
          return For{c.names, clone_ptr(c.source), clone_list(c.body)};
        } else if constexpr (std::is_same_v<T, Select>) {
          return Select{clone_ptr(c.subject), clone_branches(c.cases)};
        } else if constexpr (std::is_same_v<T, Try>) {
          return Try{clone_list(c.body), clone_list(c.catch_), clone_list(c.catcht)};
        } else if constexpr (std::is_same_v<T, Branch>) {
          // Within Control's members the plain name Branch means the nested jump node with a
          // target. The arm type of the same name, with test and body, is the one clone_branches
          // copies at namespace scope.
          return Branch{clone_ptr(c.target)};
        } else if constexpr (std::is_same_v<T, BranchBy>) {
          return BranchBy{clone_ptr(c.by), clone_ptr(c.test)};
        } else if constexpr (std::is_same_v<T, Guard>) {
          return Guard{clone_list(c.test), clone_list(c.body)};
        } else if constexpr (std::is_same_v<T, Cond>) {
          return Cond{clone_list(c.test), clone_list(c.body), clone_list(c.otherwise)};
        } else {
          return c;  // Return, Break, Continue, Label, Goto, Throw: no children
        }
      },
      node);
  return std::make_unique<Control>(Control{std::move(node_copy)});
}

// Writes the variant's name and its fields in a fixed order, with None for a null child. The
// expressions inside are printed by Expr::debug, which returns here for control statements nested
// in them.
std::string Control::debug() const {
  std::string out;
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, If>) {
          out += "If { arms: ";
          branches_debug(out, c.arms);
          out += ", otherwise: ";
          opt_list_debug(out, c.otherwise);
          out += " }";
        } else if constexpr (std::is_same_v<T, While>) {
          out += "While { test: ";
          list_debug(out, c.test);
          out += ", body: ";
          list_debug(out, c.body);
          out += ", body_first: ";
          out += flag(c.body_first);
          out += ", until: ";
          out += flag(c.until);
          out += " }";
        } else if constexpr (std::is_same_v<T, For>) {
          out += "For { names: ";
          names_debug(out, c.names);
          out += ", source: ";
          out += c.source ? c.source->debug() : "None";
          out += ", body: ";
          list_debug(out, c.body);
          out += " }";
        } else if constexpr (std::is_same_v<T, Select>) {
          out += "Select { subject: ";
          out += c.subject ? c.subject->debug() : "None";
          out += ", cases: ";
          branches_debug(out, c.cases);
          out += " }";
        } else if constexpr (std::is_same_v<T, Try>) {
          out += "Try { body: ";
          list_debug(out, c.body);
          out += ", catch: ";
          list_debug(out, c.catch_);
          out += ", catcht: ";
          list_debug(out, c.catcht);
          out += " }";
        } else if constexpr (std::is_same_v<T, Return>) {
          out += "Return";
        } else if constexpr (std::is_same_v<T, Break>) {
          out += "Break";
        } else if constexpr (std::is_same_v<T, Branch>) {
          out += "Branch(";
          out += c.target ? c.target->debug() : "None";
          out += ')';
        } else if constexpr (std::is_same_v<T, BranchBy>) {
          out += "BranchBy { by: ";
          out += c.by ? c.by->debug() : "None";
          out += ", test: ";
          out += c.test ? c.test->debug() : "None";
          out += " }";
        } else if constexpr (std::is_same_v<T, Continue>) {
          out += "Continue";
        } else if constexpr (std::is_same_v<T, Label>) {
          out += "Label(";
          quoted(out, c.name);
          out += ')';
        } else if constexpr (std::is_same_v<T, Goto>) {
          out += "Goto { name: ";
          quoted(out, c.name);
          // Both the label's name and the numeric destination are shown, so two jumps to the same
          // name but different places can be told apart.
          out += ", to: " + std::to_string(c.to) + " }";
        } else if constexpr (std::is_same_v<T, Throw>) {
          out += "Throw";
        } else if constexpr (std::is_same_v<T, Guard>) {
          out += "Guard { test: ";
          list_debug(out, c.test);
          out += ", body: ";
          list_debug(out, c.body);
          out += " }";
        } else {
          // Cond is what remains after the tests above. A new kind of control without its own
          // branch would be printed as a Cond if it had the same three lists, and otherwise would
          // not compile.
          out += "Cond { test: ";
          list_debug(out, c.test);
          out += ", body: ";
          list_debug(out, c.body);
          out += ", otherwise: ";
          list_debug(out, c.otherwise);
          out += " }";
        }
      },
      node);
  return out;
}

// Wraps a control node in a heap-allocated Control and that in an expression. The full
// qualification is needed because inside Expr the name Control means the expression variant that
// holds the pointer, not the structure it points to.
ExprPtr Expr::make_control(Span s, ::rarare::ir::Control::Node c) {
  return make(s, Expr::Control{std::make_unique<::rarare::ir::Control>(::rarare::ir::Control{std::move(c)})});
}

namespace {

// Moves the node's expression children (not those inside control structures,
// whose nesting the front ends bound) into `out`.
void detach_children(Expr::Node& node, ExprList& out) {
  // Null slots are skipped, so the destructor can dereference whatever it pops without a test.
  // Moving the pointers out leaves the node's own slots null.
  for_each_slot(node, [&out](ExprPtr& p) {
    if (p) out.push_back(std::move(p));
  });
}

}  // namespace

// Takes the tree apart with a work list instead of letting each child pointer destroy its subtree
// in turn. A chain of 100000 applications would otherwise need that many nested destructor calls;
// here each popped node has lost its children first, so its own destructor finds an empty list and
// returns.
Expr::~Expr() {
  ExprList work;
  detach_children(node, work);
  while (!work.empty()) {
    ExprPtr e = std::move(work.back());
    work.pop_back();
    detach_children(e->node, work);
  }  // each node dies here without children of its own
}

// Counts levels with the node itself as 1. A leaf gives 1; a monad applied to a dyad of two
// constants queues the dyad at 2 and the constants at 3, and gives 3. The explicit work list keeps
// long chains from using up the call stack.
size_t Expr::depth() const {
  std::vector<std::pair<const Expr*, size_t>> work{{this, 1}};
  size_t answer = 1;
  while (!work.empty()) {
    // The pair is copied out before pop_back, as the emplace_back below may reuse or move the
    // storage it stood in.
    auto [node, d] = work.back();
    work.pop_back();
    answer = std::max(answer, d);
    for_each_child(*node, [&work, d](const Expr& c) { work.emplace_back(&c, d + 1); });
  }
  return answer;
}

// Deep copy without recursion on the spine: trees built by the front ends may
// be long chains of applications, so the copy is made with a work list of
// (source node, slot to fill) pairs.
ExprPtr Expr::clone() const {
  // A leaf is copied without the walk.
  if (const auto* c = get_if<Const>()) return std::make_unique<Expr>(span, Node{*c});
  if (const auto* n = get_if<Name>()) return std::make_unique<Expr>(span, Node{*n});
  if (const auto* p = get_if<Param>()) return std::make_unique<Expr>(span, Node{*p});
  ExprPtr root;
  // The slot pointers stay valid while the list grows: they point into nodes on the heap, which do
  // not move, or to `root`, which outlives the loop. A node's child lists must not be resized once
  // their slots are queued.
  std::vector<std::pair<const Expr*, ExprPtr*>> work{{this, &root}};
  while (!work.empty()) {
    auto [src, slot] = work.back();
    work.pop_back();
    if (!src) continue;  // a null child stays null
    // The copy's lists have their sizes; its slots are filled below.
    Node copy = std::visit(
        [&](const auto& n) -> Node {
          using T = std::decay_t<decltype(n)>;
          // These kinds have no child slots to fill, so the whole value is copied at once,
          // including fields the other branches have to name one by one.
          if constexpr (std::is_same_v<T, Const> || std::is_same_v<T, Param> ||
                        std::is_same_v<T, Name> || std::is_same_v<T, Input> ||
                        std::is_same_v<T, VerbDef> || std::is_same_v<T, ModDef> ||
                        std::is_same_v<T, Entity>) {
            return n;
          } else if constexpr (std::is_same_v<T, Assign>) {
            // The null stands for the value, which a later turn of the loop fills. Every other
            // field must be passed here, since nothing copies it afterwards.
            return Assign{n.name, nullptr, n.scope};
          } else if constexpr (std::is_same_v<T, AssignMany>) {
            return AssignMany{n.names, nullptr, n.scope, n.by_items};
          } else if constexpr (std::is_same_v<T, AmendIndex>) {
            // The list is created at its final size with null elements. The copy thus shows as
            // many slots as the source, which the pairing below needs, and the addresses of the
            // elements do not change.
            return AmendIndex{n.name, ExprList(n.slots.size()), nullptr, n.origin, n.scope};
          } else if constexpr (std::is_same_v<T, Control>) {
            // Control structures are copied at once by their own clone instead of being queued, so
            // this is the one place where the walk recurses.
            return Control{n.control ? n.control->clone() : nullptr};
          } else if constexpr (std::is_same_v<T, Monad>) {
            return Monad{n.verb, nullptr};
          } else if constexpr (std::is_same_v<T, Dyad>) {
            return Dyad{n.verb, nullptr, nullptr};
          } else if constexpr (std::is_same_v<T, PrintPass>) {
            return PrintPass{nullptr, n.bare};
          } else if constexpr (std::is_same_v<T, Fused>) {
            // The two nulls leave the copy without a tree for the moment. The first is filled from
            // the queue; the second stays null, so the copy does not point at a tree owned by
            // another node.
            return Fused{n.kernel, ExprList(n.inputs.size()), nullptr, nullptr};
          } else if constexpr (std::is_same_v<T, Elided>) {
            return Elided{ExprList(n.orig.size())};
          } else {
            // Turns a forgotten node kind into a compile error here, instead of a copy that
            // silently loses its fields.
            static_assert(kAlways<T>, "every variant is copied");
          }
        },
        src->node);
    *slot = std::make_unique<Expr>(src->span, std::move(copy));
    // The children are queued only now that their parent's slots are in
    // place: the copy's slots, then the source's children in the same order
    // beside them. A fused node's tree held elsewhere becomes the copy's own.
    const size_t first = work.size();
    // Queues the copy's slots with no source yet; the second pass writes the sources over the
    // nulls.
    for_each_slot((*slot)->node, [&work](ExprPtr& to) { work.emplace_back(nullptr, &to); });
    size_t k = first;
    // Pairs by position, which holds because both nodes are of the same kind with lists of the
    // same length, visited in the same order. With first = 3 and a dyad, entries 3 and 4 hold the
    // copy's two slots and then receive the source's two children. A null child leaves its entry
    // null and is dropped when popped.
    for_each_slot(src->node, [&](const ExprPtr& c) { work[k++].first = c.get(); });
    // Without an own tree the pass above stored null for it, so the shared one is put in its place
    // and gets copied like any child. Indexing with `first` relies on for_each_slot visiting
    // `orig` before the inputs.
    if (const auto* f = src->get_if<Fused>(); f && !f->orig) work[first].first = f->shared;
  }
  return root;
}

// Each branch writes its fields and stops just before the span; the span and the closing mark are
// added once after the branches. A parameter of index 0 over the span 3 to 4 gives Param(0, 3..4),
// while a monad opens with a brace and names its fields.
std::string Expr::debug() const {
  std::string out;
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        auto child = [&](const ExprPtr& p) { out += p ? p->debug() : "None"; };
        if constexpr (std::is_same_v<T, Const>) {
          out += "Const(" + n.value.debug() + ", ";
        } else if constexpr (std::is_same_v<T, Param>) {
          out += "Param(" + std::to_string(n.index) + ", ";
        } else if constexpr (std::is_same_v<T, Name>) {
          out += "Name(";
          quoted(out, n.name);
          out += ", ";
        } else if constexpr (std::is_same_v<T, Assign>) {
          out += "Assign { name: ";
          quoted(out, n.name);
          out += ", value: ";
          child(n.value);
          out += ", scope: ";
          out += scope_name(n.scope);
          out += ", span: ";
        } else if constexpr (std::is_same_v<T, AssignMany>) {
          out += "AssignMany { names: ";
          names_debug(out, n.names);
          out += ", value: ";
          child(n.value);
          out += ", scope: ";
          out += scope_name(n.scope);
          out += ", by_items: ";
          out += flag(n.by_items);
          out += ", span: ";
        } else if constexpr (std::is_same_v<T, AmendIndex>) {
          out += "AmendIndex { name: ";
          quoted(out, n.name);
          out += ", slots: ";
          list_debug(out, n.slots);
          out += ", value: ";
          child(n.value);
          out += ", origin: " + std::to_string(n.origin) + ", scope: ";
          out += scope_name(n.scope);
          out += ", span: ";
        } else if constexpr (std::is_same_v<T, Control>) {
          out += "Control(";
          out += n.control ? n.control->debug() : "None";
          out += ", ";
        } else if constexpr (std::is_same_v<T, Monad>) {
          out += "Monad { verb: " + verb_debug(n.verb) + ", y: ";
          child(n.y);
          out += ", span: ";
        } else if constexpr (std::is_same_v<T, Dyad>) {
          out += "Dyad { verb: " + verb_debug(n.verb) + ", x: ";
          child(n.x);
          out += ", y: ";
          child(n.y);
          out += ", span: ";
        } else if constexpr (std::is_same_v<T, PrintPass>) {
          out += "PrintPass { value: ";
          child(n.value);
          out += ", bare: ";
          out += flag(n.bare);
          out += ", span: ";
        } else if constexpr (std::is_same_v<T, Input>) {
          out += "Input { eval: ";
          out += flag(n.eval);
          out += ", span: ";
        } else if constexpr (std::is_same_v<T, Fused>) {
          out += "Fused { kernel: " + kernel_debug(n.kernel) + ", inputs: ";
          list_debug(out, n.inputs);
          out += ", orig: ";
          // Asks source() and not `orig`, because `orig` is null when the tree is held elsewhere,
          // as clone has to allow for too.
          out += n.source() ? n.source()->debug() : "None";
          out += ", span: ";
        } else if constexpr (std::is_same_v<T, Elided>) {
          out += "Elided { orig: ";
          list_debug(out, n.orig);
          out += ", span: ";
        } else if constexpr (std::is_same_v<T, VerbDef>) {
          out += "VerbDef { name: ";
          quoted(out, n.name);
          out += ", verb: " + verb_debug(n.verb) + ", span: ";
        } else if constexpr (std::is_same_v<T, ModDef>) {
          out += "ModDef { name: ";
          quoted(out, n.name);
          out += ", spelling: ";
          quoted(out, n.spelling);
          out += ", conjunction: ";
          out += flag(n.conjunction);
          out += ", rep: ";
          if (n.rep) {
            out += "Some(";
            ar_debug(out, *n.rep);
            out += ')';
          } else {
            out += "None";
          }
          out += ", span: ";
        } else {
          out += "Entity(" + n.value.debug() + ", ";
        }
        span_debug(out, span);
        // Tuple variants close with ")", struct variants with " }".
        constexpr bool tuple = std::is_same_v<T, Const> || std::is_same_v<T, Param> ||
                               std::is_same_v<T, Name> || std::is_same_v<T, Control> ||
                               std::is_same_v<T, Entity>;
        // The list of tuple kinds must agree with the branches above that open with a parenthesis.
        // A kind changed in one place but not in the other would print unbalanced text.
        out += tuple ? ")" : " }";
      },
      node);
  return out;
}

// ---- explicit definitions

ExplicitDef ExplicitDef::clone() const {
  // Copies field by field, so a field added to the definition has to be added here as well.
  // tails_marked is left out on purpose of the marks themselves: Expr::clone builds nodes from
  // span and content alone, so the copied body carries no tail marks, and call_here sets them on
  // the copy's first call only if tails_marked is still unset.
  ExplicitDef d;
  d.name = name;
  d.left = left;
  d.right = right;
  d.dyad_only = dyad_only;
  d.spare_left = spare_left;
  d.result = result;
  d.locals = locals;
  d.axis = axis;
  d.body = clone_list(body);
  d.empty = empty;
  d.labels = labels;
  d.lines = lines;
  d.line_ends = line_ends;
  d.enclosing = enclosing;
  // The id is carried over, so it does not tell a copy from its source.
  d.id = id;
  d.pure = pure;
  d.source = source;
  d.spelling = spelling;
  d.rep = rep;
  d.home = home;
  return d;
}

// Prints the fields that clone copies, in one line. The tail marking is not part of the text, so
// the output is the same before and after the first call.
std::string ExplicitDef::debug() const {
  std::string out = "ExplicitDef { name: ";
  quoted(out, name);
  out += ", left: ";
  opt_name_debug(out, left);
  out += ", right: ";
  quoted(out, right);
  out += ", dyad_only: ";
  out += flag(dyad_only);
  out += ", spare_left: ";
  out += flag(spare_left);
  out += ", result: ";
  opt_name_debug(out, result);
  out += ", locals: ";
  names_debug(out, locals);
  out += ", axis: ";
  opt_name_debug(out, axis);
  out += ", body: ";
  list_debug(out, body);
  out += ", empty: ";
  out += empty ? "Some(" + empty->debug() + ")" : "None";
  out += ", labels: [";
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i) out += ", ";
    out += '(';
    quoted(out, labels[i].first);
    // The number is the statement index that call_here binds to the label's name as a scalar when
    // a call begins.
    out += ", " + std::to_string(labels[i].second) + ")";
  }
  out += "], lines: [";
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? ", " : "") + std::to_string(lines[i]);
  out += "], line_ends: [";
  for (size_t i = 0; i < line_ends.size(); ++i) out += (i ? ", " : "") + std::to_string(line_ends[i]);
  out += "], enclosing: [";
  for (size_t i = 0; i < enclosing.size(); ++i) out += (i ? ", " : "") + std::to_string(enclosing[i]);
  out += "], id: " + std::to_string(id) + ", pure: ";
  out += flag(pure);
  out += ", source: ";
  names_debug(out, source);
  out += ", spelling: ";
  opt_name_debug(out, spelling);
  out += ", rep: ";
  if (rep) {
    out += "Some(ExplicitRep { valence: " + std::to_string(rep->valence) + ", lines: ";
    names_debug(out, rep->lines);
    out += ", direct: ";
    out += flag(rep->direct);
    out += " })";
  } else {
    out += "None";
  }
  out += ", home: ";
  opt_name_debug(out, home);
  out += " }";
  return out;
}

// Rebuilds the text of a definition from its valence and lines in one of three forms: an empty
// literal, a quoted one-line body, or a block closed by a lone parenthesis. With valence 3, the
// line x gives 3 : (,'x') and the line it's gives 3 : 'it''s'.
std::string ExplicitRep::header_form() const {
  std::string v = std::to_string(valence);
  if (lines.empty() || (lines.size() == 1 && lines[0].empty())) return v + " : ''";
  if (lines.size() == 1) {
    const std::string& l = lines[0];
    // A quoted literal of one character denotes an atom; the comma ravels it into a list of one,
    // so the body stays a list.
    if (l.size() == 1 && l[0] != '\'') return v + " : (,'" + l + "')";
    // A lone character written in more than one byte is still one character.
    bool one_char = !l.empty() && (static_cast<unsigned char>(l[0]) >= 0xc0) &&
                    std::all_of(l.begin() + 1, l.end(), [](char c) {
                      // In UTF-8 the bytes after the first have the form 10xxxxxx. The arrow → is
                      // e2 86 92: e2 is at least c0, and 86 and 92 both mask to 80, so it counts
                      // as one character. With a letter a after it, 61 masks to 40 and the test
                      // fails.
                      return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
                    });
    if (one_char) return v + " : (,'" + l + "')";
    std::string doubled;
    for (char c : l) {
      doubled += c;
      // Doubling byte by byte cannot split a character, since the bytes of a multi-byte UTF-8
      // character are all 80 or above and so differ from the quote.
      if (c == '\'') doubled += '\'';
    }
    return v + " : '" + doubled + "'";
  }
  // Nothing is quoted in the block form, so the lines go in unchanged, with no doubling of quotes.
  std::string out = v + " : 0\n";
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  out += ')';
  return out;
}

// The direct form has a space after the opening braces but adds none before the closing ones: the
// single line x + y gives {{ x + y}}. Lines are joined by newlines, with none after the last.
std::string ExplicitRep::display() const {
  if (!direct) return header_form();
  std::string out = "{{ ";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  out += "}}";
  return out;
}

// Gives the lines as a character array whose rank depends on their number: none gives a table of 0
// rows and 1 column, one gives a list, and more give a table with short rows padded by spaces. The
// lines ab and c give shape 2 2 with the elements a, b, c and a space.
Array ExplicitRep::body() const {
  if (lines.empty()) return Array::make(Shape{0, 1}, Data::empty(DType::Char));
  std::vector<std::vector<char32_t>> rows;
  rows.reserve(lines.size());
  size_t width = 0;
  for (const auto& l : lines) {
    Array a = Array::from_str(l);
    auto cs = a.elems<char32_t>();
    rows.emplace_back(cs.begin(), cs.end());
    // The width is taken from the char32_t elements, not from the bytes of the line, so text
    // beyond ASCII does not widen the table by its encoding.
    width = std::max(width, rows.back().size());
  }
  if (rows.size() == 1) {
    Vec<char32_t> v(rows[0].begin(), rows[0].end());
    return Array::from_chars(std::move(v));
  }
  Vec<char32_t> v;
  v.reserve(rows.size() * width);
  for (const auto& r : rows) {
    v.insert(v.end(), r.begin(), r.end());
    // `width` is the maximum over all rows, so the unsigned subtraction cannot wrap. Each row ends
    // up with exactly `width` elements, and the total matches the shape given below.
    v.insert(v.end(), width - r.size(), U' ');
  }
  return Array::from_vec<char32_t>(std::move(v), Shape{rows.size(), width});
}

}  // namespace rarare::ir

namespace rarare {

std::string Ar::debug() const {
  std::string out;
  ir::ar_debug_into(out, *this);
  return out;
}

}  // namespace rarare
