// Rat: an exact rational num/den, always reduced with den >= 0;
// ±1/0 stand for the infinities and 0/0 never occurs.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "array/bigint.h"

namespace rarare {

struct Rat {
  BigInt num;
  BigInt den{1};

  Rat() = default;
  // An integer over 1.
  static Rat from_int(BigInt n) { Rat r; r.num = std::move(n); return r; }
  // The reduced rational n/d; none only for 0/0.
  static std::optional<Rat> make(BigInt n, BigInt d);
  // Reduces the pair in place and makes the denominator non-negative.
  static void normalize(BigInt& n, BigInt& d);

  bool is_inf() const noexcept { return den.is_zero(); }
  // The value when it is an integer.
  std::optional<BigInt> to_int() const;
  Rat neg() const;
  Rat abs() const;
  static std::optional<Rat> add(const Rat& a, const Rat& b);
  static std::optional<Rat> sub(const Rat& a, const Rat& b);
  static std::optional<Rat> mul(const Rat& a, const Rat& b);
  static std::optional<Rat> div(const Rat& a, const Rat& b);
  std::optional<Rat> recip() const;
  std::optional<BigInt> ceil() const;
  std::optional<Rat> pow(int64_t e) const;
  std::optional<Rat> sqrt() const;
  static std::strong_ordering cmp(const Rat& a, const Rat& b);
  // Appends the text form: 5, -5, -3r4, "_" and "__" for the infinities.
  void fmt(std::string& out) const;
  std::string to_string() const { std::string s; fmt(s); return s; }
  // Diagnostic form: Rat { num: 3, den: 4 }.
  std::string debug() const;

  friend bool operator==(const Rat& a, const Rat& b) noexcept { return a.num == b.num && a.den == b.den; }
};

}  // namespace rarare
