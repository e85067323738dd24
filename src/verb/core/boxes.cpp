// Boxes and nesting: making, opening, measuring and flattening boxes; APL's mixed arrays.
#include "verb/core/boxes.h"

#include <algorithm>
#include <deque>

#include "array/nodes.h"
#include "verb/core/assemble.h"
#include "verb/structure/structure.h"

namespace rarare::verb {

namespace {

// Builds and takes apart nested arrays, whose elements are arrays held in a Box-typed array. Most
// routines first bring the value to dense row-major form, so that atom positions match reading
// order, then work on the elements as a span. Opening one box is the basic step: taking the first
// atom and razing both go through it. Nested values are walked with an explicit work stack instead
// of recursion, and flattening builds on that walk. Joins end in one catenation along the first
// axis, and the mixed-array helpers convert between simple arrays and boxes of scalars.
Array dense(const Array& a) { return a.densified().to_row_major(); }

// Atom i of a row-major array as a rank-0 view.
Array atom_at(const Array& rm, size_t i) { return Array::make(Shape(), rm.data.slice(i, i + 1)); }

bool simple_scalar(const Array& a) { return a.rank() == 0 && a.dtype() != DType::Box; }

// The kind of an element type for combining: numbers, characters, symbols, boxes.
int kind_of(DType t) {
  if (is_numeric(t)) return 0;
  if (t == DType::Char) return 1;
  if (t == DType::Symbol) return 2;
  return 3;
}

// a and b joined along the first axis: a scalar is spread over the other's
// item shape, a lower-rank side is one item, items of differing shapes are
// padded with the type's fill.
// The items of a followed by those of b: J catenation along the first axis.
Result<Array> join_items(const Array& a, const Array& b, Span span) { return catenate(a, b, true, true, span); }

}  // namespace

bool is_mixed(const Array& a) {
  if (a.dtype() != DType::Box || a.count() == 0) return false;
  const Array d = dense(a);  // named: a temporary ends before the loop body
  for (const Array& e : d.elems<Array>())
    if (!simple_scalar(e)) return false;
  return true;
}

// ExceptSimpleScalar leaves a rank-0 number, character or symbol unboxed; a rank-0 box still gains
// a level.
Array enclose(const Array& value, EncloseMode mode) {
  if (mode == EncloseMode::ExceptSimpleScalar && simple_scalar(value)) return value;
  return Array::boxed(value);
}

Array open_cell(const Array& value) {
  if (value.dtype() != DType::Box || value.count() == 0) return value;
  return dense(value).elems<Array>()[0].densified().to_row_major();
}

Array open_cell(Array&& value) {
  if (value.dtype() != DType::Box || value.count() == 0) return std::move(value);
  return open_cell(static_cast<const Array&>(value));
}

// An empty value has no atom to open, so its recorded prototype comes first and the type's fill is
// used only when there is none.
Array first(const Array& value) {
  if (value.count() > 0) return open_cell(atom_at(dense(value), 0));
  if (const Array* p = value.proto()) return *p;
  return open_cell(Array::make(Shape(), Data::fill_of(value.dtype())));
}

uint64_t depth(const Array& value) { return nodes::depth(value); }

// True when, in every box array at any level, the elements have equal depth. Simple values and
// empty box arrays pass, having nothing to compare.
bool uniform(const Array& value) {
  std::vector<Array> work{value};
  while (!work.empty()) {
    Array a = std::move(work.back());
    work.pop_back();
    if (a.dtype() != DType::Box || a.count() == 0) continue;
    // Row-major order is not needed, since only equality of depths matters.
    Array d = a.densified();
    auto elems = d.data.as_span<Array>();
    const uint64_t d0 = depth(elems[0]);
    for (const Array& e : elems) {
      if (depth(e) != d0) return false;
      if (e.dtype() == DType::Box) work.push_back(e);
    }
  }
  return true;
}

// Appends to out without clearing it. An empty box array adds nothing, while an empty simple array
// is still a leaf.
void leaves(const Array& value, std::vector<Array>& out) {
  std::vector<Array> work{value};
  while (!work.empty()) {
    Array a = dense(work.back());
    work.pop_back();
    if (a.dtype() != DType::Box) {
      out.push_back(std::move(a));
      continue;
    }
    auto elems = a.elems<Array>();
    // Pushed last to first so that the stack pops them in reading order: A B C goes on as C B A
    // and A comes off first.
    for (size_t i = elems.size(); i-- > 0;) work.push_back(elems[i]);
  }
}

Array enlist(const Array& value) {
  std::vector<Array> ls;
  leaves(value, ls);
  if (ls.empty()) return Array::empty(DType::I64);
  std::optional<DType> t;
  bool clash = false;
  for (const Array& l : ls) {
    // An empty leaf has no atoms, so its type must not widen the result or cause a clash.
    if (l.count() == 0) continue;
    if (!t) t = l.dtype();
    else if (auto p = promote(*t, l.dtype())) t = *p;
    else clash = true;
  }
  // With leaves but no atoms, the first leaf decides the type of the empty list.
  if (!t) return Array::empty(ls[0].dtype());
  if (clash) {
    Vec<Array> atoms;
    for (const Array& l : ls)
      for (size_t i = 0; i < l.count(); ++i) atoms.push_back(atom_at(l, i));
    return Array::from_vec<Array>(std::move(atoms));
  }
  Data out = Data::empty(*t);
  for (const Array& l : ls) {
    if (l.count() == 0) continue;
    auto c = l.data.cast(*t);
    if (c) out.extend_from(c->slice(0, l.count()));
  }
  Dim n = out.len();
  return Array::make(Shape::list(n), std::move(out));
}

Result<Array> raze(const Array& value, const std::optional<FillAtom>& fill, Span span) {
  Array v = dense(value);
  if (auto r = try_raze_blocks(v, span)) return std::move(*r);
  std::vector<Array> opened;
  opened.reserve(v.count());
  for (size_t i = 0; i < v.count(); ++i) opened.push_back(open_cell(atom_at(v, i)));
  const std::vector<Dim> item = item_shape(opened);
  const size_t w = item.size();
  std::vector<Array> pieces;
  // Each opened array becomes one or more pieces of item rank w: a scalar is replicated over the
  // item shape, rank w + 1 is split into its items, and the rest count as one item with leading
  // axes of length 1. With w = 2, a list of 3 becomes a 1 by 3 piece.
  for (Array& o : opened) {
    if (o.rank() == 0) {
      pieces.push_back(replicate_atom(o, item));
    } else if (o.rank() == w + 1) {
      for (size_t i = 0; i < o.shape[0]; ++i) pieces.push_back(o.cell_at(1, i));
    } else {
      // The unsigned subtraction relies on this rank being at most w.
      std::vector<Dim> s(w - o.rank(), 1);
      s.insert(s.end(), o.shape.begin(), o.shape.end());
      pieces.push_back(Array::make(Shape(std::span<const Dim>(s.data(), s.size())), o.data));
    }
  }
  if (pieces.empty()) return Array::empty(DType::I64);
  if (fill) {
    RR_TRY(auto padded, padded_with(std::move(pieces), *fill, span));
    pieces = std::move(padded);
  }
  Dim n = pieces.size();
  return assemble(std::span<const Dim>(&n, 1), std::move(pieces), span);
}

// x gains a box even when already boxed, but a non-empty boxed y is kept. So 1;2;3, grouped from
// the right, joins boxed 1 to the two boxes of 2;3 and gives three boxes, not a nested pair.
Result<Array> link(const Array& x, const Array& y, Span span) {
  Array left = Array::boxed(x);
  Array right = (y.dtype() == DType::Box && y.count() > 0) ? y : Array::boxed(y);
  return join_items(left, right, span);
}

// A simple scalar x before a simple y of its kind stays simple: 5 with 6 7 gives 5 6 7. Otherwise
// x becomes one element of a box list, followed by y's own elements: 'a' with 1 2 gives three
// elements.
Result<Array> strand(const Array& x, const Array& y, Span span) {
  if (simple_scalar(x) && y.dtype() != DType::Box && kind_of(x.dtype()) == kind_of(y.dtype())) {
    Array xl = Array::make(Shape::list(1), x.densified().data);
    return join_items(xl, y, span);
  }
  Vec<Array> one;
  one.push_back(x);
  Array left = Array::from_vec<Array>(std::move(one));
  Array right;
  if (y.dtype() == DType::Box) {
    right = y;
  } else if (y.rank() == 0) {
    Vec<Array> e;
    e.push_back(y);
    right = Array::from_vec<Array>(std::move(e));
  } else {
    Array yd = dense(y);
    Vec<Array> items;
    for (size_t i = 0; i < yd.shape[0]; ++i) items.push_back(yd.cell_at(1, i));
    right = Array::from_vec<Array>(std::move(items));
  }
  return join_items(left, right, span);
}

Array spread_scalars(const Array& value) {
  if (value.dtype() == DType::Box) return value;
  return boxed_elements(value);
}

Array nest_like(const Array& value, DType other) {
  if (other == DType::Box && value.dtype() != DType::Box) return spread_scalars(value);
  return value;
}

// Only a mixed side triggers spreading; a box array holding any list or nested box leaves both
// sides unchanged.
std::pair<Array, Array> align_mixed(const Array& x, const Array& y, bool enabled) {
  if (enabled) {
    if (is_mixed(x) && y.dtype() != DType::Box) return {x, spread_scalars(y)};
    if (is_mixed(y) && x.dtype() != DType::Box) return {spread_scalars(x), y};
  }
  return {x, y};
}

// The common type is found over all elements before any data is built, and a failed promotion or
// cast returns the original value. is_mixed guarantees at least one element, so t is set after the
// loop.
Array tightened_mixed(const Array& value) {
  if (!is_mixed(value)) return value;
  Array v = dense(value);
  auto elems = v.elems<Array>();
  std::optional<DType> t;
  for (const Array& e : elems) {
    if (!t) t = e.dtype();
    else if (auto p = promote(*t, e.dtype())) t = *p;
    else return value;
  }
  Data out = Data::empty(*t);
  for (const Array& e : elems) {
    auto c = e.densified().data.cast(*t);
    if (!c) return value;
    // Each element is a simple scalar, so its only atom is at position 0.
    out.push_from(*c, 0);
  }
  return Array::make(v.shape, std::move(out));
}

}  // namespace rarare::verb
