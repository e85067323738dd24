// Primes: the n-th prime, prime counts, prime queries (J p:), prime factors
// and exponents (J q:), over 64-bit and extended integers.
#pragma once
#include <cstdint>
#include <vector>

#include "array/array.h"
#include "array/error.h"

namespace rarare::verb {

// a * b mod m without overflow.
inline uint64_t mulmod(uint64_t a, uint64_t b, uint64_t m) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % m);
}
// The flags 0 .. limit of the sieve of Eratosthenes (1 for a prime).
std::vector<uint8_t> sieve(uint64_t limit);
// Deterministic Miller-Rabin over every 64-bit n.
bool is_prime(int64_t n);
// The ascending prime factors of n >= 1, with repeats.
std::vector<uint64_t> factor_u64(uint64_t n);

// p: y for every atom of y (0-based prime indices).
Result<Array> nth_prime(const Array& y, const NearInt& rule, Span span);
// The number of primes below b.
Result<int64_t> primes_below(int64_t b, Span span);
// p:^:_1 y: the number of primes below the first element.
Result<Array> prime_count(const Array& y, Span span);
// x p: y.
Result<Array> prime_meta(const Array& x, const Array& y, const NearInt& rule, Span span);
// q: y: the prime factors of every atom, padded with 1.
Result<Array> prime_factor_rows(const Array& y, const NearInt& rule, Span span);
// x q: y for one atom y.
Result<Array> prime_exponents(const Array& x, const Array& y, const NearInt& rule, Span span);

}  // namespace rarare::verb
