// Counting and LSD radix sorts of unsigned keys, the fast paths of grade and sort.
//
// Paths, in the order tried:
//   one distinct key          the identity (or the keys as they are)
//   grades of up to 2,048 keys
//   over a range past 2 n     insertion for a few, else one sort of key and
//                             position packed in 64 bits when they fit, else
//                             the MSD digits below (no histograms of 2^11)
//   range below 2^16          one counting pass
//   grades from 65,536 keys   when key and position fit in 64 bits, one
//                             value sort of the two packed together; else
//                             MSD radix by the top bits, each bucket then
//                             graded in cache (see msd_parallel)
//   otherwise                 LSD radix, 11-bit digits over the bits of
//                             (key - least key), in 32-bit words when the
//                             range fits; a digit that every key shares is
//                             skipped. The first pass reads the source
//                             through its key function and the last one
//                             writes the answer (indices, or values through
//                             their decoder), so no pass copies keys in or
//                             out. (Tried: MSD radix with per-bucket digits;
//                             no faster on wide keys and twice as slow on
//                             narrow ones.)
// From 65,536 keys and two workers every pass runs in contiguous chunks, one
// per worker: per-chunk counts, then each chunk scatters to its own offsets
// within each bucket, after the chunks before it. That is the serial order
// exactly, so the answer does not depend on the worker count.
//
// Sorting values (no indices) above the portable level takes a vectorised
// quicksort instead: for 64-bit values at v4 the level's own
// (kernels/quicksort.cpp, whose first partition also copies and looks for
// NaN), otherwise Highway's. The sorted list is unique up to the bits of
// zeros and NaNs, which are put back afterwards, so the answer is the radix
// one at every level. From 2^18 values and two workers the values are first
// cut into ranges of about equal counts (sort_into: bins over the range of a
// sample, one counting pass, one scatter pass), and the ranges sorted in
// parallel.
#include "verb/order/sort.h"

#include <hwy/contrib/sort/vqsort.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "par/aside.h"
#include "par/interrupt.h"
#include "par/pool.h"
#include "par/simd.h"
#include "par/thread_start.h"

namespace rarare::verb::sorting {

namespace {

constexpr uint64_t kCountingRange = 1 << 16;
constexpr int kDigit = 11;
constexpr size_t kBuckets = size_t{1} << kDigit;
constexpr uint64_t kSign = uint64_t{1} << 63;
constexpr uint64_t kExp = uint64_t{0x7ff} << 52;  // a float's exponent field

// 64-bit counts: a store of an index or key never aliases an offset.
using Counts = std::array<uint64_t, kBuckets>;

// The chunks a pass over n keys is cut into: one per worker when parallel.
size_t chunks_for(size_t n) {
  const uint64_t w = n < par::kParallelWork ? 1 : par::worker_count();
  if (!par::parallel(n, w)) return 1;
  return static_cast<size_t>(std::min<uint64_t>(w, n / (par::kParallelWork / 2)));
}

template <class F>
void each_chunk(size_t chunks, F&& f) {
  if (chunks == 1) return f(size_t{0});
  par::enter([&] { par::for_pieces(chunks, f); });
}

struct Cut {
  size_t n, chunks;
  size_t lo(size_t c) const { return n / chunks * c + std::min(c, n % chunks); }
  size_t hi(size_t c) const { return lo(c + 1); }
};

// Writes p's n values in order, in chunks that look at Ctrl-C between
// blocks: a new buffer's pages are faulted in here rather than nearly all at
// once by the first block of a scatter across it.
template <class T>
void touch_pages(T* p, size_t n) {
  const Cut cut{n, chunks_for(n)};
  each_chunk(cut.chunks, [&](size_t c) {
    in_blocks(cut.lo(c), cut.hi(c), [&](size_t a, size_t b) { std::fill(p + a, p + b, T{}); });
  });
}

template <class K>
struct MinMax {
  K lo, hi;
};

// The least and greatest of key(i), i below n.
template <class K, class Key>
MinMax<K> min_max(const Cut& cut, Key& key) {
  std::vector<MinMax<K>> part(cut.chunks);
  each_chunk(cut.chunks, [&](size_t c) {
    const size_t begin = cut.lo(c), end = cut.hi(c);
    K lo = key(begin), hi = lo;
    in_blocks(begin, end, [&](size_t a, size_t b) {
      K l = lo, h = hi;
      for (size_t i = a; i < b; ++i) {
        const K k = key(i);
        l = k < l ? k : l;
        h = k > h ? k : h;
      }
      lo = l;
      hi = h;
    });
    part[c] = {lo, hi};
  });
  MinMax<K> m = part[0];
  for (const auto& p : part) {
    m.lo = p.lo < m.lo ? p.lo : m.lo;
    m.hi = p.hi > m.hi ? p.hi : m.hi;
  }
  return m;
}

// Turns chunk counts (count[c][b]) into each chunk's starting offsets in
// bucket order; false when one bucket holds every key.
bool offsets(std::vector<Counts>& count, size_t n) {
  uint64_t sum = 0;
  for (size_t b = 0; b < kBuckets; ++b) {
    uint64_t in_bucket = 0;
    for (auto& c : count) in_bucket += c[b];
    if (in_bucket == n) return false;
    for (auto& c : count) {
      const uint64_t t = c[b];
      c[b] = sum;
      sum += t;
    }
  }
  return true;
}

// The LSD engine over W-bit words v = key(i) - lo of `bits` significant
// bits. With indices: the stable order as positions; without: the keys
// in order, each handed to put(position, word) by the last pass.
template <class W, bool Index, class Key, class Put>
Vec<uint32_t> lsd(size_t n, uint64_t lo, int bits, Key& key, Put&& put) {
  const int passes = (bits + kDigit - 1) / kDigit;
  const Cut cut{n, chunks_for(n)};
  const size_t C = cut.chunks;
  auto word = [&](size_t i) { return static_cast<W>(static_cast<uint64_t>(key(i)) - lo); };
  auto digit = [](W v, int p) { return static_cast<size_t>((v >> (p * kDigit)) & (kBuckets - 1)); };

  // Counts of every digit at once, per chunk, over the source order.
  std::vector<std::vector<Counts>> first(passes, std::vector<Counts>(C));
  for (auto& per : first)
    for (auto& c : per) c.fill(0);
  each_chunk(C, [&](size_t c) {
    uint64_t* h[8];
    for (int p = 0; p < passes; ++p) h[p] = first[p][c].data();
    in_blocks(cut.lo(c), cut.hi(c), [&](size_t a, size_t b) {
      for (size_t i = a; i < b; ++i) {
        const W v = word(i);
        for (int p = 0; p < passes; ++p) ++h[p][digit(v, p)];
      }
    });
  });
  // The passes whose digit is not shared by every key.
  std::vector<int> live;
  for (int p = 0; p < passes; ++p) {
    std::vector<Counts> whole(1);
    whole[0].fill(0);
    for (auto& c : first[p])
      for (size_t b = 0; b < kBuckets; ++b) whole[0][b] += c[b];
    if (offsets(whole, n)) live.push_back(p);
  }
  Vec<uint32_t> idx_out;
  if (live.empty()) {
    if constexpr (Index) {
      idx_out.resize(n);
      for (size_t i = 0; i < n; ++i) idx_out[i] = static_cast<uint32_t>(i);
    } else {
      for (size_t i = 0; i < n; ++i) put(i, word(i));
    }
    return idx_out;
  }

  Vec<W> k0, k1;
  Vec<uint32_t> i0, i1;
  const size_t L = live.size();
  for (size_t s = 0; s < L; ++s) {
    par::check_interrupt();  // a pending Ctrl-C ends the sort between passes
    const int p = live[s];
    const bool last = s + 1 == L, fresh = s == 0;
    std::vector<Counts> off;
    if (fresh) {
      off = std::move(first[p]);
    } else if (C == 1) {
      off = std::move(first[p]);  // one chunk: the counts do not depend on the order
    } else {
      off.resize(C);
      each_chunk(C, [&](size_t c) {
        off[c].fill(0);
        uint64_t* o = off[c].data();
        in_blocks(cut.lo(c), cut.hi(c), [&](size_t a, size_t b) {
          for (size_t i = a; i < b; ++i) ++o[digit(k0[i], p)];
        });
      });
    }
    offsets(off, n);
    if (!last) k1.resize(n);
    if constexpr (Index) i1.resize(n);
    auto scatter = [&]<bool Fresh, bool Last>(size_t c) {
      uint64_t* o = off[c].data();
      W* k_out = k1.data();
      const W* k_in = k0.data();
      uint32_t* i_out = i1.data();
      const uint32_t* i_in = i0.data();
      const int sh = p * kDigit;
      in_blocks(cut.lo(c), cut.hi(c), [&](size_t a, size_t b) {
        for (size_t i = a; i < b; ++i) {
          const W v = Fresh ? word(i) : k_in[i];
          const uint64_t at = o[(v >> sh) & (kBuckets - 1)]++;
          if constexpr (!Last || !Index) {
            if constexpr (Last) put(at, v);
            else k_out[at] = v;
          }
          if constexpr (Index) i_out[at] = Fresh ? static_cast<uint32_t>(i) : i_in[i];
        }
      });
    };
    each_chunk(C, [&](size_t c) {
      if (fresh && last) scatter.template operator()<true, true>(c);
      else if (fresh) scatter.template operator()<true, false>(c);
      else if (last) scatter.template operator()<false, true>(c);
      else scatter.template operator()<false, false>(c);
    });
    if (!last) k0.swap(k1);
    if constexpr (Index) i0.swap(i1);
  }
  if constexpr (Index) idx_out = std::move(i0);
  return idx_out;
}

// ---- the MSD grade of many keys
//
// From kMsdGrade keys the grade cuts the keys by their top bits first: one
// pass counts them per chunk, one scatters (word, index) pairs to buckets
// of consecutive top bits, each chunk after the chunks before it, so the
// scatter is stable. A bucket is then graded on its own, mostly in cache:
// when short, by one sort of word and place packed in 64 bits if they fit;
// else by a digit of about a key a bin, each bin in the same way, by
// insertion when shorter still. A digit that
// every key of a bucket shares is skipped. Buckets go to the workers in runs
// of about equal counts; a bucket too big for one worker is cut by the same
// parallel pass again. Every step keeps argument order among equal keys,
// so the answer is the LSD one at any worker count.

constexpr size_t kMsdGrade = size_t{1} << 16;
constexpr size_t kLeaf = 24;
constexpr int kFine = 16;
constexpr size_t kSpread = 1024;

// The words and indices of a level's source: the caller's keys less their
// least at the top, a bucket of the level above below it.
template <class W>
struct FromBuf {
  const W* k;
  const uint32_t* ix;
  W word(size_t i) const { return k[i]; }
  uint32_t index(size_t i) const { return ix[i]; }
};

// Stable insertion sort of m pairs by word, the indices written to out.
template <class W>
void leaf_grade(W* k, uint32_t* ix, size_t m, uint32_t* out) {
  for (size_t i = 1; i < m; ++i) {
    const W v = k[i];
    const uint32_t t = ix[i];
    size_t j = i;
    while (j > 0 && v < k[j - 1]) {
      k[j] = k[j - 1];
      ix[j] = ix[j - 1];
      --j;
    }
    k[j] = v;
    ix[j] = t;
  }
  if (ix != out)
    for (size_t i = 0; i < m; ++i) out[i] = ix[i];
}

// The digit width for a bucket of m keys with `shift` bits left to order:
// about a key a bin, so that most bins are done once the pairs are set out.
constexpr int kBucketDigit = 12;
int digit_for(size_t m, int shift) {
  const int w = std::clamp(static_cast<int>(std::bit_width(m)) - 1, 3, kBucketDigit);
  return std::min(w, shift);
}

constexpr size_t kPacked = size_t{1} << 16;
// Up to this many pairs a bucket takes one packed sort; above it a digit
// pass, which costs less a key.
constexpr size_t kPackedFirst = 1024;
void sort_u64(uint64_t* p, size_t n);

// Grades m pairs (k, ix) on their low `shift` bits through one sort of
// distinct 64-bit values: those bits above each pair's place, so that equal
// words keep their order. Needs shift + bit_width(m - 1) <= 64, m <= kPacked.
// p is scratch of m values, or null for the thread's own.
template <class W>
void packed_grade(const W* k, const uint32_t* ix, size_t m, int shift, uint32_t* out, uint64_t* p) {
  if (!p) {
    thread_local Vec<uint64_t> buf;
    if (buf.size() < kPacked) buf.resize(kPacked);
    p = buf.data();
  }
  const int jb = static_cast<int>(std::bit_width(m - 1));
  const uint64_t low = shift >= 64 ? ~uint64_t{0} : (uint64_t{1} << shift) - 1;
  for (size_t j = 0; j < m; ++j) p[j] = ((static_cast<uint64_t>(k[j]) & low) << jb) | j;
  sort_u64(p, m);
  const uint64_t jm = (uint64_t{1} << jb) - 1;
  // ix may be out itself: every index is read before any is written.
  for (size_t j = 0; j < m; ++j) p[j] = ix[p[j] & jm];
  for (size_t j = 0; j < m; ++j) out[j] = static_cast<uint32_t>(p[j]);
}

// Grades m pairs (k, ix) on their low `shift` bits (the higher ones are
// equal), the indices to out (ix may be out); k2, ix2 are scratch of m
// each, or null for scratch of its own when it needs some; pk is scratch of
// m packed values, or null for the thread's own. Serial.
template <class W>
void msd_serial(W* k, uint32_t* ix, W* k2, uint32_t* ix2, size_t m, int shift, uint32_t* out,
                uint64_t* pk = nullptr) {
  if (m >= par::kPollEvery) par::check_interrupt();
  for (;;) {
    if (m <= kLeaf) return leaf_grade(k, ix, m, out);
    if (shift == 0) {
      if (ix != out) std::copy(ix, ix + m, out);
      return;
    }
    if (m <= kPackedFirst && shift + static_cast<int>(std::bit_width(m - 1)) <= 64)
      return packed_grade(k, ix, m, shift, out, pk);
    const int d = digit_for(m, shift);
    const int sh = shift - d;
    const size_t bins = size_t{1} << d;
    uint32_t small[256];
    std::vector<uint32_t> big;
    uint32_t* cnt = small;
    if (bins > 256) {
      big.assign(bins, 0);
      cnt = big.data();
    } else {
      std::fill(small, small + bins, 0u);
    }
    in_blocks(0, m, [&](size_t a, size_t b) {
      for (size_t i = a; i < b; ++i) ++cnt[(k[i] >> sh) & (bins - 1)];
    });
    size_t full = bins;
    uint32_t sum = 0;
    for (size_t b = 0; b < bins; ++b) {
      if (cnt[b] == m) full = b;
      const uint32_t t = cnt[b];
      cnt[b] = sum;
      sum += t;
    }
    shift = sh;
    if (full < bins) continue;  // a shared digit: the same pairs, one digit lower
    Vec<W> own_k;
    Vec<uint32_t> own_ix;
    if (!k2) {
      own_k = make_vec_for_overwrite<W>(m);
      own_ix = make_vec_for_overwrite<uint32_t>(m);
      k2 = own_k.data();
      ix2 = own_ix.data();
    }
    in_blocks(0, m, [&](size_t a, size_t b) {
      for (size_t i = a; i < b; ++i) {
        const uint32_t at = cnt[(k[i] >> sh) & (bins - 1)]++;
        k2[at] = k[i];
        ix2[at] = ix[i];
      }
    });
    // cnt[b] now ends bucket b.
    uint32_t at = 0;
    for (size_t b = 0; b < bins; ++b) {
      const uint32_t end = cnt[b];
      if (end == at + 1) out[at] = ix2[at];
      else if (end > at) msd_serial(k2 + at, ix2 + at, k + at, ix + at, end - at, sh, out + at, pk ? pk + at : nullptr);
      at = end;
    }
    return;
  }
}

// Grades the m pairs of src on their low `shift` bits (at least one), the
// indices to out (ix may be out), scattered to k, ix. One pass counts the top
// kFine bits per chunk; runs of those fine bins become buckets of about
// m / kSpread keys each (so that the few exponents of floats still spread);
// one pass scatters each word, less its bucket's base, to k, ix. A bucket
// more than one worker's share is cut in parallel again; the others go to
// the workers in runs of consecutive buckets.
template <class W, class Src>
void msd_parallel(const Src& src, size_t m, int shift, W* k, uint32_t* ix, uint32_t* out) {
  const int f = std::min(shift, kFine);
  const int sh = shift - f;
  const size_t fine = size_t{1} << f;
  const Cut cut{m, chunks_for(m)};
  const size_t C = cut.chunks;
  std::vector<std::vector<uint32_t>> cnt(C);
  each_chunk(C, [&](size_t c) {
    cnt[c].assign(fine, 0);
    uint32_t* o = cnt[c].data();
    in_blocks(cut.lo(c), cut.hi(c), [&](size_t a, size_t b) {
      for (size_t i = a; i < b; ++i) ++o[src.word(i) >> sh];
    });
  });
  // Fine bins to buckets: bucket b holds the keys of fine bins lo[b] to
  // hi[b], its first and last that hold any (empty bins go anywhere).
  std::vector<uint16_t> bucket_of(fine);
  std::vector<uint32_t> lo, hi;
  const uint64_t target = m / kSpread + 1;
  uint64_t in_bucket = 0;
  for (size_t g = 0; g < fine; ++g) {
    uint64_t t = 0;
    for (auto& c : cnt) t += c[g];
    if (t > 0) {
      if (lo.empty() || (in_bucket + t > target && lo.size() < kBuckets)) {
        lo.push_back(static_cast<uint32_t>(g));
        hi.push_back(static_cast<uint32_t>(g));
        in_bucket = 0;
      }
      hi.back() = static_cast<uint32_t>(g);
      in_bucket += t;
    }
    bucket_of[g] = static_cast<uint16_t>(lo.empty() ? 0 : lo.size() - 1);
  }
  const size_t B = lo.size();
  // Each chunk's offsets within each bucket, after the chunks before it.
  // (Every fine bin outside its bucket's lo to hi is empty.)
  std::vector<Counts> off(C);
  for (size_t c = 0; c < C; ++c) {
    const uint32_t* n = cnt[c].data();
    for (size_t b = 0; b < B; ++b) {
      uint64_t t = 0;
      for (uint32_t g = lo[b]; g <= hi[b]; ++g) t += n[g];
      off[c][b] = t;
    }
  }
  std::vector<uint64_t> start(B + 1);
  uint64_t sum = 0;
  for (size_t b = 0; b < B; ++b) {
    start[b] = sum;
    for (auto& o : off) {
      const uint64_t t = o[b];
      o[b] = sum;
      sum += t;
    }
  }
  start[B] = sum;
  std::vector<W> base(B);
  for (size_t b = 0; b < B; ++b) base[b] = static_cast<W>(static_cast<uint64_t>(lo[b]) << sh);
  each_chunk(C, [&](size_t c) {
    uint64_t* o = off[c].data();
    const uint16_t* to = bucket_of.data();
    const W* bs = base.data();
    in_blocks(cut.lo(c), cut.hi(c), [&](size_t lo, size_t hi) {
      for (size_t i = lo; i < hi; ++i) {
        const W v = src.word(i);
        const size_t b = to[v >> sh];
        const uint64_t at = o[b]++;
        k[at] = v - bs[b];
        ix[at] = src.index(i);
      }
    });
  });
  par::check_interrupt();
  // The bits a bucket's words still differ in.
  auto bits_of = [&](size_t b) {
    return sh + static_cast<int>(std::bit_width(static_cast<uint64_t>(hi[b] - lo[b])));
  };
  const uint64_t workers = C == 1 ? 1 : par::worker_count();
  const size_t share = std::max(m / workers, kMsdGrade);
  const size_t per_run = std::max<size_t>(m / (workers * 4), 1);
  std::vector<std::pair<size_t, size_t>> runs;  // [first bucket, end bucket)
  for (size_t b = 0; b < B;) {
    const size_t len = start[b + 1] - start[b];
    if (len > share && C > 1 && bits_of(b) > 0) {
      const size_t s = start[b];
      Vec<W> kk = make_vec_for_overwrite<W>(len);
      Vec<uint32_t> ii = make_vec_for_overwrite<uint32_t>(len);
      msd_parallel(FromBuf<W>{k + s, ix + s}, len, bits_of(b), kk.data(), ii.data(), out + s);
      ++b;
      continue;
    }
    size_t e = b + 1;
    while (e < B && start[e + 1] - start[b] <= per_run && start[e + 1] - start[e] <= share) ++e;
    runs.push_back({b, e});
    b = e;
  }
  auto run = [&](size_t r) {
    size_t since = par::kPollEvery;  // keys graded since the last look at Ctrl-C
    for (size_t b = runs[r].first; b < runs[r].second; ++b) {
      if (since >= par::kPollEvery) {
        par::check_interrupt();
        since = 0;
      }
      const size_t s = start[b], len = start[b + 1] - s;
      if (len > 0) msd_serial<W>(k + s, ix + s, nullptr, nullptr, len, bits_of(b), out + s);
      since += len;
    }
  };
  if (C == 1 || runs.size() < 2) {
    for (size_t r = 0; r < runs.size(); ++r) run(r);
  } else {
    par::enter([&] { par::for_pieces(runs.size(), run); });
  }
}

// The top of the MSD grade: n keys key(i), words key(i) - lo of `bits` bits.
template <class W, class Key>
Vec<uint32_t> msd_grade(size_t n, uint64_t lo, int bits, Key& key) {
  struct Top {
    Key& key;
    uint64_t lo;
    W word(size_t i) const { return static_cast<W>(static_cast<uint64_t>(key(i)) - lo); }
    uint32_t index(size_t i) const { return static_cast<uint32_t>(i); }
  };
  // The indices are scattered into the answer's own buffer: a bucket's part
  // of it is rewritten only once the bucket's indices have been read.
  Vec<W> k = make_vec_for_overwrite<W>(n);
  Vec<uint32_t> out = make_vec_for_overwrite<uint32_t>(n);
  touch_pages(k.data(), n);
  touch_pages(out.data(), n);
  msd_parallel(Top{key, lo}, n, bits, k.data(), out.data(), out.data());
  return out;
}

bool vector_sort();
template <class T>
bool sort_into(const T* src, T* dst, size_t n, bool down);

// Grades n keys whose words and positions fit in 64 bits together (bits +
// bit_width(n - 1) at most 64) by one value sort of word << jb | position:
// distinct values, so equal words keep their order. The top bit is flipped
// so that the values sort as signed integers, in the level's own sort.
template <class Key>
Vec<uint32_t> packed_whole(size_t n, uint64_t lo, Key& key) {
  const int jb = static_cast<int>(std::bit_width(n - 1));
  const Cut cut{n, chunks_for(n)};
  Vec<int64_t> p = make_vec_for_overwrite<int64_t>(n), sorted = make_vec_for_overwrite<int64_t>(n);
  each_chunk(cut.chunks, [&](size_t c) {
    in_blocks(cut.lo(c), cut.hi(c), [&](size_t a, size_t b) {
      for (size_t i = a; i < b; ++i)
        p[i] = static_cast<int64_t>((((static_cast<uint64_t>(key(i)) - lo) << jb) | i) ^ kSign);
    });
  });
  par::check_interrupt();
  sort_into(p.data(), sorted.data(), n, false);
  par::check_interrupt();
  const uint64_t jm = (uint64_t{1} << jb) - 1;
  Vec<uint32_t> out = make_vec_for_overwrite<uint32_t>(n);
  each_chunk(cut.chunks, [&](size_t c) {
    in_blocks(cut.lo(c), cut.hi(c), [&](size_t a, size_t b) {
      for (size_t i = a; i < b; ++i) out[i] = static_cast<uint32_t>((static_cast<uint64_t>(sorted[i]) ^ kSign) & jm);
    });
  });
  return out;
}

// Lists up to this length are graded without the LSD passes, whose
// histograms cost more than the keys themselves (a row graded at a time).
constexpr size_t kSmallGrade = 2048;

// The grade of a short list (2 to kSmallGrade keys), words key(i) - lo of
// `bits` bits: by insertion when it is a leaf, by one sort of word and
// position packed in 64 bits when they fit, else by the MSD digits.
template <class W, class Key>
Vec<uint32_t> small_grade(size_t n, uint64_t lo, int bits, Key& key) {
  Vec<uint32_t> out = make_vec_for_overwrite<uint32_t>(n);
  auto word = [&](size_t i) { return static_cast<W>(static_cast<uint64_t>(key(i)) - lo); };
  if (n <= kLeaf) {
    W k[kLeaf];
    uint32_t ix[kLeaf];
    for (size_t i = 0; i < n; ++i) {
      k[i] = word(i);
      ix[i] = static_cast<uint32_t>(i);
    }
    leaf_grade(k, ix, n, out.data());
    return out;
  }
  Vec<uint64_t> p = make_vec_for_overwrite<uint64_t>(n);
  const int jb = static_cast<int>(std::bit_width(n - 1));
  if (bits + jb <= 64) {
    for (size_t i = 0; i < n; ++i) p[i] = (static_cast<uint64_t>(word(i)) << jb) | i;
    sort_u64(p.data(), n);
    const uint64_t jm = (uint64_t{1} << jb) - 1;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint32_t>(p[i] & jm);
    return out;
  }
  Vec<W> k = make_vec_for_overwrite<W>(n);
  for (size_t i = 0; i < n; ++i) {
    k[i] = word(i);
    out[i] = static_cast<uint32_t>(i);
  }
  msd_serial<W>(k.data(), out.data(), nullptr, nullptr, n, bits, out.data(), p.data());
  return out;
}

// The stable ascending order of key(i), i below n, as positions.
template <class K, class Key>
Vec<uint32_t> grade_by(size_t n, Key&& key) {
  if (n == 0) return {};
  const Cut cut{n, chunks_for(n)};
  const auto [lo, hi] = min_max<K>(cut, key);
  Vec<uint32_t> idx;
  if (lo == hi) {
    idx = make_vec_for_overwrite<uint32_t>(n);
    in_blocks(0, n, [&](size_t a, size_t b) {
      for (size_t i = a; i < b; ++i) idx[i] = static_cast<uint32_t>(i);
    });
    return idx;
  }
  const uint64_t range = static_cast<uint64_t>(hi - lo);
  const int bits = std::bit_width(range);
  if (n <= kSmallGrade && !(range <= 2 * n)) {
    if (bits <= 32) return small_grade<uint32_t>(n, static_cast<uint64_t>(lo), bits, key);
    return small_grade<uint64_t>(n, static_cast<uint64_t>(lo), bits, key);
  }
  if (range < kCountingRange) {
    std::vector<uint64_t> at(range + 2, 0);
    in_blocks(0, n, [&](size_t a, size_t b) {
      for (size_t i = a; i < b; ++i) ++at[static_cast<uint64_t>(key(i) - lo) + 1];
    });
    for (size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
    idx = make_vec_for_overwrite<uint32_t>(n);
    in_blocks(0, n, [&](size_t a, size_t b) {
      for (size_t i = a; i < b; ++i) idx[at[static_cast<uint64_t>(key(i) - lo)]++] = static_cast<uint32_t>(i);
    });
    return idx;
  }
  if (n >= kMsdGrade && vector_sort() && bits + static_cast<int>(std::bit_width(n - 1)) <= 64)
    return packed_whole(n, static_cast<uint64_t>(lo), key);
  if (n >= kMsdGrade) {
    if (bits <= 32) return msd_grade<uint32_t>(n, static_cast<uint64_t>(lo), bits, key);
    return msd_grade<uint64_t>(n, static_cast<uint64_t>(lo), bits, key);
  }
  auto none = [](size_t, auto) {};
  if (bits <= 32) return lsd<uint32_t, true>(n, static_cast<uint64_t>(lo), bits, key, none);
  return lsd<uint64_t, true>(n, static_cast<uint64_t>(lo), bits, key, none);
}

// The keys key(i) in ascending order, each handed to put(position, key).
template <class K, class Key, class Put>
void sort_by(size_t n, Key&& key, Put&& put) {
  if (n == 0) return;
  const Cut cut{n, chunks_for(n)};
  const auto [lo, hi] = min_max<K>(cut, key);
  if (lo == hi) {
    in_blocks(0, n, [&](size_t a, size_t b) {
      for (size_t i = a; i < b; ++i) put(i, lo);
    });
    return;
  }
  const uint64_t range = static_cast<uint64_t>(hi - lo);
  if (range < kCountingRange) {
    std::vector<uint64_t> cnt(range + 1, 0);
    in_blocks(0, n, [&](size_t a, size_t b) {
      for (size_t i = a; i < b; ++i) ++cnt[static_cast<uint64_t>(key(i) - lo)];
    });
    size_t o = 0;
    for (uint64_t b = 0; b <= range; ++b) {
      for (uint64_t c = cnt[b]; c > 0; --c) put(o++, static_cast<K>(lo + b));
      if (cnt[b] > par::kPollEvery) par::check_interrupt();
    }
    return;
  }
  const int bits = std::bit_width(range);
  auto back = [&](size_t at, auto w) { put(at, static_cast<K>(static_cast<uint64_t>(w) + static_cast<uint64_t>(lo))); };
  if (bits <= 32) lsd<uint32_t, false>(n, static_cast<uint64_t>(lo), bits, key, back);
  else lsd<uint64_t, false>(n, static_cast<uint64_t>(lo), bits, key, back);
}

// ---- the vectorised value sort

bool vector_sort() { return simd::level() != 0; }

const hwy::Sorter& sorter() {
  thread_local const hwy::Sorter s;
  return s;
}

// Built when a thread starts: the sorter allocates, and cannot report failure.
const bool kSorterReady = par::add_thread_start([] {
  if (vector_sort()) (void)sorter();
});

// Library key types: characters sort as their unsigned codes.
template <class T>
auto* lib_keys(T* p) {
  if constexpr (std::is_same_v<T, char32_t>) return reinterpret_cast<uint32_t*>(p);
  else return p;
}

// The level's own vector sorts of 64-bit values (none below v4).
constinit simd::Resolved<decltype(&portable::vsort_f64)> g_vsort_f64{RR_LEVEL_ENTRIES(rarare::verb::sorting, vsort_f64)};
constinit simd::Resolved<decltype(&portable::vsort_i64)> g_vsort_i64{RR_LEVEL_ENTRIES(rarare::verb::sorting, vsort_i64)};
constinit simd::Resolved<decltype(&portable::vsort_copy_f64)> g_vsort_copy_f64{
    RR_LEVEL_ENTRIES(rarare::verb::sorting, vsort_copy_f64)};
constinit simd::Resolved<decltype(&portable::vsort_copy_i64)> g_vsort_copy_i64{
    RR_LEVEL_ENTRIES(rarare::verb::sorting, vsort_copy_i64)};

// The level's sort of p (floats without NaN), descending by reversal (the
// sorted list is one up to the zeros' signs, put back by the caller).
template <class T>
bool level_sort(T* p, size_t n, bool down) {
  bool done = false;
  if constexpr (std::is_same_v<T, double>) done = g_vsort_f64.get()(p, n);
  else if constexpr (std::is_same_v<T, int64_t>) done = g_vsort_i64.get()(p, n);
  if (done && down) std::reverse(p, p + n);
  return done;
}

// The same from src into dst; false also for a float NaN.
template <class T>
bool level_sort_copy(const T* src, T* dst, size_t n, bool down) {
  bool done = false;
  if constexpr (std::is_same_v<T, double>) done = g_vsort_copy_f64.get()(src, dst, n);
  else if constexpr (std::is_same_v<T, int64_t>) done = g_vsort_copy_i64.get()(src, dst, n);
  if (done && down) std::reverse(dst, dst + n);
  return done;
}

template <class T>
void vq(T* p, size_t n, bool down) {
  if (n < 2 || level_sort(p, n, down)) return;
  if (down) sorter()(lib_keys(p), n, hwy::SortDescending());
  else sorter()(lib_keys(p), n, hwy::SortAscending());
}

// Unsigned values by the level's own signed sort, the top bit flipped on
// the way in and out: the library's sort draws a seed from the system at
// every call, which costs more than sorting the short buckets of a grade.
void sort_u64(uint64_t* p, size_t n) {
  if (!vector_sort()) return std::sort(p, p + n);
  for (size_t i = 0; i < n; ++i) p[i] ^= kSign;
  const bool done = g_vsort_i64.get()(reinterpret_cast<int64_t*>(p), n);
  for (size_t i = 0; i < n; ++i) p[i] ^= kSign;
  if (!done) vq(p, n, false);
}

constexpr size_t kPartedSort = size_t{1} << 18;
constexpr size_t kSortPiece = size_t{1} << 20;
constexpr int kBinBits = 12;
constexpr size_t kBins = size_t{1} << kBinBits;

// A monotone map of values onto kBins bins over [lo, hi], values outside
// it in the end bins: integers by the top bits of their distance from lo,
// finite floats linearly (equal values, -0 and 0 among them, share a bin).
template <class T>
struct Binner {
  T lo;
  int shift = 0;
  double scale = 0;
  size_t operator()(T v) const {
    if constexpr (std::is_floating_point_v<T>) {
      const double at = (v - lo) * scale;
      return at > 0 ? (at < double(kBins - 1) ? static_cast<size_t>(at) : kBins - 1) : 0;
    } else {
      const uint64_t at = (static_cast<uint64_t>(v) - static_cast<uint64_t>(lo)) >> shift;
      return v < lo ? 0 : static_cast<size_t>(std::min<uint64_t>(at, kBins - 1));
    }
  }
};

// The least and greatest of a strided sample of n values (n at least
// kPartedSort), for the bins of sort_into.
template <class T>
MinMax<T> sampled_range(const T* src, size_t n) {
  constexpr size_t kSample = 4096;
  const size_t step = n / kSample;
  T lo = src[n - 1], hi = lo;
  for (size_t i = 0; i < n; i += step) {
    lo = src[i] < lo ? src[i] : lo;
    hi = src[i] > hi ? src[i] : hi;
  }
  return {lo, hi};
}

// Whether sort_into cuts n values into ranges sorted in parallel. The
// library's sort cannot be interrupted, so one worker cuts kLongSort values
// or more too, sorted one after another, unless the level has a sort of its
// own for T (v4's of 64-bit values, which looks at Ctrl-C).
constexpr size_t kLongSort = size_t{1} << 22;
template <class T>
bool parted(size_t n) {
  constexpr bool kOwn = std::is_same_v<T, double> || std::is_same_v<T, int64_t>;
  if (n < kPartedSort) return false;
  return par::worker_count() >= 2 || (n >= kLongSort && (!kOwn || simd::level() < 3));
}

// The values' order as unsigned keys.
template <class T>
uint64_t order_key(T v) {
  if constexpr (std::is_same_v<T, double>) return float_key(v);
  else if constexpr (std::is_signed_v<T>) return static_cast<uint64_t>(v) ^ kSign;
  else return static_cast<uint64_t>(v);
}

// vq of n finite values that looks at Ctrl-C: more than kLongSort values are
// grouped (through scratch and back) by the top kBinBits bits of their keys'
// distance from the least, and each group is sorted the same way. A group's
// keys span 2^kBinBits times fewer, so there are at most six levels.
template <class T>
void vq_long(T* p, T* scratch, size_t n, bool down) {
  if (n <= kLongSort) return vq(p, n, down);
  uint64_t lo = ~uint64_t{0}, hi = 0;
  in_blocks(0, n, [&](size_t a, size_t b) {
    for (size_t i = a; i < b; ++i) {
      const uint64_t k = order_key(p[i]);
      lo = std::min(lo, k);
      hi = std::max(hi, k);
    }
  });
  if (lo == hi) return;
  const int shift = std::max(0, static_cast<int>(std::bit_width(hi - lo)) - kBinBits);
  auto bin = [&](T v) { return static_cast<size_t>((order_key(v) - lo) >> shift); };
  std::vector<uint64_t> count(kBins, 0), at(kBins);
  in_blocks(0, n, [&](size_t a, size_t b) {
    for (size_t i = a; i < b; ++i) ++count[bin(p[i])];
  });
  uint64_t sum = 0;
  for (size_t r = 0; r < kBins; ++r) {
    const size_t b = down ? kBins - 1 - r : r;
    at[b] = sum;
    sum += count[b];
  }
  const std::vector<uint64_t> start = at;
  in_blocks(0, n, [&](size_t a, size_t b) {
    for (size_t i = a; i < b; ++i) scratch[at[bin(p[i])]++] = p[i];
  });
  in_blocks(0, n, [&](size_t a, size_t b) { std::copy(scratch + a, scratch + b, p + a); });
  uint64_t since = 0;  // values sorted since the last look at Ctrl-C
  for (size_t b = 0; b < kBins; ++b) {
    if (count[b] > 1) vq_long(p + start[b], scratch + start[b], count[b], down);
    since += count[b];
    if (since > par::kPollEvery) {
      par::check_interrupt();
      since = 0;
    }
  }
}

template <class T>
void vq_polled(T* p, size_t n, bool down) {
  if (n <= kLongSort) return vq(p, n, down);
  Vec<T> scratch = make_vec_for_overwrite<T>(n);
  const par::AsideOnUnwind scratch_aside(scratch, [](const Vec<T>& v) { return v.size() * sizeof(T); });
  touch_pages(scratch.data(), n);
  vq_long(p, scratch.data(), n, down);
}

// Whether no value is an infinity or a NaN (an exponent field of all ones,
// which plus one carries into the top bit), in adds and ors without an
// early exit so that the loop runs in vectors at every level; with Copy,
// the values are copied to dst on the way.
template <bool Copy>
bool all_finite(const double* src, size_t n, double* dst) {
  uint64_t carry = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t b = std::bit_cast<uint64_t>(src[i]);
    if constexpr (Copy) dst[i] = src[i];
    carry |= (b & kExp) + (uint64_t{1} << 52);
  }
  return (carry & kSign) == 0;
}

// src's n values sorted into dst (not src): integers, codes, or floats;
// false (dst then holds no answer) when a float is an infinity or a NaN.
// From kPartedSort values and two workers: values are binned by where they
// fall between the least and the greatest of a sample (the others in the
// end bins), runs of bins become ranges of about equal counts, one pass
// scatters each value to its range and the ranges are sorted in parallel.
// Data that crowds one bin sorts (correctly) in fewer, larger ranges.
// One worker may take the same path (parted).
template <class T>
bool sort_into(const T* src, T* dst, size_t n, bool down) {
  constexpr bool kFloat = std::is_floating_point_v<T>;
  const uint64_t workers = n < kPartedSort ? 1 : par::worker_count();
  auto serial = [&] {
    if (level_sort_copy(src, dst, n, down)) return true;
    if constexpr (kFloat) {
      if (!all_finite<true>(src, n, dst)) return false;
    } else {
      std::copy(src, src + n, dst);
    }
    vq_polled(dst, n, down);
    return true;
  };
  if (!parted<T>(n)) return serial();
  const Cut cut{n, std::min<size_t>(workers, n / (par::kParallelWork / 2))};
  const size_t C = cut.chunks;
  const auto [lo, hi] = sampled_range(src, n);
  Binner<T> bin{lo};
  if constexpr (kFloat) {
    const double width = hi - lo;
    if (!(width > 0) || !std::isfinite(width)) return serial();
    bin.scale = double(kBins) / width;
  } else {
    const uint64_t width = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    if (width == 0) return serial();
    bin.shift = std::max(0, static_cast<int>(std::bit_width(width)) - kBinBits);
  }
  // Bin counts per chunk; floats are looked at for infinities and NaN on
  // the way, as in all_finite.
  std::vector<std::vector<uint64_t>> count(C, std::vector<uint64_t>(kBins, 0));
  std::vector<uint8_t> finite(C, 1);
  each_chunk(C, [&](size_t c) {
    uint64_t* k = count[c].data();
    [[maybe_unused]] uint64_t carry = 0;
    in_blocks(cut.lo(c), cut.hi(c), [&](size_t a, size_t b) {
      for (size_t i = a; i < b; ++i) {
        if constexpr (kFloat) carry |= (std::bit_cast<uint64_t>(src[i]) & kExp) + (uint64_t{1} << 52);
        ++k[bin(src[i])];
      }
    });
    finite[c] = (carry & kSign) == 0;
  });
  if (std::find(finite.begin(), finite.end(), 0) != finite.end()) return false;
  // Runs of bins become ranges of about n / (4 workers) values, at most
  // kSortPiece.
  const size_t target = std::clamp<size_t>(n / (workers * 4), 1, kSortPiece);
  std::vector<uint16_t> range_of(kBins);
  size_t ranges = 0, in_range = 0;
  for (size_t b = 0; b < kBins; ++b) {
    uint64_t t = 0;
    for (auto& k : count) t += k[b];
    if (in_range > 0 && in_range + t > target) {
      ++ranges;
      in_range = 0;
    }
    range_of[b] = static_cast<uint16_t>(ranges);
    in_range += t;
  }
  ++ranges;
  if (ranges < 2) return serial();
  // Range-major, chunk-minor offsets; descending lays the ranges out last first.
  std::vector<std::vector<uint64_t>> off(C, std::vector<uint64_t>(ranges, 0));
  for (size_t c = 0; c < C; ++c)
    for (size_t b = 0; b < kBins; ++b) off[c][range_of[b]] += count[c][b];
  std::vector<uint64_t> start(ranges), len(ranges, 0);
  uint64_t sum = 0;
  for (size_t r = 0; r < ranges; ++r) {
    const size_t g = down ? ranges - 1 - r : r;
    start[g] = sum;
    for (auto& o : off) {
      const uint64_t t = o[g];
      o[g] = sum;
      sum += t;
      len[g] += t;
    }
  }
  each_chunk(C, [&](size_t c) {
    uint64_t* o = off[c].data();
    const uint16_t* to = range_of.data();
    in_blocks(cut.lo(c), cut.hi(c), [&](size_t a, size_t b) {
      for (size_t i = a; i < b; ++i) {
        const T v = src[i];
        dst[o[to[bin(v)]]++] = v;
      }
    });
  });
  par::enter([&] { par::for_pieces(ranges, [&](size_t g) { vq_polled(dst + start[g], len[g], down); }); });
  return true;
}

uint64_t int_key(int64_t x, bool down) {
  const uint64_t k = static_cast<uint64_t>(x) ^ kSign;
  return down ? ~k : k;
}
int64_t from_int_key(uint64_t k, bool down) { return static_cast<int64_t>((down ? ~k : k) ^ kSign); }

}  // namespace

Vec<uint32_t> grade_keys(std::span<const uint64_t> keys) {
  return grade_by<uint64_t>(keys.size(), [&](size_t i) { return keys[i]; });
}
Vec<uint32_t> grade_keys(std::span<const uint32_t> keys) {
  return grade_by<uint32_t>(keys.size(), [&](size_t i) { return keys[i]; });
}

// Keys sorted in place in the level's vectors: through a copy when cut into ranges.
template <class T>
void vector_sort_keys(std::span<T> keys) {
  const size_t n = keys.size();
  if (!parted<T>(n)) return vq(keys.data(), n, false);
  Vec<T> out = make_vec_for_overwrite<T>(n);
  sort_into(keys.data(), out.data(), n, false);
  std::copy(out.begin(), out.end(), keys.begin());
}

void sort_keys(std::span<uint64_t> keys) {
  if (vector_sort()) return vector_sort_keys(keys);
  // The last pass scatters, so the answer goes to a copy first.
  Vec<uint64_t> out;
  out.resize(keys.size());
  sort_by<uint64_t>(keys.size(), [&](size_t i) { return keys[i]; }, [&](size_t at, uint64_t k) { out[at] = k; });
  std::copy(out.begin(), out.end(), keys.begin());
}
void sort_keys(std::span<uint32_t> keys) {
  if (vector_sort()) return vector_sort_keys(keys);
  Vec<uint32_t> out;
  out.resize(keys.size());
  sort_by<uint32_t>(keys.size(), [&](size_t i) { return keys[i]; }, [&](size_t at, uint32_t k) { out[at] = k; });
  std::copy(out.begin(), out.end(), keys.begin());
}

Vec<uint32_t> grade_i64(std::span<const int64_t> x, bool down) {
  return grade_by<uint64_t>(x.size(), [&](size_t i) { return int_key(x[i], down); });
}
Vec<uint32_t> grade_f64(std::span<const double> x, bool down) {
  return grade_by<uint64_t>(x.size(), [&](size_t i) {
    const uint64_t k = float_key(x[i]);
    return down ? ~k : k;
  });
}
template <class T>
Vec<uint32_t> grade_codes(std::span<const T> x, bool down) {
  return grade_by<uint32_t>(x.size(), [&](size_t i) {
    const auto k = static_cast<uint32_t>(x[i]);
    return down ? ~k : k;
  });
}
Vec<uint32_t> grade_u32(std::span<const uint32_t> x, bool down) { return grade_codes(x, down); }
Vec<uint32_t> grade_char(std::span<const char32_t> x, bool down) { return grade_codes(x, down); }

void sort_i64(std::span<const int64_t> x, bool down, std::span<int64_t> out) {
  if (vector_sort()) {
    sort_into(x.data(), out.data(), x.size(), down);
    return;
  }
  sort_by<uint64_t>(x.size(), [&](size_t i) { return int_key(x[i], down); },
                    [&](size_t at, uint64_t k) { out[at] = from_int_key(k, down); });
}
void sort_char(std::span<const char32_t> x, bool down, std::span<char32_t> out) {
  if (vector_sort()) {
    sort_into(x.data(), out.data(), x.size(), down);
    return;
  }
  sort_by<uint32_t>(x.size(), [&](size_t i) {
    const auto k = static_cast<uint32_t>(x[i]);
    return down ? ~k : k;
  }, [&](size_t at, uint32_t k) { out[at] = static_cast<char32_t>(down ? ~k : k); });
}

void sort_f64(std::span<const double> x, bool down, std::span<double> out) {
  const size_t n = x.size();
  auto key = [&](size_t i) {
    const uint64_t k = float_key(x[i]);
    return down ? ~k : k;
  };
  if (!vector_sort()) {
    sort_by<uint64_t>(n, key, [&](size_t at, uint64_t k) { out[at] = from_float_key(down ? ~k : k); });
  } else if (!parted<double>(n) && level_sort_copy(x.data(), out.data(), n, down)) {
    // sorted by the level's own sort (NaN declines it)
  } else if (!parted<double>(n) && all_finite<true>(x.data(), n, out.data())) {
    vq(out.data(), n, down);  // -0 and 0 are equivalent under <
  } else if (parted<double>(n) && sort_into(x.data(), out.data(), n, down)) {
    // cut into ranges sorted in parallel (an infinity or NaN declines it)
  } else {
    // Through the integer keys: the library's float sort takes the greatest
    // finite float for its end marker, so an infinity would not come back.
    Vec<uint64_t> k = make_vec_for_overwrite<uint64_t>(n), sorted = make_vec_for_overwrite<uint64_t>(n);
    in_blocks(0, n, [&](size_t a, size_t b) {
      for (size_t i = a; i < b; ++i) k[i] = float_key(x[i]);
    });
    sort_into(k.data(), sorted.data(), n, down);
    in_blocks(0, n, [&](size_t a, size_t b) {
      for (size_t i = a; i < b; ++i) out[i] = from_float_key(sorted[i]);
    });
  }
  // Zeros are one value and so are NaNs; they came back as +0 and one NaN
  // (or, sorted as floats, zeros of either sign in any order). Where they
  // are present, their own bits go back over the runs they occupy, in
  // argument order.
  auto ordered_key = [&](size_t i) {
    const uint64_t k = float_key(out[i]);
    return down ? ~k : k;
  };
  auto run_of = [&](uint64_t k) {
    size_t lo = 0, hi = n;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (ordered_key(mid) < k) lo = mid + 1;
      else hi = mid;
    }
    return lo < n && ordered_key(lo) == k ? lo : n;
  };
  const uint64_t zk = down ? ~float_key(0.0) : float_key(0.0);
  const uint64_t nk = down ? 0 : ~uint64_t{0};
  size_t at = run_of(zk);
  if (at < n)
    for (double v : x)
      if (v == 0.0) out[at++] = v;
  at = run_of(nk);
  if (at < n)
    for (double v : x)
      if (v != v) out[at++] = v;
}

}  // namespace rarare::verb::sorting
