// Bitwise and boolean functions: truth tables of two bits, the same on every
// bit of a 64-bit word, rotations and shifts, APL's bit-wise and boolean
// functions; tolerant truth values where the rules allow them.
#include "verb/math/bits.h"

#include <bit>
#include <cmath>
#include <string>

#include "verb/scalar/scalar.h"

namespace rarare::verb {

namespace {

Array bool_scalar(bool b) { return Array::make(Shape(), Data::single<uint8_t>(b ? 1 : 0)); }

// Picks the magnitude that a tolerance is multiplied by. With by_smaller, a comparison against 0
// gets scale 0, so only an exact zero matches zero.
double near_scale(bool by_smaller, double a, double b) { return by_smaller ? std::min(a, b) : std::max(a, b); }

// No value means "neither 0 nor 1", which is not yet an error: truth_table then tries the integer
// reading. An empty array counts as 0, and only the first atom is looked at.
std::optional<bool> bit_of(const Array& a, bool by_smaller, double ct) {
  auto c = a.to_complex_vec();
  if (!c) return std::nullopt;
  const Complex z = c->empty() ? Complex{0, 0} : (*c)[0];
  if (z.re == 0 && z.im == 0) return false;
  const double m = cx_magnitude(z);
  if (ct * near_scale(by_smaller, m, 0) > m) return false;
  if (z.re == 1 && z.im == 0) return true;
  if (cx_magnitude(Complex{z.re - 1, z.im}) < ct * near_scale(by_smaller, m, 1)) return true;
  return std::nullopt;
}

// The four low bits of m, from high to low, are the answers for (0,0), (0,1), (1,0) and (1,1). For
// m = 6, binary 0110, the pair (0,1) shifts by 3 - 1 = 2 and gives 1, while (1,1) shifts by 0 and
// gives 0: exclusive or.
bool table_bit(int m, int a, int b) { return (m >> (3 - (2 * a + b))) & 1; }

Result<int64_t> bit_arg(const Array& a, bool by_smaller, Span span, double ct) {
  // The integer reading comes first so that large integers are not rounded through a double. Both
  // readings need exactly one atom.
  if (auto v = a.to_i64_vec(); v && v->size() == 1) return (*v)[0];
  if (auto f = a.to_f64_vec(); f && f->size() == 1) {
    const double x = (*f)[0], n = std::round(x);
    const bool near = x == n || std::fabs(x - n) < ct * near_scale(by_smaller, std::fabs(n), std::fabs(x));
    // The upper bound is strict because 2^63 is a double but not an int64, and casting it would be
    // undefined. An infinity equals its own rounding, so isfinite has to reject it.
    if (near && std::isfinite(n) && n >= -0x1p63 && n < 0x1p63) return static_cast<int64_t>(n);
  }
  return fail(ErrorKind::Domain, "a bit-wise function reads whole numbers that fit in 64 bits", span);
}

Result<bool> zero_or_one(const Array& a, bool by_smaller, Span span, double ct) {
  auto f = a.to_f64_vec();
  if (f && f->size() == 1) {
    const double c = (*f)[0];
    if (c == 0 || std::fabs(c) < ct * near_scale(by_smaller, std::fabs(c), 0)) return false;
    if (c == 1 || std::fabs(c - 1) < ct * near_scale(by_smaller, std::fabs(c), 1)) return true;
  }
  return fail(ErrorKind::Domain, "this verb reads values of 0 or 1", span);
}

}  // namespace

Result<Array> truth_table(int8_t m, const Array& x, const Array& y, bool by_smaller, Span span, double ct) {
  if (m < 0) return fail(ErrorKind::Domain, "m b. takes a number from 0 to 34", span);
  if (m <= 15) {
    auto a = bit_of(x, by_smaller, ct), b = bit_of(y, by_smaller, ct);
    if (a && b) return bool_scalar(table_bit(m, *a, *b));
  }
  // Codes up to 15 arrive here when a value was not close to 0 or 1; they still get the integer
  // reading, mainly to choose between the two error messages.
  auto xv = x.to_i64_vec(), yv = y.to_i64_vec();
  if (!xv || !yv) return fail(ErrorKind::Domain, "a boolean function takes integers", span);
  const int64_t a = xv->empty() ? 0 : (*xv)[0], b = yv->empty() ? 0 : (*yv)[0];
  if (m <= 15) {
    if ((a != 0 && a != 1) || (b != 0 && b != 1)) {
      const std::string ms = std::to_string(m);
      return fail(ErrorKind::Domain, ms + " b. takes 0 and 1; " + ms + " b. + 16 is the same function on every bit",
                  span);
    }
    return bool_scalar(table_bit(m, static_cast<int>(a), static_cast<int>(b)));
  }
  const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  uint64_t r = 0;
  if (m <= 31) {
    // Codes 16 to 31 reuse the tables of 0 to 15: m = 22 gives code 6, exclusive or on every bit.
    const int code = m - 16;
    // Each output bit is bit (3 - (2a + b)) of the code: a sum of four masks.
    if (table_bit(code, 0, 0)) r |= ~ua & ~ub;
    if (table_bit(code, 0, 1)) r |= ~ua & ub;
    if (table_bit(code, 1, 0)) r |= ua & ~ub;
    if (table_bit(code, 1, 1)) r |= ua & ub;
  } else if (m == 32) {
    // Brings any count, negative ones included, into 0 to 63: a = -1 becomes 63, a rotation right
    // by one.
    r = std::rotl(ub, static_cast<int>(((a % 64) + 64) % 64));
  } else if (m == 33) {
    // Shifts the unsigned word, so zeros come in from both ends. Counts beyond 63 either way give
    // 0 explicitly, since C++ leaves such shifts undefined.
    if (a >= 0 && a <= 63) r = ub << a;
    else if (a < 0 && a >= -63) r = ub >> (-a);
    else r = 0;
  } else if (m == 34) {
    // Unlike 33, a right shift works on the signed b and copies its sign: b = -8 with a = -1 gives
    // -4. The count is capped at 63, so a = -100 gives -1.
    if (a > 63) r = 0;
    else if (a < 0) r = static_cast<uint64_t>(b >> std::min<int64_t>(-a, 63));
    else r = ub << a;
  } else {
    return fail(ErrorKind::Domain, "m b. takes a number from 0 to 34", span);
  }
  return Array::scalar_i64(static_cast<int64_t>(r));
}

Result<Array> bit_dyad(BitwiseOp op, const Array& x, const Array& y, bool by_smaller, Span span, double ct) {
  RR_TRY(int64_t a, bit_arg(x, by_smaller, span, ct));
  RR_TRY(int64_t b, bit_arg(y, by_smaller, span, ct));
  int64_t r = 0;
  switch (op) {
    case BitwiseOp::And: r = a & b; break;
    case BitwiseOp::Or: r = a | b; break;
    case BitwiseOp::Nand: r = ~(a & b); break;
    case BitwiseOp::Nor: r = ~(a | b); break;
    // Sets the bits in which a and b agree: 5 and 3 differ in 6, so the result is ~6, which is -7.
    case BitwiseOp::Eq: r = ~(a ^ b); break;
    case BitwiseOp::Ne: r = a ^ b; break;
  }
  return Array::scalar_i64(r);
}

Result<Array> bit_monad(BitwiseMonad op, const Array& y, bool by_smaller, Span span, double ct) {
  RR_TRY(int64_t v, bit_arg(y, by_smaller, span, ct));
  // Even when the value is returned unchanged it has been through bit_arg, so near-whole numbers
  // come back as integers and others are refused.
  return Array::scalar_i64(op == BitwiseMonad::Not ? ~v : v);
}

Result<Array> bool_dyad(BooleanOp op, const Array& x, const Array& y, bool by_smaller, Span span, double ct) {
  RR_TRY(bool a, zero_or_one(x, by_smaller, span, ct));
  RR_TRY(bool b, zero_or_one(y, by_smaller, span, ct));
  return bool_scalar(op == BooleanOp::Nand ? !(a && b) : !(a || b));
}

}  // namespace rarare::verb
