// Element keys, the match rule and the run comparator that every test of sameness goes through.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "array/array.h"
#include "array/tol.h"
#include "ir/rules.h"

namespace rarare::verb {

// What the ordering and search primitives read of the evaluation settings.
// The primitive tables fill one per call; nothing here needs a context.
struct SearchCfg {
  Tol tol;                     // ct, by_smaller (set for J programs)
  bool apl = false;            // the language flag
  bool nested_grade = false;   // "total-order" (default "apl2")
  bool complex_order = false;  // "magnitude-then-angle" (default "real-then-imaginary")
  bool lookup_left = false;    // "major-cells" (default "any-rank")
  bool unique_mask = false;    // "major-cells" (default "elements")

  static SearchCfg from_rules(const ir::Rules& rules, const Tol& tol) {
    SearchCfg c;
    c.tol = tol;
    c.apl = rules.apl;
    c.nested_grade = rules.nested_grade;
    c.complex_order = rules.complex_order;
    c.lookup_left = rules.lookup_left;
    c.unique_mask = rules.unique_mask;
    return c;
  }
};

// ---- element keys (hashes, not identities: equal elements of one type have equal keys)

// Bool and I64 by value, F64 by bits (both zeros 0), Complex as the real
// part's bits XOR the imaginary part's rotated by 32, Char and Symbol by
// code; Ext, Rat and Box give 0. pos must be below the element count.
uint64_t elem_key(const Data& d, size_t pos);
// As elem_key, except that Bool and I64 take the bits of their float value.
uint64_t num_key(const Data& d, size_t pos);

// Whether a float or complex part anywhere in the array, boxes included, is NaN.
bool holds_nan(const Array& a);
// The array as a list: rank 0 becomes shape [1] over the same data; others unchanged.
Array as_list(const Array& a);

// ---- the match rule

// Whether two whole arrays match under tol and a rule byte (0 to 4): equal
// shapes, then no atoms (always a match), boxes pairwise under the inner
// rule, kinds, and numbers by their common reading. Never fails; any shapes,
// layouts and types. Only rule 3 reads which array is on the left.
bool arrays_match_rule(const Array& a, const Array& b, const Tol& tol, uint8_t rule);
// Comparing one pair of arrays (boxes opened or not) costs as much as
// comparing this many atoms, besides the pair's own atoms.
inline constexpr uint64_t kMatchPairWeight = 128;
// An exact number costs this many atoms, and as many again for each limb
// of its parts: its arithmetic and its comparison grow with its length.
inline constexpr uint64_t kExactAtomWeight = 8;
// What making or comparing the atoms of a (not the arrays inside its boxes)
// costs, in atoms: its atom count, and the weight of its exact numbers.
uint64_t atom_work(const Array& a);
// As arrays_match_rule, each pair compared taking its cost from `budget`;
// none when the budget runs out before the answer is known.
std::optional<bool> arrays_match_within(const Array& a, const Array& b, const Tol& tol, uint8_t rule,
                                        uint64_t& budget);

// The rule that boxed contents are compared under: 0, 1 → 1; 2 → 2; 3, 4 → 4.
constexpr uint8_t inner_rule(uint8_t rule) { return rule <= 1 ? 1 : rule == 2 ? 2 : 4; }

// The float test of a rule: plain tolerant equality, the same with a NaN
// equal to a NaN (rule 1), or NaN-tolerant (a NaN on either side is equal).
enum class FloatTest : uint8_t { Plain, NanPair, NanTolerant };
// The float test of `rule` when the left array holds left_atoms atoms.
FloatTest float_test(uint8_t rule, size_t left_atoms, const Tol& tol);
// x against y under a float test; with ct 0 the plain test is IEEE equality.
bool floats_match(double x, double y, const Tol& tol, FloatTest test);
// The complex test: parts exactly equal or |a - b| < ct × m; a NaN part never matches.
bool complex_match(Complex a, Complex b, const Tol& tol);

// How two element types are compared when matched.
enum class MatchDomain : uint8_t {
  Never,  // kinds that cannot meet (box with unboxed, characters or symbols with others)
  Int,    // Bool and I64 as 64-bit integers
  Real,   // a float side: both as floats
  Cx,     // a complex side: both as complex numbers
  Ratl,   // an Ext or Rat side with exact numbers: both as rationals
  Char,
  Sym,
  Box,    // both boxed: contents pairwise under the inner rule
};
MatchDomain match_domain(DType a, DType b);
// Whether matching in the domain is an exact equivalence under tol (so that
// hashing finds exactly what a pairwise scan finds): always except floats
// and complex numbers with ct not 0, and boxes.
bool domain_exact(MatchDomain d, const Tol& tol);

// Compares runs of s atoms of two data buffers (dense, row-major) exactly as
// arrays_match_rule compares two arrays of one common shape holding those
// runs; run i of the left against run j of the right, the left first.
// Conversions are made once, at construction; both buffers must outlive it.
class RunMatcher {
 public:
  RunMatcher(const Data& left, const Data& right, size_t s, const Tol& tol, uint8_t rule);
  RunMatcher(const RunMatcher&) = delete;
  RunMatcher& operator=(const RunMatcher&) = delete;

  bool operator()(size_t i, size_t j) const;
  MatchDomain domain() const { return dom_; }

 private:
  MatchDomain dom_;
  size_t s_;
  Tol tol_;
  FloatTest test_;
  uint8_t inner_;
  Vec<int64_t> li_, ri_;
  Vec<double> lf_, rf_;
  Vec<Complex> lc_, rc_;
  std::vector<Rat> lq_, rq_;
  std::span<const int64_t> ls_i_, rs_i_;
  std::span<const double> ls_f_, rs_f_;
  std::span<const Complex> ls_c_, rs_c_;
  std::span<const char32_t> ls_ch_, rs_ch_;
  std::span<const Symbol> ls_y_, rs_y_;
  std::span<const Array> ls_b_, rs_b_;
};

}  // namespace rarare::verb
