// Tol: the comparison rules of a run (tolerance and its variants).
#pragma once

namespace rarare {

enum class FloorRule : unsigned char { Shift, Scaled };

struct Tol {
  double ct = 1e-14;          // relative comparison tolerance
  bool by_smaller = false;    // scale the tolerance by the smaller magnitude
  FloorRule floor_rule = FloorRule::Shift;
  bool nan_wins = false;      // min/max answer NaN when either side is NaN
  bool nan_equal = false;     // NaN compares equal to NaN
};

}  // namespace rarare
