// Export of result vectors through the Arrow C data interface (PyCapsule pair).
#pragma once
#include "array/array.h"
#include "lib/py.h"

namespace rarare::data::arrow {

// The tuple ("arrow_schema" capsule, "arrow_array" capsule) for a vector of
// booleans, integers, floats or complex numbers; null with the YolError set
// for anything else. Integer and float elements are shared, not copied: the
// exported array keeps the element buffer alive until the consumer releases
// it, on whatever thread. Interpreter lock held.
PyObject* export_capsules(const Array& array);

}  // namespace rarare::data::arrow
