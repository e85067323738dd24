// The readability probe: the mappings asked of the kernel one by one where
// it answers that query; else a long range looked up in the list of
// mappings, a short one by process_vm_readv of one byte a page, else through
// a pipe.
#include "data/readable.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>

namespace rarare::data {

namespace {

constexpr int kBatch = 1024;  // IOV_MAX

uintptr_t page_size() {
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return page;
}

enum class Probe { Yes, No, Refused };

// One byte of each of the pages of [lo, hi), at most kBatch of them, read
// from this process into a scratch buffer.
Probe vm_read(uintptr_t lo, uintptr_t hi) {
  const uintptr_t page = page_size();
  iovec remote[kBatch];
  char scratch[kBatch];
  int k = 0;
  for (uintptr_t at = lo; at < hi && k < kBatch; at = (at & ~(page - 1)) + page)
    remote[k++] = {reinterpret_cast<void*>(at), 1};
  iovec local{scratch, static_cast<size_t>(k)};
  const ssize_t got = process_vm_readv(getpid(), &local, 1, remote, static_cast<unsigned long>(k), 0);
  if (got == k) return Probe::Yes;
  if (got >= 0 || errno == EFAULT) return Probe::No;
  return Probe::Refused;
}

// The same through a pipe: write(2) reads the byte from the caller's memory
// and answers EFAULT where it cannot.
bool pipe_read(uintptr_t lo, uintptr_t hi) {
  int fd[2];
  if (pipe2(fd, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  const uintptr_t page = page_size();
  bool ok = true;
  char sink;
  for (uintptr_t at = lo; ok && at < hi; at = (at & ~(page - 1)) + page) {
    ssize_t w;
    do w = write(fd[1], reinterpret_cast<const void*>(at), 1);
    while (w < 0 && errno == EINTR);
    ok = w == 1 && read(fd[0], &sink, 1) == 1;
  }
  close(fd[0]);
  close(fd[1]);
  return ok;
}

// Whether the mappings /proc/self/maps lists (in address order) cover
// [lo, hi) with read permission; none when the list cannot be read. One read
// of the list costs less than probing the pages of a long range.
std::optional<bool> listed_readable(uintptr_t lo, uintptr_t hi) {
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[8192];
  size_t have = 0;
  bool end_of_list = false;
  uintptr_t at = lo;
  std::optional<bool> answer;
  while (!answer) {
    char* nl = static_cast<char*>(std::memchr(buf, '\n', have));
    if (!nl) {
      if (end_of_list || have == sizeof buf) {
        answer = false;  // the list ends short of hi (or a line is past reading)
        break;
      }
      const ssize_t got = read(fd, buf + have, sizeof buf - have);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      end_of_list = got == 0;
      have += static_cast<size_t>(got);
      continue;
    }
    // "start-end perms ..."
    uintptr_t start = 0, end = 0;
    const char* c = buf;
    auto r = std::from_chars(c, nl, start, 16);
    if (r.ec == std::errc{} && r.ptr < nl && *r.ptr == '-') r = std::from_chars(r.ptr + 1, nl, end, 16);
    if (r.ec != std::errc{} || nl - r.ptr < 2) break;
    const bool can_read = r.ptr[1] == 'r';
    if (end > at) {
      if (start > at || !can_read) answer = false;
      else if ((at = end) >= hi) answer = true;
    }
    const size_t used = static_cast<size_t>(nl + 1 - buf);
    std::memmove(buf, nl + 1, have - used);
    have -= used;
  }
  close(fd);
  return answer;
}

// The query of the mapping that covers an address, an ioctl of the list's
// file (Linux 6.11 on): its bounds and permissions, without the text of the
// whole list.
struct MapQuery {
  uint64_t size = sizeof(MapQuery);
  uint64_t query_flags = 0;
  uint64_t query_addr = 0;
  uint64_t vma_start = 0, vma_end = 0, vma_flags = 0, vma_page_size = 0, vma_offset = 0, inode = 0;
  uint32_t dev_major = 0, dev_minor = 0, vma_name_size = 0, build_id_size = 0;
  uint64_t vma_name_addr = 0, build_id_addr = 0;
};
static_assert(sizeof(MapQuery) == 104);
constexpr unsigned long kMapQuery = _IOWR('f', 17, MapQuery);
constexpr uint64_t kMapReadable = 1;

// The list's file, kept open for the queries. It names the mappings of the
// process that opened it: a forked child drops its copy (and the lock, which
// the forking thread held across the fork) and opens its own.
struct QueryFile {
  std::mutex m;
  int fd = -1;           // under m
  bool refused = false;  // the kernel has no such query (or no list), under m
};

QueryFile* g_query = nullptr;

QueryFile& query_file() {
  static QueryFile* f = [] {
    g_query = new QueryFile;  // never destroyed: probes may run during exit
    pthread_atfork([] { g_query->m.lock(); }, [] { g_query->m.unlock(); },
                   [] {
                     if (g_query->fd >= 0) close(g_query->fd);
                     g_query->fd = -1;
                     g_query->m.unlock();
                   });
    return g_query;
  }();
  return *f;
}

// Whether the mappings that cover [lo, hi) all have read permission, asked
// one mapping at a time; none where the kernel cannot answer.
std::optional<bool> queried_readable(uintptr_t lo, uintptr_t hi) {
  QueryFile& f = query_file();
  std::lock_guard lk(f.m);
  if (f.refused) return std::nullopt;
  if (f.fd < 0) {
    f.fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) {
      f.refused = true;
      return std::nullopt;
    }
  }
  for (uintptr_t at = lo; at < hi;) {
    MapQuery q;
    q.query_addr = at;
    if (ioctl(f.fd, kMapQuery, &q) != 0) {
      if (errno == ENOENT) return false;  // no mapping covers at
      if (errno == ENOTTY || errno == EINVAL || errno == EOPNOTSUPP) f.refused = true;
      return std::nullopt;
    }
    if (q.vma_start > at || q.vma_end <= at) return std::nullopt;  // not the answer asked for
    if (!(q.vma_flags & kMapReadable)) return false;
    at = static_cast<uintptr_t>(q.vma_end);
  }
  return true;
}

// Ranges of this many pages and more are looked up in the list of mappings.
constexpr uintptr_t kListedFrom = 256;

// The probe by process_vm_readv, else through a pipe.
bool probed_readable(uintptr_t lo, uintptr_t hi) {
  const uintptr_t page = page_size();
  static std::atomic<bool> refused{false};  // process_vm_readv blocked here (seccomp, a policy)
  uintptr_t at = lo;
  while (!refused.load(std::memory_order_relaxed)) {
    const uintptr_t first = at & ~(page - 1);
    const uintptr_t end = hi - first > kBatch * page ? first + kBatch * page : hi;
    const Probe r = vm_read(at, end);
    if (r == Probe::No) return false;
    if (r == Probe::Refused) {
      refused.store(true, std::memory_order_relaxed);
      break;
    }
    if (end == hi) return true;
    at = end;
  }
  return pipe_read(at, hi);
}

}  // namespace

bool readable(const void* p, uint64_t n) {
  if (n == 0) return true;
  const auto lo = reinterpret_cast<uintptr_t>(p);
  if (n > UINTPTR_MAX - lo) return false;
  const uintptr_t hi = lo + static_cast<uintptr_t>(n);
  if (const auto asked = queried_readable(lo, hi)) return *asked;
  if ((hi - lo) / page_size() >= kListedFrom)
    if (const auto listed = listed_readable(lo, hi)) return *listed;
  return probed_readable(lo, hi);
}

std::optional<bool> readable_by(ReadableRoute route, const void* p, uint64_t n) {
  const auto lo = reinterpret_cast<uintptr_t>(p);
  const uintptr_t hi = lo + static_cast<uintptr_t>(n);
  switch (route) {
    case ReadableRoute::Queried: return queried_readable(lo, hi);
    case ReadableRoute::Listed: return listed_readable(lo, hi);
    case ReadableRoute::Probed: return probed_readable(lo, hi);
  }
  return std::nullopt;
}

}  // namespace rarare::data
