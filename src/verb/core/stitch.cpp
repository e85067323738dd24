// The item-wise join fast path and the exactness carry of three dyads.
#include "verb/core/stitch.h"

namespace rarare::verb {
namespace {

// Joins two arrays item by item into one row-major array, and widens finished results to Ext when
// an argument was Ext or Rat. The join first checks type, layout, rank and length, then picks the
// element type for a single interleaving copy, so the typed reads match the dtype already checked.
// The widening is separate and works on a result the caller already holds.
template <class T>
Array join_as(const Array& x, const Array& y, size_t n, size_t a, size_t b) {
  Vec<T> v = interleaved<T>(x.elems<T>(), a, y.elems<T>(), b, n);
  return Array::make(Shape{n, a + b}, Data::from_vec<T>(std::move(v)));
}

// r's data converted to Ext when t is Ext or Rat and the conversion widens.
Array carry_exact(Array r, DType t) {
  // Rat arguments also carry to Ext, not to Rat. Only Bool and I64 results widen, and a failed
  // cast leaves r as it was.
  if (t != DType::Ext && t != DType::Rat) return r;
  if (r.dtype() != DType::Bool && r.dtype() != DType::I64) return r;
  if (auto d = r.data.cast(DType::Ext)) r.data = std::move(*d);
  return r;
}

}  // namespace

std::optional<Array> try_interleaved(const Array& x, const Array& y) {
  DType t = x.dtype();
  if (t != y.dtype()) return std::nullopt;
  if (t != DType::Bool && t != DType::I64 && t != DType::F64 && t != DType::Complex && t != DType::Char)
    return std::nullopt;
  if (x.layout != Layout::RowMajor || y.layout != Layout::RowMajor || x.is_sparse() || y.is_sparse())
    return std::nullopt;
  if (x.rank() < 1 || x.rank() > 2 || y.rank() < 1 || y.rank() > 2) return std::nullopt;
  size_t n = x.shape[0];
  if (n == 0 || y.shape[0] != n) return std::nullopt;
  // A list counts as one atom per item: x of shape [3] with y of shape [3, 2] gives a = 1, b = 2
  // and a result of shape [3, 3].
  size_t a = x.rank() == 2 ? x.shape[1] : 1;
  size_t b = y.rank() == 2 ? y.shape[1] : 1;
  if (a + b == 0) return std::nullopt;
  switch (t) {
    case DType::Bool: return join_as<uint8_t>(x, y, n, a, b);
    case DType::I64: return join_as<int64_t>(x, y, n, a, b);
    case DType::F64: return join_as<double>(x, y, n, a, b);
    case DType::Complex: return join_as<Complex>(x, y, n, a, b);
    default: return join_as<char32_t>(x, y, n, a, b);
  }
}

Array exact_from_both(const Array& x, const Array& y, Array r) {
  if (x.count() == 0 || y.count() == 0) return r;
  return carry_exact(carry_exact(std::move(r), x.dtype()), y.dtype());
}

Array exact_from_right(const Array& y, DType x_type, Array r) {
  if (y.count() == 0) return r;
  return carry_exact(carry_exact(std::move(r), x_type), y.dtype());
}

}  // namespace rarare::verb
