// Sparse: the sparse form an array's extra part may hold, and its dense form.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "array/data.h"

namespace rarare {

class Array;

// Stored cells over the sparse axes; every other position holds `fill`.
// The array's own data holds the stored cells, entries * c elements, c the
// product of the dense axes' lengths, in the order of the rows of `indices`.
struct Sparse {
  std::vector<uint64_t> axes;     // strictly ascending, each below the rank
  std::vector<uint64_t> indices;  // one row per stored cell, one column per sparse axis
  Data fill;                      // exactly one element, of the data's type
  uint64_t entries = 0;           // rows of `indices`

  std::string debug() const;
};

namespace sparse {
// The dense array of a sparse array: same shape, same element type,
// row-major, no extra.
Array densify(const Array& a, const Sparse& s);
}  // namespace sparse

}  // namespace rarare
