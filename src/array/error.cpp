// Errors: kind words, builders, the rendered text and the debug form.
#include "array/error.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace rarare {

namespace {

// Indexed by the kind's code; the order of ErrorKind.
constexpr std::array<std::string_view, kErrorKinds> kWords = {
    "parse error",       "rank error",          "length error",          "shape error",
    "domain error",      "type error",          "value error",           "NaN error",
    "not supported yet", "not in the language", "closed by the sandbox", "limit error",
    "uncaught throw",    "internal error",
};

// Uses the same index as kWords, so a new kind needs an entry at the same position in both tables.
// A forgotten entry at the end would compile and give an empty name.
constexpr std::array<std::string_view, kErrorKinds> kNames = {
    "Parse",  "Rank",     "Length",  "Shape", "Domain", "Type",  "Value",
    "Nan",    "NotYet",   "Language", "Sandbox", "Limit", "Throw", "Internal",
};

// Ties the table size to the last enumerator: a kind added without raising kErrorKinds stops the
// build. The order of the words themselves is not checked.
static_assert(static_cast<int>(ErrorKind::Internal) == kErrorKinds - 1);

// In UTF-8 a byte of the form 10xxxxxx continues a character: é is C3 A9, where C3 starts it and
// A9 continues it.
constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Characters in source[from, to): every byte that does not continue a sequence.
size_t chars_between(std::string_view s, size_t from, size_t to) {
  size_t n = 0;
  for (size_t i = from; i < to; ++i) n += !is_continuation(static_cast<unsigned char>(s[i]));
  return n;
}

bool on_boundary(std::string_view s, size_t pos) {
  // The comparison with the size comes before the read of s[pos]. Callers must pass a position no
  // greater than the size.
  return pos == 0 || pos == s.size() || !is_continuation(static_cast<unsigned char>(s[pos]));
}

// A text in double quotes with the escapes of a debug form.
void append_debug_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string debug_quoted(std::string_view s) {
  std::string out;
  append_debug_string(out, s);
  return out;
}

std::string_view kind_words(ErrorKind k) { return kWords[static_cast<size_t>(k)]; }
std::string_view kind_name(ErrorKind k) { return kNames[static_cast<size_t>(k)]; }

Error Error::not_yet(std::string_view feature, Span span) {
  std::string msg;
  // The fixed ending is 21 bytes long; change both together.
  msg.reserve(feature.size() + 21);
  msg += feature;
  msg += " is not supported yet";
  return Error(ErrorKind::NotYet, std::move(msg), span);
}

// For chaining on a temporary while an error is built; add_note does the same to an error that
// already has a name.
Error Error::note(std::string_view text) && {
  notes.emplace_back(text);
  return std::move(*this);
}

Error& Error::add_note(std::string_view text) & {
  notes.emplace_back(text);
  return *this;
}

std::string Error::render(std::string_view source) const {
  std::string out;
  out += kind_words(kind);
  out += ": ";
  out += msg;
  // A span that starts past the source or inside a character gets no excerpt, only the message and
  // notes.
  if (span && span->start <= source.size() && on_boundary(source, span->start)) {
    const size_t start = span->start;
    // At start 0 there is nothing before to search, and start - 1 would wrap round.
    const size_t nl_before = start == 0 ? std::string_view::npos : source.rfind('\n', start - 1);
    const size_t line_start = nl_before == std::string_view::npos ? 0 : nl_before + 1;
    const size_t nl_after = source.find('\n', start);
    const size_t line_end = nl_after == std::string_view::npos ? source.size() : nl_after;
    const size_t column = chars_between(source, line_start, start);
    // Only the first line of a span is underlined, and an end before the start is raised to it.
    // For the source x, newline, ab+c and span 4 to 9, the line covers bytes 2 to 6, the column is
    // 2, and the end drops to 6, giving two carets.
    const size_t underline_end = std::max(start, std::min(span->end, line_end));
    size_t width = on_boundary(source, underline_end) ? chars_between(source, start, underline_end) : 1;
    // An empty span, such as one at the end of the source, still shows one caret.
    if (width == 0) width = 1;
    out += "\n  ";
    out += source.substr(line_start, line_end - line_start);
    out += "\n  ";
    out.append(column, ' ');
    out.append(width, '^');
  }
  for (const std::string& n : notes) {
    out += "\nnote: ";
    out += n;
  }
  return out;
}

std::string Error::debug() const {
  std::string out = "Error { kind: ";
  out += kind_name(kind);
  out += ", msg: ";
  append_debug_string(out, msg);
  out += ", span: ";
  if (span) {
    out += "Some(Span { start: " + std::to_string(span->start) + ", end: " + std::to_string(span->end) + " })";
  } else {
    out += "None";
  }
  out += ", notes: [";
  for (size_t i = 0; i < notes.size(); ++i) {
    if (i) out += ", ";
    append_debug_string(out, notes[i]);
  }
  out += "] }";
  return out;
}

}  // namespace rarare
