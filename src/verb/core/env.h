// The environment of one run: locales and their nouns, named verbs and modifiers, definition frames.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "ir/ar.h"
#include "ir/expr.h"
#include "ir/name_cache.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// The stack a call of an explicit definition keeps free for its body: with
// less left on the thread's stack, the call is refused.
inline constexpr size_t kCallStack = 256 * 1024;
// With less than this left on the thread's stack, a call goes on on a fresh
// stack: well above the reserve of Env::enter, so that it switches first, and
// room for the applications its body nests before the next call is measured.
inline constexpr size_t kRoomyStack = 8 * kCallStack;

namespace detail {
bool read_fast_routes();
}  // namespace detail

// RARARE_PLAIN_EVAL=1 (read once) turns the evaluator's fast routes and the
// names' caches off, so that tests can compare the two routes.
[[gnu::always_inline]] inline bool fast_routes() {
  static const bool on = detail::read_fast_routes();
  return on;
}

// Whether the error is the refusal of a call too deep for the stack.
bool is_call_depth_error(const Error& e);

// ---- the grammar of names (no environment)

// x_abc_ → (x, abc); x__ → (x, base); nothing when the text is no locative.
std::optional<std::pair<std::string, std::string>> split_locative(std::string_view text);
// x__v → (x, v); nothing otherwise.
std::optional<std::pair<std::string, std::string>> split_indirect(std::string_view text);
// Whether the text holds "_", as locatives and indirect names do (a loop: names are short).
inline bool has_underscore(std::string_view text) {
  for (char c : text)
    if (c == '_') return true;
  return false;
}
// A letter then letters, digits and "_", after removing a locative suffix.
bool is_name(std::string_view text);
// The locale an indirect locative's variable names: one box of characters.
Result<std::string> locale_of_value(const Array& value, std::string_view variable, Span span);
// A float as messages write it: _. _ __, else the shortest positional decimal.
std::string j_number(double x);

// Names of locals are short: compared byte by byte from the last (the first
// byte of APL's ⍺ and ⍵ is the same), without a call.
inline bool same_local_name(const std::string& a, std::string_view b) {
  const size_t n = b.size();
  if (a.size() != n) return false;
  for (size_t i = n; i-- > 0;)
    if (a[i] != b[i]) return false;
  return true;
}

// One bit of 64 for a local name: a frame's bits, the OR of its names',
// tell a name it cannot hold.
inline uint64_t name_bit(std::string_view n) noexcept {
  if (n.empty()) return 1;
  return uint64_t{1} << ((n.size() * 7 + static_cast<unsigned char>(n.front()) * 3 + static_cast<unsigned char>(n.back())) & 63);
}

// The local names of one running definition, in insertion order. An entry
// without a value was erased, or left by an earlier call at the same level.
struct Frame {
  std::vector<std::pair<std::string, std::optional<Array>>> entries;
  // The locale current when the call began, kept once the call switches it.
  std::shared_ptr<const std::string> locale_before;
  // The bits of the entries' names (a superset once values are dropped).
  uint64_t names = 0;
  // Filled in by the first lookup that passes this frame while a call above
  // runs (it cannot change then): the lowest level of the run of levels below
  // and at this one that run the same definition, and the bits of that run's
  // frames. A lookup passes a run of recursive calls in one step when none of
  // them can hold its name.
  mutable size_t run_from = 0;
  mutable uint64_t run_names = 0;

  void insert(std::string_view name, Array value);
  // The same, the value copied straight into its entry.
  void bind(std::string_view name, const Array& value);
  // The same, the entry tried first at the hint's index (which is kept up to date).
  void insert(std::string_view name, Array&& value, const ir::SlotHint& hint);
  // The same, the entry tried first at index `at`: a call binds its arguments
  // in the same order each time, so a frame reused at its level has them there.
  void insert_at(size_t at, std::string_view name, Array&& value) {
    if (at < entries.size() && same_local_name(entries[at].first, name)) entries[at].second = std::move(value);
    else insert(name, std::move(value));
  }
  void bind_at(size_t at, std::string_view name, const Array& value) {
    if (at < entries.size() && same_local_name(entries[at].first, name)) entries[at].second = value;
    else bind(name, value);
  }
  void remove(std::string_view name);
  // The value bound to the name, skipping entries without one.
  const Array* find(std::string_view name) const;
  const Array* find(std::string_view name, const ir::SlotHint& hint) const;
};

struct Locale {
  std::vector<std::string> path{"z"};
  std::unordered_map<std::string, Array> names;
  bool numbered = false;
};

class Env {
 public:
  std::optional<uint64_t> thrown;
  std::vector<Frame> frames;
  std::vector<ir::ExplicitRef> defs;
  std::vector<Array> params;
  std::unordered_map<std::string, Locale> locales;
  std::shared_ptr<const std::string> current;
  std::unordered_map<std::string, VerbPtr> verbs;
  std::unordered_map<std::string, bool> mod_classes;  // false adverb, true conjunction
  std::unordered_map<std::string, std::shared_ptr<const Ar>> mod_reps;
  std::unordered_map<std::string, std::shared_ptr<const void>> mod_fronts;  // the front end's forms
  uint64_t next_numbered = 0;
  uint64_t depth = 0;
  uint32_t host_poll_in = 1;  // statements until the host's interrupt function is asked again
  uint32_t control_depth = 0;  // the control structures running
  uint64_t* steps = nullptr;  // the statements the running step budget has left; null: none runs
  // The lowest frame address at which a call on this thread's stack found
  // kRoomyStack left: calls above it on that stack need not measure again.
  // None while a call runs on a fresh stack.
  uintptr_t roomy_from = UINTPTR_MAX;
  // Changes whenever a global lookup could answer differently or a stored
  // global (noun or verb) could move: a name added or erased, a locale made,
  // erased or given a path, the current locale switched. Unique in the process.
  uint64_t stamp = 0;

  // "base" (path z) and "z" (no path), base current, nothing defined.
  explicit Env(std::vector<Array> params = {});
  ~Env();
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  // This thread's environment for runs that apply pure verbs alone, which
  // neither read nor change it (no parameters bound).
  static Env& for_pure_runs();

  // A copy of parameter i, or the Internal error when none is bound there.
  Result<Array> arg(size_t index) const;
  const std::string& current_locale() const { return *current; }

  // ---- lookup
  // Visible locals first (the top frame, then enclosing definitions' frames),
  // then the locale of the name (its locative's, else the current) and its path.
  std::optional<Array> get(std::string_view name) const;
  // The value get answers, where it is stored (valid until the names change); null when unset.
  const Array* find(std::string_view name) const;
  // The binding a read finds in the running definition's frame or in the
  // frame of a definition around it; null when the name is no local there.
  const Array* find_local(std::string_view name) const;
  Array* find_local(std::string_view name) {
    return const_cast<Array*>(static_cast<const Env&>(*this).find_local(name));
  }
  const Array* find_local(std::string_view name, const ir::SlotHint& hint) const;
  // find, with a global's place kept in the node's cache and a local's entry
  // in its hint (locals are looked up first).
  const Array* find(std::string_view name, const ir::NameCache& cache, const ir::SlotHint& hint) const;
  bool has_value(std::string_view name) const { return find(name) != nullptr; }
  // The noun in the locale's own table, then in the locales of its path.
  std::optional<Array> in_locale(std::string_view locale, std::string_view name) const;
  const Array* find_in_locale(std::string_view locale, std::string_view name) const;
  // The locale named by the value of an indirect locative's variable.
  Result<std::string> indirect_locale(std::string_view variable, Span span) const;
  // The verb or modifier representation defined under exactly this text.
  VerbPtr verb(std::string_view name) const;
  // verb, with the entry's place kept in the node's cache.
  VerbPtr verb(std::string_view name, const ir::NameCache& cache) const;
  // The entry itself, found through the cache (valid until the names change); null when unset.
  const VerbPtr* find_verb(std::string_view name, const ir::NameCache& cache) const;
  std::shared_ptr<const Ar> mod_rep(std::string_view name) const;
  // The definition running at the innermost level, or null at top level.
  ir::ExplicitRef current_def() const;

  // ---- definition and assignment
  void assign(std::string_view name, Array value, ir::Scope scope);
  // The same, a local's entry tried first at the hint's index.
  void assign(std::string_view name, Array&& value, ir::Scope scope, const ir::SlotHint& hint);
  // The stored value that both get(name) reads and assign(name, _, scope)
  // replaces, for updating it in place; null when those differ or it is unset.
  Array* own_slot(std::string_view name, ir::Scope scope);
  // The same, a local's entry tried first at the hint's index (which is kept up to date).
  Array* own_slot(std::string_view name, ir::Scope scope, const ir::SlotHint& hint);
  void set_global(std::string name, Array value);
  void set_in_locale(std::string_view locale, std::string name, Array value);
  void unset_global(std::string_view name);
  // Records a named verb (replacing an older one of the same text).
  void define_verb(std::string name, VerbPtr verb);
  void define_mod(std::string name, bool conjunction, std::shared_ptr<const Ar> rep,
                  std::shared_ptr<const void> front = nullptr);
  // Removes whatever the name holds: its noun, verb and modifier entries and,
  // inside a definition, its local.
  void erase_name(std::string_view name);

  // ---- name classes: -2 no name, 0 noun, 1 adverb, 2 conjunction, 3 verb, -1 none
  int64_t name_class(std::string_view name) const;
  // The sorted names of the classes asked for, in the current locale.
  std::vector<std::string> names_of_class(const std::vector<int64_t>& classes) const;

  // ---- locales
  void ensure_locale(std::string_view locale);
  std::string create_locale(std::optional<std::string_view> name);
  void erase_locale(std::string_view locale);
  std::vector<std::string> locale_names(bool numbered) const;
  std::vector<std::string> locale_path(std::string_view locale) const;
  void set_locale_path(std::string_view locale, std::vector<std::string> path);
  // Makes the locale current; answers the one current before. Inside a
  // definition, the locale its call began in comes back when the call leaves.
  std::string set_current_locale(std::string_view locale);
  static std::string locale_of(std::string_view current, std::string_view name);
  static std::pair<std::string, std::string> place(std::string_view current, std::string_view name);
  // The locale part of a locative x_5_ whose numbered locale does not exist.
  std::optional<std::string> missing_numbered(std::string_view name) const;
  // Makes the named (not numbered) locale of a locative when missing.
  void touch_locative(std::string_view name);

  // Whether this is the thread that made the environment.
  bool on_own_thread() const { return thread_ == __builtin_thread_pointer(); }
  // Whether kRoomyStack less `slack` is left below a frame at this address:
  // so it is from the place where a call found the stack roomy up.
  bool roomy_at(uintptr_t frame, size_t slack = 0) const {
    return frame + slack >= roomy_from && on_own_thread() && fast_routes();
  }

  // This thread's count of nested applications: the environment is used on
  // the thread that made it, and looks the count up again on any other.
  uint32_t* nesting_count() const {
    return thread_ == __builtin_thread_pointer() ? nesting_ : nesting_on_this_thread();
  }

  // ---- explicit-definition frames
  // Starts one call level; the Domain error, naming the depth reached, when
  // the thread's stack has less than kCallStack left (nothing changes).
  // Without `measure` the caller has found more than that left.
  Result<void> enter(const ir::ExplicitRef& def, Span span, bool measure = true) {
    if (measure || depth == frames.size()) return enter_measured(def, span, measure);
    if (defs[depth] != def) defs[depth] = def;
    ++depth;
    return {};
  }
  // Ends the innermost call level, putting back the locale it began in
  // (made again when erased meanwhile) when its body switched to another.
  void leave() {
    if (depth == 0) return;
    Frame& f = frames[--depth];
    if (sealed_ >= depth) sealed_ = depth ? depth - 1 : 0;  // the running frame may change again
    if (f.locale_before) [[unlikely]]
      restore_locale(f);
    if (f.entries.size() > 16) {
      f.entries.clear();
      f.names = 0;
    } else {
      for (auto& e : f.entries) e.second.reset();
    }
  }
  // The frame of the running definition (depth above 0).
  Frame& top_frame() { return frames[depth - 1]; }

 private:
  // enter, measuring the stack when asked or making a level's frame first.
  Result<void> enter_measured(const ir::ExplicitRef& def, Span span, bool measure);
  // Fills in the run fields of the frames below the running one that lack
  // them, from the lowest up.
  void seal_below_top() const noexcept {
    for (; sealed_ + 1 < depth; ++sealed_) {
      const size_t i = sealed_;
      const Frame& f = frames[i];
      const bool run = i > 0 && defs[i - 1] == defs[i];
      f.run_from = run ? frames[i - 1].run_from : i;
      f.run_names = f.names | (run ? frames[i - 1].run_names : 0);
    }
  }
  const Array* find_beyond_hint(std::string_view name, const ir::NameCache& cache, const ir::SlotHint& hint) const;
  void assign_beyond_hint(std::string_view name, Array&& value, ir::Scope scope, const ir::SlotHint& hint);

  mutable size_t sealed_ = 0;  // the levels, from 0, whose frames' run fields are filled in
  void* thread_;       // the thread that made the environment
  uint32_t* nesting_;  // that thread's count of nested applications

  static uint32_t* nesting_on_this_thread();
  // Makes the locale current, the one before kept in the running call's frame.
  void switch_current(std::string_view locale);
  // Makes the locale the frame kept current again (the level below began in it).
  void restore_locale(Frame& f);
  // The binding in the frame of a definition around the running one (depth above 0).
  const Array* find_enclosing(std::string_view name) const;
};

// The entry at the hint's index of the running definition's frame, when it
// holds the name. Only the fast routes set hints: with them off, none is found.
template <class E>
auto hinted_entry(E& env, std::string_view name, const ir::SlotHint& hint) -> decltype(&env.frames[0].entries[0]) {
  if (env.depth == 0) return nullptr;
  auto& es = env.frames[env.depth - 1].entries;
  const uint32_t h = hint.get();
  return h < es.size() && same_local_name(es[h].first, name) ? &es[h] : nullptr;
}

inline const Array* Env::find(std::string_view name, const ir::NameCache& cache, const ir::SlotHint& hint) const {
  if (const auto* e = hinted_entry(*this, name, hint); e && e->second) return &*e->second;
  return find_beyond_hint(name, cache, hint);
}

inline void Env::assign(std::string_view name, Array&& value, ir::Scope scope, const ir::SlotHint& hint) {
  if (scope == ir::Scope::Local)
    if (auto* e = hinted_entry(*this, name, hint)) {
      e->second = std::move(value);
      return;
    }
  assign_beyond_hint(name, std::move(value), scope, hint);
}


// Appends the UTF-8 bytes of one scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace rarare::verb
