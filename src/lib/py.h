// Small RAII holders and object layouts for the Python C API (stable ABI).
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "array/shape.h"

namespace rarare::data {
// Drops the Python references whose owners were released off the lock
// (data/owner.h).
void drain_releases() noexcept;
// What the calls from Python running on a thread have set up there, in one
// block so that a call finds all of it with one lookup.
struct CallState {
  int lock_scopes = 0;       // LockScopes alive
  bool loose_bools = false;  // data/to_array.h: LooseBools
  bool apl_values = false;   // data/to_array.h: AplValues
  uint8_t producer = 0;      // data/arrow_columns.cpp: whose Arrow data is being read
};
extern constinit thread_local CallState t_call;
// The calling thread's block. Its address is hidden from the optimiser, so
// that a scope keeps it for its end instead of looking it up again.
inline CallState& this_call() noexcept {
  CallState* p = &t_call;
  asm("" : "+r"(p));
  return *p;
}
// Marks the calling thread, for the scope's life, as one that holds the
// interpreter lock throughout (a call from Python into the module), so that
// owners released on it let go at once (data/owner.h).
struct LockScope {
  LockScope() noexcept : state_(this_call()) { ++state_.lock_scopes; }
  ~LockScope() { --state_.lock_scopes; }
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;

 private:
  CallState& state_;  // found once
};
}  // namespace rarare::data

namespace rarare::py {

// One owned reference to a Python object, or none. Copying adds a reference,
// destruction drops it; both need the interpreter lock.
class PyRef {
 public:
  PyRef() noexcept = default;
  // Takes over a new reference (as the C API returns them); null stays empty.
  static PyRef steal(PyObject* o) noexcept { return PyRef(o); }
  // Adds a reference to a borrowed object.
  static PyRef borrow(PyObject* o) noexcept {
    Py_XINCREF(o);
    return PyRef(o);
  }

  PyRef(const PyRef& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
  PyRef(PyRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  PyRef& operator=(PyRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~PyRef() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Hands the reference to the caller (for returning to Python).
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }

 private:
  explicit PyRef(PyObject* o) noexcept : p_(o) {}
  PyObject* p_ = nullptr;
};

// The layout of an instance of a class whose state is the C++ value T.
template <class T>
struct Object {
  PyObject_HEAD
  T value;
};

template <class T>
T& payload(PyObject* self) noexcept {
  return reinterpret_cast<Object<T>*>(self)->value;
}

// A new instance of `type` whose value T is made in place from `args` (braced,
// so an aggregate's members are made from them directly); null with
// MemoryError set when the interpreter cannot allocate it.
template <class T, class... A>
PyObject* emplace_object(PyTypeObject* type, A&&... args) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (!self) return nullptr;
  new (&reinterpret_cast<Object<T>*>(self)->value) T{std::forward<A>(args)...};
  return self;
}

// A new instance of `type` holding `value`; null with MemoryError set when the
// interpreter cannot allocate it.
template <class T>
PyObject* new_object(PyTypeObject* type, T&& value) {
  using V = std::remove_cvref_t<T>;
  return emplace_object<V>(type, std::forward<T>(value));
}

// tp_dealloc of a heap type made for Object<T>: destroys the value, frees the
// memory and drops the instance's reference to its type; borrowed memory
// that the value was the last to use is given back at once.
template <class T>
void dealloc_object(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<Object<T>*>(self)->value.~T();
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
  data::drain_releases();
}

// The dimensions as a tuple of ints; null with an exception set.
inline PyObject* shape_tuple(const Shape& shape) {
  PyRef t = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(shape.rank())));
  if (!t) return nullptr;
  for (size_t i = 0; i < shape.rank(); ++i) {
    PyObject* d = PyLong_FromUnsignedLongLong(shape[i]);
    if (!d) return nullptr;
    PyTuple_SetItem(t.get(), static_cast<Py_ssize_t>(i), d);
  }
  return t.release();
}

// len() of an array: the first dimension, 1 for a scalar.
inline Py_ssize_t length_of(const Shape& shape) {
  return shape.rank() == 0 ? 1 : static_cast<Py_ssize_t>(shape[0]);
}

// A str of UTF-8 text; malformed bytes become U+FFFD.
inline PyObject* text_to_str(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// Creates the type from `spec` on the first call and keeps it for the life of
// the process in `cell`; later calls return the same object. Borrowed result,
// null with an exception set when the type cannot be made.
inline PyTypeObject* cached_type(PyObject*& cell, PyType_Spec& spec) {
  if (cell) return reinterpret_cast<PyTypeObject*>(cell);
  PyObject* t = PyType_FromSpec(&spec);
  if (!t) return nullptr;
  if (cell) {
    Py_DECREF(t);  // another thread made it while the lock was let go
  } else {
    cell = t;
  }
  return reinterpret_cast<PyTypeObject*>(cell);
}

}  // namespace rarare::py
