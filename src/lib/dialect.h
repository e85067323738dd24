// Reading compile's dialect arguments into the Dialect the compile entry settles.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ir/rules.h"

namespace rarare::py {

// compile's optional arguments after their Python conversion; none where
// the argument was left out or None.
struct DialectArgs {
  std::optional<int64_t> index_origin;
  std::optional<double> comparison_tolerance;
  // In the order of ir::dialect_settings().
  std::array<std::optional<std::string_view>, ir::kDialectSettings> settings;
  std::optional<bool> trains;
  std::optional<std::vector<std::string>> extensions;
};

// The Dialect, or none with YolError set: the extensions are read first
// ("unknown extension: ..."), then the settings in table order ("unknown
// <setting>: ..."); the first failure wins.
std::optional<ir::Dialect> dialect_of(const DialectArgs& args);

}  // namespace rarare::py
