// The process-wide symbol table behind a reader-writer lock.
#include "array/symbol.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>

#include "array/limit_exceeded.h"

namespace rarare::symbol {

namespace {

constexpr size_t kMaxNames = size_t{1} << 32;

// The list and the map are kept in step: the map's keys view the strings the
// list owns, which never move or change, so each name is stored once.
struct Table {
  std::shared_mutex lock;
  std::vector<Name> list;
  std::unordered_map<std::string_view, uint32_t> index;

  Table() {
    list.push_back(std::make_shared<const std::string>());
    index.emplace(*list.front(), 0);
  }

  const Name& at(Symbol s) const {
    const auto i = static_cast<uint32_t>(s);
    return i < list.size() ? list[i] : list.front();
  }
};

Table& table() {
  static Table* t = new Table();  // lives until the process ends, never destroyed
  return *t;
}

}  // namespace

std::optional<Symbol> try_intern(std::string_view text) {
  Table& t = table();
  {
    std::shared_lock read(t.lock);
    if (auto it = t.index.find(text); it != t.index.end()) return Symbol{it->second};
  }
  // Built outside the lock; dropped unused when another thread won the race.
  auto fresh = std::make_shared<const std::string>(text);
  std::unique_lock write(t.lock);
  if (auto it = t.index.find(text); it != t.index.end()) return Symbol{it->second};
  if (t.list.size() >= kMaxNames) return std::nullopt;
  const auto i = static_cast<uint32_t>(t.list.size());
  // Grown by doubling, so that an insert costs constant time on average; a
  // failure here leaves both parts unchanged.
  if (t.list.size() == t.list.capacity()) t.list.reserve(std::min(kMaxNames, std::max<size_t>(64, 2 * t.list.capacity())));
  t.index.emplace(*fresh, i);
  t.list.push_back(std::move(fresh));
  return Symbol{i};
}

Symbol intern(std::string_view text) {
  if (auto s = try_intern(text)) return *s;
  throw LimitExceeded("the symbol table is full: it holds 4294967296 names");
}

Name name(Symbol s) {
  Table& t = table();
  std::shared_lock read(t.lock);
  return t.at(s);
}

std::vector<Name> names(std::span<const Symbol> syms) {
  Table& t = table();
  std::vector<Name> out;
  out.reserve(syms.size());
  std::shared_lock read(t.lock);
  for (Symbol s : syms) out.push_back(t.at(s));
  return out;
}

std::strong_ordering cmp(Symbol a, Symbol b) {
  if (a == b) return std::strong_ordering::equal;
  Table& t = table();
  std::shared_lock read(t.lock);
  const std::string& x = *t.at(a);
  const std::string& y = *t.at(b);
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned and puts a prefix first.
  const int c = x.compare(y);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

size_t size() {
  Table& t = table();
  std::shared_lock read(t.lock);
  return t.list.size();
}

}  // namespace rarare::symbol
