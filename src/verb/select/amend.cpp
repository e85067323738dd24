// Amendment. Paths:
//   amend: m decoded into the first atoms of the selected runs (items for an
//     unboxed m, cells of the decoded points for a boxed one), every index
//     checked and the arrangement of x chosen before anything is written;
//     then y in the common type is made writable (copied unless nothing else
//     holds its storage) and x's atoms are written run by run in selection
//     order, so the last occurrence of a repeated index wins;
//   gerund amends: the verbs applied in order, then amend or item select;
//   indexed assignment: one position list per axis, every check first, the
//     selected elements written in row-major order of the selection;
//   at: positions (from p or from the set entries of g y), all inside the
//     items of y, then amend of the items.
#include "verb/select/amend.h"

#include <algorithm>
#include <string>

#include "array/limits.h"
#include "verb/core/assemble.h"
#include "verb/core/ctx.h"
#include "verb/core/rank.h"
#include "verb/order/order.h"
#include "verb/select/select.h"

namespace rarare::verb {

namespace {

using u128 = unsigned __int128;

// How x's atoms spread over the selected runs of c atoms.
enum class Source : uint8_t { One, Cell, Each };

Result<Source> arrangement(size_t atoms, size_t c, size_t k, const char* what, Span span) {
  if (atoms == 1 && c != 1) return Source::One;
  if (atoms == c) return Source::Cell;
  if (u128(k) * c == atoms) return Source::Each;
  return fail(ErrorKind::Length, "cannot amend " + std::to_string(k) + " " + what + "(s) of " + std::to_string(c) +
                                     " element(s) each with " + std::to_string(atoms) + " element(s)",
              span);
}

// The common element type of a replacement and the array it goes into.
std::optional<DType> common_type(DType x, DType y) { return promote(x, y); }

// y's storage in type t, writable: in place when y's buffer has no other
// holder; none when y does not convert.
std::optional<Data> writable(Array& y, DType t) {
  std::optional<Data> d;
  if (y.dtype() == t) {
    d = std::move(y.data);
  } else if (auto c = y.cast(t)) {
    d = std::move(c->data);
  } else {
    return std::nullopt;
  }
  visit_buf(*d, [](auto& b) { b.to_mut(); });
  return d;
}

// Writes x's atoms (type T, same as dst) into the runs of c atoms at offs.
template <class T>
void scatter(Vec<T>& dst, std::span<const T> src, std::span<const uint64_t> offs, size_t c, Source s) {
  T* out = dst.data();
  if (c == 1) {
    switch (s) {
      case Source::One:
      case Source::Cell:
        for (uint64_t o : offs) out[o] = src[0];
        return;
      case Source::Each:
        for (size_t j = 0; j < offs.size(); ++j) out[offs[j]] = src[j];
        return;
    }
  }
  for (size_t j = 0; j < offs.size(); ++j) {
    T* run = out + offs[j];
    switch (s) {
      case Source::One: std::fill_n(run, c, src[0]); break;
      case Source::Cell: std::copy_n(src.data(), c, run); break;
      case Source::Each: std::copy_n(src.data() + j * c, c, run); break;
    }
  }
}

// The amended array: y (taken over) in the common type with x written at offs.
Result<Array> write_runs(const Array& x0, Array& y, std::span<const uint64_t> offs, size_t c, Source s, Span span) {
  auto t = common_type(x0.dtype(), y.dtype());
  if (!t) return fail(ErrorKind::Type, "the replacement and the argument hold different kinds of value", span);
  auto xc = row_major_dense(x0).cast(*t);
  Shape shape = y.shape;
  std::optional<Data> d = xc ? writable(y, *t) : std::nullopt;
  if (!d) return fail(ErrorKind::Type, "the replacement and the argument hold different kinds of value", span);
  visit_buf(*d, [&](auto& b) {
    using T = typename std::decay_t<decltype(b)>::value_type;
    if (offs.empty()) return;
    scatter<T>(b.to_mut(), xc->data.template as_span<T>(), offs, c, s);
  });
  return Array::make(std::move(shape), std::move(*d));
}

Result<Array> amend_boxed(const Array& m, const Array& x, Array& y, const NearInt& near, Span span) {
  std::span<const Array> boxes = m.elems<Array>();
  if (m.rank() > 0)
    for (const Array& b : boxes)
      if (b.dtype() == DType::Box)
        return fail(ErrorKind::Domain, "an index specification in a list of them holds integers, not boxes", span);
  std::vector<Spec> specs;
  specs.reserve(boxes.size());
  for (const Array& b : boxes) {
    RR_TRY(Spec s, index_spec(b, y.shape.span(), near, span));
    specs.push_back(std::move(s));
  }
  if (specs.empty()) return fail(ErrorKind::Domain, "an index specification is empty", span);
  const uint64_t axes = specs[0].axes;
  for (const Spec& s : specs)
    if (s.axes != axes) return fail(ErrorKind::Rank, "the index specifications reach different numbers of axes", span);
  size_t k = 0;
  for (const Spec& s : specs) k += s.count;
  size_t c = 1;
  for (size_t a = axes; a < y.rank(); ++a) c *= y.shape[a];
  RR_TRY(Source src, arrangement(x.count(), c, k, "cell", span));
  const std::vector<uint64_t> st = strides(y.shape.span());
  std::vector<uint64_t> offs;
  offs.reserve(k);
  for (const Spec& s : specs)
    for (size_t p = 0; p < s.count; ++p) {
      uint64_t off = 0;
      std::span<const int64_t> pt = s.point(p);
      for (size_t a = 0; a < axes; ++a) off += uint64_t(pt[a]) * st[a];
      offs.push_back(off);
    }
  return write_runs(x, y, offs, c, src, span);
}

Result<Array> amend_items(const Array& m, const Array& x, Array& y, const NearInt& near, Span span) {
  // Integer indices are read where they lie; others are converted first.
  std::optional<Vec<int64_t>> converted;
  std::span<const int64_t> v;
  if (m.dtype() == DType::I64) {
    v = m.elems<int64_t>();
  } else {
    converted = m.to_i64_vec_near(near);
    if (!converted) return fail(ErrorKind::Domain, "amend indices must be integers", span);
    v = *converted;
  }
  const uint64_t n = y.shape[0];
  const size_t c = y.item_size();
  std::vector<uint64_t> offs(v.size());
  for (size_t j = 0; j < v.size(); ++j) {
    const int64_t i = v[j];
    const __int128 q = i < 0 ? __int128(i) + __int128(n) : __int128(i);
    if (q < 0 || q >= __int128(n))
      return fail(ErrorKind::Domain,
                  "index " + std::to_string(i) + " is out of range: the argument has " + std::to_string(n) + " items",
                  span);
    offs[j] = uint64_t(q) * c;
  }
  RR_TRY(Source src, arrangement(x.count(), c, v.size(), "item", span));
  return write_runs(x, y, offs, c, src, span);
}

}  // namespace

Result<Array> amend_into(const Array& m0, const Array& x, Array&& y, const NearInt& near, Span span) {
  if (y.rank() == 0) return fail(ErrorKind::Rank, "cannot amend a scalar", span);
  if (y.is_sparse()) y = y.densified();
  if (y.layout != Layout::RowMajor) y = y.to_row_major();
  const Array m = row_major_dense(m0);
  if (m.dtype() == DType::Box) return amend_boxed(m, x, y, near, span);
  return amend_items(m, x, y, near, span);
}

Result<Array> amend(const Array& m, const Array& x, const Array& y, const NearInt& near, Span span) {
  Array copy = y;
  return amend_into(m, x, std::move(copy), near, span);
}

Result<Array> amend_gerund(const std::vector<VerbPtr>& verbs, const Array& x, const Array& y, Ctx& ctx, Span span) {
  if (verbs.size() != 3) return fail(Error::not_yet("a gerund amend of other than three verbs", span));
  RR_TRY(Array values, verbs[0]->dyad(x, y, ctx, span));
  RR_TRY(Array m, verbs[1]->dyad(x, y, ctx, span));
  RR_TRY(Array target, verbs[2]->dyad(x, y, ctx, span));
  return amend_into(m, values, std::move(target), ctx.cfg.count_rule(), span);
}

Result<Array> amend_gerund_monad(const std::vector<VerbPtr>& verbs, const Array& y, Ctx& ctx, Span span) {
  if (verbs.size() != 2 && verbs.size() != 3)
    return fail(ErrorKind::Length, "a gerund amend selects with two or three verbs", span);
  const size_t base = verbs.size() - 2;
  RR_TRY(Array m, verbs[base]->monad(y, ctx, span));
  RR_TRY(Array target, verbs[base + 1]->monad(y, ctx, span));
  return item_select(m, target, ctx.cfg.count_rule(), span);
}

// ---- indexed assignment

namespace {

std::string shape_words(std::span<const Dim> s) { return s.empty() ? std::string("(scalar)") : show_shape(s); }


}  // namespace

Result<Array> amend_at(Array&& target, const std::vector<std::optional<Array>>& slots, const Array& v0, int64_t origin,
                       const NearInt& near, Span span) {
  if (target.is_sparse()) target = target.densified();
  const size_t r = target.rank();
  if (slots.size() != r)
    return fail(ErrorKind::Rank, "indexed assignment needs one index per axis: " + std::to_string(slots.size()) +
                                     " slot(s) for a rank-" + std::to_string(r) + " value",
                span);
  if (target.layout != Layout::RowMajor) target = target.to_row_major();
  const Array v = row_major_dense(v0);
  std::vector<std::vector<uint64_t>> pos(r);
  std::vector<Dim> sel;
  for (size_t k = 0; k < r; ++k) {
    const uint64_t n = target.shape[k];
    if (!slots[k]) {
      pos[k].resize(n);
      for (uint64_t p = 0; p < n; ++p) pos[k][p] = p;
      sel.push_back(n);
      continue;
    }
    const Array s = row_major_dense(*slots[k]);
    auto iv = s.to_i64_vec_near(near);
    if (!iv) return fail(ErrorKind::Type, "an index must be numeric", span);
    pos[k].reserve(iv->size());
    for (int64_t e : *iv) {
      const __int128 p = __int128(e) - origin;
      if (p < 0 || p >= __int128(n))
        return fail(ErrorKind::Domain, "index " + std::to_string(e) + " is outside axis " + std::to_string(k) +
                                           ", which has " + std::to_string(n) + " element(s)",
                    span);
      pos[k].push_back(uint64_t(p));
    }
    if (s.rank() > 0) sel.push_back(iv->size());
  }
  // A value of one element goes to every selected place, as a scalar does.
  const bool fits = std::equal(sel.begin(), sel.end(), v.shape.begin(), v.shape.end());
  const bool spread = !fits && v.count() == 1;
  if (!fits && !spread)
    return fail(ErrorKind::Shape, "indexed assignment needs a scalar or a " + shape_words(sel) + " value, not a " +
                                      shape_words(v.shape.span()) + " one",
                span);
  auto t = common_type(v.dtype(), target.dtype());
  if (!t)
    return fail(ErrorKind::Type, "cannot put " + with_article(v.dtype()) + " value into " +
                                     with_article(target.dtype()) + " array",
                span);
  size_t q = 1;
  for (const auto& p : pos) q *= p.size();
  RR_CHECK(limits::count(u128(q), span));
  const std::vector<uint64_t> st = strides(target.shape.span());
  Shape shape = target.shape;
  auto vc = v.cast(*t);
  std::optional<Data> d = vc ? writable(target, *t) : std::nullopt;
  if (!d) return fail(ErrorKind::Internal, "promotion failed");
  if (q > 0) {
    visit_buf(*d, [&](auto& b) {
      using T = typename std::decay_t<decltype(b)>::value_type;
      T* out = b.to_mut().data();
      std::span<const T> src = vc->data.template as_span<T>();
      std::vector<size_t> at(r, 0);
      for (size_t u = 0; u < q; ++u) {
        uint64_t off = 0;
        for (size_t k = 0; k < r; ++k) off += pos[k][at[k]] * st[k];
        out[off] = src[spread ? 0 : u];
        for (size_t k = r; k-- > 0;) {
          if (++at[k] < pos[k].size()) break;
          at[k] = 0;
        }
      }
    });
  }
  return Array::make(std::move(shape), std::move(*d));
}

// ---- at

Result<Array> at(const Operand& left, const Operand& right, const Array& y0, Ctx& ctx, Span span) {
  const Array y = row_major_dense(y0);
  const NearInt near = ctx.cfg.count_rule();
  const uint64_t items = y.rank() == 0 ? 1 : y.shape[0];
  std::vector<int64_t> positions;
  if (right.is_func()) {
    RR_TRY(Array b0, right.func()->monad(y, ctx, span));
    const Array b = row_major_dense(b0);
    auto bv = b.to_i64_vec_near(near);
    if (!bv) return fail(ErrorKind::Domain, "@'s selection is a boolean array", span);
    if (bv->size() != items)
      return fail(ErrorKind::Length, "@'s selection has " + std::to_string(bv->size()) + " item(s) for " +
                                         std::to_string(items) + " item(s)",
                  span);
    for (size_t p = 0; p < bv->size(); ++p)
      if ((*bv)[p] != 0) positions.push_back(int64_t(p));
  } else {
    auto pv = row_major_dense(right.value()).to_i64_vec_near(near);
    if (!pv) return fail(ErrorKind::Domain, "@'s positions are integers", span);
    const int64_t origin = ctx.cfg.rules.index_origin;
    positions.reserve(pv->size());
    for (int64_t e : *pv) positions.push_back(e - origin);
  }
  // Positions never count from the end: one outside the items is refused
  // whatever the left operand.
  for (int64_t q : positions)
    if (q < 0 || uint64_t(q) >= items)
      return fail(ErrorKind::Domain,
                  "@ reaches position " + std::to_string(q) + " of " + std::to_string(items) + " item(s)", span);
  Array values;
  if (left.is_func()) {
    if (y.rank() == 0) return fail(ErrorKind::Rank, "cannot amend a scalar", span);
    RR_TRY(Array picked, select_items(y, positions, span));
    RR_TRY(values, left.func()->monad(picked, ctx, span));
  } else {
    values = left.value();
  }
  Vec<int64_t> pl(positions.begin(), positions.end());
  return amend(Array::from_i64(std::move(pl)), values, y, near, span);
}

}  // namespace rarare::verb
