// Prime factors (J q:, x p: y form 3) and prime exponents (x q: y): 64-bit
// values by trial division and Pollard-Brent, larger ones through GMP.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "array/exact.h"
#include "par/par.h"
#include "verb/math/primes.h"
#include "verb/math/readers.h"

namespace rarare::verb {

namespace {


// A non-trivial divisor of the odd composite n.
uint64_t rho(uint64_t n) {
  // Each c gives another sequence x*x + c mod n, and the next c is tried only when the walk ends
  // with g equal to n. A prime n has no divisor to return, so split tests for primality before
  // calling.
  for (uint64_t c = 1;; ++c) {
    auto f = [&](uint64_t x) { return (mulmod(x, x, n) + c) % n; };
    uint64_t y = 2, x = 2, g = 1, q = 1, ys = 2;
    const uint64_t m = 128;
    // x stays fixed while y moves on r steps, then y is compared with it over up to r more; r
    // doubles each round.
    for (uint64_t r = 1; g == 1; r <<= 1) {
      x = y;
      for (uint64_t i = 0; i < r; ++i) y = f(y);
      for (uint64_t k = 0; k < r && g == 1; k += m) {
        // Remembers where the batch starts, so it can be replayed if its combined gcd comes out as
        // n.
        ys = y;
        for (uint64_t i = 0; i < std::min(m, r - k); ++i) {
          y = f(y);
          // Up to 128 differences are multiplied together so that one gcd serves them all. The
          // values are unsigned, hence the larger minus the smaller.
          q = mulmod(q, x > y ? x - y : y - x, n);
        }
        g = std::gcd(q, n);
      }
    }
    if (g == n) {
      // The batch took in all of n at once, so its steps are repeated with a gcd after each, which
      // may separate the factors.
      do {
        ys = f(ys);
        g = std::gcd(x > ys ? x - ys : ys - x, n);
      } while (g == 1);
    }
    if (g != n) return g;
  }
}

// Appends the prime factors of n, with repeats and in no set order; factor_u64 sorts them
// afterwards.
void split(uint64_t n, std::vector<uint64_t>& out) {
  if (n == 1) return;
  // A value above INT64_MAX turns negative in the cast, so those go through the BigInt test as
  // well.
  if (is_prime(static_cast<int64_t>(n)) || (n > INT64_MAX && exact::is_probable_prime(BigInt::from_u64(n)))) {
    out.push_back(n);
    return;
  }
  const uint64_t d = rho(n);
  split(d, out);
  split(n / d, out);
}

// Factorisations of every value (each at least 1), in parallel for many.
Result<std::vector<std::vector<BigInt>>> factor_all(const std::vector<BigInt>& values, Span span) {
  for (const BigInt& b : values)
    if (b.sign() <= 0) return fail(ErrorKind::Domain, "prime factors need a positive integer", span);
  std::vector<std::vector<BigInt>> out(values.size());
  // Bytes, not vector<bool>, whose packed bits would make parallel writes to neighbouring entries
  // race.
  std::vector<uint8_t> gave_up(values.size(), 0);
  auto one = [&](size_t i) {
    const BigInt& b = values[i];
    if (b.bit_length() <= 64) {
      uint64_t v = 0;
      // At 64 bits or fewer the value fills at most one word, so the export cannot write past v.
      mpz_export(&v, nullptr, -1, sizeof v, 0, 0, b.raw());
      for (uint64_t p : factor_u64(v)) out[i].push_back(BigInt::from_u64(p));
    } else {
      bool exhausted = false;
      out[i] = *exact::ext_prime_factors(b, &exhausted);
      gave_up[i] = exhausted;
    }
  };
  if (values.size() >= 256 && par::worker_count() >= 2) {
    // Pieces of 64: 300 values make 5 pieces, the last covering 256 to 299. Each index writes only
    // its own slots.
    const size_t per = 64;
    par::for_pieces((values.size() + per - 1) / per, [&](size_t p) {
      for (size_t i = p * per; i < std::min(values.size(), (p + 1) * per); ++i) one(i);
    });
  } else {
    for (size_t i = 0; i < values.size(); ++i) one(i);
  }
  // Checked after all the work and in index order, so the value reported does not depend on thread
  // timing.
  for (size_t i = 0; i < values.size(); ++i)
    if (gave_up[i]) {
      std::string digits = values[i].to_decimal();
      if (digits.size() > 40) digits = "a " + std::to_string(digits.size()) + "-digit number";
      return fail(ErrorKind::Limit, "the prime factors of " + digits +
                                        " include a factor too large to find (the search stopped after " +
                                        std::to_string(exact::factor_steps(values[i])) + " steps)",
                  span);
    }
  return out;
}

// Parallel lists: exps[i] is the exponent of primes[i].
struct FactorTable {
  std::vector<BigInt> primes;
  std::vector<int64_t> exps;
};

// Equal factors must be adjacent: 2 2 3 gives primes 2 3 with exponents 2 1.
FactorTable grouped(const std::vector<BigInt>& f) {
  FactorTable t;
  for (size_t i = 0; i < f.size();) {
    size_t j = i;
    while (j < f.size() && f[j] == f[i]) ++j;
    t.primes.push_back(f[i]);
    t.exps.push_back(static_cast<int64_t>(j - i));
    i = j;
  }
  return t;
}

Array i64_list(Vec<int64_t> v) {
  // The length is read before v is moved away.
  const Dim n = v.size();
  return Array::make(Shape::list(n), Data::from_vec(std::move(v)));
}

}  // namespace

// 0 and 1 give an empty list. For 84 the small primes take out 2 2 3, the loop stops at once since
// 49 exceeds 7, and split adds the 7.
std::vector<uint64_t> factor_u64(uint64_t n) {
  std::vector<uint64_t> out;
  if (n <= 1) return out;
  for (uint64_t p : {2u, 3u, 5u}) {
    while (n % p == 0) out.push_back(p), n /= p;
  }
  // Gaps between numbers not divisible by 2, 3 or 5, starting at 7: 11, 13, 17, 19, 23, 29, 31,
  // 37, then repeating every 30.
  static constexpr uint64_t kWheel[] = {4, 2, 4, 2, 4, 6, 2, 6};
  uint64_t p = 7;
  for (size_t w = 0; p <= 1000 && p * p <= n; p += kWheel[w], w = (w + 1) % 8)
    while (n % p == 0) out.push_back(p), n /= p;
  // What remains is odd, as rho requires, and is either prime or a product of primes above the
  // trial range.
  if (n > 1) split(n, out);
  std::sort(out.begin(), out.end());
  return out;
}

Result<Array> prime_factor_rows(const Array& y0, const NearInt& rule, Span span) {
  const Array y = y0.to_row_major();
  RR_TRY(auto values, all_ext(y, "prime factors", rule, span));
  RR_TRY(auto facs, factor_all(values, span));
  size_t w = 0;
  for (const auto& f : facs) w = std::max(w, f.size());
  std::vector<Dim> shape(y.shape.begin(), y.shape.end());
  shape.push_back(w);
  if (y.count() == 0) return Array::make(Shape::from_vec(std::move(shape)), Data::empty(DType::Bool));
  std::vector<BigInt> all;
  all.reserve(facs.size() * w);
  for (auto& f : facs) {
    for (auto& b : f) all.push_back(std::move(b));
    // Short rows are filled with 1, which keeps each row's product equal to its value: 12 and 7
    // give 2 2 3 and 7 1 1.
    for (size_t k = f.size(); k < w; ++k) all.emplace_back(int64_t(1));
  }
  return Array::make(Shape::from_vec(std::move(shape)), whole_data(std::move(all), y.dtype()));
}

Result<Array> prime_exponents(const Array& x, const Array& y, const NearInt& rule, Span span) {
  auto yv = all_ext(y, "prime exponents", rule, span);
  // Only the first atom of y is factored.
  if (!yv || yv->empty()) return fail(ErrorKind::Domain, "prime exponents need an integer", span);
  double s = 0;
  // The sign and size of x's first atom choose the form. If x has no readable number, s stays 0
  // and one_int below decides.
  if (auto xs = x.to_f64_vec(); xs && !xs->empty()) s = (*xs)[0];
  RR_TRY(auto facs, factor_all({(*yv)[0]}, span));
  const FactorTable t = grouped(facs[0]);
  const size_t k = t.primes.size();
  Array out;
  if (s < 0) {
    // A negative x keeps the last -x distinct primes, or all for negative infinity. For 360 and -2
    // the rows are 3 5 and 2 1.
    const size_t take = std::isinf(s) ? k : std::min<size_t>(k, static_cast<size_t>(std::floor(-s)));
    std::vector<BigInt> cells;
    for (size_t i = k - take; i < k; ++i) cells.push_back(t.primes[i]);
    for (size_t i = k - take; i < k; ++i) cells.emplace_back(t.exps[i]);
    const Dim cols = take;
    out = Array::make(Shape::from_vec({2, cols}), whole_data(std::move(cells), y.dtype()));
  } else if (std::isinf(s)) {
    if (k == 0) {
      out = i64_list({});
    } else {
      const BigInt& p = t.primes.back();
      auto pv = exact::ext_to_i64(p);
      // The sieve holds an entry for each number up to the largest prime, so this bound limits its
      // memory.
      if (!pv || *pv > 50000000) {
        std::string digits;
        digits = exact::ext_to_f64(p) < 1e18 && pv ? std::to_string(*pv) : std::string();
        if (digits.empty()) digits = p.to_decimal();
        return fail(ErrorKind::Limit,
                    "the largest prime factor is " + digits + ", past the 50000000 this sieves to", span);
      }
      const uint64_t top = static_cast<uint64_t>(*pv);
      const std::vector<uint8_t> f = sieve(top);
      Vec<int64_t> e;
      size_t next = 0;
      for (uint64_t q = 2; q <= top; ++q) {
        if (!f[q]) continue;
        int64_t ex = 0;
        // Both sequences ascend, so a single cursor is enough. For 20 the primes 2 3 5 get
        // exponents 2 0 1.
        if (next < k && exact::ext_to_i64(t.primes[next]) == static_cast<int64_t>(q)) ex = t.exps[next++];
        e.push_back(ex);
      }
      out = i64_list(std::move(e));
    }
  } else {
    auto n = one_int(x, "prime exponents", rule, span);
    if (!n) return fail(ErrorKind::Domain, "prime exponents needs an integer", span);
    if (*n <= 0) {
      out = i64_list({});
    } else {
      if (*n > 5000000)
        return fail(ErrorKind::Domain, "prime index 5000000 is beyond the 5000000th prime", span);
      // Asks for primes 0 to n-1, that is the first n. Factors of y beyond them are dropped: 22
      // with x of 3 gives 1 0 0.
      RR_TRY(Array primes, nth_prime(Array::from_i64([&] {
                                       Vec<int64_t> v(static_cast<size_t>(*n));
                                       for (int64_t i = 0; i < *n; ++i) v[i] = i;
                                       return v;
                                     }()),
                                     rule, span));
      auto ps = primes.data.as_span<int64_t>();
      Vec<int64_t> e(ps.size(), 0);
      for (size_t i = 0; i < ps.size(); ++i)
        for (size_t j = 0; j < k; ++j)
          if (exact::ext_to_i64(t.primes[j]) == ps[i]) e[i] = t.exps[j];
      out = i64_list(std::move(e));
    }
  }
  Array r = carry_exact(std::move(out), x.dtype());
  return y.count() > 0 ? carry_exact(std::move(r), y.dtype()) : r;
}

}  // namespace rarare::verb
