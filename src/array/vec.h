// Vec<T>: the growable vector behind element storage. Memory comes from
// calloc, so a new vector of n plain elements is zero without a clearing pass,
// and resize() default-initialises (writes nothing) for trivial types.
#pragma once
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace rarare {

template <class T>
struct ZeroAlloc {
  using value_type = T;
  ZeroAlloc() noexcept = default;
  template <class U>
  ZeroAlloc(const ZeroAlloc<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n == 0) n = 1;
    if constexpr (alignof(T) <= alignof(std::max_align_t)) {
      void* p = std::calloc(n, sizeof(T));
      if (!p) throw std::bad_alloc();
      return static_cast<T*>(p);
    } else {
      size_t bytes = ((n * sizeof(T) + alignof(T) - 1) / alignof(T)) * alignof(T);
      void* p = std::aligned_alloc(alignof(T), bytes);
      if (!p) throw std::bad_alloc();
      std::memset(p, 0, bytes);
      return static_cast<T*>(p);
    }
  }
  void deallocate(T* p, size_t) noexcept { std::free(p); }

  // Value-less construction default-initialises: calloc already zeroed it.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const ZeroAlloc<U>&) const noexcept { return true; }
};

template <class T>
using Vec = std::vector<T, ZeroAlloc<T>>;

// A vector of n elements: zero for plain types, default-constructed otherwise.
template <class T>
Vec<T> make_vec(size_t n) {
  Vec<T> v;
  v.resize(n);
  return v;
}

}  // namespace rarare
