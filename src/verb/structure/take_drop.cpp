// Take and drop, with overtake fills and prototypes.
//
// Paths, in the order tried: the counts read (infinite counts reach the whole
// axis) and the fill settled; a cut of the first axis alone is a view of y's
// buffer; otherwise the result is built row by row along its last axis, each
// row one block copy of y flanked by fills (whole rows of fill where an outer
// coordinate falls outside y), in parallel blocks of rows for plain types.
#include "array/limits.h"
#include "verb/core/assemble.h"
#include "verb/reduce/insert.h"
#include "verb/core/rank.h"
#include "verb/structure/structure.h"
#include "verb/structure/gather.h"

namespace rarare::verb {

namespace {

uint64_t magnitude(int64_t v) { return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// A scalar as an array of n unit axes over the same atom (still a scalar for n = 0).
Array lifted(const Array& y, size_t n) {
  if (y.rank() != 0 || n == 0) return y;
  return Array::make(Shape(std::vector<Dim>(n, 1)), y.data);
}

Error count_error(size_t n, std::string_view name, size_t r, Span span) {
  return Error(ErrorKind::Length,
               std::to_string(n) + " " + std::string(name) + " counts for a rank-" + std::to_string(r) + " argument",
               span);
}

}  // namespace

Result<Array> take(const Array& x, const Array& y0, const TakeFill& fill, bool apl, bool per_axis,
                   const NearInt& near, Span span) {
  RR_TRY(Vec<int64_t> counts, axis_counts_reaching(x, "take", near, span));
  const size_t n = counts.size();
  Array y = y0.densified().to_row_major();
  std::optional<Array> fill_arr;
  if (fill.kind == TakeFill::Kind::Atom) {
    RR_TRY(auto pair, fitted_fill(y, fill.atom, span));
    y = std::move(pair.first);
    fill_arr = std::move(pair.second);
  } else if (fill.kind == TakeFill::Kind::Prototype) {
    fill_arr = prototype_of(y0);
  }
  y = lifted(y, n);
  const size_t r = y.rank();
  if ((apl && per_axis) ? n != r : n > r) return fail(count_error(n, "take", r, span));
  std::vector<int64_t> c(r);
  std::vector<Dim> out(r);
  for (size_t j = 0; j < r; ++j) {
    const Dim d = y.shape[j];
    if (j >= n) {
      c[j] = static_cast<int64_t>(d);
    } else if (counts[j] == INT64_MIN) {
      c[j] = -static_cast<int64_t>(d);
    } else if (counts[j] == INT64_MAX) {
      c[j] = static_cast<int64_t>(d);
    } else {
      c[j] = counts[j];
    }
    out[j] = magnitude(c[j]);
  }
  Array result;
  bool cut_first = n >= 1 && r >= 1 && out[0] <= y.shape[0];
  for (size_t j = 1; cut_first && j < r; ++j) cut_first = out[j] == y.shape[j];
  if (cut_first) {
    const size_t m = out[0], s = c[0] < 0 ? y.shape[0] - m : 0;
    result = section(y, s, s + m);
  } else {
    RR_TRY(size_t total, limits::elements(out, span));
    if (r == 0) {
      result = Array::make(Shape(), y.data.slice(0, 1));
    } else {
      Data one = gap_element(y.dtype(), fill_arr ? &*fill_arr : nullptr);
      std::vector<Dim> d = y.shape.to_vec();
      Data data = visit_buf(y.data, [&](const auto& b) -> Data {
        using T = typename std::decay_t<decltype(b)>::value_type;
        const T f = one.template as_span<T>()[0];
        if (total == 0) return Data(Buf<T>());
        std::vector<int64_t> shift(r);
        for (size_t j = 0; j < r; ++j) shift[j] = c[j] < 0 ? static_cast<int64_t>(d[j]) + c[j] : 0;
        return copy::data_of(copy::windowed<T>(b.as_slice(), out, shift, d, f));
      });
      result = Array::make(Shape(std::span<const Dim>(out)), std::move(data));
    }
  }
  if (fill.kind == TakeFill::Kind::Prototype && result.count() == 0 && result.dtype() == DType::Box)
    if (auto p = prototype_of(y0)) result = Array::with_proto(std::move(result), std::move(*p));
  return result;
}

Result<Array> drop_(const Array& x, const Array& y0, bool apl, bool per_axis, const NearInt& near, Span span) {
  RR_TRY(Vec<int64_t> counts, axis_counts_reaching(x, "drop", near, span));
  const size_t n = counts.size();
  const Array y = lifted(y0.densified().to_row_major(), n);
  const size_t r = y.rank();
  if ((apl && per_axis) ? n != r : n > r) return fail(count_error(n, "drop", r, span));
  Array result;
  bool first_only = n >= 1 && r >= 1;
  for (size_t j = 1; first_only && j < n; ++j) first_only = counts[j] == 0;
  if (n == 0) {
    result = Array::make(y.shape, y.data);
  } else if (first_only) {
    const uint64_t d = y.shape[0], m = std::min<uint64_t>(d, magnitude(counts[0]));
    const size_t s = counts[0] >= 0 ? m : 0;
    result = section(y, s, s + d - m);
  } else {
    std::vector<Dim> lens(r);
    std::vector<int64_t> steps(r);
    const std::vector<uint64_t> st = strides(y.shape);
    int64_t base = 0;
    bool empty = false;
    for (size_t j = 0; j < r; ++j) {
      const uint64_t d = y.shape[j];
      const uint64_t m = j < n ? std::min<uint64_t>(d, magnitude(counts[j])) : 0;
      lens[j] = d - m;
      steps[j] = static_cast<int64_t>(st[j]);
      if (j < n && counts[j] > 0) base += static_cast<int64_t>(m * st[j]);
      empty |= lens[j] == 0;
    }
    Shape s{std::span<const Dim>(lens)};
    result = empty ? Array::make(std::move(s), Data::empty(y.dtype()))
                   : Array::make(std::move(s), copy::gather_data(y.data, lens, steps, base));
  }
  if (apl && result.count() == 0 && result.dtype() == DType::Box)
    if (auto p = prototype_of(y0)) result = Array::with_proto(std::move(result), std::move(*p));
  return result;
}

}  // namespace rarare::verb
