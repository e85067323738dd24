// Bitwise and boolean functions (J m b., APL ⊤∧ ⊤∨ ⊤⍲ ⊤⍱ ⊤= ⊤≠, ⍲ ⍱, J +: *:)
// and permutations (J A. C.).
#pragma once
#include "array/array.h"
#include "array/error.h"
#include "verb/core/prim_codes.h"
#include "verb/order/order.h"

namespace rarare::verb {

// One atom pair each.
Result<Array> truth_table(int8_t m, const Array& x, const Array& y, bool by_smaller, Span span, double ct);
Result<Array> bit_dyad(BitwiseOp op, const Array& x, const Array& y, bool by_smaller, Span span, double ct);
Result<Array> bit_monad(BitwiseMonad op, const Array& y, bool by_smaller, Span span, double ct);
Result<Array> bool_dyad(BooleanOp op, const Array& x, const Array& y, bool by_smaller, Span span, double ct);

Result<Array> anagram_index(const Array& y, const OrderCfg& grading, Span span);
Result<Array> anagram_from(const Array& x, const Array& y, const NearInt& rule, Span span);
Result<Array> cycle_form(const Array& y, const NearInt& rule, Span span);
Result<Array> permute(const Array& x, const Array& y, const NearInt& rule, Span span);

}  // namespace rarare::verb
