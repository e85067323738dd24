// The block loop of the vector exp, log and powers: a vector function computes every
// lane and marks those it cannot round with certainty, and after each block
// of vectors the C library's function recomputes the marked ones, so that
// the vector loop makes no calls and holds its constants in registers.
//
// Internal linkage on purpose: built once per processor level, and each
// build must keep its own instances.
#pragma once
// The level builds define HWY_DISABLE_PCLMUL_AES, so that Highway takes each
// level's full vector width.
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#if !defined(RR_LEVEL_NS) || !defined(RR_LEVEL_NUM)
#error "kernel sources are built per level with RR_LEVEL_NS and RR_LEVEL_NUM set"
#endif

namespace rarare::verb::RR_LEVEL_NS {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
// The vectors of the exp and log kernels: doubles, and their bits signed and
// unsigned.
using D = hn::ScalableTag<double>;
using DI = hn::RebindToSigned<D>;
using DU = hn::RebindToUnsigned<D>;
using V = hn::Vec<D>;
using VI = hn::Vec<DI>;
using M = hn::Mask<D>;

// The levels with fused multiply-add (v3, v4) use it where the code asks by
// name; the compiler never contracts on its own, and the levels below keep
// two roundings.
constexpr bool kFused = RR_LEVEL_NUM >= 2;
static_assert(!kFused || HWY_NATIVE_FMA, "the v3 and v4 builds have fused multiply-add");

// a * b + c, rounded once at the fused levels.
template <class V>
[[gnu::always_inline]] inline V mul_add(V a, V b, V c) {
  if constexpr (kFused) {
    return hn::MulAdd(a, b, c);
  } else {
    return a * b + c;
  }
}

// out[k] = the entries of tables[k] at the lanes' indices i, at the levels
// with vector gathers by one load per entry: the gathers cost several times
// more on processors that run them microcoded. The same values either way.
template <size_t K>
[[gnu::always_inline]] inline void table_at(VI i, const double* const (&tables)[K], V (&out)[K]) {
  const D d;
  if constexpr (RR_LEVEL_NUM < 2) {
    for (size_t k = 0; k < K; ++k) out[k] = hn::GatherIndex(d, tables[k], i);
    return;
  }
  const DI di;
  constexpr size_t kMax = hn::MaxLanes(D());
  alignas(64) int64_t at[kMax];
  alignas(64) double got[K][kMax];
  hn::Store(i, di, at);
  for (size_t l = 0; l < hn::Lanes(d); ++l)
    for (size_t k = 0; k < K; ++k) got[k][l] = tables[k][at[l]];
  for (size_t k = 0; k < K; ++k) out[k] = hn::Load(d, got[k]);
}

// out[i] = lib_at(i) for the lanes marked in bits: byte v holds the marks of
// vector v (bit i for lane i of `lanes`), `bytes` of them, a multiple of 8
// with the unused ones 0, and i counts from `first`. A word of 8 bytes at a
// time, so that the branches follow the marks and not each vector. Answers
// the count.
template <class LibAt>
size_t ziv_fall_back(const uint8_t* bits, size_t bytes, size_t lanes, size_t first, double* out, LibAt& lib_at) {
  size_t n = 0;
  for (size_t w = 0; w < bytes; w += 8) {
    uint64_t word;
    __builtin_memcpy(&word, bits + w, 8);
    for (; word != 0; word &= word - 1) {
      unsigned b = static_cast<unsigned>(__builtin_ctzll(word));
      size_t i = first + (w + b / 8) * lanes + b % 8;
      out[i] = lib_at(i);
      ++n;
    }
  }
  return n;
}

// out[0 .. n) by lanes_at(i, back) -> the vector of outputs i .. i + lanes,
// marking in back the lanes lib_at(i) must recompute; tail_at(i, m, back)
// does the same for the last m < lanes outputs and reads nothing past them.
// Answers the count recomputed.
template <class LanesAt, class TailAt, class LibAt>
[[gnu::always_inline]] inline size_t ziv_run(double* out, size_t n, LanesAt lanes_at, TailAt tail_at,
                                             LibAt lib_at) {
  const D d;
  constexpr size_t kMaxLanes = hn::MaxLanes(D());
  static_assert(kMaxLanes <= 8, "the marks of a vector fit in a byte");
  const size_t lanes = hn::Lanes(d);
  constexpr size_t kVectors = 64;
  alignas(8) uint8_t bits[kVectors];
  size_t fell = 0, i = 0;
  M back, back1;
  while (i + lanes <= n) {
    const size_t first = i;
    const size_t end = n - first < kVectors * lanes ? n : first + kVectors * lanes;
    size_t v = 0;
    // Two vectors a step: their chains of dependent operations interleave.
    for (; i + 2 * lanes <= end; i += 2 * lanes, v += 2) {
      V y0 = lanes_at(i, back);
      V y1 = lanes_at(i + lanes, back1);
      hn::StoreU(y0, d, out + i);
      hn::StoreU(y1, d, out + i + lanes);
      hn::StoreMaskBits(d, back, bits + v);
      hn::StoreMaskBits(d, back1, bits + v + 1);
    }
    if (i + lanes <= end) {
      hn::StoreU(lanes_at(i, back), d, out + i);
      hn::StoreMaskBits(d, back, bits + v++);
      i += lanes;
    }
    for (; v % 8 != 0; ++v) bits[v] = 0;
    fell += ziv_fall_back(bits, v, lanes, first, out, lib_at);
  }
  if (i < n) {
    double by[kMaxLanes];
    const size_t m = n - i;
    hn::StoreU(tail_at(i, m, back), d, by);
    hn::StoreMaskBits(d, hn::And(back, hn::FirstN(d, m)), bits);
    for (size_t k = 1; k < 8; ++k) bits[k] = 0;
    for (size_t k = 0; k < m; ++k) out[i + k] = by[k];
    fell += ziv_fall_back(bits, 8, lanes, i, out, lib_at);
  }
  return fell;
}

// out = f(x) by lanes(v, back) -> vector, marking in back the lanes lib(x)
// must recompute. Answers the count recomputed.
template <class Lanes, class Lib>
[[gnu::always_inline]] inline size_t ziv_blocks(const double* x, double* out, size_t n, Lanes lanes_of, Lib lib) {
  const D d;
  return ziv_run(
      out, n, [&](size_t i, M& back) { return lanes_of(hn::LoadU(d, x + i), back); },
      [&](size_t i, size_t m, M& back) {
        double bx[hn::MaxLanes(D())] = {};
        for (size_t k = 0; k < m; ++k) bx[k] = x[i + k];
        return lanes_of(hn::LoadU(d, bx), back);
      },
      [&](size_t i) { return lib(x[i]); });
}

}  // namespace
}  // namespace rarare::verb::RR_LEVEL_NS
