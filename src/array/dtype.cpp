// Names of the element types.
#include "array/dtype.h"

namespace rarare {
std::string_view dtype_name(DType t) {
  static constexpr std::string_view names[kDTypes] = {"Bool", "I64", "Ext", "Rat", "F64", "Complex", "Char", "Symbol", "Box"};
  return names[static_cast<int>(t)];
}
}  // namespace rarare
