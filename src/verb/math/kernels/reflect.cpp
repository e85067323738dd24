// The steps of a panel's factorisation in matrix divide, one build per
// processor level: every product rounded before its sum or difference (no
// fused multiply-add), so every level gives the same bits.
#include <cstddef>
#include <cstring>

#include "verb/math/reflect.h"

// The vectors never cross a call between builds.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace rarare::verb::RR_LEVEL_NS {

namespace {

using V4 = double __attribute__((vector_size(32)));

inline V4 load(const double* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(double* p, V4 v) { std::memcpy(p, &v, sizeof v); }
inline V4 splat(double d) { return V4{d, d, d, d}; }

}  // namespace

double panel_step(double* blocks, size_t nb, const double* v, size_t u, size_t m, size_t next, double* nv,
                  double* ss) {
  static_assert(kReflectLanes == 2 * 4);
  V4 s[2 * kPanelBlocks];
  double f = 0;
  for (size_t b = 0; b < nb; ++b) {
    const double* block = blocks + b * m * 8;
    V4 s0 = {0, 0, 0, 0}, s1 = s0;
    if (b == 0) {
      for (size_t i = u; i < m; ++i) {
        const V4 vi = splat(v[i]);
        f = f + v[i] * v[i];
        s0 = s0 + vi * load(block + i * 8);
        s1 = s1 + vi * load(block + i * 8 + 4);
      }
    } else {
      for (size_t i = u; i < m; ++i) {
        const V4 vi = splat(v[i]);
        s0 = s0 + vi * load(block + i * 8);
        s1 = s1 + vi * load(block + i * 8 + 4);
      }
    }
    s[2 * b] = s0, s[2 * b + 1] = s1;
  }
  if (!(f > 0)) return f;
  const V4 fv = splat(f);
  for (size_t b = 0; b < nb; ++b) {
    double* block = blocks + b * m * 8;
    const V4 g0 = (s[2 * b] + s[2 * b]) / fv, g1 = (s[2 * b + 1] + s[2 * b + 1]) / fv;
    auto row = [&](size_t i) {
      const V4 vi = splat(v[i]);
      store(block + i * 8, load(block + i * 8) - vi * g0);
      store(block + i * 8 + 4, load(block + i * 8 + 4) - vi * g1);
    };
    if (next / 8 != b) {
      for (size_t i = u; i < m; ++i) row(i);
      continue;
    }
    // The next column's reflection vector and its squares, as it is made.
    const size_t t = next % 8;
    row(u);
    double q = -0.0;
    for (size_t i = u + 1; i < m; ++i) {
      row(i);
      const double d = block[i * 8 + t];
      nv[i] = d;
      q = q + d * d;
    }
    *ss = q;
  }
  return f;
}

// Pairs of blocks, each lane's steps those of reflect_panel: two chains of
// sums at once, for rows few enough that both blocks stay in the first cache.
// Four-wide vectors, which every level keeps in registers.
void reflect_pairs(double* blocks, size_t nb, const double* const* v, const double* f, const size_t* u, size_t nq,
                   size_t m) {
  static_assert(kReflectLanes == 8);
  if (nq == 0) return;
  for (size_t b = 0; b + 2 <= nb; b += 2) {
    double* p0 = blocks + b * m * 8;
    double* p1 = p0 + m * 8;
    V4 s0 = {0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
    for (size_t i = u[0]; i < m; ++i) {
      const V4 vi = splat(v[0][i]);
      s0 = s0 + vi * load(p0 + i * 8);
      s1 = s1 + vi * load(p0 + i * 8 + 4);
      s2 = s2 + vi * load(p1 + i * 8);
      s3 = s3 + vi * load(p1 + i * 8 + 4);
    }
    for (size_t q = 0; q < nq; ++q) {
      const V4 fq = splat(f[q]);
      const V4 g0 = (s0 + s0) / fq, g1 = (s1 + s1) / fq, g2 = (s2 + s2) / fq, g3 = (s3 + s3) / fq;
      const double* vq = v[q];
      const size_t next = q + 1 < nq ? u[q + 1] : m;
      for (size_t i = u[q]; i < next; ++i) {
        const V4 vi = splat(vq[i]);
        store(p0 + i * 8, load(p0 + i * 8) - vi * g0);
        store(p0 + i * 8 + 4, load(p0 + i * 8 + 4) - vi * g1);
        store(p1 + i * 8, load(p1 + i * 8) - vi * g2);
        store(p1 + i * 8 + 4, load(p1 + i * 8 + 4) - vi * g3);
      }
      if (q + 1 == nq) break;
      const double* vn = v[q + 1];
      s0 = V4{0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
      for (size_t i = next; i < m; ++i) {
        const V4 vi = splat(vq[i]), wi = splat(vn[i]);
        const V4 a0 = load(p0 + i * 8) - vi * g0, a1 = load(p0 + i * 8 + 4) - vi * g1;
        const V4 a2 = load(p1 + i * 8) - vi * g2, a3 = load(p1 + i * 8 + 4) - vi * g3;
        store(p0 + i * 8, a0);
        store(p0 + i * 8 + 4, a1);
        store(p1 + i * 8, a2);
        store(p1 + i * 8 + 4, a3);
        s0 = s0 + wi * a0;
        s1 = s1 + wi * a1;
        s2 = s2 + wi * a2;
        s3 = s3 + wi * a3;
      }
    }
  }
}

}  // namespace rarare::verb::RR_LEVEL_NS
