// Pattern find: every position where a pattern begins in an array of its rank.
//
// Paths, in the order tried:
//   rank rules and empty arguments   answered without comparing
//   a short pattern of characters or integers in a list of its type
//                                    its first two atoms compared along the
//                                    list, then the rest where they match
//   a pattern with no atoms          1 at every position where it fits
//   an exact pair of types           the atoms become small ids (an atom of
//                                    y gets the position of the first equal
//                                    atom of x); then along the last axis
//                                    each distinct line of the pattern is
//                                    found by KMP, and the leading axes are
//                                    searched the same way over the ids of
//                                    the lines that begin at each column
//   otherwise (tolerance, boxes with floats)
//                                    the direct scan: every fitting
//                                    position, atom by atom, by RunMatcher
#include <algorithm>
#include <vector>

#include "array/limits.h"
#include "verb/scalar/exact.h"
#include "verb/scalar/scalar.h"
#include "verb/search/search.h"
#include "verb/search/hash.h"

namespace rarare::verb {

namespace {

// Every start of p (m ids) in t (n ids), by Knuth-Morris-Pratt.
template <class F>
void kmp(const int64_t* p, size_t m, const int64_t* t, size_t n, std::vector<size_t>& fail, F&& found) {
  if (m > n) return;
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    while (k > 0 && t[i] != p[k]) k = fail[k - 1];
    if (t[i] == p[k]) ++k;
    if (k == m) {
      found(i + 1 - m);
      k = fail[k - 1];
    }
  }
}
void failure(const int64_t* p, size_t m, std::vector<size_t>& fail) {
  fail.assign(m, 0);
  size_t k = 0;
  for (size_t i = 1; i < m; ++i) {
    while (k > 0 && p[i] != p[k]) k = fail[k - 1];
    if (p[i] == p[k]) ++k;
    fail[i] = k;
  }
}

// out[q] = 1 at every position q of a (shape Y) where pat (shape X, the
// same rank, X ≤ Y on every axis, at least one atom) begins. Ids match by
// equality; out must hold zeros.
void find_ids(std::span<const int64_t> a, std::span<const Dim> Y, std::span<const int64_t> pat,
              std::span<const Dim> X, uint8_t* out) {
  const size_t r = Y.size();
  if (r == 0) {
    out[0] = a[0] == pat[0];
    return;
  }
  const size_t L = X[r - 1], T = Y[r - 1];
  const size_t lines_a = a.size() / T, lines_p = pat.size() / L;
  std::vector<size_t> fail;
  if (r == 1) {
    failure(pat.data(), L, fail);
    kmp(pat.data(), L, a.data(), T, fail, [&](size_t c) { out[c] = 1; });
    return;
  }
  // The distinct lines of the pattern, and where each begins in a's lines.
  Vec<int64_t> lid;
  lid.resize(lines_p);
  hashed::classify(Data::from_vec<int64_t>(Vec<int64_t>(pat.begin(), pat.end())), lines_p, L, lid);
  Vec<int64_t> at;
  at.resize(a.size());
  std::fill(at.begin(), at.end(), int64_t{-1});
  for (size_t d = 0; d < lines_p; ++d) {
    if (lid[d] != static_cast<int64_t>(d)) continue;
    const int64_t* p = pat.data() + d * L;
    failure(p, L, fail);
    for (size_t line = 0; line < lines_a; ++line)
      kmp(p, L, a.data() + line * T, T, fail, [&](size_t c) { at[line * T + c] = static_cast<int64_t>(d); });
  }
  if (lines_p == 1) {
    for (size_t q = 0; q < at.size(); ++q) out[q] = at[q] == lid[0];
    return;
  }
  // Column by column, the leading axes are a pattern find over line ids.
  const size_t C = T - L + 1;
  Vec<int64_t> col;
  col.resize(lines_a);
  Vec<uint8_t> res;
  res.resize(lines_a);
  for (size_t c = 0; c < C; ++c) {
    for (size_t line = 0; line < lines_a; ++line) col[line] = at[line * T + c];
    std::fill(res.begin(), res.end(), uint8_t{0});
    find_ids(col, Y.subspan(0, r - 1), lid, X.subspan(0, r - 1), res.data());
    for (size_t line = 0; line < lines_a; ++line) out[line * T + c] = res[line];
  }
}

// The elements read as the match domain of the pair reads them, so that
// atoms of one side number alike exactly when they match atoms of the other.
Data in_domain(const Data& d, MatchDomain dom) {
  switch (dom) {
    case MatchDomain::Real:
      if (d.dtype() != DType::F64) {
        Vec<double> scratch;
        auto v = borrow_f64(d, scratch);
        return Data::from_vec<double>(Vec<double>(v.begin(), v.end()));
      }
      return d;
    case MatchDomain::Cx:
      if (d.dtype() != DType::Complex) {
        Vec<Complex> scratch;
        auto v = borrow_cx(d, scratch);
        return Data::from_vec<Complex>(Vec<Complex>(v.begin(), v.end()));
      }
      return d;
    case MatchDomain::Ratl:
      if (d.dtype() != DType::Rat) {
        auto v = to_rat_vec(d).value_or(std::vector<Rat>{});
        return Data::from_vec<Rat>(Vec<Rat>(v.begin(), v.end()));
      }
      return d;
    default: return d;
  }
}

// Calls f(linear index) for every position of Y at which X fits, row-major.
template <class F>
void each_fit(std::span<const Dim> Y, std::span<const Dim> X, std::span<const uint64_t> stride, F&& f) {
  const size_t r = Y.size();
  std::vector<Dim> p(r, 0);
  while (true) {
    size_t lin = 0;
    for (size_t j = 0; j < r; ++j) lin += p[j] * stride[j];
    f(lin);
    size_t k = r;
    // The last start on an axis: inside y, and the pattern still within it.
    while (k > 0 && ++p[k - 1] > std::min(Y[k - 1] - 1, Y[k - 1] - X[k - 1])) p[--k] = 0;
    if (k == 0) return;
  }
}

}  // namespace

Result<Array> find_seq(const Array& x0, const Array& y0, const Tol& tol, bool apl, Span span) {
  const DType tx = x0.dtype(), ty = y0.dtype();
  auto flo = [](DType t) { return t == DType::F64 || t == DType::Ext || t == DType::Rat; };
  auto exact = [](DType t) { return t == DType::Ext || t == DType::Rat; };
  const uint8_t rule = tol.by_smaller && !(tol.ct == 0.0) && flo(tx) && flo(ty) &&
                               (y0.count() >= 2 || exact(tx) || exact(ty))
                           ? 3
                           : 0;
  const size_t ny = y0.count();
  Vec<uint8_t> out;
  if (!apl) {
    if (x0.rank() == 0 && y0.rank() == 0) return Array::scalar_bool(arrays_match_rule(x0, y0, tol, rule));
    if (std::max<size_t>(x0.rank(), 1) != y0.rank())
      return fail(ErrorKind::Rank,
                  "a rank-" + std::to_string(x0.rank()) + " pattern in a rank-" + std::to_string(y0.rank()) +
                      " argument",
                  span);
  } else if (y0.rank() < x0.rank()) {
    out.resize(ny);
    return Array::from_vec<uint8_t>(std::move(out), y0.shape);
  }
  if (auto r = try_find_short(x0, y0)) return std::move(*r);
  out.resize(ny);
  if (ny == 0) return Array::from_vec<uint8_t>(std::move(out), y0.shape);
  const Array x = x0.to_row_major(), y = y0.to_row_major();
  const size_t r = y.rank();
  std::vector<Dim> X(r, 1);
  for (size_t k = 0; k < x.rank(); ++k) X[r - x.rank() + k] = x.shape[k];
  const auto Y = y.shape.span();
  for (size_t j = 0; j < r; ++j)
    if (X[j] > Y[j]) return Array::from_vec<uint8_t>(std::move(out), y.shape);
  const size_t nx = x.count();
  const std::vector<uint64_t> stride = [&] {
    std::vector<uint64_t> st(r, 1);
    for (size_t k = r; k-- > 1;) st[k - 1] = st[k] * Y[k];
    return st;
  }();
  if (nx == 0) {
    each_fit(Y, X, stride, [&](size_t lin) { out[lin] = 1; });
  } else if (hashed::can_hash(x.data, y.data, tol)) {
    const MatchDomain dom = match_domain(x.dtype(), y.dtype());
    const Data xd = in_domain(x.data, dom), yd = in_domain(y.data, dom);
    Vec<int64_t> pid, yid;
    pid.resize(nx);
    yid.resize(ny);
    hashed::classify(xd, nx, 1, pid);
    hashed::lookup(xd, nx, yd, ny, 1, false, 0, -2, yid);
    find_ids(yid, Y, pid, X, out.data());
  } else {
    // The offset in y of each pattern atom, relative to the position.
    std::vector<uint64_t> off(nx);
    {
      std::vector<Dim> q(r, 0);
      for (size_t k = 0; k < nx; ++k) {
        uint64_t o = 0;
        for (size_t j = 0; j < r; ++j) o += q[j] * stride[j];
        off[k] = o;
        for (size_t j = r; j-- > 0;) {
          if (++q[j] < X[j]) break;
          q[j] = 0;
        }
      }
    }
    RunMatcher m(x.data, y.data, 1, tol, rule);
    each_fit(Y, X, stride, [&](size_t lin) {
      size_t k = 0;
      while (k < nx && m(k, lin + off[k])) ++k;
      out[lin] = k == nx;
    });
  }
  return Array::from_vec<uint8_t>(std::move(out), y.shape);
}

}  // namespace rarare::verb
