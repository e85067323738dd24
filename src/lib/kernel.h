// The Kernel class: a compiled program held for Python.
#pragma once
#include "lib/py.h"

namespace rarare::py {

// What a Kernel instance holds.
struct KernelData {};

// The Kernel type, made on first use and kept for the process (borrowed);
// null with an exception set when it cannot be made.
PyTypeObject* kernel_type();

}  // namespace rarare::py
