// Base value and antibase: an exact path where the data is exact, a 128-bit
// whole-number path, and float and complex paths that report what has no value.
#include "verb/text/base.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "array/complex.h"
#include "array/exact.h"
#include "array/limits.h"
#include "array/rat.h"
#include "par/interrupt.h"
#include "verb/scalar/exact.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

using i128 = __int128;

namespace {

// Exact types. An argument of either one makes decode answer in Ext instead of narrowing to a
// 64-bit integer or falling back to float.
bool is_big(DType t) { return t == DType::Ext || t == DType::Rat; }
// The element types whose float results may narrow to integers.
bool narrows(DType t) {
  // F64 is absent, so a float argument keeps its result float even when the values are whole. Box
  // is listed, but decode's float path excludes it again at the call.
  return t == DType::Bool || t == DType::I64 || t == DType::Ext || t == DType::Complex || t == DType::Box;
}
// An infinity minus itself is NaN, and NaN compares unequal to zero, so infinities and NaN both
// count as not whole.
bool whole_f(double v) { return v - std::trunc(v) == 0.0; }
// The upper bound is strict because 2^63 is a double but not an int64_t; -2^63 is both, so it is
// allowed.
bool fits_i64(double v) { return whole_f(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0; }
// Data of complex type whose imaginary parts are all zero reads as real and takes the exact or
// float paths. A NaN imaginary part counts as imaginary, so it is not dropped.
bool has_imag(const Array& a) {
  if (a.dtype() != DType::Complex) return false;
  for (const Complex& z : a.elems<Complex>())
    if (z.im != 0 || std::isnan(z.im)) return true;
  return false;
}

Error needs_numeric(const char* name, Span span) {
  return Error(ErrorKind::Domain, std::string(name) + " needs numeric data", span);
}

// The float shape of decode's scalar result of no radices (step 4.4).
Array zero_of(DType x, DType y) {
  // The order of the tests settles mixed types. No Ext radices with a float digit give float 0,
  // and with an integer digit Boolean 0. Boolean with integer reaches the last line and gives
  // float 0.
  if (x == DType::Complex || y == DType::Complex) return Array::scalar(Complex{});
  if (x == DType::F64 || y == DType::F64) return Array::scalar_f64(0);
  if (is_big(x) || is_big(y)) return Array::scalar_bool(false);
  if (x == DType::Bool && y == DType::Bool) return Array::scalar_i64(0);
  return Array::scalar_f64(0);
}

// The kind check of decode's float and complex paths.
bool kinds_refused(DType x, DType y) {
  // x is the radices' type and y the digits'. Decode asks this after the numeric conversion and
  // the length check, so those errors are reported first.
  const bool other = y == DType::Char || y == DType::Symbol || y == DType::Box;
  switch (x) {
    case DType::Symbol: return true;
    case DType::Char: return y == DType::Bool || other;
    case DType::Box: return y == DType::Bool || y == DType::I64 || other;
    default: return false;
  }
}

// Spreads a scalar y over the radices, or a scalar x over the digits.
template <class T>
bool extend(std::vector<T>& xs, std::vector<T>& ys, bool x_scalar, bool y_scalar) {
  // A scalar y is spread first, and only when x does not hold exactly one radix. Three radices
  // with scalar 5 read the digits 5 5 5; no radices empty ys, which leaves both lists at length 0
  // and returns true. A one-item list x is not a scalar, so against three digits it fails.
  if (y_scalar && xs.size() != 1 && ys.size() == 1) ys.assign(xs.size(), ys[0]);
  if (xs.size() == 1 && x_scalar) xs.assign(ys.size(), xs[0]);
  return xs.size() == ys.size();
}

// Without by_smaller this is the IEEE product, where 0 × infinity is NaN. With it, nan_wins is
// settled before zmul sees the operands.
double product(double s, double r, bool by_smaller, bool nan_wins) {
  if (!by_smaller) return s * r;
  if (nan_wins && (std::isnan(s) || std::isnan(r))) return NAN;
  return complex::zmul(s, r);
}

// Writes a number for an error message in J's notation: a minus becomes an underscore, in the
// exponent too, and the exponent's plus is dropped, so -1.5e+30 reads _1.5e30. The shortest form
// of a double fits easily in the buffer, so the conversion's error code is not read.
std::string j_number(double v) {
  if (std::isinf(v)) return v > 0 ? "_" : "__";
  if (std::isnan(v)) return "_.";
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  std::string out;
  for (char c : s)
    if (c == '-') out += '_';
    else if (c != '+') out += c;
  return out;
}

// n values of w digits each: counted against the ceiling in elements, and in
// the bytes of the widest digits built on the way.
Result<size_t> digit_count(size_t n, size_t w, Span span) {
  // The product is formed in 128 bits so that it cannot wrap before it is compared. Callers run
  // this before they allocate the digits.
  RR_TRY(size_t total, limits::count(limits::u128(n) * w, span));
  const limits::u128 bytes = limits::u128(total) * 16;
  if (bytes > limits::kCeiling)
    return fail(ErrorKind::Limit,
                "a result of " + limits::to_decimal(bytes) + " bytes is past the " +
                    std::to_string(limits::kCeiling) + "-byte ceiling",
                span);
  return total;
}

// A scalar radix adds no axis. Any other x adds one leading axis of n, so 3 radices over a 2 4
// array give shape 3 2 4, and digit i of value k lies at i × values + k.
Shape digits_shape(const Array& x, const Array& y, size_t n) {
  std::vector<Dim> dims;
  if (x.rank() >= 1) dims.push_back(n);
  for (Dim d : y.shape) dims.push_back(d);
  return Shape::from(std::move(dims));
}

}  // namespace

// Horner's rule from the first digit: radices 24 60 60 with digits 1 2 3 give ((0 × 24 + 1) × 60 +
// 2) × 60 + 3 = 3723. nan_in is only ever raised, so the caller starts it at false; it lets the
// caller tell a NaN that came in from one the arithmetic made.
double float_weighted_sum(const double* radices, const double* digits, size_t n, bool by_smaller, bool nan_wins,
                          bool& nan_in) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    nan_in = nan_in || std::isnan(digits[i]) || std::isnan(radices[i]);
    sum = product(sum, radices[i], by_smaller, nan_wins) + digits[i];
  }
  return sum;
}

// Narrowing is all or nothing: 1 2 becomes integers, while 1 2.5 stays float throughout. An empty
// list narrows when allowed.
Data narrow(Vec<double> values, bool allow) {
  if (allow) {
    bool ok = true;
    for (double v : values) ok = ok && fits_i64(v);
    if (ok) {
      Vec<int64_t> out;
      out.reserve(values.size());
      for (double v : values) out.push_back(static_cast<int64_t>(v));
      return Data::from_vec<int64_t>(std::move(out));
    }
  }
  return Data::from_vec<double>(std::move(values));
}

Array complex_shaped(Shape shape, Vec<Complex> values) {
  // One imaginary part that is non-zero or NaN keeps the whole array complex. Otherwise the real
  // parts go on to narrow, so 3j0 4j0 ends as the integers 3 4 and 3j0 2.5j0 as floats.
  bool real = true, whole = true;
  for (const Complex& z : values) {
    if (z.im != 0 || std::isnan(z.im)) real = false;
    whole = whole && fits_i64(z.re);
  }
  if (!real) return Array::make(std::move(shape), Data::from_vec<Complex>(std::move(values)));
  Vec<double> re;
  re.reserve(values.size());
  for (const Complex& z : values) re.push_back(z.re);
  return Array::make(std::move(shape), narrow(std::move(re), whole));
}

// One value that does not qualify gives none for the whole array, and the caller then tries its
// next path.
std::optional<std::vector<i128>> whole_i128_vec(const Array& a0) {
  const Array a = a0.densified().to_row_major();
  std::vector<i128> out;
  out.reserve(a.count());
  // 2^127 is about 1.7014e38, so a value under this bound can be cast to i128 without leaving its
  // range.
  auto f64_ok = [](double v) { return std::isfinite(v) && whole_f(v) && std::fabs(v) < 1.7e38; };
  switch (a.dtype()) {
    case DType::Bool:
      for (uint8_t b : a.elems<uint8_t>()) out.push_back(b);
      return out;
    case DType::I64:
      for (int64_t v : a.elems<int64_t>()) out.push_back(v);
      return out;
    case DType::Ext:
      for (const BigInt& v : a.elems<BigInt>()) {
        // The conversion goes through int64_t, so a big integer past 64 bits is refused although
        // i128 might hold it; encode and encode_bits have separate big-integer paths for those.
        if (!v.fits_i64()) return std::nullopt;
        out.push_back(v.to_i64());
      }
      return out;
    case DType::Rat:
      for (const Rat& v : a.elems<Rat>()) {
        if (!(v.den == BigInt(1)) || !v.num.fits_i64()) return std::nullopt;
        out.push_back(v.num.to_i64());
      }
      return out;
    case DType::F64:
      for (double v : a.elems<double>()) {
        if (!f64_ok(v)) return std::nullopt;
        out.push_back(static_cast<i128>(v));
      }
      return out;
    case DType::Complex:
      for (const Complex& z : a.elems<Complex>()) {
        if (z.im != 0 || !f64_ok(z.re)) return std::nullopt;
        out.push_back(static_cast<i128>(z.re));
      }
      return out;
    default:
      // An empty array of a non-numeric type holds nothing to refuse, so it gives an empty list
      // and not none.
      if (a.count() == 0) return out;
      return std::nullopt;
  }
}

// ---- decode

// The weighted sum of whole digits under whole radices, halves at a time
// (the left half scaled by the right half's radix product), so that a long
// list costs a few big products instead of one growing product per digit.
// The same value as the digit-by-digit sum.
struct WeightedSum {
  // For a run of positions, value is the weighted sum of its digits alone and scale the product of
  // its radices, which is the factor that moves anything on its left into place.
  BigInt value, scale;
};

// Only numerators are read, so every element of both lists must be whole; decode checks that with
// all_whole first. In base 10, the halves 1 2 and 3 4 give values 12 and 34 with scale 100 on the
// right, and 12 × 100 + 34 = 1234.
WeightedSum whole_weighted_sum(const std::vector<Rat>& xr, const std::vector<Rat>& yr, size_t lo, size_t hi) {
  WeightedSum out;
  // Short runs use Horner's rule directly, since the products are still small there. This also
  // ends the recursion.
  if (hi - lo <= 32) {
    out.scale = BigInt(int64_t(1));
    for (size_t i = lo; i < hi; ++i) {
      out.value = out.value * xr[i].num + yr[i].num;
      out.scale = out.scale * xr[i].num;
    }
    return out;
  }
  // Polled once per split, so a very long list can be interrupted between its big products.
  par::check_interrupt();
  const size_t mid = lo + (hi - lo) / 2;
  WeightedSum l = whole_weighted_sum(xr, yr, lo, mid), r = whole_weighted_sum(xr, yr, mid, hi);
  out.value = l.value * r.scale + r.value;
  out.scale = l.scale * r.scale;
  return out;
}

// Guards the halving route, which ignores denominators.
bool all_whole(const std::vector<Rat>& v) {
  return std::all_of(v.begin(), v.end(), [](const Rat& r) { return r.den == BigInt(1); });
}


namespace {

// The value of element i of Boolean or integer data.
int64_t int_at(const Array& a, size_t i) {
  // Any type but Boolean is read as int64_t, so callers check int_typed first.
  return a.dtype() == DType::Bool ? a.elems<uint8_t>()[i] : a.elems<int64_t>()[i];
}
bool int_typed(DType t) { return t == DType::Bool || t == DType::I64; }

// Boolean or integer digits in Boolean or integer radices (2 for the monad),
// by Horner's rule in 64 bits: what the exact path answers, without its
// rationals. None on an overflow or a case the exact path would not answer
// with an integer (counts that differ, no radices).
std::optional<Array> int_decode(const Array* x, const Array& y, bool x_scalar, bool y_scalar) {
  if (!int_typed(y.dtype()) || (x && !int_typed(x->dtype()))) return std::nullopt;
  // The monad has one radix 2 per digit, so its radix count is the digit count.
  const size_t nx = x ? x->count() : y.count();
  size_t ny = y.count();
  // The same spreading rule as extend, done by holding the index at 0 instead of building longer
  // lists.
  const bool y_spread = y_scalar && nx != 1;
  if (y_spread) ny = nx;
  const bool x_spread = nx == 1 && (x_scalar || !x);
  // A count mismatch is not reported here; the float path finds it again and words the error. No
  // radices also ends here, because zero_of picks that result's type.
  if ((!x_spread && nx != ny) || ny == 0) return std::nullopt;
  int64_t sum = 0;
  for (size_t i = 0; i < ny; ++i) {
    const int64_t r = !x ? 2 : int_at(*x, x_spread ? 0 : i);
    const int64_t d = int_at(y, y_spread ? 0 : i);
    // A partial sum that overflows is dropped, and decode starts again from the first digit on the
    // exact path.
    if (__builtin_mul_overflow(sum, r, &sum) || __builtin_add_overflow(sum, d, &sum)) return std::nullopt;
  }
  return Array::scalar_i64(sum);
}

}  // namespace

// Handles decode when y is empty. Kinds are compared before lengths, so character radices against
// empty float digits are a domain error, not a length error.
Result<Array> decode_nothing(const Array* x, DType y, Span span) {
  if (!x) return Array::scalar_i64(0);
  if (x->count() > 0) {
    bool refused = false;
    const bool num = y == DType::Ext || y == DType::Rat || y == DType::F64 || y == DType::Complex;
    switch (x->dtype()) {
      case DType::Bool:
      case DType::I64: refused = y == DType::Symbol || y == DType::Box; break;
      case DType::Char: refused = y != DType::Bool && y != DType::Char; break;
      case DType::Symbol:
      case DType::Box: refused = num; break;
      default: refused = y == DType::Symbol; break;
    }
    if (refused) return fail(ErrorKind::Domain, "decode reads digits of a kind the radices cannot", span);
  }
  // A scalar radix spreads over zero digits and an empty list matches them, so both give 0. Three
  // radices have no digits to pair with and fail.
  if (x->rank() == 0 || x->count() == 0) return Array::scalar_i64(0);
  return fail(ErrorKind::Length, std::to_string(x->count()) + " radices for 0 digits", span);
}

// Tries 64-bit integers, then exact rationals, then floats, or complex numbers when an imaginary
// part is present. The first two decline by falling through, so every error about lengths, kinds
// or NaN comes from the later paths or from decode_nothing.
Result<Array> decode(const Array* x0, const Array& y0, bool by_smaller, bool nan_wins, Span span) {
  // Later steps index elements directly and pair the two lists by position, which needs dense
  // row-major data.
  const Array y = y0.densified().to_row_major();
  std::optional<Array> xa;
  if (x0) xa = x0->densified().to_row_major();
  const Array* x = xa ? &*xa : nullptr;
  if (y.count() == 0) return decode_nothing(x, y.dtype(), span);
  const bool x_scalar = x && x->rank() == 0;
  const bool y_scalar = y.rank() == 0;

  // The monad passes true for x_scalar, as its implied radix 2 serves any number of digits.
  if (auto r = int_decode(x, y, x_scalar || !x, y_scalar)) return std::move(*r);

  // Exact path.
  if (auto yr = to_rat_vec(y.data)) {
    std::optional<std::vector<Rat>> xr;
    if (x) xr = to_rat_vec(x->data);
    else xr = std::vector<Rat>(yr->size(), Rat::from_int(BigInt(2)));
    if (xr && extend(*xr, *yr, x_scalar || !x, y_scalar) && !xr->empty()) {
      // Rational steps may have no value, and the sum then turns to none, which stops the loop and
      // leaves the answer to the float path.
      std::optional<Rat> sum = Rat();
      // Halving pays only on long lists, and needs both lists whole because whole_weighted_sum
      // reads numerators alone.
      const bool halves = yr->size() > 64 && all_whole(*xr) && all_whole(*yr);
      if (halves) sum = Rat::from_int(whole_weighted_sum(*xr, *yr, 0, yr->size()).value);
      for (size_t i = 0; sum && !halves && i < yr->size(); ++i) {
        sum = Rat::mul(*sum, (*xr)[i]);
        if (sum) sum = Rat::add(*sum, (*yr)[i]);
      }
      if (sum) {
        // An Ext or Rat argument keeps the exact sum at any size. Without one, the sum is returned
        // only when it is whole and fits 64 bits; seventy base-10 digits of integer type, say a
        // one and then zeros, drop it here and are answered as a float.
        if (is_big(y.dtype()) || (x && is_big(x->dtype()))) {
          return Array::make(Shape(), exact_data(DType::Ext, std::vector<Rat>{*sum}));
        }
        if (sum->den == BigInt(1) && sum->num.fits_i64()) return Array::scalar_i64(sum->num.to_i64());
      }
    }
  }

  const bool cx = has_imag(y) || (x && has_imag(*x));
  if (!cx) {
    auto yv = y.to_f64_vec();
    if (!yv) return fail(needs_numeric("decode", span));
    std::vector<double> ys(yv->begin(), yv->end()), xs;
    if (x) {
      auto xv = x->to_f64_vec();
      if (!xv) return fail(needs_numeric("decode", span));
      xs.assign(xv->begin(), xv->end());
    } else {
      xs.assign(ys.size(), 2.0);
    }
    if (!extend(xs, ys, x_scalar || !x, y_scalar))
      return fail(ErrorKind::Length,
                  std::to_string(xs.size()) + " radices for " + std::to_string(ys.size()) + " digits", span);
    if (x && kinds_refused(x->dtype(), y.dtype()))
      return fail(ErrorKind::Domain, "decode reads digits of a kind the radices cannot", span);
    // Reached when a scalar y was spread over an empty x. The sum would be 0 anyway, but its type
    // depends on both arguments.
    if (x && x->count() == 0) return zero_of(x->dtype(), y.dtype());
    bool nan_in = false;
    const double sum = float_weighted_sum(xs.data(), ys.data(), ys.size(), by_smaller, nan_wins, nan_in);
    // A NaN is an error only when no argument held one. The digits infinity and minus infinity in
    // base 2 end in infinity minus infinity, which is refused, while a NaN digit simply passes
    // through.
    if (std::isnan(sum) && !nan_in) return fail(ErrorKind::Nan, "this weighted sum has no value", span);
    // Both arguments must be of a narrowing type, and Box is ruled out here because narrows
    // accepts it. One float argument is enough to keep the result float.
    const bool allow = narrows(y.dtype()) && y.dtype() != DType::Box && (!x || (narrows(x->dtype()) && x->dtype() != DType::Box));
    Vec<double> one{sum};
    return Array::make(Shape(), narrow(std::move(one), allow));
  }

  auto yv = y.to_complex_vec();
  if (!yv) return fail(needs_numeric("decode", span));
  std::vector<Complex> ys(yv->begin(), yv->end()), xs;
  if (x) {
    auto xv = x->to_complex_vec();
    if (!xv) return fail(needs_numeric("decode", span));
    xs.assign(xv->begin(), xv->end());
  } else {
    xs.assign(ys.size(), Complex{2, 0});
  }
  if (!extend(xs, ys, x_scalar || !x, y_scalar))
    return fail(ErrorKind::Length,
                std::to_string(xs.size()) + " radices for " + std::to_string(ys.size()) + " digits", span);
  if (x && kinds_refused(x->dtype(), y.dtype()))
    return fail(ErrorKind::Domain, "decode reads digits of a kind the radices cannot", span);
  if (x && x->count() == 0) return Array::scalar(Complex{});
  Complex sum{};
  bool nan_in = false;
  for (size_t i = 0; i < ys.size(); ++i) {
    nan_in = nan_in || std::isnan(ys[i].re) || std::isnan(ys[i].im) || std::isnan(xs[i].re) || std::isnan(xs[i].im);
    const Complex& r = xs[i];
    // The complex product is written out so that each of its four partial products goes through
    // zmul. The by_smaller and nan_wins settings play no part in this loop.
    Complex p{complex::zmul(sum.re, r.re) - complex::zmul(sum.im, r.im),
              complex::zmul(sum.re, r.im) + complex::zmul(sum.im, r.re)};
    sum = Complex{p.re + ys[i].re, p.im + ys[i].im};
  }
  // The same rule as on the float path: NaN is refused only when the arithmetic produced it.
  if ((std::isnan(sum.re) || std::isnan(sum.im)) && !nan_in)
    return fail(ErrorKind::Nan, "this weighted sum has no value", span);
  Vec<Complex> one{sum};
  return complex_shaped(Shape(), std::move(one));
}

// ---- encode

namespace {

// The digits of every value in whole radices; none when a digit leaves 64 bits.
template <class Radix, class Value>
std::optional<Array> whole_digits(const Shape& shape, size_t n, size_t values, Radix radix, Value value) {
  // Value k fills column k, starting at offset k with a stride of values. With 3 radices and 2
  // values, value 1 writes to places 1, 3 and 5. The radices and values come as callables, so
  // integer data is read in place without a 128-bit copy.
  Vec<int64_t> out(n * values);
  for (size_t k = 0; k < values; ++k)
    if (!whole_value_digits(radix, n, value(k), out.data() + k, values)) return std::nullopt;
  return Array::make(shape, Data::from_vec<int64_t>(std::move(out)));
}

}  // namespace

// Works from the last radix to the first, each step taking a residue as the digit and passing the
// quotient on. With radices 24 60 60, 3723 leaves digit 3 and carries 62, then 2 and 1, then 1 and
// 0, so the digits are 1 2 3. The digits vector must already have the length of radices, and the
// return value is what is left after the first radix.
double encode_one(const std::vector<double>& radices, std::vector<double>& digits, bool by_smaller, double c,
                  double tol) {
  for (size_t i = radices.size(); i-- > 0;) {
    const double f = radices[i];
    // A zero radix takes all that remains and leaves 0 to carry. Dividing by it would make the
    // later steps meaningless.
    if (f == 0) {
      digits[i] = c;
      c = 0;
      continue;
    }
    double d;
    if (by_smaller) {
      // An infinite value has no residue under this rule. The NaN digit is what encode looks for
      // when it reports the value.
      if (std::isinf(c)) {
        d = NAN;
      } else if (std::isinf(f)) {
        // Under an infinite radix, a value of the same sign is its own digit, and one of the
        // opposite sign gives the radix itself.
        d = (c == 0 || std::signbit(c) == std::signbit(f)) ? c : f;
      } else {
        const double q = c / f;
        double m = std::ceil(q);
        // The quotient is taken as the integer above it when it is within tolerance of it, and
        // rounded down otherwise. A quotient that rounding left just under 3 therefore counts as
        // 3, and the digit does not come out as nearly a full radix.
        if (q != m && !(std::fabs(q - m) < tol * std::min(std::fabs(q), std::fabs(m)))) m = std::floor(q);
        const double p = m * f;
        // A value within tolerance of the multiple gives exactly 0 and not a tiny remainder.
        d = (c == p || std::fabs(c - p) < tol * std::min(std::fabs(c), std::fabs(p))) ? 0.0 : c - p;
      }
    } else if (std::isinf(f)) {
      d = (c == 0 || std::signbit(c) == std::signbit(f)) ? c : f;
    } else {
      const double q = c / f;
      double m = std::ceil(q);
      const double g = m - q;
      // Here the gap to the integer above may be within tol absolutely, or relative to the larger
      // magnitude; the other rule is relative to the smaller one only.
      if (!(g <= tol || g < tol * std::max(std::fabs(q), std::fabs(m)))) m = std::floor(q);
      d = c - m * f;
      // A remainder small against the radix becomes 0. Any other one whose sign differs from the
      // radix's has the radix added, so digits share the sign of their radix: -5 in radix 3 rounds
      // the quotient down to -2 and gives digit 1.
      if (std::fabs(d) < tol * std::fabs(f)) d = 0;
      else if (d != 0 && std::signbit(d) != std::signbit(f)) d += f;
    }
    digits[i] = d;
    // The carry is computed from the settled digit and not from m, so any snapping to 0 or sign
    // correction above is carried along.
    c = (c - d) / f;
  }
  return c;
}

// Complex data comes first, then rationals, 64-bit digits, big integers and floats. The exact
// paths decline when a step has no value or a digit does not fit, and the next one is tried.
Result<Array> encode(const Array& x0, const Array& y0, bool by_smaller, Span span, double tol) {
  const Array x = x0.densified().to_row_major();
  const Array y = y0.densified().to_row_major();
  const size_t n = x.count();
  // With no radices there are no digits, so y's type is not looked at and the result is an empty
  // integer array.
  if (n == 0) return Array::make(digits_shape(x, y, 0), Data::empty(DType::I64));
  const size_t values = y.count();
  RR_TRY(size_t total, digit_count(n, values, span));
  const Shape shape = digits_shape(x, y, n);

  if (has_imag(x) || has_imag(y)) {
    auto xv = x.to_complex_vec();
    if (!xv) return fail(needs_numeric("encode", span));
    auto yv = y.to_complex_vec();
    if (!yv) return fail(needs_numeric("encode", span));
    Vec<Complex> out(total);
    for (size_t k = 0; k < values; ++k) {
      Complex v = (*yv)[k];
      for (size_t i = n; i-- > 0;) {
        const Complex r = (*xv)[i];
        if (r.re == 0 && r.im == 0) {
          out[i * values + k] = v;
          v = Complex{};
          continue;
        }
        // A residue that fails ends the whole encode with its error; the exact and 64-bit paths
        // decline instead.
        RR_TRY(Complex d, cx_residue(v, by_smaller, span, r, tol));
        out[i * values + k] = d;
        const Complex rest = complex::sub(v, d);
        const bool r_inf = std::isinf(r.re) || std::isinf(r.im);
        const bool r_nan = std::isnan(r.re) || std::isnan(r.im);
        // A finite rest over an infinite radix is set to zero directly, because the usual complex
        // division formula can turn infinite parts into NaN.
        v = (r_inf && !r_nan && std::isfinite(rest.re) && std::isfinite(rest.im)) ? Complex{}
                                                                                  : complex::div(rest, r);
      }
    }
    return complex_shaped(shape, std::move(out));
  }

  // Exact digits, radices from the last: a zero radix keeps the rest; none
  // when a step has no value (rational infinities).
  auto exact_digits = [&](const std::vector<Rat>& xr, const std::vector<Rat>& yr) -> std::optional<Vec<Rat>> {
    Vec<Rat> out(total);
    for (size_t k = 0; k < values; ++k) {
      Rat v = yr[k];
      for (size_t i = n; i-- > 0;) {
        const Rat& r = xr[i];
        if (r.num.is_zero()) {
          out[i * values + k] = v;
          v = Rat();
          continue;
        }
        auto d = exact::rat_residue(r, v);
        // When the residue has no value, nv stays none too, so one test covers all three steps and
        // a single failure abandons the whole result.
        std::optional<Rat> nv;
        if (d) nv = Rat::sub(v, *d);
        if (nv) nv = Rat::div(*nv, r);
        if (!d || !nv) return std::nullopt;
        out[i * values + k] = *d;
        v = *nv;
      }
    }
    return out;
  };

  // Only scalars and lists keep rational digits. A Rat argument beside an array of higher rank
  // goes on to the whole-number and float paths.
  if ((x.dtype() == DType::Rat || y.dtype() == DType::Rat) && x.rank() <= 1 && y.rank() <= 1) {
    auto xr = to_rat_vec(x.data);
    auto yr = to_rat_vec(y.data);
    if (xr && yr)
      if (auto out = exact_digits(*xr, *yr)) return Array::make(shape, Data::from_vec<Rat>(std::move(*out)));
  }

  // If this fails because a digit leaves 64 bits, whole_i128_vec is not tried, since it would read
  // the same values.
  if (int_typed(x.dtype()) && int_typed(y.dtype())) {
    auto r = whole_digits(shape, n, values, [&](size_t i) { return i128(int_at(x, i)); },
                          [&](size_t k) { return i128(int_at(y, k)); });
    if (r) return std::move(*r);
  } else if (auto xw = whole_i128_vec(x)) {
    if (auto yw = whole_i128_vec(y)) {
      // Whole floats and Ext values within 64 bits qualify as well, so their digits come out as
      // 64-bit integers whatever the argument's type.
      auto r = whole_digits(shape, n, values, [&](size_t i) { return (*xw)[i]; }, [&](size_t k) { return (*yw)[k]; });
      if (r) return std::move(*r);
    }
  }

  // Big integers past 64 bits keep exact digits: floats would lose them.
  auto whole_typed = [](DType t) { return int_typed(t) || t == DType::Ext; };
  // Reached when a value or a digit is past 64 bits, as the 64-bit path above has already answered
  // the smaller cases.
  if ((x.dtype() == DType::Ext || y.dtype() == DType::Ext) && whole_typed(x.dtype()) && whole_typed(y.dtype()) &&
      x.rank() <= 1 && y.rank() <= 1) {
    auto xr = to_rat_vec(x.data);
    auto yr = to_rat_vec(y.data);
    if (xr && yr)
      if (auto out = exact_digits(*xr, *yr)) {
        Vec<BigInt> ints(total);
        // Whole values under whole radices leave whole residues and quotients, so each denominator
        // is 1 and the numerator is the digit.
        for (size_t i = 0; i < total; ++i) ints[i] = std::move((*out)[i].num);
        return Array::make(shape, Data::from_vec<BigInt>(std::move(ints)));
      }
  }

  auto xv = x.to_f64_vec();
  if (!xv) return fail(needs_numeric("encode", span));
  auto yv = y.to_f64_vec();
  if (!yv) return fail(needs_numeric("encode", span));
  const std::vector<double> radices(xv->begin(), xv->end());
  // These two say which odd digits are legitimate: a NaN radix may make NaN digits, and radices
  // that are all zero can hold an infinite value unchanged.
  bool radix_nan = false, radix_nonzero = false;
  for (double r : radices) {
    radix_nan = radix_nan || std::isnan(r);
    radix_nonzero = radix_nonzero || r != 0;
  }
  Vec<double> out(total);
  // One scratch list serves every value, which works because encode_one writes each of its n
  // entries.
  std::vector<double> digits(n);
  for (size_t k = 0; k < values; ++k) {
    const double v = (*yv)[k];
    encode_one(radices, digits, by_smaller, v, tol);
    // A NaN value may have NaN digits, so only other values are tested for having none.
    if (!std::isnan(v)) {
      bool bad = std::isinf(v) && radix_nonzero;
      if (!radix_nan && by_smaller)
        for (double d : digits) bad = bad || std::isnan(d);
      if (bad) return fail(ErrorKind::Nan, "`" + j_number(v) + "` has no digits in this base", span);
    }
    for (size_t i = 0; i < n; ++i) out[i * values + k] = digits[i];
  }
  return Array::make(shape, narrow(std::move(out), narrows(x.dtype()) && narrows(y.dtype())));
}

// ---- binary digits

namespace {

// The width that holds the largest magnitude: 5.5 floors to 5, whose exponent is 2, so it needs 3
// digits. NaN is skipped while others are measured, and an infinity is an error.
Result<size_t> bit_width(std::span<const double> vs, Span span) {
  if (vs.empty()) return size_t{0};
  double m = -1;
  for (double v : vs) {
    if (std::isnan(v)) continue;
    if (std::isinf(v)) return fail(ErrorKind::Domain, "cannot encode an infinite value", span);
    m = std::max(m, std::fabs(v));
  }
  // m is still -1 only when every value was NaN. A magnitude below 1 gets one digit, since ilogb
  // of 0 would give no usable width.
  if (m >= 0) {
    const double f = std::floor(m);
    return f < 1 ? size_t{1} : static_cast<size_t>(std::ilogb(f)) + 1;
  }
  // A lone NaN is an error, but several together get one digit each.
  if (vs.size() == 1) return fail(ErrorKind::Domain, "cannot encode a value with no digits", span);
  return size_t{1};
}

DType bit_digit_dtype(const Array& y) {
  if (y.count() == 0) return y.dtype();
  switch (y.dtype()) {
    case DType::Bool:
    case DType::I64: return DType::Bool;
    case DType::Ext: return DType::Ext;
    // One fractional or large value makes the digits of the whole array float.
    case DType::F64:
      for (double v : y.elems<double>())
        if (!whole_f(v) || std::fabs(v) >= 9e15) return DType::F64;
      return DType::I64;
    case DType::Complex:
      for (const Complex& z : y.elems<Complex>())
        if (z.im != 0 || std::isnan(z.im)) return DType::I64;
      for (const Complex& z : y.elems<Complex>())
        if (!whole_f(z.re) || std::fabs(z.re) >= 9e15) return DType::F64;
      return DType::I64;
    default: return DType::I64;
  }
}

// The digits arriving here are 0 or 1, so no target type loses anything, Boolean included.
Data bit_digits(Vec<int64_t> ds, DType t) {
  switch (t) {
    case DType::Bool: {
      Vec<uint8_t> out(ds.size());
      for (size_t i = 0; i < ds.size(); ++i) out[i] = ds[i] != 0;
      return Data::from_vec<uint8_t>(std::move(out));
    }
    case DType::Ext: {
      // Zeros take no memory; a million-digit list polls for Ctrl-C.
      Vec<BigInt> out(ds.size());
      for (size_t i = 0; i < ds.size(); ++i) {
        // Polls at the end of each full block of kPollEvery items, so shorter lists never poll.
        if (i % par::kPollEvery == par::kPollEvery - 1) par::check_interrupt();
        if (ds[i] != 0) out[i] = BigInt(ds[i]);
      }
      return Data::from_vec<BigInt>(std::move(out));
    }
    case DType::F64: {
      Vec<double> out(ds.size());
      for (size_t i = 0; i < ds.size(); ++i) out[i] = static_cast<double>(ds[i]);
      return Data::from_vec<double>(std::move(out));
    }
    default: return Data::from_vec<int64_t>(std::move(ds));
  }
}

// The digits form a new last axis, unlike the leading axis of digits_shape. Digit j of value k
// therefore lies at k × w + j.
Shape bits_shape(const Array& y, size_t w) {
  std::vector<Dim> dims = y.shape.to_vec();
  dims.push_back(w);
  return Shape::from(std::move(dims));
}

size_t bit_length_i128(i128 v) {
  // Adding 1 before negating avoids overflow at the lowest i128, whose magnitude does not fit the
  // signed type. Both 5 and -5 have length 3, and 0 has length 1.
  unsigned __int128 m = v < 0 ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  size_t n = 0;
  while (m) {
    ++n;
    m >>= 1;
  }
  return std::max<size_t>(n, 1);
}

// The low w two's complement bits of a big integer, last first into
// out[0 .. w - 1]: read from the limbs of v mod 2^w, linear in w.
void big_bits(const BigInt& v, size_t w, int64_t* out) {
  BigInt u;
  // The floored remainder is never negative, which gives a negative number its two's complement
  // bits: -5 at width 3 leaves 3, written 0 1 1.
  mpz_fdiv_r_2exp(u.raw(), v.raw(), w);
  const size_t limbs = mpz_size(u.raw());
  const mp_limb_t* d = mpz_limbs_read(u.raw());
  constexpr size_t kBits = sizeof(mp_limb_t) * 8;
  for (size_t i = 0; i < w; ++i) {
    const size_t l = i / kBits;
    // GMP stores no leading zero limbs, so places past the last limb are zeros.
    out[w - 1 - i] = l < limbs ? static_cast<int64_t>((d[l] >> (i % kBits)) & 1) : 0;
  }
}

}  // namespace

// Every value gets the same number of digits, that of the widest one, because they share the last
// axis. Whole values use two's complement bits; fractional and complex ones take repeated residues
// by 2.
Result<Array> encode_bits(const Array& y0, bool by_smaller, Span span, double ct) {
  const Array y = y0.densified().to_row_major();
  const size_t n = y.count();
  if (n == 0) {
    if (y.dtype() == DType::Char) return Array::make(bits_shape(y, 0), Data::empty(DType::Char));
    return Array::make(bits_shape(y, 0), Data::empty(y.dtype()));
  }

  if (has_imag(y)) {
    auto yv = y.to_complex_vec();
    if (!yv) return fail(needs_numeric("encode", span));
    Vec<double> mags;
    for (const Complex& z : *yv) mags.push_back(complex::abs(z));
    // The width comes from the magnitudes, so the real and imaginary parts share one digit count.
    RR_TRY(size_t w, bit_width(mags, span));
    RR_TRY(size_t total, digit_count(n, w, span));
    Tol tol;
    tol.ct = ct;
    tol.by_smaller = by_smaller;
    Vec<Complex> out(total);
    for (size_t k = 0; k < n; ++k) {
      Complex v = (*yv)[k];
      for (size_t j = w; j-- > 0;) {
        // The digit is v less twice the floor of its half, and the floor follows the caller's
        // tolerance and rule.
        const Complex f = complex::floor(Complex{v.re / 2, v.im / 2}, tol);
        const Complex d{v.re - complex::zmul(2, f.re), v.im - complex::zmul(2, f.im)};
        out[k * w + j] = d;
        v = Complex{(v.re - d.re) / 2, (v.im - d.im) / 2};
      }
    }
    return complex_shaped(bits_shape(y, w), std::move(out));
  }

  if (auto yw = whole_i128_vec(y)) {
    size_t w = 0;
    for (i128 v : *yw) w = std::max(w, bit_length_i128(v));
    RR_TRY(size_t total, digit_count(n, w, span));
    Vec<int64_t> out(total);
    for (size_t k = 0; k < n; ++k) {
      i128 v = (*yw)[k];
      for (size_t j = w; j-- > 0;) {
        // The right shift copies the sign, so a negative value keeps yielding ones on the left: 5
        // and -1 together at width 3 give 1 0 1 and 1 1 1.
        out[k * w + j] = static_cast<int64_t>(v & 1);
        v >>= 1;
      }
    }
    return Array::make(bits_shape(y, w), bit_digits(std::move(out), bit_digit_dtype(y)));
  }

  if (y.dtype() == DType::Rat) {
    size_t w = 1;
    bool ok = true, whole = true;
    for (const Rat& r : y.elems<Rat>()) {
      if (r.is_inf()) {
        ok = false;
        break;
      }
      whole = whole && r.den == BigInt(1);
      BigInt fl = r.num;
      // The width comes from the floor of the value: 5/2 floors to 2, so it has two digits, 1 and
      // 1/2.
      mpz_fdiv_q(fl.raw(), r.num.raw(), r.den.raw());
      w = std::max(w, fl.abs().bit_length());
    }
    // Whole rationals are left to the big-integer path below, which reads their bits directly.
    if (ok && !whole) {
      RR_TRY(size_t total, digit_count(n, w, span));
      Vec<Rat> out(total);
      const Rat two = Rat::from_int(BigInt(2));
      bool all_whole = true;
      for (size_t k = 0; k < n; ++k) {
        Rat v = y.elems<Rat>()[k];
        for (size_t j = w; j-- > 0;) {
          // The results are used without a test because infinities were ruled out above and the
          // divisor is always 2.
          Rat d = *exact::rat_residue(two, v);
          all_whole = all_whole && d.den == BigInt(1);
          v = *Rat::div(*Rat::sub(v, d), two);
          out[k * w + j] = std::move(d);
        }
      }
      std::vector<Rat> rats(out.begin(), out.end());
      return Array::make(bits_shape(y, w), exact_data(DType::Ext, std::move(rats)));
    }
  }

  // Big integers (and whole rationals or floats past 128 bits): the digit
  // count comes first, so that nothing is converted or reserved past the ceiling.
  const DType t = y.dtype();
  bool big = t == DType::Ext;
  if (t == DType::Rat)
    big = std::all_of(y.elems<Rat>().begin(), y.elems<Rat>().end(), [](const Rat& r) { return r.den == BigInt(1); });
  if (t == DType::F64)
    big = std::all_of(y.elems<double>().begin(), y.elems<double>().end(),
                      [](double v) { return std::isfinite(v) && whole_f(v); });
  if (big) {
    size_t w = 1;
    for (size_t k = 0; k < n; ++k) {
      // Only the widths are gathered here, without building any integer from a float, so
      // digit_count can refuse the size first.
      if (t == DType::Ext) w = std::max(w, y.elems<BigInt>()[k].bit_length());
      else if (t == DType::Rat) w = std::max(w, y.elems<Rat>()[k].num.bit_length());
      else if (const double v = y.elems<double>()[k]; v != 0) w = std::max(w, size_t(std::ilogb(std::fabs(v)) + 1));
    }
    RR_TRY(size_t total, digit_count(n, w, span));
    Vec<int64_t> out(total);
    for (size_t k = 0; k < n; ++k) {
      BigInt v = t == DType::Ext   ? y.elems<BigInt>()[k]
                 : t == DType::Rat ? y.elems<Rat>()[k].num
                                   : *exact::f64_to_ext(y.elems<double>()[k]);
      big_bits(v, w, out.data() + k * w);
    }
    return Array::make(bits_shape(y, w), bit_digits(std::move(out), bit_digit_dtype(y)));
  }

  // What remains has at least one value that is not finite and whole, or a type that only the
  // float conversion can read.
  auto yv = y.to_f64_vec();
  if (!yv) return fail(needs_numeric("encode", span));
  RR_TRY(size_t w, bit_width(*yv, span));
  RR_TRY(size_t total, digit_count(n, w, span));
  Vec<double> out(total);
  const std::vector<double> twos(w, 2.0);
  std::vector<double> digits(w);
  Vec<int64_t> bits(w);
  for (size_t k = 0; k < n; ++k) {
    const double v = (*yv)[k];
    // Whole values standing among fractions still get exact bits, with negatives in two's
    // complement. The others go through encode_one with w radices of 2.
    if (std::isfinite(v) && whole_f(v)) {
      big_bits(*exact::f64_to_ext(v), w, bits.data());
      for (size_t j = 0; j < w; ++j) out[k * w + j] = static_cast<double>(bits[j]);
    } else {
      encode_one(twos, digits, by_smaller, v, ct);
      for (size_t j = 0; j < w; ++j) out[k * w + j] = digits[j];
    }
  }
  // A float argument keeps float digits here even if they are all whole, because F64 does not
  // narrow.
  return Array::make(bits_shape(y, w), narrow(std::move(out), narrows(y.dtype())));
}

// ---- APL

Result<Array> decode_apl(const Array& x0, const Array& y0, Span span) {
  // Pairs x's last axis with y's first, as a matrix product does: x of shape 2 3 with y of shape 3
  // 4 gives shape 2 4.
  const Array x = x0.densified().to_row_major();
  const Array y = y0.densified().to_row_major();
  Vec<double> xs, ys;
  const bool read = y.count() > 0;
  if (read) {
    auto yv = y.to_f64_vec();
    if (!yv) return fail(needs_numeric("decode", span));
    auto xv = x.to_f64_vec();
    if (!xv) return fail(needs_numeric("decode", span));
    xs = std::move(*xv);
    ys = std::move(*yv);
  } else {
    // With no digits, x's values are never used, so they are not converted and x's type cannot
    // cause an error.
    xs.assign(x.count(), 0.0);
  }
  // K is the number of radices in a row of x, or 0 for a scalar, and R the number of rows. N is
  // the number of digits and C the number of separate digit columns in y.
  const size_t K = x.rank() == 0 ? 0 : x.shape.back();
  size_t R = 1;
  for (size_t i = 0; i + 1 < x.rank(); ++i) R *= x.shape[i];
  size_t N = y.rank() == 0 ? 1 : y.shape[0];
  // With no digits the division would be by zero, so the column count comes from the item size.
  size_t C = y.rank() == 0 ? 1 : (N == 0 ? y.item_size() : y.count() / N);
  std::vector<Dim> dims;
  for (size_t i = 0; i + 1 < x.rank(); ++i) dims.push_back(x.shape[i]);
  for (size_t i = 1; i < y.rank(); ++i) dims.push_back(y.shape[i]);
  // A single digit is repeated for every radix: 10 10 10 with 2 reads as 2 2 2 and gives 222. dims
  // was built before this, so y's unit axes after the first stay in the shape.
  if (K >= 2 && K != N && y.count() == 1) {
    ys.assign(K, ys[0]);
    N = K;
    C = 1;
  }
  if (K >= 2 && N != 0 && K != N)
    return fail(ErrorKind::Length, std::to_string(K) + " radices for " + std::to_string(N) + " digits", span);
  RR_TRY(size_t total, digit_count(R, C, span));
  Vec<double> out(total, 0.0);
  // No digits, or an x with an empty last axis, leaves the zeros the result was filled with.
  if (!(N == 0 || (K == 0 && x.rank() >= 1))) {
    for (size_t r = 0; r < R; ++r)
      for (size_t c = 0; c < C; ++c) {
        double s = 0;
        // With two or more radices each digit has its own. A scalar or a last axis of one keeps
        // the index at r, so the same radix serves every digit of the row, and 2 with 1 0 1 gives
        // 5.
        for (size_t k = 0; k < N; ++k) s = s * xs[K >= 2 ? r * K + k : r * std::max<size_t>(K, 1)] + ys[k * C + c];
        out[r * C + c] = s;
      }
  }
  // When y is empty x was never read, so only y's type decides whether the zeros narrow.
  const bool allow = narrows(y.dtype()) && (!read || narrows(x.dtype()));
  return Array::make(Shape::from(std::move(dims)), narrow(std::move(out), allow));
}

// The radices run down x's first axis and each column of x is a separate base. The result's shape
// is x's followed by y's, so 3 2 with 4 gives 3 2 4.
Result<Array> encode_apl(const Array& x0, const Array& y0, bool by_smaller, Span span, double tol) {
  const Array x = x0.densified().to_row_major();
  const Array y = y0.densified().to_row_major();
  Vec<double> xs, ys;
  const bool read = y.count() > 0;
  if (read) {
    auto xv = x.to_f64_vec();
    if (!xv) return fail(needs_numeric("encode", span));
    auto yv = y.to_f64_vec();
    if (!yv) return fail(needs_numeric("encode", span));
    xs = std::move(*xv);
    ys = std::move(*yv);
  } else {
    xs.assign(x.count(), 0.0);
  }
  const size_t N = x.rank() == 0 ? 1 : x.shape[0];
  // The number of columns, with an empty first axis kept away from the division.
  const size_t K = N == 0 ? 0 : x.count() / N;
  const size_t values = y.count();
  std::vector<Dim> dims = x.shape.to_vec();
  for (Dim d : y.shape) dims.push_back(d);
  RR_TRY(size_t total, digit_count(x.count(), values, span));
  Vec<double> out(total, 0.0);
  std::vector<double> col(N), digits(N);
  for (size_t j = 0; j < K; ++j) {
    // A column is not contiguous in row-major data, so it is gathered once and then used for every
    // value of y.
    for (size_t i = 0; i < N; ++i) col[i] = xs[i * K + j];
    for (size_t k = 0; k < values; ++k) {
      encode_one(col, digits, by_smaller, ys[k], tol);
      // Digit i of value k in column j goes to the row-major place of i j k in the joined shape.
      for (size_t i = 0; i < N; ++i) out[(i * K + j) * values + k] = digits[i];
    }
  }
  const bool allow = !read || (narrows(x.dtype()) && narrows(y.dtype()));
  return Array::make(Shape::from(std::move(dims)), narrow(std::move(out), allow));
}

}  // namespace rarare::verb
