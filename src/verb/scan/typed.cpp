// Typed scans of Add, Sub, Mul, Min and Max through the flat scan kernels
// (flat.h): the processor level's build for items of 16 elements or more,
// the portable build otherwise.
//
//   Bool, I64  exact I64 scans with a sticky overflow mark; on overflow the
//              whole scan is redone by the float scan of the same source
//   F64        the float scan; Add, Sub and Mul give up on a NaN, Min and Max
//              pass over it
//   Complex    Add, Sub, Mul; a NaN part made by any step gives up
//   others     not handled (Ext, Rat, characters, symbols, boxes; DivJ and up)
//
// A Bool, I64, F64 or Complex list held in unjoined chunks is scanned where its chunks
// lie, by the list kernels' chain entry once a chunk, the running value
// carried from one chunk to the next.
#include "verb/scan/typed.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "par/interrupt.h"
#include "par/par.h"
#include "par/simd.h"
#include "verb/core/rank.h"
#include "verb/scan/flat.h"

namespace rarare::verb {

namespace {

constexpr simd::Entries<decltype(&portable::scan_flat_f64)> kF64 = RR_LEVEL_ENTRIES(rarare::verb, scan_flat_f64);
constexpr simd::Entries<decltype(&portable::scan_flat_f64_from_i64)> kF64FromI64 =
    RR_LEVEL_ENTRIES(rarare::verb, scan_flat_f64_from_i64);
constexpr simd::Entries<decltype(&portable::scan_flat_f64_from_bool)> kF64FromBool =
    RR_LEVEL_ENTRIES(rarare::verb, scan_flat_f64_from_bool);
constexpr simd::Entries<decltype(&portable::scan_flat_i64)> kI64 = RR_LEVEL_ENTRIES(rarare::verb, scan_flat_i64);
constexpr simd::Entries<decltype(&portable::scan_flat_i64_from_bool)> kI64FromBool =
    RR_LEVEL_ENTRIES(rarare::verb, scan_flat_i64_from_bool);
constexpr simd::Entries<decltype(&portable::scan_flat_cx)> kCx = RR_LEVEL_ENTRIES(rarare::verb, scan_flat_cx);
constexpr simd::Entries<decltype(&portable::scan_chain_f64)> kChainF64 = RR_LEVEL_ENTRIES(rarare::verb, scan_chain_f64);
constexpr simd::Entries<decltype(&portable::scan_chain_f64_from_i64)> kChainF64FromI64 =
    RR_LEVEL_ENTRIES(rarare::verb, scan_chain_f64_from_i64);
constexpr simd::Entries<decltype(&portable::scan_chain_f64_from_bool)> kChainF64FromBool =
    RR_LEVEL_ENTRIES(rarare::verb, scan_chain_f64_from_bool);
constexpr simd::Entries<decltype(&portable::scan_chain_i64)> kChainI64 = RR_LEVEL_ENTRIES(rarare::verb, scan_chain_i64);
constexpr simd::Entries<decltype(&portable::scan_chain_i64_from_bool)> kChainI64FromBool =
    RR_LEVEL_ENTRIES(rarare::verb, scan_chain_i64_from_bool);
constexpr simd::Entries<decltype(&portable::scan_chain_cx)> kChainCx = RR_LEVEL_ENTRIES(rarare::verb, scan_chain_cx);

std::optional<ScanOp> scan_op(ScalarDyad op, bool suffix) {
  switch (op) {
    case ScalarDyad::Add: return ScanOp::Add;
    case ScalarDyad::Sub: return suffix ? ScanOp::Sub : ScanOp::AltSub;
    case ScalarDyad::Mul: return ScanOp::Mul;
    case ScalarDyad::Min: return ScanOp::Min;
    case ScalarDyad::Max: return ScanOp::Max;
    default: return std::nullopt;
  }
}

// The build of the level that scans items of `count` elements.
template <class Fn, class... A>
ScanStatus run_level(const simd::Entries<Fn>& builds, uint64_t count, A... args) {
  if (scan_level(count) == 0) return builds[0](args...);
  return simd::dispatch<simd::Family::ScanFlat>(builds, args...);
}

// One scan into out (n * count elements) with row (count elements) as its
// running row, by the kernel of the source and result types.
struct Into {
  uint64_t n, count;
  bool suffix;
  ScanOp op;
  uint8_t s() const { return suffix ? 1 : 0; }
  ScanStatus operator()(std::span<const double> x, double* out, double* row) const {
    return run_level(kF64, count, x.data(), x.size(), n, count, s(), op, out, row);
  }
  ScanStatus operator()(std::span<const int64_t> x, double* out, double* row) const {
    return run_level(kF64FromI64, count, x.data(), x.size(), n, count, s(), op, out, row);
  }
  ScanStatus operator()(std::span<const uint8_t> x, double* out, double* row) const {
    return run_level(kF64FromBool, count, x.data(), x.size(), n, count, s(), op, out, row);
  }
  ScanStatus operator()(std::span<const int64_t> x, int64_t* out, int64_t* row) const {
    return run_level(kI64, count, x.data(), x.size(), n, count, s(), op, out, row);
  }
  ScanStatus operator()(std::span<const uint8_t> x, int64_t* out, int64_t* row) const {
    return run_level(kI64FromBool, count, x.data(), x.size(), n, count, s(), op, out, row);
  }
  // Every complex step is tested for NaN parts.
  ScanStatus operator()(std::span<const Complex> x, Complex* out, Complex* row) const {
    return run_level(kCx, count, x.data(), x.size(), n, count, s(), uint8_t{1}, op, out, row);
  }
};

// An output the kernels write whole.
template <class T>
Vec<T> output(size_t n) {
  return make_vec_for_overwrite<T>(n);
}

bool fits(size_t len, uint64_t n, uint64_t count) { return n != 0 && (count == 0 || n <= len / count); }

Error bounds_error(size_t len, uint64_t n, uint64_t count) {
  return Error(ErrorKind::Internal, "a scan of " + std::to_string(n) + " items of " + std::to_string(count) +
                                        " elements over " + std::to_string(len) + " elements");
}

// The scan of x into a new vector of T; none when the kernel's test fired.
template <class T, class S>
Result<std::optional<Vec<T>>> scan_new(std::span<const S> x, const Into& into) {
  if (!fits(x.size(), into.n, into.count)) return fail(bounds_error(x.size(), into.n, into.count));
  Vec<T> out = output<T>(into.n * into.count);
  Vec<T> row = output<T>(into.count);
  switch (into(x, out.data(), row.data())) {
    case ScanStatus::Done: return std::optional<Vec<T>>(std::move(out));
    case ScanStatus::Failed: return std::optional<Vec<T>>();
    case ScanStatus::Bounds: break;
  }
  return fail(bounds_error(x.size(), into.n, into.count));
}

template <class T>
Result<std::optional<Data>> as_data(Result<std::optional<Vec<T>>> r) {
  if (!r) return fail(std::move(r).error());
  if (!*r) return std::optional<Data>();
  return std::optional<Data>(Data::from_vec(std::move(**r)));
}

// Integer and Boolean sources: exact, or all floats after an overflow.
template <class S>
Result<std::optional<Data>> scan_exact(std::span<const S> x, const Into& into) {
  RR_TRY(auto exact, scan_new<int64_t>(x, into));
  if (exact) return std::optional<Data>(Data::from_vec(std::move(*exact)));
  return as_data(scan_new<double>(x, into));
}

// The chain entry of a source and result type, at the processor's level.
struct Chain {
  uint8_t suffix;
  ScanOp op;
  template <class Fn, class S, class T>
  int64_t run(const simd::Entries<Fn>& builds, std::span<const S> x, const T* carry, bool odd, T* out) const {
    return simd::dispatch<simd::Family::ScanFlat>(builds, x.data(), x.size(), suffix, op, carry, uint8_t(odd), out);
  }
  int64_t operator()(std::span<const double> x, const double* c, bool odd, double* out) const {
    return run(kChainF64, x, c, odd, out);
  }
  int64_t operator()(std::span<const int64_t> x, const double* c, bool odd, double* out) const {
    return run(kChainF64FromI64, x, c, odd, out);
  }
  int64_t operator()(std::span<const uint8_t> x, const double* c, bool odd, double* out) const {
    return run(kChainF64FromBool, x, c, odd, out);
  }
  int64_t operator()(std::span<const int64_t> x, const int64_t* c, bool odd, int64_t* out) const {
    return run(kChainI64, x, c, odd, out);
  }
  int64_t operator()(std::span<const uint8_t> x, const int64_t* c, bool odd, int64_t* out) const {
    return run(kChainI64FromBool, x, c, odd, out);
  }
  int64_t operator()(std::span<const Complex> x, const Complex* c, bool odd, Complex* out) const {
    return run(kChainCx, x, c, odd, out);
  }
};

// A list held in chunks, scanned where its chunks lie: the list kernels'
// chain over each piece in scan order, the running value carried from one
// to the next. False when the kernel's test would fire on the whole list (an
// integer overflow, a float Add, Sub, Mul or AltSub ending on a NaN after a
// step, a complex Add, Sub or AltSub ending on a NaN part after a step, a
// complex product that made a NaN part); AltSub runs as a prefix scan.
template <class T, class S>
bool scan_pieces_into(std::span<const std::span<const S>> parts, size_t n, bool suffix, ScanOp op, T* out) {
  if (op == ScanOp::AltSub) suffix = false;
  const Chain chain{uint8_t(suffix), op};
  int64_t mark = 0;
  const T* carry = nullptr;
  if (!suffix) {
    size_t i = 0;
    for (const auto& p : parts) {
      if (p.empty()) continue;
      mark |= chain(p, carry, i % 2 == 1, out + i);
      i += p.size();
      carry = out + i - 1;
    }
  } else {
    size_t i = n;
    for (size_t k = parts.size(); k-- > 0;) {
      if (parts[k].empty()) continue;
      i -= parts[k].size();
      mark |= chain(parts[k], carry, false, out + i);
      carry = out + i;
    }
  }
  if constexpr (std::is_same_v<T, double>) {
    const T last = out[suffix ? 0 : n - 1];
    return op == ScanOp::Min || op == ScanOp::Max || n < 2 || last == last;
  } else if constexpr (std::is_same_v<T, Complex>) {
    const T last = out[suffix ? 0 : n - 1];
    return op == ScanOp::Mul ? mark == 0 : n < 2 || (last.re == last.re && last.im == last.im);
  } else {
    return mark >= 0;
  }
}

template <class T, class S>
std::optional<Vec<T>> scan_pieces_new(std::span<const std::span<const S>> parts, size_t n, bool suffix, ScanOp op) {
  Vec<T> out = output<T>(n);
  if (!scan_pieces_into(parts, n, suffix, op, out.data())) return std::nullopt;
  return out;
}

// The list scan of an unjoined chunk list read where its chunks lie; none to
// take the joined list's route (another form, a failed float or complex
// scan, which the caller declines on the joined list alike).
template <class S>
std::optional<std::optional<Data>> scan_list_pieces(const Data& data, uint64_t n, bool suffix, ScanOp op) {
  const Buf<S>& b = data.buf<S>();
  if (b.form() != BufForm::Cols || b.is_joined() || b.len() != n) return std::nullopt;
  std::vector<std::span<const S>> parts;
  b.pieces(parts);
  if constexpr (std::is_same_v<S, double> || std::is_same_v<S, Complex>) {
    auto r = scan_pieces_new<S>(std::span<const std::span<const S>>(parts), n, suffix, op);
    if (!r) return std::optional<Data>();
    return std::optional<Data>(Data::from_vec(std::move(*r)));
  } else {
    // Exact, or all floats after an overflow, as scan_exact.
    const std::span<const std::span<const S>> all(parts);
    if (auto r = scan_pieces_new<int64_t>(all, n, suffix, op)) return std::optional<Data>(Data::from_vec(std::move(*r)));
    auto r = scan_pieces_new<double>(all, n, suffix, op);
    if (!r) return std::optional<Data>();
    return std::optional<Data>(Data::from_vec(std::move(*r)));
  }
}

}  // namespace

uint8_t scan_level(uint64_t count) { return count < 16 ? 0 : simd::level(); }

Result<std::optional<Data>> scan_typed(ScalarDyad op, const Data& data, uint64_t n, uint64_t count, bool suffix) {
  const auto sop = scan_op(op, suffix);
  if (!sop) return std::optional<Data>();
  const Into into{n, count, suffix, *sop};
  if (count == 1 && n != 0) {
    std::optional<std::optional<Data>> pieces;
    switch (data.dtype()) {
      case DType::Bool: pieces = scan_list_pieces<uint8_t>(data, n, suffix, *sop); break;
      case DType::I64: pieces = scan_list_pieces<int64_t>(data, n, suffix, *sop); break;
      case DType::F64: pieces = scan_list_pieces<double>(data, n, suffix, *sop); break;
      case DType::Complex:
        if (*sop != ScanOp::Min && *sop != ScanOp::Max) pieces = scan_list_pieces<Complex>(data, n, suffix, *sop);
        break;
      default: break;
    }
    if (pieces) return std::move(*pieces);
  }
  switch (data.dtype()) {
    case DType::Bool: return scan_exact(data.as_span<uint8_t>(), into);
    case DType::I64: return scan_exact(data.as_span<int64_t>(), into);
    case DType::F64: return as_data(scan_new<double>(data.as_span<double>(), into));
    case DType::Complex:
      if (*sop == ScanOp::Min || *sop == ScanOp::Max) return std::optional<Data>();
      return as_data(scan_new<Complex>(data.as_span<Complex>(), into));
    default: return std::optional<Data>();
  }
}

namespace {

// The scans of `cells` cells of n items of count elements, laid end to end,
// into out; the status of each cell in status. In parallel blocks of cells.
template <class T, class S>
void scan_each(std::span<const S> x, uint64_t cells, const Into& into, std::span<const uint8_t> only, T* out,
               std::vector<uint8_t>& status) {
  const uint64_t len = into.n * into.count;
  auto block = [&](size_t first, std::span<T> piece) {
    Vec<T> row = output<T>(into.count);
    for (size_t c = first / len; c < (first + piece.size()) / len; ++c) {
      par::check_interrupt();
      if (!only.empty() && !only[c]) continue;
      status[c] = static_cast<uint8_t>(into(x.subspan(c * len, len), out + c * len, row.data()));
    }
  };
  std::span<T> all(out, cells * len);
  const uint64_t workers = par::worker_count();
  if (cells < workers || !par::parallel(cells * len, workers)) {
    block(0, all);
    return;
  }
  par::fill_chunks(all, static_cast<size_t>((cells / workers + (cells % workers != 0)) * len), block);
}

bool any_is(const std::vector<uint8_t>& status, ScanStatus s) {
  for (uint8_t v : status)
    if (v == static_cast<uint8_t>(s)) return true;
  return false;
}

template <class T, class S>
Result<std::optional<Vec<T>>> scan_cells_of(std::span<const S> x, uint64_t cells, const Into& into) {
  std::vector<uint8_t> status(cells);
  Vec<T> out = output<T>(cells * into.n * into.count);
  scan_each<T>(x, cells, into, {}, out.data(), status);
  if (any_is(status, ScanStatus::Bounds)) return fail(bounds_error(x.size(), into.n, into.count));
  if (any_is(status, ScanStatus::Failed)) return std::optional<Vec<T>>();
  return std::optional<Vec<T>>(std::move(out));
}

// Integer cells: the cells that overflowed redone in floats, the others
// converted, when any overflowed.
template <class S>
Result<std::optional<Data>> scan_cells_exact(std::span<const S> x, uint64_t cells, const Into& into) {
  std::vector<uint8_t> status(cells);
  const uint64_t len = into.n * into.count;
  Vec<int64_t> exact = output<int64_t>(cells * len);
  scan_each<int64_t>(x, cells, into, {}, exact.data(), status);
  if (any_is(status, ScanStatus::Bounds)) return fail(bounds_error(x.size(), into.n, into.count));
  if (!any_is(status, ScanStatus::Failed)) return std::optional<Data>(Data::from_vec(std::move(exact)));
  std::vector<uint8_t> redo(cells);
  for (size_t c = 0; c < cells; ++c) redo[c] = status[c] == static_cast<uint8_t>(ScanStatus::Failed);
  Vec<double> floats = output<double>(cells * len);
  scan_each<double>(x, cells, into, redo, floats.data(), status);
  if (any_is(status, ScanStatus::Bounds)) return fail(bounds_error(x.size(), into.n, into.count));
  if (any_is(status, ScanStatus::Failed)) return std::optional<Data>();
  for (size_t c = 0; c < cells; ++c)
    if (!redo[c])
      for (size_t k = c * len; k < (c + 1) * len; ++k) floats[k] = static_cast<double>(exact[k]);
  return std::optional<Data>(Data::from_vec(std::move(floats)));
}

std::optional<ScalarDyad> direct_insert(const Verb& u) {
  const auto* red = u.get_if<Verb::Reduce>();
  const Prim* p = red && red->u ? red->u->as_prim() : nullptr;
  if (p && p->dyad.is(DyadTag::Scalar)) return p->dyad.scalar_fn();
  return std::nullopt;
}

// The stretches of a list held in pieces that hold elements [at, at + len).
template <class S>
std::vector<std::span<const S>> pieces_in(const std::vector<std::span<const S>>& parts, size_t at, size_t len) {
  std::vector<std::span<const S>> out;
  size_t start = 0;
  for (const auto& p : parts) {
    const size_t lo = std::max(at, start), hi = std::min(at + len, start + p.size());
    if (lo < hi) out.push_back(p.subspan(lo - start, hi - lo));
    start += p.size();
    if (start >= at + len) break;
  }
  return out;
}

// The columns of a table of n rows and c columns held in pieces, each scanned
// down where it lies into its place in out (column-major); false where the
// scan of the row-major table fails as a whole.
template <class T, class S>
bool scan_down(const std::vector<std::span<const S>>& parts, size_t n, size_t c, bool suffix, ScanOp op, T* out) {
  for (size_t j = 0; j < c; ++j) {
    par::check_interrupt();
    const auto col = pieces_in(parts, j * n, n);
    if (!scan_pieces_into(std::span<const std::span<const S>>(col), n, suffix, op, out + j * n)) return false;
  }
  return true;
}

// The rows of such a table each scanned across: blocks of rows gathered into
// c items of as many elements, scanned by the item kernel, put back in their
// columns. Done, or the status of the first block that was not.
template <class T, class S>
ScanStatus scan_across(const std::vector<std::span<const S>>& parts, size_t n, size_t c, bool suffix, ScanOp op,
                       T* out) {
  const size_t block = std::min<size_t>(n, std::max<size_t>(16, (size_t{1} << 15) / c));
  Vec<S> src = make_vec<S>(c * block);
  Vec<T> res = output<T>(c * block), row = output<T>(block);
  for (size_t r0 = 0; r0 < n; r0 += block) {
    par::check_interrupt();
    const size_t len = std::min(block, n - r0);
    for (size_t j = 0; j < c; ++j) {
      S* dst = src.data() + j * len;
      for (const auto& p : pieces_in(parts, j * n + r0, len)) {
        std::memcpy(static_cast<void*>(dst), p.data(), p.size() * sizeof(S));
        dst += p.size();
      }
    }
    const Into into{c, len, suffix, op};
    const ScanStatus st = into(std::span<const S>(src.data(), c * len), res.data(), row.data());
    if (st != ScanStatus::Done) return st;
    for (size_t j = 0; j < c; ++j)
      std::memcpy(static_cast<void*>(out + j * n + r0), res.data() + j * len, len * sizeof(T));
  }
  return ScanStatus::Done;
}

// The scan of a chunked table by type, down its columns or across its rows;
// none where the row-major table's typed scan would decline or fail, or (across)
// meet an integer overflow, which the general path widens row by row.
template <class S>
std::optional<Data> scan_table(const Buf<S>& b, size_t n, size_t c, bool suffix, ScanOp op, bool across) {
  std::vector<std::span<const S>> parts;
  b.pieces(parts);
  auto run = [&]<class T>(T* out) {
    if (across) return scan_across(parts, n, c, suffix, op, out) == ScanStatus::Done;
    return scan_down(parts, n, c, suffix, op, out);
  };
  auto made = [&]<class T>() -> std::optional<Data> {
    Vec<T> out = output<T>(n * c);
    if (!run(out.data())) return std::nullopt;
    return Data::from_vec(std::move(out));
  };
  if constexpr (std::is_same_v<S, double> || std::is_same_v<S, Complex>) {
    return made.template operator()<S>();
  } else {
    // Exact, or (down) all floats after an overflow, as scan_exact.
    if (auto d = made.template operator()<int64_t>()) return d;
    if (across) return std::nullopt;
    return made.template operator()<double>();
  }
}

}  // namespace

std::optional<Result<Array>> try_scan_table(const Verb& v, const Array& y, Span span) {
  if (y.layout != Layout::ColMajor || y.rank() != 2 || y.is_sparse()) return std::nullopt;
  // Under ranks (nested too) the cells are the table whole or its rows.
  const Verb* u = &v;
  size_t e = 2;
  while (const auto* rk = u->get_if<Verb::Rank>()) {
    e = effective_rank(rk->ranks.r[0], e);
    if (!rk->u || e == 0) return std::nullopt;
    u = rk->u.get();
  }
  const bool across = e == 1;
  const auto* win = u->get_if<Verb::Windowed>();
  const auto fn = win && win->u ? direct_insert(*win->u) : std::nullopt;
  const bool suffix = win && win->kind == WindowKind::Suffix;
  const auto op = fn ? scan_op(*fn, suffix) : std::nullopt;
  const size_t n = y.shape[0], c = y.shape[1];
  if (!op || n == 0 || c == 0 || y.data.len() != n * c) return std::nullopt;
  auto chunked = [](const auto& b) { return b.form() == BufForm::Cols && !b.is_joined(); };
  try {
    std::optional<Data> d;
    switch (y.dtype()) {
      case DType::Bool:
        if (chunked(y.data.buf<uint8_t>())) d = scan_table(y.data.buf<uint8_t>(), n, c, suffix, *op, across);
        break;
      case DType::I64:
        if (chunked(y.data.buf<int64_t>())) d = scan_table(y.data.buf<int64_t>(), n, c, suffix, *op, across);
        break;
      case DType::F64:
        if (chunked(y.data.buf<double>())) d = scan_table(y.data.buf<double>(), n, c, suffix, *op, across);
        break;
      case DType::Complex:
        if (*op != ScanOp::Min && *op != ScanOp::Max && chunked(y.data.buf<Complex>()))
          d = scan_table(y.data.buf<Complex>(), n, c, suffix, *op, across);
        break;
      default: break;
    }
    if (!d) return std::nullopt;
    return Result<Array>(Array::col_major(y.shape, std::move(*d)));
  } catch (const std::bad_alloc&) {
    return Result<Array>(fail(ErrorKind::Limit, "not enough memory for this operation", span));
  }
}

Result<std::optional<Array>> try_scan_cells(const Verb& u, const Array& y, size_t frame) {
  const auto* win = u.get_if<Verb::Windowed>();
  if (!win || !win->u || frame == 0 || frame >= y.rank() || y.is_sparse() || y.layout != Layout::RowMajor)
    return std::optional<Array>();
  const auto fn = direct_insert(*win->u);
  const bool suffix = win->kind == WindowKind::Suffix;
  const auto op = fn ? scan_op(*fn, suffix) : std::nullopt;
  const DType t = y.dtype();
  if (!op || (t != DType::Bool && t != DType::I64 && t != DType::F64 && t != DType::Complex)) return std::optional<Array>();
  if (t == DType::Complex && (*op == ScanOp::Min || *op == ScanOp::Max)) return std::optional<Array>();
  uint64_t cells = 1, count = 1;
  for (size_t k = 0; k < frame; ++k) cells *= static_cast<uint64_t>(y.shape[k]);
  for (size_t k = frame + 1; k < y.rank(); ++k) count *= static_cast<uint64_t>(y.shape[k]);
  const uint64_t n = static_cast<uint64_t>(y.shape[frame]);
  if (cells == 0 || n == 0 || count == 0) return std::optional<Array>();
  const Into into{n, count, suffix, *op};
  if (!fits(y.data.len(), cells, n * count)) return fail(bounds_error(y.data.len(), cells * n, count));
  Result<std::optional<Data>> d = std::optional<Data>();
  switch (t) {
    case DType::Bool: d = scan_cells_exact(y.data.as_span<uint8_t>(), cells, into); break;
    case DType::I64: d = scan_cells_exact(y.data.as_span<int64_t>(), cells, into); break;
    case DType::F64: d = as_data(scan_cells_of<double>(y.data.as_span<double>(), cells, into)); break;
    default: d = as_data(scan_cells_of<Complex>(y.data.as_span<Complex>(), cells, into)); break;
  }
  if (!d) return fail(std::move(d).error());
  if (!*d) return std::optional<Array>();
  return std::optional<Array>(Array::make(y.shape, std::move(**d)));
}

}  // namespace rarare::verb
