// Row kernels of the structural verbs over the cells of a frame: one pass for all cells.
#include "verb/structure/cells.h"

#include <algorithm>

#include "verb/structure/gather.h"

namespace rarare::verb {

namespace {

// Whether map is one run of consecutive atoms.
bool one_run(std::span<const int64_t> map) {
  // An empty map or a single index counts as a run, since the loop then has nothing to compare.
  // For example {3, 4, 5} is a run and {3, 5} is not.
  for (size_t j = 1; j < map.size(); ++j)
    if (map[j] != map[0] + static_cast<int64_t>(j)) return false;
  return true;
}

// Calls f with src's elements as a span of their real type T and wraps the Vec<T> it returns, so
// each kernel below is written once for all element types.
template <class F>
Data typed(const Data& src, F&& f) {
  return visit_buf(src, [&](const auto& b) -> Data {
    using T = typename std::decay_t<decltype(b)>::value_type;
    return copy::data_of<T>(f(b.as_slice()));
  });
}

// rows × len elements written whole by kernel(first_row, block): plain types
// unzeroed and in parallel blocks when the work is large.
template <class T, class K>
Vec<T> rows_of(size_t rows, size_t len, K&& kernel) {
  if constexpr (copy::plain<T>) {
    // The buffer is not cleared first, so a kernel that skips an element would leave it undefined.
    // A block may begin at any row, which is why kernels work out their source position from
    // `first`.
    return par::try_fill_rows<T, true>(rows, len, uint64_t(rows) * len, [&](size_t first, std::span<T> block) {
             kernel(first, block);
             return true;
           })
        .first;
  } else {
    return copy::build_rows<T>(rows, len, kernel);
  }
}

// Cell i mod n as a non-negative shift.
size_t shift_of(int64_t k, size_t n) {
  const int64_t m = static_cast<int64_t>(n);
  // The C++ remainder takes the sign of k: with n = 5, k = -1 gives -1, then 4 after the
  // correction, while k = 7 gives 2. n must not be zero.
  int64_t r = k % m;
  if (r < 0) r += m;
  return static_cast<size_t>(r);
}

}  // namespace

// Result cell i holds the atoms at positions map[0..m) of source cell i / repeat, where a source
// cell has n atoms.
Data gather_cells(const Data& src, size_t rows, size_t n, size_t repeat, std::span<const int64_t> map) {
  const size_t m = map.size();
  const bool run = one_run(map);
  return typed(src, [&]<class T>(std::span<const T> in) {
    return rows_of<T>(rows, m, [&](size_t first, std::span<T> block) {
      T* o = block.data();
      T* const end = block.data() + block.size();
      const int64_t* mp = map.data();
      // With repeat >= rows, i / repeat is 0 for every row, so only the first source cell is read.
      if (m == 1 && repeat >= rows) {  // one atom for every cell
        std::fill(o, end, in[mp[0]]);
        return;
      }
      if (repeat == 1) {
        const T* row = in.data() + first * n;
        if (m == 1) {
          for (const T* p = row + mp[0]; o < end; ++o, p += n) *o = *p;
        } else if (run && m > 8) {
          for (; o < end; o += m, row += n) copy::copy_n(row + mp[0], m, o);
        } else {
          for (; o < end; o += m, row += n)
            for (size_t j = 0; j < m; ++j) o[j] = row[mp[j]];
        }
        return;
      }
      // The source cell and how many more result cells read it.
      const T* row = in.data() + (first / repeat) * n;
      // With repeat = 3 and a block starting at row 4, the source is cell 1 and left is 2: rows 4
      // and 5 read it, then row 6 moves on to cell 2.
      size_t left = repeat - first % repeat;
      for (; o < end; o += m) {
        for (size_t j = 0; j < m; ++j) o[j] = row[mp[j]];
        if (--left == 0) {
          row += n;
          left = repeat;
        }
      }
    });
  });
}

// Each cell is n items of s atoms; result cell i is source cell i / y_repeat rotated by k[i /
// k_repeat] items.
Data rotate_cells(const Data& src, size_t rows, size_t n, size_t s, size_t y_repeat, std::span<const int64_t> k,
                  size_t k_repeat) {
  const size_t len = n * s;
  return typed(src, [&]<class T>(std::span<const T> in) {
    return rows_of<T>(rows, len, [&](size_t first, std::span<T> block) {
      T* o = block.data();
      for (size_t i = first; o < block.data() + block.size(); ++i, o += len) {
        const T* row = in.data() + (i / y_repeat) * len;
        // With n = 5, s = 2 and k = -1 the shift is 4 and a = 8: the last item's 2 atoms go first,
        // then the first 8 atoms.
        const size_t a = shift_of(k[i / k_repeat], n) * s;
        copy::copy_n(row + a, len - a, o);
        copy::copy_n(row, a, o + (len - a));
      }
    });
  });
}

// Result cell i takes m items of s atoms from source cell i / y_repeat, at the positions in index
// list i / x_repeat. Indices are used as they are, so they must already lie in [0, n).
Data select_cells(const Data& src, size_t rows, size_t n, size_t s, size_t y_repeat, std::span<const int64_t> idx,
                  size_t m, size_t x_repeat) {
  const size_t len = m * s;
  return typed(src, [&]<class T>(std::span<const T> in) {
    return rows_of<T>(rows, len, [&](size_t first, std::span<T> block) {
      T* o = block.data();
      T* const end = block.data() + block.size();
      if (y_repeat >= rows && x_repeat == 1) {
        // One source cell, each result cell its own indices: one flat gather.
        const T* row = in.data();
        const int64_t* ix = idx.data() + first * m;
        // The number of indices this block covers; the max avoids dividing by zero when items have
        // no atoms.
        const size_t k = block.size() / std::max<size_t>(s, 1);
        if (s == 1) {
          for (size_t j = 0; j < k; ++j) o[j] = row[ix[j]];
        } else {
          for (size_t j = 0; j < k; ++j) copy::copy_n(row + static_cast<size_t>(ix[j]) * s, s, o + j * s);
        }
        return;
      }
      // The source cell and index list, and how many more result cells read each.
      const T* row = in.data() + (first / y_repeat) * n * s;
      const int64_t* ix = idx.data() + (first / x_repeat) * m;
      // The two counts run down separately, as a block can start partway through both a source
      // cell's repeats and an index list's.
      size_t y_left = y_repeat - first % y_repeat, x_left = x_repeat - first % x_repeat;
      for (; o < end; o += len) {
        if (s == 1) {
          for (size_t j = 0; j < m; ++j) o[j] = row[ix[j]];
        } else {
          for (size_t j = 0; j < m; ++j) copy::copy_n(row + static_cast<size_t>(ix[j]) * s, s, o + j * s);
        }
        if (--y_left == 0) {
          row += n * s;
          y_left = y_repeat;
        }
        if (--x_left == 0) {
          ix += m;
          x_left = x_repeat;
        }
      }
    });
  });
}

// The element type is taken from y and x is read as that same type, so both must agree before the
// call.
Data append_cells(const Data& x, const Data& y, size_t rows, size_t a, size_t b, size_t x_repeat, size_t y_repeat) {
  const size_t len = a + b;
  return typed(y, [&]<class T>(std::span<const T> in) {
    std::span<const T> left = x.as_span<T>();
    return rows_of<T>(rows, len, [&](size_t first, std::span<T> block) {
      T* o = block.data();
      for (size_t i = first; o < block.data() + block.size(); ++i, o += len) {
        copy::copy_n(left.data() + (i / x_repeat) * a, a, o);
        copy::copy_n(in.data() + (i / y_repeat) * b, b, o + a);
      }
    });
  });
}

Data take_cells(const Data& src, size_t rows, size_t n, size_t s, size_t y_repeat, std::span<const int64_t> k,
                size_t k_repeat, bool drop, size_t len) {
  const size_t width = len * s;
  return typed(src, [&]<class T>(std::span<const T> in) {
    const T fill = Data::fill_of(dtype_of<T>).template as_span<T>()[0];
    return rows_of<T>(rows, width, [&](size_t first, std::span<T> block) {
      T* o = block.data();
      for (size_t i = first; o < block.data() + block.size(); ++i, o += width) {
        const T* row = in.data() + (i / y_repeat) * n * s;
        const int64_t c = k[i / k_repeat];
        // Negating as unsigned keeps the magnitude of the smallest int64_t right, where a signed
        // negation would overflow.
        const uint64_t mag = c < 0 ? uint64_t{0} - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
        // The items kept [from, from + kept) and where they land.
        size_t from = 0, kept = 0, at = 0;
        if (drop) {
          // For n = 5, c = 2 keeps 3 items from item 2, and c = -2 keeps 3 from item 0. Dropping n
          // or more keeps none.
          kept = mag >= n ? 0 : n - static_cast<size_t>(mag);
          from = c > 0 ? n - kept : 0;
        } else {
          kept = mag >= n ? n : static_cast<size_t>(mag);
          from = c < 0 ? n - kept : 0;
          // An overtake from the end puts its fills in front: n = 3 and c = -5 keep all 3 items
          // and land them at item 2. With c = 5 they land at 0 and the fills follow.
          at = c < 0 && mag > n ? static_cast<size_t>(mag) - n : 0;
        }
        // The whole row is filled before the kept items are copied over it, because the buffer may
        // start uncleared. len must be at least at + kept.
        std::fill(o, o + width, fill);
        copy::copy_n(row + from * s, kept * s, o + at * s);
      }
    });
  });
}

// Row i lists 0 to c[i] - 1, reversed for a negative count, then zeros up to len: with len = 5, 3
// gives 0 1 2 0 0 and -3 gives 2 1 0 0 0. len must be no smaller than the largest magnitude in c,
// or a row would overrun into the next.
Vec<int64_t> count_lists(std::span<const int64_t> c, size_t len) {
  return rows_of<int64_t>(c.size(), len, [&](size_t first, std::span<int64_t> block) {
    int64_t* o = block.data();
    for (size_t i = first; o < block.data() + block.size(); ++i, o += len) {
      const int64_t k = c[i];
      const size_t a = k < 0 ? static_cast<size_t>(uint64_t{0} - static_cast<uint64_t>(k)) : static_cast<size_t>(k);
      for (size_t j = 0; j < a; ++j) o[j] = static_cast<int64_t>(k < 0 ? a - 1 - j : j);
      for (size_t j = a; j < len; ++j) o[j] = 0;
    }
  });
}

}  // namespace rarare::verb
