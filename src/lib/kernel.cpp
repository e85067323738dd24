// The Kernel class: a heap type that Python code cannot instantiate or subclass.
#include "lib/kernel.h"

namespace rarare::py {

namespace {

PyType_Slot kernel_slots[] = {
    {Py_tp_doc, const_cast<char*>("A compiled program. Immutable and shareable; default values live on the\n"
                                  "Python side.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_object<KernelData>)},
    {0, nullptr},
};

PyType_Spec kernel_spec = {
    "rarare._yol.Kernel",
    sizeof(Object<KernelData>),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    kernel_slots,
};

PyObject* kernel_cell = nullptr;

}  // namespace

PyTypeObject* kernel_type() { return cached_type(kernel_cell, kernel_spec); }

}  // namespace rarare::py
