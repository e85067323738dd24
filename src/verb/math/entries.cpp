// The primitive-table entries of the mathematical family.
#include "verb/math/entries.h"

#include "verb/math/bits.h"
#include "verb/math/divide.h"
#include "verb/math/inner.h"
#include "verb/math/poly.h"
#include "verb/math/primes.h"
#include "verb/math/random.h"
#include "verb/math/readers.h"
#include "verb/math/table.h"
#include "verb/text/base.h"

namespace rarare::verb::math_entries {

// Adapters that give the mathematical verbs one calling shape: the primitive, one or two arrays,
// the context and the source span. Where a primitive has variants, the entry takes the variant
// from the monad or dyad half of p, and it takes tolerances and integer rules from ctx.cfg, so the
// functions called below do not need the Prim. No state is kept here, and failures travel back in
// the Result. Prime meta and encode with a width do more than forward: they also carry the
// argument types onto the result.
Result<Array> m_table_of(const Prim&, const Array& y, Ctx&, Span) { return table_of(y); }

Result<Array> m_matrix_inverse(const Prim&, const Array& y, Ctx& ctx, Span span) {
  return matrix_inverse(y, ctx.cfg, span);
}

// Origin, fixed and float_at_zero belong to the monad half of p; deal reads its own origin and
// fixed from the dyad half.
Result<Array> m_roll(const Prim& p, const Array& y, Ctx& ctx, Span span) {
  return roll(y, p.monad.origin(), p.monad.fixed(), p.monad.float_at_zero(), ctx.cfg.count_rule(), span);
}

Result<Array> d_deal(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return deal(x, y, p.dyad.origin(), p.dyad.fixed(), ctx.cfg.count_rule(), span);
}

Result<Array> m_poly_roots(const Prim&, const Array& y, Ctx& ctx, Span span) {
  // The root finder gets a callable instead of the context, so it can poll for an interrupt. The
  // lambda holds ctx by reference and must not outlive this call.
  return poly_roots(y, [&ctx] { return ctx.interrupted(); }, span);
}

Result<Array> m_poly_deriv(const Prim&, const Array& y, Ctx&, Span span) { return poly_deriv(y, span); }

Result<Array> d_poly_eval(const Prim&, const Array& x, const Array& y, Ctx&, Span span) {
  return poly_eval(x, y, span);
}

Result<Array> d_poly_integral(const Prim&, const Array& x, const Array& y, Ctx&, Span span) {
  return poly_integral(x, y, span);
}

Result<Array> d_poly_multiply(const Prim&, const Array& x, const Array& y, Ctx&, Span span) {
  return poly_multiply(x, y, span);
}

Result<Array> d_poly_divide(const Prim&, const Array& x, const Array& y, Ctx&, Span span) {
  return poly_divide(x, y, span);
}

Result<Array> m_nth_prime(const Prim&, const Array& y, Ctx& ctx, Span span) {
  return nth_prime(y, ctx.cfg.count_rule(), span);
}

// No count rule is passed, unlike the nth prime, so the configuration has no say in how y is read.
Result<Array> m_prime_count(const Prim&, const Array& y, Ctx&, Span span) { return prime_count(y, span); }

Result<Array> m_prime_factors(const Prim&, const Array& y, Ctx& ctx, Span span) {
  return prime_factor_rows(y, ctx.cfg.count_rule(), span);
}

// The exact carry of both arguments' types when y holds atoms.
Result<Array> d_prime_meta(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  RR_TRY(Array r, prime_meta(x, y, ctx.cfg.count_rule(), span));
  // An empty y returns before either carry, so x's type is not applied to the result either.
  if (y.count() == 0) return r;
  return carry_exact(carry_exact(std::move(r), x.dtype()), y.dtype());
}

Result<Array> d_prime_exponents(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return prime_exponents(x, y, ctx.cfg.count_rule(), span);
}

// The tolerance of the bit functions: by the smaller magnitude in J.
bool by_smaller(const Ctx& ctx) { return !ctx.cfg.is_apl(); }

Result<Array> m_truth_table(const Prim& p, const Array& y, Ctx& ctx, Span span) {
  // The monad is the dyadic table with a left argument of scalar 0, using the truth function from
  // the monad half of p.
  return truth_table(p.monad.truth_fn(), Array::scalar_i64(0), y, by_smaller(ctx), span, ctx.cfg.tol.ct);
}

Result<Array> m_bitwise(const Prim& p, const Array& y, Ctx& ctx, Span span) {
  return bit_monad(p.monad.bitwise_kind(), y, by_smaller(ctx), span, ctx.cfg.tol.ct);
}

Result<Array> m_anagram_index(const Prim&, const Array& y, Ctx& ctx, Span span) {
  // This index depends on how items sort, so it takes an ordering built from the rules and
  // tolerance instead of a count rule.
  return anagram_index(y, grade_order_cfg(SearchCfg::from_rules(ctx.cfg.rules, ctx.cfg.tol)), span);
}

Result<Array> m_cycle_form(const Prim&, const Array& y, Ctx& ctx, Span span) {
  return cycle_form(y, ctx.cfg.count_rule(), span);
}

Result<Array> d_truth_table(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return truth_table(p.dyad.truth_fn(), x, y, by_smaller(ctx), span, ctx.cfg.tol.ct);
}

Result<Array> d_bitwise(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return bit_dyad(p.dyad.bitwise_kind(), x, y, by_smaller(ctx), span, ctx.cfg.tol.ct);
}

Result<Array> d_boolean(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return bool_dyad(p.dyad.boolean_kind(), x, y, by_smaller(ctx), span, ctx.cfg.tol.ct);
}

Result<Array> d_anagram_from(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return anagram_from(x, y, ctx.cfg.count_rule(), span);
}

Result<Array> d_permute(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  return permute(x, y, ctx.cfg.count_rule(), span);
}

// APL encode with a digit count: the radix vector, then APL encode, then
// the exactness of both arguments.
Result<Array> d_encode_width(const Prim& p, const Array& x, const Array& y, Ctx& ctx, Span span) {
  // The radix vector must come first, since it is the left argument of the encode below.
  RR_TRY(Array radix, encode_radix(x, y, p.dyad.width(), ctx.cfg.count_rule(), span));
  // The flag comes from cfg.tol here, not from the by_smaller helper above. Under the
  // encode_digits rule the tolerance is 0, so the encode is told to compare exactly.
  RR_TRY(Array r, encode_apl(radix, y, ctx.cfg.tol.by_smaller, span,
                             ctx.cfg.rules.encode_digits ? 0.0 : ctx.cfg.tol.ct));
  return carry_exact(carry_exact(std::move(r), x.dtype()), y.dtype());
}

Result<Array> d_matrix_divide(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  // The third argument is matrix_divide's j flag, true for every dialect that is not APL.
  return matrix_divide(x, y, !ctx.cfg.is_apl(), ctx.cfg, span);
}

Result<Array> d_matrix_product(const Prim&, const Array& x, const Array& y, Ctx& ctx, Span span) {
  // The whole context goes along because the product may have to run verbs through the general
  // inner product.
  return apl_matrix_product(x, y, ctx, span);
}

}  // namespace rarare::verb::math_entries
