// BigInt: GMP's memory functions and text conversions (decimal and hexadecimal).
//
// GMP cannot report a failed allocation: its default functions end the
// process. Ours throw std::bad_alloc instead, which unwinds out of GMP to the
// module boundary (or the pool, which hands it to the caller) and becomes the
// Limit error there.
#include "array/bigint.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "array/limit_exceeded.h"

namespace rarare {
namespace {

void* gmp_allocate(size_t n) {
  void* p = std::malloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}

void* gmp_reallocate(void* p, size_t, size_t n) {
  void* q = std::realloc(p, n);
  if (!q) throw std::bad_alloc();
  return q;
}

void gmp_free(void* p, size_t) { std::free(p); }

[[maybe_unused]] const bool kGmpMemory = (mp_set_memory_functions(gmp_allocate, gmp_reallocate, gmp_free), true);

// Reads [-]digits in the given base into out; false when malformed.
bool parse_digits(std::string_view s, int base, mpz_ptr out) {
  size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t j = i; j < s.size(); ++j) {
    char c = s[j];
    bool ok = (c >= '0' && c <= '9') ||
              (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!ok) return false;
  }
  std::string z(s);  // mpz_set_str needs a terminated string
  return mpz_set_str(out, z.c_str(), base) == 0;
}

std::string to_base(mpz_srcptr v, int base) {
  std::string s(mpz_sizeinbase(v, base) + 2, '\0');
  mpz_get_str(s.data(), base, v);
  s.resize(std::strlen(s.c_str()));
  return s;
}

}  // namespace

void BigInt::product_too_large() {
  throw LimitExceeded("a product of big integers needs more than " + std::to_string(kProductBitsMax) + " bits");
}

std::optional<BigInt> BigInt::from_decimal(std::string_view s) {
  BigInt r;
  if (!parse_digits(s, 10, r.v_)) return std::nullopt;
  return r;
}

std::string BigInt::to_decimal() const {
  if (fits_i64()) {
    char buf[24];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, to_i64()).ptr);
  }
  return to_base(v_, 10);
}

std::string BigInt::to_hex() const { return to_base(v_, 16); }

std::optional<BigInt> BigInt::from_hex(std::string_view s) {
  BigInt r;
  if (!parse_digits(s, 16, r.v_)) return std::nullopt;
  return r;
}

}  // namespace rarare
