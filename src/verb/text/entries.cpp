// The text family's table entries: each reads its settings from the context.
#include "verb/text/entries.h"

#include "fmt/display.h"
#include "fmt/numbers.h"
#include "fmt/spec.h"
#include "foreign/foreign.h"
#include "sparse/forms.h"
#include "verb/text/base.h"
#include "verb/text/execute.h"
#include "verb/text/symbols.h"
#include "verb/text/unicode.h"
#include "verb/text/words.h"

namespace rarare::verb {

// Adapts the text verbs to one common calling shape: primitive, one or two arrays, context and
// span. Each function picks the settings its worker needs out of ctx.cfg, ctx.env or the primitive
// itself and hands them on as plain arguments, so the workers called here mostly do not see the
// context; execute is an exception, since it runs code in it. Settings are read afresh at each
// call, and a worker's error goes back to the caller as it is.
Result<Array> m_format(const Prim&, const Array& y, Ctx& ctx, Span span) {
  // An integer atom's few digits need no check of the display's size.
  const bool integer_atom = y.rank() == 0 && !y.is_sparse() && (y.dtype() == DType::I64 || y.dtype() == DType::Bool);
  // The check has to come before format_chars, which is given no span to report a refusal with.
  if (!integer_atom) RR_CHECK(fmt::check_display(y, ctx.cfg.display, span));
  return fmt::format_chars(y, ctx.cfg.display);
}
Result<Array> d_format_spec(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return fmt::format_spec(x, y, ctx.cfg.display, ctx.cfg.rules.format_spec, span);
}
Result<Array> d_format_spec_j(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return fmt::format_spec_j(x, y, ctx.cfg.display, span);
}


Result<Array> m_decode_bits(const Prim&, const Array& y, Ctx& ctx, Span span) {
  // The null pointer stands where d_decode passes its radices; decode_rows reads such a null as a
  // 2 for every column.
  return decode(nullptr, y, ctx.cfg.tol.by_smaller, ctx.cfg.tol.nan_wins, span);
}
Result<Array> d_decode(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return decode(&x, y, ctx.cfg.tol.by_smaller, ctx.cfg.tol.nan_wins, span);
}
Result<Array> m_encode_bits(const Prim&, const Array& y, Ctx& ctx, Span span) {
  return encode_bits(y, ctx.cfg.tol.by_smaller, span, ctx.cfg.tol.ct);
}
Result<Array> d_encode(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return encode(x, y, ctx.cfg.tol.by_smaller, span, ctx.cfg.tol.ct);
}
Result<Array> d_decode_apl(const Prim&, const Array& x, const Array& y, Ctx&, Span span) {
  return decode_apl(x, y, span);
}
Result<Array> d_encode_apl(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  // With encode_digits set the tolerance handed on is 0.0 instead of the configured one, so this
  // rule can change results even when ct is untouched.
  return encode_apl(x, y, ctx.cfg.tol.by_smaller, span, ctx.cfg.rules.encode_digits ? 0.0 : ctx.cfg.tol.ct);
}

Result<Array> m_execute(const Prim& p, const Array& y, Ctx& ctx, Span span) {
  // The primitive, not the configuration, says which language the text is in. The flag also
  // decides empty text: J answers an empty Boolean array of the same shape, APL still runs it.
  return execute(y, p.monad.apl(), ctx, span);
}
Result<Array> d_parse_numbers(const Prim&, const Array& x, const Array& y, Ctx&, Span span) {
  return parse_numbers(x, y, span);
}
Result<Array> m_words(const Prim&, const Array& y, Ctx&, Span span) { return words(y, span); }
Result<Array> d_sequential_machine(const Prim&, const Array& x, const Array& y, Ctx&, Span span) {
  return sequential_machine(x, y, span);
}

Result<Array> m_unicode(const Prim& p, const Array& y, Ctx& ctx, Span span) {
  // One worker serves two primitives. With pass_chars characters come back unchanged and numbers
  // wrap to 16 bits; without it characters become their codes and numbers must be codepoints as
  // they stand.
  return unicode(y, p.monad.pass_chars(), ctx.cfg.count_rule(), span);
}
Result<Array> d_unicode_form(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return unicode_form(x, y, ctx.cfg.count_rule(), span);
}
Result<Array> m_char_class(const Prim&, const Array& y, Ctx& ctx, Span span) {
  return char_class(y, ctx.cfg.count_rule(), span);
}
Result<Array> m_name_class(const Prim&, const Array& y, Ctx& ctx, Span span) {
  // ctx.env is dereferenced without a test, so a context must carry an environment before this
  // entry or m_char_rep is called.
  return name_class(y, *ctx.env, span);
}
Result<Array> m_char_rep(const Prim&, const Array& y, Ctx& ctx, Span span) { return char_rep(y, *ctx.env, span); }

Result<Array> m_binary_rep(const Prim&, const Array& y, Ctx&, Span span) { return foreign::binary_rep(y, span); }
Result<Array> m_from_binary_rep(const Prim&, const Array& y, Ctx&, Span span) {
  return foreign::from_binary_rep(y, span);
}
Result<Array> m_hex_rep(const Prim&, const Array& y, Ctx&, Span span) { return foreign::hex_rep(y, span); }
Result<Array> m_crc32(const Prim&, const Array& y, Ctx&, Span span) { return foreign::crc32(y, span); }
Result<Array> d_int_bytes(const Prim&, const Array& x, const Array& y, Ctx&, Span span) {
  // The left argument becomes a conversion code first, so a bad one ends the call before y is
  // converted. The literal names this foreign, and d_float_bytes passes its own.
  RR_TRY(int64_t code, foreign::byte_conversion_kind(x, "3!:4", span));
  return foreign::int_bytes(code, y, span);
}
Result<Array> d_float_bytes(const Prim&, const Array& x, const Array& y, Ctx&, Span span) {
  RR_TRY(int64_t code, foreign::byte_conversion_kind(x, "3!:5", span));
  return foreign::float_bytes(code, y, span);
}
Result<Array> d_char_rep(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return foreign::char_rep_dyad(x, y, ctx.cfg.count_rule(), span);
}

Result<Array> m_symbols(const Prim&, const Array& y, Ctx&, Span span) { return to_symbols(y, span); }
Result<Array> d_symbol_form(const Prim&, const Array& x, const Array& y, Ctx&, Span span) {
  return symbol_form(x, y, span);
}

Result<Array> m_format_foreign(const Prim& p, const Array& y, Ctx&, Span span) {
  // The monad has no specification text, hence nullopt; the dyad below fills the same parameter
  // from x.
  return foreign::format_foreign(y, static_cast<int>(p.monad.format_form()), std::nullopt, span);
}
Result<Array> d_format_foreign(const Prim& p, const Array& x, const Array& y, Ctx&, Span span) {
  // elems reads storage directly, so a sparse or differently laid out x is normalised first.
  const Array t = x.densified().to_row_major();
  // The type test makes no exception for empty arrays: an empty numeric x is refused too, while an
  // empty character list passes as empty text.
  if (t.dtype() != DType::Char || t.rank() > 1)
    return fail(ErrorKind::Domain, "an 8!: format specification is text: write it as width.decimals", span);
  std::string text;
  for (char32_t c : t.elems<char32_t>()) fmt::push_utf8(text, c);
  // The form comes from p.dyad here and from p.monad above; the two halves of a primitive carry
  // separate settings.
  return foreign::format_foreign(y, static_cast<int>(p.dyad.format_form()), text, span);
}

Result<Array> m_sparse(const Prim&, const Array& y, Ctx&, Span span) { return sparse::sparsify(y, span); }
Result<Array> d_sparse_form(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return sparse::sparse_form(x, y, ctx.cfg.count_rule(), span);
}

}  // namespace rarare::verb
