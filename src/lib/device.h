// The device binding a deployed kernel and its device arrays carry.
#pragma once
#include <string>

#include "device/device.h"

namespace rarare::py {

using Binding = device::Device;
using device::Precision;
using device::precision_from_name;

// The name DeviceArray's text form shows: the adapter's, or "cpu".
inline std::string device_name(const Binding& d) { return d.info() ? d.info()->name : "cpu"; }

// Tells the device layer where the installed wgpu package keeps its native
// library, once, before the first adapter listing or GPU deploy. Needs the
// interpreter lock; leaves no exception set.
void find_gpu_library();

}  // namespace rarare::py
