// Shape: the list of dimensions of an array; rank 0 to 2 inline, rank 3 and more on the heap.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace rarare {

using Dim = uint64_t;

// Dimensions first axis first. The form depends only on the rank: up to two
// dimensions are held inline, three or more in a heap list trimmed to its
// length, so equal shapes always have the same form.
class Shape {
 public:
  Shape() noexcept : rank_(0) { inl_[0] = inl_[1] = 0; }
  Shape(std::initializer_list<Dim> dims) : Shape(std::span<const Dim>(dims.begin(), dims.size())) {}
  explicit Shape(std::span<const Dim> dims) : rank_(0) {
    inl_[0] = inl_[1] = 0;
    if (dims.size() <= 2) {
      rank_ = static_cast<uint8_t>(dims.size());
      for (size_t i = 0; i < dims.size(); ++i) inl_[i] = dims[i];
    } else {
      assign(dims);
    }
  }
  // Reuses the list's storage for rank 3 and more (trimmed), releases it otherwise.
  static Shape from(std::vector<Dim> dims);
  static Shape from_vec(std::vector<Dim> dims) { return from(std::move(dims)); }
  static Shape scalar() noexcept { return Shape(); }
  static Shape list(Dim n) { Shape s; s.rank_ = 1; s.inl_[0] = n; return s; }

  Shape(const Shape& o) : rank_(o.rank_) {
    inl_[0] = inl_[1] = 0;
    if (o.on_heap()) {
      rank_ = 0;
      assign(o.span());
    } else {
      inl_[0] = o.inl_[0];
      inl_[1] = o.inl_[1];
    }
  }
  Shape(Shape&& o) noexcept : rank_(o.rank_) {
    if (o.on_heap()) {
      take_heap(o);
    } else {
      inl_[0] = o.inl_[0];
      inl_[1] = o.inl_[1];
    }
  }
  Shape& operator=(const Shape& o);
  Shape& operator=(Shape&& o) noexcept {
    if (this != &o) {
      reset();
      ::new (this) Shape(std::move(o));
    }
    return *this;
  }
  ~Shape() { if (on_heap()) heap_.~vector(); }

  size_t rank() const noexcept { return on_heap() ? heap_.size() : rank_; }
  size_t size() const noexcept { return rank(); }
  bool empty() const noexcept { return rank() == 0; }
  const Dim* data() const noexcept { return on_heap() ? heap_.data() : inl_; }
  const Dim* begin() const noexcept { return data(); }
  const Dim* end() const noexcept { return data() + rank(); }
  Dim operator[](size_t i) const noexcept { return data()[i]; }
  Dim front() const noexcept { return data()[0]; }
  Dim back() const noexcept { return data()[rank() - 1]; }
  std::span<const Dim> span() const noexcept { return {data(), rank()}; }
  operator std::span<const Dim>() const noexcept { return span(); }  // NOLINT: reads as a list
  std::vector<Dim> to_vec() const { return std::vector<Dim>(begin(), end()); }
  // Whether the dimensions live in a heap list (rank 3 and more).
  bool on_heap() const noexcept { return rank_ == kHeap; }

  // Product of all dimensions (1 for rank 0), in wrapping unsigned words.
  Dim count() const noexcept {
    if (!on_heap()) return rank_ == 0 ? 1 : rank_ == 1 ? inl_[0] : inl_[0] * inl_[1];
    Dim n = 1;
    for (Dim d : heap_) n *= d;
    return n;
  }
  // Product of the dimensions after the first (1 for rank 0 and 1).
  Dim item_size() const noexcept;

  void set(size_t i, Dim d) noexcept { (on_heap() ? heap_.data() : inl_)[i] = d; }
  void push(Dim d);
  // Inserts at a position from 0 to the rank.
  void insert(size_t pos, Dim d);
  void extend_from_slice(std::span<const Dim> dims);

  bool eq(std::span<const Dim> dims) const noexcept;
  friend bool operator==(const Shape& a, const Shape& b) noexcept { return a.eq(b.span()); }
  // [2, 3]
  std::string debug() const;

 private:
  static constexpr uint8_t kHeap = 0xff;
  void assign(std::span<const Dim> dims);
  void reset() noexcept {
    if (on_heap()) heap_.~vector();
    rank_ = 0;
    inl_[0] = inl_[1] = 0;
  }
  // Moves o's heap list here (this holds nothing yet) and leaves o empty.
  void take_heap(Shape& o) noexcept;

  uint8_t rank_;  // 0, 1, 2 or kHeap
  union {
    Dim inl_[2];
    std::vector<Dim> heap_;
  };
};

// The compact form of a shape; one and the same type here.
using Dims = Shape;

}  // namespace rarare
