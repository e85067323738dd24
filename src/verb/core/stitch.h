// Item-wise joining of two arrays (the row path's fast join) and the
// exactness carry applied after decode and the prime dyads.
#pragma once
#include <cstddef>
#include <optional>
#include <span>

#include "array/array.h"
#include "array/vec.h"

namespace rarare::verb {

// n rows of (a left elements, then b right elements); a + b > 0.
template <class T>
Vec<T> interleaved(std::span<const T> left, size_t a, std::span<const T> right, size_t b, size_t n) {
  Vec<T> out = make_vec<T>(n * (a + b));
  T* o = out.data();
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < a; ++j) *o++ = left[i * a + j];
    for (size_t j = 0; j < b; ++j) *o++ = right[i * b + j];
  }
  return out;
}

// The item-wise join of x and y when the fast path applies (same type among
// Bool, I64, F64, Complex, Char; row-major, dense; rank 1 or 2; one leading
// length n > 0; atoms per item a + b > 0): shape [n, a + b]. None otherwise.
std::optional<Array> try_interleaved(const Array& x, const Array& y);

// After decode: carried by both arguments' types when both hold atoms.
Array exact_from_both(const Array& x, const Array& y, Array r);
// After p: and q:: carried by both types when y holds an atom.
Array exact_from_right(const Array& y, DType x_type, Array r);

}  // namespace rarare::verb
