// Scalar monads: dispatch by code and element type, the typed integer and
// float rules with overflow redone in floats, the complex path with its NaN
// check, APL pervasion into boxes, and the complex parts of one atom.
//
// The element loops of the common float and integer codes (and the tolerant
// floor, and the floor of integer quotients) are level kernels
// (kernels/monad_chunks.cpp); the rest are written in place by map_data.
//
// Dispatch, in order:
//   APL boxes           pervade_monad (explicit stack)
//   J empty argument    the result type from the empty table, no error
//   empty non-numeric   recast as empty Bool
//   complex             complex path (! of exactly real values on reals)
//   sqrt, ln            complex path when an element is negative
//                       (F64 lists: found by the kernel in its one pass)
//   Ext, Rat            exact_monad; declined codes read the values as floats
//   Bool, I64, F64      typed path
#include <cmath>
#include <stdexcept>

#include "array/complex.h"
#include "par/fill.h"
#include "par/par.h"
#include "par/simd.h"
#include "verb/scalar/compare.h"
#include "verb/scalar/drivers.h"
#include "verb/core/env.h"
#include "verb/scalar/exact.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {
namespace {

using SM = ScalarMonad;

constexpr double kPi = 3.141592653589793;
constexpr double kTiny = 5e-324;
// 2^63 is exact as a double while the largest int64_t is not, so range tests against it use a
// strict less-than at the top.
constexpr double kTwo63 = 9223372036854775808.0;

// The values in d must follow a's storage order: from rank 2 up the result takes over a's layout,
// so a column-major argument would otherwise come back with its elements permuted.
Array like(const Array& a, Data d) {
  Array r = Array::make(a.shape, std::move(d));
  if (a.rank() >= 2) r.layout = a.layout;
  return r;
}

Error not_error(Span span) { return Error(ErrorKind::Domain, "logical negation needs values of 0 or 1", span); }

// The result type for an empty argument, which must agree with what the non-empty paths return
// under J's rules: Signum of an empty F64 list is I64, because float_rule answers int64_t there.
// The columns are indexed by the enum's own values, so reordering DType breaks the table.
// scalar_monad keeps Floor, Ceil and Not away from here.
DType empty_type(SM op, DType t) {
  bool num = is_numeric(t);
  int col = num ? static_cast<int>(t) : 0;  // Bool, I64, Ext, Rat, F64, Complex
  using D = DType;
  auto row = [&](std::initializer_list<D> r) { return *(r.begin() + col); };
  switch (op) {
    case SM::Conj: return num ? t : D::Bool;
    case SM::Neg: case SM::Inc: case SM::Dec: case SM::Double:
      return row({D::I64, D::I64, D::Ext, D::Rat, D::F64, D::Complex});
    case SM::Signum: return row({D::Bool, D::I64, D::Ext, D::Ext, D::I64, D::Complex});
    case SM::Recip: case SM::Halve: return row({D::F64, D::F64, D::Ext, D::Rat, D::F64, D::Complex});
    case SM::Sqrt: case SM::Factorial: return row({D::Bool, D::F64, D::Ext, D::Rat, D::F64, D::Complex});
    case SM::Exp: case SM::Ln: return row({D::F64, D::F64, D::Ext, D::F64, D::F64, D::Complex});
    case SM::Abs: return row({D::Bool, D::I64, D::Ext, D::Rat, D::F64, D::F64});
    // A non-numeric empty argument takes the Bool column elsewhere in the table, but here it
    // answers I64.
    case SM::OneMinus: return num ? row({D::Bool, D::I64, D::Ext, D::Rat, D::F64, D::Complex}) : D::I64;
    case SM::Square: return row({D::Bool, D::I64, D::Ext, D::Rat, D::F64, D::Complex});
    case SM::Pi: return row({D::F64, D::F64, D::F64, D::F64, D::F64, D::Complex});
    default: return D::Complex;  // Imaginary, Polar
  }
}

// f over every element, written in place into the new output.
template <class T, class F>
Data map_data(std::span<const T> s, F f) {
  using U = std::remove_cvref_t<std::invoke_result_t<F&, const T&>>;
  // The element type of the result is whatever f returns, so a lambda's declared return type
  // decides the dtype of the array: `-> int64_t` gives I64, and a bare 1.0 gives F64.
  const T* src = s.data();
  auto [out, ok] = par::fill_overwrite<U>(s.size(), [&](size_t first, std::span<U> chunk) {
    U* o = chunk.data();
    const T* p = src + first;
    for (size_t i = 0; i < chunk.size(); ++i) o[i] = f(p[i]);
  });
  (void)ok;
  return Data::from_vec<U>(std::move(out));
}

// ---- the level kernels

constinit simd::Resolved<decltype(&portable::monad_f64_chunk)> g_f64{RR_LEVEL_ENTRIES(rarare::verb, monad_f64_chunk)};
constinit simd::Resolved<decltype(&portable::monad_floor_chunk)> g_floor{
    RR_LEVEL_ENTRIES(rarare::verb, monad_floor_chunk)};
constinit simd::Resolved<decltype(&portable::monad_i64_chunk)> g_i64{RR_LEVEL_ENTRIES(rarare::verb, monad_i64_chunk)};

MonArgs mon_args(SM op, const Tol& t) {
  MonArgs a;
  a.op = op;
  a.ct = t.ct;
  a.by_smaller = t.by_smaller;
  a.floor_rule = t.floor_rule;
  // Without by_smaller the logarithm of 0 is an error, so the kernel has to stop at a zero as well
  // as at a negative element; with it, zeros go through.
  a.zero_declines = op == SM::Ln && !t.by_smaller;
  return a;
}

// The float kernel with arguments a over every element, integers widened a
// block at a time on the stack; none when the kernel declines (a code it does
// not serve; Sqrt and Ln of an element below 0).
template <class S>
std::optional<Data> try_f64_kernel(const MonArgs& a, std::span<const S> xs) {
  // A decline in any chunk discards the whole output, so callers never see partly written values.
  auto fn = g_f64.get();
  const S* src = xs.data();
  auto [out, ok] = par::fill_overwrite<double>(xs.size(), [&](size_t first, std::span<double> chunk) {
    if constexpr (std::is_same_v<S, double>) {
      return fn(a, src + first, chunk.data(), chunk.size());
    } else {
      // The widening buffer is 4 KiB of stack, reused per block: a chunk of 1300 integers goes as
      // 512, 512 and 276. Integers beyond 2^53 are rounded to a double here.
      constexpr size_t kBlock = 512;
      double wide[kBlock];
      for (size_t at = 0; at < chunk.size(); at += kBlock) {
        const size_t m = std::min(kBlock, chunk.size() - at);
        for (size_t i = 0; i < m; ++i) wide[i] = static_cast<double>(src[first + at + i]);
        if (!fn(a, wide, chunk.data() + at, m)) return false;
      }
      return true;
    }
  });
  if (!ok) return std::nullopt;
  return Data::from_vec<double>(std::move(out));
}

}  // namespace

constinit simd::Resolved<decltype(&portable::divide_floor_chunk)> g_divide_floor{
    RR_LEVEL_ENTRIES(rarare::verb, divide_floor_chunk)};

// Floor or ceiling of a quotient of integers straight from the two arguments, with no array of
// quotients between. An empty optional is not an error: it tells the caller that this shortcut
// does not apply or that the kernel declined.
std::optional<Array> try_divide_rounded(SM op, ScalarDyad f, const Array& x, const Array& y, const ScalarCfg& cfg) {
  if ((op != SM::Floor && op != SM::Ceil) || (f != ScalarDyad::DivJ && f != ScalarDyad::DivApl)) return std::nullopt;
  // The kernel reads int64_t, so a Bool is accepted only as an atom, which is widened once below.
  // Lists must be row-major because both sides are walked with the same index.
  auto side = [](const Array& a) {
    return !a.is_sparse() && (a.dtype() == DType::I64 || (a.rank() == 0 && a.dtype() == DType::Bool)) &&
           (a.rank() == 0 || a.layout == Layout::RowMajor);
  };
  if (!side(x) || !side(y) || (x.rank() > 0 && y.rank() > 0 && x.shape != y.shape)) return std::nullopt;
  // The side that gives the result its shape. With two atoms this is y, and the result is an atom.
  const Array& whole = x.rank() > 0 ? x : y;
  const size_t n = whole.count();
  if (n == 0) return std::nullopt;
  auto atom = [](const Array& a) { return a.dtype() == DType::Bool ? int64_t{a.data.as_span<uint8_t>()[0]} : a.data.as_span<int64_t>()[0]; };
  const bool xh = x.rank() == 0, yh = y.rank() == 0;
  const int64_t xa = xh ? atom(x) : 0, ya = yh ? atom(y) : 0;
  // Only an atom divisor is tested for zero here; zeros within a divisor list are met by the
  // kernel.
  if (yh && ya == 0) return std::nullopt;
  // An atom is passed as a pointer to the local copy, so xa and ya must stay alive until the fill
  // has finished.
  const int64_t* xp = xh ? &xa : x.data.as_span<int64_t>().data();
  const int64_t* yp = yh ? &ya : y.data.as_span<int64_t>().data();
  const MonArgs k = mon_args(op, cfg.tol);
  auto fn = g_divide_floor.get();
  auto [out, ok] = par::fill_overwrite<int64_t>(n, [&](size_t first, std::span<int64_t> chunk) {
    // A list pointer moves to the start of the chunk, while an atom's pointer stays put and its
    // flag tells the kernel to reuse the one value.
    return fn(k, xh ? xp : xp + first, xh, yh ? yp : yp + first, yh, chunk.data(), chunk.size());
  });
  if (!ok) return std::nullopt;
  return Array::make(whole.shape, Data::from_vec<int64_t>(std::move(out)));
}

// The power 0.5 by the square root kernel, empty when an element is below 0. The two functions
// differ at negative zero: sqrt(-0.0) is -0.0 but pow(-0.0, 0.5) is +0.0, hence the extra flag.
std::optional<Data> try_half_power(std::span<const double> xs) {
  MonArgs a = mon_args(SM::Sqrt, Tol{});
  a.plus_zero = true;
  return try_f64_kernel(a, xs);
}

namespace {

// The same for arguments the kernel never declines (negative arguments of
// Sqrt and Ln have taken the complex path).
Data f64_kernel(SM op, const Tol& t, std::span<const double> xs) {
  // The callers have already dealt with what the kernel refuses, so a decline is a programming
  // error and throws instead of becoming a user's domain error.
  auto d = try_f64_kernel(mon_args(op, t), xs);
  if (!d) throw std::logic_error("the float monad kernel declined an argument it serves");
  return std::move(*d);
}

// ---- floats

double tol_floor(double x, const Tol& t) {
  // Takes the ceiling when x lies within tolerance below it. With by_smaller the tolerance is
  // relative to the smaller magnitude of x and c: 2.9999999999999996 gives 3, but -1e-20 gives -1,
  // since c is 0 and leaves no tolerance. The test x == c comes first because for an infinity x -
  // c is NaN.
  double f = std::floor(x), c = std::ceil(x);
  if (t.by_smaller) {
    double m = (std::fabs(c) < std::fabs(x) || std::isnan(std::fabs(x))) ? c : x;
    return (x == c || std::fabs(x - c) < t.ct * std::fabs(m)) ? c : f;
  }
  // An absolute shift, which loses its effect as x grows: near 1e6 doubles are about 1e-10 apart,
  // so adding 1e-14 changes nothing.
  if (t.floor_rule == FloorRule::Shift) return std::floor(x + t.ct);
  // Relative to |x| but never to less than 1, so here -1e-20 rounds up to zero for any ct of at
  // least 1e-20. For an infinity c - x is NaN, the test fails and f, the infinity itself, is
  // returned.
  return (c - x <= t.ct * std::fmax(std::fabs(x), 1.0)) ? c : f;
}

double tol_ceil(double x, const Tol& t) {
  // The mirror image of tol_floor: each rule gives -tol_floor(-x), so 3.0000000000000004 gives 3
  // under a usual tolerance. A change to one function needs the same change in the other.
  double f = std::floor(x), c = std::ceil(x);
  if (t.by_smaller) {
    double m = (std::fabs(f) < std::fabs(x) || std::isnan(std::fabs(x))) ? f : x;
    return (x == f || std::fabs(x - f) < t.ct * std::fabs(m)) ? f : c;
  }
  if (t.floor_rule == FloorRule::Shift) return std::ceil(x - t.ct);
  return (x - f <= t.ct * std::fmax(std::fabs(x), 1.0)) ? f : c;
}

double real_factorial(double x, bool j) {
  double r;
  // Whole numbers are multiplied out and never reach gamma. The poles at negative integers get a
  // signed infinity: -1 gives +infinity and -2 gives -infinity. 170! is the last factorial a
  // double can hold, so 171 and up are infinite without a loop, and 0 gives the empty product 1.
  if (std::fabs(x) < 1e17 && x == std::trunc(x)) {
    if (x < 0) {
      r = std::fmod(x, 2) != 0 ? INFINITY : -INFINITY;
    } else if (x > 170) {
      r = INFINITY;
    } else {
      r = 1;
      for (double k = 2; k <= x; ++k) r *= k;
    }
  } else {
    // Fractions, magnitudes from 1e17 up, infinities and NaN arrive here, the last two because
    // they fail the test on fabs(x).
    r = gamma(x + 1);
  }
  // With j set, the only NaN that survives is the one for an argument of -infinity, which
  // float_rule then reports as an error.
  if (j && r != r && x != -INFINITY) r = INFINITY;
  return r;
}

// The tolerant floor (fl) or ceiling of n floats as integers: the level
// kernel, else the element rule; false once one leaves 64 bits.
bool floor_ints(bool fl, const MonArgs& k, const Tol& t, const double* src, int64_t* out, size_t n) {
  // When the kernel declines, the loop below redoes the range from its first element and
  // overwrites whatever the kernel wrote.
  if (g_floor.get()(k, src, out, n)) return true;
  for (size_t i = 0; i < n; ++i) {
    double v = fl ? tol_floor(src[i], t) : tol_ceil(src[i], t);
    // Written as a negated range so that NaN fails too. Both bounds matter because converting a
    // double outside int64_t is undefined; -2^63 itself fits, 2^63 does not.
    if (!(v >= -kTwo63 && v < kTwo63)) return false;
    out[i] = static_cast<int64_t>(v);
  }
  return true;
}

// The rules on float values: a supplies shape, layout and dtype, and xs its elements as doubles in
// storage order. For integer and exact arguments xs is a widened copy, so results that would have
// been exact come out as F64.
Result<Array> float_rule(SM op, const Array& a, std::span<const double> xs, const ScalarCfg& cfg, Span span) {
  const Tol& t = cfg.tol;
  bool j = t.by_smaller;
  switch (op) {
    case SM::Conj:
      if (a.dtype() == DType::F64) return like(a, a.data);
      return like(a, Data::from_vec<double>(Vec<double>(xs.begin(), xs.end())));
    case SM::Neg:
    case SM::Sqrt:
    case SM::Exp:
    case SM::Abs:
    case SM::OneMinus:
    case SM::Inc:
    case SM::Dec:
    case SM::Double:
    case SM::Square:
    case SM::Halve:
    case SM::Pi: return like(a, f64_kernel(op, t, xs));
    case SM::Signum:
      // J's signum is tolerant and answers integers: anything closer to 0 than ct, and NaN, gives
      // 0.
      if (j) {
        double ct = t.ct;
        return like(a, map_data(xs, [ct](double x) -> int64_t {
          if (x != x || std::fabs(x) < ct) return 0;
          return x > 0 ? 1 : -1;
        }));
      }
      // Here the comparison with 0 is exact and the results stay doubles; NaN fails both tests and
      // gives 0.0.
      return like(a, map_data(xs, [](double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; }));
    case SM::Recip:
      // The zero test runs before the kernel so that the error can carry the span; it catches -0.0
      // as well.
      if (!j && par::any(xs, [](double x) { return x == 0; }))
        return fail(ErrorKind::Domain, "zero has no reciprocal", span);
      return like(a, f64_kernel(op, t, xs));
    case SM::Floor:
    case SM::Ceil: {
      bool fl = op == SM::Floor;
      MonArgs k = mon_args(op, t);
      const double* src = xs.data();
      auto [ints, ok] = par::fill_overwrite<int64_t>(xs.size(), [&](size_t first, std::span<int64_t> chunk) {
        return floor_ints(fl, k, t, src + first, chunk.data(), chunk.size());
      });
      if (ok) return like(a, Data::from_vec<int64_t>(std::move(ints)));
      // One element outside 64 bits turns the whole result into floats, as an array has one type:
      // the floors of 2.5 and 1e30 are 2.0 and 1e30, both F64.
      return like(a, map_data(xs, [&](double x) { return fl ? tol_floor(x, t) : tol_ceil(x, t); }));
    }
    case SM::Not: {
      // The match is exact, without the comparison tolerance: 0.9999999999999999 is refused, and
      // -0.0 counts as 0.
      auto bits = par::try_map(xs, [](double x) -> std::optional<uint8_t> {
        if (x == 0) return 1;
        if (x == 1) return 0;
        return std::nullopt;
      });
      if (!bits) return fail(not_error(span));
      return like(a, Data::from_vec<uint8_t>(std::move(*bits)));
    }
    case SM::Ln:
      // A list holding a zero reaches this point after the kernel declined it in scalar_monad and
      // has_negative found nothing below 0.
      if (!j && par::any(xs, [](double x) { return x == 0; }))
        return fail(ErrorKind::Domain, "zero has no logarithm", span);
      return like(a, f64_kernel(op, t, xs));
    case SM::Factorial: {
      Data d = map_data(xs, [j](double x) { return real_factorial(x, j); });
      // Errors are found in the results after the whole array is computed. J refuses only a NaN
      // that did not come from a NaN argument, so 171 gives infinity; APL refuses every result
      // that is not finite, so 171 is an error there.
      auto rs = d.as_span<double>();
      for (size_t i = 0; i < rs.size(); ++i) {
        if (j) {
          if (rs[i] != rs[i] && xs[i] == xs[i]) return fail(ErrorKind::Nan, "`! __` has no value", span);
        } else if (!std::isfinite(rs[i])) {
          return fail(ErrorKind::Domain, "this factorial has no value", span);
        }
      }
      return like(a, std::move(d));
    }
    default: return fail(ErrorKind::Internal, "a complex-only monad on the real path", span);
  }
}

// ---- integers and Booleans

// Whether the checked integer kernel serves a code.
bool int_kernel_serves(SM op) {
  switch (op) {
    case SM::Neg: case SM::Abs: case SM::OneMinus: case SM::Inc: case SM::Dec: case SM::Double: case SM::Square:
      return true;
    default: return false;
  }
}

// Integer arguments stay integers as long as every result fits. The checked kernel either serves
// the whole array or declines it, and then all elements are redone as doubles, not just the one
// that overflowed.
Result<Array> int_path(SM op, const Array& a, const ScalarCfg& cfg, Span span) {
  auto xs = a.data.as_span<int64_t>();
  switch (op) {
    case SM::Conj:
    case SM::Floor:
    case SM::Ceil: return like(a, a.data);
    case SM::Signum: return like(a, map_data(xs, [](int64_t x) -> int64_t { return (x > 0) - (x < 0); }));
    case SM::Not: {
      auto bits = par::try_map(xs, [](int64_t x) -> std::optional<uint8_t> {
        if (x == 0) return 1;
        if (x == 1) return 0;
        return std::nullopt;
      });
      if (!bits) return fail(not_error(span));
      return like(a, Data::from_vec<uint8_t>(std::move(*bits)));
    }
    default: break;
  }
  if (int_kernel_serves(op)) {
    MonArgs k = mon_args(op, cfg.tol);
    auto fn = g_i64.get();
    const int64_t* src = xs.data();
    auto [v, ok] = par::fill_overwrite<int64_t>(xs.size(), [&](size_t first, std::span<int64_t> chunk) {
      return fn(k, src + first, chunk.data(), chunk.size());
    });
    if (ok) return like(a, Data::from_vec<int64_t>(std::move(v)));
  }
  // Holds the widened values when a conversion is needed, so it must outlive fs, which may point
  // into it.
  Vec<double> s;
  auto fs = borrow_f64(a.data, s);
  // Widened past 64 bits; the negation of an integer zero has no sign.
  if (op == SM::Neg) return like(a, map_data(fs, [](double x) { return 0.0 - x; }));
  // Both the codes without an integer form, such as Exp and Recip, and the overflowed ones end
  // here: Inc of 9223372036854775807 becomes 9223372036854775808.0.
  return float_rule(op, a, fs, cfg, span);
}

Result<Array> bool_path(SM op, const Array& a, const ScalarCfg& cfg, Span span) {
  auto bs = a.data.as_span<uint8_t>();
  switch (op) {
    // These are the identity on 0 and 1, so the argument's own data serves as the result and stays
    // Bool.
    case SM::Conj: case SM::Signum: case SM::Sqrt: case SM::Abs: case SM::Floor: case SM::Ceil: case SM::Square:
      return like(a, a.data);
    // Neg, Inc, Dec and Double leave the range 0 to 1 (-1 and 2 occur), so they widen to I64; Not
    // and OneMinus stay within it and keep Bool.
    case SM::Neg: return like(a, map_data(bs, [](uint8_t b) -> int64_t { return -int64_t{b}; }));
    case SM::Not:
    case SM::OneMinus: return like(a, map_data(bs, [](uint8_t b) -> uint8_t { return 1 - b; }));
    case SM::Inc: return like(a, map_data(bs, [](uint8_t b) -> int64_t { return int64_t{b} + 1; }));
    case SM::Dec: return like(a, map_data(bs, [](uint8_t b) -> int64_t { return int64_t{b} - 1; }));
    case SM::Double: return like(a, map_data(bs, [](uint8_t b) -> int64_t { return 2 * int64_t{b}; }));
    case SM::Factorial: return like(a, map_data(bs, [](uint8_t) -> uint8_t { return 1; }));
    default: {
      Vec<double> s;
      return float_rule(op, a, borrow_f64(a.data, s), cfg, span);
    }
  }
}

Result<Array> typed_path(SM op, const Array& a, const ScalarCfg& cfg, Span span) {
  switch (a.dtype()) {
    case DType::Bool: return bool_path(op, a, cfg, span);
    case DType::I64: return int_path(op, a, cfg, span);
    case DType::F64: return float_rule(op, a, a.data.as_span<double>(), cfg, span);
    case DType::Ext:
    case DType::Rat: {
      Vec<double> s;
      auto xs = borrow_f64(a.data, s);
      if (op == SM::Not) {
        // exact 0 and 1 are accepted like the integers
        auto bits = par::try_map(xs, [](double x) -> std::optional<uint8_t> {
          if (x == 0) return 1;
          if (x == 1) return 0;
          return std::nullopt;
        });
        if (!bits) return fail(not_error(span));
        return like(a, Data::from_vec<uint8_t>(std::move(*bits)));
      }
      return float_rule(op, a, xs, cfg, span);
    }
    default:
      // Not reports the need for 0 or 1 even for a non-numeric argument; the other codes report
      // the type.
      if (op == SM::Not) return fail(not_error(span));
      return fail(wrong_type(a.dtype(), span));
  }
}

// ---- complex

Complex cx_signum(Complex z, const Tol& t) {
  // The unit value in z's direction: 3j4 gives 0.6j0.8. Infinite parts are settled before the
  // division, which would give NaN: one infinite part points along its axis, and two have no
  // definite direction and give NaN, which complex_path reports under J's rules.
  double r = cx_magnitude(z);
  if (t.by_smaller && r < t.ct) return {};
  if (std::isinf(z.re)) {
    if (std::isinf(z.im)) return {NAN, NAN};
    return {std::copysign(1.0, z.re), 0.0};
  }
  if (std::isinf(z.im)) return {0.0, std::copysign(1.0, z.im)};
  if (r != r) return z;
  if (r == 0) return {};
  return {z.re / r, z.im / r};
}

Complex angle_factor(double e, double t) {
  // e times (cos t, sin t). A zero cosine or sine gives a plain 0 without multiplying, since an
  // infinite e times 0 would be NaN.
  double c = std::cos(t), s = std::sin(t);
  return {c == 0 ? 0.0 : e * c, s == 0 ? 0.0 : e * s};
}

Complex cx_elem_monad(SM op, Complex z, const Tol& t) {
  switch (op) {
    case SM::Conj: return complex::conj(z);
    case SM::Neg: return complex::neg(z);
    case SM::Signum: return cx_signum(z, t);
    case SM::Recip: return complex::recip(z);
    case SM::Sqrt: return complex::sqrt(z);
    case SM::Exp: return complex::exp(z);
    case SM::Floor: return complex::floor(z, t);
    // The ceiling is the negated floor of the negated value, so it inherits the tolerance rule of
    // complex::floor.
    case SM::Ceil: return complex::neg(complex::floor(complex::neg(z), t));
    // Subtracting from 0 instead of negating keeps an imaginary part of 0 from becoming -0.0,
    // which would matter later to functions with a branch cut.
    case SM::OneMinus: return {1 - z.re, 0 - z.im};
    case SM::Inc: return {z.re + 1, z.im + 0};
    case SM::Dec: return {z.re - 1, z.im};
    case SM::Double: return {z.re + z.re, z.im + z.im};
    case SM::Halve: return {z.re * 0.5, z.im * 0.5};
    case SM::Square: return {z.re * z.re - z.im * z.im, 2 * cxrule::gmul(z.re, z.im)};
    case SM::Ln: return complex::ln(z);
    case SM::Pi: return {z.re * kPi, z.im * kPi};
    case SM::Factorial: return complex::factorial(z);
    case SM::Imaginary: return {0 - z.im, z.re};
    // e^(iz), whose magnitude is e^(-im) and whose angle is re: z = 0 gives 1. A magnitude of at
    // most the smallest positive double gives exactly 0, while NaN fails the test and is carried
    // on.
    case SM::Polar: {
      double r = std::exp(-z.im);
      if (r <= kTiny) return {};
      return angle_factor(r, z.re);
    }
    default: return z;
  }
}

// The codes for which complex_path, under J's rules, turns a NaN made from an infinite argument
// into an error. For the others such a NaN stays in the result.
bool nan_checked(SM op) {
  switch (op) {
    case SM::Conj: case SM::Neg: case SM::Signum: case SM::Recip: case SM::OneMinus: case SM::Inc: case SM::Dec:
    case SM::Double: case SM::Halve: case SM::Square: return true;
    default: return false;
  }
}

// Also takes real arrays, widened to complex, when a code needs it: Sqrt and Ln with a negative
// element, Imaginary and Polar. Limits on the arguments are checked before any value is computed,
// and NaN results after.
Result<Array> complex_path(SM op, const Array& a, const ScalarCfg& cfg, Span span) {
  Vec<Complex> scratch;
  auto zs = borrow_cx(a.data, scratch);
  // An empty view of a non-empty array means that the elements have no complex form.
  if (a.data.len() > 0 && zs.empty()) return fail(wrong_type(a.dtype(), span));
  const Tol& t = cfg.tol;
  if (op == SM::Not) return fail(not_error(span));
  // Handled apart from the element function because the result is real and its array holds
  // doubles.
  if (op == SM::Abs) {
    auto run = g_cx_abs.get();
    auto [out, ok] = par::fill_overwrite<double>(zs.size(), [&](size_t first, std::span<double> chunk) {
      run(zs.data() + first, chunk.data(), chunk.size());
    });
    (void)ok;
    return like(a, Data::from_vec<double>(std::move(out)));
  }
  for (const Complex& z : zs) {
    if (op == SM::Exp) {
      double e = std::exp(z.re);
      // The angle is checked only where it can affect the result; once the magnitude has vanished
      // it does not matter. A NaN magnitude still goes through the check.
      if (e > kTiny || e != e) RR_CHECK(turns(span, z.im));
    } else if (op == SM::Polar) {
      double e = std::exp(-z.im);
      if (e > kTiny || e != e) RR_CHECK(turns(span, z.re));
    } else if (op == SM::Factorial) {
      if (std::isinf(z.im) && z.re != -INFINITY)
        return fail(ErrorKind::Limit, "this factorial runs past every value there is", span);
    }
  }
  Data d = map_data(zs, [op, t](const Complex& z) { return cx_elem_monad(op, z, t); });
  if (t.by_smaller && nan_checked(op)) {
    auto rs = d.as_span<Complex>();
    for (size_t i = 0; i < rs.size(); ++i) {
      const Complex& z = zs[i];
      bool nan_in = z.re != z.re || z.im != z.im;
      bool inf_in = std::isinf(z.re) || std::isinf(z.im);
      // Blames only a NaN that the operation itself made from an infinity: the square of an
      // infinity in both parts has infinity minus infinity as its real part. A NaN already in the
      // argument passes through.
      if (!nan_in && inf_in && (rs[i].re != rs[i].re || rs[i].im != rs[i].im))
        return fail(ErrorKind::Nan,
                    "`" + std::string(monad_spelling(op)) + " " + j_number(z.re) + "j" + j_number(z.im) +
                        "` has no value",
                    span);
    }
  }
  return like(a, std::move(d));
}

bool has_negative(SM op, const Array& a) {
  (void)op;
  switch (a.dtype()) {
    case DType::I64: return par::any(a.data.as_span<int64_t>(), [](int64_t x) { return x < 0; });
    case DType::Ext: return par::any(a.data.as_span<BigInt>(), [](const BigInt& x) { return x.sign() < 0; });
    // The numerator alone carries the sign, which relies on denominators being positive.
    case DType::Rat: return par::any(a.data.as_span<Rat>(), [](const Rat& x) { return x.num.sign() < 0; });
    case DType::F64: {
      auto xs = a.data.as_span<double>();
      // A lone NaN counts as negative and so takes the complex path, whereas a NaN within a longer
      // list does not send the list there. Negative zero is not negative.
      if (xs.size() == 1) return xs[0] < 0 || xs[0] != xs[0];
      return par::any(xs, [](double x) { return x < 0; });
    }
    default: return false;
  }
}

bool factorial_too_large(const Array& a) {
  BigInt limit(static_cast<int64_t>(200000));
  if (a.dtype() == DType::Ext)
    return par::any(a.data.as_span<BigInt>(), [&](const BigInt& x) { return x > limit; });
  return par::any(a.data.as_span<Rat>(), [&](const Rat& r) {
    // A rational that does not convert to an integer is never too large here, whatever its size.
    auto v = r.to_int();
    return v && *v > limit;
  });
}

}  // namespace

// One value by the same route as a list, so that atoms and arrays round alike. The field i holds
// the answer only when is_int is set; for NaN or a value outside 64 bits the answer is in d.
FloorAtom floor_atom(bool floor, double x, const Tol& t) {
  FloorAtom r;
  r.is_int = floor_ints(floor, mon_args(floor ? SM::Floor : SM::Ceil, t), t, &x, &r.i, 1);
  if (!r.is_int) r.d = floor ? tol_floor(x, t) : tol_ceil(x, t);
  return r;
}

Result<Array> scalar_monad(ScalarMonad op, const Array& y0, const ScalarCfg& cfg, Span span) {
  Array y = y0.is_sparse() ? y0.densified() : y0;
  if (y.extra) y.extra.reset();
  DType t = y.dtype();
  // Comes before the tests for emptiness, so that an empty boxed array stays boxed instead of
  // being recast as Bool.
  if (cfg.apl && t == DType::Box) return pervade_monad(op, y, cfg, span);
  size_t n = y.data.len();
  // J raises no error on an empty argument, even one of a type the code would refuse. Floor, Ceil
  // and Not are left to the ordinary paths.
  if (!cfg.apl && y.count() == 0 && op != SM::Floor && op != SM::Ceil && op != SM::Not)
    return Array::make(y.shape, Data::empty(empty_type(op, t)));
  // The recursion is one step deep, because Bool is numeric.
  if (y.count() == 0 && !is_numeric(t)) return scalar_monad(op, Array::make(y.shape, Data::empty(DType::Bool)), cfg, span);
  if (t == DType::Complex) {
    if (op == SM::Factorial && n > 0) {
      if (auto r = as_real(y)) return scalar_monad(op, *r, cfg, span);
    }
    return complex_path(op, y, cfg, span);
  }
  if ((op == SM::Sqrt || op == SM::Ln) && (t == DType::F64 || t == DType::I64) && n > 1) {
    // The negative test and the values in one pass: a negative element sends
    // the whole argument to the complex path. Under APL's rules a zero
    // declines Ln too, and the tests below tell which it was.
    const MonArgs a = mon_args(op, cfg.tol);
    auto d = t == DType::F64 ? try_f64_kernel(a, y.data.as_span<double>())
                             : try_f64_kernel(a, y.data.as_span<int64_t>());
    if (d) return like(y, std::move(*d));
    // Except for Ln under APL's rules, a decline can only mean a negative element. There it may
    // also mean a zero, so control falls through: a negative goes to the complex path below, and a
    // zero to the domain error in float_rule.
    if (op == SM::Sqrt || cfg.tol.by_smaller) return complex_path(op, y, cfg, span);
  }
  if ((op == SM::Sqrt || op == SM::Ln) && has_negative(op, y)) return complex_path(op, y, cfg, span);
  if (op == SM::Imaginary || op == SM::Polar) {
    if (is_numeric(t)) return complex_path(op, y, cfg, span);
    return typed_path(op, y, cfg, span);
  }
  if (t == DType::Ext || t == DType::Rat) {
    // Has to precede exact_monad, which would otherwise start building the huge number.
    if (op == SM::Factorial && factorial_too_large(y))
      return fail(ErrorKind::Domain, "the factorial of a whole number this large will not fit in memory", span);
    if (auto r = exact_monad(op, y)) return std::move(*r);
  }
  return typed_path(op, y, cfg, span);
}

Result<Array> pervade_monad(ScalarMonad op, const Array& y, const ScalarCfg& cfg, Span span) {
  // A job either visits an array or, with build set, gathers `count` finished results from
  // slots[first] on into one array of shape `frame`. In both cases the result goes to slots[slot].
  struct Job {
    bool build = false;
    Array a;
    Shape frame;
    size_t first = 0, count = 0, slot = 0;
  };
  // Slot 0 receives the final result. Jobs refer to slots by index because the resize below can
  // move them.
  std::vector<std::optional<Array>> slots(1);
  std::vector<Job> stack;
  stack.push_back(Job{false, y, Shape(), 0, 0, 0});
  while (!stack.empty()) {
    Job job = std::move(stack.back());
    stack.pop_back();
    if (job.build) {
      std::vector<Array> parts;
      parts.reserve(job.count);
      // Each slot is read by exactly one build job, so its array can be moved out.
      for (size_t i = 0; i < job.count; ++i) parts.push_back(std::move(*slots[job.first + i]));
      RR_TRY(Array r, frame_pervaded(std::move(parts), job.frame, span));
      slots[job.slot] = std::move(r);
      continue;
    }
    if (job.a.dtype() != DType::Box) {
      RR_TRY(Array r, scalar_monad(op, job.a, cfg, span));
      slots[job.slot] = std::move(r);
      continue;
    }
    size_t n = job.a.count();
    if (n == 0) {
      slots[job.slot] = Array::make(job.a.shape, Data::empty(DType::Box));
      continue;
    }
    Array a = job.a.to_row_major();
    size_t first = slots.size();
    slots.resize(first + n);
    // Pushed before its items, so the stack returns it only after they and everything nested in
    // them are done. For a box of two simple items, slots grows from 1 to 3, and this job joins
    // slots 1 and 2 into slot 0.
    stack.push_back(Job{true, Array(), a.shape, first, n, job.slot});
    auto items = a.data.as_span<Array>();
    // The last item pushed is taken first, so items are evaluated from the end, and when several
    // would fail the error of the last one is reported.
    for (size_t m = 0; m < n; ++m) stack.push_back(Job{false, items[m].to_row_major(), Shape(), 0, 0, first + m});
  }
  return std::move(*slots[0]);
}

Result<Array> complex_parts(const Array& y, bool polar, Span span) {
  auto zs = y.to_complex_vec();
  if (!zs) return fail(wrong_type(y.dtype(), span));
  // Only the first element is used, and an empty array counts as 0.
  Complex z = zs->empty() ? Complex{} : (*zs)[0];
  if (polar) {
    // With one infinite part the angle is still defined, as atan2 of a finite number and an
    // infinity; with two infinite parts or a NaN it is refused.
    if (z.re != z.re || z.im != z.im || (std::isinf(z.re) && std::isinf(z.im)))
      return fail(ErrorKind::Nan, "this value has no angle to report", span);
    double len = cx_magnitude(z);
    // Zero is given the angle 0 explicitly, because atan2(0.0, -0.0) is pi.
    double ang = (z.re == 0 && z.im == 0) ? 0.0 : std::atan2(z.im, z.re);
    return Array::from_f64(Vec<double>{len, ang});
  }
  if (zs->empty()) return Array::from_f64(Vec<double>{0.0, 0.0});
  Array r = y.to_row_major();
  // Real types are read from the array again and not from z, so the result keeps their type and
  // exact value: an integer above 2^53 would lose digits as a double. The second part is a zero of
  // the same type.
  switch (y.dtype()) {
    case DType::Bool: return Array::from_vec<uint8_t>(Vec<uint8_t>{r.elems<uint8_t>()[0], 0});
    case DType::I64: return Array::from_vec<int64_t>(Vec<int64_t>{r.elems<int64_t>()[0], 0});
    case DType::Ext: return Array::from_vec<BigInt>(Vec<BigInt>{r.elems<BigInt>()[0], BigInt()});
    case DType::Rat: return Array::from_vec<Rat>(Vec<Rat>{r.elems<Rat>()[0], Rat()});
    default: return Array::from_f64(Vec<double>{z.re, z.im});
  }
}

}  // namespace rarare::verb
