// Reshape and the readers of lengths left arguments.
//
// Paths of reshape, in the order tried: an infinite length resolved first;
// the lengths read and checked against the element ceiling; fills when y has
// nothing to reuse, or too little with an explicit fill; a view of y's
// leading atoms when y holds enough; else y's atoms reused cyclically,
// copied in whole runs (in parallel for plain types, into an output not
// cleared first; a short cycle is written once a chunk and copied on).
#include <cmath>

#include "array/limits.h"
#include "verb/core/assemble.h"
#include "verb/structure/structure.h"
#include "verb/structure/gather.h"

namespace rarare::verb {

namespace {

constexpr double kReach = 9.3e18;

// n atoms written whole by kernel(first, chunk): plain types into an output
// not cleared first, others as copy::build makes them.
template <class T, class K>
Vec<T> build_whole(size_t n, K&& kernel) {
  if constexpr (copy::plain<T>) return par::fill_overwrite<T>(n, std::forward<K>(kernel)).first;
  else return copy::build<T>(n, std::forward<K>(kernel));
}

// n atoms: the first `have` of src, then copies of the one element of `one`.
Data fill_after(const Data& src, size_t have, const Data& one, size_t n) {
  Data out = Data::empty(src.dtype());
  visit_buf(out, [&](auto& b) {
    using T = typename std::decay_t<decltype(b)>::value_type;
    std::span<const T> s = src.template as_span<T>();
    const T x = one.template as_span<T>()[0];
    b = Buf<T>::from_vec(build_whole<T>(n, [&](size_t first, std::span<T> chunk) {
      for (size_t q = 0; q < chunk.size(); ++q) {
        const size_t i = first + q;
        chunk[q] = i < have ? s[i] : x;
      }
    }));
  });
  return out;
}

// Atoms of a cycle of m plain ones repeated through a chunk whose first m
// atoms hold the cycle in its place: the written part is copied on, in
// steps that stay a whole number of cycles and, past a few thousand atoms,
// read from a stretch small enough to stay in cache.
template <class T>
void repeat_cycle(std::span<T> chunk, size_t m) {
  const size_t n = chunk.size();
  const size_t stretch = std::max<size_t>(1, (size_t{16384} / sizeof(T)) / m) * m;
  size_t done = m;
  while (done < n && done < stretch) {  // doubling
    const size_t k = std::min({done, stretch - done, n - done});
    copy::copy_n(chunk.data(), k, chunk.data() + done);
    done += k;
  }
  const size_t step = std::min(done, stretch);
  while (done < n) {
    const size_t k = std::min(step, n - done);
    copy::copy_n(chunk.data(), k, chunk.data() + done);
    done += k;
  }
}

// n atoms of src reused cyclically (src holds at least one).
Data cyclic(const Data& src, size_t n) {
  Data out = Data::empty(src.dtype());
  visit_buf(out, [&](auto& b) {
    using T = typename std::decay_t<decltype(b)>::value_type;
    std::span<const T> s = src.template as_span<T>();
    const size_t m = s.size();
    b = Buf<T>::from_vec(build_whole<T>(n, [&](size_t first, std::span<T> chunk) {
      const size_t j0 = first % m;
      if constexpr (copy::plain<T>) {
        if (m == 1) {
          std::fill(chunk.begin(), chunk.end(), s[0]);
          return;
        }
        if (m <= chunk.size() / 2) {
          // one cycle from j0, then copies of it
          copy::copy_n(s.data() + j0, m - j0, chunk.data());
          copy::copy_n(s.data(), j0, chunk.data() + (m - j0));
          repeat_cycle(chunk, m);
          return;
        }
      }
      size_t o = 0, j = j0;
      while (o < chunk.size()) {
        const size_t k = std::min(m - j, chunk.size() - o);
        copy::copy_n(s.data() + j, k, chunk.data() + o);
        o += k;
        j = 0;
      }
    }));
  });
  return out;
}

Data repeated(const Data& one, size_t n) {
  Data out = Data::empty(one.dtype());
  visit_buf(out, [&](auto& b) {
    using T = typename std::decay_t<decltype(b)>::value_type;
    const T& x = one.template as_span<T>()[0];
    b = Buf<T>::from_vec(build_whole<T>(n, [&](size_t, std::span<T> chunk) { std::fill(chunk.begin(), chunk.end(), x); }));
  });
  return out;
}

// The memory check for n atoms of the type of d.
Result<void> room_for(const Data& d, size_t n, Span span) {
  size_t elem = 0;
  visit_buf(d, [&](const auto& b) { elem = sizeof(typename std::decay_t<decltype(b)>::value_type); });
  return limits::check_memory(n, elem, span);
}

}  // namespace

Result<Vec<int64_t>> axis_counts(const Array& x, std::string_view name, const NearInt& near, Span span) {
  if (x.rank() >= 2)
    return fail(ErrorKind::Rank, std::string(name) + " needs a scalar or vector left argument", span);
  if (x.rank() == 1 && x.shape[0] == 0) return Vec<int64_t>{};
  auto v = x.to_i64_vec_near(near);
  if (!v) return fail(ErrorKind::Domain, std::string(name) + " needs integer lengths", span);
  return std::move(*v);
}

Result<Vec<int64_t>> axis_counts_reaching(const Array& x, std::string_view name, const NearInt& near, Span span) {
  auto counts = axis_counts(x, name, near, span);
  if (counts) return counts;
  if (x.rank() > 1) return counts;
  auto f = x.to_f64_vec();
  if (!f) return counts;
  const bool exact = x.dtype() == DType::Ext || x.dtype() == DType::Rat;
  bool reaching = false;
  for (double v : *f) reaching |= std::isinf(v) || (exact && std::fabs(v) >= kReach);
  if (!reaching) return counts;
  Vec<int64_t> out;
  out.reserve(f->size());
  for (double v : *f) {
    if (v >= kReach) {
      out.push_back(INT64_MAX);
    } else if (v <= -kReach) {
      out.push_back(INT64_MIN);
    } else if (auto n = near.round(v)) {
      out.push_back(*n);
    } else {
      return fail(ErrorKind::Domain, std::string(name) + " needs integer lengths", span);
    }
  }
  return out;
}

Result<std::optional<Array>> infinite_length(const Array& x, const Array& y, bool by_items, Span span) {
  auto f = x.to_f64_vec();
  if (!f) return std::optional<Array>{};
  size_t at = f->size();
  for (size_t i = 0; i < f->size(); ++i)
    if (std::isinf((*f)[i])) {
      at = i;
      break;
    }
  if (at == f->size()) return std::optional<Array>{};
  bool bad = (*f)[at] < 0;
  for (size_t i = at + 1; i < f->size(); ++i) bad |= std::isinf((*f)[i]);
  if (bad) return fail(ErrorKind::Domain, "a reshape takes one infinite length, and only the positive one", span);
  const uint64_t n = by_items ? (y.rank() == 0 ? 1 : y.shape[0]) : y.count();
  uint64_t p = 1;
  for (size_t i = 0; i < f->size(); ++i) {
    if (i == at) continue;
    const double v = (*f)[i];
    if (!(v >= 0) || v != std::trunc(v)) return fail(ErrorKind::Domain, "reshape needs integer lengths", span);
    const uint64_t d = v >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(v);
    if (__builtin_mul_overflow(p, d, &p)) p = UINT64_MAX;
  }
  if (p == 0 || n % p != 0)
    return fail(ErrorKind::Domain,
                "an infinite reshape length needs the other " + std::to_string(p) + " to divide " + std::to_string(n),
                span);
  Vec<int64_t> out;
  for (size_t i = 0; i < f->size(); ++i)
    out.push_back(i == at ? static_cast<int64_t>(n / p)
                          : (*f)[i] >= 9223372036854775807.0 ? INT64_MAX : static_cast<int64_t>((*f)[i]));
  return std::optional<Array>(Array::from_i64(std::move(out)));
}

Result<Array> reshape(const Array& x0, const Array& y0, bool by_items, bool apl, const std::optional<FillAtom>& fill,
                      const NearInt& near, Span span) {
  RR_TRY(std::optional<Array> resolved, infinite_length(x0, y0, by_items, span));
  if (x0.rank() >= 2) return fail(ErrorKind::Rank, "reshape needs a scalar or vector left argument", span);
  RR_TRY(Vec<int64_t> lens, axis_counts(resolved ? *resolved : x0, "reshape", near, span));
  for (int64_t v : lens)
    if (v < 0) return fail(ErrorKind::Domain, "reshape lengths must be nonnegative", span);
  Array y = y0.densified().to_row_major();
  std::vector<Dim> shape(lens.begin(), lens.end());
  uint64_t w = y.count(), v = 1;
  if (by_items) {
    w = y.rank() == 0 ? 1 : y.shape[0];
    v = y.rank() <= 1 ? 1 : y.item_size();
    if (y.rank() >= 1) shape.insert(shape.end(), y.shape.begin() + 1, y.shape.end());
  }
  RR_TRY(size_t count, limits::elements(shape, span));
  Shape out_shape{std::span<const Dim>(shape)};
  const uint64_t have = w * v;  // at most y's atom count
  std::optional<Array> fitted;
  if (fill && count > 0 && have < count) {
    RR_TRY(auto pair, fitted_fill(y, *fill, span));
    y = std::move(pair.first);
    fitted = std::move(pair.second);
  }
  // What is built here is held against the memory left; a view takes none.
  if (have < count) RR_CHECK(room_for(y.data, count, span));
  if (w == 0 && count > 0) {
    if (!fitted && by_items) return fail(ErrorKind::Length, "reshape of an empty array", span);
    if (fitted) return Array::make(std::move(out_shape), repeated(fitted->data, count));
    std::optional<Array> proto = apl ? prototype_of(y) : std::nullopt;
    return Array::make(std::move(out_shape), repeated(gap_element(y.dtype(), proto ? &*proto : nullptr), count));
  }
  if (fitted) return Array::make(std::move(out_shape), fill_after(y.data, have, fitted->data, count));
  Array r;
  if (have >= count) {
    r = Array::make(std::move(out_shape), y.data.slice(0, count));
  } else {
    r = Array::make(std::move(out_shape), cyclic(y.data.slice(0, have), count));
  }
  return keep_proto(std::move(r), y0, apl);
}

Array reshaped(const Array& y, std::span<const Dim> lengths) {
  Array r = y.densified().to_row_major();
  return Array::make(Shape(lengths), r.data);
}

}  // namespace rarare::verb
