// Boolean masks read as bytes: the positions of the set bytes (J I., APL ⍸ of
// a Boolean list) and the items they pick (m # y, m/y). A byte other than 0
// reads as 1, as the count route reads it. The mask is cut into blocks, each
// block's set bytes counted first; each block then writes its own stretch of
// the result, in parallel for long masks. A short mask over a list of plain
// atoms is counted and written in one pass each.
#include <algorithm>
#include <optional>
#include <type_traits>

#include "array/limits.h"
#include "par/interrupt.h"
#include "par/pool.h"
#include "verb/core/env.h"
#include "verb/reduce/bool_rows.h"
#include "verb/structure/gather.h"
#include "verb/structure/structure.h"

namespace rarare::verb {

namespace {

constexpr size_t kBlock = size_t{1} << 15;

// Runs f(b) for each of the blocks of a mask of n bytes: in parallel for a
// long mask, else in order, looking at Ctrl-C every 32 blocks; one block
// is run at once, with no split weighed.
template <class F>
void for_blocks(size_t blocks, size_t n, F&& f) {
  if (blocks == 1) return f(0);
  if (par::parallel(par::stream_work(n), par::worker_count()) && blocks > 1) {
    par::for_pieces(blocks, f);
    return;
  }
  for (size_t b = 0; b < blocks; ++b) {
    if (b % 32 == 31) par::check_interrupt();
    f(b);
  }
}

// The count of set bytes of each block of n mask bytes, as the offsets of the
// blocks' stretches of the result (one more entry: the total).
std::vector<size_t> block_offsets(const uint8_t* m, size_t n) {
  const size_t blocks = n / kBlock + (n % kBlock != 0);
  std::vector<size_t> off(blocks + 1, 0);
  auto count = [&](size_t b) {
    const size_t a = b * kBlock;
    off[b + 1] = static_cast<size_t>(count_set(m + a, std::min(kBlock, n - a)));
  };
  for_blocks(blocks, n, count);
  for (size_t b = 0; b < blocks; ++b) off[b + 1] += off[b];
  return off;
}

// block_offsets into `one` for a mask of at most one block (no allocation),
// else into `many`.
std::span<const size_t> offsets_of(const uint8_t* m, size_t n, size_t (&one)[2], std::vector<size_t>& many) {
  if (n > kBlock) {
    many = block_offsets(m, n);
    return many;
  }
  one[0] = 0;
  one[1] = n ? static_cast<size_t>(count_set(m, n)) : 0;
  return one;
}

// Runs write(block, a, e, out_first) over every block that holds a set byte.
template <class W>
void each_block(std::span<const size_t> off, size_t n, W&& write) {
  const size_t blocks = off.size() - 1;
  auto one = [&](size_t b) {
    if (off[b + 1] == off[b]) return;
    const size_t a = b * kBlock;
    write(a, std::min(n, a + kBlock), off[b], off[b + 1]);
  };
  for_blocks(blocks, n, one);
}

// The c >= 1 set bytes of m[a, e) as values f(i) into out[0, c): every byte
// is written to the next slot and the slot kept when the byte is set, up to
// the last set byte, so no write passes slot c - 1.
template <class T, class F>
void write_set(const uint8_t* m, size_t a, size_t e, size_t c, T* out, F&& f) {
  size_t last = e;
  while (m[--last] == 0) {
  }
  size_t k = 0;
  for (size_t i = a; i < last; ++i) {
    out[k] = f(i);
    k += m[i] != 0;
  }
  out[c - 1] = f(last);
}

// A mask this short over a list of plain atoms is counted and written in
// one plain loop each, without the blocks and their counts.
constexpr size_t kShortMask = 256;

}  // namespace

bool short_compress_fits(const Array& m, const Array& y) {
  const size_t n = m.shape[0];
  return n > 0 && n <= kShortMask && y.rank() == 1 && is_plain(y.dtype()) && fast_routes();
}

Array short_compress(const Array& m, const Array& y) {
  const std::span<const uint8_t> s = m.data.as_span<uint8_t>();
  const size_t n = s.size();
  size_t items = 0;
  for (uint8_t b : s) items += b != 0;
  Data out = visit_buf(y.data, [&](const auto& b) -> Data {
    using T = typename std::decay_t<decltype(b)>::value_type;
    if constexpr (copy::plain<T>) {
      const T* src = b.as_slice().data();
      return Data(Buf<T>::written(items, [&](T* o) { write_set(s.data(), 0, n, items, o, [&](size_t i) { return src[i]; }); }));
    } else {
      return Data();  // never reached: the caller checked the type
    }
  });
  return Array::make(Shape::list(static_cast<Dim>(items)), std::move(out));
}

bool bool_mask_list(const Array& x) {
  return x.dtype() == DType::Bool && x.rank() == 1 && !x.is_sparse();
}

Result<Array> mask_positions(const Array& m, int64_t origin, Span span) {
  const std::span<const uint8_t> s = m.data.as_span<uint8_t>();
  const size_t n = s.size();
  if (n == 0) return Array::from_i64({});
  size_t one[2];
  std::vector<size_t> many;
  const std::span<const size_t> off = offsets_of(s.data(), n, one, many);
  RR_TRY(size_t total, limits::count(off.back(), span));
  Vec<int64_t> out = make_vec_for_overwrite<int64_t>(total);
  int64_t* o = out.data();
  each_block(off, n, [&](size_t a, size_t e, size_t f, size_t t) {
    write_set(s.data(), a, e, t - f, o + f, [&](size_t i) { return static_cast<int64_t>(i) + origin; });
  });
  return Array::from_i64(std::move(out));
}

Result<Array> mask_compress(const Array& m, const Array& y, Span span) {
  const std::span<const uint8_t> s = m.data.as_span<uint8_t>();
  const size_t n = s.size();
  Shape shape = y.shape;
  const uint64_t cell = y.shape.item_size();
  if (short_compress_fits(m, y)) return short_compress(m, y);
  size_t one[2];
  std::vector<size_t> many;
  const std::span<const size_t> off = offsets_of(s.data(), n, one, many);
  const size_t items = off.back();
  RR_TRY(size_t atoms, limits::count(static_cast<unsigned __int128>(items) * (cell ? cell : 1), span));
  if (cell == 0) atoms = 0;
  shape.set(0, static_cast<Dim>(items));
  Data out = visit_buf(y.data, [&](const auto& b) -> Data {
    using T = typename std::decay_t<decltype(b)>::value_type;
    const T* src = b.as_slice().data();
    Vec<T> v;
    if constexpr (std::is_trivially_default_constructible_v<T>) v = make_vec_for_overwrite<T>(atoms);
    else v = make_vec<T>(atoms);
    T* o = v.data();
    if (atoms == 0) return copy::data_of(std::move(v));
    auto write = [&](size_t a, size_t e, size_t f, size_t t) {
      if constexpr (copy::plain<T>) {
        if (cell == 1) {
          write_set(s.data(), a, e, t - f, o + f, [&](size_t i) { return src[i]; });
          return;
        }
      }
      T* p = o + f * cell;
      for (size_t i = a; i < e; ++i)
        if (s[i]) p = std::copy_n(src + i * cell, cell, p);
    };
    if constexpr (copy::plain<T>) {
      each_block(off, n, write);
    } else {
      // Boxes and numbers of many words stay on the calling thread.
      for (size_t bl = 0; bl + 1 < off.size(); ++bl) {
        par::check_interrupt();
        if (off[bl + 1] != off[bl])
          write(bl * kBlock, std::min(n, (bl + 1) * kBlock), off[bl], off[bl + 1]);
      }
    }
    return copy::data_of(std::move(v));
  });
  return Array::make(std::move(shape), std::move(out));
}

}  // namespace rarare::verb
