// Definition inlining, the first stage of the fusion pass: an assignment of a
// chain whose every later use lands inside a fused chain is copied into those
// uses and replaced by a statement that takes only the chain's tally (so its
// errors are still raised where it stood). Inputs of the chain other than
// constants, parameters and names are computed once there, into hidden names.
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "fuse/fuse.h"
#include "fuse/kernel.h"
#include "fuse/walk_stack.h"
#include "ir/program.h"
#include "verb/core/verb.h"

namespace rarare::fuse {

namespace {

using ir::Expr;
using ir::ExprKind;
using ir::ExprPtr;

bool listed(const std::vector<std::string_view>& names, std::string_view n) {
  return std::find(names.begin(), names.end(), n) != names.end();
}

// The names of `in` each once, in the order they first appear; a long list
// (a chain over many hidden inputs) is sifted by a hash set.
void once_each(const std::vector<std::string_view>& in, std::vector<std::string_view>& out) {
  out.clear();
  if (in.size() <= 16) {
    for (std::string_view n : in)
      if (!listed(out, n)) out.push_back(n);
    return;
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(in.size());
  for (std::string_view n : in)
    if (seen.insert(n).second) out.push_back(n);
}

// Whether the statement applies a verb that may read or change names (an
// explicit or named verb, an execute) or has another effect: such a verb
// could read the defined name, which inlining removes, or a name of the
// chain after it changed.
bool applies_opaque(const Expr& s) {
  if (const auto* mo = s.get_if<Expr::Monad>(); mo && (!mo->verb || !mo->verb->is_pure())) return true;
  if (const auto* d = s.get_if<Expr::Dyad>(); d && (!d->verb || !d->verb->is_pure())) return true;
  bool any = false;
  if (walked_into(s.kind())) {
    ir::for_each_slot(s.node, [&any](const ExprPtr& c) { any = any || (c && applies_opaque(*c)); });
  } else if (const auto* f = s.get_if<Expr::Fused>()) {
    for (const auto& in : f->inputs) any = any || (in && applies_opaque(*in));
  }
  return any;
}

// Whether s is made only of the kinds the use test enters and never reads
// the name: the test then succeeds with no use, whatever chains s holds.
bool untouched(const Expr& s, const std::string& name) {
  switch (s.kind()) {
    case ExprKind::Name: return s.get_if<Expr::Name>()->name != name;
    case ExprKind::Const: case ExprKind::Param: case ExprKind::Entity: return true;
    default: break;
  }
  if (!walked_into(s.kind())) return false;
  bool all = true;
  ir::for_each_slot(s.node, [&](const ExprPtr& c) { all = all && c && untouched(*c, name); });
  return all;
}

// Whether every use of the bound name in s falls inside a fused chain; adds
// the number of uses to count.
bool uses_land(const Expr& s, Binding& b, const Tol& tol, size_t& count) {
  if (untouched(s, b.name)) return true;
  if (auto inputs = lands_at(s, &b)) {
    count += b.uses;
    for (const Expr* in : *inputs)
      if (!uses_land(*in, b, tol, count)) return false;
    return true;
  }
  switch (s.kind()) {
    case ExprKind::Name: return s.get_if<Expr::Name>()->name != b.name;
    case ExprKind::Const: case ExprKind::Param: case ExprKind::Entity: return true;
    default: break;
  }
  if (!walked_into(s.kind())) return false;
  bool all = true;
  ir::for_each_slot(s.node, [&](const ExprPtr& c) { all = all && c && uses_land(*c, b, tol, count); });
  return all;
}

// The chain e with each leaf occurrence that received a hidden name read
// through that name; walked as the chain was built.
ExprPtr with_leaves(const Expr& e, const Leaves& leaves, const std::vector<std::optional<std::string>>& hidden,
                    const Plan& plan, bool inside) {
  const Walk w = walk_of(e, plan, inside);
  switch (w.kind) {
    case Walk::Monad: case Walk::Scan:
      return Expr::make(e.span, Expr::Monad{e.get_if<Expr::Monad>()->verb, with_leaves(*w.a, leaves, hidden, plan, inside)});
    case Walk::Dyad: {
      ExprPtr y = with_leaves(*w.b, leaves, hidden, plan, inside);
      ExprPtr x = with_leaves(*w.a, leaves, hidden, plan, inside);
      return Expr::make(e.span, Expr::Dyad{e.get_if<Expr::Dyad>()->verb, std::move(x), std::move(y)});
    }
    case Walk::Window: {
      const auto& d = *e.get_if<Expr::Dyad>();
      return Expr::make(e.span, Expr::Dyad{d.verb, d.x->clone(), with_leaves(*w.a, leaves, hidden, plan, true)});
    }
    case Walk::Leaf: break;
  }
  for (size_t i = 0; i < leaves.exprs.size(); ++i)
    if (same(*leaves.exprs[i], e)) {
      if (hidden[i]) return Expr::make(e.span, Expr::Name{*hidden[i]});
      break;
    }
  return e.clone();
}

// Puts the chain r in place of every Name of n in the kinds the use test
// enters, leaving every other node where it is: r itself goes to the first
// place (`owned` is then null), copies of it to the others.
void put_chain(ExprPtr& slot, const std::string& n, ExprPtr& owned, const Expr& r) {
  if (!slot) return;
  if (const auto* nm = slot->get_if<Expr::Name>()) {
    if (nm->name == n) slot = owned ? std::move(owned) : r.clone();
  } else if (walked_into(slot->kind())) {
    ir::for_each_slot(slot->node, [&](ExprPtr& c) { put_chain(c, n, owned, r); });
  }
}

// What putting a chain of depth `depth` in place of the Names of n would make
// of s: the number of places and the depth of s then. Names below the kinds
// that put_chain enters stay.
struct Put {
  size_t places = 0;
  size_t depth = 1;
};

Put put_measure(const Expr& s, const std::string& n, size_t depth) {
  Put out;
  struct Item {
    const Expr* e;
    size_t d;
    bool enters;
  };
  WalkStack<Item> work;
  work.push_back({&s, 1, true});
  while (!work.empty()) {
    const Item it = work.back();
    work.pop_back();
    size_t at = it.d;
    const Expr& e = *it.e;
    if (const auto* nm = e.get_if<Expr::Name>()) {
      if (it.enters && nm->name == n) ++out.places, at = it.d + depth - 1;
    } else {
      const bool enters = it.enters && walked_into(e.kind());
      ir::for_each_child(e, [&](const Expr& c) { work.push_back({&c, it.d + 1, enters}); });
    }
    out.depth = std::max(out.depth, at);
  }
  return out;
}

size_t node_count(const Expr& e) {
  size_t n = 1;
  if (walked_into(e.kind()))
    ir::for_each_slot(e.node, [&n](const ExprPtr& c) { n += c ? node_count(*c) : 0; });
  return n;
}

// Copies of the chain may not make a statement deeper than a program may
// nest, nor multiply the program's size (a name used twice in each of a
// series of definitions would double it at every step).
constexpr size_t kMaxDepth = 400;
constexpr size_t kMaxCopiedNodes = 4096;

// What the tests on the statements after a candidate need of one statement,
// kept while the statement stands: the names it assigns anywhere, whether it
// applies an opaque verb, and the names the use test meets with whether it
// meets a kind it does not enter (the use test then fails for every name).
// The views point into the statement.
struct Summary {
  std::vector<std::string_view> assigns;
  std::vector<std::string_view> reads;
  bool opaque = false;
  bool blocked = false;
  // One bit per name of each list (name_bit): a name whose bit is clear is
  // not in it.
  uint64_t assign_bits = 0;
  uint64_t read_bits = 0;
};

uint64_t name_bit(std::string_view n) { return uint64_t{1} << (std::hash<std::string_view>{}(n) & 63); }

// The names a statement assigns: its own and those of assignments inside it.
void assigned(const Expr& s, std::vector<std::string_view>& out) {
  if (const auto* a = s.get_if<Expr::Assign>()) out.push_back(a->name);
  else if (const auto* m = s.get_if<Expr::AssignMany>()) out.insert(out.end(), m->names.begin(), m->names.end());
  if (walked_into(s.kind())) {
    ir::for_each_slot(s.node, [&out](const ExprPtr& c) {
      if (c) assigned(*c, out);
    });
  } else if (const auto* f = s.get_if<Expr::Fused>()) {
    for (const auto& in : f->inputs)
      if (in) assigned(*in, out);
  }
}

// The walk of untouched(): untouched(s, n) is !blocked and n not among reads.
void reads_of(const Expr& s, Summary& out) {
  switch (s.kind()) {
    case ExprKind::Name: out.reads.push_back(s.get_if<Expr::Name>()->name); return;
    case ExprKind::Const: case ExprKind::Param: case ExprKind::Entity: return;
    default: break;
  }
  if (!walked_into(s.kind())) {
    out.blocked = true;
    return;
  }
  ir::for_each_slot(s.node, [&out](const ExprPtr& c) {
    if (c) reads_of(*c, out);
    else out.blocked = true;
  });
}

Summary summary_of(const Expr& s) {
  Summary out;
  assigned(s, out.assigns);
  out.opaque = applies_opaque(s);
  reads_of(s, out);
  for (std::string_view n : out.assigns) out.assign_bits |= name_bit(n);
  for (std::string_view n : out.reads) out.read_bits |= name_bit(n);
  return out;
}

// The statements as written, for the report and the list of names inlined:
// an assignment keeps its name, scope and span but not its value, which
// nothing reads there (and whose copy would cost as much as the program).
ir::ExprList as_written(const std::vector<ExprPtr>& st) {
  ir::ExprList out;
  out.reserve(st.size());
  for (const ExprPtr& s : st) {
    const auto* a = s ? s->get_if<Expr::Assign>() : nullptr;
    out.push_back(a ? Expr::make(s->span, Expr::Assign{a->name, nullptr, a->scope}) : s ? s->clone() : nullptr);
  }
  return out;
}

struct Inliner {
  std::vector<ExprPtr>& st;
  const Tol& tol;
  std::vector<ExprPtr>& written;
  size_t counter = 0;
  Plan plan;  // of the candidate's value, set by candidate()
  PlanWalk found;  // the planning walk that chose it
  // The names the value reads: those of the known chains it holds, and
  // the others each once.
  struct Reads {
    std::vector<std::string_view> own;
    std::vector<const Known*> chains;
    uint64_t bits = 0;
    bool has(std::string_view n) const {
      if (!(bits & name_bit(n))) return false;
      if (listed(own, n)) return true;
      return std::any_of(chains.begin(), chains.end(), [n](const Known* k) { return k->names.count(n) > 0; });
    }
  } reads;
  // Gathers them; false when v is not replayable.
  bool read_of(const Expr& v, std::vector<std::string_view>& names) {
    names.clear();
    reads.chains.clear();
    if (!replayable(v, &names, &reads.chains)) return false;
    once_each(names, reads.own);
    reads.bits = 0;
    for (std::string_view n : reads.own) reads.bits |= name_bit(n);
    for (const Known* k : reads.chains) reads.bits |= k->name_bits;
    return true;
  }
  std::vector<size_t> readers;  // the later statements the use test met the name in
  std::vector<std::optional<Summary>> sums;  // per statement, once tested
  // The tallies whose chain a later statement holds; the chains of the
  // first `synced` of them, gathered when first asked for.
  std::vector<Expr::Fused*> shared;
  std::unordered_set<const Expr*> shared_roots;
  size_t synced = 0;

  const std::unordered_set<const Expr*>& roots() {
    for (; synced < shared.size(); ++synced) shared_roots.insert(shared[synced]->shared);
    return shared_roots;
  }
  // Their node counts and depths, while no statement that holds them dies.
  std::unordered_map<const Expr*, std::pair<size_t, size_t>> measured;
  // What the chain walks found below them, for the same while.
  KnownChains& known;

  // How far from the end of the list the last statement lies that reads a
  // name, that assigns it, and that is opaque or blocked (1: the last
  // statement): a candidate's tests need not look past the last statement
  // that matters to it. A rewrite only lowers them: a statement inserted
  // moves only those before it away from the end, and those are never
  // tested again; what a statement no longer holds only widens the search.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view n) const { return std::hash<std::string_view>{}(n); }
  };
  using Ends = std::unordered_map<std::string, size_t, NameHash, std::equal_to<>>;
  Ends read_end, assign_end;
  size_t stop_end = SIZE_MAX;

  Inliner(std::vector<ExprPtr>& s, const Tol& t, std::vector<ExprPtr>& w, KnownChains& k)
      : st(s), tol(t), written(w), sums(s.size()), known(k) {
    read_end.reserve(st.size());
    assign_end.reserve(st.size());
    measured.reserve(st.size());
    known.reserve(st.size());
    for (size_t j = 0; j < st.size(); ++j) note(j);
  }

  static void lower(Ends& m, std::string_view n, size_t end) {
    if (auto at = m.find(n); at != m.end()) at->second = std::min(at->second, end);
    else m.emplace(std::string(n), end);
  }

  void note(size_t j) {
    if (!st[j]) return;
    const Summary& m = summary(j);
    const size_t end = st.size() - j;
    for (std::string_view n : m.reads) lower(read_end, n, end);
    for (std::string_view n : m.assigns) lower(assign_end, n, end);
    if (m.opaque || m.blocked) stop_end = std::min(stop_end, end);
  }

  const Summary& summary(size_t j) {
    if (!sums[j]) sums[j] = summary_of(*st[j]);
    return *sums[j];
  }

  std::string hidden_name() { return "\u00b7" + std::to_string(counter++); }

  bool candidate(size_t i) {
    const auto* a = st[i] ? st[i]->get_if<Expr::Assign>() : nullptr;
    if (!a || !a->value) return false;
    const Expr& v = *a->value;
    // Only a monad or a dyad can hold an operation.
    if (v.kind() != ExprKind::Monad && v.kind() != ExprKind::Dyad) return false;
    // With no later statement reading the name, no use lands.
    const auto read = read_end.find(a->name);
    if (read == read_end.end() || read->second >= st.size() - i) return false;
    std::vector<std::string_view> names;
    names.reserve(8);
    if (!read_of(v, names) || reads.has(a->name)) return false;
    // The chain holds an operation when its root is not a leaf of the walk.
    found = plan_walk(v, nullptr);
    plan = found.length && !found.mixed ? Plan{found.length, false} : Plan{std::nullopt, found.scan};
    if (walk_of(v, plan, false).kind == Walk::Leaf) return false;
    Binding b{a->name, &v, 0};
    size_t count = 0;
    // The tests of each later statement: it assigns none of the names,
    // applies no opaque verb, and every use of the name lands in a chain (a
    // statement the use test cannot enter fails it; one that never reads
    // the name passes it with no use).
    const uint64_t own_bit = name_bit(a->name);
    const uint64_t names_bits = own_bit | reads.bits;
    size_t end = std::min(stop_end, read->second);
    if (auto at = assign_end.find(a->name); at != assign_end.end()) end = std::min(end, at->second);
    for (std::string_view n : reads.own)
      if (auto at = assign_end.find(n); at != assign_end.end()) end = std::min(end, at->second);
    for (const Known* k : reads.chains) end = std::min(end, k->assigned_end);
    const size_t last = st.size() - end;  // past it no statement matters to this one
    readers.clear();
    for (size_t j = i + 1; j <= last; ++j) {
      if (!st[j]) continue;
      const Summary& m = summary(j);
      if (m.assign_bits & names_bits)
        for (std::string_view n : m.assigns)
          if (n == a->name || reads.has(n)) return false;
      if (m.opaque || m.blocked) return false;
      if ((m.read_bits & own_bit) && listed(m.reads, a->name)) {
        if (!uses_land(*st[j], b, tol, count)) return false;
        readers.push_back(j);
      }
    }
    return count >= 1;
  }

  // The inputs that never receive a hidden name.
  static bool named(const Expr& e) {
    const ExprKind k = e.kind();
    return k == ExprKind::Const || k == ExprKind::Param || k == ExprKind::Name;
  }

  // The input of the chain that a leaf is, when it received a hidden name.
  // Only inputs other than constants, parameters and names receive one,
  // and a chain has few of them, as a rule: they are compared directly.
  std::vector<size_t> hidden_inputs;
  std::optional<size_t> hidden_index(const Expr& e, const Leaves& leaves,
                                     const std::vector<std::optional<std::string>>& hidden) const {
    if (named(e) || hidden_inputs.empty()) return std::nullopt;
    if (hidden_inputs.size() > 8) {
      const std::optional<size_t> i = leaves.find(e);
      return i && hidden[*i] ? i : std::nullopt;
    }
    for (size_t d : hidden_inputs)
      if (leaves.exprs[d] == &e || same(*leaves.exprs[d], e)) return d;
    return std::nullopt;
  }

  // The places in the chain at slot, walked as with_leaves() walks, of the
  // leaves that receive a hidden name, with their inputs. False when a chain
  // that is shared or known might hold one: the chain is then copied.
  bool hidden_places(ExprPtr& slot, const Leaves& leaves,
                     const std::vector<std::optional<std::string>>& hidden, bool inside,
                     std::vector<std::pair<ExprPtr*, size_t>>& places) {
    Expr& e = *slot;
    if (roots().count(&e) || known.count(&e)) {
      const auto at = known.find(&e);
      if (inside || at == known.end() || at->second.plan.window != plan.window || at->second.plan.scan != plan.scan)
        return false;
      // Its leaves are its inputs: none receives a name. (They are
      // constants, parameters and names, which never do.)
      for (const Expr* in : at->second.inputs)
        if (hidden_index(*in, leaves, hidden)) return false;
      return true;
    }
    const Walk w = walk_of(e, plan, inside);
    switch (w.kind) {
      case Walk::Monad: case Walk::Scan: return hidden_places(e.get_if<Expr::Monad>()->y, leaves, hidden, inside, places);
      case Walk::Dyad: {
        auto& d = *e.get_if<Expr::Dyad>();
        return hidden_places(d.y, leaves, hidden, inside, places) && hidden_places(d.x, leaves, hidden, inside, places);
      }
      case Walk::Window: return hidden_places(e.get_if<Expr::Dyad>()->y, leaves, hidden, true, places);
      case Walk::Leaf: break;
    }
    if (auto d = hidden_index(e, leaves, hidden)) places.push_back({&slot, *d});
    return true;
  }

  // Rewrites the list around the candidate at i; false when no kernel results.
  bool rewrite(size_t i) {
    auto& a = *st[i]->get_if<Expr::Assign>();
    const Expr& v = *a.value;
    Leaves leaves;
    FlatTree tree = flat_chain(v, leaves, nullptr, plan, false, true);
    std::vector<std::optional<std::string>> hidden;
    hidden_inputs.clear();
    std::vector<ExprPtr> hoisted;
    for (size_t d = 0; d < leaves.exprs.size(); ++d) {
      const Expr& in = *leaves.exprs[d];
      if (named(in)) continue;
      if (hidden.empty()) hidden.resize(leaves.exprs.size());
      hidden[d] = hidden_name();
      hidden_inputs.push_back(d);
      hoisted.push_back(Expr::make(in.span, Expr::Assign{*hidden[d], in.clone(), ir::Scope::Local}));
    }
    // With no hidden input the rewritten value is the value itself, and its
    // chain is the one just walked. With hidden inputs read where they stood
    // (when no shared chain holds one), it is too: the chain keeps its nodes
    // and its tree, the walk numbering the names as it numbered the leaves.
    std::vector<std::pair<ExprPtr*, size_t>> places;
    std::vector<ExprPtr> names;
    std::unordered_set<const Expr*> place_nodes;
    bool in_place = hoisted.empty();
    if (!in_place) {
      in_place = hidden_places(a.value, leaves, hidden, false, places);
      if (in_place) {
        names.resize(leaves.exprs.size());
        for (auto [slot, d] : places) {
          place_nodes.insert(slot->get());
          if (!names[d]) names[d] = Expr::make((*slot)->span, Expr::Name{*hidden[d]}), leaves.exprs[d] = names[d].get();
        }
      } else {
        places.clear();
      }
    }
    ExprPtr v2 = in_place ? nullptr : with_leaves(v, leaves, hidden, plan, false);
    // The tree just walked is the chain's own unless the chain was copied.
    if (v2) give_back(tree);
    auto built = v2 ? build(*v2, Yield{Yield::Tally}, 1, nullptr, tol)
                    : build_chain(tree, std::move(leaves), plan, Yield{Yield::Tally}, 1, tol, true);
    // A chain taken into the tree stays known where it stands when the rewrite fails.
    if (!built) {
      give_back(tree);
      return false;
    }
    // The chain goes, unchanged, into the later statements that read the
    // name; the others move over as they are.
    const Expr& r = v2 ? *v2 : v;
    as_names = place_nodes.empty() ? nullptr : &place_nodes;
    const auto [r_nodes, r_depth] = measure(r);
    as_names = nullptr;
    std::vector<size_t> reading;
    size_t copied = 0;
    // The use test read every later statement: those it did not meet the
    // name in hold no place for the chain.
    for (size_t j : readers) {
      const Put put = put_measure(*st[j], a.name, r_depth);
      if (put.places == 0) continue;
      reading.push_back(j);
      copied += put.places * (r_nodes - 1);
      if (put.depth > kMaxDepth || copied > kMaxCopiedNodes) {
        give_back(tree);
        return false;
      }
    }
    if (written.empty()) written = as_written(st);
    if (!places.empty()) {
      // The leaves go; the tallies reading a chain inside one take copies,
      // and what was found below them is forgotten.
      for (auto [slot, d] : places) {
        const std::unordered_set<const Expr*> below = nodes_below(**slot);
        if (!shared.empty()) keep_shared(below);
        for (const Expr* x : below) known.erase(x), measured.erase(x);
        *slot = names[d] ? std::move(names[d]) : Expr::make((*slot)->span, Expr::Name{*hidden[d]});
      }
      // The names it reads now.
      std::vector<std::string_view> now;
      read_of(v, now);
    }
    ExprPtr owned = v2 ? std::move(v2) : std::move(a.value);
    Expr::Fused f;
    f.kernel = built->kernel;
    f.inputs.reserve(built->inputs.size());
    for (const Expr* in : built->inputs) f.inputs.push_back(fuse_expr(*in, tol));
    // The value as it stood dies with the candidate's statement: tallies
    // that read their chain inside it take copies first.
    if (a.value) {
      keep_shared(*a.value);
      measured.clear();
      known.clear();
    }
    for (size_t j : reading) {
      put_chain(st[j], a.name, owned, r);
      sums[j].reset();
      // It reads what the chain reads now (and is taken as stopping the
      // tests, which only widens them). Of those names only the hidden ones
      // are assigned after the candidate (its tests found no later
      // statement assigning another), so only theirs may be assigned by a
      // later candidate.
      stop_end = std::min(stop_end, st.size() - j);
      for (const auto& h : hidden)
        if (h) lower(read_end, *h, st.size() - j);
    }
    if (owned) {
      f.orig = std::move(owned);
    } else {
      f.shared = &r;
      measured[&r] = {r_nodes, r_depth};
      // The walks of the longer chains it goes into take what was found below it.
      if (!tree.items.empty()) {
        Known& k = known[&r];
        take_names(k);
        k.scan = found.scan, k.length = found.length, k.mixed = found.mixed;
        k.plan = plan;
        if (built->kernel->let_doms.empty() && built->distinct) {
          k.plain = true;
          // The hashes of the known chain inside go on with this one.
          if (built->over) k.hashes = std::move(const_cast<Known*>(built->over)->hashes);
          k.hashes.insert(built->distinct->begin(), built->distinct->end());
        }
        // The chains copied into this one are reached through it from now on.
        for (const FlatTree::Graft& g : tree.grafts)
          if (auto inner = known.find(g.at); inner != known.end() && inner->first != &r) {
            // Its operation count stays: the use test reads it.
            std::vector<FlatTree::Item>().swap(inner->second.tree.items);
            inner->second.tree.grafts.clear();
            inner->second.plain = false;
            inner->second.hashes = {};
          }
        k.tree = std::move(tree);
        k.tree.taken = nullptr;
        k.inputs = std::move(built->inputs);
        k.keys = std::move(built->keys);
        k.kernel = std::move(built->kernel);
      }
    }
    ExprPtr fused = Expr::make(st[i]->span, std::move(f));
    if (!fused->get_if<Expr::Fused>()->orig) shared.push_back(fused->get_if<Expr::Fused>());
    ExprPtr tally = Expr::make(st[i]->span, Expr::Assign{hidden_name(), std::move(fused), ir::Scope::Local});
    // The tally takes the candidate's place, after the hoisted inputs. New
    // and rewritten statements are summarised when first tested.
    st[i] = std::move(tally);
    sums[i].reset();
    const size_t h = hoisted.size();
    if (h > 0) {
      st.insert(st.begin() + static_cast<ptrdiff_t>(i), std::make_move_iterator(hoisted.begin()),
                std::make_move_iterator(hoisted.end()));
      sums.insert(sums.begin() + static_cast<ptrdiff_t>(i), h, std::nullopt);
    }
    // The tally assigns a name nothing reads and stops the tests of the
    // hoisted inputs above it.
    for (size_t j = i; j < i + h; ++j) note(j);
    stop_end = std::min(stop_end, st.size() - (i + h));
    return true;
  }

  // The names the chain just shared reads, for its known record: those of
  // the one known chain it holds taken over, or gathered afresh.
  // (The chain may be that known chain itself: its names then stay.)
  void take_names(Known& k) {
    const Known* one = reads.chains.size() == 1 ? reads.chains[0] : nullptr;
    size_t end = SIZE_MAX;
    if (one && one != &k) {
      Known& inner = const_cast<Known&>(*one);
      k.names = std::move(inner.names);
      inner.names = {};
      inner.names_gone = true;
      end = inner.assigned_end;
    } else if (one) {
      end = k.assigned_end;
    } else {
      std::unordered_set<std::string_view> all;
      for (const Known* c : reads.chains) {
        all.insert(c->names.begin(), c->names.end());
        end = std::min(end, c->assigned_end);
      }
      k.names = std::move(all);
    }
    k.names_gone = false;
    k.name_bits = reads.bits;
    for (std::string_view n : reads.own) {
      k.names.insert(n);
      if (auto at = assign_end.find(n); at != assign_end.end()) end = std::min(end, at->second);
    }
    k.assigned_end = end;
  }

  // The leaves measure() counts as the names that will replace them.
  const std::unordered_set<const Expr*>* as_names = nullptr;

  // node_count and depth of a chain, in one walk that stops at the chains
  // shared before, which later statements hold unchanged.
  std::pair<size_t, size_t> measure(const Expr& e) {
    if (as_names && as_names->count(&e)) return {1, 1};
    if (auto at = measured.find(&e); at != measured.end()) return at->second;
    auto sub = [&](const ExprPtr& c) { return c ? measure(*c) : std::pair<size_t, size_t>{0, 0}; };
    std::pair<size_t, size_t> x{0, 0}, y{0, 0};
    if (const auto* mo = e.get_if<Expr::Monad>()) x = sub(mo->y);
    else if (const auto* d = e.get_if<Expr::Dyad>()) x = sub(d->x), y = sub(d->y);
    else if (e.kind() == ExprKind::Const || e.kind() == ExprKind::Param || e.kind() == ExprKind::Name) return {1, 1};
    else return {node_count(e), e.depth()};
    return {1 + x.first + y.first, 1 + std::max(x.second, y.second)};
  }

  // Gives every tally that reads its chain inside e a copy of its own.
  void keep_shared(const Expr& e) {
    if (shared.empty()) return;
    keep_shared(nodes_below(e));
  }

  void keep_shared(const std::unordered_set<const Expr*>& inside) {
    if (shared.empty()) return;
    // A few nodes are looked up among the chains shared, not the other way.
    if (inside.size() < shared.size()) {
      const std::unordered_set<const Expr*>& r = roots();
      if (std::none_of(inside.begin(), inside.end(), [&r](const Expr* x) { return r.count(x) > 0; })) return;
    }
    size_t gone = 0;
    for (size_t n = 0; n < shared.size(); ++n)
      if (Expr::Fused*& f = shared[n]; f && inside.count(f->shared)) {
        f->orig = f->shared->clone();
        if (n < synced) shared_roots.erase(f->shared), ++gone;
        f->shared = nullptr;
        f = nullptr;
      }
    std::erase(shared, nullptr);
    synced -= gone;
  }

  // Every node of e.
  static std::unordered_set<const Expr*> nodes_below(const Expr& e) {
    std::unordered_set<const Expr*> inside;
    std::vector<const Expr*> work{&e};
    while (!work.empty()) {
      const Expr* x = work.back();
      work.pop_back();
      inside.insert(x);
      ir::for_each_slot(x->node, [&work](const ExprPtr& c) {
        if (c) work.push_back(c.get());
      });
    }
    return inside;
  }

  bool run() {
    const size_t n = st.size();
    bool changed = false;
    // A rewrite at i leaves a fused tally there, which no statement above
    // it can see past: the scan after it starts at i.
    for (size_t r = 0, from = 0;;) {
      bool rewrote = false;
      for (size_t i = from; i < st.size() && !rewrote; ++i)
        if (candidate(i)) rewrote = rewrite(i), from = i;
      if (!rewrote) break;
      changed = true;
      if (r >= n) break;
      ++r;
    }
    return changed;
  }
};

}  // namespace

bool inline_definitions(std::vector<ExprPtr>& statements, const Tol& tol, std::vector<ExprPtr>& written,
                        KnownChains& known) {
  return Inliner(statements, tol, written, known).run();
}

}  // namespace rarare::fuse
