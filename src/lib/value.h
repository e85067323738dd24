// The Value class: a non-scalar result handed to Python.
#pragma once
#include "array/array.h"
#include "ir/program.h"
#include "lib/py.h"

namespace rarare::py {

// What a Value instance holds: a row-major, dense array of rank 1 or more
// (other than a character list) and the display settings of its run.
struct ValueData {
  Array array;
  ir::PrintOptions print_options;
};

// The Value type, made on first use and kept for the process (borrowed);
// null with an exception set when it cannot be made.
PyTypeObject* value_type();

// A new Value holding the array; null with an exception set.
PyObject* new_value(Array&& array, const ir::PrintOptions& options);

// The element-type names Value.dtype and DeviceArray.dtype report.
std::string_view dtype_label(DType t);

}  // namespace rarare::py
