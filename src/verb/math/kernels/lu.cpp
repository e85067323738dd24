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
constexpr size_t kW = 8, kMR = 12, kNV = 2;
#elif defined(__AVX2__)
constexpr size_t kW = 4, kMR = 6, kNV = 2;
#else
constexpr size_t kW = 2, kMR = 4, kNV = 2;
#endif
// A tile: kMR rows by kNR columns of the strip, held in registers across
// the panel's steps.
constexpr size_t kNR = kW * kNV;
static_assert(kStripUnit % kNR == 0);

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
// into column i (noted in zero where exactly 0), then the step on columns
// i + 1 .. w - 1 where the factor is not 0.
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

// Columns j .. j + C - 1 of the panel, rows r .. r + kRV * kW - 1, take
// the steps k0 .. k1 - 1 (the step's row k of the column scaled by the
// rows' factors in column k). Skip: some factor may be 0 (kept lane by
// lane); else none is.
constexpr size_t kRV = 4;

template <size_t C, bool Skip>
void column_tile(double* f, size_t ldf, size_t r, size_t k0, size_t k1, size_t j) {
  VF acc[kRV][C];
  for (size_t c = 0; c < C; ++c)
    for (size_t v = 0; v < kRV; ++v) acc[v][c] = load(f + (j + c) * ldf + r + v * kW);
  for (size_t k = k0; k < k1; ++k) {
    VF fv[kRV];
    for (size_t v = 0; v < kRV; ++v) fv[v] = load(f + k * ldf + r + v * kW);
    for (size_t c = 0; c < C; ++c) {
      const double u = f[(j + c) * ldf + k];
      for (size_t v = 0; v < kRV; ++v) {
        const VF x = acc[v][c] - fv[v] * u;
        if constexpr (Skip) acc[v][c] = fv[v] == 0.0 ? acc[v][c] : x;
        else acc[v][c] = x;
      }
    }
  }
  for (size_t c = 0; c < C; ++c)
    for (size_t v = 0; v < kRV; ++v) store(f + (j + c) * ldf + r + v * kW, acc[v][c]);
}

template <bool Skip>
void column_tiles(double* f, size_t ldf, size_t r, size_t k0, size_t k1, size_t j0, size_t j1) {
  size_t j = j0;
  for (; j + 4 <= j1; j += 4) column_tile<4, Skip>(f, ldf, r, k0, k1, j);
  switch (j1 - j) {
    case 3: return column_tile<3, Skip>(f, ldf, r, k0, k1, j);
    case 2: return column_tile<2, Skip>(f, ldf, r, k0, k1, j);
    case 1: return column_tile<1, Skip>(f, ldf, r, k0, k1, j);
    default: return;
  }
}

// Columns j0 .. j1 - 1 of the panel take the steps k0 .. k1 - 1 (whose
// factors are in place): rows k0 + 1 .. k1 - 1 one after another, as each
// needs the rows above it, then the rows from k1.
void panel_update(double* f, size_t ldf, size_t m, size_t k0, size_t k1, size_t j0, size_t j1,
                  const int64_t* zero) {
  for (size_t j = j0; j < j1; ++j) {
    double* cj = f + j * ldf;
    for (size_t t = k0 + 1; t < k1; ++t) {
      double x = cj[t];
      for (size_t k = k0; k < t; ++k) {
        const double s = f[k * ldf + t];
        if (s != 0.0) x = x - cj[k] * s;
      }
      cj[t] = x;
    }
  }
  constexpr size_t kRows = kRV * kW;
  size_t r = k1;
  for (; r + kRows <= m; r += kRows) {
    int64_t any = 0;
    for (size_t i = 0; i < kRows; ++i) any |= zero[r + i];
    if (any) column_tiles<true>(f, ldf, r, k0, k1, j0, j1);
    else column_tiles<false>(f, ldf, r, k0, k1, j0, j1);
  }
  for (; r < m; ++r)
    for (size_t j = j0; j < j1; ++j) {
      double x = f[j * ldf + r];
      for (size_t k = k0; k < k1; ++k) {
        const double s = f[k * ldf + r];
        if (s != 0.0) x = x - f[j * ldf + k] * s;
      }
      f[j * ldf + r] = x;
    }
}

// Columns c0 .. c1 - 1 of the panel, whose earlier steps are all taken:
// halves factored one after the other, the second taking the first's steps
// in between; narrow ones column by column. Exchanges span all w columns.
constexpr size_t kLeaf = 8;

bool factor(double* f, size_t ldf, size_t m, size_t w, size_t c0, size_t c1, uint32_t* piv, int64_t* zero,
            double& d) {
  if (c1 - c0 > kLeaf) {
    const size_t cm = c0 + (c1 - c0) / 2;
    if (!factor(f, ldf, m, w, c0, cm, piv, zero, d)) return false;
    panel_update(f, ldf, m, c0, cm, cm, c1, zero);
    return factor(f, ldf, m, w, cm, c1, piv, zero, d);
  }
  for (size_t i = c0; i < c1; ++i) {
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
    panel_step(f, ldf, m, c1, i, ci[i], zero);
  }
  return true;
}

// Rows 1 .. w - 1 of G packed panels of the strip (row t of panel g at
// bp + (g * w + t) * kNR) take the steps of the rows above them, in order;
// the panels side by side, so that their chains overlap.
template <size_t G>
void solve_top(double* bp, const double* f, size_t ldf, size_t w) {
  for (size_t t = 1; t < w; ++t) {
    VF acc[G][kNV];
    for (size_t g = 0; g < G; ++g)
      for (size_t v = 0; v < kNV; ++v) acc[g][v] = load(bp + (g * w + t) * kNR + v * kW);
    for (size_t k = 0; k < t; ++k) {
      const double s = f[k * ldf + t];
      if (s == 0.0) continue;
      for (size_t g = 0; g < G; ++g)
        for (size_t v = 0; v < kNV; ++v) acc[g][v] = acc[g][v] - load(bp + (g * w + k) * kNR + v * kW) * s;
    }
    for (size_t g = 0; g < G; ++g)
      for (size_t v = 0; v < kNV; ++v) store(bp + (g * w + t) * kNR + v * kW, acc[g][v]);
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
// panel's first), copied into f column by column, column c at f + c * ldf,
// and factored with the results of taking, for each column i in order
// (factor takes them by halves): the pivot row p (piv[i], counted from the
// panel's first row), at an exactly zero pivot false; the exchange of rows
// i and p across the panel (with their zero marks) and det's negation;
// det times the pivot; then the factors below the pivot, each in the place
// of its element, and the later columns' step. zero[r] ends all ones where
// row r has some factor exactly 0, else 0.
bool lu_panel(const double* a, size_t lda, size_t m, size_t w, double* f, size_t ldf, uint32_t* piv,
              int64_t* zero, double* det) {
  size_t r = 0;
  for (; r + kW <= m; r += kW)
    for (size_t c = 0; c < w; ++c) {
      VF v;
      for (size_t l = 0; l < kW; ++l) v[l] = a[(r + l) * lda + c];
      store(f + c * ldf + r, v);
    }
  for (; r < m; ++r)
    for (size_t c = 0; c < w; ++c) f[c * ldf + r] = a[r * lda + c];
  std::memset(zero, 0, m * sizeof(int64_t));
  double d = *det;
  if (!factor(f, ldf, m, w, 0, w, piv, zero, d)) return false;
  *det = d;
  return true;
}

// Columns j0 .. j0 + nc - 1 of a (n rows of stride lda) after the panel of
// w columns at row and column k0 was factored into f (m = n - k0 rows, as
// lu_panel left it): the panel's exchanges, in order; rows k0 .. k0 + w - 1
// packed into buf in panels of kNR columns, each taking the steps of the
// rows above it; then rows k0 + w .. n - 1 of a take all w steps in tiles.
// The packed rows are the finished rows of those steps and are not written
// back. The last panel may run past nc, into the columns of the padding.
void lu_strip(double* a, size_t lda, size_t n, size_t k0, size_t w, size_t j0, size_t nc, const double* f,
              size_t ldf, const uint32_t* piv, const int64_t* zero, double* buf) {
  double* top = a + k0 * lda + j0;
  for (size_t t = 0; t < w; ++t)
    if (piv[t] != t) std::swap_ranges(top + t * lda, top + t * lda + nc, top + piv[t] * lda);
  const size_t panels = (nc + kNR - 1) / kNR;
  for (size_t q = 0; q < panels; ++q)
    for (size_t t = 0; t < w; ++t) std::memcpy(buf + (q * w + t) * kNR, top + t * lda + q * kNR, sizeof(double) * kNR);
  constexpr size_t kGroup = 4;
  size_t q = 0;
  for (; q + kGroup <= panels; q += kGroup) solve_top<kGroup>(buf + q * w * kNR, f, ldf, w);
  for (; q < panels; ++q) solve_top<1>(buf + q * w * kNR, f, ldf, w);
  const size_t m = n - k0;
  for (q = 0; q < panels; ++q) {
    const double* bp = buf + q * w * kNR;
    for (size_t r0 = w; r0 < m; r0 += kMR) {
      const size_t rows = m - r0 < kMR ? m - r0 : kMR;
      int64_t any = 0;
      for (size_t r = 0; r < rows; ++r) any |= zero[r0 + r];
      (any ? kSkipTiles : kTiles)[rows - 1](top + r0 * lda + q * kNR, lda, f + r0, ldf, bp, w);
    }
  }
}

}  // namespace rarare::verb::RR_LEVEL_NS
