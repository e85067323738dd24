// The Boolean row folds, the byte search of a list, and the logic dyads of
// Boolean arrays borrowed unread.
//
// An or or and of a row stops at its first sought byte, so the work of a
// table is not known before it is read: rows are read on the caller's thread
// first, and only when their bytes read pass kSerialRead are the rows left
// shared out among the workers. A count reads every byte and is shared out
// from the start, as the other run folds are.
#include "verb/reduce/bool_rows.h"

#include <algorithm>
#include <atomic>
#include <span>

#include "array/buf.h"
#include "par/par.h"
#include "verb/reduce/typed.h"

namespace rarare::verb {

namespace {

constexpr simd::Entries<decltype(&portable::fold_bool_rows_level)> kRows =
    RR_LEVEL_ENTRIES(rarare::verb, fold_bool_rows_level);
constexpr simd::Entries<decltype(&portable::fold_bool_items_level)> kItems =
    RR_LEVEL_ENTRIES(rarare::verb, fold_bool_items_level);
constexpr simd::Entries<decltype(&portable::first_byte_level)> kFirst =
    RR_LEVEL_ENTRIES(rarare::verb, first_byte_level);

// Bytes read on the caller's thread before the rest is shared out: about what
// a thread reads in the time the workers take to start.
constexpr uint64_t kSerialRead = uint64_t{1} << 18;

uint64_t rows_of(const uint8_t* x, uint64_t r, uint64_t L, uint64_t f, int64_t* out, uint64_t n, BoolRow op) {
  return simd::dispatch<simd::Family::FoldRuns>(kRows, x, r * L, f, L, out, n, op);
}

}  // namespace

Vec<int64_t> fold_bool_rows(const uint8_t* x, uint64_t r, uint64_t L, BoolRow op) {
  if (op == BoolRow::Count) {
    auto [out, ok] = par::fill_wide<int64_t>(r, par::stream_work(r * L), [&](size_t first, std::span<int64_t> o) {
      rows_of(x, r, L, first, o.data(), o.size(), op);
      return true;
    });
    return std::move(out);
  }
  Vec<int64_t> out = make_vec<int64_t>(r);
  const uint64_t workers = par::worker_count();
  // Rows a step: about kPollEvery bytes at most.
  const uint64_t step = std::max<uint64_t>(1, par::kPollEvery / L);
  uint64_t k = 0, read = 0;
  while (k < r) {
    if (read >= kSerialRead && workers > 1 && r - k >= workers && par::parallel((r - k) * L, workers)) break;
    if (k > 0) par::check_interrupt();
    const uint64_t m = std::min(step, r - k);
    read += rows_of(x, r, L, k, out.data() + k, m, op);
    k += m;
  }
  if (k < r) {
    // Pieces of a quarter of a worker's share: rows that stop early leave a
    // worker free for the others.
    const uint64_t left = r - k, len = std::max<uint64_t>(1, left / (4 * workers));
    par::fill_chunks(std::span<int64_t>(out.data() + k, left), len, [&](size_t first, std::span<int64_t> o) {
      rows_of(x, r, L, k + first, o.data(), o.size(), op);
      return true;
    });
  }
  return out;
}

Vec<int64_t> fold_bool_items(const uint8_t* x, uint64_t n, uint64_t w, BoolRow op) {
  Vec<int64_t> out = make_vec<int64_t>(w);
  auto kernel = [&](size_t first, std::span<int64_t> o) {
    simd::dispatch<simd::Family::FoldRuns>(kItems, x, n * w, n, w, first, o.size(), o.data(), op);
    return true;
  };
  // Pieces of whole 64-byte lines of columns, and about kPollEvery bytes
  // between polls on the caller's thread.
  const uint64_t workers = par::worker_count();
  const std::span<int64_t> all(out.data(), w);
  if (workers > 1 && w >= 64 * workers && par::parallel(par::stream_work(n * w), workers)) {
    const uint64_t share = w / workers + (w % workers != 0);
    par::fill_chunks(all, (share + 63) / 64 * 64, kernel);
  } else {
    const uint64_t len = std::max<uint64_t>(64, par::kPollEvery / n / 64 * 64);
    par::serial_chunks<int64_t>(all, len, kernel);
  }
  return out;
}

int64_t count_set(const uint8_t* p, size_t n) {
  int64_t c = 0;
  rows_of(p, 1, n, 0, &c, 1, BoolRow::Count);
  return c;
}

bool has_byte(const uint8_t* p, size_t n, bool zero) {
  auto first = [&](const uint8_t* q, size_t m) { return simd::dispatch<simd::Family::FoldRuns>(kFirst, q, m, zero); };
  // The first stretch on the caller's thread; a long rest in blocks among the
  // workers, which skip theirs once one is found.
  const size_t head = std::min<size_t>(n, kSerialRead);
  if (first(p, head) < head) return true;
  const size_t rest = n - head;
  if (rest == 0) return false;
  const uint64_t workers = par::worker_count();
  if (workers < 2 || !par::parallel(rest, workers)) {
    for (size_t at = head; at < n; at += par::kPollEvery) {
      par::check_interrupt();
      const size_t m = std::min<size_t>(par::kPollEvery, n - at);
      if (first(p + at, m) < m) return true;
    }
    return false;
  }
  constexpr size_t kBlock = size_t{1} << 16;
  const size_t blocks = rest / kBlock + (rest % kBlock != 0);
  const size_t per = std::max<size_t>(1, blocks / (4 * workers));
  const size_t pieces = blocks / per + (blocks % per != 0);
  std::atomic<bool> found{false};
  par::enter([&] {
    par::for_pieces(pieces, [&](size_t c) {
      for (size_t b = c * per; b < std::min(blocks, (c + 1) * per) && !found.load(std::memory_order_relaxed); ++b) {
        const size_t at = head + b * kBlock, m = std::min(kBlock, n - at);
        if (first(p + at, m) < m) found.store(true, std::memory_order_relaxed);
      }
    });
  });
  return found.load(std::memory_order_relaxed);
}

size_t first_byte(const uint8_t* p, size_t n, bool zero) {
  for (size_t at = 0; at < n; at += par::kPollEvery) {
    if (at > 0) par::check_interrupt();
    const size_t m = std::min<size_t>(par::kPollEvery, n - at);
    const size_t k = simd::dispatch<simd::Family::FoldRuns>(kFirst, p + at, m, zero);
    if (k < m) return at + k;
  }
  return n;
}

namespace {

// A dense row-major list of n >= 2 Boolean items of one byte each.
bool byte_items(const Array& y) {
  return y.dtype() == DType::Bool && y.rank() >= 1 && y.shape[0] >= 2 && y.item_size() == 1 && !y.is_sparse() &&
         y.layout == Layout::RowMajor && y.data.len() == y.shape[0];
}

}  // namespace

std::optional<Array> fold_nor_nand(BooleanKind k, const Array& y) {
  if (!byte_items(y)) return std::nullopt;
  // Not-or is settled at 0 by a 1, not-and at 1 by a 0; every other item
  // negates the accumulator.
  const bool nor = k == BooleanKind::Nor;
  const uint8_t settled = nor ? 0 : 1;
  const size_t n = y.shape[0];
  const uint8_t* p = y.data.as_span<uint8_t>().data();
  const size_t c = first_byte(p, n - 1, !nor);
  const uint8_t bit = c < n - 1 ? static_cast<uint8_t>(settled ^ (c & 1))
                                : static_cast<uint8_t>((p[n - 1] != 0) ^ ((n - 1) & 1));
  return Array::make(Shape(std::span<const Dim>(y.shape.begin() + 1, y.shape.end())), Data::single<uint8_t>(bit));
}

std::optional<Array> nor_nand_runs(BooleanKind k, const Array& y, bool suffix) {
  if (!byte_items(y) || y.rank() != 1) return std::nullopt;
  const bool nor = k == BooleanKind::Nor;
  const uint8_t settled = nor ? 0 : 1;
  const size_t n = y.shape[0];
  const uint8_t* p = y.data.as_span<uint8_t>().data();
  Vec<uint8_t> out = make_vec_for_overwrite<uint8_t>(n);
  if (!suffix) {
    // Prefix i is settled by the lowest settling item c when c < i: c's
    // value negated c times; else it is item i negated i times.
    const size_t c = first_byte(p, n, !nor);
    for (size_t i = 0; i < n; ++i)
      out[i] = i > c ? static_cast<uint8_t>(settled ^ (c & 1)) : static_cast<uint8_t>((p[i] != 0) ^ (i & 1));
    return Array::from_vec<uint8_t>(std::move(out), Shape::list(n));
  }
  // Suffix i is settled by the nearest settling item j at or above i, below
  // the last: j's value negated j - i times; without one, the last item
  // negated n - 1 - i times.
  size_t j = n - 1;
  out[n - 1] = p[n - 1] != 0;
  for (size_t i = n - 1; i-- > 0;) {
    if (i % par::kPollEvery == 0 && i > 0) par::check_interrupt();
    if ((p[i] != 0) == nor) j = i;
    out[i] = j < n - 1 ? static_cast<uint8_t>(settled ^ ((j - i) & 1))
                       : static_cast<uint8_t>(out[n - 1] ^ ((n - 1 - i) & 1));
  }
  return Array::from_vec<uint8_t>(std::move(out), Shape::list(n));
}

namespace {

// A column-major table: its columns lie as runs, its rows across them.
bool columns_first(const Array& a) { return a.layout == Layout::ColMajor && a.rank() == 2; }

}  // namespace

bool unread_bools(const Array& a) {
  if (a.dtype() != DType::Bool || a.is_sparse() || (a.layout != Layout::RowMajor && !columns_first(a))) return false;
  if (a.count() < ForeignOwner::kByteRangeMin || !a.data.buf<uint8_t>().owner()) return false;
  const std::span<const uint8_t> s = a.data.as_span<uint8_t>();
  uint8_t lo = 0, hi = 1;
  return ForeignOwner::noted_byte_range(s.data(), s.size(), lo, hi) && hi > 1;
}

Array settled_bools(const Array& a) {
  const uint8_t* p = a.data.as_span<uint8_t>().data();
  auto [out, ok] = par::fill_wide<uint8_t>(a.count(), a.count(), [&](size_t first, std::span<uint8_t> o) {
    for (size_t i = 0; i < o.size(); ++i) o[i] = p[first + i] != 0;
    return true;
  });
  Data d = Data::from_vec<uint8_t>(std::move(out));
  return a.layout == Layout::ColMajor ? Array::col_major(a.shape, std::move(d)) : Array::make(a.shape, std::move(d));
}

std::optional<Array> logic_unread(BoolLogic op, const Array& x, const Array& y) {
  auto fits = [](const Array& a) {
    return a.dtype() == DType::Bool && !a.is_sparse() && a.layout == Layout::RowMajor;
  };
  if (!fits(x) || !fits(y) || x.shape != y.shape || x.count() == 0) return std::nullopt;
  return Array::make(x.shape, bool_logic_data(op, x.data, 0, 1, y.data, 1, x.count(), true));
}

namespace {

// The folds of the rows (the last axis) or of the items (the first) of y,
// each of k bytes: in row-major rows and column-major items they lie as runs.
std::optional<Array> fold_unread(ScalarDyad f, const Array& y, bool rows) {
  const auto op = typed_fold_op(f, DType::Bool);
  if (!op || *op == RowOp::Sub || y.rank() < (rows ? 1 : 2) || y.count() == 0) return std::nullopt;
  const uint64_t k = rows ? y.shape.back() : y.shape[0], m = y.count() / k;
  const Shape shape(rows ? std::span<const Dim>(y.shape.begin(), y.rank() - 1)
                         : std::span<const Dim>(y.shape.begin() + 1, y.shape.end()));
  if (k == 1) return Array::make(shape, settled_bools(y).data);
  const uint8_t* x = y.data.as_span<uint8_t>().data();
  const BoolRow b = bool_row(*op);
  const bool runs = rows != columns_first(y);
  return Array::make(shape, bool_result(*op, runs ? fold_bool_rows(x, m, k, b) : fold_bool_items(x, k, m, b)));
}

}  // namespace

BoolRow bool_row(RowOp op) {
  return op == RowOp::Max ? BoolRow::Any : op == RowOp::Add ? BoolRow::Count : BoolRow::All;
}

std::optional<Array> fold_unread_rows(ScalarDyad f, const Array& y) { return fold_unread(f, y, true); }

std::optional<Array> fold_unread_items(ScalarDyad f, const Array& y) { return fold_unread(f, y, false); }

}  // namespace rarare::verb
