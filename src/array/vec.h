// Vec<T>: the growable vector behind element storage. Memory comes from
// calloc, so a new vector of n plain elements is zero without a clearing pass,
// and resize() default-initialises (writes nothing) for trivial types;
// make_vec_for_overwrite takes it from malloc instead, for outputs that are
// written whole before they are read. Blocks
// of 4 MiB and more are mapped directly, aligned to 2 MiB and marked for huge
// pages, so that filling a large result takes one fault per 2 MiB, not 512;
// freed ones are kept for reuse (big_block.cpp), and so are a few freed
// blocks of medium size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace rarare {

namespace vec_detail {
// Set only around the one allocation of reserve_for_overwrite.
inline thread_local bool t_uninitialised = false;
// The bytes of element storage allocated on this thread and in the pool
// pieces it waited for, less what converging powers took off as the work of
// their steps (kept or not).
inline thread_local uint64_t t_bytes_made = 0;
}  // namespace vec_detail

namespace big_block {
inline constexpr size_t kThreshold = size_t{1} << 22;
inline constexpr size_t kHuge = size_t{1} << 21;
inline size_t mapped_size(size_t bytes) { return (bytes + kHuge - 1) & ~(kHuge - 1); }

// Memory of at least `bytes`, 2 MiB aligned, zeroed unless `overwrite`;
// nullptr when the mapping fails. Freed blocks of up to 128 MiB are kept
// (256 MiB in all) and handed to the next request of the same mapped size,
// so a loop over arrays of one size takes no page faults after its first
// step.
void* map(size_t bytes, bool overwrite);
void unmap(void* p, size_t bytes);
}  // namespace big_block

// Blocks of more than 2^16 bytes and below big_block::kThreshold, rounded up
// to one of four sizes an octave: a few freed ones (32 MiB in all) are kept
// for the next request of that size.
namespace medium_block {
inline bool fits(size_t bytes) { return bytes > (size_t{1} << 16) && bytes < big_block::kThreshold; }
size_t class_size(size_t bytes);
// Memory of at least `bytes`, zeroed unless `overwrite`; nullptr when malloc fails.
void* take(size_t bytes, bool overwrite);
void give(void* p, size_t bytes) noexcept;
}  // namespace medium_block

// Blocks of more than 2^10 and at most 2^16 bytes, rounded up to a power of
// two: freed ones are kept per thread (two of each size) for reuse.
namespace small_block {
inline constexpr int kMinShift = 11;
inline constexpr int kMaxShift = 16;
inline bool fits(size_t bytes) { return bytes > (size_t{1} << (kMinShift - 1)) && bytes <= (size_t{1} << kMaxShift); }
// Memory of at least `bytes`, zeroed unless `overwrite`; nullptr when malloc fails.
void* take(size_t bytes, bool overwrite);
void give(void* p, size_t bytes) noexcept;
}  // namespace small_block

struct Complex;

// Element types whose default value is all zero bytes. Their value-less
// construction writes nothing, as for plain types (storage is zeroed when it
// is made), and they may be made for overwrite.
template <class T>
struct zero_default : std::is_trivially_default_constructible<T> {};
template <>
struct zero_default<Complex> : std::true_type {};
template <class T>
inline constexpr bool zero_default_v = zero_default<T>::value;

template <class T>
struct ZeroAlloc {
  using value_type = T;
  // Blocks up to this size are always cleared (below small_block's sizes).
  static constexpr size_t kTinyBytes = size_t{1} << (small_block::kMinShift - 1);
  ZeroAlloc() noexcept = default;
  template <class U>
  ZeroAlloc(const ZeroAlloc<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n == 0) n = 1;
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    vec_detail::t_bytes_made += n * sizeof(T);
    if constexpr (alignof(T) <= alignof(std::max_align_t)) {
      // A tiny block: the allocator's per-thread cache (calloc passes it by)
      // and a clearing pass, without reading the overwrite mark.
      if (n * sizeof(T) <= kTinyBytes) {
        void* p = ::operator new(n * sizeof(T));
        std::memset(p, 0, n * sizeof(T));
        return static_cast<T*>(p);
      }
    }
    const bool overwrite = vec_detail::t_uninitialised;
    if (n * sizeof(T) >= big_block::kThreshold && alignof(T) <= big_block::kHuge) {
      void* p = big_block::map(n * sizeof(T), overwrite);
      if (!p) throw std::bad_alloc();
      return static_cast<T*>(p);
    }
    if constexpr (alignof(T) <= alignof(std::max_align_t)) {
      if (small_block::fits(n * sizeof(T))) {
        void* p = small_block::take(n * sizeof(T), overwrite);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
      }
      if (medium_block::fits(n * sizeof(T))) {
        void* p = medium_block::take(n * sizeof(T), overwrite);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
      }
      void* p = overwrite ? std::malloc(n * sizeof(T)) : std::calloc(n, sizeof(T));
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
  void deallocate(T* p, size_t n) noexcept {
    if (n == 0) n = 1;
    if (alignof(T) <= alignof(std::max_align_t) && n * sizeof(T) <= kTinyBytes) ::operator delete(p);
    else if (n * sizeof(T) >= big_block::kThreshold && alignof(T) <= big_block::kHuge) big_block::unmap(p, n * sizeof(T));
    else if (alignof(T) <= alignof(std::max_align_t) && small_block::fits(n * sizeof(T))) small_block::give(p, n * sizeof(T));
    else if (alignof(T) <= alignof(std::max_align_t) && medium_block::fits(n * sizeof(T))) medium_block::give(p, n * sizeof(T));
    else std::free(p);
  }

  // Value-less construction default-initialises: calloc already zeroed it.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    if constexpr (!zero_default_v<U> || std::is_trivially_default_constructible_v<U>) ::new (static_cast<void*>(p)) U;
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

// A vector of n plain elements whose values are unspecified (not cleared);
// for an output every element of which is written before it is read.
// Room for n elements in a block not cleared first, for elements that are
// all constructed or written before they are read.
template <class T>
void reserve_for_overwrite(Vec<T>& v, size_t n) {
  // The flag's address is found once, for both writes.
  struct Mark {
    bool& flag;
    explicit Mark(bool& f) : flag(f) { flag = true; }
    ~Mark() { flag = false; }
  } mark(vec_detail::t_uninitialised);
  v.reserve(n);
}

template <class T>
Vec<T> make_vec_for_overwrite(size_t n) {
  static_assert(zero_default_v<T> && std::is_trivially_destructible_v<T>);
  Vec<T> v;
  if (n * sizeof(T) <= ZeroAlloc<T>::kTinyBytes) {
    v.resize(n);  // a tiny block is cleared anyway
    return v;
  }
  reserve_for_overwrite(v, n);
  v.resize(n);
  return v;
}

}  // namespace rarare
