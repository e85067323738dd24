// Comparison of scalar dyads: tolerant float comparison, the driver that
// sorts a pair of element types into a path, and the per-view kernels.
//
// Paths, in the order the driver tries them:
//   unlike classes under = and ~:  constant answer (APL box: not supported yet)
//   boxes                          match of the boxed arrays (= and ~: only)
//   symbols                        index equality, name order
//   characters                     code points; order only under APL's total order
//   complex                        tolerant magnitude equality (level kernels beside
//                                  plain numbers), part-wise order
//   floats                         tol_cmp's rule with the NaN mode (level kernels)
//   exact                          Rat::cmp, serial, no tolerance
//   integers                       exact comparison (level kernels)
// Every path except the exact one and the constants runs through par::fill.
#include "verb/scalar/compare.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "array/nodes.h"
#include "array/symbol.h"
#include "par/fill.h"
#include "verb/scalar/exact.h"
#include "verb/scalar/kernels/pair_loop.h"

namespace rarare {

// Writes the tolerance as one line of text. to_chars gives the shortest digits that read back to
// the same ct and adds no terminating zero, so the text is appended up to r.ptr. An absent
// nan_equal prints as None, which keeps it apart from each explicit mode.
std::string Tol::debug() const {
  std::string s = "Tol { ct: ";
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, ct);
  s.append(buf, r.ptr);
  s += ", by_smaller: ";
  s += by_smaller ? "true" : "false";
  s += ", floor_rule: ";
  s += floor_rule_name(floor_rule);
  s += ", nan_wins: ";
  s += nan_wins ? "true" : "false";
  s += ", nan_equal: ";
  if (nan_equal) {
    s += "Some(";
    s += nan_equal_name(*nan_equal);
    s += ")";
  } else {
    s += "None";
  }
  s += " }";
  return s;
}

}  // namespace rarare

namespace rarare::verb {

// The level builds of the numeric kernels, resolved once per process.
constinit simd::Resolved<decltype(&portable::compare_f64_chunk)> g_cmp_f64{
    RR_LEVEL_ENTRIES(rarare::verb, compare_f64_chunk)};
constinit simd::Resolved<decltype(&portable::compare_i64_chunk)> g_cmp_i64{
    RR_LEVEL_ENTRIES(rarare::verb, compare_i64_chunk)};
constinit simd::Resolved<decltype(&portable::compare_cx_chunk)> g_cmp_cx{
    RR_LEVEL_ENTRIES(rarare::verb, compare_cx_chunk)};
constinit simd::Resolved<decltype(&portable::cx_abs_chunk)> g_cx_abs{RR_LEVEL_ENTRIES(rarare::verb, cx_abs_chunk)};

namespace {

using SD = ScalarDyad;

// The scale of a tolerant test: |b| when |a| is NaN, |a| when only |b| is,
// else the smaller or the larger of the two.
inline double scale(double fa, double fb, bool by_smaller) {
  if (std::isnan(fa)) return fb;
  if (std::isnan(fb)) return fa;
  return by_smaller ? (fa < fb ? fa : fb) : (fa > fb ? fa : fb);
}

// Both equal infinities (their difference is NaN) and a ct of 0 (0 > 0 is false) fail this strict
// test, so callers must try plain equality first. The choice of scale matters near the limit: with
// ct 0.5, a = 2 and b = 3 the difference is 1, and the smaller scale gives 1 > 1, false, while the
// larger gives 1.5 > 1, true.
inline bool tol_eq(const Tol& t, double a, double b) {
  double d = std::fabs(a - b);
  return t.ct * scale(std::fabs(a), std::fabs(b), t.by_smaller) > d;
}

// Joins the exact comparison with tol_eq so that, for operands that are not NaN, exactly one of <,
// = and > holds, and <=, >= and ~: follow from those three. With a NaN operand the exact
// comparison and tol_eq both fail, so only ~: answers true; the level kernels replace that answer
// through nan_answer.
template <SD OP>
inline bool tcmp(const Tol& t, double a, double b) {
  if constexpr (OP == SD::Eq) return a == b || tol_eq(t, a, b);
  else if constexpr (OP == SD::Ne) return a != b && !tol_eq(t, a, b);
  else if constexpr (OP == SD::Lt) return a < b && !tol_eq(t, a, b);
  else if constexpr (OP == SD::Le) return a <= b || tol_eq(t, a, b);
  else if constexpr (OP == SD::Gt) return a > b && !tol_eq(t, a, b);
  else if constexpr (OP == SD::Ge) return a >= b || tol_eq(t, a, b);
  else return false;
}

// Bit op of these masks answers a pair holding a NaN, by mode.
constexpr uint32_t kNanTable[3] = {0x0400, 0x5200, 0x6400};

// The shift count is the enumerator value of op and the table is picked by the value of the NaN
// mode, so the masks are tied to the order of both enums. The mask 0x0400, for example, answers 1
// only for the op whose value is 10.
inline bool bit_of(uint32_t table, SD op) { return (table >> static_cast<unsigned>(op)) & 1; }

// Runs the fill with the pair loop over f.
template <class L, class R, class F>
Data fill_pairs(std::span<const L> x, size_t xo, size_t a, std::span<const R> y, size_t b, size_t n, F f) {
  const L* xp = x.data();
  const R* yp = y.data();
  // Each chunk is given its first output position, so it can work out its own source elements
  // without knowing about other chunks. Chunks may run on different workers, so f must not change
  // shared state. A pair comparison has no failure to report, hence the constant true.
  auto [out, ok] = par::fill_overwrite<uint8_t>(n, [&](size_t first, std::span<uint8_t> chunk) {
    pairs(xp, xo, a, yp, b, first, chunk.data(), chunk.size(), f);
    return true;
  });
  (void)ok;
  return Data::from_vec<uint8_t>(std::move(out));
}

// One side of a numeric kernel: Bool and I64 data as they are, F64 in place,
// Ext and Rat as floats in scratch.
KSide numeric_side(const Data& d, size_t off, size_t rep, Vec<double>& scratch, Lane& lane) {
  // The full length of the data goes into each side along with the offset and repeat, which is
  // what lets a kernel refuse a chunk that would read past the end.
  switch (d.dtype()) {
    case DType::Bool: lane = Lane::Bool; return KSide{d.as_span<uint8_t>().data(), off, rep, d.len()};
    case DType::I64: lane = Lane::I64; return KSide{d.as_span<int64_t>().data(), off, rep, d.len()};
    default: lane = Lane::F64; return KSide{borrow_f64(d, scratch).data(), off, rep, d.len()};
  }
}

// The plain types cx_side can read in place. Ext and Rat are left out because they must be
// converted first.
bool is_numeric_lane(DType t) { return t == DType::Bool || t == DType::I64 || t == DType::F64; }

// One side of the complex kernel: Bool, I64, F64 or Complex data as it is.
KSide cx_side(const Data& d, size_t off, size_t rep, Lane& lane) {
  // The default arm reads the data as Complex without a further test, so callers must let in only
  // Complex and the is_numeric_lane types.
  switch (d.dtype()) {
    case DType::Bool: lane = Lane::Bool; return KSide{d.as_span<uint8_t>().data(), off, rep, d.len()};
    case DType::I64: lane = Lane::I64; return KSide{d.as_span<int64_t>().data(), off, rep, d.len()};
    case DType::F64: lane = Lane::F64; return KSide{d.as_span<double>().data(), off, rep, d.len()};
    default: lane = Lane::Cx; return KSide{d.as_span<Complex>().data(), off, rep, d.len()};
  }
}

// The kernel and its arguments for two sides of Bool, I64, F64 or exact
// data (exact read as floats into the scratch): the float kernel when a side
// is F64, under the NaN mode of the call, else the integer kernel.
using CmpKernel = decltype(&portable::compare_i64_chunk);
// Exact data must come paired with an F64 side. Two sides without F64 go to the integer kernel,
// while numeric_side has already put an exact side in the F64 lane. compare_data keeps to this by
// handling exact numbers before it reaches its integer step.
CmpKernel numeric_args(SD op, const Data& x, size_t xstart, size_t xrep, const Data& y, size_t yrep, size_t n,
                       const Tol& tol, Vec<double>& sx, Vec<double>& sy, CmpArgs& a) {
  a.op = op;
  a.x = numeric_side(x, xstart, xrep, sx, a.lt);
  a.y = numeric_side(y, 0, yrep, sy, a.rt);
  const DType xt = x.dtype(), yt = y.dtype();
  // Integers are compared without tolerance, so ct, by_smaller and nan_answer keep their defaults
  // on this path.
  if (xt != DType::F64 && yt != DType::F64) return g_cmp_i64.get();
  // An explicit mode wins. The default is worked out from the element types before conversion,
  // because the lanes no longer tell Ext and Rat from F64.
  const NanEqual mode = tol.nan_equal ? *tol.nan_equal : default_nan_mode(tol, xt, yt, n);
  a.ct = tol.ct;
  a.by_smaller = tol.by_smaller;
  // The op and the mode are fixed for the whole call, so the answer for NaN pairs is looked up
  // once here and the kernel needs no table.
  a.nan_answer = bit_of(kNanTable[static_cast<int>(mode)], op);
  return g_cmp_f64.get();
}

template <class Fn>
Result<Data> run_numeric(Fn kernel, const CmpArgs& a, size_t n) {
  auto [out, ok] = par::fill_overwrite_from<uint8_t>(n, serial_below(a.op), [&](size_t first, std::span<uint8_t> chunk) {
    return kernel(a, first, chunk.data(), chunk.size());
  });
  // A kernel answers false when a side holds fewer elements than its chunk reads; that comes back
  // as ok and turns the whole result into an error.
  if (!ok) return fail(bounds_error());
  return Data::from_vec<uint8_t>(std::move(out));
}

// The order key of a float: its bits, all but the sign inverted when the sign is set.
inline int64_t order_key(double v) {
  // Read as integers, the bits of negative floats run backwards: -2.0 is 0xC000000000000000 and
  // -1.0 is 0xBFF0000000000000. Inverting all but the sign gives 0xBFFFFFFFFFFFFFFF and
  // 0xC00FFFFFFFFFFFFF, so as signed keys -2.0 comes below -1.0. NaNs get a place too, beyond the
  // infinity of their sign, and -0.0 falls just below 0.0.
  int64_t k = std::bit_cast<int64_t>(v);
  return k < 0 ? (k ^ INT64_MAX) : k;
}

inline Complex as_cx(uint8_t v) { return {static_cast<double>(v), 0.0}; }
// The conversion rounds beyond 2^53, so 2^53 + 1 is compared as 2^53 when it stands beside a
// complex number.
inline Complex as_cx(int64_t v) { return {static_cast<double>(v), 0.0}; }
inline Complex as_cx(double v) { return {v, 0.0}; }
inline Complex as_cx(const Complex& v) { return v; }

}  // namespace

// The exact test comes first because equal infinite parts give a NaN difference, and because with
// ct 0 the strict test at the end would reject even identical values.
bool cx_equal(const Tol& t, Complex a, Complex b) {
  if (a.re == b.re && a.im == b.im) return true;
  double d = cx_magnitude(Complex{a.re - b.re, a.im - b.im});
  double ma = cx_magnitude(a), mb = cx_magnitude(b);
  double m = std::isnan(ma) ? mb : (t.by_smaller ? (ma < mb ? ma : mb) : (ma > mb ? ma : mb));
  return t.ct * m > d;
}

namespace {

// -1, 0 or 1: real parts first, each pair equal when close by the float rule.
int cx_order(const Tol& t, Complex a, Complex b) {
  // With ct 0.01, (1, 5) against (1.001, 3) gives 1: the real parts are close, so the imaginary
  // parts decide, although 1 < 1.001. Closeness does not chain from pair to pair, so this is a
  // pairwise answer and not a key to sort by. A part that is NaN is not close to anything and is
  // placed by its bits.
  if (!parts_close(a.re, b.re, t)) return order_key(a.re) < order_key(b.re) ? -1 : 1;
  if (!parts_close(a.im, b.im, t)) return order_key(a.im) < order_key(b.im) ? -1 : 1;
  return 0;
}

// The scalar path for complex data: it serves the orderings, and = and ~: when one side is exact
// and has to be widened. The op is switched on once, outside the loop, so each op gets its own
// pair function. The default arm is >=, so op must be one of the six comparisons.
template <class L, class R>
Data cx_kernel(SD op, const Tol& tol, std::span<const L> x, size_t xo, size_t a, std::span<const R> y, size_t b,
               size_t n) {
  auto rule = [&](auto f) {
    return fill_pairs(x, xo, a, y, b, n, [f, tol](const L& p, const R& q) -> uint8_t {
      return f(tol, as_cx(p), as_cx(q));
    });
  };
  switch (op) {
    case SD::Eq: return rule([](const Tol& t, Complex p, Complex q) { return cx_equal(t, p, q); });
    case SD::Ne: return rule([](const Tol& t, Complex p, Complex q) { return !cx_equal(t, p, q); });
    case SD::Lt: return rule([](const Tol& t, Complex p, Complex q) { return cx_order(t, p, q) < 0; });
    case SD::Le: return rule([](const Tol& t, Complex p, Complex q) { return cx_order(t, p, q) <= 0; });
    case SD::Gt: return rule([](const Tol& t, Complex p, Complex q) { return cx_order(t, p, q) > 0; });
    default: return rule([](const Tol& t, Complex p, Complex q) { return cx_order(t, p, q) >= 0; });
  }
}

// ---- the match of two boxed arrays (rule 2: tolerant, NaN-tolerant in J
// with a non-zero tolerance; boxes inside compared the same way)

bool match_arrays(const Array& x0, const Array& y0, const Tol& tol, nodes::PairsSeen& seen);
// Each top-level pair gets its own record of visited pairs. A mismatch leaves its pairs recorded
// as seen, so sharing the record with a later comparison would make them pass as matched; a local
// one also keeps parallel workers apart.
bool match_arrays(const Array& x0, const Array& y0, const Tol& tol) {
  nodes::PairsSeen seen;
  return match_arrays(x0, y0, tol, seen);
}

// Both spans must have the same length, which match_arrays ensures by comparing shapes first.
bool match_floats(std::span<const double> x, std::span<const double> y, const Tol& tol) {
  bool nan_ok = tol.by_smaller && tol.ct != 0;
  for (size_t i = 0; i < x.size(); ++i) {
    double p = x[i], q = y[i];
    // When NaNs are tolerated, a NaN on either side lets the pair pass: (NaN, 1) matches (5, 1).
    // Otherwise one NaN makes the arrays differ, even against another NaN.
    if (p != p || q != q) {
      if (!nan_ok) return false;
      continue;
    }
    if (!(p == q || tol_eq(tol, p, q))) return false;
  }
  return true;
}

bool match_arrays(const Array& x0, const Array& y0, const Tol& tol, nodes::PairsSeen& seen) {
  if (!(x0.shape == y0.shape)) return false;
  // Both sides are brought to dense row-major form so that index i names the same position in
  // each, whatever their storage was.
  Array x = x0.densified().to_row_major(), y = y0.densified().to_row_major();
  // Empty arrays of equal shape match whatever their element types, so this must come before the
  // type tests.
  if (x.count() == 0) return true;
  DType xt = x.dtype(), yt = y.dtype();
  bool xb = xt == DType::Box, yb = yt == DType::Box;
  if (xb || yb) {
    if (!(xb && yb)) return false;
    auto xs = x.elems<Array>();
    auto ys = y.elems<Array>();
    // A pair met before matched: a mismatch ends the whole comparison.
    for (size_t i = 0; i < xs.size(); ++i)
      if (seen.first_visit(xs[i], ys[i]) && !match_arrays(xs[i], ys[i], tol, seen)) return false;
    return true;
  }
  // Characters and symbols match only their own type. The numeric tests below run from the widest
  // type to the narrowest, so that each step can widen both sides to one common type.
  if (xt == DType::Char || yt == DType::Char || xt == DType::Symbol || yt == DType::Symbol) {
    if (xt != yt) return false;
    return x.data.eq(y.data);
  }
  if (xt == DType::Complex || yt == DType::Complex) {
    Vec<Complex> sx, sy;
    auto p = borrow_cx(x.data, sx);
    auto q = borrow_cx(y.data, sy);
    for (size_t i = 0; i < p.size(); ++i) {
      // A NaN in any part ends the match here, whatever the tolerance, unlike the float path,
      // which may skip such pairs.
      if (std::isnan(p[i].re) || std::isnan(p[i].im) || std::isnan(q[i].re) || std::isnan(q[i].im)) return false;
      if (!cx_equal(tol, p[i], q[i])) return false;
    }
    return true;
  }
  if (xt == DType::F64 || yt == DType::F64) {
    Vec<double> sx, sy;
    return match_floats(borrow_f64(x.data, sx), borrow_f64(y.data, sy), tol);
  }
  // Exact numbers and integers meet as rationals, without tolerance or rounding: 2^53 and 2^53 + 1
  // stay different here, though they would be equal as floats.
  if (xt == DType::Ext || xt == DType::Rat || yt == DType::Ext || yt == DType::Rat) {
    auto p = to_rat_vec(x.data), q = to_rat_vec(y.data);
    if (!p || !q) return false;
    for (size_t i = 0; i < p->size(); ++i)
      if (!((*p)[i] == (*q)[i])) return false;
    return true;
  }
  Vec<int64_t> sx, sy;
  auto p = borrow_i64(x.data, sx), q = borrow_i64(y.data, sy);
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i] != q[i]) return false;
  return true;
}

enum class Class : uint8_t { Number, Char, Symbol, Box };

// Types not named here count as numbers, so Bool, I64, F64, Complex, Ext and Rat can all be
// compared with one another.
Class class_of(DType t) {
  if (t == DType::Char) return Class::Char;
  if (t == DType::Symbol) return Class::Symbol;
  if (t == DType::Box) return Class::Box;
  return Class::Number;
}

// The false answer writes nothing and rests on make_vec handing back zero bytes.
Data constant(size_t n, bool v) {
  Vec<uint8_t> out = make_vec<uint8_t>(n);
  if (v) std::memset(out.data(), 1, n);
  return Data::from_vec<uint8_t>(std::move(out));
}

Error boxed_arith(Span span) { return wrong_type(DType::Box, span); }

// Hands k a typed view so that plain numbers are widened one element at a time instead of being
// copied. Nested for two sides it instantiates k for each pairing of four views, sixteen in all.
// The scratch must outlive the call to k.
template <class K>
Data with_cx_view(const Data& d, Vec<Complex>& scratch, K k) {
  switch (d.dtype()) {
    case DType::Bool: return k(d.as_span<uint8_t>());
    case DType::I64: return k(d.as_span<int64_t>());
    case DType::F64: return k(d.as_span<double>());
    default: return k(borrow_cx(d, scratch));
  }
}

}  // namespace

// Gives the same answer as plain equality or tol_eq. The scale is chosen differently when q is
// NaN, but then the difference is NaN too and the comparison is false either way.
bool parts_close(double p, double q, const Tol& tol) {
  if (p == q) return true;
  double fp = std::fabs(p), fq = std::fabs(q);
  double m = std::isnan(fp) ? fq : (tol.by_smaller ? (fp < fq ? fp : fq) : (fp > fq ? fp : fq));
  return std::fabs(p - q) < tol.ct * m;
}

bool tol_cmp(ScalarDyad op, const Tol& tol, double a, double b) {
  switch (op) {
    case SD::Eq: return tcmp<SD::Eq>(tol, a, b);
    case SD::Ne: return tcmp<SD::Ne>(tol, a, b);
    case SD::Lt: return tcmp<SD::Lt>(tol, a, b);
    case SD::Le: return tcmp<SD::Le>(tol, a, b);
    case SD::Gt: return tcmp<SD::Gt>(tol, a, b);
    case SD::Ge: return tcmp<SD::Ge>(tol, a, b);
    default: return false;
  }
}

// Divides by the larger part before squaring, so that parts near 1e200 do not overflow. For (3,
// 4), m is 4, the scaled parts are 0.75 and 1, and 4 * sqrt(1.5625) gives 5.
double cx_magnitude(Complex z) {
  double fr = std::fabs(z.re), fi = std::fabs(z.im);
  double m = fi > fr ? fi : fr;
  // Dividing by a zero or infinite m would turn the result into NaN, so m itself is the answer in
  // these cases.
  if (m == 0 || std::isinf(m) || std::isnan(m)) return m;
  double a = z.re / m, b = z.im / m;
  return m * std::sqrt(a * a + b * b);
}

// Tests whether each element lies within tolerance of its own real part. For (3, 4) the distance
// is 4, set against ct * 3 by the smaller scale or ct * 5 by the larger. Data without a Complex
// buffer passes at once.
bool tolerantly_real(const Data& data, bool by_smaller, double ct) {
  const Buf<Complex>* b = data.try_buf<Complex>();
  if (!b) return true;
  for (const Complex& z : b->as_slice()) {
    // An infinite real part has to be accepted here: z.re - z.re below would be NaN and fail the
    // test.
    if (std::isinf(z.re) && std::isfinite(z.im)) continue;
    // A zero imaginary part is real even with ct 0, where the strict test below would be 0 > 0.
    if (!std::isnan(z.re) && z.im == 0) continue;
    double mz = cx_magnitude(z);
    double r = std::fabs(z.re);
    // The first part is 0 for a finite z.re and NaN for a NaN or infinite one, so such elements
    // that got past the two shortcuts are refused.
    double d = cx_magnitude(Complex{z.re - z.re, z.im});
    double m = std::isnan(mz) ? r : (by_smaller ? (r < mz ? r : mz) : (r > mz ? r : mz));
    if (!(ct * m > d)) return false;
  }
  return true;
}

// The mode depends on the number of results: two F64 sides give Exact for n = 1 and Equal for n =
// 2, given by_smaller and a non-zero ct. An Ext or Rat side gives Equal at n = 1 as well, while a
// Bool or I64 side beside F64 keeps Exact at any n.
NanEqual default_nan_mode(const Tol& tol, DType xt, DType yt, size_t n) {
  auto exactish = [](DType t) { return t == DType::Ext || t == DType::Rat; };
  auto kind_ok = [&](DType t) { return exactish(t) || t == DType::F64; };
  if (tol.by_smaller && tol.ct != 0 && kind_ok(xt) && kind_ok(yt) && (n >= 2 || exactish(xt) || exactish(yt)))
    return NanEqual::Equal;
  return NanEqual::Exact;
}

// The steps rely on their order, since each assumes that the cases above it have returned. xrep
// and yrep are divisors and must not be 0, and op must be one of the six comparisons, because the
// switches treat anything else as >=.
Result<Data> compare_data(ScalarDyad op, const Data& x, size_t xstart, size_t xrep, const Data& y, size_t yrep,
                          size_t n, const Tol& tol, bool apl, bool total_order, Span span) {
  bool total = apl && total_order;
  bool ordering = op != SD::Eq && op != SD::Ne;
  DType xt = x.dtype(), yt = y.dtype();
  Class xc = class_of(xt), yc = class_of(yt);
  // 1. Unlike classes under = and ~:.
  if (xc != yc && !ordering) {
    if ((xc == Class::Box || yc == Class::Box) && !tol.by_smaller)
      return fail(Error::not_yet("a scalar function inside a nested array", span));
    return constant(n, op == SD::Ne);
  }
  // 2. Boxes.
  if (xc == Class::Box || yc == Class::Box) {
    if (ordering) return fail(boxed_arith(span));
    // Both sides are boxes by now: a box beside another class has returned under = and ~:, and
    // orderings have just failed.
    auto xs = x.as_span<Array>();
    auto ys = y.as_span<Array>();
    bool want = op == SD::Eq;
    return fill_pairs(xs, xstart, xrep, ys, yrep, n,
                      [&tol, want](const Array& p, const Array& q) -> uint8_t { return match_arrays(p, q, tol) == want; });
  }
  // 3. Symbols.
  if (xc == Class::Symbol || yc == Class::Symbol) {
    if (xc != yc) return fail(ErrorKind::Type, "cannot compare a symbol with data that is not a symbol", span);
    auto xs = x.as_span<Symbol>();
    auto ys = y.as_span<Symbol>();
    switch (op) {
      case SD::Eq: return fill_pairs(xs, xstart, xrep, ys, yrep, n, [](Symbol p, Symbol q) -> uint8_t { return p == q; });
      case SD::Ne: return fill_pairs(xs, xstart, xrep, ys, yrep, n, [](Symbol p, Symbol q) -> uint8_t { return p != q; });
      case SD::Lt: return fill_pairs(xs, xstart, xrep, ys, yrep, n, [](Symbol p, Symbol q) -> uint8_t { return symbol::cmp(p, q) < 0; });
      case SD::Le: return fill_pairs(xs, xstart, xrep, ys, yrep, n, [](Symbol p, Symbol q) -> uint8_t { return symbol::cmp(p, q) <= 0; });
      case SD::Gt: return fill_pairs(xs, xstart, xrep, ys, yrep, n, [](Symbol p, Symbol q) -> uint8_t { return symbol::cmp(p, q) > 0; });
      default: return fill_pairs(xs, xstart, xrep, ys, yrep, n, [](Symbol p, Symbol q) -> uint8_t { return symbol::cmp(p, q) >= 0; });
    }
  }
  // 4. Characters.
  if (xc == Class::Char || yc == Class::Char) {
    // Only numbers can stand beside characters here, and only under an ordering. The total order
    // puts every character below every number: x character with < gives 1, and so does x number
    // with >, while x number with < gives 0.
    if (xc != yc) {
      if (!total) return fail(ErrorKind::Type, "cannot compare character and numeric data", span);
      return constant(n, (xc == Class::Char) == (op == SD::Lt || op == SD::Le));
    }
    if (ordering && !total) return fail(ErrorKind::Type, "cannot order character data; only equality applies", span);
    auto xs = x.as_span<char32_t>();
    auto ys = y.as_span<char32_t>();
    switch (op) {
      case SD::Eq: return fill_pairs(xs, xstart, xrep, ys, yrep, n, [](char32_t p, char32_t q) -> uint8_t { return p == q; });
      case SD::Ne: return fill_pairs(xs, xstart, xrep, ys, yrep, n, [](char32_t p, char32_t q) -> uint8_t { return p != q; });
      case SD::Lt: return fill_pairs(xs, xstart, xrep, ys, yrep, n, [](char32_t p, char32_t q) -> uint8_t { return p < q; });
      case SD::Le: return fill_pairs(xs, xstart, xrep, ys, yrep, n, [](char32_t p, char32_t q) -> uint8_t { return p <= q; });
      case SD::Gt: return fill_pairs(xs, xstart, xrep, ys, yrep, n, [](char32_t p, char32_t q) -> uint8_t { return p > q; });
      default: return fill_pairs(xs, xstart, xrep, ys, yrep, n, [](char32_t p, char32_t q) -> uint8_t { return p >= q; });
    }
  }
  // 5. Complex.
  if (xt == DType::Complex || yt == DType::Complex) {
    // Without the total order, ordering is refused unless both sides are real within tolerance.
    // Data that passes is still ordered by cx_order, imaginary parts included.
    if (ordering && !total) {
      if (!tolerantly_real(x, tol.by_smaller, tol.ct) || !tolerantly_real(y, tol.by_smaller, tol.ct))
        return fail(no_complex_order(span));
    }
    // The level kernel reads both sides in place, so an Ext or Rat side takes the scalar path
    // below, as do all orderings.
    if (!ordering && (xt == DType::Complex || is_numeric_lane(xt)) && (yt == DType::Complex || is_numeric_lane(yt))) {
      CmpArgs a;
      a.op = op;
      a.x = cx_side(x, xstart, xrep, a.lt);
      a.y = cx_side(y, 0, yrep, a.rt);
      a.ct = tol.ct;
      a.by_smaller = tol.by_smaller;
      return run_numeric(g_cmp_cx.get(), a, n);
    }
    Vec<Complex> sx, sy;
    return with_cx_view(x, sx, [&](auto xs) {
      return with_cx_view(y, sy, [&](auto ys) { return cx_kernel(op, tol, xs, xstart, xrep, ys, yrep, n); });
    });
  }
  // 6. Floats.
  if (xt == DType::F64 || yt == DType::F64) {
    // An exact side is converted into sx or sy and the arguments point into it, so both must live
    // until run_numeric has returned.
    Vec<double> sx, sy;
    CmpArgs a;
    auto kernel = numeric_args(op, x, xstart, xrep, y, yrep, n, tol, sx, sy, a);
    return run_numeric(kernel, a, n);
  }
  // 7. Exact numbers.
  if (xt == DType::Ext || xt == DType::Rat || yt == DType::Ext || yt == DType::Rat) {
    auto xw = rat_window(x, xstart, xrep, n);
    auto yw = rat_window(y, 0, yrep, n);
    Vec<uint8_t> out = make_vec<uint8_t>(n);
    // The window has already applied xstart, so indexing starts at 0: with xstart 4 and xrep 3,
    // result 5 reads window element 1, which is x[5].
    for (size_t k = 0; k < n; ++k) {
      auto o = Rat::cmp((*xw)[k / xrep], (*yw)[k / yrep]);
      bool r = false;
      switch (op) {
        case SD::Eq: r = o == 0; break;
        case SD::Ne: r = o != 0; break;
        case SD::Lt: r = o < 0; break;
        case SD::Le: r = o <= 0; break;
        case SD::Gt: r = o > 0; break;
        default: r = o >= 0; break;
      }
      out[k] = r;
    }
    return Data::from_vec<uint8_t>(std::move(out));
  }
  // 8. Integers; Booleans by their byte logic.
  if (xt == DType::Bool && yt == DType::Bool) return bool_logic_data(*compare_logic(op), x, xstart, xrep, y, yrep, n);
  Vec<double> sx, sy;
  CmpArgs a;
  // At least one side is I64 and the other I64 or Bool, so this picks the integer kernel and the
  // scratch vectors stay unused.
  auto kernel = numeric_args(op, x, xstart, xrep, y, yrep, n, tol, sx, sy, a);
  return run_numeric(kernel, a, n);
}

// Runs the kernel once over the whole range, with no sorting by class. When nan_equal is absent
// the NaN mode follows this call's n, so a caller that splits a comparison into single elements
// can get other answers for NaNs than one call over the whole would give.
bool compare_numeric_into(ScalarDyad op, const Data& x, size_t xrep, const Data& y, size_t yrep, size_t n,
                          const Tol& tol, uint8_t* out) {
  Vec<double> sx, sy;
  CmpArgs a;
  auto kernel = numeric_args(op, x, 0, xrep, y, yrep, n, tol, sx, sy, a);
  return kernel(a, 0, out, n);
}

Data symbol_min_max(bool is_min, const Data& x, size_t xstart, size_t xrep, const Data& y, size_t yrep,
                    size_t n) {
  auto xs = x.as_span<Symbol>();
  auto ys = y.as_span<Symbol>();
  const Symbol* xp = xs.data();
  const Symbol* yp = ys.data();
  auto pick = [is_min](Symbol a, Symbol b) {
    bool le = symbol::cmp(a, b) <= 0;
    return is_min ? (le ? a : b) : (le ? b : a);
  };
  auto [out, ok] = par::fill<Symbol>(n, [&](size_t c, std::span<Symbol> chunk) {
    size_t len = chunk.size();
    // Must come before last is computed, since c + len - 1 would wrap around for an empty chunk at
    // position 0.
    if (len == 0) return true;
    size_t last = c + len - 1;
    // The first three branches avoid a division per element and must agree with the general one.
    // The middle two apply when the whole chunk reads a single element of the repeated side: with
    // xrep 4, positions 4 to 7 all read x element 1, but positions 2 to 5 span elements 0 and 1
    // and take the last branch.
    if (xrep == 1 && yrep == 1) {
      for (size_t i = 0; i < len; ++i) chunk[i] = pick(xp[xstart + c + i], yp[c + i]);
    } else if (yrep == 1 && xrep >= 2 && c / xrep == last / xrep) {
      Symbol a = xp[xstart + c / xrep];
      for (size_t i = 0; i < len; ++i) chunk[i] = pick(a, yp[c + i]);
    } else if (xrep == 1 && yrep >= 2 && c / yrep == last / yrep) {
      Symbol b = yp[c / yrep];
      for (size_t i = 0; i < len; ++i) chunk[i] = pick(xp[xstart + c + i], b);
    } else {
      for (size_t i = 0; i < len; ++i) chunk[i] = pick(xp[xstart + (c + i) / xrep], yp[(c + i) / yrep]);
    }
    return true;
  });
  (void)ok;
  return Data::from_vec<Symbol>(std::move(out));
}

}  // namespace rarare::verb
