// Binding and converting the arguments of fast-call module functions.
#pragma once
#include <optional>
#include <span>
#include <string_view>

#include "lib/py.h"

namespace rarare::py {

// A function's parameters, all positional-or-keyword; the first `required`
// must be given.
struct Params {
  const char* fname;
  std::span<const char* const> names;
  size_t required;
};

// Binds the arguments of a METH_FASTCALL | METH_KEYWORDS call to one slot per
// parameter (borrowed; null where absent). False with TypeError set, in
// Python's usual wording, when the arguments do not fit the parameters.
bool bind(const Params& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          std::span<PyObject*> out);

// Adds the exception note "while processing '<param>'" to the pending
// exception (nothing when the interpreter has no exception notes).
void note_param(const char* param);

// The UTF-8 text of a str argument, valid while `v` lives. Otherwise empty
// with TypeError ("'int' object is not an instance of 'str'") or the
// interpreter's encoding error set, noted with the parameter's name.
std::optional<std::string_view> str_arg(PyObject* v, const char* param);

}  // namespace rarare::py
