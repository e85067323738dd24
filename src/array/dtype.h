// Element-type codes, their promotion rule and the element types themselves.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace rarare {

class Array;
class BigInt;
struct Rat;
struct Complex;

// A symbol: an index into the process-wide symbol table; 0 is the empty name.
enum class Symbol : uint32_t {};

// Order fixed: the code is the position of the element type in Data.
enum class DType : uint8_t { Bool, I64, Ext, Rat, F64, Complex, Char, Symbol, Box };
inline constexpr int kDTypes = 9;

std::string_view dtype_name(DType t);

// Numbers promote to the higher of Bool < I64 < Ext < Rat < F64 < Complex;
// Char, Symbol and Box combine only with themselves.
constexpr std::optional<DType> promote(DType a, DType b) {
  auto num = [](DType t) { return static_cast<uint8_t>(t) <= static_cast<uint8_t>(DType::Complex); };
  if (num(a) && num(b)) return static_cast<uint8_t>(a) >= static_cast<uint8_t>(b) ? a : b;
  if (a == b) return a;
  return std::nullopt;
}

constexpr bool is_numeric(DType t) { return static_cast<uint8_t>(t) <= static_cast<uint8_t>(DType::Complex); }

// Plain element types are copied bit for bit.
constexpr bool is_plain(DType t) {
  return t == DType::Bool || t == DType::I64 || t == DType::F64 || t == DType::Complex ||
         t == DType::Char || t == DType::Symbol;
}

}  // namespace rarare
