// Drivers of the element kernels: the integer, float and complex drivers
// with their level gate and dispatch, the checked float element function
// and the NaN error, the checked complex element function, the Boolean
// logic driver, and the gcd route (Boolean pairs by that driver) with its
// element functions.
#include "verb/scalar/drivers.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "par/fill.h"
#include "par/simd.h"
#include "verb/core/env.h"
#include "verb/scalar/exact.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

// Runs the scalar dyads over whole arguments. A driver describes both sides in a KArgs, a run
// function picks the portable loop or the dispatched kernel, and most drivers let par split the
// output into chunks. Kernels fall back on f64_elem and cx_elem for single pairs; a failure puts
// its error in a KSlot and returns false, and try_fill keeps the one from the lowest chunk.
// Integer kernels have no slot: their false makes the caller give up the integer result. KArgs
// holds bare pointers, so the data behind it must outlive the run.
struct KSlot {
  std::optional<Error> err;
};

namespace {

using SD = ScalarDyad;
using i128 = __int128;

constexpr double kPi = 3.141592653589793;

// Types without a lane fall to F64 here, whereas elems_of reads them as Complex. Both are
// therefore meant for Bool, I64, F64 and Complex only, and the drivers convert other types before
// make_args.
Lane lane_of(DType t) {
  switch (t) {
    case DType::Bool: return Lane::Bool;
    case DType::I64: return Lane::I64;
    case DType::Complex: return Lane::Cx;
    default: return Lane::F64;
  }
}

// The element pointer of a side already in its lane's type.
const void* elems_of(const Data& d) {
  switch (d.dtype()) {
    case DType::Bool: return d.as_span<uint8_t>().data();
    case DType::I64: return d.as_span<int64_t>().data();
    case DType::F64: return d.as_span<double>().data();
    default: return d.as_span<Complex>().data();
  }
}

using F64Entry = bool (*)(const KArgs&, size_t, double*, size_t, KSlot*);
using I64Entry = bool (*)(const KArgs&, size_t, int64_t*, size_t);
using CxEntry = bool (*)(const KArgs&, size_t, Complex*, size_t, KSlot*);
constexpr simd::Entries<F64Entry> kF64 = RR_LEVEL_ENTRIES(rarare::verb, dyad_f64_chunk);
// The integer entries take no slot, so a false from them carries no reason.
constexpr simd::Entries<I64Entry> kI64 = RR_LEVEL_ENTRIES(rarare::verb, dyad_i64_chunk);
constexpr simd::Entries<CxEntry> kCx = RR_LEVEL_ENTRIES(rarare::verb, dyad_cx_chunk);
constinit simd::Resolved<decltype(&portable::bool_logic_chunk)> g_logic{RR_LEVEL_ENTRIES(rarare::verb, bool_logic_chunk)};

// The level gate: below 16 elements the portable loops run without reading
// the level.
bool run_f64(const KArgs& a, size_t first, double* out, size_t n, KSlot* slot) {
  if (!a.gate) return portable::dyad_f64_chunk(a, first, out, n, slot);
  return simd::dispatch<simd::Family::DyadF64>(kF64, a, first, out, n, slot);
}
bool run_i64(const KArgs& a, size_t first, int64_t* out, size_t n) {
  if (!a.gate) return portable::dyad_i64_chunk(a, first, out, n);
  return simd::dispatch<simd::Family::DyadI64>(kI64, a, first, out, n);
}
bool run_cx(const KArgs& a, size_t first, Complex* out, size_t n, KSlot* slot) {
  if (!a.gate) return portable::dyad_cx_chunk(a, first, out, n, slot);
  return simd::dispatch<simd::Family::DyadCx>(kCx, a, first, out, n, slot);
}

// A fill whose chunks may fail with an error: the error at the lowest
// failing output position wins, so the answer does not depend on how the
// output was split. Chunks that start after a known failure are skipped.
template <class T, class Run>
Result<Data> try_fill(size_t n, const KArgs& a, Run run, size_t serial) {
  // Holds the start of the lowest failed chunk so far. It is only a hint for skipping work, which
  // is why relaxed order is enough; err_pos, guarded by the mutex, decides which error wins.
  std::atomic<size_t> fail_at{SIZE_MAX};
  std::mutex m;
  std::optional<Error> first_err;
  size_t err_pos = SIZE_MAX;
  auto [out, ok] = par::fill_overwrite_from<T>(n, serial, [&](size_t first, std::span<T> chunk) {
    // Only later chunks are skipped. After a failure at 4096, the chunk at 8192 can stop, but the
    // one at 0 must still run because it may hold an earlier error.
    if (first > fail_at.load(std::memory_order_relaxed)) return false;
    KSlot slot;
    if (run(a, first, chunk.data(), chunk.size(), &slot)) return true;
    std::lock_guard<std::mutex> g(m);
    // Chunks finish in no fixed order, so a later arrival replaces the stored error when it starts
    // lower.
    if (first < err_pos) {
      err_pos = first;
      first_err = std::move(slot.err);
      fail_at.store(first, std::memory_order_relaxed);
    }
    return false;
  });
  // A chunk is skipped only after another has stored its error, so first_err is set whenever ok is
  // false.
  if (!ok) return fail(std::move(*first_err));
  return Data::from_vec<T>(std::move(out));
}

// Only the left side has a start offset; the right one begins at 0. Each element serves rep
// consecutive outputs, as int_lcm_gcd_data spells out: with xstart 3 and xrep 2, output 5 reads
// x[3 + 5 / 2], which is x[5]. The lengths go along for the bounds checks.
KArgs make_args(SD op, const Data& x, size_t xstart, size_t xrep, const Data& y, size_t yrep, size_t n,
                const Tol& tol, Span span) {
  KArgs a;
  a.op = op;
  a.lt = lane_of(x.dtype());
  a.rt = lane_of(y.dtype());
  a.x = KSide{elems_of(x), xstart, xrep, x.len()};
  a.y = KSide{elems_of(y), 0, yrep, y.len()};
  a.tol = tol;
  a.span = span;
  a.gate = n > 15;
  return a;
}

// The output size from which the kernels store past the cache: with its
// arguments such an output outgrows the last-level cache of one core
// complex (the system's figure counts every complex of the package).
constexpr size_t kStreamFrom = size_t{8} << 20;

// The final rule: a NaN made from two non-NaN operands is the NaN error
// under J's rules and a value under APL's.
Result<double> final_rule(SD op, const Tol& tol, Span span, double x, double y, double v) {
  // Infinity minus infinity is an error here under J's rules, while NaN plus 1 passes through as
  // NaN because an operand already was one.
  if (v != v && x == x && y == y && tol.by_smaller) return fail(nan_error(op, span, x, y));
  return v;
}

Error domain(const char* msg, Span span) { return Error(ErrorKind::Domain, msg, span); }

// The kind is Internal, not Domain: a pair whose answer is complex should have been sent to the
// complex driver.
Error off_reals() { return Error(ErrorKind::Internal, "a circle function left the reals on the real path"); }

Result<double> circle(const Tol& tol, Span span, double x, double y) {
  // Testing for a finite whole number first, and the range next, makes the cast to int below well
  // defined. A NaN selector fails here too.
  if (!std::isfinite(x) || x != std::trunc(x)) return fail(domain("the circle function needs an integer left argument", span));
  if (x < -12 || x > 12) return fail(domain("the circle functions run from _12 to 12", span));
  int k = static_cast<int>(x);
  double ay = std::fabs(y);
  double v = 0;
  switch (k) {
    case 0:
      if (ay > 1) return fail(off_reals());
      v = std::sqrt(std::fmax(1 - y * y, 0.0));
      break;
    case 1:
    case 2:
    case 3: {
      RR_CHECK(turns(span, y));
      v = k == 1 ? std::sin(y) : k == 2 ? std::cos(y) : std::tan(y);
      break;
    }
    case 4: v = std::sqrt(y * y + 1); break;
    case 5: v = std::sinh(y); break;
    case 6: v = std::cosh(y); break;
    case 7: v = std::tanh(y); break;
    // On a real value the complex parts are simple: the real part and the conjugate are y itself,
    // the magnitude is |y|, the imaginary part 0, and the angle pi for a negative value and 0
    // otherwise.
    case 9:
    case -9:
    case -10: v = y; break;
    case 10:
      if (y != y) return fail(ErrorKind::Nan, "this value has no such part to report", span);
      v = ay;
      break;
    case 11: v = 0; break;
    case 12:
      if (y != y) return fail(ErrorKind::Nan, "this value has no angle to report", span);
      v = y < 0 ? kPi : 0.0;
      break;
    case -1:
    case -2:
      if (ay > 1) return fail(off_reals());
      v = k == -1 ? std::asin(y) : std::acos(y);
      break;
    case -3: v = std::atan(y); break;
    case -4:
      if (ay < 1) return fail(off_reals());
      // The root takes the sign of y, so -2 gives minus the square root of 3. NaN is passed on
      // explicitly because fmax(NaN, 0) is 0 and would hide it.
      v = y != y ? y : (y < 0 ? -1.0 : 1.0) * std::sqrt(std::fmax(y * y - 1, 0.0));
      break;
    case -5: {
      double t = ay;
      // The inverse hyperbolic sine, worked on |y| with the sign put back last. The form never
      // squares t, so a large t does not overflow, and log1p keeps the digits of a small one. For
      // t = 0.75 the divisor is 5/3 + 4/3 = 3, and log1p(0.75 + 0.25) is ln 2.
      v = std::copysign(std::log1p(t + t / (std::hypot(1.0, 1 / t) + 1 / t)), y);
      break;
    }
    case -6:
      if (y < 1) return fail(off_reals());
      // Two separate roots replace the root of y * y - 1, whose square would overflow for a y such
      // as 1e200.
      v = std::log(y + std::sqrt(y - 1) * std::sqrt(y + 1));
      break;
    case -7:
      if (ay > 1) return fail(off_reals());
      // For y = 0.5 this is half of log1p(2), that is half of ln 3. At 1 and -1 it reaches plus
      // and minus infinity, which the check after the switch handles.
      v = 0.5 * std::log1p(2 * y / (1 - y));
      break;
    default: return fail(off_reals());  // 8, -8, -11, -12
  }
  // Under APL's rules a finite argument must give a finite value, so the inverse hyperbolic
  // tangent of 1 and an overflowing cosh are errors. Under J's rules the infinity is returned.
  if (!std::isfinite(v) && std::isfinite(y) && !tol.by_smaller)
    return fail(domain("this circle function has no value", span));
  return final_rule(SD::Circle, tol, span, x, y, v);
}

// Computes y - x * floor(y / x) with a tolerant floor. The two rule sets measure closeness
// differently, so each has its own branch, and the infinite and zero cases are settled before
// either divides.
Result<double> residue(const Tol& tol, Span span, double x, double y) {
  bool j = tol.by_smaller;
  if (j && std::isinf(y) && x != 0) return fail(nan_error(SD::Residue, span, x, y));
  if (j && std::isinf(y)) return y;
  // An infinite modulus leaves zero and values of its own sign alone; a value of the other sign
  // becomes the modulus.
  if (std::isinf(x)) {
    if (y == 0 || (x > 0 && y > 0) || (x < 0 && y < 0)) return y;
    return x;
  }
  if (x == 0) return y;
  double ct = tol.ct;
  if (j) {
    double q = y / x, c = std::ceil(q);
    // The ceiling is tried first and given up for the floor only when it is not tolerantly equal
    // to q. With x = 0.1, y = 0.3 and a tolerance of 1e-13, q is just under 3; the ceiling 3 is
    // kept, and the tiny difference left over is answered as 0. A plain floor would take 2 and
    // leave about 0.1.
    if (q != c) {
      double fq = std::fabs(q), fc = std::fabs(c);
      double m = std::isnan(fq) ? fc : (fq < fc ? fq : fc);
      if (!(ct * m > std::fabs(q - c))) c = std::floor(q);
    }
    double p = c * x;
    if (y == p) return 0.0;
    double d = y - p;
    double fp = std::fabs(p), fy = std::fabs(y);
    double m = std::isnan(fy) ? fp : (fp < fy ? fp : fy);
    if (ct * m > std::fabs(d)) return 0.0;
    return final_rule(SD::Residue, tol, span, x, y, d);
  }
  double q = y / x, c = std::ceil(q);
  double fq = std::fabs(q), fc = std::fabs(c);
  double m = std::isnan(fq) ? fc : (fq > fc ? fq : fc);
  // Here the gap may be within ct itself or within ct times the larger magnitude, so quotients
  // below 1 in size get an absolute tolerance.
  if (!(ct >= c - q || ct * m > c - q)) c = std::floor(q);
  double r = y - c * x;
  if (ct * std::fabs(x) > std::fabs(r)) return 0.0;
  double v = r;
  // A ceiling accepted by tolerance can leave a remainder with the wrong sign. For x = 1, y =
  // 999999.99999999 and a tolerance of 1e-13, c is 1000000 and r about -1e-8; adding x gives about
  // 0.99999999.
  if (r != 0 && ((r < 0) != (x < 0))) v = r + x;
  return final_rule(SD::Residue, tol, span, x, y, v);
}

// ---- gcd and lcm

using gcdrule::fits64;
using gcdrule::gcd128;
using gcdrule::int_lcm_gcd;

// The 128-bit fill over two integer vectors; the answer typed by the rules.
Data int_lcm_gcd_data(SD op, bool tolerant, std::span<const int64_t> xs, size_t xstart, size_t xrep,
                      std::span<const int64_t> ys, size_t yrep, size_t n, bool both_bool) {
  // Every value is computed in 128 bits first, and each chunk reports whether all of its values
  // fit in 64.
  auto [out, ok] = par::fill<i128>(n, [&](size_t c, std::span<i128> chunk) {
    bool fit = true;
    for (size_t i = 0; i < chunk.size(); ++i) {
      size_t k = c + i;
      i128 v = int_lcm_gcd(op, tolerant, xs[xstart + k / xrep], ys[k / yrep]);
      chunk[i] = v;
      fit &= fits64(v);
    }
    return fit;
  });
  if (ok && both_bool) {
    Vec<uint8_t> b = make_vec<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(out[i]);
    return Data::from_vec<uint8_t>(std::move(b));
  }
  if (ok) {
    Vec<int64_t> v = make_vec<int64_t>(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int64_t>(out[i]);
    return Data::from_vec<int64_t>(std::move(v));
  }
  // A single value too large for 64 bits turns the whole output into doubles: the least common
  // multiple of 2^62 and 3 is 3 * 2^62, which does not fit.
  Vec<double> f = make_vec<double>(n);
  for (size_t i = 0; i < n; ++i) f[i] = static_cast<double>(out[i]);
  return Data::from_vec<double>(std::move(f));
}

// The integer nearest x (half away from zero) when x tolerantly is one.
double tolerant_int(double x, const Tol& tol) {
  double nr = std::round(x);
  // Whole numbers and infinities leave here. A NaN fails this test and the last comparison, and so
  // comes back unchanged.
  if (x == nr) return x;
  double fx = std::fabs(x), fn = std::fabs(nr);
  double s = std::isnan(fx) ? fn : (tol.by_smaller ? (fn < fx ? fn : fx) : (fn > fx ? fn : fx));
  return std::fabs(x - nr) < tol.ct * s ? nr : x;
}

// The tolerance is relative to the smaller magnitude under J's rules and to the larger one
// otherwise. With a tolerance below 1, zero is therefore close only to itself.
bool tol_close(double a, double b, const Tol& tol) {
  if (a == b) return true;
  double fa = std::fabs(a), fb = std::fabs(b);
  double s = std::isnan(fa) ? fb : (tol.by_smaller ? (fa < fb ? fa : fb) : (fa > fb ? fa : fb));
  return std::fabs(a - b) < tol.ct * s;
}

// From the second entry on, the exponents double: 1, 2, 4, 8, 16. That lets scale10 build any
// exponent in few steps, 21 being 16 + 4 + 1.
const i128 kPow10[] = {1, 10, 100, 10000, 100000000, 10000000000000000LL};

// m * 10^e in 128 bits; false on overflow.
bool scale10(i128& m, int e) {
  // 10^32 is made as a product because it is too large for an integer literal.
  i128 p32 = i128(10000000000000000LL) * i128(10000000000000000LL);
  while (e > 0) {
    i128 f;
    int step;
    if (e >= 32) { f = p32; step = 32; }
    else if (e >= 16) { f = kPow10[5]; step = 16; }
    else if (e >= 8) { f = kPow10[4]; step = 8; }
    else if (e >= 4) { f = kPow10[3]; step = 4; }
    else if (e >= 2) { f = kPow10[2]; step = 2; }
    else { f = kPow10[1]; step = 1; }
    // On overflow m is left holding the wrapped product, so a caller must discard it when the
    // answer is false.
    if (__builtin_mul_overflow(m, f, &m)) return false;
    e -= step;
  }
  return true;
}

std::string i128_text(i128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  // Negating in the unsigned type also works for the most negative value, whose magnitude does not
  // fit in i128.
  unsigned __int128 u = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string s;
  while (u) {
    s.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  // The digits were produced lowest first, so the sign goes last and the whole string is reversed.
  if (neg) s.push_back('-');
  return std::string(s.rbegin(), s.rend());
}

// Takes the divisor of the decimal numbers as they print, not of their binary values. For 0.6 and
// 0.15 the parts are 6 with k = 1 and 15 with k = 2; brought to k = 2 they are 60 and 15, whose
// divisor 15 reads back as 0.15. Gives none when the digits do not fit, and float_lcm_gcd then
// uses euclid_f64.
std::optional<double> decimal_gcd(double x, double y) {
  DecimalParts a = decimal_parts(x), b = decimal_parts(y);
  if (!a.ok || !b.ok) return std::nullopt;
  int k = a.k > b.k ? a.k : b.k;
  if (!scale10(a.m, k - a.k) || !scale10(b.m, k - b.k)) return std::nullopt;
  i128 g = gcd128(a.m, b.m);
  // Parsing the exact decimal text rounds once to the nearest double; converting g and dividing by
  // a power of ten could round more than once.
  std::string text = i128_text(g) + "e-" + std::to_string(k);
  double v;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// Euclid's algorithm on magnitudes, for pairs that decimal_gcd cannot take. 6 and 4 leave 2, then
// 4 and 2 leave 0, and the answer is 2.
double euclid_f64(double x, double y, const Tol& tol) {
  double h = std::fabs(x), g = std::fabs(y);
  double big = std::fabs(x) > std::fabs(y) ? std::fabs(x) : std::fabs(y);
  // The absolute cutoff is scaled by the larger operand and fixed for the whole run, so rounding
  // noise in later, smaller remainders still counts as zero.
  double hh = tol.ct * big;
  for (int step = 0; step < 1000; ++step) {
    if (g == 0) return h;
    if (h == 0) return g;
    double t = h / g, u = std::floor(t);
    // A quotient just under a whole number is taken up to it. The remainder may then be slightly
    // negative, which the cutoff below turns into 0.
    if (tol_close(t, u + 1, tol)) u = u + 1;
    h = h - g * u;
    // With u = 0 the step has only found h smaller than g and is about to swap them, so h is still
    // an operand and must not be dropped as noise.
    if (u > 0 && (hh >= h || tol_close(h, g, tol))) h = 0;
    std::swap(h, g);
  }
  return h;
}

// One float pair: the value, or none for a non-finite argument.
std::optional<double> float_lcm_gcd(SD op, bool tolerant, const Tol& tol, double x, double y) {
  if (tolerant) {
    x = tolerant_int(x, tol);
    y = tolerant_int(y, tol);
    double fx = std::fabs(x), fy = std::fabs(y);
    // An operand negligible beside the other counts as zero. With a tolerance of 1e-13, 1e-5
    // beside 1e10 is dropped, since the cutoff there is 1e-3.
    if (x != 0 && fy * tol.ct >= fx) x = 0;
    if (y != 0 && fy <= fx * tol.ct) y = 0;
  }
  bool nan = x != x || y != y;
  // The order of these tests sets the answers: a divisor with a NaN is NaN even beside an
  // infinity, a multiple with a zero is 0 even beside a NaN, and a multiple with any other NaN has
  // no value.
  if (op == SD::Gcd && nan) return NAN;
  if (std::isinf(x) || std::isinf(y)) return std::nullopt;
  if (op == SD::Lcm && (x == 0 || y == 0)) return 0.0;
  if (nan) return std::nullopt;
  double g;
  if (auto d = decimal_gcd(x, y)) g = *d;
  else g = euclid_f64(x, y, tol);
  if (op == SD::Gcd) return g;
  // Dividing before multiplying keeps the intermediate small: for 4 and 6 it is 6 * (4 / 2) = 12.
  return g == 0 ? 0.0 : y * (x / g);
}

}  // namespace

// ---- element functions the kernels call

bool f64_elem(const KArgs& a, double x, double y, double* out, KSlot* slot) {
  // On failure out is left unwritten and the error is moved into the slot, which must not be null.
  auto r = f64_op(a.op, a.tol, a.span, x, y);
  if (r) {
    *out = *r;
    return true;
  }
  slot->err = std::move(r.error());
  return false;
}

// Gives the output size below which a fill stays on the calling thread. The listed operations cost
// little per element and pay for the pool only on large outputs; for the rest 0 sets no such
// minimum.
size_t serial_below(ScalarDyad op) {
  switch (op) {
    case SD::Add: case SD::Sub: case SD::Mul: case SD::Min: case SD::Max:
    case SD::Eq: case SD::Ne: case SD::Lt: case SD::Le: case SD::Gt: case SD::Ge:
      return par::kStreamCost * par::kParallelWork;  // where stream_work reaches the pool
    default: return 0;
  }
}

Error bounds_error() {
  return Error(ErrorKind::Internal, "an element kernel was asked to read past the end of an argument");
}

// Always returns false, so a kernel can store the error and report failure in one return
// statement.
bool bounds_fault(KSlot* slot) {
  slot->err = bounds_error();
  return false;
}

Result<Complex> cx_checked(ScalarDyad op, Complex x, Complex y, const Tol& tol, Span span) {
  RR_TRY(Complex v, cx_op_value(op, x, y, tol, span));
  // The operations not listed here keep whatever cx_op_value decided, including its own NaN
  // errors.
  bool checked = op == SD::Add || op == SD::Sub || op == SD::Mul || op == SD::DivJ || op == SD::MakeComplex ||
                 op == SD::PolarBy;
  if (tol.by_smaller && checked) {
    bool any_nan = std::isnan(x.re) || std::isnan(x.im) || std::isnan(y.re) || std::isnan(y.im);
    bool any_inf = std::isinf(x.re) || std::isinf(x.im) || std::isinf(y.re) || std::isinf(y.im);
    // Only a NaN that arises from an infinity is an error. One that comes from finite parts
    // overflowing, or from a NaN operand, stays a value.
    if (!any_nan && any_inf) {
      // The message shows the parts on the axis that failed, the real pair being tried first.
      if (std::isnan(v.re)) return fail(nan_error(op, span, x.re, y.re));
      if (std::isnan(v.im)) return fail(nan_error(op, span, x.im, y.im));
    }
  }
  return v;
}

bool cx_elem(const KArgs& a, Complex x, Complex y, Complex* out, KSlot* slot) {
  auto r = cx_checked(a.op, x, y, a.tol, a.span);
  if (!r) {
    slot->err = std::move(r.error());
    return false;
  }
  *out = *r;
  return true;
}

Error nan_error(ScalarDyad op, Span span, double x, double y) {
  std::string m(1, '`');
  m.append(j_number(x)).append(1, ' ').append(dyad_spelling(op)).append(1, ' ').append(j_number(y));
  m.append("` has no value");
  return Error(ErrorKind::Nan, std::move(m), span);
}

Result<double> f64_op(ScalarDyad op, const Tol& tol, Span span, double x, double y) {
  bool j = tol.by_smaller;
  bool xnan = x != x, ynan = y != y;
  switch (op) {
    case SD::Add: return final_rule(op, tol, span, x, y, x + y);
    case SD::Sub: return final_rule(op, tol, span, x, y, x - y);
    case SD::Mul:
      // Must precede the zero rule below, which would answer 0 for zero times NaN.
      if ((xnan || ynan) && tol.nan_wins) return NAN;
      // Under J's rules zero times an infinity or a NaN is 0, where the plain product would be
      // NaN.
      if (j && ((x == 0 && (std::isinf(y) || ynan)) || (y == 0 && (std::isinf(x) || xnan)))) return 0.0;
      return final_rule(op, tol, span, x, y, x * y);
    case SD::DivJ:
      if (y == 0) {
        if (xnan) return x;
        if (x == 0) return 0.0;
        // The sign of a zero divisor counts: -3 divided by -0 starts as minus infinity and is
        // flipped to plus infinity. Zero over zero has already been answered as 0.
        double inf = std::copysign(INFINITY, x);
        return std::signbit(y) ? -inf : inf;
      }
      return final_rule(op, tol, span, x, y, x / y);
    case SD::DivApl:
      if (y == 0) {
        if (x == 0) return 1.0;
        return fail(domain("division by zero", span));
      }
      return final_rule(op, tol, span, x, y, x / y);
    case SD::Min:
    case SD::Max:
      if (j && (xnan || ynan)) return tol.nan_wins ? x : y;
      // A NaN on the left gives y, and a NaN on the right fails the comparison and gives x, so the
      // number wins.
      if (op == SD::Min) return (xnan || y < x) ? y : x;
      return (xnan || y > x) ? y : x;
    case SD::Pow:
      // The square and the square root are the correctly rounded product
      // and root, as *: and %: give them (a zero base gives +0).
      if (y == 2) return x * x;
      if (y == 0.5 && !(x < 0)) return x == 0 ? 0.0 : std::sqrt(x);
      // std::pow(1, NaN) is 1, so the NaN has to be returned before the call.
      if (x != 0 && ynan && tol.nan_wins) return NAN;
      if (x == 0 && y == 0) return 1.0;
      if (x == 0 && y < 0 && !j) return fail(domain("zero has no negative power", span));
      // std::pow does answer here, giving 1 for -1 to an infinite power. Only a magnitude that
      // shrinks has a limit: -0.5 to plus infinity and -2 to minus infinity are 0.
      if (x < 0 && std::isinf(y)) {
        const char* alt = "a negative base has no infinite power: the sign alternates";
        double ax = std::fabs(x);
        if (ax == 1) return fail(domain(alt, span));
        if ((y > 0 && ax < 1) || (y < 0 && ax > 1)) return 0.0;
        return fail(domain(alt, span));
      }
      // std::pow would give -0 for an odd whole exponent such as -3; this returns +0.
      if (x == -INFINITY && y < 0) return 0.0;
      return final_rule(op, tol, span, x, y, std::pow(x, y));
    case SD::Residue: return residue(tol, span, x, y);
    case SD::Log: {
      if (x < 0 || y < 0) return fail(Error::not_yet("complex numbers", span));
      double a = std::log(y), b = std::log(x);
      if (j) {
        // The logarithm of 1 to base 1 is 0/0. It is 0 here, and the APL branch below turns the
        // same NaN into 1.
        double v = a == 0 ? (b == 0 ? 0.0 : a / b) : a / b;
        return final_rule(op, tol, span, x, y, v);
      }
      double v = a / b;
      if (std::isfinite(v)) return v;
      if (v != v) return 1.0;
      return fail(domain("this logarithm has no value", span));
    }
    case SD::Root:
      // std::pow(1, NaN) is 1, so without this test a NaN root of 1 would not be NaN.
      if ((xnan || ynan) && tol.nan_wins) return NAN;
      // The exponent 1 / x is infinite, so a y between -1 and 0 shrinks to 0 and one at -1 or
      // below has no limit. The complex root keeps the same rule.
      if (x == 0 && y < 0) {
        if (y <= -1) return fail(domain("a zeroth root of a negative value has no value", span));
        return 0.0;
      }
      if (y < 0) return fail(Error::not_yet("complex numbers", span));
      return final_rule(op, tol, span, x, y, std::pow(y, 1 / x));
    case SD::Circle: return circle(tol, span, x, y);
    case SD::Binomial: return final_rule(op, tol, span, x, y, binomial(x, y));
    default: return fail(ErrorKind::Internal, "non-arithmetic op in the float path");
  }
}

// Splits x into an integer m and a scale k >= 0 with x = m / 10^k, using the shortest digits that
// read back as x. 12.5 prints as 1.25e+01, so m = 125 and k = 2 - 1 = 1. An early return leaves
// out before ok is set.
DecimalParts decimal_parts(double x) {
  DecimalParts out;
  if (!std::isfinite(x)) return out;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = 0;
  // from_chars does not accept a leading plus, so it is stepped over; a minus is parsed.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  bool neg = false;
  i128 m = 0;
  int frac = 0;
  bool after = false;
  for (char c : mant) {
    if (c == '-') { neg = true; continue; }
    if (c == '.') { after = true; continue; }
    if (__builtin_mul_overflow(m, i128(10), &m) || __builtin_add_overflow(m, i128(c - '0'), &m)) return out;
    if (after) ++frac;
  }
  if (neg) m = -m;
  int k = frac - exp;
  // A negative k means trailing zeros: 1250 prints as 1.25e+03, giving k = -1, and m is scaled
  // from 125 to 1250. A scale of 35 or more, as for 1e-40, is refused.
  if (k < 0) {
    if (!scale10(m, -k)) return out;
    k = 0;
  } else if (k >= 35) {
    return out;
  }
  out.ok = true;
  out.m = m;
  out.k = k;
  return out;
}

// ---- the drivers

std::optional<Data> int_dyad_data(ScalarDyad op, const Data& x, size_t xstart, size_t xrep, const Data& y,
                                  size_t yrep, size_t n) {
  // The tolerance and span are left empty because this route reports no error, only the lack of an
  // integer result.
  KArgs a = make_args(op, x, xstart, xrep, y, yrep, n, Tol{}, Span{});
  auto [out, ok] = par::fill_overwrite_from<int64_t>(n, serial_below(op), [&](size_t first, std::span<int64_t> chunk) {
    return run_i64(a, first, chunk.data(), chunk.size());
  });
  // One failed chunk discards the whole vector, so the caller never sees a partly integer answer.
  if (!ok) return std::nullopt;
  return Data::from_vec<int64_t>(std::move(out));
}

Result<Array> same_shape_dyad(ScalarDyad op, const Array& x, const Array& y, size_t n, const Tol& tol, Span span) {
  // Both sides of one type, read straight from their buffers; the result
  // array is made once, in place.
  KArgs a;
  a.op = op;
  a.tol = tol;
  a.span = span;
  a.gate = n > 15;
  // Each element is used once from position 0, so both arguments need at least n elements. The
  // kernel runs directly on this thread, without the pool.
  auto side = [](const auto& buf) {
    const auto s = buf.as_slice();
    return KSide{s.data(), 0, 1, s.size()};
  };
  auto made = [&]<class T>(Vec<T>&& out) {
    return Result<Array>(std::in_place, Array::make(x.shape, Data::from_vec<T>(std::move(out))));
  };
  bool widened = false;
  if (const Buf<int64_t>* xb = x.data.try_buf<int64_t>()) {
    const Buf<int64_t>* yb = y.data.try_buf<int64_t>();
    if (!yb) return fail(ErrorKind::Internal, "the same-shape route was given two element types");
    a.lt = a.rt = Lane::I64;
    a.x = side(*xb);
    a.y = side(*yb);
    Vec<int64_t> out = make_vec_for_overwrite<int64_t>(n);
    // On false the integer vector is dropped and all n values are computed again as doubles. The
    // sides still point at the integers and the lanes stay I64, so nothing is converted
    // beforehand.
    if (run_i64(a, 0, out.data(), n)) return made(std::move(out));
    widened = true;
  } else {
    const Buf<double>* xf = x.data.try_buf<double>();
    const Buf<double>* yf = y.data.try_buf<double>();
    if (!xf || !yf) return fail(ErrorKind::Internal, "the same-shape route was given two element types");
    a.lt = a.rt = Lane::F64;
    a.x = side(*xf);
    a.y = side(*yf);
  }
  Vec<double> out = make_vec_for_overwrite<double>(n);
  KSlot slot;
  if (!run_f64(a, 0, out.data(), n, &slot)) return fail(std::move(*slot.err));
  // Integers widened past 64 bits: a zero product of integers has no sign.
  if (widened && op == ScalarDyad::Mul)
    for (double& v : out) v += 0.0;
  return made(std::move(out));
}

Result<Data> float_dyad_data(ScalarDyad op, const Data& x, size_t xstart, size_t xrep, const Data& y,
                             size_t yrep, size_t n, const Tol& tol, Span span) {
  Vec<double> sx, sy;
  // Bool, I64 and F64 are read in place by their lanes; any other type is first copied out as
  // doubles.
  auto as_lane = [](const Data& d, Vec<double>& s) -> Data {
    if (d.dtype() == DType::Bool || d.dtype() == DType::I64 || d.dtype() == DType::F64) return d;
    borrow_f64(d, s);
    return Data::from_vec<double>(std::move(s));
  };
  // These locals own the buffers that the KArgs points into and must live until try_fill returns.
  Data xd = as_lane(x, sx), yd = as_lane(y, sy);
  KArgs a = make_args(op, xd, xstart, xrep, yd, yrep, n, tol, span);
  // The square by a power of 2 held over the whole call is a product, and
  // stays on this thread as long as one.
  size_t serial = serial_below(op);
  // yrep >= n means the first element of y serves every output. Bool is left out because it cannot
  // hold 2 and has no place in the read below.
  if (op == SD::Pow && yrep >= n && yd.dtype() != DType::Bool && yd.len() >= 1) {
    const double e = yd.dtype() == DType::I64 ? static_cast<double>(yd.as_span<int64_t>()[0]) : yd.as_span<double>()[0];
    if (e == 2) serial = serial_below(SD::Mul);
  }
  return try_fill<double>(n, a, run_f64, serial);
}

Result<Data> complex_dyad_data(ScalarDyad op, const Data& x, size_t xstart, size_t xrep, const Data& y,
                               size_t yrep, size_t n, const Tol& tol, Span span) {
  auto direct = [](DType t) { return t == DType::Bool || t == DType::I64 || t == DType::F64; };
  DType xt = x.dtype(), yt = y.dtype();
  // The kernel reads a complex side next to a Bool, I64, F64 or complex one as they stand. For any
  // other pair, two real sides included, both are converted to Complex.
  bool keep = (xt == DType::Complex && (direct(yt) || yt == DType::Complex)) ||
              (yt == DType::Complex && direct(xt));
  Data xd = x, yd = y;
  if (!keep) {
    auto to_cx = [](const Data& d) {
      if (d.dtype() == DType::Complex) return d;
      Vec<Complex> s;
      borrow_cx(d, s);
      return Data::from_vec<Complex>(std::move(s));
    };
    xd = to_cx(x);
    yd = to_cx(y);
  }
  KArgs a = make_args(op, xd, xstart, xrep, yd, yrep, n, tol, span);
  // With two doubles to an element the threshold is 8388608 / 16 = 524288 elements.
  a.stream = n >= kStreamFrom / sizeof(Complex);
  return try_fill<Complex>(n, a, run_cx, serial_below(op));
}

Data bool_logic_data(BoolLogic op, const Data& x, size_t xstart, size_t xrep, const Data& y, size_t yrep, size_t n,
                     bool loose) {
  const KSide xs{x.as_span<uint8_t>().data(), xstart, xrep, x.len()};
  const KSide ys{y.as_span<uint8_t>().data(), 0, yrep, y.len()};
  auto run = g_logic.get();
  // The pool's streaming threshold counts 8-byte elements; these are bytes.
  const size_t serial = serial_below(SD::Add) * sizeof(int64_t);
  auto [out, ok] = par::fill_overwrite_from<uint8_t>(n, serial, [&](size_t first, std::span<uint8_t> chunk) {
    return run(op, xs, ys, first, chunk.data(), chunk.size(), loose);
  });
  // The return type has no room for an error, and a false here means only a broken bounds
  // contract, so it throws.
  if (!ok) throw std::logic_error("a Boolean logic kernel was asked to read past the end of an argument");
  return Data::from_vec<uint8_t>(std::move(out));
}

std::optional<BoolLogic> compare_logic(ScalarDyad op) {
  switch (op) {
    case SD::Eq: return BoolLogic::Eq;
    case SD::Ne: return BoolLogic::Ne;
    case SD::Lt: return BoolLogic::Lt;
    case SD::Gt: return BoolLogic::Gt;
    case SD::Le: return BoolLogic::Le;
    case SD::Ge: return BoolLogic::Ge;
    default: return std::nullopt;
  }
}

Result<Data> lcm_gcd_route(ScalarDyad op, DType t, const Data& x, size_t xstart, size_t xrep, const Data& y,
                           size_t yrep, size_t n, const Tol& tol, bool tolerant, Span span) {
  // On 0 and 1 (tolerant or not) the least common multiple is and, the
  // greatest common divisor or.
  if (x.dtype() == DType::Bool && y.dtype() == DType::Bool)
    return bool_logic_data(op == SD::Lcm ? BoolLogic::And : BoolLogic::Or, x, xstart, xrep, y, yrep, n);
  if (t == DType::Ext || t == DType::Rat) {
    // An empty answer from the exact route is not an error: the pair goes on to the float path
    // below.
    RR_TRY(auto r, exact_dyad_data(op, t, x, xstart, xrep, y, 0, yrep, n, span));
    if (r) return std::move(*r);
    t = DType::F64;
  }
  if (t == DType::Complex) return complex_dyad_data(op, x, xstart, xrep, y, yrep, n, tol, span);
  if (t == DType::I64 || t == DType::Bool) {
    Vec<int64_t> sx, sy;
    auto xs = borrow_i64(x, sx);
    auto ys = borrow_i64(y, sy);
    bool both_bool = x.dtype() == DType::Bool && y.dtype() == DType::Bool;
    return int_lcm_gcd_data(op, tolerant, xs, xstart, xrep, ys, yrep, n, both_bool);
  }
  Vec<double> sx, sy;
  auto xs = borrow_f64(x, sx);
  auto ys = borrow_f64(y, sy);
  // One past the last element read: with n = 5, xstart = 3 and xrep = 2 it is 3 + 4 / 2 + 1 = 6.
  // The case n = 0 is apart because n - 1 would wrap around.
  size_t xend = n == 0 ? xstart : xstart + (n - 1) / xrep + 1;
  size_t yend = n == 0 ? 0 : (n - 1) / yrep + 1;
  if (tolerant) {
    // The limit is 2^63, the first double too large for int64_t. NaN and the infinities fail as
    // well, so the casts below are well defined.
    auto is_i = [](double v) { return v == std::trunc(v) && std::fabs(v) < 9223372036854775808.0; };
    bool all = true;
    for (size_t i = xstart; i < xend && all; ++i) all = is_i(xs[i]);
    for (size_t i = 0; i < yend && all; ++i) all = is_i(ys[i]);
    if (all) {
      // The vector runs to xend, not just the part read, so that xstart still indexes it
      // correctly.
      Vec<int64_t> xi = make_vec<int64_t>(xend), yi = make_vec<int64_t>(yend);
      for (size_t i = xstart; i < xend; ++i) xi[i] = static_cast<int64_t>(xs[i]);
      for (size_t i = 0; i < yend; ++i) yi[i] = static_cast<int64_t>(ys[i]);
      Data r = int_lcm_gcd_data(op, true, xi, xstart, xrep, yi, yrep, n, false);
      // Float arguments give a float result, so an integer answer is converted back; one that
      // outgrew 64 bits already is F64.
      if (r.dtype() == DType::F64) return r;
      auto vs = r.as_span<int64_t>();
      Vec<double> f = make_vec<double>(n);
      for (size_t i = 0; i < n; ++i) f[i] = static_cast<double>(vs[i]);
      return Data::from_vec<double>(std::move(f));
    }
  }
  Vec<double> out = make_vec<double>(n);
  // Runs in order on this thread and stops at the first pair without a value.
  for (size_t k = 0; k < n; ++k) {
    auto v = float_lcm_gcd(op, tolerant, tol, xs[xstart + k / xrep], ys[k / yrep]);
    if (!v) return fail(domain("LCM/GCD needs finite values", span));
    out[k] = *v;
  }
  return Data::from_vec<double>(std::move(out));
}

std::optional<double> float_residue(const Tol& tol, double x, double y) {
  // The error is dropped, so an empty span is enough and the caller learns only that there is no
  // value.
  auto r = residue(tol, Span{}, x, y);
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace rarare::verb
