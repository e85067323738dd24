// Scalar dyads over whole arrays: the code tables, application with
// agreement and APL pervasion, the typed routing over flat data, the element
// type of empty results, and the element views the drivers share.
//
// scalar_dyad, in order:
//   same shape, I64 or F64     same_shape_dyad (+ - * <. >., serial sizes)
//   short plain sides          try_short_dyad (comparisons, + - * <. >., integer
//                              powers; an atom beside a list or one shape)
//   APL with a boxed side      pervade_dyad (explicit stack)
//   ordering with complex      retried on reals when every imaginary part is 0
//   an atom beside an array    the array's shape, the atom repeated (no agree)
//   agreement                  verb::agree (J prefix, APL single element)
//   empty frame                empty_scalar_dtype (J type checks first)
//   otherwise                  scalar_dyad_data with the per-call Tol
// scalar_dyad_data, in order:
//   symbols, comparisons       compare_data, symbol_min_max, or the symbol error
//   Lcm, Gcd                   the gcd route (two Boolean sides: and, or by bytes)
//   power by 0.5               exact roots, Boolean identity, the float root loop
//   integer powers by 2..64    the exact powers as floats for a short list (as the
//                              float route), past the integer kernel at any length
//   Ext, Rat                   exact_dyad_data (none falls to floats)
//   I64                        int_dyad_data (overflow falls to floats)
//   Min, Max on complex        retried on reals when tolerantly real
//   complex route              Complex, j., r., or arguments that leave the reals
//   float route                float_dyad_data
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "array/exact.h"
#include "par/interrupt.h"
#include "par/par.h"
#include "verb/core/assemble.h"
#include "verb/core/env.h"
#include "verb/scalar/compare.h"
#include "verb/scalar/drivers.h"
#include "verb/scalar/exact.h"
#include "verb/core/rank.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {
namespace {

using SD = ScalarDyad;

constexpr std::string_view kDyadSpell[kScalarDyads] = {
    "+", "-", "*", "%", "%", "<.", ">.", "^", "|", "=", "~:", "<", "<:", ">", ">:",
    "*.", "+.", "^.", "%:", "o.", "!", "j.", "r.",
};
constexpr std::string_view kDyadNames[kScalarDyads] = {
    "Add", "Sub", "Mul", "DivJ", "DivApl", "Min", "Max", "Pow", "Residue", "Eq", "Ne", "Lt",
    "Le", "Gt", "Ge", "Lcm", "Gcd", "Log", "Root", "Circle", "Binomial", "MakeComplex", "PolarBy",
};
constexpr std::string_view kMonadSpell[kScalarMonads] = {
    "+", "-", "*", "%", "%:", "^", "|", "<.", ">.", "-.", "-.", ">:", "<:", "+:", "-:", "*:", "^.", "o.", "!", "j.", "r.",
};
constexpr std::string_view kMonadNames[kScalarMonads] = {
    "Conj", "Neg", "Signum", "Recip", "Sqrt", "Exp", "Abs", "Floor", "Ceil", "Not", "OneMinus",
    "Inc", "Dec", "Double", "Halve", "Square", "Ln", "Pi", "Factorial", "Imaginary", "Polar",
};
static_assert(static_cast<int>(SD::PolarBy) == kScalarDyads - 1);
static_assert(static_cast<int>(ScalarMonad::Polar) == kScalarMonads - 1);

bool exactish(DType t) { return t == DType::Ext || t == DType::Rat; }
bool intish(DType t) { return t == DType::Bool || t == DType::I64; }

// The elements a window reads: start .. start + (n - 1) / rep.
size_t window_end(size_t start, size_t rep, size_t n) { return n == 0 ? start : start + (n - 1) / rep + 1; }

bool whole(double v) { return std::isfinite(v) && v == std::trunc(v); }

// Whether range(lo, hi) holds for some piece of 0 .. n, in parallel pieces by
// the pool's rule; serially in steps, Ctrl-C looked for between them.
template <class Range>
bool any_piece(size_t n, Range range) {
  const uint64_t workers = n < par::kParallelWork ? 1 : par::worker_count();
  if (!par::parallel(n, workers)) {
    constexpr size_t kStep = size_t{1} << 20;
    for (size_t lo = 0; lo < n; lo += kStep) {
      if (lo > 0) par::check_interrupt();
      if (range(lo, std::min(n, lo + kStep))) return true;
    }
    return false;
  }
  return par::enter([&] {
    const size_t len = par::chunk_len(n, par::worker_count());
    std::atomic<bool> found{false};
    par::for_pieces(n / len + (n % len != 0), [&](size_t p) {
      size_t end = (p + 1) * len < n ? (p + 1) * len : n;
      if (range(p * len, end)) found.store(true, std::memory_order_relaxed);
    });
    return found.load(std::memory_order_relaxed);
  });
}

// Whether f holds for some pair of a window of numeric non-complex data, read
// as floats; every pair is tested.
template <class F>
bool any_pair(const Data& x, size_t xstart, size_t xrep, const Data& y, size_t yrep, size_t n, F f) {
  Vec<double> sx, sy;
  const double* xp = borrow_f64(x, sx).data() + xstart;
  const double* yp = borrow_f64(y, sy).data();
  auto range = [&](size_t lo, size_t hi) {
    bool found = false;
    if (xrep == 1 && yrep == 1) {
      for (size_t k = lo; k < hi; ++k) found |= f(xp[k], yp[k]);
    } else if (xrep == 1 && yrep >= n) {
      const double b = yp[0];
      for (size_t k = lo; k < hi; ++k) found |= f(xp[k], b);
    } else if (yrep == 1 && xrep >= n) {
      const double a = xp[0];
      for (size_t k = lo; k < hi; ++k) found |= f(a, yp[k]);
    } else {
      for (size_t k = lo; k < hi; ++k) found |= f(xp[k / xrep], yp[k / yrep]);
    }
    return found;
  };
  return any_piece(n, range);
}

// Whether some element of a window of numeric non-complex data, read as
// floats, has its sign bit set (-0 and NaN included).
bool some_sign_bit(const Data& v, size_t start, size_t rep, size_t n) {
  Vec<double> sv;
  const double* p = borrow_f64(v, sv).data() + start;
  return any_piece(window_end(start, rep, n) - start, [p](size_t lo, size_t hi) {
    uint64_t signs = 0;
    for (size_t k = lo; k < hi; ++k) signs |= std::bit_cast<uint64_t>(p[k]);
    return (signs >> 63) != 0;
  });
}

bool pass_leaves_reals(SD op, const Data& x, size_t xstart, size_t xrep, const Data& y, size_t yrep, size_t n) {
  switch (op) {
    case SD::Pow: {
      // Only a finite exponent that is not whole can leave: look at the
      // exponents first, and at the bases only when there is one.
      const size_t ny = window_end(0, yrep, n);
      Vec<double> sy;
      const auto ys = borrow_f64(y, sy);
      bool some = false;
      for (size_t k = 0; k < ny && !some; ++k) some = pair_leaves_reals(SD::Pow, -1, ys[k]);
      if (!some) return false;
      // And only with a base below 0: look for a sign bit before pairing.
      if (!some_sign_bit(x, xstart, xrep, n)) return false;
      return any_pair(x, xstart, xrep, y, yrep, n, [](double a, double b) { return pair_leaves_reals(SD::Pow, a, b); });
    }
    case SD::Log:
      return any_pair(x, xstart, xrep, y, yrep, n, [](double a, double b) { return pair_leaves_reals(SD::Log, a, b); });
    case SD::Root:
      // Only a radicand below 0 can leave.
      if (!some_sign_bit(y, 0, yrep, n)) return false;
      return any_pair(x, xstart, xrep, y, yrep, n, [](double a, double b) { return pair_leaves_reals(SD::Root, a, b); });
    case SD::Circle:
      return any_pair(x, xstart, xrep, y, yrep, n,
                      [](double a, double b) { return pair_leaves_reals(SD::Circle, a, b); });
    default: return false;
  }
}

bool circle_reads_a_part(const Data& x, size_t xstart, size_t xrep, size_t n) {
  if (x.dtype() == DType::Complex) return false;
  Vec<double> sx;
  auto xs = borrow_f64(x, sx);
  for (size_t i = xstart; i < window_end(xstart, xrep, n); ++i) {
    double v = xs[i];
    if (!(v == 9 || v == 10 || v == 11 || v == 12)) return false;
  }
  return true;
}

bool cx_part_bad(const Complex& z, bool nan_only) {
  if (nan_only) return std::isnan(z.re) || std::isnan(z.im);
  return !std::isfinite(z.re) || !std::isfinite(z.im);
}

Result<Data> complex_route(SD op, const Data& x, size_t xstart, size_t xrep, const Data& y, size_t yrep, size_t n,
                           const Tol& tol, const ScalarCfg& cfg, Span span) {
  RR_TRY(Data r, complex_dyad_data(op, x, xstart, xrep, y, yrep, n, tol, span));
  auto zs = r.as_span<Complex>();
  if (op == SD::Log && cfg.apl) {
    for (const Complex& z : zs)
      if (cx_part_bad(z, false)) return fail(ErrorKind::Domain, "this logarithm has no value", span);
  }
  if ((op == SD::DivJ || op == SD::Log) && !cfg.apl && !data_holds_nan(x) && !data_holds_nan(y)) {
    for (const Complex& z : zs)
      if (cx_part_bad(z, true))
        return fail(ErrorKind::Nan, "this " + std::string(dyad_spelling(op)) + " has no value", span);
  }
  if (op == SD::Circle && circle_reads_a_part(x, xstart, xrep, n)) {
    Vec<double> re;
    re.reserve(zs.size());
    for (const Complex& z : zs) re.push_back(z.re);
    return Data::from_vec<double>(std::move(re));
  }
  return r;
}

// A list this short has no use for the pool.
constexpr size_t kShortList = 256;

// Whether e is a whole exponent the integer kernel declines for every base
// and the float route computes exactly while the power is within 2^53.
bool exact_power_exponent(int64_t e) { return e >= 2 && e <= 64; }

// Integer bases under one such exponent: the exact powers straight away;
// none once one leaves 2^53.
std::optional<Data> try_short_int_power(const Data& x, size_t xstart, size_t xrep, int64_t e, size_t n) {
  Vec<double> out = make_vec_for_overwrite<double>(n);
  const int k = static_cast<int>(e);
  // Bases read in place, or one base repeated: no division per element.
  auto powers = [&](const auto* xs) {
    if (xrep == 1) return exact_int_powers([&](size_t i) { return int64_t{xs[i]}; }, n, k, out.data());
    if (xrep >= n) return exact_int_powers([&](size_t) { return int64_t{xs[0]}; }, n, k, out.data());
    return exact_int_powers([&](size_t i) { return int64_t{xs[i / xrep]}; }, n, k, out.data());
  };
  const bool ok = x.dtype() == DType::I64 ? powers(x.as_span<int64_t>().data() + xstart)
                                          : powers(x.as_span<uint8_t>().data() + xstart);
  if (!ok) return std::nullopt;
  return Data::from_vec<double>(std::move(out));
}

Result<Data> route(SD op, const Data& x, size_t xstart, size_t xrep, const Data& y, size_t yrep, size_t n,
                   const Tol& tol, const ScalarCfg& cfg, Span span) {
  DType xt = x.dtype(), yt = y.dtype();
  if (xt == DType::Symbol || yt == DType::Symbol || is_comparison(op)) {
    if (is_comparison(op)) return compare_data(op, x, xstart, xrep, y, yrep, n, tol, cfg.apl, !cfg.order_numeric, span);
    if ((op == SD::Min || op == SD::Max) && xt == DType::Symbol && yt == DType::Symbol)
      return symbol_min_max(op == SD::Min, x, xstart, xrep, y, yrep, n);
    return fail(wrong_type(DType::Symbol, span));
  }
  if (op == SD::Lcm || op == SD::Gcd) {
    RR_TRY(DType t, arith_type(xt, yt, span));
    return lcm_gcd_route(op, t, x, xstart, xrep, y, yrep, n, tol, cfg.apl && !cfg.gcd_exact, span);
  }
  if (op == SD::Pow && yt == DType::F64 && y.len() == 1 && y.as_span<double>()[0] == 0.5) {
    if (exactish(xt)) {
      if (auto r = exact_sqrt_data(x, xstart, xrep, n)) return std::move(*r);
    } else if (xt == DType::Bool && xstart == 0 && xrep == 1 && n == x.len()) {
      return x;
    } else if (xt == DType::F64 && xstart == 0 && xrep == 1 && n == x.len() && n > 1) {
      // The test for negative bases and the roots in one pass; a negative
      // base takes the route below to the complex path.
      if (auto r = try_half_power(x.as_span<double>())) return std::move(*r);
    }
  }
  RR_TRY(DType t, arith_type(xt, yt, span));
  // Integer bases under one exponent that the integer kernel declines at any
  // length: the exact powers of a short list, else the float route at once.
  bool int_kernel = true;
  if (op == SD::Pow && t == DType::I64 && yt == DType::I64 && n > 0 && yrep >= n) {
    const int64_t e = y.as_span<int64_t>()[0];
    if (exact_power_exponent(e)) {
      int_kernel = false;
      if (n <= kShortList && fast_routes())
        if (auto r = try_short_int_power(x, xstart, xrep, e, n)) return std::move(*r);
    }
  }
  if (exactish(t)) {
    RR_TRY(auto r, exact_dyad_data(op, t, x, xstart, xrep, y, 0, yrep, n, span));
    if (r) return std::move(*r);
  } else if (t == DType::I64 && int_kernel && op != SD::DivJ && op != SD::DivApl && op != SD::Log &&
             op != SD::Root && op != SD::Circle) {
    if (auto r = int_dyad_data(op, x, xstart, xrep, y, yrep, n)) return std::move(*r);
    if (op == SD::Mul) {
      // Widened past 64 bits; a product of integers that is zero has no sign.
      RR_TRY(Data d, float_dyad_data(op, x, xstart, xrep, y, yrep, n, tol, span));
      for (double& v : d.to_mut<double>()) v += 0.0;
      return d;
    }
  }
  if (op == SD::Min || op == SD::Max) {
    if (t == DType::Complex) {
      auto rx = real_of(x, tol);
      auto ry = rx ? real_of(y, tol) : std::nullopt;
      if (rx && ry) return scalar_dyad_data(op, *rx, xstart, xrep, *ry, yrep, n, tol, cfg, span);
      return complex_route(op, x, xstart, xrep, y, yrep, n, tol, cfg, span);
    }
    return float_dyad_data(op, x, xstart, xrep, y, yrep, n, tol, span);
  }
  if (t == DType::Complex || op == SD::MakeComplex || op == SD::PolarBy ||
      pass_leaves_reals(op, x, xstart, xrep, y, yrep, n))
    return complex_route(op, x, xstart, xrep, y, yrep, n, tol, cfg, span);
  return float_dyad_data(op, x, xstart, xrep, y, yrep, n, tol, span);
}

}  // namespace

bool call_nan_wins(SD op, DType xt, uint64_t xn, DType yt, uint64_t yn, uint64_t n, const ScalarCfg& cfg) {
  if (cfg.apl) return false;
  if (op == SD::Min || op == SD::Max) {
    if (cfg.count_hint && cfg.count_hint->kind <= 1) return cfg.count_hint->kind == 1;
    return min_max_left_wins(xt, xn, yt, yn);
  }
  if (xt == DType::Bool || yt == DType::Bool) return false;
  if (op == SD::Pow || op == SD::Root) return true;
  if (op == SD::Mul) return exactish(xt) || exactish(yt) || n >= 2;
  return false;
}

namespace {

// The Tol of one call: nan_wins and nan_equal by the tables of the rules.
Tol call_tol(SD op, const Array& x, const Array& y, size_t n, const ScalarCfg& cfg) {
  Tol t;
  t.ct = cfg.tol.ct;
  t.by_smaller = cfg.tol.by_smaller;
  t.floor_rule = cfg.tol.floor_rule;
  DType xt = x.dtype(), yt = y.dtype();
  t.nan_wins = call_nan_wins(op, xt, x.count(), yt, y.count(), n, cfg);
  size_t work = cfg.count_hint ? cfg.count_hint->count : n;
  auto kind_ok = [](DType d) { return exactish(d) || d == DType::F64; };
  if (t.by_smaller && t.ct != 0 && kind_ok(xt) && kind_ok(yt) && (exactish(xt) || exactish(yt) || work >= 2)) {
    auto zero_f64 = [](const Array& a) {
      return a.rank() == 0 && a.dtype() == DType::F64 && a.data.as_span<double>()[0] == 0;
    };
    t.nan_equal = (zero_f64(x) || zero_f64(y)) ? NanEqual::Unequal : NanEqual::Equal;
  } else {
    t.nan_equal = NanEqual::Exact;
  }
  return t;
}

Array dense_row_major(const Array& a) {
  if (a.is_sparse()) return a.densified().to_row_major();
  if (a.layout != Layout::RowMajor) return a.to_row_major();
  return a;
}

// The element as a rank-0 array, or the array a box holds.
Array item_of(const Array& a, size_t i) {
  if (a.dtype() == DType::Box) return a.data.as_span<Array>()[i];
  return atom_of(a.data, i);
}

Data zero_of(DType t) {
  switch (t) {
    case DType::Bool: return Data::single<uint8_t>(0);
    case DType::I64: return Data::single<int64_t>(0);
    case DType::Ext: return Data::single<BigInt>(BigInt());
    case DType::Rat: return Data::single<Rat>(Rat());
    case DType::F64: return Data::single<double>(0.0);
    default: return Data::single<Complex>(Complex{});
  }
}

DType promoted(DType a, DType b) {
  bool na = is_numeric(a), nb = is_numeric(b);
  if (!na && !nb) return DType::I64;
  if (!na) return b;
  if (!nb) return a;
  for (DType t : {DType::Complex, DType::F64, DType::Rat, DType::Ext})
    if (a == t || b == t) return t;
  if (a == DType::I64 || b == DType::I64) return DType::I64;
  return DType::Bool;
}

}  // namespace

bool min_max_left_wins(DType xt, uint64_t xn, DType yt, uint64_t yn) {
  if (xn < 2 && yn < 2) return false;
  if (intish(xt) && yt == DType::F64) return true;
  return xn < yn && (!intish(yt) || xt != DType::F64);
}

std::string_view dyad_spelling(ScalarDyad op) { return kDyadSpell[static_cast<int>(op)]; }
std::string_view monad_spelling(ScalarMonad op) { return kMonadSpell[static_cast<int>(op)]; }
std::string_view dyad_variant_name(ScalarDyad op) { return kDyadNames[static_cast<int>(op)]; }
std::string_view monad_variant_name(ScalarMonad op) { return kMonadNames[static_cast<int>(op)]; }
std::string_view bitwise_kind_name(BitwiseKind k) { return k == BitwiseKind::Integer ? "Integer" : "Not"; }
std::string_view boolean_kind_name(BooleanKind k) { return k == BooleanKind::Nor ? "Nor" : "Nand"; }

Array atom_of(const Data& d, size_t i) { return Array::make(Shape(), d.slice(i, i + 1)); }

// ---- element views and refusals

std::span<const int64_t> borrow_i64(const Data& d, Vec<int64_t>& scratch) {
  if (d.dtype() == DType::I64) return d.as_span<int64_t>();
  if (d.dtype() != DType::Bool) return {};
  auto s = d.as_span<uint8_t>();
  scratch.assign(s.begin(), s.end());
  return {scratch.data(), scratch.size()};
}

std::span<const double> borrow_f64(const Data& d, Vec<double>& scratch) {
  // Written in place into the new scratch.
  auto convert = [&](auto src, auto f) {
    auto [out, ok] = par::fill_overwrite<double>(src.size(), [&](size_t first, std::span<double> chunk) {
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = f(src[first + i]);
    });
    (void)ok;
    scratch = std::move(out);
  };
  switch (d.dtype()) {
    case DType::F64: return d.as_span<double>();
    case DType::Bool: convert(d.as_span<uint8_t>(), [](uint8_t v) { return static_cast<double>(v); }); break;
    case DType::I64: convert(d.as_span<int64_t>(), [](int64_t v) { return static_cast<double>(v); }); break;
    case DType::Ext: scratch = par::map(d.as_span<BigInt>(), [](const BigInt& v) { return exact::ext_to_f64(v); }); break;
    case DType::Rat:
      scratch = par::map(d.as_span<Rat>(), [](const Rat& v) { return exact::ratio_to_f64(v.num, v.den); });
      break;
    default: return {};
  }
  return {scratch.data(), scratch.size()};
}

std::span<const Complex> borrow_cx(const Data& d, Vec<Complex>& scratch) {
  auto cx = [](double v) { return Complex{v, 0.0}; };
  switch (d.dtype()) {
    case DType::Complex: return d.as_span<Complex>();
    case DType::Bool: {
      auto s = d.as_span<uint8_t>();
      scratch.clear();
      scratch.reserve(s.size());
      for (uint8_t v : s) scratch.push_back(cx(v));
      break;
    }
    case DType::I64: scratch = par::map(d.as_span<int64_t>(), [&](int64_t v) { return cx(static_cast<double>(v)); }); break;
    case DType::F64: scratch = par::map(d.as_span<double>(), [&](double v) { return cx(v); }); break;
    case DType::Ext: scratch = par::map(d.as_span<BigInt>(), [&](const BigInt& v) { return cx(exact::ext_to_f64(v)); }); break;
    case DType::Rat:
      scratch = par::map(d.as_span<Rat>(), [&](const Rat& v) { return cx(exact::ratio_to_f64(v.num, v.den)); });
      break;
    default: return {};
  }
  return {scratch.data(), scratch.size()};
}

Result<std::span<const double>> as_f64(const Data& d, Vec<double>& scratch, Span span) {
  if (!is_numeric(d.dtype())) return fail(wrong_type(d.dtype(), span));
  return borrow_f64(d, scratch);
}

bool data_holds_nan(const Data& d) {
  if (auto b = d.try_buf<double>()) {
    // A NaN's magnitude is above infinity's bits: told by the sign of a
    // subtraction, so that the loop runs on vector lanes, a block at a time.
    std::span<const double> v = b->as_slice();
    constexpr uint64_t kInfBits = 0x7ff0000000000000, kMagnitude = 0x7fffffffffffffff;
    constexpr size_t kBlock = 1024;
    for (size_t i = 0; i < v.size(); i += kBlock) {
      const size_t end = std::min(v.size(), i + kBlock);
      uint64_t acc = 0;
      for (size_t k = i; k < end; ++k) acc |= kInfBits - (std::bit_cast<uint64_t>(v[k]) & kMagnitude);
      if (acc >> 63) return true;
    }
  } else if (auto c = d.try_buf<Complex>()) {
    for (const Complex& z : c->as_slice())
      if (z.re != z.re || z.im != z.im) return true;
  }
  return false;
}

Error wrong_type(DType t, Span span) {
  switch (t) {
    case DType::Char: return Error(ErrorKind::Type, "cannot do arithmetic on characters", span);
    case DType::Symbol:
      return Error(ErrorKind::Type, "cannot do arithmetic on symbols; `5 s:` gives their names back", span);
    default:
      return Error(ErrorKind::Type, "cannot do arithmetic on boxed values; open them first (J `>`, APL `⊃`)", span);
  }
}

Error no_complex_order(Span span) {
  return Error(ErrorKind::Domain, "complex numbers have no order; only equality (=, ~:) applies to them", span);
}

Result<DType> arith_type(DType xt, DType yt, Span span) {
  if (xt == DType::Box || yt == DType::Box) return fail(wrong_type(DType::Box, span));
  if (xt == DType::Symbol || yt == DType::Symbol) return fail(wrong_type(DType::Symbol, span));
  if (xt == DType::Char && yt == DType::Char) return fail(wrong_type(DType::Char, span));
  if (xt == DType::Char || yt == DType::Char) return fail(ErrorKind::Type, "cannot mix character and numeric data", span);
  DType t = promoted(xt, yt);
  return t == DType::Bool ? DType::I64 : t;
}

std::optional<Array> as_real(const Array& a) {
  if (a.dtype() != DType::Complex) return a;
  Array r = a.to_row_major();
  auto zs = r.data.as_span<Complex>();
  Vec<double> re;
  re.reserve(zs.size());
  for (const Complex& z : zs) {
    if (z.im != 0) return std::nullopt;
    re.push_back(z.re);
  }
  return Array::make(r.shape, Data::from_vec<double>(std::move(re)));
}

std::optional<Data> real_of(const Data& d, const Tol& tol) {
  if (d.dtype() != DType::Complex) return d;
  if (!tolerantly_real(d, tol.by_smaller, tol.ct)) return std::nullopt;
  auto zs = d.as_span<Complex>();
  Vec<double> re = par::map(zs, [](const Complex& z) { return z.re; });
  return Data::from_vec<double>(std::move(re));
}

// ---- typed routing

Result<Data> scalar_dyad_data(ScalarDyad op, const Data& x, size_t xstart, size_t xrep, const Data& y,
                              size_t yrep, size_t n, const Tol& tol, const ScalarCfg& cfg, Span span) {
  RR_TRY(Data r, route(op, x, xstart, xrep, y, yrep, n, tol, cfg, span));
  bool boolean_rule = !cfg.apl && x.dtype() == DType::Bool && y.dtype() == DType::Bool && keeps_booleans(op);
  if (boolean_rule && r.dtype() == DType::I64) {
    auto vs = r.as_span<int64_t>();
    bool bits = true;
    for (int64_t v : vs)
      if (v != 0 && v != 1) { bits = false; break; }
    if (bits) {
      Vec<uint8_t> b = make_vec<uint8_t>(vs.size());
      for (size_t i = 0; i < vs.size(); ++i) b[i] = static_cast<uint8_t>(vs[i]);
      return Data::from_vec<uint8_t>(std::move(b));
    }
  }
  return r;
}

// ---- empty results

DType empty_scalar_dtype(ScalarDyad op, const Array& x, const Array& y, const ScalarCfg& cfg, Span span) {
  DType xt = x.dtype(), yt = y.dtype();
  if (cfg.apl) return promoted(xt, yt);
  bool xn = is_numeric(xt), yn = is_numeric(yt);
  bool xneutral = !xn || (x.count() == 0 && !yn);
  bool yneutral = !yn || (y.count() == 0 && !xn);
  DType ex = xneutral ? DType::Bool : xt;
  DType ey = yneutral ? DType::Bool : yt;
  auto either = [&](DType t) { return ex == t || ey == t; };
  switch (op) {
    case SD::Pow:
      if (intish(ex) && ey == DType::I64) return DType::F64;
      break;
    case SD::Residue:
      if (ex == DType::I64 && ey == DType::F64) return DType::I64;
      break;
    case SD::Log: return (xt == DType::Complex || yt == DType::Complex) ? DType::Complex : DType::F64;
    case SD::Binomial:
      if (either(DType::Complex)) return DType::Complex;
      if (either(DType::F64)) return DType::F64;
      if (either(DType::Ext) || either(DType::Rat)) return DType::Ext;
      if (either(DType::I64)) return DType::F64;
      return DType::Bool;
    case SD::MakeComplex:
      if (!xn) return DType::I64;
      break;
    case SD::PolarBy:
      if (!xn) return DType::Bool;
      break;
    default: break;
  }
  // A side with atoms is tried with its first, as a trial on fill cells reads
  // it; a side without, with the zero of its type.
  const bool xatom = x.count() > 0 && !xneutral, yatom = y.count() > 0 && !yneutral;
  Data tx = xatom ? x.densified().to_row_major().data.slice(0, 1) : zero_of(ex);
  Data ty = yatom ? y.densified().to_row_major().data.slice(0, 1) : zero_of(ey);
  SD trial = op == SD::Root ? SD::DivJ : op;
  auto r = scalar_dyad_data(trial, tx, 0, 1, ty, 1, 1, cfg.tol, cfg, span);
  if (r) return r->dtype();
  // A failure on an argument's own atom leaves the frame boolean, as a failed
  // trial on fill cells does.
  if (xatom || yatom) return DType::Bool;
  return promoted(xt, yt);
}

Array fill_stand_in(const Array& a) {
  if (a.count() == 0) return Array::make(Shape::list(0), Data::empty(a.dtype()));
  Array r = dense_row_major(a);
  return atom_of(r.data, 0);
}

// ---- application

namespace {

// The element count of two dense row-major arguments of one shape and one
// type, I64 or F64, for + - * <. >. at a size whose loop runs on the calling
// thread: what the agreement and the routing below come to, without their
// copies. 0 for any other pair.
template <class T>
size_t same_shape_of(const Array& x, const Array& y, size_t limit) {
  const Buf<T>* xb = x.data.try_buf<T>();
  const Buf<T>* yb = y.data.try_buf<T>();
  if (!xb || !yb) return 0;
  const std::span<const Dim> xs = x.shape.span(), ys = y.shape.span();
  if (xs.size() != ys.size()) return 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    if (xs[i] != ys[i]) return 0;
  }
  const size_t n = x.shape.count();
  if (n == 0 || n >= limit || xb->len() != n || yb->len() != n) return 0;
  if (x.layout != Layout::RowMajor || y.layout != Layout::RowMajor || x.is_sparse() || y.is_sparse()) return 0;
  return n;
}

size_t same_shape(ScalarDyad op, const Array& x, const Array& y) {
  if (op != SD::Add && op != SD::Sub && op != SD::Mul && op != SD::Min && op != SD::Max) return 0;
  const size_t limit = serial_below(op);
  if (x.dtype() == DType::F64) return same_shape_of<double>(x, y, limit);
  if (x.dtype() == DType::I64) return same_shape_of<int64_t>(x, y, limit);
  return 0;
}

// call_tol for two sides of one type, I64 or F64, and one count n of at
// least 1: neither side is Boolean or exact, the counts tie.
Tol same_shape_tol(SD op, const Array& x, const Array& y, size_t n, const ScalarCfg& cfg) {
  Tol t;
  t.ct = cfg.tol.ct;
  t.by_smaller = cfg.tol.by_smaller;
  t.floor_rule = cfg.tol.floor_rule;
  if (!cfg.apl) {
    if (op == SD::Min || op == SD::Max) {
      // Tied counts: the left side wins only by a hint.
      t.nan_wins = cfg.count_hint && cfg.count_hint->kind == 1;
    } else if (op == SD::Mul) {
      t.nan_wins = n >= 2;
    }
  }
  const size_t work = cfg.count_hint ? cfg.count_hint->count : n;
  if (t.by_smaller && t.ct != 0 && x.dtype() == DType::F64 && work >= 2) {
    auto zero_f64 = [](const Array& a) {
      return a.rank() == 0 && a.dtype() == DType::F64 && a.data.buf<double>().as_slice()[0] == 0;
    };
    t.nan_equal = (zero_f64(x) || zero_f64(y)) ? NanEqual::Unequal : NanEqual::Equal;
  } else {
    t.nan_equal = NanEqual::Exact;
  }
  return t;
}

bool plain_side(const Array& a) {
  if (a.is_sparse() || a.layout != Layout::RowMajor) return false;
  const DType t = a.dtype();
  return t == DType::Bool || t == DType::I64 || t == DType::F64;
}

// x op y, a comparison, over integer or Boolean elements: exact, so a plain
// loop a layout (x held, y held, or both in step).
template <class L, class R>
void ints_compared(SD op, const L* xs, bool xone, const R* ys, bool yone, size_t n, uint8_t* out) {
  auto run = [&](auto f) {
    if (xone) {
      const int64_t a = xs[0];
      for (size_t i = 0; i < n; ++i) out[i] = f(a, static_cast<int64_t>(ys[i]));
    } else if (yone) {
      const int64_t b = ys[0];
      for (size_t i = 0; i < n; ++i) out[i] = f(static_cast<int64_t>(xs[i]), b);
    } else {
      for (size_t i = 0; i < n; ++i) out[i] = f(static_cast<int64_t>(xs[i]), static_cast<int64_t>(ys[i]));
    }
  };
  switch (op) {
    case SD::Eq: return run([](int64_t a, int64_t b) -> uint8_t { return a == b; });
    case SD::Ne: return run([](int64_t a, int64_t b) -> uint8_t { return a != b; });
    case SD::Lt: return run([](int64_t a, int64_t b) -> uint8_t { return a < b; });
    case SD::Le: return run([](int64_t a, int64_t b) -> uint8_t { return a <= b; });
    case SD::Gt: return run([](int64_t a, int64_t b) -> uint8_t { return a > b; });
    default: return run([](int64_t a, int64_t b) -> uint8_t { return a >= b; });
  }
}

// A comparison of two plain sides into out: the integer loop above, or the
// float kernels. False when a side holds fewer elements than the outputs read.
bool short_compared(SD op, const Array& x, size_t xrep, const Array& y, size_t yrep, size_t n, const Tol& tol,
                    uint8_t* out) {
  const DType xt = x.dtype(), yt = y.dtype();
  if (xt == DType::F64 || yt == DType::F64) return compare_numeric_into(op, x.data, xrep, y.data, yrep, n, tol, out);
  const bool xone = xrep > 1 || n == 1, yone = yrep > 1 || n == 1;
  if (x.data.len() < (xone ? 1 : n) || y.data.len() < (yone ? 1 : n)) return false;
  auto with = [&](const Array& a, auto k) {
    if (a.dtype() == DType::I64) return k(a.data.as_span<int64_t>().data());
    return k(a.data.as_span<uint8_t>().data());
  };
  with(x, [&](const auto* xs) {
    with(y, [&](const auto* ys) { ints_compared(op, xs, xone, ys, yone, n, out); });
  });
  return true;
}

// Booleans this many or fewer are held in the result's handle.
constexpr size_t kInlineBools = Buf<uint8_t>::kInlineCap;

// Two plain sides (Boolean, integer or float; dense, row-major), one an atom
// or both of one shape, with at most kShortList elements, under a comparison,
// + - * <. >. or an integer power: what the agreement and the routing below come to, on the
// calling thread, without their copies; a short Boolean answer is built in
// its handle. Declines two Boolean sides under arithmetic (the Boolean rule)
// and an integer overflow; the general path then gives the answer.
std::optional<Result<Array>> try_short_dyad(SD op, const Array& x, const Array& y, const ScalarCfg& cfg,
                                            Span span) {
  const bool cmp = is_comparison(op), pow = op == SD::Pow;
  if (!cmp && !pow && op != SD::Add && op != SD::Sub && op != SD::Mul && op != SD::Min && op != SD::Max)
    return std::nullopt;
  if (!plain_side(x) || !plain_side(y)) return std::nullopt;
  const Array* whole;
  if (x.rank() == 0) whole = &y;
  else if (y.rank() == 0 && !(cfg.agree_apl && x.count() == 1)) whole = &x;
  else if (x.shape == y.shape) whole = &x;
  else return std::nullopt;
  const size_t n = whole->shape.count();
  if (n == 0 || n > kShortList) return std::nullopt;
  const size_t xrep = x.rank() == 0 ? n : 1, yrep = y.rank() == 0 ? n : 1;
  const DType xt = x.dtype(), yt = y.dtype();
  const bool floats = xt == DType::F64 || yt == DType::F64;
  if (cmp) {
    const Tol tol = floats ? call_tol(op, x, y, n, cfg) : cfg.tol;
    if (n <= kInlineBools) {
      uint8_t out[kInlineBools];
      if (!short_compared(op, x, xrep, y, yrep, n, tol, out)) return std::nullopt;
      return Array::make(whole->shape, Data(Buf<uint8_t>::inline_of(std::span<const uint8_t>(out, n))));
    }
    Vec<uint8_t> out = make_vec_for_overwrite<uint8_t>(n);
    if (!short_compared(op, x, xrep, y, yrep, n, tol, out.data())) return std::nullopt;
    return Array::make(whole->shape, Data::from_vec<uint8_t>(std::move(out)));
  }
  if (pow) {
    // Integer bases under a held exponent of the exact powers; the rest of
    // the power's rules stay with the general route.
    if (floats || yt != DType::I64 || y.rank() != 0) return std::nullopt;
    const int64_t e = y.data.as_span<int64_t>()[0];
    if (!exact_power_exponent(e)) return std::nullopt;
    auto d = try_short_int_power(x.data, 0, xrep, e, n);
    if (!d) return std::nullopt;
    return Array::make(whole->shape, std::move(*d));
  }
  if (!floats) {
    if (xt == DType::Bool && yt == DType::Bool) return std::nullopt;
    auto d = int_dyad_data(op, x.data, 0, xrep, y.data, yrep, n);
    if (!d) return std::nullopt;
    return Array::make(whole->shape, std::move(*d));
  }
  auto d = float_dyad_data(op, x.data, 0, xrep, y.data, yrep, n, call_tol(op, x, y, n, cfg), span);
  if (!d) return fail(std::move(d).error());
  return Array::make(whole->shape, std::move(*d));
}

}  // namespace

Result<Array> scalar_dyad(ScalarDyad op, const Array& x0, const Array& y0, const ScalarCfg& cfg, Span span) {
  if (const size_t n = same_shape(op, x0, y0))
    return same_shape_dyad(op, x0, y0, n, same_shape_tol(op, x0, y0, n, cfg), span);
  if (fast_routes())
    if (auto r = try_short_dyad(op, x0, y0, cfg, span)) return std::move(*r);
  Array x = dense_row_major(x0), y = dense_row_major(y0);
  if (cfg.apl && (x.dtype() == DType::Box || y.dtype() == DType::Box)) return pervade_dyad(op, x, y, cfg, span);
  if (needs_order(op) && (x.dtype() == DType::Complex || y.dtype() == DType::Complex)) {
    auto rx = as_real(x);
    auto ry = rx ? as_real(y) : std::nullopt;
    if (rx && ry) return scalar_dyad(op, *rx, *ry, cfg, span);
  }
  // An atom beside an array: the array's shape is the frame and the atom is
  // repeated over it (no frame list is built). APL's one-element left side
  // against a right atom takes the right's frame, as agree gives.
  Agreement ag;
  Shape frame;
  if (x.rank() == 0 || (y.rank() == 0 && !(cfg.agree_apl && x.count() == 1))) {
    frame = x.rank() == 0 ? y.shape : x.shape;
    ag.cells = frame.count();  // a dense array: its count is exact
    (x.rank() == 0 ? ag.left_repeat : ag.right_repeat) = std::max<uint64_t>(ag.cells, 1);
  } else {
    RR_TRY(ag, agree(x.shape.span(), y.shape.span(), cfg.agree_apl, span));
    frame = Shape(std::span<const Dim>(ag.frame.data(), ag.frame.size()));
  }
  size_t n = ag.cells;
  if (n == 0) {
    if (!cfg.apl) {
      auto odd = [](const Array& a) {
        DType t = a.dtype();
        return a.count() > 0 && (t == DType::Char || t == DType::Symbol || t == DType::Box);
      };
      DType xt = x.dtype(), yt = y.dtype();
      if (odd(x) && (op == SD::Log || op == SD::Root)) return fail(wrong_type(xt, span));
      if (odd(y)) {
        bool xnum = is_numeric(xt);
        bool root_case = op == SD::Root && xnum &&
                         ((yt != DType::Box && xt != DType::Bool) ||
                          (yt == DType::Box && xt != DType::Bool && xt != DType::I64));
        if (op == SD::MakeComplex || op == SD::PolarBy || op == SD::Log || root_case)
          return fail(wrong_type(yt, span));
      }
    }
    DType t = empty_scalar_dtype(op, x, y, cfg, span);
    return Array::make(std::move(frame), Data::empty(t));
  }
  Tol tol = call_tol(op, x, y, n, cfg);
  RR_TRY(Data d, scalar_dyad_data(op, x.data, 0, ag.left_repeat, y.data, ag.right_repeat, n, tol, cfg, span));
  return Array::make(std::move(frame), std::move(d));
}

Result<Array> pervade_dyad(ScalarDyad op, const Array& x, const Array& y, const ScalarCfg& cfg, Span span) {
  struct Job {
    bool build = false;
    Array x, y;   // a visit's pair
    Shape frame;  // a build step's frame
    size_t first = 0, count = 0, slot = 0;
  };
  std::vector<std::optional<Array>> slots(1);
  std::vector<Job> stack;
  stack.push_back(Job{false, x, y, Shape(), 0, 0, 0});
  while (!stack.empty()) {
    Job job = std::move(stack.back());
    stack.pop_back();
    if (job.build) {
      std::vector<Array> parts;
      parts.reserve(job.count);
      for (size_t i = 0; i < job.count; ++i) parts.push_back(std::move(*slots[job.first + i]));
      RR_TRY(Array r, frame_pervaded(std::move(parts), job.frame, span));
      slots[job.slot] = std::move(r);
      continue;
    }
    bool boxed = job.x.dtype() == DType::Box || job.y.dtype() == DType::Box;
    if (!boxed) {
      RR_TRY(Array r, scalar_dyad(op, job.x, job.y, cfg, span));
      slots[job.slot] = std::move(r);
      continue;
    }
    RR_TRY(Agreement ag, agree(job.x.shape.span(), job.y.shape.span(), cfg.agree_apl, span));
    Shape frame(std::span<const Dim>(ag.frame.data(), ag.frame.size()));
    size_t n = ag.cells;
    if (n == 0) {
      slots[job.slot] = Array::make(std::move(frame), Data::empty(DType::Box));
      continue;
    }
    Array jx = dense_row_major(job.x), jy = dense_row_major(job.y);
    size_t first = slots.size();
    slots.resize(first + n);
    stack.push_back(Job{true, Array(), Array(), frame, first, n, job.slot});
    for (size_t m = 0; m < n; ++m)
      stack.push_back(Job{false, item_of(jx, m / ag.left_repeat), item_of(jy, m / ag.right_repeat), Shape(), 0, 0,
                          first + m});
  }
  return std::move(*slots[0]);
}

Result<Array> frame_pervaded(std::vector<Array> results, const Shape& frame, Span span) {
  bool nested = false;
  for (const Array& r : results) nested |= r.rank() >= 1 || r.dtype() == DType::Box;
  if (nested) {
    Vec<Array> v;
    v.reserve(results.size());
    for (Array& r : results) v.push_back(std::move(r));
    return Array::make(frame, Data::from_vec<Array>(std::move(v)));
  }
  return assemble(frame.span(), std::move(results), span);
}

}  // namespace rarare::verb
