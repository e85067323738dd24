// The matrix-product inner loops, one build per processor level; the packed
// entries let a caller pack the right matrix once for many bands (the
// packing and the band loops of one level belong together).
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
constexpr size_t kKC = 128;  // the inner block; matmul.cpp packs by the same count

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

// Packs rows p0 .. p0+kc-1 of b (k by n) into panels of NR columns, zero past
// n: panel q at dst + q*kc*NR, row p of it at + p*NR.
template <class T>
void pack_block(const T* b, size_t n, size_t p0, size_t kc, T* dst) {
  const size_t panels = (n + kNR - 1) / kNR;
  for (size_t q = 0; q < panels; ++q) {
    const size_t j0 = q * kNR, cols = n - j0 < kNR ? n - j0 : kNR;
    T* out = dst + q * kc * kNR;
    for (size_t p = 0; p < kc; ++p) {
      const T* src = b + (p0 + p) * n + j0;
      for (size_t j = 0; j < cols; ++j) out[p * kNR + j] = src[j];
      for (size_t j = cols; j < kNR; ++j) out[p * kNR + j] = T(0);
    }
  }
}

// The band's rows over one packed block of the inner dimension.
template <class T>
void block_product(const T* a, const T* packed, size_t k, size_t n, size_t p0, size_t kc, size_t row0, size_t rows,
                   T* band) {
  const size_t panels = (n + kNR - 1) / kNR;
  T edge[kMR * kNR];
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

size_t padded(size_t n) { return (n + kNR - 1) / kNR * kNR; }

template <class T>
void band_product(const T* a, const T* b, size_t k, size_t n, size_t row0, T* band, size_t nband) {
  if (n == 0 || k == 0 || nband < n) return;
  const size_t rows = nband / n;
  T* packed = static_cast<T*>(std::malloc(kKC * padded(n) * sizeof(T)));
  if (!packed) throw std::bad_alloc();
  for (size_t p0 = 0; p0 < k; p0 += kKC) {
    const size_t kc = k - p0 < kKC ? k - p0 : kKC;
    pack_block(b, n, p0, kc, packed);
    block_product(a, packed, k, n, p0, kc, row0, rows, band);
  }
  std::free(packed);
}

template <class T>
void packed_product(const T* a, const T* packed, size_t k, size_t n, size_t row0, T* band, size_t nband) {
  if (n == 0 || k == 0 || nband < n) return;
  const size_t rows = nband / n;
  for (size_t p0 = 0; p0 < k; p0 += kKC) {
    const size_t kc = k - p0 < kKC ? k - p0 : kKC;
    block_product(a, packed + p0 * padded(n), k, n, p0, kc, row0, rows, band);
  }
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

size_t matmul_packed_len(size_t k, size_t n) { return k * padded(n); }

void matmul_pack_f64(const double* b, size_t k, size_t n, size_t block, double* packed) {
  const size_t p0 = block * kKC, kc = k - p0 < kKC ? k - p0 : kKC;
  pack_block<double>(b, n, p0, kc, packed + p0 * padded(n));
}

void matmul_pack_i64(const int64_t* b, size_t k, size_t n, size_t block, int64_t* packed) {
  const size_t p0 = block * kKC, kc = k - p0 < kKC ? k - p0 : kKC;
  pack_block<uint64_t>(reinterpret_cast<const uint64_t*>(b), n, p0, kc,
                       reinterpret_cast<uint64_t*>(packed) + p0 * padded(n));
}

void matmul_packed_f64(const double* a, const double* packed, size_t k, size_t n, size_t row0, double* band,
                       size_t nband) {
  packed_product<double>(a, packed, k, n, row0, band, nband);
}

void matmul_packed_i64(const int64_t* a, const int64_t* packed, size_t k, size_t n, size_t row0, int64_t* band,
                       size_t nband) {
  packed_product<uint64_t>(reinterpret_cast<const uint64_t*>(a), reinterpret_cast<const uint64_t*>(packed), k, n,
                           row0, reinterpret_cast<uint64_t*>(band), nband);
}

}  // namespace rarare::verb::RR_LEVEL_NS
