// Import of Arrow and array-interface objects.
//
// Not built yet: every object is declined, so such objects fall through to
// the sequence rule or the unsupported-type refusal. The readers of the
// Arrow C data and stream interfaces and of __array_interface__ go here, and
// borrowed memory is kept alive through data::py_owner (data/owner.h).
#include "data/import.h"

namespace rarare::data {

Imported try_import(PyObject*) { return Imported{}; }

}  // namespace rarare::data
