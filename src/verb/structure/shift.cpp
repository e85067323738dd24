// Shift with fill (J |.!.f): the elements moved along the leading axes, vacated positions filled.
//
// The no-op shift returns y itself; a scalar y picks y or the fill; otherwise
// y and the fill are brought to one type and each result row along the last
// axis is one block copy of y between fills (in parallel for plain types).
#include "verb/structure/structure.h"
#include "verb/structure/gather.h"

namespace rarare::verb {

namespace {

Unexpected kind_error(Span span) { return fail(ErrorKind::Type, "the fill and the argument differ in kind", span); }

// The common type of y and the fill: boxes, characters and symbols with
// their own kind, numbers with numbers (the wider).
std::optional<DType> common(DType y, DType f) {
  if (is_numeric(y) && is_numeric(f)) return promote(y, f);
  if (y == f && (y == DType::Box || y == DType::Char || y == DType::Symbol)) return y;
  return std::nullopt;
}

// An amount clamped so that adding a position never overflows; beyond ±d it
// fills the whole axis in any case.
int64_t clamped(int64_t c, Dim d) {
  const int64_t lim = static_cast<int64_t>(d) + 1;
  return std::clamp<int64_t>(c, -lim, lim);
}

}  // namespace

Result<Array> shift_fill(const Array& x, const Array& y0, const Array& fill0, const NearInt& near, Span span) {
  RR_TRY(Vec<int64_t> amounts, axis_counts(x, "shift", near, span));
  const size_t n = amounts.size(), r = y0.rank();
  const bool none = std::all_of(amounts.begin(), amounts.end(), [](int64_t a) { return a == 0; });
  if (n <= std::max<size_t>(r, 1) && none) return y0;
  const Array fill = fill0.densified().to_row_major();
  if (r == 0) {
    if (fill.count() != 1) return fail(ErrorKind::Length, "a fill is one atom", span);
    auto t = common(y0.dtype(), fill.dtype());
    if (!t) return kind_error(span);
    const Array& src = amounts[0] == 0 ? y0 : fill;
    auto c = src.densified().data.slice(0, 1).cast(*t);
    if (!c) return kind_error(span);
    if (n == 1) return Array::make(Shape(), std::move(*c));
    return Array::make(Shape(std::vector<Dim>(n, 1)), std::move(*c));
  }
  if (n > r)
    return fail(ErrorKind::Length,
                "shift has " + std::to_string(n) + " amounts for an argument of rank " + std::to_string(r), span);
  if (fill.count() != 1) return fail(ErrorKind::Length, "a fill is one atom", span);
  if (y0.count() == 0) return Array::make(y0.shape, Data::empty(y0.dtype()));
  auto t = common(y0.dtype(), fill.dtype());
  if (!t) return kind_error(span);
  const Array y = y0.densified().to_row_major();
  auto yd = y.data.cast(*t);
  auto fd = fill.data.cast(*t);
  if (!yd || !fd) return kind_error(span);
  std::vector<Dim> d = y.shape.to_vec();
  std::vector<int64_t> shift(r, 0);
  for (size_t j = 0; j < n; ++j) shift[j] = clamped(amounts[j], d[j]);
  Data out = visit_buf(*yd, [&](const auto& b) -> Data {
    using T = typename std::decay_t<decltype(b)>::value_type;
    const T f = fd->template as_span<T>()[0];
    return copy::data_of(copy::windowed<T>(b.as_slice(), d, shift, d, f));
  });
  return Array::make(y.shape, std::move(out));
}

}  // namespace rarare::verb
