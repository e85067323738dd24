// The text family's table entries: formats, number bases, words, the
// sequential machine, execute, Unicode, symbols, and the foreign and sparse
// conversions. May call verb/core's context, fmt, foreign and sparse.
#pragma once
#include "array/array.h"
#include "array/error.h"
#include "verb/core/ctx.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// Declares the functions through which primitives reach the text verbs. All share one signature
// pattern so that a table can hold them: the m_ functions take y alone, the d_ functions take x
// and y, and both get the primitive, the context and the span for error reports. A new entry must
// keep that pattern even if it ignores some parameters.
Result<Array> m_format(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> d_format_spec(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_format_spec_j(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);

// The two _bits entries take no radices: decoding passes a null left argument on, and encoding has
// a worker of its own.
Result<Array> m_decode_bits(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_encode_bits(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> d_decode(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_encode(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_decode_apl(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_encode_apl(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);

// Runs text in the caller's environment, so names there may change during the call; APL text can
// also leave ctx.shy altered.
Result<Array> m_execute(const Prim& p, const Array& y, Ctx& ctx, Span span);
// x must hold exactly one value, which replaces each word that does not read as a number.
Result<Array> d_parse_numbers(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> m_words(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> d_sequential_machine(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
// Characters and numbers go opposite ways, unless the primitive's pass_chars setting keeps
// characters as they are.
Result<Array> m_unicode(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> d_unicode_form(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> m_char_class(const Prim& p, const Array& y, Ctx& ctx, Span span);
// The answer depends on what ctx.env holds at the moment of the call, as it does for m_char_rep.
Result<Array> m_name_class(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_char_rep(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_binary_rep(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_from_binary_rep(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_hex_rep(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_crc32(const Prim& p, const Array& y, Ctx& ctx, Span span);
// Here x is a conversion code, checked before y is converted; the same holds for d_float_bytes.
Result<Array> d_int_bytes(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_float_bytes(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_char_rep(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> m_symbols(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> d_symbol_form(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
// One function can serve several primitives, since the format form is read from the primitive.
Result<Array> m_format_foreign(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> d_format_foreign(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> m_sparse(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> d_sparse_form(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);

}  // namespace rarare::verb
