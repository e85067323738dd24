// Prototypes, zeroed copies, kept prototypes and the one-element gaps of overtakes and reshapes.
#include "verb/core/fills.h"

#include <vector>

namespace rarare::verb {

namespace {

// The zeroed copy of a simple item: integer zeros for numbers, else the type's fill.
Array zeroed_simple(const Array& item) {
  // Booleans, floats and complex numbers become integers too: a 2 by 3 float item gives six
  // integer zeros in shape 2 3.
  const DType t = is_numeric(item.dtype()) ? DType::I64 : item.dtype();
  const size_t n = item.count();
  Data d = Data::empty(t);
  visit_buf(d, [&](auto& b) {
    using T = typename std::decay_t<decltype(b)>::value_type;
    // Text is filled with blanks, so characters need a branch of their own: a zero element would
    // be the null character.
    if constexpr (std::is_same_v<T, char32_t>) {
      b = Buf<T>::from_vec(Vec<T>(n, U' '));
    } else {
      b = Buf<T>::from_vec(make_vec<T>(n));
    }
  });
  return Array::make(item.shape, std::move(d));
}

}  // namespace

Array proto_zeroed(const Array& root) {
  if (root.dtype() != DType::Box) return zeroed_simple(root);
  // One frame per boxed array being zeroed; the innermost on top.
  struct Frame {
    Array src;  // dense, row-major
    Vec<Array> out;
    size_t next = 0;
  };
  // The stack lives on the heap, so deeply nested boxes use no call stack.
  std::vector<Frame> stack;
  stack.push_back(Frame{root.densified().to_row_major(), {}, 0});
  stack.back().out.reserve(stack.back().src.count());
  for (;;) {
    Frame& f = stack.back();
    std::span<const Array> elems = f.src.elems<Array>();
    if (f.next < elems.size()) {
      const Array& e = elems[f.next];
      if (e.dtype() == DType::Box) {
        Frame child{e.densified().to_row_major(), {}, 0};
        child.out.reserve(child.src.count());
        // The push may move the frames, so f, elems and e must not be used after it. The parent's
        // next stays on this box until the child is finished and its result appended.
        stack.push_back(std::move(child));
      } else {
        f.out.push_back(zeroed_simple(e));
        ++f.next;
      }
      continue;
    }
    // An empty box gets here at once and keeps its shape. The shape is read before the pop
    // destroys the frame.
    Array done = Array::from_vec<Array>(std::move(f.out), f.src.shape);
    stack.pop_back();
    if (stack.empty()) return done;
    stack.back().out.push_back(std::move(done));
    ++stack.back().next;
  }
}

std::optional<Array> prototype_of(const Array& a) {
  if (a.dtype() != DType::Box) return std::nullopt;
  // Dense data holds the first element at its front, so nothing is expanded; a sparse array must
  // be densified first.
  if (a.data.len() > 0 && !a.is_sparse()) return proto_zeroed(a.data.as_span<Array>()[0]);
  if (a.count() > 0) return proto_zeroed(a.densified().data.as_span<Array>()[0]);
  if (const Array* p = a.proto()) return *p;
  return std::nullopt;
}

Array keep_proto(Array result, const Array& source, bool apl) {
  if (!apl || result.count() > 0 || result.dtype() != DType::Box) return result;
  if (auto p = prototype_of(source)) return Array::with_proto(std::move(result), std::move(*p));
  return result;
}

Data gap_element(DType t, const Array* fill) {
  // The whole fill becomes one box, whatever its shape or count.
  if (fill && t == DType::Box) return Data::single<Array>(*fill);
  // The types must match exactly: an integer fill for float data is not converted, and the float
  // default is used.
  if (fill && fill->count() == 1 && fill->dtype() == t) {
    Array f = fill->densified().to_row_major();
    return f.data.slice(0, 1);
  }
  return Data::fill_of(t);
}

void push_gap(Data& builder, const Array* fill) {
  Data one = gap_element(builder.dtype(), fill);
  builder.push_from(one, 0);
}

}  // namespace rarare::verb
