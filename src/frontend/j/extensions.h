// The catalogue of J language extensions and the parsing of extension lists.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ir/rules.h"

namespace rarare::frontend::j {

// The known extensions, in catalogue order.
enum class Extension : unsigned char { JUnicodeStrings };

// One known extension: its name, the environment variable that switches it
// on by default, and what it does.
struct ExtensionRow {
  Extension which;
  std::string_view name;
  std::string_view env_var;
  std::string_view description;
};

// Every known extension, in catalogue order.
const std::vector<ExtensionRow>& extensions_catalogue();

// The extension that `text` names (trimmed, ASCII case ignored; the
// environment variable's spelling is accepted too), or none.
std::optional<Extension> extension_by_name(std::string_view text);

// Switches one extension on in a set.
void switch_on(Extensions& set, Extension which);

// The set named by a list cut at tabs, line feeds, blanks, commas and `|`;
// an unknown name gives the error text "unknown extension: \"...\" (this
// build has: ...)".
std::expected<Extensions, std::string> parse_extensions(std::string_view text);

// Whether an environment value switches an extension on: "1", "on", "yes"
// or "true" once trimmed, ASCII case ignored; unset is off.
bool env_value_on(std::optional<std::string_view> value);

}  // namespace rarare::frontend::j
