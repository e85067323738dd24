// Worker pool, serial-or-parallel rule, maps, fills, row fills and chunked folds.
#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "array/buf.h"
#include "par/fill.h"
#include "par/aside.h"
#include "par/fill_buf.h"
#include "par/interrupt.h"
#include "par/par.h"
#include "verb/reduce/fold_lanes.h"
#include "par/pool.h"
#include "par/stack.h"
#include "child_process.h"


namespace rarare {
namespace {

using testing::ChildRun;
using testing::child_value;
using testing::in_child;
using testing::kChildMarker;
using testing::run_child;

size_t task_count() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string s;
      std::getline(f, s);
      if (s.rfind("rarare-", 0) == 0) names.push_back(s);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---- worker count

TEST(ParThreads, ParseTable) {
  struct Case {
    const char* text;
    std::optional<uint64_t> want;
  };
  const Case cases[] = {
      {"4", 4}, {" 4 ", 4}, {"\t4\n", 4}, {"+4", 4}, {"0004", 4}, {"\u3000 4\u2003\u0085", 4},
      {"1", 1}, {"1024", 1024}, {"1025", 1024}, {"18446744073709551615", 1024},
      {"", std::nullopt}, {"   ", std::nullopt}, {"+", std::nullopt}, {"0", std::nullopt},
      {"-4", std::nullopt}, {"+-4", std::nullopt}, {"4.0", std::nullopt}, {"4 4", std::nullopt},
      {"four", std::nullopt}, {"18446744073709551616", std::nullopt}, {"4_0", std::nullopt},
      {"++4", std::nullopt}, {"\u00a04x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(par::parse_thread_count(c.text), c.want) << '"' << c.text << '"';
}

// Child: reports the configured count, the threads before and after serial
// work, and (for the counts it is asked to) the pool's thread names after the
// first parallel operation.
TEST(ParChild, Threads) {
  if (!in_child()) GTEST_SKIP() << "child only";
  size_t before = task_count();
  uint64_t t = par::configured_threads();
  auto [v, ok] = par::fill<int64_t>(1000, [](size_t, std::span<int64_t>) {});
  (void)par::worker_count();
  std::printf("\nthreads=%llu\nserial_tasks=%zu/%zu\nbuilt=%d\n", static_cast<unsigned long long>(t), before,
              task_count(), par::pool_built() ? 1 : 0);
  if (std::getenv("RARARE_TEST_BUILD_POOL")) {
    auto r = par::map_indexed(64, [](size_t i) { return static_cast<int64_t>(i); });
    std::string names;
    for (auto& n : thread_names()) names += n + ",";
    std::printf("\nnames=%s\nafter_tasks=%zu\nbuilt=%d\n", names.c_str(), task_count(), par::pool_built() ? 1 : 0);
  }
  std::fflush(stdout);
}

TEST(ParThreads, EnvironmentInFreshProcesses) {
  if (in_child()) GTEST_SKIP();
  const std::string avail = std::to_string(par::available_parallelism());
  struct Case {
    const char* text;  // null: unset
    std::string want;
  };
  const Case cases[] = {
      {"4", "4"}, {" 4\t", "4"}, {"\n4\n", "4"}, {"+4", "4"}, {"0004", "4"},
      {nullptr, avail}, {"", avail}, {"  ", avail}, {"+", avail}, {"0", avail}, {"-4", avail},
      {"+-4", avail}, {"4.0", avail}, {"4 4", avail}, {"many", avail},
      {"18446744073709551616", avail}, {"\xff" "4", avail}, {"5000", "1024"},
  };
  for (const Case& c : cases) {
    ChildRun r = run_child("ParChild.Threads", {{"RARARE_THREADS", c.text}});
    std::string label = c.text ? std::string("\"") + c.text + "\"" : "unset";
    ASSERT_EQ(r.status, 0) << label << "\n" << r.out;
    EXPECT_EQ(child_value(r.out, "threads"), c.want) << label;
    // Serial work and count queries start no thread and build no pool.
    EXPECT_EQ(child_value(r.out, "serial_tasks"), "1/1") << label;
    EXPECT_EQ(child_value(r.out, "built"), "0") << label;
  }
  for (const char* text : {"4", " +0004 "}) {
    ChildRun r = run_child("ParChild.Threads", {{"RARARE_THREADS", text}, {"RARARE_TEST_BUILD_POOL", "1"}});
    ASSERT_EQ(r.status, 0) << r.out;
    // The first parallel operation builds the pool: exactly four named workers.
    EXPECT_EQ(child_value(r.out, "names"), "rarare-0,rarare-1,rarare-2,rarare-3,");
    EXPECT_EQ(child_value(r.out, "after_tasks"), "5");
  }
}

// Child: the pool cannot be built while the address space is too small for
// the workers' stacks; the call fails with an exception, nothing aborts, and a
// later call builds the pool.
TEST(ParChild, PoolBuildFails) {
  if (!in_child()) GTEST_SKIP() << "child only";
  long pages = 0;
  {
    std::ifstream statm("/proc/self/statm");
    statm >> pages;
  }
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{40} << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  std::string message = "none";
  try {
    par::map_indexed(8, [](size_t i) { return i; });
  } catch (const par::PoolError& e) {
    message = e.what();
  }
  bool built_while_tight = par::pool_built();
  ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
  auto r = par::map_indexed(8, [](size_t i) { return i; });
  std::printf("\nfailure=%s\nbuilt_while_tight=%d\nbuilt=%d\nworkers=%zu\nsum=%zu\n", message.c_str(),
              built_while_tight ? 1 : 0, par::pool_built() ? 1 : 0, thread_names().size(),
              std::accumulate(r.begin(), r.end(), size_t{0}));
  std::fflush(stdout);
}

TEST(ParThreads, PoolBuildFailureIsReported) {
  if (in_child()) GTEST_SKIP();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve the address space this test limits";
#endif
  ChildRun r = run_child("ParChild.PoolBuildFails", {{"RARARE_THREADS", "3"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(child_value(r.out, "failure").rfind("building the rarare thread pool: ", 0), 0u) << r.out;
  EXPECT_EQ(child_value(r.out, "built_while_tight"), "0");
  EXPECT_EQ(child_value(r.out, "built"), "1");
  EXPECT_EQ(child_value(r.out, "workers"), "3");
  EXPECT_EQ(child_value(r.out, "sum"), "28");
}

// ---- the main thread's stack check under an address-space cap

rlim_t address_space_in_use() {
  long pages = 0;
  std::ifstream statm("/proc/self/statm");
  statm >> pages;
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Child: a check within the stack already mapped needs no room under the
// cap; one that would grow the stack past the room left answers short.
TEST(ParChild, MainStackRoom) {
  if (!in_child()) GTEST_SKIP() << "child only";
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  rlimit cap = old;
  cap.rlim_cur = address_space_in_use() + (rlim_t{64} << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &cap), 0);
  const bool roomy = par::stack_short(512 << 10);
  cap.rlim_cur = address_space_in_use() + (rlim_t{256} << 10);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &cap), 0);
  const bool mapped = par::stack_short(512 << 10);
  const bool growing = par::stack_short(size_t{4} << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
  std::printf("\nroomy=%d\nmapped=%d\ngrowing=%d\n", roomy, mapped, growing);
  std::fflush(stdout);
}

// A fresh stack is measured from its own floor, gives back what its function
// threw, and a thread holds at most a few at once.
TEST(ParStack, FreshStacks) {
  bool roomy = false;
  auto measure = [&] { roomy = !par::stack_short(size_t{16} << 20); };
  ASSERT_TRUE(par::on_fresh_stack(measure));
  EXPECT_TRUE(roomy);
  auto thrower = [] { throw std::runtime_error("from the fresh stack"); };
  EXPECT_THROW(par::on_fresh_stack(thrower), std::runtime_error);
  int held = 0;
  std::function<void()> deeper = [&] {
    ++held;
    par::on_fresh_stack(deeper);
  };
  ASSERT_TRUE(par::on_fresh_stack(deeper));
  EXPECT_EQ(held, 8);
  ASSERT_TRUE(par::on_fresh_stack(measure));  // every one was given back
}

TEST(ParStack, MainStackRoomUnderTheCap) {
  if (in_child()) GTEST_SKIP();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve the address space this test limits";
#endif
  ChildRun r = run_child("ParChild.MainStackRoom", {});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(child_value(r.out, "roomy"), "0") << r.out;
  EXPECT_EQ(child_value(r.out, "mapped"), "0") << r.out;
  EXPECT_EQ(child_value(r.out, "growing"), "1") << r.out;
}

// ---- the chunk rule

TEST(ParRule, SerialOrParallel) {
  EXPECT_FALSE(par::parallel(65535, 64));
  EXPECT_TRUE(par::parallel(65536, 2));
  EXPECT_FALSE(par::parallel(65536, 1));
  EXPECT_FALSE(par::parallel(UINT64_MAX, 1));
  EXPECT_TRUE(par::parallel(UINT64_MAX, UINT64_MAX));
}

TEST(ParRule, ChunkLength) {
  struct Case {
    uint64_t n, workers, len, count;
  };
  const Case cases[] = {
      {65536, 2, 8192, 8},      {65536, 4, 4096, 16},     {65536, 8, 4096, 16},    {65536, 16, 4096, 16},
      {65536, 64, 4096, 16},    {65546, 8, 4096, 17},     {100000, 8, 4096, 25},   {1000000, 8, 31250, 32},
      {1000001, 8, 31251, 32},  {0, 1, 4096, 0},          {10, 1, 4096, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(par::chunk_len(c.n, c.workers), c.len) << c.n << " on " << c.workers;
    EXPECT_EQ(c.n / c.len + (c.n % c.len != 0), c.count);
  }
}

// ---- parallel work: these run in this process and again in children with
// one and with four workers (ParWork.AtThreadCounts)

struct Calls {
  std::mutex m;
  std::vector<std::pair<size_t, size_t>> chunks;  // (first, length)
  bool off_pool = false;                          // some call ran outside the pool
  void add(size_t first, size_t len) {
    std::lock_guard lk(m);
    chunks.emplace_back(first, len);
    off_pool |= !par::on_worker();
  }
  std::vector<std::pair<size_t, size_t>> sorted() {
    std::sort(chunks.begin(), chunks.end());
    return chunks;
  }
};

std::vector<std::pair<size_t, size_t>> expected_chunks(size_t n, size_t len) {
  std::vector<std::pair<size_t, size_t>> v;
  for (size_t f = 0; f < n; f += len) v.emplace_back(f, std::min(len, n - f));
  return v;
}

TEST(ParWork, FillChunksAndOrder) {
  const uint64_t t = par::worker_count();
  for (size_t n : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{100000}, size_t{1000001}}) {
    Calls calls;
    auto [out, ok] = par::fill<int64_t>(n, [&](size_t first, std::span<int64_t> chunk) {
      calls.add(first, chunk.size());
      for (size_t j = 0; j < chunk.size(); ++j) chunk[j] = static_cast<int64_t>(first + j);
      return true;
    });
    EXPECT_TRUE(ok);
    ASSERT_EQ(out.size(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], static_cast<int64_t>(i));
    if (par::parallel(n, t)) {
      EXPECT_EQ(calls.sorted(), expected_chunks(n, par::chunk_len(n, t))) << n;
      EXPECT_FALSE(calls.off_pool) << "the caller runs no chunk";
    } else {
      // Serial work goes in stretches of kPollEvery, polling Ctrl-C between them.
      auto want = n <= par::kPollEvery ? std::vector<std::pair<size_t, size_t>>{{0, n}}
                                       : expected_chunks(n, par::kPollEvery);
      EXPECT_EQ(calls.sorted(), want) << n;
      EXPECT_TRUE(calls.off_pool) << "serial work stays on the caller";
    }
  }
}

TEST(ParWork, FillFlagIsAndWithoutEarlyStop) {
  const size_t n = 300000;
  std::atomic<size_t> written{0};
  // The last chunk fails: every chunk is still written, serially or not.
  auto [out, ok] = par::fill<double>(n, [&](size_t first, std::span<double> chunk) {
    for (double& x : chunk) x = 1.0;
    written += chunk.size();
    return first + chunk.size() != n;
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(written.load(), n);
  EXPECT_EQ(std::count(out.begin(), out.end(), 1.0), static_cast<long>(n));
  // A failing first chunk stops no other chunk in parallel; the serial loop stops there.
  written = 0;
  auto [out2, ok2] = par::fill<double>(n, [&](size_t first, std::span<double> chunk) {
    written += chunk.size();
    return first != 0;
  });
  EXPECT_FALSE(ok2);
  EXPECT_EQ(written.load(), par::parallel(n, par::worker_count()) ? n : par::kPollEvery);
  // A kernel that writes nothing leaves zeros.
  auto [z, zok] = par::fill<Complex>(n, [](size_t, std::span<Complex>) {});
  EXPECT_TRUE(zok);
  EXPECT_TRUE(std::all_of(z.begin(), z.end(), [](Complex c) { return c.re == 0 && c.im == 0; }));
}

TEST(ParWork, FillWideAndChunkCount) {
  const uint64_t t = par::worker_count();
  for (size_t items : {size_t{0}, size_t{t - 1}, size_t{t}, size_t{t + 1}, size_t{1000}}) {
    for (uint64_t work : {uint64_t{65535}, uint64_t{65536}}) {
      Calls calls;
      auto [out, ok] = par::fill_wide<int64_t>(items, work, [&](size_t first, std::span<int64_t> c) {
        calls.add(first, c.size());
        return true;
      });
      EXPECT_TRUE(ok);
      EXPECT_EQ(out.size(), items);
      bool par = par::parallel(work, t) && items >= t;
      size_t len = par ? (items + t - 1) / t : items;
      auto want = par ? expected_chunks(items, len) : std::vector<std::pair<size_t, size_t>>{{0, items}};
      EXPECT_EQ(calls.sorted(), want) << items << " items, work " << work;
    }
  }
  EXPECT_EQ(par::chunks(1000, 65535), 1u);
  EXPECT_EQ(par::chunks(0, 1 << 20), 1u);
  EXPECT_EQ(par::chunks(3, 1 << 20), t < 2 ? 1u : 3u);
  EXPECT_EQ(par::chunks(1000, 1 << 20), t < 2 ? 1u : std::min<uint64_t>(4 * t, 1000));
}

struct NoDefault {
  explicit NoDefault(int64_t v) : v(v) {}
  int64_t v;
};

TEST(ParWork, MapsKeepSourceOrder) {
  for (size_t n : {size_t{0}, size_t{65535}, size_t{65536}, size_t{200000}}) {
    std::vector<int64_t> src(n);
    std::iota(src.begin(), src.end(), 0);
    auto sq = par::map(src, [](int64_t x) { return static_cast<double>(x) * 2; });
    ASSERT_EQ(sq.size(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(sq[i], 2.0 * static_cast<double>(i));
    auto boxed = par::map(src, [](int64_t x) { return NoDefault(x + 1); });
    ASSERT_EQ(boxed.size(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(boxed[i].v, static_cast<int64_t>(i) + 1);
  }
  auto idx = par::map_indexed(1000, [](size_t i) { return std::to_string(i); });
  ASSERT_EQ(idx.size(), 1000u);
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(idx[i], std::to_string(i));
  EXPECT_TRUE(par::map_indexed(0, [](size_t i) { return i; }).empty());
  EXPECT_TRUE(par::pool_built()) << "map_indexed always enters the pool";
}

TEST(ParWork, TryMapAndAny) {
  const size_t n = 100000;
  std::vector<int64_t> src(n, 7);
  auto neg = [](int64_t x) -> std::optional<int64_t> {
    if (x == INT64_MIN) return std::nullopt;
    return -x;
  };
  auto all = par::try_map(src, neg);
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(std::all_of(all->begin(), all->end(), [](int64_t x) { return x == -7; }));
  src[0] = INT64_MIN;
  EXPECT_FALSE(par::try_map(src, neg).has_value());
  src[0] = 7;
  src[n - 1] = INT64_MIN;
  EXPECT_FALSE(par::try_map(src, neg).has_value());
  auto empty = par::try_map(std::vector<int64_t>{}, neg);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  for (size_t m : {size_t{0}, size_t{10}, size_t{65536}, size_t{200000}}) {
    std::vector<double> xs(m, 1.0);
    if (m) xs[0] = -1.0;
    std::atomic<size_t> tested{0};
    bool found = par::any(xs, [&](double x) {
      ++tested;
      return x < 0;
    });
    EXPECT_EQ(found, m > 0);
    EXPECT_EQ(tested.load(), m) << "every element is tested";
  }
}

TEST(ParWork, TryMapStreamedKeepsOrderAndRefusals) {
  // A short loop runs its pieces in turn and stops at the first refusal; a
  // long one may run them on the pool; both answer the same.
  for (uint64_t elements : {uint64_t{10}, uint64_t{1} << 22}) {
    for (size_t bad : {size_t{3}, size_t{15}, size_t{99}}) {
      std::atomic<size_t> calls{0};
      auto g = [&](size_t k) -> std::optional<std::string> {
        ++calls;
        if (k == bad) return std::nullopt;
        return std::to_string(k * k);
      };
      auto r = par::try_map_streamed(16, elements, g);
      if (bad < 16) {
        EXPECT_FALSE(r.has_value()) << elements << " " << bad;
        if (elements == 10) EXPECT_EQ(calls.load(), bad + 1);
      } else {
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->size(), 16u);
        for (size_t k = 0; k < 16; ++k) EXPECT_EQ((*r)[k], std::to_string(k * k));
      }
    }
  }
}

TEST(ParWork, RowFills) {
  const uint64_t t = par::worker_count();
  int calls = 0;
  auto [e1, ok1] = par::try_fill_rows<double>(0, 5, 1 << 20, [&](size_t, std::span<double>) { ++calls; return true; });
  auto [e2, ok2] = par::try_fill_rows<double>(5, 0, 1 << 20, [&](size_t, std::span<double>) { ++calls; return true; });
  EXPECT_TRUE(ok1 && ok2 && e1.empty() && e2.empty());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(par::fill_rows<int64_t>(0, 3, 1 << 20, [&](size_t, std::span<int64_t>) { ++calls; }).empty());
  EXPECT_EQ(calls, 0);
  par::fill_rows<int64_t>(3, 0, 1 << 20, [&](size_t, std::span<int64_t> b) { calls += b.empty(); });
  EXPECT_EQ(calls, 1);

  for (uint64_t rows : {uint64_t{t - 1}, uint64_t{t}, uint64_t{t + 1}, uint64_t{1000}}) {
    if (rows == 0) continue;
    const uint64_t len = 3;
    for (uint64_t work : {uint64_t{65535}, uint64_t{65536}}) {
      Calls c;
      auto [out, ok] = par::try_fill_rows<int64_t>(rows, len, work, [&](size_t r0, std::span<int64_t> block) {
        c.add(r0, block.size() / len);
        for (size_t j = 0; j < block.size(); ++j) block[j] = static_cast<int64_t>(r0 * len + j);
        return r0 != 0;  // the first block fails; the others still run
      });
      EXPECT_FALSE(ok);
      for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<int64_t>(i));
      bool par = par::parallel(work, t) && rows >= t;
      uint64_t b = par ? (rows + t - 1) / t : rows;
      EXPECT_EQ(c.sorted(), expected_chunks(rows, b)) << rows << " rows, work " << work;

      Calls c2;
      auto plain = par::fill_rows<double>(rows, len, work, [&](size_t r0, std::span<double> block) {
        c2.add(r0, block.size() / len);
        for (double& x : block) x += 1.0;  // relies on the zero start
      });
      EXPECT_EQ(c2.sorted(), expected_chunks(rows, b));
      EXPECT_EQ(std::count(plain.begin(), plain.end(), 1.0), static_cast<long>(rows * len));
    }
  }
}

// The element fill hands each chunk over in stretches of `poll`, never
// across a chunk's end, and a pending Ctrl-C ends every chunk at its next
// stretch.
TEST(ParWork, ElementFillsPollWithinChunks) {
  const size_t poll = 1000, len = 2 * poll + 1, n = 3 * len + 5;
  std::vector<std::pair<size_t, size_t>> want;
  for (size_t c = 0; c < n; c += len)
    for (size_t f = c; f < std::min(n, c + len); f += poll) want.emplace_back(f, std::min({poll, n - f, c + len - f}));
  Calls calls;
  std::vector<int64_t> out(n, -1);
  auto kernel = [&](size_t first, std::span<int64_t> part) {
    calls.add(first, part.size());
    for (size_t j = 0; j < part.size(); ++j) part[j] = static_cast<int64_t>(first + j);
    return true;
  };
  EXPECT_TRUE(par::fill_elements(std::span<int64_t>(out), len, poll, kernel));
  EXPECT_EQ(calls.sorted(), want);
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], static_cast<int64_t>(i));

  par::InterruptScope scope;
  std::atomic<size_t> made{0};
  auto raising = [&](size_t, std::span<int64_t>) {
    made.fetch_add(1);
    par::raise_interrupt();
    return true;
  };
  EXPECT_THROW(par::fill_elements(std::span<int64_t>(out), len, poll, raising), par::Interrupted);
  EXPECT_LE(made.load(), 4u) << "one stretch a chunk at most";
}

// Row fills cut each worker's block into blocks of whole rows of about
// kPollEvery of work: every call starts at a row and holds whole rows.
TEST(ParWork, RowFillsPollAtWholeRows) {
  const uint64_t rows = 5000, len = 3, work = rows * 1000;  // 261 rows a poll
  for (bool plain : {false, true}) {
    Calls c;
    auto kernel = [&](size_t r0, std::span<int64_t> block) {
      EXPECT_EQ(block.size() % len, 0u);
      c.add(r0, block.size() / len);
      for (size_t j = 0; j < block.size(); ++j) block[j] = static_cast<int64_t>(r0 * len + j);
      return true;
    };
    Vec<int64_t> out;
    if (plain) {
      out = par::fill_rows<int64_t>(rows, len, work, kernel);
    } else {
      auto [v, ok] = par::try_fill_rows<int64_t>(rows, len, work, kernel);
      EXPECT_TRUE(ok);
      out = std::move(v);
    }
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<int64_t>(i));
    size_t next = 0;
    for (auto [r0, k] : c.sorted()) {
      EXPECT_EQ(r0, next);
      EXPECT_LE(k, par::kPollEvery / (work / rows + 1));
      next = r0 + k;
    }
    EXPECT_EQ(next, rows);
  }
}

// Work run aside: its answer and its exceptions reach the caller; a Ctrl-C
// ends the wait at once while the job, abandoned, runs on to its next look.
TEST(ParWork, WorkAsideAnswersAndIsLeftAtACtrlC) {
  struct Sum : par::AsideJob {
    std::vector<int> in;
    long out = 0;
    void run() override {
      for (int v : in) out += v;
    }
  };
  auto sum = std::make_shared<Sum>();
  sum->in = {1, 2, 3, 4};
  par::run_aside(sum);
  EXPECT_EQ(sum->out, 10);

  struct Throws : par::AsideJob {
    void run() override { throw std::length_error("too long"); }
  };
  EXPECT_THROW(par::run_aside(std::make_shared<Throws>()), std::length_error);

  struct Waits : par::AsideJob {
    std::atomic<bool> started{false}, stopped{false};
    void run() override {
      started = true;
      try {
        // Only the caller's leaving ends it: a job that met the Ctrl-C first
        // would end before the caller abandons it.
        for (;;) {
          if (abandoned.load()) throw par::Interrupted();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      } catch (const par::Interrupted&) {
        stopped = true;
        throw;
      }
    }
  };
  auto waits = std::make_shared<Waits>();
  {
    par::InterruptScope scope;
    std::thread ctrl_c([&] {
      while (!waits->started) std::this_thread::yield();
      par::raise_interrupt();
    });
    EXPECT_THROW(par::run_aside(waits), par::Interrupted);
    ctrl_c.join();
  }
  for (int i = 0; i < 5000 && !waits->stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(waits->abandoned.load());
  EXPECT_TRUE(waits->stopped.load());
}

TEST(ParWork, BufferFills) {
  const uint64_t t = par::worker_count();
  auto [one, ok1] = par::fill_buf<int64_t>(1, [](size_t f, std::span<int64_t> c) {
    c[0] = 42 + static_cast<int64_t>(f + c.size());
    return false;
  });
  EXPECT_FALSE(ok1);
  EXPECT_EQ(one.form(), BufForm::Inline);
  EXPECT_EQ(one[0], 43);
  int empty_calls = 0;
  auto [none, ok0] = par::fill_buf<int64_t>(0, [&](size_t, std::span<int64_t> c) { empty_calls += c.empty(); return true; });
  EXPECT_TRUE(ok0);
  EXPECT_EQ(none.form(), BufForm::Empty);
  EXPECT_EQ(empty_calls, 1);

  const size_t n = 200000;
  auto [big, okb] = par::fill_buf<double>(n, [](size_t f, std::span<double> c) {
    for (size_t j = 0; j < c.size(); ++j) c[j] = static_cast<double>(f + j);
    return f != 0;
  });
  EXPECT_FALSE(okb);
  ASSERT_EQ(big.len(), n);
  auto s = big.as_slice();
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(s[i], static_cast<double>(i));

  auto err = par::try_fill_buf<double>(1, [](size_t, std::span<double>) -> Result<void> {
    return fail(ErrorKind::Domain, "no value");
  });
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().msg, "no value");
  auto ok = par::try_fill_buf<Complex>(n, [](size_t f, std::span<Complex> c) -> Result<void> {
    for (size_t j = 0; j < c.size(); ++j) c[j] = Complex{static_cast<double>(f + j), 1.0};
    return {};
  });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->len(), n);
  EXPECT_EQ(ok->as_slice()[n - 1].re, static_cast<double>(n - 1));

  // Chunks 3 and 7 fail; when both ran, chunk 3's error is the one returned.
  const size_t len = par::chunk_len(n, t);
  std::atomic<int> ran_failing{0};
  auto two = par::try_fill_buf<int64_t>(n, [&](size_t f, std::span<int64_t>) -> Result<void> {
    size_t i = f / len;
    if (par::parallel(n, t) ? (i == 3 || i == 7) : true) {
      ++ran_failing;
      return fail(ErrorKind::Nan, "chunk " + std::to_string(i));
    }
    return {};
  });
  ASSERT_FALSE(two.has_value());
  if (!par::parallel(n, t)) {
    EXPECT_EQ(two.error().msg, "chunk 0");
  } else if (ran_failing == 2) {
    EXPECT_EQ(two.error().msg, "chunk 3");
  }
}

TEST(ParWork, FoldsAgreeAtAnyThreadCount) {
  const size_t n = 1000003;
  std::mt19937_64 gen(7);
  std::vector<int64_t> xs(n);
  for (auto& x : xs) x = static_cast<int64_t>(gen() % 2000001) - 1000000;
  int64_t sum = std::accumulate(xs.begin(), xs.end(), int64_t{0});
  EXPECT_EQ(verb::fold_i64(xs, verb::FoldOp::Add), sum);
  EXPECT_EQ(verb::fold_i64(xs, verb::FoldOp::Min), *std::min_element(xs.begin(), xs.end()));
  EXPECT_EQ(verb::fold_i64(xs, verb::FoldOp::Max), *std::max_element(xs.begin(), xs.end()));
  std::vector<uint8_t> bits(n);
  for (size_t i = 0; i < n; ++i) bits[i] = static_cast<uint8_t>(xs[i] & 1);
  EXPECT_EQ(verb::fold_bool(bits, verb::FoldOp::Add), std::count(bits.begin(), bits.end(), 1));
  EXPECT_EQ(verb::fold_bool(bits, verb::FoldOp::Mul), 0);

  // The first and the last chunk are each fine; their combination overflows.
  std::vector<int64_t> edge(200000, 0);
  edge.front() = INT64_MAX;
  edge.back() = 1;
  EXPECT_FALSE(verb::fold_i64(edge, verb::FoldOp::Add).has_value());
  edge.back() = -1;
  EXPECT_EQ(verb::fold_i64(edge, verb::FoldOp::Add), INT64_MAX - 1);

  std::vector<double> fs(n);
  for (auto& f : fs) f = static_cast<double>(static_cast<int64_t>(gen() % 1000)) - 500.0;
  fs[12345] = std::nan("");
  EXPECT_EQ(verb::fold_f64(fs, verb::FoldOp::Min), -500.0);
  EXPECT_EQ(verb::fold_f64(fs, verb::FoldOp::Max), 499.0);
  EXPECT_FALSE(verb::fold_f64(fs, verb::FoldOp::Add).has_value());
  fs[12345] = 0.0;
  // Integers well inside 2^53 sum exactly in any grouping.
  double fsum = std::accumulate(fs.begin(), fs.end(), 0.0);
  EXPECT_EQ(verb::fold_f64(fs, verb::FoldOp::Add), fsum);
}

TEST(ParWork, NestedOperationsOnWorkers) {
  const uint64_t t = par::configured_threads();
  auto outer = par::map_indexed(12, [&](size_t i) {
    EXPECT_TRUE(par::on_worker());
    EXPECT_EQ(par::worker_count(), t);
    auto [v, ok] = par::fill<int64_t>(100000, [&](size_t f, std::span<int64_t> c) {
      auto inner = par::map_indexed(3, [&](size_t k) { return static_cast<int64_t>(k); });
      for (size_t j = 0; j < c.size(); ++j) c[j] = static_cast<int64_t>(i + f + j) + inner[2];
      return true;
    });
    bool good = ok;
    for (size_t j = 0; j < v.size(); ++j) good &= v[j] == static_cast<int64_t>(i + j + 2);
    return good ? int64_t{1} : int64_t{0};
  });
  EXPECT_EQ(std::accumulate(outer.begin(), outer.end(), int64_t{0}), 12);
}

// Deep recursion on a worker: the workers' stacks are large.
size_t deep(size_t depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == 0) return frame[0];
  return deep(depth - 1) + frame[0] * 0 + 1;
}

TEST(ParWork, WorkersHaveLargeStacks) {
  auto r = par::map_indexed(1, [](size_t) { return deep(10000); });  // about 40 MiB
  EXPECT_EQ(r[0], 10000u);
}

TEST(ParWork, ExceptionsReachTheCaller) {
  EXPECT_THROW(par::map_indexed(100, [](size_t i) {
                 if (i == 5) throw std::runtime_error("item 5");
                 return i;
               }),
               std::runtime_error);
  // From a nested fill inside a job.
  try {
    par::map_indexed(4, [](size_t) {
      auto [v, ok] = par::fill<int64_t>(200000, [](size_t f, std::span<int64_t>) {
        if (f != 0) throw std::length_error("inner");
        return true;
      });
      return v.size();
    });
    if (par::worker_count() >= 2) ADD_FAILURE() << "no exception";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "inner");
  }
  // The pool still works afterwards.
  auto r = par::map_indexed(50, [](size_t i) { return i + 1; });
  EXPECT_EQ(std::accumulate(r.begin(), r.end(), size_t{0}), 1275u);
}

// A pending Ctrl-C: the pool skips the pieces not started and the serial
// chunk loops stop between chunks, all with Interrupted; the flag lives until
// the outermost scope ends.
TEST(ParWork, PendingInterruptStopsTheLoops) {
  {
    par::InterruptScope scope;
    EXPECT_FALSE(par::interrupt_pending());
    par::raise_interrupt();
    std::atomic<size_t> ran{0};
    EXPECT_THROW(par::map_indexed(64, [&](size_t i) { return ran.fetch_add(1) + i; }), par::Interrupted);
    EXPECT_EQ(ran.load(), 0u);
    size_t calls = 0;
    std::vector<int> out(3 * par::kPollEvery);
    auto kernel = [&](size_t, std::span<int>) {
      ++calls;
      return true;
    };
    EXPECT_THROW(par::serial_chunks<int>(std::span<int>(out), par::kPollEvery, kernel), par::Interrupted);
    EXPECT_EQ(calls, 0u);
    EXPECT_TRUE(par::serial_chunks<int>(std::span<int>(out).first(10), par::kPollEvery, kernel));  // one call, no poll
  }
  par::InterruptScope again;
  EXPECT_FALSE(par::interrupt_pending());
  auto r = par::map_indexed(50, [](size_t i) { return i + 1; });
  EXPECT_EQ(std::accumulate(r.begin(), r.end(), size_t{0}), 1275u);
}

// Every start and end of a scope is one edge; the flag is cleared by the
// first start and the last end only; edge counts compare across a wrap.
TEST(ParWork, ScopesCountEdgesAndTheScopesAlive) {
  const uint64_t e0 = par::run_edges();
  {
    par::InterruptScope outer(false);
    EXPECT_EQ(par::edges_since(e0, par::run_edges()), 1u);
    par::raise_interrupt();
    {
      par::InterruptScope inner(false);
      EXPECT_TRUE(par::interrupt_pending());
    }
    EXPECT_TRUE(par::interrupt_pending());
    EXPECT_EQ(par::edges_since(e0, par::run_edges()), 3u);
  }
  EXPECT_FALSE(par::interrupt_pending());
  EXPECT_EQ(par::edges_since(e0, par::run_edges()), 4u);
  EXPECT_EQ(par::edges_since(par::kRunEdges - 1, 0), 1u);
}

// SIGINT during a scope sets the flag and still reaches the handler that was
// installed. Ours stays in front after the scope, and a Ctrl-C then reaches
// the host's handler alone; a host that replaces ours gets it back in front
// of its new handler at the next scope; an ignored SIGINT stays ignored.
volatile sig_atomic_t g_host_saw = 0;
volatile sig_atomic_t g_other_saw = 0;

TEST(ParWork, SigintReachesTheFlagAndTheHostHandler) {
  g_host_saw = 0;
  void (*host)(int) = [](int) { g_host_saw = 1; };
  auto old = std::signal(SIGINT, host);
  {
    par::InterruptScope scope;
    std::raise(SIGINT);
    EXPECT_TRUE(par::interrupt_pending());
    EXPECT_EQ(g_host_saw, 1);
  }
  EXPECT_FALSE(par::interrupt_pending());
  struct sigaction cur;
  ASSERT_EQ(sigaction(SIGINT, nullptr, &cur), 0);
  EXPECT_TRUE((cur.sa_flags & SA_SIGINFO) && cur.sa_handler != host);  // ours, still in place
  g_host_saw = 0;
  std::raise(SIGINT);
  EXPECT_EQ(g_host_saw, 1);
  EXPECT_FALSE(par::interrupt_pending());

  // The host puts in another handler: the next scope goes in front of it.
  g_other_saw = 0;
  g_host_saw = 0;
  std::signal(SIGINT, [](int) { g_other_saw = 1; });
  {
    par::InterruptScope scope;
    std::raise(SIGINT);
    EXPECT_TRUE(par::interrupt_pending());
    EXPECT_EQ(g_other_saw, 1);
    EXPECT_EQ(g_host_saw, 0);
  }
  // A scope that skips the check leaves the host's choice alone.
  std::signal(SIGINT, host);
  {
    par::InterruptScope scope(false);
    g_host_saw = 0;
    std::raise(SIGINT);
    EXPECT_EQ(g_host_saw, 1);
    EXPECT_FALSE(par::interrupt_pending());
  }

  // Ignored: nothing is put in front, and the signal stays ignored.
  std::signal(SIGINT, SIG_IGN);
  {
    par::InterruptScope scope;
    std::raise(SIGINT);
    EXPECT_FALSE(par::interrupt_pending());
    ASSERT_EQ(sigaction(SIGINT, nullptr, &cur), 0);
    EXPECT_TRUE(!(cur.sa_flags & SA_SIGINFO) && cur.sa_handler == SIG_IGN);
  }
  std::signal(SIGINT, old);
}

// Many short loops in quick succession, nested and from two outside threads
// at once, some of them failing: every loop ends with its own answer.
TEST(ParWork, ManyShortLoops) {
  auto batch = [](size_t seed) {
    size_t good = 0;
    for (size_t round = 0; round < 300; ++round) {
      try {
        auto r = par::map_indexed(9, [&](size_t i) {
          if ((round + seed) % 37 == 0 && i == 4) throw std::runtime_error("round");
          auto inner = par::map_indexed(5, [&](size_t k) { return k + i; });
          return std::accumulate(inner.begin(), inner.end(), size_t{0});
        });
        good += std::accumulate(r.begin(), r.end(), size_t{0}) == 9 * 10 + 5 * 36;
      } catch (const std::runtime_error&) {
        good += (round + seed) % 37 == 0;
      }
    }
    return good;
  };
  size_t other = 0;
  std::thread t([&] { other = batch(1); });
  const size_t mine = batch(0);
  t.join();
  EXPECT_EQ(mine, 300u);
  EXPECT_EQ(other, 300u);
}

TEST(ParWork, AtThreadCounts) {
  if (in_child()) GTEST_SKIP();
  for (const char* t : {"1", "4"}) {
    ChildRun r = run_child("ParWork.*", {{"RARARE_THREADS", t}});
    EXPECT_EQ(r.status, 0) << "with " << t << " workers:\n" << r.out;
  }
}

}  // namespace
}  // namespace rarare
