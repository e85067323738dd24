// The DeviceArray class: shape, dtype, residency, download and its text form.
#include "lib/device_array.h"

#include <string>

#include "data/to_py.h"
#include "lib/errors.h"
#include "lib/value.h"

namespace rarare::py {

namespace {

// The reference points into the Python object itself, so it is good only while the caller keeps
// `self` alive.
const DeviceArrayData& data_of(PyObject* self) { return payload<DeviceArrayData>(self); }

PyObject* device_array_shape(PyObject* self, void*) {
  return guard([self]() -> PyObject* { return shape_tuple(data_of(self).array.shape); });
}

PyObject* device_array_dtype(PyObject* self, void*) {
  return guard([self]() -> PyObject* {
    const std::string_view name = dtype_label(data_of(self).array.dtype());
    return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  });
}

// The answer is worked out on each read by asking the stored binding about the stored array; no
// flag is kept that would have to be updated.
PyObject* device_array_resident(PyObject* self, void*) {
  return guard([self]() -> PyObject* {
    const DeviceArrayData& d = data_of(self);
    return PyBool_FromLong(d.device.holds(d.array));
  });
}

PyObject* device_array_download(PyObject* self, PyObject*) {
  return guard([self]() -> PyObject* {
    const DeviceArrayData& d = data_of(self);
    // The explicit copy leaves the object's own array in place, so `download()` can be called
    // again and residency can still be asked afterwards.
    return data::array_to_py(Array(d.array), d.print_options);
  });
}

// A C++ exception comes out of `guard` as -1 with a Python exception set, which is how a length
// slot reports failure.
Py_ssize_t device_array_len(PyObject* self) {
  return guard([self]() -> Py_ssize_t { return length_of(data_of(self).array.shape); });
}

// Builds the text from shape, dtype label and device name, without reading elements. Shape 2 3 on
// the processor starts "<DeviceArray 2 3 $ " and ends " on cpu>"; a rank 0 array skips the loop,
// leaving two spaces before the "$".
PyObject* device_array_repr(PyObject* self) {
  return guard([self]() -> PyObject* {
    const DeviceArrayData& d = data_of(self);
    std::string text = "<DeviceArray ";
    for (size_t i = 0; i < d.array.rank(); ++i) {
      if (i) text += ' ';
      text += std::to_string(d.array.shape[i]);
    }
    text += " $ ";
    text += dtype_label(d.array.dtype());
    text += " on ";
    text += device_name(d.device);
    text += '>';
    return text_to_str(text);
  });
}

// The null setters make these attributes read-only. The type keeps pointers into this table and
// the method table, so both must last as long as it does, and each needs its null last row.
PyGetSetDef device_array_getset[] = {
    {"shape", device_array_shape, nullptr, nullptr, nullptr},
    {"dtype", device_array_dtype, nullptr, nullptr, nullptr},
    {"resident", device_array_resident, nullptr, "True while this array's buffer is still the device's own.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef device_array_methods[] = {
    {"download", device_array_download, METH_NOARGS, "download($self)\n--\n\nThe value as ordinary Python data."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot device_array_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "An array whose elements are resident on a device.\n"
                    "\n"
                    "It reads as an ordinary value \xE2\x80\x94 shape, dtype, `download()` \xE2\x80\x94 and it is\n"
                    "one: the host copy is there. What it also carries is the device\n"
                    "allocation, so passing it to a run on the same device uploads nothing.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_object<DeviceArrayData>)},
    {Py_tp_getset, device_array_getset},
    {Py_tp_methods, device_array_methods},
    {Py_tp_repr, reinterpret_cast<void*>(&device_array_repr)},
    {Py_sq_length, reinterpret_cast<void*>(&device_array_len)},
    {0, nullptr},
};

// The instance size must be that of the whole `Object` wrapper, not the payload alone. Python code
// cannot call the type to make an instance, so the slots can count on a payload filled in by
// `new_device_array`.
PyType_Spec device_array_spec = {
    "rarare._yol.DeviceArray",
    sizeof(Object<DeviceArrayData>),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    device_array_slots,
};

// Stays null until `device_array_type` is first called.
PyObject* device_array_cell = nullptr;

}  // namespace

PyTypeObject* device_array_type() { return cached_type(device_array_cell, device_array_spec); }

// Takes over `array` but copies the options and the binding, so the result does not depend on the
// kernel staying alive.
PyObject* new_device_array(Array array, const ir::PrintOptions& options, const Binding& device) {
  PyTypeObject* type = device_array_type();
  if (!type) return nullptr;
  return new_object(type, DeviceArrayData{std::move(array), options, device});
}

}  // namespace rarare::py
