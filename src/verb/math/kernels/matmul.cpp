// The matrix-product inner loops, one build per processor level.
//
// A band of result rows gets, for every element, its terms added in
// increasing order of the inner index, whatever the blocking: the inner
// dimension is cut into blocks of 128, each block of the right matrix is
// packed into panels of NR columns, and a register tile of MR rows by NR
// columns of the band is loaded, updated once per inner step (product
// rounded, then the sum; no fused multiply-add) and stored. The tile's shape
// depends on the level's registers, never the bits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace rarare::verb::RR_LEVEL_NS {

namespace {

#if defined(__AVX512F__)
constexpr size_t kW = 8, kMR = 8, kNV = 3;
#elif defined(__AVX2__)
constexpr size_t kW = 4, kMR = 6, kNV = 2;
#else
constexpr size_t kW = 2, kMR = 4, kNV = 2;
#endif
constexpr size_t kNR = kW * kNV;
constexpr size_t kKC = 128;

typedef double VF __attribute__((vector_size(kW * sizeof(double))));
typedef uint64_t VI __attribute__((vector_size(kW * sizeof(uint64_t))));

template <class T> struct VecOf;
template <> struct VecOf<double> { using type = VF; };
template <> struct VecOf<uint64_t> { using type = VI; };

// The tile of R rows: c (row stride ldc) += a (row stride lda, kc steps) x
// the packed panel bp (kc rows of NR).
template <class T, size_t R>
void tile(const T* a, size_t lda, const T* bp, size_t kc, T* c, size_t ldc) {
  using V = typename VecOf<T>::type;
  V acc[R][kNV];
  for (size_t r = 0; r < R; ++r)
    for (size_t v = 0; v < kNV; ++v) std::memcpy(&acc[r][v], c + r * ldc + v * kW, sizeof(V));
  for (size_t p = 0; p < kc; ++p) {
    V b[kNV];
    for (size_t v = 0; v < kNV; ++v) std::memcpy(&b[v], bp + p * kNR + v * kW, sizeof(V));
    for (size_t r = 0; r < R; ++r) {
      const T s = a[r * lda + p];
      for (size_t v = 0; v < kNV; ++v) acc[r][v] = acc[r][v] + b[v] * s;
    }
  }
  for (size_t r = 0; r < R; ++r)
    for (size_t v = 0; v < kNV; ++v) std::memcpy(c + r * ldc + v * kW, &acc[r][v], sizeof(V));
}

template <class T>
void tile_rows(size_t rows, const T* a, size_t lda, const T* bp, size_t kc, T* c, size_t ldc) {
  switch (rows) {
    case 1: return tile<T, 1>(a, lda, bp, kc, c, ldc);
    case 2: return tile<T, 2>(a, lda, bp, kc, c, ldc);
    case 3: return tile<T, 3>(a, lda, bp, kc, c, ldc);
    case 4: return tile<T, 4>(a, lda, bp, kc, c, ldc);
#if defined(__AVX2__)
    case 5: return tile<T, 5>(a, lda, bp, kc, c, ldc);
    case 6: return tile<T, 6>(a, lda, bp, kc, c, ldc);
#endif
#if defined(__AVX512F__)
    case 7: return tile<T, 7>(a, lda, bp, kc, c, ldc);
    case 8: return tile<T, 8>(a, lda, bp, kc, c, ldc);
#endif
    default: return;
  }
}

template <class T>
void band_product(const T* a, const T* b, size_t k, size_t n, size_t row0, T* band, size_t nband) {
  if (n == 0 || k == 0 || nband < n) return;
  const size_t rows = nband / n;
  const size_t panels = (n + kNR - 1) / kNR;
  const size_t width = panels * kNR;
  T* packed = static_cast<T*>(std::malloc(kKC * width * sizeof(T)));
  if (!packed) throw std::bad_alloc();
  T edge[kMR * kNR];
  for (size_t p0 = 0; p0 < k; p0 += kKC) {
    const size_t kc = k - p0 < kKC ? k - p0 : kKC;
    // Panel q holds columns q*NR .. q*NR+NR-1 of rows p0 .. p0+kc-1, zero past n.
    for (size_t q = 0; q < panels; ++q) {
      const size_t j0 = q * kNR, cols = n - j0 < kNR ? n - j0 : kNR;
      T* dst = packed + q * kc * kNR;
      for (size_t p = 0; p < kc; ++p) {
        const T* src = b + (p0 + p) * n + j0;
        for (size_t j = 0; j < cols; ++j) dst[p * kNR + j] = src[j];
        for (size_t j = cols; j < kNR; ++j) dst[p * kNR + j] = T(0);
      }
    }
    for (size_t q = 0; q < panels; ++q) {
      const size_t j0 = q * kNR, cols = n - j0 < kNR ? n - j0 : kNR;
      const T* bp = packed + q * kc * kNR;
      for (size_t r0 = 0; r0 < rows; r0 += kMR) {
        const size_t mr = rows - r0 < kMR ? rows - r0 : kMR;
        const T* ar = a + (row0 + r0) * k + p0;
        T* cr = band + r0 * n + j0;
        if (cols == kNR) {
          tile_rows<T>(mr, ar, k, bp, kc, cr, n);
        } else {
          for (size_t r = 0; r < mr; ++r)
            for (size_t j = 0; j < kNR; ++j) edge[r * kNR + j] = j < cols ? cr[r * n + j] : T(0);
          tile_rows<T>(mr, ar, k, bp, kc, edge, kNR);
          for (size_t r = 0; r < mr; ++r)
            for (size_t j = 0; j < cols; ++j) cr[r * n + j] = edge[r * kNR + j];
        }
      }
    }
  }
  std::free(packed);
}

}  // namespace

void matmul_f64(const double* a, size_t, const double* b, size_t, size_t k, size_t n, size_t row0, double* band,
                size_t nband) {
  band_product<double>(a, b, k, n, row0, band, nband);
}

void matmul_i64(const int64_t* a, size_t, const int64_t* b, size_t, size_t k, size_t n, size_t row0, int64_t* band,
                size_t nband) {
  band_product<uint64_t>(reinterpret_cast<const uint64_t*>(a), reinterpret_cast<const uint64_t*>(b), k, n, row0,
                         reinterpret_cast<uint64_t*>(band), nband);
}

}  // namespace rarare::verb::RR_LEVEL_NS
