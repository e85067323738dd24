// Errors: the value every fallible operation returns instead of its result.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rarare {

// Order fixed: the code of each kind is its position.
enum class ErrorKind : uint8_t {
  Parse, Rank, Length, Shape, Domain, Type, Value, Nan,
  NotYet, Language, Sandbox, Limit, Throw, Internal,
};
inline constexpr int kErrorKinds = 14;

// The words that head a rendered error of this kind ("parse error", ...).
std::string_view kind_words(ErrorKind k);
// The variant name of a kind ("Parse", ...), for debug forms.
std::string_view kind_name(ErrorKind k);
// A text in double quotes with the escapes of a debug form.
std::string debug_quoted(std::string_view s);

// A byte range of the UTF-8 source; nothing forces start <= end.
struct Span {
  size_t start = 0;
  size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

struct Error {
  ErrorKind kind = ErrorKind::Internal;
  std::string msg;
  std::optional<Span> span;
  std::vector<std::string> notes;
  // The name a Value error found undefined, when that is its cause.
  std::string name;

  Error() = default;
  Error(ErrorKind k, std::string m) : kind(k), msg(std::move(m)) {}
  Error(ErrorKind k, std::string m, std::optional<Span> s)
      : kind(k), msg(std::move(m)), span(s) {}

  // Kind NotYet, "<feature> is not supported yet", with the span set.
  static Error not_yet(std::string_view feature, Span span);
  // Appends a note and hands the error back, for chaining.
  Error note(std::string_view text) &&;
  Error& add_note(std::string_view text) &;
  Error with_span(Span s) && { span = s; return std::move(*this); }
  // The user's text of the error against the source its span counts into.
  std::string render(std::string_view source) const;
  // Diagnostic form: Error { kind: ..., msg: ..., span: ..., notes: [...] }.
  std::string debug() const;
};

template <class T>
using Result = std::expected<T, Error>;
using Unexpected = std::unexpected<Error>;

inline Unexpected fail(ErrorKind k, std::string msg) { return Unexpected(Error(k, std::move(msg))); }
inline Unexpected fail(ErrorKind k, std::string msg, std::optional<Span> s) {
  return Unexpected(Error(k, std::move(msg), s));
}
inline Unexpected fail(Error e) { return Unexpected(std::move(e)); }

}  // namespace rarare

// Propagation helpers: RR_TRY(x, expr) binds the value or returns the error;
// RR_CHECK(expr) returns the error of a Result<void>.
#define RR_CONCAT_(a, b) a##b
#define RR_CONCAT(a, b) RR_CONCAT_(a, b)
#define RR_TRY_IMPL(tmp, decl, expr)                           \
  auto tmp = (expr);                                           \
  if (!tmp) return ::std::unexpected(std::move(tmp).error());  \
  decl = std::move(*tmp)
#define RR_TRY(decl, expr) RR_TRY_IMPL(RR_CONCAT(rr_try_, __LINE__), decl, expr)
#define RR_CHECK(expr)                                                     \
  do {                                                                     \
    auto rr_chk_ = (expr);                                                 \
    if (!rr_chk_) return ::std::unexpected(std::move(rr_chk_).error());    \
  } while (0)
