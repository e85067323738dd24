// The Kernel class: run with callbacks, explain, deploy, upload, params and device.
//
// A run keeps three exception slots: one each for the output and the input
// callable (the first exception each raised; the program goes on) and one for
// an interrupt. Before every statement the program asks whether to stop,
// which runs Python's signal handlers; an exception they raise, or a
// KeyboardInterrupt out of a callable, ends the run. While the run lasts a
// SIGINT also sets the pool's interrupt flag, which ends long primitives
// between their chunks; the handlers then run when the run has ended. A
// large result that a Ctrl-C leaves undisplayed is freed on a thread of its own.
// Callbacks act only on the thread that called run, which holds the
// interpreter lock throughout.
#include "lib/kernel.h"

#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "data/to_array.h"
#include "data/to_py.h"
#include "fmt/display.h"
#include "ir/explain.h"
#include "lib/args.h"
#include "lib/device_array.h"
#include "lib/errors.h"
#include "lib/quoted.h"
#include "par/aside.h"
#include "par/interrupt.h"

namespace rarare::py {

namespace {

const KernelData& data_of(PyObject* self) { return payload<KernelData>(self); }

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed_lower(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Each element of a values sequence converted, first to last. False with the
// exception set.
bool convert_values(PyObject* seq, const char* fname, std::vector<Array>& out,
                    uint64_t loose = 0) {
  if (PyUnicode_Check(seq) || !PySequence_Check(seq)) return wrong_arg(fname, "values", "a sequence", seq);
  return data::py_items_to_arrays(seq, out, loose);
}

// What one run's callbacks share.
// Bytes the elements of a result hold (exact numbers by their digits, boxes
// one level down), counted until they reach the size that goes aside.
size_t held_bytes(const Array& a) {
  return visit_buf(a.data, [](const auto& buf) -> size_t {
    using T = typename std::decay_t<decltype(buf)>::value_type;
    auto xs = buf.as_slice();
    size_t b = xs.size() * sizeof(T);
    for (size_t i = 0; i < xs.size() && b < par::kAsideBytes; ++i) {
      if constexpr (std::is_same_v<T, BigInt>) b += xs[i].bit_length() / 8;
      if constexpr (std::is_same_v<T, Rat>) b += (xs[i].num.bit_length() + xs[i].den.bit_length()) / 8;
      if constexpr (std::is_same_v<T, Array>) b += xs[i].data.len() * 8;
    }
    return b;
  });
}

// A result that a Ctrl-C leaves unshown: many exact numbers or boxes take a
// good part of a second to free, which the caller need not wait for.
void let_go_result(std::optional<Array>& value) {
  if (!value) return;
  const size_t bytes = held_bytes(*value);
  par::let_go(std::move(*value), bytes);
}

struct RunState {
  PyObject* out = nullptr;  // borrowed for the call
  PyObject* inp = nullptr;  // borrowed; null: no input source
  std::thread::id caller = std::this_thread::get_id();
  HeldError out_error;
  HeldError inp_error;
  HeldError interrupt_error;
  bool interrupted = false;

  bool on_caller() const { return std::this_thread::get_id() == caller; }

  // Keeps the pending exception in `slot`; a KeyboardInterrupt also stops
  // the run at the next statement.
  void keep(HeldError& slot) {
    slot.take();
    if (slot.is_keyboard_interrupt()) interrupted = true;
  }

  void output(std::string_view text) {
    if (!on_caller() || out_error) return;
    PyRef s = PyRef::steal(text_to_str(text));
    PyRef r = s ? PyRef::steal(PyObject_CallFunctionObjArgs(out, s.get(), nullptr)) : PyRef();
    if (!r) keep(out_error);
  }

  std::optional<std::string> input() {
    if (!on_caller() || inp_error) return std::nullopt;
    PyRef r = PyRef::steal(PyObject_CallNoArgs(inp));
    if (!r) {
      keep(inp_error);
      return std::nullopt;
    }
    if (r.get() == Py_None) return std::nullopt;
    if (!PyUnicode_Check(r.get())) {
      PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(r.get())));
      if (name) PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of 'str'", name.get());
      keep(inp_error);
      return std::nullopt;
    }
    Py_ssize_t len = 0;
    const char* text = PyUnicode_AsUTF8AndSize(r.get(), &len);
    if (!text) {
      keep(inp_error);
      return std::nullopt;
    }
    return std::string(text, static_cast<size_t>(len));
  }

  // Runs the host's signal handlers on the caller's thread; true when one
  // raised (kept), or when `seen` says a Ctrl-C already ended the run.
  bool interrupt(bool seen = false) {
    if (interrupted) return true;
    if (!on_caller()) return par::interrupt_pending();
    if (PyErr_CheckSignals() < 0 || seen) {
      interrupt_error.take();
      interrupted = true;
    }
    return interrupted;
  }
};

PyObject* kernel_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static constexpr const char* names[] = {"values", "out", "want_display", "keep_on_device", "inp"};
    PyObject* a[5];
    if (!bind({"run", names, 3}, args, nargs, kwnames, a)) return nullptr;
    bool want_display = false, keep_on_device = false;
    if (!method_bool(a[2], "run", "want_display", want_display)) return nullptr;
    if (a[3] && !method_bool(a[3], "run", "keep_on_device", keep_on_device)) return nullptr;
    const KernelData& k = data_of(self);
    std::vector<Array> values;
    const uint64_t loose = k.device ? 0 : k.program->loose_bool_params();
    data::AplValues lang(k.program->lang == ir::Lang::Apl);
    if (!convert_values(a[0], "run", values, loose)) return nullptr;

    RunState state;
    state.out = a[1];
    state.inp = a[4] && a[4] != Py_None ? a[4] : nullptr;
    ir::InputFn input;
    if (state.inp) input = [&state]() { return state.input(); };
    ir::OutputFn output = [&state](std::string_view text) { state.output(text); };
    ir::InterruptFn interrupt = [&state]() { return state.interrupt(); };
    auto run = [&] {
      // A short run never polls the flag: the handler in place is not looked at.
      par::InterruptScope ctrl_c(!k.program->short_run(values));
      return k.program->run_on(k.device ? &*k.device : nullptr, values, output, input, interrupt);
    }();
    // The inputs are not held while the result is shown and converted.
    std::vector<Array>().swap(values);
    // A Ctrl-C seen inside a primitive: the host's handler runs now.
    if (!run && ir::is_interrupt(run.error()) && !state.interrupted) state.interrupt(true);
    // One that came after the run's last poll ends it here, before a display.
    else if (run && !state.interrupted) state.interrupt();

    if (state.interrupt_error) return state.interrupt_error.raise();
    if (state.inp_error) return state.inp_error.raise();
    if (state.out_error) return state.out_error.raise();
    if (!run) {
      if (ir::is_interrupt(run.error())) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        return nullptr;
      }
      return raise_error(run.error(), k.program->source);
    }

    PyRef display = PyRef::borrow(Py_None);
    if (want_display && run->value) {
      Result<std::string> shown = [&]() -> Result<std::string> {
        // Ctrl-C ends a long display as it ends a run.
        const DType t = run->value->dtype();
        const size_t n = run->value->count();
        const bool slow = n >= par::kPollEvery || t == DType::Ext || t == DType::Rat || (t == DType::Box && n >= 4096);
        std::optional<par::InterruptScope> ctrl_c;
        if (slow) ctrl_c.emplace();
        try {
          return fmt::display_text(*run->value, run->display);
        } catch (const par::Interrupted&) {
          return fail(ir::interrupt_error());
        }
      }();
      if (!shown && ir::is_interrupt(shown.error())) {
        let_go_result(run->value);
        state.interrupt(true);
        if (state.interrupt_error) return state.interrupt_error.raise();
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        return nullptr;
      }
      if (!shown) return raise_error(shown.error(), k.program->source);
      const std::string& text = *shown;
      if (!text.empty()) {
        display = PyRef::steal(text_to_str(text));
        if (!display) return nullptr;
      }
    }
    PyRef result;
    if (keep_on_device) {
      if (!k.device) return raise_yol("this kernel is not deployed on a device");
      if (run->value) {
        auto placed = k.device->upload(*run->value);
        if (!placed) return raise_yol(placed.error().message);
        result = PyRef::steal(new_device_array(std::move(*placed), run->display, *k.device));
      } else {
        result = PyRef::borrow(Py_None);
      }
    } else if (run->value) {
      result = PyRef::steal(data::array_to_py(std::move(*run->value), run->display));
    } else {
      result = PyRef::borrow(Py_None);
    }
    if (!result) return nullptr;
    return PyTuple_Pack(2, result.get(), display.get());
  });
}

PyObject* kernel_explain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static constexpr const char* names[] = {"values"};
    PyObject* a[1];
    if (!bind({"explain", names, 0}, args, nargs, kwnames, a)) return nullptr;
    const KernelData& k = data_of(self);
    std::optional<std::vector<Array>> values;
    if (a[0] && a[0] != Py_None) {
      values.emplace();
      data::AplValues lang(k.program->lang == ir::Lang::Apl);
      if (!convert_values(a[0], "explain", *values)) return nullptr;
    }
    std::string text;
    if (k.device) {
      const device::DeviceInfo* info = k.device->info();
      const explain::DeviceLine line{
          &*k.device, info ? explain::device_text(info->name, info->backend, info->device_type,
                                                  k.device->precision == Precision::F64)
                           : explain::device_text(std::nullopt, "", "", true)};
      text = ir::explain(*k.program, values, &line);
    } else {
      text = ir::explain(*k.program, values);
    }
    return text_to_str(text);
  });
}

PyObject* kernel_deploy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static constexpr const char* names[] = {"place", "precision"};
    PyObject* a[2];
    if (!bind({"deploy", names, 1}, args, nargs, kwnames, a)) return nullptr;
    if (!PyUnicode_Check(a[0])) {
      wrong_arg("deploy", "place", "str", a[0]);
      return nullptr;
    }
    const bool has_precision = a[1] && a[1] != Py_None;
    if (has_precision && !PyUnicode_Check(a[1])) {
      wrong_arg("deploy", "precision", "str or None", a[1]);
      return nullptr;
    }
    auto place_text = str_arg(a[0], "place");
    if (!place_text) return nullptr;
    const std::string place = trimmed_lower(*place_text);
    Binding device;
    if (place == "gpu" || place == "default") {
      find_gpu_library();
      if (const auto& problem = device::library_problem()) return raise_yol(*problem);
      auto gpu = Binding::default_gpu();
      if (!gpu) return raise_yol("no GPU adapter was found; yol.devices() lists what this machine offers");
      device = *gpu;
    } else if (place != "cpu") { return raise_yol("unknown device: " + quoted(place) + " (expected 'gpu' or 'cpu')");
    }
    if (has_precision) {
      auto name = str_arg(a[1], "precision");
      if (!name) return nullptr;
      auto precision = precision_from_name(*name);
      if (!precision) return raise_yol("unknown precision: " + quoted(*name) + " (expected 'f64' or 'f32')");
      device = device.with_precision(*precision);
    }
    return new_kernel(data_of(self).program, device);
  });
}

PyObject* kernel_upload(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static constexpr const char* names[] = {"value"};
    PyObject* a[1];
    if (!bind({"upload", names, 1}, args, nargs, kwnames, a)) return nullptr;
    const KernelData& k = data_of(self);
    if (!k.device) return raise_yol("this kernel is not deployed on a device");
    data::AplValues lang(k.program->lang == ir::Lang::Apl);
    auto value = data::py_to_array(a[0]);
    if (!value) return nullptr;
    auto placed = k.device->upload(*value);
    if (!placed) return raise_yol(placed.error().message);
    return new_device_array(std::move(*placed), k.program->display, *k.device);
  });
}

PyObject* kernel_params(PyObject* self, void*) {
  return guard([self]() -> PyObject* {
    const auto& params = data_of(self).program->params;
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(params.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < params.size(); ++i) {
      PyObject* name = text_to_str(params[i].name);
      if (!name) return nullptr;
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), name);
    }
    return list.release();
  });
}

PyObject* kernel_device(PyObject* self, void*) {
  return guard([self]() -> PyObject* {
    const KernelData& k = data_of(self);
    if (!k.device) Py_RETURN_NONE;
    const device::DeviceInfo* info = k.device->info();
    // The processor reports f64 whatever precision was asked for.
    if (!info) return Py_BuildValue("(sssOs)", "cpu", "", "CPU", Py_True, "f64");
    return Py_BuildValue("(NNNOs)", text_to_str(info->name), text_to_str(info->backend),
                         text_to_str(info->device_type), info->shader_f64 ? Py_True : Py_False,
                         k.device->precision == Precision::F64 ? "f64" : "f32");
  });
}

#define RR_FASTCALL(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&f))

PyMethodDef kernel_methods[] = {
    {"run", RR_FASTCALL(kernel_run), METH_FASTCALL | METH_KEYWORDS,
     "run($self, values, out, want_display, keep_on_device=False, inp=None)\n--\n\n"
     "Run with positional values (one per parameter). `out` receives\n"
     "explicit output (echo / \xE2\x8E\x95\xE2\x86\x90); `inp` answers what the program reads\n"
     "(APL \xE2\x8D\x9E, J 1!:1 ] 1) with one line per call, or None at the end of the\n"
     "input; evaluated input (APL \xE2\x8E\x95) is not supported yet. `inp` None is a run\n"
     "with no input source at all. Returns\n"
     "(result, display) where `display` is the formatted last value when\n"
     "`want_display` is set."},
    {"explain", RR_FASTCALL(kernel_explain), METH_FASTCALL | METH_KEYWORDS,
     "explain($self, values=None)\n--\n\n"
     "Describe what the expression became. With `values` (one per\n"
     "parameter) the program is also run and every node is annotated with\n"
     "the shape and dtype it produced; without them, structure only."},
    {"deploy", RR_FASTCALL(kernel_deploy), METH_FASTCALL | METH_KEYWORDS,
     "deploy($self, place, precision=None)\n--\n\n"
     "A copy of this kernel placed on a device. `place` is \"gpu\" or \"cpu\";\n"
     "`precision` is \"f64\" (the default) or \"f32\"."},
    {"upload", RR_FASTCALL(kernel_upload), METH_FASTCALL | METH_KEYWORDS,
     "upload($self, value)\n--\n\n"
     "`value` with its elements resident on this kernel's device."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kernel_getset[] = {
    {"params", kernel_params, nullptr, nullptr, nullptr},
    {"device", kernel_device, nullptr, "What this kernel is deployed on, or None for the plain CPU path.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kernel_slots[] = {
    {Py_tp_doc, const_cast<char*>("A compiled program. Immutable and shareable; default values live on the\n"
                                  "Python side.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_object<KernelData>)},
    {Py_tp_methods, kernel_methods},
    {Py_tp_getset, kernel_getset},
    {0, nullptr},
};

PyType_Spec kernel_spec = {
    "rarare._yol.Kernel",
    sizeof(Object<KernelData>),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    kernel_slots,
};

PyObject* kernel_cell = nullptr;

}  // namespace

PyTypeObject* kernel_type() { return cached_type(kernel_cell, kernel_spec); }

PyObject* new_kernel(ir::ProgramRef program, std::optional<Binding> device) {
  PyTypeObject* type = kernel_type();
  if (!type) return nullptr;
  return new_object(type, KernelData{std::move(program), device});
}

}  // namespace rarare::py
