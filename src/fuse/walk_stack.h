// The stack of the explicit walks over chains: the first few items live in
// place, so that the usual shallow walk allocates nothing.
#pragma once
#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

namespace rarare::fuse {

template <class T, size_t N = 32>
class WalkStack {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  WalkStack() = default;
  WalkStack(const WalkStack&) = delete;
  WalkStack& operator=(const WalkStack&) = delete;

  bool empty() const { return n_ == 0; }
  void push_back(const T& x) {
    if (n_ < N) ::new (static_cast<void*>(few() + n_)) T(x);
    else more_.push_back(x);
    ++n_;
  }
  T& back() { return n_ <= N ? few()[n_ - 1] : more_.back(); }
  void pop_back() {
    if (n_ > N) more_.pop_back();
    --n_;
  }

 private:
  T* few() { return std::launder(reinterpret_cast<T*>(few_)); }

  // Left unset until pushed: the items are plain records.
  alignas(T) unsigned char few_[N * sizeof(T)];
  std::vector<T> more_;
  size_t n_ = 0;
};

}  // namespace rarare::fuse
