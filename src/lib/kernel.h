// The Kernel class: a compiled program held for Python.
#pragma once
#include <optional>

#include "ir/program.h"
#include "lib/device.h"
#include "lib/py.h"

namespace rarare::py {

// What a Kernel instance holds; never changed once made.
struct KernelData {
  ir::ProgramRef program;         // shared with every deployed copy and run
  std::optional<Binding> device;  // none: not deployed
};

// The Kernel type, made on first use and kept for the process (borrowed);
// null with an exception set when it cannot be made.
PyTypeObject* kernel_type();

// A new Kernel; null with an exception set.
PyObject* new_kernel(ir::ProgramRef program, std::optional<Binding> device);

}  // namespace rarare::py
