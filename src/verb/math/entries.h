// The primitive-table entries of the mathematical family: each reads the
// code's payload and the settings the family needs and calls the family.
#pragma once
#include "array/array.h"
#include "array/error.h"
#include "verb/core/ctx.h"
#include "verb/core/prim_codes.h"

namespace rarare::verb::math_entries {

// Declares the functions through which primitives reach the mathematical family. Every monadic
// entry shares one signature and every dyadic entry another, so a caller can hold them as plain
// function pointers of two types. An entry reads only the half of p that matches its own valence,
// and some ignore p or ctx altogether.
Result<Array> m_table_of(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_matrix_inverse(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_roll(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_poly_roots(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_poly_deriv(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_nth_prime(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_prime_count(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_prime_factors(const Prim& p, const Array& y, Ctx& ctx, Span span);
// p.monad must hold a truth function here; the dyadic entry reads p.dyad instead.
Result<Array> m_truth_table(const Prim& p, const Array& y, Ctx& ctx, Span span);
// Needs a bitwise kind in p.monad, while d_bitwise needs one in p.dyad.
Result<Array> m_bitwise(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_anagram_index(const Prim& p, const Array& y, Ctx& ctx, Span span);
Result<Array> m_cycle_form(const Prim& p, const Array& y, Ctx& ctx, Span span);

// From here on the entries take x on the left and y on the right, and the order matters: divide
// solves y X = x.
Result<Array> d_matrix_product(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_matrix_divide(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_deal(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_poly_eval(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_poly_integral(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_poly_multiply(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_poly_divide(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
// The result takes on the exactness of x and y only when y has atoms.
Result<Array> d_prime_meta(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_prime_exponents(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_truth_table(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_bitwise(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_boolean(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_anagram_from(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
Result<Array> d_permute(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);
// p.dyad must hold the digit count, from which the radix vector is built before encoding.
Result<Array> d_encode_width(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span);

}  // namespace rarare::verb::math_entries
