// The hashed and direct-table paths of the search primitives: exact lookups over runs of atoms.
//
// A run is s consecutive atoms of a dense row-major buffer (an item or a
// cell); runs are numbered from the start of the buffer. Two runs are equal
// when the match rule says they match; the paths here serve only pairs of
// buffers whose matching is an exact equivalence (can_hash), and then find
// exactly what a pairwise scan finds. Runs holding a NaN equal nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "array/array.h"
#include "array/tol.h"

namespace rarare::verb::hashed {

// Whether runs of a against runs of b may be searched here under tol: an
// exact match domain, or boxes whose contents hold no float or complex atom.
bool can_hash(const Data& a, const Data& b, const Tol& tol);

// out[j] = add + the position of the first (last, when `last`) of the nb base
// runs equal to probe run j, or `missing` when none is.
void lookup(const Data& base, size_t nb, const Data& probe, size_t np, size_t s, bool last, int64_t add,
            int64_t missing, std::span<int64_t> out);
// out[j] = 1 when some base run equals probe run j.
void contains(const Data& base, size_t nb, const Data& probe, size_t np, size_t s, std::span<uint8_t> out);
// out[i] = the position of the first run equal to run i (i itself at a first
// occurrence), or -1 when run i equals nothing, not even itself.
void classify(const Data& d, size_t n, size_t s, std::span<int64_t> out);
// The runs of d that classify finds at their own position or at -1: the
// first of each value and those equal to nothing, ascending.
std::vector<size_t> firsts(const Data& d, size_t n, size_t s);

// Whole arrays as units (compared by the match rule): whether every array
// is free of float and complex atoms, and the membership test over them.
bool arrays_hashable(std::span<const Array> xs);
void contains_arrays(std::span<const Array> base, std::span<const Array> probe, std::span<uint8_t> out);

}  // namespace rarare::verb::hashed
