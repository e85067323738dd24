// The typed chunked folds: the level's slice fold per chunk, steps from the right.
#include <cstring>
#include <optional>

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

}  // namespace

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
