// The scalar family: element-wise monads and dyads, comparison, exact and complex arithmetic, gamma,
// and their per-level chunk kernels. Calls the core's settings, array and par.
//
// Scalar functions: their codes, the settings they read, and the entry points
// the primitive tables call (dyads, monads, complex parts, exact conversion).
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "array/tol.h"

namespace rarare::verb {

// Order fixed: kernels, fused code and tables are indexed by the tag.
enum class ScalarDyad : uint8_t {
  Add, Sub, Mul, DivJ, DivApl, Min, Max, Pow, Residue,
  Eq, Ne, Lt, Le, Gt, Ge,
  Lcm, Gcd, Log, Root, Circle, Binomial, MakeComplex, PolarBy,
};
inline constexpr int kScalarDyads = 23;

// Order fixed: tags 0 to 20.
enum class ScalarMonad : uint8_t {
  Conj, Neg, Signum, Recip, Sqrt, Exp, Abs, Floor, Ceil, Not, OneMinus,
  Inc, Dec, Double, Halve, Square, Ln, Pi, Factorial, Imaginary, Polar,
};
inline constexpr int kScalarMonads = 21;

// Payload of the monadic bitwise primitive and of the APL boolean dyad.
enum class BitwiseKind : uint8_t { Integer, Not };
enum class BooleanKind : uint8_t { Nor, Nand };
// The logic of two Boolean arguments: J *. +. *: +:, APL ∧ ∨ ⍲ ⍱ on 0 and 1,
// and the comparisons = ~: < > <: >: on them.
enum class BoolLogic : uint8_t { And, Or, Nand, Nor, Eq, Ne, Lt, Gt, Le, Ge };
// The comparison's logic on 0 and 1; none for a dyad that is not a comparison.
std::optional<BoolLogic> compare_logic(ScalarDyad op);

// The spelling used in messages for both languages ("+", ..., "r."); DivApl is "%".
std::string_view dyad_spelling(ScalarDyad op);
// The J spelling of a monad code ("+", "-", "*", ..., "r.").
std::string_view monad_spelling(ScalarMonad op);
// Variant names for debug forms ("Add", "Conj", ...).
std::string_view dyad_variant_name(ScalarDyad op);
std::string_view monad_variant_name(ScalarMonad op);
std::string_view bitwise_kind_name(BitwiseKind k);
std::string_view boolean_kind_name(BooleanKind k);

constexpr bool is_comparison(ScalarDyad op) {
  return op >= ScalarDyad::Eq && op <= ScalarDyad::Ge;
}
constexpr bool needs_order(ScalarDyad op) {
  return op == ScalarDyad::Min || op == ScalarDyad::Max || (op >= ScalarDyad::Lt && op <= ScalarDyad::Ge);
}

// The count hint the evaluation core may set: a count with a kind 0, 1 or 2.
struct CountHint {
  uint64_t count = 0;
  uint8_t kind = 0;
};

// Whether a J minimum or maximum of arguments of these element types and
// counts answers its left argument beside a NaN, when no hint of kind 0 or 1
// decides it (a hint of kind 1 says left, of kind 0 right).
bool min_max_left_wins(DType xt, uint64_t xn, DType yt, uint64_t yn);

// Whether J keeps the 0 or 1 of op on two Boolean arguments Boolean.
constexpr bool keeps_booleans(ScalarDyad op) {
  return op == ScalarDyad::Mul || op == ScalarDyad::Min || op == ScalarDyad::Max || op == ScalarDyad::Pow ||
         op == ScalarDyad::Residue || op == ScalarDyad::Binomial;
}

// Whether the float pair x op y leaves the reals, so that the dyad takes its
// complex path.
static inline bool pair_leaves_reals(ScalarDyad op, double x, double y) {
  switch (op) {
    case ScalarDyad::Pow: return x < 0 && !(y == std::trunc(y)) && std::isfinite(y);
    case ScalarDyad::Log: return x < 0 || y < 0;
    case ScalarDyad::Root: return x != 0 && y < 0;
    case ScalarDyad::Circle: {
      if (!std::isfinite(x) || x != std::trunc(x)) return false;
      const double ay = std::fabs(y);
      if (x == -12 || x == -11 || x == -8 || x == 8) return true;
      if ((x == -7 || x == -2 || x == -1 || x == 0) && ay > 1) return true;
      return (x == -6 && y < 1) || (x == -4 && ay < 1);
    }
    default: return false;
  }
}

// What the scalar functions read of the evaluation settings. The evaluation
// core builds one from its EvalCfg for every call.
struct ScalarCfg {
  Tol tol;                               // ct, by_smaller (J rules), floor_rule
  bool apl = false;                      // language flag: APL pervasion and empty rules
  bool agree_apl = false;                // agreement by single-element extension
  std::optional<CountHint> count_hint;   // absent at the start of a run
  bool order_numeric = false;            // dialect order_domain "numeric" (default "total")
  bool gcd_exact = false;                // dialect gcd_rule "exact" (default "tolerant")
};

// ---- dyads

// The NaN rule of one call of op on arguments of these element types and
// counts, with n results: whether a NaN beside a number wins.
bool call_nan_wins(ScalarDyad op, DType xt, uint64_t xn, DType yt, uint64_t yn, uint64_t n, const ScalarCfg& cfg);

// x op y over whole dense row-major arrays: APL pervasion, complex ordering,
// agreement, empty results, per-call settings, then the typed drivers.
Result<Array> scalar_dyad(ScalarDyad op, const Array& x, const Array& y, const ScalarCfg& cfg, Span span);
// The same for nested APL arguments, with an explicit work stack.
Result<Array> pervade_dyad(ScalarDyad op, const Array& x, const Array& y, const ScalarCfg& cfg, Span span);
// One array of shape frame from per-item results: boxed when any result has
// rank 1 or more or is boxed, else the scalars joined at a common type.
Result<Array> frame_pervaded(std::vector<Array> results, const Shape& frame, Span span);

// One op over agreed flat data: output i combines x[xstart + i/xrep] with
// y[i/yrep]. tol is the per-call copy; cfg supplies language and dialect rules.
Result<Data> scalar_dyad_data(ScalarDyad op, const Data& x, size_t xstart, size_t xrep, const Data& y,
                              size_t yrep, size_t n, const Tol& tol, const ScalarCfg& cfg, Span span);

// op over agreed flat Boolean data, laid out as scalar_dyad_data's sides:
// Boolean data of n elements. `loose`: a side may hold bytes above 1, each
// standing for 1.
Data bool_logic_data(BoolLogic op, const Data& x, size_t xstart, size_t xrep, const Data& y, size_t yrep, size_t n,
                     bool loose = false);

// x op y element by element over the n elements of two dense row-major
// arrays of one shape and one type, I64 or F64, on the calling thread: the
// integer loop, or the float loop when it overflowed. For the ops whose
// loops run serially at n (serial_below).
Result<Array> same_shape_dyad(ScalarDyad op, const Array& x, const Array& y, size_t n, const Tol& tol, Span span);

// The typed drivers under scalar_dyad_data (right start always 0).
// I64 data, or none when a kernel overflowed or met a code it does not serve.
std::optional<Data> int_dyad_data(ScalarDyad op, const Data& x, size_t xstart, size_t xrep, const Data& y,
                                  size_t yrep, size_t n);
// F64 data or the first error a kernel reported.
Result<Data> float_dyad_data(ScalarDyad op, const Data& x, size_t xstart, size_t xrep, const Data& y,
                             size_t yrep, size_t n, const Tol& tol, Span span);
// x ^ 0.5 over a float list by the root loop (0 for either zero); none when a
// base is below 0.
std::optional<Data> try_half_power(std::span<const double> xs);
// Complex data or the first error.
Result<Data> complex_dyad_data(ScalarDyad op, const Data& x, size_t xstart, size_t xrep, const Data& y,
                               size_t yrep, size_t n, const Tol& tol, Span span);

// The element type of arithmetic on two types, or the Type error.
Result<DType> arith_type(DType x, DType y, Span span);

// Element type of a scalar dyad over an empty frame; never fails.
DType empty_scalar_dtype(ScalarDyad op, const Array& x, const Array& y, const ScalarCfg& cfg, Span span);
// The first element as a rank-0 array, or an empty list of the same type.
Array fill_stand_in(const Array& a);

// ---- monads

// The tolerant floor (floor) or ceiling of one float, as scalar_monad gives
// it for a float atom: the integer i when it fits in 64 bits, else the float d.
struct FloorAtom {
  bool is_int = false;
  int64_t i = 0;
  double d = 0;
};
FloorAtom floor_atom(bool floor, double x, const Tol& t);

// op applied to every element; APL boxes are pervaded.
Result<Array> scalar_monad(ScalarMonad op, const Array& y, const ScalarCfg& cfg, Span span);
// The floor or ceiling (op) of x % y (f, J's or APL's divide) for integer
// lists of one shape or an integer atom beside one, in one pass: the integers
// that dividing and then rounding give when every quotient is within 2^52 and
// no divisor is 0; none otherwise.
std::optional<Array> try_divide_rounded(ScalarMonad op, ScalarDyad f, const Array& x, const Array& y,
                                        const ScalarCfg& cfg);
Result<Array> pervade_monad(ScalarMonad op, const Array& y, const ScalarCfg& cfg, Span span);

// The pair (re, im), or (length, angle) when polar, of one atom.
Result<Array> complex_parts(const Array& y, bool polar, Span span);

// ---- exact conversion (x:)

// The monad: real data to exact numbers.
Result<Array> to_exact(const Array& y, Span span);
// The caller's near-integer rule: the integer a float stands for, or none.
using NearRound = std::function<std::optional<int64_t>(double)>;
// The dyad: form (one whole number: 1, 2, -1, -2) applied to y.
Result<Array> exact_form(const Array& form, const Array& y, const ScalarCfg& cfg, const NearRound& near,
                         Span span);
// Right-to-left DivJ quotient along the last axis (the inverse of form 2).
Result<Array> alternating_quotient(const Array& y, const ScalarCfg& cfg, Span span);

// ---- special functions

double gamma(double x);
// (ln |gamma(x)|, sign of gamma(x) as 1.0 or -1.0).
std::pair<double, double> log_gamma(double x);
// C(n, k) exactly when it is a 64-bit integer; none otherwise.
std::optional<int64_t> binomial_i64(int64_t k, int64_t n);
// C(n, k) of reals; never fails (may be NaN or infinite).
double binomial(double k, double n);
double binomial_by_logs(double k, double n);
// The stope x * (x+k) * ... over y terms, on agreed shapes.
Result<Array> stope(const Array& x, const Array& y, bool agree_apl, Span span, double k);

// ---- shared element rules and errors

// Tolerant comparison of two floats for Eq..Ge; false for other codes.
bool tol_cmp(ScalarDyad op, const Tol& tol, double a, double b);
// True unless data is complex with an element not tolerantly real.
bool tolerantly_real(const Data& data, bool by_smaller, double ct);
// The magnitude of a complex number, scaled so that it does not overflow.
double cx_magnitude(Complex z);

// The Nan error for an op whose two non-NaN operands give NaN.
Error nan_error(ScalarDyad op, Span span, double x, double y);
// The float checked element evaluation of one dyad.
Result<double> f64_op(ScalarDyad op, const Tol& tol, Span span, double x, double y);
// The general complex element function.
Result<Complex> cx_op_value(ScalarDyad op, Complex x, Complex y, const Tol& tol, Span span);
// y residue x for complex numbers (x the divisor).
Result<Complex> cx_residue(Complex y, bool by_smaller, Span span, Complex x, double ct);
// Fails when t cannot serve as an angle.
Result<void> turns(Span span, double t);

// Element views: the data borrowed when it has the type already, else
// converted into scratch (which must outlive the view). Other types give an
// empty view.
std::span<const int64_t> borrow_i64(const Data& d, Vec<int64_t>& scratch);
std::span<const double> borrow_f64(const Data& d, Vec<double>& scratch);
std::span<const Complex> borrow_cx(const Data& d, Vec<Complex>& scratch);
// borrow_f64, or wrong_type's error for non-numeric data.
Result<std::span<const double>> as_f64(const Data& d, Vec<double>& scratch, Span span);
// True when some F64 element, or a part of a Complex element, is NaN.
bool data_holds_nan(const Data& d);

// Element i of the data as a rank-0 array (sharing the buffer).
Array atom_of(const Data& d, size_t i);

// The Type error for arithmetic on a non-numeric element type.
Error wrong_type(DType t, Span span);
Error no_complex_order(Span span);
// A complex array whose imaginary parts are all exactly 0 as F64; none when
// some imaginary part is not 0; other types unchanged.
std::optional<Array> as_real(const Array& a);
// Complex data as F64 when every element is tolerantly real; other data unchanged.
std::optional<Data> real_of(const Data& d, const Tol& tol);

}  // namespace rarare::verb
