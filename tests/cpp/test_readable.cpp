// The readability probe: every route gives the same answer over mappings
// with holes, PROT_NONE pages and neighbours of other permissions.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "data/readable.h"

namespace rarare::data {
namespace {

constexpr ReadableRoute kRoutes[] = {ReadableRoute::Queried, ReadableRoute::Listed, ReadableRoute::Probed};

// The answer of readable() and of every route that answers here.
void expect_readable(const void* p, uint64_t n, bool want, const std::string& what) {
  EXPECT_EQ(readable(p, n), want) << what;
  for (ReadableRoute r : kRoutes) {
    const auto got = readable_by(r, p, n);
    if (got) EXPECT_EQ(*got, want) << what << " by route " << static_cast<int>(r);
  }
}

TEST(Readable, RoutesAgreeOverHolesAndProtections) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t pages = 600;  // long enough for the list's route
  auto* base = static_cast<char*>(mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  // [0, 300) read-write, [300, 400) read-only, [400, 401) no access, [401, 500) read-write,
  // [500, 501) unmapped, [501, 600) read-write
  ASSERT_EQ(mprotect(base + 300 * page, 100 * page, PROT_READ), 0);
  ASSERT_EQ(mprotect(base + 400 * page, page, PROT_NONE), 0);
  ASSERT_EQ(munmap(base + 500 * page, page), 0);
  struct Case {
    size_t from, to;  // bytes
    bool want;
  } cases[] = {
      {0, 300 * page, true},
      {1, 400 * page, true},                   // across the change of permission
      {0, 400 * page + 1, false},              // the first byte of the PROT_NONE page
      {400 * page - 1, 400 * page, true},
      {400 * page + page - 1, 401 * page + 1, false},
      {401 * page, 500 * page, true},
      {401 * page, 500 * page + 1, false},     // into the hole
      {500 * page + 7, 500 * page + 8, false},
      {501 * page, 600 * page, true},
      {450 * page, 550 * page, false},
  };
  for (const Case& c : cases)
    expect_readable(base + c.from, c.to - c.from, c.want, std::to_string(c.from) + ".." + std::to_string(c.to));
  expect_readable(reinterpret_cast<const void*>(uintptr_t{8}), 8, false, "the null page");
  EXPECT_FALSE(readable(reinterpret_cast<const void*>(UINTPTR_MAX - 4095), 8192));
  EXPECT_TRUE(readable(base, 0));
  munmap(base, 500 * page);
  munmap(base + 501 * page, 99 * page);
  expect_readable(base, page, false, "after the unmapping");
}

// A child forked after a query asks about its own mappings, not its parent's.
TEST(Readable, ForkedChildAsksOfItsOwnMappings) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* p = static_cast<char*>(mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(p, MAP_FAILED);
  ASSERT_TRUE(readable(p, page));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    munmap(p, page);
    _exit(readable(p, page) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(readable(p, page));
  munmap(p, page);
}

}  // namespace
}  // namespace rarare::data
