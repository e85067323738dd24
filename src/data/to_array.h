// Python values to arrays: scalars, fractions, strings, held arrays and nested sequences.
#pragma once
#include <optional>
#include <vector>

#include "array/array.h"
#include "lib/py.h"

namespace rarare::data {

// The array for one Python object, or none with a Python exception set:
// TypeError for an unsupported kind, YolError for a value the system cannot
// read, the object's own exceptions as raised. Interpreter lock held; may run
// Python code (attribute lookups, iteration, the fractions import).
std::optional<Array> py_to_array(PyObject* obj);

// Each item of a sequence converted as py_to_array does, in order, appended
// to `out`, with what every conversion looks up (the Fraction class) looked
// up once for them all. False with the exception set.
bool py_items_to_arrays(PyObject* seq, std::vector<Array>& out);

}  // namespace rarare::data
