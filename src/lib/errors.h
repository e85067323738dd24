// The one place where core errors and C++ faults become Python exceptions.
#pragma once
#include <exception>
#include <new>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "array/error.h"
#include "lib/py.h"
#include "par/thread_start.h"

namespace rarare::py {

// The YolError type: made once per process on first use, borrowed. Null with
// an exception set only when the interpreter cannot make it.
PyObject* yol_error();

// The module function `_yol_error(*args)` that unpickles a YolError (its
// class names the module `_yol`, which no import finds): made with the type,
// borrowed; null before the type exists.
PyObject* yol_error_rebuild();

// Raises YolError with `text` as its one argument. Returns null for `return`.
std::nullptr_t raise_yol(std::string_view text);

// Renders `e` against `source` and raises it as YolError. Returns null.
std::nullptr_t raise_error(const Error& e, std::string_view source);

// Raises the YolError for the exception being handled: allocation failure and
// length overflow as a limit error, anything else as an internal error. Call
// only inside a catch block.
void raise_current_fault() noexcept;

// Drops queued Python references on entry and on every way out of a call.
// Within it, owners released on this thread let go at once.
struct ReleaseDrain {
  ReleaseDrain() noexcept { data::drain_releases(); }
  ~ReleaseDrain() { data::drain_releases(); }
  ReleaseDrain(const ReleaseDrain&) = delete;
  ReleaseDrain& operator=(const ReleaseDrain&) = delete;

 private:
  data::LockScope held_;
};

// The body of every entry point from Python: runs `f`, turning any C++
// exception into a Python one so that none crosses into the interpreter, and
// drains the queue of released Python references before and after. On a
// fault the result is null for pointer results and -1 for integer results.
// The calling thread's state is made ready first (par/thread_start.h).
template <class F>
auto guard(F&& f) noexcept -> decltype(f()) {
  using R = decltype(f());
  static_assert(std::is_pointer_v<R> || std::is_integral_v<R>, "guard: pointer or status results only");
  ReleaseDrain drain;
  par::prepare_thread();
  try {
    return f();
  } catch (...) {
    raise_current_fault();
    if constexpr (std::is_pointer_v<R>) {
      return nullptr;
    } else {
      return R(-1);
    }
  }
}

// A Python exception taken out of the interpreter's error indicator and kept
// for raising later (the three parts of PyErr_Fetch). Interpreter lock held.
class HeldError {
 public:
  HeldError() noexcept = default;
  HeldError(const HeldError&) = delete;
  HeldError& operator=(const HeldError&) = delete;
  ~HeldError() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(tb_);
  }
  // Takes the pending exception, when this holds none yet; otherwise the
  // pending one is cleared and the first kept.
  void take() noexcept;
  explicit operator bool() const noexcept { return type_ != nullptr; }
  // Whether the kept exception is a KeyboardInterrupt (or a subclass).
  bool is_keyboard_interrupt() const noexcept;
  // Makes the kept exception pending again and gives it up. Returns null.
  std::nullptr_t raise() noexcept;

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* tb_ = nullptr;
};

}  // namespace rarare::py
