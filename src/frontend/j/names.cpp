// Parse-time name classes: keys and lookups, the locative check, name
// substitution before a reduction and the assigned names after it.
#include "frontend/j/names.h"

#include "frontend/j/build.h"
#include "frontend/j/spellings.h"
#include "verb/core/env.h"

namespace rarare::frontend::j {

namespace {

// Files and finds the names met during a J compile, and applies what is known of them to a
// sentence. Names::key gives the string a name is stored under and lookup_keys the strings to try,
// both depending on the current locale and the set of locals. substitute_names uses them to turn
// known names into verb, adverb and conjunction fragments before a reduction. assigned_names and
// assigns_locally work on the other side, walking a parsed statement for the names it assigns.
bool is_locative(std::string_view n) { return verb::split_locative(n).has_value(); }
bool is_indirect(std::string_view n) { return verb::split_indirect(n).has_value(); }

bool digits_only(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An empty part is accepted, which makes `f__` well formed. Otherwise the part is a number, or a
// letter followed by letters and digits.
bool locale_part_ok(std::string_view s) {
  if (s.empty() || digits_only(s)) return true;
  if (!letter(s[0])) return false;
  for (char c : s)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

}  // namespace

Names Names::defaults() {
  Names n;
  auto make = [](std::string_view name) {
    return verb::Verb::prim(name, verb::MonadTag::CoCurrent, verb::DyadTag::None,
                            {verb::kInfRank, verb::kInfRank, verb::kInfRank});
  };
  // Filed under z because lookup_keys falls back to z, so both verbs are found from any locale
  // unless a nearer entry comes first.
  n.verbs.emplace("cocurrent_z_", NamedVerb{make("cocurrent"), 1});
  n.verbs.emplace("coclass_z_", NamedVerb{make("coclass"), 1});
  return n;
}

// In locale p, `f` is filed as `f_p_`, `f_q_` stays as it is and `f_base_` becomes `f`. Locals are
// tested first, so a local keeps its bare name in any locale.
std::string Names::key(std::string_view name) const {
  std::string n(name);
  if (locals.contains(n) || is_indirect(name)) return n;
  if (auto loc = verb::split_locative(name)) return loc->second == "base" ? loc->first : n;
  if (locale == "base") return n;
  return n + "_" + locale + "_";
}

// In locale p, `f` gives `f_p_` then `f_z_`; in base, `f` then `f_z_`; in z, only `f_z_`. A local
// or indirect name gives just itself and so never falls through to z.
std::vector<std::string> Names::lookup_keys(std::string_view name) const {
  std::string n(name);
  if (locals.contains(n) || is_indirect(name)) return {n};
  std::string base = n, loc = locale;
  if (auto parts = verb::split_locative(name)) {
    base = parts->first;
    loc = parts->second;
  }
  std::vector<std::string> keys;
  keys.push_back(loc == "base" ? base : base + "_" + loc + "_");
  if (loc != "z") keys.push_back(base + "_z_");
  return keys;
}

// The pointer leads into the verbs map and is good only while that entry stays there.
const NamedVerb* Names::verb_named(std::string_view name) const {
  for (const std::string& k : lookup_keys(name)) {
    auto it = verbs.find(k);
    if (it != verbs.end()) return &it->second;
  }
  return nullptr;
}

bool Names::is_noun(std::string_view name) const {
  for (const std::string& k : lookup_keys(name))
    if (nouns.contains(k)) return true;
  return false;
}

std::optional<Array> Names::const_named(std::string_view name) const {
  for (const std::string& k : lookup_keys(name)) {
    auto it = consts.find(k);
    if (it != consts.end()) return it->second;
  }
  return std::nullopt;
}

// Erases under the filing key alone, so an entry of the same name in z remains and can be found
// again by a lookup.
void Names::forget(std::string_view name) {
  std::string k = key(name);
  verbs.erase(k);
  modifiers.erase(k);
  nouns.erase(k);
  consts.erase(k);
}

bool is_well_formed_name(std::string_view name) {
  // Strips one locale from the end per round, since another may lie before it: `f_a__b_` becomes
  // `f_a_`, then `f`. `f_` fails because no second underscore precedes the last, and a locale with
  // no name before it fails as well.
  while (!name.empty() && name.back() == '_') {
    if (name.size() < 2) return false;
    size_t under = name.rfind('_', name.size() - 2);
    if (under == std::string_view::npos) return false;
    if (!locale_part_ok(name.substr(under + 1, name.size() - under - 2))) return false;
    name = name.substr(0, under);
    if (name.empty()) return false;
  }
  return true;
}

void substitute_names(std::vector<Frag>& frags, const Names& names) {
  for (size_t i = 0; i < frags.size(); ++i) {
    auto* nm = frags[i].get_if<Frag::Name>();
    if (!nm) continue;
    if (i + 1 < frags.size()) {
      auto k = frags[i + 1].kind();
      if (k == Frag::Kind::AssignLocal || k == Frag::Kind::AssignGlobal) continue;
    }
    // Copied because nm->name may be rewritten just below and the fragment itself replaced; the
    // lookups that follow use the name as it was written.
    const std::string n = nm->name;
    const Span span = nm->span;
    // Names that start with U+2395 keep their spelling, as do locals, locatives and indirect
    // names.
    if (!names.locals.contains(n) && names.locale != "base" && !is_locative(n) && !is_indirect(n) &&
        !n.starts_with("\u2395"))
      nm->name = names.key(n);
    if (const NamedVerb* v = names.verb_named(n)) {
      frags[i] = Frag::of_verb(v->verb, span, v->depth);
      continue;
    }
    // The locale of an indirect name is the value of another name, so no single verb can be chosen
    // here. Every known verb with the same base name is collected by locale: with `f` and `f_p_`
    // filed, `f__loc` gets choices for base and p. The depth is one more than that of the deepest
    // choice.
    if (auto ind = verb::split_indirect(n)) {
      std::unordered_map<std::string, VerbPtr> choices;
      uint32_t depth = 1;
      for (const auto& [key, named] : names.verbs) {
        std::optional<std::string> loc;
        if (key == ind->first) {
          loc = "base";
        } else if (auto parts = verb::split_locative(key); parts && parts->first == ind->first) {
          loc = parts->second;
        }
        if (!loc) continue;
        choices[*loc] = named.verb;
        depth = std::max(depth, named.depth + 1);
      }
      // With no candidate the name goes on to the modifier lookup, and stays a name if that finds
      // nothing.
      if (!choices.empty()) {
        frags[i] = Frag::of_verb(deferred_locative(n, ind->second, span, std::move(choices)), span, depth);
        continue;
      }
    }
    for (const std::string& k : names.lookup_keys(n)) {
      auto it = names.modifiers.find(k);
      if (it == names.modifiers.end()) continue;
      if (it->second.conjunction) {
        frags[i] = Frag{Frag::Conj{it->second.mod, span}};
      } else {
        frags[i] = Frag{Frag::Adverb{it->second.mod, span}};
      }
      break;
    }
  }
}

// Walks with its own stack instead of recursion, so a deep statement does not use up the call
// stack. An outer target comes before those in its value: `a=. b=. 1` gives a, then b.
void assigned_names(const ir::Expr& stmt, std::vector<std::string>& out) {
  std::vector<const ir::Expr*> work{&stmt};
  while (!work.empty()) {
    const ir::Expr* e = work.back();
    work.pop_back();
    if (auto* a = e->get_if<ir::Expr::Assign>()) {
      out.push_back(a->name);
      if (a->value) work.push_back(a->value.get());
    } else if (auto* m = e->get_if<ir::Expr::AssignMany>()) {
      out.insert(out.end(), m->names.begin(), m->names.end());
      if (m->value) work.push_back(m->value.get());
    } else if (auto* mo = e->get_if<ir::Expr::Monad>()) {
      if (mo->y) work.push_back(mo->y.get());
    } else if (auto* d = e->get_if<ir::Expr::Dyad>()) {
      // y is pushed first so that x is popped first, which puts the left argument's targets before
      // the right's.
      if (d->y) work.push_back(d->y.get());
      if (d->x) work.push_back(d->x.get());
    } else if (auto* p = e->get_if<ir::Expr::PrintPass>()) {
      if (p->value) work.push_back(p->value.get());
    }
  }
}

// The same walk, ended at the first match. A Global assignment to the name does not end it,
// because its value may still hold a local one.
bool assigns_locally(const ir::Expr& stmt, std::string_view name) {
  std::vector<const ir::Expr*> work{&stmt};
  while (!work.empty()) {
    const ir::Expr* e = work.back();
    work.pop_back();
    if (auto* a = e->get_if<ir::Expr::Assign>()) {
      if (a->name == name && a->scope != ir::Scope::Global) return true;
      if (a->value) work.push_back(a->value.get());
    } else if (auto* m = e->get_if<ir::Expr::AssignMany>()) {
      if (m->scope != ir::Scope::Global)
        for (const std::string& n : m->names)
          if (n == name) return true;
      if (m->value) work.push_back(m->value.get());
    } else if (auto* mo = e->get_if<ir::Expr::Monad>()) {
      if (mo->y) work.push_back(mo->y.get());
    } else if (auto* d = e->get_if<ir::Expr::Dyad>()) {
      if (d->y) work.push_back(d->y.get());
      if (d->x) work.push_back(d->x.get());
    } else if (auto* p = e->get_if<ir::Expr::PrintPass>()) {
      if (p->value) work.push_back(p->value.get());
    }
  }
  return false;
}

}  // namespace rarare::frontend::j
