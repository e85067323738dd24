// Settling the caller's dialect into rules, the settings table and the display options per language.
#include "ir/rules.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace rarare {

namespace {

// Turns a caller's dialect choices into the rules a run reads, and those rules into display
// options. Dialect::rules checks the tolerance, refuses the readings that are not supported, then
// fills what the caller left open from defaults per language and from the process environment. A
// setting given as text is resolved in two steps: its name finds a row of the table, and its
// spelling picks the value of the flag that row points to.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whether the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len;
    char32_t cp;
    if (b < 0x80) { ++i; continue; }
    // The lead byte gives the sequence length and the top bits of the code point. A continuation
    // byte in this place (10xxxxxx) matches no pattern and fails.
    if ((b & 0xe0) == 0xc0) { len = 2; cp = b & 0x1f; }
    else if ((b & 0xf0) == 0xe0) { len = 3; cp = b & 0x0f; }
    else if ((b & 0xf8) == 0xf0) { len = 4; cp = b & 0x07; }
    else return false;
    // A sequence cut off by the end of the text fails here, before the loop below would read past
    // it.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 8D BA starts at 2, becomes 0x8D, then 0x237A,
      // which is ⍺.
      cp = (cp << 6) | (c & 0x3f);
    }
    // Indexed by sequence length, the smallest code point that needs that many bytes. C0 80
    // decodes to 0, below 0x80, and is refused as overlong; surrogates are refused too.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

}  // namespace

// An unset variable, malformed UTF-8 and any unlisted word all mean off. Outer blanks and ASCII
// case do not count, so " On " turns the extension on.
bool Extensions::from_lookup() {
  const char* raw = std::getenv("RARARE_J_UNICODE_STRINGS");
  if (!raw) return false;
  std::string_view v(raw);
  if (!valid_utf8(v)) return false;
  while (!v.empty() && ascii_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && ascii_space(v.back())) v.remove_suffix(1);
  std::string low(v);
  for (char& c : low) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return low == "1" || low == "on" || low == "yes" || low == "true";
}

const Extensions& Extensions::from_env() {
  // Initialised on the first call and kept for the process, so a later change to the variable has
  // no effect.
  static const Extensions env = [] {
    Extensions e;
    e.j_unicode_strings = from_lookup();
    return e;
  }();
  return env;
}

}  // namespace rarare

namespace rarare::ir {

namespace {

// Folds A to Z alone, whatever the locale; all other bytes must match exactly.
bool eq_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// In each row the first spelling stands for false and the second for true, so swapping them
// inverts the setting. The array's size is fixed by kDialectSettings, which must change along with
// the rows.
constexpr std::array<DialectSetting, kDialectSettings> kSettings{{
    {"nested_model", "floating", "grounded", &DialectFlags::nested_model},
    {"first_disclose", "up-is-first", "up-is-mix", &DialectFlags::first_disclose},
    {"index_form", "scalar-per-axis", "axis-vectors", &DialectFlags::index_form},
    {"partition", "flags", "counts", &DialectFlags::partition},
    {"depth_sign", "unsigned", "signed", &DialectFlags::depth_sign},
    {"dfn_result", "last-sentence", "first-non-assignment", &DialectFlags::dfn_result},
    {"default_arg", "eager", "lazy", &DialectFlags::default_arg},
    {"complex_order", "real-then-imaginary", "magnitude-then-angle", &DialectFlags::complex_order},
    {"order_domain", "total", "numeric", &DialectFlags::order_domain},
    {"nested_grade", "apl2", "total-order", &DialectFlags::nested_grade},
    {"lookup_left", "any-rank", "major-cells", &DialectFlags::lookup_left},
    {"axis_counts", "per-axis", "leading", &DialectFlags::axis_counts},
    {"axis_order", "ascending", "as-written", &DialectFlags::axis_order},
    {"unique_mask", "elements", "major-cells", &DialectFlags::unique_mask},
    {"expansion", "boolean", "counts", &DialectFlags::expansion},
    {"where_rank", "flattened", "by-rank", &DialectFlags::where_rank},
    {"format_spec", "plain", "padded", &DialectFlags::format_spec},
    {"gcd_rule", "tolerant", "exact", &DialectFlags::gcd_rule},
    {"near_count", "absolute", "tolerant", &DialectFlags::near_count},
    {"floor_rule", "shift", "scaled", &DialectFlags::floor_rule},
    {"encode_digits", "tolerant", "exact", &DialectFlags::encode_digits},
    {"inner_each", "on-fold", "on-pair", &DialectFlags::inner_each},
    {"control_strictness", "lenient", "strict", &DialectFlags::control_strictness},
}};

Error refused(std::string_view feature) {
  Error e(ErrorKind::NotYet, std::string(feature) + " (the reading of another APL dialect) is not supported yet");
  e.add_note("rarare implements the APL2/ISO line, which is the one its oracle verifies");
  return e;
}

}  // namespace

std::optional<Lang> lang_from_name(std::string_view name) {
  if (eq_ascii_nocase(name, "j")) return Lang::J;
  if (eq_ascii_nocase(name, "apl")) return Lang::Apl;
  return std::nullopt;
}

std::string_view lang_name(Lang lang) { return lang == Lang::J ? "J" : "Apl"; }

const std::array<DialectSetting, kDialectSettings>& dialect_settings() { return kSettings; }

// The pointer leads into the static table, so it stays valid and is not the caller's to free; an
// unknown name gives null.
const DialectSetting* find_dialect_setting(std::string_view name) {
  for (const auto& row : kSettings) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// An empty result marks an unknown spelling, distinct from false. Case counts here: for
// floor_rule, "scaled" gives true but "Scaled" gives nothing.
std::optional<bool> dialect_spelling(const DialectSetting& row, std::string_view spelling) {
  if (spelling == row.first) return false;
  if (spelling == row.second) return true;
  return std::nullopt;
}

Result<Rules> Dialect::rules(bool apl) const {
  if (comparison_tolerance) {
    double ct = *comparison_tolerance;
    // NaN fails the finite test. Zero is allowed, and so is -0, which is not less than 0.
    if (!std::isfinite(ct) || ct < 0.0) {
      return fail(ErrorKind::Domain, "the comparison tolerance must be a finite value at or above zero");
    }
  }
  // These flags are true only for the second spelling of their rows, so the default readings pass.
  if (nested_model) return fail(refused("a grounded nested array model"));
  if (default_arg) return fail(refused("a lazy ⍺← default"));
  if (complex_order) return fail(refused("grading complex values by magnitude and angle"));

  Rules r;
  // Copies the whole flag base at once, so a flag added there is carried over without a line here;
  // the fields outside it are set one by one below.
  static_cast<DialectFlags&>(r) = static_cast<const DialectFlags&>(*this);
  r.nested_model = false;
  // Outside APL an index origin given by the caller is ignored.
  r.index_origin = apl ? index_origin.value_or(1) : 0;
  r.comparison_tolerance = comparison_tolerance.value_or(apl ? 1e-13 : 0x1p-44);
  if (r.comparison_tolerance == 0.0) r.comparison_tolerance = 0.0;  // drop the sign of -0
  // Extensions given by the caller replace those of the environment as a whole; the two are not
  // merged.
  r.extensions = extensions ? *extensions : Extensions::from_env();
  r.apl = apl;
  r.trains = trains;
  return r;
}

Rules Rules::defaults() {
  Rules r;
  r.extensions = Extensions::from_env();
  return r;
}

Tol Rules::tol() const {
  return Tol::for_run(comparison_tolerance, apl, floor());
}

DisplayOptions DisplayOptions::for_lang(Lang lang, const Rules& rules) {
  DisplayOptions d;
  if (lang == Lang::Apl) {
    d.minus = U'\u00AF';
    d.complex = U'J';
    d.apl_boxes = true;
    d.bytes = false;
    d.apl_text = true;
    d.j_numbers = false;
  } else {
    d.minus = U'_';
    d.complex = U'j';
    d.apl_boxes = false;
    // J text is shown as bytes unless the Unicode strings extension is on, the one place here
    // where the rules affect the display.
    d.bytes = !rules.extensions.j_unicode_strings;
    d.apl_text = false;
    d.j_numbers = true;
  }
  d.precision = 6;
  return d;
}

}  // namespace rarare::ir
