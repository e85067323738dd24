// Argument binding for fast-call functions, and the str conversion.
#include "lib/args.h"

#include <string>

namespace rarare::py {

namespace {

std::string call_name(const Params& p) { return std::string(p.fname) + "()"; }

}  // namespace

bool bind(const Params& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          std::span<PyObject*> out) {
  const size_t n = p.names.size();
  for (PyObject*& slot : out) slot = nullptr;
  const Py_ssize_t nkw = kwnames ? PyTuple_Size(kwnames) : 0;
  if (nkw < 0) return false;
  if (static_cast<size_t>(nargs + nkw) > n) {
    PyErr_Format(PyExc_TypeError, "%s takes at most %zd argument%s (%zd given)", call_name(p).c_str(),
                 static_cast<Py_ssize_t>(n), n == 1 ? "" : "s", nargs + nkw);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GetItem(kwnames, k);
    if (!key) return false;
    size_t i = 0;
    while (i < n && PyUnicode_CompareWithASCIIString(key, p.names[i]) != 0) ++i;
    if (i == n) {
      PyErr_Format(PyExc_TypeError, "'%U' is an invalid keyword argument for %s", key, call_name(p).c_str());
      return false;
    }
    if (static_cast<Py_ssize_t>(i) < nargs) {
      PyErr_Format(PyExc_TypeError, "argument for %s given by name ('%s') and position (%zd)",
                   call_name(p).c_str(), p.names[i], static_cast<Py_ssize_t>(i + 1));
      return false;
    }
    out[i] = args[nargs + k];
  }
  for (size_t i = 0; i < p.required; ++i) {
    if (!out[i]) {
      PyErr_Format(PyExc_TypeError, "%s missing required argument '%s' (pos %zd)", call_name(p).c_str(),
                   p.names[i], static_cast<Py_ssize_t>(i + 1));
      return false;
    }
  }
  return true;
}

void note_param(const char* param) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (!type) return;
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb && value) PyException_SetTraceback(value, tb);
  const std::string note = std::string("while processing '") + param + "'";
  if (value) {
    PyRef r = PyRef::steal(PyObject_CallMethod(value, "add_note", "s", note.c_str()));
    if (!r) PyErr_Clear();
  }
  PyErr_Restore(type, value, tb);
}

std::optional<std::string_view> str_arg(PyObject* v, const char* param) {
  if (v == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'None' is not an instance of 'str'");
    note_param(param);
    return std::nullopt;
  }
  if (!PyUnicode_Check(v)) {
    PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(v)));
    if (name) PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of 'str'", name.get());
    note_param(param);
    return std::nullopt;
  }
  Py_ssize_t len = 0;
  const char* text = PyUnicode_AsUTF8AndSize(v, &len);
  if (!text) {
    note_param(param);
    return std::nullopt;
  }
  return std::string_view(text, static_cast<size_t>(len));
}

}  // namespace rarare::py
