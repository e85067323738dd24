// The DeviceArray class: an array whose elements stay on a device.
#pragma once
#include "lib/py.h"

namespace rarare::py {

// What a DeviceArray instance holds.
struct DeviceArrayData {};

// The DeviceArray type, made on first use and kept for the process
// (borrowed); null with an exception set when it cannot be made.
PyTypeObject* device_array_type();

}  // namespace rarare::py
