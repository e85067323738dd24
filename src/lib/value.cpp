// The Value class: a heap type that Python code cannot instantiate or subclass.
#include "lib/value.h"

namespace rarare::py {

namespace {

PyType_Slot value_slots[] = {
    {Py_tp_doc, const_cast<char*>("A non-scalar result: shape, dtype, list conversion, J/APL-style repr.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_object<ValueData>)},
    {0, nullptr},
};

PyType_Spec value_spec = {
    "rarare._yol.Value",
    sizeof(Object<ValueData>),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    value_slots,
};

PyObject* value_cell = nullptr;

}  // namespace

PyTypeObject* value_type() { return cached_type(value_cell, value_spec); }

}  // namespace rarare::py
