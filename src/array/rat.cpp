// Rat: construction, arithmetic, order and text form of exact rationals.
#include "array/rat.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "array/exact.h"
#include "array/gmp_aside.h"
#include "par/interrupt.h"

namespace rarare {
namespace {

// Stores the pair as it stands, so callers must pass one already reduced, with den >= 0.
Rat make_raw(BigInt n, BigInt d) {
  Rat r;
  r.num = std::move(n);
  r.den = std::move(d);
  return r;
}

Rat infinity(int sign) { return make_raw(BigInt(sign < 0 ? -1 : 1), BigInt(0)); }

// Relies on the reduced form (6/3 is held as 2/1); an infinity, with den 0, is not an integer.
bool is_int(const Rat& a) { return mpz_cmp_ui(a.den.raw(), 1) == 0; }

// r = b^e. A large result is built by squaring, looking at Ctrl-C between
// the products (aside when it has millions of bits, since one product of it
// is already long), with b's power of two applied as one shift at the end.
void pow_polled(mpz_ptr r, mpz_srcptr b, unsigned long e) {
  constexpr size_t kOneCallBits = size_t{1} << 20;
  uint64_t bits = 0;
  // Upper bound on the result's bits, saturating on overflow. A zero base keeps 0 and takes the
  // single call below, since it has no set bit to scan for.
  if (mpz_sgn(b) != 0 && __builtin_mul_overflow(uint64_t{mpz_sizeinbase(b, 2)}, uint64_t{e}, &bits)) bits = UINT64_MAX;
  if (bits < kOneCallBits) return mpz_pow_ui(r, b, e);
  auto acc = std::make_shared<BigInt>();
  const mp_bitcnt_t twos = mpz_scan1(b, 0);
  BigInt odd;
  // b = odd * 2^twos, exactly: 12 gives twos 2 and odd 3.
  mpz_tdiv_q_2exp(odd.raw(), b, twos);
  gmp_aside::run(bits, [acc, odd = std::move(odd), twos, e](const par::AsideJob& job) {
    mpz_set(acc->raw(), odd.raw());
    // Starting from odd uses up e's top bit, so the loop begins one below it: for e = 13 (1101)
    // the exponent runs 1, 3, 6, 13.
    for (int bit = 62 - std::countl_zero(static_cast<uint64_t>(e)); bit >= 0; --bit) {
      job.stop_here();
      mpz_mul(acc->raw(), acc->raw(), acc->raw());
      if ((e >> bit) & 1) mpz_mul(acc->raw(), acc->raw(), odd.raw());
    }
    // Restores the twos: 12^5 is 3^5 shifted left by 10.
    mpz_mul_2exp(acc->raw(), acc->raw(), twos * e);
  });
  mpz_swap(r, acc->raw());
}

}  // namespace

std::optional<Rat> Rat::make(BigInt n, BigInt d) {
  if (d.is_zero()) {
    if (n.is_zero()) return std::nullopt;
    return infinity(n.sign());
  }
  normalize(n, d);
  return make_raw(std::move(n), std::move(d));
}

// The sign moves to the numerator first: 6/-4 becomes -6/4, then -3/2. Zero becomes 0/1 and n/0
// becomes 1/0 or -1/0, so equal values have equal fields.
void Rat::normalize(BigInt& n, BigInt& d) {
  if (d.sign() < 0) {
    mpz_neg(n.raw(), n.raw());
    mpz_neg(d.raw(), d.raw());
  }
  BigInt g;
  mpz_gcd(g.raw(), n.raw(), d.raw());
  // A gcd of 0 arises only from 0/0 and must not reach the divisions.
  if (mpz_cmp_ui(g.raw(), 1) <= 0) return;
  mpz_divexact(n.raw(), n.raw(), g.raw());
  mpz_divexact(d.raw(), d.raw(), g.raw());
}

std::optional<BigInt> Rat::to_int() const {
  if (!is_int(*this)) return std::nullopt;
  return num;
}

Rat Rat::neg() const { return make_raw(-num, den); }

Rat Rat::abs() const { return make_raw(num.abs(), den); }

// None only for infinities of opposite sign.
std::optional<Rat> Rat::add(const Rat& a, const Rat& b) {
  if (a.is_inf() && b.is_inf()) {
    if (a.num.sign() != b.num.sign()) return std::nullopt;
    return a;
  }
  if (a.is_inf()) return a;
  if (b.is_inf()) return b;
  if (is_int(a) && is_int(b)) return from_int(a.num + b.num);
  // 1/6 + 1/3 gives 9/18, reduced to 1/2.
  BigInt n = a.num * b.den + b.num * a.den;
  BigInt d = a.den * b.den;
  normalize(n, d);
  return make_raw(std::move(n), std::move(d));
}

// Through add, infinities of the same sign have no difference.
std::optional<Rat> Rat::sub(const Rat& a, const Rat& b) {
  if (is_int(a) && is_int(b)) return from_int(a.num - b.num);
  return add(a, b.neg());
}

std::optional<Rat> Rat::mul(const Rat& a, const Rat& b) {
  if (a.is_inf() || b.is_inf()) {
    // Zero times an infinity gives a default Rat, not none.
    if (a.num.is_zero() || b.num.is_zero()) return Rat();
    return infinity(a.num.sign() * b.num.sign());
  }
  if (is_int(a) && is_int(b)) return from_int(a.num * b.num);
  BigInt n = a.num * b.num;
  BigInt d = a.den * b.den;
  normalize(n, d);
  return make_raw(std::move(n), std::move(d));
}

// None only for infinity over infinity; unlike make, 0/0 gives a value here.
std::optional<Rat> Rat::div(const Rat& a, const Rat& b) {
  if (a.is_inf()) {
    if (b.is_inf()) return std::nullopt;
    bool a_neg = a.num.sign() < 0, b_neg = b.num.sign() < 0;
    return infinity(a_neg == b_neg ? 1 : -1);
  }
  if (b.num.is_zero()) {
    if (a.num.is_zero()) return Rat();
    return infinity(a.num.sign());
  }
  // A negative divisor makes the denominator negative, which make corrects: 1/2 over -3/4 is 4/-6,
  // then -2/3. A finite value over an infinity becomes 0/1.
  return make(a.num * b.den, a.den * b.num);
}

std::optional<Rat> Rat::recip() const { return div(from_int(BigInt(1)), *this); }

std::optional<BigInt> Rat::ceil() const {
  if (is_inf()) return std::nullopt;
  BigInt q;
  // Rounds toward positive infinity: 7/2 gives 4, -7/2 gives -3.
  mpz_cdiv_q(q.raw(), num.raw(), den.raw());
  return q;
}

std::optional<Rat> Rat::pow(int64_t e) const {
  if (e == 0) return from_int(BigInt(1));
  // Negated as unsigned, so the lowest int64_t gives 2^63 without overflow.
  uint64_t mag = e < 0 ? uint64_t{0} - static_cast<uint64_t>(e) : static_cast<uint64_t>(e);
  if (mag >= (uint64_t{1} << 32)) return std::nullopt;
  size_t bits = std::max(num.bit_length(), den.bit_length());
  // Bounds the larger part's result before any work; the 128-bit product cannot wrap.
  if (static_cast<unsigned __int128>(bits) * mag > exact::kPowBitsMax) return std::nullopt;
  Rat p;
  // Powers of coprime parts stay coprime, so p needs no reducing.
  pow_polled(p.num.raw(), num.raw(), static_cast<unsigned long>(mag));
  pow_polled(p.den.raw(), den.raw(), static_cast<unsigned long>(mag));
  if (e > 0) return p;
  // div puts the sign back on top: (-2/3)^-3 inverts -8/27 to -27/8.
  return div(from_int(BigInt(1)), p);
}

// In reduced form, a fraction is a perfect square only when both parts are, and their roots are
// coprime too.
std::optional<Rat> Rat::sqrt() const {
  if (num.sign() < 0) return std::nullopt;
  auto s = exact::exact_sqrt(num);
  if (!s) return std::nullopt;
  auto t = exact::exact_sqrt(den);
  if (!t) return std::nullopt;
  return make_raw(std::move(*s), std::move(*t));
}

std::strong_ordering Rat::cmp(const Rat& a, const Rat& b) {
  if (a.is_inf() && b.is_inf()) return a.num <=> b.num;
  if (a.is_inf()) return a.num.sign() > 0 ? std::strong_ordering::greater : std::strong_ordering::less;
  if (b.is_inf()) return b.num.sign() > 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  if (is_int(a) && is_int(b)) return a.num <=> b.num;
  // Both denominators are positive here, so cross products keep the order: 1/3 against 2/5
  // compares 5 with 6.
  return (a.num * b.den) <=> (b.num * a.den);
}

void Rat::fmt(std::string& out) const {
  if (is_inf()) {
    out += num.sign() < 0 ? "__" : "_";
    return;
  }
  out += num.to_decimal();
  if (is_int(*this)) return;
  out += 'r';
  out += den.to_decimal();
}

std::string Rat::debug() const {
  return "Rat { num: " + num.to_decimal() + ", den: " + den.to_decimal() + " }";
}

}  // namespace rarare
