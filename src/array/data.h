// Data: the elements of an array, one Buf per element type, in DType order;
// copied, moved and dropped as bytes where its buffer allows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "array/bigint.h"
#include "array/buf.h"
#include "array/complex.h"
#include "array/dtype.h"
#include "array/rat.h"
#include "array/vec.h"

namespace rarare {

class Array;

// The alternatives stand in DType order: index() is the type code.
using DataVariant = std::variant<Buf<uint8_t>,   // Bool: one byte, 0 or 1
                                 Buf<int64_t>,   // I64
                                 Buf<BigInt>,    // Ext
                                 Buf<Rat>,       // Rat
                                 Buf<double>,    // F64
                                 Buf<Complex>,   // Complex
                                 Buf<char32_t>,  // Char
                                 Buf<Symbol>,    // Symbol
                                 Buf<Array>>;    // Box

// The element type of a type code, and the code of an element type.
template <DType D>
using elem_t = typename std::variant_alternative_t<static_cast<size_t>(D), DataVariant>::value_type;

template <class T>
inline constexpr DType dtype_of = [] {
  if constexpr (std::is_same_v<T, uint8_t>) return DType::Bool;
  else if constexpr (std::is_same_v<T, int64_t>) return DType::I64;
  else if constexpr (std::is_same_v<T, BigInt>) return DType::Ext;
  else if constexpr (std::is_same_v<T, Rat>) return DType::Rat;
  else if constexpr (std::is_same_v<T, double>) return DType::F64;
  else if constexpr (std::is_same_v<T, Complex>) return DType::Complex;
  else if constexpr (std::is_same_v<T, char32_t>) return DType::Char;
  else if constexpr (std::is_same_v<T, Symbol>) return DType::Symbol;
  else if constexpr (std::is_same_v<T, Array>) return DType::Box;
  else static_assert(!sizeof(T*), "not an element type");
}();

struct Data : DataVariant {
  using DataVariant::DataVariant;
  Data() noexcept : DataVariant(std::in_place_index<0>) {}  // an empty Bool buffer

  // Data is copied and moved as bytes (a copy of shared storage then adds its
  // reference; a move leaves an empty buffer of its type behind), and data
  // holding nothing shared (no elements, or plain elements inline) is dropped
  // without a visit. Every Buf has
  // the same layout, its form first, and sits at the start of the variant,
  // whose one-byte index follows it (a unit test holds the layout to this).
  Data(const Data& o) noexcept : DataVariant(std::in_place_index<0>) {
    take_bytes(o);
    if (!holds_nothing()) std::visit([](auto& b) { b.retain(); }, static_cast<DataVariant&>(*this));
  }
  Data(Data&& o) noexcept : DataVariant(std::in_place_index<0>) {
    take_bytes(o);
    o.clear_buf();
  }
  Data& operator=(const Data& o) noexcept {
    if (this != &o) *this = Data(o);
    return *this;
  }
  Data& operator=(Data&& o) noexcept {
    if (this != &o) {
      Data t(std::move(o));  // o is emptied before anything held here is let go
      release();
      take_bytes(t);
      t.clear_buf();
    }
    return *this;
  }
  ~Data() {
    // Nothing to give back: the variant is marked valueless, so that its own
    // destructor returns without a visit.
    if (holds_nothing()) bytes()[kIndexAt] = kNoIndex;
  }

  // The buffer's form, read without a visit.
  BufForm form() const noexcept {
    BufForm f;
    std::memcpy(&f, static_cast<const void*>(this), sizeof f);
    return f;
  }
  // Whether the buffer holds no reference to storage elsewhere.
  bool holds_nothing() const noexcept { return form() <= BufForm::Inline; }

  DType dtype() const noexcept { return static_cast<DType>(index()); }
  template <class T>
  bool is() const noexcept { return std::holds_alternative<Buf<T>>(*this); }
  template <class T>
  const Buf<T>& buf() const { return std::get<Buf<T>>(*this); }
  template <class T>
  Buf<T>& buf() { return std::get<Buf<T>>(*this); }
  // The buffer when the data holds elements of type T, else null.
  template <class T>
  const Buf<T>* try_buf() const noexcept { return std::get_if<Buf<T>>(this); }
  // The elements as one run (joins a chunk list); T must be the data's type.
  template <class T>
  std::span<const T> as_span() const { return buf<T>().as_slice(); }
  // The elements for writing (copy-on-write); T must be the data's type.
  template <class T>
  Vec<T>& to_mut() { return buf<T>().to_mut(); }

  // New data over a vector (taken over, no copy), by Buf::from_vec.
  template <class T>
  static Data from_vec(Vec<T> v) { return Data(Buf<T>::from_vec(std::move(v))); }
  // One element, inline for the plain types.
  template <class T>
  static Data single(T x) {
    if constexpr (has_one_form<T>) return one(x);
    else return Data(Buf<T>::single(std::move(x)));
  }
  // One plain element inline, written in place (no handle moved in).
  template <class T>
  static Data one(T x) noexcept requires has_one_form<T> { return Data(OneTag{}, x); }
  // The element of data holding one plain element inline, read without a
  // visit; T must be the data's type and the form Inline.
  template <class T>
  T inline_first() const noexcept requires has_one_form<T> {
    return *static_cast<const Buf<T>*>(static_cast<const void*>(this))->one_ptr();
  }
  // The empty buffer of a type.
  static Data empty(DType t);
  // The one fill element of a type: 0, 0, 0, 0/1, 0.0, 0+0i, space, symbol 0,
  // the empty Bool list.
  static Data fill_of(DType t);

  // Element count of any form; never joins.
  size_t len() const noexcept;
  bool empty() const noexcept { return len() == 0; }
  // The foreign block's owner, else null.
  ForeignOwner* owner() const noexcept;
  // Elements [start, end) without a copy.
  Data slice(size_t start, size_t end) const;

  // Appending, in place through copy-on-write.
  void push_fill();
  // Appends a copy of other's element i when both are the same type; else nothing.
  void push_from(const Data& other, size_t i);
  // Appends copies of all of other's elements when both are the same type.
  bool extend_from(const Data& other);

  // The first n elements of each part, end to end, as a lazily joined chunk
  // list; none for no parts, mixed types or a part shorter than n.
  static std::optional<Data> join(std::span<const Data> parts, size_t n);
  // k*n elements, element p being element p/k of part p%k; none as for join.
  static std::optional<Data> interleave(std::span<const Data> parts, size_t n);
  // Every element widened to the target; none when that is no widening.
  std::optional<Data> cast(DType target) const;

  // Same type, same length, pairwise equal (IEEE for floats; boxes by Array::eq).
  bool eq(const Data& o) const;
  friend bool operator==(const Data& a, const Data& b) { return a.eq(b); }

  // I64([1, 2, 3])
  std::string debug() const;

 private:
  struct OneTag {};
  template <class T>
  Data(OneTag, T x) noexcept : DataVariant(std::in_place_type<Buf<T>>) {
    Buf<T>& b = *std::get_if<Buf<T>>(this);
    b.form_ = BufForm::Inline;
    ::new (static_cast<void*>(b.rep_.one)) T(x);
    b.rep_.words[2] = 1;
  }
  unsigned char* bytes() noexcept { return static_cast<unsigned char*>(static_cast<void*>(this)); }
  const unsigned char* bytes() const noexcept { return static_cast<const unsigned char*>(static_cast<const void*>(this)); }
  // o's buffer and index, over a variant that holds nothing. Copied piece by
  // piece as they were written (form, three words, index), so that each read
  // is served by the one store before it.
  void take_bytes(const Data& o) noexcept {
    bytes()[0] = o.bytes()[0];
    std::memcpy(bytes() + 8, o.bytes() + 8, kBufBytes - 8);
    bytes()[kIndexAt] = o.bytes()[kIndexAt];
  }
  // The buffer made Empty in place, its type kept; what it held is now held elsewhere.
  void clear_buf() noexcept { std::memset(static_cast<void*>(this), 0, kBufBytes); }
  // Lets go of what the buffer holds: an empty Bool buffer after.
  void release() noexcept {
    if (!holds_nothing()) DataVariant::operator=(DataVariant(std::in_place_index<0>));
  }
  static constexpr size_t kBufBytes = sizeof(Buf<uint8_t>);
  static constexpr size_t kIndexAt = kBufBytes;  // the variant's index byte
  static constexpr unsigned char kNoIndex = 0xff;  // its valueless mark

  friend struct DataLayoutCheck;
};

// The layout Data's byte-wise copies rely on, for a unit test to hold.
struct DataLayoutCheck {
  static size_t index_byte(const Data& d) noexcept { return d.bytes()[Data::kIndexAt]; }
  static bool buf_first(const Data& d) noexcept {
    return std::visit([&](const auto& b) { return static_cast<const void*>(&b) == static_cast<const void*>(&d); },
                      static_cast<const DataVariant&>(d));
  }
};

static_assert(std::variant_size_v<DataVariant> == kDTypes);
static_assert(sizeof(DataVariant) == 40 && alignof(DataVariant) == 8);
static_assert(std::is_same_v<elem_t<DType::Bool>, uint8_t>);
static_assert(std::is_same_v<elem_t<DType::I64>, int64_t>);
static_assert(std::is_same_v<elem_t<DType::Ext>, BigInt>);
static_assert(std::is_same_v<elem_t<DType::Rat>, Rat>);
static_assert(std::is_same_v<elem_t<DType::F64>, double>);
static_assert(std::is_same_v<elem_t<DType::Complex>, Complex>);
static_assert(std::is_same_v<elem_t<DType::Char>, char32_t>);
static_assert(std::is_same_v<elem_t<DType::Symbol>, Symbol>);
static_assert(std::is_same_v<elem_t<DType::Box>, Array>);
static_assert(sizeof(Buf<BigInt>) == 32 && sizeof(Buf<Complex>) == 32);
static_assert(Buf<uint8_t>::form_first() && Buf<int64_t>::form_first() && Buf<BigInt>::form_first() &&
              Buf<Rat>::form_first() && Buf<double>::form_first() && Buf<Complex>::form_first() &&
              Buf<char32_t>::form_first() && Buf<Symbol>::form_first());
static_assert(BufForm::Empty == BufForm{0} && BufForm::Inline == BufForm{1});

// Calls f with the data's buffer (a Buf<T>&, T the element type).
template <class F>
decltype(auto) visit_buf(const Data& d, F&& f) {
  return std::visit(std::forward<F>(f), static_cast<const DataVariant&>(d));
}
template <class F>
decltype(auto) visit_buf(Data& d, F&& f) {
  return std::visit(std::forward<F>(f), static_cast<DataVariant&>(d));
}

}  // namespace rarare

// Box elements are arrays: every user of Data also gets Array complete.
#include "array/array.h"
