// Exact lookups for the search primitives: direct tables and open-addressing hash tables over runs.
//
// Paths, in the order tried:
//   runs of no atoms          every run equals every other (no table)
//   kinds that never meet     nothing is found (no table)
//   membership of few runs    up to 256 pairs compared directly (no table)
//   single integers, characters or symbols over a narrow range
//                             a direct table indexed by value
//   anything else exact       an open-addressing table of (hash, position);
//                             from 65,536 base runs both sides are first
//                             grouped by the top bits of the hash (in
//                             position order within a group), one table
//                             per group, small enough to stay in cache;
//                             for single integers, floats, characters and
//                             symbols the hash is a bijection of the value,
//                             so equal hashes are equal values; otherwise a
//                             hit is confirmed on the runs themselves
// Floats and complex numbers are hashed with -0 as 0; a run holding a NaN is
// neither entered nor looked up. Boxes are hashed by shape, kind and atoms
// (numbers by value, so 1, 1x and 1r1 hash alike), which is sound because
// can_hash admits only boxes whose contents hold no float or complex atom.
// Runs of short unboxed contents are hashed in full; a longer run of boxes
// whose ranks, shapes and kinds no other base run shares is hashed by those
// alone. Contents of one type among Booleans, integers, characters and
// symbols are compared by shape and atoms, other pairs by the match rule.
#include "verb/search/hash.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "array/nodes.h"
#include "verb/scalar/exact.h"
#include "verb/core/keys.h"
#include "verb/scalar/scalar.h"
#include "par/interrupt.h"

namespace rarare::verb::hashed {

namespace {

constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;

uint64_t fmix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ull;
  k ^= k >> 33;
  return k;
}
uint64_t combine(uint64_t h, uint64_t v) { return (std::rotl(h, 27) ^ v) * kMul; }
uint64_t zbits(double x) { return x == 0.0 ? 0 : std::bit_cast<uint64_t>(x); }

uint64_t big_hash(const BigInt& b) {
  if (b.fits_i64()) return static_cast<uint64_t>(b.to_i64());
  uint64_t h = static_cast<uint64_t>(b.sign()) * 0x2545F4914F6CDD1Dull;
  const size_t n = mpz_size(b.raw());
  for (size_t i = 0; i < n; ++i) h = combine(h, mpz_getlimbn(b.raw(), static_cast<mp_size_t>(i)));
  return h;
}
uint64_t rat_hash(const Rat& r) {
  if (mpz_cmp_ui(r.den.raw(), 1) == 0) return big_hash(r.num);
  return combine(big_hash(r.num), big_hash(r.den) ^ 0x5851F42D4C957F2Dull);
}

// ---- whole arrays (box contents), no float or complex atoms

bool leaves_exact(const Array& a) {
  if (a.dtype() != DType::Box || a.count() == 0)
    return !a.is_sparse() && (a.count() == 0 || (a.dtype() != DType::F64 && a.dtype() != DType::Complex));
  return nodes::fold<uint8_t>(
             a,
             [](const Array& x) -> uint8_t {
               if (x.is_sparse()) return 0;
               return x.count() == 0 || (x.dtype() != DType::F64 && x.dtype() != DType::Complex);
             },
             [](const Array& x, std::span<const uint8_t> parts) -> uint8_t {
               return !x.is_sparse() && std::all_of(parts.begin(), parts.end(), [](uint8_t p) { return p != 0; });
             }) != 0;
}

bool boxes_exact(const Data& d) {
  for (const Array& e : d.as_span<Array>())
    if (!leaves_exact(e)) return false;
  return true;
}

uint64_t row_major_hash(const Array& x);

// The hash of one array's own header and, unless it holds boxes, its atoms.
uint64_t own_hash(const Array& x) {
  return x.layout == Layout::RowMajor ? row_major_hash(x) : row_major_hash(x.to_row_major());
}
uint64_t row_major_hash(const Array& x) {
  uint64_t h = combine(0x243F6A8885A308D3ull, x.rank());
  for (Dim d : x.shape) h = combine(h, d);
  const size_t n = x.count();
  if (n == 0) return combine(h, 0xE);
  switch (x.dtype()) {
    case DType::Box: return combine(h, 3);
    case DType::Char: {
      // Two characters a step.
      h = combine(h, 1);
      auto cs = x.data.as_span<char32_t>().first(n);
      size_t k = 0;
      for (; k + 1 < cs.size(); k += 2) h = combine(h, cs[k] | uint64_t{cs[k + 1]} << 32);
      if (k < cs.size()) h = combine(h, cs[k]);
      break;
    }
    case DType::Symbol:
      h = combine(h, 2);
      for (Symbol s : x.data.as_span<Symbol>()) h = combine(h, static_cast<uint32_t>(s));
      break;
    case DType::Bool:
      for (uint8_t v : x.data.as_span<uint8_t>()) h = combine(h, v);
      break;
    case DType::I64:
      for (int64_t v : x.data.as_span<int64_t>()) h = combine(h, static_cast<uint64_t>(v));
      break;
    case DType::Ext:
      for (const BigInt& v : x.data.as_span<BigInt>()) h = combine(h, big_hash(v));
      break;
    case DType::Rat:
      for (const Rat& v : x.data.as_span<Rat>()) h = combine(h, rat_hash(v));
      break;
    case DType::F64:
      for (double v : x.data.as_span<double>()) h = combine(h, zbits(v));
      break;
    case DType::Complex:
      for (Complex z : x.data.as_span<Complex>()) h = combine(combine(h, zbits(z.re)), zbits(z.im));
      break;
  }
  return h;
}

// The hash of one array's rank, shape and kind, none of its atoms: what
// own_hash reads before them.
uint64_t header_hash(const Array& x) {
  uint64_t h = combine(0x243F6A8885A308D3ull, x.rank());
  for (Dim d : x.shape) h = combine(h, d);
  if (x.count() == 0) return combine(h, 0xE);
  switch (x.dtype()) {
    case DType::Box: return combine(h, 3);
    case DType::Char: return combine(h, 1);
    case DType::Symbol: return combine(h, 2);
    default: return h;
  }
}

// Bottom up, each shared box hashed once: a box array's hash combines its
// own with its contents' in row-major order.
uint64_t array_hash(const Array& a) {
  if (a.dtype() != DType::Box || a.count() == 0) return fmix(own_hash(a));
  return fmix(nodes::fold<uint64_t>(
      a, own_hash, [](const Array& x, std::span<const uint64_t> parts) {
        uint64_t h = own_hash(x);
        for (uint64_t p : parts) h = combine(h, p);
        return h;
      }));
}

// ---- element hashes and equality, one overload per key type

uint64_t elem_hash(int64_t x) { return static_cast<uint64_t>(x); }
uint64_t elem_hash(double x) { return zbits(x); }
uint64_t elem_hash(const Complex& z) { return combine(zbits(z.re), zbits(z.im)); }
uint64_t elem_hash(char32_t c) { return c; }
uint64_t elem_hash(Symbol s) { return static_cast<uint32_t>(s); }
uint64_t elem_hash(const Rat& r) { return rat_hash(r); }
uint64_t elem_hash(const Array& a) { return array_hash(a); }

bool dense(const Array& x) { return !x.is_sparse() && x.layout == Layout::RowMajor; }

// Two dense arrays of one kind whose atoms are equal exactly when their
// values are: shapes, then atoms in order.
template <class T>
bool same_plain(const Array& a, const Array& b) {
  if (!(a.shape == b.shape)) return false;
  const size_t n = a.count();
  const T* p = a.data.as_span<T>().data();
  const T* q = b.data.as_span<T>().data();
  if (n > 8) {
    // Boxes may be long: Ctrl-C is looked at by the bytes compared.
    thread_local size_t compared = 0;
    compared += n * sizeof(T);
    if (compared >= size_t{1} << 24) {
      compared = 0;
      par::check_interrupt();
    }
    return std::memcmp(p, q, n * sizeof(T)) == 0;
  }
  for (size_t k = 0; k < n; ++k)
    if (p[k] != q[k]) return false;
  return true;
}

template <class T>
bool elem_eq(const T& a, const T& b) { return a == b; }
bool elem_eq(const Array& a, const Array& b) {
  if (a.dtype() == b.dtype() && dense(a) && dense(b)) {
    switch (a.dtype()) {
      case DType::Bool: return same_plain<uint8_t>(a, b);
      case DType::I64: return same_plain<int64_t>(a, b);
      case DType::Char: return same_plain<char32_t>(a, b);
      case DType::Symbol: return same_plain<Symbol>(a, b);
      default: break;
    }
  }
  Tol exact;
  exact.ct = 0.0;
  return arrays_match_rule(a, b, exact, 0);
}

// Keys whose single-element hash is a bijection of the value.
template <class T>
inline constexpr bool kBijective = std::is_same_v<T, int64_t> || std::is_same_v<T, double> ||
                                   std::is_same_v<T, char32_t> || std::is_same_v<T, Symbol>;
// Keys a direct table can index.
template <class T>
inline constexpr bool kIndexable =
    std::is_same_v<T, int64_t> || std::is_same_v<T, char32_t> || std::is_same_v<T, Symbol>;

template <class T>
int64_t ival(const T& x) {
  if constexpr (std::is_same_v<T, Symbol>) return static_cast<uint32_t>(x);
  else return static_cast<int64_t>(x);
}

// The runs of one buffer as keys of type T.
template <class T>
struct Side {
  std::span<const T> x;
  size_t n = 0;
  size_t w = 0;
  Vec<uint8_t> bad;            // per run: holds a NaN; empty when none does
  std::shared_ptr<void> keep;  // converted elements, when x points into them
  Vec<uint64_t> pre;           // per run: its hash made beforehand; empty when none is

  bool is_bad(size_t i) const { return !bad.empty() && bad[i]; }
  uint64_t hash(size_t i) const {
    if (!pre.empty()) return pre[i];
    return made_hash(i);
  }
  uint64_t made_hash(size_t i) const {
    const T* p = x.data() + i * w;
    if (w == 1) return fmix(elem_hash(p[0]));
    uint64_t h = kMul ^ w;
    for (size_t k = 0; k < w; ++k) h = combine(h, elem_hash(p[k]));
    return fmix(h);
  }
};

template <class T>
bool runs_eq(const Side<T>& a, size_t i, const Side<T>& b, size_t j) {
  const T* p = a.x.data() + i * a.w;
  const T* q = b.x.data() + j * b.w;
  for (size_t k = 0; k < a.w; ++k)
    if (!elem_eq(p[k], q[k])) return false;
  return true;
}

template <class T, class IsNan>
void mark_bad(Side<T>& s, IsNan&& is_nan) {
  bool any = false;
  for (const T& v : s.x) any = any || is_nan(v);
  if (!any) return;
  s.bad.resize(s.n);
  for (size_t i = 0; i < s.n; ++i)
    for (size_t k = 0; k < s.w; ++k)
      if (is_nan(s.x[i * s.w + k])) {
        s.bad[i] = 1;
        break;
      }
}

template <class T>
Side<T> side_of(std::span<const T> x, size_t n, size_t w) {
  Side<T> s;
  s.x = x.subspan(0, n * w);
  s.n = n;
  s.w = w;
  return s;
}
template <class T, class V>
Side<T> side_over(V&& store, std::span<const T> x, size_t n, size_t w) {
  Side<T> s = side_of(x, n, w);
  if (!store.empty()) s.keep = std::make_shared<std::decay_t<V>>(std::move(store));
  return s;
}

Side<int64_t> int_side(const Data& d, size_t n, size_t w) {
  Vec<int64_t> scratch;
  auto x = borrow_i64(d, scratch);
  return side_over(std::move(scratch), x, n, w);
}
Side<double> real_side(const Data& d, size_t n, size_t w) {
  Vec<double> scratch;
  auto x = borrow_f64(d, scratch);
  Side<double> s = side_over(std::move(scratch), x, n, w);
  mark_bad(s, [](double v) { return std::isnan(v); });
  return s;
}
Side<Complex> cx_side(const Data& d, size_t n, size_t w) {
  Vec<Complex> scratch;
  auto x = borrow_cx(d, scratch);
  Side<Complex> s = side_over(std::move(scratch), x, n, w);
  mark_bad(s, [](const Complex& z) { return std::isnan(z.re) || std::isnan(z.im); });
  return s;
}
Side<Rat> rat_side(const Data& d, size_t n, size_t w) {
  auto v = std::make_shared<std::vector<Rat>>(to_rat_vec(d).value_or(std::vector<Rat>{}));
  Side<Rat> s = side_of(std::span<const Rat>(*v), n, w);
  s.keep = v;
  return s;
}

// Boxes holding no more atoms than this, and no boxes, are hashed atom by
// atom outright: that costs less than finding whether their header is shared.
constexpr size_t kShortBox = 32;

// Whether every box of run i is short. Decided by ranks, shapes and kinds
// alone, so equal runs are alike.
bool short_run(const Side<Array>& S, size_t i) {
  for (size_t k = 0; k < S.w; ++k) {
    const Array& x = S.x[i * S.w + k];
    const size_t n = x.count();
    if (n != 0 && (n > kShortBox || x.dtype() == DType::Box)) return false;
  }
  return true;
}

// The hashes of the runs of boxes on both sides, made once. Short runs are
// hashed in full. Only runs whose boxes have the same ranks, shapes and
// kinds can be equal, so a longer run whose header no other base run shares
// is hashed by its header alone: its atoms are read only by the comparison
// with the one base run it may equal, if any. The prefixes of a list, each
// longer than the last, are never hashed atom by atom.
void box_hashes(Side<Array>& B, Side<Array>* P) {
  // Short runs get their full hash; the others their header's, and a mark.
  auto headers = [](Side<Array>& S, Vec<uint8_t>& longs) {
    Vec<uint64_t> hs(S.n);
    for (size_t i = 0; i < S.n; ++i) {
      if ((i & 4095) == 4095) par::check_interrupt();
      if (short_run(S, i)) {
        hs[i] = S.made_hash(i);
        continue;
      }
      if (longs.empty()) longs.resize(S.n);
      longs[i] = 1;
      uint64_t h = kMul ^ S.w;
      for (size_t k = 0; k < S.w; ++k) h = combine(h, header_hash(S.x[i * S.w + k]));
      hs[i] = fmix(h);
    }
    return hs;
  };
  Vec<uint8_t> lb, lp;
  Vec<uint64_t> hb = headers(B, lb);
  Vec<uint64_t> hp;
  if (P) hp = headers(*P, lp);
  std::unordered_map<uint64_t, uint8_t> seen;
  if (!lb.empty()) {
    for (size_t i = 0; i < B.n; ++i) {
      if ((i & 4095) == 4095) par::check_interrupt();
      if (!lb[i]) continue;
      uint8_t& c = seen[hb[i]];
      c = c < 2 ? c + 1 : 2;
    }
  }
  auto fill = [&](Side<Array>& S, Vec<uint64_t> hs, const Vec<uint8_t>& longs) {
    for (size_t i = 0; i < S.n && !longs.empty(); ++i) {
      if ((i & 255) == 255) par::check_interrupt();
      if (!longs[i]) continue;
      auto it = seen.find(hs[i]);
      if (it != seen.end() && it->second > 1) hs[i] = S.made_hash(i);
    }
    S.pre = std::move(hs);
  };
  if (P) fill(*P, std::move(hp), lp);
  fill(B, std::move(hb), lb);
}

// Calls f(base side, probe side) with both buffers read as the keys of
// their match domain (f(side, side) for one buffer, when b is null). The
// domain must not be Never.
template <class F>
void with_sides(const Data& a, size_t na, const Data* b, size_t nb, size_t w, F&& f) {
  auto run = [&](auto make) {
    auto sa = make(a, na);
    if (!b) return f(sa, sa);
    auto sb = make(*b, nb);
    return f(sa, sb);
  };
  switch (match_domain(a.dtype(), b ? b->dtype() : a.dtype())) {
    case MatchDomain::Int: return run([w](const Data& d, size_t n) { return int_side(d, n, w); });
    case MatchDomain::Real: return run([w](const Data& d, size_t n) { return real_side(d, n, w); });
    case MatchDomain::Cx: return run([w](const Data& d, size_t n) { return cx_side(d, n, w); });
    case MatchDomain::Ratl: return run([w](const Data& d, size_t n) { return rat_side(d, n, w); });
    case MatchDomain::Char:
      return run([w](const Data& d, size_t n) { return side_of(d.as_span<char32_t>(), n, w); });
    case MatchDomain::Sym: return run([w](const Data& d, size_t n) { return side_of(d.as_span<Symbol>(), n, w); });
    case MatchDomain::Box: {
      auto sa = side_of(a.as_span<Array>(), na, w);
      if (!b) {
        box_hashes(sa, nullptr);
        return f(sa, sa);
      }
      auto sb = side_of(b->as_span<Array>(), nb, w);
      box_hashes(sa, &sb);
      return f(sa, sb);
    }
    case MatchDomain::Never: return;
  }
}

// ---- the hash table

struct Slot {
  uint64_t h;
  uint64_t i1;  // position + 1; 0 marks an empty slot
};

class Table {
 public:
  Table() = default;
  explicit Table(size_t n) { reset(n); }
  // Empty, with room for n entries; the storage is kept for the next use.
  void reset(size_t n) {
    size_t cap = 16;
    while (cap < n * 2) cap <<= 1;
    if (slots_.size() < cap) slots_.resize(cap);
    std::fill(slots_.begin(), slots_.begin() + cap, Slot{0, 0});
    mask_ = cap - 1;
  }
  // The slot holding a position that eq accepts under hash h, else the empty
  // slot where it would go.
  template <class Eq>
  Slot& probe(uint64_t h, Eq&& eq) {
    size_t i = h & mask_;
    while (true) {
      Slot& s = slots_[i];
      if (s.i1 == 0 || (s.h == h && eq(s.i1 - 1))) return s;
      i = (i + 1) & mask_;
    }
  }
  void prefetch(uint64_t h) const { __builtin_prefetch(&slots_[h & mask_]); }

 private:
  Vec<Slot> slots_;
  size_t mask_ = 0;
};

// body(i, hash of i) for i in order, hashes computed a block ahead so that
// the slots can be fetched while earlier ones are probed.
template <class Hash, class Body>
void blocked(size_t n, const Table& t, Hash&& hash, Body&& body) {
  constexpr size_t kBlock = 16;
  uint64_t hs[kBlock];
  for (size_t a = 0; a < n; a += kBlock) {
    if ((a & 1023) == 1008) par::check_interrupt();  // runs of boxes may be long to compare
    const size_t m = std::min(kBlock, n - a);
    for (size_t k = 0; k < m; ++k) {
      hs[k] = hash(a + k);
      t.prefetch(hs[k]);
    }
    for (size_t k = 0; k < m; ++k) body(a + k, hs[k]);
  }
}

int64_t plus(uint64_t i, int64_t add) { return static_cast<int64_t>(i + static_cast<uint64_t>(add)); }

// ---- partitions: large searches group both sides by the top bits of the
// hash, so that each group's table stays in cache

struct Ent {
  uint64_t h;
  uint64_t i;
};

constexpr size_t kPartitionFrom = size_t{1} << 16;
// Runs of boxes are compared where they lie: read in position order they
// stream in, where a partition's groups would jump among them, so they are
// partitioned only when one table for all of them would be large.
constexpr size_t kBoxPartitionFrom = size_t{1} << 22;

template <class T>
bool partitioned(const Side<T>& S) {
  return S.n >= (std::is_same_v<T, Array> ? kBoxPartitionFrom : kPartitionFrom);
}
// Pairs of runs up to this are compared directly, with no table.
constexpr size_t kShortScan = 256;

// Enough groups for about 2048 entries of n in each.
int partition_bits(size_t n) { return std::min(14, static_cast<int>(std::bit_width(n / 2048))); }

// The (hash, position) entries of the runs that hold no NaN, grouped by the
// top `bits` bits of the hash, each group in position order; at[g] is where
// group g starts (at[2^bits] the end). Runs holding a NaN go to `bad`.
template <class T, class Bad>
void partition(const Side<T>& S, int bits, Vec<Ent>& ents, std::vector<size_t>& at, Bad&& bad) {
  const size_t groups = size_t{1} << bits;
  const int sh = 64 - bits;
  // Hashes are cheap beside the memory they would fill: computed twice.
  at.assign(groups + 1, 0);
  for (size_t i = 0; i < S.n; ++i) {
    if ((i & 65535) == 65535) par::check_interrupt();
    if (!S.is_bad(i)) ++at[(S.hash(i) >> sh) + 1];
  }
  for (size_t g = 0; g < groups; ++g) at[g + 1] += at[g];
  std::vector<size_t> next(at.begin(), at.end() - 1);
  ents = make_vec_for_overwrite<Ent>(at[groups]);  // every entry is written below
  for (size_t i = 0; i < S.n; ++i) {
    if ((i & 65535) == 65535) par::check_interrupt();
    if (S.is_bad(i)) {
      bad(i);
      continue;
    }
    const uint64_t h = S.hash(i);
    ents[next[h >> sh]++] = Ent{h, i};
  }
}

// For each group in turn: enter(table, entry) over the base group, then
// look(table, entry) over the probe group.
template <class T, class Enter, class Look, class Bad>
void joined(const Side<T>& B, const Side<T>& P, Enter&& enter, Look&& look, Bad&& bad_probe) {
  const int bits = partition_bits(B.n);
  Vec<Ent> eb, ep;
  std::vector<size_t> ab, ap;
  partition(B, bits, eb, ab, [](size_t) {});
  partition(P, bits, ep, ap, bad_probe);
  Table t;
  for (size_t g = 0; g + 1 < ab.size(); ++g) {
    par::check_interrupt();
    t.reset(ab[g + 1] - ab[g]);
    for (size_t k = ab[g]; k < ab[g + 1]; ++k) enter(t, eb[k]);
    for (size_t k = ap[g]; k < ap[g + 1]; ++k) look(t, ep[k]);
  }
}

// ---- direct tables

struct Range {
  int64_t lo;
  uint64_t span;  // max - min
};

template <class T>
std::optional<Range> narrow(const Side<T>& s, uint64_t limit) {
  if (s.n == 0 || s.n >= UINT32_MAX || !s.bad.empty()) return std::nullopt;
  int64_t lo = ival(s.x[0]), hi = lo;
  for (const T& v : s.x) {
    int64_t k = ival(v);
    lo = k < lo ? k : lo;
    hi = k > hi ? k : hi;
  }
  const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
  if (span >= limit) return std::nullopt;
  return Range{lo, span};
}
template <class T>
bool offset_in(const Range& r, const T& v, uint64_t& at) {
  at = static_cast<uint64_t>(ival(v)) - static_cast<uint64_t>(r.lo);
  return at <= r.span;
}

// ---- the three searches

template <class T>
void lookup_t(const Side<T>& B, const Side<T>& P, bool last, int64_t add, int64_t missing, std::span<int64_t> out) {
  if constexpr (kIndexable<T>) {
    if (B.w == 1) {
      if (auto r = narrow(B, 2 * (B.n + P.n) + 1024)) {
        Vec<uint32_t> tab;
        tab.resize(r->span + 1);
        for (size_t i = 0; i < B.n; ++i) {
          uint32_t& e = tab[static_cast<uint64_t>(ival(B.x[i])) - static_cast<uint64_t>(r->lo)];
          if (e == 0 || last) e = static_cast<uint32_t>(i + 1);
        }
        for (size_t j = 0; j < P.n; ++j) {
          uint64_t at;
          const uint32_t e = offset_in(*r, P.x[j], at) ? tab[at] : 0;
          out[j] = e ? plus(e - 1, add) : missing;
        }
        return;
      }
    }
  }
  const bool bij = kBijective<T> && B.w == 1;
  if (partitioned(B)) {
    joined(
        B, P,
        [&](Table& t, const Ent& e) {
          Slot& s = t.probe(e.h, [&](uint64_t k) { return bij || runs_eq(B, k, B, e.i); });
          if (s.i1 == 0) s.h = e.h;
          if (s.i1 == 0 || last) s.i1 = e.i + 1;
        },
        [&](Table& t, const Ent& e) {
          const Slot& s = t.probe(e.h, [&](uint64_t k) { return bij || runs_eq(B, k, P, e.i); });
          out[e.i] = s.i1 ? plus(s.i1 - 1, add) : missing;
        },
        [&](size_t j) { out[j] = missing; });
    return;
  }
  Table t(B.n);
  blocked(B.n, t, [&](size_t i) { return B.hash(i); }, [&](size_t i, uint64_t h) {
    if (B.is_bad(i)) return;
    Slot& s = t.probe(h, [&](uint64_t k) { return bij || runs_eq(B, k, B, i); });
    if (s.i1 == 0) {
      s.h = h;
      s.i1 = i + 1;
    } else if (last) {
      s.i1 = i + 1;
    }
  });
  blocked(P.n, t, [&](size_t j) { return P.hash(j); }, [&](size_t j, uint64_t h) {
    if (P.is_bad(j)) {
      out[j] = missing;
      return;
    }
    const Slot& s = t.probe(h, [&](uint64_t k) { return bij || runs_eq(B, k, P, j); });
    out[j] = s.i1 ? plus(s.i1 - 1, add) : missing;
  });
}

template <class T>
void contains_t(const Side<T>& B, const Side<T>& P, std::span<uint8_t> out) {
  if (B.n <= kShortScan && P.n <= kShortScan && B.n * P.n <= kShortScan) {
    if (B.w == 1 && B.bad.empty() && P.bad.empty()) {
      for (size_t j = 0; j < P.n; ++j) {
        bool f = false;
        for (size_t i = 0; i < B.n; ++i) f |= elem_eq(B.x[i], P.x[j]);
        out[j] = f;
      }
      return;
    }
    for (size_t j = 0; j < P.n; ++j) {
      uint8_t f = 0;
      for (size_t i = 0; i < B.n && !f && !P.is_bad(j); ++i) f = !B.is_bad(i) && runs_eq(B, i, P, j);
      out[j] = f;
    }
    return;
  }
  if constexpr (kIndexable<T>) {
    if (B.w == 1) {
      if (auto r = narrow(B, 8 * (B.n + P.n) + 4096)) {
        Vec<uint8_t> tab;
        tab.resize(r->span + 1);
        for (size_t i = 0; i < B.n; ++i) tab[static_cast<uint64_t>(ival(B.x[i])) - static_cast<uint64_t>(r->lo)] = 1;
        for (size_t j = 0; j < P.n; ++j) {
          uint64_t at;
          out[j] = offset_in(*r, P.x[j], at) ? tab[at] : 0;
        }
        return;
      }
    }
  }
  const bool bij = kBijective<T> && B.w == 1;
  if (partitioned(B)) {
    joined(
        B, P,
        [&](Table& t, const Ent& e) {
          Slot& s = t.probe(e.h, [&](uint64_t k) { return bij || runs_eq(B, k, B, e.i); });
          if (s.i1 == 0) s = Slot{e.h, e.i + 1};
        },
        [&](Table& t, const Ent& e) {
          out[e.i] = t.probe(e.h, [&](uint64_t k) { return bij || runs_eq(B, k, P, e.i); }).i1 != 0;
        },
        [&](size_t j) { out[j] = 0; });
    return;
  }
  Table t(B.n);
  blocked(B.n, t, [&](size_t i) { return B.hash(i); }, [&](size_t i, uint64_t h) {
    if (B.is_bad(i)) return;
    Slot& s = t.probe(h, [&](uint64_t k) { return bij || runs_eq(B, k, B, i); });
    if (s.i1 == 0) {
      s.h = h;
      s.i1 = i + 1;
    }
  });
  blocked(P.n, t, [&](size_t j) { return P.hash(j); }, [&](size_t j, uint64_t h) {
    if (P.is_bad(j)) {
      out[j] = 0;
      return;
    }
    out[j] = t.probe(h, [&](uint64_t k) { return bij || runs_eq(B, k, P, j); }).i1 != 0;
  });
}

template <class T>
void classify_t(const Side<T>& A, std::span<int64_t> out) {
  if constexpr (kIndexable<T>) {
    if (A.w == 1) {
      if (auto r = narrow(A, 2 * A.n + 1024)) {
        Vec<uint32_t> tab;
        tab.resize(r->span + 1);
        for (size_t i = 0; i < A.n; ++i) {
          uint32_t& e = tab[static_cast<uint64_t>(ival(A.x[i])) - static_cast<uint64_t>(r->lo)];
          if (e == 0) e = static_cast<uint32_t>(i + 1);
          out[i] = e - 1;
        }
        return;
      }
    }
  }
  const bool bij = kBijective<T> && A.w == 1;
  if (partitioned(A)) {
    const int bits = partition_bits(A.n);
    Vec<Ent> ents;
    std::vector<size_t> at;
    partition(A, bits, ents, at, [&](size_t i) { out[i] = -1; });
    Table t;
    for (size_t g = 0; g + 1 < at.size(); ++g) {
      t.reset(at[g + 1] - at[g]);
      for (size_t k = at[g]; k < at[g + 1]; ++k) {
        const Ent& e = ents[k];
        Slot& s = t.probe(e.h, [&](uint64_t j) { return bij || runs_eq(A, j, A, e.i); });
        if (s.i1 == 0) s = Slot{e.h, e.i + 1};
        out[e.i] = static_cast<int64_t>(s.i1 - 1);
      }
    }
    return;
  }
  Table t(A.n);
  blocked(A.n, t, [&](size_t i) { return A.hash(i); }, [&](size_t i, uint64_t h) {
    if (A.is_bad(i)) {
      out[i] = -1;
      return;
    }
    Slot& s = t.probe(h, [&](uint64_t k) { return bij || runs_eq(A, k, A, i); });
    if (s.i1 == 0) {
      s.h = h;
      s.i1 = i + 1;
    }
    out[i] = static_cast<int64_t>(s.i1 - 1);
  });
}

// The runs that are the first of their value, and those that equal
// nothing, ascending. Large unindexed ones mark bytes, group by group of
// the partition, so that the marks stay in cache where a classification's
// scattered positions would not.
template <class T>
std::vector<size_t> firsts_t(const Side<T>& A) {
  bool direct = !partitioned(A);
  if constexpr (kIndexable<T>) direct = direct || (A.w == 1 && narrow(A, 2 * A.n + 1024));
  std::vector<size_t> kept;
  if (direct) {
    Vec<int64_t> cls(A.n);
    classify_t(A, cls);
    for (size_t i = 0; i < A.n; ++i)
      if (cls[i] < 0 || cls[i] == static_cast<int64_t>(i)) kept.push_back(i);
    return kept;
  }
  const bool bij = kBijective<T> && A.w == 1;
  Vec<uint8_t> mark(A.n);
  const int bits = partition_bits(A.n);
  Vec<Ent> ents;
  std::vector<size_t> at;
  partition(A, bits, ents, at, [&](size_t i) { mark[i] = 1; });
  // One table for every group, sized for the largest and emptied slot by
  // slot after each group rather than cleared whole.
  size_t most = 0;
  for (size_t g = 0; g + 1 < at.size(); ++g) most = std::max(most, at[g + 1] - at[g]);
  size_t cap = 16;
  while (cap < 2 * most) cap <<= 1;
  Vec<Slot> tab(cap);
  const size_t mask = cap - 1;
  std::vector<size_t> filled;
  filled.reserve(most);
  size_t count = 0;
  for (size_t g = 0; g + 1 < at.size(); ++g) {
    if ((g & 63) == 0) par::check_interrupt();
    for (size_t k = at[g]; k < at[g + 1]; ++k) {
      const Ent& e = ents[k];
      size_t i = e.h & mask;
      while (tab[i].i1 != 0 && !(tab[i].h == e.h && (bij || runs_eq(A, tab[i].i1 - 1, A, e.i)))) i = (i + 1) & mask;
      if (tab[i].i1 == 0) {
        tab[i] = Slot{e.h, e.i + 1};
        filled.push_back(i);
        mark[e.i] = 1;
        ++count;
      }
    }
    for (size_t i : filled) tab[i].i1 = 0;
    filled.clear();
  }
  // Written without a branch: one spare entry takes the writes past the last mark.
  const size_t total = count + (A.n - at.back());
  kept.resize(total + 1);
  size_t* out = kept.data();
  for (size_t i = 0; i < A.n; ++i) {
    *out = i;
    out += mark[i];
  }
  kept.resize(total);
  return kept;
}

}  // namespace

std::vector<size_t> firsts(const Data& d, size_t n, size_t s) {
  std::vector<size_t> kept;
  if (n == 0) return kept;
  if (s == 0) return {0};
  with_sides(d, n, nullptr, 0, s, [&](const auto& A, const auto&) { kept = firsts_t(A); });
  return kept;
}

bool can_hash(const Data& a, const Data& b, const Tol& tol) {
  const MatchDomain d = match_domain(a.dtype(), b.dtype());
  if (d == MatchDomain::Box) return boxes_exact(a) && (&a == &b || boxes_exact(b));
  return domain_exact(d, tol);
}

void lookup(const Data& base, size_t nb, const Data& probe, size_t np, size_t s, bool last, int64_t add,
            int64_t missing, std::span<int64_t> out) {
  if (np == 0) return;
  if (s == 0) {
    const int64_t v = nb == 0 ? missing : plus(last ? nb - 1 : 0, add);
    std::fill(out.begin(), out.begin() + np, v);
    return;
  }
  if (nb == 0 || match_domain(base.dtype(), probe.dtype()) == MatchDomain::Never) {
    std::fill(out.begin(), out.begin() + np, missing);
    return;
  }
  with_sides(base, nb, &probe, np, s, [&](const auto& B, const auto& P) { lookup_t(B, P, last, add, missing, out); });
}

void contains(const Data& base, size_t nb, const Data& probe, size_t np, size_t s, std::span<uint8_t> out) {
  if (np == 0) return;
  if (s == 0 || nb == 0 || match_domain(base.dtype(), probe.dtype()) == MatchDomain::Never) {
    std::fill(out.begin(), out.begin() + np, uint8_t(s == 0 && nb > 0));
    return;
  }
  with_sides(base, nb, &probe, np, s, [&](const auto& B, const auto& P) { contains_t(B, P, out); });
}

void classify(const Data& d, size_t n, size_t s, std::span<int64_t> out) {
  if (n == 0) return;
  if (s == 0) {
    std::fill(out.begin(), out.begin() + n, int64_t{0});
    return;
  }
  with_sides(d, n, nullptr, 0, s, [&](const auto& A, const auto&) { classify_t(A, out); });
}

bool arrays_hashable(std::span<const Array> xs) {
  for (const Array& a : xs)
    if (!leaves_exact(a)) return false;
  return true;
}

void contains_arrays(std::span<const Array> base, std::span<const Array> probe, std::span<uint8_t> out) {
  contains_t(side_of(base, base.size(), 1), side_of(probe, probe.size(), 1), out);
}

}  // namespace rarare::verb::hashed
