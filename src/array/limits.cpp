// The element-count ceiling and its one error.
#include "array/limits.h"

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

namespace rarare::limits {

std::string to_decimal(u128 n) {
  if (n == 0) return "0";
  std::string digits;
  while (n != 0) {
    digits += static_cast<char>('0' + static_cast<int>(n % 10));
    n /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

Result<void> check_memory(u128 count, size_t elem, std::optional<Span> span) {
  static const u128 physical = [] {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? u128(pages) * static_cast<unsigned long>(size) : ~u128(0);
  }();
  const u128 bytes = count * elem;
  if (bytes > physical) return fail(ErrorKind::Limit, "not enough memory for this operation", span);
  // No single request past the process's address-space limit can be met.
  if (bytes > (u128{1} << 26)) {
    rlimit as{};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY && bytes > as.rlim_cur)
      return fail(ErrorKind::Limit, "not enough memory for this operation", span);
  }
  return {};
}

Error too_many(u128 n, std::optional<std::span<const size_t>> shape, Span span) {
  Error e(ErrorKind::Limit,
          "a result of " + to_decimal(n) + " elements is past the " + std::to_string(kCeiling) +
              "-element ceiling",
          span);
  if (shape) {
    std::string note = "the shape asked for is";
    for (size_t d : *shape) {
      note += ' ';
      note += std::to_string(d);
    }
    e.notes.push_back(std::move(note));
  }
  return e;
}

Result<size_t> count(u128 n, Span span) {
  if (n > kCeiling) return fail(too_many(n, std::nullopt, span));
  return static_cast<size_t>(n);
}

Result<size_t> elements(std::span<const size_t> dims, Span span) {
  if (std::find(dims.begin(), dims.end(), size_t{0}) != dims.end()) return size_t{0};
  // The running product stays at most 2^32 before each step, so each product
  // of it and a 64-bit dimension is exact in 128 bits.
  u128 product = 1;
  for (size_t d : dims) {
    product *= d;
    if (product > kCeiling) return fail(too_many(product, dims, span));
  }
  return static_cast<size_t>(product);
}

}  // namespace rarare::limits
