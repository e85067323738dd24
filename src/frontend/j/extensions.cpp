// Language extensions: the catalogue, names, and lists of names.
#include "frontend/j/extensions.h"

#include <cstdio>

#include "frontend/j/unicode_class.h"

namespace rarare::frontend::j {

namespace {

// The text without Unicode white space at either end.
std::string_view trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    // next_char leaves p just past the character it read, so start moves on by whole characters;
    // text that is all white space ends with start at s.size() and gives an empty view.
    size_t p = start;
    if (!is_white_space(next_char(s, p))) break;
    start = p;
  }
  size_t end = start;
  // end moves only past a character that is not white space, so blanks inside the text stay and a
  // trailing run is dropped: for "a b " it stops at 3.
  for (size_t p = start; p < s.size();) {
    char32_t c = next_char(s, p);
    if (!is_white_space(c)) end = p;
  }
  return s.substr(start, end - start);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The text in double quotes, with backslash escapes for quotes,
// backslashes and control characters.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t p = 0; p < s.size();) {
    // Keeps where the character began, so that the default case can copy its original bytes
    // without encoding it again.
    size_t at = p;
    char32_t c = next_char(s, p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.append(s.substr(at, p - at));
        }
    }
  }
  return out + "\"";
}

}  // namespace

const std::vector<ExtensionRow>& extensions_catalogue() {
  static const std::vector<ExtensionRow> rows = {
      {Extension::JUnicodeStrings, "j_unicode_strings", "RARARE_J_UNICODE_STRINGS",
       "a J quoted literal holds Unicode characters instead of bytes"},
  };
  return rows;
}

std::optional<Extension> extension_by_name(std::string_view text) {
  // Only the typed text and env_var are lowered, so a catalogue name must itself be in lower case
  // to be found.
  std::string key = ascii_lower(trim(text));
  for (const ExtensionRow& row : extensions_catalogue())
    if (key == row.name || key == ascii_lower(row.env_var)) return row.which;
  return std::nullopt;
}

void switch_on(Extensions& set, Extension which) {
  switch (which) {
    case Extension::JUnicodeStrings: set.j_unicode_strings = true; break;
  }
}

std::expected<Extensions, std::string> parse_extensions(std::string_view text) {
  Extensions set;
  size_t start = 0;
  // i runs one step past the last character, so the end of the text closes the last piece as a
  // separator would.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\t' && text[i] != '\n' && text[i] != ' ' && text[i] != ',' &&
        text[i] != '|')
      continue;
    std::string_view piece = trim(text.substr(start, i - start));
    start = i + 1;
    // Neighbouring separators, as in "a, b", leave empty pieces, which are skipped; an empty list
    // gives the default set.
    if (piece.empty()) continue;
    auto which = extension_by_name(piece);
    // The first unknown name ends the parse, and the extensions switched on before it are dropped
    // with the local set.
    if (!which) {
      std::string names;
      for (const ExtensionRow& row : extensions_catalogue()) {
        if (!names.empty()) names += ", ";
        names += row.name;
      }
      return std::unexpected("unknown extension: " + quoted(piece) + " (this build has: " + names + ")");
    }
    switch_on(set, *which);
  }
  return set;
}

bool env_value_on(std::optional<std::string_view> value) {
  if (!value) return false;
  std::string v = ascii_lower(trim(*value));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

}  // namespace rarare::frontend::j
