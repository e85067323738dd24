// The one place where core errors and C++ faults become Python exceptions.
#pragma once
#include <exception>
#include <new>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "array/error.h"
#include "lib/py.h"

namespace rarare::py {

// The YolError type: made once per process on first use, borrowed. Null with
// an exception set only when the interpreter cannot make it.
PyObject* yol_error();

// Raises YolError with `text` as its one argument. Returns null for `return`.
std::nullptr_t raise_yol(std::string_view text);

// Renders `e` against `source` and raises it as YolError. Returns null.
std::nullptr_t raise_error(const Error& e, std::string_view source);

// Raises the YolError for the exception being handled: allocation failure and
// length overflow as a limit error, anything else as an internal error. Call
// only inside a catch block.
void raise_current_fault() noexcept;

// Runs `f`, turning any C++ exception into a Python one so that none crosses
// into the interpreter. On a fault the result is null for pointer results and
// -1 for integer results.
template <class F>
auto guard(F&& f) noexcept -> decltype(f()) {
  using R = decltype(f());
  static_assert(std::is_pointer_v<R> || std::is_integral_v<R>, "guard: pointer or status results only");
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

}  // namespace rarare::py
