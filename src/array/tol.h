// Tol: the comparison rules of a run (tolerance and its variants).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace rarare {

// Which tolerant floor applies (the floor_rule dialect setting).
enum class FloorRule : uint8_t { Shift, Scaled };

// How the comparison kernels treat a pair holding a NaN: Exact as IEEE does
// (only Ne holds), Equal as equal values, Unequal with Ne, Gt and Ge holding.
enum class NanEqual : uint8_t { Exact, Equal, Unequal };

// The relative tolerances the compile step settles on when none is given.
inline constexpr double kJTolerance = 5.684341886080802e-14;  // 2^-44
inline constexpr double kAplTolerance = 1e-13;

struct Tol {
  double ct = 1e-14;                     // relative comparison tolerance
  bool by_smaller = false;               // scale by the smaller magnitude; also marks J's element rules
  FloorRule floor_rule = FloorRule::Shift;
  bool nan_wins = false;                 // a NaN operand makes some float results NaN (set per call)
  std::optional<NanEqual> nan_equal;     // NaN treatment of comparisons (set per call)

  // The run's settings: J scales by the smaller magnitude, APL by the larger.
  static Tol for_run(double ct, bool is_apl, FloorRule floor_rule) {
    Tol t;
    t.ct = ct;
    t.by_smaller = !is_apl;
    t.floor_rule = floor_rule;
    return t;
  }
  friend bool operator==(const Tol&, const Tol&) = default;

  // Debug form: Tol { ct: ..., by_smaller: ..., floor_rule: ..., nan_wins: ..., nan_equal: ... }.
  std::string debug() const;
};

inline const char* floor_rule_name(FloorRule r) { return r == FloorRule::Shift ? "Shift" : "Scaled"; }
inline const char* nan_equal_name(NanEqual e) {
  return e == NanEqual::Exact ? "Exact" : e == NanEqual::Equal ? "Equal" : "Unequal";
}

}  // namespace rarare
