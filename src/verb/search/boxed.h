// Tolerant lookups and groupings of boxed items through one of their first
// atoms: two items can match only when their n-th atoms (depth first,
// row-major) match, so each item is indexed by that atom and a probe tests
// only the items whose atom lies in its window. They find exactly what the
// pairwise scans find.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "array/array.h"
#include "array/tol.h"
#include "verb/search/window.h"

namespace rarare::verb::boxed {

// Whether the tolerance suits these routes: 0 or a narrow one.
bool fits(const Tol& tol);
// Whether these routes serve runs of these buffers: both boxed, and fits(tol).
bool can_box(const Data& base, const Data& probe, const Tol& tol);

// As the pairwise scan: out[j] = add + position of the first (last) base run
// matching probe run j (runs of s boxes) under rule, `missing` when none does.
void lookup(const Data& base, size_t nb, const Data& probe, size_t np, size_t s, const Tol& tol, uint8_t rule,
            bool last, int64_t add, int64_t missing, std::span<int64_t> out);

// As lookup over whole arrays compared by arrays_match_rule(probe, base, tol,
// rule), each element a unit (not a run of boxes).
void lookup_arrays(std::span<const Array> base, std::span<const Array> probe, const Tol& tol, uint8_t rule,
                   int64_t missing, std::span<int64_t> out);

// The groups of n runs of s boxes when each run joins the first group whose
// first run it matches under rule 0 (the pairwise scan's answer).
windowed::Groups groups(const Data& d, size_t n, size_t s, const Tol& tol);

// The runs not marked that match no earlier such run kept (rule 0), ascending.
std::vector<size_t> fresh(const Data& d, size_t n, size_t s, const Tol& tol, std::span<const uint8_t> marks);

}  // namespace rarare::verb::boxed
