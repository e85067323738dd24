// Buffer fills: chunked parallel fills whose output becomes element storage.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "array/buf.h"
#include "array/error.h"
#include "array/vec.h"
#include "par/fill.h"
#include "par/pool.h"

namespace rarare::par {

// n elements of T computed by kernel(first, chunk) -> bool, returned as a Buf
// with the AND of the answers (the Buf also when the flag is false). As many
// elements as the Inline form holds are computed into it without allocating;
// otherwise a zeroed vector is filled in one call, or from 65,536 elements and
// two workers in chunks of chunk_len(n, workers) on the pool, every chunk
// running whatever the others answer.
template <class T, class K>
std::pair<Buf<T>, bool> fill_buf(size_t n, K&& kernel) {
  if (n >= 1 && n <= Buf<T>::kInlineCap) {
    T few[Buf<T>::kInlineCap]{};
    bool ok = call_chunk<T>(kernel, 0, std::span<T>(few, n));
    return {Buf<T>::inline_of(std::span<const T>(few, n)), ok};
  }
  auto [out, ok] = fill<T>(n, kernel);
  return {Buf<T>::from_vec(std::move(out)), ok};
}

// n elements of T computed by kernel(first, chunk) -> Result<void>: the Buf,
// or the error of a failed chunk. In parallel, the first failure stops chunks
// that have not started yet; the error returned is the one of the
// lowest-indexed chunk among those that ran and failed.
template <class T, class K>
Result<Buf<T>> try_fill_buf(size_t n, K&& kernel) {
  if (n >= 1 && n <= Buf<T>::kInlineCap) {
    T few[Buf<T>::kInlineCap]{};
    Result<void> r = kernel(size_t{0}, std::span<T>(few, n));
    if (!r) return std::unexpected(std::move(r).error());
    return Buf<T>::inline_of(std::span<const T>(few, n));
  }
  Vec<T> out = make_vec<T>(n);
  std::span<T> all(out.data(), n);
  const uint64_t workers = worker_count();
  if (!parallel(n, workers)) {
    Result<void> r = kernel(size_t{0}, all);
    if (!r) return std::unexpected(std::move(r).error());
    return Buf<T>::from_vec(std::move(out));
  }
  const size_t len = chunk_len(n, workers);
  const size_t count = n / len + (n % len != 0);
  std::atomic<bool> stop{false};
  std::mutex m;
  std::optional<size_t> failed_at;  // under m
  std::optional<Error> error;       // under m
  for_pieces(count, [&](size_t i) {
    if (stop.load(std::memory_order_relaxed)) return;
    size_t first = i * len;
    size_t k = n - first < len ? n - first : len;
    Result<void> r = kernel(first, all.subspan(first, k));
    if (r) return;
    stop.store(true, std::memory_order_relaxed);
    std::lock_guard lk(m);
    if (!failed_at || i < *failed_at) {
      failed_at = i;
      error = std::move(r).error();
    }
  });
  if (error) return std::unexpected(std::move(*error));
  return Buf<T>::from_vec(std::move(out));
}

}  // namespace rarare::par
