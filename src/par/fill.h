// Parallel fills: write a new output (zeroed, or uncleared for kernels that
// write it whole) in chunks, each chunk reporting success.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "array/vec.h"
#include "par/interrupt.h"
#include "par/pool.h"

namespace rarare::par {

// Calls kernel(first, chunk); a kernel that answers nothing succeeded.
template <class T, class K>
bool call_chunk(K& kernel, size_t first, std::span<T> chunk) {
  if constexpr (std::is_void_v<std::invoke_result_t<K&, size_t, std::span<T>>>) {
    kernel(first, chunk);
    return true;
  } else {
    return static_cast<bool>(kernel(first, chunk));
  }
}

// The serial chunk loop: kernel over stretches of len elements (the whole
// output in one call when it is no longer), polling for Ctrl-C between them.
// As one call over the whole output would, it stops at the first false answer.
template <class T, class K>
bool serial_chunks(std::span<T> out, size_t len, K& kernel) {
  const size_t n = out.size();
  if (len == 0 || n <= len) return call_chunk<T>(kernel, 0, out);
  for (size_t first = 0; first < n; first += len) {
    check_interrupt();
    if (!call_chunk<T>(kernel, first, out.subspan(first, n - first < len ? n - first : len))) return false;
  }
  return true;
}

// The chunk loop: cuts out into consecutive chunks of len elements (len >= 1,
// the last one shorter), hands each with the index of its first element to
// kernel exactly once through the pool entry, and answers the AND of the
// answers. A false answer stops no other chunk.
template <class T, class K>
bool fill_chunks(std::span<T> out, size_t len, K&& kernel) {
  const size_t n = out.size();
  if (len == 0) len = 1;
  const size_t count = n / len + (n % len != 0);
  std::atomic<bool> ok{true};
  for_pieces(count, [&](size_t i) {
    size_t first = i * len;
    size_t m = n - first < len ? n - first : len;
    if (!call_chunk<T>(kernel, first, out.subspan(first, m))) ok.store(false, std::memory_order_relaxed);
  });
  return ok.load(std::memory_order_relaxed);
}

// fill_chunks for a kernel of elements, which may be handed any stretch of
// the output: each chunk runs in stretches of `poll` elements (as the serial
// loop does), with a look at Ctrl-C between them, so a long chunk ends soon
// after the signal. The interrupt throws: a partly written output is never
// answered.
template <class T, class K>
bool fill_elements(std::span<T> out, size_t len, size_t poll, K& kernel) {
  return fill_chunks(out, len, [&](size_t first, std::span<T> chunk) {
    auto at = [&](size_t sub, std::span<T> part) { return call_chunk<T>(kernel, first + sub, part); };
    return serial_chunks<T>(chunk, poll, at);
  });
}

// A new zeroed vector of n elements filled by kernel(first, chunk), where first
// is the index of the chunk's first element in the whole output. The kernel
// answers bool (or nothing, which counts as success); the flag is the AND of
// all answers. From 65,536 elements and two workers the output goes to the
// pool in chunks of chunk_len(n, workers); otherwise one call over the whole
// output (also when n is 0) on the calling thread, which builds no pool.
template <class T, class K>
std::pair<Vec<T>, bool> fill(size_t n, K&& kernel) {
  const uint64_t workers = worker_count();
  const size_t len = chunk_len(n, workers);
  Vec<T> out = make_vec<T>(n);
  std::span<T> all(out.data(), n);
  bool ok = parallel(n, workers) ? fill_elements(all, len, kPollEvery, kernel) : serial_chunks<T>(all, kPollEvery, kernel);
  return {std::move(out), ok};
}

// fill for a kernel that writes every element of each chunk it answers true
// for: the output is not cleared first, so elements of a chunk answered false
// are unspecified, and the caller must drop the output when the flag is
// false. Element types whose default value is not zero bytes are still built.
template <class T, class K>
std::pair<Vec<T>, bool> fill_overwrite(size_t n, K&& kernel) {
  const uint64_t workers = worker_count();
  const size_t len = chunk_len(n, workers);
  Vec<T> out;
  if constexpr (zero_default_v<T>) out = make_vec_for_overwrite<T>(n);
  else out = make_vec<T>(n);
  std::span<T> all(out.data(), n);
  bool ok = parallel(n, workers) ? fill_elements(all, len, kPollEvery, kernel) : serial_chunks<T>(all, kPollEvery, kernel);
  return {std::move(out), ok};
}

// fill_overwrite for a loop so cheap that handing it to the pool costs more
// than it saves below `serial_below` elements: there one call over the whole
// output on the calling thread; from there on as fill_overwrite.
template <class T, class K>
std::pair<Vec<T>, bool> fill_overwrite_from(size_t n, size_t serial_below, K&& kernel) {
  if (n >= serial_below) return fill_overwrite<T>(n, std::forward<K>(kernel));
  Vec<T> out;
  if constexpr (zero_default_v<T>) out = make_vec_for_overwrite<T>(n);
  else out = make_vec<T>(n);
  bool ok = call_chunk<T>(kernel, 0, std::span<T>(out.data(), n));
  return {std::move(out), ok};
}

// The wide fill for outputs of few, expensive items: parallel when work is at
// least 65,536, there are two workers or more and at least as many items as
// workers; then one chunk of ceil(items / workers) items per worker. Otherwise
// on the calling thread in stretches of about kPollEvery of work, polling for
// Ctrl-C between them, and of at least `batch` items (for a kernel that
// reads its items together, as the columns of a table), or in one call
// (also for 0 items).
template <class T, class K>
std::pair<Vec<T>, bool> fill_wide(size_t items, uint64_t work, K&& kernel, size_t batch = 1) {
  const uint64_t workers = worker_count();
  const bool par = parallel(work, workers) && items >= workers;
  Vec<T> out = make_vec<T>(items);
  std::span<T> all(out.data(), items);
  if (!par) {
    const uint64_t per_item = items == 0 ? 1 : work / items + 1;
    const size_t stretch = per_item >= kPollEvery ? 1 : kPollEvery / per_item;
    return {std::move(out), serial_chunks<T>(all, stretch < batch ? batch : stretch, kernel)};
  }
  // A kernel may take the items of its chunk together (the columns of a
  // fold): the chunk is handed over whole.
  const size_t len = items / workers + (items % workers != 0);
  bool ok = fill_chunks(all, len, kernel);
  return {std::move(out), ok};
}

// The number of pieces a split reduction of n rows cuts its work into: 1 below
// 65,536 of work or with one worker, else min(4 * workers, n), at least 1.
inline uint64_t chunks(uint64_t n, uint64_t work) {
  if (work < kParallelWork) return 1;
  const uint64_t workers = worker_count();
  if (workers < 2) return 1;
  const uint64_t k = 4 * workers < n ? 4 * workers : n;
  return k == 0 ? 1 : k;
}

}  // namespace rarare::par
