// The environment of one run: name grammar, lookup, assignment, locales and definition frames.
#include "verb/core/env.h"
#include "verb/core/apply.h"
#include "par/stack.h"
#include "par/thread_start.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>

namespace rarare::verb {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), ascii_digit);
}

// A letter, then letters, digits and "_".
bool plain_name(std::string_view s) {
  if (s.empty() || !ascii_letter(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) { return ascii_letter(c) || ascii_digit(c) || c == '_'; });
}

// The part may be empty (split_locative turns that into "base"), all digits, or a letter followed
// by letters and digits. It holds no "_", since split_locative cuts at the last one.
bool locale_part_ok(std::string_view s) {
  if (s.empty() || all_digits(s)) return true;
  if (!ascii_letter(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) { return ascii_letter(c) || ascii_digit(c); });
}


// One per thread: every environment starts with this handle current, and
// the environments of parallel jobs would all count on one.
const std::shared_ptr<const std::string>& base_name() {
  thread_local const auto base = std::make_shared<const std::string>("base");
  return base;
}

}  // namespace

// ---- name grammar

std::optional<std::pair<std::string, std::string>> split_locative(std::string_view text) {
  // The closing "_" is dropped and the rest is cut at its last "_": "ab_c_loc_" gives "ab_c" and
  // "loc", and "abc__" gives "abc" and "base". The name part only has to be non-empty here;
  // is_name puts it through plain_name.
  if (text.size() < 2 || text.back() != '_') return std::nullopt;
  std::string_view body = text.substr(0, text.size() - 1);
  size_t cut = body.rfind('_');
  if (cut == std::string_view::npos || cut == 0) return std::nullopt;
  std::string_view loc = body.substr(cut + 1);
  if (!locale_part_ok(loc)) return std::nullopt;
  return std::pair{std::string(body.substr(0, cut)), loc.empty() ? std::string("base") : std::string(loc)};
}

// Cuts at the last "__", so "obj__ref" gives "obj" and "ref". Text ending in "_" is left to
// split_locative, which reads "abc__" as a name in base.
std::optional<std::pair<std::string, std::string>> split_indirect(std::string_view text) {
  if (text.empty() || text.back() == '_') return std::nullopt;
  size_t cut = text.rfind("__");
  if (cut == std::string_view::npos) return std::nullopt;
  std::string_view name = text.substr(0, cut), var = text.substr(cut + 2);
  if (!plain_name(name) || !plain_name(var)) return std::nullopt;
  return std::pair{std::string(name), std::string(var)};
}

bool is_name(std::string_view text) {
  if (auto loc = split_locative(text)) return plain_name(loc->first);
  return plain_name(text);
}

Result<std::string> locale_of_value(const Array& value, std::string_view variable, Span span) {
  auto refuse = [&] {
    return fail(ErrorKind::Rank,
                std::string(variable) + " names a locale for an indirect locative, so it holds one box", span);
  };
  // The value must be exactly one box of any shape, and its content characters. A bare string or a
  // boxed number gets the same Rank error.
  if (value.dtype() != DType::Box || value.count() != 1) return refuse();
  Array content = value.to_row_major().densified().elems<Array>()[0].to_row_major().densified();
  if (content.dtype() != DType::Char) return refuse();
  std::string name;
  for (char32_t c : content.elems<char32_t>()) append_utf8(name, c);
  return name;
}

// Takes the shortest digits that read back as x and places the decimal point by hand, so the
// result never has an exponent. 12.5 arrives as 1.25e+01: digits "125", exponent 1, point 2,
// giving "12.5". Infinities are "_" and "__", NaN is "_.".
std::string j_number(double x) {
  if (std::isnan(x)) return "_.";
  if (std::isinf(x)) return x > 0 ? "_" : "__";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  // d.ddde±x: the digits and the decimal exponent of the first digit.
  bool neg = sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::string_view es = sci.substr(e + 1);
  // from_chars takes a leading "-" but not a "+", which to_chars writes for exponents of zero and
  // up.
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp10);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = neg ? "-" : "";
  int point = exp10 + 1;  // digits before the decimal point
  // The number is below 1 in size: 0.05 is 5e-02, so point is -1 and one zero goes between "0."
  // and "5".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // A whole number: 1500 has digits "15" and point 4, so two zeros are appended.
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  if (digits == "0") return neg ? "-0" : "0";
  return out;
}

// ---- Frame


namespace {

// Overwrites the first entry of that name, even one emptied by remove, and appends only when there
// is none, so a name has one entry. The names mask gains its bit on append and never loses it
// here: a clear bit proves absence, a set bit only allows presence.
template <class V>
void put_entry(Frame& f, std::string_view name, V&& value) {
  for (auto& [n, v] : f.entries) {
    if (same_local_name(n, name)) {
      v = std::forward<V>(value);
      return;
    }
  }
  f.entries.emplace_back(std::string(name), std::forward<V>(value));
  f.names |= name_bit(name);
}

}  // namespace

void Frame::insert(std::string_view name, Array value) { put_entry(*this, name, std::move(value)); }

void Frame::bind(std::string_view name, const Array& value) { put_entry(*this, name, value); }

// The hint is the index where the name was last found. It is only a guess, since another frame may
// hold its entries in another order, so bounds and name are checked before use. A miss scans the
// entries and stores the right index.
void Frame::insert(std::string_view name, Array&& value, const ir::SlotHint& hint) {
  if (const uint32_t h = hint.get(); h < entries.size() && same_local_name(entries[h].first, name)) {
    entries[h].second = std::move(value);
    return;
  }
  const size_t n = entries.size();
  for (size_t i = 0; i < n; ++i) {
    if (same_local_name(entries[i].first, name)) {
      entries[i].second = std::move(value);
      hint.put(i);
      return;
    }
  }
  // n was taken before the append, so it is the index of the new entry.
  entries.emplace_back(std::string(name), std::move(value));
  names |= name_bit(name);
  hint.put(n);
}

// Empties the value but keeps the entry, so the entries after it keep their indexes and the hints
// to them still match. The find functions skip entries without a value.
void Frame::remove(std::string_view name) {
  for (auto& [n, v] : entries)
    if (same_local_name(n, name)) v.reset();
}

const Array* Frame::find(std::string_view name) const {
  for (const auto& [n, v] : entries)
    if (v && same_local_name(n, name)) return &*v;
  return nullptr;
}

// As in the hinted insert, the guess is checked first and corrected after a scan. An emptied entry
// counts as not found, and a miss leaves the hint as it was.
const Array* Frame::find(std::string_view name, const ir::SlotHint& hint) const {
  if (const uint32_t h = hint.get(); h < entries.size()) {
    const auto& [n, v] = entries[h];
    if (v && same_local_name(n, name)) return &*v;
  }
  const size_t count = entries.size();
  for (size_t i = 0; i < count; ++i) {
    const auto& [n, v] = entries[i];
    if (v && same_local_name(n, name)) {
      hint.put(i);
      return &*v;
    }
  }
  return nullptr;
}

// ---- Env

namespace {

using Locales = std::unordered_map<std::string, Locale>;

// The two locales of a fresh environment as the last environment of this
// thread left them, when it left them untouched: the next environment takes
// them over instead of building them again.
thread_local Locales t_fresh;
// Says whether t_fresh holds a usable pair. The map itself can't tell, because the constructor
// moves its contents out.
thread_local bool t_have_fresh = false;
const bool kFreshReady = par::add_thread_start([] { (void)t_fresh.empty(); });

// True only for the exact state the constructor builds: "base" with the path "z" and "z" with no
// path, neither holding a name nor numbered. Anything else would leak one environment's names or
// paths into the next.
bool untouched(const Locales& ls) {
  if (ls.size() != 2) return false;
  for (const auto& [name, l] : ls) {
    if (!l.names.empty() || l.numbered) return false;
    if (name == "base") {
      if (l.path.size() != 1 || l.path[0] != "z") return false;
    } else if (name != "z" || !l.path.empty()) {
      return false;
    }
  }
  return true;  // two distinct keys, each base or z
}

Env& pure_env() {
  // t_fresh is made first, so that it outlives the environment. Held by
  // pointer, the environment takes no room in each thread's static block.
  thread_local const std::unique_ptr<Env> env = ((void)t_fresh.empty(), std::make_unique<Env>());
  return *env;
}
const bool kPureReady = par::add_thread_start([] { (void)pure_env(); });

// One counter serves all environments and threads, so no two stamps are equal and a NameCache
// filled under one environment can't match in another. Relaxed order is enough because only
// uniqueness matters. The first stamp is 1.
std::atomic<uint64_t> g_stamps{0};
uint64_t next_stamp() { return g_stamps.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace

Env& Env::for_pure_runs() { return pure_env(); }

uint32_t* Env::nesting_on_this_thread() { return verb::nesting_count(); }

Env::Env(std::vector<Array> params_)
    : params(std::move(params_)),
      current(base_name()),
      stamp(next_stamp()),
      thread_(__builtin_thread_pointer()),
      nesting_(verb::nesting_count()) {
  if (t_have_fresh) {
    t_have_fresh = false;
    locales = std::move(t_fresh);
    return;
  }
  locales.try_emplace("base");
  // z is given an empty path, so a search that starts in z ends there. base keeps the default
  // path, which untouched() expects to be z alone.
  locales.try_emplace("z", Locale{.path = {}});
}

Env::~Env() {
  // At most one pair is kept per thread. When environments nest, the first untouched one to end
  // fills the slot and a later one just drops its maps.
  if (!t_have_fresh && untouched(locales)) {
    t_fresh = std::move(locales);
    t_have_fresh = true;
  }
}

Result<Array> Env::arg(size_t index) const {
  if (index >= params.size()) return fail(ErrorKind::Internal, "a parameter was read where none is bound");
  return params[index];
}

std::optional<Array> Env::get(std::string_view name) const {
  if (const Array* a = find(name)) return *a;
  return std::nullopt;
}

const Array* Env::find_local(std::string_view name) const {
  // depth counts the running definitions, and frames may be longer because finished frames stay
  // for reuse. The running frame is therefore frames[depth - 1], not the last one.
  if (depth == 0) return nullptr;
  if (const Array* a = frames[depth - 1].find(name)) return a;
  return find_enclosing(name);
}

const Array* Env::find_local(std::string_view name, const ir::SlotHint& hint) const {
  if (depth == 0) return nullptr;
  if (const Array* a = frames[depth - 1].find(name, hint)) return a;
  return find_enclosing(name);
}

// Needs depth > 0, which both find_local overloads check first. It walks outward from the frame
// below the top and reads only frames whose definition id is in the running definition's enclosing
// list; a caller outside that list stays invisible.
const Array* Env::find_enclosing(std::string_view name) const {
  const ir::ExplicitRef& top = defs[depth - 1];
  if (top && !top->enclosing.empty()) {
    // A run of one definition's frames is passed whole when that definition
    // is hidden or none of the frames can hold the name.
    const bool runs = fast_routes();
    if (runs) seal_below_top();
    const uint64_t bit = name_bit(name);
    for (size_t i = depth - 1; i-- > 0;) {
      const Frame& f = frames[i];
      const ir::ExplicitRef& d = defs[i];
      const bool hidden =
          !d || std::find(top->enclosing.begin(), top->enclosing.end(), d->id) == top->enclosing.end();
      if (runs && (hidden || !(f.run_names & bit))) {
        // The loop's own decrement then moves below the run. With a run over frames 3 to 8, i goes
        // from 8 to 3 and the next frame read is 2; a run from 0 ends the loop.
        i = f.run_from;
        continue;
      }
      if (hidden) continue;
      if (const Array* a = f.find(name)) return a;
    }
  }
  return nullptr;
}

const Array* Env::find(std::string_view name) const {
  if (const Array* a = find_local(name)) return a;
  if (auto loc = split_locative(name)) return find_in_locale(loc->second, loc->first);
  return find_in_locale(*current, name);
}

const Array* Env::find_beyond_hint(std::string_view name, const ir::NameCache& cache, const ir::SlotHint& hint) const {
  if (!fast_routes()) return find(name);
  // Locals come before the cache because they hide globals and differ from call to call. The cache
  // therefore holds only what was found in a locale, and a miss is not stored.
  if (const Array* a = find_local(name, hint)) return a;
  if (const void* at = cache.get(stamp)) return static_cast<const Array*>(at);
  const Array* a = nullptr;
  if (auto loc = split_locative(name)) a = find_in_locale(loc->second, loc->first);
  else a = find_in_locale(*current, name);
  if (a) cache.put(stamp, a);
  return a;
}

std::optional<Array> Env::in_locale(std::string_view locale, std::string_view name) const {
  if (const Array* a = find_in_locale(locale, name)) return *a;
  return std::nullopt;
}

// Searches the locale itself, then each locale on its path in order. The paths of those locales
// are not followed in turn, and a path entry that names no existing locale is skipped.
const Array* Env::find_in_locale(std::string_view locale, std::string_view name) const {
  auto it = locales.find(std::string(locale));
  if (it == locales.end()) return nullptr;
  std::string key(name);
  if (auto hit = it->second.names.find(key); hit != it->second.names.end()) return &hit->second;
  for (const std::string& p : it->second.path) {
    auto pl = locales.find(p);
    if (pl == locales.end()) continue;
    if (auto hit = pl->second.names.find(key); hit != pl->second.names.end()) return &hit->second;
  }
  return nullptr;
}

Result<std::string> Env::indirect_locale(std::string_view variable, Span span) const {
  auto v = get(variable);
  if (!v) return fail(ErrorKind::Value, "undefined name: " + std::string(variable), span);
  return locale_of_value(*v, variable, span);
}

VerbPtr Env::verb(std::string_view name) const {
  auto it = verbs.find(std::string(name));
  return it == verbs.end() ? nullptr : it->second;
}

VerbPtr Env::verb(std::string_view name, const ir::NameCache& cache) const {
  if (!fast_routes()) return verb(name);
  const VerbPtr* v = find_verb(name, cache);
  return v ? *v : nullptr;
}

// The cached pointer goes to the map's entry, not to the verb, so redefining a verb shows through
// it without a new stamp. This relies on entries keeping their address while other names are
// added.
const VerbPtr* Env::find_verb(std::string_view name, const ir::NameCache& cache) const {
  if (const void* at = cache.get(stamp)) return static_cast<const VerbPtr*>(at);
  auto it = verbs.find(std::string(name));
  if (it == verbs.end()) return nullptr;
  cache.put(stamp, &it->second);
  return &it->second;
}

std::shared_ptr<const Ar> Env::mod_rep(std::string_view name) const {
  auto it = mod_reps.find(std::string(name));
  return it == mod_reps.end() ? nullptr : it->second;
}

ir::ExplicitRef Env::current_def() const { return depth > 0 ? defs[depth - 1] : nullptr; }

// A local assignment reaches the frame only inside a definition and only for a name without a
// locale part. At depth 0, or for "x_loc_", it goes to a locale. LocalDefault does nothing when
// the name already has a value.
void Env::assign(std::string_view name, Array value, ir::Scope scope) {
  if (scope == ir::Scope::LocalDefault && has_value(name)) return;
  if (scope != ir::Scope::Global && depth > 0 && !split_locative(name)) {
    top_frame().insert(name, std::move(value));
    return;
  }
  set_global(std::string(name), std::move(value));
}

void Env::assign_beyond_hint(std::string_view name, Array&& value, ir::Scope scope, const ir::SlotHint& hint) {
  if (scope == ir::Scope::Local && depth > 0 && fast_routes() && !has_underscore(name)) {
    top_frame().insert(name, std::move(value), hint);
    return;
  }
  assign(name, std::move(value), scope);
}

// Finds the existing storage that assign would overwrite, or null when there is none or the case
// is not simple. LocalDefault is refused because it must not replace a value. A global assignment
// is refused when a frame holds the name.
Array* Env::own_slot(std::string_view name, ir::Scope scope) {
  if (scope == ir::Scope::LocalDefault || has_underscore(name))
    return nullptr;
  if (depth > 0) {
    for (auto& [n, v] : top_frame().entries)
      if (v && n == name) return scope == ir::Scope::Global ? nullptr : &*v;
    if (scope != ir::Scope::Global) return nullptr;
    // A local of an enclosing definition may hide the global.
    const bool runs = fast_routes();
    if (runs) seal_below_top();
    const uint64_t bit = name_bit(name);
    for (size_t i = depth - 1; i-- > 0;) {
      if (runs && !(frames[i].run_names & bit)) {
        i = frames[i].run_from;
        continue;
      }
      if (frames[i].find(name)) return nullptr;
    }
  }
  // Only the current locale's own names count. A value found along the path belongs to another
  // locale, and assigning would create a new name here instead.
  auto it = locales.find(*current);
  if (it == locales.end()) return nullptr;
  auto hit = it->second.names.find(std::string(name));
  return hit == it->second.names.end() ? nullptr : &hit->second;
}

Array* Env::own_slot(std::string_view name, ir::Scope scope, const ir::SlotHint& hint) {
  if (scope != ir::Scope::Local || depth == 0 || !fast_routes() || has_underscore(name)) return own_slot(name, scope);
  // A local assignment rebinds the running definition's entry alone.
  auto& es = top_frame().entries;
  const uint32_t h = hint.get();
  const size_t n = es.size();
  size_t i = h;
  if (h >= n || !same_local_name(es[h].first, name)) {
    for (i = 0; i < n && !same_local_name(es[i].first, name); ++i) {
    }
    if (i == n) return nullptr;
    hint.put(i);
  }
  // An emptied entry gives null, though its index is still kept in the hint for the insert that
  // may follow.
  return es[i].second ? &*es[i].second : nullptr;
}

void Env::set_global(std::string name, Array value) {
  auto [bare, locale] = place(*current, name);
  ensure_locale(locale);
  // Only a new name needs a new stamp. Replacing a value keeps its entry, so cached pointers see
  // the new value, but a new name can hide one already cached: after "f" was found in z, defining
  // "f" in base must end that cache.
  if (locales[locale].names.insert_or_assign(std::move(bare), std::move(value)).second) stamp = next_stamp();
}

void Env::set_in_locale(std::string_view locale, std::string name, Array value) {
  ensure_locale(locale);
  if (locales[std::string(locale)].names.insert_or_assign(std::move(name), std::move(value)).second)
    stamp = next_stamp();
}

void Env::unset_global(std::string_view name) {
  auto [bare, locale] = place(*current, name);
  // Erasing destroys the entry that caches may point to, so the new stamp is what keeps
  // find_beyond_hint from returning a dead pointer.
  if (auto it = locales.find(locale); it != locales.end() && it->second.names.erase(bare)) stamp = next_stamp();
}

void Env::define_verb(std::string name, VerbPtr v) {
  if (verbs.insert_or_assign(std::move(name), std::move(v)).second) stamp = next_stamp();
}

void Env::define_mod(std::string name, bool conjunction, std::shared_ptr<const Ar> rep,
                     std::shared_ptr<const void> front) {
  // A null rep or front removes the one left by an earlier definition of the same name. The name
  // is moved only in the last statement, since the lines before still need it.
  if (rep) mod_reps.insert_or_assign(name, std::move(rep));
  else mod_reps.erase(name);
  if (front) mod_fronts.insert_or_assign(name, std::move(front));
  else mod_fronts.erase(name);
  mod_classes.insert_or_assign(std::move(name), conjunction);
}

void Env::erase_name(std::string_view name) {
  unset_global(name);
  std::string key(name);
  if (verbs.erase(key)) stamp = next_stamp();
  mod_classes.erase(key);
  mod_reps.erase(key);
  mod_fronts.erase(key);
  if (depth > 0) top_frame().remove(name);
}

// Returns -2 for text that is no name, -1 for an unused name, 0 for a value, 1 or 2 for a modifier
// (2 when it is a conjunction) and 3 for a verb. The order of the tests decides when a name is in
// several tables.
int64_t Env::name_class(std::string_view name) const {
  if (!is_name(name)) return -2;
  if (has_value(name)) return 0;
  std::string key(name);
  if (auto it = mod_classes.find(key); it != mod_classes.end()) return it->second ? 2 : 1;
  if (verbs.count(key)) return 3;
  return -1;
}

std::vector<std::string> Env::names_of_class(const std::vector<int64_t>& classes) const {
  auto wants = [&](int64_t c) { return std::find(classes.begin(), classes.end(), c) != classes.end(); };
  std::set<std::string> out;
  if (wants(0)) {
    if (auto it = locales.find(*current); it != locales.end())
      for (const auto& [n, v] : it->second.names)
        if (is_name(n)) out.insert(n);
  }
  auto bare = [](const std::string& n) {
    auto loc = split_locative(n);
    return loc ? loc->first : n;
  };
  // Modifiers and verbs sit in flat tables keyed by full spelling, unlike values. "f_math_" is
  // listed as "f" while math is current; a key without a locale part counts as current.
  for (const auto& [n, conj] : mod_classes)
    if (wants(conj ? 2 : 1) && locale_of(*current, n) == *current) out.insert(bare(n));
  if (wants(3))
    for (const auto& [n, v] : verbs)
      if (locale_of(*current, n) == *current) out.insert(bare(n));
  return {out.begin(), out.end()};
}

void Env::ensure_locale(std::string_view locale) {
  std::string key(locale);
  if (!locales.count(key)) {
    locales.emplace(std::move(key), Locale{});
    stamp = next_stamp();
  }
}

std::string Env::create_locale(std::optional<std::string_view> name) {
  if (name) {
    ensure_locale(*name);
    return std::string(*name);
  }
  for (;;) {
    std::string n = std::to_string(next_numbered);
    ++next_numbered;
    // A number may already be taken, since ensure_locale accepts any name. The counter only grows,
    // so the number of an erased locale is not handed out again.
    if (locales.count(n)) continue;
    Locale l;
    l.numbered = true;
    locales.emplace(n, std::move(l));
    stamp = next_stamp();
    return n;
  }
}

void Env::erase_locale(std::string_view locale) {
  auto it = locales.find(std::string(locale));
  // Only locales made with the numbered flag can go; base, z and other named ones are left alone
  // without an error.
  if (it != locales.end() && it->second.numbered) {
    locales.erase(it);
    stamp = next_stamp();
  }
}

std::vector<std::string> Env::locale_names(bool numbered) const {
  std::vector<std::string> out;
  for (const auto& [n, l] : locales)
    if (l.numbered == numbered) out.push_back(n);
  // The map has no useful order. The sort is by text, so "10" comes before "2".
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Env::locale_path(std::string_view locale) const {
  auto it = locales.find(std::string(locale));
  return it == locales.end() ? std::vector<std::string>{} : it->second.path;
}

void Env::set_locale_path(std::string_view locale, std::vector<std::string> path) {
  ensure_locale(locale);
  locales[std::string(locale)].path = std::move(path);
  // Results cached through the old path may no longer be what a search finds.
  stamp = next_stamp();
}

std::string Env::set_current_locale(std::string_view locale) {
  ensure_locale(locale);
  std::string old = *current;
  if (*current != locale) switch_current(locale);
  return old;
}

void Env::switch_current(std::string_view locale) {
  auto next = std::make_shared<const std::string>(locale);
  // Only the first switch in a call is recorded, so restore_locale returns to the locale at entry
  // however often the body switches. A new string is made rather than the old one edited, because
  // its handle may be shared with saved frames and other environments.
  if (depth > 0 && !top_frame().locale_before) top_frame().locale_before = std::move(current);
  current = std::move(next);
  stamp = next_stamp();
}

std::string Env::locale_of(std::string_view cur, std::string_view name) {
  if (auto loc = split_locative(name)) return loc->second;
  return std::string(cur);
}

std::pair<std::string, std::string> Env::place(std::string_view cur, std::string_view name) {
  if (auto loc = split_locative(name)) return std::move(*loc);
  return {std::string(name), std::string(cur)};
}

std::optional<std::string> Env::missing_numbered(std::string_view name) const {
  auto loc = split_locative(name);
  if (!loc || !all_digits(loc->second) || locales.count(loc->second)) return std::nullopt;
  return loc->second;
}

// Creates the named locale of a locative if it is absent. Numbered ones are not created here;
// missing_numbered reports those.
void Env::touch_locative(std::string_view name) {
  auto loc = split_locative(name);
  if (loc && !all_digits(loc->second)) ensure_locale(loc->second);
}

namespace {

constexpr std::string_view kDepthHead = "explicit definitions called each other more than ";
constexpr std::string_view kDepthTail = " deep";

}  // namespace

// Recognizes the error by its text, so enter_measured must build the message from these same two
// constants; only the depth between them varies.
bool is_call_depth_error(const Error& e) {
  return e.kind == ErrorKind::Domain && e.msg.starts_with(kDepthHead) && e.msg.ends_with(kDepthTail);
}

Result<void> Env::enter_measured(const ir::ExplicitRef& def, Span span, bool measure) {
  if (measure && par::stack_short(kCallStack)) {
    std::string msg(kDepthHead);
    msg.append(std::to_string(depth)).append(kDepthTail);
    return fail(Error(ErrorKind::Domain, std::move(msg), span).note("a definition that recurses needs a case that stops"));
  }
  // frames and defs grow together and keep their length when calls return, so index depth is
  // either one past the end or a finished call's slot to reuse. A failed stack check returns
  // before depth changes.
  if (depth == frames.size()) {
    frames.emplace_back();
    defs.push_back(def);
  } else if (defs[depth] != def) {
    defs[depth] = def;
  }
  ++depth;
  return {};
}

void Env::restore_locale(Frame& f) {
  // Needs locale_before to be set. Moving it out also leaves the frame's field null, so the next
  // call that uses this frame can record its own.
  std::shared_ptr<const std::string> before = std::move(f.locale_before);
  ensure_locale(*before);  // the body may have erased it
  if (*before != *current) {
    current = std::move(before);
    stamp = next_stamp();
  }
}

bool detail::read_fast_routes() {
  const char* v = std::getenv("RARARE_PLAIN_EVAL");
  return !(v && v[0] == '1');
}

// Appends the UTF-8 bytes of one scalar value.
void append_utf8(std::string& out, char32_t c) {
  // The ranges take 1, 2, 3 or 4 bytes, with six bits in each byte after the first. U+20AC falls
  // in the third: E2, 82, AC.
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace rarare::verb
