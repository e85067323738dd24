// Tolerant lookups and groupings of boxed items through their first atoms.
//
// Why the first atom decides. Two arrays match only when their shapes are
// equal; with no atoms they then match whatever their kinds; otherwise both
// are boxed and their contents match pairwise, or neither is and their atoms
// match one by one. So by induction two matching arrays hold atoms at the
// same places, and their first atoms in depth-first row-major order sit at
// the same path, in leaf arrays of one shape compared under one rule, and
// match there:
//   - integers (Int) are equal, so their float values are equal;
//   - a float side (Real): x = y, or |x - y| < ct * m with m the larger (or
//     smaller) magnitude; as window.cpp shows, y then lies within
//     reach(x, ct) of x (an infinity matches only itself);
//   - a complex side (Cx): parts equal, or |a - b| < ct * m; if |b| > |a|
//     then |b| <= |a| + |a - b| < |a| + ct |b|, so m < |a| / (1 - ct) and
//     |re a - re b| <= |a - b| < ct |a| / (1 - ct): the real parts lie
//     within reach(|a|, ct) of each other (an infinite modulus: anywhere);
//   - characters and symbols are equal; a NaN under the plain test matches
//     nothing, under the NaN-pair test only a NaN, and under the
//     NaN-tolerant test any number.
// A run with no atom at all can match only a run with none and parts of the
// same shapes. The same holds for the n-th atom, and for the last atom of
// runs with fewer: matching runs hold as many atoms, at the same places. So
// the keying atom is chosen among the first few by its spread over a sample,
// and each run is keyed accordingly: a number (its value, or a
// complex atom's real part) with the half-width of its window, an exact code
// (character, symbol, a NaN that only a NaN matches, the parts' shapes of an
// atomless run), "lone" (matches nothing), or "wild" (tested against every
// run: a rational or extended first atom, whose float reading may round, a
// NaN-tolerant NaN, sparse or column-major boxes, and first atoms buried
// deeper than the walk looks). Every candidate is then confirmed by the
// match rule itself, in an order that finds the pairwise scan's answer.
#include "verb/search/boxed.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "par/interrupt.h"
#include "par/pool.h"
#include "verb/core/keys.h"
#include "verb/order/sort.h"

namespace rarare::verb::boxed {

namespace {

enum class Kind : uint8_t { Num, Code, Wild, Lone };

struct Key {
  Kind kind = Kind::Wild;
  double v = 0.0, half = 0.0;
};

// Codes are below 2^43, so that a double holds them exactly.
Key code(uint64_t tag, uint64_t c) {
  return Key{Kind::Code, static_cast<double>((tag << 40) | (c & ((uint64_t{1} << 40) - 1))), 0.0};
}
Key number(double v, double half) { return Key{Kind::Num, v, half}; }

uint64_t mix(uint64_t h, uint64_t v) { return (std::rotl(h, 27) ^ v) * 0x9E3779B97F4A7C15ull; }

// The key of atom k of a nonempty unboxed array compared under rule.
Key atom_key(const Array& a, size_t k, uint8_t rule, const Tol& tol) {
  const FloatTest test = float_test(rule, a.count(), tol);
  switch (a.dtype()) {
    case DType::Bool: {
      const double v = a.data.as_span<uint8_t>()[k];
      return number(v, windowed::reach(v, tol.ct));
    }
    case DType::I64: {
      const double v = static_cast<double>(a.data.as_span<int64_t>()[k]);
      return number(v, windowed::reach(v, tol.ct));
    }
    case DType::F64: {
      const double v = a.data.as_span<double>()[k];
      if (v != v) return test == FloatTest::Plain ? Key{Kind::Lone} : test == FloatTest::NanPair ? code(3, 0) : Key{};
      return number(v, std::isinf(v) ? 0.0 : windowed::reach(v, tol.ct));
    }
    case DType::Complex: {
      const Complex z = a.data.as_span<Complex>()[k];
      if (std::isnan(z.re) || std::isnan(z.im)) return Key{Kind::Lone};
      const double m = std::hypot(z.re, z.im);
      return number(z.re, std::isinf(m) ? std::numeric_limits<double>::infinity() : windowed::reach(m, tol.ct));
    }
    case DType::Char: return code(1, a.data.as_span<char32_t>()[k]);
    case DType::Symbol: return code(2, static_cast<uint32_t>(a.data.as_span<Symbol>()[k]));
    default: return Key{};
  }
}

struct Walk {
  const Array* a;
  size_t next;
  uint8_t rule;
};

// Arrays looked at before a run's first atom counts as buried.
constexpr size_t kWalkBudget = 256;

// The key of a run of parts, each compared under rule, at atom `nth` of the
// run in depth-first row-major order, or at its last atom when it has no
// more: matching runs hold as many atoms, at the same places.
Key first_key(std::span<const Array> parts, uint8_t rule, const Tol& tol, std::vector<Walk>& st, size_t nth) {
  size_t budget = kWalkBudget;
  uint64_t shapes = 0x243F6A8885A308D3ull;
  const Array* last = nullptr;  // the leaf of the last atom seen, and its rule
  uint8_t last_rule = rule;
  for (const Array& p : parts) {
    shapes = mix(shapes, p.rank());
    for (Dim d : p.shape) shapes = mix(shapes, d);
    st.clear();
    st.push_back(Walk{&p, 0, rule});
    while (!st.empty()) {
      if (--budget == 0) return Key{};
      const Walk w = st.back();
      const Array& a = *w.a;
      if (w.next == 0) {
        if (a.is_sparse()) return Key{};
        if (a.count() == 0) {
          st.pop_back();
          continue;
        }
        if (a.dtype() != DType::Box) {
          // Past the first atom a column-major leaf is read in another order.
          if (a.layout != Layout::RowMajor && nth > 0) return Key{};
          if (nth < a.count()) return atom_key(a, nth, w.rule, tol);
          nth -= a.count();
          last = &a;
          last_rule = w.rule;
          st.pop_back();
          continue;
        }
        if (a.layout != Layout::RowMajor) return Key{};
      }
      if (w.next == a.count()) {
        st.pop_back();
        continue;
      }
      st.back().next = w.next + 1;
      st.push_back(Walk{&a.data.as_span<Array>()[w.next], 0, inner_rule(w.rule)});
    }
  }
  if (last) return atom_key(*last, last->count() - 1, last_rule, tol);
  return code(4, shapes);
}

// f(begin, end) over [0, n), in pieces on the pool when n is large.
template <class F>
void each_piece(size_t n, F&& f) {
  const uint64_t workers = par::worker_count();
  if (!par::parallel(n, workers)) return f(size_t{0}, n);
  const size_t pieces = static_cast<size_t>(workers) * 4;
  par::enter([&] { par::for_pieces(pieces, [&](size_t p) { f(n * p / pieces, n * (p + 1) / pieces); }); });
}

// The atom that keys the runs: of the first few, the one whose keys take the
// most distinct values over a sample of the runs (the first among equals),
// so that runs alike in their first atoms still spread over the windows.
template <class Parts>
size_t key_atom(size_t n, const Parts& parts, uint8_t rule, const Tol& tol) {
  constexpr size_t kSample = 256, kAtoms = 8;
  const size_t m = std::min(n, kSample);
  std::vector<Walk> st;
  std::vector<std::pair<int, double>> v;
  size_t best = 0, most = 0;
  for (size_t nth = 0; nth < kAtoms && most < m; ++nth) {
    v.clear();
    for (size_t k = 0; k < m; ++k) {
      const Key key = first_key(parts(n * k / m), rule, tol, st, nth);
      if (key.kind == Kind::Num || key.kind == Kind::Code) v.emplace_back(int(key.kind), key.v);
    }
    std::sort(v.begin(), v.end());
    const size_t distinct = size_t(std::unique(v.begin(), v.end()) - v.begin());
    if (distinct > most) {
      most = distinct;
      best = nth;
    }
  }
  return best;
}

template <class Parts>
std::vector<Key> keys_of(size_t n, const Parts& parts, uint8_t rule, const Tol& tol, size_t nth) {
  std::vector<Key> keys(n);
  each_piece(n, [&](size_t a, size_t b) {
    std::vector<Walk> st;
    for (size_t i = a; i < b; ++i) {
      if ((i & 4095) == 0) par::check_interrupt();
      keys[i] = first_key(parts(i), rule, tol, st, nth);
    }
  });
  return keys;
}

// The window of a number key: [lo, hi].
std::pair<double, double> window(const Key& k) {
  if (std::isinf(k.half)) return {-k.half, k.half};
  return {k.v - k.half, k.v + k.half};
}

uint64_t bits_of(double v) { return std::bit_cast<uint64_t>(v); }

// The keyed runs: numbers by value (positions ascending within one value of
// the same bits), in runs of one value each; codes by code and position; the
// wild runs ascending.
struct Index {
  std::vector<double> nv;       // number slots: values
  std::vector<uint32_t> ni;     // number slots: positions
  std::vector<double> dv;       // the value of each run
  std::vector<uint32_t> ds;     // the first slot of each run, then nv.size()
  std::vector<uint32_t> run_of; // the run of each number slot
  std::vector<double> cv;       // code slots: codes
  std::vector<uint32_t> ci;     // code slots: positions
  std::vector<uint32_t> wild;

  explicit Index(const std::vector<Key>& keys) {
    std::vector<double> v;
    std::vector<uint32_t> at;
    std::vector<std::pair<double, uint32_t>> codes;
    for (size_t i = 0; i < keys.size(); ++i) {
      const Key& k = keys[i];
      if (k.kind == Kind::Num) {
        v.push_back(k.v);
        at.push_back(uint32_t(i));
      } else if (k.kind == Kind::Code) {
        codes.emplace_back(k.v, uint32_t(i));
      } else if (k.kind == Kind::Wild) {
        wild.push_back(uint32_t(i));
      }
    }
    const Vec<uint32_t> g = sorting::grade_f64(v, false);  // stable
    nv.resize(g.size());
    ni.resize(g.size());
    run_of.resize(g.size());
    for (size_t r = 0; r < g.size(); ++r) {
      nv[r] = v[g[r]];
      ni[r] = at[g[r]];
      if (r == 0 || bits_of(nv[r]) != bits_of(nv[r - 1])) {
        dv.push_back(nv[r]);
        ds.push_back(uint32_t(r));
      }
      run_of[r] = uint32_t(dv.size() - 1);
    }
    ds.push_back(uint32_t(nv.size()));
    std::sort(codes.begin(), codes.end());
    for (const auto& [c, i] : codes) {
      cv.push_back(c);
      ci.push_back(i);
    }
  }

  // The code slots of code c.
  std::pair<size_t, size_t> code_range(double c) const {
    const auto r = std::equal_range(cv.begin(), cv.end(), c);
    return {size_t(r.first - cv.begin()), size_t(r.second - cv.begin())};
  }
  // The runs [a, b] whose values lie in [lo, hi], about run d (inside it).
  std::pair<size_t, size_t> runs_about(size_t d, double lo, double hi) const {
    size_t a = d, b = d;
    while (a > 0 && dv[a - 1] >= lo) --a;
    while (b + 1 < dv.size() && dv[b + 1] <= hi) ++b;
    return {a, b};
  }
};

// Polls for Ctrl-C at every step (a relaxed load): one step may compare
// large boxes.
struct Poll {
  void operator()() const { par::check_interrupt(); }
};

// out[j] = add + the first (last) base position i with m(j, i), else missing.
// Number probes are taken in ascending order, so that each piece walks the
// runs of values once.
template <class BaseParts, class ProbeParts, class Match>
void lookup_core(size_t nb, const BaseParts& base, size_t np, const ProbeParts& probe, uint8_t rule, const Tol& tol,
                 const Match& m, bool last, int64_t add, int64_t missing, std::span<int64_t> out) {
  const size_t nth = key_atom(nb, base, rule, tol);
  const Index ix(keys_of(nb, base, rule, tol, nth));
  const std::vector<Key> keys = keys_of(np, probe, rule, tol, nth);
  auto put = [&](size_t j, int64_t best) {
    out[j] = best < 0 ? missing : static_cast<int64_t>(static_cast<uint64_t>(best) + static_cast<uint64_t>(add));
  };
  // The best of best and the wild runs.
  auto with_wild = [&](size_t j, int64_t best, Poll& poll) {
    const size_t w = ix.wild.size();
    for (size_t r = 0; r < w; ++r) {
      poll();
      const int64_t i = ix.wild[last ? w - 1 - r : r];
      if (best >= 0 && (last ? i < best : i > best)) break;
      if (m(j, size_t(i))) return i;
    }
    return best;
  };
  std::vector<double> pv;
  std::vector<uint32_t> pj;
  for (size_t j = 0; j < np; ++j)
    if (keys[j].kind == Kind::Num) {
      pv.push_back(keys[j].v);
      pj.push_back(uint32_t(j));
    }
  each_piece(np, [&](size_t a, size_t b) {
    Poll poll;
    for (size_t j = a; j < b; ++j) {
      const Key& k = keys[j];
      if (k.kind == Kind::Num) continue;
      int64_t best = -1;
      if (k.kind == Kind::Wild) {
        for (size_t r = 0; r < nb && best < 0; ++r) {
          poll();
          const size_t i = last ? nb - 1 - r : r;
          if (m(j, i)) best = int64_t(i);
        }
      } else if (k.kind == Kind::Code) {
        const auto [lo, hi] = ix.code_range(k.v);
        for (size_t e = 0; e < hi - lo && best < 0; ++e) {
          poll();
          const int64_t i = ix.ci[last ? hi - 1 - e : lo + e];
          if (m(j, size_t(i))) best = i;
        }
        best = with_wild(j, best, poll);
      }
      put(j, best);
    }
  });
  const Vec<uint32_t> order = sorting::grade_f64(pv, false);
  each_piece(order.size(), [&](size_t a, size_t b) {
    Poll poll;
    size_t d = 0;
    if (a < b) {
      const double lo = window(keys[pj[order[a]]]).first;
      d = size_t(std::lower_bound(ix.dv.begin(), ix.dv.end(), lo) - ix.dv.begin());
    }
    for (size_t r = a; r < b; ++r) {
      const size_t j = pj[order[r]];
      const auto [lo, hi] = window(keys[j]);
      while (d > 0 && ix.dv[d - 1] >= lo) --d;
      while (d < ix.dv.size() && ix.dv[d] < lo) ++d;
      int64_t best = -1;
      for (size_t e = d; e < ix.dv.size() && ix.dv[e] <= hi; ++e) {
        // One run's positions ascend: its first (last) match is its answer.
        const size_t s0 = ix.ds[e], s1 = ix.ds[e + 1];
        for (size_t t = 0; t < s1 - s0; ++t) {
          poll();
          const int64_t i = ix.ni[last ? s1 - 1 - t : s0 + t];
          if (best >= 0 && (last ? i < best : i > best)) break;
          if (m(j, size_t(i))) {
            best = i;
            break;
          }
        }
      }
      put(j, with_wild(j, best, poll));
    }
  });
}

// Taken slots, with a word of summary bits per 4096 slots so that a long
// stretch of untaken slots is crossed quickly.
class Marks {
 public:
  explicit Marks(size_t n) : lo_((n + 63) / 64, 0), hi_((lo_.size() + 63) / 64, 0) {}
  void set(size_t k) {
    lo_[k >> 6] |= uint64_t{1} << (k & 63);
    hi_[k >> 12] |= uint64_t{1} << ((k >> 6) & 63);
  }
  // The first taken slot in [k, end), or end.
  size_t next(size_t k, size_t end) const {
    if (k >= end) return end;
    size_t w = k >> 6;
    uint64_t bits = lo_[w] & (~uint64_t{0} << (k & 63));
    if (!bits) {
      size_t ww = w + 1;
      if ((ww << 6) >= end) return end;
      size_t hw = ww >> 6;
      uint64_t hb = hi_[hw] & (~uint64_t{0} << (ww & 63));
      while (!hb) {
        if (((++hw) << 12) >= end) return end;
        hb = hi_[hw];
      }
      w = (hw << 6) + size_t(std::countr_zero(hb));
      bits = lo_[w];
    }
    const size_t r = (w << 6) + size_t(std::countr_zero(bits));
    return r < end ? r : end;
  }

 private:
  std::vector<uint64_t> lo_, hi_;
};

// Each run joins the first group whose first run f it matches (m(f, i)),
// or starts one.
template <class Parts, class Match>
windowed::Groups groups_core(size_t n, const Parts& parts, const Tol& tol, const Match& m) {
  const std::vector<Key> keys = keys_of(n, parts, inner_rule(0), tol, key_atom(n, parts, inner_rule(0), tol));
  const Index ix(keys);
  std::vector<uint32_t> slot(n, UINT32_MAX);
  for (size_t e = 0; e < ix.ni.size(); ++e) slot[ix.ni[e]] = uint32_t(e);
  for (size_t e = 0; e < ix.ci.size(); ++e) slot[ix.ci[e]] = uint32_t(e);
  Marks num_taken(ix.ni.size()), code_taken(ix.ci.size());
  std::vector<uint32_t> wild_firsts;
  windowed::Groups g;
  g.id.resize(n);
  Poll poll;
  for (size_t i = 0; i < n; ++i) {
    poll();
    const Key& k = keys[i];
    uint32_t best = UINT32_MAX;
    auto test = [&](size_t f) {
      const uint32_t id = g.id[f];
      if (id < best && m(f, i)) best = id;
    };
    if (k.kind == Kind::Wild) {
      for (uint32_t id = 0; id < g.first.size() && best == UINT32_MAX; ++id) {
        poll();
        if (m(g.first[id], i)) best = id;
      }
    } else if (k.kind != Kind::Lone) {
      if (k.kind == Kind::Num) {
        const auto [lo, hi] = window(k);
        const auto [ra, rb] = ix.runs_about(ix.run_of[slot[i]], lo, hi);
        const size_t end = ix.ds[rb + 1];
        for (size_t e = num_taken.next(ix.ds[ra], end); e < end; e = num_taken.next(e + 1, end)) {
          poll();
          test(ix.ni[e]);
        }
      } else {
        const auto [lo, hi] = ix.code_range(k.v);
        for (size_t e = code_taken.next(lo, hi); e < hi && best == UINT32_MAX; e = code_taken.next(e + 1, hi)) {
          poll();
          test(ix.ci[e]);
        }
      }
      for (uint32_t f : wild_firsts) {
        if (g.id[f] >= best) break;
        poll();
        test(f);
      }
    }
    if (best == UINT32_MAX) {
      best = uint32_t(g.first.size());
      g.first.push_back(i);
      if (k.kind == Kind::Num)
        num_taken.set(slot[i]);
      else if (k.kind == Kind::Code)
        code_taken.set(slot[i]);
      else if (k.kind == Kind::Wild)
        wild_firsts.push_back(uint32_t(i));
    }
    g.id[i] = best;
  }
  return g;
}

}  // namespace

bool fits(const Tol& tol) { return tol.ct == 0.0 || windowed::narrow(tol.ct); }

bool can_box(const Data& base, const Data& probe, const Tol& tol) {
  return base.dtype() == DType::Box && probe.dtype() == DType::Box && fits(tol);
}

void lookup(const Data& base, size_t nb, const Data& probe, size_t np, size_t s, const Tol& tol, uint8_t rule,
            bool last, int64_t add, int64_t missing, std::span<int64_t> out) {
  const auto bs = base.as_span<Array>(), ps = probe.as_span<Array>();
  const RunMatcher m(probe, base, s, tol, rule);
  lookup_core(
      nb, [&](size_t i) { return bs.subspan(i * s, s); }, np, [&](size_t j) { return ps.subspan(j * s, s); },
      inner_rule(rule), tol, [&](size_t j, size_t i) { return m(j, i); }, last, add, missing, out);
}

void lookup_arrays(std::span<const Array> base, std::span<const Array> probe, const Tol& tol, uint8_t rule,
                   int64_t missing, std::span<int64_t> out) {
  lookup_core(
      base.size(), [&](size_t i) { return base.subspan(i, 1); }, probe.size(),
      [&](size_t j) { return probe.subspan(j, 1); }, rule, tol,
      [&](size_t j, size_t i) { return arrays_match_rule(probe[j], base[i], tol, rule); }, false, 0, missing, out);
}

windowed::Groups groups(const Data& d, size_t n, size_t s, const Tol& tol) {
  const auto xs = d.as_span<Array>();
  const RunMatcher m(d, d, s, tol, 0);
  return groups_core(n, [&](size_t i) { return xs.subspan(i * s, s); }, tol, [&](size_t f, size_t i) { return m(f, i); });
}

std::vector<size_t> fresh(const Data& d, size_t n, size_t s, const Tol& tol, std::span<const uint8_t> marks) {
  std::vector<size_t> at;
  for (size_t i = 0; i < n; ++i)
    if (!marks[i]) at.push_back(i);
  const auto xs = d.as_span<Array>();
  const RunMatcher m(d, d, s, tol, 0);
  const windowed::Groups g = groups_core(
      at.size(), [&](size_t k) { return xs.subspan(at[k] * s, s); }, tol,
      [&](size_t f, size_t k) { return m(at[f], at[k]); });
  std::vector<size_t> out;
  out.reserve(g.count());
  for (uint64_t f : g.first) out.push_back(at[f]);
  return out;
}

}  // namespace rarare::verb::boxed
