// Exact-number routines: rational conversions and residues, and the
// big-integer roots, primes, factorial, binomial and residue.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "array/bigint.h"
#include "array/rat.h"

namespace rarare::exact {

// ---- rationals

// The float of num/den: each part rounded to the nearest float, then one
// division; parts of 2^1024 or more are first shifted down to 900 bits.
// den 0 gives a signed infinity by num's sign, and 0.0 for 0/0.
double ratio_to_f64(const BigInt& num, const BigInt& den);
// The exact value of a float; none for an infinity or NaN.
std::optional<Rat> f64_exact(double x);
// The first continued-fraction convergent within a relative 2^-44 of x;
// the infinities give ±1/0, NaN none.
std::optional<Rat> f64_to_rat(double x);
// y - m × ⌊y ÷ m⌋ (sign of m); m 0 gives y; none for an infinite quotient.
std::optional<Rat> rat_residue(const Rat& m, const Rat& y);
// None when either side is infinite.
std::optional<Rat> rat_gcd(const Rat& a, const Rat& b);
std::optional<Rat> rat_lcm(const Rat& a, const Rat& b);
// Least common multiple of the denominators (1 for none); none for an infinity.
std::optional<BigInt> common_denominator(std::span<const Rat> xs);

// ---- big integers

// The nearest float (ties to even); ±infinity past the float range.
double ext_to_f64(const BigInt& n);
// The value when it fits a signed 64-bit integer.
std::optional<int64_t> ext_to_i64(const BigInt& n);
// The exact value of an integral finite float; none otherwise.
std::optional<BigInt> f64_to_ext(double x);
// The square root when n is a perfect square (n ≥ 0).
std::optional<BigInt> exact_sqrt(const BigInt& n);
// The k-th root when it is exact; none for k 0 and even roots of negatives.
std::optional<BigInt> exact_root(uint32_t k, const BigInt& n);
// Trial division and strong-probable-prime rounds over the first twelve primes.
bool is_probable_prime(const BigInt& n);
// The least probable prime above n.
BigInt ext_next_prime(const BigInt& n);
// The modular products one factorisation of a number of up to four limbs
// may take: a few seconds of search, which finds most factors of 23 digits.
inline constexpr uint64_t kFactorSteps = uint64_t{1} << 26;
// The products the search for n's factors may take: kFactorSteps, and fewer
// past four limbs, as a product's cost grows with the square of the length.
uint64_t factor_steps(const BigInt& n);
// The prime factors, ascending with repeats; none for n ≤ 0, empty for 1.
// The search for large factors has a work bound of `steps` modular products
// (factor_steps(n) when not given): when it runs out, the factors found are
// answered and *exhausted (when given) is set. Polls Ctrl-C.
std::optional<std::vector<BigInt>> ext_prime_factors(const BigInt& n, bool* exhausted = nullptr,
                                                     std::optional<uint64_t> steps = std::nullopt);
// Appends the prime factors of n to out, in the order found, taking modular
// products from budget; false when the budget ran out first.
bool split(BigInt n, std::vector<BigInt>& out, uint64_t& budget);
// n!; none for n negative or above 200000.
std::optional<BigInt> ext_factorial(const BigInt& n);
// n over k; 0 for k outside 0..n; none for n negative or a smaller side
// above 1000000.
std::optional<BigInt> ext_binomial(const BigInt& k, const BigInt& n);
// y - m × ⌊y ÷ m⌋ (sign of m); m 0 gives y.
BigInt ext_residue(const BigInt& m, const BigInt& y);

// Limits the routines hold.
inline constexpr uint64_t kFactorialMax = 200000;
inline constexpr uint64_t kBinomialSideMax = 1000000;
inline constexpr uint64_t kPowBitsMax = 67108864;  // 2^26, for Rat::pow

}  // namespace rarare::exact
