// The table entries of the foreign and service codes that talk to the run:
// echo and the two streams, locales, name classes, the print precision and
// the comparison tolerance, and the type code.
#pragma once
#include "array/array.h"
#include "array/error.h"
#include "verb/core/ctx.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// Monadic entries, one per code (the MonadEntry form of the monadic table).
Result<Array> m_echo(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_read_stream(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_cocurrent(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_locale_kind(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_locale_names(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_locale_path(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_locale_create(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_locale_current(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_locale_erase(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_type_code(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_name_classes(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_names_of_class(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_erase_names(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_print_precision(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_set_print_precision(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_tolerance(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_set_tolerance(const Prim& p, const Array& y, Ctx& ctx, Span span);

// Dyadic entries (the DyadEntry form of the dyadic table).
Result<Array> d_write_stream(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_locale_path_set(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);

// The type code of 3!:0: 1 boolean, 2 character, 4 integer, 8 float,
// 16 complex, 32 boxed, 64 extended, 128 rational, 65536 symbol; times 1024
// for a sparse array.
int64_t type_code(DType t, bool sparse);

}  // namespace rarare::verb
