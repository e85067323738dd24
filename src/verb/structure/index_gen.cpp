// The index generators: J's i. (odometer over signed lengths) and APL's ⍳ (a list, or boxed index vectors).
#include <cstdlib>

#include "array/limits.h"
#include "verb/structure/structure.h"
#include "verb/structure/gather.h"

namespace rarare::verb {

namespace {

// Lengths up to this are built on the calling thread with no odometer.
constexpr int64_t kShortIota = 4096;

// Unsigned subtraction keeps the smallest int64 exact: it gives 2^63, where negating v would
// overflow.
Dim magnitude(int64_t v) { return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

}  // namespace

// The magnitudes of the lengths form the shape, and a negative length reverses the numbering along
// its axis: 2 _3 gives the rows 2 1 0 and 5 4 3.
Result<Array> iota_j(const Array& y, const NearInt& near, Span span) {
  if (y.rank() >= 2) return fail(ErrorKind::Rank, "index generator needs a scalar or vector argument", span);
  // A short list from an integer atom is written at once.
  if (y.rank() == 0 && y.dtype() == DType::I64 && !y.is_sparse()) {
    const int64_t v = y.data.as_span<int64_t>()[0];
    // The range is tested on the signed value, so n is at most kShortIota and needs no limit
    // check.
    if (v >= -kShortIota && v <= kShortIota) {
      const size_t n = static_cast<size_t>(magnitude(v));
      Vec<int64_t> out = make_vec_for_overwrite<int64_t>(n);
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<int64_t>(v < 0 ? n - 1 - i : i);
      return Array::from_i64(std::move(out));
    }
  }
  auto lens = y.to_i64_vec_near(near);
  if (!lens) return fail(ErrorKind::Domain, "index generator needs integer lengths", span);
  std::vector<Dim> shape;
  shape.reserve(lens->size());
  for (int64_t v : *lens) shape.push_back(magnitude(v));
  RR_TRY(size_t n, limits::elements(shape, span));
  // Element at counters c is Σ stride_j × d_j, d_j = c_j, or |n_j| − 1 − c_j
  // for a negative length: a base and a signed step per axis.
  const size_t r = shape.size();
  std::vector<int64_t> step(r);
  int64_t base = 0;
  int64_t stride = 1;
  // With no elements the other axes' product may pass 2^63: nothing is indexed then.
  for (size_t k = r; n > 0 && k-- > 0;) {
    // For lengths 2 _3 the last axis gets step -1 and raises base to 2, then stride becomes 3 and
    // the first axis gets step 3. The element at (1, 0) is therefore 2 + 3 = 5.
    const bool neg = (*lens)[k] < 0;
    step[k] = neg ? -stride : stride;
    if (neg && shape[k] > 0) base += stride * static_cast<int64_t>(shape[k] - 1);
    stride *= static_cast<int64_t>(shape[k] == 0 ? 1 : shape[k]);
  }
  Vec<int64_t> out;
  if (r == 0) {
    // An empty list of lengths names no axes, so the result is the scalar 0.
    out.push_back(0);
  } else {
    const Dim inner = shape[r - 1];
    const int64_t s = step[r - 1];
    std::vector<Dim> outer_len(shape.begin(), shape.end() - 1);
    std::vector<int64_t> outer_step(step.begin(), step.end() - 1);
    out = copy::build<int64_t>(n, [&](size_t first, std::span<int64_t> chunk) {
      // This also guards the divisions below, since `inner` can be 0 when there are no elements.
      if (chunk.empty()) return;
      copy::Odometer od(outer_len, outer_step);
      // A chunk may begin in the middle of a row. The odometer finds the row and j the column,
      // which applies to the first row only and is reset after it.
      od.seek(first / inner);
      size_t j = first % inner, o = 0;
      while (o < chunk.size()) {
        // The value is worked out afresh for each row and stepped by s within it, so chunks do not
        // depend on one another.
        int64_t v = base + od.off + static_cast<int64_t>(j) * s;
        const size_t m = std::min<size_t>(inner - j, chunk.size() - o);
        for (size_t q = 0; q < m; ++q, v += s) chunk[o + q] = v;
        o += m;
        j = 0;
        od.next();
      }
    });
  }
  Data d = copy::data_of(std::move(out));
  // An extended argument gives an extended result, so the integers are converted once they are all
  // made.
  if (y.dtype() == DType::Ext) {
    auto e = d.cast(DType::Ext);
    if (!e) return fail(ErrorKind::Internal, "integers have no extended form");
    d = std::move(*e);
  }
  return Array::make(Shape(std::span<const Dim>(shape)), std::move(d));
}

// At most one length gives a plain list of numbers counted from the origin; two or more give an
// array of that shape whose boxes hold the index vectors.
Result<Array> iota_apl(const Array& y, int64_t origin, const NearInt& near, Span span) {
  if (y.rank() >= 2)
    return fail(ErrorKind::Rank, "the index generator takes a shape, which is a scalar or a vector", span);
  auto lens = y.to_i64_vec_near(near);
  if (!lens) return fail(ErrorKind::Domain, "index generator needs an integer argument", span);
  for (int64_t v : *lens)
    if (v < 0) return fail(ErrorKind::Domain, "index generator needs nonnegative lengths", span);
  // Adding the origin in unsigned arithmetic avoids signed overflow when it is extreme.
  const uint64_t o = static_cast<uint64_t>(origin);
  if (lens->size() <= 1) {
    // An empty argument is treated as length 0 and gives an empty list.
    const uint64_t n = lens->empty() ? 0 : static_cast<uint64_t>((*lens)[0]);
    RR_CHECK(limits::count(n, span));
    Vec<int64_t> out = copy::build<int64_t>(n, [&](size_t first, std::span<int64_t> chunk) {
      for (size_t q = 0; q < chunk.size(); ++q) chunk[q] = static_cast<int64_t>(o + first + q);
    });
    return Array::from_i64(std::move(out));
  }
  std::vector<Dim> shape(lens->begin(), lens->end());
  RR_TRY(size_t n, limits::elements(shape, span));
  const size_t r = shape.size();
  Vec<Array> boxes;
  boxes.reserve(n);
  std::vector<Dim> idx(r, 0);
  // Boxes are made in row-major order: lengths 2 2 with origin 1 give 1 1, 1 2, 2 1 and 2 2. If a
  // length is 0, n is 0 and the loop does not run.
  for (size_t p = 0; p < n; ++p) {
    Vec<int64_t> v(r);
    for (size_t k = 0; k < r; ++k) v[k] = static_cast<int64_t>(o + idx[k]);
    boxes.push_back(Array::from_i64(std::move(v)));
    for (size_t k = r; k-- > 0;) {
      // The last counter moves first; one that reaches its length returns to 0 and carries to the
      // axis on its left.
      if (++idx[k] < shape[k]) break;
      idx[k] = 0;
    }
  }
  return Array::from_vec<Array>(std::move(boxes), Shape(std::span<const Dim>(shape)));
}

}  // namespace rarare::verb
