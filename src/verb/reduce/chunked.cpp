// The typed chunked folds: the level's slice fold per chunk, steps from the right;
// also of a list held in pieces, each chunk read where it lies (a float,
// integer or complex list too short for chunks as one slice over the pieces; Boolean
// pieces each folded, their answers joined).
#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "array/buf.h"
#include "par/par.h"
#include "verb/reduce/bool_rows.h"
#include "verb/reduce/fold_lanes.h"

namespace rarare::verb {

namespace {

template <class L>
auto value_of(const L& r) -> std::optional<decltype(r.value)> {
  if (!r.ok) return std::nullopt;
  return r.value;
}

// The slice folds of the chunks joined by single steps; check is the complex
// folds' NaN switch.
template <class T, class... Check>
auto lanes_in_chunks(std::span<const T> src, FoldOp op, const Check&... check) {
  return par::try_fold_chunks(
      src, [&](std::span<const T> s) { return value_of(fold_lanes(s, op, check...)); },
      [&](auto v, auto acc) { return value_of(fold_step(op, v, acc, check...)); });
}

// lanes_in_chunks over a list held in pieces: the same chunks, each folded
// where it lies or from a copy when it spans pieces, joined by the same steps.
template <class T, class... Check>
auto lanes_in_pieces(std::span<const std::span<const T>> parts, FoldOp op, const Check&... check)
    -> std::optional<decltype(lanes_in_chunks(std::span<const T>(), op, check...))> {
  using Opt = decltype(lanes_in_chunks(std::span<const T>(), op, check...));
  if (parts.empty()) return std::nullopt;
  if (parts.size() == 1) return Opt(lanes_in_chunks(parts[0], op, check...));  // the rest empty
  std::vector<size_t> starts;
  size_t n = 0;
  for (const auto& p : parts) {
    starts.push_back(n);
    n += p.size();
  }
  const uint64_t workers = par::worker_count();
  if (!par::parallel(n, workers)) {
    // One slice, as the joined list would be folded, read where it lies.
    constexpr bool f64 = std::is_same_v<T, double>, i64 = std::is_same_v<T, int64_t>,
                   cx = std::is_same_v<T, Complex>;
    if constexpr (f64 || i64 || cx) {
      if (n == 0) return std::nullopt;
      std::vector<const T*> ptrs;
      for (const auto& p : parts) ptrs.push_back(p.data());
      starts.push_back(n);
      if constexpr (f64) {
        constexpr simd::Entries<decltype(&portable::fold_pieces_vectorised_f64)> kPieces =
            RR_LEVEL_ENTRIES(rarare::verb, fold_pieces_vectorised_f64);
        return Opt(value_of(simd::dispatch<simd::Family::FoldLanes>(kPieces, ptrs.data(), starts.data(), ptrs.size(), op)));
      } else if constexpr (i64) {
        constexpr simd::Entries<decltype(&portable::fold_pieces_vectorised_i64)> kPieces =
            RR_LEVEL_ENTRIES(rarare::verb, fold_pieces_vectorised_i64);
        return Opt(value_of(simd::dispatch<simd::Family::FoldLanes>(kPieces, ptrs.data(), starts.data(), ptrs.size(), op)));
      } else {
        constexpr simd::Entries<decltype(&portable::fold_pieces_vectorised_cx)> kPieces =
            RR_LEVEL_ENTRIES(rarare::verb, fold_pieces_vectorised_cx);
        return Opt(value_of(simd::dispatch<simd::Family::FoldLanes>(kPieces, ptrs.data(), starts.data(), ptrs.size(),
                                                                    op, check...)));
      }
    } else {
      return std::nullopt;
    }
  }
  const size_t len = par::chunk_len(n, workers);
  const size_t count = n / len + (n % len != 0);
  auto slice = [&](std::span<const T> s) { return value_of(fold_lanes(s, op, check...)); };
  auto chunk = [&](size_t c) -> Opt {
    const size_t first = c * len, m = std::min(len, n - first);
    size_t i = std::upper_bound(starts.begin(), starts.end(), first) - starts.begin() - 1;
    if (first + m <= starts[i] + parts[i].size()) return slice(parts[i].subspan(first - starts[i], m));
    Vec<T> copy;
    if constexpr (std::is_trivially_default_constructible_v<T>) copy = make_vec_for_overwrite<T>(m);
    else copy = make_vec<T>(m);
    for (size_t at = first, k = 0; k < m; ++i) {
      const size_t off = at - starts[i], take = std::min(m - k, parts[i].size() - off);
      std::memcpy(static_cast<void*>(copy.data() + k), parts[i].data() + off, take * sizeof(T));
      k += take;
      at += take;
    }
    return slice(std::span<const T>(copy.data(), m));
  };
  const auto values = par::try_map_streamed(count, n, chunk);
  if (!values) return Opt{};
  auto acc = (*values)[count - 1];
  for (size_t c = count - 1; c > 0; --c) {
    auto r = value_of(fold_step(op, (*values)[c - 1], acc, check...));
    if (!r) return Opt{};
    acc = *r;
  }
  return Opt(acc);
}

}  // namespace

std::optional<std::optional<double>> fold_f64_pieces(std::span<const std::span<const double>> parts, FoldOp op) {
  return lanes_in_pieces(parts, op);
}

std::optional<std::optional<int64_t>> fold_i64_pieces(std::span<const std::span<const int64_t>> parts, FoldOp op) {
  return lanes_in_pieces(parts, op);
}

std::optional<std::optional<int64_t>> fold_bool_pieces(std::span<const std::span<const uint8_t>> parts, FoldOp op) {
  // Bytes 0 and 1: the count is the pieces' counts added, the greatest the
  // greatest of theirs, the least and the product the least of theirs.
  if (parts.empty()) return std::nullopt;
  int64_t acc = op == FoldOp::Add ? 0 : op == FoldOp::Max ? 0 : 1;
  for (const auto& p : parts) {
    const auto v = fold_bool(p, op);
    if (!v) return std::nullopt;
    acc = op == FoldOp::Add ? acc + *v : op == FoldOp::Max ? std::max(acc, *v) : std::min(acc, *v);
  }
  return std::optional<int64_t>(acc);
}

std::optional<std::optional<Complex>> fold_cx_pieces(std::span<const std::span<const Complex>> parts, FoldOp op,
                                                     const bool& nan_check) {
  return lanes_in_pieces(parts, op, nan_check);
}

namespace {

// v - acc, false on an integer overflow.
bool minus(double v, double& acc) {
  acc = v - acc;
  return true;
}
bool minus(int64_t v, int64_t& acc) { return !__builtin_sub_overflow(v, acc, &acc); }
bool minus(Complex v, Complex& acc) {
  acc = Complex{v.re - acc.re, v.im - acc.im};
  return true;
}

bool is_nan(double v) { return v != v; }
bool is_nan(int64_t) { return false; }
bool is_nan(Complex v) { return v.re != v.re || v.im != v.im; }

// The item fold's steps from the last element, piece by piece from the right;
// a NaN made by a step stays NaN through every later one.
template <class A, class S>
std::optional<std::optional<A>> difference_in_pieces(std::span<const std::span<const S>> parts) {
  size_t k = parts.size(), n = 0;
  while (k > 0 && parts[k - 1].empty()) --k;
  if (k == 0) return std::nullopt;
  A acc = static_cast<A>(parts[k - 1].back());
  bool ok = true;
  for (size_t i = parts[k - 1].size() - 1; i-- > 0;) ok &= minus(static_cast<A>(parts[k - 1][i]), acc);
  n += parts[k - 1].size();
  for (; k-- > 1;) {
    const auto& p = parts[k - 1];
    for (size_t i = p.size(); i-- > 0;) ok &= minus(static_cast<A>(p[i]), acc);
    n += p.size();
  }
  if (!ok || (n >= 2 && is_nan(acc))) return std::optional<A>();
  return std::optional<A>(acc);
}

}  // namespace

std::optional<std::optional<double>> fold_difference_pieces(std::span<const std::span<const double>> parts) {
  return difference_in_pieces<double>(parts);
}
std::optional<std::optional<int64_t>> fold_difference_pieces(std::span<const std::span<const int64_t>> parts) {
  return difference_in_pieces<int64_t>(parts);
}
std::optional<std::optional<int64_t>> fold_difference_pieces(std::span<const std::span<const uint8_t>> parts) {
  return difference_in_pieces<int64_t>(parts);
}
std::optional<std::optional<Complex>> fold_difference_pieces(std::span<const std::span<const Complex>> parts) {
  return difference_in_pieces<Complex>(parts);
}

std::optional<double> fold_f64(std::span<const double> src, FoldOp op) { return lanes_in_chunks(src, op); }

std::optional<int64_t> fold_i64(std::span<const int64_t> src, FoldOp op) { return lanes_in_chunks(src, op); }

std::optional<int64_t> fold_bool(std::span<const uint8_t> src, FoldOp op) {
  // Boolean data holds bytes 0 and 1 alone: its greatest is 1 when a 1 is
  // anywhere, its least and its product 0 when a 0 is, and the search for it
  // stops at the first. Bytes borrowed whole may have their range on record
  // from the pass that read them in, or be on record as unread (up to 255):
  // then any byte that is not 0 counts as 1.
  uint8_t lo = 0, hi = 1;
  const bool noted = src.size() >= ForeignOwner::kByteRangeMin &&
                     ForeignOwner::noted_byte_range(src.data(), src.size(), lo, hi);
  if (noted && hi > 1) {
    if (op == FoldOp::Max) return has_byte(src.data(), src.size(), false) ? 1 : 0;
    if (op != FoldOp::Add) return has_byte(src.data(), src.size(), true) ? 0 : 1;
    return par::try_fold_chunks(
        src, [](std::span<const uint8_t> s) { return std::optional<int64_t>(count_set(s.data(), s.size())); },
        [](int64_t v, int64_t acc) { return std::optional<int64_t>(v + acc); });
  }
  if (noted && op != FoldOp::Add) return op == FoldOp::Max ? hi : lo;
  if (!src.empty() && op != FoldOp::Add)
    return std::memchr(src.data(), op == FoldOp::Max ? 1 : 0, src.size()) ? op == FoldOp::Max : op != FoldOp::Max;
  return lanes_in_chunks(src, op);
}

std::optional<Complex> fold_cx(std::span<const Complex> src, FoldOp op, const bool& nan_check) {
  return lanes_in_chunks(src, op, nan_check);
}

}  // namespace rarare::verb
