// Import of Arrow and array-interface objects.
//
// The readers of the Arrow C data and stream interfaces and of
// __array_interface__ are in arrow_import.cpp, arrow_columns.cpp and
// array_interface.cpp; borrowed memory is kept alive through data::py_owner
// (data/owner.h).
#include "data/import.h"

#include "data/arrow_import.h"

namespace rarare::data {

Imported try_import(PyObject* obj) { return arrow::import_object(obj); }

}  // namespace rarare::data
