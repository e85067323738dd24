// Value sorts of 64-bit numbers in vectors: one source, built once per
// processor level. At v4 an in-place quicksort in 512-bit vectors: pivots
// are medians of 16, 32 or 64 samples by length, the partition moves each
// vector's two sides to the two ends, and pieces of up to 256 values are
// sorted by a bitonic network over 32 registers. Below v4 the entries decline and the
// caller sorts with the library.
//
// The answer is the sorted list, which is unique for integers and for
// floats without NaN up to the signs of zeros (the network may hand back
// either zero for either); the caller puts the zeros' own bits back.
// Everything here stays inside the level's namespace.
#include "verb/order/sort.h"

#include "par/interrupt.h"

#if RR_LEVEL_NUM == 3
#include <immintrin.h>

#include <optional>
#include <type_traits>
#include <utility>

// The intrinsics' headers start some results from undefined registers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace rarare::verb::sorting::RR_LEVEL_NS {

#if RR_LEVEL_NUM == 3
namespace {

#define RR_INLINE inline __attribute__((always_inline))

using M = __mmask8;

struct F64 {
  using T = double;
  using V = __m512d;
  static RR_INLINE V set1(T x) { return _mm512_set1_pd(x); }
  static RR_INLINE V load(const T* p) { return _mm512_loadu_pd(p); }
  static RR_INLINE void store(T* p, V v) { _mm512_storeu_pd(p, v); }
  // The first lanes of m from p, the others the greatest value.
  static RR_INLINE V load_pad(const T* p, M m) { return _mm512_mask_loadu_pd(set1(__builtin_inf()), m, p); }
  static RR_INLINE void store_mask(T* p, M m, V v) { _mm512_mask_storeu_pd(p, m, v); }
  static RR_INLINE void compress(T* p, M m, V v) { _mm512_mask_compressstoreu_pd(p, m, v); }
  static RR_INLINE M lt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static RR_INLINE M le(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
  static RR_INLINE M nan(V v) { return _mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q); }
  static RR_INLINE V min(V a, V b) { return _mm512_min_pd(a, b); }
  static RR_INLINE V max(V a, V b) { return _mm512_max_pd(a, b); }
  // b in the lanes of m, a elsewhere.
  static RR_INLINE V blend(M m, V a, V b) { return _mm512_mask_blend_pd(m, a, b); }
  static RR_INLINE V perm(__m512i idx, V v) { return _mm512_permutexvar_pd(idx, v); }
  static RR_INLINE V swap1(V v) { return _mm512_permute_pd(v, 0x55); }
  static RR_INLINE V swap2(V v) { return _mm512_permutex_pd(v, 0x4e); }
  static RR_INLINE V swap4(V v) { return _mm512_shuffle_f64x2(v, v, 0x4e); }
  static RR_INLINE T first(V v) { return _mm512_cvtsd_f64(v); }
  // a, b = the lesser, the greater of each pair of lanes.
  static RR_INLINE void exchange(V& a, V& b) {
    const V lo = _mm512_min_pd(a, b);
    b = _mm512_max_pd(a, b);
    a = lo;
  }
  // The greater of v and p in the lanes of hi, the lesser elsewhere.
  static RR_INLINE V pick(V v, V p, M hi) { return _mm512_mask_max_pd(_mm512_min_pd(v, p), hi, v, p); }
  // exchange, with the roles swapped in the lanes of down.
  static RR_INLINE void exchange_dir(V& a, V& b, M down) {
    const V lo = _mm512_mask_max_pd(_mm512_min_pd(a, b), down, a, b);
    b = _mm512_mask_min_pd(_mm512_max_pd(a, b), down, a, b);
    a = lo;
  }
  static RR_INLINE __m512d bits(V v) { return v; }
  static RR_INLINE V from_bits(__m512d v) { return v; }
};

struct I64 {
  using T = int64_t;
  using V = __m512i;
  static RR_INLINE V set1(T x) { return _mm512_set1_epi64(x); }
  static RR_INLINE V load(const T* p) { return _mm512_loadu_si512(p); }
  static RR_INLINE void store(T* p, V v) { _mm512_storeu_si512(p, v); }
  static RR_INLINE V load_pad(const T* p, M m) { return _mm512_mask_loadu_epi64(set1(INT64_MAX), m, p); }
  static RR_INLINE void store_mask(T* p, M m, V v) { _mm512_mask_storeu_epi64(p, m, v); }
  static RR_INLINE void compress(T* p, M m, V v) { _mm512_mask_compressstoreu_epi64(p, m, v); }
  static RR_INLINE M lt(V a, V b) { return _mm512_cmplt_epi64_mask(a, b); }
  static RR_INLINE M le(V a, V b) { return _mm512_cmple_epi64_mask(a, b); }
  static RR_INLINE M nan(V) { return 0; }
  static RR_INLINE V min(V a, V b) { return _mm512_min_epi64(a, b); }
  static RR_INLINE V max(V a, V b) { return _mm512_max_epi64(a, b); }
  static RR_INLINE V blend(M m, V a, V b) { return _mm512_mask_blend_epi64(m, a, b); }
  static RR_INLINE V perm(__m512i idx, V v) { return _mm512_permutexvar_epi64(idx, v); }
  static RR_INLINE V swap1(V v) { return _mm512_shuffle_epi32(v, _MM_PERM_BADC); }
  static RR_INLINE V swap2(V v) { return _mm512_permutex_epi64(v, 0x4e); }
  static RR_INLINE V swap4(V v) { return _mm512_shuffle_i64x2(v, v, 0x4e); }
  static RR_INLINE T first(V v) { return _mm_cvtsi128_si64(_mm512_castsi512_si128(v)); }
  // By one comparison and two blends: the integer minimum and maximum
  // issue on one port only.
  static RR_INLINE void exchange(V& a, V& b) {
    const M gt = _mm512_cmpgt_epi64_mask(a, b);
    const V lo = _mm512_mask_blend_epi64(gt, a, b);
    b = _mm512_mask_blend_epi64(gt, b, a);
    a = lo;
  }
  static RR_INLINE V pick(V v, V p, M hi) {
    return _mm512_mask_blend_epi64(static_cast<M>(_mm512_cmplt_epi64_mask(p, v) ^ hi), v, p);
  }
  static RR_INLINE void exchange_dir(V& a, V& b, M down) {
    const M take = static_cast<M>(_mm512_cmpgt_epi64_mask(a, b) ^ down);
    const V lo = _mm512_mask_blend_epi64(take, a, b);
    b = _mm512_mask_blend_epi64(take, b, a);
    a = lo;
  }
  static RR_INLINE __m512d bits(V v) { return _mm512_castsi512_pd(v); }
  static RR_INLINE V from_bits(__m512d v) { return _mm512_castpd_si512(v); }
};

constexpr size_t L = 8;          // lanes
constexpr size_t kBaseRegs = 32;  // registers of the base case
constexpr size_t kBase = L * kBaseRegs;
constexpr size_t kFewSamples = 2048, kManySamples = 65536;

// The lanes that take the greater of each pair at distance j, in blocks of
// k lanes alternately ascending and descending (k = 8: all ascending).
constexpr M hi_lanes(unsigned k, unsigned j) {
  unsigned m = 0;
  for (unsigned i = 0; i < L; ++i)
    if (((i & j) != 0) != (k < L && (i & k) != 0)) m |= 1u << i;
  return static_cast<M>(m);
}

template <class Tr, unsigned J>
RR_INLINE typename Tr::V partner(typename Tr::V v) {
  if constexpr (J == 1) return Tr::swap1(v);
  else if constexpr (J == 2) return Tr::swap2(v);
  else return Tr::swap4(v);
}

template <class Tr, unsigned K, unsigned J>
RR_INLINE typename Tr::V step(typename Tr::V v) {
  return Tr::pick(v, partner<Tr, J>(v), hi_lanes(K, J));
}

// One register sorted ascending.
template <class Tr>
RR_INLINE typename Tr::V sort_lanes(typename Tr::V v) {
  v = step<Tr, 2, 1>(v);
  v = step<Tr, 4, 2>(v);
  v = step<Tr, 4, 1>(v);
  v = step<Tr, 8, 4>(v);
  v = step<Tr, 8, 2>(v);
  return step<Tr, 8, 1>(v);
}

// A register holding a bitonic sequence, made ascending.
template <class Tr>
RR_INLINE typename Tr::V merge_lanes(typename Tr::V v) {
  v = step<Tr, 8, 4>(v);
  v = step<Tr, 8, 2>(v);
  return step<Tr, 8, 1>(v);
}

// f(integral_constant<i>) for i below N, unrolled.
template <size_t N, class F>
RR_INLINE void each(F&& f) {
  [&]<size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
    (f(std::integral_constant<size_t, I>{}), ...);
  }(std::make_index_sequence<N>{});
}

template <class Tr>
RR_INLINE void exchange(typename Tr::V& a, typename Tr::V& b) {
  Tr::exchange(a, b);
}

// Half-cleaners at register distances D, D/2, ..., 1 over registers [G, G + W).
template <class Tr, size_t G, size_t W, size_t D>
RR_INLINE void clean_regs(typename Tr::V* v) {
  if constexpr (D > 0) {
    each<W / (2 * D)>([&](auto b) __attribute__((always_inline)) {
      each<D>([&](auto r) __attribute__((always_inline)) {
        constexpr size_t i = G + b * 2 * D + r;
        exchange<Tr>(v[i], v[i + D]);
      });
    });
    clean_regs<Tr, G, W, D / 2>(v);
  }
}

// Sorted runs of M registers merged pairwise, then runs of 2M, up to R.
template <class Tr, size_t R, size_t M>
RR_INLINE void merge_runs(typename Tr::V* v) {
  if constexpr (M < R) {
    const __m512i rev = _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    each<R / (2 * M)>([&](auto gi) __attribute__((always_inline)) {
      constexpr size_t g = gi * 2 * M;
      // The first run against the second reversed: both halves bitonic.
      each<M>([&](auto r) __attribute__((always_inline)) {
        typename Tr::V b = Tr::perm(rev, v[g + 2 * M - 1 - r]);
        Tr::exchange(v[g + r], b);
        v[g + 2 * M - 1 - r] = b;
      });
      clean_regs<Tr, g, 2 * M, M / 2>(v);
      each<2 * M>([&](auto r) __attribute__((always_inline)) { v[g + r] = merge_lanes<Tr>(v[g + r]); });
    });
    merge_runs<Tr, R, 2 * M>(v);
  }
}

// R registers (a power of two) sorted ascending as one list of 8R values:
// each register alone, then runs merged pairwise.
template <class Tr, size_t R>
RR_INLINE void sort_regs(typename Tr::V* v) {
  each<R>([&](auto r) __attribute__((always_inline)) { v[r] = sort_lanes<Tr>(v[r]); });
  merge_runs<Tr, R, 1>(v);
}

// The lanes below k.
RR_INLINE M first_lanes(size_t k) { return static_cast<M>((1u << k) - 1); }

// a[0, n) in R registers, the lanes past n the greatest value.
template <class Tr, size_t R>
RR_INLINE void load_regs(const typename Tr::T* a, size_t n, typename Tr::V* v) {
  each<R>([&](auto r) __attribute__((always_inline)) {
    constexpr size_t at = r * L;
    if (at + L <= n) v[r] = Tr::load(a + at);
    else if (at < n) v[r] = Tr::load_pad(a + at, first_lanes(n - at));
    else v[r] = Tr::load_pad(a, 0);
  });
}

// The lanes of v that fall below n, stored from a[at].
template <class Tr>
RR_INLINE void store_below(typename Tr::T* a, size_t at, size_t n, typename Tr::V v) {
  if (at + L <= n) Tr::store(a + at, v);
  else if (at < n) Tr::store_mask(a + at, first_lanes(n - at), v);
}

template <class Tr, size_t R>
RR_INLINE void sort_small_regs(typename Tr::T* a, size_t n) {
  typename Tr::V v[R];
  load_regs<Tr, R>(a, n, v);
  sort_regs<Tr, R>(v);
  each<R>([&](auto r) __attribute__((always_inline)) { store_below<Tr>(a, r * L, n, v[r]); });
}

// Sorting 8R values (R of 8 or more) in R registers read as columns: value
// i of the list is lane i / R of register i % R, so that the bitonic
// network's pairs at distances below R are whole registers (no permutation)
// and only the pairs at distance R and beyond are lanes of one register.
// Stage (K, J) pairs i with i ^ J, ascending where i & K is 0.
template <class Tr, size_t R, size_t K, size_t J>
RR_INLINE void column_stage(typename Tr::V* v) {
  constexpr size_t N = L * R;
  if constexpr (J >= R) {
    each<R>([&](auto r) __attribute__((always_inline)) {
      v[r] = Tr::pick(v[r], partner<Tr, J / R>(v[r]), hi_lanes(K < N ? K / R : L, J / R));
    });
  } else {
    each<R / 2>([&](auto h) __attribute__((always_inline)) {
      constexpr size_t r = (h / J) * 2 * J + h % J;  // the h-th register whose bit J is 0
      if constexpr (K >= N) {
        exchange<Tr>(v[r], v[r + J]);
      } else if constexpr (K < R) {
        if constexpr ((r & K) == 0) exchange<Tr>(v[r], v[r + J]);
        else exchange<Tr>(v[r + J], v[r]);
      } else {
        Tr::exchange_dir(v[r], v[r + J], hi_lanes(K / R, 0));
      }
    });
  }
}

template <class Tr, size_t R, size_t K, size_t J>
RR_INLINE void column_merge(typename Tr::V* v) {
  if constexpr (J > 0) {
    column_stage<Tr, R, K, J>(v);
    column_merge<Tr, R, K, J / 2>(v);
  }
}

template <class Tr, size_t R, size_t K>
RR_INLINE void column_sort(typename Tr::V* v) {
  if constexpr (K <= L * R) {
    column_merge<Tr, R, K, K / 2>(v);
    column_sort<Tr, R, 2 * K>(v);
  }
}

// Eight registers transposed: t[l] holds lane l of r[0..7].
RR_INLINE void transpose8(const __m512d* r, __m512d* t) {
  __m512d a[8], b[8];
  each<4>([&](auto q) __attribute__((always_inline)) {
    a[2 * q] = _mm512_unpacklo_pd(r[2 * q], r[2 * q + 1]);
    a[2 * q + 1] = _mm512_unpackhi_pd(r[2 * q], r[2 * q + 1]);
  });
  const __m512i lo2 = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0), hi2 = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
  each<2>([&](auto h) __attribute__((always_inline)) {
    constexpr size_t o = 4 * h;
    b[o + 0] = _mm512_permutex2var_pd(a[o + 0], lo2, a[o + 2]);  // lanes 0 and 4
    b[o + 1] = _mm512_permutex2var_pd(a[o + 0], hi2, a[o + 2]);  // lanes 2 and 6
    b[o + 2] = _mm512_permutex2var_pd(a[o + 1], lo2, a[o + 3]);  // lanes 1 and 5
    b[o + 3] = _mm512_permutex2var_pd(a[o + 1], hi2, a[o + 3]);  // lanes 3 and 7
  });
  const __m512i lo4 = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0), hi4 = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
  constexpr size_t lane_of[4][2] = {{0, 4}, {2, 6}, {1, 5}, {3, 7}};
  each<4>([&](auto q) __attribute__((always_inline)) {
    t[lane_of[q][0]] = _mm512_permutex2var_pd(b[q], lo4, b[q + 4]);
    t[lane_of[q][1]] = _mm512_permutex2var_pd(b[q], hi4, b[q + 4]);
  });
}

template <class Tr, size_t R>
RR_INLINE void sort_small_columns(typename Tr::T* a, size_t n) {
  typename Tr::V v[R];
  load_regs<Tr, R>(a, n, v);  // which value goes where does not matter yet
  column_sort<Tr, R, 2>(v);
  // Value i is lane i / R of register i % R: block b of eight registers,
  // transposed, gives the runs of 8 starting at l R + 8b for each lane l.
  each<R / L>([&](auto b) __attribute__((always_inline)) {
    __m512d in[8], out[8];
    each<8>([&](auto q) __attribute__((always_inline)) { in[q] = Tr::bits(v[8 * b + q]); });
    transpose8(in, out);
    each<8>([&](auto l) __attribute__((always_inline)) { store_below<Tr>(a, l * R + 8 * b, n, Tr::from_bits(out[l])); });
  });
}

// Up to kBase values sorted in registers.
template <class Tr>
void sort_small(typename Tr::T* a, size_t n) {
  if (n <= L) return sort_small_regs<Tr, 1>(a, n);
  if (n <= 2 * L) return sort_small_regs<Tr, 2>(a, n);
  if (n <= 4 * L) return sort_small_regs<Tr, 4>(a, n);
  if (n <= 8 * L) return sort_small_columns<Tr, 8>(a, n);
  if (n <= 16 * L) return sort_small_columns<Tr, 16>(a, n);
  return sort_small_columns<Tr, 32>(a, n);
}

// For each mask of lanes, the permutation (a lane index per byte) that
// takes the lanes in the mask first and the others after, each in order.
struct SplitTable {
  uint64_t at[256];
};
constexpr SplitTable split_table() {
  SplitTable t{};
  for (unsigned m = 0; m < 256; ++m) {
    uint64_t idx = 0;
    unsigned k = 0;
    for (unsigned pass = 0; pass < 2; ++pass)
      for (unsigned i = 0; i < L; ++i)
        if (((m >> i) & 1) != pass) idx |= static_cast<uint64_t>(i) << (8 * k++);
    t.at[m] = idx;
  }
  return t;
}
constexpr SplitTable kSplit = split_table();

// The lanes of v in m stored whole at a[l] (first), the others at the end
// of the eight places before a[r]; l and r move past them. Both stores may
// write past their lanes: the caller has room there.
template <class Tr>
RR_INLINE void split_store(typename Tr::T* a, size_t& l, size_t& r, typename Tr::V v, M m) {
  const size_t c = static_cast<size_t>(__builtin_popcount(m));
  const typename Tr::V p =
      Tr::perm(_mm512_cvtepu8_epi64(_mm_cvtsi64_si128(static_cast<long long>(kSplit.at[m]))), v);
  Tr::store(a + l, p);
  Tr::store(a + r - L, p);
  l += c;
  r -= L - c;
}

// The same for the lanes of v in `lanes` only, writing nothing else.
template <class Tr>
RR_INLINE void split_exact(typename Tr::T* a, size_t& l, size_t& r, typename Tr::V v, M m, M lanes) {
  m &= lanes;
  Tr::compress(a + l, m, v);
  l += static_cast<size_t>(__builtin_popcount(m));
  r -= static_cast<size_t>(__builtin_popcount(lanes)) - static_cast<size_t>(__builtin_popcount(m));
  Tr::compress(a + r, static_cast<M>(~m & lanes), v);
}

// The median of 8R values taken as R runs of 8 spread over a.
template <class Tr, size_t R>
RR_INLINE typename Tr::T median_of(const typename Tr::T* a, size_t n) {
  typename Tr::V v[R];
  const size_t step = (n - L) / (R - 1);
  each<R>([&](auto r) __attribute__((always_inline)) { v[r] = Tr::load(a + r * step); });
  sort_regs<Tr, R>(v);
  return Tr::first(v[R / 2]);
}

// The pivot: the median of more samples for longer lists.
template <class Tr>
typename Tr::T pivot_of(const typename Tr::T* a, size_t n) {
  if (n < kFewSamples) return median_of<Tr, 2>(a, n);
  if (n < kManySamples) return median_of<Tr, 4>(a, n);
  return median_of<Tr, 8>(a, n);
}

// Reorders a[0, n) (n > kBase) so that the values below the pivot (at or
// below, with Le) come first; answers how many they are. The unread values
// lie between two buffers of U registers read from both ends, and each
// round reads from the end with less room written, so every compressed
// store lands on values already read.
template <class Tr, bool Le>
size_t partition(typename Tr::T* a, size_t n, typename Tr::T pivot) {
  using V = typename Tr::V;
  constexpr size_t U = 8;
  const V pv = Tr::set1(pivot);
  // The first n % L values wait in a register of their own, so that whole
  // vectors remain.
  const size_t rem = n % L;
  const M rem_lanes = first_lanes(rem);
  const V head = Tr::load_pad(a, rem_lanes);
  const size_t left = rem, right = n;
  size_t l_store = 0, r_store = right;
  // One permutation puts the lanes going left first and the others last;
  // the vector is stored whole at both ends, over room already read, and
  // the last vectors fill the room exactly.
  auto below = [&](V v) __attribute__((always_inline)) { return Le ? Tr::le(v, pv) : Tr::lt(v, pv); };
  auto put = [&](V v) __attribute__((always_inline)) { split_store<Tr>(a, l_store, r_store, v, below(v)); };
  auto put_last = [&](V v, M lanes) __attribute__((always_inline)) {
    split_exact<Tr>(a, l_store, r_store, v, below(v), lanes);
  };
  V vl[U], vr[U];
  _Pragma("GCC unroll 8") for (size_t u = 0; u < U; ++u) {
    vl[u] = Tr::load(a + left + u * L);
    vr[u] = Tr::load(a + right - (U - u) * L);
  }
  size_t l_read = left + U * L, r_read = right - U * L;
  while (r_read - l_read >= U * L) {
    V cur[U];
    if (r_store - r_read < l_read - l_store) {
      r_read -= U * L;
      _Pragma("GCC unroll 8") for (size_t u = 0; u < U; ++u) cur[u] = Tr::load(a + r_read + u * L);
    } else {
      _Pragma("GCC unroll 8") for (size_t u = 0; u < U; ++u) cur[u] = Tr::load(a + l_read + u * L);
      l_read += U * L;
    }
    _Pragma("GCC unroll 8") for (size_t u = 0; u < U; ++u) put(cur[u]);
  }
  while (l_read < r_read) {
    V cur;
    if (r_store - r_read < l_read - l_store) {
      r_read -= L;
      cur = Tr::load(a + r_read);
    } else {
      cur = Tr::load(a + l_read);
      l_read += L;
    }
    put(cur);
  }
  _Pragma("GCC unroll 8") for (size_t u = 0; u < U; ++u) put_last(vl[u], 0xff);
  _Pragma("GCC unroll 8") for (size_t u = 0; u < U; ++u) put_last(vr[u], 0xff);
  put_last(head, rem_lanes);
  return l_store;
}

// partition from src into dst (n > kBase), also looking for NaN: answers
// how many values went first, or none when a NaN was seen. While 16 or
// more places are open between the two ends the vectors are stored whole.
template <class Tr>
std::optional<size_t> partition_into(const typename Tr::T* src, typename Tr::T* dst, size_t n, typename Tr::T pivot) {
  using V = typename Tr::V;
  const V pv = Tr::set1(pivot);
  size_t l = 0, r = n, i = 0;
  M nan = 0;
  for (; i + 2 * L <= n; i += L) {
    const V v = Tr::load(src + i);
    nan |= Tr::nan(v);
    split_store<Tr>(dst, l, r, v, Tr::lt(v, pv));
  }
  for (; i < n; i += L) {
    const M lanes = n - i >= L ? M{0xff} : first_lanes(n - i);
    const V v = Tr::load_pad(src + i, lanes);
    nan |= Tr::nan(v);
    split_exact<Tr>(dst, l, r, v, Tr::lt(v, pv), lanes);
  }
  if (nan) return std::nullopt;
  return l;
}

// Values a sort goes through between two looks at Ctrl-C.
constexpr size_t kPollRun = size_t{1} << 16;

// The slow but sure end of a recursion gone too deep: a heap sort.
template <class T>
void heap_sort(T* a, size_t n) {
  auto sift = [&](size_t i, size_t len) {
    for (;;) {
      size_t c = 2 * i + 1;
      if (c >= len) return;
      if (c + 1 < len && a[c] < a[c + 1]) ++c;
      if (!(a[i] < a[c])) return;
      const T t = a[i];
      a[i] = a[c];
      a[c] = t;
      i = c;
    }
  };
  for (size_t i = n / 2; i-- > 0;) sift(i, n);
  for (size_t len = n; len > 1; --len) {
    if (len % kPollRun == 0) par::check_interrupt();
    const T t = a[0];
    a[0] = a[len - 1];
    a[len - 1] = t;
    sift(0, len - 1);
  }
}

// Each round leaves at least one value on each side (the pivot is one of
// the values; when it is the least, the values equal to it are split off).
template <class Tr>
void quicksort(typename Tr::T* a, size_t n, int depth) {
  while (n > kBase) {
    if (n >= kPollRun) par::check_interrupt();  // a partition of this many takes a while
    if (depth-- == 0) return heap_sort(a, n);
    const typename Tr::T pivot = pivot_of<Tr>(a, n);
    const size_t k = partition<Tr, false>(a, n, pivot);
    if (k == 0) {
      const size_t eq = partition<Tr, true>(a, n, pivot);
      if (eq == 0) return heap_sort(a, n);  // a NaN pivot: no order to split by
      a += eq;
      n -= eq;
      continue;
    }
    if (k < n - k) {
      quicksort<Tr>(a, k, depth);
      a += k;
      n -= k;
    } else {
      quicksort<Tr>(a + k, n - k, depth);
      n = k;
    }
  }
  sort_small<Tr>(a, n);
}

int depth_for(size_t n) { return 2 * (64 - __builtin_clzll(n | 1)) + 4; }

// src sorted into dst; false when src holds a NaN.
template <class Tr>
bool sort_copy(const typename Tr::T* src, typename Tr::T* dst, size_t n) {
  if (n <= kBase) {
    M nan = 0;
    for (size_t i = 0; i < n; i += L) {
      const M lanes = n - i >= L ? M{0xff} : first_lanes(n - i);
      const typename Tr::V v = Tr::load_pad(src + i, lanes);
      nan |= Tr::nan(v);
      Tr::store_mask(dst + i, lanes, v);
    }
    if (nan) return false;
    sort_small<Tr>(dst, n);
    return true;
  }
  const int depth = depth_for(n);
  const auto k = partition_into<Tr>(src, dst, n, pivot_of<Tr>(src, n));
  if (!k) return false;
  quicksort<Tr>(dst, *k, depth);
  quicksort<Tr>(dst + *k, n - *k, depth);
  return true;
}

}  // namespace

bool vsort_f64(double* a, size_t n) {
  if (n > 1) quicksort<F64>(a, n, depth_for(n));
  return true;
}
bool vsort_i64(int64_t* a, size_t n) {
  if (n > 1) quicksort<I64>(a, n, depth_for(n));
  return true;
}
bool vsort_copy_f64(const double* src, double* dst, size_t n) { return sort_copy<F64>(src, dst, n); }
bool vsort_copy_i64(const int64_t* src, int64_t* dst, size_t n) { return sort_copy<I64>(src, dst, n); }

#else

bool vsort_f64(double*, size_t) { return false; }
bool vsort_i64(int64_t*, size_t) { return false; }
bool vsort_copy_f64(const double*, double*, size_t) { return false; }
bool vsort_copy_i64(const int64_t*, int64_t*, size_t) { return false; }

#endif

}  // namespace rarare::verb::sorting::RR_LEVEL_NS
