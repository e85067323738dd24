// Result assembly: cell results framed into one array, padded with fill and widened to one type.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// The place of a type in the order that decides the type of results without
// atoms: of two types, the one with the higher place wins.
int empty_type_order(DType t);

// The shape and element type of a result, without its elements.
struct ArrayForm {
  Shape shape;
  DType type;
};

// The element type and common cell shape that assemble gives its results,
// taken one result at a time in frame order (no result need be kept).
class FrameForm {
 public:
  // The Type error of assemble when r's kind does not mix with the earlier ones.
  Result<void> add(const Array& r, Span span) { return add(r.shape, r.dtype(), r.count() != 0, span); }
  Result<void> add(const Shape& shape, DType t, bool has_atoms, Span span);
  DType type() const { return target_ ? *target_ : empty_; }
  const std::vector<Dim>& cell() const { return cell_; }
  // frame ++ the cell shape, refused past the element ceiling as assemble does.
  Result<Shape> shape(std::span<const Dim> frame, Span span) const;

 private:
  bool any_ = false;
  std::optional<DType> target_;  // of the results with atoms
  DType empty_ = DType::I64;     // the winner by empty_type_order, when none has atoms
  std::vector<Dim> cell_;
};

// One array of shape frame ++ common cell shape from one result per frame
// position (row-major order). Results of differing shapes sit at the origin of
// their cells, the rest is fill; numeric types widen to the widest; boxed,
// character and symbol results mix only with their own kind. The padded size
// is checked against the element ceiling before anything is built.
Result<Array> assemble(std::span<const Dim> frame, std::vector<Array> results, Span span);
// The same over results the call may change (a sparse or column-major one is
// replaced by its dense row-major form).
Result<Array> assemble_cells(std::span<const Dim> frame, std::span<Array> results, Span span);
// assemble after replacing each unboxed result by the boxes of its atoms,
// when boxed and unboxed results meet.
Result<Array> assemble_items(std::span<const Dim> frame, std::vector<Array> results, Span span);
// assemble after enclosing each unboxed result whole, when boxed and unboxed
// results meet.
Result<Array> assemble_each(std::span<const Dim> frame, std::vector<Array> results, Span span);
// An array of a's shape whose box i holds atom i of a.
Array boxed_elements(const Array& a);
// Boxes of atoms first .. first+count of the dense row-major r, appended to
// out; whether they are all inert (atoms of the plain types, copied).
bool push_boxed_elements(const Array& r, size_t first, size_t count, Vec<Array>& out);
// Whether the array holds no reference to anything (inline shape, data empty
// or inline, no extra).
inline bool inert(const Array& a) noexcept { return !a.shape.on_heap() && a.data.holds_nothing() && !a.extra; }
// A box list over the vector, marked inert when every box is (freed unvisited).
Array box_list(Vec<Array> boxes, bool all_inert, Shape shape);

// An array of the given shape every element of which is the atom's element.
Array replicate_atom(const Array& atom, std::span<const Dim> shape);

// The array and the fill brought to one element type (the array row-major),
// or the Type error "a fill of type ... does not fit ... data".
Result<std::pair<Array, Array>> fitted_fill(const Array& a, const FillAtom& fill, Span span);
// The arrays brought to one common shape (leading axes of 1, then the per-axis
// largest length), each padded at the end of its axes with the fill.
Result<std::vector<Array>> padded_with(std::vector<Array> arrays, const FillAtom& fill, Span span);
// The arrays brought to one common shape as padded_with does, each padded
// with the default fill of its own element type.
Result<std::vector<Array>> padded_default(std::vector<Array> arrays, Span span);
// The element-kind words of messages: "boolean", "integer", ..., "boxed".
std::string_view kind_word(DType t);
// The kind word after its article: "a boolean", "an integer".
std::string with_article(DType t);

}  // namespace rarare::verb
