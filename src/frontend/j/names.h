// Parse-time knowledge of names during one J compile: which names are
// verbs, modifiers, nouns and constants, which are local, which locale is
// current; and the passes over sentences that read and record it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "frontend/j/frag.h"
#include "ir/expr.h"

namespace rarare::frontend::j {

// A verb recorded under a name, with the depth of its tree.
struct NamedVerb {
  VerbPtr verb;
  uint32_t depth = 1;
};

// A modifier recorded under a name: conjunction or adverb, and the modifier.
struct NamedModifier {
  bool conjunction = false;
  Modifier mod;
};

struct Names {
  std::string locale = "base";
  std::unordered_set<std::string> locals;
  std::unordered_map<std::string, NamedVerb> verbs;
  std::unordered_map<std::string, NamedModifier> modifiers;
  std::unordered_set<std::string> nouns;
  std::unordered_set<std::string> assigned_here;
  // The names of unknown class the last reduction took for verbs where they
  // stood as the right argument of a verb.
  std::vector<std::string> argument_names_as_verbs;
  std::unordered_map<std::string, Array> consts;
  std::shared_ptr<const std::string> source = std::make_shared<const std::string>();
  bool in_definition = false;
  bool bytes_literals = false;
  // The definitions (and modifier derivations) open around the sentence
  // being parsed; bounded by kMaxNesting with the control structures.
  uint32_t nesting = 0;

  // A fresh record: locale base, the verbs cocurrent_z_ and coclass_z_.
  static Names defaults();

  // The key a name is filed under: the name itself in locale base, for a
  // local and for a locative of another locale; name_locale_ otherwise.
  std::string key(std::string_view name) const;
  // The keys a name is looked up under, in order: its locale's, then z's.
  std::vector<std::string> lookup_keys(std::string_view name) const;
  // The verb filed under the first lookup key that has one, or null.
  const NamedVerb* verb_named(std::string_view name) const;
  bool is_noun(std::string_view name) const;
  std::optional<Array> const_named(std::string_view name) const;
  // A full copy; the source text and explicit modifier sources are shared.
  Names clone() const { return *this; }
  // Drops the name's key from verbs, modifiers, nouns and consts.
  void forget(std::string_view name);
  // A name that is neither a known noun nor assigned by this sentence.
  bool unknown_class(std::string_view name) const {
    return !is_noun(name) && !assigned_here.contains(std::string(name));
  }

  // One sentence into one statement, recording what it teaches about names.
  Result<ir::ExprPtr> parse_sentence(std::vector<Frag> fragments);
};

// A name that ends in an underscore only as a well-formed locative.
bool is_well_formed_name(std::string_view name);

// Rewrites the names of one sentence whose class is known: verbs, the
// verbs of an indirect locative, adverbs and conjunctions; in a locale
// other than base a plain name takes its locale's key.
void substitute_names(std::vector<Frag>& frags, const Names& names);

// Appends the names a statement assigns, in order.
void assigned_names(const ir::Expr& stmt, std::vector<std::string>& out);

// Whether the statement assigns `name` with a scope other than Global.
bool assigns_locally(const ir::Expr& stmt, std::string_view name);

}  // namespace rarare::frontend::j
