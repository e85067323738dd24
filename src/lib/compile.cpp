// compile and compile_parts: argument conversion, the language, the dialect, the compile entry.
#include "lib/compile.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ir/compile.h"
#include "lib/args.h"
#include "lib/dialect.h"
#include "lib/errors.h"
#include "lib/kernel.h"
#include "lib/quoted.h"
#include "par/interrupt.h"

namespace rarare::py {

namespace {

// Parameters 3 to 29 of compile, shared by compile_parts after its first three.
#define RR_COMPILE_OPTIONAL_PARAMS                                                                   \
  "index_origin", "comparison_tolerance", "nested_model", "first_disclose", "index_form", "partition", \
      "depth_sign", "dfn_result", "default_arg", "complex_order", "order_domain", "nested_grade",       \
      "lookup_left", "axis_counts", "axis_order", "unique_mask", "expansion", "where_rank",             \
      "format_spec", "gcd_rule", "near_count", "floor_rule", "encode_digits", "inner_each",             \
      "control_strictness", "trains", "extensions"

// A name's position here is the slot that bind fills, and convert_optional reads the slots by
// number. The 27 shared names are origin, tolerance, the 23 settings, trains and extensions, which
// gives 2 + 27 = 29 here and 3 + 27 = 30 below.
constexpr std::array<const char*, 29> kCompileNames = {"lang", "source", RR_COMPILE_OPTIONAL_PARAMS};
constexpr std::array<const char*, 30> kCompilePartsNames = {"lang", "parts", "names", RR_COMPILE_OPTIONAL_PARAMS};

// The signature shown to Python users, written out apart from the name list above; a parameter
// added, renamed or moved has to change in both.
#define RR_COMPILE_OPTIONAL_SIG                                                                         \
  "index_origin=None, comparison_tolerance=None, nested_model=None, first_disclose=None, "              \
  "index_form=None, partition=None, depth_sign=None, dfn_result=None, default_arg=None, "               \
  "complex_order=None, order_domain=None, nested_grade=None, lookup_left=None, axis_counts=None, "      \
  "axis_order=None, unique_mask=None, expansion=None, where_rank=None, format_spec=None, "              \
  "gcd_rule=None, near_count=None, floor_rule=None, encode_digits=None, inner_each=None, "              \
  "control_strictness=None, trains=None, extensions=None"

// The language, or empty with TypeError "unknown language: ..." set.
std::optional<ir::Lang> parse_lang(std::string_view name) {
  auto lang = ir::lang_from_name(name);
  if (!lang) PyErr_SetString(PyExc_TypeError, ("unknown language: " + quoted(name)).c_str());
  return lang;
}

// Converts the 27 optional parameters (index_origin on), in parameter order.
// False with the conversion's exception set.
bool convert_optional(std::span<PyObject* const> a, const char* const* names, DialectArgs& out) {
  // An argument left out and an explicit None are treated alike: the field of out stays as it was,
  // so the default is settled later.
  auto given = [](PyObject* v) { return v && v != Py_None; };
  if (given(a[0])) {
    int64_t origin = 0;
    if (!long_arg(a[0], names[0], origin)) return false;
    out.index_origin = origin;
  }
  if (given(a[1])) {
    double ct = 0;
    if (!double_arg(a[1], names[1], ct)) return false;
    out.comparison_tolerance = ct;
  }
  // Setting i sits two slots on, after origin and tolerance. The names in the parameter list must
  // therefore keep the order of dialect_settings(), or a spelling would reach the wrong setting.
  // Only the type is checked here, not the spelling.
  for (size_t i = 0; i < ir::kDialectSettings; ++i) {
    PyObject* v = a[2 + i];
    if (!given(v)) continue;
    auto text = str_arg(v, names[2 + i]);
    if (!text) return false;
    out.settings[i] = *text;
  }
  // 2 + 23 = 25, so trains is slot 25 and extensions slot 26, the last of the 27.
  constexpr size_t kTrains = 2 + ir::kDialectSettings;
  if (given(a[kTrains])) {
    bool trains = true;
    if (!bool_arg(a[kTrains], names[kTrains], trains)) return false;
    out.trains = trains;
  }
  if (given(a[kTrains + 1])) {
    std::vector<std::string> ext;
    if (!str_seq_arg(a[kTrains + 1], names[kTrains + 1], ext)) return false;
    out.extensions = std::move(ext);
  }
  return true;
}

// The Kernel for a compile entry's answer, or YolError with the error
// rendered against `source`.
PyObject* kernel_or_error(Result<ir::ProgramRef> program, std::string_view source) {
  if (!program) return raise_error(program.error(), source);
  return new_kernel(std::move(*program), std::nullopt);
}

// Compiles under Ctrl-C as a run does: constant parts evaluated while
// compiling stop at it, and the compile answers KeyboardInterrupt.
template <class F>
PyObject* compiled(F&& compile, std::string_view source) {
  // Optional because the answer is made inside the scope below and used after it has closed.
  std::optional<Result<ir::ProgramRef>> program;
  bool interrupted = false;
  {
    par::InterruptScope ctrl_c;
    try {
      program.emplace(compile());
    } catch (const par::Interrupted&) {
      interrupted = true;
    }
    // An interrupt can arrive without compile having thrown, for instance near its end. It is
    // asked for while the scope still stands, and it wins over a finished program.
    interrupted = interrupted || par::interrupt_pending();
  }
  if (interrupted) {
    // The host's handlers run now; the interrupt is the answer either way.
    if (PyErr_CheckSignals() < 0) return nullptr;
    // Reached when the handlers raised nothing. Returning null with no exception set would be an
    // error in Python, so one is set here.
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    return nullptr;
  }
  // The optional is filled here: compile either returned, or threw Interrupted and was answered
  // above, or threw something else that already left this function.
  return kernel_or_error(std::move(*program), source);
}

PyObject* compile_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    std::array<PyObject*, kCompileNames.size()> a{};
    if (!bind({"compile", kCompileNames, 2}, args, nargs, kwnames, a)) return nullptr;
    auto lang = str_arg(a[0], "lang");
    if (!lang) return nullptr;
    auto source = str_arg(a[1], "source");
    if (!source) return nullptr;
    DialectArgs opts;
    // Both offsets skip lang and source. They have to agree, since the names serve only to note
    // which argument failed.
    if (!convert_optional(std::span(a).subspan(2), kCompileNames.data() + 2, opts)) return nullptr;
    // The language name is looked up after all conversions, so an option of the wrong type is
    // reported ahead of an unknown language.
    auto which = parse_lang(*lang);
    if (!which) return nullptr;
    auto dialect = dialect_of(opts);
    if (!dialect) return nullptr;
    // The lambda holds references to locals, which is sound because compiled calls it before
    // returning.
    return compiled([&] { return frontend::compile(*which, *source, *dialect); }, *source);
  });
}

PyObject* compile_parts_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    std::array<PyObject*, kCompilePartsNames.size()> a{};
    if (!bind({"compile_parts", kCompilePartsNames, 3}, args, nargs, kwnames, a)) return nullptr;
    auto lang = str_arg(a[0], "lang");
    if (!lang) return nullptr;
    std::vector<std::string> parts, names;
    // The items are copied into strings, so parts and names no longer depend on the Python
    // objects.
    if (!str_seq_arg(a[1], "parts", parts)) return nullptr;
    if (!str_seq_arg(a[2], "names", names)) return nullptr;
    DialectArgs opts;
    if (!convert_optional(std::span(a).subspan(3), kCompilePartsNames.data() + 3, opts)) return nullptr;
    auto which = parse_lang(*lang);
    if (!which) return nullptr;
    auto dialect = dialect_of(opts);
    if (!dialect) return nullptr;
    // Has to come before the joining, which reads parts[0] and parts[i + 1]: two names need three
    // parts, and an empty parts list stops here.
    if (parts.size() != names.size() + 1) return raise_yol("N parts need N-1 holes");
    // The joined text that errors are rendered against: each hole as {name}.
    std::string joined = parts[0];
    // Parts "1+" and "" around the name x give "1+{x}", the same layout as the text
    // SourceParts::from_parts builds.
    for (size_t i = 0; i < names.size(); ++i) joined += "{" + names[i] + "}" + parts[i + 1];
    return compiled([&] { return frontend::compile_parts(*which, parts, names, *dialect); }, joined);
  });
}

}  // namespace

// The cast through void (*)() bridges the differing function types; the flags make the interpreter
// call with the four parameters that compile_fn takes. CPython reads the docstring's first line,
// up to the "--", as the signature for introspection.
PyMethodDef compile_def = {
    "compile", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&compile_fn)),
    METH_FASTCALL | METH_KEYWORDS,
    "compile(lang, source, " RR_COMPILE_OPTIONAL_SIG ")\n--\n\n"};

PyMethodDef compile_parts_def = {
    "compile_parts", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&compile_parts_fn)),
    METH_FASTCALL | METH_KEYWORDS,
    "compile_parts(lang, parts, names, " RR_COMPILE_OPTIONAL_SIG ")\n--\n\n"};

}  // namespace rarare::py
