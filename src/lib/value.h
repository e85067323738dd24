// The Value class: a non-scalar result handed to Python.
#pragma once
#include "lib/py.h"

namespace rarare::py {

// What a Value instance holds.
struct ValueData {};

// The Value type, made on first use and kept for the process (borrowed);
// null with an exception set when it cannot be made.
PyTypeObject* value_type();

}  // namespace rarare::py
