// Finding the installed wgpu package's native library for the device layer.
#include "lib/device.h"

#include "lib/py.h"

namespace rarare::py {

namespace {

// <package folder>/resources/libwgpu_native-release.so, or empty when the
// package is not installed. Imports nothing of the package itself.
std::string locate() {
  PyRef util = PyRef::steal(PyImport_ImportModule("importlib.util"));
  PyRef spec = util ? PyRef::steal(PyObject_CallMethod(util.get(), "find_spec", "s", "wgpu")) : PyRef();
  PyRef places = spec && spec.get() != Py_None
                     ? PyRef::steal(PyObject_GetAttrString(spec.get(), "submodule_search_locations"))
                     : PyRef();
  PyRef first = places && places.get() != Py_None ? PyRef::steal(PySequence_GetItem(places.get(), 0)) : PyRef();
  std::string path;
  if (first && PyUnicode_Check(first.get())) {
    Py_ssize_t len = 0;
    if (const char* s = PyUnicode_AsUTF8AndSize(first.get(), &len))
      path = std::string(s, static_cast<size_t>(len)) + "/resources/libwgpu_native-release.so";
  }
  PyErr_Clear();
  return path;
}

}  // namespace

void find_gpu_library() {
  // Under the interpreter lock; the search may release it, so two threads may
  // both search, and the first hint stands.
  static bool found = false;
  if (found) return;
  device::set_library_hint(locate());
  found = true;
}

}  // namespace rarare::py
