// Argument binding for fast-call functions, and the str conversion.
#include "lib/args.h"

#include <string>

namespace rarare::py {

namespace {

// Returned by value: the callers take c_str() inside the same PyErr_Format call, while the
// temporary string still lives.
std::string call_name(const Params& p) { return std::string(p.fname) + "()"; }

// TypeError "'<type>' object is not an instance of '<target>'" (or "'None'
// is not ..." for None), noted with the parameter's name. Returns false.
bool not_instance(PyObject* v, const char* target, const char* param) {
  if (v == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", target);
  } else {
    PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(v)));
    if (name) PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name.get(), target);
  }
  // Has to follow the raising calls, since note_param works on the pending exception. If the
  // type's name could not be read, that failure is the one noted.
  note_param(param);
  return false;
}

// numpy's bool scalar: a type named bool_ or bool in the module numpy.
bool is_numpy_bool(PyObject* v) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(v));
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(v)));
  if (!name) {
    // A failed lookup only means "not numpy's bool", so its exception is cleared and the caller
    // can raise its own.
    PyErr_Clear();
    return false;
  }
  PyRef module = PyRef::steal(PyObject_GetAttrString(type, "__module__"));
  if (!module || !PyUnicode_Check(module.get())) {
    PyErr_Clear();
    return false;
  }
  // The type is recognised by name, which needs no import of numpy. Which of the two names it
  // bears depends on the numpy release.
  const bool named = PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
                     PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0;
  // The module test keeps out Python's own bool and unrelated classes that share the name.
  return named && PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0;
}

}  // namespace

bool bind(const Params& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          std::span<PyObject*> out) {
  const size_t n = p.names.size();
  // All by position, the required ones among them: nothing to look up.
  if (!kwnames && nargs >= static_cast<Py_ssize_t>(p.required) && static_cast<size_t>(nargs) <= n) {
    size_t i = 0;
    for (; i < static_cast<size_t>(nargs); ++i) out[i] = args[i];
    for (; i < out.size(); ++i) out[i] = nullptr;
    return true;
  }
  for (PyObject*& slot : out) slot = nullptr;
  const Py_ssize_t nkw = kwnames ? PyTuple_Size(kwnames) : 0;
  if (nkw < 0) return false;
  // Checked before anything is stored, so the positional copy below cannot run past the last
  // parameter's slot.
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
    // Slots below nargs were filled by position. With one positional argument, naming the first
    // parameter as well gives i = 0 < 1 and is refused as position 1.
    if (static_cast<Py_ssize_t>(i) < nargs) {
      PyErr_Format(PyExc_TypeError, "argument for %s given by name ('%s') and position (%zd)",
                   call_name(p).c_str(), p.names[i], static_cast<Py_ssize_t>(i + 1));
      return false;
    }
    // Keyword values follow the positional ones in args, in the order of kwnames. For
    // compile(source=s, lang=l), args[0] goes to slot 1 and args[1] to slot 0.
    out[i] = args[nargs + k];
  }
  // Only the required slots are tested; an optional one left null tells the caller that the
  // argument was absent.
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
  // Takes the exception out of the interpreter, so that add_note can be called with none pending.
  // Every path that took one has to put it back.
  PyErr_Fetch(&type, &value, &tb);
  if (!type) return;
  // The fetched value may not be an exception instance yet, and add_note needs one.
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb && value) PyException_SetTraceback(value, tb);
  const std::string note = std::string("while processing '") + param + "'";
  if (value) {
    PyRef r = PyRef::steal(PyObject_CallMethod(value, "add_note", "s", note.c_str()));
    // Failing to add the note must not replace the error being reported.
    if (!r) PyErr_Clear();
  }
  // Takes over the three references, so they are not released here.
  PyErr_Restore(type, value, tb);
}

std::optional<std::string_view> str_arg(PyObject* v, const char* param) {
  if (!PyUnicode_Check(v)) {
    not_instance(v, "str", param);
    return std::nullopt;
  }
  Py_ssize_t len = 0;
  const char* text = PyUnicode_AsUTF8AndSize(v, &len);
  // A str holding a lone surrogate has no UTF-8 form and ends up here.
  if (!text) {
    note_param(param);
    return std::nullopt;
  }
  return std::string_view(text, static_cast<size_t>(len));
}

bool long_arg(PyObject* v, const char* param, int64_t& out) {
  const long x = PyLong_AsLong(v);
  // -1 is also a legitimate value, so only a pending exception marks failure. Where a C long has
  // 32 bits, larger numbers fail with OverflowError although out has 64.
  if (x == -1 && PyErr_Occurred()) {
    note_param(param);
    return false;
  }
  out = x;
  return true;
}

bool double_arg(PyObject* v, const char* param, double& out) {
  const double x = PyFloat_AsDouble(v);
  if (x == -1.0 && PyErr_Occurred()) {
    note_param(param);
    return false;
  }
  out = x;
  return true;
}

bool bool_arg(PyObject* v, const char* param, bool& out) {
  if (v == Py_True || v == Py_False) {
    out = v == Py_True;
    return true;
  }
  if (is_numpy_bool(v)) {
    const int truth = PyObject_IsTrue(v);
    if (truth < 0) {
      note_param(param);
      return false;
    }
    out = truth != 0;
    return true;
  }
  return not_instance(v, "bool", param);
}

bool str_seq_arg(PyObject* v, const char* param, std::vector<std::string>& out) {
  // A str is itself a sequence, so without the first test "abc" would be read as the items "a",
  // "b" and "c".
  if (PyUnicode_Check(v) || !PySequence_Check(v)) return not_instance(v, "Sequence", param);
  PyRef it = PyRef::steal(PyObject_GetIter(v));
  if (!it) {
    note_param(param);
    return false;
  }
  out.clear();
  while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
    auto text = str_arg(item.get(), param);
    if (!text) return false;
    // Copied, because the view is valid only while the item lives and the item is released on each
    // turn.
    out.emplace_back(*text);
  }
  // PyIter_Next returns null both at the end and on an error; only a pending exception tells them
  // apart. On failure, out may hold the items read so far.
  if (PyErr_Occurred()) {
    note_param(param);
    return false;
  }
  return true;
}

bool method_bool(PyObject* v, const char* fname, const char* param, bool& out) {
  if (v == Py_True || v == Py_False) {
    out = v == Py_True;
    return true;
  }
  if (!is_numpy_bool(v)) return wrong_arg(fname, param, "a bool", v);
  const int truth = PyObject_IsTrue(v);
  // Unlike bool_arg, the conversion's own exception is left without a note.
  if (truth < 0) return false;
  out = truth != 0;
  return true;
}

bool wrong_arg(const char* fname, const char* param, const char* what, PyObject* given) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(given)));
  if (name) PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %U", fname, param, what, name.get());
  return false;
}

}  // namespace rarare::py
