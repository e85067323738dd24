// Argument readers of the mathematical primitives: one whole number, a form
// number, a leading integer, every element as a big integer; each builds its
// message from the caller's name for the operand.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "array/array.h"
#include "array/bigint.h"
#include "array/error.h"

namespace rarare::verb {

Result<int64_t> one_whole(const Array& a, std::string_view name, const NearInt& rule, Span span);
Result<int64_t> one_form(const Array& a, std::string_view name, const std::optional<NearInt>& rule, Span span);
Result<int64_t> one_int(const Array& a, std::string_view name, const NearInt& rule, Span span);
Result<std::vector<BigInt>> all_ext(const Array& a, std::string_view name, const NearInt& rule, Span span);

// I64 data when every value fits and the argument was not exact, else Ext.
Data whole_data(std::vector<BigInt> values, DType from);
// r with extended elements when the argument type t is exact.
Array carry_exact(Array r, DType t);

// The radix vector of APL encode with a digit count n: n copies of the one
// radix x, or for n = 0 as many as the widest value of y needs.
Result<Array> encode_radix(const Array& x, const Array& y, uint32_t n, const NearInt& rule, Span span);

// The Limit error "not enough memory for this operation" when count
// elements of elem bytes would pass the machine's physical memory; checked
// before a size that the element ceiling allows is allocated and filled.
Result<void> check_memory(size_t count, size_t elem, Span span);

}  // namespace rarare::verb
