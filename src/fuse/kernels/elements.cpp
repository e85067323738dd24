// The element kernels of fused chains and their block fold: one source, built
// once per processor level. Every level computes each element by the same
// operations in the same order, so the answers are the same bits; exp takes
// the scalar family's vector loop, which has the C library's bits at every
// level.
//
// A kernel answers false for a code it does not compute, for an input it
// leaves to the unfused primitives (a NaN in a float comparison or minimum,
// a zero reciprocal where zero has none) and for an integer overflow.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "fuse/elements.h"
#include "verb/scalar/drivers.h"

namespace rarare::fuse::RR_LEVEL_NS {

namespace {

using SD = verb::ScalarDyad;
using SM = verb::ScalarMonad;

template <class F>
[[gnu::always_inline]] inline void each(size_t n, F&& f) {
  for (size_t i = 0; i < n; ++i) f(i);
}

bool any_nan(const double* x, size_t n) {
  uint64_t bad = 0;
  for (size_t i = 0; i < n; ++i) bad |= x[i] != x[i];
  return bad != 0;
}

double flip_sign(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  b ^= uint64_t{1} << 63;
  std::memcpy(&x, &b, 8);
  return x;
}

double clear_sign(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  b &= ~(uint64_t{1} << 63);
  std::memcpy(&x, &b, 8);
  return x;
}

double div_j(double x, double y) {
  if (y != 0 || y != y) return x / y;
  if (x != x) return x;
  if (x == 0) return 0.0;
  return std::signbit(x) == std::signbit(y) ? HUGE_VAL : -HUGE_VAL;
}

// The tolerant comparisons of NaN-free values: equal when ct times the larger
// (J: the smaller) magnitude exceeds the distance, as the comparison dyads test.
// False when an operand is NaN (the unfused rules decide those).
template <SD OP>
bool tolerant(const double* x, const double* y, double* r, size_t n, const Tol& tol) {
  const double ct = tol.ct;
  const bool small = tol.by_smaller;
  uint64_t bad = 0;
  for (size_t i = 0; i < n; ++i) {
    bad |= (x[i] != x[i]) | (y[i] != y[i]);
    const double a = x[i], b = y[i];
    const double fa = std::fabs(a), fb = std::fabs(b);
    const double s = small ? (fa < fb ? fa : fb) : (fa > fb ? fa : fb);
    const bool te = ct * s > std::fabs(a - b);
    bool v;
    if constexpr (OP == SD::Eq) v = (a == b) | te;
    else if constexpr (OP == SD::Ne) v = (a != b) & !te;
    else if constexpr (OP == SD::Lt) v = (a < b) & !te;
    else if constexpr (OP == SD::Le) v = (a <= b) | te;
    else if constexpr (OP == SD::Gt) v = (a > b) & !te;
    else v = (a >= b) | te;
    r[i] = v ? 1.0 : 0.0;
  }
  return bad == 0;
}

// The combinations of a block fold. Float + and * are not checked step by
// step: a non-finite operand anywhere makes the fold's value non-finite (an
// infinity or NaN never combines back to a finite value), so the fold is
// refused when its value is not finite.
template <class T, SD F>
struct Fold {
  bool ok = true;
  [[gnu::always_inline]] T step(T a, T b) {
    if constexpr (std::is_same_v<T, double>) {
      if constexpr (F == SD::Add) return a + b;
      else if constexpr (F == SD::Mul) return a * b;
      else if constexpr (F == SD::Min) return (a != a || b < a) ? b : a;
      else return (a != a || b > a) ? b : a;
    } else {
      T r;
      if constexpr (F == SD::Add) ok &= !__builtin_add_overflow(a, b, &r);
      else if constexpr (F == SD::Mul) ok &= !__builtin_mul_overflow(a, b, &r);
      else if constexpr (F == SD::Min) r = b < a ? b : a;
      else r = b > a ? b : a;
      return r;
    }
  }
  bool done(T r) const {
    if constexpr (std::is_same_v<T, double> && (F == SD::Add || F == SD::Mul)) return std::isfinite(r);
    else return ok;
  }
};

// x[0] f (x[1] f ... ): from the right below 64 values, else eight lanes over
// the values after the head of n mod 8, the lanes joined from the right, then the head.
template <class T, SD F>
bool fold_by(const T* x, size_t n, T* out) {
  Fold<T, F> s;
  if (n == 1) {
    *out = x[0];
    return true;
  }
  T r;
  size_t head = 0;
  if (n < 64) {
    r = x[n - 1];
    head = n - 1;
  } else {
    head = n % 8;
    const size_t m = n / 8;
    T lane[8];
    for (size_t j = 0; j < 8; ++j) lane[j] = x[n - 8 + j];
    for (size_t c = m - 1; c-- > 0;)
      for (size_t j = 0; j < 8; ++j) lane[j] = s.step(x[head + 8 * c + j], lane[j]);
    r = lane[7];
    for (size_t j = 7; j-- > 0;) r = s.step(lane[j], r);
  }
  for (size_t k = head; k-- > 0;) r = s.step(x[k], r);
  *out = r;
  return s.done(r);
}

template <class T>
bool fold(const T* x, size_t n, SD f, T* out) {
  switch (f) {
    case SD::Add: return fold_by<T, SD::Add>(x, n, out);
    case SD::Mul: return fold_by<T, SD::Mul>(x, n, out);
    case SD::Min: return fold_by<T, SD::Min>(x, n, out);
    case SD::Max: return fold_by<T, SD::Max>(x, n, out);
    default: return false;
  }
}

// The running fold of F from index i on, from c: r[i] = r[i-1] F x[i]; the
// float steps' NaN and the integer steps' overflow gathered into bad.
template <SD F, class T>
[[gnu::always_inline]] inline T scan_from(const T* x, T* r, size_t i, size_t n, T c, uint64_t& bad) {
  for (; i < n; ++i) {
    const T v = x[i];
    if constexpr (std::is_same_v<T, double>) {
      if constexpr (F == SD::Add) c = c + v;
      else if constexpr (F == SD::Mul) c = c * v;
      else if constexpr (F == SD::Min) c = v < c ? v : c;
      else c = v > c ? v : c;
      if constexpr (F == SD::Add || F == SD::Mul) bad |= -static_cast<uint64_t>(c != c);  // a whole mask
    } else {
      if constexpr (F == SD::Add) bad |= __builtin_add_overflow(c, v, &c);
      else if constexpr (F == SD::Mul) bad |= __builtin_mul_overflow(c, v, &c);
      else if constexpr (F == SD::Min) c = v < c ? v : c;
      else c = v > c ? v : c;
    }
    r[i] = c;
  }
  return c;
}

// The running fold from the left: r[i] = r[i-1] f x[i], from the carry or x[0].
template <class T>
bool scan(const T* x, T* r, size_t n, SD f, bool have, T* carry) {
  if constexpr (std::is_same_v<T, double>) {
    // a NaN in a running minimum or maximum is the unfused rule's to decide
    if ((f == SD::Min || f == SD::Max) && any_nan(x, n)) return false;
  }
  size_t i = 0;
  T c;
  if (have) {
    c = *carry;
  } else {
    c = x[0];
    r[0] = c;
    i = 1;
  }
  uint64_t bad = 0;
  switch (f) {
    case SD::Add: c = scan_from<SD::Add>(x, r, i, n, c, bad); break;
    case SD::Mul: c = scan_from<SD::Mul>(x, r, i, n, c, bad); break;
    case SD::Min: c = scan_from<SD::Min>(x, r, i, n, c, bad); break;
    default: c = scan_from<SD::Max>(x, r, i, n, c, bad); break;
  }
  if (bad) return false;
  *carry = c;
  return true;
}

}  // namespace

// r[i] = op(i) over n positions; false when a result is NaN.
template <class F>
[[gnu::always_inline]] inline bool each_no_nan(size_t n, double* r, F&& op) {
  uint64_t bad = 0;
  for (size_t i = 0; i < n; ++i) {
    const double v = op(i);
    r[i] = v;
    bad |= -static_cast<uint64_t>(v != v);  // a whole mask: no AND with 1
  }
  return bad == 0;
}

// r[i] = op(i) over n positions; false when an operand is NaN (the unfused
// rules decide those).
template <class F>
[[gnu::always_inline]] inline bool each_nan_free(size_t n, const double* x, const double* y, double* r, F&& op) {
  uint64_t bad = 0;
  for (size_t i = 0; i < n; ++i) {
    bad |= (x[i] != x[i]) | (y[i] != y[i]);
    r[i] = op(i);
  }
  return bad == 0;
}

namespace {

// The scalar family's vector loops read their operands again after writing
// r: an operand that overlaps r is read from a copy.
bool overlaps(const double* x, const double* r, size_t n) {
  const auto xa = reinterpret_cast<uintptr_t>(x), ra = reinterpret_cast<uintptr_t>(r);
  return !(ra + n * sizeof(double) <= xa || xa + n * sizeof(double) <= ra);
}

const double* apart(const double* x, const double* r, size_t n, std::vector<double>& copy) {
  if (!overlaps(x, r, n)) return x;
  copy.assign(x, x + n);
  return copy.data();
}

// exp by the scalar family's vector loop.
bool exp_no_nan(const double* x, double* r, size_t n) {
  std::vector<double> cx;
  verb::RR_LEVEL_NS::exp_f64_chunk(verb::exp_table(), apart(x, r, n, cx), r, n);
  return !any_nan(r, n);
}

// x^y of float bases as the unfused power gives it: an exponent held over
// the block at 2 is the product, at 0.5 the root of bases not below 0, and
// a whole one of magnitude 64 at most pow's value by the whole-exponent
// loop (zero and infinite bases under a negative one are the unfused
// rules'); every other exponent, finite beside a base above 0, takes the
// real power's loop. Anything else, and a NaN result, is the unfused
// primitives'.
bool pow_no_nan(const double* x, const double* y, double* r, size_t n) {
  const double e = y[0];
  uint64_t varies = 0;
  for (size_t i = 0; i < n; ++i) varies |= y[i] != e;
  std::vector<double> cx, cy;
  if (!varies) {
    if (e == 2) return each_no_nan(n, r, [&](size_t i) { return x[i] * x[i]; });
    if (e == 0.5) {
      uint64_t bad = 0;
      for (size_t i = 0; i < n; ++i) {
        bad |= !__builtin_isgreaterequal(x[i], 0.0);
        r[i] = __builtin_sqrt(x[i]) + 0.0;  // +0 for -0
      }
      return bad == 0;
    }
    if (e != 0 && __builtin_fabs(e) <= 64 && e == __builtin_trunc(e)) {
      if (e < 0)
        for (size_t i = 0; i < n; ++i)
          if (x[i] == 0 || __builtin_fabs(x[i]) == HUGE_VAL) return false;
      verb::RR_LEVEL_NS::pow_int_f64_chunk(apart(x, r, n, cx), r, n, static_cast<int64_t>(e));
      return !any_nan(r, n);
    }
  }
  const verb::PowHeld held = varies ? verb::PowHeld::None : verb::PowHeld::Exponent;
  const double* yp = varies ? apart(y, r, n, cy) : &e;
  return verb::RR_LEVEL_NS::pow_f64_chunk(verb::exp_table(), verb::log_table(), apart(x, r, n, cx), yp, r, n, held,
                                           false) !=
         verb::kPowDeclined;
}

}  // namespace

bool monad_f64(SM f, const double* x, double* r, size_t n, const Tol& tol) {
  auto map = [&](auto op) { return each_no_nan(n, r, [&](size_t i) { return op(x[i]); }); };
  switch (f) {
    case SM::Conj: return map([](double v) { return v; });
    case SM::Neg: return map([](double v) { return flip_sign(v); });
    case SM::Signum:
      return map([&](double v) {
        return (tol.by_smaller && std::fabs(v) < tol.ct) ? 0.0 : v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0;
      });
    case SM::Recip:
      if (!tol.by_smaller)
        for (size_t i = 0; i < n; ++i)
          if (x[i] == 0) return false;
      return map([](double v) { return 1.0 / v; });
    case SM::Exp: return exp_no_nan(x, r, n);
    case SM::Abs: return map([](double v) { return clear_sign(v); });
    case SM::Floor: return map([](double v) { return std::floor(v); });
    case SM::Ceil: return map([](double v) { return std::ceil(v); });
    case SM::OneMinus: return map([](double v) { return 1.0 - v; });
    case SM::Inc: return map([](double v) { return v + 1.0; });
    case SM::Dec: return map([](double v) { return v - 1.0; });
    case SM::Double: return map([](double v) { return v + v; });
    case SM::Halve: return map([](double v) { return v * 0.5; });
    case SM::Square: return map([](double v) { return v * v; });
    default: return false;
  }
}

bool dyad_f64(SD f, const double* x, const double* y, double* r, size_t n, const Tol& tol) {
  switch (f) {
    case SD::Add: return each_no_nan(n, r, [&](size_t i) { return x[i] + y[i]; });
    case SD::Sub: return each_no_nan(n, r, [&](size_t i) { return x[i] - y[i]; });
    case SD::Mul: return each_no_nan(n, r, [&](size_t i) { return x[i] * y[i]; });
    case SD::DivJ: return each_no_nan(n, r, [&](size_t i) { return div_j(x[i], y[i]); });
    case SD::Pow: return pow_no_nan(x, y, r, n);
    case SD::Min: return each_nan_free(n, x, y, r, [&](size_t i) { return y[i] < x[i] ? y[i] : x[i]; });
    case SD::Max: return each_nan_free(n, x, y, r, [&](size_t i) { return y[i] > x[i] ? y[i] : x[i]; });
    case SD::Residue:
      for (size_t i = 0; i < n; ++i) {
        auto v = verb::float_residue(tol, x[i], y[i]);
        if (!v || *v != *v) return false;
        r[i] = *v;
      }
      return true;
    case SD::Eq: case SD::Ne: case SD::Lt: case SD::Le: case SD::Gt: case SD::Ge:
      if (tol.ct == 0) {
        auto as = [](bool b) { return b ? 1.0 : 0.0; };
        switch (f) {
          case SD::Eq: return each_nan_free(n, x, y, r, [&](size_t i) { return as(x[i] == y[i]); });
          case SD::Ne: return each_nan_free(n, x, y, r, [&](size_t i) { return as(x[i] != y[i]); });
          case SD::Lt: return each_nan_free(n, x, y, r, [&](size_t i) { return as(x[i] < y[i]); });
          case SD::Le: return each_nan_free(n, x, y, r, [&](size_t i) { return as(x[i] <= y[i]); });
          case SD::Gt: return each_nan_free(n, x, y, r, [&](size_t i) { return as(x[i] > y[i]); });
          default: return each_nan_free(n, x, y, r, [&](size_t i) { return as(x[i] >= y[i]); });
        }
      }
      switch (f) {
        case SD::Eq: return tolerant<SD::Eq>(x, y, r, n, tol);
        case SD::Ne: return tolerant<SD::Ne>(x, y, r, n, tol);
        case SD::Lt: return tolerant<SD::Lt>(x, y, r, n, tol);
        case SD::Le: return tolerant<SD::Le>(x, y, r, n, tol);
        case SD::Gt: return tolerant<SD::Gt>(x, y, r, n, tol);
        default: return tolerant<SD::Ge>(x, y, r, n, tol);
      }
    default: return false;
  }
}

bool monad_i64(SM f, const int64_t* x, int64_t* r, size_t n) {
  uint64_t bad = 0;
  switch (f) {
    case SM::Conj: case SM::Floor: case SM::Ceil: each(n, [&](size_t i) { r[i] = x[i]; }); return true;
    case SM::Neg: each(n, [&](size_t i) { bad |= __builtin_sub_overflow(int64_t{0}, x[i], &r[i]); }); break;
    case SM::Signum: each(n, [&](size_t i) { r[i] = (x[i] > 0) - (x[i] < 0); }); return true;
    case SM::Abs:
      each(n, [&](size_t i) {
        int64_t v = x[i];
        bad |= v == INT64_MIN;
        r[i] = v < 0 ? int64_t(0 - uint64_t(v)) : v;
      });
      break;
    case SM::OneMinus: each(n, [&](size_t i) { bad |= __builtin_sub_overflow(int64_t{1}, x[i], &r[i]); }); break;
    case SM::Inc: each(n, [&](size_t i) { bad |= __builtin_add_overflow(x[i], int64_t{1}, &r[i]); }); break;
    case SM::Dec: each(n, [&](size_t i) { bad |= __builtin_sub_overflow(x[i], int64_t{1}, &r[i]); }); break;
    case SM::Double: each(n, [&](size_t i) { bad |= __builtin_add_overflow(x[i], x[i], &r[i]); }); break;
    case SM::Square: each(n, [&](size_t i) { bad |= __builtin_mul_overflow(x[i], x[i], &r[i]); }); break;
    default: return false;
  }
  return bad == 0;
}

bool dyad_i64(SD f, const int64_t* x, const int64_t* y, int64_t* r, size_t n) {
  uint64_t bad = 0;
  switch (f) {
    case SD::Add: each(n, [&](size_t i) { bad |= __builtin_add_overflow(x[i], y[i], &r[i]); }); break;
    case SD::Sub: each(n, [&](size_t i) { bad |= __builtin_sub_overflow(x[i], y[i], &r[i]); }); break;
    case SD::Mul: each(n, [&](size_t i) { bad |= __builtin_mul_overflow(x[i], y[i], &r[i]); }); break;
    case SD::Min: each(n, [&](size_t i) { r[i] = y[i] < x[i] ? y[i] : x[i]; }); return true;
    case SD::Max: each(n, [&](size_t i) { r[i] = y[i] > x[i] ? y[i] : x[i]; }); return true;
    case SD::Residue:
      each(n, [&](size_t i) {
        const int64_t a = x[i], b = y[i];
        if (a == 0) r[i] = b;
        else if (a == -1) r[i] = 0;
        else {
          const int64_t t = b % a;
          r[i] = (t == 0 || (t < 0) == (a < 0)) ? t : t + a;
        }
      });
      return true;
    case SD::Eq: each(n, [&](size_t i) { r[i] = x[i] == y[i]; }); return true;
    case SD::Ne: each(n, [&](size_t i) { r[i] = x[i] != y[i]; }); return true;
    case SD::Lt: each(n, [&](size_t i) { r[i] = x[i] < y[i]; }); return true;
    case SD::Le: each(n, [&](size_t i) { r[i] = x[i] <= y[i]; }); return true;
    case SD::Gt: each(n, [&](size_t i) { r[i] = x[i] > y[i]; }); return true;
    case SD::Ge: each(n, [&](size_t i) { r[i] = x[i] >= y[i]; }); return true;
    default: return false;
  }
  return bad == 0;
}

void bools_of_f64(const double* x, uint8_t* r, size_t n) { each(n, [&](size_t i) { r[i] = x[i] != 0; }); }
void bools_of_i64(const int64_t* x, uint8_t* r, size_t n) { each(n, [&](size_t i) { r[i] = x[i] != 0; }); }
void ints_of_f64(const double* x, int64_t* r, size_t n) {
  each(n, [&](size_t i) {
    const double v = x[i];
    r[i] = v != v ? 0 : v >= 9223372036854775807.0 ? INT64_MAX : v <= -9223372036854775808.0 ? INT64_MIN : int64_t(v);
  });
}

bool fold_block_f64(const double* x, size_t n, SD f, double* out) { return fold(x, n, f, out); }
bool fold_block_i64(const int64_t* x, size_t n, SD f, int64_t* out) { return fold(x, n, f, out); }
bool scan_block_f64(const double* x, double* r, size_t n, SD f, bool have, double* carry) {
  return scan(x, r, n, f, have, carry);
}
bool scan_block_i64(const int64_t* x, int64_t* r, size_t n, SD f, bool have, int64_t* carry) {
  return scan(x, r, n, f, have, carry);
}

}  // namespace rarare::fuse::RR_LEVEL_NS
