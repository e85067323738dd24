// Exact arithmetic of the scalar functions (big integers and rationals) and
// the exact conversion x:. An operation stays exact while every element has
// an exact value; the first that has none abandons the exact route for the
// whole operation, and the caller recomputes it in floats.
#include "verb/scalar/exact.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "array/exact.h"
#include "array/wide_int.h"
#include "par/interrupt.h"
#include "par/par.h"

namespace rarare::verb {
namespace {

using SD = ScalarDyad;
using SM = ScalarMonad;

// An exact element costs from a fraction of a microsecond to milliseconds
// (a sum of fractions with long denominators), so the element loops poll
// for Ctrl-C this often.
constexpr size_t kExactPoll = 16;

// With kExactPoll at 16 the check falls on indices 15, 31, 47 and so on, so index 0 costs nothing.
// Callers pass a running index that rises by one per element; a step that skips values could miss
// the check.
void poll(size_t i) {
  if (i % kExactPoll == kExactPoll - 1) par::check_interrupt();
}

Rat rat_of_i64(int64_t v) { return Rat::from_int(BigInt(v)); }

bool is_int(const Rat& r) { return r.den == 1; }

// The layout a result built element by element in storage order keeps.
Array like(const Array& a, Shape s, Data d) {
  // A scalar or vector has only one storage order, so the layout matters from rank 2 up. Dropping
  // it there would make data built in a's storage order be read as if it had the default order.
  Array r = Array::make(std::move(s), std::move(d));
  if (a.rank() >= 2) r.layout = a.layout;
  return r;
}

Error budget_error(Span span) {
  return Error(ErrorKind::Domain,
               "the exact result needs more than " + std::to_string(exact::kPowBitsMax) +
                   " bits; use floats for a value this large",
               span);
}

// The a-th root of b by the root rule; none leaves the exact route.
Result<std::optional<Rat>> exact_root_of(const Rat& a, const Rat& b, DType type, Span span) {
  // The a-th root is b to the power 1/a, so a whole reciprocal needs no root at all: a = 1/2 gives
  // r = 2, and b = 9 gives 81. For types other than Rat the reciprocal must also be at least 1, so
  // a = -1 does not take this path there.
  auto r = Rat::div(rat_of_i64(1), a);
  if (r && is_int(*r) && (type == DType::Rat || Rat::cmp(*r, rat_of_i64(1)) >= 0)) return exact_pow(b, *r, span);
  if (type != DType::Ext) return std::optional<Rat>();
  if (!is_int(a) || !is_int(b)) return std::optional<Rat>();
  // The sign and length tests make the cast to uint32_t lossless: 2^32 - 1 has 32 bits and passes,
  // 2^32 has 33 and leaves the exact route.
  if (a.num.sign() < 0 || a.num.bit_length() > 32) return std::optional<Rat>();
  auto root = exact::exact_root(static_cast<uint32_t>(a.num.to_i64()), b.num);
  if (!root) return std::optional<Rat>();
  return std::optional<Rat>(Rat::from_int(std::move(*root)));
}

// One element of an exact dyad: a value, none, or an error.
Result<std::optional<Rat>> exact_elem(SD op, DType type, const Rat& a, const Rat& b, Span span) {
  using O = std::optional<Rat>;
  switch (op) {
    case SD::Add: return Rat::add(a, b);
    case SD::Sub: return Rat::sub(a, b);
    case SD::Mul: return Rat::mul(a, b);
    case SD::DivJ:
    case SD::DivApl: return Rat::div(a, b);
    // On a tie Min and Max both return a. big_elem does the same, and small_elem follows the same
    // comparison order.
    case SD::Min: return O(Rat::cmp(b, a) < 0 ? b : a);
    case SD::Max: return O(Rat::cmp(a, b) > 0 ? a : b);
    case SD::Pow: return exact_pow(a, b, span);
    case SD::Residue:
      // A zero modulus returns b unchanged, as it does in small_elem and big_elem. Together with
      // the next test this means rat_residue is called with a nonzero modulus, and with an
      // infinite one only when b is infinite too.
      if (a.num.is_zero()) return O(b);
      if (a.is_inf() && !b.is_inf()) return O(b);
      return exact::rat_residue(a, b);
    case SD::Lcm: return exact::rat_lcm(a, b);
    case SD::Gcd: return exact::rat_gcd(a, b);
    case SD::Root: return exact_root_of(a, b, type, span);
    case SD::Binomial: {
      // Fractions have no exact binomial here. Returning none is not an error: it makes
      // exact_dyad_data give up the whole window, elements already computed included.
      if (!is_int(a) || !is_int(b)) return O();
      auto c = exact::ext_binomial(a.num, b.num);
      if (!c) return O();
      return O(Rat::from_int(std::move(*c)));
    }
    default: return O();
  }
}

// None covers two cases the caller treats alike: a function with no case here, and an element
// without an exact answer, such as the factorial of 1/2. Either one ends the exact route in
// exact_monad.
std::optional<Rat> exact_monad_elem(SM op, const Rat& v) {
  switch (op) {
    case SM::Conj: return v;
    case SM::Neg: return v.neg();
    case SM::Recip: return v.recip();
    case SM::Sqrt: return v.sqrt();
    case SM::Abs: return v.abs();
    case SM::OneMinus: return Rat::sub(rat_of_i64(1), v);
    case SM::Inc: return Rat::add(v, rat_of_i64(1));
    case SM::Dec: return Rat::sub(v, rat_of_i64(1));
    case SM::Double: return Rat::add(v, v);
    case SM::Halve: return Rat::div(v, rat_of_i64(2));
    case SM::Square: return Rat::mul(v, v);
    case SM::Factorial: {
      if (!is_int(v)) return std::nullopt;
      auto f = exact::ext_factorial(v.num);
      if (!f) return std::nullopt;
      return Rat::from_int(std::move(*f));
    }
    default: return std::nullopt;
  }
}

// ---- whole numbers without the rational form

// The elements of Bool, I64 or Ext data: those below 2^127 in magnitude as
// 128-bit values, the others as their big integers.
struct Wholes {
  DType t;
  const uint8_t* bools = nullptr;
  const int64_t* ints = nullptr;
  const BigInt* bigs = nullptr;
  // The type must already have passed is_whole, because whatever is not Bool or I64 is read as big
  // integers. The pointers borrow from d, so d has to outlive this object and stay unchanged.
  explicit Wholes(const Data& d) : t(d.dtype()) {
    if (t == DType::Bool) bools = d.as_span<uint8_t>().data();
    else if (t == DType::I64) ints = d.as_span<int64_t>().data();
    else bigs = d.as_span<BigInt>().data();
  }
  // True with v set, or false with *big set.
  bool get(size_t k, i128& v, const BigInt*& big) const {
    if (bools) v = bools[k];
    else if (ints) v = ints[k];
    else if (!to_i128(bigs[k], v)) return big = &bigs[k], false;
    return true;
  }
};

bool is_whole(DType t) { return t == DType::Bool || t == DType::I64 || t == DType::Ext; }

// a op b in 128 bits; false when the answer does not fit.
bool small_elem(SD op, i128 a, i128 b, i128& r) {
  switch (op) {
    // The overflow builtins return true on overflow and still store the wrapped value in r. After
    // a false return r must therefore be discarded, and the caller repeats the element through
    // GMP.
    case SD::Add: return !__builtin_add_overflow(a, b, &r);
    case SD::Sub: return !__builtin_sub_overflow(a, b, &r);
    case SD::Mul: return !__builtin_mul_overflow(a, b, &r);
    case SD::Min: r = b < a ? b : a; return true;
    case SD::Max: r = a > b ? a : b; return true;
    case SD::Residue:
      if (a == 0) {
        r = b;
      } else {
        // The % operator gives the remainder the sign of b, while the residue takes the sign of
        // the modulus a, hence the correction. For a = 5, b = -3 the remainder is -3 and becomes
        // 2; for a = -5, b = 3 it is 3 and becomes -2. b must not be the least 128-bit value,
        // whose division by -1 overflows.
        r = b % a;
        if (r != 0 && (r < 0) != (a < 0)) r += a;
      }
      return true;
    default: return false;
  }
}

// a op b through GMP into r.
void big_elem(SD op, mpz_srcptr a, mpz_srcptr b, mpz_ptr r) {
  // Each case must agree with small_elem where both handle the function, since neighbouring
  // elements of one result can come from either of them.
  switch (op) {
    case SD::Add: mpz_add(r, a, b); return;
    case SD::Sub: mpz_sub(r, a, b); return;
    case SD::Mul: BigInt::mul(r, a, b); return;
    case SD::Min: mpz_set(r, mpz_cmp(b, a) < 0 ? b : a); return;
    case SD::Max: mpz_set(r, mpz_cmp(a, b) > 0 ? a : b); return;
    case SD::Residue:
      // GMP cannot divide by zero, so a zero modulus is settled first. mpz_fdiv_r rounds the
      // quotient down, which gives the remainder the sign of a without the correction small_elem
      // needs.
      if (mpz_sgn(a) == 0) mpz_set(r, b);
      else mpz_fdiv_r(r, b, a);
      return;
    case SD::Gcd: mpz_gcd(r, a, b); return;
    case SD::Lcm:
      // Zero is handled apart so that the sign comparison below only meets nonzero operands.
      if (mpz_sgn(a) == 0 || mpz_sgn(b) == 0) {
        mpz_set_ui(r, 0);
        return;
      }
      mpz_lcm(r, a, b);
      // mpz_lcm ignores signs and never returns a negative number, so the sign is put back here:
      // -4 and 6 give -12, while -4 and -6 give 12.
      if (mpz_sgn(a) != mpz_sgn(b)) mpz_neg(r, r);
      return;
    default: return;
  }
}

// This list is the gate for big_elem and must name only functions that have a case there. One
// admitted without a case would leave its result elements as they were created, with no error
// raised.
bool whole_op(SD op) {
  switch (op) {
    case SD::Add: case SD::Sub: case SD::Mul: case SD::Min: case SD::Max: case SD::Residue: case SD::Gcd:
    case SD::Lcm: return true;
    default: return false;
  }
}

// Runs body(lo, hi) over [0, count): in chunks on the pool for a long run.
template <class F>
void in_pieces(size_t count, F&& body) {
  // The body may run on several threads at once, so it must write only to positions inside its own
  // [lo, hi).
  if (!par::parallel(count, par::worker_count())) {
    body(size_t{0}, count);
    return;
  }
  par::enter([&] {
    const size_t len = par::chunk_len(count, par::worker_count());
    // The piece count is rounded up and the last piece is cut at count. With count = 10 and len =
    // 4 there are 3 pieces: [0, 4), [4, 8) and [8, 10).
    par::for_pieces(count / len + (count % len != 0),
                    [&](size_t p) { body(p * len, std::min(count, (p + 1) * len)); });
  });
}

// The exact dyad of two windows of whole numbers whose answers are whole
// (Add, Sub, Mul, Min, Max, Residue, Gcd, Lcm) as big integers, with the
// values of the rational route: operands below 2^127 in magnitude are
// combined in 128 bits, GMP takes the rest. None for another function or type.
std::optional<Data> whole_dyad_data(SD op, const Data& x, size_t xstart, size_t xrep, const Data& y, size_t ystart,
                                    size_t yrep, size_t count) {
  // Each operand element serves xrep or yrep consecutive results, so the repeats must be at least
  // 1. With xstart = 2 and xrep = 3, results 0 to 2 read element 2 of x and results 3 to 5 read
  // element 3.
  if (!whole_op(op) || !is_whole(x.dtype()) || !is_whole(y.dtype())) return std::nullopt;
  const Wholes xs(x), ys(y);
  // small_elem has no case for Gcd and Lcm, so these go straight to GMP even for small operands.
  const bool small_ok = op != SD::Gcd && op != SD::Lcm;
  Vec<BigInt> out = make_vec<BigInt>(count);
  auto run = [&](size_t lo, size_t hi) {
    // These views present a 128-bit operand to GMP. There are two because both operands of one
    // element may need one at the same time, and they live inside the lambda so that each chunk
    // has its own.
    I128View hx, hy;
    for (size_t j = lo; j < hi; ++j) {
      poll(j);
      i128 a = 0, b = 0, r = 0;
      const BigInt *ba = nullptr, *bb = nullptr;
      const bool sa = xs.get(xstart + j / xrep, a, ba);
      const bool sb = ys.get(ystart + j / yrep, b, bb);
      // Two small operands can still have a large answer: 2^100 times 2^100 overflows 128 bits,
      // small_elem returns false and the element falls through to GMP.
      if (sa && sb && small_ok && small_elem(op, a, b, r)) {
        set_i128(out[j], r);
        continue;
      }
      big_elem(op, sa ? hx.of(a) : ba->raw(), sb ? hy.of(b) : bb->raw(), out[j].raw());
    }
  };
  in_pieces(count, run);
  return Data::from_vec<BigInt>(std::move(out));
}

// Bool or I64 data as big integers; zeros take no memory.
Data ext_of_ints(const Data& d) {
  // Only Bool and I64 may come here. For them get always succeeds, which is why its result and the
  // big-integer pointer can be ignored below.
  const Wholes xs(d);
  const size_t n = d.len();
  Vec<BigInt> out = make_vec<BigInt>(n);
  in_pieces(n, [&](size_t lo, size_t hi) {
    const BigInt* unused = nullptr;
    for (size_t i = lo; i < hi; ++i) {
      if (i % par::kPollEvery == par::kPollEvery - 1) par::check_interrupt();
      i128 v = 0;
      xs.get(i, v, unused);
      set_i128(out[i], v);
    }
  });
  return Data::from_vec<BigInt>(std::move(out));
}

}  // namespace

std::optional<std::vector<Rat>> to_rat_vec(const Data& d) {
  return rat_window(d, 0, 1, d.len());
}

// Each source element is converted once, however often it repeats. The vector is therefore shorter
// than count when repeat exceeds 1, and callers must index it with j / repeat.
std::optional<std::vector<Rat>> rat_window(const Data& d, size_t start, size_t repeat, size_t count) {
  std::vector<Rat> out;
  // An empty window is answered first because count - 1 would wrap around below. It still gives
  // none for a type without exact values, so the choice of route does not depend on the length.
  if (count == 0) {
    if (d.dtype() == DType::Bool || d.dtype() == DType::I64 || d.dtype() == DType::Ext || d.dtype() == DType::Rat)
      return out;
    return std::nullopt;
  }
  // The end is one past the last element used. With start = 2, repeat = 3 and count = 7 it is 2 +
  // 6 / 3 + 1 = 5, so elements 2, 3 and 4 are converted.
  size_t end = start + (count - 1) / repeat + 1;
  switch (d.dtype()) {
    case DType::Bool: {
      auto s = d.as_span<uint8_t>();
      out.reserve(end - start);
      for (size_t i = start; i < end; ++i) {
        poll(i);
        out.push_back(rat_of_i64(s[i]));
      }
      return out;
    }
    case DType::I64: {
      auto s = d.as_span<int64_t>();
      out.reserve(end - start);
      for (size_t i = start; i < end; ++i) {
        poll(i);
        out.push_back(rat_of_i64(s[i]));
      }
      return out;
    }
    case DType::Ext: {
      auto s = d.as_span<BigInt>();
      out.reserve(end - start);
      for (size_t i = start; i < end; ++i) {
        poll(i);
        out.push_back(Rat::from_int(s[i]));
      }
      return out;
    }
    case DType::Rat: {
      auto s = d.as_span<Rat>();
      out.reserve(end - start);
      for (size_t i = start; i < end; ++i) {
        poll(i);
        out.push_back(s[i]);
      }
      return out;
    }
    default: return std::nullopt;
  }
}

// An Ext request gives big integers only if every value is whole. A single fraction turns the
// whole array into rationals: 2 and 3 stay Ext, while 2 and 1/2 become Rat. An empty Ext request
// stays Ext, and any other type gives Rat.
Data exact_data(DType type, std::vector<Rat> rats) {
  if (type == DType::Ext) {
    bool all_int = true;
    for (const Rat& r : rats)
      if (!is_int(r)) { all_int = false; break; }
    if (all_int) {
      Vec<BigInt> v;
      v.reserve(rats.size());
      for (Rat& r : rats) v.push_back(std::move(r.num));
      return Data::from_vec<BigInt>(std::move(v));
    }
  }
  Vec<Rat> v;
  v.reserve(rats.size());
  for (Rat& r : rats) v.push_back(std::move(r));
  return Data::from_vec<Rat>(std::move(v));
}

Result<std::optional<Rat>> exact_pow(const Rat& x, const Rat& y, Span span) {
  // A fractional exponent, or one beyond 64 bits, leaves the exact route without an error, even
  // when the base is 1.
  if (!is_int(y) || !y.num.fits_i64()) return std::optional<Rat>();
  int64_t e = y.num.to_i64();
  // Powers of 0, 1 and -1 never grow, so they are answered here for every positive exponent and
  // cannot run into the size limit. For -1 only the parity of the exponent counts.
  if (e >= 1 && is_int(x)) {
    if (x.num.is_zero()) return std::optional<Rat>(Rat());
    if (x.num == 1) return std::optional<Rat>(rat_of_i64(1));
    if (x.num == -1) return std::optional<Rat>(rat_of_i64(e % 2 != 0 ? -1 : 1));
  }
  auto p = x.pow(e);
  if (p) return p;
  // Zero to a negative power has no exact value and goes back to floats. Any other failure of pow
  // is reported as an error, so the caller does not silently switch to an inexact result.
  if (e < 0 && x.num.is_zero()) return std::optional<Rat>();
  return fail(budget_error(span));
}

Result<std::optional<Data>> exact_dyad_data(ScalarDyad op, DType type, const Data& x, size_t xstart, size_t xrep,
                                            const Data& y, size_t ystart, size_t yrep, size_t count, Span span) {
  using O = std::optional<Data>;
  // The integer route is tried first because it builds no rationals. It declines functions such as
  // division, and operands that are not whole, and those continue below.
  if (type == DType::Ext)
    if (auto d = whole_dyad_data(op, x, xstart, xrep, y, ystart, yrep, count)) return O(std::move(*d));
  auto xw = rat_window(x, xstart, xrep, count);
  auto yw = rat_window(y, ystart, yrep, count);
  if (!xw || !yw) return O();
  std::vector<Rat> out;
  out.reserve(count);
  for (size_t j = 0; j < count; ++j) {
    poll(j);
    // An error stops the operation at once, whereas none means only that the exact route does not
    // apply. The partial results are dropped in both cases.
    RR_TRY(auto r, exact_elem(op, type, (*xw)[j / xrep], (*yw)[j / yrep], span));
    if (!r) return O();
    out.push_back(std::move(*r));
  }
  return O(exact_data(type, std::move(out)));
}

std::optional<Data> exact_sqrt_data(const Data& x, size_t start, size_t repeat, size_t count) {
  auto w = rat_window(x, start, repeat, count);
  if (!w) return std::nullopt;
  std::vector<Rat> out;
  out.reserve(count);
  for (size_t j = 0; j < count; ++j) {
    poll(j);
    const Rat& v = (*w)[j / repeat];
    // Infinity is settled before sqrt is called: the positive one is its own root and the negative
    // one has none. As elsewhere, one element without an exact root, such as 2, abandons the whole
    // window.
    std::optional<Rat> r = v.is_inf() ? (v.num.sign() > 0 ? std::optional<Rat>(v) : std::nullopt) : v.sqrt();
    if (!r) return std::nullopt;
    out.push_back(std::move(*r));
  }
  return exact_data(x.dtype(), std::move(out));
}

std::optional<Array> exact_monad(ScalarMonad op, const Array& a) {
  DType t = a.dtype();
  // These functions are refused by name rather than left to exact_monad_elem. An empty array never
  // reaches that function, so without this test it would come back as an exact empty result. The
  // Pi test below works the same way.
  if (op == SM::Not || op == SM::Imaginary || op == SM::Polar) return std::nullopt;
  if ((op == SM::Exp || op == SM::Ln) && t == DType::Rat) return std::nullopt;
  // The logarithm of 1 is 0, the one exact case handled here, and it needs every element to be 1.
  // A mixed array goes on to exact_monad_elem, which has no case for Ln and gives none.
  if (op == SM::Ln && t == DType::Ext && a.data.len() > 0) {
    auto s = a.data.as_span<BigInt>();
    bool ones = true;
    for (const BigInt& v : s)
      if (!(v == 1)) { ones = false; break; }
    if (ones) {
      Vec<BigInt> z;
      z.resize(s.size());
      return like(a, a.shape, Data::from_vec<BigInt>(std::move(z)));
    }
  }
  if (op == SM::Pi) return std::nullopt;
  auto rats = to_rat_vec(a.data);
  if (!rats) return std::nullopt;
  if (op == SM::Floor || op == SM::Ceil) {
    bool any_inf = false;
    // This is found out before the main loop, which moves the elements away. An infinity has no
    // big-integer form, so a single one keeps the whole result rational.
    for (const Rat& r : *rats) any_inf |= r.is_inf();
    std::vector<Rat> out;
    out.reserve(rats->size());
    for (Rat& r : *rats) {
      poll(out.size());
      if (r.is_inf()) {
        out.push_back(std::move(r));
        continue;
      }
      BigInt q;
      // The two GMP calls round toward minus and plus infinity, so negative fractions come out
      // right: -7/2 gives -4 for Floor and -3 for Ceil.
      if (op == SM::Floor) mpz_fdiv_q(q.raw(), r.num.raw(), r.den.raw());
      else mpz_cdiv_q(q.raw(), r.num.raw(), r.den.raw());
      out.push_back(Rat::from_int(std::move(q)));
    }
    return like(a, a.shape, exact_data(any_inf ? DType::Rat : DType::Ext, std::move(out)));
  }
  if (op == SM::Signum) {
    Vec<BigInt> v;
    v.reserve(rats->size());
    // The numerator alone carries the sign, so the denominator is not consulted and the result is
    // Ext even for rational input.
    for (const Rat& r : *rats) v.push_back(BigInt(r.num.sign()));
    return like(a, a.shape, Data::from_vec<BigInt>(std::move(v)));
  }
  std::vector<Rat> out;
  out.reserve(rats->size());
  for (const Rat& r : *rats) {
    poll(out.size());
    auto e = exact_monad_elem(op, r);
    if (!e) return std::nullopt;
    out.push_back(std::move(*e));
  }
  // Passing the input type lets an Ext array stay whole when it can: halving 4 and 6 gives Ext 2
  // and 3, but halving 3 and 6 gives Rat.
  return like(a, a.shape, exact_data(t, std::move(out)));
}

// ---- x:

namespace {

Error needs_real(std::string_view what, Span span) {
  return Error(ErrorKind::Domain, "x: needs real numbers, not " + std::string(what) + " data", span);
}

// One NaN fails the whole conversion. The result is Rat even when every float is whole, since no
// attempt is made to narrow it to Ext.
Result<Array> floats_to_exact(const Array& a, std::span<const double> xs, Span span) {
  Vec<Rat> out;
  out.reserve(xs.size());
  for (double x : xs) {
    auto r = exact::f64_to_rat(x);
    if (!r) return fail(ErrorKind::Domain, "a NaN has no exact value", span);
    out.push_back(std::move(*r));
  }
  return like(a, a.shape, Data::from_vec<Rat>(std::move(out)));
}

}  // namespace

Result<Array> to_exact(const Array& y, Span span) {
  switch (y.dtype()) {
    case DType::Bool:
    case DType::I64: return like(y, y.shape, ext_of_ints(y.data));
    case DType::Ext:
    case DType::Rat: return y;
    case DType::F64: return floats_to_exact(y, y.data.as_span<double>(), span);
    case DType::Complex: {
      // Empty data is accepted before its type is judged, here and in the default case, so an
      // empty character array converts instead of failing. The empty result is Ext for complex
      // input and Rat for the types of the default case.
      if (y.data.len() == 0) return like(y, y.shape, Data::empty(DType::Ext));
      if (!tolerantly_real(y.data, true, kJTolerance)) return fail(needs_real("complex", span));
      auto zs = y.data.as_span<Complex>();
      Vec<double> re;
      re.reserve(zs.size());
      // Only the real parts are carried on, so an imaginary part that passed the tolerance test is
      // lost.
      for (const Complex& z : zs) re.push_back(z.re);
      return floats_to_exact(y, re, span);
    }
    default: {
      if (y.data.len() == 0) return like(y, y.shape, Data::empty(DType::Rat));
      std::string_view what = y.dtype() == DType::Char ? "character" : y.dtype() == DType::Symbol ? "symbol" : "boxed";
      return fail(needs_real(what, span));
    }
  }
}

namespace {

// The form as one whole number: Domain when an element is not whole, Rank
// when there is not exactly one. A whole big integer beyond 64 bits is
// carried as its decimal text.
Result<std::pair<int64_t, std::string>> read_form(const Array& form, const NearRound& near, Span span) {
  const char* name = "the form x: converts to";
  Array f = form.densified().to_row_major();
  std::vector<std::pair<int64_t, std::string>> vals;
  auto not_whole = [&]() { return fail(ErrorKind::Domain, std::string(name) + " must be a whole number", span); };
  // Every element is checked for being whole before the count is looked at. The form 1 1.5 is thus
  // a Domain error and 1 2 a Rank error; an empty form of any type is a Rank error.
  size_t n = f.data.len();
  for (size_t i = 0; i < n; ++i) {
    switch (f.dtype()) {
      case DType::Bool: vals.push_back({f.data.as_span<uint8_t>()[i], ""}); break;
      case DType::I64: vals.push_back({f.data.as_span<int64_t>()[i], ""}); break;
      case DType::Ext: {
        const BigInt& b = f.data.as_span<BigInt>()[i];
        if (b.fits_i64()) vals.push_back({b.to_i64(), ""});
        else vals.push_back({0, b.to_decimal()});
        break;
      }
      case DType::Rat: {
        const Rat& r = f.data.as_span<Rat>()[i];
        if (!is_int(r)) return not_whole();
        if (r.num.fits_i64()) vals.push_back({r.num.to_i64(), ""});
        else vals.push_back({0, r.num.to_decimal()});
        break;
      }
      case DType::F64: {
        auto v = near(f.data.as_span<double>()[i]);
        if (!v) return not_whole();
        vals.push_back({*v, ""});
        break;
      }
      case DType::Complex: {
        Complex z = f.data.as_span<Complex>()[i];
        // The imaginary part must be exactly zero; only the real part goes through the rounding of
        // near.
        auto v = z.im == 0 ? near(z.re) : std::nullopt;
        if (!v) return not_whole();
        vals.push_back({*v, ""});
        break;
      }
      default: return not_whole();
    }
  }
  if (vals.size() != 1) return fail(ErrorKind::Rank, std::string(name) + " must be one number", span);
  return vals[0];
}

}  // namespace

Result<Array> exact_form(const Array& form, const Array& y, const ScalarCfg& cfg, const NearRound& near,
                         Span span) {
  RR_TRY(auto f, read_form(form, near, span));
  int64_t code = f.first;
  // A non-empty text marks a form too large for 64 bits, whose number is then just a placeholder
  // 0. The text has to be consulted first so that the message shows the real value.
  if (!f.second.empty() || (code != 1 && code != 2 && code != -1 && code != -2)) {
    std::string text = f.second.empty() ? std::to_string(code) : f.second;
    return fail(ErrorKind::Domain, "x: converts to form 1, 2, _1 or _2, not " + text, span);
  }
  if (code == 1) {
    RR_TRY(Array e, to_exact(y, span));
    auto r = e.cast(DType::Rat);
    if (!r) return fail(ErrorKind::Internal, "an exact value has no rational form");
    return *r;
  }
  if (code == 2) {
    RR_TRY(Array e, to_exact(y, span));
    // Row-major order is required because the new last axis of length 2 varies fastest. A vector
    // 1/2 3 becomes the 2 by 2 table with rows 1 2 and 3 1.
    auto rats = to_rat_vec(e.to_row_major().data);
    if (!rats) return fail(ErrorKind::Internal, "x: gave an inexact value");
    Vec<BigInt> v;
    v.reserve(rats->size() * 2);
    for (Rat& r : *rats) {
      v.push_back(std::move(r.num));
      v.push_back(std::move(r.den));
    }
    Shape s = e.shape;
    s.push(2);
    return Array::make(std::move(s), Data::from_vec<BigInt>(std::move(v)));
  }
  if (code == -1) {
    // An empty array has no values to choose a type by, so it becomes Bool whatever its type was.
    if (y.data.len() == 0) return like(y, y.shape, Data::empty(DType::Bool));
    if (y.dtype() == DType::Ext) {
      auto s = y.data.as_span<BigInt>();
      Vec<int64_t> ints;
      ints.reserve(s.size());
      // The result has one type throughout: a single integer beyond 64 bits discards the collected
      // ones and sends all elements to floats, where large values may lose digits.
      bool fits = true;
      for (const BigInt& b : s) {
        if (!b.fits_i64()) { fits = false; break; }
        ints.push_back(b.to_i64());
      }
      if (fits) return like(y, y.shape, Data::from_vec<int64_t>(std::move(ints)));
      Vec<double> fl;
      fl.reserve(s.size());
      for (const BigInt& b : s) fl.push_back(exact::ext_to_f64(b));
      return like(y, y.shape, Data::from_vec<double>(std::move(fl)));
    }
    if (y.dtype() == DType::Rat) {
      auto s = y.data.as_span<Rat>();
      Vec<double> fl;
      fl.reserve(s.size());
      for (const Rat& r : s) fl.push_back(exact::ratio_to_f64(r.num, r.den));
      return like(y, y.shape, Data::from_vec<double>(std::move(fl)));
    }
    // Types other than Ext and Rat are returned untouched, without an error for characters or
    // boxes.
    return y;
  }
  return alternating_quotient(y, cfg, span);
}

Result<Array> alternating_quotient(const Array& y0, const ScalarCfg& cfg, Span span) {
  // A scalar has no last axis to fold, and the code below needs rank 1 or more for shape.back()
  // and rank() - 1.
  if (y0.rank() == 0) return y0;
  Array y = y0.to_row_major();
  size_t n = y.shape.back();
  Shape frame(std::span<const Dim>(y.shape.data(), y.rank() - 1));
  size_t cells = frame.count();
  // A fold over nothing gives 1, the neutral element, so each cell of the frame gets a Bool one.
  if (n == 0) {
    Vec<uint8_t> ones = make_vec<uint8_t>(cells);
    for (auto& b : ones) b = 1;
    return Array::make(std::move(frame), Data::from_vec<uint8_t>(std::move(ones)));
  }
  std::vector<Array> results;
  results.reserve(cells);
  for (size_t c = 0; c < cells; ++c) {
    size_t base = c * n;
    // Each cell is folded from its right end, which makes division alternate with multiplication:
    // 2 3 4 gives 2 / (3 / 4) = 8/3, the same as 2 * 4 / 3. A cell with one element skips the loop
    // and is returned as it is.
    Array acc = atom_of(y.data, base + n - 1);
    for (size_t i = n - 1; i-- > 0;) {
      RR_TRY(acc, scalar_dyad(ScalarDyad::DivJ, atom_of(y.data, base + i), acc, cfg, span));
    }
    results.push_back(std::move(acc));
  }
  // The frame is passed along with the results because an array with no cells leaves the list
  // empty, and the shape could not be recovered from it.
  return frame_pervaded(std::move(results), frame, span);
}

}  // namespace rarare::verb
