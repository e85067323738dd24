// BigInt: an arbitrary-precision integer, a small owning wrapper over GMP's mpz_t.
#pragma once
#include <gmp.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace rarare {

class BigInt {
 public:
  BigInt() noexcept { mpz_init(v_); }
  BigInt(int64_t x) { mpz_init(v_); set_i64(x); }  // NOLINT: implicit on purpose
  static BigInt from_u64(uint64_t x) { BigInt r; mpz_import(r.v_, 1, -1, sizeof x, 0, 0, &x); return r; }
  BigInt(const BigInt& o) { mpz_init_set(v_, o.v_); }
  BigInt(BigInt&& o) noexcept { mpz_init(v_); mpz_swap(v_, o.v_); }
  BigInt& operator=(const BigInt& o) { if (this != &o) mpz_set(v_, o.v_); return *this; }
  BigInt& operator=(BigInt&& o) noexcept { mpz_swap(v_, o.v_); return *this; }
  ~BigInt() { mpz_clear(v_); }

  mpz_ptr raw() noexcept { return v_; }
  mpz_srcptr raw() const noexcept { return v_; }

  int sign() const noexcept { return mpz_sgn(v_); }
  bool is_zero() const noexcept { return sign() == 0; }
  bool fits_i64() const noexcept {
    if (mpz_fits_slong_p(v_)) return true;  // long is 64 bits on this platform
    return false;
  }
  // The value; only when fits_i64().
  int64_t to_i64() const noexcept { return static_cast<int64_t>(mpz_get_si(v_)); }
  // Number of bits of the magnitude (0 for zero).
  size_t bit_length() const noexcept { return sign() == 0 ? 0 : mpz_sizeinbase(v_, 2); }

  // Decimal text with an optional leading '-'; none when malformed.
  static std::optional<BigInt> from_decimal(std::string_view s);
  std::string to_decimal() const;
  // Lower-case hexadecimal of the magnitude with a leading '-' when negative.
  std::string to_hex() const;
  static std::optional<BigInt> from_hex(std::string_view s);

  BigInt operator-() const { BigInt r; mpz_neg(r.v_, v_); return r; }
  BigInt abs() const { BigInt r; mpz_abs(r.v_, v_); return r; }
  friend BigInt operator+(const BigInt& a, const BigInt& b) { BigInt r; mpz_add(r.v_, a.v_, b.v_); return r; }
  friend BigInt operator-(const BigInt& a, const BigInt& b) { BigInt r; mpz_sub(r.v_, a.v_, b.v_); return r; }
  friend BigInt operator*(const BigInt& a, const BigInt& b) {
    BigInt r;
    mul(r.v_, a.v_, b.v_);
    return r;
  }
  BigInt& operator+=(const BigInt& b) { mpz_add(v_, v_, b.v_); return *this; }
  BigInt& operator-=(const BigInt& b) { mpz_sub(v_, v_, b.v_); return *this; }
  BigInt& operator*=(const BigInt& b) {
    mul(v_, v_, b.v_);
    return *this;
  }

  // Most bits a product may have: GMP itself ends the process at 2^37.
  static constexpr uint64_t kProductBitsMax = uint64_t{1} << 32;
  // Throws std::length_error (the Limit error at the module boundary) when
  // a * b could pass kProductBitsMax.
  static void check_product(const BigInt& a, const BigInt& b) { check_product(a.v_, b.v_); }
  static void check_product(mpz_srcptr a, mpz_srcptr b) {
    if ((mpz_size(a) + mpz_size(b)) * GMP_NUMB_BITS > kProductBitsMax) product_too_large();
  }
  // r = a × b (r may be a or b), checked as by check_product. One GMP call
  // on operands of millions of bits cannot look at Ctrl-C, so such a
  // product runs aside on copies, and a Ctrl-C ends the wait for it.
  static void mul(mpz_ptr r, mpz_srcptr a, mpz_srcptr b);

  friend bool operator==(const BigInt& a, const BigInt& b) noexcept { return mpz_cmp(a.v_, b.v_) == 0; }
  friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) noexcept {
    int c = mpz_cmp(a.v_, b.v_);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }
  friend bool operator==(const BigInt& a, int64_t b) noexcept { return mpz_cmp_si(a.v_, b) == 0; }

 private:
  void set_i64(int64_t x) { mpz_set_si(v_, static_cast<long>(x)); }
  [[noreturn]] static void product_too_large();
  mpz_t v_;
};

static_assert(sizeof(long) == 8, "BigInt assumes a 64-bit long");

}  // namespace rarare
