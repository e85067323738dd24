// Symbols: s: y and x s: y.
#pragma once
#include <cstdint>

#include "array/array.h"
#include "array/error.h"

namespace rarare::verb {

// s: y: characters split at their first character (lists) or by rows
// (tables), or boxed names.
Result<Array> to_symbols(const Array& y, Span span);
// x s: y.
Result<Array> symbol_form(const Array& x, const Array& y, Span span);
// The negative forms -5 to -1.
Result<Array> read_symbols(int64_t f, const Array& y, Span span);

}  // namespace rarare::verb
