// The reflections and the back substitution of matrix divide, one build per
// processor level: every product rounded before its sum or difference (no
// fused multiply-add), so every level gives the same bits.
#include <cstddef>
#include <cstring>

#include "verb/math/matmul.h"

namespace rarare::verb::RR_LEVEL_NS {

namespace {

// Four doubles: each level lowers the element-wise operations to its own
// instructions, every lane rounded as the scalar operation would be.
using V4 = double __attribute__((vector_size(32)));

inline V4 load(const double* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(double* p, V4 v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

// One reflection of a block of kLanes columns stored row by row (row i's
// values at block[i * kLanes ...]): each column c becomes c - v * g with
// g = 2 (v.c) / f, over rows u .. m - 1, the sum v.c taken in row order
// from 0 in each lane, as for a column on its own.
void reflect_block(double* block, const double* v, double f, size_t u, size_t m) {
  static_assert(kReflectLanes == 2 * 4);
  V4 s0 = {0, 0, 0, 0}, s1 = s0;
  for (size_t i = u; i < m; ++i) {
    const V4 vi = {v[i], v[i], v[i], v[i]};
    s0 = s0 + vi * load(block + i * 8);
    s1 = s1 + vi * load(block + i * 8 + 4);
  }
  const V4 fv = {f, f, f, f};
  const V4 g0 = (s0 + s0) / fv, g1 = (s1 + s1) / fv;
  for (size_t i = u; i < m; ++i) {
    const V4 vi = {v[i], v[i], v[i], v[i]};
    store(block + i * 8, load(block + i * 8) - vi * g0);
    store(block + i * 8 + 4, load(block + i * 8 + 4) - vi * g1);
  }
}

// The reflections q < nq in order (those with f > 0 only, their first rows
// u[q] increasing) on blocks b < nb, block b at blocks + b * m * kLanes,
// each as reflect_block would make them one after another. One sweep per
// reflection: the rows it changes feed the next one's sum at once. One
// block at a time, as two four-wide chains of sums, so that it stays in the
// first cache across the sweeps (wider vectors, or two blocks side by side,
// measured slower).
void reflect_panel(double* blocks, size_t nb, const double* const* v, const double* f, const size_t* u, size_t nq,
                   size_t m) {
  static_assert(kReflectLanes == 2 * 4);
  if (nq == 0) return;
  for (size_t b = 0; b < nb; ++b) {
    double* block = blocks + b * m * 8;
    V4 s0 = {0, 0, 0, 0}, s1 = s0;
    for (size_t i = u[0]; i < m; ++i) {
      const V4 vi = {v[0][i], v[0][i], v[0][i], v[0][i]};
      s0 = s0 + vi * load(block + i * 8);
      s1 = s1 + vi * load(block + i * 8 + 4);
    }
    for (size_t q = 0; q < nq; ++q) {
      const V4 fv = {f[q], f[q], f[q], f[q]};
      const V4 g0 = (s0 + s0) / fv, g1 = (s1 + s1) / fv;
      const double* vq = v[q];
      const size_t next = q + 1 < nq ? u[q + 1] : m;
      for (size_t i = u[q]; i < next; ++i) {
        const V4 vi = {vq[i], vq[i], vq[i], vq[i]};
        store(block + i * 8, load(block + i * 8) - vi * g0);
        store(block + i * 8 + 4, load(block + i * 8 + 4) - vi * g1);
      }
      if (q + 1 == nq) break;
      const double* vn = v[q + 1];
      s0 = V4{0, 0, 0, 0}, s1 = s0;
      for (size_t i = next; i < m; ++i) {
        const V4 vi = {vq[i], vq[i], vq[i], vq[i]}, wi = {vn[i], vn[i], vn[i], vn[i]};
        const V4 a0 = load(block + i * 8) - vi * g0, a1 = load(block + i * 8 + 4) - vi * g1;
        store(block + i * 8, a0);
        store(block + i * 8 + 4, a1);
        s0 = s0 + wi * a0;
        s1 = s1 + wi * a1;
      }
    }
  }
}

// Back substitution on columns c < nc of x (n rows of stride ldx, holding
// the right-hand sides): for i from n - 1 down, x_i = (x_i - x_j * r_ij
// for j = i + 1 .. n - 1 in order) / r_ii, r row-major n by n. Tiles of
// columns stay in registers over a whole row's steps.
namespace {

// T vectors of columns.
template <size_t T>
void substitute_tile(double* x, size_t ldx, const double* r, size_t n) {
  constexpr size_t W = 4;
  for (size_t i = n; i-- > 0;) {
    V4 t[T];
    double* xi = x + i * ldx;
    for (size_t w = 0; w < T; ++w) t[w] = load(xi + W * w);
    const double* ri = r + i * n;
    for (size_t j = i + 1; j < n; ++j) {
      const V4 f = {ri[j], ri[j], ri[j], ri[j]};
      const double* xj = x + j * ldx;
      for (size_t w = 0; w < T; ++w) t[w] = t[w] - load(xj + W * w) * f;
    }
    const V4 d = {ri[i], ri[i], ri[i], ri[i]};
    for (size_t w = 0; w < T; ++w) store(xi + W * w, t[w] / d);
  }
}

}  // namespace

void substitute_back(double* x, size_t ldx, const double* r, size_t n, size_t nc) {
  constexpr size_t W = 4, kWide = 8;
  size_t c = 0;
  for (; c + W * kWide <= nc; c += W * kWide) substitute_tile<kWide>(x + c, ldx, r, n);
  for (; c + W <= nc; c += W) substitute_tile<1>(x + c, ldx, r, n);
  for (; c < nc; ++c)
    for (size_t i = n; i-- > 0;) {
      double t = x[i * ldx + c];
      for (size_t j = i + 1; j < n; ++j) t = t - x[j * ldx + c] * r[i * n + j];
      x[i * ldx + c] = t / r[i * n + i];
    }
}

}  // namespace rarare::verb::RR_LEVEL_NS
