// Polynomials: the forms (coefficients, multiplier and roots, roots alone,
// sparse terms), evaluation, roots, derivative and integral (J p. p..), and
// APL's polynomial product and division.
#pragma once
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "array/rat.h"
#include "array/vec.h"

namespace rarare::verb {

// ---- exact lists and narrowing

// Every element as a rational (Bool, I64, Ext, Rat only); none otherwise.
std::optional<std::vector<Rat>> exact_values(const Array& a);
// A Rat array of whole values as Ext; anything else unchanged.
Array narrow_exact(Array a);
// A Rat array of this shape, narrowed unless keep_rat.
Array exact_typed(bool keep_rat, std::vector<Dim> shape, std::vector<Rat> v);

// ---- readers and builders

// Every element as a complex number, in row-major order.
Result<std::vector<Complex>> poly_coeffs(const Array& a, Span span);
Result<std::vector<Complex>> root_list(const Array& a, Span span);
// (multiplier, roots array) of a boxed form.
Result<std::pair<Complex, Array>> root_form(const Array& boxed, bool single_box, Span span);
// F64 when every imaginary part is exactly 0, else Complex.
Array complex_or_real(std::vector<Complex> v);
Array scalar_complex_or_real(Complex z);

// Complex division: a zero divisor gives signed infinities (NaN for an
// infinite dividend), an infinite divisor of a finite value 0, else Smith's method.
Complex cx_divide(Complex a, Complex b);
// The quotient rule of the polynomial functions: real parts alone when both
// imaginary parts are 0, else cx_divide.
Complex cx_quot(Complex a, Complex b);
double cx_abs(Complex z);

// ---- evaluation (x p. y, one list or form against one atom)

Result<Array> poly_eval(const Array& x, const Array& y, Span span);
// x p. y at every atom of y at once, x one list of Boolean, integer or float
// coefficients and y such points: the cell route's bits. None for anything
// else, and when a value is NaN without a NaN argument (the cell route reports).
std::optional<Array> poly_atoms(const Array& x, const Array& y);

// ---- roots and conversions (monadic p.)

using Interrupted = std::function<bool()>;
Result<Array> poly_roots(const Array& y, const Interrupted& interrupted, Span span);
Result<std::vector<Complex>> root_form_coeffs(const Array& boxed, Span span);
std::optional<Array> exact_root_form(const Array& y);
// none when not an exact sparse form; an error for a bad exponent or size.
Result<std::optional<Array>> exact_sparse_poly(const Array& y, Span span);

// ---- derivative and integral (p..)

Result<Array> poly_deriv(const Array& y, Span span);
Result<Array> poly_integral(const Array& x, const Array& y, Span span);

// ---- APL ⌹[8] and ⌹[9]

Result<Array> poly_multiply(const Array& x, const Array& y, Span span);
Result<Array> poly_divide(const Array& x, const Array& y, Span span);
// An I64 list when every value is finite, whole and below 9e15, else F64.
Array whole_where_possible(std::vector<double> v);

}  // namespace rarare::verb
