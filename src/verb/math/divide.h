// Matrix inverse and matrix divide (J %., APL ⌹): least squares by Householder
// QR in floats, exact Gauss-Jordan over rationals, complex systems through
// their real embedding.
#pragma once
#include <optional>
#include <span>

#include "array/array.h"
#include "array/error.h"
#include "array/vec.h"
#include "verb/core/ctx.h"

namespace rarare::verb {

// The n by k least-squares solution of A (m by n) X = B (m by k), or none
// when a column is dependent under 1e-13 times the largest |A|.
std::optional<Vec<double>> lstsq(std::span<const double> a, size_t m, size_t n, std::span<const double> b, size_t k);

Result<Array> matrix_inverse(const Array& y, const EvalCfg& cfg, Span span);
// x divided by y: the solution of y X = x.
Result<Array> matrix_divide(const Array& x, const Array& y, bool j, const EvalCfg& cfg, Span span);

}  // namespace rarare::verb
