// Storage that a Ctrl-C leaves behind, given back on a thread of its own:
// returning the pages of gigabytes takes a good part of a second, which the
// interrupted caller need not wait for.
#pragma once
#include <cstddef>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace rarare::par {

// Below this many bytes storage is freed where it is dropped.
inline constexpr size_t kAsideBytes = size_t{64} << 20;

struct Aside {
  virtual ~Aside() = default;
};

// Frees what `held` holds on a detached thread, or here when no thread can
// be made.
void drop_aside(std::unique_ptr<Aside> held) noexcept;

// Takes v's storage and frees it: on a thread of its own when it is at
// least kAsideBytes, here otherwise.
template <class T>
void let_go(T&& v, size_t bytes) noexcept {
  struct Held : Aside {
    std::decay_t<T> value;
    explicit Held(std::decay_t<T>&& x) : value(std::move(x)) {}
  };
  if (bytes < kAsideBytes) return;
  try {
    drop_aside(std::make_unique<Held>(std::move(v)));
  } catch (...) {  // no room to move it: freed by the caller
  }
}

// Watches a local while it lives: when an exception (the interrupt) unwinds
// past it holding at least kAsideBytes (by bytes(value)), its storage is
// moved out and freed by drop_aside.
template <class T, class Bytes>
class AsideOnUnwind {
 public:
  AsideOnUnwind(T& value, Bytes bytes) : value_(value), bytes_(std::move(bytes)), entered_(std::uncaught_exceptions()) {}
  AsideOnUnwind(const AsideOnUnwind&) = delete;
  AsideOnUnwind& operator=(const AsideOnUnwind&) = delete;
  ~AsideOnUnwind() {
    if (std::uncaught_exceptions() <= entered_) return;
    try {
      let_go(std::move(value_), bytes_(value_));
    } catch (...) {  // its size not known: freed where it is
    }
  }

 private:
  T& value_;
  Bytes bytes_;
  int entered_;
};

}  // namespace rarare::par
