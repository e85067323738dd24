// Roll and deal (J ? and ?., APL ?).
#pragma once
#include "array/array.h"
#include "array/error.h"

namespace rarare::verb {

Result<Array> roll(const Array& y, int64_t origin, bool fixed, bool float_at_zero, const NearInt& rule, Span span);
Result<Array> deal(const Array& x, const Array& y, int64_t origin, bool fixed, const NearInt& rule, Span span);

}  // namespace rarare::verb
