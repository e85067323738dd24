// Folds of column-major data held as chunks (a borrowed table's columns): the
// runs are read where the chunks lie, never joined.
//
// Each run is a list of pieces of the chunks. A fold along a run goes from its
// last piece to its first, a bounded stretch at a time, with the accumulator
// so far appended as the stretch's last element, through the same run kernel
// as contiguous data: the steps, their order and the refusals are those of the
// fold of the joined run. A fold across runs gathers a block of positions of
// every run into scratch and folds it with the item kernel, as the joined
// runs would be folded.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "par/par.h"
#include "verb/reduce/typed.h"

namespace rarare::verb {

namespace {

// Elements of a run copied or folded at a time.
constexpr size_t kStretch = 4096;

// The pieces of a chunked buffer and where each starts.
template <class T>
struct Pieces {
  std::vector<std::span<const T>> parts;
  std::vector<size_t> starts;

  explicit Pieces(const Buf<T>& b) {
    b.pieces(parts);
    starts.reserve(parts.size());
    size_t at = 0;
    for (const auto& p : parts) {
      starts.push_back(at);
      at += p.size();
    }
  }

  // Elements [at, at + len) into dst, converted to D.
  template <class D>
  void copy(size_t at, size_t len, D* dst) const {
    size_t i = std::upper_bound(starts.begin(), starts.end(), at) - starts.begin() - 1;
    while (len > 0) {
      const std::span<const T> p = parts[i];
      const size_t off = at - starts[i], take = std::min(len, p.size() - off);
      if constexpr (std::is_same_v<T, D>) std::memcpy(static_cast<void*>(dst), p.data() + off, take * sizeof(T));
      else for (size_t k = 0; k < take; ++k) dst[k] = static_cast<D>(p[off + k]);
      dst += take;
      at += take;
      len -= take;
      ++i;
    }
  }
};

// The accumulator type of a source type.
template <class S>
using acc_t = std::conditional_t<std::is_same_v<S, uint8_t>, int64_t, S>;

// Run j of L elements folded from its end; false on a refusal.
template <class S>
bool fold_run(const Pieces<S>& src, size_t j, size_t L, RowOp op, acc_t<S>& acc, acc_t<S>* scratch) {
  using A = acc_t<S>;
  size_t end = L;
  bool have = false;
  while (end > 0) {
    const size_t len = std::min(end, kStretch);
    src.copy(j * L + end - len, len, scratch);
    size_t m = len;
    if (have) scratch[m++] = acc;
    if (m == 1) {
      acc = scratch[0];
    } else {
      A r{};
      if (!fold_run_range(static_cast<const A*>(scratch), m, 0, m, &r, 1, op)) return false;
      acc = r;
    }
    have = true;
    end -= len;
  }
  return true;
}

template <class S>
std::optional<Vec<acc_t<S>>> columns_of(const Buf<S>& buf, uint64_t r, uint64_t L, RowOp op) {
  using A = acc_t<S>;
  const Pieces<S> src(buf);
  auto [out, ok] = par::fill_wide<A>(r, r * L, [&](size_t first, std::span<A> o) {
    Vec<A> scratch = make_vec<A>(kStretch + 1);
    for (size_t k = 0; k < o.size(); ++k)
      if (!fold_run(src, first + k, L, op, o[k], scratch.data())) return false;
    return true;
  });
  if (!ok) return std::nullopt;
  return std::move(out);
}

template <class S>
std::optional<Vec<acc_t<S>>> across_of(const Buf<S>& buf, uint64_t L, uint64_t r, RowOp op) {
  using A = acc_t<S>;
  const Pieces<S> src(buf);
  // Blocks of positions whose gathered runs stay near 2^16 elements.
  const size_t block = std::clamp<size_t>((size_t{1} << 16) / r, 16, kStretch);
  auto [out, ok] = par::fill_wide<A>(L, r * L, [&](size_t first, std::span<A> o) {
    Vec<S> scratch = make_vec<S>(r * std::min(block, o.size()));
    for (size_t a = 0; a < o.size(); a += block) {
      const size_t len = std::min(block, o.size() - a);
      for (size_t j = 0; j < r; ++j) src.copy(j * L + first + a, len, scratch.data() + j * len);
      if (!fold_item_range(static_cast<const S*>(scratch.data()), r * len, len, 0, r, 0, len, o.data() + a, op))
        return false;
    }
    return true;
  });
  if (!ok) return std::nullopt;
  return std::move(out);
}

// The fold by type of chunked data; none when the data is not an unjoined
// chunk list (the caller folds it as one run) or the fold refuses.
template <class Fold>
std::optional<std::optional<Data>> chunked_by_type(RowOp op, const Data& data, Fold&& fold) {
  auto chunked = [](const auto& b) { return b.form() == BufForm::Cols && !b.is_joined(); };
  auto result = [](auto v) -> std::optional<Data> {
    if (!v) return std::nullopt;
    return Data::from_vec(std::move(*v));
  };
  switch (data.dtype()) {
    case DType::Bool: {
      const auto& b = data.buf<uint8_t>();
      if (!chunked(b)) return std::nullopt;
      auto v = fold(b, op);
      if (!v) return std::optional<Data>();
      return std::optional<Data>(bool_result(op, std::move(*v)));
    }
    case DType::I64:
      if (!chunked(data.buf<int64_t>())) return std::nullopt;
      return result(fold(data.buf<int64_t>(), op));
    case DType::F64:
      if (!chunked(data.buf<double>())) return std::nullopt;
      return result(fold(data.buf<double>(), op));
    case DType::Complex:
      if (!chunked(data.buf<Complex>())) return std::nullopt;
      return result(fold(data.buf<Complex>(), op));
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<Data> fold_columns_data(ScalarDyad f, const Data& data, uint64_t r, uint64_t L) {
  const auto op = typed_fold_op(f, data.dtype());
  if (L == 0 || data.len() != r * L || !op) return std::nullopt;
  if (auto d = chunked_by_type(*op, data, [&](const auto& b, RowOp o) { return columns_of(b, r, L, o); }))
    return std::move(*d);
  return fold_runs_data(f, data, r, L);
}

std::optional<Data> fold_across_data(ScalarDyad f, const Data& data, uint64_t L, uint64_t r) {
  // Element p folds element p of every run from the right: the item fold of r
  // items of L atoms.
  const auto op = typed_fold_op(f, data.dtype());
  if (op && r != 0 && L != 0 && data.len() == r * L)
    if (auto d = chunked_by_type(*op, data, [&](const auto& b, RowOp o) { return across_of(b, L, r, o); }))
      return std::move(*d);
  return reduce_typed(f, data, r, L);
}

}  // namespace rarare::verb
