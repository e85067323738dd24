// The typed reduction driver and the run folds.
//
// u/ over n items of w atoms, by w: from 256 the columns are shared out among
// the workers, each range folding every item; 1 (a list) takes the chunked
// lane folds (a short sum their loop from the right, in line; an unjoined
// chunk list read where its chunks lie), or one loop from the right for -
// (over the chunks of an unjoined chunk list in place); otherwise groups of items are
// folded in parallel for the associative operators on large arguments (the
// group rows combined from the last group), else all items in one pass. Every
// path answers none on the same values: an integer overflow, a NaN made by a
// float + - *, a NaN in any complex step (the NaN check is always on, so that
// a list and a table column of the same values meet the same rule). u/"1
// folds each run strictly from its last atom, as u/ folds each column, chunks
// of whole runs on the workers.
#include "verb/reduce/typed.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <span>
#include <type_traits>

#include "par/par.h"
#include "verb/reduce/bool_rows.h"
#include "verb/reduce/fold_lanes.h"

namespace rarare::verb {

namespace {

constexpr simd::Entries<decltype(&portable::fold_items_f64)> kItemsF64 = RR_LEVEL_ENTRIES(rarare::verb, fold_items_f64);
constexpr simd::Entries<decltype(&portable::fold_items_i64)> kItemsI64 = RR_LEVEL_ENTRIES(rarare::verb, fold_items_i64);
constexpr simd::Entries<decltype(&portable::fold_items_bool)> kItemsBool =
    RR_LEVEL_ENTRIES(rarare::verb, fold_items_bool);
constexpr simd::Entries<decltype(&portable::fold_items_cx)> kItemsCx = RR_LEVEL_ENTRIES(rarare::verb, fold_items_cx);

constexpr simd::Entries<decltype(&portable::fold_runs_vectorised_f64)> kRunsF64 =
    RR_LEVEL_ENTRIES(rarare::verb, fold_runs_vectorised_f64);
constexpr simd::Entries<decltype(&portable::fold_runs_vectorised_i64)> kRunsI64 =
    RR_LEVEL_ENTRIES(rarare::verb, fold_runs_vectorised_i64);
constexpr simd::Entries<decltype(&portable::fold_runs_vectorised_bool)> kRunsBool =
    RR_LEVEL_ENTRIES(rarare::verb, fold_runs_vectorised_bool);
constexpr simd::Entries<decltype(&portable::fold_runs_vectorised_cx)> kRunsCx =
    RR_LEVEL_ENTRIES(rarare::verb, fold_runs_vectorised_cx);

// Below this many columns, or elements in a run, the portable build runs, with
// no level query.
constexpr size_t kVectorColumns = 16;

// The length of the shortest source that holds items [a, b): a trusted range.
size_t holding(size_t w, size_t b, size_t first, size_t len) { return b == 0 ? 0 : (b - 1) * w + first + len; }

// The portable build for narrow work, else the build of the processor level.
template <simd::Family F, class Fn, class... A>
bool by_level(const simd::Entries<Fn>& builds, bool wide, A... args) {
  if (!wide) return builds[0](args...);
  return simd::dispatch<F>(builds, args...);
}

}  // namespace

void fold_bounds_fault(const char* what) {
  throw std::logic_error(std::string(what) + " was handed a range outside its source");
}

bool fold_item_range(const double* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len,
                     double* out, RowOp op) {
  return by_level<simd::Family::FoldRange>(kItemsF64, len >= kVectorColumns, x, count, w, a, b, first, len, out, op);
}
bool fold_item_range(const int64_t* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len,
                     int64_t* out, RowOp op) {
  return by_level<simd::Family::FoldRange>(kItemsI64, len >= kVectorColumns, x, count, w, a, b, first, len, out, op);
}
bool fold_item_range(const uint8_t* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len,
                     int64_t* out, RowOp op) {
  return by_level<simd::Family::FoldRange>(kItemsBool, len >= kVectorColumns, x, count, w, a, b, first, len, out, op);
}
bool fold_item_range(const Complex* x, size_t count, size_t w, size_t a, size_t b, size_t first, size_t len,
                     Complex* out, RowOp op) {
  return by_level<simd::Family::FoldRange>(kItemsCx, len >= kVectorColumns, x, count, w, a, b, first, len, out, op);
}

bool fold_item_range(const double* x, size_t w, size_t a, size_t b, size_t first, size_t len, double* out, RowOp op) {
  return fold_item_range(x, holding(w, b, first, len), w, a, b, first, len, out, op);
}
bool fold_item_range(const int64_t* x, size_t w, size_t a, size_t b, size_t first, size_t len, int64_t* out, RowOp op) {
  return fold_item_range(x, holding(w, b, first, len), w, a, b, first, len, out, op);
}
bool fold_item_range(const uint8_t* x, size_t w, size_t a, size_t b, size_t first, size_t len, int64_t* out, RowOp op) {
  return fold_item_range(x, holding(w, b, first, len), w, a, b, first, len, out, op);
}
bool fold_item_range(const Complex* x, size_t w, size_t a, size_t b, size_t first, size_t len, Complex* out, RowOp op) {
  return fold_item_range(x, holding(w, b, first, len), w, a, b, first, len, out, op);
}

// Runs of real data take no NaN switch; complex runs check, as the other
// complex folds do.
static const bool kUnchecked = false, kChecked = true;

bool fold_run_range(const double* x, size_t count, size_t f, size_t s, double* out, size_t n, RowOp op) {
  return by_level<simd::Family::FoldRuns>(kRunsF64, s >= kVectorColumns, x, count, f, s, out, n, op, kUnchecked);
}
bool fold_run_range(const int64_t* x, size_t count, size_t f, size_t s, int64_t* out, size_t n, RowOp op) {
  return by_level<simd::Family::FoldRuns>(kRunsI64, s >= kVectorColumns, x, count, f, s, out, n, op, kUnchecked);
}
bool fold_run_range(const uint8_t* x, size_t count, size_t f, size_t s, int64_t* out, size_t n, RowOp op) {
  return by_level<simd::Family::FoldRuns>(kRunsBool, s >= kVectorColumns, x, count, f, s, out, n, op, kUnchecked);
}
bool fold_run_range(const Complex* x, size_t count, size_t f, size_t s, Complex* out, size_t n, RowOp op) {
  return by_level<simd::Family::FoldRuns>(kRunsCx, s >= kVectorColumns, x, count, f, s, out, n, op, kChecked);
}

namespace {

FoldOp lane_op(RowOp op) {
  switch (op) {
    case RowOp::Mul: return FoldOp::Mul;
    case RowOp::Min: return FoldOp::Min;
    case RowOp::Max: return FoldOp::Max;
    default: return FoldOp::Add;
  }
}

bool associative(RowOp op) { return op != RowOp::Sub; }

// One combining step of partial results, none on a failure.
std::optional<double> combine(RowOp op, double v, double acc) {
  auto r = fold_step(lane_op(op), v, acc);
  return r.ok ? std::optional(r.value) : std::nullopt;
}
std::optional<int64_t> combine(RowOp op, int64_t v, int64_t acc) {
  auto r = fold_step(lane_op(op), v, acc);
  return r.ok ? std::optional(r.value) : std::nullopt;
}
std::optional<Complex> combine(RowOp op, Complex v, Complex acc) {
  auto r = fold_step(lane_op(op), v, acc, true);
  return r.ok ? std::optional(r.value) : std::nullopt;
}

// The chunked lane fold of a whole list (associative operators).
std::optional<double> fold_list(std::span<const double> s, RowOp op) { return fold_f64(s, lane_op(op)); }
std::optional<int64_t> fold_list(std::span<const int64_t> s, RowOp op) { return fold_i64(s, lane_op(op)); }
std::optional<int64_t> fold_list(std::span<const uint8_t> s, RowOp op) { return fold_bool(s, lane_op(op)); }
std::optional<Complex> fold_list(std::span<const Complex> s, RowOp op) {
  static const bool check = true;
  return fold_cx(s, lane_op(op), check);
}

// The list fold of an unjoined chunk list read where its chunks lie (the
// outer none: fold it joined); - one step at a time from the right.
template <class S>
auto fold_list_pieces(const Buf<S>& b, RowOp op) -> std::optional<decltype(fold_list(std::span<const S>(), op))> {
  if (b.form() != BufForm::Cols || b.is_joined()) return std::nullopt;
  std::vector<std::span<const S>> parts;
  b.pieces(parts);
  if (op == RowOp::Sub) return fold_difference_pieces(std::span<const std::span<const S>>(parts));
  if constexpr (std::is_same_v<S, uint8_t>) return fold_bool_pieces(parts, lane_op(op));
  else if constexpr (std::is_same_v<S, double>) return fold_f64_pieces(parts, lane_op(op));
  else if constexpr (std::is_same_v<S, int64_t>) return fold_i64_pieces(parts, lane_op(op));
  else return fold_cx_pieces(parts, lane_op(op), true);
}

// The fewest columns of a table a serial fold hands its kernel at once: two
// cache lines of 8-byte atoms.
constexpr size_t kColumnBatch = 16;

template <class S, class A>
std::optional<Vec<A>> fold_items(const S* x, uint64_t n, uint64_t w, RowOp op) {
  if (w == 0) return Vec<A>{};
  if (w >= 256) {
    // A column alone is read a cache line an atom: columns go by kColumnBatch at least.
    auto [out, ok] = par::fill_wide<A>(
        w, par::stream_work(n * w),
        [&](size_t first, std::span<A> o) { return fold_item_range(x, n * w, w, 0, n, first, o.size(), o.data(), op); },
        kColumnBatch);
    if (!ok) return std::nullopt;
    return std::move(out);
  }
  if (w == 1 && associative(op)) {
    auto v = fold_list(std::span<const S>(x, n), op);
    if (!v) return std::nullopt;
    Vec<A> out = make_vec<A>(1);
    out[0] = *v;
    return out;
  }
  const uint64_t c = associative(op) ? par::chunks(n, n * w) : 1;
  if (c >= 2) {
    const uint64_t g = n / c + (n % c != 0);
    const uint64_t jobs = n / g + (n % g != 0);
    auto group = [&](size_t k) -> std::optional<Vec<A>> {
      Vec<A> acc = make_vec<A>(w);
      const uint64_t a = k * g, b = std::min<uint64_t>(a + g, n);
      if (!fold_item_range(x, n * w, w, a, b, 0, w, acc.data(), op)) return std::nullopt;
      return acc;
    };
    // The groups depend on the worker count alone; the pool folds them when
    // the work pays for its start.
    auto parts = par::try_map_streamed(jobs, n * w, group);
    if (!parts) return std::nullopt;
    Vec<A> acc = std::move((*parts)[jobs - 1]);
    for (size_t k = jobs - 1; k-- > 0;) {
      const Vec<A>& p = (*parts)[k];
      for (size_t j = 0; j < w; ++j) {
        auto r = combine(op, p[j], acc[j]);
        if (!r) return std::nullopt;
        acc[j] = *r;
      }
    }
    return acc;
  }
  Vec<A> out = make_vec<A>(w);
  if (!fold_item_range(x, n * w, w, 0, n, 0, w, out.data(), op)) return std::nullopt;
  return out;
}

template <class S, class A>
std::optional<Vec<A>> fold_runs(const S* x, uint64_t r, uint64_t L, RowOp op) {
  if constexpr (std::is_same_v<S, uint8_t>) {
    // Boolean runs hold bytes 0 and 1 alone: a run's greatest is its or, its
    // least and its product its and, its sum its count of 1s.
    if (op != RowOp::Sub)
      return fold_bool_rows(x, r, L, bool_row(op));
  }
  auto [out, ok] = par::fill_wide<A>(r, par::stream_work(r * L), [&](size_t first, std::span<A> o) {
    return fold_run_range(x, r * L, first, L, o.data(), o.size(), op);
  });
  if (!ok) return std::nullopt;
  return std::move(out);
}

template <class S, class A>
std::optional<Vec<A>> fold_each_piece(std::span<const Piece> pieces, RowOp op) {
  uint64_t atoms = 0;
  for (const Piece& p : pieces) atoms += p.len;
  // The pieces' own calls weigh as a few atoms each.
  const uint64_t work = par::stream_work(atoms + 8 * pieces.size());
  auto [out, ok] = par::fill_wide<A>(pieces.size(), work, [&](size_t first, std::span<A> o) {
    for (size_t k = 0; k < o.size(); ++k) {
      const Piece& p = pieces[first + k];
      const S* x = static_cast<const S*>(p.at);
      if constexpr (std::is_same_v<S, double> || std::is_same_v<S, int64_t>) {
        if (p.len == 1) {
          o[k] = x[0];
          continue;
        }
        // A short sum: the lane fold's loop from the right, in line.
        if (op == RowOp::Add && p.len >= 2 && p.len < kLaneMin) {
          if (!short_sum(x, p.len, o[k])) return false;
          continue;
        }
        // What the chunked fold does with a source too short to cut.
        if (associative(op) && p.len < par::kParallelWork) {
          const auto r = fold_lanes(std::span<const S>(x, p.len), lane_op(op));
          if (!r.ok) return false;
          o[k] = r.value;
          continue;
        }
      }
      if (associative(op)) {
        auto v = fold_list(std::span<const S>(x, p.len), op);
        if (!v) return false;
        o[k] = *v;
      } else if (!fold_item_range(x, p.len, 1, 0, p.len, 0, 1, &o[k], op)) {
        return false;
      }
    }
    return true;
  });
  if (!ok) return std::nullopt;
  return std::move(out);
}

// The typed fold `fold` of elements of type t, as Data of the result type.
template <class Fold>
std::optional<Data> by_type(ScalarDyad f, DType t, Fold&& fold) {
  const auto chosen = typed_fold_op(f, t);
  if (!chosen) return std::nullopt;
  const RowOp op = *chosen;
  switch (t) {
    case DType::Bool: {
      auto v = fold.template operator()<uint8_t, int64_t>(op);
      if (!v) return std::nullopt;
      return bool_result(op, std::move(*v));
    }
    case DType::I64: {
      auto v = fold.template operator()<int64_t, int64_t>(op);
      if (!v) return std::nullopt;
      return Data::from_vec<int64_t>(std::move(*v));
    }
    case DType::F64: {
      auto v = fold.template operator()<double, double>(op);
      if (!v) return std::nullopt;
      return Data::from_vec<double>(std::move(*v));
    }
    case DType::Complex: {
      auto v = fold.template operator()<Complex, Complex>(op);
      if (!v) return std::nullopt;
      return Data::from_vec<Complex>(std::move(*v));
    }
    default: return std::nullopt;
  }
}

}  // namespace

Data bool_result(RowOp op, Vec<int64_t> v) {
  if (op == RowOp::Add || op == RowOp::Sub) return Data::from_vec<int64_t>(std::move(v));
  Vec<uint8_t> b = make_vec_for_overwrite<uint8_t>(v.size());
  for (size_t i = 0; i < v.size(); ++i) b[i] = static_cast<uint8_t>(v[i]);
  return Data::from_vec<uint8_t>(std::move(b));
}

std::optional<RowOp> row_op(ScalarDyad f) {
  switch (f) {
    case ScalarDyad::Add: return RowOp::Add;
    case ScalarDyad::Sub: return RowOp::Sub;
    case ScalarDyad::Mul: return RowOp::Mul;
    case ScalarDyad::Min: return RowOp::Min;
    case ScalarDyad::Max: return RowOp::Max;
    default: return std::nullopt;
  }
}

bool folds_typed(ScalarDyad f, DType t) {
  if (!row_op(f)) return false;
  if (t == DType::Bool || t == DType::I64 || t == DType::F64) return true;
  return t == DType::Complex && f != ScalarDyad::Min && f != ScalarDyad::Max;
}

std::optional<RowOp> typed_fold_op(ScalarDyad f, DType t) {
  if (t == DType::Bool && f == ScalarDyad::Gcd) return RowOp::Max;
  if (t == DType::Bool && f == ScalarDyad::Lcm) return RowOp::Min;
  if (!folds_typed(f, t)) return std::nullopt;
  return row_op(f);
}

// The sum of a short joined list: the lane fold's one slice, its atom made
// at once. The outer none for another list, the inner where the fold answers
// none.
template <class S>
std::optional<std::optional<Data>> short_list_sum(const Data& data, uint64_t n) {
  const Buf<S>* b = data.try_buf<S>();
  if (!b || (b->form() == BufForm::Cols && !b->is_joined())) return std::nullopt;
  S sum;
  if (!short_sum(b->as_slice().data(), n, sum)) return std::optional<Data>();
  return std::optional<Data>(Data::single<S>(sum));
}

std::optional<Data> reduce_typed(ScalarDyad f, const Data& data, uint64_t n, uint64_t w) {
  if (n == 0 || data.len() != n * w) return std::nullopt;
  if (w == 1 && f == ScalarDyad::Add && n >= 2 && n < kLaneMin) {
    auto r = data.dtype() == DType::F64 ? short_list_sum<double>(data, n) : short_list_sum<int64_t>(data, n);
    if (r) return std::move(*r);
  }
  return by_type(f, data.dtype(), [&]<class S, class A>(RowOp op) -> std::optional<Vec<A>> {
    if (w == 1)
      if (auto v = fold_list_pieces<S>(data.buf<S>(), op)) {
        if (!*v) return std::nullopt;
        Vec<A> out = make_vec<A>(1);
        out[0] = **v;
        return out;
      }
    return fold_items<S, A>(data.as_span<S>().data(), n, w, op);
  });
}

std::optional<Data> fold_runs_data(ScalarDyad f, const Data& data, uint64_t r, uint64_t L) {
  if (L == 0 || data.len() != r * L) return std::nullopt;
  return by_type(f, data.dtype(), [&]<class S, class A>(RowOp op) {
    return fold_runs<S, A>(data.as_span<S>().data(), r, L, op);
  });
}

std::optional<Data> fold_pieces_typed(ScalarDyad f, DType t, std::span<const Piece> pieces) {
  return by_type(f, t, [&]<class S, class A>(RowOp op) { return fold_each_piece<S, A>(pieces, op); });
}

}  // namespace rarare::verb
