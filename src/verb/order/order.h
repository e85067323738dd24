// The order family: the total orders of arrays, grade, sort and their radix and merge kernels.
// Calls core, scalar, array and par.
//
// The three total orders of arrays, grade up and down, sort, the collating grade and item selection.
#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "array/array.h"
#include "array/error.h"
#include "array/tol.h"
#include "verb/core/keys.h"

namespace rarare::verb {

// The settings of a comparison: only tol.ct and tol.by_smaller are read;
// order 0 is the J order, 1 the rank-first order, 2 the total order.
struct OrderCfg {
  Tol tol;
  uint8_t order = 0;
};

// The order grading builds from the settings: J: order 0 with ct 0; APL
// under nested_grade "apl2": order 1 with the run's tolerance; under
// "total-order": order 2 with ct 0.
OrderCfg grade_order_cfg(const SearchCfg& cfg);

// ---- orders (pure, never fail; the first argument against the second)

// Whole arrays under cfg.order.
std::weak_ordering cmp_items_total(const Array& a, const Array& b, const OrderCfg& cfg);
// The J order: class, rank, atoms, then the shape tie-break.
std::weak_ordering cmp_items_j(const Array& a, const Array& b, const OrderCfg& cfg);
// The total order: position by position over the padded shapes, prototypes, shapes.
std::weak_ordering cmp_items_by_position(const Array& a, const Array& b, const OrderCfg& cfg);
// The first n atoms of each in row-major order (both must hold n atoms).
std::weak_ordering cmp_atoms_n(const Array& a, const Array& b, size_t n, const OrderCfg& cfg);
// Item i against item j of one dense row-major buffer whose items hold n atoms.
std::weak_ordering cmp_items(const Data& d, size_t i, size_t j, size_t n, const OrderCfg& cfg);

// Atom-level floats: tolerantly equal when ct is not 0 (the smaller
// magnitude under by_smaller), else by value; a pair with a NaN is equal.
inline std::weak_ordering atom_float_cmp(double x, double y, const Tol& t) {
  if (!(t.ct == 0.0)) {
    if (x == y) return std::weak_ordering::equivalent;
    const double ax = __builtin_fabs(x), ay = __builtin_fabs(y);
    const double m = ax != ax ? ay : t.by_smaller ? (ax < ay ? ax : ay) : (ax > ay ? ax : ay);
    if (__builtin_fabs(x - y) < t.ct * m) return std::weak_ordering::equivalent;
  }
  if (x > y) return std::weak_ordering::greater;
  if (x < y) return std::weak_ordering::less;
  return std::weak_ordering::equivalent;
}
// Whether two numbers of different values, neither a NaN, are tolerantly
// equal (neighbours of the exact order that the tolerant one joins).
inline bool close_neighbours(double p, double q, const Tol& tol) {
  if (p == q || p != p || q != q) return false;
  const double ap = __builtin_fabs(p), aq = __builtin_fabs(q);
  const double m = tol.by_smaller ? (ap < aq ? ap : aq) : (ap > aq ? ap : aq);
  return __builtin_fabs(p - q) < tol.ct * m;
}
// The item comparator's floats: a NaN after every number and equal to a
// NaN; numbers as at atom level.
inline std::weak_ordering item_float_cmp(double x, double y, const Tol& t) {
  const bool nx = x != x, ny = y != y;
  if (nx || ny)
    return nx == ny ? std::weak_ordering::equivalent : nx ? std::weak_ordering::greater : std::weak_ordering::less;
  return atom_float_cmp(x, y, t);
}

// The boxed array at pos for Box data (shared), else a rank-0 array of the element.
Array atom_array(const Data& d, size_t pos);
// The kept prototype, else a rank-0 fill of the type; none for Box without one.
std::optional<Array> proto_item(DType t, const std::shared_ptr<const Extra>& extra);

// ---- grading

// The stable permutation of item indices that orders the items (a scalar is
// one item) ascending, or descending with equal items in argument order.
// The array must be dense and row-major, and its item count at most the
// element ceiling (the entries check it). Always finishes, whatever the
// comparisons say under tolerance.
Vec<int64_t> grade_order(const Array& a, bool down, const OrderCfg& cfg);

// Monadic grade (GradeUp, GradeDown): the complex-order refusal, the APL
// scalar error, then the grade plus origin as an I64 list.
Result<Array> grade_monad(const Array& y, bool down, int64_t origin, const SearchCfg& cfg, Span span);
// Dyadic sort (GradeSelect): the items of x in the order that grades y.
Result<Array> grade_select(const Array& x, const Array& y, bool down, const SearchCfg& cfg, Span span);
// APL dyadic grade (CollateGrade): the items of character y graded by the
// collating sequence x, plus origin.
Result<Array> collate_grade(const Array& x, const Array& y, bool down, int64_t origin, Span span);

// The items of a (rank 1 or more) at the given indices, in order: shape
// (index count, item shape), a's element type, row-major, no extra. Every
// index must be below a's item count. Fails only at the element ceiling.
Result<Array> select_items(const Array& a, std::span<const int64_t> idx, Span span = {});

}  // namespace rarare::verb
