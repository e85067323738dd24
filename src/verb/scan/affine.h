// The affine scans: prefixes and suffixes of the insert of x + c * y in one pass.
#pragma once
#include <optional>

#include "array/array.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// The constant c of the step c * ] (a scalar Bool, I64, F64 or Complex
// noun), or none.
const Array* affine_scaled(const Verb& step);

// The scan of the insert u/ when u is [ + c * ] or (c * ]) + [ over numeric
// items of which the argument or c is float or complex: the suffix by the
// Horner recurrence from the last item, the prefix by a running sum of c^i x_i
// (none when a power of c is not finite). None for every other operand.
std::optional<Array> try_affine_scan(const Verb& u, const Array& w, bool suffix);

}  // namespace rarare::verb
