// compile and compile_parts: argument binding and the language check.
//
// The compile entry is not wired in yet: after the language is accepted both
// functions raise YolError with a not-supported error.
#include "lib/compile.h"

#include <array>
#include <optional>
#include <string>

#include "lib/args.h"
#include "lib/errors.h"
#include "lib/quoted.h"

namespace rarare::py {

namespace {

// Parameters 3 to 29 of compile, shared by compile_parts after its first three.
#define RR_COMPILE_OPTIONAL_PARAMS                                                                   \
  "index_origin", "comparison_tolerance", "nested_model", "first_disclose", "index_form", "partition", \
      "depth_sign", "dfn_result", "default_arg", "complex_order", "order_domain", "nested_grade",       \
      "lookup_left", "axis_counts", "axis_order", "unique_mask", "expansion", "where_rank",             \
      "format_spec", "gcd_rule", "near_count", "floor_rule", "encode_digits", "inner_each",             \
      "control_strictness", "trains", "extensions"

constexpr std::array<const char*, 29> kCompileNames = {"lang", "source", RR_COMPILE_OPTIONAL_PARAMS};
constexpr std::array<const char*, 30> kCompilePartsNames = {"lang", "parts", "names", RR_COMPILE_OPTIONAL_PARAMS};

#define RR_COMPILE_OPTIONAL_SIG                                                                         \
  "index_origin=None, comparison_tolerance=None, nested_model=None, first_disclose=None, "              \
  "index_form=None, partition=None, depth_sign=None, dfn_result=None, default_arg=None, "               \
  "complex_order=None, order_domain=None, nested_grade=None, lookup_left=None, axis_counts=None, "      \
  "axis_order=None, unique_mask=None, expansion=None, where_rank=None, format_spec=None, "              \
  "gcd_rule=None, near_count=None, floor_rule=None, encode_digits=None, inner_each=None, "              \
  "control_strictness=None, trains=None, extensions=None"

enum class Lang { J, Apl };

// ASCII letters lower-cased, nothing trimmed: "j" or "apl".
std::optional<Lang> lang_from_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "j") return Lang::J;
  if (lower == "apl") return Lang::Apl;
  return std::nullopt;
}

// The language, or empty with TypeError "unknown language: ..." set.
std::optional<Lang> parse_lang(std::string_view name) {
  auto lang = lang_from_name(name);
  if (!lang) PyErr_SetString(PyExc_TypeError, ("unknown language: " + quoted(name)).c_str());
  return lang;
}

PyObject* not_supported(std::string_view feature) {
  return raise_error(Error(ErrorKind::NotYet, std::string(feature) + " is not supported yet"), "");
}

PyObject* compile_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    std::array<PyObject*, kCompileNames.size()> a{};
    if (!bind({"compile", kCompileNames, 2}, args, nargs, kwnames, a)) return nullptr;
    auto lang = str_arg(a[0], "lang");
    if (!lang) return nullptr;
    auto source = str_arg(a[1], "source");
    if (!source) return nullptr;
    if (!parse_lang(*lang)) return nullptr;
    return not_supported("compile");
  });
}

PyObject* compile_parts_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    std::array<PyObject*, kCompilePartsNames.size()> a{};
    if (!bind({"compile_parts", kCompilePartsNames, 3}, args, nargs, kwnames, a)) return nullptr;
    auto lang = str_arg(a[0], "lang");
    if (!lang) return nullptr;
    if (!parse_lang(*lang)) return nullptr;
    return not_supported("compile_parts");
  });
}

}  // namespace

PyMethodDef compile_def = {
    "compile", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&compile_fn)),
    METH_FASTCALL | METH_KEYWORDS,
    "compile(lang, source, " RR_COMPILE_OPTIONAL_SIG ")\n--\n\n"};

PyMethodDef compile_parts_def = {
    "compile_parts", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&compile_parts_fn)),
    METH_FASTCALL | METH_KEYWORDS,
    "compile_parts(lang, parts, names, " RR_COMPILE_OPTIONAL_SIG ")\n--\n\n"};

}  // namespace rarare::py
