// The _yol extension module: its registration and the informational functions.
#include <string>
#include <vector>

#include "array/counters.h"
#include "ir/program.h"
#include "lib/compile.h"
#include "lib/device.h"
#include "lib/device_array.h"
#include "lib/errors.h"
#include "lib/kernel.h"
#include "lib/py.h"
#include "lib/value.h"

namespace rarare::py {

namespace {

// Looks for the library before asking what went wrong with it, so library_problem() answers for a
// finished search. A library that was found but cannot serve raises a YolError here, while an
// absent one goes on to the listing below.
PyObject* devices_fn(PyObject*, PyObject*) {
  return guard([]() -> PyObject* {
    find_gpu_library();
    // No library at all is no GPU, not an error; one that cannot serve is.
    if (const auto& problem = device::library_problem(); problem && !device::library_missing())
      return raise_yol(*problem);
    const std::vector<device::DeviceInfo> found = device::available();
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const device::DeviceInfo& d : found) {
      // "N" hands the three new strings over to the tuple, and a null from a failed text_to_str
      // makes the whole build fail with its exception set. "O" takes a reference of its own to the
      // shared True or False. PyList_Append adds another to the tuple, so item can drop its own
      // each turn.
      PyRef item = PyRef::steal(Py_BuildValue("(NNNO)", text_to_str(d.name), text_to_str(d.backend),
                                              text_to_str(d.device_type), d.shader_f64 ? Py_True : Py_False));
      if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
  });
}

PyObject* extensions_fn(PyObject*, PyObject*) {
  return guard([]() -> PyObject* {
    // The format makes a list of one tuple of three str. A second extension needs another "(sss)"
    // group and three more arguments, as the two must match.
    return Py_BuildValue("[(sss)]", "j_unicode_strings", "RARARE_J_UNICODE_STRINGS",
                         "a J quoted literal holds Unicode characters instead of bytes");
  });
}

PyObject* joins_made_fn(PyObject*, PyObject*) {
  return guard([]() -> PyObject* { return PyLong_FromUnsignedLongLong(array::joins_made()); });
}

PyObject* layouts_made_fn(PyObject*, PyObject*) {
  return guard([]() -> PyObject* { return PyLong_FromUnsignedLongLong(array::layouts_made()); });
}

// Tests the truth of `on` before touching the setting, since that can run Python code and raise: a
// failure leaves the setting as it was. Passing the answer back in restores the earlier state.
PyObject* lean_runs_fn(PyObject*, PyObject* on) {
  return guard([on]() -> PyObject* {
    const int flag = PyObject_IsTrue(on);
    if (flag < 0) return nullptr;
    const bool was = ir::lean_runs();
    ir::set_lean_runs(flag != 0);
    return PyBool_FromLong(was);
  });
}

// A function object keeps a pointer to its PyMethodDef instead of a copy, so these definitions
// have static storage. The interpreter takes the first docstring line, up to the "--", as the
// signature and leaves it out of __doc__.
PyMethodDef devices_def = {
    "devices", devices_fn, METH_NOARGS,
    "devices()\n--\n\n"
    "Every adapter this machine offers, as (name, backend, kind, has f64).\n"
    "Empty where there is no GPU adapter or no wgpu-native library, which is\n"
    "not an error; a YolError says why when the library cannot be loaded or is\n"
    "not a version this build works with."};

PyMethodDef extensions_def = {
    "extensions", extensions_fn, METH_NOARGS,
    "extensions()\n--\n\n"
    "Every non-standard extension this build has, as (name, environment\n"
    "variable, what switching it on does)."};

PyMethodDef joins_made_def = {
    "joins_made", joins_made_fn, METH_NOARGS,
    "joins_made()\n--\n\n"
    "How many times a table that crossed the boundary as columns has since\n"
    "had to be copied into one block. A test asserts this does not move."};

PyMethodDef layouts_made_def = {
    "layouts_made", layouts_made_fn, METH_NOARGS,
    "layouts_made()\n--\n\n"
    "How many times a column-major value has had its rows materialised. A\n"
    "test asserts which verbs make this move and which leave it alone."};

PyMethodDef lean_runs_def = {
    "_lean_runs", lean_runs_fn, METH_O,
    "_lean_runs(on)\n--\n\n"
    "Whether a program of one pure application takes its short path (on by\n"
    "default); answers the setting before. Tests compare both paths."};

// Appends `name` to the module's __all__ (made on first use), then sets the
// attribute. Takes a borrowed `value`; -1 with an exception set on failure.
int add_member(PyObject* module, const char* name, PyObject* value) {
  // Lets a caller pass the result of a call that may have failed: its exception is already set,
  // and __all__ stays untouched.
  if (!value) return -1;
  PyObject* dict = PyModule_GetDict(module);  // borrowed
  if (!dict) return -1;
  PyObject* all = PyDict_GetItemString(dict, "__all__");  // borrowed
  if (!all) {
    PyRef fresh = PyRef::steal(PyList_New(0));
    if (!fresh || PyDict_SetItemString(dict, "__all__", fresh.get()) < 0) return -1;
    all = fresh.get();  // the dictionary keeps it alive
  }
  PyRef key = PyRef::steal(PyUnicode_FromString(name));
  if (!key || PyList_Append(all, key.get()) < 0) return -1;
  // Adds a reference of its own and leaves the caller's alone, so borrowed types and objects held
  // by a PyRef can both be passed.
  return PyModule_AddObjectRef(module, name, value);
}

// Binds the module as the function's self and module_name as its __module__. A failed creation
// reaches add_member as null and comes back as -1.
int add_function(PyObject* module, PyObject* module_name, PyMethodDef& def) {
  PyRef fn = PyRef::steal(PyCFunction_NewEx(&def, module, module_name));
  return add_member(module, def.ml_name, fn.get());
}

// Fills a module that the import system has already created. Each step returns -1 at the first
// failure with the exception set, which makes the import fail.
int exec_module(PyObject* module) {
  return guard([module]() -> int {
    // The calls below need a real module object, so anything else is refused before a member is
    // added.
    if (!PyModule_Check(module)) {
      PyErr_SetString(PyExc_TypeError, "the _yol initialisation step needs a module object");
      return -1;
    }
    PyRef version = PyRef::steal(PyUnicode_FromString("0.4.99"));
    if (add_member(module, "__version__", version.get()) < 0) return -1;
    if (add_member(module, "YolError", yol_error()) < 0) return -1;
    if (add_member(module, "Kernel", reinterpret_cast<PyObject*>(kernel_type())) < 0) return -1;
    if (add_member(module, "Value", reinterpret_cast<PyObject*>(value_type())) < 0) return -1;
    if (add_member(module, "DeviceArray", reinterpret_cast<PyObject*>(device_array_type())) < 0) return -1;
    // Reads the name the module was imported under, which can carry a package prefix that
    // module_def's "_yol" lacks.
    PyRef name = PyRef::steal(PyModule_GetNameObject(module));
    if (!name) return -1;
    // A function becomes public by being in this list, and __all__ takes the same order, after the
    // version and the types.
    for (PyMethodDef* def : {&compile_def, &compile_parts_def, &devices_def, &extensions_def, &joins_made_def,
                             &layouts_made_def}) {
      if (add_function(module, name.get(), *def) < 0) return -1;
    }
    // For unpickling a YolError: not in __all__.
    if (PyModule_AddObjectRef(module, "_yol_error", yol_error_rebuild()) < 0) return -1;
    // For tests only: not in __all__.
    PyRef lean = PyRef::steal(PyCFunction_NewEx(&lean_runs_def, module, name.get()));
    if (!lean || PyModule_AddObjectRef(module, lean_runs_def.ml_name, lean.get()) < 0) return -1;
    return 0;
  });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

// The size 0 says there is no per-module state; a definition with slots may not have a negative
// one. The method table is null because exec_module adds the functions itself, which also enters
// them in __all__.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_yol", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace rarare::py

// Returns the definition instead of a finished module: the import system then creates the module
// and runs the Py_mod_exec slot on it.
PyMODINIT_FUNC PyInit__yol(void) { return PyModuleDef_Init(&rarare::py::module_def); }
