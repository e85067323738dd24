// Import through the array-interface dictionary (__array_interface__) of NumPy and its kin.
#pragma once
#include <optional>

#include "array/array.h"
#include "data/import.h"
#include "lib/py.h"

namespace rarare::data::arrow {

// The array that `iface` (the object's __array_interface__ mapping)
// describes; none with an exception set. 64-bit integer, 64-bit float and
// complex128 memory is borrowed, kept alive by references to both the object
// and the mapping (a NumPy scalar's memory belongs to a temporary array that
// only the mapping holds); other element types are copied. Interpreter lock held.
std::optional<Array> read_array_interface(PyObject* obj, PyObject* iface);

// What read_array_interface makes of an exact NumPy array's mapping, read
// from its buffer instead (borrowed memory holds the exported buffer).
// Declined, with nothing pending, where the buffer does not settle it (other
// element types, byte orders or layouts): the caller then reads the mapping.
Imported read_native_buffer(PyObject* obj);

// The same for a C-ordered, aligned, native 64-bit integer, float or
// complex128 exact NumPy array, read from the array's own fields (their
// layout checked once against a buffer export); the memory is kept alive by
// a reference to the array. Declined, with nothing pending, for anything else.
Imported read_ndarray_fields(PyObject* obj);
// The same into `into`: 1 read (into holds the array), 0 declined (into and
// the exception state untouched), -1 raised.
int read_ndarray_into(PyObject* obj, Array& into);

}  // namespace rarare::data::arrow
