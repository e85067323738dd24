// YolError, and the raising of core errors and C++ faults as Python exceptions.
#include "lib/errors.h"

#include <atomic>
#include <mutex>
#include <string>

#include "array/limit_exceeded.h"
#include "par/interrupt.h"
#include "par/pool.h"

namespace rarare::py {

namespace {

std::atomic<PyObject*> g_yol_error{nullptr};
std::atomic<PyObject*> g_rebuild{nullptr};
std::mutex g_yol_error_latch;

// _yol_error(*args): YolError(*args).
PyObject* rebuild_fn(PyObject*, PyObject* args) { return PyObject_Call(g_yol_error.load(), args, nullptr); }

// YolError.__reduce__: rebuilt through rarare._yol._yol_error, with the
// instance dictionary (notes, attributes) as its state. A subclass pickles
// by its own class, as BaseException does.
PyObject* reduce_fn(PyObject* self, PyObject*) {
  PyRef args = PyRef::steal(PyObject_GetAttrString(self, "args"));
  if (!args) return nullptr;
  PyObject* own = reinterpret_cast<PyObject*>(Py_TYPE(self));
  PyObject* maker = own == g_yol_error.load() ? g_rebuild.load() : own;
  PyRef dict = PyRef::steal(PyObject_GetAttrString(self, "__dict__"));
  if (!dict) PyErr_Clear();
  if (dict && PyDict_Check(dict.get()) && PyDict_Size(dict.get()) > 0)
    return Py_BuildValue("(OOO)", maker, args.get(), dict.get());
  return Py_BuildValue("(OO)", maker, args.get());
}

PyMethodDef rebuild_def = {"_yol_error", rebuild_fn, METH_VARARGS,
                           "_yol_error(*args)\n--\n\nA YolError of these arguments, for unpickling."};
PyMethodDef reduce_def = {"__reduce__", reduce_fn, METH_NOARGS, "Pickles the error through rarare._yol."};

// The reducer and the rebuilding function of a fresh YolError type.
bool add_pickling(PyObject* type) {
  PyRef module = PyRef::steal(PyUnicode_FromString("rarare._yol"));
  if (!module) return false;
  PyRef rebuild = PyRef::steal(PyCFunction_NewEx(&rebuild_def, nullptr, module.get()));
  PyRef reduce = PyRef::steal(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(type), &reduce_def));
  if (!rebuild || !reduce || PyObject_SetAttrString(type, "__reduce__", reduce.get()) < 0) return false;
  g_rebuild.store(rebuild.release());  // kept for the process, as the type is
  return true;
}

}  // namespace

PyObject* yol_error() {
  if (PyObject* t = g_yol_error.load(std::memory_order_acquire)) return t;
  // Wait for the latch without the interpreter lock: the thread that holds the
  // latch may need the interpreter lock to finish making the type.
  PyThreadState* ts = PyEval_SaveThread();
  std::unique_lock latch(g_yol_error_latch);
  PyEval_RestoreThread(ts);
  if (PyObject* t = g_yol_error.load(std::memory_order_acquire)) return t;
  PyObject* t = PyErr_NewExceptionWithDoc("_yol.YolError", "A rarare compile or run error.", PyExc_Exception, nullptr);
  if (!t) return nullptr;
  if (!add_pickling(t)) {
    Py_DECREF(t);
    return nullptr;
  }
  g_yol_error.store(t, std::memory_order_release);
  return t;
}

PyObject* yol_error_rebuild() { return g_rebuild.load(std::memory_order_acquire); }

std::nullptr_t raise_yol(std::string_view text) {
  PyObject* type = yol_error();
  if (!type) return nullptr;
  PyRef msg = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!msg) return nullptr;
  PyErr_SetObject(type, msg.get());
  return nullptr;
}

std::nullptr_t raise_error(const Error& e, std::string_view source) {
  std::string text;
  try {
    text = e.render(source);
  } catch (...) {
    raise_current_fault();
    return nullptr;
  }
  return raise_yol(text);
}

void raise_current_fault() noexcept {
  try {
    std::string text;
    try {
      throw;
    } catch (const par::Interrupted&) {
      PyErr_SetNone(PyExc_KeyboardInterrupt);
      return;
    } catch (const std::bad_alloc&) {
      text = Error(ErrorKind::Limit, "not enough memory for this operation").render("");
    } catch (const par::PoolError& ex) {
      text = Error(ErrorKind::Limit, ex.what()).render("");
    } catch (const LimitExceeded& ex) {
      text = Error(ErrorKind::Limit, ex.what()).render("");
    } catch (const std::length_error&) {
      text = Error(ErrorKind::Limit, "not enough memory for this operation").render("");
    } catch (const std::exception& ex) {
      text = Error(ErrorKind::Internal, ex.what()).render("");
    } catch (...) {
      text = Error(ErrorKind::Internal, "an unknown fault").render("");
    }
    raise_yol(text);
  } catch (...) {
    // Not even the message could be built.
    PyErr_NoMemory();
  }
}

void HeldError::take() noexcept {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (type_) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return;
  }
  type_ = type;
  value_ = value;
  tb_ = tb;
}

bool HeldError::is_keyboard_interrupt() const noexcept {
  return type_ && PyErr_GivenExceptionMatches(type_, PyExc_KeyboardInterrupt);
}

std::nullptr_t HeldError::raise() noexcept {
  PyErr_Restore(type_, value_, tb_);
  type_ = value_ = tb_ = nullptr;
  return nullptr;
}

}  // namespace rarare::py
