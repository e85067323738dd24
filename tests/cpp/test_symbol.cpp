// The process-wide symbol table: interning, names, order, concurrent use.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "array/symbol.h"

namespace rarare {
namespace {

// Checks that the table gives one index per name, reads names back, orders symbols by name and
// survives interning from several threads. The table outlives a single test, so indices and sizes
// are compared relative to one another, apart from index 0 for the empty name. This helper exposes
// the raw index for those comparisons.
uint32_t idx(Symbol s) { return static_cast<uint32_t>(s); }

TEST(Symbol, EmptyNameIsZero) {
  EXPECT_EQ(idx(symbol::intern("")), 0u);
  EXPECT_EQ(*symbol::name(Symbol{0}), "");
}

TEST(Symbol, InternIsStableAndConsecutive) {
  const Symbol a = symbol::intern("intern-a");
  const Symbol b = symbol::intern("intern-b");
  // Holds only while both names are new to the table, so no other test may intern them first.
  EXPECT_EQ(idx(b), idx(a) + 1);
  EXPECT_EQ(symbol::intern("intern-a"), a);
  EXPECT_EQ(*symbol::name(a), "intern-a");
  // The table's own string: no copy per call.
  EXPECT_EQ(symbol::name(a).get(), symbol::name(a).get());
  // The explicit length 4 keeps the embedded NUL; without it the string would end after n.
  const std::string with_nul("n\0ul", 4);
  EXPECT_EQ(*symbol::name(symbol::intern(with_nul)), with_nul);
}

TEST(Symbol, UnknownIndexReadsAsEmpty) {
  // Far above any index handed out here. It reads as the empty name, so it compares equal to index
  // 0 although the indices differ.
  const Symbol past{0xFFFFFFF0u};
  const Symbol a = symbol::intern("known");
  EXPECT_EQ(*symbol::name(past), "");
  const Symbol list[] = {a, past, Symbol{0}};
  auto got = symbol::names(list);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(*got[0], "known");
  EXPECT_EQ(*got[1], "");
  EXPECT_EQ(*got[2], "");
  EXPECT_EQ(symbol::cmp(past, Symbol{0}), std::strong_ordering::equal);
  EXPECT_EQ(symbol::cmp(past, Symbol{0xFFFFFFF1u}), std::strong_ordering::equal);
}

TEST(Symbol, OrderIsByNameBytes) {
  // Interned so that index order disagrees with name order.
  const Symbol abc = symbol::intern("ord-abc");
  const Symbol ab = symbol::intern("ord-ab");
  const Symbol upper = symbol::intern("ord-Z");
  const Symbol lower = symbol::intern("ord-a");
  const Symbol accented = symbol::intern("ord-\xC3\xA9");  // above every ASCII byte
  const Symbol z = symbol::intern("ord-z");
  struct Case {
    Symbol a, b;
    std::strong_ordering want;
  };
  const Case cases[] = {
      {ab, abc, std::strong_ordering::less},
      {abc, ab, std::strong_ordering::greater},
      {upper, lower, std::strong_ordering::less},
      {z, accented, std::strong_ordering::less},
      {abc, abc, std::strong_ordering::equal},
      {Symbol{0}, ab, std::strong_ordering::less},
  };
  for (const Case& c : cases) EXPECT_EQ(symbol::cmp(c.a, c.b), c.want) << *symbol::name(c.a);
}

TEST(Symbol, ConcurrentInterningGivesOneIndexPerName) {
  constexpr int kThreads = 8;
  constexpr int kNames = 500;
  const size_t before = symbol::size();
  // Sized before the threads start, so each thread appends to its own inner vector and no lock is
  // needed.
  std::vector<std::vector<Symbol>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread walks the names from a different place so that races hit.
      for (int i = 0; i < kNames; ++i) {
        // Thread 1 starts at name 61 and thread 7 at 427; the modulo wraps, so each thread still
        // interns all 500 names once.
        const int k = (i + t * 61) % kNames;
        got[t].push_back(symbol::intern("race-" + std::to_string(k)));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(symbol::size(), before + kNames);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kNames; ++i) {
      const int k = (i + t * 61) % kNames;
      // Thread 0 has offset 0, so got[0][k] is the symbol of name k.
      EXPECT_EQ(got[t][i], got[0][k]) << t << " " << i;
      EXPECT_EQ(*symbol::name(got[t][i]), "race-" + std::to_string(k));
    }
  }
}

}  // namespace
}  // namespace rarare
