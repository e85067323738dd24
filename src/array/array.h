// Array: the one value type: shape, elements, layout and the rare shared extra.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "array/counters.h"
#include "array/data.h"
#include "array/dtype.h"
#include "array/shape.h"
#include "array/tol.h"
#include "array/vec.h"

namespace rarare {

// The order in which data holds the elements.
enum class Layout : uint8_t {
  RowMajor = 0,  // last axis fastest
  ColMajor = 1,  // first axis fastest; only Array::col_major makes it, rank 2 and more
};
std::string_view layout_name(Layout l);

struct Extra;
struct NearInt;
struct Sparse;

// An n-dimensional arrangement of atoms of one element type. Copying shares
// the elements (and the extra) and copies the dimensions; an array that may
// be shared is never changed in place.
class Array {
 public:
  Shape shape;
  Data data;
  Layout layout = Layout::RowMajor;
  std::shared_ptr<const Extra> extra;

  // The empty Bool list (shape [0]): the fill element of boxes.
  Array() : shape(Shape::list(0)) {}
  // Copies, moves and drops are a few words each: inline wherever they occur.
  [[gnu::always_inline]] Array(const Array&) = default;
  [[gnu::always_inline]] Array(Array&&) noexcept = default;
  [[gnu::always_inline]] Array& operator=(const Array&) = default;
  [[gnu::always_inline]] Array& operator=(Array&&) noexcept = default;
  [[gnu::always_inline]] ~Array() = default;

  // Shape and data as given (no copy, no length check), RowMajor, no extra.
  static Array make(Shape shape, Data data) { return Array(std::move(shape), std::move(data)); }
  // Data held first axis fastest: ColMajor for rank 2 and more.
  static Array col_major(Shape shape, Data data);
  // A sparse array: the stored cells' data and the sparse form.
  static Array sparse(Shape shape, Data data, Sparse s);
  // The same array with a new extra whose prototype is `proto`; a sparse part
  // is carried over; other holders of the old extra keep it unchanged.
  static Array with_proto(Array a, Array proto);

  // Atoms of the plain types are built in place: no heap, no handle moved.
  static Array scalar_i64(int64_t x) noexcept { return Array(OneTag{}, x); }
  static Array scalar_f64(double x) noexcept { return Array(OneTag{}, x); }
  static Array scalar_bool(bool b) noexcept { return Array(OneTag{}, uint8_t(b ? 1 : 0)); }
  static Array scalar_char(char32_t c) noexcept { return Array(OneTag{}, c); }
  // A rank-0 array of any element type (inline for the plain types).
  template <class T>
  static Array scalar(T x) {
    if constexpr (has_one_form<T>) return Array(OneTag{}, x);
    else return make(Shape(), Data::single<T>(std::move(x)));
  }

  static Array from_i64(Vec<int64_t> v);
  static Array from_f64(Vec<double> v);
  static Array from_chars(Vec<char32_t> v);
  // A list of any element type over the vector (taken over, no copy).
  template <class T>
  static Array from_vec(Vec<T> v) {
    Dim n = v.size();
    return make(Shape::list(n), Data::from_vec<T>(std::move(v)));
  }
  // Any element type and shape; v holds shape.count() elements row-major.
  template <class T>
  static Array from_vec(Vec<T> v, Shape s) { return make(std::move(s), Data::from_vec<T>(std::move(v))); }
  // A character list of UTF-8 text (each scalar value one element; bytes
  // that are not UTF-8 become U+FFFD).
  static Array from_str(std::string_view utf8);

  // Shape [0], the empty buffer of the type.
  static Array empty(DType t);
  // A rank-0 box holding a.
  static Array boxed(Array a);

  size_t rank() const noexcept { return shape.rank(); }
  // Number of atoms (wrapping product; exact below the element ceiling).
  Dim count() const noexcept { return shape.count(); }
  // Atoms in one major cell.
  Dim item_size() const noexcept { return shape.item_size(); }
  DType dtype() const noexcept { return data.dtype(); }
  bool is_scalar() const noexcept { return shape.rank() == 0; }
  // The sparse form, when the array is sparse.
  const Sparse* sparse_part() const noexcept;  // defined below Extra
  bool is_sparse() const noexcept { return sparse_part() != nullptr; }
  // The prototype an empty boxed array stands for, if any.
  const Array* proto() const noexcept;

  // Elements of a dense row-major array; T must be the element type.
  template <class T>
  std::span<const T> elems() const { return data.as_span<T>(); }

  // The same elements in row-major order (a plain copy when already
  // row-major; a ColMajor array is converted, counted in layouts_made).
  Array to_row_major() const;
  // The dense form of a sparse array; any other array is copied as it is.
  Array densified() const;
  // Exact typed equality of the dense row-major contents; the prototype is
  // never looked at.
  bool eq(const Array& o) const;
  friend bool operator==(const Array& a, const Array& b) { return a.eq(b); }
  // Every element widened to the target (a sparse array is densified first);
  // none when that is no widening.
  std::optional<Array> cast(DType target) const;

  // The cells below the first k axes (k at most the rank), as views.
  std::vector<Array> cells(size_t k) const;
  // Cell i of cells(k) alone.
  Array cell_at(size_t k, size_t i) const;

  // Element vectors, in storage order; none when an element does not convert.
  std::optional<Vec<double>> to_f64_vec() const;
  std::optional<Vec<Complex>> to_complex_vec() const;
  std::optional<Vec<int64_t>> to_i64_vec() const;
  std::optional<Vec<int64_t>> to_i64_vec_near(const NearInt& rule) const;

  // Array { shape: [..], data: ..., layout: ..., extra: ... }
  std::string debug() const;

 private:
  Array(Shape&& s, Data&& d) noexcept : shape(std::move(s)), data(std::move(d)) {}
  struct OneTag {};
  template <class T>
  Array(OneTag, T x) noexcept : data(Data::one<T>(x)) {}
};

// The part all copies of an array share; never changed once made.
struct Extra {
  std::shared_ptr<const Sparse> sparse;  // the sparse form, when the array is sparse
  std::optional<Array> proto;

  std::string debug() const;
};

inline const Sparse* Array::sparse_part() const noexcept { return extra ? extra->sparse.get() : nullptr; }

// The rule by which a float counts as standing for an integer.
struct NearInt {
  enum class Kind : uint8_t { Tolerant, Relative, Absolute };
  Kind kind = Kind::Relative;
  Tol tol{};  // read by Tolerant only (ct and by_smaller)

  static NearInt tolerant(const Tol& t) { return NearInt{Kind::Tolerant, t}; }
  static NearInt relative() { return NearInt{Kind::Relative, Tol{}}; }
  static NearInt absolute() { return NearInt{Kind::Absolute, Tol{}}; }

  // The integer x stands for, or none.
  std::optional<int64_t> round(double x) const;
  // The real part of z when z counts as real, or none.
  std::optional<double> real_part(Complex z) const;
};

}  // namespace rarare

// The sparse form is held by the extra part; its definition needs Data and Array.
#include "sparse/sparse.h"
