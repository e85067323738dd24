// Exact-number routines: float conversions, rational residues, and the
// big-integer roots, primes, factorial, binomial and residue.
#include "array/exact.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "par/interrupt.h"

namespace rarare::exact {
namespace {

// Conversions and number theory over GMP integers, with refusals mostly answered as an empty
// optional instead of an error. Range and sign are tested before the GMP call that could not take
// the value, so those guards must stay first. Float results go through one magnitude rounding with
// the sign put back afterwards; floats coming in are taken apart bit by bit into a fraction.
// Factoring divides out small primes here and hands the remainder to split with a work budget. The
// primality test uses this table twice, as trial divisors and then as bases.
constexpr uint32_t kPrimeTable[12] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
// Trial division in ext_prime_factors stops at a divisor of this or more.
constexpr unsigned long kTrialStop = 1048577;

// The nearest float to |v| (ties to even), +inf past the float range.
double magnitude_to_f64(mpz_srcptr v) {
  // Zero needs its own case because mpz_sizeinbase reports one digit for it.
  size_t bits = mpz_sgn(v) == 0 ? 0 : mpz_sizeinbase(v, 2);
  if (bits <= 64) return static_cast<double>(static_cast<uint64_t>(mpz_getlimbn(v, 0)));
  // The top 64 bits, with the lowest one set when any bit below them is set:
  // one more than a double's 53 plus a rounding bit, so the single rounding
  // of the u64 conversion is the correct one.
  size_t shift = bits - 64;
  mpz_t top;
  mpz_init(top);
  mpz_tdiv_q_2exp(top, v, shift);
  uint64_t hi = static_cast<uint64_t>(mpz_getlimbn(top, 0));
  mpz_clear(top);
  // mpz_scan1 reads a negative v as two's complement, whose lowest set bit is that of the
  // magnitude. For 2^64 + 1 the shift is 1 and bit 0 is set, so hi becomes 2^63 + 1.
  if (mpz_scan1(v, 0) < shift) hi |= 1;
  // Rounding may carry to 2^64; ldexp is exact below 2^1024 and gives inf above.
  return std::ldexp(static_cast<double>(hi), static_cast<int>(std::min<size_t>(shift, 4096)));
}

double signed_to_f64(mpz_srcptr v) {
  double m = magnitude_to_f64(v);
  return mpz_sgn(v) < 0 ? -m : m;
}

}  // namespace

// ---- rationals

double ratio_to_f64(const BigInt& num, const BigInt& den) {
  if (den.is_zero()) {
    int s = num.sign();
    return s < 0 ? -INFINITY : s > 0 ? INFINITY : 0.0;
  }
  double n = signed_to_f64(num.raw()), d = signed_to_f64(den.raw());
  if (std::isfinite(n) && std::isfinite(d)) return n / d;
  size_t bits = std::max(num.bit_length(), den.bit_length());
  size_t s = bits < 900 ? 0 : bits - 900;
  BigInt a = num.abs(), b = den.abs();
  mpz_tdiv_q_2exp(a.raw(), a.raw(), s);
  mpz_tdiv_q_2exp(b.raw(), b.raw(), s);
  double fa = magnitude_to_f64(a.raw()), fb = magnitude_to_f64(b.raw());
  if (num.sign() < 0) fa = -fa;
  if (den.sign() < 0) fb = -fb;
  return fa / fb;
}

std::optional<Rat> f64_exact(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  if (x == 0.0) return Rat();
  uint64_t bits = std::bit_cast<uint64_t>(x);
  bool neg = bits >> 63;
  int biased = static_cast<int>((bits >> 52) & 0x7ff);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int e;
  // A subnormal has no implicit leading bit and a fixed exponent. Otherwise bit 52 is added and e
  // counts from the lowest mantissa bit: 0.75 has biased 1022, so m = 3·2^51, e = -53, and the
  // value is 3·2^51 / 2^53.
  if (biased == 0) {
    e = -1074;
  } else {
    m |= uint64_t{1} << 52;
    e = biased - 1075;
  }
  BigInt n = BigInt::from_u64(m);
  if (neg) n = -n;
  if (e >= 0) {
    mpz_mul_2exp(n.raw(), n.raw(), static_cast<unsigned long>(e));
    return Rat::from_int(std::move(n));
  }
  BigInt d;
  mpz_setbit(d.raw(), static_cast<unsigned long>(-e));
  return Rat::make(std::move(n), std::move(d));
}

std::optional<Rat> f64_to_rat(double x) {
  if (std::isnan(x)) return std::nullopt;
  if (std::isinf(x)) return Rat::make(BigInt(x > 0 ? 1 : -1), BigInt(0));
  auto r = f64_exact(x);
  // A whole number skips the search, whose first convergent would be the value itself.
  if (x == 0.0 || mpz_cmp_ui(r->den.raw(), 1) == 0) return r;
  const BigInt tn = r->num.abs();
  const BigInt& td = r->den;
  // Convergents h/k of t = tn/td; the remainder is rn/rd, kept reduced.
  BigInt h2(0), h1(1), k2(1), k1(0);
  BigInt rn = tn, rd = td;
  BigInt q, h, k, lhs, rhs, f;
  for (;;) {
    mpz_fdiv_q(q.raw(), rn.raw(), rd.raw());
    h = q * h1 + h2;
    k = q * k1 + k2;
    h2 = std::move(h1);
    // Copied, not moved: h and k are still needed for the error test and for the result after the
    // loop.
    h1 = h;
    k2 = std::move(k1);
    k1 = k;
    // |h/k - tn/td| <= (tn/td) 2^-44  <=>  |h td - tn k| 2^44 <= tn k
    lhs = h * td - tn * k;
    mpz_abs(lhs.raw(), lhs.raw());
    mpz_mul_2exp(lhs.raw(), lhs.raw(), 44);
    rhs = tn * k;
    if (lhs <= rhs) break;
    f = rn - q * rd;
    if (f.is_zero()) break;
    rn = std::move(rd);
    rd = std::move(f);
  }
  auto c = Rat::make(std::move(h), std::move(k));
  if (x < 0) return c->neg();
  return c;
}

// The floor gives the result the sign of m: for m = -3 and y = 5 the quotient -5/3 floors to -2,
// leaving 5 - 6 = -1.
std::optional<Rat> rat_residue(const Rat& m, const Rat& y) {
  if (m.num.is_zero()) return y;
  auto q = Rat::div(y, m);
  if (!q || q->is_inf()) return std::nullopt;
  BigInt f;
  mpz_fdiv_q(f.raw(), q->num.raw(), q->den.raw());
  auto mf = Rat::mul(m, Rat::from_int(std::move(f)));
  return Rat::sub(y, *mf);
}

std::optional<Rat> rat_gcd(const Rat& a, const Rat& b) {
  if (a.is_inf() || b.is_inf()) return std::nullopt;
  BigInt n, d;
  mpz_gcd(n.raw(), a.num.raw(), b.num.raw());
  // For 3/4 and 9/10 this gives 3/20, which goes into them 5 and 6 times.
  mpz_lcm(d.raw(), a.den.raw(), b.den.raw());
  return Rat::make(std::move(n), std::move(d));
}

std::optional<Rat> rat_lcm(const Rat& a, const Rat& b) {
  if (a.is_inf() || b.is_inf()) return std::nullopt;
  if (a.num.is_zero() || b.num.is_zero()) return Rat();
  BigInt n, d;
  mpz_lcm(n.raw(), a.num.raw(), b.num.raw());
  mpz_gcd(d.raw(), a.den.raw(), b.den.raw());
  // mpz_lcm drops signs, so the result is made negative when exactly one side is; zeros have
  // already returned. For 3/4 and 9/10 it is 9/2.
  if (a.num.sign() != b.num.sign()) n = -n;
  return Rat::make(std::move(n), std::move(d));
}

std::optional<BigInt> common_denominator(std::span<const Rat> xs) {
  BigInt acc(1);
  for (const Rat& x : xs) {
    // An infinity has denominator 0, which would turn the running multiple into 0.
    if (x.is_inf()) return std::nullopt;
    mpz_lcm(acc.raw(), acc.raw(), x.den.raw());
  }
  return acc;
}

// ---- big integers

double ext_to_f64(const BigInt& n) { return signed_to_f64(n.raw()); }

std::optional<int64_t> ext_to_i64(const BigInt& n) {
  if (!n.fits_i64()) return std::nullopt;
  return n.to_i64();
}

std::optional<BigInt> f64_to_ext(double x) {
  if (!std::isfinite(x) || x != std::trunc(x)) return std::nullopt;
  BigInt r;
  mpz_set_d(r.raw(), x);  // exact for an integral float
  return r;
}

std::optional<BigInt> exact_sqrt(const BigInt& n) {
  if (n.sign() < 0) return std::nullopt;
  BigInt s, rem;
  mpz_sqrtrem(s.raw(), rem.raw(), n.raw());
  if (!rem.is_zero()) return std::nullopt;
  return s;
}

std::optional<BigInt> exact_root(uint32_t k, const BigInt& n) {
  if (k == 1) return n;
  if (k == 0) return std::nullopt;
  if (k % 2 == 0 && n.sign() < 0) return std::nullopt;
  BigInt r;
  if (mpz_root(r.raw(), n.raw(), k) == 0) return std::nullopt;
  return r;
}

bool is_probable_prime(const BigInt& n) {
  if (mpz_cmp_ui(n.raw(), 2) < 0) return false;
  for (uint32_t p : kPrimeTable) {
    // Equality comes before divisibility, or the table's own primes would be rejected. What passes
    // the loop is odd, above 37 and shares no factor with a base.
    if (mpz_cmp_ui(n.raw(), p) == 0) return true;
    if (mpz_divisible_ui_p(n.raw(), p)) return false;
  }
  BigInt nm1, d, x;
  mpz_sub_ui(nm1.raw(), n.raw(), 1);
  // n - 1 = d·2^s with d odd. For n = 41, d = 5 and s = 3; base 2 gives 32, whose square is 40 mod
  // 41, so that base passes.
  mp_bitcnt_t s = mpz_scan1(nm1.raw(), 0);
  mpz_tdiv_q_2exp(d.raw(), nm1.raw(), s);
  for (uint32_t a : kPrimeTable) {
    BigInt base(static_cast<int64_t>(a));
    mpz_powm(x.raw(), base.raw(), d.raw(), n.raw());
    if (mpz_cmp_ui(x.raw(), 1) == 0 || x == nm1) continue;
    if (s < 2) return false;
    bool pass = false;
    // At most s - 1 squarings are made: n - 1 must turn up before the exponent reaches n - 1
    // itself.
    for (mp_bitcnt_t i = 0; i + 1 < s; ++i) {
      mpz_powm_ui(x.raw(), x.raw(), 2, n.raw());
      if (x == nm1) {
        pass = true;
        break;
      }
    }
    if (!pass) return false;
  }
  return true;
}

BigInt ext_next_prime(const BigInt& n) {
  BigInt c;
  mpz_add_ui(c.raw(), n.raw(), 1);
  if (mpz_cmp_ui(c.raw(), 2) < 0) return BigInt(2);
  while (!is_probable_prime(c)) mpz_add_ui(c.raw(), c.raw(), 1);
  return c;
}

uint64_t factor_steps(const BigInt& n) {
  const uint64_t limbs = mpz_size(n.raw());
  // The two formulas meet at four limbs; eight limbs get 2^26·16/64 = 2^24 products.
  return limbs <= 4 ? kFactorSteps : std::max<uint64_t>(1, kFactorSteps * 16 / (limbs * limbs));
}

std::optional<std::vector<BigInt>> ext_prime_factors(const BigInt& n, bool* exhausted,
                                                     std::optional<uint64_t> steps) {
  if (n.sign() <= 0) return std::nullopt;
  std::vector<BigInt> out;
  BigInt m = n;
  for (unsigned long p = 2;;) {
    // Once p² exceeds m, m is 1 or a prime, as every smaller prime is already divided out. 60
    // loses 2, 2 and 3, then stops at p = 5 with m = 5. p stays near 2^20, so p * p fits in 64
    // bits.
    if (mpz_cmp_ui(m.raw(), p * p) < 0) break;
    while (mpz_divisible_ui_p(m.raw(), p)) {
      out.emplace_back(static_cast<int64_t>(p));
      mpz_divexact_ui(m.raw(), m.raw(), p);
    }
    p += p == 2 ? 1 : 2;
    if (p >= kTrialStop) break;
    if ((p & 4095) == 1) par::check_interrupt();
  }
  // An explicit 0 is kept as a real budget, distinct from no value.
  uint64_t budget = steps ? *steps : factor_steps(n);
  bool whole = true;
  if (mpz_cmp_ui(m.raw(), 1) != 0) whole = split(std::move(m), out, budget);
  // Written on success too, but left untouched when n ≤ 0. After exhaustion the listed factors
  // multiply to less than n.
  if (exhausted) *exhausted = !whole;
  std::stable_sort(out.begin(), out.end());
  return out;
}

std::optional<BigInt> ext_factorial(const BigInt& n) {
  if (n.sign() < 0 || mpz_cmp_ui(n.raw(), kFactorialMax) > 0) return std::nullopt;
  BigInt r;
  mpz_fac_ui(r.raw(), mpz_get_ui(n.raw()));
  return r;
}

std::optional<BigInt> ext_binomial(const BigInt& k, const BigInt& n) {
  if (n.sign() < 0) return std::nullopt;
  if (k.sign() < 0 || k > n) return BigInt(0);
  BigInt nk = n - k;
  // Choosing k or n - k gives the same binomial, so 10^9 over 10^9 - 2 is computed with a side of
  // 2. Only this side is limited, which also lets it fit mpz_get_ui; n may be any size.
  const BigInt& r = std::min(k, nk);
  if (mpz_cmp_ui(r.raw(), kBinomialSideMax) > 0) return std::nullopt;
  BigInt b;
  mpz_bin_ui(b.raw(), n.raw(), mpz_get_ui(r.raw()));
  return b;
}

BigInt ext_residue(const BigInt& m, const BigInt& y) {
  if (m.is_zero()) return y;
  BigInt r;
  mpz_fdiv_r(r.raw(), y.raw(), m.raw());
  return r;
}

}  // namespace rarare::exact
