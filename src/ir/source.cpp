// Splitting a source at its {name} holes and joining parts around named holes.
#include "ir/compile.h"

#include <utility>

namespace rarare::ir {

namespace {

bool ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool ident_rest(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

// Whether s is a hole name: an ASCII letter or "_", then letters, digits or "_".
bool hole_name(std::string_view s) {
  if (s.empty() || !ident_start(s[0])) return false;
  for (char c : s.substr(1)) {
    if (!ident_rest(c)) return false;
  }
  return true;
}

}  // namespace

SourceParts SourceParts::from_source(std::string_view text) {
  std::vector<std::string> pieces(1);
  std::vector<std::string> names;
  bool in_quote = false;
  size_t i = 0;
  // Every character the scan treats specially is ASCII, so walking bytes
  // copies each UTF-8 sequence whole.
  while (i < text.size()) {
    char c = text[i];
    if (c == '\'') {
      in_quote = !in_quote;
    } else if (c == '\n') {
      in_quote = false;
    } else if (c == '{' && !in_quote) {
      size_t close = text.find('}', i + 1);
      if (close != std::string_view::npos) {
        std::string_view cand = text.substr(i + 1, close - i - 1);
        if (hole_name(cand)) {
          names.emplace_back(cand);
          pieces.emplace_back();
          i = close + 1;
          continue;
        }
      }
    }
    pieces.back() += c;
    ++i;
  }
  auto parts = from_parts(pieces, names);
  return std::move(*parts);  // one more piece than names by construction
}

Result<SourceParts> SourceParts::from_parts(const std::vector<std::string>& parts,
                                            const std::vector<std::string>& names) {
  if (parts.size() != names.size() + 1) return fail(ErrorKind::Domain, "N parts need N-1 holes");
  SourceParts sp;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i].empty()) {
      sp.segments.emplace_back(Literal{parts[i], sp.text.size()});
      sp.text += parts[i];
    }
    if (i + 1 < parts.size()) {
      const std::string& name = names[i];
      size_t index = 0;
      while (index < sp.names.size() && sp.names[index] != name) ++index;
      if (index == sp.names.size()) sp.names.push_back(name);
      sp.segments.emplace_back(Hole{index, sp.text.size(), name.size() + 2});
      sp.text += '{';
      sp.text += name;
      sp.text += '}';
    }
  }
  return sp;
}

}  // namespace rarare::ir

