// Primality, the n-th prime through one sieve for the whole argument, prime
// counting by the Lucy-Hedgehog method, and the prime queries of x p: y,
// integers read exactly (64-bit and extended) and floats by the integer rule.
#include "verb/math/primes.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "array/exact.h"
#include "array/limits.h"
#include "verb/core/assemble.h"
#include "verb/core/ctx.h"
#include "verb/math/readers.h"

namespace rarare::verb {

namespace {

using u128 = unsigned __int128;

// Largest 0-based index nth_prime accepts. It caps the sieve in first_primes at about 91 million
// one-byte flags.
constexpr int64_t kMaxIndex = 4999999;
// Largest b that primes_below accepts. It keeps the root there at 46340 or less, so its two tables
// stay small.
constexpr int64_t kCountLimit = 2147483647;

// Square-and-multiply over the bits of e, with m nonzero. For 3^5 mod 7: bit 1 gives r = 3, a goes
// 3, 2, 4, and the last bit gives 12 mod 7 = 5.
uint64_t powmod(uint64_t a, uint64_t e, uint64_t m) {
  uint64_t r = 1;
  a %= m;
  while (e) {
    if (e & 1) r = mulmod(r, a, m);
    a = mulmod(a, a, m);
    e >>= 1;
  }
  return r;
}

// Miller-Rabin with the first twelve primes as bases, a set known to decide each n below 2^64. The
// trial division first settles small n and leaves an odd n above 37, so no base is 0 mod n.
bool is_prime_u64(uint64_t n) {
  static constexpr uint64_t kBases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
  if (n <= 1) return false;
  for (uint64_t p : kBases) {
    if (n == p) return true;
    if (n % p == 0) return false;
  }
  // Splits n - 1 into d * 2^s with d odd: n = 41 gives 40 = 5 * 2^3.
  uint64_t d = n - 1;
  int s = 0;
  while ((d & 1) == 0) d >>= 1, ++s;
  for (uint64_t a : kBases) {
    uint64_t x = powmod(a, d, n);
    if (x == 1 || x == n - 1) continue;
    bool witness = true;
    // Up to s - 1 squarings look for n - 1, the value a prime must reach when the start was
    // neither 1 nor n - 1. For n = 41, a = 2: 2^5 = 32, and 32^2 mod 41 = 40, so base 2 passes.
    for (int r = 1; r < s; ++r) {
      x = mulmod(x, x, n);
      if (x == n - 1) {
        witness = false;
        break;
      }
    }
    if (witness) return false;
  }
  return true;
}

// The primes of index 0 .. n.
std::vector<int64_t> first_primes(int64_t n) {
  // With m = n + 1, the m-th prime lies below m(ln m + ln ln m) for m >= 6. The fixed 15 covers
  // indices 0 to 5, whose last prime is 13. For n = 6 the bound is 18.3, rounded up to 19, and the
  // prime is 17.
  double c = 15;
  if (n > 5) {
    const double m = static_cast<double>(n + 1);
    c = m * (std::log(m) + std::log(std::log(m)));
  }
  const uint64_t bound = static_cast<uint64_t>(std::ceil(c));
  auto f = sieve(bound + 1);
  std::vector<int64_t> out;
  out.reserve(static_cast<size_t>(n + 1));
  for (uint64_t i = 0; i < f.size() && static_cast<int64_t>(out.size()) <= n; ++i)
    if (f[i]) out.push_back(static_cast<int64_t>(i));
  return out;
}

Error not_a_place(std::string_view what, Span span) {
  return Error(ErrorKind::Domain, std::string(what) + " has no place among the primes", span);
}

// Clamps before the cast, because converting an out-of-range double to int64_t is undefined. NaN
// passes both tests, so callers must turn it away first.
int64_t saturate(double v) {
  if (v >= 0x1p63) return INT64_MAX;
  if (v <= -0x1p63) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// The smallest prime strictly above a; anything below 2 gives 2. The loop condition stops ++c from
// overflowing.
Array next_prime(int64_t a) {
  for (int64_t c = std::max<int64_t>(a, 1); c < INT64_MAX;) {
    ++c;
    if (is_prime(c)) return Array::scalar_i64(c);
  }
  // INT64_MAX is divisible by 7, so when the loop runs out the next prime needs an extended
  // integer.
  return Array::make(Shape(), Data::single(exact::ext_next_prime(BigInt(INT64_MAX))));
}

Array smallest_prime_extended() { return Array::make(Shape(), Data::single(BigInt(int64_t(2)))); }

// Multiplies (p - 1) * p^(k - 1) over the prime powers of n. For 12, the factors 2 2 3 give 1 * 2,
// then 2, so 4. n = 1 has no factors and keeps t = 1; 0 is answered apart because factor_u64 needs
// n >= 1.
int64_t totient(uint64_t n) {
  if (n == 0) return 0;
  auto f = factor_u64(n);
  int64_t t = 1;
  // Equal factors must be adjacent for this grouping, which the ascending order of factor_u64
  // provides.
  for (size_t i = 0; i < f.size();) {
    size_t j = i;
    while (j < f.size() && f[j] == f[i]) ++j;
    int64_t term = static_cast<int64_t>(f[i] - 1);
    for (size_t e = 1; e < j - i; ++e) term *= static_cast<int64_t>(f[i]);
    t *= term;
    i = j;
  }
  return t;
}

Array truth(bool b) { return Array::make(Shape(), Data::single<uint8_t>(b ? 1 : 0)); }

// One exact integer under a query form; none sends it to the real reading.
std::optional<Result<Array>> query_int(int64_t form, int64_t v, Span span) {
  switch (form) {
    case 0: return Result<Array>(truth(!is_prime(v)));
    case 1: return Result<Array>(truth(is_prime(v)));
    case 4: return Result<Array>(next_prime(v));
    case 5: {
      if (v < 0) return Result<Array>(fail(ErrorKind::Domain, "the totient needs a whole number that is not negative", span));
      const int64_t t = totient(static_cast<uint64_t>(v));
      // A totient of 0 or 1 comes back as a Boolean: v = 0 gives 0, v = 1 and v = 2 give 1.
      return Result<Array>(t <= 1 ? truth(t == 1) : Array::scalar_i64(t));
    }
    case -4: {
      // Strictly below v: 3 gives 2, while v = 2 starts at 1, skips the loop and ends in the
      // error.
      for (int64_t c = v - 1; c >= 2; --c)
        if (is_prime(c)) return Result<Array>(Array::scalar_i64(c));
      return Result<Array>(fail(ErrorKind::Domain, "there is no prime below " + std::to_string(v), span));
    }
    case -1: {
      auto r = primes_below(v, span);
      if (!r) return Result<Array>(fail(std::move(r.error())));
      return Result<Array>(Array::scalar_i64(*r));
    }
    // The callers pass an unknown form on to meta_at, whose default case reports it.
    default: return std::nullopt;
  }
}

// The same queries for a double. Whole values are handed to the integer routines once range checks
// have made the cast valid.
Result<Array> meta_at(int64_t form, double x, Span span) {
  const bool inf = std::isinf(x), nan = std::isnan(x);
  switch (form) {
    case 0:
    case 1: {
      if (inf) return fail(not_a_place("an infinity", span));
      // Doubles of 9e18 and up are multiples of 1024, so calling them not prime is exact as well
      // as keeping the cast in range. A fraction or NaN is likewise not prime.
      const bool p = !nan && x == std::trunc(x) && std::fabs(x) < 9e18 && is_prime(static_cast<int64_t>(x));
      return truth(form == 1 ? p : !p);
    }
    case 4:
      if (nan) return fail(not_a_place("a NaN", span));
      if (inf) return smallest_prime_extended();
      // Rounding down keeps the first prime above x: 2.5 becomes 2 and gives 3, where rounding up
      // would skip to 5.
      return next_prime(saturate(std::floor(x)));
    case 5: {
      if (!(std::isfinite(x) && x == std::trunc(x) && x >= 0 && x < 9e18))
        return fail(ErrorKind::Domain, "the totient needs a whole number that is not negative", span);
      const int64_t t = totient(static_cast<uint64_t>(x));
      return t <= 1 ? truth(t == 1) : Array::scalar_i64(t);
    }
    case -4: {
      if (inf || nan) return fail(not_a_place("the value looked below", span));
      // Rounding up keeps the integers below x: 3.5 becomes 4, and the answer is 3. query_int has
      // a case for -4, so the dereference is valid.
      return *query_int(-4, saturate(std::ceil(x)), span);
    }
    case -1: {
      if (inf || nan) return fail(not_a_place("the value counted below", span));
      // Rounded up for the same reason: 7.5 becomes 8, which counts 2, 3, 5 and 7.
      return *query_int(-1, saturate(std::ceil(x)), span);
    }
    default: return fail(ErrorKind::Domain, std::to_string(form) + " is not a prime query", span);
  }
}

// A zero imaginary part makes the value real. Otherwise it counts as not prime, and the remaining
// forms fail except next prime at an infinite real part.
Result<Array> query_at(int64_t form, Complex z, Span span) {
  if (z.im == 0) return meta_at(form, z.re, span);
  if (form == 1) return truth(false);
  if (form == 0) return truth(true);
  if (form == 4 && std::isinf(z.re)) return smallest_prime_extended();
  return fail(ErrorKind::Domain, std::to_string(form) + " p: has no answer for a complex number", span);
}

// A scalar y takes its one part unframed, so parts must not be empty at rank 0.
Result<Array> frame_scalars(const Array& y, std::vector<Array> parts, Span span) {
  if (y.rank() == 0) return std::move(parts[0]);
  return assemble(std::span<const Dim>(y.shape.begin(), y.shape.end()), std::move(parts), span);
}

bool is_int_type(DType t) { return t == DType::Bool || t == DType::I64 || t == DType::Ext; }

}  // namespace

// Crossing out starts at i * i because smaller multiples of i have a smaller prime factor and are
// already cleared. The result has limit + 1 flags, and f[1] exists when limit is at least 1.
std::vector<uint8_t> sieve(uint64_t limit) {
  std::vector<uint8_t> f(limit + 1, 1);
  f[0] = 0;
  if (limit >= 1) f[1] = 0;
  for (uint64_t i = 2; i * i <= limit; ++i)
    if (f[i])
      for (uint64_t j = i * i; j <= limit; j += i) f[j] = 0;
  return f;
}

// The test on n comes before the cast, which would turn a negative into a huge unsigned value.
bool is_prime(int64_t n) { return n > 1 && is_prime_u64(static_cast<uint64_t>(n)); }

// Checks each index before sieving, then looks them all up in one prime list that reaches the
// largest. An empty y sieves for index 0 and returns an empty result.
Result<Array> nth_prime(const Array& y0, const NearInt& rule, Span span) {
  const Array y = y0.to_row_major();
  auto v = y.to_i64_vec_near(rule);
  if (!v) return fail(ErrorKind::Domain, "the prime index must be an integer", span);
  int64_t top = 0;
  for (int64_t n : *v) {
    if (n < 0) return fail(ErrorKind::Domain, "the prime index must not be negative", span);
    if (n > kMaxIndex)
      return fail(ErrorKind::Domain,
                  "prime index " + std::to_string(n) + " is beyond the " + std::to_string(kMaxIndex + 1) + "th prime",
                  span);
    top = std::max(top, n);
  }
  const std::vector<int64_t> primes = first_primes(top);
  if (static_cast<int64_t>(primes.size()) <= top) return fail(ErrorKind::Internal, "the prime sieve was too small");
  Vec<int64_t> out(v->size());
  for (size_t i = 0; i < v->size(); ++i) out[i] = primes[static_cast<size_t>((*v)[i])];
  return carry_exact(Array::make(y.shape, Data::from_vec(std::move(out))), y.dtype());
}

Result<int64_t> primes_below(int64_t b, Span span) {
  if (b > kCountLimit)
    return fail(ErrorKind::Limit, "counting the primes below " + std::to_string(b) + " is past the limit of " +
                                      std::to_string(kCountLimit),
                span);
  const int64_t x = b - 1;
  if (x < 2) return 0;
  // The floating root may be off by one; the two loops settle r so that r * r <= x < (r + 1) * (r
  // + 1).
  int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(x)));
  while (r * r > x) --r;
  while ((r + 1) * (r + 1) <= x) ++r;
  std::vector<int64_t> small(static_cast<size_t>(r + 1)), large(static_cast<size_t>(r + 1));
  // small[v] counts the candidates 2 .. v and large[v] those in 2 .. x / v. For b = 11, x = 10 and
  // r = 3: small is 0 1 2 and large is 9 4 2.
  for (int64_t v = 1; v <= r; ++v) small[v] = v - 1, large[v] = x / v - 1;
  for (int64_t p = 2; p <= r; ++p) {
    // An equal count means p was already struck out by a smaller prime, so p is composite.
    if (small[p] <= small[p - 1]) continue;
    const int64_t c = small[p - 1];
    const int64_t pp = p * p;
    const int64_t top = std::min(r, x / pp);
    // Ascending j reads large[jp] before this round changes it, and small is updated afterwards
    // for the same reason. For x = 10, p = 2 makes large[1] = 9 - 4 = 5, and p = 3 makes it 5 - (2
    // - 1) = 4: the primes 2, 3, 5, 7.
    for (int64_t j = 1; j <= top; ++j) {
      const int64_t jp = j * p;
      large[j] -= (jp <= r ? large[jp] : small[x / jp]) - c;
    }
    // Descending v keeps small[v / p] at its value from before this round.
    for (int64_t v = r; v >= pp; --v) small[v] -= small[v / p] - c;
  }
  return large[1];
}

// Reads the first element alone, with an empty y taken as 0, which gives a count of 0.
Result<Array> prime_count(const Array& y0, Span span) {
  const Array y = y0.to_row_major();
  auto c = y.to_complex_vec();
  if (!c) return fail(ErrorKind::Domain, "the prime count needs numeric data", span);
  const Complex z = c->empty() ? Complex{0, 0} : (*c)[0];
  if (z.im != 0) return fail(ErrorKind::Domain, "the prime count has no answer for a complex number", span);
  RR_TRY(Array r, meta_at(-1, z.re, span));
  return carry_exact(std::move(r), y.dtype());
}

Result<Array> prime_meta(const Array& x, const Array& y0, const NearInt& rule, Span span) {
  const Array y = y0.to_row_major();
  RR_TRY(int64_t form, one_form(x, "a prime query form", rule, span));
  if (form == 3) return prime_factor_rows(y, rule, span);
  if (form == 2) {
    // A 2 by k table, distinct primes above their exponents: 12 gives 2 3 over 2 1, and 1 gives a
    // 2 by 0 table.
    auto table = [&](int64_t v) -> Result<Array> {
      if (v < 1) return fail(ErrorKind::Domain, "prime factors need a positive integer", span);
      auto f = factor_u64(static_cast<uint64_t>(v));
      Vec<int64_t> primes, exps;
      for (size_t i = 0; i < f.size();) {
        size_t j = i;
        while (j < f.size() && f[j] == f[i]) ++j;
        primes.push_back(static_cast<int64_t>(f[i]));
        exps.push_back(static_cast<int64_t>(j - i));
        i = j;
      }
      // Taken before the exponents are appended, since that doubles the length of primes.
      const Dim k = primes.size();
      primes.insert(primes.end(), exps.begin(), exps.end());
      return Array::make(Shape::from_vec({2, k}), Data::from_vec(std::move(primes)));
    };
    if (y.rank() == 0) {
      RR_TRY(int64_t v, one_int(y, "a prime query", rule, span));
      return table(v);
    }
    auto v = y.to_i64_vec_near(rule);
    if (!v) return fail(ErrorKind::Domain, "a prime query needs an integer", span);
    std::vector<Array> parts;
    for (size_t i = 0; i < v->size(); ++i) {
      if (i % 4096 == 4095) RR_CHECK(poll_interrupt());
      RR_TRY(Array t, table((*v)[i]));
      parts.push_back(std::move(t));
    }
    if (parts.empty()) {
      std::vector<Dim> s(y.shape.begin(), y.shape.end());
      return Array::make(Shape::from_vec(std::move(s)), Data::empty(DType::I64));
    }
    return assemble(std::span<const Dim>(y.shape.begin(), y.shape.end()), std::move(parts), span);
  }
  if (y.count() == 0) {
    return Array::make(y.shape, Data::empty(form == 0 || form == 1 ? DType::Bool : DType::I64));
  }
  std::vector<Array> parts;
  parts.reserve(y.count());
  if (is_int_type(y.dtype())) {
    // Integers exactly: 64-bit values by the integer engines, larger ones
    // by GMP where a query has an answer for them.
    for (size_t i = 0; i < y.count(); ++i) {
      if (i % 4096 == 4095) RR_CHECK(poll_interrupt());
      BigInt b = y.dtype() == DType::Ext ? y.data.as_span<BigInt>()[i]
                                         : BigInt(y.dtype() == DType::I64 ? y.data.as_span<int64_t>()[i]
                                                                          : int64_t(y.data.as_span<uint8_t>()[i]));
      // Values that fit 64 bits use the integer engines; a form unknown to query_int falls to
      // meta_at for its error.
      if (auto v = exact::ext_to_i64(b)) {
        if (auto r = query_int(form, *v, span)) {
          RR_TRY(Array a, std::move(*r));
          parts.push_back(std::move(a));
          continue;
        }
        RR_TRY(Array a, meta_at(form, static_cast<double>(*v), span));
        parts.push_back(std::move(a));
        continue;
      }
      if (form == 0 || form == 1) {
        const bool p = b.sign() > 0 && exact::is_probable_prime(b);
        parts.push_back(truth(form == 1 ? p : !p));
      } else if (form == 4) {
        // A negative this far down has 2 as its next prime, so no search is needed.
        parts.push_back(Array::make(Shape(), Data::single(b.sign() < 0 ? BigInt(int64_t(2)) : exact::ext_next_prime(b))));
      } else {
        // The totient is refused here, because meta_at takes it only below 9e18.
        RR_TRY(Array a, meta_at(form, exact::ext_to_f64(b), span));
        parts.push_back(std::move(a));
      }
    }
    return frame_scalars(y, std::move(parts), span);
  }
  auto c = y.to_complex_vec();
  if (!c) return fail(ErrorKind::Domain, "a prime query needs numeric data", span);
  // Snaps a fraction to its nearest integer when the rule accepts it, so a value such as 7 with
  // rounding noise is queried as 7. Others keep their fraction, and the 2^63 bound keeps the
  // rounded value within int64_t.
  for (Complex& z : *c) {
    if (z.im == 0 && std::isfinite(z.re) && z.re != std::trunc(z.re)) {
      const double r = std::round(z.re);
      if (std::fabs(r) < 0x1p63)
        if (auto n = rule.round(z.re); n && static_cast<double>(*n) == r) z.re = r;
    }
  }
  // NaN is treated differently in a list and alone. A lone NaN is not prime under forms 0 and 1
  // and an error under form 4; in a longer list it is an error, except under form 4, where it
  // yields 2.
  const bool many = c->size() != 1;
  if (many && form != 4)
    for (const Complex& z : *c)
      if (std::isnan(z.re) || std::isnan(z.im)) return fail(ErrorKind::Domain, "a prime query needs a number", span);
  for (size_t i = 0; i < c->size(); ++i) {
    if (i % 4096 == 4095) RR_CHECK(poll_interrupt());
    const Complex& z = (*c)[i];
    if (form == 4 && many && (std::isnan(z.re) || std::isnan(z.im))) {
      parts.push_back(smallest_prime_extended());
      continue;
    }
    RR_TRY(Array a, query_at(form, z, span));
    parts.push_back(std::move(a));
  }
  RR_TRY(Array r, frame_scalars(y, std::move(parts), span));
  // Next primes of a float argument are returned as extended integers; if the cast fails, r is
  // returned as it is.
  if (form == 4 && y.dtype() == DType::F64)
    if (auto d = r.data.cast(DType::Ext)) return Array::make(r.shape, std::move(*d));
  return r;
}

}  // namespace rarare::verb
