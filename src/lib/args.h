// Binding and converting the arguments of fast-call module functions.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The conversions of the optional compile arguments (`v` present, not None).
// Each answers false with the conversion's own exception set and noted with
// the parameter's name.
// By Python's conversion to a C long (int, bool, __index__ objects).
bool long_arg(PyObject* v, const char* param, int64_t& out);
// By Python's conversion to a C double (float, int, __float__, __index__).
bool double_arg(PyObject* v, const char* param, double& out);
// Exactly True or False, or numpy's bool scalar; otherwise TypeError
// "'int' object is not an instance of 'bool'".
bool bool_arg(PyObject* v, const char* param, bool& out);
// A sequence (not a str) of str items, read through iteration; otherwise
// TypeError "'str' object is not an instance of 'Sequence'" (or the item's
// "... of 'str'").
bool str_seq_arg(PyObject* v, const char* param, std::vector<std::string>& out);

// A method's bool argument: True, False or numpy's bool scalar; otherwise
// the TypeError of wrong_arg.
bool method_bool(PyObject* v, const char* fname, const char* param, bool& out);

// The TypeError of a method argument of the wrong kind: "<fname>() argument
// '<param>' must be <what>, not <type>". Returns false.
bool wrong_arg(const char* fname, const char* param, const char* what, PyObject* given);

}  // namespace rarare::py
