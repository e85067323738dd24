// Element keys, the NaN test, lists of scalars, the match rule and the run comparator;
// same-typed characters, integers and Booleans match element by element with no comparator.
#include "verb/core/keys.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "array/nodes.h"
#include "verb/scalar/exact.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

namespace {

uint64_t bits_of(double x) { return std::bit_cast<uint64_t>(x); }
uint64_t zero_or_bits(double x) { return x == 0.0 ? 0 : bits_of(x); }

// The modulus by scaling with the larger part; 0 and infinities stand as they are.
double scaled_abs(double re, double im) {
  double a = std::fabs(re), b = std::fabs(im);
  double s = b > a ? b : a;
  if (s == 0.0 || std::isinf(s) || std::isnan(s)) return s;
  double p = re / s, q = im / s;
  return s * std::sqrt(p * p + q * q);
}

bool cx_has_nan(Complex z) { return std::isnan(z.re) || std::isnan(z.im); }

}  // namespace

// ---- element keys

uint64_t elem_key(const Data& d, size_t pos) {
  switch (d.dtype()) {
    case DType::Bool: return d.as_span<uint8_t>()[pos];
    case DType::I64: return static_cast<uint64_t>(d.as_span<int64_t>()[pos]);
    case DType::F64: return zero_or_bits(d.as_span<double>()[pos]);
    case DType::Complex: {
      Complex z = d.as_span<Complex>()[pos];
      return zero_or_bits(z.re) ^ std::rotl(zero_or_bits(z.im), 32);
    }
    case DType::Char: return d.as_span<char32_t>()[pos];
    case DType::Symbol: return static_cast<uint32_t>(d.as_span<Symbol>()[pos]);
    default: return 0;
  }
}

uint64_t num_key(const Data& d, size_t pos) {
  switch (d.dtype()) {
    case DType::Bool: return zero_or_bits(static_cast<double>(d.as_span<uint8_t>()[pos]));
    case DType::I64: return zero_or_bits(static_cast<double>(d.as_span<int64_t>()[pos]));
    default: return elem_key(d, pos);
  }
}

bool holds_nan(const Array& a) {
  return nodes::fold<uint8_t>(
             a, [](const Array& x) -> uint8_t { return x.dtype() != DType::Box && data_holds_nan(x.data); },
             [](const Array&, std::span<const uint8_t> parts) -> uint8_t {
               return std::any_of(parts.begin(), parts.end(), [](uint8_t b) { return b != 0; });
             }) != 0;
}

Array as_list(const Array& a) {
  if (a.rank() >= 1) return a;
  return Array::make(Shape::list(1), a.data);
}

// ---- element tests

FloatTest float_test(uint8_t rule, size_t left_atoms, const Tol& tol) {
  const bool nan_tolerant = tol.by_smaller && !(tol.ct == 0.0);
  switch (rule) {
    case 1: return FloatTest::NanPair;
    case 2:
    case 4: return nan_tolerant ? FloatTest::NanTolerant : FloatTest::Plain;
    case 3: return left_atoms == 1 && nan_tolerant ? FloatTest::NanTolerant : FloatTest::Plain;
    default: return FloatTest::Plain;
  }
}

bool floats_match(double x, double y, const Tol& tol, FloatTest test) {
  if (x == y) return true;
  const double ax = std::fabs(x), ay = std::fabs(y);
  if (test == FloatTest::NanTolerant) {
    if (std::isnan(x) || std::isnan(y)) return true;
    return std::fabs(x - y) < tol.ct * (ax < ay ? ax : ay);
  }
  if (test == FloatTest::NanPair && std::isnan(x) && std::isnan(y)) return true;
  double m = std::isnan(ax) ? ay : tol.by_smaller ? (ax < ay ? ax : ay) : (ax > ay ? ax : ay);
  return std::fabs(x - y) < tol.ct * m;
}

bool complex_match(Complex a, Complex b, const Tol& tol) {
  if (cx_has_nan(a) || cx_has_nan(b)) return false;
  if (a.re == b.re && a.im == b.im) return true;
  const double ma = scaled_abs(a.re, a.im), mb = scaled_abs(b.re, b.im);
  double m = std::isnan(ma) ? mb : tol.by_smaller ? (ma < mb ? ma : mb) : (ma > mb ? ma : mb);
  return scaled_abs(a.re - b.re, a.im - b.im) < tol.ct * m;
}

MatchDomain match_domain(DType a, DType b) {
  using D = DType;
  if (a == D::Box || b == D::Box) return a == b ? MatchDomain::Box : MatchDomain::Never;
  if (a == D::Char || b == D::Char) return a == b ? MatchDomain::Char : MatchDomain::Never;
  if (a == D::Symbol || b == D::Symbol) return a == b ? MatchDomain::Sym : MatchDomain::Never;
  if (a == D::Complex || b == D::Complex) return MatchDomain::Cx;
  if (a == D::F64 || b == D::F64) return MatchDomain::Real;
  if (a == D::Ext || a == D::Rat || b == D::Ext || b == D::Rat) return MatchDomain::Ratl;
  return MatchDomain::Int;
}

bool domain_exact(MatchDomain d, const Tol& tol) {
  switch (d) {
    case MatchDomain::Real:
    case MatchDomain::Cx: return tol.ct == 0.0;
    case MatchDomain::Box: return false;
    default: return true;
  }
}

// ---- the run comparator

RunMatcher::RunMatcher(const Data& left, const Data& right, size_t s, const Tol& tol, uint8_t rule)
    : dom_(match_domain(left.dtype(), right.dtype())),
      s_(s),
      tol_(tol),
      test_(float_test(rule, s, tol)),
      inner_(inner_rule(rule)) {
  if (s == 0) return;
  switch (dom_) {
    case MatchDomain::Int:
      ls_i_ = borrow_i64(left, li_);
      rs_i_ = borrow_i64(right, ri_);
      break;
    case MatchDomain::Real:
      ls_f_ = borrow_f64(left, lf_);
      rs_f_ = borrow_f64(right, rf_);
      break;
    case MatchDomain::Cx:
      ls_c_ = borrow_cx(left, lc_);
      rs_c_ = borrow_cx(right, rc_);
      break;
    case MatchDomain::Ratl: {
      auto l = to_rat_vec(left);
      auto r = to_rat_vec(right);
      if (!l || !r) {
        dom_ = MatchDomain::Never;
      } else {
        lq_ = std::move(*l);
        rq_ = std::move(*r);
      }
      break;
    }
    case MatchDomain::Char:
      ls_ch_ = left.as_span<char32_t>();
      rs_ch_ = right.as_span<char32_t>();
      break;
    case MatchDomain::Sym:
      ls_y_ = left.as_span<Symbol>();
      rs_y_ = right.as_span<Symbol>();
      break;
    case MatchDomain::Box:
      ls_b_ = left.as_span<Array>();
      rs_b_ = right.as_span<Array>();
      break;
    case MatchDomain::Never: break;
  }
}

bool RunMatcher::operator()(size_t i, size_t j) const {
  const size_t s = s_;
  if (s == 0) return true;
  const size_t a = i * s, b = j * s;
  switch (dom_) {
    case MatchDomain::Never: return false;
    case MatchDomain::Int:
      for (size_t k = 0; k < s; ++k)
        if (ls_i_[a + k] != rs_i_[b + k]) return false;
      return true;
    case MatchDomain::Real:
      for (size_t k = 0; k < s; ++k)
        if (!floats_match(ls_f_[a + k], rs_f_[b + k], tol_, test_)) return false;
      return true;
    case MatchDomain::Cx:
      for (size_t k = 0; k < s; ++k)
        if (!complex_match(ls_c_[a + k], rs_c_[b + k], tol_)) return false;
      return true;
    case MatchDomain::Ratl:
      for (size_t k = 0; k < s; ++k)
        if (!(lq_[a + k] == rq_[b + k])) return false;
      return true;
    case MatchDomain::Char:
      for (size_t k = 0; k < s; ++k)
        if (ls_ch_[a + k] != rs_ch_[b + k]) return false;
      return true;
    case MatchDomain::Sym:
      for (size_t k = 0; k < s; ++k)
        if (ls_y_[a + k] != rs_y_[b + k]) return false;
      return true;
    case MatchDomain::Box:
      for (size_t k = 0; k < s; ++k)
        if (!arrays_match_rule(ls_b_[a + k], rs_b_[b + k], tol_, inner_)) return false;
      return true;
  }
  return false;
}

// ---- the match rule

namespace {

// A pair of arrays the walk is to compare; both live in the compared values
// (or in the walk's copies of them) while the walk runs.
struct Pair {
  const Array* a;
  const Array* b;
  uint8_t rule;
};

// One pair's own test; boxed pairs hand their contents to `more`. Arrays
// that had to be made dense or row-major are kept in `keep`, so that their
// boxes stay where `more` saw them.
template <class More>
bool match_one(const Array& a0, const Array& b0, const Tol& tol, uint8_t rule, std::vector<Array>& keep,
               More&& more) {
  if (!(a0.shape == b0.shape)) return false;
  const Array* a = &a0;
  const Array* b = &b0;
  if (a->is_sparse() || b->is_sparse() || a->layout != b->layout) {
    keep.push_back(a->densified().to_row_major());
    keep.push_back(b->densified().to_row_major());
    a = &keep[keep.size() - 2];
    b = &keep.back();
  }
  const size_t n = a->count();
  if (n == 0) return true;
  if (a->dtype() == DType::Box && b->dtype() == DType::Box) {
    auto xs = a->data.as_span<Array>();
    auto ys = b->data.as_span<Array>();
    for (size_t k = 0; k < n; ++k) more(xs[k], ys[k], inner_rule(rule));
    return true;
  }
  // Same-typed characters, integers or Booleans compare element by element
  // with no set-up.
  const DType t = a->dtype();
  if (t == b->dtype()) {
    auto same = [&](auto tag) {
      using T = decltype(tag);
      return std::ranges::equal(a->data.as_span<T>().first(n), b->data.as_span<T>().first(n));
    };
    if (t == DType::Char) return same(char32_t{});
    if (t == DType::I64) return same(int64_t{});
    if (t == DType::Bool) return same(uint8_t{});
  }
  return RunMatcher(a->data, b->data, n, tol, rule)(0, 0);
}

// The pairs of box arrays a walk has met, by storage and shape: a pair of
// shared boxes met again needs no second look, as the answer is the
// conjunction of every pair's test. An open-addressing table of pointers to
// the arrays themselves, which outlive the walk's table.
class SeenPairs {
 public:
  // True the first time the pair (with the rule) is met.
  bool first_visit(const Array& a, const Array& b, uint8_t rule) {
    auto shareable = [](const Array& x) { return x.dtype() == DType::Box && x.count() > 0 && !x.is_sparse(); };
    if (!shareable(a) || !shareable(b)) return true;
    if (2 * (used_ + 1) > slots_.size()) grow();
    const uint64_t h = hash(a, b, rule);
    for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Pair& s = slots_[i];
      if (!s.a) {
        s = Pair{&a, &b, rule};
        hashes_[i] = h;
        ++used_;
        return true;
      }
      if (hashes_[i] == h && s.rule == rule && same(*s.a, a) && same(*s.b, b)) return false;
    }
  }

  // Whether both are the same dense box array with elements.
  static bool same_storage(const Array& x, const Array& y) {
    return x.dtype() == DType::Box && y.dtype() == DType::Box && x.count() > 0 && !x.is_sparse() &&
           !y.is_sparse() && same(x, y);
  }

 private:
  static bool same(const Array& x, const Array& y) {
    return x.data.as_span<Array>().data() == y.data.as_span<Array>().data() && x.count() == y.count() &&
           x.layout == y.layout && x.shape == y.shape;
  }
  static uint64_t one(const Array& x) {
    uint64_t h = reinterpret_cast<uintptr_t>(x.data.as_span<Array>().data()) * 0x9E3779B97F4A7C15ull;
    h ^= x.rank() + (uint64_t(x.layout == Layout::ColMajor) << 63);
    for (Dim d : x.shape) h = (h ^ uint64_t(d)) * 0x100000001B3ull;
    return h;
  }
  static uint64_t hash(const Array& a, const Array& b, uint8_t rule) {
    uint64_t h = one(a) * 31 + one(b) + rule;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
  }
  void grow() {
    std::vector<Pair> old = std::move(slots_);
    std::vector<uint64_t> old_h = std::move(hashes_);
    const size_t cap = std::max<size_t>(64, old.size() * 2);
    slots_.assign(cap, Pair{nullptr, nullptr, 0});
    hashes_.assign(cap, 0);
    for (size_t j = 0; j < old.size(); ++j) {
      if (!old[j].a) continue;
      size_t i = old_h[j] & (cap - 1);
      while (slots_[i].a) i = (i + 1) & (cap - 1);
      slots_[i] = old[j];
      hashes_[i] = old_h[j];
    }
  }
  std::vector<Pair> slots_;
  std::vector<uint64_t> hashes_;
  size_t used_ = 0;
};

}  // namespace

uint64_t atom_work(const Array& a) {
  const uint64_t n = a.count();
  auto limbs = [](const BigInt& b) { return uint64_t(1) + mpz_size(b.raw()); };
  uint64_t w = 0;
  if (a.dtype() == DType::Ext)
    for (const BigInt& b : a.data.as_span<BigInt>()) w += limbs(b);
  else if (a.dtype() == DType::Rat)
    for (const Rat& r : a.data.as_span<Rat>()) w += limbs(r.num) + limbs(r.den);
  return n + kExactAtomWeight * w;
}

bool arrays_match_rule(const Array& a, const Array& b, const Tol& tol, uint8_t rule) {
  uint64_t unbounded = UINT64_MAX;
  return *arrays_match_within(a, b, tol, rule, unbounded);
}

std::optional<bool> arrays_match_within(const Array& a, const Array& b, const Tol& tol, uint8_t rule,
                                        uint64_t& budget) {
  auto spend = [&](const Array& x) {
    const uint64_t c = kMatchPairWeight + atom_work(x);
    if (c > budget) return false;
    budget -= c;
    return true;
  };
  if (a.dtype() != DType::Box || b.dtype() != DType::Box) {
    if (!spend(a)) return std::nullopt;
    std::vector<Array> keep;
    return match_one(a, b, tol, rule, keep, [](const Array&, const Array&, uint8_t) {});
  }
  // Chains of one-box arrays of one shape on both sides, as powers of enclose
  // (or of a one-item list of boxes) make: the walk would meet their pairs
  // one below the other. Those pairs are charged here without the walk's
  // bookkeeping; the first pair that breaks the chain goes to the walk.
  std::vector<Pair> todo;
  std::vector<Array> keep;
  auto plain = [](const Array& x) { return !x.is_sparse() && x.layout == Layout::RowMajor; };
  auto one_box = [&](const Array& x) { return x.dtype() == DType::Box && x.count() == 1 && plain(x); };
  const Array* x = &a;
  const Array* y = &b;
  uint8_t r = rule;
  while (one_box(*x) && one_box(*y) && x->shape == y->shape) {
    if (!spend(*x)) return std::nullopt;
    x = &x->data.as_span<Array>()[0];
    y = &y->data.as_span<Array>()[0];
    r = inner_rule(r);
  }
  todo.push_back(Pair{x, y, r});
  // Boxes are walked with an explicit stack, so that nesting depth costs no
  // native stack. Every pair of boxes met is charged a pair's weight, also
  // one met before, which needs no second look.
  SeenPairs seen;
  bool spent = false;
  while (!todo.empty()) {
    const Pair p = todo.back();
    todo.pop_back();
    if (!spend(*p.a)) return std::nullopt;
    const Array* last_x = nullptr;
    const Array* last_y = nullptr;
    bool ok = match_one(*p.a, *p.b, tol, p.rule, keep, [&](const Array& x, const Array& y, uint8_t r) {
      // A box repeated from the one before it on both sides (a reshaped
      // box) is met again without a look in the table.
      const bool again = last_x && SeenPairs::same_storage(*last_x, x) && SeenPairs::same_storage(*last_y, y);
      last_x = &x;
      last_y = &y;
      if (again || !seen.first_visit(x, y, r)) {
        if (kMatchPairWeight > budget) spent = true;
        else budget -= kMatchPairWeight;
        return;
      }
      todo.push_back(Pair{&x, &y, r});
    });
    if (spent) return std::nullopt;
    if (!ok) return false;
  }
  return true;
}

}  // namespace rarare::verb
