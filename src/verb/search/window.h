// Tolerant lookups of single floats through sorted values: the values a
// probe can tolerantly equal lie in a narrow window of the sorted list, so
// each probe tests the few distinct values there instead of every one.
// They find exactly what the pairwise scans with floats_match find.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "array/data.h"
#include "array/tol.h"
#include "verb/core/keys.h"

namespace rarare::verb::windowed {

// Whether ct is narrow enough for windows: in (0, 2^-20].
bool narrow(double ct);
// The half-width of the window holding every value that the finite y can
// tolerantly equal (ct narrow), widened against rounding.
double reach(double y, double ct);

// Whether the window paths serve runs of s atoms of these buffers (s = 1,
// numeric non-complex, a tolerance in (0, 2^-20]); `test` is the float test
// of the rule the scan would use.
bool can_window(const Data& base, const Data& probe, size_t s, const Tol& tol);

// out[j] = add + position of the first (last) base value matching probe j
// as floats_match(probe, base, tol, test); `missing` when none does.
void lookup(const Data& base, size_t nb, const Data& probe, size_t np, const Tol& tol, FloatTest test, bool last,
            int64_t add, int64_t missing, std::span<int64_t> out);

// The positions kept by a scan that keeps a value when none kept before it
// matches it under the plain test.
std::vector<size_t> kept(const Data& d, size_t n, const Tol& tol);

}  // namespace rarare::verb::windowed
