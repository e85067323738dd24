// Tolerant float lookups through sorted distinct values.
//
// For finite x and y, |x - y| < ct * m with m the larger (or smaller)
// magnitude implies |x| < |y| / (1 - ct), so |x - y| < w = ct * |y| / (1 - ct):
// every match of y lies in (y - w, y + w). The window is widened by a
// relative 2^-20 and a few of the least subnormals against rounding, and
// each value in it is tested with floats_match itself, so the answers are
// the scans'. An infinity matches only itself; NaNs follow the float test.
// With ct at most 2^-4 the rounding of the test itself stays far inside the
// widening.
#include "verb/search/window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "par/interrupt.h"
#include "par/pool.h"
#include "verb/order/sort.h"
#include "verb/scalar/scalar.h"
#include "verb/search/hash.h"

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

// The groups of the classes when each item joins the first group whose first
// item it tolerantly equals: a class joins the first earlier group that
// `same` pairs it with (equal values behave alike, so one test serves a
// whole class), or starts one. With `order` (a sort key per class: every
// class that can match class e has its key in [key - half, key + half]),
// only the representatives in that window are tested; without, every one.
template <class Same>
Groups merge_classes(const Groups& c, const std::vector<uint8_t>& lone, const std::vector<double>* key, const std::vector<double>* half,
                       Same same) {
  const size_t d = c.count();
  std::vector<uint32_t> group(d, UINT32_MAX);
  std::vector<uint32_t> reps;  // class of each group's representative
  std::vector<uint32_t> sorted, at;
  if (key) {
    sorted.reserve(d);
    for (uint32_t e = 0; e < d; ++e)
      if (!lone[e]) sorted.push_back(e);
    std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) { return (*key)[a] < (*key)[b]; });
    at.assign(d, 0);
    for (size_t k = 0; k < sorted.size(); ++k) at[sorted[k]] = uint32_t(k);
  }
  std::vector<uint8_t> is_rep(d, 0);
  for (uint32_t e = 0; e < d; ++e) {
    if ((e & 1023) == 1023) par::check_interrupt();
    uint32_t best = UINT32_MAX;
    if (lone[e]) {
    } else if (key) {
      const double v = (*key)[e], w = (*half)[e];
      const double lo = std::isinf(w) ? -w : v - w, hi = std::isinf(w) ? w : v + w;
      size_t tried = 0;
      auto test = [&](uint32_t r) {
        if ((++tried & 1023) == 0) par::check_interrupt();
        if (is_rep[r] && group[r] < best && same(r, e)) best = group[r];
      };
      for (size_t k = at[e]; k-- > 0 && (*key)[sorted[k]] >= lo;) test(sorted[k]);
      for (size_t k = at[e] + 1; k < sorted.size() && (*key)[sorted[k]] <= hi; ++k) test(sorted[k]);
    } else {
      for (uint32_t k = 0; k < reps.size() && best == UINT32_MAX; ++k) {
        if ((k & 1023) == 1023) par::check_interrupt();
        if (same(reps[k], e)) best = k;
      }
    }
    if (best == UINT32_MAX) {
      best = uint32_t(reps.size());
      reps.push_back(e);
      is_rep[e] = 1;
    }
    group[e] = best;
  }
  Groups g;
  g.id.resize(c.id.size());
  for (size_t i = 0; i < g.id.size(); ++i) g.id[i] = group[c.id[i]];
  g.first.reserve(reps.size());
  for (uint32_t r : reps) g.first.push_back(c.first[r]);
  return g;
}

// Atom `at` of a buffer of numbers as a complex number (a real one with part 0).
Complex atom_at(const Data& d, size_t at) {
  switch (d.dtype()) {
    case DType::Bool: return Complex{double(d.as_span<uint8_t>()[at]), 0.0};
    case DType::I64: return Complex{double(d.as_span<int64_t>()[at]), 0.0};
    case DType::F64: return Complex{d.as_span<double>()[at], 0.0};
    default: return d.as_span<Complex>()[at];
  }
}

// A part of the runs that keys the windows: the real or imaginary part of
// one atom (column). Two runs match only when every atom matches, and two
// matching complex atoms lie within the window of either part, so any part
// may key them.
struct Part {
  size_t col = 0;
  bool im = false;
  double of(Complex z) const { return im ? z.im : z.re; }
};

// Part p of runs run(0) ... run(count - 1) of s atoms.
template <class Run>
std::vector<double> column_of(const Data& d, size_t count, size_t s, Part p, Run run) {
  std::vector<double> out(count);
  auto fill = [&](auto get) {
    for (size_t k = 0; k < count; ++k) out[k] = get(size_t(run(k)) * s + p.col);
  };
  if (p.im && d.dtype() != DType::Complex) return out;
  switch (d.dtype()) {
    case DType::Bool: fill([x = d.as_span<uint8_t>()](size_t at) { return double(x[at]); }); break;
    case DType::I64: fill([x = d.as_span<int64_t>()](size_t at) { return double(x[at]); }); break;
    case DType::F64: fill([x = d.as_span<double>()](size_t at) { return x[at]; }); break;
    default: fill([x = d.as_span<Complex>(), p](size_t at) { return p.of(x[at]); }); break;
  }
  return out;
}

// The part that takes the most distinct values over a sample of the runs
// run(0) ... run(count - 1) (the first among equals), so that the windows
// stay small.
template <class Run>
Part spread_part(const Data& d, size_t count, size_t s, Run run, bool* all_distinct = nullptr) {
  constexpr size_t kSample = 256, kColumns = 32;
  const bool cx = d.dtype() == DType::Complex;
  if (all_distinct) *all_distinct = false;
  if ((s <= 1 && !cx && !all_distinct) || count == 0) return {};
  const size_t m = std::min(count, kSample);
  std::vector<double> v;
  Part best;
  size_t most = 0;
  for (size_t c = 0; c < std::min(s, kColumns) * (cx ? 2 : 1); ++c) {
    const Part p{cx ? c / 2 : c, cx && c % 2 == 1};
    v.clear();
    for (size_t k = 0; k < m; ++k) {
      const double x = p.of(atom_at(d, size_t(run(count * k / m)) * s + p.col));
      if (x == x) v.push_back(x);
    }
    std::sort(v.begin(), v.end());
    const size_t distinct = size_t(std::unique(v.begin(), v.end()) - v.begin());
    if (distinct > most) {
      most = distinct;
      best = p;
      if (distinct == m) break;
    }
  }
  if (all_distinct) *all_distinct = most == m;
  return best;
}

// Runs idx[0], idx[1], ... of s atoms of a buffer of numbers, in that order.
template <class Idx>
Data runs_in_order(const Data& d, size_t s, const Idx& idx) {
  auto take = [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    const std::span<const T> x = d.as_span<T>();
    Vec<T> v;
    v.resize(idx.size() * s);
    T* o = v.data();
    if (s <= 4) {  // short runs atom by atom: a call per run costs more than the copy
      for (size_t k = 0; k < idx.size(); ++k)
        for (size_t a = 0; a < s; ++a) *o++ = x[size_t(idx[k]) * s + a];
    } else {
      for (size_t k = 0; k < idx.size(); ++k) o = std::copy_n(x.data() + size_t(idx[k]) * s, s, o);
    }
    return Data::from_vec<T>(std::move(v));
  };
  switch (d.dtype()) {
    case DType::Bool: return take(static_cast<uint8_t*>(nullptr));
    case DType::I64: return take(static_cast<int64_t*>(nullptr));
    case DType::F64: return take(static_cast<double*>(nullptr));
    default: return take(static_cast<Complex*>(nullptr));
  }
}

// The first k with v[k] >= lo (lower_bound), looked for near `from` first.
size_t first_at_least(const std::vector<double>& v, double lo, size_t from) {
  size_t k = std::min(from, v.size());
  for (int step = 0; step < 8; ++step) {
    if (k > 0 && v[k - 1] >= lo) {
      --k;
    } else if (k < v.size() && v[k] < lo) {
      ++k;
    } else {
      return k;
    }
  }
  return size_t(std::lower_bound(v.begin(), v.end(), lo) - v.begin());
}

}  // namespace

bool narrow(double ct) { return ct > 0.0 && ct <= 0x1p-4; }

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
// occurrences (and the NaNs, which match nothing) are taken in position
// order, each against the kept values in its window of their sorted list. A
// value alone in its window is kept without a look; an infinity matches
// only itself, so it is kept too.
std::vector<size_t> kept(const Data& d, size_t n, const Tol& tol) {
  Vec<double> scratch;
  const std::span<const double> x = borrow_f64(d, scratch).subspan(0, n);
  const std::vector<size_t> firsts = hashed::firsts(d, n, 1);
  const size_t m = firsts.size();
  std::vector<double> c(m);
  for (size_t r = 0; r < m; ++r) c[r] = x[firsts[r]];
  const Vec<uint32_t> g = sorting::grade_f64(c, false);  // NaNs last
  std::vector<double> value(m);
  for (size_t k = 0; k < m; ++k) value[k] = c[g[k]];
  // The slots with another value in their window, in position order.
  std::vector<uint32_t> crowded;
  for (size_t k = 0; k < m; ++k) {
    const double v = value[k];
    if (v != v) break;
    if (std::isinf(v)) continue;
    const double w = reach(v, tol.ct);
    if ((k > 0 && value[k - 1] >= v - w) || (k + 1 < m && value[k + 1] <= v + w)) crowded.push_back(uint32_t(k));
  }
  std::sort(crowded.begin(), crowded.end(), [&](uint32_t a, uint32_t b) { return g[a] < g[b]; });
  // A slot is held (kept, and so matched against) by the values after it:
  // one not crowded (kLone) from its own position on, a crowded one once kept.
  constexpr uint8_t kKept = 1, kLone = 2;
  std::vector<uint8_t> held(m, kLone), dropped(m, 0);
  for (uint32_t k : crowded) held[k] = 0;
  for (size_t q = 0; q < crowded.size(); ++q) {
    par::check_interrupt();  // a window may hold every value
    const size_t at = crowded[q];
    const uint32_t r = g[at];
    const double v = value[at], lo = v - reach(v, tol.ct), hi = v + reach(v, tol.ct);
    const double* val = value.data();
    const uint8_t* h = held.data();
    const uint32_t* pos = g.data();
    // Whether the slot k, marked held, is held here and matches.
    auto held_match = [=, &tol](size_t k) {
      return (h[k] == kKept || pos[k] < r) && floats_match(val[k], v, tol, FloatTest::Plain);
    };
    bool matched = false;
    for (size_t k = at; k > 0 && val[k - 1] >= lo;)
      if (h[--k] && held_match(k)) {
        matched = true;
        break;
      }
    for (size_t k = at + 1; !matched && k < m && val[k] <= hi; ++k)
      if (h[k] && held_match(k)) matched = true;
    if (matched)
      dropped[r] = 1;
    else
      held[at] = kKept;
  }
  std::vector<size_t> out;
  for (size_t r = 0; r < m; ++r)
    if (!dropped[r]) out.push_back(firsts[r]);
  return out;
}

bool can_group(const Data& d, const Tol& tol) {
  if (d.dtype() != DType::F64 && d.dtype() != DType::Complex) return false;
  Tol exact = tol;
  exact.ct = 0.0;
  return hashed::can_hash(d, d, exact);
}

// Tolerant grouping of floats and complex numbers: exact classes first, then
// the classes merged, windowed on one column (the real part of a complex
// atom) when the tolerance is narrow.
Groups groups_from_firsts(std::span<const int64_t> firsts) {
  Groups g;
  const size_t n = firsts.size();
  g.id.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const int64_t f = firsts[i];
    if (f < 0 || size_t(f) == i) {
      g.id[i] = uint32_t(g.first.size());
      g.first.push_back(i);
    } else {
      g.id[i] = g.id[size_t(f)];
    }
  }
  return g;
}

Groups tolerant_groups(const Data& d, size_t n, size_t h, const Tol& tol, Groups* exact) {
  Groups c;
  if (exact) {
    c = std::move(*exact);
  } else {
    std::vector<int64_t> firsts(n);
    hashed::classify(d, n, h, firsts);
    c = groups_from_firsts(firsts);
  }
  const size_t k = c.count();
  const bool cx = d.dtype() == DType::Complex;
  // A class whose item holds a NaN matches nothing.
  std::vector<uint8_t> lone(k, 0);
  for (size_t e = 0; e < k; ++e) {
    const size_t at = c.first[e] * h;
    for (size_t a = 0; a < h && !lone[e]; ++a) {
      if (cx) {
        const Complex z = d.as_span<Complex>()[at + a];
        lone[e] = std::isnan(z.re) || std::isnan(z.im);
      } else {
        lone[e] = std::isnan(d.as_span<double>()[at + a]);
      }
    }
  }
  RunMatcher same(d, d, h, tol, 0);
  auto pair = [&](uint32_t r, uint32_t e) { return same(c.first[e], c.first[r]); };
  if (!narrow(tol.ct)) return merge_classes(c, lone, nullptr, nullptr, pair);
  const Part part = spread_part(d, k, h, [&](size_t e) { return c.first[e]; });
  std::vector<double> key(k, 0.0), half(k, 0.0);
  for (size_t e = 0; e < k; ++e) {
    if (lone[e]) continue;
    const size_t at = c.first[e] * h + part.col;
    if (cx) {
      const Complex z = d.as_span<Complex>()[at];
      const double m = std::hypot(z.re, z.im);
      key[e] = part.of(z);
      half[e] = std::isinf(m) ? std::numeric_limits<double>::infinity() : reach(m, tol.ct);
    } else {
      const double v = d.as_span<double>()[at];
      key[e] = v;
      half[e] = std::isinf(v) ? 0.0 : reach(v, tol.ct);
    }
  }
  return merge_classes(c, lone, &key, &half, pair);
}

bool can_order(const Data& base, const Data& probe, size_t s, const Tol& tol, uint8_t rule) {
  if (s == 0 || !narrow(tol.ct)) return false;
  auto plain = [](DType t) { return t == DType::Bool || t == DType::I64 || t == DType::F64 || t == DType::Complex; };
  if (!plain(base.dtype()) || !plain(probe.dtype())) return false;
  const MatchDomain dom = match_domain(probe.dtype(), base.dtype());
  if (dom == MatchDomain::Cx) return true;
  return dom == MatchDomain::Real && float_test(rule, s, tol) == FloatTest::Plain;
}

// Exactly equal base runs answer every probe alike, so only one of each
// class is indexed, with its first and last positions.
void lookup_runs(const Data& base, size_t nb, const Data& probe, size_t np, size_t s, const Tol& tol, uint8_t rule,
                 bool last, int64_t add, int64_t missing, std::span<int64_t> out) {
  const bool cx = match_domain(probe.dtype(), base.dtype()) == MatchDomain::Cx;
  // The classes are found only when the keys repeat in a sample: past
  // that, the repeats of a key are few, and cheap to pass over.
  bool spread = false;
  Part part = spread_part(base, nb, s, [](size_t i) { return i; }, &spread);
  std::vector<int64_t> firsts(nb);
  Tol exact = tol;
  exact.ct = 0.0;
  if (!spread && hashed::can_hash(base, base, exact)) {
    hashed::classify(base, nb, s, firsts);
  } else {
    for (size_t i = 0; i < nb; ++i) firsts[i] = int64_t(i);
  }
  // The class of each run is named by its first run; the answer of a class.
  std::vector<uint32_t> reps;
  for (size_t i = 0; i < nb; ++i)
    if (firsts[i] == int64_t(i)) reps.push_back(uint32_t(i));
  std::vector<int64_t> answer;  // the last run of each class, named by its first
  if (last) {
    answer.assign(nb, -1);
    for (size_t i = 0; i < nb; ++i)
      if (firsts[i] >= 0) answer[size_t(firsts[i])] = int64_t(i);
  }
  if (!spread) part = spread_part(base, reps.size(), s, [&](size_t k) { return reps[k]; });
  const size_t col = part.col;
  // The classes whose key atom is a number, by its real part (first runs
  // ascending within one); a NaN matches nothing.
  const std::vector<double> rkey = column_of(base, reps.size(), s, part, [&](size_t k) { return reps[k]; });
  struct Entry {
    double key;
    uint32_t rep;
    int64_t at;  // the class's answer
  };
  std::vector<Entry> entry(reps.size());
  for (size_t k = 0; k < reps.size(); ++k) {
    const uint32_t i = reps[k];
    bool nan = std::isnan(rkey[k]);
    if (base.dtype() == DType::Complex) {
      const Complex z = base.as_span<Complex>()[size_t(i) * s + col];
      nan = std::isnan(z.re) || std::isnan(z.im);
    }
    entry[k] = Entry{nan ? std::numeric_limits<double>::quiet_NaN() : rkey[k], i, last ? answer[i] : int64_t(i)};
  }
  std::vector<uint32_t> order;
  std::vector<double> sorted;
  std::vector<int64_t> at_of;
  order.reserve(reps.size());
  sorted.reserve(reps.size());
  at_of.reserve(reps.size());
  for (uint32_t k : sorting::grade_f64(rkey, false)) {
    const Entry& e = entry[k];
    if (std::isnan(e.key)) continue;
    order.push_back(e.rep);
    sorted.push_back(e.key);
    at_of.push_back(e.at);
  }
  // Probes taken in the order of their keys, and both sides' runs copied
  // into that order, so that neighbouring probes read neighbouring runs.
  const Vec<uint32_t> porder = sorting::grade_f64(column_of(probe, np, s, part, [](size_t j) { return j; }), false);
  const Data ps = runs_in_order(probe, s, porder), bs = runs_in_order(base, s, order);
  RunMatcher m(ps, bs, s, tol, rule);
  const double inf = std::numeric_limits<double>::infinity();
  auto range = [&](size_t a, size_t b) {
    size_t tried = 0, from = 0;
    for (size_t r = a; r < b; ++r) {
      if ((r & 1023) == 0) par::check_interrupt();
      const size_t j = porder[r];
      out[j] = missing;
      const Complex z = atom_at(ps, r * s + col);
      if (std::isnan(z.re) || std::isnan(z.im)) continue;  // matches nothing
      double lo, hi;
      if (cx) {
        const double mod = std::hypot(z.re, z.im);
        const double w = std::isinf(mod) ? inf : reach(mod, tol.ct);
        lo = std::isinf(w) ? -inf : part.of(z) - w;
        hi = std::isinf(w) ? inf : part.of(z) + w;
      } else {
        const double w = std::isinf(z.re) ? 0.0 : reach(z.re, tol.ct);
        lo = z.re - w;
        hi = z.re + w;
      }
      from = first_at_least(sorted, lo, from);
      int64_t best = -1;
      for (size_t k = from; k < sorted.size() && sorted[k] <= hi; ++k) {
        if ((++tried & 1023) == 0) par::check_interrupt();
        const int64_t at = at_of[k];
        if (best >= 0 && (last ? at < best : at > best)) continue;
        if (m(r, k)) best = at;
      }
      if (best >= 0) out[j] = static_cast<int64_t>(static_cast<uint64_t>(best) + static_cast<uint64_t>(add));
    }
  };
  const uint64_t workers = par::worker_count();
  if (!par::parallel(np, workers)) return range(0, np);
  const size_t pieces = static_cast<size_t>(workers) * 4;
  par::enter([&] {
    par::for_pieces(pieces, [&](size_t p) { range(np * p / pieces, np * (p + 1) / pieces); });
  });
}

}  // namespace rarare::verb::windowed
