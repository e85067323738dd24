// Expand, x \ y: the items of y spread along the first axis, fill items in
// the gaps; x a mask of 0s and 1s, or (under the counts setting) counts of
// copies and of fills. The expanded shape is held to the ceiling first.
#include <string>

#include "array/limits.h"
#include "verb/core/fills.h"
#include "verb/core/keys.h"
#include "verb/select/select.h"

namespace rarare::verb {

Result<Array> expand(const Array& x0, const Array& y0, bool apl, bool counts, const NearInt& near, Span span) {
  const char* mask_msg = "an expansion mask holds 0s and 1s";
  auto xv = x0.densified().to_row_major().to_i64_vec_near(near);
  if (!xv) return fail(ErrorKind::Domain, counts ? "an expansion count list holds integers" : mask_msg, span);
  if (!counts)
    for (int64_t e : *xv)
      if (e != 0 && e != 1) return fail(ErrorKind::Domain, mask_msg, span);
  const Array y = as_list(y0.densified().to_row_major());
  const uint64_t n = y.shape[0];
  uint64_t c = 0;
  for (int64_t e : *xv) c += e > 0;
  if (n != 1 && c != n)
    return fail(ErrorKind::Length,
                "an expansion mask taking " + std::to_string(c) + " item(s) over " + std::to_string(n), span);
  unsigned __int128 len = 0;
  for (int64_t e : *xv) len += e == 0 ? 1 : e < 0 ? -static_cast<unsigned __int128>(e) : static_cast<unsigned __int128>(e);
  std::vector<Dim> shape(y.shape.begin(), y.shape.end());
  const uint64_t w = y.item_size();
  // The expanded length alone can pass the ceiling; so can its product with the item.
  RR_CHECK(limits::count(len * (w == 0 ? 1 : w), span));
  shape[0] = Dim(len);
  RR_TRY(size_t total, limits::elements(shape, span));
  (void)total;
  std::optional<Array> fill;
  if (apl) fill = prototype_of(y);
  Data out = Data::empty(y.dtype());
  uint64_t k = 0;
  for (int64_t e : *xv) {
    if (e > 0) {
      for (int64_t r = 0; r < e; ++r)
        for (uint64_t a = 0; a < w; ++a) out.push_from(y.data, k * w + a);
      if (n != 1) ++k;
    } else {
      const uint64_t gaps = e == 0 ? 1 : uint64_t(-(e + 1)) + 1;
      for (uint64_t g = 0; g < gaps; ++g)
        for (uint64_t a = 0; a < w; ++a) push_gap(out, fill);
    }
  }
  Array r = Array::make(Shape(std::span<const Dim>(shape)), std::move(out));
  if (apl && r.count() == 0 && r.dtype() == DType::Box)
    if (auto p = prototype_of(y)) return Array::with_proto(std::move(r), *p);
  return r;
}

}  // namespace rarare::verb
