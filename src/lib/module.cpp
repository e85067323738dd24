// The _yol extension module.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {
PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_yol", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};
}

PyMODINIT_FUNC PyInit__yol(void) {
  PyObject* m = PyModule_Create(&module_def);
  if (!m) return nullptr;
  if (PyModule_AddStringConstant(m, "__version__", "0.4.99") < 0) { Py_DECREF(m); return nullptr; }
  return m;
}
