// The element-count ceiling: no array holds more than 2^32 atoms.
#pragma once
#include <cstddef>
#include <optional>
#include <span>

#include "array/error.h"

namespace rarare::limits {

using u128 = unsigned __int128;

// Largest atom count an array may hold; a count equal to it is allowed.
inline constexpr size_t kCeiling = size_t{1} << 32;

// Atoms of an array with these dimensions (1 for none, 0 when any is 0), or
// the ceiling error naming the running product at the first dimension that
// passes the ceiling, with the whole shape as its note.
Result<size_t> elements(std::span<const size_t> dims, Span span);

// The count itself when it is at most the ceiling, else the ceiling error
// without a note.
Result<size_t> count(u128 n, Span span);

// The Limit error "not enough memory for this operation" when count elements
// of elem bytes would pass the machine's physical memory, or (from 64 MiB)
// what the system, the process's memory control group or its address-space
// limit has left; checked before a size that the ceiling allows is
// allocated and filled.
Result<void> check_memory(u128 count, size_t elem, std::optional<Span> span);

// The ceiling error for n atoms (kind Limit, with the span); with a shape, the
// note "the shape asked for is ..." naming it.
Error too_many(u128 n, std::optional<std::span<const size_t>> shape, Span span);

// Decimal digits of an unsigned 128-bit value.
std::string to_decimal(u128 n);

}  // namespace rarare::limits
