// The module functions compile and compile_parts.
#pragma once
#include "lib/py.h"

namespace rarare::py {

// Method definitions, with their text signatures, for the module to register.
extern PyMethodDef compile_def;
extern PyMethodDef compile_parts_def;

}  // namespace rarare::py
