// The determinant's elimination steps, one build per processor level. Step
// k of elimination takes a[r][j] = a[r][j] - a[k][j] * f[r][k] for the rows
// r below k and the columns j after it, the product rounded before the
// difference (no fused multiply-add), and skips the row where its factor
// f[r][k] is exactly 0. Here every element takes its steps in step order,
// whatever the tile or the vector width, so every level gives the bits of
// the steps taken one by one.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "verb/math/lu.h"

namespace rarare::verb::RR_LEVEL_NS {

namespace {

#if defined(__AVX512F__)
constexpr size_t kW = 8, kMR = 8, kNV = 3;
#elif defined(__AVX2__)
constexpr size_t kW = 4, kMR = 6, kNV = 2;
#else
constexpr size_t kW = 2, kMR = 4, kNV = 2;
#endif
// A tile: kMR rows by kNR columns of the strip, held in registers across
// the panel's steps.
constexpr size_t kNR = kW * kNV;
static_assert(kNR <= kStripPad + 1);

typedef double VF __attribute__((vector_size(kW * sizeof(double))));
typedef int64_t VI __attribute__((vector_size(kW * sizeof(int64_t))));

inline VF load(const double* p) {
  VF v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(double* p, VF v) { std::memcpy(p, &v, sizeof v); }
inline VI load_i(const int64_t* p) {
  VI v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_i(int64_t* p, VI v) { std::memcpy(p, &v, sizeof v); }

// The first index of the largest magnitude in col[0 .. m), a NaN never
// taken; 0 when col[0] is a NaN (nothing replaces it).
size_t pivot_row(const double* col, size_t m) {
  if (std::isnan(col[0])) return 0;
  // Each lane keeps its first largest magnitude (-1 before any); then the
  // largest over the lanes at the smallest index, then the tail in order.
  VF best = VF{} - 1.0;
  VI at = VI{}, idx;
  for (size_t l = 0; l < kW; ++l) idx[l] = static_cast<int64_t>(l);
  const VI magnitude = VI{} + INT64_MAX;
  size_t r = 0;
  for (; r + kW <= m; r += kW, idx += static_cast<int64_t>(kW)) {
    const VF x = (VF)((VI)load(col + r) & magnitude);
    const VI gt = x > best;
    best = gt ? x : best;
    at = gt ? idx : at;
  }
  double b = -1.0;
  size_t p = 0;
  for (size_t l = 0; l < kW; ++l)
    if (best[l] > b || (best[l] == b && static_cast<size_t>(at[l]) < p)) b = best[l], p = static_cast<size_t>(at[l]);
  for (; r < m; ++r)
    if (std::fabs(col[r]) > b) b = std::fabs(col[r]), p = r;
  return p;
}

// Rows i + 1 .. m - 1 of the panel after column i's pivot pv: the factors
// into column i (noted in zero where exactly 0), then each later column's
// step where the factor is not 0.
void panel_step(double* f, size_t ldf, size_t m, size_t w, size_t i, double pv, int64_t* zero) {
  double* ci = f + i * ldf;
  size_t r = i + 1;
  for (; r + kW <= m; r += kW) {
    const VF fv = load(ci + r) / pv;
    store(ci + r, fv);
    const VI z = fv == 0.0;
    store_i(zero + r, load_i(zero + r) | z);
    for (size_t j = i + 1; j < w; ++j) {
      double* cj = f + j * ldf;
      const VF x = load(cj + r);
      store(cj + r, z ? x : x - cj[i] * fv);
    }
  }
  for (; r < m; ++r) {
    const double fr = ci[r] / pv;
    ci[r] = fr;
    if (fr == 0.0) {
      zero[r] = -1;
      continue;
    }
    for (size_t j = i + 1; j < w; ++j) {
      double* cj = f + j * ldf;
      cj[r] = cj[r] - cj[i] * fr;
    }
  }
}

// Rows 1 .. w - 1 of a packed panel of the strip (row t at bp + t * kNR)
// take the steps of the rows above them, in order.
void solve_top(double* bp, const double* f, size_t ldf, size_t w) {
  for (size_t t = 1; t < w; ++t) {
    VF acc[kNV];
    for (size_t v = 0; v < kNV; ++v) acc[v] = load(bp + t * kNR + v * kW);
    for (size_t k = 0; k < t; ++k) {
      const double s = f[k * ldf + t];
      if (s == 0.0) continue;
      for (size_t v = 0; v < kNV; ++v) acc[v] = acc[v] - load(bp + k * kNR + v * kW) * s;
    }
    for (size_t v = 0; v < kNV; ++v) store(bp + t * kNR + v * kW, acc[v]);
  }
}

// R rows of c (stride ldc) by kNR columns take the w steps of the packed
// panel bp, row r's factor of step k at f[k * ldf + r]. Skip: some factor
// may be 0 (tested per step); else none is.
template <size_t R, bool Skip>
void tile(double* c, size_t ldc, const double* f, size_t ldf, const double* bp, size_t w) {
  VF acc[R][kNV];
  for (size_t r = 0; r < R; ++r)
    for (size_t v = 0; v < kNV; ++v) acc[r][v] = load(c + r * ldc + v * kW);
  for (size_t k = 0; k < w; ++k) {
    VF b[kNV];
    for (size_t v = 0; v < kNV; ++v) b[v] = load(bp + k * kNR + v * kW);
    const double* fk = f + k * ldf;
    for (size_t r = 0; r < R; ++r) {
      const double s = fk[r];
      if (Skip && s == 0.0) continue;
      for (size_t v = 0; v < kNV; ++v) acc[r][v] = acc[r][v] - b[v] * s;
    }
  }
  for (size_t r = 0; r < R; ++r)
    for (size_t v = 0; v < kNV; ++v) store(c + r * ldc + v * kW, acc[r][v]);
}

using Tile = void (*)(double*, size_t, const double*, size_t, const double*, size_t);

template <bool Skip, size_t... R>
constexpr std::array<Tile, sizeof...(R)> tiles(std::index_sequence<R...>) {
  return {&tile<R + 1, Skip>...};
}
constexpr auto kTiles = tiles<false>(std::make_index_sequence<kMR>());
constexpr auto kSkipTiles = tiles<true>(std::make_index_sequence<kMR>());

}  // namespace

// The panel: the m by w block at a (the matrix's rows and columns from the
// panel's first), copied into f column by column, column c at f + c * ldf.
// For each column i in order: the pivot row p (piv[i], counted from the
// panel's first row), at an exactly zero pivot false; the exchange of rows
// i and p across the panel (with their zero marks) and det's negation;
// det times the pivot; then the factors below the pivot, each in the place
// of its element, and the later columns' step. zero[r] ends all ones where
// row r has some factor exactly 0, else 0.
bool lu_panel(const double* a, size_t lda, size_t m, size_t w, double* f, size_t ldf, uint32_t* piv,
              int64_t* zero, double* det) {
  for (size_t r = 0; r < m; ++r) {
    for (size_t c = 0; c < w; ++c) f[c * ldf + r] = a[r * lda + c];
    zero[r] = 0;
  }
  double d = *det;
  for (size_t i = 0; i < w; ++i) {
    double* ci = f + i * ldf;
    const size_t p = i + pivot_row(ci + i, m - i);
    if (ci[p] == 0.0) return false;
    piv[i] = static_cast<uint32_t>(p);
    if (p != i) {
      for (size_t c = 0; c < w; ++c) std::swap(f[c * ldf + i], f[c * ldf + p]);
      std::swap(zero[i], zero[p]);
      d = -d;
    }
    d = d * ci[i];
    panel_step(f, ldf, m, w, i, ci[i], zero);
  }
  *det = d;
  return true;
}

// Columns j0 .. j0 + nc - 1 of a (n rows of stride lda) after the panel of
// w columns at row and column k0 was factored into f (m = n - k0 rows, as
// lu_panel left it): the panel's exchanges, in order; rows k0 .. k0 + w - 1
// packed into buf in panels of kNR columns (zeros past nc), each taking the
// steps of the rows above it; then rows k0 + w .. n - 1 of a take all w
// steps in tiles. The packed rows are the finished rows of those steps and
// are not written back.
void lu_strip(double* a, size_t lda, size_t n, size_t k0, size_t w, size_t j0, size_t nc, const double* f,
              size_t ldf, const uint32_t* piv, const int64_t* zero, double* buf) {
  double* top = a + k0 * lda + j0;
  for (size_t t = 0; t < w; ++t)
    if (piv[t] != t) std::swap_ranges(top + t * lda, top + t * lda + nc, top + piv[t] * lda);
  const size_t panels = (nc + kNR - 1) / kNR;
  for (size_t q = 0; q < panels; ++q) {
    const size_t c0 = q * kNR, cols = nc - c0 < kNR ? nc - c0 : kNR;
    double* bp = buf + q * w * kNR;
    for (size_t t = 0; t < w; ++t) {
      for (size_t j = 0; j < cols; ++j) bp[t * kNR + j] = top[t * lda + c0 + j];
      for (size_t j = cols; j < kNR; ++j) bp[t * kNR + j] = 0.0;
    }
    solve_top(bp, f, ldf, w);
  }
  const size_t m = n - k0;
  double edge[kMR * kNR];
  for (size_t q = 0; q < panels; ++q) {
    const size_t c0 = q * kNR, cols = nc - c0 < kNR ? nc - c0 : kNR;
    const double* bp = buf + q * w * kNR;
    for (size_t r0 = w; r0 < m; r0 += kMR) {
      const size_t rows = m - r0 < kMR ? m - r0 : kMR;
      int64_t any = 0;
      for (size_t r = 0; r < rows; ++r) any |= zero[r0 + r];
      const Tile run = (any ? kSkipTiles : kTiles)[rows - 1];
      double* c = top + r0 * lda + c0;
      if (cols == kNR) {
        run(c, lda, f + r0, ldf, bp, w);
      } else {
        for (size_t r = 0; r < rows; ++r)
          for (size_t j = 0; j < kNR; ++j) edge[r * kNR + j] = j < cols ? c[r * lda + j] : 0.0;
        run(edge, kNR, f + r0, ldf, bp, w);
        for (size_t r = 0; r < rows; ++r)
          for (size_t j = 0; j < cols; ++j) c[r * lda + j] = edge[r * kNR + j];
      }
    }
  }
}

}  // namespace rarare::verb::RR_LEVEL_NS
