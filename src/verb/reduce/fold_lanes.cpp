// The lane-fold dispatcher: short runs and level 0 take the portable build,
// levels 1 to 3 their own build once the processor proved to have its features.
#include "verb/reduce/fold_lanes.h"

namespace rarare::verb {

namespace {

using simd::Family;

// The portable build's pointer type sets the signature of the table's entries, so a changed kernel
// parameter must change in every level's build.
constexpr simd::Entries<decltype(&portable::fold_lanes_vectorised_f64)> kF64 =
    RR_LEVEL_ENTRIES(rarare::verb, fold_lanes_vectorised_f64);
constexpr simd::Entries<decltype(&portable::fold_lanes_vectorised_i64)> kI64 =
    RR_LEVEL_ENTRIES(rarare::verb, fold_lanes_vectorised_i64);
constexpr simd::Entries<decltype(&portable::fold_lanes_vectorised_bool)> kBool =
    RR_LEVEL_ENTRIES(rarare::verb, fold_lanes_vectorised_bool);
constexpr simd::Entries<decltype(&portable::fold_lanes_vectorised_cx)> kCx =
    RR_LEVEL_ENTRIES(rarare::verb, fold_lanes_vectorised_cx);

}  // namespace

LaneF64 fold_lanes(std::span<const double> x, FoldOp op) {
  // With no last element to start the accumulator from, an empty run reports not ok, which
  // fold_f64 turns into no value.
  if (x.empty()) return {false, {}};
  // Lengths 2 to 63 are summed in line: {1, 2, 3} gives 2 + 3 = 5, then 1 + 5 = 6. A single
  // element goes on to the portable build.
  if (op == FoldOp::Add && x.size() >= 2 && x.size() < kLaneMin) {
    LaneF64 r;
    r.ok = short_sum(x.data(), x.size(), r.value);
    return r;
  }
  if (x.size() < kLaneMin) return portable::fold_lanes_vectorised_f64(x.data(), x.size(), op);
  return simd::dispatch<Family::FoldLanes>(kF64, x.data(), x.size(), op);
}

LaneI64 fold_lanes(std::span<const int64_t> x, FoldOp op) {
  if (x.empty()) return {false, {}};
  // An overflow stays on record even if later terms bring the total back in range: {-1, 1,
  // INT64_MAX} fails at 1 + INT64_MAX.
  if (op == FoldOp::Add && x.size() >= 2 && x.size() < kLaneMin) {
    LaneI64 r;
    r.ok = short_sum(x.data(), x.size(), r.value);
    return r;
  }
  if (x.size() < kLaneMin) return portable::fold_lanes_vectorised_i64(x.data(), x.size(), op);
  return simd::dispatch<Family::FoldLanes>(kI64, x.data(), x.size(), op);
}

// The result is 64-bit, so 300 ones sum to 300 instead of wrapping as a byte would.
LaneI64 fold_lanes(std::span<const uint8_t> x, FoldOp op) {
  if (x.empty()) return {false, {}};
  if (x.size() < kLaneMin) return portable::fold_lanes_vectorised_bool(x.data(), x.size(), op);
  return simd::dispatch<Family::FoldLanes>(kBool, x.data(), x.size(), op);
}

// The kernels take nan_check by value, so a slice keeps the setting read at its call.
LaneCx fold_lanes(std::span<const Complex> x, FoldOp op, const bool& nan_check) {
  if (x.empty()) return {false, {}};
  if (x.size() < kLaneMin) return portable::fold_lanes_vectorised_cx(x.data(), x.size(), op, nan_check);
  return simd::dispatch<Family::FoldLanes>(kCx, x.data(), x.size(), op, nan_check);
}

// Partial results can each be ok and still fail here: infinity joined to -infinity under Add is
// NaN.
LaneF64 fold_step(FoldOp op, double v, double acc) { return portable::fold_step_f64(op, v, acc); }

LaneI64 fold_step(FoldOp op, int64_t v, int64_t acc) { return portable::fold_step_i64(op, v, acc); }

LaneCx fold_step(FoldOp op, Complex v, Complex acc, bool nan_check) {
  return portable::fold_step_cx(op, v, acc, nan_check);
}

}  // namespace rarare::verb
