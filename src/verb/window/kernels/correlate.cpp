// Windowed correlations: each window combined element by element with a
// constant list and the products reduced from the right, in floats; one
// source built once per processor level, the same steps at every level.
#include <cstdint>

#include "verb/window/window.h"

namespace rarare::verb::RR_LEVEL_NS {
namespace {

// The float functions by code: Add, Sub, Mul, Min, Max (NaN passed over).
template <int Code>
inline double fn(double a, double b) {
  // Codes 5 and 6 return b when a is NaN and a when only b is, so the result is NaN only if both
  // are. On a tie a is kept, so operand order can decide the sign of a zero.
  if constexpr (Code == 0) return a + b;
  else if constexpr (Code == 1) return a - b;
  else if constexpr (Code == 2) return a * b;
  else if constexpr (Code == 5) return ((a != a) | (b < a)) ? b : a;
  else return ((a != a) | (b > a)) ? b : a;
}

// Needs k >= 1 and readable items y[first] to y[first + count + k - 2]. A false answer comes after
// every output is written.
template <int Reduce, int Combine, bool Left, bool Commuted, class S>
bool correlate(const S* y, const double* c, size_t k, size_t first, size_t count, double* out) {
  bool nan = false;
  for (size_t i = 0; i < count; ++i) {
    const S* x = y + first + i;
    auto e = [&](size_t j) {
      const double v = Left ? fn<Combine>(c[j], static_cast<double>(x[j])) : fn<Combine>(static_cast<double>(x[j]), c[j]);
      // Tested per product, because a reduction by code 5 or 6 would drop the NaN: fn<5>(NaN, 2)
      // is 2.
      nan |= v != v;
      return v;
    };
    double f = e(k - 1);
    // With Reduce 1 and products 5, 3, 1 this gives 5 - (3 - 1) = 3, or (1 - 3) - 5 = -7 when
    // Commuted. For k = 1 the loop is skipped and the one product is the result.
    for (size_t j = k - 1; j-- > 0;) f = Commuted ? fn<Reduce>(f, e(j)) : fn<Reduce>(e(j), f);
    // Catches a NaN born in the reduction from products that had none, such as infinity minus
    // infinity.
    nan |= f != f;
    out[i] = f;
  }
  return !nan;
}

template <int Reduce, int Combine, class S>
bool by_flags(const S* y, const CorrelationSteps& p, size_t first, size_t count, double* out) {
  const double* c = p.c;
  const size_t k = p.k;
  if (p.left) {
    return p.commuted ? correlate<Reduce, Combine, true, true>(y, c, k, first, count, out)
                      : correlate<Reduce, Combine, true, false>(y, c, k, first, count, out);
  }
  return p.commuted ? correlate<Reduce, Combine, false, true>(y, c, k, first, count, out)
                    : correlate<Reduce, Combine, false, false>(y, c, k, first, count, out);
}

template <int Reduce, class S>
bool by_combine(const S* y, const CorrelationSteps& p, size_t first, size_t count, double* out) {
  // The integers passed on must match the codes tested in fn, where anything other than 0, 1, 2
  // and 5 acts as Max.
  switch (p.combine) {
    case RowOp::Add: return by_flags<Reduce, 0>(y, p, first, count, out);
    case RowOp::Sub: return by_flags<Reduce, 1>(y, p, first, count, out);
    case RowOp::Mul: return by_flags<Reduce, 2>(y, p, first, count, out);
    case RowOp::Min: return by_flags<Reduce, 5>(y, p, first, count, out);
    case RowOp::Max: return by_flags<Reduce, 6>(y, p, first, count, out);
  }
  return false;
}

template <class S>
bool by_reduce(const S* y, const CorrelationSteps& p, size_t first, size_t count, double* out) {
  switch (p.reduce) {
    case RowOp::Add: return by_combine<0>(y, p, first, count, out);
    case RowOp::Sub: return by_combine<1>(y, p, first, count, out);
    case RowOp::Mul: return by_combine<2>(y, p, first, count, out);
    case RowOp::Min: return by_combine<5>(y, p, first, count, out);
    case RowOp::Max: return by_combine<6>(y, p, first, count, out);
  }
  // An operator outside the five leaves out untouched, yet gives the same false as a NaN.
  return false;
}

}  // namespace

bool correlate_f64(const double* y, const CorrelationSteps& p, size_t first, size_t count, double* out) {
  return by_reduce(y, p, first, count, out);
}
// Items are converted to double as they are read, so magnitudes above 2^53 may round:
// 9007199254740993 becomes 9007199254740992.
bool correlate_i64(const int64_t* y, const CorrelationSteps& p, size_t first, size_t count, double* out) {
  return by_reduce(y, p, first, count, out);
}
bool correlate_bool(const uint8_t* y, const CorrelationSteps& p, size_t first, size_t count, double* out) {
  return by_reduce(y, p, first, count, out);
}

}  // namespace rarare::verb::RR_LEVEL_NS
