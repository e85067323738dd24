// The search for the large prime factors of a big integer, in the order
// tried: a perfect power splits by its root; Pollard-Brent rho for a short
// while (small factors); then Lenstra's elliptic-curve method on Montgomery
// curves (Suyama's family, a fixed sequence of seeds), stage 1 by the ladder
// and a baby-step giant-step stage 2. Every part draws on one budget of
// modular products, so the answer and the point of giving up depend on n
// alone. Ctrl-C is polled every few thousand products.
#include <algorithm>
#include <bit>
#include <vector>

#include "array/exact.h"
#include "par/interrupt.h"
#include "par/pool.h"

namespace rarare::exact {
namespace {

// The products rho may take on each composite before the curves take
// over: about one batch of curves at the first bound.
constexpr uint64_t kRhoShare = uint64_t{1} << 19;

// A non-trivial divisor of the odd composite n by Brent's cycle search on
// x^2 + c, the differences multiplied together and tested by one gcd per
// batch; none when the budget runs out first.
std::optional<BigInt> rho_divisor(const BigInt& n, uint64_t& budget) {
  constexpr uint64_t kBatch = 128;
  BigInt x, y, ys, q, g, diff;
  for (unsigned long c = 1;; ++c) {
    auto step = [&](BigInt& v) {
      mpz_mul(v.raw(), v.raw(), v.raw());
      mpz_add_ui(v.raw(), v.raw(), c);
      mpz_mod(v.raw(), v.raw(), n.raw());
    };
    mpz_set_ui(y.raw(), 2);
    mpz_set_ui(q.raw(), 1);
    mpz_set_ui(g.raw(), 1);
    for (uint64_t r = 1; mpz_cmp_ui(g.raw(), 1) == 0; r <<= 1) {
      x = y;
      if (budget < r) return std::nullopt;
      budget -= r;
      for (uint64_t i = 0; i < r; ++i) {
        if ((i & 1023) == 1023) par::check_interrupt();
        step(y);
      }
      for (uint64_t k = 0; k < r && mpz_cmp_ui(g.raw(), 1) == 0; k += kBatch) {
        const uint64_t steps = std::min(kBatch, r - k);
        if (budget < 2 * steps) return std::nullopt;
        budget -= 2 * steps;
        par::check_interrupt();
        ys = y;
        for (uint64_t i = 0; i < steps; ++i) {
          step(y);
          mpz_sub(diff.raw(), x.raw(), y.raw());
          mpz_mul(q.raw(), q.raw(), diff.raw());
          mpz_mod(q.raw(), q.raw(), n.raw());
        }
        mpz_gcd(g.raw(), q.raw(), n.raw());
      }
    }
    if (mpz_cmp(g.raw(), n.raw()) == 0) {
      // The batch overshot: walk it again one step at a time.
      for (uint64_t i = 0; i <= kBatch; ++i) {
        step(ys);
        mpz_sub(diff.raw(), x.raw(), ys.raw());
        mpz_gcd(g.raw(), diff.raw(), n.raw());
        if (mpz_cmp_ui(g.raw(), 1) != 0) break;
      }
    }
    if (mpz_cmp_ui(g.raw(), 1) != 0 && mpz_cmp(g.raw(), n.raw()) != 0) return g;
  }
}

// Arithmetic modulo an odd n of k limbs, values in Montgomery form
// (x·R mod n with R = 2^(64k)), counting the products.
class Mont {
 public:
  using Num = std::vector<mp_limb_t>;

  explicit Mont(const BigInt& n) : n_(n), k_(mpz_size(n.raw())), m_(k_), t_(2 * k_) {
    for (size_t i = 0; i < k_; ++i) m_[i] = mpz_getlimbn(n.raw(), static_cast<mp_size_t>(i));
    // The inverse of an odd limb modulo 2^64 by Newton's steps from 3 bits.
    mp_limb_t inv = m_[0];
    for (int i = 0; i < 5; ++i) inv *= 2 - m_[0] * inv;
    neg_inv_ = -inv;
  }

  Num num() const { return Num(k_, 0); }
  uint64_t products() const { return products_; }

  Num to_mont(const BigInt& x) const {
    BigInt t;
    mpz_mod(t.raw(), x.raw(), n_.raw());
    mpz_mul_2exp(t.raw(), t.raw(), 64 * k_);
    mpz_mod(t.raw(), t.raw(), n_.raw());
    Num r(k_, 0);
    for (size_t i = 0; i < mpz_size(t.raw()); ++i) r[i] = mpz_getlimbn(t.raw(), static_cast<mp_size_t>(i));
    return r;
  }
  // The plain integer of the limbs (still scaled by R); enough for a gcd with n.
  BigInt limbs(const Num& a) const {
    BigInt r;
    mpz_import(r.raw(), k_, -1, sizeof(mp_limb_t), 0, 0, a.data());
    return r;
  }
  // gcd(a, n), which R (a power of 2) does not change.
  BigInt gcd(const Num& a) const {
    BigInt g = limbs(a);
    mpz_gcd(g.raw(), g.raw(), n_.raw());
    return g;
  }

  void mul(Num& r, const Num& a, const Num& b) {
    if (&a == &b) mpn_sqr(t_.data(), a.data(), k_);
    else mpn_mul_n(t_.data(), a.data(), b.data(), k_);
    ++products_;
    // Each step clears t[i]; its carry, due at i + k, waits there and all
    // are added in one pass.
    mp_limb_t* t = t_.data();
    for (size_t i = 0; i < k_; ++i) t[i] = mpn_addmul_1(t + i, m_.data(), k_, t[i] * neg_inv_);
    const mp_limb_t hi = mpn_add_n(t + k_, t + k_, t, k_);
    // t[k..2k) + hi·R is below 2n.
    if (hi || mpn_cmp(t + k_, m_.data(), k_) >= 0) mpn_sub_n(r.data(), t + k_, m_.data(), k_);
    else std::copy(t + k_, t + 2 * k_, r.begin());
  }
  void add(Num& r, const Num& a, const Num& b) const {
    if (mpn_add_n(r.data(), a.data(), b.data(), k_) || mpn_cmp(r.data(), m_.data(), k_) >= 0)
      mpn_sub_n(r.data(), r.data(), m_.data(), k_);
  }
  void sub(Num& r, const Num& a, const Num& b) const {
    if (mpn_sub_n(r.data(), a.data(), b.data(), k_)) mpn_add_n(r.data(), r.data(), m_.data(), k_);
  }

 private:
  const BigInt& n_;
  size_t k_;
  Num m_, t_;
  mp_limb_t neg_inv_ = 0;
  uint64_t products_ = 0;
};

// The primes below `top`, by a sieve of Eratosthenes.
std::vector<uint32_t> primes_below(uint32_t top) {
  std::vector<uint8_t> comp(top, 0);
  std::vector<uint32_t> out;
  for (uint32_t i = 2; i < top; ++i) {
    if (comp[i]) continue;
    out.push_back(i);
    for (uint64_t j = uint64_t{i} * i; j < top; j += i) comp[j] = 1;
  }
  return out;
}

// Stage 2 pairs q = g·D ± b: the baby steps b < D/2 prime to D, and for
// each giant step g the babies its primes in (B1, B2] need.
constexpr uint32_t kGiant = 2310;
struct Stage2Plan {
  uint32_t g0 = 0;
  std::vector<uint32_t> babies;          // the odd b < D/2 prime to D
  std::vector<uint32_t> start;           // per giant step, its first entry in `which`
  std::vector<uint16_t> which;           // indices into babies
};

Stage2Plan plan_stage2(const std::vector<uint32_t>& primes, uint32_t b1, uint32_t b2) {
  Stage2Plan p;
  std::vector<int> index(kGiant / 2, -1);
  for (uint32_t b = 1; b < kGiant / 2; b += 2)
    if (b % 3 && b % 5 && b % 7 && b % 11) {
      index[b] = static_cast<int>(p.babies.size());
      p.babies.push_back(b);
    }
  p.g0 = std::max<uint32_t>(1, (b1 + kGiant / 2) / kGiant);
  const uint32_t g1 = (b2 + kGiant / 2) / kGiant;
  std::vector<std::vector<uint16_t>> per(g1 - p.g0 + 1);
  for (auto it = std::upper_bound(primes.begin(), primes.end(), b1); it != primes.end() && *it <= b2; ++it) {
    const uint32_t q = *it;
    const uint32_t g = (q + kGiant / 2) / kGiant;
    if (g < p.g0) continue;
    const uint32_t b = q > g * kGiant ? q - g * kGiant : g * kGiant - q;
    per[g - p.g0].push_back(static_cast<uint16_t>(index[b]));
  }
  for (auto& v : per) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    p.start.push_back(static_cast<uint32_t>(p.which.size()));
    p.which.insert(p.which.end(), v.begin(), v.end());
  }
  p.start.push_back(static_cast<uint32_t>(p.which.size()));
  return p;
}

// One elliptic curve of the search on the odd composite n (no perfect
// power, no small factor), with its own arithmetic.
class Curve {
 public:
  explicit Curve(const BigInt& n) : n_(n), mont_(n) {
    for (Mont::Num* v : {&s_, &d_, &t_, &u_, &v_, &a24_}) *v = mont_.num();
  }
  uint64_t products() const { return mont_.products(); }

 private:
  struct Point { Mont::Num x, z; };
  Point point() const { return {mont_.num(), mont_.num()}; }

  // Polls Ctrl-C every few thousand products.
  void poll() {
    if (mont_.products() - polled_ < 4096) return;
    polled_ = mont_.products();
    par::check_interrupt();
  }

  void dbl(Point& r, const Point& p) {
    mont_.add(s_, p.x, p.z);
    mont_.mul(s_, s_, s_);
    mont_.sub(d_, p.x, p.z);
    mont_.mul(d_, d_, d_);
    mont_.sub(t_, s_, d_);
    mont_.mul(r.x, s_, d_);
    mont_.mul(u_, t_, a24_);
    mont_.add(u_, u_, d_);
    mont_.mul(r.z, t_, u_);
  }
  // r = p + q from diff = p - q; r may be p or q, not diff.
  void add(Point& r, const Point& p, const Point& q, const Point& diff) {
    mont_.sub(s_, p.x, p.z);
    mont_.add(t_, q.x, q.z);
    mont_.mul(u_, s_, t_);
    mont_.add(s_, p.x, p.z);
    mont_.sub(t_, q.x, q.z);
    mont_.mul(v_, s_, t_);
    mont_.add(s_, u_, v_);
    mont_.mul(s_, s_, s_);
    mont_.sub(t_, u_, v_);
    mont_.mul(t_, t_, t_);
    mont_.mul(r.x, diff.z, s_);
    mont_.mul(r.z, diff.x, t_);
  }
  // p = e·p by the Montgomery ladder (e ≥ 1).
  void times(Point& p, uint64_t e) {
    if (e == 1) return;
    Point r0 = p, r1 = point();
    dbl(r1, p);
    for (int bit = 62 - std::countl_zero(e); bit >= 0; --bit) {
      if ((e >> bit) & 1) {
        add(r0, r1, r0, p);
        dbl(r1, r1);
      } else {
        add(r1, r0, r1, p);
        dbl(r0, r0);
      }
    }
    p = std::move(r0);
  }

 public:
  // The gcd the curve of seed sigma gives: 1 when it found nothing, n when
  // it found every factor at once.
  BigInt gcd(uint64_t sigma, const std::vector<uint32_t>& primes, uint32_t b1, const Stage2Plan& plan) {
    // Suyama: u = σ² - 5, v = 4σ, start (u³ : v³), (A + 2)/4 = (v - u)³(3u + v) / (16u³v).
    BigInt u(static_cast<int64_t>(sigma * sigma - 5)), v(static_cast<int64_t>(4 * sigma));
    BigInt u3 = u * u * u, v3 = v * v * v, vu = v - u;
    BigInt num = vu * vu * vu * (BigInt(3) * u + v), den = BigInt(16) * u3 * v, inv;
    if (!mpz_invert(inv.raw(), den.raw(), n_.raw())) {
      BigInt g;
      mpz_gcd(g.raw(), den.raw(), n_.raw());
      return g;
    }
    a24_ = mont_.to_mont(num * inv);
    Point q{mont_.to_mont(u3), mont_.to_mont(v3)};

    // Stage 1: q times every prime power up to B1, several per ladder.
    uint64_t e = 1;
    for (size_t i = 0; i < primes.size() && primes[i] <= b1; ++i) {
      uint64_t pk = primes[i];
      while (pk * primes[i] <= b1) pk *= primes[i];
      if (e > UINT64_MAX / pk) {
        times(q, e);
        e = 1;
        poll();
      }
      e *= pk;
    }
    times(q, e);
    poll();
    BigInt g = mont_.gcd(q.z);
    if (mpz_cmp_ui(g.raw(), 1) != 0) return g;

    // Stage 2: the affine x of each baby b·q; then for each giant step g·D·q
    // the product of x_b·Z - X over the babies its primes need.
    const size_t nb = plan.babies.size();
    std::vector<Mont::Num> xb(nb);
    {
      Point two = q, prev = q, cur = point(), next = point();
      dbl(two, q);
      add(cur, two, q, q);  // 3q
      uint32_t b = 1;
      size_t k = 0;
      // Keeps x of p when b is a baby; a proper gcd when Z is not invertible.
      auto keep = [&](const Point& p) {
        if (k >= nb || plan.babies[k] != b) return BigInt(1);
        BigInt z = mont_.limbs(p.z), x = mont_.limbs(p.x), r;
        if (!mpz_invert(r.raw(), z.raw(), n_.raw())) {
          mpz_gcd(r.raw(), z.raw(), n_.raw());
          return r;
        }
        mpz_mul(r.raw(), r.raw(), x.raw());
        xb[k++] = mont_.to_mont(r);
        return BigInt(1);
      };
      if (BigInt r = keep(prev); mpz_cmp_ui(r.raw(), 1) != 0) return r;
      for (b = 3; b < kGiant / 2; b += 2) {
        if (BigInt r = keep(cur); mpz_cmp_ui(r.raw(), 1) != 0) return r;
        add(next, cur, two, prev);
        std::swap(prev, cur);
        std::swap(cur, next);
      }
    }
    poll();
    Point step = q;
    times(step, kGiant);
    Point gp = step, gprev = step, gnext = point();
    times(gp, plan.g0);
    times(gprev, plan.g0 == 1 ? 1 : plan.g0 - 1);
    Mont::Num acc = mont_.to_mont(BigInt(1)), diff = mont_.num();
    const size_t steps = plan.start.size() - 1;
    for (size_t i = 0; i < steps; ++i) {
      for (uint32_t j = plan.start[i]; j < plan.start[i + 1]; ++j) {
        mont_.mul(diff, xb[plan.which[j]], gp.z);
        mont_.sub(diff, diff, gp.x);
        mont_.mul(acc, acc, diff);
      }
      if (i + 1 < steps) {
        if (i == 0 && plan.g0 == 1) dbl(gnext, gp);
        else add(gnext, gp, step, gprev);
        std::swap(gprev, gp);
        std::swap(gp, gnext);
      }
      poll();
    }
    poll();
    return mont_.gcd(acc);
  }

 private:
  const BigInt& n_;
  Mont mont_;
  uint64_t polled_ = 0;
  Mont::Num s_, d_, t_, u_, v_, a24_;
};

// A divisor of the odd composite n (no perfect power, no small factor) by
// curves of seeds 6, 7, 8, ... in batches of a fixed size, the first proper
// divisor in seed order winning; none when the budget ran out. The budget
// is charged per batch, so the answer is the same on any number of threads.
std::optional<BigInt> curve_divisor(const BigInt& n, uint64_t& budget) {
  // B1 of each round and its curves; the last round repeats until the
  // budget runs out. B2 is 100·B1.
  struct Round { uint32_t b1, curves; };
  static constexpr Round kRounds[] = {{2000, 32}, {11000, 128}, {50000, 400}, {250000, 0}};
  constexpr uint32_t kBatch = 8;
  uint64_t sigma = 6;
  for (const Round& r : kRounds) {
    const std::vector<uint32_t> primes = primes_below(r.b1 * 100 + 1);
    const Stage2Plan plan = plan_stage2(primes, r.b1, r.b1 * 100);
    for (uint32_t c = 0; r.curves == 0 || c < r.curves; c += kBatch) {
      if (budget == 0) return std::nullopt;
      std::vector<BigInt> found(kBatch);
      std::vector<uint64_t> used(kBatch);
      auto one = [&](size_t i) {
        Curve curve(n);
        found[i] = curve.gcd(sigma + i, primes, r.b1, plan);
        used[i] = curve.products();
      };
      if (par::worker_count() >= 2) {
        par::for_pieces(kBatch, one);
      } else {
        for (size_t i = 0; i < kBatch; ++i) one(i);
      }
      sigma += kBatch;
      for (size_t i = 0; i < kBatch; ++i) budget -= std::min(budget, used[i]);
      for (const BigInt& d : found)
        if (mpz_cmp_ui(d.raw(), 1) != 0 && mpz_cmp(d.raw(), n.raw()) != 0) return d;
    }
  }
  return std::nullopt;
}

// The least k ≥ 2 with n an exact k-th power, and its root; none otherwise.
std::optional<std::pair<BigInt, uint32_t>> perfect_power(const BigInt& n) {
  if (!mpz_perfect_power_p(n.raw())) return std::nullopt;
  const size_t bits = n.bit_length();
  BigInt r;
  for (uint32_t k = 2; k <= bits; ++k)
    if (mpz_root(r.raw(), n.raw(), k)) return std::pair{r, k};
  return std::nullopt;
}

}  // namespace

bool split(BigInt n, std::vector<BigInt>& out, uint64_t& budget) {
  // Below 2 there is nothing to split (and the search would not end).
  if (mpz_cmp_ui(n.raw(), 2) < 0) return true;
  if (is_probable_prime(n)) {
    out.push_back(std::move(n));
    return true;
  }
  BigInt d;
  if (mpz_even_p(n.raw())) {
    d = BigInt(2);
  } else if (auto pw = perfect_power(n)) {
    // n = r^k: the factors of r, k times.
    const size_t from = out.size();
    if (!split(pw->first, out, budget)) return false;
    const size_t to = out.size();
    for (uint32_t i = 1; i < pw->second; ++i)
      for (size_t j = from; j < to; ++j) out.push_back(out[j]);
    return true;
  } else {
    uint64_t share = std::min(budget, kRhoShare);
    const uint64_t given = share;
    auto r = rho_divisor(n, share);
    budget -= given - share;
    if (!r) r = curve_divisor(n, budget);
    if (!r) return false;
    d = std::move(*r);
  }
  BigInt rest;
  mpz_divexact(rest.raw(), n.raw(), d.raw());
  return split(std::move(d), out, budget) && split(std::move(rest), out, budget);
}

}  // namespace rarare::exact
