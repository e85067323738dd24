// Control structures: the truth of conditions; the structures themselves are not run yet.
#include "ir/control.h"

#include <type_traits>

#include "verb/ctx.h"

namespace rarare::ir {

Result<bool> is_true(const Array& value, Span span) {
  if (value.is_sparse()) return is_true(value.densified(), span);
  if (value.count() == 0) return true;
  Array v = value.to_row_major();
  return visit_buf(v.data, [&](const auto& buf) -> Result<bool> {
    using T = typename std::decay_t<decltype(buf)>::value_type;
    const T& x = buf.as_slice()[0];
    if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int64_t>) {
      return x != 0;
    } else if constexpr (std::is_same_v<T, BigInt>) {
      return !x.is_zero();
    } else if constexpr (std::is_same_v<T, Rat>) {
      return !x.num.is_zero();
    } else if constexpr (std::is_same_v<T, double>) {
      return !(x == 0.0);  // a NaN is true
    } else if constexpr (std::is_same_v<T, Complex>) {
      return !(x.re == 0.0 && x.im == 0.0);
    } else if constexpr (std::is_same_v<T, char32_t>) {
      return x != 0;
    } else if constexpr (std::is_same_v<T, Symbol>) {
      return fail(ErrorKind::Domain, "a condition must be numeric, not a symbol", span);
    } else {
      return fail(ErrorKind::Domain, "a condition must be numeric, not boxed", span);
    }
  });
}

Result<Outcome> run_control(const Expr& stmt, const Control& control, verb::Ctx& ctx, Recorder* rec) {
  return fail(Error::not_yet("control structures", stmt.span));
}

}  // namespace rarare::ir
