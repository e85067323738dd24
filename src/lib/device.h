// The device binding a deployed kernel and its device arrays carry.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "array/array.h"

namespace rarare::py {

enum class Precision : uint8_t { F64, F32 };

// "f64"/"double" or "f32"/"float"/"single", after trimming and lowering
// ASCII letters; none for anything else.
std::optional<Precision> precision_from_name(std::string_view name);

// Where a deployed kernel runs. Only the processor exists so far (no
// backend): it runs the program as an undeployed kernel does, uploads are
// copies and nothing is ever resident.
struct Binding {
  Precision precision = Precision::F64;

  bool has_backend() const noexcept { return false; }
  // The array placed on the device: for the processor, a copy sharing its
  // elements.
  Array upload(const Array& a) const { return a; }
  // Whether the array's buffer is this device's own allocation.
  bool holds(const Array&) const noexcept { return false; }
  // The name DeviceArray's text form shows.
  std::string_view name() const noexcept { return "cpu"; }
};

}  // namespace rarare::py
