// Result assembly: one type for all cell results, one cell shape, placement with fill; fitted fills.
//
// Paths, in the order tried: no results (empty integer frame); plain atoms
// (Boolean, integer, float or character) read straight into the list of the
// widest of their types; every result of one shape (whole buffers appended,
// converted only where the type differs);
// otherwise padding, where each result is copied row by row into the origin of
// its cell and the rest of the cell is fill. The padded size is checked against
// the element ceiling before any storage is taken.
#include "verb/core/assemble.h"

#include <algorithm>

#include "array/limits.h"
#include "par/interrupt.h"
#include "verb/core/ctx.h"

namespace rarare::verb {

namespace {


// Copies the row-major elements of `src` (shape `rs`, brought to the rank of
// `cs`) into the origin of a cell of shape `cs`, the rest fill.
template <class T>
void place(Vec<T>& out, std::span<const T> src, const std::vector<Dim>& rs, const std::vector<Dim>& cs, const T& fill) {
  // Expects rs to be as long as cs and no axis of rs to exceed that of cs. Exactly one cell is
  // appended to out, so calling this once per result in frame order lays the cells end to end.
  const size_t r = cs.size();
  if (r == 0) {
    out.push_back(src.empty() ? fill : src[0]);
    return;
  }
  // A zero on any axis means there are no source rows to read, even where the other axes are long,
  // so the whole cell becomes fill.
  bool empty_src = src.empty();
  for (Dim d : rs)
    if (d == 0) empty_src = true;
  const Dim last = cs[r - 1];
  const Dim have = empty_src ? 0 : rs[r - 1];
  // Strides of the source over its own padded shape.
  std::vector<Dim> st(r, 1);
  // Works from the last axis backwards: rs of 2 3 4 gives strides 12 4 1.
  for (size_t k = r - 1; k-- > 0;) st[k] = st[k + 1] * rs[k + 1];
  // The cell is written one last-axis row at a time. A list has no leading axes, so rows stays 1
  // and idx is empty; a zero leading axis in cs gives no rows and nothing is appended.
  Dim rows = 1;
  for (size_t k = 0; k + 1 < r; ++k) rows *= cs[k];
  std::vector<Dim> idx(r > 1 ? r - 1 : 0, 0);
  for (Dim row = 0; row < rows; ++row) {
    bool inside = !empty_src;
    Dim off = 0;
    for (size_t k = 0; inside && k + 1 < r; ++k) {
      // A row past the source on any leading axis is all fill. With rs 1 2 and cs 2 3, row 0 is
      // two source elements and one fill, and row 1 is three fills.
      if (idx[k] >= rs[k]) inside = false;
      off += idx[k] * st[k];
    }
    if (inside) {
      out.insert(out.end(), src.begin() + off, src.begin() + off + have);
      out.insert(out.end(), last - have, fill);
    } else {
      out.insert(out.end(), last, fill);
    }
    // Steps idx like an odometer, the last leading axis fastest, which keeps the rows in row-major
    // order.
    for (size_t k = idx.size(); k-- > 0;) {
      if (++idx[k] < cs[k]) break;
      idx[k] = 0;
    }
  }
}

// Puts axes of 1 in front, so shape 3 at rank 2 becomes 1 3; the element count is unchanged and
// the same data fits both. r must be at least the rank of s, because the subtraction is unsigned.
std::vector<Dim> padded_shape(const Shape& s, size_t r) {
  std::vector<Dim> out(r - s.rank(), 1);
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

Error mix_error(DType target, DType t, Span span) {
  if (target == DType::Box || t == DType::Box)
    return Error(ErrorKind::Type, "cannot frame boxed and unboxed results into one array", span);
  return Error(ErrorKind::Type, "cannot frame character and numeric results into one array", span);
}

// The target type comes from promoting the types of all results that have atoms, so a failed cast
// here is reported as Internal and not as the user's Type error.
Result<Array> converted(const Array& a, DType t) {
  if (a.dtype() == t) return a;
  auto c = a.data.cast(t);
  if (!c) return fail(ErrorKind::Internal, "assemble: a widening conversion failed");
  return Array::make(a.shape, std::move(*c));
}

}  // namespace

// Shapes are merged with their last axes aligned, taking the larger length on each. Starting from
// 3, adding 2 2 first makes the cell 1 3 and then 2 3. The cell is updated before types are
// checked, so after an error the form no longer describes just the earlier results.
Result<void> FrameForm::add(const Shape& shape, DType t, bool has_atoms, Span span) {
  if (!any_) {
    empty_ = t;
    cell_ = shape.to_vec();
    any_ = true;
  } else {
    // Kept up for every result, with atoms or without, but type() falls back on it only while
    // target_ is unset.
    if (empty_type_order(t) > empty_type_order(empty_)) empty_ = t;
    const size_t r = shape.rank();
    if (r > cell_.size()) cell_.insert(cell_.begin(), r - cell_.size(), 1);
    const size_t lead = cell_.size() - r;
    // A result of lower rank counts as having length 1 on the axes it lacks, so a zero there must
    // rise to 1 or its atoms would have no room: cell 0 3 with a result of shape 4 becomes 1 4.
    for (size_t k = 0; k < lead; ++k) cell_[k] = std::max<Dim>(cell_[k], 1);
    for (size_t k = 0; k < r; ++k) cell_[lead + k] = std::max(cell_[lead + k], shape[k]);
  }
  // An empty result shapes the cell but has no say in the type, so an empty character list among
  // numbers is no Type error.
  if (!has_atoms) return {};
  if (!target_) {
    target_ = t;
    return {};
  }
  auto p = promote(*target_, t);
  if (!p) return fail(mix_error(*target_, t, span));
  target_ = *p;
  return {};
}

Result<Shape> FrameForm::shape(std::span<const Dim> frame, Span span) const {
  std::vector<Dim> full(frame.begin(), frame.end());
  full.insert(full.end(), cell_.begin(), cell_.end());
  // Checked on frame and cell together, since each may be small while their product is not.
  RR_CHECK(limits::elements(full, span));
  return Shape(std::span<const Dim>(full.data(), full.size()));
}

// Indexed by the numeric value of the type, so the words must stay in the order in which DType
// declares its members.
std::string_view kind_word(DType t) {
  constexpr std::string_view words[] = {"boolean", "integer", "extended", "rational", "float",
                                        "complex", "character", "symbol", "boxed"};
  return words[static_cast<size_t>(t)];
}

std::string with_article(DType t) {
  const std::string_view w = kind_word(t);
  std::string out = std::string_view("aeiou").find(w[0]) == std::string_view::npos ? "a " : "an ";
  return out.append(w);
}

// The vector is owned here by value, so assemble_cells may overwrite its elements without the
// caller seeing it.
Result<Array> assemble(std::span<const Dim> frame, std::vector<Array> results, Span span) {
  return assemble_cells(frame, results, span);
}

namespace {

// Plain atoms, all Boolean, integer or float (widened as the general route
// widens them) or all characters: their elements in order, no form to work out.
// The first element of an atom's data of type S: read in the handle when held there.
template <class S>
S first_of(const Data& d) {
  // The second branch reads element 0 without a check; try_atoms has already turned away atoms
  // whose data is not inline and has length 0.
  return d.form() == BufForm::Inline ? d.inline_first<S>() : d.as_span<S>()[0];
}

template <class T>
Array atoms_as(const Shape& fshape, std::span<const Array> results) {
  // The loop must write every slot, as the vector is made to be overwritten.
  Vec<T> v = make_vec_for_overwrite<T>(results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    if (i % par::kPollEvery == par::kPollEvery - 1) par::check_interrupt();
    const Data& d = results[i].data;
    if constexpr (std::is_same_v<T, char32_t>) {
      v[i] = first_of<char32_t>(d);
    } else {
      // The type is looked at for each atom because the list may mix them: Boolean 1, integer 2
      // and float 2.5 become 1.0 2.0 2.5. The default case can only be float, as try_atoms lets no
      // other type through.
      switch (d.dtype()) {
        case DType::Bool: v[i] = first_of<uint8_t>(d) ? T(1) : T(0); break;
        case DType::I64: v[i] = static_cast<T>(first_of<int64_t>(d)); break;
        default: v[i] = static_cast<T>(first_of<double>(d)); break;
      }
    }
  }
  return Array::make(fshape, Data::from_vec<T>(std::move(v)));
}

// Gives no value whenever a result is not a plain atom, which sends the whole list down the
// general route. Expects at least one result: with none, kinds would stay 0 and a Boolean array
// would come out.
std::optional<Array> try_atoms(const Shape& fshape, std::span<const Array> results) {
  uint8_t kinds = 0;  // bit per type met
  size_t seen = 0;
  for (const Array& a : results) {
    if (++seen % par::kPollEvery == 0) par::check_interrupt();
    if (a.rank() != 0 || a.extra || (a.data.form() != BufForm::Inline && a.data.len() == 0)) return std::nullopt;
    switch (a.dtype()) {
      case DType::Bool: kinds |= 1; break;
      case DType::I64: kinds |= 2; break;
      case DType::F64: kinds |= 4; break;
      case DType::Char: kinds |= 8; break;
      default: return std::nullopt;
    }
  }
  if (kinds == 8) return atoms_as<char32_t>(fshape, results);
  if (kinds & 8) return std::nullopt;  // the general route gives the error
  // Tested from the widest type down, so Boolean with float (1 + 4 = 5) gives float and Boolean
  // with integer (1 + 2 = 3) gives integer.
  if (kinds & 4) return atoms_as<double>(fshape, results);
  if (kinds & 2) return atoms_as<int64_t>(fshape, results);
  return atoms_as<uint8_t>(fshape, results);
}

}  // namespace

Result<Array> assemble_cells(std::span<const Dim> frame, std::span<Array> results, Span span) {
  Shape fshape(frame);
  if (results.empty()) {
    RR_CHECK(limits::elements(frame, span));
    return Array::make(fshape, Data::empty(DType::I64));
  }
  // A single result skips this, as its data can usually be taken over whole further down.
  if (results.size() > 1)
    if (auto atoms = try_atoms(fshape, results)) return std::move(*atoms);
  bool sparse = false, cols = false;
  for (const Array& a : results) {
    sparse |= a.is_sparse();
    cols |= a.layout == Layout::ColMajor;
  }
  // One sparse or column-major result is enough to rewrite them all, because the copying below
  // reads each buffer in dense row-major order.
  if (sparse || cols)
    for (Array& a : results) a = a.densified().to_row_major();

  FrameForm form;
  for (const Array& a : results) RR_CHECK(form.add(a, span));
  const DType t = form.type();
  const Shape& first = results[0].shape;
  const bool same = std::all_of(results.begin(), results.end(), [&](const Array& a) { return a.shape == first; });
  // Padding can make the whole much larger than the results together: refuse
  // before any storage is taken.
  RR_TRY(Shape out_shape, form.shape(frame, span));
  // Cannot overflow, since form.shape has already accepted this product. Frame 2 with cells of
  // shape 3 and 2 2 gives 2 2 3, so 12 elements.
  size_t total = 1;
  for (Dim d : out_shape) total *= d;
  const std::vector<Dim>& cell = form.cell();

  // A lone result already of the right type only needs the frame put before its shape. The length
  // test makes sure its data holds exactly the elements the new shape calls for.
  if (same && results.size() == 1 && results[0].dtype() == t && results[0].data.len() == total) {
    Array a = results[0];
    return Array::make(std::move(out_shape), std::move(a.data));
  }

  Data out = Data::empty(t);
  // The visitor below cannot return a Result, so it leaves its failure in err and ok, which are
  // read once it is done.
  Error err;
  bool ok = true;
  visit_buf(out, [&](auto& buf) {
    using T = typename std::decay_t<decltype(buf)>::value_type;
    Vec<T> v;
    const T fill = Data::fill_of(t).template as_span<T>()[0];
    const size_t r = cell.size();
    if constexpr (std::is_trivially_default_constructible_v<T> && std::is_trivially_copyable_v<T>) {
      // Cells of one shape and type: each copied to its place in one pass.
      const size_t each = results[0].count();
      // The count test ensures that the copies fill v exactly: three results of shape 2 2 in frame
      // 3 give 4 * 3 = 12. Were it skipped, a frame that disagreed with the number of results
      // would leave slots unset or overrun v.
      if (same && each * results.size() == total &&
          std::all_of(results.begin(), results.end(), [&](const Array& a) { return a.dtype() == t; })) {
        v = make_vec_for_overwrite<T>(total);
        T* at = v.data();
        for (const Array& a : results) {
          std::span<const T> src = a.data.template as_span<T>();
          std::copy_n(src.data(), each, at);
          at += each;
        }
        buf = Buf<T>::from_vec(std::move(v));
        return;
      }
    }
    v.reserve(total);
    // Cells padded to a large common shape can place a great deal of fill:
    // Ctrl-C is looked at as the atoms placed pass each stretch.
    const size_t per_cell = results.empty() ? 0 : total / results.size();
    size_t placed = 0;
    for (const Array& a : results) {
      // Counts whole cells, fill included, because a tiny result can still cost a large cell.
      if ((placed += per_cell) >= par::kPollEvery) {
        placed = 0;
        if (auto polled = poll_interrupt(); !polled) {
          err = polled.error();
          ok = false;
          return;
        }
      }
      if (a.dtype() == t && a.count() != 0) {  // read in place, no conversion
        std::span<const T> src = a.data.template as_span<T>().subspan(0, a.count());
        if (same) v.insert(v.end(), src.begin(), src.end());
        else place<T>(v, src, padded_shape(a.shape, r), cell, fill);
        continue;
      }
      // An empty result is never converted, so its type need not cast to t. src stays empty and
      // place writes a cell of pure fill; when all shapes are the same, total is 0 and nothing is
      // owed.
      Array c;
      if (a.count() != 0) {
        auto cv = converted(a, t);
        if (!cv) {
          err = cv.error();
          ok = false;
          return;
        }
        c = std::move(*cv);
      }
      std::span<const T> src;
      if (a.count() != 0) src = c.data.template as_span<T>().subspan(0, c.count());
      if (same) {
        v.insert(v.end(), src.begin(), src.end());
      } else {
        place<T>(v, src, padded_shape(a.shape, r), cell, fill);
      }
    }
    buf = Buf<T>::from_vec(std::move(v));
  });
  if (!ok) return fail(std::move(err));
  return Array::make(std::move(out_shape), std::move(out));
}

// With frame 2, a list of two boxes and the list 1 2 3, the numbers become three boxes, the cell
// is 3 and the result has shape 2 3. An empty boxed result also counts as boxed.
Result<Array> assemble_items(std::span<const Dim> frame, std::vector<Array> results, Span span) {
  bool boxed = false, plain = false;
  for (const Array& a : results) (a.dtype() == DType::Box ? boxed : plain) = true;
  if (boxed && plain)
    for (Array& a : results)
      if (a.dtype() != DType::Box) a = boxed_elements(a);
  return assemble(frame, std::move(results), span);
}

// For the same two results as in assemble_items, 1 2 3 becomes one box, an atom, so the cell stays
// 2 and the result has shape 2 2.
Result<Array> assemble_each(std::span<const Dim> frame, std::vector<Array> results, Span span) {
  bool boxed = false, plain = false;
  for (const Array& a : results) (a.dtype() == DType::Box ? boxed : plain) = true;
  if (boxed && plain)
    for (Array& a : results)
      if (a.dtype() != DType::Box) a = Array::boxed(a);
  return assemble(frame, std::move(results), span);
}

bool push_boxed_elements(const Array& r, size_t first, size_t count, Vec<Array>& out) {
  constexpr size_t kPoll = size_t{1} << 16;
  bool done = false;
  visit_buf(r.data, [&](const auto& b) {
    using T = typename std::decay_t<decltype(b)>::value_type;
    if constexpr (has_one_form<T>) {
      // Atoms of the plain types boxed as copies, each made where it lies:
      // a moved temporary would be read back through wide loads of
      // narrower stores, which stalls every box.
      // A run is inserted whole, so the vector's end is written once a run,
      // not read back after every box.
      struct Boxed {
        T x;
        operator Array() const noexcept { return Array::scalar<T>(x); }
      };
      // A forward iterator lets insert measure the run before it constructs anything, so room is
      // made at most once per run.
      struct Atoms {
        using iterator_category = std::forward_iterator_tag;
        using value_type = Boxed;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Boxed;
        const T* p;
        Boxed operator*() const noexcept { return Boxed{*p}; }
        Atoms& operator++() noexcept { ++p; return *this; }
        Atoms operator++(int) noexcept { Atoms o = *this; ++p; return o; }
        bool operator==(const Atoms&) const noexcept = default;
      };
      const T* s = b.as_slice().data() + first;
      // Runs hold at most 65536 boxes, with an interrupt check between them: 150000 atoms go in as
      // 65536, 65536 and 18928.
      for (size_t i = 0; i < count; i += kPoll) {
        if (i) par::check_interrupt();
        const size_t m = std::min(kPoll, count - i);
        out.insert(out.end(), Atoms{s + i}, Atoms{s + i + m});
      }
      done = true;
    }
  });
  if (done) return true;
  // The remaining types are boxed as one-element slices of r's data, which may hold references, so
  // they are not reported as inert.
  for (size_t i = first; i < first + count; ++i) {
    if (i % kPoll == kPoll - 1) par::check_interrupt();
    out.push_back(Array::make(Shape(), r.data.slice(i, i + 1)));
  }
  // With no boxes appended, the claim that all are inert holds trivially.
  return count == 0;
}

// all_inert must be true only if it holds for every box: inert lists are freed without visiting
// the boxes, so a reference held by one would never be released.
Array box_list(Vec<Array> boxes, bool all_inert, Shape shape) {
  if (!all_inert) return Array::from_vec<Array>(std::move(boxes), std::move(shape));
  return Array::make(std::move(shape), Data(Buf<Array>::inert_boxes(std::move(boxes))));
}

Array boxed_elements(const Array& a) {
  // push_boxed_elements reads the buffer by position, so the array must be dense and row-major
  // first for box i to hold atom i.
  Array r = a.densified().to_row_major();
  const size_t n = r.count();
  Vec<Array> boxes;
  reserve_for_overwrite(boxes, n);
  const bool all_inert = push_boxed_elements(r, 0, n, boxes);
  return box_list(std::move(boxes), all_inert, r.shape);
}

Array replicate_atom(const Array& atom, std::span<const Dim> shape) {
  Shape s(shape);
  const size_t n = s.count();
  Array a = atom.densified().to_row_major();
  Data out = Data::empty(a.dtype());
  visit_buf(out, [&](auto& buf) {
    using T = typename std::decay_t<decltype(buf)>::value_type;
    // The atom's element is read even when the shape has a zero and n is 0, so the atom must hold
    // one.
    Vec<T> v(n, a.data.template as_span<T>()[0]);
    buf = Buf<T>::from_vec(std::move(v));
  });
  return Array::make(std::move(s), std::move(out));
}

Result<std::pair<Array, Array>> fitted_fill(const Array& a, const FillAtom& fill, Span span) {
  const DType at = a.dtype(), ft = fill.dtype();
  const bool a_num = is_numeric(at), f_char = ft == DType::Char;
  // An empty array has no elements to disagree with the fill, so on a mismatch of kind it takes
  // the fill's type: an empty character list with an integer fill becomes an empty integer list.
  // Matching kinds go on to the usual choice of type.
  if (a.count() == 0) {
    bool both_num = a_num && !f_char;
    bool both_char = at == DType::Char && f_char;
    if (!both_num && !both_char) return std::pair{Array::make(a.shape, Data::empty(ft)), fill.array()};
  }
  auto refuse = [&] {
    return fail(ErrorKind::Type,
                "a fill of type " + std::string(fill.kind_name()) + " does not fit " + std::string(kind_word(at)) +
                    " data",
                span);
  };
  DType t;
  if (f_char) {
    if (at != DType::Char) return refuse();
    t = DType::Char;
  } else {
    if (!a_num) return refuse();
    // The first match wins, so complex and float on either side outrank the exact types. Boolean
    // data with fill 7 becomes integer, and integer data with fill 2.5 becomes float. Extended,
    // rational and integer data otherwise keep their own type, and the fill must cast to it.
    if (at == DType::Complex || ft == DType::Complex) t = DType::Complex;
    else if (at == DType::F64 || ft == DType::F64) t = DType::F64;
    else if (at == DType::Ext || at == DType::Rat) t = at;
    else if (at == DType::I64) t = DType::I64;
    else t = ft;
  }
  auto ca = a.to_row_major().cast(t);
  auto cf = fill.array().cast(t);
  // A fill with no value in the chosen type fails its cast here and is refused in the same words
  // as a wrong kind.
  if (!ca || !cf) return refuse();
  return std::pair{std::move(*ca), std::move(*cf)};
}

Result<std::vector<Array>> padded_default(std::vector<Array> arrays, Span span) {
  size_t r = 0;
  for (const Array& a : arrays) r = std::max(r, a.rank());
  // Starting from 0 lets an axis that is empty in every array stay empty. Shapes 3 and 2 2 become
  // 1 3 and 2 2, and so the common shape 2 3.
  std::vector<Dim> common(r, 0);
  for (Array& a : arrays) {
    a = a.densified().to_row_major();
    auto ps = padded_shape(a.shape, r);
    a = Array::make(Shape(std::span<const Dim>(ps.data(), ps.size())), a.data);
    for (size_t k = 0; k < r; ++k) common[k] = std::max(common[k], ps[k]);
  }
  const Shape cs(std::span<const Dim>(common.data(), common.size()));
  // Each padded array will have this many elements, so the ceiling is tested before the first is
  // built.
  RR_TRY(size_t total, limits::elements(common, span));
  for (Array& a : arrays) {
    if (a.shape == cs) continue;
    Data out = Data::empty(a.dtype());
    visit_buf(out, [&](auto& buf) {
      using T = typename std::decay_t<decltype(buf)>::value_type;
      Vec<T> v;
      v.reserve(total);
      std::span<const T> s;
      if (a.count() != 0) s = a.data.template as_span<T>().subspan(0, a.count());
      // The first loop has already brought a to the common rank, so its shape can go to place as
      // it is.
      place<T>(v, s, a.shape.to_vec(), common, Data::fill_of(a.dtype()).template as_span<T>()[0]);
      buf = Buf<T>::from_vec(std::move(v));
    });
    // Replaced only after the visit, because s views the old data while the cells are copied.
    a = Array::make(cs, std::move(out));
  }
  return arrays;
}

Result<std::vector<Array>> padded_with(std::vector<Array> arrays, const FillAtom& fill, Span span) {
  size_t r = 0;
  for (const Array& a : arrays) r = std::max(r, a.rank());
  std::vector<Dim> common(r, 0);
  for (Array& a : arrays) {
    a = a.densified().to_row_major();
    auto ps = padded_shape(a.shape, r);
    a = Array::make(Shape(std::span<const Dim>(ps.data(), ps.size())), a.data);
    for (size_t k = 0; k < r; ++k) common[k] = std::max(common[k], ps[k]);
  }
  const Shape cs(std::span<const Dim>(common.data(), common.size()));
  bool all_same = std::all_of(arrays.begin(), arrays.end(), [&](const Array& a) { return a.shape == cs; });
  // Returns before the fill is looked at: with nothing to pad, a fill of the wrong kind is no
  // error and the types stay as they were.
  if (all_same) return arrays;
  for (Array& a : arrays) {
    auto fitted = fitted_fill(a, fill, span);
    // An array that already has the common shape uses no fill, so a misfit is passed over; when
    // the fill does fit, the array still takes the fitted type, in line with the padded ones.
    if (a.shape == cs) {
      if (fitted) a = std::move(fitted->first);
      continue;
    }
    if (!fitted) return fail(std::move(fitted).error());
    // Refers into fitted, which must stay alive until the copy below is done.
    const Array& src = fitted->first;
    RR_TRY(size_t total, limits::elements(common, span));
    Data out = Data::empty(src.dtype());
    visit_buf(out, [&](auto& buf) {
      using T = typename std::decay_t<decltype(buf)>::value_type;
      Vec<T> v;
      v.reserve(total);
      std::span<const T> s;
      if (src.count() != 0) s = src.data.template as_span<T>().subspan(0, src.count());
      place<T>(v, s, src.shape.to_vec(), common, fitted->second.data.template as_span<T>()[0]);
      buf = Buf<T>::from_vec(std::move(v));
    });
    a = Array::make(cs, std::move(out));
  }
  return arrays;
}

// The places are distinct, so the winner does not depend on the order of the results. They are not
// the widening order: an empty box list beats an empty integer list, and an empty character list
// loses to it.
int empty_type_order(DType t) {
  switch (t) {
    case DType::Bool: return 0;
    case DType::Char: return 1;
    case DType::I64: return 2;
    case DType::Box: return 3;
    case DType::Ext: return 4;
    case DType::Rat: return 5;
    case DType::F64: return 6;
    case DType::Complex: return 7;
    case DType::Symbol: return 8;
  }
  return 0;
}

}  // namespace rarare::verb
