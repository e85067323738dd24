// The serial chain fold of a scalar function over one-atom items.
//
// A step takes the route scalar_dyad takes for two atoms: a comparison by the
// comparison kernels; an integer pair (outside the divisions, logarithm, root
// and circle) by the integer kernel, an integer pair's greatest common
// divisor or least common multiple by the gcd route's rule, a Boolean pair's 0 or 1 kept Boolean
// under J's rules for * <. >. ^ | !; else the float element function with the
// call's NaN rule. A step whose pair takes another path there answers none
// and is made by scalar_dyad on the two atoms. The fold is a chain of
// dependent steps: it runs on the calling thread.
#include "verb/reduce/chain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "verb/core/ctx.h"
#include "verb/reduce/bool_rows.h"
#include "verb/scalar/compare.h"
#include "verb/scalar/drivers.h"

namespace rarare::verb {

namespace {

using SD = ScalarDyad;

// Steps between two looks at Ctrl-C.
constexpr size_t kPollEvery = 4096;
// Items a comparison answers at once for both Boolean accumulators.
constexpr size_t kBlock = 2048;

// One typed atom: Bool (0 or 1) and I64 in i, F64 in f.
struct Atom {
  DType t = DType::I64;
  int64_t i = 0;
  double f = 0;
  double real() const { return t == DType::F64 ? f : static_cast<double>(i); }
};

bool typed(DType t) { return t == DType::Bool || t == DType::I64 || t == DType::F64; }

Atom atom_of(uint8_t v) { return Atom{DType::Bool, v, 0}; }
Atom atom_of(int64_t v) { return Atom{DType::I64, v, 0}; }
Atom atom_of(double v) { return Atom{DType::F64, 0, v}; }

Atom atom_at(const Data& d, size_t k) {
  switch (d.dtype()) {
    case DType::Bool: return atom_of(d.as_span<uint8_t>()[k]);
    case DType::I64: return atom_of(d.as_span<int64_t>()[k]);
    default: return atom_of(d.as_span<double>()[k]);
  }
}

Data data_of(const Atom& a) {
  switch (a.t) {
    case DType::Bool: return Data::single<uint8_t>(static_cast<uint8_t>(a.i));
    case DType::I64: return Data::single<int64_t>(a.i);
    default: return Data::single<double>(a.f);
  }
}

// The atom a one-atom result holds, none for another type.
std::optional<Atom> atom_of_result(const Array& r) {
  if (r.count() != 1 || r.is_sparse() || !typed(r.dtype())) return std::nullopt;
  return atom_at(r.to_row_major().data, 0);
}

// The typed steps of one fold.
class Stepper {
 public:
  Stepper(SD f, const ScalarCfg& cfg, Span span) : f_(f), span_(span) {
    tol_.ct = cfg.tol.ct;
    tol_.by_smaller = cfg.tol.by_smaller;
    tol_.floor_rule = cfg.tol.floor_rule;
    ka_.op = f;
    ka_.span = Span{};
    ka_.gate = false;
    ca_.op = f;
    ca_.ct = cfg.tol.ct;
    ca_.by_smaller = cfg.tol.by_smaller;
    ca_.nan_answer = 0;
    boolean_rule_ = !cfg.apl && keeps_booleans(f);
    // The NaN rule of a call on two atoms of each pair of types.
    constexpr DType kTypes[3] = {DType::Bool, DType::I64, DType::F64};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) nan_wins_[a][b] = call_nan_wins(f, kTypes[a], 1, kTypes[b], 1, 1, cfg);
    int_route_ = f != SD::DivJ && f != SD::DivApl && f != SD::Log && f != SD::Root && f != SD::Circle;
    divisors_ = f == SD::Gcd || f == SD::Lcm;
    tolerant_gcd_ = cfg.apl && !cfg.gcd_exact;
  }

  bool compares() const { return is_comparison(f_); }

  // Items [lo, lo + len) of xs compared with each Boolean accumulator,
  // x f 0 into r0 and x f 1 into r1, by the comparison kernels over the
  // block; false when the block holds a NaN (whose answer the call's NaN
  // mode gives).
  template <class S>
  bool bool_tables(std::span<const S> xs, size_t lo, size_t len, uint8_t* r0, uint8_t* r1) {
    if constexpr (std::is_same_v<S, double>) {
      bool nan = false;
      for (size_t k = lo; k < lo + len; ++k) nan |= xs[k] != xs[k];
      if (nan) return false;
    }
    CmpArgs c = ca_;
    c.x = KSide{xs.data(), lo, 1, xs.size()};
    c.lt = std::is_same_v<S, double> ? Lane::F64 : std::is_same_v<S, int64_t> ? Lane::I64 : Lane::Bool;
    c.rt = Lane::Bool;
    static const uint8_t kBits[2] = {0, 1};
    auto run = [&](uint8_t* out) {
      if constexpr (std::is_same_v<S, double>) return g_cmp_f64.get()(c, 0, out, len);
      else return g_cmp_i64.get()(c, 0, out, len);
    };
    c.y = KSide{&kBits[0], 0, len, 1};
    if (!run(r0)) return false;
    c.y = KSide{&kBits[1], 0, len, 1};
    return run(r1);
  }

  // xs[k] f xs[k + 1] into out[k] for every k below n - 1, by the comparison
  // kernels; a pair holding a NaN is the caller's.
  template <class S>
  bool pair_answers(std::span<const S> xs, uint8_t* out) {
    CmpArgs c = ca_;
    const Lane lane = std::is_same_v<S, double> ? Lane::F64 : std::is_same_v<S, int64_t> ? Lane::I64 : Lane::Bool;
    c.lt = c.rt = lane;
    c.x = KSide{xs.data(), 0, 1, xs.size() - 1};
    c.y = KSide{xs.data() + 1, 0, 1, xs.size() - 1};
    if constexpr (std::is_same_v<S, double>) return g_cmp_f64.get()(c, 0, out, xs.size() - 1);
    else return g_cmp_i64.get()(c, 0, out, xs.size() - 1);
  }

  // Whether the steps never take the typed route.
  bool declines() const { return f_ == SD::MakeComplex || f_ == SD::PolarBy; }

  // Whether run serves f: its common steps in a loop of their own.
  bool runs() const {
    return divisors_ || (int_route_ && !is_comparison(f_)) || f_ == SD::DivJ || f_ == SD::DivApl ||
           f_ == SD::Mul || f_ == SD::Residue || f_ == SD::Pow;
  }

  // Steps items i, i-1, ..., lo of xs into acc while their steps are the
  // common ones of f, which give what step gives: integers by the integer
  // kernel or the gcd rule, floats where the float rule has no special case
  // (a divisor not 0 and a quotient or product not NaN, a residue without
  // an error, a power of a finite base above 0 by a finite exponent other
  // than 2 and 0.5). Answers how many it made; the first other step is
  // step's.
  template <class S>
  size_t run(std::span<const S> xs, size_t lo, size_t i, Atom& acc) {
    size_t k = i + 1;
    if (acc.t == DType::I64 && std::is_same_v<S, int64_t>) {
      int64_t a = acc.i;
      if (divisors_) {
        for (; k > lo; --k) {
          const __int128 v = gcdrule::int_lcm_gcd(f_, tolerant_gcd_, static_cast<int64_t>(xs[k - 1]), a);
          if (!gcdrule::fits64(v)) break;
          a = static_cast<int64_t>(v);
        }
      } else if (f_ == SD::Residue) {
        for (; k > lo; --k) a = intrule::residue(static_cast<int64_t>(xs[k - 1]), a);
      } else if (int_route_) {
        KArgs ka = ka_;
        ka.lt = ka.rt = Lane::I64;
        ka.x = KSide{&xs_.i, 0, 1, 1};
        ka.y = KSide{&ys_.i, 0, 1, 1};
        for (; k > lo; --k) {
          xs_.i = static_cast<int64_t>(xs[k - 1]);
          ys_.i = a;
          int64_t out = 0;
          if (!portable::dyad_i64_chunk(ka, 0, &out, 1)) break;
          a = out;
        }
      }
      acc.i = a;
    } else if (acc.t == DType::F64) {
      double a = acc.f;
      switch (f_) {
        case SD::DivJ:
        case SD::DivApl:
          for (; k > lo && a != 0; --k) {
            const double v = static_cast<double>(xs[k - 1]) / a;
            if (v != v) break;
            a = v;
          }
          break;
        case SD::Mul:
          for (; k > lo; --k) {
            const double v = static_cast<double>(xs[k - 1]) * a;
            if (v != v) break;
            a = v;
          }
          break;
        case SD::Residue: {
          // The ordinary domain's rule; a step outside it is step's.
          auto steps = [&]<bool J>() {
            const double ct = tol_.ct;
            for (; k > lo; --k) {
              uint64_t bad = 0;
              const double v = floatrule::residue_fast<J>(static_cast<double>(xs[k - 1]), a, ct, bad);
              if (bad) break;
              a = v;
            }
          };
          if (tol_.by_smaller) steps.template operator()<true>();
          else steps.template operator()<false>();
          break;
        }
        case SD::Pow:
          if constexpr (!std::is_same_v<S, uint8_t>) {
            for (; k > lo; --k) {
              const double x = static_cast<double>(xs[k - 1]);
              if (!(x > 0 && x < INFINITY && std::fabs(a) < INFINITY && a != 2 && a != 0.5)) break;
              a = std::pow(x, a);
            }
          }
          break;
        default: break;
      }
      acc.f = a;
    }
    return i + 1 - k;
  }

  // y becomes x f y as scalar_dyad makes it from two atoms; false, with y
  // unchanged, where its route takes another path than these.
  [[gnu::always_inline]] bool step(const Atom& x, Atom& y) {
    const bool fx = x.t == DType::F64, fy = y.t == DType::F64;
    if (is_comparison(f_)) {
      // A NaN's answer depends on the call's NaN mode.
      if ((fx && x.f != x.f) || (fy && y.f != y.f)) return false;
      load(ca_.x, ca_.lt, x, xs_);
      load(ca_.y, ca_.rt, y, ys_);
      uint8_t out = 0;
      const bool ok = fx || fy ? portable::compare_f64_chunk(ca_, 0, &out, 1)
                               : portable::compare_i64_chunk(ca_, 0, &out, 1);
      if (!ok) return false;
      y.t = DType::Bool;
      y.i = out;
      return true;
    }
    if (divisors_) {
      // Integers in 128 bits: a Boolean pair stays Boolean, a value past
      // 64 bits is a float. A float side is scalar_dyad's.
      if (fx || fy) return false;
      const __int128 v = gcdrule::int_lcm_gcd(f_, tolerant_gcd_, x.i, y.i);
      if (!gcdrule::fits64(v)) {
        y.t = DType::F64;
        y.f = static_cast<double>(v);
      } else {
        y.t = x.t == DType::Bool && y.t == DType::Bool ? DType::Bool : DType::I64;
        y.i = static_cast<int64_t>(v);
      }
      return true;
    }
    // A Boolean base under the power by 0.5 is itself.
    if (f_ == SD::Pow && fy && y.f == 0.5 && x.t == DType::Bool) return false;
    if (!fx && !fy && int_route_) {
      load(ka_.x, ka_.lt, x, xs_);
      load(ka_.y, ka_.rt, y, ys_);
      int64_t out = 0;
      if (portable::dyad_i64_chunk(ka_, 0, &out, 1)) {
        const bool bits = boolean_rule_ && x.t == DType::Bool && y.t == DType::Bool && (out == 0 || out == 1);
        y.t = bits ? DType::Bool : DType::I64;
        y.i = out;
        return true;
      }
    }
    const double a = x.real(), b = y.real();
    if (pair_leaves_reals(f_, a, b)) return false;
    tol_.nan_wins = nan_wins_[type_index(x.t)][type_index(y.t)];
    auto r = f64_op(f_, tol_, span_, a, b);
    if (!r) return false;
    y.t = DType::F64;
    y.f = *r;
    return true;
  }

 private:
  struct Slot {
    uint8_t b = 0;
    int64_t i = 0;
    double f = 0;
  };

  static void load(KSide& side, Lane& lane, const Atom& a, Slot& s) {
    switch (a.t) {
      case DType::Bool:
        s.b = static_cast<uint8_t>(a.i);
        side = KSide{&s.b, 0, 1, 1};
        lane = Lane::Bool;
        break;
      case DType::I64:
        s.i = a.i;
        side = KSide{&s.i, 0, 1, 1};
        lane = Lane::I64;
        break;
      default:
        s.f = a.f;
        side = KSide{&s.f, 0, 1, 1};
        lane = Lane::F64;
        break;
    }
  }

  static int type_index(DType t) { return t == DType::Bool ? 0 : t == DType::I64 ? 1 : 2; }

  SD f_;
  Span span_;
  Tol tol_;
  KArgs ka_;
  CmpArgs ca_;
  Slot xs_, ys_;
  bool boolean_rule_ = false;
  bool int_route_ = false;
  bool divisors_ = false;
  bool tolerant_gcd_ = false;
  bool nan_wins_[3][3] = {};
};

}  // namespace

namespace {

template <class S>
Result<Array> chain(ScalarDyad f, const Array& y, std::span<const S> xs, Stepper& stepper, const ScalarCfg& cfg,
                    Span span) {
  const size_t n = xs.size();
  const Shape item(std::span<const Dim>(y.shape.begin() + 1, y.shape.end()));
  Atom acc = atom_of(xs[n - 1]);
  uint8_t r[2][kBlock];
  size_t tables_below = n;  // a block that had no tables is stepped through
  for (size_t i = n - 1; i-- > 0;) {
    if (i % kPollEvery == 0) RR_CHECK(poll_interrupt());
    // A comparison's Boolean accumulator: each item's two answers looked up.
    if (stepper.compares() && acc.t == DType::Bool && i >= 64 && i < tables_below) {
      const size_t len = std::min(i + 1, kBlock), lo = i + 1 - len;
      tables_below = lo;
      if (stepper.bool_tables(xs, lo, len, r[0], r[1])) {
        // Each item maps the accumulator to a constant, itself or its
        // negation; the lowest item with a constant answer sets it, and the
        // negations below it flip it.
        uint8_t flips = 0;
        size_t k = 0;
        for (; k < len && r[0][k] != r[1][k]; ++k) flips ^= r[0][k];
        acc.i = (k < len ? r[0][k] : static_cast<uint8_t>(acc.i)) ^ flips;
        RR_CHECK(poll_interrupt());
        i = lo;
        continue;
      }
    }
    if (stepper.runs()) {
      // The common steps down to the next look at Ctrl-C.
      const size_t lo = i - i % kPollEvery;
      const size_t made = stepper.run(xs, lo, i, acc);
      if (made == i - lo + 1) {
        RR_CHECK(poll_interrupt());
        i = lo;
        continue;
      }
      i -= made;
    }
    if (stepper.step(atom_of(xs[i]), acc)) continue;
    RR_TRY(Array r, scalar_dyad(f, y.cell_at(1, i), Array::make(item, data_of(acc)), cfg, span));
    if (auto a = atom_of_result(r)) {
      acc = *a;
      continue;
    }
    // Off the typed atoms (a complex result): the rest atom by atom.
    for (size_t k = i; k-- > 0;) {
      if (k % kPollEvery == 0) RR_CHECK(poll_interrupt());
      RR_TRY(r, scalar_dyad(f, y.cell_at(1, k), r, cfg, span));
    }
    return r;
  }
  return Array::make(item, data_of(acc));
}

// The accumulators of a suffix scan: each one's bits (an integer, or a
// float's bits) and the positions where the type changes, from the back.
struct Suffixes {
  Vec<int64_t> bits;
  std::vector<std::pair<size_t, DType>> types;  // (first position from the back, type)

  void put(size_t i, const Atom& a) {
    bits[i] = a.t == DType::F64 ? std::bit_cast<int64_t>(a.f) : a.i;
    if (types.empty() || types.back().second != a.t) types.emplace_back(i, a.t);
  }
};

// Every accumulator of the fold of a list, from the right: item i is the
// fold of items i .. n-1. None when an accumulator leaves the typed atoms.
template <class S>
std::optional<Result<Suffixes>> suffix_atoms(ScalarDyad f, std::span<const S> xs, Stepper& stepper,
                                             const ScalarCfg& cfg, Span span) {
  using Out = Result<Suffixes>;
  const size_t n = xs.size();
  if (n < 2) return std::nullopt;
  Suffixes out;
  out.bits = make_vec_for_overwrite<int64_t>(n);
  Atom acc = atom_of(xs[n - 1]);
  out.put(n - 1, acc);
  uint8_t r[2][kBlock];
  size_t tables_below = n;  // a block that had no tables is stepped through
  for (size_t i = n - 1; i-- > 0;) {
    if (i % kPollEvery == 0)
      if (auto p = poll_interrupt(); !p) return Out(fail(std::move(p.error())));
    // A comparison's Boolean accumulator: each item's answer looked up.
    if (stepper.compares() && acc.t == DType::Bool && i >= 64 && i < tables_below) {
      const size_t len = std::min(i + 1, kBlock), lo = i + 1 - len;
      tables_below = lo;
      if (stepper.bool_tables(xs, lo, len, r[0], r[1])) {
        uint8_t b = static_cast<uint8_t>(acc.i);
        for (size_t k = len; k-- > 0;) {
          b = r[b][k];
          out.bits[lo + k] = b;
        }
        acc.i = b;
        if (auto p = poll_interrupt(); !p) return Out(fail(std::move(p.error())));
        i = lo;
        continue;
      }
    }
    if (stepper.runs() && stepper.run(xs, i, i, acc) == 1) {
      out.put(i, acc);
      continue;
    }
    if (!stepper.step(atom_of(xs[i]), acc)) {
      auto r = scalar_dyad(f, Array::make(Shape(), Data::single<S>(xs[i])), Array::make(Shape(), data_of(acc)), cfg,
                           span);
      if (!r) return Out(fail(std::move(r.error())));
      auto a = atom_of_result(*r);
      if (!a) return std::nullopt;
      acc = *a;
    }
    out.put(i, acc);
  }
  return Out(std::move(out));
}

// The folds of every prefix (or suffix) of a list of Boolean bytes, each 0 or
// 1, by = or ~: (both associative): the parity of the items, each fold of k
// items by = flipped when k is even. Eight bytes a step, a word's parities
// made by shifts.
Result<Array> parity_runs(bool eq, std::span<const uint8_t> xs, bool suffix) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kOddBytes = 0x0100010001000100ULL;
  const size_t n = xs.size();
  const uint8_t* x = xs.data();
  Vec<uint8_t> out = make_vec_for_overwrite<uint8_t>(n);
  // The flips by = of a word: its odd bytes or its even ones fold an even count.
  auto flips = [&](bool odd_bytes) -> uint64_t { return !eq ? 0 : odd_bytes ? kOddBytes : kOddBytes >> 8; };
  uint64_t carry = 0;
  if (!suffix) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      if (i % (uint64_t{1} << 20) == 0) RR_CHECK(poll_interrupt());
      uint64_t w;
      std::memcpy(&w, x + i, 8);
      w ^= w << 8, w ^= w << 16, w ^= w << 32;
      w ^= carry * kOnes;
      carry = w >> 56;
      w ^= flips(true);
      std::memcpy(out.data() + i, &w, 8);
    }
    for (; i < n; ++i) carry ^= x[i], out[i] = static_cast<uint8_t>(carry ^ (eq && (i & 1)));
  } else {
    // Suffix i folds n - i items.
    size_t i = n;
    for (; i % 8 != 0; --i) carry ^= x[i - 1], out[i - 1] = static_cast<uint8_t>(carry ^ (eq && ((n - i) & 1)));
    for (; i >= 8; i -= 8) {
      if (i % (uint64_t{1} << 20) == 0) RR_CHECK(poll_interrupt());
      uint64_t w;
      std::memcpy(&w, x + i - 8, 8);
      w ^= w >> 8, w ^= w >> 16, w ^= w >> 32;
      w ^= carry * kOnes;
      carry = w & 0xff;
      // Byte j folds n - i + 8 - j items.
      w ^= flips((n - i) % 2 == 1);
      std::memcpy(out.data() + i - 8, &w, 8);
    }
  }
  return Array::from_vec<uint8_t>(std::move(out), Shape::list(n));
}

bool parity_route(ScalarDyad f, const Array& y) {
  return (f == SD::Eq || f == SD::Ne) && y.dtype() == DType::Bool;
}

}  // namespace

std::optional<Result<Array>> suffix_chain(ScalarDyad f, const Array& y, const ScalarCfg& cfg, Span span) {
  if (y.rank() != 1 || y.shape[0] < 2 || !typed(y.dtype()) || y.is_sparse() || y.layout != Layout::RowMajor ||
      y.data.len() != y.shape[0])
    return std::nullopt;
  if (parity_route(f, y)) return parity_runs(f == SD::Eq, y.data.as_span<uint8_t>(), true);
  Stepper stepper(f, cfg, span);
  if (stepper.declines()) return std::nullopt;
  std::optional<Result<Suffixes>> made;
  switch (y.dtype()) {
    case DType::Bool: made = suffix_atoms(f, y.data.as_span<uint8_t>(), stepper, cfg, span); break;
    case DType::I64: made = suffix_atoms(f, y.data.as_span<int64_t>(), stepper, cfg, span); break;
    default: made = suffix_atoms(f, y.data.as_span<double>(), stepper, cfg, span); break;
  }
  if (!made) return std::nullopt;
  if (!*made) return Result<Array>(fail(std::move(made->error())));
  Suffixes& v = **made;
  const size_t n = v.bits.size();
  // Joined at the widest type among them, as numeric atoms are framed.
  DType t = DType::Bool;
  for (const auto& [at, type] : v.types) {
    if (type == DType::F64) t = DType::F64;
    else if (type == DType::I64 && t == DType::Bool) t = DType::I64;
  }
  if (t == DType::I64) return Result<Array>(Array::from_vec<int64_t>(std::move(v.bits), Shape::list(n)));
  if (t == DType::Bool) {
    Vec<uint8_t> b = make_vec_for_overwrite<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v.bits[i]);
    return Result<Array>(Array::from_vec<uint8_t>(std::move(b), Shape::list(n)));
  }
  Vec<double> d = make_vec_for_overwrite<double>(n);
  // Run k holds positions types[k + 1].first + 1 .. types[k].first.
  for (size_t k = 0; k < v.types.size(); ++k) {
    const size_t hi = v.types[k].first + 1, lo = k + 1 < v.types.size() ? v.types[k + 1].first + 1 : 0;
    if (v.types[k].second == DType::F64) {
      for (size_t i = lo; i < hi; ++i) d[i] = std::bit_cast<double>(v.bits[i]);
    } else {
      for (size_t i = lo; i < hi; ++i) d[i] = static_cast<double>(v.bits[i]);
    }
  }
  return Result<Array>(Array::from_vec<double>(std::move(d), Shape::list(n)));
}

namespace {

// One step's answer, by the typed steps or scalar_dyad; none on an error or
// an answer off the typed atoms.
template <class S>
std::optional<Atom> answer(ScalarDyad f, S x, Atom acc, Stepper& stepper, const ScalarCfg& cfg, Span span) {
  if (stepper.step(atom_of(x), acc)) return acc;
  auto r = scalar_dyad(f, Array::make(Shape(), Data::single<S>(x)), Array::make(Shape(), data_of(acc)), cfg, span);
  if (!r) return std::nullopt;
  return atom_of_result(*r);
}

template <class S>
std::optional<Result<Array>> prefix_compares(ScalarDyad f, std::span<const S> xs, Stepper& stepper,
                                             const ScalarCfg& cfg, Span span) {
  const size_t n = xs.size();
  if (n < 2) return std::nullopt;
  // Each item's map of a Boolean accumulator: x f 0 and x f 1, a block at a
  // time up to the lowest item mapping to a constant: it settles every
  // prefix that holds it below its last two items; below it each item keeps
  // or flips.
  Vec<uint8_t> t0 = make_vec_for_overwrite<uint8_t>(n), t1 = make_vec_for_overwrite<uint8_t>(n);
  size_t c = 0;
  uint8_t flips_below_c = 0;
  bool settled = false, whole = false;
  for (size_t lo = 0; lo < n && (whole || (!settled && c + 2 < n)); lo += kBlock) {
    if (auto p = poll_interrupt(); !p) return Result<Array>(fail(std::move(p.error())));
    const size_t len = std::min(kBlock, n - lo);
    if (!stepper.bool_tables(xs, lo, len, t0.data() + lo, t1.data() + lo)) {
      for (size_t k = lo; k < lo + len; ++k) {
        auto a = answer(f, xs[k], Atom{DType::Bool, 0, 0}, stepper, cfg, span);
        auto b = answer(f, xs[k], Atom{DType::Bool, 1, 0}, stepper, cfg, span);
        if (!a || !b || a->t != DType::Bool || b->t != DType::Bool) return std::nullopt;
        t0[k] = static_cast<uint8_t>(a->i);
        t1[k] = static_cast<uint8_t>(b->i);
      }
    }
    for (; !settled && c < lo + len && c + 2 < n; ++c) {
      settled = t0[c] == t1[c];
      if (settled) break;
      flips_below_c ^= t0[c];
    }
    // A NaN above the settling item still has its answers made, as the
    // fold of each prefix would make them (one may fail).
    if constexpr (std::is_same_v<S, double>) {
      if (settled && !whole)
        for (size_t k = lo + len; k < n && !whole; ++k) whole = xs[k] != xs[k];
    }
  }
  const uint8_t at_c = settled ? t0[c] ^ flips_below_c : 0;
  // Each prefix's first step, x(i-1) f x(i), at pairs[i - 1], for the
  // prefixes not settled.
  const size_t m = settled && !whole ? c + 2 : n;
  Vec<uint8_t> pairs = make_vec_for_overwrite<uint8_t>(m - 1);
  if (!stepper.pair_answers(xs.first(m), pairs.data())) return std::nullopt;
  Vec<S> out = make_vec_for_overwrite<S>(n);
  out[0] = xs[0];
  uint8_t flips = 0;  // the flips of items 0 .. i-2
  for (size_t i = 1; i < n; ++i) {
    if (i % kPollEvery == 0)
      if (auto p = poll_interrupt(); !p) return Result<Array>(fail(std::move(p.error())));
    if (settled && c + 2 <= i) {
      out[i] = static_cast<S>(at_c);
      continue;
    }
    if (i >= 2) flips ^= t0[i - 2];
    uint8_t first = pairs[i - 1];
    if constexpr (std::is_same_v<S, double>) {
      if (xs[i - 1] != xs[i - 1] || xs[i] != xs[i]) {
        auto a = answer(f, xs[i - 1], atom_of(xs[i]), stepper, cfg, span);
        if (!a || a->t != DType::Bool) return std::nullopt;
        first = static_cast<uint8_t>(a->i);
      }
    }
    out[i] = static_cast<S>(first ^ flips);
  }
  return Result<Array>(Array::from_vec<S>(std::move(out), Shape::list(n)));
}

}  // namespace

std::optional<Result<Array>> prefix_chain(ScalarDyad f, const Array& y, const ScalarCfg& cfg, Span span) {
  if (!is_comparison(f) || y.rank() != 1 || y.shape[0] < 2 || !typed(y.dtype()) || y.is_sparse() ||
      y.layout != Layout::RowMajor || y.data.len() != y.shape[0])
    return std::nullopt;
  if (parity_route(f, y)) return parity_runs(f == SD::Eq, y.data.as_span<uint8_t>(), false);
  Stepper stepper(f, cfg, span);
  switch (y.dtype()) {
    case DType::Bool: return prefix_compares(f, y.data.as_span<uint8_t>(), stepper, cfg, span);
    case DType::I64: return prefix_compares(f, y.data.as_span<int64_t>(), stepper, cfg, span);
    default: return prefix_compares(f, y.data.as_span<double>(), stepper, cfg, span);
  }
}

std::optional<Result<Array>> fold_chain(ScalarDyad f, const Array& y, const ScalarCfg& cfg, Span span) {
  if (y.rank() == 0 || y.shape[0] < 2 || y.item_size() != 1 || !typed(y.dtype()) || y.is_sparse() ||
      y.layout != Layout::RowMajor || y.data.len() != y.shape[0])
    return std::nullopt;
  if (y.dtype() == DType::Bool && (f == ScalarDyad::Ne || f == ScalarDyad::Eq)) {
    // Each step is x xor acc, or its negation: the parity of the count of
    // ones, negated once for each of the n - 1 steps of =.
    const size_t n = y.shape[0];
    const uint8_t odd = static_cast<uint8_t>(count_set(y.data.as_span<uint8_t>().data(), n) & 1);
    const uint8_t bit = f == ScalarDyad::Ne ? odd : odd ^ static_cast<uint8_t>((n - 1) & 1);
    return Array::make(Shape(std::span<const Dim>(y.shape.begin() + 1, y.shape.end())), Data::single<uint8_t>(bit));
  }
  Stepper stepper(f, cfg, span);
  if (stepper.declines()) return std::nullopt;
  switch (y.dtype()) {
    case DType::Bool: return chain(f, y, y.data.as_span<uint8_t>(), stepper, cfg, span);
    case DType::I64: return chain(f, y, y.data.as_span<int64_t>(), stepper, cfg, span);
    default: return chain(f, y, y.data.as_span<double>(), stepper, cfg, span);
  }
}

}  // namespace rarare::verb
