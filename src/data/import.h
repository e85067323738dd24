// The seam where objects carrying Arrow data or an array-interface dictionary become arrays.
#pragma once
#include <cstdint>

#include "array/array.h"
#include "lib/py.h"

namespace rarare::data {

// What the import made of one object.
struct Imported {
  enum class Kind : uint8_t {
    Declined,  // the object offers none of the protocols: try the next rule
    Taken,     // `array` holds the imported array
    Raised,    // the object offered a protocol and reading it failed; a Python exception is set
  };
  Kind kind = Kind::Declined;
  Array array;
};

// Tries, in this order, __arrow_c_array__, __arrow_c_stream__ and
// __array_interface__. Interpreter lock held.
Imported try_import(PyObject* obj);

}  // namespace rarare::data
