// The DeviceArray class: an array whose elements stay on a device.
#pragma once
#include "array/array.h"
#include "ir/program.h"
#include "lib/device.h"
#include "lib/py.h"

namespace rarare::py {

// What a DeviceArray instance holds: the array as the device upload gave it
// (its buffer keeps any device allocation), the display settings, and a copy
// of the binding of the kernel that made it.
struct DeviceArrayData {
  Array array;
  ir::PrintOptions print_options;
  Binding device;
};

// The DeviceArray type, made on first use and kept for the process
// (borrowed); null with an exception set when it cannot be made.
PyTypeObject* device_array_type();

// A new DeviceArray; null with an exception set.
PyObject* new_device_array(Array array, const ir::PrintOptions& options, const Binding& device);

}  // namespace rarare::py
