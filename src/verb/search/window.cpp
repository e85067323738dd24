// Tolerant float lookups through sorted distinct values.
//
// For finite x and y, |x - y| < ct * m with m the larger (or smaller)
// magnitude implies |x| < |y| / (1 - ct), so |x - y| < w = ct * |y| / (1 - ct):
// every match of y lies in (y - w, y + w). The window is widened by a
// relative 2^-20 and a few of the least subnormals against rounding, and
// each value in it is tested with floats_match itself, so the answers are
// the scans'. An infinity matches only itself; NaNs follow the float test.
#include "verb/search/window.h"

#include <algorithm>
#include <cmath>

#include "par/pool.h"
#include "verb/order/sort.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb::windowed {

namespace {

bool real_type(DType t) { return t == DType::F64 || t == DType::I64 || t == DType::Bool; }

// Distinct values in ascending order (-0 with 0), each with the first and
// the last position it holds in the base; NaNs apart.
struct Sorted {
  std::vector<double> value;
  std::vector<int64_t> first, last;
  int64_t first_nan = -1, last_nan = -1;
};

Sorted sorted_distinct(std::span<const double> x) {
  Sorted s;
  const Vec<uint32_t> g = sorting::grade_f64(x, false);  // stable: positions ascend within a value
  for (uint32_t i : g) {
    const double v = x[i];
    if (v != v) {
      if (s.first_nan < 0) s.first_nan = i;
      s.last_nan = i;
      continue;
    }
    if (!s.value.empty() && s.value.back() == v) {
      s.last.back() = i;
      continue;
    }
    s.value.push_back(v);
    s.first.push_back(i);
    s.last.push_back(i);
  }
  return s;
}

}  // namespace

bool narrow(double ct) { return ct > 0.0 && ct <= 0x1p-20; }

double reach(double y, double ct) {
  const double w = ct * std::fabs(y) / (1.0 - ct);
  return w * (1.0 + 0x1p-20) + 4 * 4.9406564584124654e-324;
}

bool can_window(const Data& base, const Data& probe, size_t s, const Tol& tol) {
  if (s != 1 || !narrow(tol.ct)) return false;
  const DType a = base.dtype(), b = probe.dtype();
  return real_type(a) && real_type(b) && (a == DType::F64 || b == DType::F64);
}

void lookup(const Data& base, size_t nb, const Data& probe, size_t np, const Tol& tol, FloatTest test, bool last,
            int64_t add, int64_t missing, std::span<int64_t> out) {
  Vec<double> bs, ps;
  const std::span<const double> x = borrow_f64(base, bs).subspan(0, nb);
  const std::span<const double> y = borrow_f64(probe, ps).subspan(0, np);
  const Sorted s = sorted_distinct(x);
  const auto& pos = last ? s.last : s.first;
  const int64_t nan_at = last ? s.last_nan : s.first_nan;
  // The better of two positions found (-1: none).
  auto better = [last](int64_t a, int64_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return last ? std::max(a, b) : std::min(a, b);
  };
  // The answer for probe v, the window starting near slot `from` (moved
  // there from the previous probe's start, so probes in ascending order
  // walk the values once).
  auto one = [&](double v, size_t& from) -> int64_t {
    if (v != v) {
      if (test == FloatTest::NanTolerant) return nb == 0 ? -1 : last ? static_cast<int64_t>(nb) - 1 : 0;
      return test == FloatTest::NanPair ? nan_at : -1;
    }
    int64_t found = test == FloatTest::NanTolerant ? nan_at : -1;
    const auto& val = s.value;
    if (std::isinf(v)) {
      auto it = std::lower_bound(val.begin(), val.end(), v);
      if (it != val.end() && *it == v) found = better(found, pos[static_cast<size_t>(it - val.begin())]);
      return found;
    }
    const double w = reach(v, tol.ct), lo = v - w, hi = v + w;
    size_t k = std::min(from, val.size());
    while (k > 0 && val[k - 1] >= lo) --k;
    while (k < val.size() && val[k] < lo) ++k;
    from = k;
    for (; k < val.size() && val[k] <= hi; ++k)
      if (floats_match(v, val[k], tol, test)) found = better(found, pos[k]);
    return found;
  };
  // Probes in ascending order (NaNs last).
  const Vec<uint32_t> order = sorting::grade_f64(y, false);
  auto range = [&](size_t a, size_t b) {
    if (a >= b) return;
    size_t from = static_cast<size_t>(std::lower_bound(s.value.begin(), s.value.end(), y[order[a]]) - s.value.begin());
    for (size_t r = a; r < b; ++r) {
      const size_t j = order[r];
      const int64_t f = one(y[j], from);
      out[j] = f < 0 ? missing : static_cast<int64_t>(static_cast<uint64_t>(f) + static_cast<uint64_t>(add));
    }
  };
  const uint64_t workers = par::worker_count();
  if (!par::parallel(np, workers)) return range(0, np);
  const size_t pieces = static_cast<size_t>(workers) * 4;
  par::enter([&] {
    par::for_pieces(pieces, [&](size_t p) { range(np * p / pieces, np * (p + 1) / pieces); });
  });
}

// Only a value's first occurrence can be kept: a later one matches the
// first, or whatever kept value the first matched. So the first
// occurrences are taken in position order, each against the kept distinct
// values in its window.
std::vector<size_t> kept(const Data& d, size_t n, const Tol& tol) {
  Vec<double> scratch;
  const std::span<const double> x = borrow_f64(d, scratch).subspan(0, n);
  const Sorted s = sorted_distinct(x);
  const auto& value = s.value;
  std::vector<uint32_t> slot_at(n, UINT32_MAX);  // the slot of a first occurrence
  for (size_t k = 0; k < value.size(); ++k) slot_at[static_cast<size_t>(s.first[k])] = static_cast<uint32_t>(k);
  std::vector<uint8_t> taken(value.size(), 0);
  std::vector<size_t> out;
  for (size_t i = 0; i < n; ++i) {
    const double v = x[i];
    if (v != v) {
      out.push_back(i);  // under the plain test a NaN matches nothing
      continue;
    }
    if (slot_at[i] == UINT32_MAX) continue;
    const size_t at = slot_at[i];
    bool matched = false;
    if (!std::isinf(v)) {
      const double w = reach(v, tol.ct);
      for (size_t k = at; k-- > 0 && value[k] >= v - w && !matched;)
        matched = taken[k] && floats_match(value[k], v, tol, FloatTest::Plain);
      for (size_t k = at + 1; k < value.size() && value[k] <= v + w && !matched; ++k)
        matched = taken[k] && floats_match(value[k], v, tol, FloatTest::Plain);
    }
    if (matched) continue;
    taken[at] = 1;
    out.push_back(i);
  }
  return out;
}

}  // namespace rarare::verb::windowed
