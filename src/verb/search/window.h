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

// Whether ct is narrow enough for windows: in (0, 2^-4].
bool narrow(double ct);
// The half-width of the window holding every value that the finite y can
// tolerantly equal (ct narrow), widened against rounding.
double reach(double y, double ct);

// Whether the window paths serve runs of s atoms of these buffers (s = 1,
// numeric non-complex, a narrow tolerance); `test` is the float test
// of the rule the scan would use.
bool can_window(const Data& base, const Data& probe, size_t s, const Tol& tol);

// out[j] = add + position of the first (last) base value matching probe j
// as floats_match(probe, base, tol, test); `missing` when none does.
void lookup(const Data& base, size_t nb, const Data& probe, size_t np, const Tol& tol, FloatTest test, bool last,
            int64_t add, int64_t missing, std::span<int64_t> out);

// The positions kept by a scan that keeps a value when none kept before it
// matches it under the plain test.
std::vector<size_t> kept(const Data& d, size_t n, const Tol& tol);

// Whether lookup_runs serves runs of s atoms of these buffers: numbers with
// a float or complex side under a narrow tolerance (the plain float test).
bool can_order(const Data& base, const Data& probe, size_t s, const Tol& tol, uint8_t rule);
// As the pairwise scan: out[j] = add + position of the first (last) base run
// matching probe run j under rule, `missing` when none does; only one base
// run of each exact class is tested, and only when its keying part (the
// real or imaginary part of one atom) lies in the probe's window.
void lookup_runs(const Data& base, size_t nb, const Data& probe, size_t np, size_t s, const Tol& tol, uint8_t rule,
                 bool last, int64_t add, int64_t missing, std::span<int64_t> out);

// Items numbered by group in order of first occurrence, and each group's first item.
struct Groups {
  std::vector<uint32_t> id;
  std::vector<uint64_t> first;
  size_t count() const { return first.size(); }
};

// Groups numbered by first occurrence from a hashed classification's first
// positions; an item that equals nothing (a negative first) is a group alone.
Groups groups_from_firsts(std::span<const int64_t> firsts);

// Whether tolerant_groups serves items of d: floats or complex numbers.
bool can_group(const Data& d, const Tol& tol);
// The groups of n items of h atoms when each item joins the first group
// whose first item it matches under rule 0 (a pairwise scan's answer): the
// exact classes (given in `exact`, else found by hashing) merged, each class
// tested against the groups' first items in the window of its keying part
// (the real or imaginary part of one atom), or against all when the
// tolerance is not narrow.
Groups tolerant_groups(const Data& d, size_t n, size_t h, const Tol& tol, Groups* exact = nullptr);

}  // namespace rarare::verb::windowed
