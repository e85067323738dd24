// The owned scan: one source, built once per processor level. At v4 eight
// items at a time, the owned ones packed by a compress; below, one at a time,
// every item written and the count advanced only past the owned ones. Both
// find the same items in the same order.
#include "verb/cut/owned.h"

#if RR_LEVEL_NUM == 3
#include <immintrin.h>

// The intrinsics' headers start some results from undefined registers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace rarare::verb::keyed::RR_LEVEL_NS {

namespace {

#define RR_INLINE inline __attribute__((always_inline))

RR_INLINE uint64_t key_bits(const int64_t* key, size_t i) { return static_cast<uint64_t>(key[i]); }
RR_INLINE uint64_t key_bits(const uint8_t* key, size_t i) { return key[i]; }

#if RR_LEVEL_NUM == 3
RR_INLINE __m512i load_keys(const int64_t* key, size_t i) { return _mm512_loadu_si512(key + i); }
RR_INLINE __m512i load_keys(const uint8_t* key, size_t i) {
  return _mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(key + i)));
}
#endif

template <class K>
size_t owned(const K* key, const double* val, size_t n, uint64_t from, uint64_t width, uint32_t* slots,
             double* out) {
  size_t i = 0, c = 0;
#if RR_LEVEL_NUM == 3
  const __m512i f = _mm512_set1_epi64(static_cast<long long>(from));
  const __m512i w = _mm512_set1_epi64(static_cast<long long>(width));
  for (; i + 8 <= n; i += 8) {
    const __m512i d = _mm512_sub_epi64(load_keys(key, i), f);
    const __mmask8 m = _mm512_cmplt_epu64_mask(d, w);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(slots + c), _mm512_cvtepi64_epi32(_mm512_maskz_compress_epi64(m, d)));
    _mm512_storeu_pd(out + c, _mm512_maskz_compress_pd(m, _mm512_loadu_pd(val + i)));
    c += static_cast<size_t>(__builtin_popcount(m));
  }
#endif
  for (; i < n; ++i) {
    const uint64_t d = key_bits(key, i) - from;
    slots[c] = static_cast<uint32_t>(d);
    out[c] = val[i];
    c += d < width;
  }
  return c;
}

}  // namespace

size_t owned_i64(const int64_t* key, const double* val, size_t n, uint64_t from, uint64_t width, uint32_t* slots,
                 double* out) {
  return owned(key, val, n, from, width, slots, out);
}

size_t owned_u8(const uint8_t* key, const double* val, size_t n, uint64_t from, uint64_t width, uint32_t* slots,
                double* out) {
  return owned(key, val, n, from, width, slots, out);
}

}  // namespace rarare::verb::keyed::RR_LEVEL_NS
