// Typed building blocks of the structural primitives: outputs filled whole or row by row (in parallel
// for plain element types), an index odometer and the strided gathers built on it.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "array/array.h"
#include "par/aside.h"
#include "par/fill.h"
#include "par/par.h"

namespace rarare::verb::copy {

// Element types copied bit for bit (memcpy, parallel fills).
template <class T>
inline constexpr bool plain = has_one_form<T>;

// Exact numbers: every copy allocates (the allocator serves threads apart).
template <class T>
inline constexpr bool exact_number = std::is_same_v<T, BigInt> || std::is_same_v<T, Rat>;

// Copies n elements; memcpy for plain types.
template <class T>
inline void copy_n(const T* src, size_t n, T* dst) {
  if constexpr (plain<T>) {
    if (n) std::memcpy(static_cast<void*>(dst), src, n * sizeof(T));
  } else {
    std::copy(src, src + n, dst);
  }
}

// n exact numbers written by kernel(first, chunk), in pieces of at most len
// (on the pool when `on_pool`) and of about a thousand numbers, a whole
// number of `unit`s each: a long number takes a while to copy, and Ctrl-C is
// looked for between pieces.
template <class T, class K>
Vec<T> build_exact(size_t n, size_t len, bool on_pool, K&& kernel, size_t unit = 1) {
  Vec<T> out = make_vec<T>(n);
  // A Ctrl-C leaves the numbers made so far to be freed aside.
  const par::AsideOnUnwind out_aside(out, [](const Vec<T>& v) {
    auto limbs = [](const BigInt& x) { return mpz_size(x.raw()) * sizeof(mp_limb_t); };
    size_t b = v.capacity() * sizeof(T);
    for (const T& x : v) {
      if constexpr (std::is_same_v<T, BigInt>) b += limbs(x);
      else b += limbs(x.num) + limbs(x.den);
    }
    return b;
  });
  std::span<T> all(out.data(), n);
  constexpr size_t kPiece = 1024;
  const size_t u = unit == 0 ? 1 : unit;
  const size_t piece = std::min(len == 0 ? n : len, std::max<size_t>(u, kPiece / u * u));
  auto call = [&](size_t first, std::span<T> chunk) { kernel(first, chunk); };
  if (on_pool) par::fill_chunks(all, piece, call);
  else par::serial_chunks<T>(all, piece, call);
  return out;
}

// n elements written by kernel(first, span<T> chunk); plain types and exact
// numbers in parallel chunks from 65,536 elements, others in one serial call.
template <class T, class K>
Vec<T> build(size_t n, K&& kernel) {
  if constexpr (plain<T>) {
    return par::fill<T>(n, [&](size_t first, std::span<T> chunk) { kernel(first, chunk); }).first;
  } else if constexpr (exact_number<T>) {
    const uint64_t workers = par::worker_count();
    return build_exact<T>(n, par::chunk_len(n, workers), par::parallel(n, workers), kernel);
  } else {
    Vec<T> out = make_vec<T>(n);
    kernel(size_t{0}, std::span<T>(out.data(), n));
    return out;
  }
}

// rows × len elements written by kernel(first_row, span<T> block) (whole rows);
// plain types and exact numbers in parallel blocks of rows when the work is large.
template <class T, class K>
Vec<T> build_rows(size_t rows, size_t len, K&& kernel) {
  if constexpr (plain<T>) {
    return par::fill_rows<T>(rows, len, uint64_t(rows) * len,
                             [&](size_t first_row, std::span<T> block) { kernel(first_row, block); });
  } else if constexpr (exact_number<T>) {
    if (rows == 0) return Vec<T>{};
    const uint64_t workers = par::worker_count();
    const bool on_pool = len != 0 && rows >= workers && par::parallel(uint64_t(rows) * len, workers);
    const size_t block = on_pool ? (rows / workers + (rows % workers != 0)) * len : rows * len;
    return build_exact<T>(rows * len, block, on_pool,
                          [&](size_t first, std::span<T> b) { kernel(len ? first / len : 0, b); }, len);
  } else {
    Vec<T> out = make_vec<T>(rows * len);
    if (rows) kernel(size_t{0}, std::span<T>(out.data(), rows * len));
    return out;
  }
}

// The data over a vector.
template <class T>
Data data_of(Vec<T> v) {
  return Data(Buf<T>::from_vec(std::move(v)));
}

// A counter per axis walking positions in row-major order (last fastest),
// carrying a source offset with per-axis steps.
struct Odometer {
  std::vector<Dim> len;      // axis lengths
  std::vector<int64_t> step; // source offset change per unit on each axis
  std::vector<Dim> idx;
  int64_t off = 0;

  Odometer(std::vector<Dim> lengths, std::vector<int64_t> steps)
      : len(std::move(lengths)), step(std::move(steps)), idx(len.size(), 0) {}
  // Positions the counter at row-major position p (p below the product).
  void seek(uint64_t p) {
    off = 0;
    for (size_t k = len.size(); k-- > 0;) {
      const Dim l = len[k] == 0 ? 1 : len[k];
      idx[k] = p % l;
      p /= l;
      off += static_cast<int64_t>(idx[k]) * step[k];
    }
  }
  // Moves to the next position.
  void next() {
    for (size_t k = len.size(); k-- > 0;) {
      if (++idx[k] < len[k]) {
        off += step[k];
        return;
      }
      off -= static_cast<int64_t>(idx[k] - 1) * step[k];
      idx[k] = 0;
    }
  }
};

// out[p] = src[off(p)] over the positions of `lengths`, the source offset of
// each position being Σ idx[k] × steps[k]; the innermost axis runs as a tight
// strided loop. In parallel chunks as build.
template <class T>
Vec<T> gather(std::span<const T> src, const std::vector<Dim>& lengths, const std::vector<int64_t>& steps,
              int64_t base = 0) {
  uint64_t n = 1;
  for (Dim d : lengths) n *= d;
  const size_t r = lengths.size();
  if (r == 0) {
    Vec<T> out;
    out.push_back(src[base]);
    return out;
  }
  const Dim inner = lengths[r - 1];
  const int64_t s = steps[r - 1];
  std::vector<Dim> outer_len(lengths.begin(), lengths.end() - 1);
  std::vector<int64_t> outer_step(steps.begin(), steps.end() - 1);
  // Every element of a chunk is written: plain outputs are not cleared first.
  auto kernel = [&](size_t first, std::span<T> chunk) {
    if (chunk.empty() || inner == 0) return;
    Odometer od(outer_len, outer_step);
    od.seek(first / inner);
    size_t j = first % inner;
    size_t o = 0;
    while (o < chunk.size()) {
      const T* row = src.data() + base + od.off;
      size_t m = std::min<size_t>(inner - j, chunk.size() - o);
      if (s == 1) {
        copy_n(row + j, m, chunk.data() + o);
      } else if (s == -1) {  // a reversal: vector loads turned round
        const T* p = row - static_cast<int64_t>(j);
        T* d = chunk.data() + o;
        for (size_t q = 0; q < m; ++q) d[q] = p[-static_cast<int64_t>(q)];
      } else {
        const T* p = row + static_cast<int64_t>(j) * s;
        for (size_t q = 0; q < m; ++q, p += s) chunk[o + q] = *p;
      }
      o += m;
      j = 0;
      od.next();
    }
  };
  if constexpr (plain<T>) return par::fill_overwrite<T>(n, kernel).first;
  else return build<T>(n, kernel);
}

// gather over data of any element type, as data of that type.
inline Data gather_data(const Data& src, const std::vector<Dim>& lengths, const std::vector<int64_t>& steps,
                        int64_t base = 0) {
  return visit_buf(src, [&](const auto& b) -> Data {
    using T = typename std::decay_t<decltype(b)>::value_type;
    return data_of(gather<T>(b.as_slice(), lengths, steps, base));
  });
}

// rows rows of len elements, row r being the source run of len elements at
// base(r) turned left by shift(r) (0 <= shift(r) < len). Written as runs
// up to each row's turning point, in parallel chunks as build (also
// when there are few long rows).
template <class T, class Base, class Shift>
Vec<T> turned_rows(std::span<const T> src, size_t rows, size_t len, Base&& base, Shift&& shift) {
  return build<T>(rows * len, [&](size_t first, std::span<T> chunk) {
    size_t o = 0;
    while (o < chunk.size()) {
      const size_t p = first + o;
      const size_t r = p / len, col = p % len;
      const size_t k = shift(r);
      const T* row = src.data() + base(r);
      // Source column of col is (col + k) mod len: a run to the source row's
      // end before the wrap, to the output row's end after it.
      const bool before = col + k < len;
      const size_t from = before ? col + k : col + k - len;
      const size_t run = std::min(before ? len - from : len - col, chunk.size() - o);
      copy_n(row + from, run, chunk.data() + o);
      o += run;
    }
  });
}

// The window of a row-major source (lengths d) at an offset: result lengths
// `out` (same rank, at least 1), result position p reading source position
// p + shift (per axis), `fill` where that lies outside the source. Each row
// along the last axis is one block copy between fills, or fill whole.
template <class T>
Vec<T> windowed(std::span<const T> src, const std::vector<Dim>& out, const std::vector<int64_t>& shift,
                const std::vector<Dim>& d, const T& fill) {
  const size_t r = out.size();
  std::vector<uint64_t> st(r, 1);
  for (size_t k = r; k-- > 1;) st[k - 1] = st[k] * d[k];
  const size_t len = out[r - 1];
  size_t rows = 1;
  for (size_t j = 0; j + 1 < r; ++j) rows *= out[j];
  const int64_t dl = static_cast<int64_t>(d[r - 1]), sl = shift[r - 1];
  const int64_t ln = static_cast<int64_t>(len);
  // The part of a row that reads the source: [lo, hi).
  const int64_t lo = std::clamp<int64_t>(-sl, 0, ln);
  const int64_t hi = std::clamp<int64_t>(dl - sl, lo, ln);
  return build_rows<T>(rows, len, [&](size_t first_row, std::span<T> block) {
    const size_t count = len ? block.size() / len : 0;
    for (size_t q = 0; q < count; ++q) {
      T* o = block.data() + q * len;
      size_t row = first_row + q;
      bool inside = true;
      uint64_t off = 0;
      for (size_t j = r - 1; j-- > 0;) {
        const int64_t p = static_cast<int64_t>(row % out[j]);
        row /= out[j];
        const int64_t s = p + shift[j];
        if (s < 0 || s >= static_cast<int64_t>(d[j])) inside = false;
        else off += static_cast<uint64_t>(s) * st[j];
      }
      if (!inside || lo == hi) {
        std::fill(o, o + len, fill);
        continue;
      }
      std::fill(o, o + lo, fill);
      copy_n(src.data() + off + (lo + sl), static_cast<size_t>(hi - lo), o + lo);
      std::fill(o + hi, o + len, fill);
    }
  });
}

}  // namespace rarare::verb::copy
