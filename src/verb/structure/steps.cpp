// J's steps i: y: the list from -y to y by ones, integers for a whole y, floats otherwise.
#include <cmath>

#include "verb/structure/structure.h"
#include "verb/structure/gather.h"

namespace rarare::verb {

// Builds the list from the negative of y's first element up to it, or down when it is negative;
// further elements are ignored, and an empty, infinite or NaN y is an error. The length is
// floor(2|y|) + 1, checked before it becomes an integer: 2.5 gives six items, 2.3 gives five
// ending at 1.7, and -2 gives 2 1 0 -1 -2. Items are computed from their position, so chunks need
// nothing from each other.
Result<Array> steps(const Array& y, Span span) {
  auto v = y.to_f64_vec();
  if (!v) return fail(ErrorKind::Domain, "steps needs a number", span);
  if (v->empty() || !std::isfinite((*v)[0])) return fail(ErrorKind::Domain, "steps needs a finite number", span);
  const double f = (*v)[0];
  const double twice = std::floor(2.0 * std::fabs(f));
  if (twice > 10000000.0) return fail(ErrorKind::Domain, "steps would produce too many items", span);
  const size_t n = static_cast<size_t>(twice) + 1;
  const bool down = f < 0;
  if (f == std::trunc(f)) {
    const int64_t lo = -static_cast<int64_t>(f);
    const int64_t d = down ? -1 : 1;
    return Array::from_i64(copy::build<int64_t>(n, [&](size_t first, std::span<int64_t> chunk) {
      for (size_t q = 0; q < chunk.size(); ++q) chunk[q] = lo + static_cast<int64_t>(first + q) * d;
    }));
  }
  const double d = down ? -1.0 : 1.0;
  return Array::from_f64(copy::build<double>(n, [&](size_t first, std::span<double> chunk) {
    for (size_t q = 0; q < chunk.size(); ++q) chunk[q] = static_cast<double>(first + q) * d - f;
  }));
}

}  // namespace rarare::verb
