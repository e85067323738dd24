// The DeviceArray class: a heap type that Python code cannot instantiate or subclass.
#include "lib/device_array.h"

namespace rarare::py {

namespace {

PyType_Slot device_array_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "An array whose elements are resident on a device.\n"
                    "\n"
                    "It reads as an ordinary value \xE2\x80\x94 shape, dtype, `download()` \xE2\x80\x94 and it is\n"
                    "one: the host copy is there. What it also carries is the device\n"
                    "allocation, so passing it to a run on the same device uploads nothing.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_object<DeviceArrayData>)},
    {0, nullptr},
};

PyType_Spec device_array_spec = {
    "rarare._yol.DeviceArray",
    sizeof(Object<DeviceArrayData>),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    device_array_slots,
};

PyObject* device_array_cell = nullptr;

}  // namespace

PyTypeObject* device_array_type() { return cached_type(device_array_cell, device_array_spec); }

}  // namespace rarare::py
