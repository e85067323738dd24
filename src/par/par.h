// Ordered parallel maps, row-blocked fills and chunked parallel folds.
//
// All are templates over their element types and functions; the only
// indirection is one call per piece of work (see par/pool.h).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <optional>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "array/complex.h"
#include "array/vec.h"
#include "par/fill.h"
#include "par/pool.h"

namespace rarare::par {

namespace detail {

// n answers of g(i), answer i at index i, computed in pieces of len indices
// through the pool entry.
template <class U, class G>
Vec<U> collect(size_t n, size_t len, G&& g) {
  static_assert(!std::is_same_v<U, bool>, "map Boolean results to uint8_t");
  const size_t count = n / len + (n % len != 0);
  if constexpr (std::is_default_constructible_v<U> && std::is_move_assignable_v<U>) {
    Vec<U> out = make_vec<U>(n);
    for_pieces(count, [&](size_t p) {
      size_t end = (p + 1) * len < n ? (p + 1) * len : n;
      for (size_t i = p * len; i < end; ++i) out[i] = g(i);
    });
    return out;
  } else {
    std::vector<std::optional<U>> slots(n);
    for_pieces(count, [&](size_t p) {
      size_t end = (p + 1) * len < n ? (p + 1) * len : n;
      for (size_t i = p * len; i < end; ++i) slots[i].emplace(g(i));
    });
    Vec<U> out;
    out.reserve(n);
    for (auto& s : slots) out.push_back(std::move(*s));
    return out;
  }
}

// The row loops: kernel(first_row, block) over blocks of whole rows of about
// kPollEvery of work, polling for Ctrl-C between them; in parallel, each
// worker's block of `share` rows is cut so.
template <class T, class K>
bool row_blocks(std::span<T> all, uint64_t rows, uint64_t len, uint64_t work, uint64_t share, K& kernel) {
  const uint64_t per_row = work / rows + 1;
  const uint64_t block = per_row >= kPollEvery ? 1 : kPollEvery / per_row;
  auto piece = [&](size_t first, std::span<T> part) { return call_chunk<T>(kernel, first / len, part); };
  const auto poll = static_cast<size_t>(block * len);
  if (share == 0) return serial_chunks<T>(all, poll, piece);
  return fill_elements(all, static_cast<size_t>(share * len), poll, piece);
}

inline size_t checked_count(uint64_t rows, uint64_t len) {
  uint64_t n;
  if (__builtin_mul_overflow(rows, len, &n) || n > SIZE_MAX) throw std::bad_alloc();
  return static_cast<size_t>(n);
}

}  // namespace detail

// f over every element of src, in source order. Parallel from 65,536
// elements and two workers.
template <std::ranges::contiguous_range R, class F>
auto map(const R& src, F&& f) {
  using T = std::ranges::range_value_t<R>;
  using U = std::remove_cvref_t<std::invoke_result_t<F&, const T&>>;
  std::span<const T> s(std::ranges::data(src), std::ranges::size(src));
  const size_t n = s.size();
  const uint64_t workers = n < kParallelWork ? 1 : worker_count();
  if (!parallel(n, workers)) {
    static_assert(!std::is_same_v<U, bool>, "map Boolean results to uint8_t");
    Vec<U> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      if (i % kPollEvery == kPollEvery - 1) check_interrupt();
      out.push_back(f(s[i]));
    }
    return out;
  }
  return enter([&] {
    return detail::collect<U>(n, chunk_len(n, worker_count()), [&](size_t i) { return f(s[i]); });
  });
}

// f (answering an optional) over every element: the vector of the values when
// every element gave one, none otherwise. The zeroed output is allocated first
// and written in place; each chunk stops at its own first failure, and a
// failure stops no other chunk.
template <std::ranges::contiguous_range R, class F>
auto try_map(const R& src, F&& f) {
  using T = std::ranges::range_value_t<R>;
  using U = typename std::remove_cvref_t<std::invoke_result_t<F&, const T&>>::value_type;
  static_assert(!std::is_same_v<U, bool>, "map Boolean results to uint8_t");
  std::span<const T> s(std::ranges::data(src), std::ranges::size(src));
  const size_t n = s.size();
  const uint64_t workers = worker_count();
  const size_t len = chunk_len(n, workers);
  Vec<U> out = make_vec<U>(n);
  auto chunk = [&](size_t first, std::span<U> slots) {
    for (size_t j = 0; j < slots.size(); ++j) {
      auto v = f(s[first + j]);
      if (!v) return false;
      slots[j] = std::move(*v);
    }
    return true;
  };
  std::span<U> all(out.data(), n);
  bool ok = parallel(n, workers) ? fill_elements(all, len, kPollEvery, chunk) : serial_chunks<U>(all, kPollEvery, chunk);
  return ok ? std::optional<Vec<U>>(std::move(out)) : std::nullopt;
}

// Whether pred holds for at least one element. Every element is tested, also
// after a true answer.
template <std::ranges::contiguous_range R, class P>
bool any(const R& src, P&& pred) {
  using T = std::ranges::range_value_t<R>;
  std::span<const T> s(std::ranges::data(src), std::ranges::size(src));
  const size_t n = s.size();
  auto or_over = [&](size_t a, size_t b) {
    bool found = false;
    for (size_t i = a; i < b; ++i) found |= static_cast<bool>(pred(s[i]));
    return found;
  };
  const uint64_t workers = n < kParallelWork ? 1 : worker_count();
  if (!parallel(n, workers)) return or_over(0, n);
  return enter([&] {
    const size_t len = chunk_len(n, worker_count());
    std::atomic<bool> found{false};
    for_pieces(n / len + (n % len != 0), [&](size_t p) {
      size_t end = (p + 1) * len < n ? (p + 1) * len : n;
      if (or_over(p * len, end)) found.store(true, std::memory_order_relaxed);
    });
    return found.load(std::memory_order_relaxed);
  });
}

// f(i) for i in [0, n), in index order, always on the pool (built here on first
// use); the callers decide beforehand whether the work is worth it.
template <class F>
auto map_indexed(size_t n, F&& f) {
  using U = std::remove_cvref_t<std::invoke_result_t<F&, size_t>>;
  return enter([&] {
    // Fine pieces: the items are independent pieces of work of any cost.
    const uint64_t pieces = 16 * worker_count();
    const size_t len = n / pieces + (n % pieces != 0);
    return detail::collect<U>(n, len == 0 ? 1 : len, f);
  });
}

// A zeroed output of rows * len elements filled by kernel(first_row, block),
// each block a whole number of rows, with the AND of the kernels' answers.
// Parallel when work >= 65,536, rows >= workers >= 2: one block of
// ceil(rows / workers) rows per worker. Rows or len 0 answer (empty, true)
// without calling the kernel. Overwrite: the output of plain elements is not
// cleared, for kernels that write every element of their block.
template <class T, bool Overwrite = false, class K>
std::pair<Vec<T>, bool> try_fill_rows(uint64_t rows, uint64_t len, uint64_t work, K&& kernel) {
  if (rows == 0 || len == 0) return {Vec<T>{}, true};
  const uint64_t workers = worker_count();
  const bool par = rows >= workers && parallel(work, workers);
  const size_t count = detail::checked_count(rows, len);
  Vec<T> out;
  if constexpr (Overwrite && std::is_trivially_default_constructible_v<T>) out = make_vec_for_overwrite<T>(count);
  else out = make_vec<T>(count);
  std::span<T> all(out.data(), out.size());
  const uint64_t share = par ? rows / workers + (rows % workers != 0) : 0;
  return {std::move(out), detail::row_blocks<T>(all, rows, len, work, share, kernel)};
}

// As try_fill_rows for a kernel that cannot fail; with rows > 0 and len 0 the
// kernel is called once on the empty output.
template <class T, class K>
Vec<T> fill_rows(uint64_t rows, uint64_t len, uint64_t work, K&& kernel) {
  Vec<T> out = make_vec<T>(detail::checked_count(rows, len));
  std::span<T> all(out.data(), out.size());
  const uint64_t workers = worker_count();
  const bool par = len != 0 && rows >= workers && parallel(work, workers);
  if (rows > 0 && len > 0) {
    detail::row_blocks<T>(all, rows, len, work, par ? rows / workers + (rows % workers != 0) : 0, kernel);
  } else if (rows > 0) {
    call_chunk<T>(kernel, 0, all);
  }
  return out;
}

// The answers of g(0) .. g(count - 1), each an optional, as their values in
// index order; none when one gave none. They are the pieces of a streaming
// loop over `elements` elements in all: on the pool when stream_work(elements)
// pays for the start, else one after another on the calling thread, which
// stops at the first none.
template <class G>
auto try_map_streamed(size_t count, uint64_t elements, G&& g)
    -> std::optional<std::vector<typename std::remove_cvref_t<std::invoke_result_t<G&, size_t>>::value_type>> {
  using Opt = std::remove_cvref_t<std::invoke_result_t<G&, size_t>>;
  std::vector<Opt> parts(count);
  if (parallel(stream_work(elements), worker_count())) {
    for_pieces(count, [&](size_t c) { parts[c] = g(c); });
  } else {
    for (size_t c = 0; c < count; ++c) {
      parts[c] = g(c);
      if (!parts[c]) return std::nullopt;
    }
  }
  std::vector<typename Opt::value_type> values;
  values.reserve(count);
  for (Opt& p : parts) {
    if (!p) return std::nullopt;
    values.push_back(std::move(*p));
  }
  return values;
}

// Folds src (at least one element) with slice(span) -> optional<Acc> and
// step(v, acc) -> optional<Acc>. From 65,536 elements and two workers the
// source is cut into chunks of chunk_len(n, workers), so that the answer
// depends on the worker count alone; the chunks are folded as the pieces of
// a streaming loop of n elements (try_map_streamed). No value when any chunk
// gave none; otherwise the partials are combined from the right on the
// calling thread, stopping at the first step that gives none.
template <class T, class Slice, class Step>
auto try_fold_chunks(std::span<const T> src, Slice&& slice, Step&& step)
    -> std::remove_cvref_t<std::invoke_result_t<Slice&, std::span<const T>>> {
  using Opt = std::remove_cvref_t<std::invoke_result_t<Slice&, std::span<const T>>>;
  const size_t n = src.size();
  const uint64_t workers = worker_count();
  if (!parallel(n, workers)) return slice(src);
  const size_t len = chunk_len(n, workers);
  const size_t count = n / len + (n % len != 0);
  auto piece = [&](size_t c) {
    size_t first = c * len;
    return slice(src.subspan(first, n - first < len ? n - first : len));
  };
  const auto parts = try_map_streamed(count, n, piece);
  if (!parts) return Opt{};
  auto acc = (*parts)[count - 1];
  for (size_t c = count - 1; c > 0; --c) {
    Opt r = step((*parts)[c - 1], acc);
    if (!r) return Opt{};
    acc = *r;
  }
  return Opt(acc);
}

}  // namespace rarare::par
