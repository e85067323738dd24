// The element-count ceiling and its one error; the memory check, which holds
// a large request against the memory, control-group and address-space room
// left now.
#include "array/limits.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <string>
#include <string_view>

#include "array/block_cache.h"

namespace rarare::limits {

std::string to_decimal(u128 n) {
  if (n == 0) return "0";
  std::string digits;
  while (n != 0) {
    digits += static_cast<char>('0' + static_cast<int>(n % 10));
    n /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

namespace {

// A small file whole (its first 4 KiB), or empty when it cannot be read.
std::string_view read_small(const std::string& path, std::array<char, 4096>& buf) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  size_t n = 0;
  while (n < buf.size()) {
    const ssize_t got = ::read(fd, buf.data() + n, buf.size() - n);
    if (got <= 0) break;
    n += static_cast<size_t>(got);
  }
  ::close(fd);
  return {buf.data(), n};
}

// The number after `key` at the start of a line of `text` (or of the text),
// or none.
std::optional<u128> number_after(std::string_view text, std::string_view key) {
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    if (line.starts_with(key)) {
      line.remove_prefix(key.size());
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      uint64_t v = 0;
      if (std::from_chars(line.data(), line.data() + line.size(), v).ec == std::errc{}) return v;
      return std::nullopt;
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<u128> file_number(const std::string& path) {
  std::array<char, 4096> buf;
  return number_after(read_small(path, buf), "");
}

// What the system can still hand out before its out-of-memory killer acts:
// available memory and free swap, less a reserve (a sixteenth of the
// memory, 256 MiB to 2 GiB): the figure is an estimate, other processes
// grow too, and a request that takes the last of it wakes the killer.
std::optional<u128> system_headroom(u128 physical) {
  std::array<char, 4096> buf;
  const std::string_view info = read_small("/proc/meminfo", buf);
  const auto avail = number_after(info, "MemAvailable:");
  if (!avail) return std::nullopt;
  const u128 room = (*avail + number_after(info, "SwapFree:").value_or(0)) * 1024;
  const u128 reserve = std::clamp<u128>(physical / 16, u128{256} << 20, u128{2} << 30);
  return room > reserve ? room - reserve : 0;
}

// The files of this process's memory control group: its limit, its use and
// its statistics (whose file cache can be reclaimed), and the name of that
// statistic; found once.
struct Group {
  std::string limit, usage, stat, cache;
};

const Group& group() {
  static const Group g = [] {
    Group out;
    std::array<char, 4096> buf;
    const std::string_view lines = read_small("/proc/self/cgroup", buf);
    auto exists = [](const std::string& p) { return ::access(p.c_str(), R_OK) == 0; };
    for (size_t at = 0; at < lines.size();) {
      const size_t end = std::min(lines.find('\n', at), lines.size());
      const std::string_view line = lines.substr(at, end - at);
      at = end + 1;
      const size_t c1 = line.find(':'), c2 = c1 == line.npos ? line.npos : line.find(':', c1 + 1);
      if (c2 == line.npos) continue;
      const std::string_view ctrl = line.substr(c1 + 1, c2 - c1 - 1);
      const std::string path(line.substr(c2 + 1));
      if (ctrl.empty()) {  // the unified hierarchy
        for (const std::string dir : {"/sys/fs/cgroup" + path, std::string("/sys/fs/cgroup")})
          if (exists(dir + "/memory.max"))
            return Group{dir + "/memory.max", dir + "/memory.current", dir + "/memory.stat", "file"};
      } else if (("," + std::string(ctrl) + ",").find(",memory,") != std::string::npos) {
        for (const std::string dir : {"/sys/fs/cgroup/memory" + path, std::string("/sys/fs/cgroup/memory")})
          if (exists(dir + "/memory.limit_in_bytes"))
            out = Group{dir + "/memory.limit_in_bytes", dir + "/memory.usage_in_bytes", dir + "/memory.stat",
                        "total_cache"};
      }
    }
    return out;
  }();
  return g;
}

// Room left under the control group's limit, or none without a limit.
std::optional<u128> group_headroom(u128 physical) {
  const Group& g = group();
  if (g.limit.empty()) return std::nullopt;
  const auto limit = file_number(g.limit);  // "max" reads as none
  if (!limit || *limit >= physical) return std::nullopt;
  const u128 used = file_number(g.usage).value_or(0);
  std::array<char, 4096> buf;
  const u128 cache = number_after(read_small(g.stat, buf), g.cache + " ").value_or(0);
  const u128 held = used > cache ? used - cache : 0;
  return *limit > held ? *limit - held : 0;
}

// Address space left under the process's limit, or none without one.
std::optional<u128> address_headroom() {
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const long page = sysconf(_SC_PAGESIZE);
  const auto pages = file_number("/proc/self/statm");  // the first field: the whole size in pages
  const u128 used = pages && page > 0 ? *pages * static_cast<unsigned long>(page) : 0;
  return as.rlim_cur > used ? as.rlim_cur - used : 0;
}

// The least of the three rooms, or none when nothing is known. A large
// request may come once a cell, so the answer is kept for a few
// milliseconds unless `fresh`.
std::optional<u128> headroom(u128 physical, bool fresh) {
  constexpr uint64_t kNone = UINT64_MAX;
  constexpr int64_t kKeepNs = 20'000'000;
  static std::atomic<int64_t> read_at{0};  // 0 before the first read
  static std::atomic<uint64_t> kept{kNone};
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  const int64_t now = int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
  const int64_t at = read_at.load(std::memory_order_acquire);
  if (!fresh && at != 0 && now - at < kKeepNs) {
    const uint64_t r = kept.load(std::memory_order_relaxed);
    return r == kNone ? std::nullopt : std::optional<u128>(r);
  }
  std::optional<u128> room;
  for (auto r : {system_headroom(physical), group_headroom(physical), address_headroom()})
    if (r && (!room || *r < *room)) room = r;
  kept.store(room ? static_cast<uint64_t>(std::min<u128>(*room, kNone - 1)) : kNone, std::memory_order_relaxed);
  read_at.store(now, std::memory_order_release);
  return room;
}

}  // namespace

Result<void> check_memory(u128 count, size_t elem, std::optional<Span> span) {
  static const u128 physical = [] {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? u128(pages) * static_cast<unsigned long>(size) : ~u128(0);
  }();
  const u128 bytes = count * elem;
  if (bytes > physical) return fail(ErrorKind::Limit, "not enough memory for this operation", span);
  // A large request is held against what is left now; the freed blocks kept
  // for reuse are given back before it is refused.
  if (bytes > (u128{1} << 26)) {
    auto room = headroom(physical, false);
    if (room && bytes > *room) {
      big_block::release_kept();
      room = headroom(physical, true);
    }
    if (room && bytes > *room) return fail(ErrorKind::Limit, "not enough memory for this operation", span);
  }
  return {};
}

Error too_many(u128 n, std::optional<std::span<const size_t>> shape, Span span) {
  Error e(ErrorKind::Limit,
          "a result of " + to_decimal(n) + " elements is past the " + std::to_string(kCeiling) +
              "-element ceiling",
          span);
  if (shape) {
    std::string note = "the shape asked for is";
    for (size_t d : *shape) {
      note += ' ';
      note += std::to_string(d);
    }
    e.notes.push_back(std::move(note));
  }
  return e;
}

Result<size_t> count(u128 n, Span span) {
  if (n > kCeiling) return fail(too_many(n, std::nullopt, span));
  return static_cast<size_t>(n);
}

Result<size_t> elements(std::span<const size_t> dims, Span span) {
  if (std::find(dims.begin(), dims.end(), size_t{0}) != dims.end()) return size_t{0};
  // The running product stays at most 2^32 before each step, so each product
  // of it and a 64-bit dimension is exact in 128 bits.
  u128 product = 1;
  for (size_t d : dims) {
    product *= d;
    if (product > kCeiling) return fail(too_many(product, dims, span));
  }
  return static_cast<size_t>(product);
}

}  // namespace rarare::limits
