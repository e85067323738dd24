// Languages, the caller's dialect settings, the settled rules and the display options.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "array/error.h"
#include "array/tol.h"

namespace rarare {

// The set of optional language extensions switched on; a fresh set has none.
// Parsing extension names and the catalogue belong to the J front end; the
// process-wide default is read here, once, from RARARE_J_UNICODE_STRINGS.
struct Extensions {
  bool j_unicode_strings = false;

  // Whether the environment switches j_unicode_strings on (read each call).
  static bool from_lookup();
  // The process-wide default set: from_lookup's answer on first use, kept.
  static const Extensions& from_env();

  friend bool operator==(const Extensions&, const Extensions&) = default;
};

}  // namespace rarare

namespace rarare::ir {

enum class Lang : uint8_t { J, Apl };

// "j" or "apl" without regard to ASCII case; nothing is trimmed.
std::optional<Lang> lang_from_name(std::string_view name);
std::string_view lang_name(Lang lang);  // "J" or "Apl"

// The twenty-three two-valued dialect settings: clear is the first spelling
// (the default), set the second. Shared by Dialect and Rules.
struct DialectFlags {
  bool nested_model = false;        // floating | grounded
  bool first_disclose = false;      // up-is-first | up-is-mix
  bool index_form = false;          // scalar-per-axis | axis-vectors
  bool partition = false;           // flags | counts
  bool depth_sign = false;          // unsigned | signed
  bool dfn_result = false;          // last-sentence | first-non-assignment
  bool default_arg = false;         // eager | lazy
  bool complex_order = false;       // real-then-imaginary | magnitude-then-angle
  bool order_domain = false;        // total | numeric
  bool nested_grade = false;        // apl2 | total-order
  bool lookup_left = false;         // any-rank | major-cells
  bool axis_counts = false;         // per-axis | leading
  bool axis_order = false;          // ascending | as-written
  bool unique_mask = false;         // elements | major-cells
  bool expansion = false;           // boolean | counts
  bool where_rank = false;          // flattened | by-rank
  bool format_spec = false;         // plain | padded
  bool gcd_rule = false;            // tolerant | exact
  bool near_count = false;          // absolute | tolerant
  bool floor_rule = false;          // shift | scaled
  bool encode_digits = false;       // tolerant | exact
  bool inner_each = false;          // on-fold | on-pair
  bool control_strictness = false;  // lenient | strict

  friend bool operator==(const DialectFlags&, const DialectFlags&) = default;
};

// One row of the settings table: the keyword, its two spellings, its flag.
struct DialectSetting {
  std::string_view name;
  std::string_view first;   // flag clear
  std::string_view second;  // flag set
  bool DialectFlags::*flag;
};
inline constexpr size_t kDialectSettings = 23;

// The 23 settings in the order of compile's keyword arguments.
const std::array<DialectSetting, kDialectSettings>& dialect_settings();
// The row named `name`, or nothing.
const DialectSetting* find_dialect_setting(std::string_view name);
// The flag a spelling stands for in a row (false first, true second), or nothing.
std::optional<bool> dialect_spelling(const DialectSetting& row, std::string_view spelling);

struct Rules;

// The settings as the caller passes them to compile.
struct Dialect : DialectFlags {
  std::optional<int64_t> index_origin;
  std::optional<double> comparison_tolerance;
  std::optional<Extensions> extensions;
  bool trains = true;

  // Settles the settings for a language, refusing what is not provided.
  Result<Rules> rules(bool apl) const;
};

// The settled settings of a compile, copied into the program and every run.
struct Rules : DialectFlags {
  int64_t index_origin = 0;
  double comparison_tolerance = 0x1p-44;
  Extensions extensions;
  bool apl = false;
  bool trains = true;

  // The J rules of the default dialect (process-wide extensions). Never fails.
  static Rules defaults();

  FloorRule floor() const { return floor_rule ? FloorRule::Scaled : FloorRule::Shift; }
  // The comparison rules a compile and a run build from these rules.
  Tol tol() const;

  friend bool operator==(const Rules&, const Rules&) = default;
};

// The options with which values are formatted.
struct DisplayOptions {
  char32_t minus = U'_';      // sign before negative numbers
  char32_t complex = U'j';    // letter between the parts of a complex number
  bool apl_boxes = false;
  bool bytes = false;
  bool apl_text = false;
  bool j_numbers = false;
  uint8_t precision = 6;      // significant digits of floats, 1 to 17
  bool flag5 = false;         // three further flags, clear from compile
  bool flag6 = false;
  bool flag7 = false;

  // The options of a program of the language under the given rules.
  static DisplayOptions for_lang(Lang lang, const Rules& rules);

  friend bool operator==(const DisplayOptions&, const DisplayOptions&) = default;
};

}  // namespace rarare::ir
