// Unicode: properties from tables generated at build time out of the Unicode
// Character Database, code-point conversions (u: ⎕UCS x u: y), the character
// classes of ⎕CC and the name classes of ⎕NC.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "verb/core/env.h"

namespace rarare::unicode {

// The general categories, in the order Lu Ll Lt Lm Lo Mn Mc Me Nd Nl No Pc Pd
// Ps Pe Pi Pf Po Sm Sc Sk So Zs Zl Zp Cc Cf Cs Co Cn.
enum class Category : uint8_t {
  Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No, Pc, Pd, Ps, Pe, Pi, Pf, Po, Sm, Sc, Sk, So, Zs, Zl, Zp,
  Cc, Cf, Cs, Co, Cn,
};
// The two-letter name of a category ("Lu").
std::string_view category_name(Category c);

bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
bool is_white_space(char32_t c);
Category category(char32_t c);
// The full upper-case mapping (one to three characters).
std::u32string to_upper(char32_t c);
std::u32string to_upper(std::u32string_view s);
// Bytes read as strict UTF-8 (RFC 3629); none for any invalid sequence.
std::optional<Vec<char32_t>> strict_utf8(std::string_view bytes);

}  // namespace rarare::unicode

namespace rarare::verb {

// u: y (pass_chars) and ⎕UCS y.
Result<Array> unicode(const Array& y, bool pass_chars, const NearInt& near, Span span);
// x u: y, the ten conversion forms.
Result<Array> unicode_form(const Array& x, const Array& y, const NearInt& near, Span span);
// ⎕CC y.
Result<Array> char_class(const Array& y, const NearInt& near, Span span);
// ⎕NC y.
Result<Array> name_class(const Array& y, const Env& env, Span span);
// ⎕CR y: the source lines of a function written as lines of text.
Result<Array> char_rep(const Array& y, const Env& env, Span span);
// The names of a character list or matrix, trailing White_Space removed;
// `what` heads the messages.
Result<std::vector<std::u32string>> names_asked_for(const Array& y, std::string_view what, Span span);
// The class of one name under ⎕NC.
int64_t name_class_of(std::u32string_view name, const Env& env);

}  // namespace rarare::verb
